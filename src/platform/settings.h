#pragma once
// The persistent settings store: integers by key, kept in $XDG_CONFIG_HOME/skyloop/settings.json
// (or ~/.config/skyloop/). Every write is saved atomically.

#include <string_view>

namespace sky::Settings {
/// The stored integer, or `fallback` when the key is absent.
int GetInt(std::string_view key, int fallback = 0);
bool HasKey(std::string_view key);
/// Stores an integer and saves the file (write a temporary file, then rename).
void SetInt(std::string_view key, int value);
}  // namespace sky::Settings
