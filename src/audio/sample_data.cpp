#include "audio/sample_data.h"

#include <samplerate.h>
#include <sndfile.h>

#include <filesystem>

namespace sky::audio {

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
  std::vector<float> stereo(static_cast<size_t>(got) * 2);
  for (sf_count_t i = 0; i < got; ++i) {
    const float l = raw[static_cast<size_t>(i) * info.channels];
    const float r = info.channels == 2 ? raw[static_cast<size_t>(i) * 2 + 1] : l;
    stereo[static_cast<size_t>(i) * 2] = l;
    stereo[static_cast<size_t>(i) * 2 + 1] = r;
  }
  if (info.samplerate == sampleRate) {
    out.frames = std::move(stereo);
    out.frameCount = got;
    return AudioResult::Success;
  }
  const double ratio = static_cast<double>(sampleRate) / info.samplerate;
  const long outFrames = static_cast<long>(static_cast<double>(got) * ratio) + 16;
  out.frames.assign(static_cast<size_t>(outFrames) * 2, 0.0f);
  SRC_DATA d{};
  d.data_in = stereo.data();
  d.input_frames = static_cast<long>(got);
  d.data_out = out.frames.data();
  d.output_frames = outFrames;
  d.src_ratio = ratio;
  if (int err = src_simple(&d, SRC_SINC_BEST_QUALITY, 2); err != 0) {
    error = "cannot convert " + path + " to " + std::to_string(sampleRate) + " Hz: " + src_strerror(err);
    return AudioResult::InvalidFile;
  }
  out.frames.resize(static_cast<size_t>(d.output_frames_gen) * 2);
  out.frames.shrink_to_fit();
  out.frameCount = d.output_frames_gen;
  return AudioResult::Success;
}

}  // namespace sky::audio
