#include "app/session.h"

#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/frame_pacing.h"
#include "app/mix_library.h"
#include "app/mix_store.h"
#include "app/monkey.h"
#include "app/output_path.h"
#include "app/replay.h"
#include "app/stop_signals.h"
#include "app/video_export.h"
#include "app/watch_overlay.h"
#include "app/window_events.h"
#include "audio/audio_system.h"
#include "engine/anim/animation_system.h"
#include "engine/engine_log.h"
#include "engine/gfx/device.h"
#include "engine/gfx/png_io.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "engine/scene_loader.h"
#include "engine/script_input.h"
#include "engine/settings_store.h"
#include "engine/state_dump.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/mixes.h"
#include "platform/physics.h"
#include "platform/reflect.h"
#include "platform/time.h"

namespace skyloop {
namespace fs = std::filesystem;
using sky::engine::Runtime;

namespace {

bool ParseSize(const std::string& s, int& w, int& h) {
  return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 8192 && h <= 8192;
}

// Resident and peak resident memory of this process, in kB (0 where /proc is not there).
long ReadStatusKilobytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) {
      kb = std::strtol(line + n, nullptr, 10);
      break;
    }
  std::fclose(f);
  return kb;
}
long ResidentKilobytes() { return ReadStatusKilobytes("VmRSS:"); }
long PeakResidentKilobytes() { return ReadStatusKilobytes("VmHWM:"); }

// `--autoplay`: switches the sound manager's autoplay flag on once the first one has started; later
// compositions take the flag over from it.
class AutoplaySwitch {
public:
  explicit AutoplaySwitch(bool wanted) : pending_(wanted) {}
  void AfterFrame() {
    if (!pending_) return;
    const sky::TypeInfo* type = sky::TypeRegistry::Find("Sound_Manager");
    const sky::FieldDesc* field = type ? type->FindField("autoPlaying") : nullptr;
    if (!field) {
      sky::LogWarning("--autoplay: this build has no sound manager with an autoplay flag");
      pending_ = false;
      return;
    }
    Runtime::Get().ForEachComponent(
        [&](sky::Component* c) {
          if (!pending_ || !c->Type().IsA(*type) || !c->Engine().started) return;
          *static_cast<bool*>(field->Address(c)) = true;
          sky::LogInfo("autoplay switched on from the command line");
          pending_ = false;
        },
        false);
  }

private:
  bool pending_;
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

// Where a window session's replay is kept when no --save-replay is given.
std::string DefaultReplayPath(std::string* previous) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  fs::path dir;
  if (data && *data) dir = fs::path(data) / "skyloop";
  else if (home && *home) dir = fs::path(home) / ".local" / "share" / "skyloop";
  else return {};
  *previous = (dir / "previous.replay").string();
  return (dir / "last.replay").string();
}

// ---- set-up: what the options ask for, checked before anything is opened ----

// The scene a window session starts in, and after which a mix starts.
constexpr const char* kMenuScene = "Menu";

struct Plan {
  SessionOptions o;
  bool replaying = false;
  bool watch = false;       // a mix played in the session's window, from its menu
  std::string watchName;    // the mix's name, for the bar
  double watchSeconds = 0;  // its length from the first composition on
  Replay replay;
  std::string videoTemp;  // a temporary recording folder made for --video, removed with the plan
  sky::engine::RuntimeConfig cfg;
  sky::engine::InputScript script;
  std::vector<int> held;  // FIFOs given as outputs, held open for their readers until the end
  ~Plan() {
    for (int fd : held) ::close(fd);
    if (videoTemp.empty()) return;
    std::error_code ec;
    fs::remove_all(videoTemp, ec);
  }
};

