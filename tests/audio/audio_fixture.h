#pragma once
// The audio engine under test: the real runtime runs headless on the fixed step of 1/60 s and, as in
// a headless run of the game, the engine renders exactly 800 frames at 48 kHz offline in frame step 5
// and then delivers its callbacks. Everything rendered can be kept for measurement.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "common/engine_fixture.h"

namespace audiotest {

inline constexpr int kRate = 48000;
inline constexpr int kFrameSamples = 800;  // 1/60 s at 48 kHz
/// The output's delay behind the mix (the master limiter's look-ahead): what is mixed at sample n is heard at n + kLate.
inline constexpr uint64_t kLate = sky::audio::kOutputLatencyFrames;
inline constexpr sky::AudioObjectId kObjA = 101;
inline constexpr sky::AudioObjectId kObjB = 202;

/// One callback as it reached the game: what it said, the frame it was delivered in and the thread.
struct Heard {
  sky::AudioCallbackInfo info;
  uint64_t frame = 0;
  std::thread::id thread;
};

/// Root-mean-square of both channels of interleaved stereo frames [from, to).
double Rms(const std::vector<float>& stereo, uint64_t from, uint64_t to);
/// First frame at or after `from` whose left or right sample exceeds `threshold` in magnitude; -1 if none.
int64_t FirstAbove(const std::vector<float>& stereo, uint64_t from, uint64_t to, float threshold);

/// Writes a 16-bit mono PCM WAV file of `samples` (-1..1) at `rate`.
void WriteWav(const std::string& path, const std::vector<float>& samples, int rate = kRate);

class AudioTest : public skytest::EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Opens the engine offline on `contentRoot` (the game's content by default) and installs frame
  /// step 5. A non-empty `soundfont` replaces the General MIDI soundfont.
  void OpenAudio(const std::string& contentRoot = SKYLOOP_CONTENT_DIR, const std::string& soundfont = {},
                 float outputGainDb = 0);
  /// Loads a bank and expects Success.
  uint32_t LoadOk(const std::string& bank);
  /// Runs frames of the runtime (and so of the audio engine).
  void Frames(int n);
  void Seconds(double s) { Frames(static_cast<int>(s * 60 + 0.5)); }
  /// Keeps every rendered frame in `out` from now on.
  void Capture(size_t reserveSeconds = 30) {
    capture_ = true;
    out.reserve(out.size() + reserveSeconds * kRate * 2);
  }
  /// Output frames rendered so far.
  uint64_t Rendered() const { return audio.SamplesRendered(); }
  /// A callback that records into `heard`.
  sky::AudioCallback Collector() {
    return [this](const sky::AudioCallbackInfo& i) { heard.push_back({i, rt().frame, std::this_thread::get_id()}); };
  }
  /// Posts an event by name; the id is what the scene data would resolve.
  sky::PlayingId Post(const std::string& event, sky::AudioObjectId obj = kObjA, sky::CallbackKinds kinds = 0,
                      bool collect = true) {
    return audio.PostEvent(sky::AudioNameId(event), obj, "obj" + std::to_string(obj), kinds,
                           kinds && collect ? Collector() : sky::AudioCallback{});
  }
  sky::AudioResult Switch(const std::string& group, const std::string& value, sky::AudioObjectId obj = kObjA) {
    return audio.SetSwitch(sky::AudioNameId(group), sky::AudioNameId(value), obj, "obj" + std::to_string(obj));
  }
  float Param(const std::string& name, sky::AudioObjectId obj = kObjA) {
    float v = -1000;
    EXPECT_EQ(audio.GetParameter(sky::AudioNameId(name), obj, &v), sky::AudioResult::Success) << name;
    return v;
  }
  /// Callbacks of one kind received so far.
  std::vector<Heard> Of(sky::CallbackKind kind) const;
  /// Log lines of every level that contain `text`.
  int LoggedContaining(const std::string& text) const;

  sky::audio::AudioSystem audio;
  std::vector<float> out;    // captured output, interleaved stereo
  std::vector<Heard> heard;
  /// Called with every rendered frame (interleaved stereo, kFrameSamples frames) and its first sample.
  std::function<void(const float*, uint64_t)> onFrame;

 private:
  std::vector<float> frame_ = std::vector<float>(2 * kFrameSamples);
  bool capture_ = false;
};

}  // namespace audiotest
