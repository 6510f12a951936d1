// The instrument controller: the tap gate, the state cycle over the switch list, and its lists.

#include "sound_fixture.h"
#include "sound_probe.h"

namespace sndtest {
namespace {

class InstrumentTest : public SoundTest {
protected:
  void SetUp() override {
    SoundTest::SetUp();
    SoundProbe::Journal().clear();
  }
  std::string Path(int i) const { return "Instruments/Instr" + std::to_string(i); }
};

TEST_F(InstrumentTest, TapsBeforeTheSceneIsReadyPostNothing) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  const size_t mark = Mark();
  // Lead-in (timer below 0), then the appearance (0 .. 1): no tap counts.
  Tap(Path(0));
  ASSERT_LT(gm().timerAtBeginning, 0.0f);
  while (gm().timerAtBeginning < 0) Run();
  Run(10);
  ASSERT_GT(gm().timerAtBeginning, 0.0f);
  ASSERT_LT(gm().timerAtBeginning, 1.0f);
  Tap(Path(0));
  EXPECT_EQ(Posts(mark), std::vector<std::string>{"Glitch_Appear"}) << "only the appearance sound";
  EXPECT_TRUE(Switches(mark).empty());
  EXPECT_FALSE(instr(0).on);
  EXPECT_EQ(instr(0).currentState, 0);
  EXPECT_EQ(SoundProbe::Count("click"), 0);
  EXPECT_EQ(controller(0).instruData, sm().listInstru[0]) << "the first frames already share the record";
  // Once ready, the same tap counts.
  RunUntilReady();
  const size_t ready = Mark();
  Tap(Path(0));
  EXPECT_EQ(Posts(ready), (std::vector<std::string>{"First_Click", "On0"}));
  EXPECT_EQ(Switches(ready), std::vector<std::string>{"V0/a"});
  EXPECT_EQ(Ops("switch", ready)[0]["object"], "SoundManager");
}

struct CycleCase {
  int instrument;  // in the default table: 0 has three switches, 1 one, 2 none, 3 two
  int taps;
  std::vector<std::pair<bool, int>> states;  // after each tap
  std::vector<std::string> switches;         // set over all taps
  std::vector<std::string> posts;            // posted over all taps (first click excluded)
  int errors;                                // "Error : did not have any state " lines
};
void PrintTo(const CycleCase& c, std::ostream* os) {
  *os << "instrument " << c.instrument << ", " << c.taps << " taps";
}

class CycleTest : public InstrumentTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CycleTest, TapsWalkOffThroughEachVariationAndBackToOff) {
  const CycleCase& c = GetParam();
  LoadCompo({});
  RunUntilReady();
  const size_t mark = Mark();
  const std::string id = std::to_string(c.instrument);
  for (int t = 0; t < c.taps; ++t) {
    Tap(Path(c.instrument));
    EXPECT_EQ(instr(c.instrument).on, c.states[t].first) << "after tap " << t + 1;
    EXPECT_EQ(instr(c.instrument).currentState, c.states[t].second) << "after tap " << t + 1;
    EXPECT_EQ(sm().NumberInstruOn(), c.states[t].first ? 1 : 0);
  }
  EXPECT_EQ(Switches(mark), c.switches);
  std::vector<std::string> posts;
  for (const std::string& p : Posts(mark))
    if (p != "First_Click" && p != "Tick") posts.push_back(p);
  EXPECT_EQ(posts, c.posts);
  EXPECT_EQ(CountLogged("Error : did not have any state "), c.errors);
  EXPECT_EQ(SoundProbe::Count("click", "i" + id), c.taps);
  EXPECT_EQ(SoundProbe::Count("click", "i" + id + "-hidden"), c.taps) << "a reaction on an inactive child listens too";
}

INSTANTIATE_TEST_SUITE_P(
    States, CycleTest,
    ::testing::Values(
        CycleCase{0, 5, {{true, 1}, {true, 2}, {true, 3}, {false, 0}, {true, 1}},
                  {"V0/a", "V0/b", "V0/c", "V0/a", "V0/a"}, {"On0", "Off0", "On0"}, 0},
        CycleCase{1, 4, {{true, 1}, {false, 0}, {true, 1}, {false, 0}}, {"V1/a", "V1/a", "V1/a", "V1/a"},
                  {"On1", "Off1", "On1", "Off1"}, 0},
        CycleCase{2, 3, {{true, 1}, {false, 0}, {true, 1}}, {}, {"On2", "Off2", "On2"}, 3},
        CycleCase{3, 3, {{true, 1}, {true, 2}, {false, 0}}, {"V3/a", "V3/b", "V3/a"}, {"On3", "Off3"}, 0}));