// Fills `plan` from the options (a replay brings its own scene, seed, size and steps). Returns 0, or
// the exit status after printing why the options cannot run.
int PlanSession(const SessionOptions& given, Plan& plan) {
  SessionOptions& o = plan.o;
  o = given;
  plan.replaying = !o.replayFile.empty();
  if (plan.replaying) {
    if (!o.inputScript.empty()) {
      std::fprintf(stderr, "skyloop: --replay and --input cannot be used together\n");
      return 2;
    }
    std::string err;
    if (!LoadReplay(o.replayFile, o.contentDir, plan.replay, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
    const ReplayHeader& h = plan.replay.header;
    o.scene = h.scene;
    o.seed = h.seed;
    o.size = std::to_string(h.width) + "x" + std::to_string(h.height);
    o.step = h.step;
    o.autoplay = h.autoplay;
    o.seconds = 0;
  }
  if (!o.video.empty() && o.noDraw) {
    std::fprintf(stderr, "skyloop: --video needs drawing (drop --no-draw)\n");
    return 2;
  }
  sky::engine::RuntimeConfig& cfg = plan.cfg;
  cfg.contentRoot = o.contentDir;
  cfg.seed = o.seed;
  cfg.logPath = o.logFile;
  cfg.fixedStep = o.step;
  // A replay completes scene loads on the frames the session did (or, from a fixed-step session,
  // on the fixed rule), never on this machine's parsing speed.
  cfg.fixedStepMode = o.headless || plan.replaying;
  if (!ParseSize(o.size, cfg.width, cfg.height)) {
    std::fprintf(stderr, "skyloop: --size must be WxH, e.g. 540x1170 (got \"%s\")\n", o.size.c_str());
    return 2;
  }
  if (!fs::is_directory(o.contentDir)) {
    std::fprintf(stderr, "skyloop: content folder %s not found (use --content DIR)\n", o.contentDir.c_str());
    return 2;
  }
  if (o.noDraw && !o.headless) {
    std::fprintf(stderr, "skyloop: --no-draw needs --headless\n");
    return 2;
  }
  // Audio can still be recorded without drawing; frames cannot.
  if (o.noDraw && !o.screenshot.empty()) {
    std::fprintf(stderr, "skyloop: --screenshot needs drawing (drop --no-draw)\n");
    return 2;
  }
  if (o.noDraw && !o.frameHashes.empty()) {
    std::fprintf(stderr, "skyloop: --frame-hashes needs drawing (drop --no-draw)\n");
    return 2;
  }
  if (!o.inputScript.empty()) {
    std::string err;
    if (!plan.script.Load(o.inputScript, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
  }
  // Outputs: a folder, a socket, a disk device or a FIFO that nothing reads is refused now, before
  // anything runs; devices and FIFOs are written in place, symlinks followed.
  {
    std::string err;
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--log", &o.logFile},     {"--audio-trace", &o.audioTrace}, {"--dump", &o.dumpFile},
        {"--screenshot", &o.screenshot}, {"--video", &o.video}, {"--frame-hashes", &o.frameHashes},
    };
    for (const auto& [option, path] : outputs)
      if (!CheckOutput(option, *path, /*createParent=*/false, plan.held, err)) {
        std::fprintf(stderr, "skyloop: %s\n", err.c_str());
        return 2;
      }
    if (!CheckOutput("--save-replay", o.saveReplay, /*createParent=*/true, plan.held, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
  }
  // A video is made of a recording; without --record it goes to a temporary folder ($TMPDIR or /tmp).
  if (!o.video.empty() && o.recordDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = (tmp && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp")) / "skyloop-video-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "skyloop: cannot make a temporary folder for the video in %s: %s\n",
                   fs::path(tmpl).parent_path().c_str(), std::strerror(errno));
      return 2;
    }
    plan.videoTemp = tmpl;
    o.recordDir = plan.videoTemp;
  }
  if (!o.recordDir.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(o.recordDir) / "frames", ec);
    if (ec) {
      std::fprintf(stderr, "skyloop: cannot create %s/frames: %s\n", o.recordDir.c_str(), ec.message().c_str());
      return 2;
    }
    std::string err;
    if (!CheckOutput("--record", (fs::path(o.recordDir) / "audio.wav").string(), false, plan.held, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
  }
  return 0;
}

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

// ---- the session: the runtime, drawing, sound and outputs of one run ----

class Session {
public:
  enum class End { Quit, Limit, ReplayDone, Watch, Back, Monkey, Stopped };

  Session(Plan& plan, Shared& shared)
      : plan_(plan), o_(plan.o), cfg_(plan.cfg), shared_(shared), rt_(Runtime::Get()) {}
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
  void StepFrame();
  /// End of each frame: the frame goes to the outputs that want it (frame hashes, recorded images,
  /// the video). Its pixels are read back once for all of them, not again while the frame's contents
  /// have not changed (a paused game), and as late as possible: just before the next frame draws
  /// into the frame (see SceneRenderer::SetBeforeFrameChanges), so that the read does not stall the
  /// rasteriser.
  void FrameOutputs();
  /// Gives the frame waiting for its outputs to them.
  void DeliverPendingFrame();
  void WriteFrame(double realTime);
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
  Runtime& rt_;
  bool runtimeUp_ = false;
  sky::gfx::Device* device_ = nullptr;  // the session's window (or offscreen frame), kept across runs
  std::unique_ptr<sky::engine::SceneRenderer> renderer_;
  sky::audio::AudioSystem audio_;
  std::vector<float> audioScratch_ = std::vector<float>(2 * 1024);
  sky::engine::StateDump dump_;
  AutoplaySwitch autoplay_{false};
  // Recording.
  std::vector<uint8_t> pixels_;
  uint64_t pixelsStamp_ = 0;        // the frame's content stamp when pixels_ was read
  bool outputPending_ = false;      // the last frame's outputs wait for its pixels
  uint64_t pendingFrame_ = 0;
  double pendingRealTime_ = 0;
  std::vector<double> frameTimes_;  // real time at the end of each written frame (for the video)
  bool pngFrames_ = false;          // --record's frames (also a --video that cannot be streamed)
  VideoStream video_;               // --video of a headless run, encoded while it runs
  uint64_t streamed_ = 0;           // frames given to the video stream
  std::string videoOnly_;
  uint64_t framesWritten_ = 0;
  bool frameWriteFailed_ = false;
  FILE* hashes_ = nullptr;  // --frame-hashes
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

bool Session::InComposition() const {
  for (const sky::Scene* s : rt_.loadedScenes)
    if (s->Name() != kMenuScene) return true;
  return false;
}

int Session::Open() {
  sky::engine::RuntimeConfig cfg = cfg_;
  cfg.appendLog = !shared_.firstRun;
  rt_.Init(cfg);
  runtimeUp_ = true;
  if (!sky::engine::LogFileProblem().empty()) return 2;  // said on stderr by the log
  RecoverInterruptedReplays();
  // A replay runs on the settings it was recorded with, in memory: the player's file is neither
  // read by it nor changed by it.
  if (plan_.replaying)
    sky::engine::UseSettingsInMemory(plan_.replay.header.hasSettings ? plan_.replay.header.settings
                                                                     : sky::engine::SettingsSnapshot());
  else
    sky::engine::ResetSettingsStore();
  skipping_ = o_.skipMenu && plan_.replaying && plan_.replay.header.scene == kMenuScene;

  // Drawing: a window, or the same renderer offscreen. The window stays open from run to run.
  if (!o_.noDraw) {
    if (!shared_.device) {
      sky::gfx::DeviceOptions dopt;
      dopt.width = cfg_.width;
      dopt.height = cfg_.height;
      dopt.headless = o_.headless;
      dopt.vsync = !o_.headless;
      std::string err;
      shared_.device = sky::gfx::Device::Create(dopt, &err);
      if (!shared_.device) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
      }
    }
    device_ = shared_.device.get();
    if (device_->Width() != cfg_.width || device_->Height() != cfg_.height) {
      std::fprintf(stderr, "skyloop: this replay is %dx%d, the window %dx%d\n", cfg_.width, cfg_.height,
                   device_->Width(), device_->Height());
      return 2;
    }
    renderer_ = std::make_unique<sky::engine::SceneRenderer>(*device_, o_.contentDir);
    rt_.renderStep = [this] {
      if (!skipping_ && drawThisFrame_) renderer_->RenderFrame();
    };
    renderer_->beforeUi = [this] {
      if (shared_.mixes && shared_.mixes->WantsCapture()) shared_.mixes->Capture(*renderer_);
    };
    if (plan_.watch && !device_->Headless()) {
      overlay_.SetMix(plan_.watchName, plan_.watchSeconds);
      overlay_.SetPosition(0, false);
      renderer_->overlay = [this] { overlay_.Draw(*renderer_); };
    }
  }
  if (!o_.headless) displayPacer_ = std::make_unique<DisplayPacer>(device_ ? device_->RefreshRate() : 0);
  // A window that fell back to offscreen rendering still follows the wall clock.
  rt_.animationStep = [] { sky::engine::AdvanceAnimation(sky::Time::DeltaTime()); };

  // Sound: the device in a window run, offline and pulled by the frame clock in a headless run.
  sky::audio::AudioConfig acfg;
  acfg.contentRoot = o_.contentDir;
  acfg.device = !o_.headless;
  audio_.Open(acfg);
  sky::SetAudio(&audio_);
  if (!o_.audioTrace.empty() && !audio_.OpenTrace(o_.audioTrace)) {
    std::fprintf(stderr, "skyloop: cannot write the audio trace %s\n", o_.audioTrace.c_str());
    return 2;
  }
  if (!skipping_ && !o_.recordDir.empty() && !audio_.StartRecording((fs::path(o_.recordDir) / "audio.wav").string())) {
    std::fprintf(stderr, "skyloop: cannot write %s/audio.wav\n", o_.recordDir.c_str());
    return 2;
  }
  audio_.SetOutputMuted(skipping_);
  rt_.audioStep = [this] {
    if (o_.headless) {
      // Exactly the samples of the real time reached by this frame (800 per 1/60 s step at 48 kHz).
      const auto target = static_cast<uint64_t>(std::llround(rt_.realTime * audio_.SampleRate()));
      uint64_t done = audio_.SamplesRendered();
      while (done < target) {
        const int n = static_cast<int>(std::min<uint64_t>(target - done, 1024));
        audio_.RenderOffline(audioScratch_.data(), n);
        done += static_cast<uint64_t>(n);
      }
    }
    audio_.DeliverCallbacks();
  };

  if (!o_.dumpFile.empty() && !dump_.Open(o_.dumpFile, o_.dumpEvery, o_.dumpOnly)) {
    std::fprintf(stderr, "skyloop: cannot open dump file %s\n", o_.dumpFile.c_str());
    return 2;
  }
  autoplay_ = AutoplaySwitch(o_.autoplay);
  if (!o_.frameHashes.empty()) {
    hashes_ = std::fopen(o_.frameHashes.c_str(), "w");
    if (!hashes_) {
      std::fprintf(stderr, "skyloop: cannot write the frame hashes %s\n", o_.frameHashes.c_str());
      return 2;
    }
  }
  // --video: a headless run streams its frames to ffmpeg as it goes; otherwise (or without ffmpeg)
  // the frames are recorded as images and put together at the end.
  pngFrames_ = !o_.recordDir.empty();
  if (!o_.video.empty() && o_.headless && renderer_) {
    videoOnly_ = (fs::path(o_.recordDir) / "video-only.mp4").string();
    bool missing = false;
    if (video_.Open(videoOnly_, cfg_.width, cfg_.height, 1.0 / (o_.step * o_.frameEvery), &missing) &&
        !plan_.videoTemp.empty())
      pngFrames_ = false;  // the temporary recording only needs its sound
  }
  if (renderer_) renderer_->SetBeforeFrameChanges([this] { DeliverPendingFrame(); });
  rt_.endOfFrame = [this] {
    FrameOutputs();
    if (shared_.mixes) shared_.mixes->AfterFrame(rt_);
    if (dump_.IsOpen()) dump_.EndOfFrame(false);
  };

  const std::string first = o_.scene.empty() ? "Menu" : o_.scene;
  auto load = sky::Scenes::Load(first, sky::LoadMode::Single);
  rt_.FinishLoadsNow();
  if (load->failed) return 1;
  sky::LogInfo("skyloop started: scene " + first + (o_.headless ? ", headless" : "") +
               (plan_.replaying ? ", replaying " + o_.replayFile : ""));

  if (const int rc = OpenReplayOut(first)) return rc;
  if (plan_.replaying) {
    player_ = std::make_unique<ReplayPlayer>(plan_.replay);
    player_->AttachLoadSchedule(rt_);
  }
  if (o_.monkey) monkey_ = std::make_unique<Monkey>(o_.seed);
  if (shared_.mixes) {
    AppMixLibrary::Run run;
    run.writer = replayOut_.IsOpen() ? &replayOut_ : nullptr;
    run.replay = plan_.replaying ? &plan_.replay : nullptr;
    run.firstScene = first;
    run.drawing = renderer_ != nullptr;
    run.waitForWork = cfg_.fixedStepMode && !plan_.replaying;
    shared_.mixes->BeginRun(run);
  }
  return 0;
}

// The end of --skip-menu's unseen part: the first composition runs next, seen, heard and recorded.
void Session::StartOutputs() {
  skipping_ = false;
  outputsFrom_ = rt_.realTime;
  audio_.SetOutputMuted(false);
  playback_.Start(PaceClock::now() -
                  std::chrono::duration_cast<PaceClock::duration>(std::chrono::duration<double>(rt_.realTime)));
  if (!o_.recordDir.empty() && !audio_.StartRecording((fs::path(o_.recordDir) / "audio.wav").string())) {
    sky::LogError("cannot write " + o_.recordDir + "/audio.wav");
    frameWriteFailed_ = true;
  }
}

// Sessions killed, crashed or cut off by a power loss left journals: in the data folder (window
// sessions) and beside the replay asked for. Each becomes a replay of its own, said in the log.
void Session::RecoverInterruptedReplays() {
  std::vector<std::string> dirs;
  std::string previous;
  const std::string kept = DefaultReplayPath(&previous);
  if (!kept.empty()) dirs.push_back(fs::path(kept).parent_path().string());
  if (!o_.saveReplay.empty()) {
    fs::path dir = fs::path(ResolveOutput(o_.saveReplay).path).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (dirs.empty() || !fs::equivalent(dir, dirs.front(), ec)) dirs.push_back(dir.string());
  }
  for (const auto& dir : dirs)
    for (const RecoveredReplay& r : RecoverReplays(dir)) {
      if (r.warning) sky::LogWarning(r.message);
      else sky::LogInfo(r.message);
    }
}

// The replay of this session: asked for, or the last window session kept in the data folder.
int Session::OpenReplayOut(const std::string& first) {
  if (plan_.replaying) return 0;
  replayPath_ = o_.saveReplay;
  if (replayPath_.empty() && !o_.headless) replayPath_ = DefaultReplayPath(&replayPrevious_);
  if (replayPath_.empty()) return 0;
  ReplayHeader h;
  h.scene = first;
  h.seed = o_.seed;
  h.width = cfg_.width;
  h.height = cfg_.height;
  h.step = o_.step;
  h.fixedStep = o_.headless;
  h.autoplay = o_.autoplay;
  h.content = ContentHash(o_.contentDir);
  h.hasSettings = true;
  h.settings = sky::engine::SettingsSnapshot();
  std::string err;
  if (replayOut_.Open(replayPath_, h, err)) {
    AttachReplayWriter(rt_, replayOut_, /*loads=*/!cfg_.fixedStepMode);
    return 0;
  }
  if (!o_.saveReplay.empty()) {
    std::fprintf(stderr, "skyloop: cannot write the replay: %s\n", err.c_str());
    return 2;
  }
  sky::LogWarning("cannot write the replay " + replayPath_ + " (" + err + "); this session is not kept");
  outputProblems_.push_back("this session's replay was not kept: " + err);
  return 0;
}

const std::vector<uint8_t>& Session::FramePixels() {
  const uint64_t stamp = device_->Frame().ContentStamp();
  if (pixels_.empty() || stamp != pixelsStamp_) {
    device_->Frame().ReadPixels(pixels_);
    pixelsStamp_ = stamp;
  }
  return pixels_;
}

void Session::FrameOutputs() {
  if (!renderer_ || skipping_) return;
  DeliverPendingFrame();  // nothing was drawn since: the frame still shows it
  const bool sampled = rt_.frame % static_cast<uint64_t>(o_.frameEvery) == 0 &&
                       ((pngFrames_ && !frameWriteFailed_) || video_.IsOpen());
  if (!hashes_ && !sampled) return;
  outputPending_ = true;
  pendingFrame_ = rt_.frame;
  pendingRealTime_ = rt_.realTime - outputsFrom_;
}

void Session::DeliverPendingFrame() {
  if (!outputPending_) return;
  outputPending_ = false;
  FramePixels();
  HashFrame(pendingFrame_);
  if (pendingFrame_ % static_cast<uint64_t>(o_.frameEvery) != 0) return;
  StreamFrame(pendingRealTime_);
  WriteFrame(pendingRealTime_);
}

// A recorded frame, every --frame-every frames.
void Session::WriteFrame(double realTime) {
  if (!pngFrames_ || frameWriteFailed_) return;
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(framesWritten_ + 1));
  if (sky::gfx::WritePng((fs::path(o_.recordDir) / "frames" / name).string(), cfg_.width, cfg_.height,
                         pixels_.data())) {
    ++framesWritten_;
    if (!o_.video.empty()) frameTimes_.push_back(realTime);
  } else {
    frameWriteFailed_ = true;  // WritePng logged why; the run and the audio go on
  }
}

// The stream has a constant frame rate (that of the fixed step); a frame fills the stream's frames up
// to its own time. A fixed-step run thus gives one stream frame per sampled frame, and a replay of a
// window session (steps that vary with the machine) keeps the pace of its sound: a long step repeats
// its picture, frames closer together than the rate are dropped. A failure is reported when the
// stream closes.
void Session::StreamFrame(double realTime) {
  if (!video_.IsOpen()) return;
  const double rate = 1.0 / (o_.step * o_.frameEvery);
  const uint64_t due = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(realTime * rate)));
  for (; streamed_ < due; ++streamed_)
    if (!video_.Write(pixels_.data())) break;
}

// The frame's number and a hash of its pixels, so that two runs can be compared frame by frame
// without writing images.
void Session::HashFrame(uint64_t frame) {
  if (!hashes_) return;
  uint64_t h = 0xcbf29ce484222325ull;
  const size_t words = pixels_.size() / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, pixels_.data() + i * 8, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (size_t i = words * 8; i < pixels_.size(); ++i) h = (h ^ pixels_[i]) * 0x100000001b3ull;
  std::fprintf(hashes_, "%llu %016llx\n", static_cast<unsigned long long>(frame), static_cast<unsigned long long>(h));
}

// One frame: input (the window, the script, the replay, the monkey), then the runtime's step on the
// step this kind of run takes. A window run draws only while its window can be seen, and paces its
// frames by the wall clock: a replay at the pace it was played (dropping pictures when the machine is
// too slow for them), a live session at the display's rate.
void Session::StepFrame() {
  if (device_ && !device_->Headless())
    PumpWindowEvents(*device_, rt_, /*inputs=*/!plan_.replaying, window_, plan_.watch ? &overlay_ : nullptr);
  else if (device_)
    device_->DiscardEvents();
  if (renderer_ && window_.needsPresent) {
    renderer_->RequestPresent();
    window_.needsPresent = false;
  }
  keys_.clear();
  shared_.script.Feed(SessionClock(), /*inputs=*/!plan_.replaying, &keys_);
  if (plan_.watch && keys_.find('\x1b') != std::string::npos) overlay_.Escape();
  if (shared_.mixes) shared_.mixes->BeforeFrame(rt_.frame);
  if (player_) player_->Feed(rt_);
  if (monkey_) monkey_->BeforeFrame(rt_);
  audio_.SetFrameInfo(rt_.frame, rt_.gameClock);
  drawThisFrame_ = window_.visible;
  if (player_) {
    const double s = player_->StepOf(rt_.frame);
    const bool paced = !o_.headless && !skipping_;
    if (paced) drawThisFrame_ = playback_.ShouldDraw(rt_.realTime + (s < 0 ? o_.step : s)) && drawThisFrame_;
    if (s < 0) rt_.Step();
    else rt_.Step(s);
    if (paced) playback_.Wait(rt_.realTime);
  } else if (o_.headless) {
    replayOut_.Step(rt_.frame, o_.step);
    rt_.Step();
  } else {
    // Window runs follow the wall clock; a stall (a dragged window, a debugger) counts as 0.1 s.
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::clamp(std::chrono::duration<double>(now - wallPrev_).count(), 0.0, 0.1);
    wallPrev_ = now;
    replayOut_.Step(rt_.frame, dt);
    rt_.Step(dt);
    displayPacer_->EndFrame(renderer_ && drawThisFrame_ && renderer_->Presented());
  }
}

// The end of a watched mix: its last frame stays, with the music stopped, until the player leaves.
// Returns false once the run must end.
bool Session::Hold() {
  if (!holding_) {
    holding_ = true;
    audio_.StopAll();
    overlay_.SetPosition(rt_.realTime - outputsFrom_, true);
    sky::LogInfo("the mix has come to its end");
  }
  if (device_ && !device_->Headless()) PumpWindowEvents(*device_, rt_, /*inputs=*/false, window_, &overlay_);
  else if (device_) device_->DiscardEvents();
  keys_.clear();
  shared_.script.Feed(SessionClock(), /*inputs=*/false, &keys_);
  if (keys_.find('\x1b') != std::string::npos) overlay_.Escape();
  if (overlay_.TakeBack()) {
    end_ = End::Back;
    return false;
  }
  if (o_.headless || !device_) {
    // Nobody sees it: time goes on by steps, for the script and --seconds. With neither left to
    // come, the menu comes back.
    heldFor_ += o_.step;
    if (o_.seconds <= 0 && shared_.script.Finished()) {
      end_ = End::Back;
      return false;
    }
    return true;
  }
  if (renderer_ && window_.needsPresent) {
    renderer_->RequestPresent();
    window_.needsPresent = false;
  }
  if (overlay_.Changed() || renderer_->PresentRequested()) renderer_->RenderFrame();  // the picture as it stopped, and the overlay
#ifdef __EMSCRIPTEN__
  // The browser calls each frame on its display's beat: the time held is the time between them.
  const auto now = std::chrono::steady_clock::now();
  if (heldSince_ != std::chrono::steady_clock::time_point{})
    heldFor_ += std::clamp(std::chrono::duration<double>(now - heldSince_).count(), 0.0, 0.1);
  heldSince_ = now;
#else
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(16));
  heldFor_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#endif
  return true;
}

void Session::BeginLoop() {
  limit_ = o_.seconds > 0 ? o_.seconds : -1;
  const uint64_t totalFrames = limit_ > 0 ? static_cast<uint64_t>(std::ceil(limit_ / o_.step - 1e-9)) : 0;
  progressTotal_ = plan_.replaying ? plan_.replay.frames : totalFrames;
  progress_ = std::make_unique<Progress>(o_.headless && !o_.progressLines, progressTotal_);
  nextMemoryLog_ = 0;
  lastProgressLine_ = std::chrono::steady_clock::now();
  wallPrev_ = std::chrono::steady_clock::now();
  playback_.Start();
  end_ = End::Quit;
  monkeyBroke_ = false;
}

bool Session::LoopStep() {
  if (sky::App::QuitRequested()) return false;
  if (StopSignalCount() > 0) {
    // A stop signal ends the run as QUIT does: the same orderly shutdown, every output kept.
    sky::LogInfo(std::string("stopping on ") + StopSignalName(LastStopSignal()) + " at frame " +
                 std::to_string(rt_.frame));
    sky::App::Quit();
    end_ = End::Stopped;
    return false;
  }
  if (limit_ > 0 && SessionClock() >= limit_ - 1e-9) {
    end_ = End::Limit;
    return false;
  }
  if (player_ && player_->Done(rt_.frame)) {
    if (!plan_.watch) {
      end_ = End::ReplayDone;
      return false;
    }
    return Hold();
  }
  StepFrame();
  if (skipping_ && InComposition()) StartOutputs();
  autoplay_.AfterFrame();
  progress_->Tick(rt_.frame);
  if (o_.progressLines && std::chrono::steady_clock::now() - lastProgressLine_ > std::chrono::milliseconds(200)) {
    lastProgressLine_ = std::chrono::steady_clock::now();
    std::printf("progress %llu %llu\n", static_cast<unsigned long long>(rt_.frame),
                static_cast<unsigned long long>(progressTotal_));
    std::fflush(stdout);
  }
  if (plan_.watch) {
    overlay_.SetPosition(skipping_ ? 0 : rt_.realTime - outputsFrom_, false);
    if (overlay_.TakeBack()) {
      end_ = End::Back;
      return false;
    }
  }
  if (shared_.mixes && shared_.mixes->TakeWatchRequest(&watchPath_, &watchName_, &watchSeconds_)) {
    end_ = End::Watch;
    return false;
  }
  if (o_.memoryEvery > 0 && rt_.realTime >= nextMemoryLog_) {
    while (nextMemoryLog_ <= rt_.realTime) nextMemoryLog_ += o_.memoryEvery;
    sky::LogInfo("memory: resident " + std::to_string(ResidentKilobytes()) + " kB, peak " +
                 std::to_string(PeakResidentKilobytes()) + " kB, at " + std::to_string(rt_.realTime) + " s");
  }
  std::string broken;
  if (monkey_ && !monkey_->Check(rt_, broken)) {
    std::fprintf(stderr, "skyloop: monkey: at frame %llu (%.3f s): %s\n",
                 static_cast<unsigned long long>(rt_.frame), rt_.realTime, broken.c_str());
    end_ = End::Monkey;
    monkeyBroke_ = true;
    return false;
  }
  return true;
}

int Session::EndLoop() {
  progress_.reset();
  if (monkeyBroke_) return 3;
  if (o_.progressLines) {
    std::printf("progress %llu %llu\n", static_cast<unsigned long long>(rt_.frame),
                static_cast<unsigned long long>(progressTotal_));
    std::fflush(stdout);
  }
  if (monkey_) sky::LogInfo("monkey: " + std::to_string(monkey_->Actions()) + " actions, every invariant held");
  if (player_ && !o_.headless && playback_.Dropped() > 0)
    sky::LogInfo("replay kept its pace by leaving " + std::to_string(playback_.Dropped()) + " of " +
                 std::to_string(rt_.frame) + " frames undrawn");
  return 0;
}

int Session::Finish(int loopStatus) {
  DeliverPendingFrame();
  // The last frame is always in the dump.
  if (dump_.IsOpen() && rt_.frame > 0) {
    --rt_.frame;
    dump_.EndOfFrame(true);
    ++rt_.frame;
  }
  int status = 0;
  if (renderer_ && !o_.screenshot.empty()) {
    FramePixels();
    if (!sky::gfx::WritePng(o_.screenshot, cfg_.width, cfg_.height, pixels_.data())) status = 1;
  }
  if (end_ == End::Back) sky::LogInfo("back to the menu from the mix");
  sky::LogInfo("skyloop stopped after " + std::to_string(rt_.frame) + " frames" +
               (renderer_ ? " (" + std::to_string(renderer_->FramesDrawn()) + " drawn)" : std::string()));
  if (replayOut_.IsOpen()) {
    rt_.inputObserver = {};
    std::string err;
    if (!replayOut_.Close(replayPrevious_, err)) outputProblems_.push_back(err);
  }
  if (frameWriteFailed_)
    outputProblems_.push_back("the recording in " + o_.recordDir + " has only the first " +
                              std::to_string(framesWritten_) + " frames: the next one could not be written");
  const double endTime = rt_.realTime - outputsFrom_;
  Close();
  for (const auto& p : outputProblems_) std::fprintf(stderr, "skyloop: %s\n", p.c_str());
  if (!outputProblems_.empty()) status = 1;

  if (video_.IsOpen()) {
    // The frames are encoded already: what is left is to add the sound.
    VideoResult v = video_.Close();
    if (v == VideoResult::Failed)
      std::fprintf(stderr, "skyloop: ffmpeg could not encode the frames into %s\n", o_.video.c_str());
    if (v == VideoResult::Stopped)
      std::fprintf(stderr,
                   "skyloop: stopped on %s while ffmpeg was writing %s: the video is not made; the frames so far "
                   "(without sound) are in %s, the sound in %s\n",
                   StopSignalName(LastStopSignal()), o_.video.c_str(), videoOnly_.c_str(), o_.recordDir.c_str());
    if (v == VideoResult::Written && status == 0)
      v = MuxAudio(videoOnly_, (fs::path(o_.recordDir) / "audio.wav").string(), o_.video, std::max(endTime, o_.step),
                   o_.progressLines);
    if (v == VideoResult::FfmpegMissing || v == VideoResult::Stopped) plan_.videoTemp.clear();  // keep the sound
    if (v != VideoResult::Written && v != VideoResult::Stopped) status = 1;
    std::error_code ec;
    if (v != VideoResult::Stopped) fs::remove(videoOnly_, ec);
  } else if (!o_.video.empty() && status == 0) {
    const VideoResult v = WriteVideo(o_.recordDir, frameTimes_, endTime, o_.step, o_.video, o_.progressLines);
    if (v == VideoResult::FfmpegMissing || v == VideoResult::Stopped) plan_.videoTemp.clear();  // keep the recording
    if (v != VideoResult::Written && v != VideoResult::Stopped) status = 1;
  }
  return loopStatus ? loopStatus : status;
}

// Scenes go first (their components may still talk to the audio engine), then sound and drawing.
// What could not be written is added to the problems said at the end.
void Session::Close() {
  if (!runtimeUp_) return;
  runtimeUp_ = false;
  if (shared_.mixes) shared_.mixes->EndRun();
  rt_.endOfFrame = nullptr;
  rt_.loadCompleted = nullptr;
  rt_.loadDueFrame = nullptr;
  if (!dump_.Close()) outputProblems_.push_back(dump_.Problem());
  rt_.Shutdown();
  if (hashes_) {
    const bool failed = std::ferror(hashes_) != 0;
    if (std::fclose(hashes_) != 0 || failed) outputProblems_.push_back("cannot write the frame hashes " + o_.frameHashes);
    hashes_ = nullptr;
  }
  if (!sky::engine::LogFileProblem().empty()) outputProblems_.push_back(sky::engine::LogFileProblem());
  if (!audio_.StopRecording())
    outputProblems_.push_back("cannot write " + (fs::path(o_.recordDir) / "audio.wav").string() +
                              ": the sound is incomplete");
  if (!audio_.CloseTrace()) outputProblems_.push_back("cannot write the audio trace " + o_.audioTrace);
  sky::SetAudio(nullptr);
  audio_.Close();
  renderer_.reset();
  device_ = nullptr;
}

}  // namespace

