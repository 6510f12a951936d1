// Sounds that wait for the music's next beat or bar, sounds that play one at a time within their
// exclusive group, music ducked under a sound, and the key a bank declares.

#include <algorithm>
#include <cmath>

#include "audio/bank_loader.h"
#include "audio_fixture.h"

namespace audiotest {
namespace {

using sky::AudioResult;
using sky::kCallbackEndOfEvent;

constexpr uint64_t kBeat = kRate / 2;  // 120 beats per minute
constexpr uint64_t kBar = 4 * kBeat;

// A music at 120 beats per minute whose one layer is a constant 0.25 (silent until "MusicOn"), and
// two constant-level samples: "A" at 0.5, "B" at 0.125, each half a second long.
constexpr const char* kSyncBank = R"({
  "sounds": {
    "Dc": {"type": "sample", "file": "dc.wav", "loop": true},
    "A": {"type": "sample", "file": "half.wav", "volume": 0.5, "maxInstances": 1, "exclusiveGroup": "Voices"},
    "B": {"type": "sample", "file": "half.wav", "volume": 0.125, "maxInstances": 1, "exclusiveGroup": "Voices"},
    "Long": {"type": "sample", "file": "long.wav", "volume": 0.5, "maxInstances": 1, "exclusiveGroup": "Voices"},
    "Duck": {"type": "sample", "file": "long.wav", "volume": 0, "duckMusic": {"db": -12, "attack": 0.01, "release": 0.05}},
    "KeptLong": {"type": "sample", "file": "long.wav", "volume": 0.5, "maxInstances": 1, "exclusiveGroup": "Kept",
                 "exclusivePolicy": "keep"},
    "KeptA": {"type": "sample", "file": "half.wav", "volume": 0.5, "maxInstances": 1, "exclusiveGroup": "Kept",
              "exclusivePolicy": "keep"},
    "KeptB": {"type": "sample", "file": "half.wav", "volume": 0.125, "maxInstances": 1, "exclusiveGroup": "Kept",
              "exclusivePolicy": "keep"}
  },
  "music": {"M": {"tempo": 120, "beatsPerBar": 4, "lengthBars": 2, "layers": [{"name": "L", "sound": "Dc"}]}},
  "parameters": {"Level": {"role": "meter", "music": "M", "layer": "L"}},
  "events": {
    "Play": [{"action": "play", "target": "M"}],
    "MusicOn": [{"action": "fadeLayer", "music": "M", "layer": "L", "to": 1, "seconds": 0}],
    "A_Now": [{"action": "play", "target": "A"}],
    "A_Beat": [{"action": "play", "target": "A", "sync": "beat"}],
    "A_Bar": [{"action": "play", "target": "A", "sync": "bar"}],
    "B_Bar": [{"action": "play", "target": "B", "sync": "bar"}],
    "Long_Now": [{"action": "play", "target": "Long"}],
    "Duck": [{"action": "play", "target": "Duck"}],
    "KeptLong_Now": [{"action": "play", "target": "KeptLong"}],
    "KeptA_Bar": [{"action": "play", "target": "KeptA", "sync": "bar"}],
    "KeptB_Now": [{"action": "play", "target": "KeptB"}],
    "KeptB_Bar": [{"action": "play", "target": "KeptB", "sync": "bar"}],
    "KeptTake_Now": [{"action": "playOneOf", "targets": ["KeptA", "KeptB"]}]
  }
})";

