// The output device going away in the middle of a run: the engine says so once, the music and its
// beats go on, and the device is tried again until it opens (here SDL's dummy driver stands for the
// sound card; a driver that does not exist, for a sound server that is down).
//
// The device pulls audio on SDL's own thread at the pace of real time, which a loaded machine slows
// down: the test waits for what it expects to happen, with a generous deadline, instead of sleeping a
// fixed time and hoping enough was rendered by then.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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


// The device stays away for a while (its sound server restarting), then comes back: the engine keeps
// trying it, and the sound resumes where the music has got to by then, without a restart.
TEST_F(DeviceLoss, ADeviceThatComesBackIsFoundAgainAndResumesInTimeWithTheMusic) {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  const std::string before = driver ? driver : "";
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.device = true;
  ASSERT_EQ(audio.Open(cfg), AudioResult::Success);
  const std::string real = audio.DeviceDriver();
  ASSERT_FALSE(real.empty());
  LoadOk("AudioTest");
  ASSERT_NE(Post("Play_Music", kObjA, sky::kCallbackMusicBeat), 0u);
  ASSERT_TRUE(PumpUntil([&] { return audio.SamplesRendered() > 0 && Beats() >= 1; }));
  log.clear();

  // Gone, and no driver can be opened meanwhile.
  ::setenv("SDL_AUDIODRIVER", "skyloop_no_such_driver", 1);
  SDL_CloseAudioDevice(audio.DeviceId());
  const auto lostAt = std::chrono::steady_clock::now();
  const uint64_t framesAtLoss = audio.SamplesRendered();
  const size_t beatsAtLoss = Beats();
  auto wallFrames = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - lostAt).count() * cfg.sampleRate;
  };
  // Three tries' worth of time: still away, and the music goes on by the clock.
  const double away = 3 * sky::audio::AudioSystem::kDeviceRetrySeconds + 0.5;
  bool lostAllAlong = true;
  ASSERT_TRUE(PumpUntil([&] {
    lostAllAlong = lostAllAlong && audio.DeviceLostNow();
    return wallFrames() >= away * cfg.sampleRate;
  }));
  EXPECT_TRUE(lostAllAlong);
  EXPECT_TRUE(audio.DeviceDriver().empty());
  EXPECT_GT(Beats(), beatsAtLoss) << "the beats go on while nothing is heard";
  EXPECT_NEAR(static_cast<double>(audio.SamplesRendered() - framesAtLoss), wallFrames(), 0.25 * cfg.sampleRate)
      << "the music keeps the time of the wall clock";

  // Back: found at the next try, without anything asked of the engine.
  if (before.empty())
    ::unsetenv("SDL_AUDIODRIVER");
  else
    ::setenv("SDL_AUDIODRIVER", before.c_str(), 1);
  ASSERT_TRUE(PumpUntil([&] { return !audio.DeviceLostNow(); },
                        4 * sky::audio::AudioSystem::kDeviceRetrySeconds + 10));
  EXPECT_EQ(audio.DeviceDriver(), real);
  EXPECT_NE(audio.DeviceId(), 0u);
  const auto infos = Logged(sky::LogLevel::Info);
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(),
                          [](const std::string& l) { return l.find("output device is back") != std::string::npos; }));
  const auto warnings = Logged(sky::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u) << "the loss is said once, not at every try";
  EXPECT_NE(warnings[0].find("output device was lost"), std::string::npos) << warnings[0];
  // The device pulls the music on from where the clock had got: half a second more of it, beats too.
  const uint64_t backAt = audio.SamplesRendered();
  const size_t beatsBack = Beats();
  ASSERT_TRUE(PumpUntil([&] { return audio.SamplesRendered() >= backAt + cfg.sampleRate / 2 && Beats() > beatsBack; }));
  EXPECT_LT(static_cast<double>(audio.SamplesRendered() - framesAtLoss), wallFrames() + 0.25 * cfg.sampleRate)
      << "no jump ahead of the music's time at the return";
  EXPECT_EQ(audio.ActiveInstances(), 1) << "the music still plays";
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
  audio.Close();
}

}  // namespace
}  // namespace audiotest
