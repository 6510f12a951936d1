// The game manager: start-up gate, intensity ramp, voice slots, pause and the autoplay button.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "flow_fixture.h"
#include "platform/animation.h"
#include "platform/app.h"
#include "platform/render.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "sound/main_instrument.h"

namespace flowtest {
namespace {

// Fixture for the cases below. The accessors look their object up by path on each call, so they
// follow the newest composition instead of keeping a pointer across a reload. Except for Instr,
// they dereference the result unchecked: the path must exist and carry the component.
class GameManagerTest : public FlowTest {
protected:
  sky::Object* Instr(int i) { return Find("Interactive/Instr" + std::to_string(i)); }
  sky::Animator& CameraAnimator() { return *Find("Main Camera")->FindComponent<sky::Animator>(); }
  sky::Text& Message() { return *Find("UI/AutoPlayText")->FindComponent<sky::Text>(); }
  sky::Text& DebugLabel() { return *Find("UI/Debug")->FindComponent<sky::Text>(); }
  // Runs the button's handler between frames, with no pointer input and no step. A test can
  // therefore check what the click did at once, before any frame has moved a timer or ramp.
  void Click(const std::string& path) { Find(path)->FindComponent<sky::Button>()->Click(); }
  /// A press and release on an object's collider through the main camera, as a finger would.
  void Tap(sky::Object* o) {
    const sky::Vec2 p = sky::Camera::Main()->WorldToScreen(o->Position());
    // Press and release are both queued before the single step, so one frame sees the whole tap.
    // Unlike Click, a tap moves game time on by a frame.
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, p});
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Release, p});
    Step();
  }
};

TEST_F(GameManagerTest, FirstManagerBecomesInstanceAndSetsEngineSwitches) {
  // Both switches are first set to values other than the expected ones, so the checks below can
  // pass only if loading the composition changed them.
  sky::App::SetPhysicsStepping(true);
  sky::App::SetScreenSleepTimeout(30);
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  ASSERT_TRUE(GameManager::instance);
  EXPECT_EQ(&gm().GetObject(), Find("GameManager"));
  EXPECT_FALSE(sky::App::PhysicsStepping());
  EXPECT_EQ(sky::App::ScreenSleepTimeout(), sky::App::kNeverSleep);
  EXPECT_FALSE(gm().onTransition);
  EXPECT_EQ(gm().snd_mng.Get(), Sound_Manager::instance.Get());
}

TEST_F(GameManagerTest, StartUpHidesShowsThroughTheGlitchLayerThenOpens) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  ApplyGlitch& glitch = *gm().glitchHandler.Get();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Instr(i)->ActiveSelf()) << "hidden during the lead-in";
    EXPECT_EQ(Instr(i)->Layer(), ApplyGlitch::kGlitchLayer);
  }
  EXPECT_FALSE(glitch.on);

  // Appearance: the frame on which the timer passes 0, about 3 s in.
  const double woke = sky::Time::GameClock();
  // StepUntil returns -1 when the limit runs out, hence the check for a positive count. The limit
  // of 400 frames is about 6.7 s at 60 frames per second, well over the 3 s lead-in.
  const int appear = StepUntil([&] { return gm().timerAtBeginning >= 0; }, 400);
  ASSERT_GT(appear, 0);
  // The tolerance is one and a half frames, 0.025 s, because the timer can pass 0 only on a frame
  // boundary.
  EXPECT_NEAR(sky::Time::GameClock() - woke, 3.0, 1.5 / 60);
  EXPECT_TRUE(Instr(0)->ActiveSelf() && Instr(1)->ActiveSelf());
  EXPECT_TRUE(glitch.on);
  EXPECT_EQ(CountPosted("Glitch_Appear"), 1);
  EXPECT_EQ(Instr(0)->Layer(), ApplyGlitch::kGlitchLayer) << "still drawn through the glitch layer";
  EXPECT_LT(gm().timerAtBeginning, 1.0f);

  // Ready: the timer runs at half speed and ends on exactly 1; the glitch layer lets go that frame.
  const double appeared = sky::Time::GameClock();
  float before = gm().timerAtBeginning;
  const int ready = StepUntil(
      [&] {
        // Every frame before the end must raise the timer and keep the objects on the glitch
        // layer. The comparison is exact, so a timer that stepped over 1 without being set to it
        // would use up the limit and fail.
        if (gm().timerAtBeginning != 1.0f) {
          EXPECT_GT(gm().timerAtBeginning, before);
          EXPECT_EQ(Instr(0)->Layer(), ApplyGlitch::kGlitchLayer);
          before = gm().timerAtBeginning;
          return false;
        }
        return true;
      },
      400);
  ASSERT_GT(ready, 0);
  // From about 0 to 1 at half speed takes 1 / 0.5 = 2 s.
  EXPECT_NEAR(sky::Time::GameClock() - appeared, 2.0, 1.5 / 60);
  EXPECT_EQ(gm().timerAtBeginning, 1.0f);
  EXPECT_EQ(Instr(0)->Layer(), 0);
  EXPECT_FALSE(glitch.CanExceedOne());
  Step(30);
  EXPECT_EQ(gm().timerAtBeginning, 1.0f) << "the ready value never changes again";
  EXPECT_EQ(CountPosted("Glitch_Appear"), 1);
}

