#pragma once
// Replay files: a session's inputs, frame by frame, with what is needed to simulate it again exactly
// (the seed, the screen size, the frame steps and the identity of the content). The format, the
// journal that a running session writes and the recovery of interrupted sessions are in
// docs/replay-format.md.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime.h"

namespace skyloop {

inline constexpr int kReplayVersion = 4;
/// The oldest version this skyloop still reads (version 1 has no load, fact or settings lines).
inline constexpr int kReplayOldestVersion = 1;

/// What a replay may hold at most; beyond this a file is refused as damaged, whatever its checksum.
inline constexpr uint64_t kMaxReplayBytes = 256ull << 20;   // the whole file
inline constexpr size_t kMaxReplayLineBytes = 1u << 20;      // one line
inline constexpr uint64_t kMaxReplayFrames = 60'000'000;     // about 11 days at 60 frames a second
inline constexpr uint64_t kMaxReplayEvents = 4'000'000;
/// The run time a session or a replay may last, in seconds (also the bound of --seconds).
inline constexpr double kMaxRunSeconds = 1'000'000;
/// The fixed step's range, in seconds (also the bounds of --step).
inline constexpr double kMinStep = 0.001;
inline constexpr double kMaxStep = 1.0;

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
  enum class Kind { Press, Move, Release, Cancel, Focus } kind = Kind::Press;
  uint64_t frame = 0;  // acted on at the start of this frame
  float x = 0, y = 0;  // screen pixels, origin bottom-left
  bool touch = false;
  int id = 0;
  bool focus = true;
  std::string object;  // what a press hit, for people reading the file ("" for the UI or nothing)
};

struct Replay {
  ReplayHeader header;
  std::vector<ReplayEvent> events;  // in frame order
  std::vector<double> steps;        // per frame, when !header.fixedStep
  std::vector<ReplayLoad> loads;    // in frame order
  std::vector<ReplayFact> facts;    // in frame order
  /// Per frame from 0, two readings of the audio clock (samples rendered) when that clock was not the
  /// frame clock's (a window's sound card; version 3): as the frame began, before game code posted
  /// anything, and when the frame's audio callbacks were delivered.
  std::vector<uint64_t> audioClock;
  /// Which output blocks of the sound took the audio engine's commands in that session (version 4):
  /// pairs of a block's first sample and the commands taken since the start with it, in order.
  std::vector<uint64_t> commandsTaken;
  uint64_t frames = 0;
};

/// The content's identity: a hash of every file below `contentDir` (paths and bytes), except the
/// spoken phrases listed in `voices/voices.tsv`: the list is hashed in their place, because speaking the
/// same list again need not give the same bytes, and it is the same session.
std::string ContentHash(const std::string& contentDir);
/// The largest phrase list read.
inline constexpr size_t kMaxPhraseListBytes = 4u << 20;

/// Writes a session's replay as the session runs.
///
/// For a regular file (or a path that does not exist yet; a symlink is followed to its target) the
/// lines go to a journal beside the target, `<target>.<pid>-<random>.part`, held under an exclusive
/// lock while the session runs and flushed at least twice a second (and synced to disk in the
/// background), so that a session that is killed or loses power leaves all but its last second;
/// RecoverReplays() turns such a journal into a complete replay at the next start. Close() ends the
/// journal and renames it over the target. For a character device or a FIFO the lines are written in
/// place and nothing is renamed. Main thread only.
class ReplayWriter {
public:
  /// What the checkpoints (at least twice a second) are timed by: the steady clock, or a test's own.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ReplayWriter() = default;
  explicit ReplayWriter(Clock clock) : clock_(std::move(clock)) {}
  ReplayWriter(const ReplayWriter&) = delete;
  ReplayWriter& operator=(const ReplayWriter&) = delete;
  /// An open writer that is destroyed without Close() leaves its journal for recovery.
  ~ReplayWriter();

