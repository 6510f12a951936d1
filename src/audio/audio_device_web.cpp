// The browser's audio output. The page has one thread: the mixer renders on it, between and after
// frames, ahead of what is heard, into the queue of an AudioWorklet (web/audio_output.js) that plays
// it on the browser's audio thread. How far ahead (the lead) follows how long the main thread has
// lately been away between two pumps, so that a slow frame finds the queue still full: the lead is
// the price, paid in tap-to-sound latency. A wait the program sees coming (Pump's `aheadSeconds`)
// is rendered for beforehand instead of raising the lead. The worklet counts every time it ran dry
// (Module.skyloopAudio.stats()). Callbacks go, as natively, by what the output was handed (what a
// replay of the session plays by): in the browser a beat reaches the game about the lead before it
// is heard.
#include "audio/audio_device.h"

#include <emscripten/eventloop.h>

#include <algorithm>

extern "C" {
// web/audio_output.js
int skyOut_open(int sampleRate);
int skyOut_wanted(double aheadMs);
void skyOut_send(const float* interleavedStereo, int frames);
void skyOut_close();
}

namespace sky::audio {
namespace {
// Between frames the timer pumps too: a frame that is late to start does not empty the queue.
constexpr double kPumpIntervalMs = 4;
}  // namespace

bool AudioDevice::OpenReal(int sampleRate, int, RenderFunction render, void* user, std::string& error) {
  Close();
  render_ = render;
  user_ = user;
  if (!skyOut_open(sampleRate)) {
    error = "the browser has no AudioWorklet output at " + std::to_string(sampleRate) + " Hz";
    return false;
  }
  device_ = 1;
  driver_ = "audioworklet";
  return true;
}

bool AudioDevice::Open(int sampleRate, int bufferFrames, RenderFunction render, void* user, std::string& warning) {
  if (!OpenReal(sampleRate, bufferFrames, render, user, warning)) return false;
  Resume();
  return true;
}

// The page resumes the audio itself, at the player's first tap (browsers refuse before it): here the
// pump starts.
void AudioDevice::Resume() {
  if (device_ != 0 && pumpTimer_ == 0) pumpTimer_ = emscripten_set_interval(&AudioDevice::PumpTimer, kPumpIntervalMs, this);
}

void AudioDevice::PumpTimer(void* self) { static_cast<AudioDevice*>(self)->Pump(); }

void AudioDevice::Pump(double aheadSeconds) {
  if (device_ == 0 || pumpTimer_ == 0) return;
  int wanted = skyOut_wanted(1000 * aheadSeconds);
  constexpr int kScratchFrames = static_cast<int>(sizeof(scratch_) / sizeof(scratch_[0]) / 2);
  while (wanted > 0) {
    const int n = std::min(wanted, kScratchFrames);
    render_(user_, scratch_, n);
    skyOut_send(scratch_, n);
    wanted -= n;
  }
}

void AudioDevice::EndThread() {}

// An AudioContext is not lost while the page lives: a device that goes away is the browser's to
// follow (and a thread to try it again could not start here).
bool AudioDevice::Lost() const { return false; }

void AudioDevice::Close() {
  if (pumpTimer_ != 0) emscripten_clear_interval(pumpTimer_);
  pumpTimer_ = 0;
  if (device_ != 0) skyOut_close();
  device_ = 0;
}

}  // namespace sky::audio