// Opens the engine on a bank whose sounds are constant levels, so one sample of the output tells
// what is playing and how loud. The music starts with its layer silent, so until MusicOn is posted
// the captured level comes from the other sounds alone.
class SyncTest : public AudioTest {
 protected:
  // The files have to be in place before LoadOk. half.wav and long.wav are full scale, so the
  // volumes in the bank are the levels heard: 0.5 for A, 0.125 for B.
  void SetUp() override {
    AudioTest::SetUp();
    WriteWav(content.Root() + "/sounds/dc.wav", std::vector<float>(1000, 0.25f));
    WriteWav(content.Root() + "/sounds/half.wav", std::vector<float>(kRate / 2, 1.0f));
    WriteWav(content.Root() + "/sounds/long.wav", std::vector<float>(3 * kRate, 1.0f));
    content.WriteFile("banks/Sync.json", kSyncBank);
    OpenAudio(content.Root());
    LoadOk("Sync");
  }
  /// The left output at frame f.
  float At(uint64_t f) const { return out[2 * f]; }
};

TEST_F(SyncTest, ASoundWaitsForTheNextBeatOrBarToTheSampleAndStartsAtOnceWithoutMusic) {
  struct Case {
    const char* event;
    double postAt;     // seconds after the music started
    uint64_t startAt;  // expected first frame
  };
  for (const Case& c : {Case{"A_Beat", 0.6, 2 * kBeat}, Case{"A_Bar", 0.6, kBar}, Case{"A_Bar", 2.1, 2 * kBar},
                        Case{"A_Now", 0.6, 28800}}) {
    SCOPED_TRACE(std::string(c.event) + " at " + std::to_string(c.postAt));
    audio.Close();
    out.clear();
    heard.clear();
    OpenAudio(content.Root());
    LoadOk("Sync");
    Post("Play");
    Capture(6);
    Seconds(c.postAt);
    const auto id = Post(c.event, kObjA, kCallbackEndOfEvent);
    Seconds(5 - c.postAt);
    EXPECT_EQ(FirstAbove(out, 0, out.size() / 2, 1e-3f), static_cast<int64_t>(c.startAt + kLate));
    const auto ends = Of(kCallbackEndOfEvent);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].info.playingId, id);
    EXPECT_EQ(ends[0].info.sampleTime, c.startAt + kLate + kRate / 2) << "it lasts its whole length from where it starts";
  }
  // With no music playing there is no grid to wait for.
  audio.Close();
  out.clear();
  OpenAudio(content.Root());
  LoadOk("Sync");
  Capture(2);
  Seconds(0.5);
  Post("A_Bar");
  Seconds(1);
  EXPECT_EQ(FirstAbove(out, 0, out.size() / 2, 1e-3f), static_cast<int64_t>(kRate / 2 + kLate));
}

TEST_F(SyncTest, AWaitingSoundPostedTwiceInAFrameSoundsOnceAndOnlyTheSecondPostGetsItsEnd) {
  Post("Play");
  Capture(4);
  Seconds(0.3);
  const auto a = Post("A_Bar", kObjA, kCallbackEndOfEvent);
  const auto b = Post("A_Bar", kObjA, kCallbackEndOfEvent);
  Seconds(3);
  EXPECT_NEAR(At(kBar + kLate + 100), 0.5f, 1e-3f) << "one instance, not two";
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 2u);
  // The first is replaced where both would start, unheard; the second ends after its sound.
  EXPECT_EQ(ends[0].info.playingId, a);
  EXPECT_EQ(ends[0].info.sampleTime, kBar + kLate);
  EXPECT_EQ(ends[1].info.playingId, b);
  EXPECT_EQ(ends[1].info.sampleTime, kBar + kLate + kRate / 2);
}

TEST_F(SyncTest, ASoundOfAnExclusiveGroupTakesOverAtItsStartAndTheOtherFadesOut) {
  Post("Play");
  Capture(6);
  Seconds(0.2);
  // Starts at sample 9,600 and is 3 s long, so it would sound until 153,600 and is still there at
  // the bar for B to take over.
  const auto longId = Post("Long_Now", kObjA, kCallbackEndOfEvent);
  Seconds(0.4);
  const auto b = Post("B_Bar", kObjA, kCallbackEndOfEvent);
  Seconds(3);
  // "Long" plays on until the bar, where "B" starts and "Long" fades out over 0.12 s.
  EXPECT_NEAR(At(kBar - 10), 0.5f, 1e-3f);
  const uint64_t fade = static_cast<uint64_t>(sky::audio::kExclusiveFadeSeconds * kRate);
  // The fade is 5,760 samples long and linear: halfway through it Long is at half of its 0.5,
  // while B is already at its full level.
  EXPECT_NEAR(At(kBar + fade / 2), 0.125f + 0.25f, 0.01f);
  EXPECT_NEAR(At(kBar + fade + 200), 0.125f, 1e-3f);
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].info.playingId, longId);
  EXPECT_NEAR(static_cast<double>(ends[0].info.sampleTime), static_cast<double>(kBar + fade), 64);
  EXPECT_EQ(ends[1].info.playingId, b);
}

