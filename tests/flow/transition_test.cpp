// The scene transition: slow-down, capture, additive load of the next composition, receive fade,
// unload of the old scene, the values carried over, and back again.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "flow_fixture.h"
#include "platform/animation.h"
#include "platform/render.h"
#include "platform/time.h"
#include "sound/main_instrument.h"
#include "sound/transition_intr.h"
#include "support/error_log.h"

namespace flowtest {
namespace {

/// What the frames of one transition showed, from the launch on (indices are frames after it).
struct Road {
  std::vector<float> factor;    // sending manager's transitionOnSlowMo after each frame
  std::vector<float> lastSlot;  // sending compositor's last weight slot
  std::vector<float> camSpeed;  // sending camera controller's playback speed
  std::vector<float> playback;  // the global playback-speed parameter
  int standstill = -1;          // first frame with the factor at 0
  int finished = -1;            // frame of the sound manager's transition end
  int captured = -1;            // first frame after which "_LastFrame" holds a new capture
  int loaded = -1;              // first frame after which the next scene is loaded
  int woke = -1;                // first frame after which the receiving manager is `instance`
  int unloaded = -1;            // first frame after which the old scene is gone
  sky::TexturePtr capture;
  sky::Ref<GameManager> sender, receiver;
};

class TransitionTest : public FlowTest {
protected:
  // A second composition to go to, unless a test writes its own (or removes it).
  void SetUp() override {
    FlowTest::SetUp();
    WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  }

  static sky::Scene* SceneNamed(const std::string& name) {
    for (sky::Scene* s : sky::Scenes::Loaded())
      if (s->Name() == name) return s;
    return nullptr;
  }
  static sky::Material* TransitionMat(GameManager& g) { return g.shaderHandler->Transition_Mat.get(); }

