/*
 * Measures interleaved stereo buffers, writes test WAV files and drives the audio engine in step
 * with the headless runtime. OpenAudio must come before Frames, because it opens the engine and
 * installs the audio step through which each runtime frame renders one block. That step hands the
 * block to onFrame, appends it to the captured output if capture is on, and only then delivers
 * callbacks.
 */
#include "audio_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace audiotest {

double Rms(const std::vector<float>& s, uint64_t from, uint64_t to) {
  // Positions count stereo frames, so 1600 floats allow at most frame 800; an end past the buffer
  // is cut back.
  to = std::min<uint64_t>(to, s.size() / 2);
  // Leaves before the unsigned subtraction below could wrap or divide by zero.
  if (to <= from) return 0;
  double sum = 0;
  for (uint64_t i = 2 * from; i < 2 * to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

int64_t FirstAbove(const std::vector<float>& s, uint64_t from, uint64_t to, float threshold) {
  to = std::min<uint64_t>(to, s.size() / 2);
  for (uint64_t f = from; f < to; ++f)
    if (std::fabs(s[2 * f]) > threshold || std::fabs(s[2 * f + 1]) > threshold) return static_cast<int64_t>(f);
  return -1;
}

void WriteWav(const std::string& path, const std::vector<float>& samples, int rate) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  // Clamping keeps the scaled value within 16 bits: 0.5 becomes 16384, and 1.5 becomes 32767
  // instead of wrapping.
  for (float s : samples) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
}

void AudioTest::SetUp() {
  EngineTest::SetUp();
  heard.reserve(4096);
}

void AudioTest::TearDown() {
  // Unregisters the engine before closing it, so the global pointer never refers to a closed one.
  sky::SetAudio(nullptr);
  audio.Close();
  EngineTest::TearDown();
}

void AudioTest::OpenAudio(const std::string& contentRoot, const std::string& soundfont, float outputGainDb) {
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = contentRoot;
  cfg.sampleRate = kRate;
  cfg.soundfont = soundfont;
  cfg.outputGainDb = outputGainDb;
  ASSERT_EQ(audio.Open(cfg), sky::AudioResult::Success);
  sky::SetAudio(&audio);
  rt().audioStep = [this] {
    // Read before rendering, which advances the count, so onFrame gets the position of the block's
    // first sample.
    const uint64_t first = audio.SamplesRendered();
    audio.RenderOffline(frame_.data(), kFrameSamples);
    if (onFrame) onFrame(frame_.data(), first);
    if (capture_) out.insert(out.end(), frame_.begin(), frame_.end());
    audio.DeliverCallbacks();
  };
}

uint32_t AudioTest::LoadOk(const std::string& bank) {
  uint32_t id = 0;
  EXPECT_EQ(audio.LoadBank(bank, &id), sky::AudioResult::Success) << bank;
  return id;
}

void AudioTest::Frames(int n) {
  for (int i = 0; i < n; ++i) {
    audio.SetFrameInfo(rt().frame, rt().gameClock);
    rt().Step();
  }
  // What the main thread posts between frames belongs to the next frame.
  audio.SetFrameInfo(rt().frame, rt().gameClock);
}

std::vector<Heard> AudioTest::Of(sky::CallbackKind kind) const {
  std::vector<Heard> r;
  for (const Heard& h : heard)
    if (h.info.kind == kind) r.push_back(h);
  return r;
}

int AudioTest::LoggedContaining(const std::string& text) const {
  int n = 0;
  for (auto& [level, line] : log) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace audiotest
