// Bars driven straight through BarCall on a loaded composition: the start from zero, the countdowns,
// the wait counter, the gates of the start-up and the slow motion, the transition check, the second
// composition's random changes.

#include <algorithm>
#include <cmath>
#include <set>

#include "autoplay_fixture.h"
#include "platform/random.h"
#include "platform/time.h"

namespace aptest {
namespace {

using Changes_ = std::vector<std::pair<int, int>>;

int ReplayVar(int lo, int switches, int current) {
  const int v = sky::Random::Range(lo, switches + 1);
  if (v != current) return v;
  return v == switches ? lo : v + 1;
}

bool Contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// ---- the first composition, bar by bar ------------------------------------------------------------

TEST_F(AutoPlayTest, WorkedRunOfTheFirstComposition) {
  LoadCompo(CompoSetup{});  // drums 4, bass 2, melodies 0 (one duration), 1 and 3 (two each)
  MakeReady();
  const uint64_t seed = 7;

  // The draws of bars 1 to 5, in their order, on the same seed.
  sky::Random::Seed(seed);
  const int drums1 = ReplayVar(1, 3, 0);  // bar 1: the drums start at once
  const int drumsNext = ReplayVar(1, 3, drums1);
  const int bassFirst = ReplayVar(1, 3, 0);  // due at bar 3
  std::vector<int> off = {0, 1, 3};          // drums and bass are out of the list
  auto launch = [&](int last, std::vector<int>& durations) {
    int p = sky::Random::Range(0, static_cast<int>(off.size()));
    if (off[static_cast<size_t>(p)] == last) p = sky::Random::Range(0, static_cast<int>(off.size()));
    const int m = off[static_cast<size_t>(p)];
    if (durations[static_cast<size_t>(m)] == -1)
      durations[static_cast<size_t>(m)] = m == 0 ? 0 : sky::Random::Range(0, 2);
    const int state = ReplayVar(1, 3, 0);
    off.erase(off.begin() + p);
    return std::make_pair(m, state);
  };
  std::vector<int> durations = {-1, -1, -1, -1, -1};
  const auto first = launch(-1, durations);  // bar 1, due at bar 5
  // bar 3: the bass's next plan
  const int bassNext = ReplayVar(1, 3, bassFirst);
  const auto second = launch(first.first, durations);  // bar 4, due at bar 5

  sky::Random::Seed(seed);
  const auto bars = DriveBars(20);

  EXPECT_EQ(bars[0], Changes_({{4, drums1}}));
  EXPECT_EQ(bars[1], Changes_{});
  EXPECT_EQ(bars[2], Changes_({{2, bassFirst}}));
  EXPECT_EQ(bars[3], Changes_{});
  // bar 5: both melodies, in index order
  Changes_ melodies = {first, second};
  std::sort(melodies.begin(), melodies.end());
  EXPECT_EQ(bars[4], melodies);
  EXPECT_EQ(bars[5], Changes_{});
  // the drums change at bar 9 to the state planned at bar 1, then every durationOn[0] (4) bars; the
  // bass at bar 3 and every 4 bars
  auto has = [](const Changes_& changes, std::pair<int, int> c) {
    return std::find(changes.begin(), changes.end(), c) != changes.end();
  };
  EXPECT_TRUE(has(bars[8], {4, drumsNext}));
  EXPECT_TRUE(has(bars[6], {2, bassNext}));
  for (int b = 1; b <= 20; ++b) {
    SCOPED_TRACE(b);
    const auto& changes = bars[static_cast<size_t>(b - 1)];
    const bool drums = std::count_if(changes.begin(), changes.end(), [](auto c) { return c.first == 4; }) == 1;
    const bool bass = std::count_if(changes.begin(), changes.end(), [](auto c) { return c.first == 2; }) == 1;
    EXPECT_EQ(drums, b == 1 || (b >= 9 && (b - 9) % 4 == 0));
    EXPECT_EQ(bass, b >= 3 && (b - 3) % 4 == 0);
  }
  EXPECT_EQ(ap().behaviourForEach[static_cast<size_t>(first.first)].intForThisOne,
            durations[static_cast<size_t>(first.first)]);
}

TEST_F(AutoPlayTest, LaunchesEveryThreeBarsFromBarFourEachSoundingTheNextBar) {
  LoadCompo(CompoSetup{});
  MakeReady();
  sky::Random::Seed(3);
  int launched = 0, skipped = 0;
  for (int b = 1; b <= 120; ++b) {
    SCOPED_TRACE(b);
    const std::vector<int> offBefore = ap().instrumentOff;
    const size_t before = ChangeCount();
    Bar();
    const auto all = Changes();
    const Changes_ changes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (b == 1) continue;
    // Melodies switched off in this bar went back to the list before the launch.
    std::vector<int> candidates = offBefore;
    for (auto [i, v] : changes)
      if (v == 0) candidates.push_back(i);
    const bool launchBar = b >= 4 && (b - 4) % 3 == 0;
    if (launchBar && !candidates.empty()) {
      ++launched;
      ASSERT_EQ(ap().instrumentOff.size(), candidates.size() - 1);
      int m = -1;
      for (int i : candidates)
        if (!Contains(ap().instrumentOff, i)) m = i;
      ASSERT_NE(m, -1);
      EXPECT_EQ(ap().numberOfBarBeforeNext[static_cast<size_t>(m)], 1);
      const int planned = ap().nextVarToPush[static_cast<size_t>(m)];
      EXPECT_GE(planned, 1);
      // it sounds at the next bar
      const size_t mark = ChangeCount();
      Bar();
      ++b;
      const auto next = Changes();
      EXPECT_TRUE(std::find(next.begin() + static_cast<std::ptrdiff_t>(mark), next.end(), std::make_pair(m, planned)) !=
                  next.end());
    } else {
      skipped += launchBar;
      EXPECT_EQ(ap().instrumentOff.size(), candidates.size());
    }
  }
  EXPECT_GT(launched, 5);
  EXPECT_GT(skipped, 0);  // some launch bars found every melody playing: nothing was launched
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

// ---- the start from zero ----------------------------------------------------------------------------

struct StartCase {
  const char* name;
  std::vector<std::string> types;
  int drums, bass;
};
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name << ": types " << ::testing::PrintToString(c.types) << ", drums " << c.drums << ", bass " << c.bass;
}

class StartFromZero : public AutoPlayTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFromZero, DrumsNowBassInTwoBarsAMelodyInFour) {
  const StartCase& c = GetParam();
  CompoSetup setup;
  setup.types = c.types;
  LoadCompo(setup);
  MakeReady();
  EXPECT_EQ(ap().instrumentOff, std::vector<int>({0, 1, 2, 3, 4}));
  Bar();
  const auto changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, c.drums);
  EXPECT_TRUE(instr(c.drums).on);
  const auto& count = ap().numberOfBarBeforeNext;
  const auto& plan = ap().nextVarToPush;
  EXPECT_EQ(count[static_cast<size_t>(c.drums)], 8);
  EXPECT_EQ(count[static_cast<size_t>(c.bass)], 2);
  EXPECT_GE(plan[static_cast<size_t>(c.drums)], 1);
  EXPECT_NE(plan[static_cast<size_t>(c.drums)], instr(c.drums).currentState);
  EXPECT_GE(plan[static_cast<size_t>(c.bass)], 1);
  EXPECT_FALSE(Contains(ap().instrumentOff, c.drums));
  EXPECT_FALSE(Contains(ap().instrumentOff, c.bass));
  ASSERT_EQ(ap().instrumentOff.size(), 2u);
  int melodies = 0;
  for (int i = 0; i < 5; ++i)
    if (i != c.drums && i != c.bass && !Contains(ap().instrumentOff, i)) {
      ++melodies;
      EXPECT_EQ(count[static_cast<size_t>(i)], 4);
    }
  EXPECT_EQ(melodies, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFromZero,
    ::testing::Values(StartCase{"GameLayout", {"melody", "melody", "bass", "melody", "drums"}, 4, 2},
                      StartCase{"DrumsAndBassFirst", {"drums", "bass", "melody", "melody", "melody"}, 0, 1},
                      StartCase{"LastOfAKindCounts", {"drums", "melody", "drums", "bass", "melody"}, 2, 3},
                      StartCase{"NoneGiven", {"melody", "melody", "melody", "melody", "melody"}, 4, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoPlayTest, StartRunsOnceEvenWhenEveryMelodyIsOffAgain) {
  LoadCompo(CompoSetup{});
  MakeReady();
  Bar();
  ASSERT_EQ(ChangeCount(), 1u);
  // Switch every melody off again through the engine and put them back in the list.
  for (int i : {0, 1, 3}) {
    ap().ChangeInstr(table(), i, 0);
    ap().numberOfBarBeforeNext[static_cast<size_t>(i)] = 0;
  }
  ap().instrumentOff = {0, 1, 3};
  const size_t before = ChangeCount();
  Bar();  // bar 2: the drums are not started again
  EXPECT_EQ(ChangeCount(), before);
  EXPECT_EQ(ap().numberOfBarBeforeNext[4], 7);  // counted down as usual
}

// ---- gates ------------------------------------------------------------------------------------------

struct GateCase {
  const char* name;
  float timerAtBeginning;
  float transitionOnSlowMo;
};
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name << ": start timer " << c.timerAtBeginning << ", slow motion " << c.transitionOnSlowMo;
}

class Gate : public AutoPlayTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, ClosedBarsChangeAndCountNothing) {
  const GateCase& c = GetParam();
  LoadCompo(CompoSetup{});
  MakeReady();
  sky::Random::Seed(2);
  DriveBars(2);  // the start and one more bar
  const auto count = ap().numberOfBarBeforeNext;
  const auto plan = ap().nextVarToPush;
  const auto off = ap().instrumentOff;
  const size_t changes = ChangeCount();
  // Bar 3 can only happen once the gate opens again. While it is shut nothing at all happens, not
  // even the transition check, which would find the transition due.
  gm().timerAtBeginning = c.timerAtBeginning;
  gm().transitionOnSlowMo = c.transitionOnSlowMo;
  ap().timeToChangeCompo = 0;
  DriveBars(10);
  EXPECT_EQ(ap().numberOfBarBeforeNext, count);
  EXPECT_EQ(ap().nextVarToPush, plan);
  EXPECT_EQ(ap().instrumentOff, off);
  EXPECT_EQ(ChangeCount(), changes);
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 0);
  EXPECT_FALSE(sm().onTransition);

