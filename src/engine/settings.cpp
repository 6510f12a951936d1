// The persistent settings store. The file is read once, on first use; each write saves the whole file
// through a temporary file and a rename, so a crash leaves the old file or the new one. A file that
// cannot be read is kept aside (the last few bad copies are kept), and the defaults apply.

#include "engine/settings_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/output_failure.h"
#include "platform/settings.h"

namespace sky {
namespace fs = std::filesystem;

namespace {
constexpr int kKeptCorruptCopies = 5;  // settings.json.corrupt (the newest), .corrupt.1 ... .corrupt.4
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

struct Store {
  bool loaded = false;
  std::string path;
  std::map<std::string, int, std::less<>> values;
  bool saveWarned = false;  // a store that cannot be saved says so once
  bool memoryOnly = false;  // a replay's copy: never read from or written to the file
  bool unsavable = false;   // something that is not a file holds the path: nothing is written there
};
Store& S() {
  static Store s;
  return s;
}

std::string DefaultPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/skyloop/settings.json";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/skyloop/settings.json";
  return "skyloop-settings.json";
}

// The file that `path` names once symlinks are followed (a link to a file kept elsewhere, as dotfile
// managers make, is written through, not replaced by a file).
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return p;
    p = link.is_absolute() ? link.string() : (fs::path(p).parent_path() / link).string();
  }
  return p;
}

// Temporary files of writers that were killed between writing and renaming: `<file>.tmp.<pid>` of a
// process that is gone. A live writer's file is left alone.
void RemoveStaleTemporaries(const std::string& file) {
  const fs::path target(file);
  const std::string prefix = target.filename().string() + ".tmp.";
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    std::error_code sec;
    if (pid <= 0 || pid == ::getpid() || !it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer still runs
    fs::remove(it->path(), sec);
  }
}

// Keeps a bad copy beside the file as `.corrupt`, the older ones moving to `.corrupt.1` and on; the
// oldest beyond the bound is dropped. The name it got, or "" when it could not be moved.
std::string KeepCorruptCopy(const std::string& file) {
  auto name = [&](int i) { return file + ".corrupt" + (i == 0 ? std::string() : "." + std::to_string(i)); };
  std::error_code ec;
  fs::remove(name(kKeptCorruptCopies - 1), ec);
  for (int i = kKeptCorruptCopies - 2; i >= 0; --i) {
    std::error_code mec;
    if (fs::exists(fs::symlink_status(name(i), mec))) fs::rename(name(i), name(i + 1), mec);
  }
  fs::rename(file, name(0), ec);
  return ec ? std::string() : name(0);
}

// The problem of a value of the file, or "" for an integer that fits.
std::string CheckValue(const std::string& key, const nlohmann::json& v) {
  if (!v.is_number_integer()) return "the value of \"" + key + "\" is not an integer";
  const bool fits = v.is_number_unsigned()
                        ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                        : v.get<int64_t>() >= std::numeric_limits<int>::min() && v.get<int64_t>() <= std::numeric_limits<int>::max();
  if (fits) return {};
  return "the value of \"" + key + "\" (" + v.dump() + ") is out of range (" +
         std::to_string(std::numeric_limits<int>::min()) + " to " + std::to_string(std::numeric_limits<int>::max()) + ")";
}

