// Outputs: offline rendering that repeats bit for bit, the WAV recording, the trace, and running on
// without a soundfont or a sound card.

#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio_fixture.h"
#include "support/error_log.h"

namespace audiotest {
namespace {

using sky::AudioResult;

// Adds one scripted run to the shared fixture. Session opens and closes the engine itself, so a
// test can run it twice from a cold start, but it leaves the callbacks it caused in heard, where a
// second run adds to them.
class OutputTest : public AudioTest {
 protected:
  /// A short session touching every kind of sound; returns what was rendered.
  std::vector<float> Session() {
    OpenAudio();
    LoadOk("AudioTest");
    Post("Play_Music");
    Post("Play_Music", kObjA, sky::kCallbackMusicBeat);
    Post("Unmute_Keys");
    Post("Unmute_Drums");
    Capture(6);
    Seconds(1);
    Switch("Keys", "Keys_Arp");
    Post("Play_Voice");
    Post("Play_Rain", kObjB);
    Seconds(2);
    audio.SetGlobalParameter(sky::AudioNameId("Playback_Speed"), 0.5f);
    Seconds(1);
    audio.SetGlobalParameter(sky::AudioNameId("Playback_Speed"), 1);
    Post("Mute_Keys");
    Seconds(1);
    std::vector<float> r;
    r.swap(out);
    audio.Close();
    return r;
  }
};

TEST_F(OutputTest, OfflineOutputIsBitIdenticalFromRunToRun) {
  const std::vector<float> a = Session();
  const size_t beatsA = heard.size();
  // Without this the second count would include the beats of the first run.
  heard.clear();
  const std::vector<float> b = Session();
  // 1 s + 2 s + 1 s + 1 s make 300 frames of 800 stereo samples, 480,000 floats.
  ASSERT_EQ(a.size(), 5u * 60 * kFrameSamples * 2);
  // Two silent runs would be equal too, so the level is checked as well.
  EXPECT_GT(Rms(a, 0, a.size() / 2), 0.01);
  // Compared without a tolerance: one sample that depended on real time or on state left by the
  // first run would fail it.
  EXPECT_TRUE(a == b);
  EXPECT_EQ(heard.size(), beatsA);
}

// A sound card's thread takes what the game queued whenever it comes round: part of a frame's posts on
// one output block, the rest blocks later. A re-render that is given which block took which commands
// (and stops at the same clock readings) makes the same sound and reads the same meters, however it
// is cut into renders, and though the card rendered on while the game read the meters; one that is
// not given it makes other sound.
TEST_F(OutputTest, ARenderThatFollowsTheCommandsTakenOfAnotherMakesItsSoundAndMeters) {
  struct Played {
    std::vector<float> sound;
    std::vector<float> meters;    // Level_Keys and Level_Drums as each frame began
    std::vector<uint64_t> taken;  // which block took which commands
  };
  // 200 frames. `card`: commands wait up to 12 blocks, and the sound is rendered on while the frame's
  // game code runs; `schedule`: follow it.
  auto play = [this](bool card, const std::vector<uint64_t>* schedule, int piece) {
    Played p;
    OpenAudio();
    audio.KeepCommandsTaken(true);
    if (card) audio.DelayCommands(11, 12);
    if (schedule) audio.FollowCommandSchedule(*schedule);
    LoadOk("AudioTest");
    const char* posts[] = {"Play_Music", "Unmute_Keys", "Unmute_Drums", "Play_Voice", "Mute_Keys", "Play_Rain"};
    std::vector<float> buf(2 * 4096);
    std::vector<uint64_t> scratch;
    uint64_t clock = 0;
    auto renderTo = [&](uint64_t to) {
      while (audio.SamplesRendered() < to) {
        const int n = static_cast<int>(std::min<uint64_t>(to - audio.SamplesRendered(), piece));
        audio.RenderOffline(buf.data(), n);
        p.sound.insert(p.sound.end(), buf.begin(), buf.begin() + 2 * n);
      }
    };
    for (int f = 0; f < 200; ++f) {
      audio.ReadClock();
      if (card) renderTo(clock + static_cast<uint64_t>((f * 53) % 400));
      p.meters.push_back(Param("Level_Keys"));
      p.meters.push_back(Param("Level_Drums"));
      if (f % 17 == 0) Post(posts[(f / 17) % 6], kObjA);
      if (f % 23 == 5) Switch("Keys", f % 2 ? "Keys_Arp" : "Keys_Chords");
      // The clock of each frame: 800 samples on, give or take, rendered in pieces of `piece`.
      clock += 800 + static_cast<uint64_t>((f * 37) % 300) - 150;
      renderTo(clock);
      audio.DeliverCallbacks();
      audio.TakeCommandsTaken(scratch);
      p.taken.insert(p.taken.end(), scratch.begin(), scratch.end());
    }
    audio.Close();
    return p;
  };
  const Played card = play(true, nullptr, 256);
  ASSERT_GT(card.taken.size(), 10u);
  EXPECT_GT(Rms(card.sound, 0, card.sound.size() / 2), 0.01);
  const Played followed = play(false, &card.taken, 4096);
  EXPECT_TRUE(followed.sound == card.sound);
  EXPECT_EQ(followed.meters, card.meters);
  EXPECT_EQ(followed.taken, card.taken);
  const Played unfollowed = play(false, nullptr, 4096);
  EXPECT_FALSE(unfollowed.sound == card.sound) << "the commands taken late make other sound";
}

TEST_F(OutputTest, RecordingWritesExactlyTheRenderedFrames) {
  OpenAudio();
  LoadOk("AudioTest");
  const std::string wav = content.Root() + "/audio.wav";
  // Recording and capture both start before the first frame is rendered, so value i of the file
  // belongs to out[i].
  ASSERT_TRUE(audio.StartRecording(wav));
  Post("Play_Voice");
  Capture(2);
  Frames(90);
  // Stopped before the file is opened again, since the frame count read below comes from its
  // header.
  audio.StopRecording();
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, kRate);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 90 * kFrameSamples);
  std::vector<float> read(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(f, read.data(), info.frames);
  sf_close(f);
  double maxDiff = 0;
  for (size_t i = 0; i < read.size(); ++i) maxDiff = std::max(maxDiff, static_cast<double>(std::fabs(read[i] - out[i])));
  // One step of a 16-bit sample is about 0.00003; the extra 1e-6 leaves room for float rounding.
  EXPECT_LT(maxDiff, 1.0 / 32767 + 1e-6) << "16-bit samples of the rendered output";
  EXPECT_GT(Rms(read, 0, read.size() / 2), 1e-3);
}

TEST_F(OutputTest, TraceNamesEveryOperationWithFrameAndClock) {
  // The trace names failed operations too: an unknown event and a missing bank.
  skytest::ExpectErrorLog("bank \"Missing\" not loaded");
  skytest::ExpectErrorLog("is not in any loaded bank");
  OpenAudio();
  const std::string path = content.Root() + "/trace.jsonl";
  ASSERT_TRUE(audio.OpenTrace(path));
  LoadOk("AudioTest");
  Frames(2);
  Post("Play_Music", kObjA, sky::kCallbackMusicBeat);
  Switch("Keys", "Keys_Arp");
  audio.SetGlobalParameter(sky::AudioNameId("Master_Volume"), 120);
  Post("Nope");
  Frames(1);
  audio.StopAll();
  uint32_t missing = 0;
  audio.LoadBank("Missing", &missing);
  audio.CloseTrace();

  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& j : lines) {
    EXPECT_TRUE(j.contains("t") && j.contains("frame") && j.contains("op")) << j.dump();
  }
  EXPECT_EQ(lines[0]["op"], "bank");
  EXPECT_EQ(lines[0]["bank"], "AudioTest");
  EXPECT_EQ(lines[0]["result"], "Success");
  EXPECT_EQ(lines[1]["op"], "post");
  EXPECT_EQ(lines[1]["event"], "Play_Music");
  EXPECT_EQ(lines[1]["object"], "obj101");
  EXPECT_EQ(lines[1]["callbacks"], nlohmann::json::array({"beat"}));
  EXPECT_EQ(lines[1]["frame"], 2);
  EXPECT_DOUBLE_EQ(lines[1]["t"].get<double>(), 2.0 / 60);
  EXPECT_EQ(lines[2]["op"], "switch");
  EXPECT_EQ(lines[2]["group"], "Keys");
  EXPECT_EQ(lines[2]["value"], "Keys_Arp");
  EXPECT_EQ(lines[3]["op"], "param");
  EXPECT_EQ(lines[3]["parameter"], "Master_Volume");
  EXPECT_EQ(lines[3]["value"], 100.0) << "the clamped value";
  EXPECT_EQ(lines[4]["op"], "post");
  EXPECT_EQ(lines[4]["result"], "IdNotFound");
  EXPECT_EQ(lines[5]["op"], "callback");
  EXPECT_EQ(lines[5]["kind"], "beat");
  EXPECT_EQ(lines[5]["event"], "Play_Music");
  EXPECT_EQ(lines[5]["object"], "obj101");
  EXPECT_EQ(lines[5]["beat"], 0);
  EXPECT_EQ(lines[6]["op"], "stop");
  EXPECT_EQ(lines[7]["op"], "bank");
  EXPECT_EQ(lines[7]["result"], "FileNotFound");
}

