// The sound manager: waking and the carry-over between compositions, unmute and mute bookkeeping,
// switches, the beat latch, the periodic events, pause and the appearance sound.

#include "sound_fixture.h"

#include "platform/random.h"
#include "platform/time.h"

namespace sndtest {
namespace {
using nlohmann::json;

// Shared by the plain tests and the parameterised ones. Its beat count starts at the beginning of
// the trace and takes in callbacks the sound manager ignores, so it measures music beats, not
// processed ones.
class SoundManagerTest : public SoundTest {
protected:
  /// For each post of `event`, the number of beat callbacks of the music delivered up to it.
  std::vector<int> BeatsAtPostsOf(const std::string& event) const {
    std::vector<int> out;
    int beats = 0;
    for (const json& j : Trace()) {
      // The beat is counted before the post is looked at, and a post follows its beat in the
      // trace, so an event sent in answer to the fifth beat is recorded as 5.
      if (j["op"] == "callback" && j["kind"] == "beat") ++beats;
      if (j["op"] == "post" && j["event"] == event) out.push_back(beats);
    }
    return out;
  }
};

TEST_F(SoundManagerTest, WakingLoadsTheBankPostsTheMusicTwiceAndIndexesTheInstruments) {
  LoadCompo({});
  const std::vector<json> posts = Ops("post");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0]["event"], "Play_Music");
  // The first post asks for no callbacks and the second asks for beats, so the order of the two
  // matters here.
  EXPECT_EQ(posts[0]["callbacks"], json::array());
  EXPECT_EQ(posts[1]["event"], "Play_Music");
  EXPECT_EQ(posts[1]["callbacks"], json::array({"beat"}));
  EXPECT_EQ(posts[1]["object"], "SoundManager");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(controller(i).indexForSoundManager, i);
  // Looks for "Bank" anywhere in the error lines, which covers the manager's "Bank didn't load"
  // message whatever result follows it.
  for (const std::string& e : Logged(sky::LogLevel::Error)) EXPECT_EQ(e.find("Bank"), std::string::npos) << e;
  // First composition: nothing was carried over.
  EXPECT_FALSE(sm().BankToUnload().IsValid());
  EXPECT_TRUE(sm().FirstClick());
  // The beats come from the second post.
  RunBeats(2);
  const std::vector<json> beats = Ops("callback");
  ASSERT_FALSE(beats.empty());
  // The playing id ties the callback to the second post; a beat from the first would carry a
  // different id.
  EXPECT_EQ(beats[0]["playingId"], posts[1]["playingId"]);
}

TEST_F(SoundManagerTest, ABankThatDoesNotLoadIsReportedAndTheMusicIsPostedRegardless) {
  SoundSetup setup;
  // Changes the name in the scene only. CompoBank is still written, but nothing here asks for it.
  setup.bankToLoad = "NoSuchBank";
  LoadCompo(setup);
  EXPECT_EQ(CountLogged(std::string("Bank didn't load ") + sky::AudioResultName(sky::AudioResult::FileNotFound)), 1);
  // The music is posted twice all the same (the audio engine refuses an event it does not know).
  const std::vector<json> posts = Ops("post");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0]["callbacks"], json::array());
  EXPECT_EQ(posts[1]["callbacks"], json::array({"beat"}));
  EXPECT_EQ(posts[0]["objectId"], posts[1]["objectId"]);
}

TEST_F(SoundManagerTest, TheFirstUnmuteOfTheFirstCompositionPostsOnlyTheFirstClickBeforeTheUnmute) {
  LoadCompo({});
  // Taken after loading, so the two Play_Music posts from waking are not among those compared.
  const size_t mark = Mark();
  sm().UnMute(3);
  EXPECT_EQ(Posts(mark), (std::vector<std::string>{"First_Click", "On3"}));
  EXPECT_EQ(CountLogged("Unload !" + std::string(sky::AudioResultName(sky::AudioResult::Success))), 0);
  // No earlier composition means no bank to release, so the first unmute must leave no bank
  // operation in the trace.
  EXPECT_TRUE(Ops("bank", mark).empty());
  const size_t second = Mark();
  sm().UnMute(4);
  // The first click was used up by instrument 3, so a second unmute posts its own event alone.
  EXPECT_EQ(Posts(second), std::vector<std::string>{"On4"});
}