  /// Launches from the current composition as the transition instrument's tap does, then runs
  /// frames until the old scene has been unloaded (or `maxFrames`).
  Road Launch(int maxFrames = 400) {
    Road r;
    r.sender = GameManager::instance;
    GameManager& s = *r.sender.Get();
    const sky::Ref<sky::Scene> oldScene(s.GetObject().GetScene());
    const std::string next = s.nextScene == GameManager::FirstCompo ? "FirstCompo" : "SecondCompo";
    sky::Animator* cam = s.animatorMainCam.Get();
    const size_t finishedBefore = FramesOf("Finish trnasition in sound manager !").size();
    const sky::TexturePtr previousCapture = TransitionMat(s)->GetTexture("_LastFrame");
    sm().LaunchTransition();
    for (int i = 0; i <= maxFrames && r.unloaded < 0; ++i) {
      if (i > 0) Step();
      if (GameManager* g = r.sender.Get()) {
        r.factor.push_back(g->transitionOnSlowMo);
        r.lastSlot.push_back(g->shaderHandler->lerpForTarget.back());
        r.camSpeed.push_back(cam->speed);
        r.playback.push_back(PlaybackSpeed());
        if (r.standstill < 0 && g->transitionOnSlowMo == 0.0f) r.standstill = i;
        if (r.captured < 0 && TransitionMat(*g)->GetTexture("_LastFrame") != previousCapture) {
          r.captured = i;
          r.capture = TransitionMat(*g)->GetTexture("_LastFrame");
        }
      }
      if (r.finished < 0 && FramesOf("Finish trnasition in sound manager !").size() > finishedBefore) r.finished = i;
      if (r.loaded < 0 && SceneNamed(next) && SceneNamed(next) != oldScene.Get()) r.loaded = i;
      if (r.woke < 0 && GameManager::instance.Get() != r.sender.Get()) {
        r.woke = i;
        r.receiver = GameManager::instance;
      }
      if (r.unloaded < 0 && !oldScene) r.unloaded = i;
    }
    return r;
  }
};

TEST_F(TransitionTest, TheTransitionInstrumentsTapLaunchesIt) {
  Compo c;
  c.transitionState = 1;
  ASSERT_NE(LoadCompo("FirstCompo", c), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  sky::Object* instrument = Find("Interactive/TransitionInstrument");
  EXPECT_FALSE(instrument->ActiveSelf());
  sky::Object* first = Find("Interactive/Instr0");
  first->FindComponent<MainInstrument>()->OnTap();  // on, first variation: the transition combination
  Step();
  ASSERT_TRUE(instrument->ActiveSelf());
  instrument->FindComponent<TransitionIntr>()->OnTap();
  EXPECT_EQ(CountLogged("here go the transition !"), 1);
  EXPECT_TRUE(gm().onTransition);
  EXPECT_EQ(CountPosted("Start_Transition"), 1);
  EXPECT_FALSE(first->FindComponent<MainInstrument>()->active);
}

TEST_F(TransitionTest, LaunchTakesTheFirstSlowDownStepAtOnce) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  RunToReady();
  gm().UpdateShaderIntensity(2, 2);
  Step(200);
  ASSERT_EQ(gm().CurrentLerpValue(), 1.0f);
  sm().LaunchTransition();
  const float expected = 1.0f + -0.1f / 1.5f;
  EXPECT_TRUE(gm().onTransition);
  EXPECT_EQ(gm().transitionOnSlowMo, expected);  // 14/15
  EXPECT_EQ(slots().back(), 1.0f - expected);    // 1/15
  EXPECT_EQ(gm().animatorMainCam->speed, expected);
  EXPECT_FLOAT_EQ(PlaybackSpeed(), expected);
  EXPECT_EQ(gm().TargetLerpValue(), 0.0f);
  // From the next frame on the intensity falls; the camera's movement layer is left alone.
  const float layer = gm().animatorMainCam->GetLayerWeight(1);
  Step(5);
  EXPECT_LT(slots()[0], 1.0f);
  EXPECT_EQ(gm().animatorMainCam->GetLayerWeight(1), layer);
}

TEST_F(TransitionTest, SlowDownFallsInEqualStepsToExactlyZero) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  const Road r = Launch();
  ASSERT_GT(r.standstill, 0);
  // The distinct values the factor took, in order: 1 - k/15 (in float steps), then exactly 0.
  std::vector<float> values;
  for (float f : r.factor)
    if (values.empty() || values.back() != f) values.push_back(f);
  float expected = 1.0f;
  for (size_t k = 0; k < values.size(); ++k) {
    expected += -0.1f / 1.5f;
    if (expected < 0) expected = 0;
    EXPECT_EQ(values[k], expected) << "step " << k;
  }
  EXPECT_EQ(values.back(), 0.0f);
  EXPECT_GE(values.size(), 15u);
  EXPECT_LE(values.size(), 16u);
  for (size_t i = 0; i < r.factor.size(); ++i) {
    EXPECT_GE(r.factor[i], 0.0f);
    EXPECT_EQ(r.lastSlot[i], 1.0f - r.factor[i]);
    EXPECT_EQ(r.camSpeed[i], r.factor[i]);
    // The music's playback speed follows the factor until the next composition's bank takes over.
    if (i < static_cast<size_t>(r.woke)) {
      EXPECT_FLOAT_EQ(r.playback[i], r.factor[i]) << "frame " << i;
    }
  }
  EXPECT_EQ(r.lastSlot[static_cast<size_t>(r.standstill)], 1.0f);
  // One step per 0.1 s of game time: about 1.5 s from the launch to the standstill.
  const double perFrame = 1.0 / 60;
  EXPECT_NEAR(r.standstill * perFrame, 1.5, 0.15);
}

TEST_F(TransitionTest, CaptureFollowsTheStandstillThenTheLoadThenTheUnload) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  const Road r = Launch();
  ASSERT_GT(r.standstill, 0);
  // The step after the one that reached 0 ends the sound and captures at the end of that frame.
  EXPECT_GT(r.finished, r.standstill);
  EXPECT_LE(r.finished - r.standstill, 7);
  EXPECT_EQ(r.captured, r.finished);
  EXPECT_EQ(CountPosted("End_Transition"), 1);
  ASSERT_TRUE(r.capture);
  // The next composition loads beside the old one, then the old one goes at the first poll.
  EXPECT_GT(r.loaded, r.captured);
  EXPECT_LE(r.loaded - r.captured, 2);
  EXPECT_GE(r.woke, r.loaded);
  ASSERT_GT(r.unloaded, r.loaded);
  EXPECT_LE(r.unloaded - r.loaded, 8) << "unloaded at the first poll after done, 0.1 s at most";
  ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
  EXPECT_EQ(sky::Scenes::Loaded()[0]->Name(), "SecondCompo");
  EXPECT_FALSE(r.sender) << "the sending manager went with its scene";
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty()) << Logged(sky::LogLevel::Error).front();
}

