// The lifecycle and the frame: waking, starting, per-frame steps, activation, routines, delayed calls,
// additive loads and unloads.

#include <algorithm>

#include "common/engine_fixture.h"
#include "platform/time.h"
#include "probe.h"
#include "support/error_log.h"

using skytest::Events;
using skytest::Probe;
using skytest::Stepper;

namespace {

// The event list is a function static in probe.cpp that outlives each test, so the fixture empties
// it for every test. Without that, Has and IndexOf could find an event left by an earlier test.
class Lifecycle : public skytest::EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    Events().clear();
  }
  // Gives the position of the first occurrence, so a repeated event such as OnEnabled is judged by
  // its earliest one. A missing event is reported here without stopping the test. The result is
  // then the list's size, which compares as later than every real event.
  size_t IndexOf(const std::string& e) {
    auto it = std::find(Events().begin(), Events().end(), e);
    EXPECT_NE(it, Events().end()) << "no event " << e;
    return static_cast<size_t>(it - Events().begin());
  }
  // Unlike IndexOf, absence is a valid answer here and reports nothing, so this is the one to use
  // for events that must not have happened.
  bool Has(const std::string& e) { return std::find(Events().begin(), Events().end(), e) != Events().end(); }
};

// The probes should come out as a, b, b2, d: two components on one object, then one on a child
// whose parent has no component. A refers to C/D, which stands later in the file.
const char* kThree = R"({"objects": [
  {"name": "A", "components": [{"type": "Probe", "label": "a", "other": "C/D"}]},
  {"name": "B", "components": [{"type": "Probe", "label": "b"}, {"type": "Probe", "label": "b2"}]},
  {"name": "C", "children": [{"name": "D", "components": [{"type": "Probe", "label": "d"}]}]}
]})";

TEST_F(Lifecycle, EveryComponentOfASceneWakesBeforeAnyStartsAndStartsBeforeItsFirstStep) {
  content.WriteScene("S", kThree);
  Load("S");
  EXPECT_TRUE(Events().empty()) << "nothing wakes before the first frame";
  Step();
  // These starting values lose to any real index. If no OnStart were recorded, firstStart would
  // stay at SIZE_MAX and the comparison below would pass, but the IndexOf calls in the next loop
  // would then report the missing events.
  size_t lastWake = 0, firstStart = SIZE_MAX;
  for (size_t i = 0; i < Events().size(); ++i) {
    if (Events()[i].ends_with(".OnWake")) lastWake = std::max(lastWake, i);
    if (Events()[i].ends_with(".OnStart")) firstStart = std::min(firstStart, i);
  }
  EXPECT_LT(lastWake, firstStart);
  // The scan above compares wakes with starts across the whole scene. This loop checks each
  // component's own order: wake before enabled, and start before its first step.
  for (const char* l : {"a", "b", "b2", "d"}) {
    EXPECT_LT(IndexOf(std::string(l) + ".OnWake"), IndexOf(std::string(l) + ".OnEnabled"));
    EXPECT_LT(IndexOf(std::string(l) + ".OnStart"), IndexOf(std::string(l) + ".FirstFrame"));
  }
  // Scene order: object first, then depth first, components in order.
  EXPECT_LT(IndexOf("a.FirstFrame"), IndexOf("b.FirstFrame"));
  EXPECT_LT(IndexOf("b.FirstFrame"), IndexOf("b2.FirstFrame"));
  // D is a child of C, yet comes after both components of B, because B stands before C at the top
  // level.
  EXPECT_LT(IndexOf("b2.FirstFrame"), IndexOf("d.FirstFrame"));
}