TEST_F(SoundManagerTest, TheNextCompositionTakesOverAndUnloadsTheOldBankAtItsFirstUnmute) {
  LoadCompo({});
  // Both values differ from what the next scene would start with; its setup leaves autoPlaying
  // false. Finding them in the new manager therefore shows that they were carried over.
  sm().autoPlaying = true;
  sm().lastTransitionTime = 12.5f;
  Sound_Manager* old = &sm();
  SoundSetup next;
  next.tag = "B_";
  next.firstClickEvent = false;
  WriteCompo(next, "Second");
  // Additive loading keeps the old scene and its bank present, which is why the new bank's events
  // need the "B_" tag.
  Load("Second", sky::LoadMode::Additive);
  Run();
  // The instance now refers to the new manager, so the checks below through sm() concern the
  // second composition.
  ASSERT_NE(&sm(), old);
  for (const std::string& e : Logged(sky::LogLevel::Error)) EXPECT_EQ(e.find("Bank"), std::string::npos) << e;
  EXPECT_EQ(sm().BankToUnload().name, "CompoBank");
  EXPECT_TRUE(sm().autoPlaying);
  EXPECT_FLOAT_EQ(sm().lastTransitionTime, 12.5f);
  EXPECT_EQ(sm().bankToLoad.name, "SecondBank");
  // The old bank stays until the first unmute of the new scene; no first-click event is set here.
  const size_t mark = Mark();
  sm().UnMute(0);
  EXPECT_EQ(CountLogged("Unload !" + std::string(sky::AudioResultName(sky::AudioResult::Success))), 1);
  const std::vector<json> banks = Ops("bank", mark);
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(banks[0]["bank"], "CompoBank");
  EXPECT_EQ(Posts(mark), std::vector<std::string>{"B_On0"});
  sm().UnMute(1);
  EXPECT_EQ(Ops("bank", mark).size(), 1u) << "only the first unmute unloads";
}

TEST_F(SoundManagerTest, MuteWithoutShaderUpdateLowersTheCountOnly) {
  LoadCompo({});
  sm().UnMute(0);
  sm().UnMute(1);
  const float target = gm().TargetLerpValue();
  // Two of five instruments on gives 2/5 * 0.75 + 0.25 = 0.55.
  EXPECT_FLOAT_EQ(target, 2.0f / 5.0f * 0.75f + 0.25f);
  const size_t mark = Mark();
  sm().Mute(1, false);
  EXPECT_EQ(sm().NumberInstruOn(), 1);
  // With one instrument left the formula would give 0.4, but without the shader update the target
  // stays at 0.55.
  EXPECT_EQ(gm().TargetLerpValue(), target);
  EXPECT_EQ(Posts(mark), std::vector<std::string>{"Off1"});
  sm().Mute(0, true);
  EXPECT_EQ(sm().NumberInstruOn(), 0);
  // With nothing on, the target is 0 and not the 0.25 the formula would leave.
  EXPECT_EQ(gm().TargetLerpValue(), 0.0f);
  // Neither operation touches the states.
  EXPECT_FALSE(instr(0).on);
  EXPECT_EQ(instr(0).currentState, 0);
}

