// The music: its clock and the beat and bar callbacks, layers and their variations, level meters and
// the playback speed. The test bank's music runs at 120 beats per minute in 4/4: a beat every 24,000
// samples, a bar every 96,000.

#include <cmath>

#include "audio_fixture.h"
#include "support/error_log.h"

namespace audiotest {
namespace {

using sky::AudioResult;
constexpr uint64_t kBeat = 24000;
constexpr uint64_t kBar = 4 * kBeat;
constexpr sky::CallbackKinds kBeatAndBar = sky::kCallbackMusicBeat | sky::kCallbackMusicBar;

class MusicTest : public AudioTest {
 protected:
  /// Opens the engine on the test bank and starts the music as a composition does: posted twice in a
  /// row, the second time with the callbacks.
  void StartMusic(sky::CallbackKinds kinds = kBeatAndBar) {
    OpenAudio();
    LoadOk("AudioTest");
    first = Post("Play_Music");
    second = Post("Play_Music", kObjA, kinds);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
  }
  sky::PlayingId first = 0, second = 0;
};

TEST_F(MusicTest, BeatsAreHeardOnExactMultiplesOfTheBeatAndDeliveredInTheFrameThatPlaysThem) {
  StartMusic();
  const auto mainThread = std::this_thread::get_id();
  Seconds(10.1);
  const auto beats = Of(sky::kCallbackMusicBeat);
  ASSERT_EQ(beats.size(), 21u);  // beats 0 .. 20 within 10.1 s
  for (size_t k = 0; k < beats.size(); ++k) {
    const Heard& h = beats[k];
    EXPECT_EQ(h.info.sampleTime, k * kBeat + kLate) << "beat " << k;
    EXPECT_EQ(h.info.beat, static_cast<int>(k));
    EXPECT_EQ(h.info.bar, static_cast<int>(k / 4));
    EXPECT_EQ(h.info.playingId, second);
    EXPECT_EQ(h.info.object, kObjA);
    EXPECT_EQ(h.info.eventId, sky::AudioNameId("Play_Music"));
    // Heard in the frame that renders that sample, delivered at the end of that same frame.
    EXPECT_EQ(h.frame, h.info.sampleTime / kFrameSamples) << "beat " << k;
    EXPECT_EQ(h.thread, mainThread);
  }
  const auto bars = Of(sky::kCallbackMusicBar);
  ASSERT_EQ(bars.size(), 6u);
  for (size_t k = 0; k < bars.size(); ++k) {
    EXPECT_EQ(bars[k].info.sampleTime, k * kBar + kLate);
    EXPECT_EQ(bars[k].info.bar, static_cast<int>(k));
    EXPECT_EQ(bars[k].frame, bars[k].info.sampleTime / kFrameSamples);
  }
  // The first post asked for nothing and got nothing.
  for (const Heard& h : heard) EXPECT_EQ(h.info.playingId, second);
}

TEST_F(MusicTest, BeatsGoOnAcrossTheLoopOfTheMusic) {
  StartMusic(sky::kCallbackMusicBeat);
  Seconds(20.1);  // the music is 4 bars (8 s) long and loops
  const auto beats = Of(sky::kCallbackMusicBeat);
  ASSERT_EQ(beats.size(), 41u);
  for (size_t k = 0; k < beats.size(); ++k) {
    EXPECT_EQ(beats[k].info.sampleTime, k * kBeat + kLate);
    EXPECT_EQ(beats[k].info.beat, static_cast<int>(k));
  }
}

TEST_F(MusicTest, PostedTwiceInARowItPlaysOnceExactlyAsPostedOnce) {
  std::vector<float> once;
  {
    OpenAudio();
    LoadOk("AudioTest");
    Post("Unmute_Keys");  // nothing plays yet: a fade of a music that is not playing does nothing
    Post("Play_Music");
    Post("Unmute_Keys");
    Post("Unmute_Drums");
    Capture(3);
    Seconds(3);
    EXPECT_EQ(audio.ActiveInstances(), 1);
    once.swap(out);
    audio.Close();
  }
  OpenAudio();
  LoadOk("AudioTest");
  Post("Unmute_Keys");
  Post("Play_Music");
  Post("Play_Music", kObjA, sky::kCallbackMusicBeat);
  Post("Unmute_Keys");
  Post("Unmute_Drums");
  Capture(3);
  Seconds(3);
  EXPECT_EQ(audio.ActiveInstances(), 1);
  ASSERT_EQ(out.size(), once.size());
  EXPECT_GT(Rms(once, 0, once.size() / 2), 0.01);
  EXPECT_TRUE(out == once) << "the second post must replace the first one before a sample is heard";
}

TEST_F(MusicTest, AMutedLayerIsSilentAndAnUnmutedOneAudible) {
  StartMusic(sky::kCallbackNone);
  Capture(12);
  Seconds(2);  // every layer starts muted
  const uint64_t a = Rendered();
  Post("Unmute_Bass");
  Seconds(4);
  const uint64_t b = Rendered();
  Post("Mute_Bass");
  Seconds(4);  // 0.5 s fade, then the notes and the reverb ring out
  const uint64_t c = Rendered();
  Seconds(2);
  const uint64_t d = Rendered();
  EXPECT_LT(Rms(out, 0, a), 1e-5);
  EXPECT_GT(Rms(out, a + kBeat, b), 0.02);
  EXPECT_LT(Rms(out, c, d), 1e-4);
}

TEST_F(MusicTest, LevelMeterReadsSilentForAMutedLayerAndRisesWhileItPlays) {
  StartMusic(sky::kCallbackNone);
  Seconds(1);
  EXPECT_FLOAT_EQ(Param("Level_Keys"), -48.0f);
  EXPECT_FLOAT_EQ(Param("Level_Drums"), -48.0f);
  Post("Unmute_Drums");
  // Fast attack: within a few frames of the next hit the meter is far above the floor.
  float peak = -48;
  for (int i = 0; i < 60; ++i) {
    Frames(1);
    peak = std::max(peak, Param("Level_Drums"));
  }
  EXPECT_GT(peak, -30.0f);
  EXPECT_LE(peak, 0.0f);
  EXPECT_FLOAT_EQ(Param("Level_Keys"), -48.0f) << "a layer meters only its own output";
  // Slower release: when the layer falls silent at once the meter follows at 80 dB per second
  // (0 to -48 in 0.6 s), not at once.
  float before = -48;
  for (int i = 0; i < 30 && before < -20; ++i) {
    Frames(1);
    before = Param("Level_Drums");
  }
  ASSERT_GT(before, -20.0f);
  audio.StopAll();
  Frames(12);  // 0.2 s
  const float falling = Param("Level_Drums");
  EXPECT_LT(falling, before);
  EXPECT_GT(falling, before - 0.2f * 80.0f - 2.0f);
  Seconds(1);
  EXPECT_FLOAT_EQ(Param("Level_Drums"), -48.0f);
}

TEST_F(MusicTest, PlaybackSpeedZeroStopsMusicAndBeatsAndOneResumesThem) {
  StartMusic(sky::kCallbackMusicBeat);
  Post("Unmute_Pad");
  Post("Unmute_Drums");
  Capture(12);
  Seconds(2);
  ASSERT_EQ(Of(sky::kCallbackMusicBeat).size(), 4u);
  EXPECT_EQ(audio.SetGlobalParameter(sky::AudioNameId("Playback_Speed"), 0), AudioResult::Success);
  Seconds(0.5);  // the speed ramps down within a few blocks
  const size_t beatsAtStop = Of(sky::kCallbackMusicBeat).size();
  const uint64_t stillFrom = Rendered();
  Seconds(3);
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), beatsAtStop) << "no beats at standstill";
  EXPECT_LT(Rms(out, stillFrom, Rendered()), 1e-6) << "the music stands still";
  EXPECT_EQ(audio.SetGlobalParameter(sky::AudioNameId("Playback_Speed"), 1), AudioResult::Success);
  const uint64_t resumed = Rendered();
  Seconds(3);
  const auto beats = Of(sky::kCallbackMusicBeat);
  EXPECT_GE(beats.size(), beatsAtStop + 5);
  for (size_t k = 0; k < beats.size(); ++k) EXPECT_EQ(beats[k].info.beat, static_cast<int>(k)) << "no beat skipped";
  EXPECT_GT(Rms(out, resumed + kBeat, Rendered()), 0.01);
  // Once back at speed 1 the beats are a beat apart again.
  const auto n = beats.size();
  EXPECT_EQ(beats[n - 1].info.sampleTime - beats[n - 2].info.sampleTime, kBeat);
}

