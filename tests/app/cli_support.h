#pragma once
// Running the skyloop executable from tests, as a user would.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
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

}  // namespace skytest