TEST_F(SoundManagerTest, SwitchesSelectTheNextOrTheGivenVariation) {
  LoadCompo({});
  size_t mark = Mark();
  // States count from 1, with 0 meaning that nothing is selected yet, while the optional argument
  // counts from 0. From state 0 the next variation is "a", state 1; Switch(0, 2) selects "c",
  // state 3.
  sm().Switch(0);
  EXPECT_EQ(instr(0).currentState, 1);
  sm().Switch(0);
  EXPECT_EQ(instr(0).currentState, 2);
  sm().Switch(0, 2);
  EXPECT_EQ(instr(0).currentState, 3);
  sm().Switch(0, 0);
  EXPECT_EQ(instr(0).currentState, 1);
  EXPECT_EQ(Switches(mark), (std::vector<std::string>{"V0/a", "V0/b", "V0/c", "V0/a"}));
  for (const json& j : Ops("switch", mark)) EXPECT_EQ(j["object"], "SoundManager");
  // Past the last variation there is nothing to select: the state stays, nothing is set.
  mark = Mark();
  // Instrument 1 has a single variation, so state 1 is already its last: there is no next one, and
  // index 5 is out of range.
  instr(1).currentState = 1;
  sm().Switch(1);
  sm().Switch(1, 5);
  EXPECT_EQ(instr(1).currentState, 1);
  EXPECT_TRUE(Switches(mark).empty());
}

struct PeriodicCase {
  int average;
  float x, y;
  bool second;                // drive the second periodic event instead of the first
  std::vector<int> expected;  // processed callbacks that post it; empty: check the gaps instead
};
// GoogleTest finds this through the parameter's namespace and uses it to describe a failing case,
// so it must stay beside the type.
void PrintTo(const PeriodicCase& c, std::ostream* os) {
  *os << (c.second ? "second" : "first") << " event, every " << c.average << " + [" << c.x << ", " << c.y << ")";
}

class PeriodicTest : public SoundManagerTest, public ::testing::WithParamInterface<PeriodicCase> {};

