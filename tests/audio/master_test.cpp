// Sounds picked from a list (at random without an immediate repeat, or in turn), and the master
// bus: its look-ahead limiter keeps the true peak of the output under its ceiling whatever adds up.

#include <algorithm>
#include <cmath>

#include "audio/limiter.h"
#include "audio_fixture.h"

namespace audiotest {
namespace {

// Three short samples of distinct constant levels, so that the output tells which one played.
constexpr const char* kChoiceBank = R"({
  "sounds": {
    "T1": {"type": "sample", "file": "short.wav", "volume": 0.1, "exclusiveGroup": "Takes"},
    "T2": {"type": "sample", "file": "short.wav", "volume": 0.2, "exclusiveGroup": "Takes"},
    "T3": {"type": "sample", "file": "short.wav", "volume": 0.3, "exclusiveGroup": "Takes"}
  },
  "events": {
    "Random": [{"action": "playOneOf", "targets": ["T1", "T2", "T3"]}],
    "Turn": [{"action": "playOneOf", "targets": ["T1", "T2", "T3"], "order": "sequence"}],
    "Single": [{"action": "playOneOf", "targets": ["T2"]}]
  }
})";

class ChoiceTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    WriteWav(content.Root() + "/sounds/short.wav", std::vector<float>(kRate / 10, 1.0f));
    content.WriteFile("banks/Choice.json", kChoiceBank);
    OpenAudio(content.Root());
    LoadOk("Choice");
    Capture(30);
  }
  /// Posts the event and returns which take (1..3) was heard, 0 for none.
  int Heard(const std::string& event) {
    const size_t from = out.size();
    EXPECT_NE(Post(event, kObjA, sky::kCallbackEndOfEvent), 0u);
    Seconds(0.25);
    float peak = 0;
    for (size_t i = from; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    return static_cast<int>(std::lround(peak * 10));
  }
};

TEST_F(ChoiceTest, ARandomPickNeverRepeatsTheLastTakeAndReachesEveryTake) {
  int counts[4] = {};
  int last = -1;
  for (int k = 0; k < 60; ++k) {
    const int take = Heard("Random");
    ASSERT_GE(take, 1) << "post " << k;
    ASSERT_LE(take, 3) << "post " << k;
    EXPECT_NE(take, last) << "post " << k << " repeated the take before it";
    ++counts[take];
    last = take;
  }
  for (int t = 1; t <= 3; ++t) EXPECT_GE(counts[t], 10) << "take " << t;
  EXPECT_EQ(Of(sky::kCallbackEndOfEvent).size(), 60u) << "every post ends once its take has played";
}

TEST_F(ChoiceTest, ASequenceTakesEachInTurnAndAListOfOneAlwaysPlaysIt) {
  std::vector<int> takes;
  for (int k = 0; k < 7; ++k) takes.push_back(Heard("Turn"));
  EXPECT_EQ(takes, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Heard("Single"), 2);
}

TEST_F(ChoiceTest, TheSamePostsPickTheSameTakesRunAfterRun) {
  std::vector<int> first;
  for (int k = 0; k < 12; ++k) first.push_back(Heard("Random"));
  audio.Close();
  out.clear();
  OpenAudio(content.Root());
  LoadOk("Choice");
  std::vector<int> second;
  for (int k = 0; k < 12; ++k) second.push_back(Heard("Random"));
  EXPECT_EQ(first, second);
}

/// The true peak of interleaved stereo, estimated by 8x oversampling with a long windowed sinc (a
/// finer and independent estimate than the limiter's own).
double TruePeakDb(const std::vector<float>& stereo, size_t from) {
  constexpr int kOver = 8, kHalf = 24;
  double peak = 0;
  const size_t frames = stereo.size() / 2;
  for (int ch = 0; ch < 2; ++ch)
    for (size_t n = from + kHalf; n + kHalf < frames; ++n) {
      // Between samples the signal rises at most a few dB over its samples: only loud stretches can
      // hold the peak, and only they are oversampled.
      float near = 0;
      for (int k = -3; k <= 4; ++k) near = std::max(near, std::fabs(stereo[2 * (n + static_cast<size_t>(k)) + static_cast<size_t>(ch)]));
      if (near < 0.5f * peak || near < 0.25f) {
        peak = std::max(peak, static_cast<double>(std::fabs(stereo[2 * n + static_cast<size_t>(ch)])));
        continue;
      }
      for (int p = 0; p < kOver; ++p) {
        const double frac = static_cast<double>(p) / kOver;
        double v = 0;
        for (int k = -kHalf + 1; k <= kHalf; ++k) {
          const double t = k - frac;
          const double sinc = t == 0 ? 1 : std::sin(M_PI * t) / (M_PI * t);
          const double w = 0.5 + 0.5 * std::cos(M_PI * t / (kHalf + 1));
          v += stereo[2 * (n + static_cast<size_t>(k)) + static_cast<size_t>(ch)] * sinc * w;
        }
        peak = std::max(peak, std::fabs(v));
      }
    }
  return 20 * std::log10(std::max(peak, 1e-12));
}