  // Open again: the countdowns go on where they stopped (the bass is due at bar 3) and the wait
  // counter too (the second launch comes at bar 4).
  ap().timeToChangeCompo = 1e9f;
  gm().timerAtBeginning = 1;
  gm().transitionOnSlowMo = 1;
  const auto bar3 = DriveBars(1)[0];
  ASSERT_EQ(bar3.size(), 1u);
  EXPECT_EQ(bar3[0].first, 2);
  DriveBars(1);
  EXPECT_EQ(ap().instrumentOff.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Gate,
                         ::testing::Values(GateCase{"LeadIn", -3, 1}, GateCase{"AppearanceStarts", 0, 1},
                                           GateCase{"Appearing", 0.5f, 1},
                                           GateCase{"AlmostReady", std::nextafter(1.0f, 0.0f), 1},
                                           GateCase{"SlowMotionBegins", 1, std::nextafter(1.0f, 0.0f)},
                                           GateCase{"SlowMotion", 1, 0.5f}, GateCase{"Standstill", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the wait counter -------------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  int offset;
  float x, y;
  std::vector<int> bars;  // bars of the first 16 with a random call
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name << ": offset " << c.offset << ", margins " << c.x << " and " << c.y << ", calls at bars "
      << ::testing::PrintToString(c.bars);
}

class WaitCounter : public AutoPlayTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitCounter, RestartsAtTheDrawnValue) {
  const WaitCase& c = GetParam();
  CompoSetup setup;
  setup.compo2 = true;  // its random calls are logged
  setup.offsetBeatweenChange = c.offset;
  setup.randomMargeX = c.x;
  setup.randomMargeY = c.y;
  LoadCompo(setup);
  MakeReady();
  std::vector<int> bars;
  for (int b = 1; b <= 16; ++b) {
    const int before = CountLogged("Call at random bar");
    Bar();
    if (CountLogged("Call at random bar") > before) bars.push_back(b);
  }
  EXPECT_EQ(bars, c.bars);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitCounter,
    ::testing::Values(WaitCase{"Defaults", 4, 1, 1, {4, 7, 10, 13, 16}}, WaitCase{"FromZero", 4, 0, 0, {4, 8, 12, 16}},
                      WaitCase{"CutTowardZero", 4, 2.9f, 2.9f, {4, 6, 8, 10, 12, 14, 16}},
                      WaitCase{"NegativeCutToZero", 4, -0.9f, 0.9f, {4, 8, 12, 16}},
                      WaitCase{"OneBelowThresholdEveryBar", 4, 3, 3, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                      WaitCase{"AboveThresholdEveryBar", 4, 6, 6, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                      // x above y: the draw gives x
                      WaitCase{"MinAboveMax", 4, 2, 1, {4, 6, 8, 10, 12, 14, 16}},
                      WaitCase{"ThresholdOne", 1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoPlayTest, WaitCounterDrawsFromItsRange) {
  CompoSetup setup;
  setup.compo2 = true;
  setup.randomMargeX = 1;
  setup.randomMargeY = 3;  // restarts at 1 or 2: the next call 3 or 2 bars later
  LoadCompo(setup);
  MakeReady();
  std::vector<int> bars;
  for (int b = 1; b <= 200; ++b) {
    const int before = CountLogged("Call at random bar");
    Bar();
    if (CountLogged("Call at random bar") > before) bars.push_back(b);
  }
  ASSERT_EQ(bars.front(), 4);
  std::set<int> gaps;
  for (size_t k = 1; k < bars.size(); ++k) gaps.insert(bars[k] - bars[k - 1]);
  EXPECT_EQ(gaps, std::set<int>({2, 3}));
}

// ---- the second composition -------------------------------------------------------------------------

struct StopCase {
  const char* name;
  std::vector<std::string> types;
  bool stopsSeen;  // random changes that switch an instrument off
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name << ": types " << ::testing::PrintToString(c.types) << (c.stopsSeen ? ", stops seen" : ", no stop");
}

class RandomChange : public AutoPlayTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RandomChange, SwitchesOffOnlyWithFewerThanTwoInTheList) {
  const StopCase& c = GetParam();
  CompoSetup setup;
  setup.compo2 = true;
  setup.types = c.types;
  setup.switchCounts.assign(c.types.size(), 3);
  setup.durationOn.assign(c.types.size(), {4});
  LoadCompo(setup);
  MakeReady();
  sky::Random::Seed(9);
  int stops = 0, calls = 0;
  for (int b = 1; b <= 300; ++b) {
    const size_t mark = log.size();
    Bar();
    // The change a random call makes is the line right after the call's own.
    for (size_t k = mark; k + 1 < log.size(); ++k)
      if (log[k].second == "Call at random bar") {
        ++calls;
        int i = 0, v = 0;
        if (std::sscanf(log[k + 1].second.c_str(), "Instr = %d with var = %d", &i, &v) == 2 && v == 0) ++stops;
      }
  }
  EXPECT_GT(calls, 90);
  EXPECT_EQ(stops > 0, c.stopsSeen);
  // A melody of the second composition never goes back to the list.
  EXPECT_EQ(ap().instrumentOff.size(), c.types.size() - 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RandomChange,
    ::testing::Values(StopCase{"TwoLeftInTheList", {"melody", "melody", "bass", "melody", "drums"}, false},
                      StopCase{"OneLeftInTheList", {"melody", "bass", "melody", "drums"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoPlayTest, RandomChangeMakesNoChangeWhenTheDrawGivesTheCurrentState) {
  CompoSetup setup;
  setup.compo2 = true;
  setup.switchCounts = {1, 1, 1, 1, 1};  // one variation each: without stop the draw gives 1 again
  LoadCompo(setup);
  for (int i = 0; i < 5; ++i) ap().ChangeInstr(table(), i, 1);
  const size_t before = ChangeCount();
  for (int k = 0; k < 50; ++k) ap().ChangeRandomInstr(table(), false);
  EXPECT_EQ(ChangeCount(), before);
  for (int k = 0; k < 50; ++k) ap().ChangeRandomInstr(table(), true);
  EXPECT_GT(ChangeCount(), before);
}

// ---- the transition ---------------------------------------------------------------------------------

TEST_F(AutoPlayTest, TransitionIsLaunchedOnlyWhenStrictlyMoreThanTheTimeHasPassed) {
  LoadCompo(CompoSetup{});
  MakeReady();
  // Run to a whole second of game clock, which a float holds exactly: the time since the start
  // can then equal the configured time exactly.
  auto wholeSecond = [] {
    const double t = sky::Time::GameClock();
    return t >= 1 && std::floor(t) == t;
  };
  for (int k = 0; k < 120 && !wholeSecond(); ++k) Step();
  const double clock = sky::Time::GameClock();
  ASSERT_EQ(std::floor(clock), clock);
  const float exact = static_cast<float>(clock);
  const float below = std::nextafter(exact, 0.0f);
  ASSERT_EQ(sm().lastTransitionTime, 0.0f);  // none so far: counted from the start of the application

  ap().timeToChangeCompo = exact;  // exactly that much time: not more
  Bar();
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 0);
  EXPECT_FALSE(sm().onTransition);

  // A transition already under way (a tap launched it) is not launched again.
  ap().timeToChangeCompo = below;
  sm().onTransition = true;
  Bar();
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 0);
  sm().onTransition = false;

  Bar();
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 1);
  EXPECT_TRUE(sm().onTransition);
  EXPECT_FLOAT_EQ(sm().lastTransitionTime, static_cast<float>(clock));
  EXPECT_LT(gm().transitionOnSlowMo, 1.0f);  // the slow motion has begun: later bars do nothing
  const size_t changes = ChangeCount();
  DriveBars(10);
  EXPECT_EQ(ChangeCount(), changes);
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 1);
}

TEST_F(AutoPlayTest, EmptyLaunchIsFollowedByTheRestOfTheBar) {
  // Drums, bass and one melody: after the start the list is empty, and stays so while the melody plays.
  CompoSetup setup;
  setup.switchCounts = {3, 3, 3};
  setup.types = {"melody", "bass", "drums"};
  setup.durationOn = {{40}, {4}, {4}};
  LoadCompo(setup);
  MakeReady();
  DriveBars(3);
  ASSERT_TRUE(ap().instrumentOff.empty());
  ap().timeToChangeCompo = 0;  // due now: the transition check must still run after the empty launch
  DriveBars(1);
  EXPECT_TRUE(ap().instrumentOff.empty());
  EXPECT_EQ(CountLogged("Transition from autoPlay"), 1);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

TEST_F(AutoPlayTest, EmptyLaunchesKeepTheLaunchRhythm) {
  CompoSetup setup;
  setup.switchCounts = {3, 3, 3};
  setup.types = {"melody", "bass", "drums"};
  setup.durationOn = {{2}, {4}, {4}};
  LoadCompo(setup);
  MakeReady();
  sky::Random::Seed(4);
  int empties = 0, launches = 0;
  for (int b = 1; b <= 200; ++b) {
    const bool wasEmpty = ap().instrumentOff.empty();
    const int countdownBefore = ap().numberOfBarBeforeNext[0];
    const size_t before = ChangeCount();
    Bar();
    const auto all = Changes();
    const bool wentOff =
        std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), std::make_pair(0, 0)) != all.end();
    const bool launchBar = b >= 4 && (b - 4) % 3 == 0;
    if (b > 1 && ap().numberOfBarBeforeNext[0] == 1 && countdownBefore != 2) {
      ++launches;
      EXPECT_TRUE(launchBar) << "bar " << b;  // launches keep to bars 4, 7, 10, ...
    }
    if (launchBar && wasEmpty && !wentOff) ++empties;
  }
  EXPECT_GT(launches, 10);
  EXPECT_GT(empties, 10);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

// ---- scene data the engine cannot run on ------------------------------------------------------------

TEST_F(AutoPlayTest, UnusableSceneDataIsReportedOnceAndBarsDoNothing) {
  CompoSetup setup;
  setup.durationOn[2] = {};
  WriteCompo(setup, "Compo");
  sky::Scene* scene = Load("Compo");
  ASSERT_NE(scene, nullptr);
  Step();
  AutoPlay* engine = scene->Find("AutoPlay")->FindComponent<AutoPlay>();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->DataUsable());
  const auto errors = Logged(sky::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "AutoPlay cannot run: behaviourForEach[2].durationOn is empty");
  MakeReady();
  for (int b = 0; b < 10; ++b) engine->BarCall(table(), 0);
  EXPECT_EQ(ChangeCount(), 0u);
}

}  // namespace
}  // namespace aptest