TEST_P(PeriodicTest, ThePeriodicEventGoesOutEveryThresholdPlusOneProcessedCallbacks) {
  const PeriodicCase& c = GetParam();
  SoundSetup setup;
  setup.regularBeat = !c.second;
  setup.regularBeat2 = c.second;
  // Both delays start at 99, beyond the 24 beats of the run, and then the one under test is
  // replaced. The other event is also unset, so it cannot add posts.
  setup.averageDelayBetweenEvent = setup.averageDelayBetweenEvent2 = 99;
  (c.second ? setup.averageDelayBetweenEvent2 : setup.averageDelayBetweenEvent) = c.average;
  setup.offsetX = c.x;
  setup.offsetY = c.y;
  // Seeded before loading, so that the offsets drawn are the same in each run.
  sky::Random::Seed(7);
  LoadCompo(setup);
  RunBeats(24);
  const std::vector<int> at = BeatsAtPostsOf(c.second ? "Tick2" : "Tick");
  if (!c.expected.empty()) {
    // Compares as many posts as the case lists, since the run may contain more: an average of 2
    // goes on past the listed 17. The minimum avoids reading beyond a short result, which then
    // fails the comparison.
    std::vector<int> firsts(at.begin(), at.begin() + std::min(at.size(), c.expected.size()));
    EXPECT_EQ(firsts, c.expected);
  } else {
    // Offsets drawn from [x, y): each gap is average + r + 1 with r in that range.
    ASSERT_GE(at.size(), 3u);
    // The first post comes on the fifth beat whatever the average; the averages 2 and 3 show the
    // same in the fixed cases.
    EXPECT_EQ(at[0], 5);
    for (size_t i = 1; i < at.size(); ++i) {
      const int gap = at[i] - at[i - 1];
      // For an average of 2 and offsets 1.9 and 3.7 the casts give 1 and 3, so a gap must lie
      // between 2 + 1 + 1 = 4 and 2 + 3 = 5.
      EXPECT_GE(gap, c.average + static_cast<int>(c.x) + 1);
      EXPECT_LE(gap, c.average + static_cast<int>(c.y));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Beats, PeriodicTest,
                         ::testing::Values(PeriodicCase{4, 0, 0, false, {5, 10, 15, 20}},
                                           PeriodicCase{2, 0, 0, false, {5, 8, 11, 14, 17}},
                                           PeriodicCase{3, 0, 0, true, {5, 9, 13, 17}},
                                           PeriodicCase{2, 1.9f, 3.7f, false, {}}));

TEST_F(SoundManagerTest, ACallbackWithinATenthOfASecondOfTheLastProcessedOneDoesNothing) {
  LoadCompo({});
  RunBeats(4);
  ASSERT_TRUE(sm().CallBackDone());
  // Two more callbacks right after the fourth beat: ignored, so the fifth real beat is still the
  // one that posts the periodic event.
  sm().CallBackFunction({});
  sm().CallBackFunction({});
  RunBeats(1);
  EXPECT_EQ(BeatsAtPostsOf("Tick"), std::vector<int>{5});
  // Once the latch has been cleared, a callback counts.
  Run(8);
  ASSERT_FALSE(sm().CallBackDone());
  sm().CallBackFunction({});
  EXPECT_TRUE(sm().CallBackDone());
  RunBeats(4);
  // The manual callback counts as the first of the next five, so the event comes on beat 9 and not
  // on beat 10.
  EXPECT_EQ(BeatsAtPostsOf("Tick"), (std::vector<int>{5, 9}));
}

TEST_F(SoundManagerTest, TheFirstBeatOfTheSlowMotionIsTheLastOneProcessed) {
  SoundSetup setup;
  setup.voiceCombi = {{{0, 1}}};
  LoadCompo(setup);
  RunBeats(2);
  gm().transitionOnSlowMo = 0.5f;
  // Sets the state directly to satisfy the combination {0, 1}, so the next processed beat posts
  // the voice.
  instr(0).on = true;
  instr(0).currentState = 1;
  RunBeats(1);
  EXPECT_EQ(CountLogged("Post the event !"), 1) << "the first beat of the slow motion is processed";
  // Twelve beats at 240 last three seconds. The voice takes one second for its 2 beats at 120 and
  // another for its tail, so it is over well before the end.
  RunBeats(12);
  EXPECT_TRUE(sm().CallBackDone());
  EXPECT_EQ(CountLogged("Post the event !"), 1) << "the voice ended and would play again if a beat came through";
  EXPECT_TRUE(BeatsAtPostsOf("Tick").empty()) << "the counter stopped at 3 of 5";
}

TEST_F(SoundManagerTest, AutoplayPlaysThroughTheSoundManagerOnlyWhileItIsOn) {
  SoundSetup setup;
  // Each count is above 0, which is the condition for SoundScene to put the AutoPlay object in the
  // scene.
  setup.switchCounts = {3, 3, 3, 3, 3};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  RunBeats(3);
  EXPECT_EQ(sm().NumberInstruOn(), 0) << "autoplay is off";
  sm().autoPlaying = true;
  const size_t on = Mark();
  RunBeats(8);
  // From silence autoplay starts the drums first, through the sound manager's unmute.
  EXPECT_GE(sm().NumberInstruOn(), 1);
  EXPECT_TRUE(instr(4).on);
  const std::vector<std::string> posts = Posts(on);
  EXPECT_NE(std::find(posts.begin(), posts.end(), "On4"), posts.end());
  sm().autoPlaying = false;
  const size_t mark = Mark();
  RunBeats(8);
  // rfind with position 0 tests for a prefix, so this rejects any unmute or mute posted after
  // autoplay was turned off.
  for (const std::string& p : Posts(mark)) EXPECT_TRUE(p.rfind("On", 0) != 0 && p.rfind("Off", 0) != 0) << p;
}

struct PauseCase {
  bool pauseValid, resumeValid, pausing;
  std::string error;                // empty: none
  std::vector<std::string> posts;
};
void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << (c.pausing ? "pause" : "resume") << ", pause event " << (c.pauseValid ? "set" : "missing")
      << ", resume event " << (c.resumeValid ? "set" : "missing");
}

class PauseTest : public SoundManagerTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, PauseAndResumePostTheirEventsOrFallBackToTheLayers) {
  const PauseCase& c = GetParam();
  SoundSetup setup;
  setup.switchCounts = {3, 1, 1, 2, 3};
  setup.pauseEvent = c.pauseValid;
  setup.resumeEvent = c.resumeValid;
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  // Turns on instrument 3 through a real tap. The fallbacks differ on this: pausing mutes all five
  // layers, resuming unmutes just the one that was on.
  Tap("Instruments/Instr3");
  const size_t mark = Mark();
  // Errors are compared with this count, so messages from loading do not affect the result.
  const size_t errorsBefore = Logged(sky::LogLevel::Error).size();
  sm().Pause(c.pausing);
  EXPECT_EQ(Posts(mark), c.posts);
  const std::vector<std::string> errors = Logged(sky::LogLevel::Error);
  if (c.error.empty()) {
    EXPECT_EQ(errors.size(), errorsBefore);
  } else {
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back(), c.error);
  }
  // Even after five mute events the count and the state still describe what was playing, which is
  // what a later resume needs.
  EXPECT_EQ(sm().NumberInstruOn(), 1);
  EXPECT_TRUE(instr(3).on);
}

