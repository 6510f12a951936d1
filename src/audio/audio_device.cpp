// The native audio output: SDL2's device (the browser's is audio_device_web.cpp).
#include "audio/audio_device.h"

#include <SDL.h>

#include <cstdlib>

namespace sky::audio {

// Runs on SDL's audio thread. SDL passes a length in bytes while the render function counts stereo
// frames of two floats, so 2048 bytes are 256 frames. Reading the stream as floats is right only
// because both opens ask for AUDIO_F32SYS with two channels.
void AudioDevice::Callback(void* self, unsigned char* stream, int bytes) {
  auto* d = static_cast<AudioDevice*>(self);
  d->render_(d->user_, reinterpret_cast<float*>(stream), bytes / static_cast<int>(2 * sizeof(float)));
}

bool AudioDevice::OpenReal(int sampleRate, int bufferFrames, RenderFunction render, void* user, std::string& error) {
  // Closing first ends any callback of an earlier open, so `render_` and `user_` are not replaced
  // while the audio thread reads them.
  Close();
  render_ = render;
  user_ = user;
  SDL_AudioSpec want{};
  want.freq = sampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(bufferFrames);
  want.callback = &AudioDevice::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    subsystem_ = true;
    // The last argument allows no changes to the wanted format: SDL converts where the hardware
    // differs, and the callback gets float stereo at `sampleRate`.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device_ == 0) {
    // The error text is copied before the subsystem is quit, since later SDL calls may replace it.
    error = SDL_GetError();
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    return false;
  }
  const char* name = SDL_GetCurrentAudioDriver();
  driver_ = name ? name : "unknown";
  return true;
}

void AudioDevice::EndThread() { SDL_TLSCleanup(); }

void AudioDevice::Resume() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

bool AudioDevice::Open(int sampleRate, int bufferFrames, RenderFunction render, void* user, std::string& warning) {
  std::string firstError;
  if (OpenReal(sampleRate, bufferFrames, render, user, firstError)) {
    Resume();
    return true;
  }
  SDL_AudioSpec want{};
  want.freq = sampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(bufferFrames);
  want.callback = &AudioDevice::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  {
    // The environment variable is how SDL2 picks its driver at initialisation; what it said before
    // is put back, so that the next open tries the real driver again.
    const char* before = SDL_getenv("SDL_AUDIODRIVER");
    // The value is copied because the next SDL_setenv may invalidate the pointer. `before` itself
    // is later tested only for null, which tells an unset variable from an empty one.
    const std::string saved = before ? before : "";
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      subsystem_ = true;
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (before)
      SDL_setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
      ::unsetenv("SDL_AUDIODRIVER");
    if (device_ == 0) {
      warning = "no audio device (" + firstError + "); the dummy driver failed too (" + SDL_GetError() + ")";
      if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
      subsystem_ = false;
      return false;
    }
    warning = "no audio device (" + firstError + "); running on SDL's dummy driver, silent";
  }
  const char* name = SDL_GetCurrentAudioDriver();
  driver_ = name ? name : "unknown";
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

// A paused device has a status of its own, so one that OpenReal opened and Resume has not started
// does not count as lost.
bool AudioDevice::Lost() const { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

// SDL's audio thread pulls what it plays: there is nothing to pump.
void AudioDevice::Pump(double) {}

void AudioDevice::Close() {
  // SDL_CloseAudioDevice waits for a running callback to end, and the device goes before the
  // subsystem it belongs to. Both steps are guarded, so a second Close does nothing.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
}

}  // namespace sky::audio
