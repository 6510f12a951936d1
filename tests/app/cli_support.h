#pragma once
// Running the skyloop executable from tests, as a user would.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace skytest {
namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out;  // stdout and stderr together
};

/// Runs the skyloop executable `exe` with `args` (a shell word list), `env` (assignments) and an empty
/// settings folder of its own.
inline Result SkyloopAt(const std::string& exe, const std::string& args, const std::string& env = "") {
  const std::string cmd = "XDG_CONFIG_HOME=/tmp/skyloop-cli-config XDG_DATA_HOME=/tmp/skyloop-cli-data " + env + " " +
                          exe + " " + args + " 2>&1";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

/// Runs this build's skyloop with `args` (a shell word list) and an empty settings folder of its own.
inline Result Skyloop(const std::string& args, const std::string& env = "") {
  return SkyloopAt(SKYLOOP_EXE, args, env);
}

class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("skyloop-cli-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& f) const { return (path / f).string(); }
  fs::path path;
};

inline std::vector<nlohmann::json> ReadLines(const std::string& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// skyloop running in the background (to be sent signals), with stdout and stderr in `outFile`. The
/// environment is Skyloop()'s, plus `env`. A run still going when the object ends is killed.
class Background {
public:
  Background(const std::string& args, const std::string& env, const std::string& outFile) {
    const std::string cmd = "exec env XDG_CONFIG_HOME=/tmp/skyloop-cli-config XDG_DATA_HOME=/tmp/skyloop-cli-data " + env +
                            " " + std::string(SKYLOOP_EXE) + " " + args + " >" + outFile + " 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) const { kill(pid_, sig); }
  /// Waits at most `seconds` for the end. The exit status, 128 + N for a death by signal N, or -1 when
  /// it was still running (it is then killed).
  int Wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    done_ = true;
    return -1;
  }
  bool Running() {
    int status = 0;
    if (done_ || waitpid(pid_, &status, WNOHANG) != pid_) return !done_;
    done_ = true;
    return false;
  }

private:
  pid_t pid_ = -1;
  bool done_ = false;
};

/// Polls `ready` every 20 ms for at most `seconds`.
inline bool WaitFor(const std::function<bool()>& ready, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

/// The JSON lines of a file that are complete (a file being written may end in half a line).
inline std::vector<nlohmann::json> ReadCompleteLines(const std::string& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no newline after it
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

/// FNV-1a 64 of `text`, as a replay's end line holds it.
inline std::string Fnv1a64(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

/// A replay with its end line replaced by `endFields` (JSON members after "end":true) and a checksum
/// that matches: damage that only the loader's bounds can see.
inline std::string WithEnd(const std::string& replay, const std::string& endFields) {
  const std::string body = replay.substr(0, replay.rfind("{\"check\""));
  return body + "{\"check\":\"" + Fnv1a64(body) + "\",\"end\":true," + endFields + "}\n";
}

/// True when a WAV file is complete: its RIFF and data chunk sizes agree with the file's length.
inline bool WavIsComplete(const std::string& file, size_t* dataBytes = nullptr) {
  const std::string w = ReadFile(file);
  if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0) return false;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, w.data() + at, 4);
    return v;
  };
  if (u32(4) + 8 != w.size()) return false;
  for (size_t at = 12; at + 8 <= w.size();) {
    const uint32_t n = u32(at + 4);
    if (w.compare(at, 4, "data") == 0) {
      if (dataBytes) *dataBytes = n;
      return at + 8 + n == w.size();
    }
    at += 8 + n + (n & 1);
  }
  return false;
}

}  // namespace skytest