// One frame of a given length from a given timer value.
struct TimerCase {
  float from;
  double step;
  float expected;
  bool shown;     // the objects are visible after the frame
  bool released;  // the glitch layer has let the objects go
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimerCase. Failure messages then show the start value and step instead of raw bytes.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << "from " << c.from << " by " << c.step << " s"; }

class StartTimerTable : public GameManagerTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(StartTimerTable, OneFrame) {
  const TimerCase c = GetParam();
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  // Setting the timer by hand skips whatever earlier frames would have done. Started at 0.5, it
  // never crosses 0, so the objects stay hidden although the timer is past the appearance; that is
  // why those rows expect shown to be false.
  gm().timerAtBeginning = c.from;
  rt().Step(c.step);
  // Exact comparison works here because the results are either binary fractions such as 0.25 and
  // 0.75 or the end value 1.
  EXPECT_EQ(gm().timerAtBeginning, c.expected);
  EXPECT_EQ(Instr(0)->ActiveSelf(), c.shown);
  EXPECT_EQ(Instr(0)->Layer() != ApplyGlitch::kGlitchLayer, c.released);
}

// The speed follows the value at the start of the frame, and a frame that crosses 0 is not split:
// -0.25 + 0.5 gives 0.25, not 0.125. From 0 on, time counts half: 0.5 + 0.5 * 0.5 = 0.75. The last
// row would reach 0.9 + 0.5 = 1.4 and is held at 1.
INSTANTIATE_TEST_SUITE_P(Steps, StartTimerTable,
                         ::testing::Values(TimerCase{-0.5f, 0.25, -0.25f, false, false},  // lead-in
                                           TimerCase{-0.5f, 0.5, 0.0f, true, false},      // lands on 0
                                           TimerCase{-0.25f, 0.5, 0.25f, true, false},    // passes 0
                                           TimerCase{0.5f, 0.5, 0.75f, false, false},     // half speed
                                           TimerCase{0.5f, 1.0, 1.0f, false, true},       // lands on 1
                                           TimerCase{0.9f, 1.0, 1.0f, false, true}));     // passes 1

TEST_F(GameManagerTest, TapsCountOnlyOnceTheSceneIsReady) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  StepUntil([&] { return gm().timerAtBeginning >= 0; }, 400);
  Tap(Instr(0));  // visible, but not ready
  EXPECT_EQ(CountPosted("On0"), 0);
  EXPECT_FALSE(sm().listInstru[0]->on);
  RunToReady();
  Tap(Instr(0));
  EXPECT_EQ(CountPosted("On0"), 1);
  EXPECT_TRUE(sm().listInstru[0]->on);
  EXPECT_EQ(sm().listInstru[0]->currentState, 1);
  // One of two instruments is on: 0.5 * 0.75 + 0.25 = 0.625.
  EXPECT_FLOAT_EQ(gm().TargetLerpValue(), 1.0f / 2 * 0.75f + 0.25f);
}

