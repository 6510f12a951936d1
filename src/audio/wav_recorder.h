#pragma once
// Writes rendered output to a WAV file (16-bit PCM, stereo) through libsndfile. Main thread only.

#include <string>

typedef struct sf_private_tag SNDFILE;

namespace sky::audio {

class WavRecorder {
 public:
  WavRecorder() = default;
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  ~WavRecorder() { Close(); }

  /// Creates (truncates) `path`. False with `error` set when it cannot be written.
  bool Open(const std::string& path, int sampleRate, std::string& error);
  /// Appends `frames` interleaved stereo frames.
  void Write(const float* interleaved, int frames);
  /// Finishes the file (its header holds the length from then on). False when some samples or the
  /// header could not be written since Open (a full disk): the file is incomplete.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  SNDFILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

}  // namespace sky::audio