TEST_F(TransitionTest, BothScenesRunWhileTheNewOneWakes) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo", .background = {0.1f, 0.1f, 0.8f, 1}});
  RunToReady();
  sm().autoPlaying = true;
  sm().lastTransitionTime = 12.5f;
  sky::Ref<GameManager> sender = GameManager::instance;
  sky::Ref<Sound_Manager> oldSound = Sound_Manager::instance;
  sky::MaterialPtr shared = sender->shaderHandler->Transition_Mat;
  sm().LaunchTransition();
  ASSERT_GT(StepUntil([&] { return GameManager::instance.Get() != sender.Get(); }, 200), 0);

  // The old scene is still there, hidden, its camera off; the new manager receives.
  ASSERT_TRUE(sender);
  EXPECT_EQ(sky::Scenes::Loaded().size(), 2u);
  EXPECT_FALSE(sender->mainCamera->Enabled());
  EXPECT_FALSE(sender->decorFolder->ActiveSelf());
  EXPECT_FALSE(sender->interactiveFolder->ActiveSelf());
  EXPECT_TRUE(sender->onTransition) << "stays set to the end";
  GameManager& receiver = gm();
  EXPECT_EQ(receiver.GetObject().GetScene()->Name(), "SecondCompo");
  EXPECT_TRUE(receiver.onTransition);
  EXPECT_EQ(receiver.timerAtBeginning, -3.0f - 5.0f + sky::Time::DeltaTime());
  EXPECT_EQ(sky::Camera::Main(), receiver.mainCamera.Get());
  ApplyMatToScreen& screen = *receiver.shaderHandler.Get();
  EXPECT_TRUE(screen.isOnTransition);
  EXPECT_EQ(screen.matToApply, screen.Transition_Mat);
  EXPECT_EQ(screen.Transition_Mat, shared) << "one transition material for both compositors";
  EXPECT_TRUE(shared->GetTexture("_LastFrame"));
  EXPECT_EQ(screen.lerpForTarget[0], 1.0f);

  // Carried over by the new sound manager.
  Sound_Manager& fresh = sm();
  EXPECT_NE(&fresh, oldSound.Get());
  EXPECT_TRUE(fresh.autoPlaying);
  EXPECT_EQ(fresh.lastTransitionTime, oldSound->lastTransitionTime);
  EXPECT_EQ(fresh.BankToUnload().name, "FirstCompoBank");
  EXPECT_TRUE(Find("UI/AutoPlayButton")->FindComponent<sky::Animator>()->GetBool("AutoPlay"));

  // The old scene's slow-motion readers now read the new manager's factor.
  EXPECT_EQ(GameManager::instance->transitionOnSlowMo, 1.0f);
  EXPECT_EQ(sender->transitionOnSlowMo, 0.0f);
}