struct IntensityCase {
  int on, max;
  float target;
};
void PrintTo(const IntensityCase& c, std::ostream* os) { *os << c.on << " of " << c.max; }

class IntensityTable : public GameManagerTest, public ::testing::WithParamInterface<IntensityCase> {};

TEST_P(IntensityTable, Target) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  gm().UpdateShaderIntensity(GetParam().on, GetParam().max);
  EXPECT_EQ(gm().TargetLerpValue(), GetParam().target);
}

// With at least one instrument on, the target is on / max * 0.75 + 0.25, so 1 of 5 gives 0.4 and 3
// of 4 gives 0.8125. With none on it is 0, not the 0.25 the formula would give.
INSTANTIATE_TEST_SUITE_P(Counts, IntensityTable,
                         ::testing::Values(IntensityCase{0, 5, 0.0f}, IntensityCase{1, 5, 0.4f},
                                           IntensityCase{5, 5, 1.0f}, IntensityCase{3, 4, 0.8125f}));

TEST_F(GameManagerTest, RampLandsExactlyOnTheTargetFromBelowAndAbove) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  // Each target starts from where the previous ramp ended: up to 0.4, up to 1, then down to 0. The
  // order provides both directions.
  for (float target : {0.4f, 1.0f, 0.0f}) {
    // Turns the target back into a count out of 5, the inverse of the intensity formula: 0.4 needs
    // 1, 1.0 needs 5 and 0 needs none.
    const int on = target == 0.0f ? 0 : target == 1.0f ? 5 : 1;
    gm().UpdateShaderIntensity(on, 5);
    float last = gm().CurrentLerpValue();
    const int frames = StepUntil(
        [&] {
          const float now = gm().CurrentLerpValue();
          // No frame may move the value by more than speed times the frame's length; the factor
          // 1.0001 leaves room for float rounding.
          EXPECT_LE(std::abs(now - last), sky::Time::DeltaTime() * gm().speed * 1.0001f);
          EXPECT_EQ(slots()[0], now);
          EXPECT_FLOAT_EQ(CameraAnimator().GetLayerWeight(1), now * gm().animationMaxWeight);
          last = now;
          return now == target;
        },
        400);
    ASSERT_GT(frames, 0) << "never reached " << target;
    // A few more frames show that the value rests on the target instead of swinging around it.
    Step(3);
    EXPECT_EQ(gm().CurrentLerpValue(), target);
  }
}

TEST_F(GameManagerTest, RampAtRestWritesNothing) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  slots()[0] = 0.77f;  // another writer's value
  CameraAnimator().SetLayerWeight(1, 0.55f);
  // Current and target value are both 0 after loading. A ramp that wrote on every frame would
  // overwrite the two values set above with 0.
  Step(5);
  EXPECT_EQ(slots()[0], 0.77f);
  EXPECT_EQ(CameraAnimator().GetLayerWeight(1), 0.55f);
}

TEST_F(GameManagerTest, CameraLayerStaysDuringSlowMotionWhileSlotZeroRamps) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  CameraAnimator().SetLayerWeight(1, 0.2f);
  // Any weight written by the ramp would replace the 0.2 set above, so an unchanged layer shows
  // that this value holds the camera write back while slot 0 goes on.
  gm().transitionOnSlowMo = 0.5f;
  gm().UpdateShaderIntensity(5, 5);
  Step(10);
  EXPECT_GT(slots()[0], 0.0f);
  EXPECT_EQ(slots()[0], gm().CurrentLerpValue());
  EXPECT_EQ(CameraAnimator().GetLayerWeight(1), 0.2f);
}

TEST_F(GameManagerTest, CameraControllerIsTakenFromTheCameraWhenLeftEmpty) {
  Compo c;
  c.cameraAnimatorFromCamera = true;
  ASSERT_NE(LoadCompo("FirstCompo", c), nullptr);
  // The reference is still empty after the first frame; the intensity update below fills it in.
  EXPECT_FALSE(gm().animatorMainCam);
  gm().UpdateShaderIntensity(5, 5);
  EXPECT_EQ(gm().animatorMainCam.Get(), &CameraAnimator());
  Step(10);
  EXPECT_GT(CameraAnimator().GetLayerWeight(1), 0.0f);
}

