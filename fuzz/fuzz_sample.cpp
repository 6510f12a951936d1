// Sample files: any bytes at a sample's path are decoded (libsndfile reads WAV, AIFF, FLAC, Ogg and
// more) and converted to the engine's rate, or refused with a message that names the file. The header
// checks keep what a header claims from sizing an allocation; a refusal must say why.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/sample_data.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = skyfuzz::WriteScratch("content/sounds/fuzz.wav", data, size);
  sky::audio::SampleData sample;
  std::string error;
  const sky::AudioResult r = sky::audio::LoadSampleFile(path, 48000, sample, error);
  if (r == sky::AudioResult::Success) {
    // What was decoded is what the mixer will read: whole stereo frames, within the length limit.
    if (sample.frameCount <= 0 || sample.frames.size() != static_cast<size_t>(sample.frameCount) * 2) std::abort();
    if (sample.frameCount > int64_t{48000} * 121) std::abort();
  } else if (error.find(path) == std::string::npos) {
    std::abort();  // a refusal names the file
  }
  return 0;
}