TEST(LimiterTest, HoldsTheTruePeakOfSquareAndSineBurstsUnderTheCeilingAndPassesQuietSoundUntouched) {
  sky::audio::Limiter limiter;
  limiter.Init(kRate, -1.0f);
  // Quiet: a plain delay.
  std::vector<float> quiet(2 * 4000);
  for (size_t i = 0; i < quiet.size() / 2; ++i) quiet[2 * i] = quiet[2 * i + 1] = 0.3f * std::sin(0.01f * i);
  std::vector<float> q = quiet;
  limiter.Process(q.data(), static_cast<int>(q.size() / 2));
  const size_t d = sky::audio::Limiter::kLatencyFrames;
  for (size_t i = d; i < q.size() / 2; ++i) ASSERT_EQ(q[2 * i], quiet[2 * (i - d)]) << i;
  // Loud: a full-scale square at a quarter of the rate (its inter-sample peaks are 3 dB over its
  // samples) and a sine at 2.5 times full scale, after silence.
  std::vector<float> loud(2 * kRate, 0.0f);
  for (size_t i = 1000; i < 20000; ++i) loud[2 * i] = loud[2 * i + 1] = (i / 2) % 2 ? 1.0f : -1.0f;
  for (size_t i = 24000; i < 40000; ++i) loud[2 * i] = loud[2 * i + 1] = 2.5f * std::sin(0.3f * i);
  limiter.Process(loud.data(), static_cast<int>(loud.size() / 2));
  EXPECT_LE(TruePeakDb(loud, 0), -1.0);
  EXPECT_LT(limiter.Gain(), 1.0f) << "still letting go after the burst";
}

/// The limiter in its plainest form, one frame at a time: the 4x oversampling filter run on a
/// sliding history, the least needed gain searched over the whole look-ahead at every frame.
class PlainLimiter {
 public:
  static constexpr int kLookAhead = 48, kHalfTaps = 16, kTaps = 2 * kHalfTaps, kDelay = kLookAhead - 1 + kHalfTaps;
  PlainLimiter(int rate, float ceilingDb, float releaseSeconds = 0.15f) {
    threshold_ = std::pow(10.0f, ceilingDb / 20.0f) * std::pow(10.0f, -0.1f / 20.0f);
    releaseCoef_ = 1.0 - std::exp(-1.0 / (releaseSeconds * rate));
    auto bessel0 = [](double x) {
      double sum = 1, term = 1;
      for (int k = 1; k < 25; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
      }
      return sum;
    };
    for (int p = 1; p <= 3; ++p) {
      double sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double t = (k - (kHalfTaps - 1)) - p / 4.0;
        const double sinc = t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        const double w = t / (kHalfTaps + 0.5);
        const double win = std::fabs(w) >= 1 ? 0 : bessel0(6.0 * std::sqrt(1 - w * w)) / bessel0(6.0);
        fir_[p - 1][k] = static_cast<float>(sinc * win);
        sum += sinc * win;
      }
      for (float& c : fir_[p - 1]) c = static_cast<float>(c / sum);
    }
    for (double& b : box_) b = 1;
    for (float& r : required_) r = 1;
  }
  void Process(float* f, int count) {
    for (int i = 0; i < count; ++i, f += 2) {
      float peak = 0;
      for (int ch = 0; ch < 2; ++ch) {
        float* h = history_[ch];
        for (int k = 0; k + 1 < kTaps; ++k) h[k] = h[k + 1];
        h[kTaps - 1] = f[ch];
        peak = std::max(peak, std::fabs(h[kHalfTaps - 1]));
        for (const auto& phase : fir_) {
          float v = 0;
          for (int k = 0; k < kTaps; ++k) v += phase[k] * h[k];
          peak = std::max(peak, std::fabs(v));
        }
      }
      required_[frame_ % kLookAhead] = peak > threshold_ ? threshold_ / peak : 1.0f;
      float least = 1;
      for (float r : required_) least = std::min(least, r);
      released_ = std::min<double>(least, released_ + (1.0 - released_) * releaseCoef_);
      boxSum_ += released_ - box_[frame_ % kLookAhead];
      box_[frame_ % kLookAhead] = released_;
      if (++frame_ % 4096 == 0) {
        boxSum_ = 0;
        for (double b : box_) boxSum_ += b;
      }
      const float g = static_cast<float>(std::min(1.0, boxSum_ / kLookAhead));
      for (int ch = 0; ch < 2; ++ch) {
        const float out = delay_[ch][frame_ % kDelay];
        delay_[ch][frame_ % kDelay] = f[ch];
        f[ch] = out * g;
      }
    }
  }

 private:
  float threshold_ = 1;
  double releaseCoef_ = 0;
  float fir_[3][kTaps] = {};
  float history_[2][kTaps] = {};
  float delay_[2][kDelay] = {};
  float required_[kLookAhead] = {};
  double released_ = 1, boxSum_ = kLookAhead, box_[kLookAhead] = {};
  uint64_t frame_ = 0;
};

