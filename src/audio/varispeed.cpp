#include "audio/varispeed.h"

#include <samplerate.h>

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

Varispeed::~Varispeed() {
  if (src_) src_delete(src_);
  delete[] fifo_;
}

bool Varispeed::Init(int sampleRate, double glideSeconds) {
  sampleRate_ = sampleRate;
  glideFrames_ = std::max(1.0, glideSeconds * sampleRate);
  target_ = 1;
  stepPerFrame_ = 0;
  int err = 0;
  // Linear interpolation: one frame of delay, so switching between pass-through and conversion
  // repeats or drops a single frame instead of jumping by a filter's length.
  src_ = src_new(SRC_LINEAR, 2, &err);
  fifoCapacity_ = 8 * kBlockFrames;
  fifo_ = new float[static_cast<size_t>(fifoCapacity_) * 2]();
  speed_ = 1;
  bypass_ = true;
  return src_ != nullptr;
}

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
  // The converter moves its ratio sample by sample from the last block's to this one's.
  const double step = stepPerFrame_ * frames;
  double next = targetSpeed;
  if (next > prev + step) next = prev + step;
  if (next < prev - step) next = prev - step;
  speed_ = next;

  if (next == 1.0) {
    bypass_ = true;
    while (fifoFrames_ < frames && fifoFrames_ + kBlockFrames <= fifoCapacity_) {
      source.RenderMusicBlock(fifo_ + 2 * fifoFrames_, static_cast<double>(outputSample + fifoFrames_), 1.0);
      fifoFrames_ += kBlockFrames;
    }
    const int n = std::min(frames, fifoFrames_);
    std::memcpy(out, fifo_, sizeof(float) * 2 * static_cast<size_t>(n));
    if (n < frames) std::memset(out + 2 * n, 0, sizeof(float) * 2 * static_cast<size_t>(frames - n));
    Consume(n);
    if (n > 0) {
      lastFrame_[0] = out[2 * n - 2];
      lastFrame_[1] = out[2 * n - 1];
    }
    return;
  }
  if (prev < kMinSpeed && next < kMinSpeed) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    return;
  }
  if (!src_) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    return;
  }
  if (bypass_) {
    // Restart the converter from the last frame already heard, so its first output continues it.
    bypass_ = false;
    src_reset(src_);
    SRC_DATA prime{};
    prime.data_in = lastFrame_;
    prime.input_frames = 1;
    prime.data_out = scratch_;
    prime.output_frames = kBlockFrames;
    prime.src_ratio = 1.0 / std::max(prev, kMinSpeed);
    src_process(src_, &prime);
  }
  const double ratio = 1.0 / std::max(next, kMinSpeed);
  int produced = 0;
  int stalls = 0;
  while (produced < frames) {
    if (fifoFrames_ == 0) {
      source.RenderMusicBlock(fifo_, static_cast<double>(outputSample + produced) + ratio, ratio);
      fifoFrames_ = kBlockFrames;
    }
    SRC_DATA d{};
    d.data_in = fifo_;
    d.input_frames = fifoFrames_;
    d.data_out = out + 2 * produced;
    d.output_frames = frames - produced;
    d.src_ratio = ratio;
    if (src_process(src_, &d) != 0) break;
    Consume(static_cast<int>(d.input_frames_used));
    produced += static_cast<int>(d.output_frames_gen);
    if (d.input_frames_used == 0 && d.output_frames_gen == 0) {
      if (++stalls > 4 || fifoFrames_ + kBlockFrames > fifoCapacity_) break;
      source.RenderMusicBlock(fifo_ + 2 * fifoFrames_,
                              static_cast<double>(outputSample + produced) + ratio * (fifoFrames_ + 1), ratio);
      fifoFrames_ += kBlockFrames;
    }
  }
  if (produced < frames)
    std::memset(out + 2 * produced, 0, sizeof(float) * 2 * static_cast<size_t>(frames - produced));
  if (frames > 0) {
    lastFrame_[0] = out[2 * frames - 2];
    lastFrame_[1] = out[2 * frames - 1];
  }
  const double g0 = GainFor(prev), g1 = GainFor(next);
  if (g0 < 1.0 || g1 < 1.0) {
    for (int i = 0; i < frames; ++i) {
      const float g = static_cast<float>(g0 + (g1 - g0) * (i + 1) / frames);
      out[2 * i] *= g;
      out[2 * i + 1] *= g;
    }
  }
}

}  // namespace sky::audio
