#pragma once
#include <map>
#include <string>

namespace sky::engine {
/// Forgets what was read; the next access reads `path` (empty: the default location from
/// $XDG_CONFIG_HOME or ~/.config).
void ResetSettingsStore(const std::string& path = {});
/// The file the store reads and writes.
std::string SettingsPath();
/// Every value in the store now (the file is read first if it has not been).
std::map<std::string, int> SettingsSnapshot();
/// From now on, and until `ResetSettingsStore`, the store holds `values` and nothing else, in memory:
/// the file is neither read nor written. A replay runs on the settings it was recorded with and
/// leaves the player's own alone.
void UseSettingsInMemory(const std::map<std::string, int>& values);
}  // namespace sky::engine