/// Interleaved stereo built stretch by stretch.
struct Material {
  std::vector<float> frames;
  template <typename Wave>
  Material& Add(int count, Wave&& wave) {
    for (int i = 0; i < count; ++i) {
      const auto [l, r] = wave(i);
      frames.push_back(l);
      frames.push_back(r);
    }
    return *this;
  }
  Material& Silence(int count) {
    return Add(count, [](int) { return std::pair{0.0f, 0.0f}; });
  }
};

TEST(LimiterTest, GivesWhatThePlainFormGivesOnHostileMaterialInAnyBlockSize) {
  using LR = std::pair<float, float>;
  // Within the band the detector reads true (up to some way under half the rate): full-scale
  // squares (at a quarter of the rate their inter-sample peaks are 3 dB over the samples), a sine
  // at a quarter of the rate a half sample off its peaks, steps from silence to full scale and
  // beyond, sines around the level where runs start being oversampled, a loud left beside a quiet
  // right. The output must also hold the ceiling.
  Material banded;
  banded.Silence(3000)
      .Add(5000, [](int i) { return LR{(i / 2) % 2 ? 1.0f : -1.0f, (i / 2) % 2 ? -1.0f : 1.0f}; })
      .Silence(1500)
      .Add(3000, [](int i) { return LR{(i / 4) % 2 ? 1.0f : -1.0f, (i / 4) % 2 ? 0.5f : -0.5f}; })
      .Silence(1500)
      .Add(4000, [](int i) {
        const float v = std::sin(0.5f * static_cast<float>(M_PI) * (static_cast<float>(i) + 0.5f));
        return LR{v, v};
      });
  for (float level : {1.0f, 2.0f, 0.6f, 4.0f}) banded.Silence(1500).Add(700, [&](int) { return LR{level, -level}; });
  for (float level = 0.3f; level < 1.3f; level += 0.05f)
    banded.Add(1200, [&](int i) { return LR{level * std::sin(0.7f * i), level * std::cos(0.13f * i)}; });
  banded.Silence(5000);
  // Broadband: a full-scale square at half the rate, switched to straight from a slower one, and
  // white noise bursts over full scale. The detector's four points per sample read such content up
  // to about 0.7 dB under its true peak, in either form, so here only the two forms are compared.
  uint32_t noise = 12345;
  Material broadband;
  broadband.Silence(1000)
      .Add(3000, [](int i) { return LR{(i / 2) % 2 ? 1.0f : -1.0f, 0.3f}; })
      .Add(3000, [](int i) { return LR{i % 2 ? 1.0f : -1.0f, -0.3f}; })
      .Add(6000, [&](int i) {
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        return LR{(i / 500) % 2 ? 1.5f * white : 0.2f * white, 0.01f * white};
      })
      .Silence(3000);

  for (const auto& [material, holdsCeiling] : {std::pair{&banded, true}, std::pair{&broadband, false}}) {
    SCOPED_TRACE(holdsCeiling ? "banded" : "broadband");
    const std::vector<float>& in = material->frames;
    const int frames = static_cast<int>(in.size() / 2);
    std::vector<float> expected = in;
    PlainLimiter plain(kRate, -1.2f);
    plain.Process(expected.data(), frames);
    for (int block : {1, 7, 64, 100, 256, 800}) {
      SCOPED_TRACE("blocks of " + std::to_string(block));
      sky::audio::Limiter limiter;
      limiter.Init(kRate, -1.2f);
      std::vector<float> got = in;
      for (int at = 0; at < frames; at += block) limiter.Process(got.data() + 2 * at, std::min(block, frames - at));
      double worst = 0;
      size_t where = 0;
      for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - expected[i]) > worst) {
          worst = std::fabs(got[i] - expected[i]);
          where = i / 2;
        }
      EXPECT_LE(worst, 1e-6) << "at frame " << where;
      if (holdsCeiling) {
        EXPECT_LE(TruePeakDb(got, 0), -1.2);
      }
    }
  }
}

