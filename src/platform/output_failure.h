#pragma once
// Outputs that stop being written while a session runs (a full disk under the replay, the log, a
// recording; a reader gone): what to say, and saying it at once, where the player sees it.

#include <string>
#include <string_view>

#include "platform/log.h"

namespace sky {

/// "cannot write WHAT PATH: REASON", then what the player can do about it (free space on the disk
/// that holds it, for a full disk), then `after` (what becomes of the session; "" for nothing).
std::string OutputFailureText(std::string_view what, const std::string& path, int err, std::string_view after);
/// Says `text` (see OutputFailureText) at once: logged (on the terminal, and in the log file while that
/// can be written) and shown by a window to the player. Main thread only.
void ReportOutputFailure(std::string_view text, LogLevel level = LogLevel::Error);

}  // namespace sky