TEST_F(GameManagerTest, GoDownOnZeroDipsOnceThenSettles) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  // Baseline for detecting the end of a ramp: the count is back at this number once no ramp
  // started by the test is still running. The voice tests below rely on the same idea.
  const size_t routines = rt().RoutineCount();
  gm().StartRoutine(gm().goDown(3));
  // The routine runs up to its first wait inside StartRoutine, so the slot has already dropped one
  // step of 0.005 below 0 before any frame runs.
  EXPECT_EQ(slots()[3], 0.0f - 0.01f * 0.5f);
  // Started between frames, its wait lasts into the frame after the next one.
  const int frames = StepUntil([&] { return slots()[3] != -0.005f; }, 5);
  EXPECT_LE(frames, 2);
  EXPECT_EQ(slots()[3], 0.0f);
  EXPECT_EQ(rt().RoutineCount(), routines) << "the ramp has ended";
}

TEST_F(GameManagerTest, VoiceRampsRiseToExactlyOneAndFallToExactlyZero) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  const size_t routines = rt().RoutineCount();
  // Voice n drives slot n + 2, so voice 1 uses slot 3 and voice 0 slot 2. The first step of 0.005
  // is taken within the call.
  gm().VoiceGlitch(1, true);  // slot 3
  float last = slots()[3];
  EXPECT_EQ(last, 0.005f);
  float highest = last;
  const int up = StepUntil(
      [&] {
        // The end of the routine is the stop signal, not the slot's value, because the slot passes
        // 1 before it is set to exactly 1.
        if (rt().RoutineCount() == routines) return true;
        EXPECT_GE(slots()[3], last);
        last = slots()[3];
        highest = std::max(highest, last);
        return false;
      },
      400);
  // It passes 1 by less than one step for one wait, then is set to exactly 1.
  EXPECT_GT(highest, 1.0f);
  EXPECT_LT(highest, 1.0f + 0.005f + 1e-6f);
  // One step of 0.005 per frame at 60 frames per second: about 200 frames.
  EXPECT_NEAR(up, 200, 2);
  EXPECT_EQ(slots()[3], 1.0f);
  EXPECT_EQ(slots()[2], 0.0f);

  gm().VoiceGlitch(1, false);
  const int down = StepUntil([&] { return rt().RoutineCount() == routines; }, 400);
  EXPECT_NEAR(down, 200, 2);
  EXPECT_EQ(slots()[3], 0.0f);
}

TEST_F(GameManagerTest, AVoiceThatEndsDuringItsRiseFallsToZeroAndOneThatReturnsDuringItsFallRisesToOne) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  const size_t routines = rt().RoutineCount();
  gm().VoiceGlitch(1, true);  // slot 3
  // Sixty steps of 0.005 bring the slot to about 0.3, far enough up for a real fall and far from
  // the end of the rise.
  Step(60);
  ASSERT_GT(slots()[3], 0.2f);
  gm().VoiceGlitch(1, false);  // the voice ended before its rise was over
  // The count returns to its baseline only when neither the rise nor the fall is left running, so
  // this limit covers both.
  EXPECT_LE(StepUntil([&] { return rt().RoutineCount() == routines; }, 400), 200);
  EXPECT_EQ(slots()[3], 0.0f);

  gm().VoiceGlitch(1, true);
  EXPECT_LE(StepUntil([&] { return rt().RoutineCount() == routines; }, 400), 202);
  gm().VoiceGlitch(1, false);
  // About 0.3 of the fall is done, leaving the slot near 0.7 when the voice returns.
  Step(60);
  ASSERT_LT(slots()[3], 0.8f);
  gm().VoiceGlitch(1, true);  // it starts again while falling
  EXPECT_LE(StepUntil([&] { return rt().RoutineCount() == routines; }, 400), 200);
  EXPECT_EQ(slots()[3], 1.0f);
}