TEST_F(Lifecycle, InactiveObjectsWakeWhenActivatedAndStartBeforeTheirFirstStep) {
  content.WriteScene("S", R"({"objects": [
    {"name": "Shower", "components": [{"type": "Probe", "label": "s"}]},
    {"name": "Later", "active": false, "children": [
      {"name": "Inner", "components": [{"type": "Probe", "label": "in"}]}]}
  ]})");
  sky::Scene* s = Load("S");
  Step(3);
  // Three frames have run, but Inner sits below an inactive parent. It is not marked inactive
  // itself, so its parent's state alone holds back the wake.
  EXPECT_FALSE(Has("in.OnWake"));
  // Find reaches objects below an inactive parent. The same pointer is used through all the hiding
  // and showing that follows, since the component is kept rather than built again.
  auto* inner = s->Find("Later/Inner")->FindComponent<Probe>();
  EXPECT_EQ(inner->updates, 0);
  s->Find("Later")->SetActive(true);
  // One frame is enough for the wake, the start and the first step together, which is why updates
  // is already 1 below.
  Step();
  EXPECT_LT(IndexOf("in.OnWake"), IndexOf("in.OnStart"));
  EXPECT_LT(IndexOf("in.OnStart"), IndexOf("in.FirstFrame"));
  EXPECT_EQ(inner->updates, 1);
  // Hiding calls OnDisabled at once and stops the steps; showing again calls OnEnabled, no second wake.
  s->Find("Later")->SetActive(false);
  // No Step lies between SetActive and this check, so the hook must have run inside the call.
  EXPECT_TRUE(Has("in.OnDisabled"));
  Step(2);
  EXPECT_EQ(inner->updates, 1);
  s->Find("Later")->SetActive(true);
  Step();
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "in.OnWake"), 1);
  // One OnEnabled comes from the first activation and one from the second. OnWake stays at one, so
  // one-time setup belongs in OnWake and work to redo on each showing in OnEnabled.
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "in.OnEnabled"), 2);
  EXPECT_EQ(inner->updates, 2);
}

// Manager comes first in scene order, so its OnWake hides Old before any start is due. The test
// leaves open whether Old itself wakes and only demands that it neither starts nor steps.
TEST_F(Lifecycle, AnObjectHiddenDuringWakingNeitherStartsNorSteps) {
  content.WriteScene("S", R"({"objects": [
    {"name": "Manager", "components": [{"type": "Probe", "label": "m", "hideOnWake": "Old"}]},
    {"name": "Old", "components": [{"type": "Probe", "label": "old"}]}
  ]})");
  Load("S");
  Step(2);
  EXPECT_TRUE(Has("m.OnStart"));
  EXPECT_FALSE(Has("old.OnStart"));
  EXPECT_FALSE(Has("old.FirstFrame"));
}

TEST_F(Lifecycle, RoutinesWaitGameTimeFreezeAtTimeScaleZeroAndEndWithTheirComponent) {
  content.WriteScene("S", R"({"objects": [{"name": "R", "components": [{"type": "Stepper"}]}]})");
  sky::Scene* s = Load("S");
  // The scene gives no fields, so the Stepper keeps its defaults: waits of 0.01 s, repeated 1000
  // times. Count is therefore still unfinished when the object is destroyed below.
  auto* st = s->Find("R")->FindComponent<Stepper>();
  Step();  // starts: runs to the first wait
  EXPECT_EQ(st->resumes, 0);
  EXPECT_EQ(st->endOfFrames, 1) << "an end-of-frame wait begun before rendering ends after it, in the same frame";
  Step(5);
  // A 0.01 s wait at 60 frames per second lasts exactly one frame.
  EXPECT_EQ(st->resumes, 5);
  // One end of frame from the first step and five from these give 6. The ten paused frames further
  // down bring it to 16, while resumes stays at 5.
  EXPECT_EQ(st->endOfFrames, 6);
  sky::Time::SetTimeScale(0);
  Step(10);
  EXPECT_EQ(st->resumes, 5) << "waits count game time";
  EXPECT_EQ(st->endOfFrames, 16) << "end-of-frame waits are not game time";
  sky::Time::SetTimeScale(1);
  Step(2);
  EXPECT_EQ(st->resumes, 7);
  s->Find("R")->Destroy();
  Step();
  // AfterRender loops without end and Count has most of its 1000 waits left, so neither could have
  // finished by itself. A count of zero shows that destroying the object ended both.
  EXPECT_EQ(rt().RoutineCount(), 0u);
}

TEST_F(Lifecycle, LongWaitsResumeOnTheFirstFrameTheirTimeHasPassed) {
  content.WriteScene(
      "S", R"({"objects": [{"name": "R", "components": [{"type": "Stepper", "waitSeconds": 0.1, "steps": 2}]}]})");
  sky::Scene* s = Load("S");
  auto* st = s->Find("R")->FindComponent<Stepper>();
  Step();   // wait begins at clock 1/60
  Step(5);  // clock 6/60 = 0.1: not yet 1/60 + 0.1
  EXPECT_EQ(st->resumes, 0);
  Step();  // clock 7/60 >= 7/60
  EXPECT_EQ(st->resumes, 1);
}

