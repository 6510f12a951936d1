// The single steps of the autoplay engine, driven one by one on a loaded composition: the draw of a
// new state, a change and what it tells the sound manager and the controller, the consequence of a
// countdown reaching 0, a melody launch and the start from zero.

#include <algorithm>
#include <map>
#include <set>

#include "autoplay_fixture.h"
#include "platform/random.h"

namespace aptest {
namespace {

/// The draw of GetAVarButNotTheCurrent as auto_play.h gives it (a whole number from `lo` to
/// `switches`; the current state moves on to the next one, wrapping round), on the shared generator.
int ReplayVar(int lo, int switches, int current) {
  const int v = sky::Random::Range(lo, switches + 1);
  if (v != current) return v;
  return v == switches ? lo : v + 1;
}

// ---- GetAVarButNotTheCurrent ----------------------------------------------------------------------

struct VarCase {
  const char* name;
  int instrument;  // of a composition with 1, 2, 3, 3 and 4 variations
  int current;
  bool canStop;
  std::set<int> states;  // every state the draw may give
  int doubled;           // the state twice as likely as each other one; -1 when only one is possible
};
void PrintTo(const VarCase& c, std::ostream* os) {
  *os << c.name << ": instrument " << c.instrument << " in state " << c.current
      << (c.canStop ? ", may stop" : ", may not stop");
}

class VarDraw : public AutoPlayTest, public ::testing::WithParamInterface<VarCase> {};

TEST_P(VarDraw, GivesAnotherStateWithTheSuccessorTwiceAsLikely) {
  const VarCase& c = GetParam();
  CompoSetup setup;
  setup.switchCounts = {1, 2, 3, 3, 4};
  LoadCompo(setup);
  SetState(c.instrument, c.current);
  sky::Random::Seed(11);
  const int draws = 4000;
  std::map<int, int> seen;
  for (int k = 0; k < draws; ++k) ++seen[ap().GetAVarButNotTheCurrent(table(), c.instrument, c.canStop)];
  std::set<int> states;
  for (auto [s, n] : seen) states.insert(s);
  EXPECT_EQ(states, c.states);
  if (c.doubled < 0) return;
  const double share = 1.0 / static_cast<double>(c.states.size() + 1);
  for (auto [s, n] : seen) {
    const double expected = (s == c.doubled ? 2 : 1) * share;
    EXPECT_NEAR(static_cast<double>(n) / draws, expected, 0.03) << "state " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VarDraw,
    ::testing::Values(VarCase{"OneVariationOffWithoutStop", 0, 0, false, {1}, -1},
                      // the one case where the current state comes back: it re-selects the variation
                      VarCase{"OneVariationOnWithoutStop", 0, 1, false, {1}, -1},
                      VarCase{"OneVariationOnWithStop", 0, 1, true, {0}, -1},
                      VarCase{"OneVariationOffWithStop", 0, 0, true, {1}, -1},
                      VarCase{"MiddleState", 4, 2, false, {1, 3, 4}, 3},
                      VarCase{"LastStateWrapsToOne", 4, 4, false, {1, 2, 3}, 1},
                      VarCase{"OffWithStopNeverOff", 4, 0, true, {1, 2, 3, 4}, 1},
                      VarCase{"OffWithoutStopUniform", 4, 0, false, {1, 2, 3, 4}, -1},
                      VarCase{"LastStateWithStopWrapsToOff", 1, 2, true, {0, 1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ChangeInstr ------------------------------------------------------------------------------------

TEST_F(AutoPlayTest, ChangeLogsInstrumentVariationSwitchCountAndObjectName) {
  CompoSetup setup;
  setup.switchCounts = {3, 3, 3, 2, 3};
  LoadCompo(setup);
  ap().ChangeInstr(table(), 3, 2);
  EXPECT_EQ(CountLogged("Instr = 3 with var = 2 info : 2 and Instr3"), 1);
  ap().ChangeInstr(table(), 3, 0);
  EXPECT_EQ(CountLogged("Instr = 3 with var = 0 info : 2 and Instr3"), 1);
}

struct ChangeCase {
  const char* name;
  int before;  // state before the change
  int var;     // the state asked for
  int after;
  int countDelta;  // change of the sound manager's count of instruments on
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name << ": " << c.before << " asked for " << c.var << " gives " << c.after;
}

class Change : public AutoPlayTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(Change, GoesThroughTheSoundManagerAndTellsTheController) {
  const ChangeCase& c = GetParam();
  LoadCompo(CompoSetup{});
  MakeReady();
  if (c.before != 0) ap().ChangeInstr(table(), 1, c.before);  // through the engine, so the count is right
  int listened = 0;
  controller(1).onSwitchEvent.AddListener([&] { ++listened; });
  const int count = sm().NumberInstruOn();
  const bool firstClick = sm().FirstClick();
  ap().ChangeInstr(table(), 1, c.var);
  EXPECT_EQ(instr(1).currentState, c.after);
  EXPECT_EQ(instr(1).on, c.after != 0);
  EXPECT_EQ(sm().NumberInstruOn(), count + c.countDelta);
  EXPECT_EQ(sm().NumberInstruOn(), static_cast<int>(instr(1).on));
  EXPECT_EQ(listened, 1);
  // only an unmute is a first click
  EXPECT_EQ(sm().FirstClick(), firstClick && c.countDelta <= 0);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Change,
                         ::testing::Values(ChangeCase{"OffToVariation", 0, 2, 2, +1},
                                           ChangeCase{"VariationToVariation", 2, 3, 3, 0},
                                           ChangeCase{"SameVariationAgain", 1, 1, 1, 0},
                                           ChangeCase{"VariationToOff", 3, 0, 0, -1},
                                           ChangeCase{"OffToOffChangesNothing", 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoPlayTest, SwitchingOffAnInstrumentThatIsOffStillLogsListensAndCompletes) {
  CompoSetup setup;
  setup.voiceCombi = {{{1, 2}, {3, 1}}};
  LoadCompo(setup);
  ap().ChangeInstr(table(), 3, 1);  // the combination is now one instrument away: 1 must be in state 2
  ASSERT_EQ(instr(1).currentState, 2);
  ap().ChangeInstr(table(), 1, 0);  // undoes it; the check completes it again
  ASSERT_EQ(instr(1).currentState, 2);

  // Instrument 0 is off. Asking it to switch off again changes nothing of it, but the step runs whole.
  SetState(1, 0);
  int listened = 0;
  controller(0).onSwitchEvent.AddListener([&] { ++listened; });
  const int count = sm().NumberInstruOn();
  const size_t before = ChangeCount();
  ap().ChangeInstr(table(), 0, 0);
  const auto changes = Changes();
  ASSERT_EQ(changes.size(), before + 2);
  EXPECT_EQ(changes[before], std::make_pair(0, 0));
  EXPECT_EQ(changes[before + 1], std::make_pair(1, 2));  // the combination check ran and completed it
  EXPECT_EQ(listened, 1);
  EXPECT_FALSE(instr(0).on);
  EXPECT_EQ(instr(0).currentState, 0);
  EXPECT_EQ(sm().NumberInstruOn(), count + 1);  // only the completion of instrument 1 counts
}

// ---- Consequence ------------------------------------------------------------------------------------

struct ConsequenceCase {
  const char* name;
  bool compo2;
  int instrument;
  int state;          // before
  int planned;
  int intForThisOne;  // melodies: the chosen duration
  int countdown;      // expected after
  bool backToOff;     // expected: appended to instrumentOff
};
void PrintTo(const ConsequenceCase& c, std::ostream* os) {
  *os << c.name << ": instrument " << c.instrument << " in state " << c.state << ", planned " << c.planned
      << (c.compo2 ? ", second composition" : "");
}

class ConsequenceStep : public AutoPlayTest, public ::testing::WithParamInterface<ConsequenceCase> {};

TEST_P(ConsequenceStep, AppliesThePlanAndPlansTheNext) {
  const ConsequenceCase& c = GetParam();
  CompoSetup setup;
  setup.compo2 = c.compo2;
  setup.durationOn = {{4}, {4, 8}, {5}, {2, 6}, {7}};
  LoadCompo(setup);
  MakeReady();
  ap().behaviourForEach[static_cast<size_t>(c.instrument)].intForThisOne = c.intForThisOne;
  const bool drumsOrBass = c.instrument == 2 || c.instrument == 4;

  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    if (c.state != 0) ap().ChangeInstr(table(), c.instrument, c.state);
    ap().nextVarToPush[static_cast<size_t>(c.instrument)] = c.planned;
    ap().instrumentOff = {0};
    const size_t before = ChangeCount();
    sky::Random::Seed(seed);
    ap().Consequence(table(), c.instrument);

    const auto changes = Changes();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), std::make_pair(c.instrument, c.planned));
    EXPECT_EQ(instr(c.instrument).currentState, c.planned);

    // The same draws, in the order Consequence's comment in auto_play.h gives (a melody's float first,
    // then the state), give the plan.
    sky::Random::Seed(seed);
    int expected = -1;
    if (drumsOrBass) {
      expected = ReplayVar(1, 3, c.planned);
    } else if (c.planned != 0 || c.compo2) {
      const float r = sky::Random::Range(-1.0f, 1.0f);
      expected = r > 0 ? 0 : ReplayVar(1, 3, c.planned);
    }
    EXPECT_EQ(ap().nextVarToPush[static_cast<size_t>(c.instrument)], expected);
    EXPECT_EQ(ap().numberOfBarBeforeNext[static_cast<size_t>(c.instrument)], c.countdown);
    EXPECT_EQ(ap().instrumentOff, c.backToOff ? std::vector<int>({0, c.instrument}) : std::vector<int>({0}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsequenceStep,
    ::testing::Values(ConsequenceCase{"DrumsUseTheFirstDuration", false, 4, 1, 2, -1, 7, false},
                      ConsequenceCase{"BassUsesTheFirstDuration", false, 2, 3, 1, -1, 5, false},
                      ConsequenceCase{"MelodyPlannedOffGoesBackToTheList", false, 3, 2, 0, 1, 0, true},
                      ConsequenceCase{"MelodyUsesItsChosenDuration", false, 3, 2, 3, 1, 6, false},
                      ConsequenceCase{"MelodyFromOffUsesItsChosenDuration", false, 1, 0, 2, 0, 4, false},
                      // the second composition switches the melody off and keeps it scheduled
                      ConsequenceCase{"SecondCompositionMelodyPlannedOffStaysScheduled", true, 3, 2, 0, 0, 2, false},
                      ConsequenceCase{"SecondCompositionMelody", true, 1, 1, 2, 1, 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoPlayTest, MelodyPlannedOffWithoutCompo2HasNothingPlanned) {
  LoadCompo(CompoSetup{});
  ap().ChangeInstr(table(), 3, 2);
  ap().nextVarToPush[3] = 0;
  ap().instrumentOff.clear();
  ap().Consequence(table(), 3);
  EXPECT_EQ(ap().nextVarToPush[3], -1);
  EXPECT_EQ(ap().numberOfBarBeforeNext[3], 0);
  EXPECT_EQ(ap().instrumentOff, std::vector<int>({3}));
  EXPECT_FALSE(instr(3).on);
}

// ---- RandomLaunchForMelody ---------------------------------------------------------------------------

TEST_F(AutoPlayTest, LaunchPicksFromTheListRedrawsOnceForTheLastMelodyAndChoosesDurationOnce) {
  LoadCompo(CompoSetup{});
  // A first launch makes melody 3 the last one launched and chooses its duration.
  ap().instrumentOff = {3};
  ap().RandomLaunchForMelody(table(), 1);
  ASSERT_EQ(ap().instrumentOff, std::vector<int>{});
  const int chosen3 = ap().behaviourForEach[3].intForThisOne;
  ASSERT_TRUE(chosen3 == 0 || chosen3 == 1);

  const std::vector<int> list = {1, 3, 0};
  int last = 3;
  int redraws = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    ap().instrumentOff = list;
    ap().behaviourForEach[1].intForThisOne = -1;  // melody 1 (two durations) chooses again

    // Replay: a position, a second one when the first gives the last melody (it stands whatever it
    // gives), the duration of a melody that has none yet (melody 0 has a single one: no draw), the state.
    sky::Random::Seed(seed);
    int p = sky::Random::Range(0, 3);
    if (list[static_cast<size_t>(p)] == last) {
      p = sky::Random::Range(0, 3);
      ++redraws;
    }
    const int m = list[static_cast<size_t>(p)];
    int duration = m == 3 ? chosen3 : 0;
    if (m == 1) duration = sky::Random::Range(0, 2);
    const int state = ReplayVar(1, 3, 0);
    std::vector<int> rest = list;
    rest.erase(rest.begin() + p);

    sky::Random::Seed(seed);
    ap().RandomLaunchForMelody(table(), 3);
    EXPECT_EQ(ap().instrumentOff, rest);
    EXPECT_EQ(ap().numberOfBarBeforeNext[static_cast<size_t>(m)], 3);
    EXPECT_EQ(ap().nextVarToPush[static_cast<size_t>(m)], state);
    EXPECT_EQ(ap().behaviourForEach[static_cast<size_t>(m)].intForThisOne, duration);
    last = m;
  }
  EXPECT_GT(redraws, 0);
  EXPECT_EQ(ap().behaviourForEach[3].intForThisOne, chosen3);  // chosen once, kept for the scene
  EXPECT_EQ(ap().behaviourForEach[0].intForThisOne, 0);
}

TEST_F(AutoPlayTest, LaunchWithAnEmptyListLaunchesNothingAndDrawsNothing) {
  LoadCompo(CompoSetup{});
  ap().instrumentOff.clear();
  const auto countdowns = ap().numberOfBarBeforeNext;
  const auto planned = ap().nextVarToPush;
  sky::Random::Seed(5);
  const int expectedNext = sky::Random::Range(0, 1000000);
  sky::Random::Seed(5);
  ap().RandomLaunchForMelody(table(), 1);
  EXPECT_EQ(sky::Random::Range(0, 1000000), expectedNext);
  EXPECT_TRUE(ap().instrumentOff.empty());
  EXPECT_EQ(ap().numberOfBarBeforeNext, countdowns);
  EXPECT_EQ(ap().nextVarToPush, planned);
  EXPECT_EQ(ChangeCount(), 0u);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

}  // namespace
}  // namespace aptest
