// The output device going away in the middle of a run: the engine opens an output again (here SDL's
// dummy driver, as on a machine without a sound card), says so once, and the music and its beats go on.

#include <SDL.h>

#include <chrono>
#include <thread>

#include "audio_fixture.h"

namespace audiotest {
namespace {
using sky::AudioResult;

class DeviceLoss : public AudioTest {};

void Pump(sky::audio::AudioSystem& audio, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    audio.DeliverCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(DeviceLoss, ALostDeviceIsReopenedOnceAndTheMusicGoesOn) {
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  ASSERT_EQ(audio.Open(cfg), AudioResult::Success);
  ASSERT_NE(audio.DeviceId(), 0u);
  LoadOk("AudioTest");
  ASSERT_NE(Post("Play_Music", kObjA, sky::kCallbackMusicBeat), 0u);
  Pump(audio, 0.3);
  log.clear();
  const uint64_t before = audio.SamplesRendered();
  ASSERT_GT(before, 0u) << "the device pulls audio";

  // The device disappears beneath the engine, as when it is unplugged.
  SDL_CloseAudioDevice(audio.DeviceId());
  Pump(audio, 0.6);

  const auto warnings = Logged(sky::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("output device was lost"), std::string::npos) << warnings[0];
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
  EXPECT_FALSE(audio.DeviceDriver().empty()) << "an output is open again";
  const uint64_t after = audio.SamplesRendered();
  EXPECT_GT(after, before + static_cast<uint64_t>(0.3 * cfg.sampleRate)) << "audio is pulled again";
  EXPECT_EQ(audio.ActiveInstances(), 1) << "the music still plays";
  audio.Close();
}

}  // namespace
}  // namespace audiotest
