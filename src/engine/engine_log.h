#pragma once
// The engine side of the log: the JSON-lines file and the capture used by tests.

#include <functional>
#include <string>

#include "platform/log.h"

namespace sky::engine {

/// Opens `path` for JSON lines (empty: none), from its start or, with `append`, after what it holds.
/// `quiet` stops the copy on stderr.
bool OpenLogFile(const std::string& path, bool quiet, bool append = false);
void CloseLogFile();
/// Every line, as it is written (tests capture log lines with this). Null: none.
void SetLogObserver(std::function<void(LogLevel, const std::string& text)> observer);

}  // namespace sky::engine
