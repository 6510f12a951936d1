#pragma once
// Replay files: a session's inputs, frame by frame, with what is needed to simulate it again exactly
// (the seed, the screen size, the frame steps and the identity of the content). The format is in
// docs/replay-format.md.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/runtime.h"

namespace skyloop {

inline constexpr int kReplayVersion = 1;

struct ReplayHeader {
  int version = kReplayVersion;
  std::string scene;
  uint64_t seed = 1;
  int width = 540;
  int height = 1170;
  double step = 1.0 / 60.0;  // the fixed step
  bool fixedStep = true;      // every frame ran the fixed step (no per-frame steps stored)
  bool autoplay = false;      // --autoplay was given
  std::string content;        // "fnv1a64:<16 hex digits>"
};

struct ReplayEvent {
  enum class Kind { Press, Move, Release, Focus } kind = Kind::Press;
  uint64_t frame = 0;  // acted on at the start of this frame
  float x = 0, y = 0;  // screen pixels, origin bottom-left
  bool touch = false;
  int id = 0;
  bool focus = true;
  std::string object;  // what a press hit, for people reading the file ("" for the UI or nothing)
};

/// The content's identity: a hash of every file below `contentDir` (paths and bytes), except the
/// spoken phrases listed in `voices/voices.tsv`: the list is hashed in their place, because speaking the
/// same list again gives slightly different bytes (espeak-ng and sox vary with load) for the same session.
std::string ContentHash(const std::string& contentDir);

/// Writes a replay as the session runs, into `path`.tmp, which Close() renames to `path` (so an
/// interrupted session never leaves a half-written file under the real name).
class ReplayWriter {
public:
  ~ReplayWriter();
  bool Open(const std::string& path, const ReplayHeader& header);
  bool IsOpen() const { return file_ != nullptr; }
  void Event(const ReplayEvent& e);
  /// The unscaled step of `frame` (only stored when the header says the steps vary).
  void Step(uint64_t frame, double step);
  /// Writes the end line with the frame count and the checksum, and moves the file in place. With
  /// `rotateTo` set, an existing file at the path is first renamed to it.
  bool Close(uint64_t frames, const std::string& rotateTo = {});

private:
  void Line(const std::string& text);
  void FlushSteps();
  FILE* file_ = nullptr;
  std::string path_, temp_;
  uint64_t check_ = 0xcbf29ce484222325ull;
  bool fixed_ = true;
  uint64_t stepsFrom_ = 0;
  std::vector<double> steps_;
};

struct Replay {
  ReplayHeader header;
  std::vector<ReplayEvent> events;  // in frame order
  std::vector<double> steps;        // per frame, when !header.fixedStep
  uint64_t frames = 0;
};

/// Reads and checks a replay. False with one line in `error` that says what is wrong: a damaged
/// file, an unknown version, or content that differs from `contentDir`.
bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error);

/// Records the session's input into a writer: every pointer event and focus change as it is queued.
void AttachReplayWriter(sky::engine::Runtime& rt, ReplayWriter& writer);

/// Feeds a loaded replay's events into the runtime, frame by frame.
class ReplayPlayer {
public:
  explicit ReplayPlayer(const Replay& replay) : replay_(replay) {}
  /// Queues the events of the frame about to run.
  void Feed(sky::engine::Runtime& rt);
  /// The unscaled step of the frame about to run, or < 0 for the fixed step.
  double StepOf(uint64_t frame) const;
  bool Done(uint64_t frame) const { return frame >= replay_.frames; }

private:
  const Replay& replay_;
  size_t next_ = 0;
};

}  // namespace skyloop
