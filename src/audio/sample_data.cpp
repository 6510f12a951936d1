#include "audio/sample_data.h"

#include <samplerate.h>
#include <sndfile.h>

#include <filesystem>

namespace sky::audio {

namespace {

// Sample-rate conversion of interleaved frames. libsamplerate's medium-quality sinc converter: against
// its best-quality one, the shipped voices (44.1 kHz) come out within 94 to 97 dB, the largest
// difference at -104 dBFS, below the last bit of their 16-bit source, at about a quarter of the cost
// (the best converter took a third of the first composition's start-up).
bool ConvertRate(const std::vector<float>& in, int channels, sf_count_t frames, double ratio, std::vector<float>& out,
                 sf_count_t& outFrames, std::string& error) {
  const long capacity = static_cast<long>(static_cast<double>(frames) * ratio) + 16;
  out.assign(static_cast<size_t>(capacity) * static_cast<size_t>(channels), 0.0f);
  SRC_DATA d{};
  d.data_in = in.data();
  d.input_frames = static_cast<long>(frames);
  d.data_out = out.data();
  d.output_frames = capacity;
  d.src_ratio = ratio;
  if (int err = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, channels); err != 0) {
    error = src_strerror(err);
    return false;
  }
  out.resize(static_cast<size_t>(d.output_frames_gen) * static_cast<size_t>(channels));
  outFrames = d.output_frames_gen;
  return true;
}

}  // namespace

AudioResult LoadSampleFile(const std::string& path, int sampleRate, SampleData& out, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "sample file not found: " + path;
    return AudioResult::FileNotFound;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    error = "cannot read sample file " + path + ": " + sf_strerror(nullptr);
    return AudioResult::InvalidFile;
  }
  if (info.channels < 1 || info.channels > 2 || info.frames <= 0) {
    sf_close(f);
    error = "sample file " + path + " must have 1 or 2 channels and at least one frame";
    return AudioResult::InvalidFile;
  }
  std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
  sf_close(f);
  if (got <= 0) {
    error = "sample file " + path + " holds no readable audio";
    return AudioResult::InvalidFile;
  }
  // Convert first, then widen to stereo: a mono file is converted once, not twice.
  std::vector<float> converted;
  sf_count_t frames = got;
  if (info.samplerate != sampleRate) {
    if (!ConvertRate(raw, info.channels, got, static_cast<double>(sampleRate) / info.samplerate, converted, frames,
                     error)) {
      error = "cannot convert " + path + " to " + std::to_string(sampleRate) + " Hz: " + error;
      return AudioResult::InvalidFile;
    }
  } else {
    converted = std::move(raw);
  }
  if (info.channels == 2) {
    converted.resize(static_cast<size_t>(frames) * 2);
    out.frames = std::move(converted);
  } else {
    out.frames.resize(static_cast<size_t>(frames) * 2);
    for (sf_count_t i = 0; i < frames; ++i)
      out.frames[static_cast<size_t>(i) * 2] = out.frames[static_cast<size_t>(i) * 2 + 1] = converted[static_cast<size_t>(i)];
  }
  out.frameCount = frames;
  return AudioResult::Success;
}

}  // namespace sky::audio