TEST_F(GameManagerTest, RampOnASlotThatDoesNotExistEndsAtOnce) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  const std::vector<float> before = slots();
  const size_t routines = rt().RoutineCount();
  // The index equal to the size is one past the last slot, and -1 lies before the first. Neither
  // routine may touch the vector or survive its start, so the count is checked before a frame
  // runs.
  gm().StartRoutine(gm().goUp(static_cast<int>(before.size())));
  gm().StartRoutine(gm().goDown(-1));
  EXPECT_EQ(rt().RoutineCount(), routines);
  Step();
  EXPECT_EQ(slots(), before);
}

TEST_F(GameManagerTest, PauseAndResumeButtons) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  Step(30);
  const float timer = gm().timerAtBeginning;
  // Starts a rise so that a routine is in progress when the pause begins, besides the start timer.
  gm().VoiceGlitch(0, true);
  const float slot = slots()[2];

  Click("UI/PauseButton");
  EXPECT_TRUE(gm().pause);
  EXPECT_EQ(sky::Time::TimeScale(), 0.0f);
  EXPECT_EQ(CountPosted("Pause_All"), 1);
  EXPECT_FALSE(Find("UI/PauseButton")->ActiveSelf());
  EXPECT_TRUE(Find("UI/ResumeButton")->ActiveSelf());
  EXPECT_TRUE(Find("UI/Darken")->ActiveSelf());
  // Read before the next step, because the label holds the real time at the click. The second text
  // is built the same way after resuming, and the label then holds both in a row.
  std::ostringstream first;
  first << "GM do pause " << sky::Time::RealTime();
  EXPECT_EQ(DebugLabel().text, first.str());

  Step(120);  // frozen: start timer, ramps
  EXPECT_EQ(gm().timerAtBeginning, timer);
  EXPECT_EQ(slots()[2], slot);

  Click("UI/ResumeButton");
  EXPECT_FALSE(gm().pause);
  EXPECT_EQ(sky::Time::TimeScale(), 1.0f);
  EXPECT_EQ(CountPosted("Resume_All"), 1);
  EXPECT_TRUE(Find("UI/PauseButton")->ActiveSelf());
  EXPECT_FALSE(Find("UI/ResumeButton")->ActiveSelf());
  EXPECT_FALSE(Find("UI/Darken")->ActiveSelf());
  std::ostringstream second;
  second << "GM do pause " << sky::Time::RealTime();
  EXPECT_EQ(DebugLabel().text, first.str() + second.str());

  Step();
  EXPECT_GT(gm().timerAtBeginning, timer) << "the lead-in goes on where it stood";
  EXPECT_GT(slots()[2], slot);
}

TEST_F(GameManagerTest, PauseWithoutFocusHandlerStillPauses) {
  Compo c;
  c.notifController = false;
  ASSERT_NE(LoadCompo("FirstCompo", c), nullptr);
  gm().Pause();
  EXPECT_TRUE(gm().pause);
  EXPECT_EQ(sky::Time::TimeScale(), 0.0f);
  // The label stays empty without the focus handler, while the pause flag and time scale still
  // change.
  EXPECT_EQ(DebugLabel().text, "");
  gm().Pause();
  EXPECT_FALSE(gm().pause);
}

TEST_F(GameManagerTest, AutoPlayButtonShowsTheStateAndFlashesItsSlot) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  sky::Animator& button = *Find("UI/AutoPlayButton")->FindComponent<sky::Animator>();
  EXPECT_FALSE(Message().Enabled());

  Click("UI/AutoPlayButton");
  EXPECT_TRUE(sm().autoPlaying);
  EXPECT_TRUE(button.GetBool("AutoPlay"));
  EXPECT_EQ(Message().text, "AUTOPLAY_ACTIVATED");
  EXPECT_TRUE(Message().Enabled());
  EXPECT_EQ(gm().TimerForAutoPlayText(), 3.0f);
  EXPECT_EQ(slots()[gm().shaderIndex], 1.0f - 0.005f) << "set to 1, then the fall's first step";

  // The message stays 3 s of game time, and not while paused.
  const int shown = StepUntil([&] { return !Message().Enabled(); }, 400);
  // 3 s at 60 frames per second is 180 frames.
  EXPECT_NEAR(shown, 180, 1);
  // The flash outlasts the message: after 180 frames the slot has fallen by about 0.9 and stands
  // near 0.1. The 30 frames that follow take it past the 200 it needs.
  EXPECT_GT(slots()[gm().shaderIndex], 0.0f) << "the flash takes about 200 frames";
  Step(30);
  EXPECT_EQ(slots()[gm().shaderIndex], 0.0f);

  Click("UI/AutoPlayButton");
  EXPECT_FALSE(sm().autoPlaying);
  EXPECT_FALSE(button.GetBool("AutoPlay"));
  EXPECT_EQ(Message().text, "AUTOPLAY_DEACTIVATED");
  EXPECT_TRUE(Message().Enabled());
  gm().Pause();
  // 400 frames would be more than twice the message's 3 s if its timer ran during the pause. After
  // resuming, 185 frames are just enough for the full 180.
  Step(400);
  EXPECT_TRUE(Message().Enabled());
  gm().Pause();
  Step(185);
  EXPECT_FALSE(Message().Enabled());
}