TEST_F(MusicTest, HalfSpeedSpacesTheBeatsTwiceAsFar) {
  StartMusic(sky::kCallbackMusicBeat);
  audio.SetGlobalParameter(sky::AudioNameId("Playback_Speed"), 0.5f);
  Seconds(6.2);
  const auto beats = Of(sky::kCallbackMusicBeat);
  ASSERT_GE(beats.size(), 5u);
  for (size_t k = 2; k < beats.size(); ++k) {
    const double gap = static_cast<double>(beats[k].info.sampleTime - beats[k - 1].info.sampleTime);
    EXPECT_NEAR(gap, 2.0 * kBeat, 64) << "beat " << k;
  }
  // Each is still delivered in the frame that plays it.
  for (const Heard& h : beats) EXPECT_EQ(h.frame, h.info.sampleTime / kFrameSamples);
}

TEST_F(MusicTest, StoppedMusicEndsItsPostAndItsBeats) {
  StartMusic(kBeatAndBar | sky::kCallbackEndOfEvent);
  Seconds(1.1);
  Post("Stop_Music", kObjB);  // scope "all": stops the music of every object
  Seconds(2);
  const auto ends = Of(sky::kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].info.playingId, second);
  EXPECT_EQ(ends[0].info.beat, -1);
  EXPECT_EQ(ends[0].frame, ends[0].info.sampleTime / kFrameSamples);
  const size_t beats = Of(sky::kCallbackMusicBeat).size();
  EXPECT_EQ(audio.ActiveInstances(), 0);
  Seconds(2);
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), beats);
}

}  // namespace
}  // namespace audiotest