TEST_F(SyncTest, AGroupThatKeepsItsSoundRefusesANewcomerWhileOneIsHeardAndStillEndsItsPost) {
  // Each case posts its first event 0.2 s after the music started and its second 0.4 s later.
  struct Case {
    const char* first;
    const char* second;
    float heardAfterBar;     // the level just after the bar line at 1 s
    uint64_t secondEndsAt;   // where the second post's end is reported
    uint64_t firstEndsAt;
  };
  const uint64_t at02 = kRate / 5, at06 = 3 * kRate / 5;
  for (const Case& c : {
           // Heard when the newcomer would start: it is refused there, at once or at its bar line,
           // and the sound playing goes on to its own end.
           Case{"KeptLong_Now", "KeptB_Bar", 0.5f, kBar + kLate, at02 + 3 * kRate + kLate},
           Case{"KeptLong_Now", "KeptB_Now", 0.5f, at06 + kLate, at02 + 3 * kRate + kLate},
           // Both wait for the same bar line: the first was never heard, so the newest wins as usual.
           Case{"KeptA_Bar", "KeptB_Bar", 0.125f, kBar + kLate + kRate / 2, kBar + kLate},
       }) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    audio.Close();
    out.clear();
    heard.clear();
    OpenAudio(content.Root());
    LoadOk("Sync");
    Post("Play");
    Capture(6);
    Seconds(0.2);
    const auto first = Post(c.first, kObjA, kCallbackEndOfEvent);
    Seconds(0.4);
    const auto second = Post(c.second, kObjA, kCallbackEndOfEvent);
    Seconds(4);
    EXPECT_NEAR(At(kBar + kLate + 2000), c.heardAfterBar, 1e-3f);
    EXPECT_NEAR(At(kBar + kLate + 8000), c.heardAfterBar, 1e-3f) << "no fade of the sound kept";
    const auto ends = Of(kCallbackEndOfEvent);
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& e : ends) {
      const bool isFirst = e.info.playingId == first;
      EXPECT_TRUE(isFirst || e.info.playingId == second);
      EXPECT_NEAR(static_cast<double>(e.info.sampleTime), static_cast<double>(isFirst ? c.firstEndsAt : c.secondEndsAt),
                  64)
          << (isFirst ? "first" : "second");
    }
  }
}

TEST_F(SyncTest, ATakeThatItsGroupRefusedDoesNotCountAsHeardSoTheTakeHeardIsNotHeardAgainNext) {
  // Two takes in a group that keeps what plays: the first heard (half a second), the second post
  // refused while it plays, the third after it ended must be the other take, not the first again.
  Capture(3);
  Seconds(0.2);
  Post("KeptTake_Now", kObjA, kCallbackEndOfEvent);
  Seconds(0.1);
  const float first = At(kRate / 4 + kLate);
  const bool firstIsA = std::fabs(first - 0.5f) < 1e-3f;
  ASSERT_TRUE(firstIsA || std::fabs(first - 0.125f) < 1e-3f) << first;
  Post("KeptTake_Now", kObjA, kCallbackEndOfEvent);
  Seconds(0.7);
  Post("KeptTake_Now", kObjA, kCallbackEndOfEvent);
  Seconds(0.3);
  EXPECT_NEAR(At(3 * kRate / 5 + kLate), first, 1e-3f) << "the first take plays on through the refused post";
  EXPECT_NEAR(At(kRate + kRate / 10 + kLate), firstIsA ? 0.125f : 0.5f, 1e-3f) << "the other take, after the first";
  EXPECT_EQ(Of(kCallbackEndOfEvent).size(), 2u) << "the refused post and the first take have ended";
}