TEST_F(GameManagerTest, SecondClickRestartsTheMessageAndDoublesTheFall) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  const int k = gm().shaderIndex;
  gm().AutoPlayButtonClick();
  Step(60);
  const float single = slots()[k];
  Step();
  // Measures the rate of one fall, as the reference for the doubled rate below.
  const float perFrameAlone = single - slots()[k];
  EXPECT_NEAR(perFrameAlone, 0.005f, 1e-6f);

  gm().AutoPlayButtonClick();
  EXPECT_EQ(gm().TimerForAutoPlayText(), 3.0f);
  Step();  // the new fall, started between frames, joins from the frame after this one
  const float after = slots()[k];
  Step(10);
  // Each fall takes 0.005 per frame, so two take 10 * 0.01 = 0.1 over ten frames; a single one
  // would take 0.05.
  EXPECT_NEAR(after - slots()[k], 10 * 0.01f, 1e-5f) << "two falls on one slot";
  EXPECT_EQ(Message().text, "AUTOPLAY_DEACTIVATED");
  // Eleven frames, 1 + 10, have already run since the second click, so 169 of the 180 remain.
  EXPECT_NEAR(StepUntil([&] { return !Message().Enabled(); }, 400), 180 - 11, 1) << "restarted at the second click";
}

TEST_F(GameManagerTest, QuietRefreshOnlySetsTheAnimation) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  sky::Animator& button = *Find("UI/AutoPlayButton")->FindComponent<sky::Animator>();
  // Sets the flag without a click, so that the refresh is the only thing that can change the
  // button, message or slot.
  sm().autoPlaying = true;
  gm().UpdateAutoPlayButton(false);
  EXPECT_TRUE(button.GetBool("AutoPlay"));
  EXPECT_FALSE(Message().Enabled());
  // The message timer rests at -1 when no message has been started.
  EXPECT_EQ(gm().TimerForAutoPlayText(), -1.0f);
  EXPECT_EQ(slots()[gm().shaderIndex], 0.0f);
}

TEST_F(GameManagerTest, TransitionInstrumentUnlocksAfterFiveMinutesEvenDuringTheLeadIn) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  sky::Object* instrument = Find("Interactive/TransitionInstrument");
  // Puts the last transition almost five minutes back: the age passes 300 s once the scene clock
  // exceeds about 0.1 s, a few frames into the loop and far inside the 3 s lead-in.
  sm().lastTransitionTime = -299.9f;
  int unlockedAt = -1;
  for (int i = 0; i < 30; ++i) {
    Step();
    // Works out the deadline independently each frame, in double and with a strict comparison, so
    // the instrument must stay locked up to that frame and be active from it on.
    const bool due = sky::Time::SceneClock() - static_cast<double>(sm().lastTransitionTime) > 300.0;
    EXPECT_EQ(instrument->ActiveSelf(), due) << "frame " << i;
    if (due && unlockedAt < 0) unlockedAt = i;
  }
  // An index above 0 means at least one frame was seen with the instrument still locked.
  EXPECT_GT(unlockedAt, 0);
  EXPECT_LT(gm().timerAtBeginning, 0.0f);
  EXPECT_FALSE(sm().combiForTransition.onPlay) << "the time-out leaves the combination alone";
}

}  // namespace
}  // namespace flowtest
