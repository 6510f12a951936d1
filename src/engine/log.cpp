/*
 * Sends a log line to the terminal, the log file and two callbacks, and words the message for an
 * output that can no longer be written. The functions share one state object, so OpenLogFile
 * decides what later Log calls print and where they write. A failed write closes the file for
 * good, keeps the reason for LogFileProblem and CloseLogFile, and leaves a notice that
 * TakeOutputFailureNotice hands out once.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine_log.h"
#include "engine/runtime.h"
#include "platform/object.h"
#include "platform/output_failure.h"

namespace sky {
namespace {
struct LogState {
  FILE* file = nullptr;
  std::string path;
  std::string problem;  // the first failure of the file: its lines are lost from there on
  std::string notice;   // the latest output failure a window has not shown yet
  bool noticed = false;
  bool quiet = false;
  bool verbose = false;
  std::function<void(LogLevel, const std::string&)> observer;
  std::function<void(LogLevel, const std::string&)> watcher;
};
// Built on first use, so a line logged while another file's globals are being constructed still
// finds a ready state.
LogState& State() {
  static LogState s;
  return s;
}
const char* LevelName(LogLevel l) {
  switch (l) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}
}  // namespace

void Log(LogLevel level, std::string_view text, const Object* context) {
  auto& s = State();
  const std::string t(text);
  // Quiet wins over verbose here. The file and the callbacks below get every level, whatever these
  // two flags say.
  if (!s.quiet && (s.verbose || level != LogLevel::Info)) std::fprintf(stderr, "[%s] %s\n", LevelName(level), t.c_str());
  if (s.file) {
    auto& rt = engine::Runtime::Get();
    nlohmann::ordered_json j;
    j["t"] = rt.gameClock;
    j["frame"] = rt.frame;
    j["level"] = LevelName(level);
    j["text"] = t;
    if (context) j["object"] = context->Path();
    // Text that is not valid UTF-8 would make dump throw; `replace` puts a substitute character
    // there. Line breaks inside the text come out escaped, so one record stays one line of the
    // file.
    const std::string line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The flush makes a full disk show at the line that met it. When fprintf fails, fflush is not
    // run, so errno still holds the first cause.
    if (std::fprintf(s.file, "%s\n", line.c_str()) < 0 || std::fflush(s.file) != 0) {
      // Said once, on stderr and in the window (the file is what failed); the session reports it
      // again at its end.
      s.problem = OutputFailureText("the log file", s.path, errno, "the session goes on, its log lines on the terminal only");
      std::fprintf(stderr, "[error] %s\n", s.problem.c_str());
      s.notice = s.problem;
      s.noticed = true;
      std::fclose(s.file);
      s.file = nullptr;
    }
  }
  if (s.observer) s.observer(level, t);
  if (s.watcher) s.watcher(level, t);
}

std::string OutputFailureText(std::string_view what, const std::string& path, int err, std::string_view after) {
  // strerror(0) would read like a success, so an unknown cause is told as an I/O error.
  if (err == 0) err = EIO;
  std::string t = "cannot write ";
  t += what;
  t += ' ';
  t += path;
  t += ": ";
  t += std::strerror(err);
  std::error_code ec;
  // Made absolute so that the hint can name a real folder: "run.log" started in /data gives
  // "/data". With the error code, a failure does not throw, and the path's own folder or "." is
  // used.
  std::string folder = std::filesystem::absolute(path, ec).parent_path().string();
  if (ec || folder.empty()) folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder.push_back('.');
  // Appended piece by piece: GCC 12 at -O2 reports a false -Wrestrict overlap for "literal" + string.
  auto holder = [&](const char* before, const char* after) {
    t += before;
    t += folder;
    t += after;
  };
  switch (err) {
    case ENOSPC:
    case EDQUOT: holder("; the disk that holds ", " is full: free some space there"); break;
    case EFBIG: t += "; the file has grown as large as this system lets a file grow"; break;
    case EPIPE: t += "; what was reading it has gone"; break;
    case EROFS: holder("; the disk that holds ", " has become read-only"); break;
    case EIO: holder("; the disk that holds ", " may be failing or gone: check it"); break;
    default: break;
  }
  if (!after.empty()) {
    t += "; ";
    t += after;
  }
  return t;
}

void ReportOutputFailure(std::string_view text, LogLevel level) {
  Log(level, text);
  auto& s = State();
  // Set after Log, which may leave a notice of its own if the log file fails during that call;
  // this text then replaces it.
  s.notice = std::string(text);
  s.noticed = true;
}

namespace engine {
bool TakeOutputFailureNotice(std::string* text) {
  auto& s = State();
  if (!s.noticed) return false;
  s.noticed = false;
  *text = std::move(s.notice);
  // A moved-from string has no promised content, so it is emptied explicitly.
  s.notice.clear();
  return true;
}

bool OpenLogFile(const std::string& path, bool quiet, bool append, bool verbose) {
  auto& s = State();
  // Comes before `path` changes, since a failing close names the old path in its message.
  CloseLogFile();
  s.quiet = quiet;
  s.verbose = verbose;
  s.problem.clear();
  s.path = path;
  if (path.empty()) return true;
  s.file = std::fopen(path.c_str(), append ? "a" : "w");
  if (!s.file) {
    s.problem = "cannot open the log file " + path + ": " + std::strerror(errno);
    std::fprintf(stderr, "[error] %s\n", s.problem.c_str());
    return false;
  }
  return true;
}
// Can be called again at no cost. It also returns false when an earlier write had already failed
// and closed the file, and that first problem is not overwritten.
bool CloseLogFile() {
  auto& s = State();
  if (s.file && std::fclose(s.file) != 0 && s.problem.empty())
    s.problem = "cannot write the log file " + s.path + ": " + std::strerror(errno);
  s.file = nullptr;
  return s.problem.empty();
}
const std::string& LogFileProblem() { return State().problem; }
void SetLogObserver(std::function<void(LogLevel, const std::string&)> observer) {
  State().observer = std::move(observer);
}
void SetLogWatcher(std::function<void(LogLevel, const std::string&)> watcher) { State().watcher = std::move(watcher); }
}  // namespace engine
}  // namespace sky