TEST_F(TransitionTest, ReceiveFadeThenTheNormalStart) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  const Road r = Launch();
  ASSERT_TRUE(r.receiver);
  GameManager& g = *r.receiver.Get();
  ApplyMatToScreen& screen = *g.shaderHandler.Get();
  sky::Object* instr = Find("Interactive/Instr0");
  const double woke = sky::Time::GameClock() - (r.unloaded - r.woke) / 60.0;
  int frames = 0;
  while (g.timerAtBeginning < 0 && frames < 1000) {
    const float t = g.timerAtBeginning;
    EXPECT_EQ(screen.lerpForTarget[0], std::clamp(-(t + 1.0f) / 5.0f, 0.0f, 1.0f)) << "t = " << t;
    EXPECT_TRUE(screen.isOnTransition);
    EXPECT_FALSE(instr->ActiveSelf());
    Step();
    ++frames;
  }
  // The appearance frame: the fade ends, then the objects show.
  EXPECT_FALSE(g.onTransition);
  EXPECT_FALSE(screen.isOnTransition);
  EXPECT_EQ(screen.matToApply, screen.VHS_Mat);
  EXPECT_EQ(screen.lerpForTarget[0], 0.0f);
  EXPECT_TRUE(instr->ActiveSelf());
  EXPECT_EQ(CountPosted("Glitch_Appear"), 2);
  RunToReady();
  EXPECT_NEAR(sky::Time::GameClock() - woke, 10.0, 0.1) << "ready about 10 s after waking";
}

TEST_F(TransitionTest, ReceivingCompositorWakingLastStillStartsTheFadeAtOne) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  Compo second;
  second.nextScene = "FirstCompo";
  second.compositorLast = true;
  WriteCompo("SecondCompo", second);
  RunToReady();
  sky::Ref<GameManager> sender = GameManager::instance;
  sm().LaunchTransition();
  ASSERT_GT(StepUntil([&] { return GameManager::instance.Get() != sender.Get(); }, 200), 0);
  // Its waking rebuilt the weights after the manager wrote slot 0; the fade step wrote it again.
  const auto& roots = sky::Scenes::Loaded().back()->Roots();
  ASSERT_GT(std::find(roots.begin(), roots.end(), &screen().GetObject()),
            std::find(roots.begin(), roots.end(), &gm().GetObject()));
  EXPECT_TRUE(gm().onTransition);
  EXPECT_LT(gm().timerAtBeginning, -7.0f);
  EXPECT_TRUE(screen().isOnTransition);
  EXPECT_EQ(slots()[0], 1.0f);
}

struct FadeCase {
  float t;
  float slot;
};
void PrintTo(const FadeCase& c, std::ostream* os) { *os << "t = " << c.t; }

class ReceiveFadeTable : public TransitionTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(ReceiveFadeTable, SlotZeroAtTime) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  sky::Ref<GameManager> sender = GameManager::instance;
  sm().LaunchTransition();
  ASSERT_GT(StepUntil([&] { return GameManager::instance.Get() != sender.Get(); }, 200), 0);
  // One frame of 0.5 s that ends exactly on t.
  gm().timerAtBeginning = GetParam().t - 0.5f;
  rt().Step(0.5);
  ASSERT_EQ(gm().timerAtBeginning, GetParam().t);
  EXPECT_EQ(slots()[0], GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Times, ReceiveFadeTable,
                         ::testing::Values(FadeCase{-7.5f, 1.0f}, FadeCase{-6.0f, 1.0f}, FadeCase{-3.5f, 0.5f},
                                           FadeCase{-2.0f, 0.2f}, FadeCase{-1.0f, 0.0f}, FadeCase{-0.5f, 0.0f}));

TEST_F(TransitionTest, PauseDuringTheSlowDownFreezesIt) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo"});
  RunToReady();
  sm().LaunchTransition();
  Step(20);
  gm().Pause();
  const float factor = gm().transitionOnSlowMo, last = slots().back();
  ASSERT_GT(factor, 0.0f);
  ASSERT_LT(factor, 1.0f);
  Step(240);
  EXPECT_EQ(gm().transitionOnSlowMo, factor);
  EXPECT_EQ(slots().back(), last);
  EXPECT_EQ(CountLogged("Finish trnasition in sound manager !"), 0);
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u);
  gm().Pause();
  ASSERT_GT(StepUntil([&] { return sky::Scenes::Loaded().size() == 2; }, 200), 0);
  EXPECT_EQ(CountLogged("Finish trnasition in sound manager !"), 1);
}