TEST_F(InstrumentTest, ClickListenersSeeTheNewStateAndTheShaderHearsTheCount) {
  LoadCompo({});
  RunUntilReady();
  SoundProbe::Journal().clear();
  Tap(Path(0));
  Tap(Path(3));
  ASSERT_EQ(SoundProbe::Count("click", "i0"), 1);
  for (const ProbeCall& call : SoundProbe::Journal())
    if (call.list == "click" && call.label == "i0") {
      EXPECT_TRUE(call.hadData);
      EXPECT_TRUE(call.on);
      EXPECT_EQ(call.currentState, 1);
    }
  EXPECT_EQ(sm().NumberInstruOn(), 2);
  // Two of five on: 2 / 5 x 0.75 + 0.25.
  EXPECT_FLOAT_EQ(gm().TargetLerpValue(), 2.0f / 5.0f * 0.75f + 0.25f);
  // Off again: the count goes down with the shader told.
  Tap(Path(3));
  Tap(Path(3));
  EXPECT_EQ(sm().NumberInstruOn(), 1);
  EXPECT_FLOAT_EQ(gm().TargetLerpValue(), 1.0f / 5.0f * 0.75f + 0.25f);
}

TEST_F(InstrumentTest, PausedOrTransitioningInstrumentsIgnoreTaps) {
  LoadCompo({});
  RunUntilReady();
  SoundProbe::Journal().clear();
  gm().Pause();
  Run();
  size_t mark = Mark();
  Tap(Path(0));
  EXPECT_TRUE(Switches(mark).empty());
  EXPECT_FALSE(instr(0).on);
  gm().Pause();
  Run();
  // After the launch no instrument takes a tap.
  gm().transitionOnSlowMo = 0;  // at standstill already: the launch does not wait for a slow-down
  sm().LaunchTransition();
  for (size_t i = 0; i < sm().listInstru.size(); ++i) EXPECT_FALSE(controller(static_cast<int>(i)).active);
  mark = Mark();
  controller(0).Touched();
  EXPECT_TRUE(Switches(mark).empty());
  EXPECT_FALSE(instr(0).on);
  EXPECT_EQ(SoundProbe::Count("click"), 0);
}

TEST_F(InstrumentTest, StartRegistersEveryReactionBelowAndRunsStartListenersOnce) {
  LoadCompo({});
  for (int i = 0; i < 5; ++i) {
    const std::string id = std::to_string(i);
    EXPECT_EQ(SoundProbe::Count("start", "i" + id), 1);
    EXPECT_EQ(SoundProbe::Count("start", "i" + id + "-hidden"), 1);
    EXPECT_EQ(controller(i).indexForSoundManager, i);
    EXPECT_EQ(controller(i).sound_manager.Get(), &sm());
  }
  for (const ProbeCall& c : SoundProbe::Journal())
    if (c.list == "start") {
      EXPECT_FALSE(c.hadData) << "the record is not assigned at start";
    }
  // The object's own reaction registers before the one below it.
  std::vector<std::string> order;
  for (const ProbeCall& c : SoundProbe::Journal())
    if (c.list == "start" && c.label.rfind("i0", 0) == 0) order.push_back(c.label);
  EXPECT_EQ(order, (std::vector<std::string>{"i0", "i0-hidden"}));
}

TEST_F(InstrumentTest, UpdateFollowsTheLevelQueryAndSlowMotionRunsWhilePaused) {
  LoadCompo({});
  RunUntilReady();
  Tap(Path(0));
  Run(30);
  SoundProbe::Journal().clear();
  Run();
  ASSERT_EQ(SoundProbe::Count("update", "i0"), 1);
  EXPECT_EQ(SoundProbe::Count("slowmo"), 0);
  for (const ProbeCall& c : SoundProbe::Journal())
    if (c.list == "update" && c.label == "i0") {
      EXPECT_EQ(c.rtpcValue, instr(0).rtpcValue);
      EXPECT_GT(c.rtpcValue, -48.0f) << "the layer plays: its meter is above silence";
    }
  // Slow motion and pause together: no update, but the slow-motion listeners run every frame.
  gm().Pause();
  gm().transitionOnSlowMo = 0.5f;
  SoundProbe::Journal().clear();
  Run(3);
  EXPECT_EQ(SoundProbe::Count("update"), 0);
  EXPECT_EQ(SoundProbe::Count("slowmo", "i0"), 3);
}

TEST_F(InstrumentTest, AnotherTappableObjectCountsAsATapOnItsInstrument) {
  SoundSetup setup;
  LoadCompo(setup);
  RunUntilReady();
  // A further tappable object below instrument 3, found through its ancestors at the first tap.
  sky::Object* extra = scene->CreateObject("Extra", Find(Path(3)));
  auto* t = extra->AddComponent<TouchToMainInst>();
  Run();
  t->OnTap();
  EXPECT_EQ(t->mainInst.Get(), &controller(3));
  EXPECT_TRUE(instr(3).on);
  EXPECT_EQ(instr(3).currentState, 1);
}

}  // namespace
}  // namespace sndtest