namespace audiotest {
namespace {

// A bank with one music of two drum layers: "Even" hits on beats 0 and 2 of each bar, "Odd" on 1 and
// 3; "Even" is switched between silence and its hits by the switch group "G".
constexpr const char* kClockBank = R"({
  "switchGroups": {"G": ["Off", "On"]},
  "sounds": {
    "Even": {"type": "notes", "percussion": true, "reverb": 0, "tracks": [{"key": 37, "step": 1, "seq": "x . x ."}]},
    "Odd": {"type": "notes", "percussion": true, "reverb": 0, "tracks": [{"key": 37, "step": 1, "seq": ". x . x"}]}
  },
  "music": {
    "M": {"tempo": 120, "beatsPerBar": 4, "lengthBars": 1, "loop": true, "layers": [
      {"name": "EvenLayer", "switchGroup": "G", "variations": {"Off": null, "On": "Even"}, "startLevel": 1},
      {"name": "OddLayer", "sound": "Odd", "startLevel": 0}
    ]}
  },
  "events": {
    "Play": [{"action": "play", "target": "M"}],
    "OddOn": [{"action": "fadeLayer", "music": "M", "layer": "OddLayer", "to": 1, "seconds": 0}]
  }
})";

class MusicClockTest : public AudioTest {
 protected:
  void OpenClockBank() {
    content.WriteFile("banks/Clock.json", kClockBank);
    OpenAudio(content.Root());
    LoadOk("Clock");
  }
};

