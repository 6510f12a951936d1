#pragma once
// The master bus limiter: a look-ahead peak limiter that keeps the output's true peak (the peak of
// the signal a converter reconstructs between the samples, estimated by 4x oversampling) at or under
// a ceiling. It delays the signal by `kLatencyFrames` and lowers the gain ahead of every peak over the
// ceiling, so that the gain has reached its value when the peak comes out; it lets go over
// `releaseSeconds`. Below the ceiling it is a plain delay. Mixer thread only: no allocation, no lock.
//
// The detector works on runs of up to `kRun` frames: a run whose samples are all too quiet for any
// point between them to reach the ceiling (bounded by the filter's absolute sum) skips the
// oversampling, and the others are oversampled a run at a time, many frames side by side, each
// frame's filter sum taken in the same order as one frame alone would.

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
  static constexpr int kRun = 64;

  /// Fills `peak_[0..count)` with the detected peak of each frame of the run now in `input_`.
  void DetectRun(int count);
  /// Writes `count` frames of the delayed signal to `frames` with the gain applied, given the peaks
  /// of the frames detected in `peak_`.
  void GainRun(float* frames, int count);

  float ceiling_ = 1;
  float threshold_ = 1;  // the ceiling less the detector's own error
  float quietBelow_ = 1;  // a run whose samples all stay under this cannot reach `threshold_`
  double releaseCoef_ = 0;
  float fir_[3][kTaps] = {};  // phases 1/4, 2/4, 3/4 of the interpolating filter
  // Per channel, the last kTaps - 1 input samples (oldest first) followed by the run's, and one
  // sample of room that the detector's loudness check reads.
  float input_[2][kTaps + kRun] = {};
  float peak_[kRun] = {};
  // Per channel, the last kDelay input samples (oldest first) followed by the run's: frame k of the
  // run leaves as delayed_[ch][k].
  float delayed_[2][kDelay + kRun] = {};
  // The least gain needed over the look-ahead, by an ascending run of minima (Lemire's wedge): the
  // frames whose needed gain may still become the least, in order, with the least first.
  float wedgeGain_[kLookAhead] = {};
  uint32_t wedgeFrame_[kLookAhead] = {};
  int wedgeHead_ = 0;
  int wedgeSize_ = 0;
  uint32_t frame_ = 0;  // frames detected so far (wraps)
  double released_ = 1;  // minimum over the look-ahead, rising at the release pace
  double boxSum_ = kLookAhead;  // moving sum of `released_` over kLookAhead frames
  double box_[kLookAhead] = {};
  int boxPos_ = 0;
  double smoothed_ = 1;
  uint32_t sinceResum_ = 0;
  int unity_ = kLookAhead;  // frames in a row whose released gain was 1 (counting stops at no limit)
};

}  // namespace sky::audio
