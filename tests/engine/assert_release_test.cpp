// SKY_ASSERT as a release build compiles it, whatever this build does: the failure is an error line of
// the engine's log that says what and where, and the caller leaves safely; SKY_ASSERT_REALTIME counts
// failures on other threads and the main thread writes them later. This file sets the logging mode
// itself, before anything includes platform/assert.h, and uses nothing else compiled in the other mode.
#undef SKYLOOP_ASSERTS_ABORT
#define SKYLOOP_ASSERTS_ABORT 0
#include "platform/assert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "support/error_log.h"

namespace {

int messagesMade = 0;
std::string Message(const char* text) {
  ++messagesMade;
  return text;
}

int At(const std::vector<int>& values, size_t index) {
  if (!SKY_ASSERT(index < values.size(), Message("At: the index is past the end; ask size() first"))) return -1;
  return values[index];
}
const int kAtLine = __LINE__ - 3;

bool Offer(bool fits) { return SKY_ASSERT_REALTIME(fits, "Offer: the queue is full"); }
const int kOfferLine = __LINE__ - 1;

class ReleaseAssertions : public ::testing::Test {
protected:
  void SetUp() override {
    sky::engine::SetLogObserver([this](sky::LogLevel level, const std::string& text) {
      lines.emplace_back(level, text);
      threads.push_back(std::this_thread::get_id());
    });
  }
  void TearDown() override { sky::engine::SetLogObserver(nullptr); }
  std::vector<std::pair<sky::LogLevel, std::string>> lines;
  std::vector<std::thread::id> threads;
};

TEST_F(ReleaseAssertions, AFailureIsAnErrorLineWithWhereAndWhatAndTheCallerLeavesSafely) {
  skytest::ExpectErrorLog("At: the index is past the end");
  const std::vector<int> values{4, 5};
  messagesMade = 0;
  EXPECT_EQ(At(values, 1), 5);
  EXPECT_EQ(messagesMade, 0) << "the message is made only when the condition fails";
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(At(values, 2), -1);
  EXPECT_EQ(messagesMade, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, sky::LogLevel::Error);
  const std::string& line = lines[0].second;
  EXPECT_TRUE(line.starts_with("programmer error: At: the index is past the end; ask size() first (")) << line;
  EXPECT_TRUE(
      line.ends_with("assert_release_test.cpp:" + std::to_string(kAtLine) + ": index < values.size() is false)"))
      << line;
}

TEST_F(ReleaseAssertions, FailuresOffTheMainThreadAreCountedThereAndWrittenByTheMainThread) {
  skytest::ExpectErrorLog("Offer: the queue is full");
  std::thread renderer([] {
    EXPECT_TRUE(Offer(true));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Offer(false));
  });
  renderer.join();
  EXPECT_TRUE(lines.empty()) << "the failing thread writes nothing";
  sky::ReportDeferredAssertions();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  const std::string& line = lines[0].second;
  EXPECT_TRUE(line.starts_with("programmer error: Offer: the queue is full (")) << line;
  EXPECT_TRUE(line.ends_with("assert_release_test.cpp:" + std::to_string(kOfferLine) + ": fits is false) (3 times)"))
      << line;
  sky::ReportDeferredAssertions();
  EXPECT_EQ(lines.size(), 1u) << "a failure is written once";
  EXPECT_FALSE(Offer(false));
  sky::ReportDeferredAssertions();
  ASSERT_EQ(lines.size(), 2u) << "a site that fails again is written again";
  EXPECT_EQ(lines[1].second.find("times"), std::string::npos) << lines[1].second;
}

}  // namespace