// A music whose one layer is silent in variation "Off" and plays a constant level (a looping sample)
// in "On": the first sample it is heard at is exact.
constexpr const char* kLevelBank = R"({
  "switchGroups": {"G": ["Off", "On"]},
  "sounds": {"Dc": {"type": "sample", "file": "dc.wav", "loop": true}},
  "music": {"M": {"tempo": 120, "beatsPerBar": 4, "lengthBars": 2, "layers": [
    {"name": "L", "switchGroup": "G", "variations": {"Off": null, "On": "Dc"}, "startLevel": 1}]}},
  "events": {"Play": [{"action": "play", "target": "M"}]}
})";

TEST_F(MusicClockTest, AVariationChangeLandsOnTheNextBarToTheSample) {
  WriteWav(content.Root() + "/sounds/dc.wav", std::vector<float>(1000, 0.25f));
  content.WriteFile("banks/Level.json", kLevelBank);
  OpenAudio(content.Root());
  LoadOk("Level");
  Post("Play");
  Capture(8);
  Seconds(2.5);  // into bar 1 (bars start at 0, 96,000, 192,000 ...)
  ASSERT_EQ(Switch("G", "On"), AudioResult::Success);
  ASSERT_EQ(Switch("G", "Off", kObjB), AudioResult::Success);  // another object's switch changes nothing here
  Seconds(2);
  EXPECT_EQ(FirstAbove(out, 0, out.size() / 2, 1e-3f), static_cast<int64_t>(2 * kBar + kLate));
  Switch("G", "Off");  // at 4.5 s, so off from bar 3 on
  Seconds(3);
  EXPECT_EQ(FirstAbove(out, 3 * kBar + kLate, out.size() / 2, 1e-3f), -1);
  EXPECT_NEAR(out[2 * (3 * kBar + kLate - 1)], 0.25f, 1e-3f) << "on up to the last sample of bar 2";
}

TEST_F(MusicClockTest, ASwitchOnAnotherObjectLeavesThisMusicAlone) {
  skytest::ExpectErrorLog("a switch with no group or value name");
  OpenClockBank();
  Post("Play");
  ASSERT_EQ(Switch("G", "On", kObjB), AudioResult::Success);
  Capture(4);
  Seconds(3);
  EXPECT_LT(Rms(out, 0, out.size() / 2), 1e-5);
  EXPECT_EQ(Switch("G", "Maybe"), AudioResult::IdNotFound);
  EXPECT_EQ(Switch("NoGroup", "On"), AudioResult::IdNotFound);
  EXPECT_EQ(audio.SetSwitch(0, 0, kObjA, "a"), AudioResult::InvalidId);
}

TEST_F(MusicClockTest, LayersNeverDriftAgainstEachOtherOrTheBeatOverTenMinutes) {
  OpenClockBank();
  Switch("G", "On");
  Post("Play");
  Post("OddOn");
  // Onsets: a sample above the threshold after at least a quarter beat of silence.
  std::vector<uint64_t> onsets;
  onsets.reserve(1300);
  uint64_t lastLoud = 0;
  bool any = false;
  onFrame = [&](const float* f, uint64_t first) {
    for (int i = 0; i < kFrameSamples; ++i) {
      if (std::fabs(f[2 * i]) <= 0.02f && std::fabs(f[2 * i + 1]) <= 0.02f) continue;  // -34 dB
      const uint64_t at = first + static_cast<uint64_t>(i);
      if (!any || at - lastLoud > kBeat / 4) onsets.push_back(at);
      any = true;
      lastLoud = at;
    }
  };
  Frames(10 * 60 * 60);
  ASSERT_EQ(onsets.size(), 1200u);  // 120 beats a minute, alternately from either layer
  // An onset is where the hit crosses the threshold, which the tail of the other layer's last hit
  // shifts by a few samples; so each layer is compared with itself from its second hit on, and the
  // two layers with each other within less than a synthesizer block.
  auto offset = [&](size_t k) { return static_cast<int64_t>(onsets[k]) - static_cast<int64_t>(k * kBeat + kLate); };
  for (size_t k = 0; k < onsets.size(); ++k) {
    ASSERT_GE(offset(k), 0) << "beat " << k;
    ASSERT_LT(offset(k), 64) << "beat " << k;
    if (k >= 4) {
      ASSERT_EQ(offset(k), offset(k - 2)) << "beat " << k << " of " << (k % 2 ? "OddLayer" : "EvenLayer");
    }
  }
  EXPECT_LE(std::abs(offset(1198) - offset(1199)), 8);
}

}  // namespace
}  // namespace audiotest

