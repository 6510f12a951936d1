#pragma once
// Decoded sample files, held in memory at the engine's rate while their bank is loaded.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace sky::audio {

/// Interleaved stereo frames at the engine's sample rate. Mono files are copied to both channels.
struct SampleData {
  std::vector<float> frames;
  int64_t frameCount = 0;
};

/// Decodes `path` (any format libsndfile reads) and converts it to `sampleRate`. Returns Success,
/// FileNotFound or InvalidFile with `error` saying what is wrong. Allocates; call it when a bank loads.
AudioResult LoadSampleFile(const std::string& path, int sampleRate, SampleData& out, std::string& error);

}  // namespace sky::audio
