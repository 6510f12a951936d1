#pragma once
// Reading a replay file, line by line, with the one set of checks that loading and recovery share,
// and the opening of a replay to read (also used by snapshots and by the writer's look at the replay
// it replaces).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/replay.h"

namespace skyloop::replay_format {

// Lines of a file descriptor, each at most kMaxReplayLineBytes, the whole at most kMaxReplayBytes.
class LineReader {
public:
  explicit LineReader(int fd) : fd_(fd) {}
  enum class Result { Line, End, TooLong, TooLarge, Error };
  /// The next line, without its '\n'; `terminated` says whether it had one.
  Result Next(std::string& line, bool& terminated);

private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  uint64_t total_ = 0;
};

// Reading, line by line: the one set of checks that loading and recovery share.
struct ReplayReader {
  Replay out;
  int lineNo = 0;
  uint64_t check = 0xcbf29ce484222325ull;
  bool ended = false;
  uint64_t lastEventFrame = 0;
  bool anyEvent = false;
  uint64_t mark = 0;  // the last progress line's frame count
  int version = 0;    // the header's version, when it is another one

  enum class Verdict { Ok, Damaged, NotAReplay, OtherVersion };

  /// Checks the next line and adds what it holds to `out`; `what` says what is wrong with a damaged one.
  Verdict Line(const std::string& text, std::string& what);

private:
  // Each kind of line, by what Line() found in it; a value of the wrong kind throws.
  Verdict ReadHeader(const nlohmann::json& j, std::string& what);
  Verdict ReadEnd(const nlohmann::json& j, std::string& what);
  Verdict ReadSteps(const nlohmann::json& j, std::string& what);
  Verdict ReadAudioClock(const nlohmann::json& j, std::string& what);
  Verdict ReadCommandsTaken(const nlohmann::json& j, std::string& what);
  uint64_t takenFrame = 0;  // the frame of the last commands-taken line
  Verdict ReadAnswer(const nlohmann::json& j, std::string& what);
  Verdict ReadProgress(const nlohmann::json& j, std::string& what);
  Verdict ReadEvent(const nlohmann::json& j, std::string& what);
  double FixedSeconds(uint64_t frames) const { return static_cast<double>(frames) * out.header.step; }
};

// Opens a replay to read: a regular file only (a FIFO cannot block the start, a device is no replay),
// of at most kMaxReplayBytes.
int OpenRegularForReading(const std::string& path, int extraFlags, std::string& why);

}  // namespace skyloop::replay_format
