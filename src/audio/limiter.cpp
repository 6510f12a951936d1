#include "audio/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
  // A run whose samples all stay under quietBelow_ cannot interpolate to more than the threshold:
  // no point of a phase exceeds the sum of its taps' magnitudes times the largest sample, and the
  // filter's float sums err by far less than the margin kept here.
  double widest = 1;
  for (const auto& phase : fir_) {
    double sum = 0;
    for (float c : phase) sum += std::fabs(c);
    widest = std::max(widest, sum);
  }
  quietBelow_ = static_cast<float>(threshold_ / (widest * (1 + 1e-4)));
  for (double& b : box_) b = 1;
  boxSum_ = kLookAhead;
}

void Limiter::DetectRun(int count) {
  // Frames side by side, kStride at a time: the compiler keeps the sums of a phase in vector
  // registers, and every frame's sum still runs over the taps in order.
  constexpr int kStride = 16;
  for (int s = 0; s < count; s += kStride) {
    const int n = std::min(kStride, count - s);
    // Whether any sample reaches quietBelow_ (a NaN does not), as flags or-ed together over the
    // whole stride's window and one sample more (a count the vectors divide). Past the end of a
    // short run the window holds older samples: they can only send the stride the long way, whose
    // peaks are exact.
    int loud = 0;
    for (const auto& channel : input_)
      for (int j = s; j < s + kStride + kTaps; ++j) loud |= std::fabs(channel[j]) >= quietBelow_ ? 1 : 0;
    if (!loud) {
      for (int t = 0; t < n; ++t) peak_[s + t] = 0;
      continue;
    }
    float peak[kStride] = {};
    for (const auto& channel : input_) {
      // Frame s + t sees the samples x[t .. t + kTaps): the sample between the two middle taps and
      // the three points after it.
      const float* x = channel + s;
      for (int t = 0; t < kStride; ++t) peak[t] = std::max(peak[t], std::fabs(x[t + kHalfTaps - 1]));
      for (const auto& phase : fir_) {
        float v[kStride] = {};
        for (int k = 0; k < kTaps; ++k) {
          const float c = phase[k];
          for (int t = 0; t < kStride; ++t) v[t] += c * x[t + k];
        }
        for (int t = 0; t < kStride; ++t) peak[t] = std::max(peak[t], std::fabs(v[t]));
      }
    }
    for (int t = 0; t < n; ++t) peak_[s + t] = peak[t];
  }
}

void Limiter::GainRun(float* frames, int count) {
  for (int i = 0; i < count; ++i) {
    float* f = frames + 2 * i;
    // The gain the detected frame needs, and the least of it over the look-ahead.
    const float peak = peak_[i];
    const float need = peak > threshold_ ? threshold_ / peak : 1.0f;
    if (need == 1.0f && unity_ >= kLookAhead) {
      // Nothing to limit in the look-ahead, and the gain has been fully released for as long: the
      // steps below would leave every value as it is (1 joins a wedge of 1s and a box of 1s, whose
      // sum stays put), so over the whole stretch of frames that need no limiting only the delay
      // and the counters move.
      int end = i + 1;
      for (; end < count; ++end) {
        const float p = peak_[end];
        if ((p > threshold_ ? threshold_ / p : 1.0f) != 1.0f) break;
      }
      const int stretch = end - i;
      wedgeGain_[wedgeHead_] = 1.0f;
      wedgeFrame_[wedgeHead_] = frame_ + static_cast<uint32_t>(stretch - 1);
      frame_ += static_cast<uint32_t>(stretch);
      wedgeSize_ = 1;
      boxPos_ = (boxPos_ + stretch) % kLookAhead;
      // The frame of the stretch at which the running sum is taken anew (none when past its end).
      const uint32_t untilResum = 4096 - sinceResum_;
      int resumAt = stretch;
      if (untilResum <= static_cast<uint32_t>(stretch)) {
        resumAt = static_cast<int>(untilResum) - 1;
        sinceResum_ = static_cast<uint32_t>(stretch) - untilResum;
      } else {
        sinceResum_ += static_cast<uint32_t>(stretch);
      }
      const float g = static_cast<float>(smoothed_);
      for (int k = i; k < i + resumAt; ++k) {
        f[2 * (k - i)] = delayed_[0][k] * g;
        f[2 * (k - i) + 1] = delayed_[1][k] * g;
      }
      if (resumAt < stretch) {
        boxSum_ = kLookAhead;  // the sum of kLookAhead ones
        smoothed_ = 1.0;
        for (int k = i + resumAt; k < end; ++k) {
          f[2 * (k - i)] = delayed_[0][k];  // times 1
          f[2 * (k - i) + 1] = delayed_[1][k];
        }
      }
      i = end - 1;
      continue;
    }
    if (wedgeSize_ > 0 && frame_ - wedgeFrame_[wedgeHead_] >= static_cast<uint32_t>(kLookAhead)) {
      wedgeHead_ = (wedgeHead_ + 1) % kLookAhead;  // out of the look-ahead
      --wedgeSize_;
    }
    while (wedgeSize_ > 0 && wedgeGain_[(wedgeHead_ + wedgeSize_ - 1) % kLookAhead] >= need) --wedgeSize_;
    const int back = (wedgeHead_ + wedgeSize_) % kLookAhead;
    wedgeGain_[back] = need;
    wedgeFrame_[back] = frame_++;
    ++wedgeSize_;
    const float least = wedgeGain_[wedgeHead_];
    // Falls at once, rises at the release pace; the moving average over the look-ahead then turns
    // the fall into a ramp that reaches the needed gain when the peak leaves the delay.
    released_ = std::min<double>(least, released_ + (1.0 - released_) * releaseCoef_);
    unity_ = released_ == 1.0 ? unity_ + 1 : 0;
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
    f[0] = delayed_[0][i] * g;
    f[1] = delayed_[1][i] * g;
  }
}

void Limiter::Process(float* frames, int count) {
  while (count > 0) {
    const int n = std::min(count, kRun);
    for (int i = 0; i < n; ++i) {
      input_[0][kTaps - 1 + i] = delayed_[0][kDelay + i] = frames[2 * i];
      input_[1][kTaps - 1 + i] = delayed_[1][kDelay + i] = frames[2 * i + 1];
    }
    DetectRun(n);
    GainRun(frames, n);
    for (auto& channel : input_) std::memmove(channel, channel + n, sizeof(float) * (kTaps - 1));
    for (auto& channel : delayed_) std::memmove(channel, channel + n, sizeof(float) * kDelay);
    frames += 2 * n;
    count -= n;
  }
}

}  // namespace sky::audio
