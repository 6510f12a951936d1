// Bank files: any bytes as banks/<name>.json are read into a bank or refused with a located message.
// Sample files named by the input resolve inside a scratch content folder that holds one short WAV.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/bank.h"
#include "audio/bank_loader.h"
#include "fuzz_support.h"

namespace {
std::string gRoot;

/// A 16-bit mono 22050 Hz WAV of `frames` frames of a square wave.
std::vector<uint8_t> TinyWav(uint32_t frames) {
  std::vector<uint8_t> w;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  tag("RIFF"); u32(36 + frames * 2); tag("WAVE");
  tag("fmt "); u32(16); u16(1); u16(1); u32(22050); u32(44100); u16(2); u16(16);
  tag("data"); u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) u16((i / 25) % 2 ? 0x2000 : 0xe000);
  return w;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = skyfuzz::ScratchRoot() + "/content";
  const auto wav = TinyWav(2205);
  skyfuzz::WriteScratch("content/sounds/blip.wav", wav.data(), wav.size());
  skyfuzz::WriteScratch("content/sounds/voice/hello.wav", wav.data(), wav.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sky::audio::Bank bank;
  std::string error;
  const auto r = sky::audio::ParseBank(text, "banks/Fuzz.json", gRoot, "Fuzz", 48000, bank, error);
  if (r != sky::AudioResult::Success && error.find("banks/Fuzz.json") == std::string::npos) std::abort();
  return 0;
}