TEST_F(TransitionTest, ANextSceneThatCannotLoadStartsNoTransitionAndTheCompositionPlaysOn) {
  skytest::ExpectErrorLog("Transition: the scene \"SecondCompo\" cannot be loaded");
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"not JSON", "{\"objects\": ["},
      {"an unknown component", R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
    if (c.file)
      content.WriteScene("SecondCompo", c.file);
    else
      std::filesystem::remove(content.Root() + "/scenes/SecondCompo.json");
    RunToReady();
    log.clear();
    sm().LaunchTransition();
    gm().LaunchTransition();  // a direct call is refused too
    Step(200);
    ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
    EXPECT_EQ(sky::Scenes::Loaded()[0]->Name(), "FirstCompo");
    EXPECT_FALSE(gm().onTransition);
    EXPECT_FALSE(sm().onTransition);
    EXPECT_EQ(gm().transitionOnSlowMo, 1.0f) << "no slow-down";
    EXPECT_EQ(CountLogged("Finish trnasition in sound manager !"), 0);
    const auto errors = Logged(sky::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << "said once, however often it is tried";
    EXPECT_NE(errors[0].find("\"SecondCompo\" cannot be loaded"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("scenes/SecondCompo.json"), std::string::npos) << errors[0];
    // The instruments still answer a finger.
    const int before = CountPosted("On0");
    const sky::Vec2 p = sky::Camera::Main()->WorldToScreen(Find("Interactive/Instr0")->Position());
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, p});
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Release, p});
    Step(2);
    EXPECT_EQ(CountPosted("On0"), before + 1);
    // The next case loads this composition again: its bank goes first, as the composition after it
    // would unload it (a bank still loaded is refused, and said as an error).
    audio.UnloadBank(sm().bankToLoad.id);
  }
}

size_t LiveHandles() {
  size_t n = 0;
  for (const auto& s : sky::detail::Handles().slots) n += s.target != nullptr;
  return n;
}

TEST_F(TransitionTest, BackAndForthLeavesNothingBehind) {
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  WriteCompo("SecondCompo", Compo{.nextScene = "FirstCompo", .tempo = 100});
  RunToReady();
  std::vector<std::string> order;
  std::vector<size_t> handles;
  std::vector<std::weak_ptr<sky::Texture>> captures;
  sky::MaterialPtr shared = screen().Transition_Mat;
  for (int round = 0; round < 5; ++round) {
    const Road r = Launch();
    ASSERT_GT(r.unloaded, 0) << "round " << round;
    ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
    order.push_back(sky::Scenes::Loaded()[0]->Name());
    captures.push_back(r.capture);
    RunToReady();
    ASSERT_FALSE(gm().onTransition);
    // The first unmute of a composition unloads the previous one's bank.
    Find("Interactive/Instr0")->FindComponent<MainInstrument>()->OnTap();
    EXPECT_EQ(CountLogged("Unload !Success"), round + 1);
    Step(120);
    handles.push_back(LiveHandles());
    EXPECT_EQ(screen().Transition_Mat, shared);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"SecondCompo", "FirstCompo", "SecondCompo", "FirstCompo", "SecondCompo"}));
  EXPECT_EQ(handles[2], handles[0]);
  EXPECT_EQ(handles[4], handles[0]);
  EXPECT_EQ(handles[3], handles[1]);
  for (size_t k = 0; k + 1 < captures.size(); ++k) EXPECT_TRUE(captures[k].expired()) << "capture " << k;
  EXPECT_FALSE(captures.back().expired());
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty()) << Logged(sky::LogLevel::Error).front();
}

}  // namespace
}  // namespace flowtest
