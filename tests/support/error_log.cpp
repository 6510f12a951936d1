// The watch on error lines (error_log.h): a listener of the test events collects the error lines of
// the engine's log from the start of each test to its end, then fails the test for each line that no
// ExpectErrorLog declaration covers and for each declaration that no line matched.
#include "support/error_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_log.h"

namespace skytest {
namespace {
struct Watch {
  std::mutex mutex;  // the log is written on the main thread, but a test may break that rule
  bool running = false;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};
Watch& TheWatch() {
  static Watch w;
  return w;
}

class ErrorLogCheck final : public ::testing::EmptyTestEventListener {
public:
  void OnTestStart(const ::testing::TestInfo&) override {
    Watch& w = TheWatch();
    {
      const std::lock_guard lock(w.mutex);
      w.lines.clear();
      w.expected.clear();
      w.running = true;
    }
    sky::engine::SetLogWatcher([](sky::LogLevel level, const std::string& text) {
      if (level != sky::LogLevel::Error) return;
      Watch& w = TheWatch();
      const std::lock_guard lock(w.mutex);
      if (w.running) w.lines.push_back(text);
    });
  }

  // Listeners end in the reverse order of their start: this runs before the result is printed, and
  // its failures count for the test that just ran.
  void OnTestEnd(const ::testing::TestInfo&) override {
    sky::engine::SetLogWatcher(nullptr);
    Watch& w = TheWatch();
    std::vector<std::string> lines, expected;
    {
      const std::lock_guard lock(w.mutex);
      w.running = false;
      lines.swap(w.lines);
      expected.swap(w.expected);
    }
    std::vector<bool> used(expected.size(), false);
    for (const std::string& line : lines) {
      bool covered = false;
      for (size_t i = 0; i < expected.size(); ++i)
        if (line.find(expected[i]) != std::string::npos) covered = used[i] = true;
      if (!covered)
        ADD_FAILURE() << "the test wrote an error line it did not expect: \"" << line
                      << "\" (if the test is about it, declare it with skytest::ExpectErrorLog)";
    }
    for (size_t i = 0; i < expected.size(); ++i)
      if (!used[i])
        ADD_FAILURE() << "the test expected an error line containing \"" << expected[i] << "\", and none came";
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ErrorLogCheck);
  return true;
}();
}  // namespace

void ExpectErrorLog(std::string part) {
  Watch& w = TheWatch();
  const std::lock_guard lock(w.mutex);
  w.expected.push_back(std::move(part));
}

}  // namespace skytest
