#pragma once
// Varispeed of the music bus: the music is rendered in its own time, block by block, and played back
// faster or slower (pitch and tempo together, like tape): each output frame is read between two music
// frames, the reading advancing by the speed, which moves sample by sample. At speed exactly 1
// the blocks pass through untouched, so music time and output time stay sample-exact; below
// `kMinSpeed` the music stands still and nothing more is rendered. Mixer thread only, except Init.

#include <cstdint>

namespace sky::audio {

/// Renders music blocks on demand for the varispeed.
class MusicBlockSource {
 public:
  virtual ~MusicBlockSource() = default;
  /// Writes one block of `kBlockFrames` interleaved stereo frames of music to `dst`. Frame k will be
  /// heard at output sample `heardFirst + k * heardPerFrame` (an estimate while the speed is not 1).
  virtual void RenderMusicBlock(float* dst, double heardFirst, double heardPerFrame) = 0;
};

class Varispeed {
 public:
  static constexpr double kMinSpeed = 1.0 / 250.0;
  Varispeed() = default;
  Varispeed(const Varispeed&) = delete;
  Varispeed& operator=(const Varispeed&) = delete;
  ~Varispeed();

  /// Allocates the buffers. Each change of the target speed is glided to linearly over
  /// `glideSeconds`, sample by sample, so that a target set in steps (the transition lowers it every
  /// 0.1 s) is heard as one continuous slope instead of a pitch jump at every step.
  bool Init(int sampleRate, double glideSeconds);

  /// Produces `frames` (at most 4 blocks) interleaved stereo frames at output sample `outputSample`,
  /// moving the speed towards `targetSpeed` (clamped to 0..4).
  void Produce(float* out, int frames, uint64_t outputSample, double targetSpeed, MusicBlockSource& source);

  double Speed() const { return speed_; }

 private:
  void Consume(int frames);

  int sampleRate_ = 48000;
  double glideFrames_ = 1;
  double target_ = 1;
  double stepPerFrame_ = 0;
  double speed_ = 1;
  double readPos_ = 0;  // music frame (into the fifo) the next output frame is read at
  float* fifo_ = nullptr;  // interleaved stereo
  int fifoFrames_ = 0;
  int fifoCapacity_ = 0;
};

}  // namespace sky::audio