namespace {

// A run of the menu after a watch: the session's window and clock go on; the outputs of the first
// run (replay file, recording, dump, trace) are not written again.
SessionOptions MenuAgain(const SessionOptions& first) {
  SessionOptions o = first;
  o.scene.clear();
  o.inputScript.clear();
  o.saveReplay.clear();
  o.replayFile.clear();
  o.recordDir.clear();
  o.video.clear();
  o.frameHashes.clear();
  o.dumpFile.clear();
  o.audioTrace.clear();
  o.autoplay = false;
  o.skipMenu = false;
  return o;
}

// A mix played in the session's window from its first composition on.
SessionOptions WatchOf(const SessionOptions& first, const std::string& replay) {
  SessionOptions o = MenuAgain(first);
  o.replayFile = replay;
  o.skipMenu = true;
  return o;
}

}  // namespace

// The sessions of one program run, one after the other (the menu, a mix watched from it, the menu
// again, ...), a frame at a time: Step runs a frame and says whether there is more to run.
class SessionRunner {
public:
  explicit SessionRunner(const SessionOptions& options) : options_(options) {}

  /// Plans the first session and opens it: false when there is nothing to run (see Finish).
  bool Start() {
    plan_ = std::make_unique<Plan>();
    if (const int rc = PlanSession(options_, *plan_)) {
      early_ = rc;
      return false;
    }
    shared_.script = std::move(plan_->script);
    // A monkey clicks everything there is, delete buttons too: it plays without the player's mixes.
    if (!options_.monkey) shared_.mixes = std::make_unique<AppMixLibrary>(MixesFolder(), plan_->o.contentDir);
    sky::SetMixes(shared_.mixes.get());
    return OpenSession();
  }

