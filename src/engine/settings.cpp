// The persistent settings store. The file is read once, on first use; each write saves the whole file
// through a temporary file and a rename, so a crash leaves the old file or the new one.

#include "engine/settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/settings.h"

namespace sky {
namespace fs = std::filesystem;

namespace {
struct Store {
  bool loaded = false;
  std::string path;
  std::map<std::string, int, std::less<>> values;
  bool saveWarned = false;  // a store that cannot be saved says so once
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

void Load() {
  auto& s = S();
  if (s.loaded) return;
  s.loaded = true;
  if (s.path.empty()) s.path = DefaultPath();
  s.values.clear();
  std::ifstream in(s.path);
  if (!in) return;  // absent: defaults
  std::stringstream buf;
  buf << in.rdbuf();
  in.close();
  std::string problem;
  try {
    if (!CheckJsonNesting(buf.str(), kMaxJsonDepth, problem)) throw std::runtime_error(problem);
    auto j = nlohmann::json::parse(buf.str());
    if (!j.is_object()) {
      problem = "the top level is not an object";
    } else {
      for (auto& [k, v] : j.items()) {
        if (!v.is_number_integer()) {
          problem = "the value of \"" + k + "\" is not an integer";
          break;
        }
        s.values[k] = v.get<int>();
      }
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty()) return;
  s.values.clear();
  const std::string aside = s.path + ".corrupt";
  std::error_code ec;
  fs::rename(s.path, aside, ec);
  LogWarning("settings file " + s.path + " is unreadable (" + problem + "); defaults apply" +
             (ec ? std::string() : ", the file was kept as " + aside));
}

// A store that cannot be saved (a read-only or full disk, a folder we may not write) keeps its values
// for this session, leaves the old file as it was, and says so once.
void SaveFailed(const std::string& why) {
  auto& s = S();
  if (s.saveWarned) return;
  s.saveWarned = true;
  LogWarning("cannot save settings file " + s.path + " (" + why + "); changes hold until skyloop quits");
}

void Save() {
  auto& s = S();
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : s.values) j[k] = v;
  const fs::path target(s.path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string tmp = s.path + ".tmp." + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    SaveFailed(std::strerror(errno));
    return;
  }
  const std::string text = j.dump(2) + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
            ::fsync(fileno(f)) == 0;
  int err = ok ? 0 : errno;
  std::fclose(f);
  if (ok && std::rename(tmp.c_str(), s.path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    SaveFailed(std::strerror(err ? err : EIO));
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
  s.path = path;
  s.values.clear();
}
std::string SettingsPath() {
  if (S().path.empty()) S().path = DefaultPath();
  return S().path;
}
}  // namespace engine
}  // namespace sky