TEST_F(Lifecycle, DelayedCallsByNameRunOnceTheirGameTimeHasPassed) {
  // Announces the error that the second CallLater below logs on purpose.
  skytest::ExpectErrorLog("has no operation named \"NoSuchOperation\"");
  content.WriteScene("S", R"({"objects": [{"name": "P", "components": [{"type": "Probe", "label": "p"}]}]})");
  sky::Scene* s = Load("S");
  Step();
  auto* p = s->Find("P")->FindComponent<Probe>();
  // Called at clock 1/60, so the call falls due at 1/60 + 0.1 = 7/60. Five more frames reach only
  // 6/60, and Mark must not have run yet.
  p->CallLater("Mark", 0.1);
  p->CallLater("NoSuchOperation", 0.1);
  // Checked before any further frame: an unknown name is reported when the call is made, not when
  // its time comes.
  EXPECT_EQ(Logged(sky::LogLevel::Error).size(), 1u);
  Step(5);
  EXPECT_FALSE(Has("p.Mark"));
  sky::Time::SetTimeScale(0);
  Step(30);
  EXPECT_FALSE(Has("p.Mark")) << "a delayed call waits while the game is paused";
  sky::Time::SetTimeScale(1);
  // The clock stood at 6/60 through the pause, so two frames take it to 8/60, past the 7/60 at
  // which Mark is due. The ten frames after that show that the call does not repeat.
  Step(2);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "p.Mark"), 1);
  Step(10);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "p.Mark"), 1);
  // Calls by name with an argument.
  EXPECT_TRUE(p->CallOp("SetCount", sky::OpArg{sky::OpArg::Kind::Int, 42}));
  EXPECT_EQ(p->count, 42);
}

TEST_F(Lifecycle, AdditiveLoadBesideARunningSceneThenUnloadingTheOldOne) {
  content.WriteScene("First", R"({"objects": [{"name": "Old", "components": [{"type": "Probe", "label": "old"}]}]})");
  content.WriteScene("Second", R"({"objects": [{"name": "New", "components": [{"type": "Probe", "label": "new"}]}]})");
  sky::Scene* first = Load("First");
  Step(30);
  const double sceneClockBefore = sky::Time::SceneClock();
  // A Ref tests false once its target is gone, so these three can still be asked after the unload.
  // The raw pointer first must not be used once the unload has completed.
  sky::Ref<Probe> oldProbe = first->Find("Old")->FindComponent<Probe>();
  sky::Ref<sky::Object> oldObject = first->Find("Old");
  sky::Ref<sky::Scene> oldScene = first;

  // The load is asked for between two frames. The first Step runs the frame it starts in, and the
  // second completes it.
  auto op = sky::Scenes::Load("Second", sky::LoadMode::Additive);
  Step();
  EXPECT_FALSE(op->isDone) << "a load completes in the frame after it starts";
  Step();
  ASSERT_TRUE(op->isDone);
  EXPECT_EQ(sky::Scenes::Loaded().size(), 2u);
  EXPECT_EQ(sky::Scenes::Active(), first) << "an additive load leaves the active scene";
  EXPECT_GT(sky::Time::SceneClock(), sceneClockBefore) << "an additive load does not restart the scene clock";
  Step();
  EXPECT_TRUE(Has("new.OnStart"));
  // The old probe had 30 updates when the load was asked for, and three frames have run since, so
  // any count above 30 shows it was not held up by the load.
  EXPECT_GT(oldProbe->updates, 30) << "the old scene keeps running beside the new one";

  sky::Scenes::Unload(first);
  EXPECT_TRUE(oldProbe) << "unloading completes at the end of the frame";
  Step();
  EXPECT_FALSE(oldProbe);
  EXPECT_FALSE(oldObject);
  EXPECT_FALSE(oldScene);
  // The events are plain strings in a static list, so they can be read after the component that
  // wrote them is gone.
  EXPECT_TRUE(Has("old.OnDisabled"));
  EXPECT_TRUE(Has("old.OnDestroyed"));
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u);
  // The unloaded scene was the active one, so the remaining scene has to take over that role.
  EXPECT_EQ(sky::Scenes::Active()->Name(), "Second");
  EXPECT_NE(sky::Scenes::FindInLoadedScenes<Probe>(), nullptr);
  EXPECT_EQ(sky::Scenes::FindInLoadedScenes<Probe>()->label, "new");
}