namespace audiotest {
namespace {

constexpr const char* kFadeBank = R"({
  "sounds": {"Dc": {"type": "sample", "file": "dc.wav", "loop": true}},
  "music": {
    "M": {"tempo": 120, "beatsPerBar": 4, "lengthBars": 2, "layers": [{"name": "L", "sound": "Dc"}]},
    "Once": {"tempo": 120, "beatsPerBar": 4, "lengthBars": 1, "loop": false, "tail": 1,
             "layers": [{"name": "L", "sound": "Dc", "startLevel": 1}]}
  },
  "events": {
    "Play": [{"action": "play", "target": "M"}],
    "PlayOnce": [{"action": "play", "target": "Once"}],
    "In": [{"action": "fadeLayer", "music": "M", "layer": "L", "to": 1, "seconds": 1}],
    "InAtBar": [{"action": "fadeLayer", "music": "M", "layer": "L", "to": 1, "seconds": 0, "sync": "bar"}]
  }
})";

class MusicFadeTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    WriteWav(content.Root() + "/sounds/dc.wav", std::vector<float>(1000, 0.25f));
    content.WriteFile("banks/Fade.json", kFadeBank);
    OpenAudio(content.Root());
    LoadOk("Fade");
  }
};

TEST_F(MusicFadeTest, ALayerFadesInOverItsTime) {
  Post("Play");
  Post("In");
  Capture(3);
  Seconds(2);
  const float quarter = out[2 * (kRate / 4)], half = out[2 * (kRate / 2)], after = out[2 * (3 * kRate / 2)];
  EXPECT_NEAR(quarter, 0.25f * 0.25f, 0.01f);
  EXPECT_NEAR(half, 0.25f * 0.5f, 0.01f);
  EXPECT_NEAR(after, 0.25f, 1e-3f);
}

TEST_F(MusicFadeTest, AFadeSynchronisedToTheBarWaitsForIt) {
  Post("Play");
  Capture(3);
  Seconds(0.5);
  Post("InAtBar");
  Seconds(2);
  // Levels move block by block (64 frames): a fade of 0 s at the bar is complete one block later.
  const int64_t heardAt = FirstAbove(out, 0, out.size() / 2, 1e-3f);
  EXPECT_GE(heardAt, static_cast<int64_t>(kBar + kLate));
  EXPECT_LE(heardAt, static_cast<int64_t>(kBar + kLate) + 2 * 64);
  EXPECT_NEAR(out[2 * (kBar + kLate + 2 * 64)], 0.25f, 1e-3f);
}

TEST_F(MusicFadeTest, AMusicThatDoesNotLoopEndsAfterItsLastBarAndTail) {
  Post("PlayOnce", kObjA, sky::kCallbackMusicBeat | sky::kCallbackEndOfEvent);
  Capture(4);
  Seconds(3.5);
  const auto beats = Of(sky::kCallbackMusicBeat);
  ASSERT_EQ(beats.size(), 4u);
  EXPECT_EQ(beats.back().info.sampleTime, 3 * kBeat + kLate);
  const auto ends = Of(sky::kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(static_cast<double>(ends[0].info.sampleTime), static_cast<double>(kBar + kRate + kLate), 64);
  EXPECT_EQ(audio.ActiveInstances(), 0);
}

}  // namespace
}  // namespace audiotest