  bool Step() {
    if (session_->LoopStep()) return true;
    const int loopStatus = session_->EndLoop();
    const Session::End end = session_->EndReason();
    shared_.clockBefore = session_->SessionClock();
    const std::string watchPath = session_->WatchPath(), watchName = session_->WatchName();
    const double watchSeconds = session_->WatchSeconds();
    const int rc = session_->Finish(loopStatus);
    status_ = status_ ? status_ : rc;
    session_.reset();
    shared_.firstRun = false;
    if (sky::App::QuitRequested() || (end != Session::End::Watch && end != Session::End::Back)) return false;
    auto next = std::make_unique<Plan>();
    if (end == Session::End::Watch) {
      if (PlanSession(WatchOf(options_, watchPath), *next) == 0) {
        next->watch = true;
        next->watchName = watchName;
        next->watchSeconds = watchSeconds;
        plan_ = std::move(next);
        return OpenSession();
      }
      next = std::make_unique<Plan>();  // the mix cannot be watched: the menu comes back
    }
    if (shared_.mixes) shared_.mixes->SetReturnedFromWatch();
    if (const int planned = PlanSession(MenuAgain(options_), *next)) {
      early_ = planned;
      return false;
    }
    plan_ = std::move(next);
    return OpenSession();
  }

  /// After the last Step (or a Start that found nothing to run): the exit status.
  int Finish() {
    if (early_) return early_;
    if (shared_.mixes) shared_.mixes->FinishExport(/*wait=*/options_.headless && StopSignalCount() == 0);
    sky::SetMixes(nullptr);
    return status_;
  }

private:
  bool OpenSession() {
    session_ = std::make_unique<Session>(*plan_, shared_);
    if (const int rc = session_->Open()) {
      status_ = status_ ? status_ : rc;
      session_.reset();
      return false;
    }
    session_->BeginLoop();
    return true;
  }

