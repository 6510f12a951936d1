#pragma once
#include <string>

namespace sky::engine {
/// Forgets what was read; the next access reads `path` (empty: the default location from
/// $XDG_CONFIG_HOME or ~/.config).
void ResetSettingsStore(const std::string& path = {});
/// The file the store reads and writes.
std::string SettingsPath();
}  // namespace sky::engine
