// Winning combinations: voices posted at the next processed beat, their compositor slots, takeovers
// and ends.

#include "sound_fixture.h"

#include "screen/apply_mat_to_screen.h"

namespace sndtest {
namespace {
using nlohmann::json;

class VoiceTest : public SoundTest {
protected:
  /// Runs until the next end-of-event callback has been delivered.
  void RunUntilEnd() {
    auto ends = [this] {
      int n = 0;
      for (const json& j : Trace()) n += j["op"] == "callback" && j["kind"] == "end";
      return n;
    };
    const int target = ends() + 1;
    for (int i = 0; i < 600 && ends() < target; ++i) Run();
    ASSERT_GE(ends(), target);
  }
  float Slot(int i) { return gm().shaderHandler->lerpForTarget[static_cast<size_t>(i)]; }
  /// The voices posted since `mark`, in order.
  std::vector<std::string> VoicePosts(size_t mark = 0) const {
    std::vector<std::string> out;
    for (const std::string& p : Posts(mark))
      if (p.rfind("Voice", 0) == 0) out.push_back(p);
    return out;
  }
};

TEST_F(VoiceTest, AMetCombinationPlaysItsVoiceAtTheNextProcessedBeatAndItsSlotRisesAndFalls) {
  SoundSetup setup;
  setup.voiceCombi = {{{0, 1}, {3, 1}}};
  setup.voiceBeats = 8;  // five seconds with its tail: the rise is over before the end
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  Tap("Instruments/Instr0");
  RunBeats(2);
  EXPECT_EQ(CountLogged("Post the event !"), 0) << "one instrument is missing";
  // Tap right after a beat, so that the next beat comes frames later.
  RunBeats(1);
  const size_t mark = Mark();
  Tap("Instruments/Instr3");
  EXPECT_EQ(CountLogged("Post the event !"), 0) << "the voice waits for the beat";
  RunBeats(1);
  EXPECT_EQ(CountLogged("Post the event !"), 1);
  // The beat callback, then the voice twice; only the second post asks for its end.
  const std::vector<json> trace = Trace();
  std::vector<json> after(trace.begin() + static_cast<long>(mark), trace.end());
  size_t beat = 0;
  while (beat < after.size() && !(after[beat]["op"] == "callback" && after[beat]["kind"] == "beat")) ++beat;
  ASSERT_LT(beat + 2, after.size());
  EXPECT_EQ(after[beat + 1]["event"], "Voice0");
  EXPECT_EQ(after[beat + 1]["callbacks"], json::array());
  EXPECT_EQ(after[beat + 2]["event"], "Voice0");
  EXPECT_EQ(after[beat + 2]["callbacks"], json::array({"end"}));
  EXPECT_EQ(after[beat + 2]["object"], "SoundManager");
  EXPECT_EQ(sm().CurrentVoice(), 0);
  EXPECT_TRUE(sm().voiceCombi[0].onPlay);
  Run(20);
  EXPECT_GT(Slot(2), 0.05f);
  EXPECT_EQ(Slot(3), 0.0f) << "only the voice's own slot";
  // The rise (0.005 per frame) reaches the top within the voice's five seconds.
  for (int i = 0; i < 250 && Slot(2) != 1.0f; ++i) Run();
  EXPECT_EQ(Slot(2), 1.0f);
  // Instrument 3 off: the combination no longer holds, so nothing plays again after the end.
  Tap("Instruments/Instr3");
  Tap("Instruments/Instr3");
  ASSERT_FALSE(instr(3).on);
  const size_t playing = Mark();
  RunUntilEnd();
  EXPECT_TRUE(VoicePosts(playing).empty()) << "a playing voice is skipped at every beat";
  EXPECT_EQ(CountLogged("Finish voice"), 1);
  EXPECT_EQ(sm().CurrentVoice(), -1);
  EXPECT_FALSE(sm().voiceCombi[0].onPlay);
  Run(60);
  EXPECT_NEAR(Slot(2), 0.7f, 0.011f) << "the slot falls by 0.005 per frame after the end";
  EXPECT_EQ(CountLogged("Post the event !"), 1);
}

TEST_F(VoiceTest, AFinishedVoiceWhoseStatesStillHoldPlaysAgainAtTheNextBeat) {
  SoundSetup setup;
  setup.voiceCombi = {{}};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunBeats(1);
  ASSERT_EQ(CountLogged("Post the event !"), 1);
  RunUntilEnd();
  EXPECT_EQ(sm().CurrentVoice(), -1);
  EXPECT_EQ(CountLogged("Finish voice"), 1);
  RunBeats(1);
  EXPECT_EQ(CountLogged("Post the event !"), 2);
  EXPECT_EQ(sm().CurrentVoice(), 0);
}

TEST_F(VoiceTest, EmptyOrOffCombinationsAreMetFromTheStart) {
  SoundSetup setup;
  setup.voiceCombi = {{}, {{2, 0}}};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunBeats(1);
  // Every processed beat posts both (in list order) and the later one takes over: per beat after
  // the first, two more ends to ignore. No voice has ended yet (each lasts two seconds).
  const int beats = CountBeats();
  ASSERT_GE(beats, 1);
  ASSERT_LE(beats, 2);
  std::vector<std::string> expected;
  for (int b = 0; b < beats; ++b)
    for (const char* v : {"Voice0", "Voice0", "Voice1", "Voice1"}) expected.push_back(v);
  EXPECT_EQ(VoicePosts(), expected);
  EXPECT_EQ(sm().CurrentVoice(), 1);
  EXPECT_EQ(sm().NumberOfEndToIgnore(), 2 * beats - 1);
  EXPECT_EQ(CountLogged("Finish voice"), 2 * beats - 1) << "each takeover ends the other voice's bookkeeping";
  EXPECT_FALSE(sm().voiceCombi[0].onPlay);
  EXPECT_TRUE(sm().voiceCombi[1].onPlay);
}

TEST_F(VoiceTest, TwoCombinationsMetTogetherTakeOverFromEachOtherAtEveryBeat) {
  SoundSetup setup;
  setup.voiceCombi = {{{0, 1}}, {{0, 1}, {1, 1}}};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  RunBeats(1);
  // Both instruments in one frame: the combinations become met together.
  controller(0).Touched();
  controller(1).Touched();
  const size_t mark = Mark();
  RunBeats(1);
  EXPECT_EQ(VoicePosts(mark), (std::vector<std::string>{"Voice0", "Voice0", "Voice1", "Voice1"}));
  EXPECT_EQ(sm().CurrentVoice(), 1);
  EXPECT_EQ(sm().NumberOfEndToIgnore(), 1);
  // Combination 0 is idle again (its bookkeeping ended at the takeover), so the next beat posts it
  // again, taking over from voice 1, and then voice 1, which is no longer marked playing either.
  const size_t second = Mark();
  RunBeats(1);
  EXPECT_EQ(VoicePosts(second), (std::vector<std::string>{"Voice0", "Voice0", "Voice1", "Voice1"}));
  EXPECT_EQ(sm().CurrentVoice(), 1);
  EXPECT_EQ(sm().NumberOfEndToIgnore(), 3);
}

TEST_F(VoiceTest, TheFirstEndAfterATakeoverIsIgnoredAndTheNextOneFinishes) {
  SoundSetup setup;
  setup.voiceCombi = {{{0, 1}}, {{1, 1}}};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  RunBeats(1);
  controller(0).Touched();
  RunBeats(1);
  ASSERT_EQ(sm().CurrentVoice(), 0);
  // Voice 1 takes over at the next beat; voice 0 is then switched off so it does not come back.
  controller(0).Touched();
  controller(0).Touched();
  controller(0).Touched();
  ASSERT_FALSE(instr(0).on);
  controller(1).Touched();
  ASSERT_TRUE(instr(1).on);
  RunBeats(1);
  ASSERT_EQ(sm().CurrentVoice(), 1);
  ASSERT_EQ(sm().NumberOfEndToIgnore(), 1);
  controller(1).Touched();  // off: nothing plays again once voice 1 has finished
  const int finishes = CountLogged("Finish voice");
  RunUntilEnd();
  EXPECT_EQ(sm().NumberOfEndToIgnore(), 0);
  EXPECT_EQ(sm().CurrentVoice(), 1) << "the first end was ignored";
  EXPECT_EQ(CountLogged("Finish voice"), finishes);
  RunUntilEnd();
  EXPECT_EQ(sm().CurrentVoice(), -1);
  EXPECT_EQ(CountLogged("Finish voice"), finishes + 1);
}

TEST_F(VoiceTest, AVoiceWhoseGroupKeepsThePlayingOneIsRefusedAndTheGameCarriesOnAtTheRealEnd) {
  SoundSetup setup;
  setup.voiceCombi = {{{0, 1}}, {{1, 1}}};
  setup.voiceBeats = 8;  // four seconds and a second of tail
  setup.voicePolicy = "keep";
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  RunBeats(1);
  controller(0).Touched();
  RunBeats(1);
  ASSERT_EQ(sm().CurrentVoice(), 0);
  // Voice 1's combination is met while voice 0 plays: the sound manager posts it and hands over.
  controller(0).Touched();
  controller(0).Touched();
  controller(0).Touched();
  controller(1).Touched();
  RunBeats(1);
  ASSERT_EQ(sm().CurrentVoice(), 1);
  ASSERT_EQ(sm().NumberOfEndToIgnore(), 1);
  // The refused post ends at once: its end is the one the takeover ignores.
  int frames = 0;
  auto untilEnd = [&] {
    const int before = frames;
    const size_t mark = Mark();
    auto ended = [&] {
      const std::vector<json> t = Trace();
      for (size_t i = mark; i < t.size(); ++i)
        if (t[i]["op"] == "callback" && t[i]["kind"] == "end") return true;
      return false;
    };
    while (frames - before < 600 && !ended()) {
      Run();
      ++frames;
    }
    return frames - before;
  };
  EXPECT_LE(untilEnd(), 3) << "the refused post's end arrives with the next frames";
  EXPECT_EQ(sm().NumberOfEndToIgnore(), 0);
  EXPECT_EQ(sm().CurrentVoice(), 1);
  // Voice 0 plays on to its own end (five seconds after its start, not 0.12 s after the takeover),
  // where the game finishes the voice it is waiting for; the combination still met plays next.
  const int rest = untilEnd();
  EXPECT_GT(rest, 4 * 60) << "voice 0 was not cut";
  EXPECT_EQ(sm().CurrentVoice(), -1);
  const size_t mark = Mark();
  RunBeats(1);
  EXPECT_EQ(VoicePosts(mark), (std::vector<std::string>{"Voice1", "Voice1"}));
  EXPECT_EQ(sm().CurrentVoice(), 1);
  EXPECT_GT(untilEnd(), 4 * 60) << "voice 1 plays whole once voice 0 is over";
  EXPECT_EQ(sm().CurrentVoice(), -1);
}

TEST_F(VoiceTest, StatesThatMeetACombinationOnlyBetweenTwoBeatsPlayNothing) {
  SoundSetup setup;
  setup.voiceCombi = {{{1, 1}}};
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  RunBeats(1);
  Tap("Instruments/Instr1");
  ASSERT_TRUE(instr(1).on);
  Tap("Instruments/Instr1");
  ASSERT_FALSE(instr(1).on);
  RunBeats(4);
  EXPECT_EQ(CountLogged("Post the event !"), 0);
  EXPECT_TRUE(VoicePosts().empty());
}

}  // namespace
}  // namespace sndtest
