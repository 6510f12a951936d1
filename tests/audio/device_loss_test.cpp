// The output device going away in the middle of a run: the engine opens an output again (here SDL's
// dummy driver, as on a machine without a sound card), says so once, and the music and its beats go on.
//
// The device pulls audio on SDL's own thread at the pace of real time, which a loaded machine slows
// down: the test waits for what it expects to happen, with a generous deadline, instead of sleeping a
// fixed time and hoping enough was rendered by then.

#include <SDL.h>

#include <chrono>
#include <functional>
#include <thread>

#include "audio_fixture.h"

namespace audiotest {
namespace {
using sky::AudioResult;

class DeviceLoss : public AudioTest {
protected:
  /// Delivers callbacks (and lets the engine notice a lost device) until `done` holds; false when
  /// `deadlineSeconds` of wall time pass first.
  bool PumpUntil(const std::function<bool()>& done, double deadlineSeconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
    while (true) {
      audio.DeliverCallbacks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  size_t Beats() const { return Of(sky::kCallbackMusicBeat).size(); }
};

TEST_F(DeviceLoss, ALostDeviceIsReopenedOnceAndTheMusicGoesOn) {
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  ASSERT_EQ(audio.Open(cfg), AudioResult::Success);
  ASSERT_NE(audio.DeviceId(), 0u);
  LoadOk("AudioTest");
  ASSERT_NE(Post("Play_Music", kObjA, sky::kCallbackMusicBeat), 0u);
  ASSERT_TRUE(PumpUntil([&] { return audio.SamplesRendered() > 0 && Beats() >= 1; }))
      << "the device pulls audio and the music beats (" << audio.SamplesRendered() << " frames, " << Beats()
      << " beats)";
  log.clear();
  const uint64_t before = audio.SamplesRendered();
  const size_t beatsBefore = Beats();

  // The device disappears beneath the engine, as when it is unplugged.
  SDL_CloseAudioDevice(audio.DeviceId());
  // Half a second of music after the loss, and a beat heard from it.
  const uint64_t wanted = before + static_cast<uint64_t>(0.5 * cfg.sampleRate);
  const bool resumed = PumpUntil([&] {
    return !Logged(sky::LogLevel::Warning).empty() && audio.SamplesRendered() >= wanted && Beats() > beatsBefore;
  });
  ASSERT_TRUE(resumed) << "after the loss: " << Logged(sky::LogLevel::Warning).size() << " warnings, "
                       << audio.SamplesRendered() - before << " frames, " << Beats() - beatsBefore << " beats";

  const auto warnings = Logged(sky::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("output device was lost"), std::string::npos) << warnings[0];
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
  EXPECT_FALSE(audio.DeviceDriver().empty()) << "an output is open again";
  EXPECT_EQ(audio.ActiveInstances(), 1) << "the music still plays";
  audio.Close();
}

}  // namespace
}  // namespace audiotest