TEST_F(SyncTest, ADuckingSoundLowersTheMusicButNotItsMeter) {
  Post("Play");
  // Has to follow Play: a fade of a music that is not playing does nothing.
  Post("MusicOn");
  Capture(6);
  Seconds(1);
  const float level = Param("Level");
  EXPECT_NEAR(At(kRate - 10), 0.25f, 1e-3f);
  Post("Duck");
  Seconds(1);
  // 12 dB down is a factor of 10^(-12/20) = 0.2512, so 0.25 drops to about 0.063. Duck itself has
  // volume 0 and adds nothing to the sample.
  EXPECT_NEAR(At(2 * kRate - 10), 0.25f * 0.2512f, 2e-3f) << "12 dB down";
  // The meter reads in dB, so it would be about 12 lower if it were taken after the ducking.
  EXPECT_NEAR(Param("Level"), level, 0.5f) << "the meter reads the layer as the game plays it";
  Seconds(3);  // the ducking sound ends after 3 s; 0.05 s later the music is back
  EXPECT_NEAR(At(5 * kRate - 10), 0.25f, 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// The declared key

class KeyTest : public AudioTest {
 protected:
  // Parses a bank without opening the engine. The caller gets the bank back, so the error text
  // goes to lastError, where the test of refused banks looks for the JSON pointer.
  sky::audio::Bank Parse(const std::string& json, AudioResult expected = AudioResult::Success) {
    sky::audio::Bank bank;
    std::string error;
    EXPECT_EQ(sky::audio::ParseBank(json, "Key.json", content.Root(), "Key", kRate, bank, error), expected) << error;
    lastError = error;
    return bank;
  }
  std::string lastError;
};

TEST_F(KeyTest, NotesOutsideTheKeyAreWarnedAboutUnlessTheyAreAccidentalsOrDrums) {
  // Eb major is Eb F G Ab Bb C D. In Stray, C and G fit, E and B do not. The accidental E without
  // an octave covers both E3 and E5. Key 37 would be a C sharp, outside the key, but percussion is
  // not checked.
  const sky::audio::Bank bank = Parse(R"({
    "key": {"tonic": "Eb", "scale": "major"},
    "sounds": {
      "InKey": {"type": "notes", "tracks": [{"step": 1, "seq": "Eb3 F3 G3 Ab3 Bb3 C4 D4 Eb4+G4"}]},
      "Stray": {"type": "notes", "tracks": [{"step": 1, "seq": "C3 E3 G3"}], "notes": [[4, "B1", 1]]},
      "Meant": {"type": "notes", "accidentals": ["E", "B1"], "tracks": [{"step": 1, "seq": "E3 E5 B1"}]},
      "Drums": {"type": "notes", "percussion": true, "tracks": [{"key": 37, "seq": "x x"}]}
    }
  })");
  ASSERT_EQ(bank.outOfKey.size(), 2u);
  EXPECT_NE(bank.outOfKey[0].find("Key.json: /sounds/Stray/tracks/0/seq: E3 at beat 1 is outside the key of Eb major"),
            std::string::npos)
      << bank.outOfKey[0];
  EXPECT_NE(bank.outOfKey[1].find("/sounds/Stray/notes/0: B1 at beat 4"), std::string::npos) << bank.outOfKey[1];
}

TEST_F(KeyTest, AKeyIsAScaleOrAListOfNotesAndAnythingElseIsRefused) {
  // The tonic A is not in the list and still belongs to the key. G4 is the sixth note, and with
  // the default step of 0.25 it falls at 5 * 0.25 = 1.25.
  const sky::audio::Bank listed = Parse(R"({"key": {"tonic": "A", "notes": ["B", "C#", "E", "F#"]},
    "sounds": {"S": {"type": "notes", "tracks": [{"seq": "A3 B3 C#4 E4 F#4 G4"}]}}})");
  ASSERT_EQ(listed.outOfKey.size(), 1u);
  EXPECT_NE(listed.outOfKey[0].find("G4 at beat 1.25"), std::string::npos) << listed.outOfKey[0];
  struct Bad {
    const char* json;
    const char* pointer;
  };
  // A key needs either a scale or a list: neither is refused, and so are both together. Ducking by
  // a positive number of dB is refused too, as is a sync on an event that starts a music.
  for (const Bad& b : {Bad{R"({"key": {"tonic": "H", "scale": "major"}})", "/key/tonic"},
                       Bad{R"({"key": {"tonic": "C", "scale": "bebop"}})", "/key/scale"},
                       Bad{R"({"key": {"tonic": "C"}})", "/key"},
                       Bad{R"({"key": {"tonic": "C", "scale": "major", "notes": ["D"]}})", "/key"},
                       Bad{R"({"sounds": {"S": {"type": "notes", "accidentals": ["Q"], "notes": [[0, 60, 1]]}}})",
                           "/sounds/S/accidentals/0"},
                       Bad{R"({"sounds": {"S": {"type": "sample", "file": "x.wav", "duckMusic": {"db": 3}}}})",
                           "/sounds/S/duckMusic/db"},
                       Bad{R"({"music": {"M": {"layers": [{"name": "L", "sound": null}]}},
                              "events": {"E": [{"action": "play", "target": "M", "sync": "bar"}]}})",
                           "/events/E/0/sync"}}) {
    SCOPED_TRACE(b.json);
    Parse(b.json, AudioResult::InvalidFile);
    // The colon after the pointer pins down its end: an error at /key/tonic would not pass for one
    // at /key.
    EXPECT_NE(lastError.find(std::string("Key.json: ") + b.pointer + ":"), std::string::npos) << lastError;
  }
}