  const SessionOptions options_;
  std::unique_ptr<Plan> plan_;
  Shared shared_;
  std::unique_ptr<Session> session_;
  int status_ = 0;
  int early_ = 0;  // a status returned before the end (a plan that could not be made)
};

#ifdef __EMSCRIPTEN__
namespace {
void BrowserFrame(void* runner) {
  auto* r = static_cast<SessionRunner*>(runner);
  if (r->Step()) return;
  const int status = r->Finish();
  emscripten_cancel_main_loop();
  delete r;
  emscripten_force_exit(status);
}
}  // namespace
#endif

int RunSession(const SessionOptions& options) {
#ifdef __EMSCRIPTEN__
  // A window run in the browser: the page calls each frame (requestAnimationFrame), as the program's
  // own loop would; the runner lives as long as the page runs it.
  if (!options.headless) {
    auto* runner = new SessionRunner(options);
    if (!runner->Start()) {
      const int status = runner->Finish();
      delete runner;
      return status;
    }
    emscripten_set_main_loop_arg(BrowserFrame, runner, 0, /*simulate_infinite_loop=*/1);
    return 0;  // not reached: the page runs the frames from here on
  }
#endif
  SessionRunner runner(options);
  if (runner.Start())
    while (runner.Step()) {
    }
  return runner.Finish();
}

