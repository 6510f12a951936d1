#include "audio/wav_recorder.h"

#include <sndfile.h>

#include <cerrno>

#include "platform/log.h"
#include "platform/output_failure.h"

namespace sky::audio {

bool WavRecorder::Open(const std::string& path, int sampleRate, std::string& error) {
  Close();
  failed_ = false;
  path_ = path;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  // Values beyond full scale are clipped instead of wrapping around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

void WavRecorder::Write(const float* interleaved, int frames) {
  if (!file_ || frames <= 0 || failed_) return;
  errno = 0;
  if (sf_writef_float(file_, interleaved, frames) == frames) return;
  // Said at once; Close() reports it again.
  failed_ = true;
  ReportOutputFailure(OutputFailureText("the recording's sound", path_, errno,
                                        "the session goes on, but the sound is recorded only up to here"));
}

bool WavRecorder::Close() {
  if (!file_) return !failed_;
  // The header's lengths are written here; a failure to write them is an error of the file too.
  sf_write_sync(file_);
  if (sf_error(file_) != SF_ERR_NO_ERROR) failed_ = true;
  if (sf_close(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace sky::audio