TEST_F(OutputTest, WithoutASoundfontInstrumentsFallBackToBuiltInTonesAndTheClockAndSamplesRunOn) {
  OpenAudio(SKYLOOP_CONTENT_DIR, content.Root() + "/missing.sf2");
  EXPECT_FALSE(audio.InstrumentsReady());
  EXPECT_GE(LoggedContaining("missing.sf2"), 1);
  LoadOk("AudioTest");
  Post("Play_Music", kObjA, sky::kCallbackMusicBeat);
  Post("Unmute_Keys");
  Capture(3);
  Seconds(1);
  EXPECT_GT(Rms(out, 0, out.size() / 2), 1e-3) << "instruments are still audible";
  EXPECT_EQ(LoggedContaining("built-in tones"), 1);
  // The beats at samples 0 and 24,000; the one at 48,000 belongs to the next frame.
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), 2u);
  const uint64_t voiceAt = Rendered();
  Post("Play_Voice");
  Seconds(0.5);
  EXPECT_GT(Rms(out, voiceAt, Rendered()), 1e-3) << "samples still play";
  // Notes sounds outside the music use the fallback tones too (and the sound synthesizer, resting
  // since nothing played on it, wakes for them).
  Post("Stop_All");
  // Gives the stopped sounds time to ring out, so that what is measured next is the click.
  Seconds(1.5);
  const uint64_t clickAt = Rendered();
  Post("Play_Click");
  Seconds(0.1);
  EXPECT_GT(Rms(out, clickAt, Rendered()), 1e-4) << "the click is heard";
}