  /// Starts the replay of `path` with `header`. False with `error` set (a folder, a FIFO that
  /// nothing reads, a folder that cannot be created, ...).
  bool Open(const std::string& path, const ReplayHeader& header, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  /// An input event (its frame is the frame at whose start it is acted on).
  void Event(const ReplayEvent& e);
  /// The start of `frame`, after its input was recorded, with its unscaled step (stored only when the
  /// header says the steps vary). Call once a frame, in order from 0.
  void Step(uint64_t frame, double step);
  /// The frames recorded so far (every frame Step() was called for).
  uint64_t Frames() const { return frames_; }
  /// A scene load that completed at the end of `frame` (wall-clock sessions only).
  void Load(uint64_t frame, const std::string& scene);
  /// The audio clock as `frame` began (`before`) and when its audio callbacks were delivered
  /// (`heard`). Once a frame, in order from 0, after Step(); only in sessions whose audio clock is not
  /// the frame clock.
  void AudioClock(uint64_t frame, uint64_t before, uint64_t heard);
  /// The output blocks that took the audio engine's commands, as the engine reported them during
  /// `frame` (pairs, see AudioSystem::TakeCommandsTaken); in sessions that record the audio clock.
  void CommandsTaken(uint64_t frame, const std::vector<uint64_t>& pairs);
  /// An answer of the world outside, given to the game during (or at the start of) `frame`.
  void Fact(uint64_t frame, const std::string& kind, const std::string& value);

  /// Writes a complete replay of the frames recorded so far to `path` (a new file or a regular one,
  /// replaced atomically; a symlink is followed) while the recording goes on. Call between frames or
  /// from game code during a frame. It copies the journal written so far, so its cost grows with the
  /// length of the session. False with `error` set; the recording is not affected.
  bool Snapshot(const std::string& path, std::string& error);

  /// What the copy of a snapshot needs, taken on the main thread in a few microseconds: the journal
  /// written so far (through a descriptor of its own, so that the journal may be closed and renamed
  /// meanwhile) and the end line. `WriteReplaySnapshot` makes the copy, on any thread.
  struct SnapshotSource {
    int fd = -1;        // owned: WriteReplaySnapshot closes it
    uint64_t bytes = 0; // of the journal, copied as they are
    std::string end;    // the end line of the frames recorded so far
  };
  /// False with `error` set when there is nothing to copy (see Snapshot).
  bool TakeSnapshot(SnapshotSource& out, std::string& error);

  /// Writes the end line and puts the file in place. With `rotateTo` set, the complete replay that is
  /// at the target is first renamed to it; an incomplete one there is replaced, never rotated.
  /// Copies running at once rotate one after the other (a lock on the folder). False with `error` set
  /// when any line could not be written: the target and `rotateTo` are then left as they were, and the
  /// journal stays for recovery.
  bool Close(const std::string& rotateTo, std::string& error);

  /// The file the lines go to (the journal, or the device or FIFO itself).
  const std::string& WritingTo() const { return writingTo_; }

private:
  void Line(const std::string& text);
  void FlushSteps();
  void Checkpoint();
  void Fail(int err);
  void StopSyncer();

  FILE* file_ = nullptr;
  bool inPlace_ = false;  // a device or a FIFO: no journal, no rename
  std::string target_, writingTo_;
  std::string error_;  // the first write that failed
  uint64_t check_ = 0xcbf29ce484222325ull;
  uint64_t bytes_ = 0;  // bytes of lines written (what a snapshot copies)
  bool fixed_ = true;
  uint64_t frames_ = 0, markedFrames_ = 0;
  uint64_t stepsFrom_ = 0;
  uint64_t lastEventFrame_ = 0;
  bool anyEvent_ = false;
  std::vector<double> steps_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  std::vector<uint64_t> audio_;  // increments of the audio clock from frame audioFrom_ on
  uint64_t audioFrom_ = 0, audioFrames_ = 0, audioLast_ = 0;
  std::vector<uint64_t> taken_;  // increments of the commands-taken pairs, learnt from frame takenFrom_ on
  uint64_t takenFrom_ = 0, takenSample_ = 0, takenCount_ = 0;
  std::chrono::steady_clock::time_point lastCheckpoint_;

  // fdatasync of the journal off the main thread, asked for at each checkpoint.
  std::thread syncer_;
  std::mutex syncMutex_;
  std::condition_variable syncWake_;
  bool syncWanted_ = false, syncStop_ = false;
};

/// Writes a snapshot taken by ReplayWriter::TakeSnapshot as a complete replay at `path`: a new or a
/// regular file is replaced atomically, a symlink is followed, a device or a FIFO is written in place,
/// a folder is refused. Any thread; logs nothing. False with the reason in `error`.
bool WriteReplaySnapshot(ReplayWriter::SnapshotSource& source, const std::string& path, std::string& error);

/// Reads and checks a replay. False with one line in `error` that says what is wrong: a damaged
/// file, an unknown version, or content that differs from `contentDir`. Only a regular file is read.
/// `contentHash`, when given, is ContentHash(contentDir) computed before (a list of many replays
/// hashes the content once).
bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error,
                const std::string* contentHash = nullptr);

/// What RecoverReplays() did with one journal.
struct RecoveredReplay {
  std::string journal;  // the journal found
  std::string path;     // the replay written ("" when nothing could be recovered)
  uint64_t frames = 0;
  double seconds = 0;   // run time of the recovered frames
  std::string message;  // a log line that says what happened
  bool warning = false; // the message is a warning (the journal could not be read)
};

/// Finds the journals in `dir` whose writer is gone (killed, crashed, power cut: nothing holds their
/// lock) and turns each into a complete replay of every frame it holds, named
/// `recovered-<date and time of its last write>.replay` in the same folder (never replacing a file).
/// The journal is then removed; one that holds no frame is removed too, one that cannot be read is
/// renamed to `<journal>.damaged` so that it is not tried again.
std::vector<RecoveredReplay> RecoverReplays(const std::string& dir);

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
  /// The two readings of the audio clock of `frame` in the session (as it began, as its callbacks
  /// were delivered), or null when the frame clock decides (sessions whose audio ran on the frame
  /// clock, and replays before version 3).
  const uint64_t* AudioClockOf(uint64_t frame) const {
    return 2 * frame + 1 < replay_.audioClock.size() ? &replay_.audioClock[2 * frame] : nullptr;
  }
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
