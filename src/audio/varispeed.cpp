#include "audio/varispeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/synth.h"

namespace sky::audio {
namespace {
// Below this speed the music also fades out, so that reaching standstill does not click.
constexpr double kFadeSpeed = 0.03;
double GainFor(double speed) { return std::min(1.0, speed / kFadeSpeed); }
}  // namespace

Varispeed::~Varispeed() { delete[] fifo_; }

bool Varispeed::Init(int sampleRate, double glideSeconds) {
  sampleRate_ = sampleRate;
  glideFrames_ = std::max(1.0, glideSeconds * sampleRate);
  target_ = 1;
  stepPerFrame_ = 0;
  fifoCapacity_ = 8 * kBlockFrames;
  fifo_ = new float[static_cast<size_t>(fifoCapacity_) * 2]();
  speed_ = 1;
  readPos_ = 0;
  return true;
}

// Slides the unplayed frames to the front, so the next one is always at `fifo_[0]`; source and
// destination may overlap, hence memmove.
void Varispeed::Consume(int frames) {
  frames = std::min(frames, fifoFrames_);
  if (frames <= 0) return;
  std::memmove(fifo_, fifo_ + 2 * frames, sizeof(float) * 2 * static_cast<size_t>(fifoFrames_ - frames));
  fifoFrames_ -= frames;
}

void Varispeed::Produce(float* out, int frames, uint64_t outputSample, double targetSpeed,
                        MusicBlockSource& source) {
  targetSpeed = std::clamp(targetSpeed, 0.0, 4.0);
  const double prev = speed_;
  if (targetSpeed != target_) {
    target_ = targetSpeed;
    stepPerFrame_ = std::fabs(targetSpeed - prev) / glideFrames_;
  }
  const double step = stepPerFrame_ * frames;
  double next = targetSpeed;
  if (next > prev + step) next = prev + step;
  if (next < prev - step) next = prev - step;
  speed_ = next;

  if (next == 1.0 && prev == 1.0) {
    // Pass-through: the blocks as rendered, from the whole frame the reading reached.
    Consume(static_cast<int>(readPos_));
    readPos_ = 0;
    if (fifoFrames_ == 0 && frames == kBlockFrames) {  // a block straight through, as it always is at speed 1
      source.RenderMusicBlock(out, static_cast<double>(outputSample), 1.0);
      return;
    }
    while (fifoFrames_ < frames && fifoFrames_ + kBlockFrames <= fifoCapacity_) {
      source.RenderMusicBlock(fifo_ + 2 * fifoFrames_, static_cast<double>(outputSample + fifoFrames_), 1.0);
      fifoFrames_ += kBlockFrames;
    }
    const int n = std::min(frames, fifoFrames_);
    std::memcpy(out, fifo_, sizeof(float) * 2 * static_cast<size_t>(n));
    if (n < frames) std::memset(out + 2 * n, 0, sizeof(float) * 2 * static_cast<size_t>(frames - n));
    Consume(n);
    return;
  }
  if (prev < kMinSpeed && next < kMinSpeed) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    return;
  }
  // The speed moves sample by sample from the last block's to this one's; each output frame is read
  // between two music frames (linear interpolation), and the reading advances by the speed.
  for (int i = 0; i < frames; ++i) {
    const double speed = prev + (next - prev) * (i + 1) / frames;
    int at = static_cast<int>(readPos_);
    while (at + 1 >= fifoFrames_) {
      if (fifoFrames_ + kBlockFrames > fifoCapacity_) {
        Consume(at);
        readPos_ -= at;
        at = 0;
        if (fifoFrames_ + kBlockFrames > fifoCapacity_) break;
      }
      const double perFrame = 1.0 / std::max(speed, kMinSpeed);
      source.RenderMusicBlock(fifo_ + 2 * fifoFrames_,
                              static_cast<double>(outputSample + static_cast<uint64_t>(i)) +
                                  (fifoFrames_ - readPos_) * perFrame,
                              perFrame);
      fifoFrames_ += kBlockFrames;
    }
    if (at + 1 >= fifoFrames_) {  // cannot happen with a fifo of two frames or more
      std::memset(out + 2 * i, 0, sizeof(float) * 2 * static_cast<size_t>(frames - i));
      break;
    }
    const double frac = readPos_ - at;
    const float g = static_cast<float>(GainFor(speed));
    for (int ch = 0; ch < 2; ++ch) {
      const float a0 = fifo_[2 * at + ch], a1 = fifo_[2 * (at + 1) + ch];
      out[2 * i + ch] = (a0 + static_cast<float>(frac) * (a1 - a0)) * g;
    }
    readPos_ += speed;
  }
  const int whole = std::min(static_cast<int>(readPos_), fifoFrames_);
  Consume(whole);
  readPos_ -= whole;
}

}  // namespace sky::audio
