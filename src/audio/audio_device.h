#pragma once
// The audio output of a window run. Natively the SDL2 audio device: with no usable sound card it
// falls back to SDL's dummy driver, which pulls audio at the real-time pace without playing it; the
// render function runs on SDL's audio thread. In the browser (audio_device_web.cpp) an AudioWorklet
// plays what the main thread renders ahead into its queue (`Pump`), so that a slow frame does not
// starve it. Open, Close and Pump on the main thread.

#include <cstdint>
#include <string>

namespace sky::audio {

class AudioDevice {
 public:
  using RenderFunction = void (*)(void* user, float* interleavedStereo, int frames);

  AudioDevice() = default;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  ~AudioDevice() { Close(); }

  /// Opens and starts the device: float stereo at `sampleRate`, `bufferFrames` per callback. Returns
  /// false when not even the dummy driver works. `warning` says what fell back, if anything. SDL's
  /// driver is the one SDL_AUDIODRIVER names (or its default) at each call: the dummy driver stands in
  /// for one open only.
  bool Open(int sampleRate, int bufferFrames, RenderFunction render, void* user, std::string& warning);
  /// Opens the real device only (no dummy in its place), paused: `Resume` starts it. May take a while
  /// (a sound server that does not answer): safe to call on a thread of its own while nothing else
  /// uses this device. False with `error` set.
  bool OpenReal(int sampleRate, int bufferFrames, RenderFunction render, void* user, std::string& error);
  void Resume();
  /// Frees what SDL keeps for the calling thread (its error text). A thread SDL did not start, such as
  /// the one that retries a lost device, calls it before it ends, or SDL's share of it is never freed.
  static void EndThread();
  /// Stops the device; after it returns the render function is not called any more.
  void Close();
  bool IsOpen() const { return device_ != 0; }
  /// True when the device was open and has gone away (unplugged, its server stopped): SDL stops a
  /// lost device, and a stopped device no longer pulls audio.
  bool Lost() const;
  /// SDL's id of the open device (0 when closed), for diagnostics and fault tests.
  unsigned int Id() const { return device_; }
  const std::string& Driver() const { return driver_; }

  /// Once per frame (main thread): in the browser, renders what the output will need before the
  /// next frames, by how long frames have lately taken, and `aheadSeconds` more when the main
  /// thread is about to be away that long; natively the device pulls by itself.
  void Pump(double aheadSeconds = 0);

 private:
  static void Callback(void* self, unsigned char* stream, int bytes);

  unsigned int device_ = 0;
  bool subsystem_ = false;
  std::string driver_;
  RenderFunction render_ = nullptr;
  void* user_ = nullptr;
#ifdef __EMSCRIPTEN__
  static void PumpTimer(void* self);
  long pumpTimer_ = 0;
  float scratch_[2 * 1024] = {};
#endif
};

}  // namespace sky::audio