// When both events are missing, the two messages are joined into one error line, so the test still
// expects a single new error.
INSTANTIATE_TEST_SUITE_P(
    Events, PauseTest,
    ::testing::Values(
        PauseCase{true, true, true, "", {"Pause_All"}}, PauseCase{true, true, false, "", {"Resume_All"}},
        PauseCase{false, true, true, "Pause event not valid fallback technique : mute all instr",
                  {"Off0", "Off1", "Off2", "Off3", "Off4"}},
        PauseCase{false, false, true,
                  "Pause event not validResume event not valid fallback technique : mute all instr",
                  {"Off0", "Off1", "Off2", "Off3", "Off4"}},
        PauseCase{true, false, false, "Resume event not valid fallback technique : mute all instr", {"On3"}}));

TEST_F(SoundManagerTest, ThePauseButtonPausesTheSoundAndFreezesTheBeatLatch) {
  LoadCompo({});
  RunUntilReady();
  // A beat has just been processed, so the latch is set when the pause arrives.
  RunBeats(1);
  size_t mark = Mark();
  gm().Pause();
  Run();
  EXPECT_EQ(Posts(mark), std::vector<std::string>{"Pause_All"});
  EXPECT_EQ(sky::Time::TimeScale(), 0.0f);
  // The music is paused and the delayed clear of the latch waits for game time.
  Run(60);
  EXPECT_TRUE(sm().CallBackDone());
  mark = Mark();
  gm().Pause();
  Run();
  EXPECT_EQ(Posts(mark), std::vector<std::string>{"Resume_All"});
  // Ten frames of running time are enough for the delayed clear to finish.
  Run(10);
  EXPECT_FALSE(sm().CallBackDone());
}

TEST_F(SoundManagerTest, TheEndOfTheCountdownPostsTheAppearanceAndRestoresThePlaybackSpeed) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  const size_t mark = Mark();
  while (gm().timerAtBeginning < 0) Run();
  // The timer is negative during the countdown, and the loop stops in the frame that ends it. The
  // appearance must be the first post after the mark.
  EXPECT_EQ(Posts(mark).front(), "Glitch_Appear");
  const std::vector<json> params = Ops("param", mark);
  // Exactly one parameter change is expected in that span, so a second write to Speed or a meter
  // would fail here.
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0]["parameter"], "Speed");
  EXPECT_EQ(params[0]["value"], 1.0);
}

}  // namespace
}  // namespace sndtest
