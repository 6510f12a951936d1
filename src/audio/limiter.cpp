#include "audio/limiter.h"

#include <algorithm>
#include <cmath>

namespace sky::audio {

void Limiter::Init(int sampleRate, float ceilingDb, float releaseSeconds) {
  ceiling_ = std::pow(10.0f, ceilingDb / 20.0f);
  // Four points per sample find an inter-sample peak to within 0.1 dB of the true one; aim that much
  // under the ceiling.
  threshold_ = ceiling_ * std::pow(10.0f, -0.1f / 20.0f);
  releaseCoef_ = 1.0 - std::exp(-1.0 / (std::max(0.001f, releaseSeconds) * sampleRate));
  // A Kaiser-windowed sinc, split into the three phases between two samples.
  auto bessel0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 25; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  const double beta = 6.0;
  for (int p = 1; p <= 3; ++p) {
    const double frac = p / 4.0;
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) {
      // Tap k holds the sample at offset (k - kHalfTaps + 1) from the interpolated point's left one.
      const double t = (k - (kHalfTaps - 1)) - frac;
      const double sinc = t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
      const double w = (t / (kHalfTaps + 0.5));
      const double win = std::fabs(w) >= 1 ? 0 : bessel0(beta * std::sqrt(1 - w * w)) / bessel0(beta);
      fir_[p - 1][k] = static_cast<float>(sinc * win);
      sum += sinc * win;
    }
    for (int k = 0; k < kTaps; ++k) fir_[p - 1][k] = static_cast<float>(fir_[p - 1][k] / sum);
  }
  for (double& b : box_) b = 1;
  for (float& r : required_) r = 1;
  boxSum_ = kLookAhead;
}

float Limiter::PeakAround(int ch) const {
  // The sample between the two middle taps and the three points after it.
  const float* h = history_[ch];
  float peak = std::fabs(h[kHalfTaps - 1]);
  for (const auto& phase : fir_) {
    float v = 0;
    for (int k = 0; k < kTaps; ++k) v += phase[k] * h[k];
    peak = std::max(peak, std::fabs(v));
  }
  return peak;
}

void Limiter::Process(float* frames, int count) {
  for (int i = 0; i < count; ++i) {
    float* f = frames + 2 * i;
    float peak = 0;
    for (int ch = 0; ch < 2; ++ch) {
      float* h = history_[ch];
      for (int k = 0; k + 1 < kTaps; ++k) h[k] = h[k + 1];
      h[kTaps - 1] = f[ch];
      peak = std::max(peak, PeakAround(ch));
    }
    // The gain the detected frame needs, and the least of it over the look-ahead.
    required_[requiredPos_] = peak > threshold_ ? threshold_ / peak : 1.0f;
    requiredPos_ = (requiredPos_ + 1) % kLookAhead;
    float least = 1;
    for (float r : required_) least = std::min(least, r);
    // Falls at once, rises at the release pace; the moving average over the look-ahead then turns
    // the fall into a ramp that reaches the needed gain when the peak leaves the delay.
    released_ = std::min<double>(least, released_ + (1.0 - released_) * releaseCoef_);
    boxSum_ += released_ - box_[boxPos_];
    box_[boxPos_] = released_;
    boxPos_ = (boxPos_ + 1) % kLookAhead;
    if (++sinceResum_ >= 4096) {  // keep the running sum from drifting
      sinceResum_ = 0;
      boxSum_ = 0;
      for (double b : box_) boxSum_ += b;
    }
    smoothed_ = std::min(1.0, boxSum_ / kLookAhead);
    const float g = static_cast<float>(smoothed_);
    for (int ch = 0; ch < 2; ++ch) {
      const float out = delay_[ch][delayPos_];
      delay_[ch][delayPos_] = f[ch];
      f[ch] = out * g;
    }
    delayPos_ = (delayPos_ + 1) % kDelay;
  }
}

}  // namespace sky::audio
