#pragma once
// One run of a session, as the session loop, its set-up and its outputs share it: the runtime,
// drawing, sound and outputs of a run, and what lasts across the runs of one session (a window
// session is one run until the player watches a mix from the menu: the mix then plays as a replay
// run in the same window, and a new run of the menu follows it).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/frame_pacing.h"
#include "app/mix_library.h"
#include "app/monkey.h"
#include "app/output_notice.h"
#include "app/replay.h"
#include "app/session_plan.h"
#include "app/video_export.h"
#include "app/watch_overlay.h"
#include "app/window_events.h"
#include "audio/audio_system.h"
#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "engine/script_input.h"
#include "engine/state_dump.h"
#include "platform/app.h"

namespace skyloop::session {

// `--autoplay`: switches the sound manager's autoplay flag on once the first one has started; later
// compositions take the flag over from it.
class AutoplaySwitch {
public:
  explicit AutoplaySwitch(bool wanted) : pending_(wanted) {}
  void AfterFrame();

private:
  bool pending_;
};

// ---- what lasts across the runs of one session: the window, the script, the clock, the mixes ----

// A window session is one run until the player watches a mix from the menu: the mix then plays as a
// replay run in the same window, and a new run of the menu follows it.
struct Shared {
  std::unique_ptr<sky::gfx::Device> device;
  sky::engine::InputScript script;
  double clockBefore = 0;  // session time spent in the runs before this one
  bool firstRun = true;
  std::unique_ptr<AppMixLibrary> mixes;
};

// A progress line on the terminal for long offline runs: frames done, of total, time left.
class Progress {
public:
  Progress(bool enabled, uint64_t totalFrames)
      : enabled_(enabled && totalFrames > 600 && isatty(STDERR_FILENO)), total_(totalFrames) {
    start_ = last_ = std::chrono::steady_clock::now();
  }
  void Tick(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(500) && done < total_) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    const double left = done > 0 ? spent * static_cast<double>(total_ - std::min(done, total_)) / static_cast<double>(done) : 0;
    std::fprintf(stderr, "\rskyloop: frame %llu of %llu (%3.0f%%), %.0f s left   ",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                 100.0 * static_cast<double>(done) / static_cast<double>(total_), left);
    std::fflush(stderr);
    shown_ = true;
  }
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\n");
  }

private:
  bool enabled_;
  bool shown_ = false;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_, last_;
};

// ---- the session: the runtime, drawing, sound and outputs of one run ----

class Session {
public:
  enum class End { Quit, Limit, ReplayDone, Watch, Back, Monkey, Stopped };

  Session(Plan& plan, Shared& shared)
      : plan_(plan), o_(plan.o), cfg_(plan.cfg), shared_(shared), rt_(sky::engine::Runtime::Get()) {}
  ~Session() { Close(); }

  /// Opens the runtime, the drawing, the sound and the outputs, and loads the first scene. Returns 0,
  /// or the exit status (after saying why).
  int Open();
  /// The frames, one LoopStep at a time (so that the browser's main loop can drive them): BeginLoop,
  /// then LoopStep until it returns false at quit, the time limit, the end of the replay or a broken
  /// monkey invariant, then EndLoop, which returns the monkey's status (0 when it had nothing to say).
  void BeginLoop();
  bool LoopStep();
  int EndLoop();
  /// The end of a run: the last dump record, the screenshot, the replay, the orderly shutdown, then the
  /// video. Returns the exit status.
  int Finish(int loopStatus);
  End EndReason() const { return end_; }
  /// Session time (unscaled seconds) from the session's start to now: what --seconds and the input
  /// script count, across runs.
  double SessionClock() const { return shared_.clockBefore + rt_.realTime + heldFor_; }
  /// The mix the player asked to watch (End::Watch).
  const std::string& WatchPath() const { return watchPath_; }
  const std::string& WatchName() const { return watchName_; }
  double WatchSeconds() const { return watchSeconds_; }

private:
  // The steps of Open(), each returning 0 or the exit status.
  int OpenDrawing();
  int OpenSound();
  int OpenOutputs();
  int StartRun();
  void StepFrame();
  /// End of each frame: the frame goes to the outputs that want it (frame hashes, recorded images,
  /// the video). Its pixels are read back once for all of them, not again while the frame's contents
  /// have not changed (a paused game), and as late as possible: just before the next frame draws
  /// into the frame (see SceneRenderer::SetBeforeFrameChanges), so that the read does not stall the
  /// rasteriser, into a pixel buffer that the outputs take it from at the end of the next frame.
  void FrameOutputs();
  /// Gives the frame waiting for its outputs to them, its pixels read at once.
  void DeliverPendingFrame();
  /// Just before the next frame draws into the frame: the frame waiting for its outputs is read into
  /// the pixel buffer, to be given to them once the next frame has been handed to the rasteriser
  /// (TakeFrameInFlight), so that the copy out and the outputs' work overlap its drawing.
  void ReadPendingFrame();
  /// Gives the frame in the pixel buffer, if any, to the outputs.
  void TakeFrameInFlight();
  /// The pending frame's outputs, from pixels_.
  void OutputPendingFrame();
  void WriteFrame(double realTime);
  void ProgressLine(uint64_t total) const;
  void HashFrame(uint64_t frame);
  void StreamFrame(double realTime);
  /// The frame's pixels as the frame holds them now.
  const std::vector<uint8_t>& FramePixels();
  int OpenReplayOut(const std::string& first);
  void RecoverInterruptedReplays();
  void Close();
  void StartOutputs();
  bool Hold();
  bool InComposition() const;

