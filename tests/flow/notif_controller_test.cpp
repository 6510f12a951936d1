// Focus handling: a focus loss pauses the composition unless the player keeps the music playing.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "flow_fixture.h"
#include "platform/settings.h"
#include "platform/time.h"
#include "platform/ui.h"

namespace flowtest {
namespace {

// Drives focus changes through the runtime's queue and checks their effect on the game manager,
// the clock, the log and the screen. Each test that uses gm() or the debug label loads a
// composition first. Focus() queues one change and steps one frame, so its results can be read as
// soon as it returns.
class FocusTest : public FlowTest {
protected:
  void Focus(bool has) {
    rt().QueueFocus(has);
    Step();
  }
  NotifController& notif() { return *Find("NotifController")->FindComponent<NotifController>(); }
  const std::string& DebugText() { return Find("UI/Debug")->FindComponent<sky::Text>()->text; }
  // Rebuilds a log line or label from its head and the current real time. The text matches only
  // while that clock still reads what it did when the line was written, so call it before stepping
  // again.
  static std::string Stamped(const std::string& head) {
    std::ostringstream s;
    s << head << sky::Time::RealTime();
    return s.str();
  }
  bool PausedShown() {
    return gm().pause && sky::Time::TimeScale() == 0.0f && Find("UI/ResumeButton")->ActiveSelf() &&
           !Find("UI/PauseButton")->ActiveSelf();
  }
};

// One stored value of the setting and whether a focus loss should then pause.
struct KeepCase {
  std::optional<int> alwaysPlaying;  // nullopt: the key is absent
  bool pauses;
};
// GoogleTest finds this by argument type and prints, for example, "AlwaysPlaying absent" when a
// case fails.
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << "AlwaysPlaying " << (c.alwaysPlaying ? std::to_string(*c.alwaysPlaying) : std::string("absent"));
}

class FocusLossTable : public FocusTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(FocusLossTable, PausesUnlessKeptPlaying) {
  // The absent case writes nothing, so it tests the default and not a stored 0.
  if (GetParam().alwaysPlaying) sky::Settings::SetInt("AlwaysPlaying", *GetParam().alwaysPlaying);
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  // KeepPlaying() is expected to be true when the loss pauses (absent or 0) and false for 1, so
  // its result runs opposite to the setting.
  EXPECT_EQ(GameManager::KeepPlaying(), GetParam().pauses);
  Focus(false);
  if (GetParam().pauses) {
    EXPECT_EQ(FramesOf("Pause ", true).size(), 1u);
    EXPECT_EQ(CountLogged(Stamped("Pause ")), 1);
    EXPECT_TRUE(PausedShown());
    EXPECT_EQ(CountPosted("Pause_All"), 1);
    EXPECT_EQ(DebugText(), Stamped("GM do pause "));
  } else {
    EXPECT_EQ(CountLogged("Pause ", true), 0);
    EXPECT_FALSE(gm().pause);
    EXPECT_EQ(sky::Time::TimeScale(), 1.0f);
    EXPECT_EQ(CountPosted("Pause_All"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FocusLossTable,
                         ::testing::Values(KeepCase{std::nullopt, true}, KeepCase{0, true}, KeepCase{1, false}));

TEST_F(FocusTest, ComingBackOnlyLogsAndTheGameStaysPaused) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  Focus(false);
  ASSERT_TRUE(gm().pause);
  Focus(true);
  EXPECT_EQ(CountLogged(Stamped("Resume ")), 1);
  EXPECT_TRUE(PausedShown());
  EXPECT_EQ(CountPosted("Resume_All"), 0);
  // The timer is compared exactly: with the time scale at 0, thirty more frames must add nothing
  // to it.
  const float timer = gm().timerAtBeginning;
  Step(30);
  EXPECT_EQ(gm().timerAtBeginning, timer);
}

TEST_F(FocusTest, LossWhilePausedDoesNothing) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  Focus(false);
  // The label ends in the time of the pause, so a later Pause() that rewrote it would show up as a
  // different text.
  const std::string label = DebugText();
  Focus(true);
  Focus(false);  // a second loss, already paused
  EXPECT_EQ(CountLogged("Pause ", true), 1);
  EXPECT_EQ(DebugText(), label) << "Pause() was not called again";
  EXPECT_TRUE(PausedShown()) << "a focus loss never resumes";

  // Paused by the button, then the focus goes: still paused, nothing logged.
  gm().Pause();
  // Pause() toggles: the first call resumed the game, and the next one pauses it again without
  // adding a "Pause " line.
  ASSERT_FALSE(gm().pause);
  gm().Pause();
  Focus(true);
  Focus(false);
  EXPECT_EQ(CountLogged("Pause ", true), 1);
  EXPECT_TRUE(PausedShown());
}

TEST_F(FocusTest, OutsideEntryPointsByName) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  ASSERT_TRUE(notif().CallOp("CallBack_PauseResume"));
  EXPECT_TRUE(PausedShown());
  // The same name called again undoes the pause.
  ASSERT_TRUE(notif().CallOp("CallBack_PauseResume"));
  EXPECT_FALSE(gm().pause);
  EXPECT_EQ(sky::Time::TimeScale(), 1.0f);

  ASSERT_TRUE(notif().CallOp("CallBack_Return"));
  EXPECT_EQ(CountLogged(Stamped("Resume ")), 1);
  // The log length is compared so that a line of any wording from the autoplay call would fail the
  // test.
  const size_t lines = log.size();
  ASSERT_TRUE(notif().CallOp("CallBack_Autoplay"));
  EXPECT_EQ(log.size(), lines);
  EXPECT_FALSE(gm().pause);
  EXPECT_FALSE(sm().autoPlaying);
}

TEST_F(FocusTest, NoGameManagerMeansNothingHappens) {
  // The scene holds a NotifController and nothing else, so gm() must not be used here.
  content.WriteScene("Lonely",
                     R"({"objects": [{"name": "NotifController", "components": [{"type": "NotifController"}]}]})");
  ASSERT_NE(Load("Lonely"), nullptr);
  Step();
  rt().QueueFocus(false);
  Step();
  EXPECT_EQ(CountLogged("Pause ", true), 0);
  EXPECT_EQ(sky::Time::TimeScale(), 1.0f);
  rt().QueueFocus(true);
  Step();
  // Regaining focus still logs, as that line does not depend on a manager.
  EXPECT_EQ(CountLogged("Resume ", true), 1);
}

}  // namespace
}  // namespace flowtest
