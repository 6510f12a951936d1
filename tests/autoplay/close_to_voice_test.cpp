// Completing a winning combination that is one instrument away, and the chains of completions that
// follow, on the voice combinations of a loaded composition.

#include "autoplay_fixture.h"

namespace aptest {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

struct CloseCase {
  const char* name;
  std::vector<Pairs> combis;   // (instrument, state needed) each
  std::vector<int> states;     // of the five instruments before
  std::vector<int> playing;    // combinations whose voice plays
  /// The outside change that starts the chain, as (instrument, state); (-1, n) calls the check
  /// directly n times instead.
  std::pair<int, int> trigger;
  Pairs changes;               // every change logged, the trigger's own included, in order
  std::vector<int> after;      // the five states after
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name << ": states " << ::testing::PrintToString(c.states) << ", trigger "
      << ::testing::PrintToString(c.trigger);
}

class CloseToVoice : public AutoPlayTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseToVoice, CompletesInListOrderAndEnds) {
  const CloseCase& c = GetParam();
  CompoSetup setup;
  setup.voiceCombi = c.combis;
  LoadCompo(setup);
  for (int i = 0; i < 5; ++i) SetState(i, c.states[static_cast<size_t>(i)]);
  for (int k : c.playing) sm().voiceCombi[static_cast<size_t>(k)].onPlay = true;

  if (c.trigger.first >= 0) {
    ap().ChangeInstr(table(), c.trigger.first, c.trigger.second);
  } else {
    for (int n = 0; n < c.trigger.second; ++n) ap().VerificationCloseToVoice(table());
  }
  EXPECT_EQ(Changes(), c.changes);
  std::vector<int> after;
  for (int i = 0; i < 5; ++i) after.push_back(instr(i).currentState);
  EXPECT_EQ(after, c.after);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloseToVoice,
    ::testing::Values(
        CloseCase{"OneAwayIsCompleted", {{{0, 1}, {1, 2}}}, {0, 2, 0, 0, 0}, {}, {-1, 1}, {{0, 1}}, {1, 2, 0, 0, 0}},
        CloseCase{"OneAwayToOffIsCompleted", {{{0, 0}, {1, 2}}}, {3, 2, 0, 0, 0}, {}, {-1, 1}, {{0, 0}}, {0, 2, 0, 0, 0}},
        CloseCase{"TwoAwayIsLeft", {{{0, 1}, {1, 2}, {3, 1}}}, {0, 2, 0, 0, 0}, {}, {-1, 1}, {}, {0, 2, 0, 0, 0}},
        CloseCase{"MetIsLeft", {{{0, 1}, {1, 2}}}, {1, 2, 0, 0, 0}, {}, {-1, 1}, {}, {1, 2, 0, 0, 0}},
        CloseCase{"PlayingIsSkipped", {{{0, 1}, {1, 2}}, {{3, 3}, {1, 2}}}, {0, 2, 0, 0, 0}, {0}, {-1, 1},
                  {{3, 3}}, {0, 2, 0, 3, 0}},
        // completing the first puts the second two instruments away: only the first is completed
        CloseCase{"OnlyTheFirstOfTwoNear", {{{0, 1}, {1, 2}}, {{0, 0}, {2, 1}}}, {0, 2, 0, 0, 0}, {}, {-1, 1},
                  {{0, 1}}, {1, 2, 0, 0, 0}},
        // a completion is a change: it checks again and completes what it brought one away
        CloseCase{"ChainGoesOn", {{{0, 1}, {1, 2}}, {{0, 1}, {3, 2}}}, {0, 2, 0, 0, 0}, {}, {-1, 1},
                  {{0, 1}, {3, 2}}, {1, 2, 0, 2, 0}},
        CloseCase{"ChangeStartsTheChain", {{{0, 1}, {1, 2}}}, {0, 0, 0, 0, 0}, {}, {1, 2}, {{1, 2}, {0, 1}},
                  {1, 2, 0, 0, 0}},
        // two combinations that differ in one instrument's state: the chain would go back and forth
        // for ever; the first listed keeps its completion
        CloseCase{"BackAndForthEndsWithTheFirst", {{{0, 1}, {1, 2}}, {{0, 2}, {1, 2}}}, {0, 2, 0, 0, 0}, {},
                  {-1, 1}, {{0, 1}}, {1, 2, 0, 0, 0}},
        // each further outside check is a new chain: one completion each, never an endless one
        CloseCase{"BackAndForthOneCompletionPerCheck", {{{0, 1}, {1, 2}}, {{0, 2}, {1, 2}}}, {0, 2, 0, 0, 0}, {},
                  {-1, 3}, {{0, 1}, {0, 2}, {0, 1}}, {1, 2, 0, 0, 0}},
        // the search goes on past a completion that would undo the chain's own
        CloseCase{"SearchGoesPastAnUndoingOne", {{{0, 1}, {1, 2}}, {{0, 2}, {1, 2}}, {{4, 3}, {1, 2}}},
                  {0, 2, 0, 0, 0}, {}, {-1, 1}, {{0, 1}, {4, 3}}, {1, 2, 0, 0, 3}},
        // a combination that asks one instrument for two states is never met
        CloseCase{"SelfContradictingIsCompletedOnce", {{{0, 1}, {0, 2}}}, {1, 0, 0, 0, 0}, {}, {-1, 1}, {{0, 2}},
                  {2, 0, 0, 0, 0}},
        CloseCase{"ThreeWayRoundEnds", {{{0, 1}, {1, 1}}, {{1, 2}, {0, 1}}, {{1, 2}, {0, 2}}}, {0, 1, 0, 0, 0},
                  {}, {-1, 1}, {{0, 1}}, {1, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace aptest
