#pragma once
// The audio trace (`--audio-trace FILE`): one JSON line per post, switch, parameter change, callback,
// bank load or unload and stop, stamped with the game clock and the frame:
//   {"t": <game clock>, "frame": N, "op": "post"|"switch"|"param"|"callback"|"bank"|"stop", ...}
// Main thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/audio.h"

namespace sky::audio {

class AudioTrace {
 public:
  AudioTrace() = default;
  AudioTrace(const AudioTrace&) = delete;
  AudioTrace& operator=(const AudioTrace&) = delete;
  ~AudioTrace() { Close(); }

  /// Opens (truncates) `path`. False when it cannot be written.
  bool Open(const std::string& path);
  /// False when some line could not be written since Open (the trace stopped there).
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  void SetFrame(uint64_t frame, double gameClock) {
    frame_ = frame;
    clock_ = gameClock;
  }

  void Post(std::string_view event, std::string_view object, AudioObjectId objectId, PlayingId playingId,
            CallbackKinds kinds, AudioResult result);
  void Switch(std::string_view group, std::string_view value, std::string_view object, AudioObjectId objectId,
              AudioResult result);
  void Parameter(std::string_view name, float value, std::string_view object, AudioObjectId objectId,
                 AudioResult result);
  void Callback(CallbackKind kind, std::string_view event, std::string_view object, PlayingId playingId,
                uint64_t sampleTime, int beat, int bar);
  void BankOp(std::string_view action, std::string_view bank, uint32_t bankId, AudioResult result);
  void Stop(AudioResult result);

  /// Name of a callback kind as the trace writes it: "beat", "bar", "end".
  static const char* KindName(CallbackKind kind);

 private:
  FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  uint64_t frame_ = 0;
  double clock_ = 0;
};

}  // namespace sky::audio