TEST_F(Lifecycle, AScheduledLoadCompletesOnItsFrameWhateverTheParse) {
  // A replay of a wall-clock session completes each load on the frame the session did: here three
  // frames after it started, though the parse is done at once, and later again than the fixed rule.
  content.WriteScene("First", R"({"objects": []})");
  content.WriteScene("Second", R"({"objects": [{"name": "New", "components": [{"type": "Probe", "label": "new"}]}]})");
  Load("First");
  Step();
  std::vector<std::pair<std::string, uint64_t>> completed;
  // Both hooks capture locals by reference, so due can be set after the hook is installed. For the
  // same reason the hooks are cleared before the test returns, or the runtime would hold
  // references to dead variables.
  uint64_t due = 0;
  rt().loadDueFrame = [&](const std::string& scene) {
    // Returning kNoLoadSchedule leaves any other scene to the run's own rule.
    return scene == "Second" ? due : sky::engine::Runtime::kNoLoadSchedule;
  };
  rt().loadCompleted = [&](const std::string& scene, bool failed) {
    EXPECT_FALSE(failed);
    completed.emplace_back(scene, rt().frame);
  };
  // Between steps, rt().frame is the number of the frame about to run. From frame N, Step(3) runs
  // N to N+2 and the load must still be open. The fourth step runs N+3, the due frame.
  due = rt().frame + 3;
  auto op = sky::Scenes::Load("Second", sky::LoadMode::Additive);
  Step(3);
  EXPECT_FALSE(op->isDone);
  EXPECT_TRUE(completed.empty());
  Step();
  ASSERT_TRUE(op->isDone);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0], std::make_pair(std::string("Second"), due)) << "at the end of the frame it was due";
  // Without a schedule for it, the run's own rule: the frame after it started.
  rt().loadDueFrame = nullptr;
  completed.clear();
  const uint64_t start = rt().frame;
  sky::Scenes::Load("First", sky::LoadMode::Additive);
  // These two steps run frames start and start + 1, and the load completes in the second.
  Step(2);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].second, start + 1);
  rt().loadCompleted = nullptr;
}

TEST_F(Lifecycle, AReplacingLoadRestartsTheSceneClock) {
  content.WriteScene("First", R"({"objects": []})");
  Load("First");
  Step(60);
  EXPECT_NEAR(sky::Time::SceneClock(), 1.0, 1e-9);
  sky::Scenes::Load("First", sky::LoadMode::Single);
  // The load completes at the end of the second frame, which sets the scene clock to zero with no
  // frame of the new scene run yet.
  Step(2);
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u);
  EXPECT_EQ(sky::Time::SceneClock(), 0.0) << "the load completed at the end of the last frame";
  Step();
  EXPECT_NEAR(sky::Time::SceneClock(), 1.0 / 60, 1e-9);
  // The game clock runs on through the replacement: 60 + 2 + 1 frames make 63/60, while the scene
  // clock has counted just the last one.
  EXPECT_NEAR(sky::Time::GameClock(), 63.0 / 60, 1e-9);
}

TEST_F(Lifecycle, FindingComponentsBelowIncludesInactiveObjectsObjectFirstThenDepthFirst) {
  content.WriteScene("S", R"({"objects": [
    {"name": "Root", "components": [{"type": "Probe", "label": "root"}], "children": [
      {"name": "A", "active": false, "components": [{"type": "Probe", "label": "a"}], "children": [
        {"name": "A1", "components": [{"type": "Probe", "label": "a1"}]}]},
      {"name": "B", "components": [{"type": "Probe", "label": "b"}]}]}
  ]})");
  sky::Scene* s = Load("S");
  std::string order;
  for (auto* p : s->Find("Root")->FindAllInSubtree<Probe>(true)) order += p->label + " ";
  // A's whole subtree comes before its sibling B, and the starting object counts as part of its
  // own subtree.
  EXPECT_EQ(order, "root a a1 b ");
  order.clear();
  for (auto* p : s->Find("Root")->FindAllInSubtree<Probe>(false)) order += p->label + " ";
  // A1 is not marked inactive itself, but it drops out together with its inactive parent.
  EXPECT_EQ(order, "root b ");
  // The search upwards begins at the object itself, so A1 finds its own probe before that of A or
  // Root.
  EXPECT_EQ(s->Find("Root/A/A1")->FindInAncestors<Probe>()->label, "a1");
  EXPECT_FALSE(s->Find("Root/A/A1")->ActiveInHierarchy());
}

}  // namespace