void Load() {
  auto& s = S();
  if (s.loaded) return;
  s.loaded = true;
  if (s.path.empty()) s.path = DefaultPath();
  s.values.clear();
  const std::string file = FollowLinks(s.path);
  RemoveStaleTemporaries(file);
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (!fs::exists(st)) return;  // absent: defaults
  if (fs::is_directory(st) || !fs::is_regular_file(st)) {
    s.unsavable = s.saveWarned = true;
    LogWarning("settings file " + s.path + (fs::is_directory(st) ? " is a folder" : " is not a regular file") +
               "; defaults apply and changes are not saved");
    return;
  }
  std::string problem, text;
  // Non-blocking, so that a FIFO put in the file's place since the check cannot stop the game.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat fst {};
  if (fd < 0) {
    LogWarning("settings file " + s.path + " cannot be read (" + std::strerror(errno) + "); defaults apply");
    return;
  }
  if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    ::close(fd);
    s.unsavable = s.saveWarned = true;
    LogWarning("settings file " + s.path + " is not a regular file; defaults apply and changes are not saved");
    return;
  }
  if (static_cast<std::uintmax_t>(fst.st_size) > kMaxFileBytes) {
    problem = "it is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
  } else {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxFileBytes) text.append(buf, static_cast<size_t>(n));
    if (n < 0) problem = std::strerror(errno);
  }
  ::close(fd);
  if (problem.empty()) {
    try {
      // Before the JSON reader, which recurses per level.
      if (!CheckJsonNesting(text, kMaxJsonDepth, problem)) throw std::runtime_error(problem);
      auto j = nlohmann::json::parse(text);
      if (!j.is_object()) {
        problem = "the top level is not an object";
      } else {
        for (auto& [k, v] : j.items()) {
          problem = CheckValue(k, v);
          if (!problem.empty()) break;
          s.values[k] = v.get<int>();
        }
      }
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  if (problem.empty()) return;
  s.values.clear();
  const std::string aside = KeepCorruptCopy(file);
  LogWarning("settings file " + s.path + " is unreadable (" + problem + "); defaults apply" +
             (aside.empty() ? std::string() : ", the file was kept as " + aside));
}

// A store that cannot be saved (a read-only or full disk, a folder we may not write) keeps its values
// for this session, leaves the old file as it was, and says so once (in the window too).
void SaveFailed(int err) {
  auto& s = S();
  if (s.saveWarned) return;
  s.saveWarned = true;
  std::string text = "cannot save settings file ";
  text += s.path;
  text += " (";
  text += std::strerror(err ? err : EIO);
  text += ")";
  if (err == ENOSPC || err == EDQUOT) {
    std::string folder = fs::path(s.path).parent_path().string();
    text += "; the disk that holds ";
    text += folder.empty() ? std::string(".") : folder;
    text += " is full: free some space there";
  }
  text += "; changes hold until skyloop quits";
  ReportOutputFailure(text, LogLevel::Warning);
}

void Save() {
  auto& s = S();
  if (s.memoryOnly || s.unsavable) return;
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : s.values) j[k] = v;
  const std::string file = FollowLinks(s.path);
  const fs::path target(file);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string tmp = file + ".tmp." + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    SaveFailed(errno);
    return;
  }
  const std::string text = j.dump(2) + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
            ::fsync(fileno(f)) == 0;
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    SaveFailed(err);
    return;
  }
  // The rename is durable once the folder is.
  const int dfd = ::open(target.has_parent_path() ? target.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
}  // namespace

namespace Settings {
int GetInt(std::string_view key, int fallback) {
  Load();
  auto it = S().values.find(key);
  return it == S().values.end() ? fallback : it->second;
}
bool HasKey(std::string_view key) {
  Load();
  return S().values.find(key) != S().values.end();
}
void SetInt(std::string_view key, int value) {
  Load();
  S().values[std::string(key)] = value;
  Save();
}
}  // namespace Settings

namespace engine {
void ResetSettingsStore(const std::string& path) {
  auto& s = S();
  s.loaded = false;
  s.saveWarned = false;
  s.unsavable = false;
  s.path = path;
  s.values.clear();
  s.memoryOnly = false;
}
std::map<std::string, int> SettingsSnapshot() {
  Load();
  return {S().values.begin(), S().values.end()};
}
void UseSettingsInMemory(const std::map<std::string, int>& values) {
  auto& s = S();
  s.loaded = true;
  s.memoryOnly = true;
  s.values = {values.begin(), values.end()};
}
std::string SettingsPath() {
  if (S().path.empty()) S().path = DefaultPath();
  return S().path;
}
}  // namespace engine
}  // namespace sky
