#pragma once
// The engine side of the log: the JSON-lines file and the capture used by tests.

#include <functional>
#include <string>

#include "platform/log.h"

namespace sky::engine {

/// Opens `path` for JSON lines (empty: none), from its start or, with `append`, after what it holds.
/// `quiet` stops the copy on stderr; that copy has warnings and errors only, unless `verbose`. False
/// (and said on stderr) when the file cannot be opened.
bool OpenLogFile(const std::string& path, bool quiet, bool append = false, bool verbose = false);
/// Closes the file. False when a line could not be written (a full disk, a reader gone) or the file
/// could not be closed cleanly: some lines are lost.
bool CloseLogFile();
/// Why the log file failed ("" while it works), until the next OpenLogFile. A write that fails stops
/// the file; the lines go on to stderr and the observer.
const std::string& LogFileProblem();
/// The latest output failure (ReportOutputFailure, or the log file's own) that a window has not
/// shown yet: true with its text, once.
bool TakeOutputFailureNotice(std::string* text);
/// Every line, as it is written (tests capture log lines with this). Null: none.
void SetLogObserver(std::function<void(LogLevel, const std::string& text)> observer);
/// A second observer, apart from SetLogObserver's so that neither replaces the other: the test
/// harness watches the error lines of every test with it, whatever observer the test installs. Null: none.
void SetLogWatcher(std::function<void(LogLevel, const std::string& text)> watcher);

}  // namespace sky::engine
