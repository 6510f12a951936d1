#include "audio/sample_data.h"

#include <cmath>
#include <samplerate.h>
#include <sndfile.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/input_file.h"

namespace sky::audio {
namespace {

// What a sample file's header may say. The header sizes what is allocated (the decoded frames, and
// their conversion to the engine's rate, which grows with the ratio of the rates): it is checked
// against these bounds and the file's own size before anything is allocated from it.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
constexpr double kMaxSampleSeconds = 120;
constexpr int64_t kMaxSampleFileBytes = int64_t{256} << 20;

// Bytes one sample of a channel takes for the uncompressed encodings; 0 for the others.
int BytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

/// The header checks: channels, rate, length in time, and, for uncompressed audio, frames that the
/// file is large enough to hold. False with `error` saying what the header claims.
bool CheckSampleHeader(const SF_INFO& info, int64_t fileBytes, const std::string& path, std::string& error) {
  if (info.channels < 1 || info.channels > 2 || info.frames <= 0) {
    error = "sample file " + path + " must have 1 or 2 channels and at least one frame (its header says " +
            std::to_string(info.channels) + " channels, " + std::to_string(info.frames) + " frames)";
    return false;
  }
  if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate) {
    error = "sample file " + path + ": its header says " + std::to_string(info.samplerate) +
            " Hz; a sample rate from " + std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
            " Hz is expected";
    return false;
  }
  if (static_cast<double>(info.frames) > kMaxSampleSeconds * info.samplerate) {
    error = "sample file " + path + ": its header says " + std::to_string(info.frames) + " frames at " +
            std::to_string(info.samplerate) + " Hz, longer than the " +
            std::to_string(static_cast<int>(kMaxSampleSeconds)) + " s a sample may last";
    return false;
  }
  if (const int bytes = BytesPerSample(info.format);
      bytes > 0 && info.frames > fileBytes / (static_cast<int64_t>(bytes) * info.channels)) {
    error = "sample file " + path + ": its header says " + std::to_string(info.frames) + " frames of " +
            std::to_string(info.channels) + " x " + std::to_string(bytes * 8) + " bits, more than its " +
            std::to_string(fileBytes) + " bytes hold";
    return false;
  }
  return true;
}

// Sample-rate conversion of interleaved frames with libsamplerate's best converter. The shipped
// sounds are at the engine's rate and need none; a file at another rate costs about 30 ms per second
// of mono sound (its channels are converted as they are, before a mono file is widened to stereo).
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
  if (int err = src_simple(&d, SRC_SINC_BEST_QUALITY, channels); err != 0) {
    error = src_strerror(err);
    return false;
  }
  out.resize(static_cast<size_t>(d.output_frames_gen) * static_cast<size_t>(channels));
  outFrames = d.output_frames_gen;
  return true;
}

}  // namespace

AudioResult LoadSampleFile(const std::string& path, int sampleRate, SampleData& out, std::string& error) {
  std::string why;
  int64_t fileBytes = 0;
  const int fd = OpenInputFile(path, why, &fileBytes);
  if (fd < 0) {
    const bool missing = why == "no such file";
    error = missing ? "sample file not found: " + path : "sample file " + path + " " + why;
    return missing ? AudioResult::FileNotFound : AudioResult::InvalidFile;
  }
  if (fileBytes > kMaxSampleFileBytes) {
    ::close(fd);
    error = "sample file " + path + " is " + std::to_string(fileBytes) + " bytes, more than the " +
            std::to_string(kMaxSampleFileBytes) + " allowed";
    return AudioResult::InvalidFile;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, /*close_desc=*/SF_TRUE);
  if (!f) {
    // libsndfile's own words ("Internal error : SF_INFO struct incomplete.") say nothing to whoever
    // made the file; what it is and what the game reads does.
    error = "cannot read sample file " + path + ": it is not a sound file the game reads (WAV, FLAC, Ogg or AIFF); "
            "save it again as a WAV";
    return AudioResult::InvalidFile;
  }
  if (!CheckSampleHeader(info, fileBytes, path, error)) {
    sf_close(f);
    return AudioResult::InvalidFile;
  }
  std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
  sf_close(f);
  if (got <= 0) {
    error = "sample file " + path + " holds no readable audio";
    return AudioResult::InvalidFile;
  }
  // A float file can hold anything: one NaN or infinity would play as a full-scale burst.
  for (size_t i = 0, n = static_cast<size_t>(got) * static_cast<size_t>(info.channels); i < n; ++i)
    if (!std::isfinite(raw[i])) {
      error = "sample file " + path + " holds values that are not sound (NaN or infinite) at frame " +
              std::to_string(i / static_cast<size_t>(info.channels)) + ": save it again from the sound editor";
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
    if (frames <= 0) {
      error = "sample file " + path + ": its " + std::to_string(got) + " frames at " + std::to_string(info.samplerate) +
              " Hz are too short to play at " + std::to_string(sampleRate) + " Hz";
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