TEST_F(AudioTest, EveryLayerOfAShippedCompositionAndAVoiceAtOnceStayUnderMinusOneDbTruePeak) {
  struct Compo {
    const char* bank;
    const char* prefix;
    std::vector<std::string> layers;
    const char* voice;
  };
  for (const Compo& c : {Compo{"FirstCompo", "FC_", {"Piano", "Mid", "Low", "Aeri", "Kick", "Street"}, "Voice_City"},
                         Compo{"SecondCompo", "SC_", {"Guitar", "Organ", "Bass", "Horns", "Drums", "Accordion"},
                               "Voice_Rain"}}) {
    SCOPED_TRACE(c.bank);
    OpenAudio(SKYLOOP_CONTENT_DIR, {}, sky::audio::kGameOutputGainDb);
    LoadOk(c.bank);
    const std::string p = c.prefix;
    Post(p + "Play_Music");
    for (const std::string& layer : c.layers) Post(p + "Unmute_" + layer);
    Capture(20);
    Seconds(2);
    Post(p + c.voice);
    Post(p + "Transition_Start");
    Seconds(12);
    double sum = 0;
    for (float v : out) sum += static_cast<double>(v) * v;
    EXPECT_GT(std::sqrt(sum / out.size()), 0.02) << "the composition plays";
    float samplePeak = 0;
    for (float v : out) samplePeak = std::max(samplePeak, std::fabs(v));
    EXPECT_GT(samplePeak, 0.7f) << "loud enough for the ceiling to be what holds it";
    EXPECT_LE(TruePeakDb(out, 0), -1.0);
    out.clear();
    audio.Close();
  }
}

}  // namespace
}  // namespace audiotest

namespace audiotest {
namespace {

// One held organ note, as steady a tone as the synthesizer gives, under a playback-speed parameter.
constexpr const char* kTapeBank = R"({
  "sounds": {"Tone": {"type": "notes", "program": 19, "reverb": 0, "lengthBeats": 64, "notes": [[0, "C4", 64, 100]]}},
  "music": {"M": {"tempo": 120, "lengthBars": 16, "layers": [{"name": "L", "sound": "Tone", "startLevel": 1}]}},
  "parameters": {"Speed": {"role": "playbackSpeed", "min": 0, "max": 1, "default": 1}},
  "events": {"Play": [{"action": "play", "target": "M"}]}
})";

/// The largest second difference (the high band of a click) of the left channel over [from, to).
double LargestCurve(const std::vector<float>& stereo, size_t from, size_t to) {
  double most = 0;
  for (size_t n = std::max<size_t>(from, 2); n < to && 2 * n < stereo.size(); ++n)
    most = std::max(most, std::fabs(static_cast<double>(stereo[2 * n]) - 2.0 * stereo[2 * (n - 1)] +
                                    stereo[2 * (n - 2)]));
  return most;
}

TEST_F(AudioTest, ATapeStopInStepsGlidesWithoutAClickAndEndsInSilence) {
  content.WriteFile("banks/Tape.json", kTapeBank);
  OpenAudio(content.Root());
  LoadOk("Tape");
  Post("Play");
  Capture(8);
  Seconds(2);
  const size_t steady = out.size() / 2;
  // As the transition does it: a step down every 0.1 s, from 1 to 0 in 1.5 s.
  for (int k = 1; k <= 15; ++k) {
    audio.SetGlobalParameter(sky::AudioNameId("Speed"), 1.0f - k / 15.0f);
    Seconds(0.1);
  }
  const size_t stopped = out.size() / 2;
  Seconds(1);
  const double own = LargestCurve(out, kRate, steady);
  ASSERT_GT(own, 1e-4) << "the tone plays";
  // Slower, the tone only falls in pitch: its second difference can only shrink, a click would
  // stand far out of it.
  EXPECT_LE(LargestCurve(out, steady, stopped + kRate / 10), own * 1.05);
  EXPECT_LT(Rms(out, stopped + kRate / 5, out.size() / 2), 1e-4) << "silent at standstill";
}

}  // namespace
}  // namespace audiotest