  Plan& plan_;
  SessionOptions& o_;
  const sky::engine::RuntimeConfig& cfg_;
  Shared& shared_;
  sky::engine::Runtime& rt_;
  bool runtimeUp_ = false;
  sky::gfx::Device* device_ = nullptr;  // the session's window (or offscreen frame), kept across runs
  std::unique_ptr<sky::engine::SceneRenderer> renderer_;
  sky::audio::AudioSystem audio_;
  std::vector<float> audioScratch_ = std::vector<float>(2 * 1024);
  // The audio clock of a session whose callbacks do not go by the frame clock (a window's sound card,
  // or --audio-jitter standing in for one) is recorded frame by frame, and a replay goes by it.
  bool recordAudioClock_ = false;
  std::mt19937_64 jitter_;
  // The local time game code sees (the menu's clock): the session's, from an anchor taken at the start
  // (and again when the wall clock is more than a second away, in a window), recorded in the replay.
  sky::App::DateTime clockAnchor_{};
  double clockAnchorReal_ = 0;
  bool clockAnchored_ = false;
  std::vector<ReplayFact> clockFacts_;  // of the replay being played
  size_t nextClockFact_ = 0;
  void SetSessionClock();
  uint64_t audioBefore_ = 0;  // the audio clock as the frame under way began
  std::vector<uint64_t> commandsTaken_ = std::vector<uint64_t>(1024);  // scratch of the audio step
  // Headless: renders the sound on to `target` samples (nothing when it is there already).
  void RenderOfflineTo(uint64_t target) {
    uint64_t done = audio_.SamplesRendered();
    while (done < target) {
      const int n = static_cast<int>(std::min<uint64_t>(target - done, 1024));
      audio_.RenderOffline(audioScratch_.data(), n);
      done += static_cast<uint64_t>(n);
    }
  }
  sky::engine::StateDump dump_;
  AutoplaySwitch autoplay_{false};
  // Recording.
  std::vector<uint8_t> pixels_;
  uint64_t pixelsStamp_ = 0;        // the frame's content stamp when pixels_ was read
  bool outputPending_ = false;      // the last frame's outputs wait for its pixels
  uint64_t pendingFrame_ = 0;
  double pendingRealTime_ = 0;
  sky::gfx::GlPixelBuffer readBack_;  // the frame read last, until the next frame is drawing
  bool inFlight_ = false;              // readBack_ holds the pending frame
  uint64_t inFlightStamp_ = 0;         // the frame's content stamp when it was read
  std::vector<double> frameTimes_;  // real time at the end of each written frame (for the video)
  bool pngFrames_ = false;          // --record's frames (also a --video that cannot be streamed)
  VideoStream video_;               // --video of a headless run, encoded while it runs
  uint64_t streamed_ = 0;           // frames given to the video stream
  std::string videoOnly_;
  uint64_t framesWritten_ = 0;
  bool frameWriteFailed_ = false;
  FILE* hashes_ = nullptr;  // --frame-hashes
  bool hashesFailed_ = false;
  // Outputs that could not be written completely, said at the end (the exit status is then 1).
  std::vector<std::string> outputProblems_;
  // Replays: this session's, and the one played back.
  ReplayWriter replayOut_;
  std::string replayPath_, replayPrevious_;
  std::unique_ptr<ReplayPlayer> player_;
  std::unique_ptr<Monkey> monkey_;
  // Window runs: the window's state, whether this frame is drawn, and the pacing.
  WindowState window_;
  bool drawThisFrame_ = true;
  std::unique_ptr<DisplayPacer> displayPacer_;
  PlaybackPacer playback_;
  std::chrono::steady_clock::time_point wallPrev_;
  // A replay that starts in the menu with --skip-menu runs unseen until its first composition; the
  // recording and the watch's clock start there.
  bool skipping_ = false;
  double outputsFrom_ = 0;
  uint64_t outputsFrame_ = 0;   // the frame the outputs started on (after a skipped menu)
  bool recordingHeld_ = false;  // a paused stretch of a mix's video: left out
  double heldSeconds_ = 0;      // how long the stretches left out have lasted
  double heldFrom_ = 0;         // real time at the start of the one being left out
  // An output that stopped being written, shown in the window.
  OutputNotice notice_;
  void TakeOutputNotice();
  // Watching a mix.
  WatchOverlay overlay_;
  bool holding_ = false;
  double heldFor_ = 0;
  std::chrono::steady_clock::time_point heldSince_;  // the browser's last held frame
  End end_ = End::Quit;
  std::string watchPath_, watchName_;
  double watchSeconds_ = 0;
  std::string keys_;
  // The loop's own state between LoopStep calls.
  double limit_ = -1;
  uint64_t progressTotal_ = 0;
  std::unique_ptr<Progress> progress_;
  double nextMemoryLog_ = 0;
  std::chrono::steady_clock::time_point lastProgressLine_;
  bool monkeyBroke_ = false;
};

}  // namespace skyloop::session
