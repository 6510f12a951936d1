#pragma once
// Replay files: a session's inputs, frame by frame, with what is needed to simulate it again exactly
// (the seed, the screen size, the frame steps and the identity of the content). The format is in
// docs/replay-format.md.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/runtime.h"

namespace skyloop {

inline constexpr int kReplayVersion = 2;
/// The oldest version this skyloop still reads (version 1 has no load, fact or settings lines).
inline constexpr int kReplayOldestVersion = 1;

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
  bool hasSettings = false;   // the settings store at the start of the session (version 2)
  std::map<std::string, int> settings;
};

/// A scene load of a wall-clock session, which completed at the end of `frame`.
struct ReplayLoad {
  uint64_t frame = 0;
  std::string scene;
};

/// Something the game was told by the world outside the session (the mix library's answers), at
/// `frame`, in the order it was asked.
struct ReplayFact {
  uint64_t frame = 0;
  std::string kind;
  std::string value;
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
/// sounds generated at build time, which follow from files that are hashed.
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
  /// A scene load that completed at the end of `frame` (wall-clock sessions only).
  void Load(uint64_t frame, const std::string& scene);
  /// An answer of the world outside, given to the game during (or at the start of) `frame`.
  void Fact(uint64_t frame, const std::string& kind, const std::string& value);
  /// Writes the end line with the frame count and the checksum, and moves the file in place. With
  /// `rotateTo` set, an existing file at the path is first renamed to it.
  bool Close(uint64_t frames, const std::string& rotateTo = {});

  /// What a complete copy of the replay so far needs: the bytes written so far (read through an
  /// open descriptor, so the file may be renamed meanwhile) and the lines that end it. Cheap: the
  /// copy itself is made by `WriteReplaySnapshot`, on any thread.
  struct Snapshot {
    int fd = -1;              // owned: WriteReplaySnapshot closes it
    uint64_t bytes = 0;       // of the file written so far
    std::string tail;         // the frame steps not written yet, and the end line
  };
  /// A snapshot of the session as a replay of `frames` frames. False when no replay is being written.
  bool TakeSnapshot(uint64_t frames, Snapshot& out);

private:
  void Line(const std::string& text);
  void FlushSteps();
  FILE* file_ = nullptr;
  std::string path_, temp_;
  uint64_t check_ = 0xcbf29ce484222325ull;
  bool fixed_ = true;
  uint64_t stepsFrom_ = 0;
  std::vector<double> steps_;
  uint64_t bytes_ = 0;
};

/// Writes a snapshot as a complete replay file at `path` (through a temporary file and a rename).
/// Any thread. False with the reason in `error`.
bool WriteReplaySnapshot(ReplayWriter::Snapshot& snapshot, const std::string& path, std::string& error);

struct Replay {
  ReplayHeader header;
  std::vector<ReplayEvent> events;  // in frame order
  std::vector<double> steps;        // per frame, when !header.fixedStep
  std::vector<ReplayLoad> loads;    // in frame order
  std::vector<ReplayFact> facts;    // in frame order
  uint64_t frames = 0;
};

/// Reads and checks a replay. False with one line in `error` that says what is wrong: a damaged
/// file, an unknown version, or content that differs from `contentDir`. `contentHash`, when given,
/// is ContentHash(contentDir) computed before (a list of many replays hashes the content once).
bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error,
                const std::string* contentHash = nullptr);

/// Records the session's input into a writer: every pointer event and focus change as it is queued,
/// and (`loads`: a wall-clock session) the frame on which each scene load completes.
void AttachReplayWriter(sky::engine::Runtime& rt, ReplayWriter& writer, bool loads = false);

/// Feeds a loaded replay's events into the runtime, frame by frame.
class ReplayPlayer {
public:
  explicit ReplayPlayer(const Replay& replay) : replay_(replay) {}
  /// Queues the events of the frame about to run.
  void Feed(sky::engine::Runtime& rt);
  /// The unscaled step of the frame about to run, or < 0 for the fixed step.
  double StepOf(uint64_t frame) const;
  bool Done(uint64_t frame) const { return frame >= replay_.frames; }
  /// Completes the session's scene loads on the frames they completed (see Runtime::loadDueFrame).
  void AttachLoadSchedule(sky::engine::Runtime& rt);
  const Replay& Data() const { return replay_; }

private:
  const Replay& replay_;
  size_t next_ = 0;
  std::vector<bool> loadDone_;
};

}  // namespace skyloop