TEST_F(KeyTest, LoadingLogsTheNotesOutsideTheKeyAndPlaysTheBankAsWritten) {
  content.WriteFile("banks/Good.json", R"({"key": {"tonic": "C", "scale": "minor"},
    "sounds": {"S": {"type": "notes", "tracks": [{"seq": "C4 E4"}]}},
    "events": {"E": [{"action": "play", "target": "S"}]}})");
  OpenAudio(content.Root());
  LoadOk("Good");
  // C minor has Eb, so E4 is outside it. The note is reported once and does not fail the load, and
  // the event that plays it can still be posted.
  EXPECT_EQ(LoggedContaining("/sounds/S/tracks/0/seq: E4 at beat 0.25 is outside the key of C minor"), 1);
  EXPECT_NE(Post("E"), 0u);
}

TEST_F(KeyTest, TheShippedBanksAreInTheirKeys) {
  for (const char* name : {"FirstCompo", "SecondCompo", "Menu", "AudioTest"}) {
    SCOPED_TRACE(name);
    sky::audio::Bank bank;
    std::string error;
    ASSERT_EQ(sky::audio::LoadBankFile(SKYLOOP_CONTENT_DIR, name, kRate, bank, error), AudioResult::Success) << error;
    EXPECT_TRUE(bank.outOfKey.empty()) << bank.outOfKey.front();
  }
  // These two must declare a key; for Menu and AudioTest an empty list of stray notes is all that
  // is asked.
  for (const char* name : {"FirstCompo", "SecondCompo"}) {
    sky::audio::Bank bank;
    std::string error;
    sky::audio::LoadBankFile(SKYLOOP_CONTENT_DIR, name, kRate, bank, error);
    EXPECT_TRUE(bank.key.declared) << name << " declares its key";
  }
}

}  // namespace
}  // namespace audiotest
