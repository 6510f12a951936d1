// The transition: its unlock by a combination, the transition instrument's tap, the launch and the
// sound side of the slow-down, and the hand-over to the next composition.

#include "sound_fixture.h"

#include "platform/time.h"
#include "screen/apply_mat_to_screen.h"
#include "sound/transition_intr.h"

namespace sndtest {
namespace {
using nlohmann::json;

class SoundTransitionTest : public SoundTest {
protected:
  sky::Object& TransitionObject() { return *sm().transitionInstrument.Get(); }
  TransitionIntr& Intr() { return *TransitionObject().FindComponent<TransitionIntr>(); }
};

TEST_F(SoundTransitionTest, TheCombinationUnlocksTheTransitionInstrumentOnce) {
  SoundSetup setup;
  setup.transitionCombi = {{0, 2}};
  LoadCompo(setup);
  RunUntilReady();
  Tap("Instruments/Instr0");
  EXPECT_FALSE(TransitionObject().ActiveSelf());
  Tap("Instruments/Instr0");
  EXPECT_TRUE(TransitionObject().ActiveSelf());
  EXPECT_TRUE(sm().combiForTransition.onPlay);
  // Not met any more, then met again: nothing happens to it a second time.
  Tap("Instruments/Instr0");
  TransitionObject().SetActive(false);
  Tap("Instruments/Instr0");
  Tap("Instruments/Instr0");
  Tap("Instruments/Instr0");
  ASSERT_EQ(instr(0).currentState, 2);
  EXPECT_FALSE(TransitionObject().ActiveSelf());
  // Autoplay's given-variation switch runs the same check.
  sm().Switch(0, 1);
  EXPECT_FALSE(TransitionObject().ActiveSelf());
}

TEST_F(SoundTransitionTest, ASwitchingOffTapSeesItsInstrumentAtStateOneDuringTheCheck) {
  SoundSetup setup;
  setup.transitionCombi = {{3, 1}, {0, 1}};
  LoadCompo(setup);
  RunUntilReady();
  Tap("Instruments/Instr3");
  Tap("Instruments/Instr3");
  Tap("Instruments/Instr0");
  ASSERT_EQ(instr(3).currentState, 2);
  EXPECT_FALSE(TransitionObject().ActiveSelf());
  Tap("Instruments/Instr3");  // off: the switch back to variation 0 meets the combination
  EXPECT_FALSE(instr(3).on);
  EXPECT_EQ(instr(3).currentState, 0);
  EXPECT_TRUE(TransitionObject().ActiveSelf());
}

TEST_F(SoundTransitionTest, TheLaunchSetsTheLastSlotToTheShareOfInstrumentsThatAreOff) {
  LoadCompo({});
  RunUntilReady();
  Tap("Instruments/Instr0");
  Tap("Instruments/Instr4");
  Run(5);
  // The game manager's slow-down writes the same slot from its first step on; starting it at a
  // standstill leaves the sound manager's value in place.
  gm().transitionOnSlowMo = 0;
  const size_t mark = Mark();
  sm().LaunchTransition();
  EXPECT_FLOAT_EQ(gm().shaderHandler->lerpForTarget.back(), 0.6f);
  EXPECT_FLOAT_EQ(sm().lastTransitionTime, static_cast<float>(sky::Time::GameClock()));
  EXPECT_GT(sm().lastTransitionTime, 5.0f);
  EXPECT_EQ(Posts(mark).front(), "Start_Transition");
  EXPECT_TRUE(gm().onTransition);
}

TEST_F(SoundTransitionTest, ATapOnTheTransitionInstrumentHandsTheMusicToTheNextComposition) {
  SoundSetup next;
  next.tag = "B_";
  WriteCompo(next, "SecondCompo");
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  Tap("Instruments/Instr1");
  sm().ActivateTransitionInstru();
  Run();
  EXPECT_FALSE(sm().combiForTransition.onPlay) << "the time-out path leaves the combination alone";
  Sound_Manager* first = &sm();
  size_t mark = Mark();
  Tap("TransitionInstr");
  EXPECT_EQ(CountLogged("here go the transition !"), 1);
  EXPECT_TRUE(Intr().touch);
  EXPECT_TRUE(first->onTransition);
  EXPECT_EQ(Posts(mark).front(), "Start_Transition");
  const float launchedAt = first->lastTransitionTime;
  // A second tap launches nothing.
  Tap("TransitionInstr");
  EXPECT_EQ(CountLogged("here go the transition !"), 1);
  // The playback speed follows the slow-down to 0, then the end of the transition is posted.
  for (int i = 0; i < 300 && &sm() == first; ++i) Run();
  ASSERT_NE(&sm(), first) << "the next composition's manager took over";
  std::vector<float> speeds;
  for (const json& j : Ops("param", mark))
    if (j["parameter"] == "Speed") speeds.push_back(j["value"].get<float>());
  ASSERT_GE(speeds.size(), 10u);
  for (size_t i = 1; i < speeds.size(); ++i) EXPECT_LT(speeds[i], speeds[i - 1]);
  EXPECT_EQ(speeds.back(), 0.0f);
  EXPECT_EQ(CountLogged("Finish trnasition in sound manager !"), 1);
  std::vector<std::string> posts = Posts(mark);
  EXPECT_NE(std::find(posts.begin(), posts.end(), "End_Transition"), posts.end());
  // The new manager carries the launch time and the old bank; it unloads it at its first unmute.
  EXPECT_FLOAT_EQ(sm().lastTransitionTime, launchedAt);
  EXPECT_EQ(sm().BankToUnload().name, "CompoBank");
  const size_t received = Mark();
  RunUntilReady();
  mark = Mark();
  Tap("Instruments/Instr0");
  EXPECT_EQ(CountLogged("Unload !" + std::string(sky::AudioResultName(sky::AudioResult::Success))), 1);
  EXPECT_EQ(Posts(mark), (std::vector<std::string>{"B_First_Click", "B_On0"}));
  // Back to normal speed once the new scene appears.
  const std::vector<json> restored = Ops("param", received);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["parameter"], "Speed");
  EXPECT_EQ(restored[0]["value"], 1.0);
}

TEST_F(SoundTransitionTest, TheTransitionInstrumentLaunchesNothingWhileATransitionIsUnderWay) {
  LoadCompo({});
  RunUntilReady();
  sm().ActivateTransitionInstru();
  Run();
  // The autoplay engine launched it first.
  sm().LaunchTransition();
  Run();
  const size_t mark = Mark();
  Tap("TransitionInstr");
  EXPECT_EQ(CountLogged("here go the transition !"), 0);
  EXPECT_FALSE(Intr().touch);
  const std::vector<std::string> posts = Posts(mark);
  EXPECT_EQ(std::find(posts.begin(), posts.end(), "Start_Transition"), posts.end());
}

}  // namespace
}  // namespace sndtest
