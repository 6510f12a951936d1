#pragma once
// Tests that need a tool scripts/install-deps.sh installs (ffmpeg, festival and sox, the General MIDI
// soundfont, localedef with the locale sources). A developer without the tool sees the test skipped,
// with the reason. Under CI (SKYLOOP_REQUIRE_TOOLS=1, which scripts/test.sh sets) the missing tool fails
// the test instead, so that a machine missing one cannot pass the suite quietly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace skytest {

/// True when SKYLOOP_REQUIRE_TOOLS is set to anything but "" or "0".
inline bool ToolsRequired() {
  const char* v = std::getenv("SKYLOOP_REQUIRE_TOOLS");
  return v && *v && std::string(v) != "0";
}

/// True when `name` is a command on the PATH.
inline bool HasCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace skytest

/// In a test body or SetUp: when `available` is false, skips the test with `reason` (a developer's
/// machine) or fails it (SKYLOOP_REQUIRE_TOOLS set).
#define SKYTEST_NEEDS_TOOL(available, reason)                                                             \
  do {                                                                                                    \
    if (!(available)) {                                                                                   \
      if (::skytest::ToolsRequired()) {                                                                   \
        GTEST_FAIL() << reason << " (SKYLOOP_REQUIRE_TOOLS is set; scripts/install-deps.sh installs it)"; \
      } else {                                                                                            \
        GTEST_SKIP() << reason << " (set SKYLOOP_REQUIRE_TOOLS=1 to fail instead)";                       \
      }                                                                                                   \
    }                                                                                                     \
  } while (0)
