#pragma once
// The master bus limiter: a look-ahead peak limiter that keeps the output's true peak (the peak of
// the signal a converter reconstructs between the samples, estimated by 4x oversampling) at or under
// a ceiling. It delays the signal by `kLatencyFrames` and lowers the gain ahead of every peak over the
// ceiling, so that the gain has reached its value when the peak comes out; it lets go over
// `releaseSeconds`. Below the ceiling it is a plain delay. Mixer thread only: no allocation, no lock.

#include <cstdint>

namespace sky::audio {

class Limiter {
 public:
  /// Samples of look-ahead: the time the gain has to reach a peak (1 ms at 48 kHz).
  static constexpr int kLookAhead = 48;
  /// Half the length of the oversampling filter: the detector sees a sample this much later.
  static constexpr int kHalfTaps = 16;
  static constexpr int kLatencyFrames = kLookAhead - 1 + kHalfTaps;

  /// `ceilingDb` is the true peak allowed (dBTP).
  void Init(int sampleRate, float ceilingDb, float releaseSeconds = 0.15f);
  /// Limits `frames` interleaved stereo frames in place.
  void Process(float* frames, int count);
  /// The gain applied to the last frame (1: no reduction).
  float Gain() const { return static_cast<float>(smoothed_); }

 private:
  static constexpr int kTaps = 2 * kHalfTaps;
  static constexpr int kDelay = kLatencyFrames;

  float PeakAround(int ch) const;

  float ceiling_ = 1;
  float threshold_ = 1;  // the ceiling less the detector's own error
  double releaseCoef_ = 0;
  float fir_[3][kTaps] = {};          // phases 1/4, 2/4, 3/4 of the interpolating filter
  float history_[2][kTaps] = {};      // last kTaps input samples per channel, oldest first
  float delay_[2][kDelay] = {};       // the signal, delayed
  int delayPos_ = 0;
  float required_[kLookAhead] = {};   // gain each detected frame needs, ring
  int requiredPos_ = 0;
  double released_ = 1;               // minimum over the look-ahead, rising at the release pace
  double boxSum_ = kLookAhead;        // moving sum of `released_` over kLookAhead frames
  double box_[kLookAhead] = {};
  int boxPos_ = 0;
  double smoothed_ = 1;
  uint32_t sinceResum_ = 0;
};

}  // namespace sky::audio