TEST_F(OutputTest, TheDeviceFallsBackToTheDummyDriverAndRunsOn) {
  skytest::ExpectErrorLog("RenderOffline called while the audio device renders");
  // The tests run with SDL_AUDIODRIVER=dummy, as on a machine without a sound card.
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  ASSERT_EQ(audio.Open(cfg), AudioResult::Success);
  EXPECT_FALSE(audio.DeviceDriver().empty());
  uint32_t id = 0;
  EXPECT_EQ(audio.LoadBank("AudioTest", &id), AudioResult::Success);
  EXPECT_NE(audio.PostEvent(sky::AudioNameId("Play_Music"), kObjA, "a"), 0u);
  for (int i = 0; i < 10; ++i) audio.DeliverCallbacks();
  std::vector<float> buf(2 * 800);
  audio.RenderOffline(buf.data(), 800);  // refused in device mode: silence, logged once
  EXPECT_EQ(Logged(sky::LogLevel::Error).size(), 1u);
  audio.Close();
}

TEST_F(OutputTest, WithoutAUsableDriverTheDeviceFallsBackToDummyWithOneWarning) {
  // Copied into a string, since the pointer from getenv need not survive the setenv below.
  const std::string before = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  EXPECT_EQ(audio.Open(cfg), AudioResult::Success);
  EXPECT_EQ(audio.DeviceDriver(), "dummy");
  const auto warnings = Logged(sky::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("dummy"), std::string::npos) << warnings[0];
  audio.Close();
  // The environment outlives this test, so the driver is put back for the tests after it; an empty
  // value is restored as unset.
  if (before.empty()) unsetenv("SDL_AUDIODRIVER");
  else setenv("SDL_AUDIODRIVER", before.c_str(), 1);
}