int RunObjects(const std::string& contentDir, const std::string& sceneName, bool materials) {
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = contentDir;
  cfg.quietLog = true;
  Runtime::Get().Init(cfg);
  nlohmann::json doc;
  std::string err;
  std::unique_ptr<sky::Scene> scene;
  if (sky::engine::SceneLoader::Parse(contentDir, sceneName, doc, err))
    scene = sky::engine::SceneLoader::Build(doc, sceneName, contentDir, err);
  if (!scene) {
    std::fprintf(stderr, "%s\n", err.c_str());
    Runtime::Get().Shutdown();
    return 1;
  }
  std::function<void(const sky::Object*, int)> print = [&](const sky::Object* o, int depth) {
    std::string comps;
    bool collider = false;
    for (auto& c : o->Components()) {
      comps += (comps.empty() ? "" : ", ") + c->Type().name;
      collider = collider || c->Type().IsA(sky::Collider2D::StaticType());
    }
    std::printf("%*s%s  [%s, layer %d%s]  %s\n", depth * 2, "", o->Path().c_str(),
                o->ActiveSelf() ? "active" : "inactive", o->Layer(), collider ? ", tappable" : "",
                comps.empty() ? "-" : comps.c_str());
    for (const sky::Object* ch : o->Children()) print(ch, depth + 1);
  };
  for (const sky::Object* r : scene->Roots()) print(r, 0);
  if (materials) {
    // The scene's materials as its file sets them (the game writes more once it runs; see --dump).
    std::vector<std::pair<sky::Material*, std::string>> users;
    std::function<void(sky::Object*)> collect = [&](sky::Object* o) {
      for (auto& c : o->Components())
        sky::engine::ForEachMaterialOf(*c, [&](sky::Material& m) {
          users.push_back({&m, o->Path() + " (" + c->Type().name + ")"});
        });
      for (sky::Object* ch : o->Children()) collect(ch);
    };
    for (sky::Object* r : scene->Roots()) collect(r);
    std::printf("\nmaterials:\n");
    for (const sky::MaterialPtr& m : scene->assets.materials) {
      std::string by = m == scene->renderSettings.skyMaterial ? "the scene's sky" : "";
      for (auto& [held, who] : users)
        if (held == m.get() && by.find(who) == std::string::npos) by += (by.empty() ? "" : ", ") + who;
      std::printf("%s  [shader %s]%s%s\n", m->Name().c_str(), m->Shader().c_str(), by.empty() ? "" : "  used by ",
                  by.c_str());
      const auto properties = sky::engine::MaterialPropertiesToJson(*m);
      for (const auto& [name, value] : properties.items())
        std::printf("  %s = %s\n", name.c_str(), value.dump().c_str());
    }
  }
  scene.reset();
  Runtime::Get().Shutdown();
  return 0;
}

}  // namespace skyloop