TEST_F(OutputTest, OnTheDeviceBeatsStillReachTheMainThreadOnlyOnceHeard) {
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  ASSERT_EQ(audio.Open(cfg), AudioResult::Success);
  LoadOk("AudioTest");
  // Pairs a beat with the number of samples rendered when it was delivered, for the check against
  // its own time below.
  std::vector<std::pair<sky::AudioCallbackInfo, uint64_t>> beats;
  const auto main = std::this_thread::get_id();
  bool onMain = true;
  audio.PostEvent(sky::AudioNameId("Play_Music"), kObjA, "a", sky::kCallbackMusicBeat,
                  [&](const sky::AudioCallbackInfo& i) {
                    beats.emplace_back(i, audio.SamplesRendered());
                    onMain = onMain && std::this_thread::get_id() == main;
                  });
  // Three beats take about a second at 120 per minute; the limit keeps the test from hanging if
  // they do not arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (beats.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    audio.DeliverCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(beats.size(), 3u);
  EXPECT_TRUE(onMain);
  // The device runs from Open on, so the first beat need not be at sample 0; the others are
  // measured from it.
  const uint64_t start = beats[0].first.sampleTime;
  for (size_t k = 0; k < beats.size(); ++k) {
    EXPECT_EQ(beats[k].first.sampleTime, start + k * 24000);
    EXPECT_LT(beats[k].first.sampleTime, beats[k].second) << "delivered after it left the mixer";
  }
  // The callback refers to locals of this test and the music still plays, so the engine is closed
  // while they exist.
  audio.Close();
}

TEST_F(OutputTest, UnloadingABankWhilePlayingEndsItsPosts) {
  OpenAudio();
  const uint32_t bank = LoadOk("AudioTest");
  Post("Play_Music", kObjA, sky::kCallbackEndOfEvent | sky::kCallbackMusicBeat);
  Post("Play_Voice", kObjA, sky::kCallbackEndOfEvent);
  Seconds(0.2);
  ASSERT_EQ(audio.ActiveInstances(), 2);
  EXPECT_EQ(audio.UnloadBank(bank), AudioResult::Success);
  Seconds(0.5);
  EXPECT_EQ(audio.ActiveInstances(), 0);
  EXPECT_EQ(Of(sky::kCallbackEndOfEvent).size(), 2u);
  // One end for the music and one for the voice have arrived by now; after that neither ends nor
  // beats may follow.
  const size_t n = heard.size();
  Seconds(1);
  EXPECT_EQ(heard.size(), n);
  // Loaded again, it plays again.
  LoadOk("AudioTest");
  Post("Play_Voice");
  Frames(1);
  EXPECT_EQ(audio.ActiveInstances(), 1);
}

}  // namespace
}  // namespace audiotest
