#include "app/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/monkey.h"
#include "app/output_path.h"
#include "app/replay.h"
#include "app/stop_signals.h"
#include "app/video_export.h"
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
#include "engine/state_dump.h"
#include "platform/app.h"
#include "platform/log.h"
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

struct Plan {
  SessionOptions o;
  bool replaying = false;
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
  cfg.fixedStepMode = o.headless;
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
        {"--screenshot", &o.screenshot}, {"--video", &o.video},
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
  // A video is made of a recording; without --record it goes to a temporary folder.
  if (!o.video.empty() && o.recordDir.empty()) {
    char tmpl[] = "/tmp/skyloop-video-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::fprintf(stderr, "skyloop: cannot make a temporary folder for the video\n");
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

// ---- the session: the runtime, drawing, sound and outputs of one run ----

class Session {
public:
  explicit Session(Plan& plan) : plan_(plan), o_(plan.o), cfg_(plan.cfg), rt_(Runtime::Get()) {}
  ~Session() { Close(); }

  /// Opens the runtime, the drawing, the sound and the outputs, and loads the first scene. Returns 0,
  /// or the exit status (after saying why).
  int Open();
  /// Runs frames until quit, the time limit, the end of the replay or a broken monkey invariant.
  /// Returns the monkey's status (0 when it had nothing to say).
  int Loop();
  /// The end of a run: the last dump record, the screenshot, the replay, the orderly shutdown, then the
  /// video. Returns the exit status.
  int Finish(int loopStatus);

private:
  void StepFrame();
  void WriteFrame();
  int OpenReplayOut(const std::string& first);
  void RecoverInterruptedReplays();
  void Close();

  Plan& plan_;
  SessionOptions& o_;
  const sky::engine::RuntimeConfig& cfg_;
  Runtime& rt_;
  bool runtimeUp_ = false;
  std::unique_ptr<sky::gfx::Device> device_;
  std::unique_ptr<sky::engine::SceneRenderer> renderer_;
  sky::audio::AudioSystem audio_;
  std::vector<float> audioScratch_ = std::vector<float>(2 * 1024);
  sky::engine::StateDump dump_;
  AutoplaySwitch autoplay_{false};
  // Recording.
  std::vector<uint8_t> pixels_;
  std::vector<double> frameTimes_;  // real time at the end of each written frame (for the video)
  uint64_t framesWritten_ = 0;
  bool frameWriteFailed_ = false;
  // Outputs that could not be written completely, said at the end (the exit status is then 1).
  std::vector<std::string> outputProblems_;
  // Replays: this session's, and the one played back.
  ReplayWriter replayOut_;
  std::string replayPath_, replayPrevious_;
  std::unique_ptr<ReplayPlayer> player_;
  std::unique_ptr<Monkey> monkey_;
  std::chrono::steady_clock::time_point wallStart_, wallPrev_;
};

int Session::Open() {
  rt_.Init(cfg_);
  runtimeUp_ = true;
  if (!sky::engine::LogFileProblem().empty()) return 2;  // said on stderr by the log
  RecoverInterruptedReplays();

  // Drawing: a window, or the same renderer offscreen.
  if (!o_.noDraw) {
    sky::gfx::DeviceOptions dopt;
    dopt.width = cfg_.width;
    dopt.height = cfg_.height;
    dopt.headless = o_.headless;
    dopt.vsync = !o_.headless;
    std::string err;
    device_ = sky::gfx::Device::Create(dopt, &err);
    if (!device_) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    renderer_ = std::make_unique<sky::engine::SceneRenderer>(*device_, o_.contentDir);
    rt_.renderStep = [this] { renderer_->RenderFrame(); };
  }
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
  if (!o_.recordDir.empty() && !audio_.StartRecording((fs::path(o_.recordDir) / "audio.wav").string())) {
    std::fprintf(stderr, "skyloop: cannot write %s/audio.wav\n", o_.recordDir.c_str());
    return 2;
  }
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
  rt_.endOfFrame = [this] {
    WriteFrame();
    if (dump_.IsOpen()) dump_.EndOfFrame(false);
  };

  const std::string first = o_.scene.empty() ? "Menu" : o_.scene;
  auto load = sky::Scenes::Load(first, sky::LoadMode::Single);
  rt_.FinishLoadsNow();
  if (load->failed) return 1;
  sky::LogInfo("skyloop started: scene " + first + (o_.headless ? ", headless" : "") +
               (plan_.replaying ? ", replaying " + o_.replayFile : ""));

  if (const int rc = OpenReplayOut(first)) return rc;
  if (plan_.replaying) player_ = std::make_unique<ReplayPlayer>(plan_.replay);
  if (o_.monkey) monkey_ = std::make_unique<Monkey>(o_.seed);
  return 0;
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
  std::string err;
  if (replayOut_.Open(replayPath_, h, err)) {
    AttachReplayWriter(rt_, replayOut_);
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

// End of each frame: the recorded frame, every --frame-every frames.
void Session::WriteFrame() {
  if (!renderer_ || o_.recordDir.empty() || frameWriteFailed_ ||
      rt_.frame % static_cast<uint64_t>(o_.frameEvery) != 0)
    return;
  renderer_->ReadFrame(pixels_);
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(framesWritten_ + 1));
  if (sky::gfx::WritePng((fs::path(o_.recordDir) / "frames" / name).string(), cfg_.width, cfg_.height,
                         pixels_.data())) {
    ++framesWritten_;
    if (!o_.video.empty()) frameTimes_.push_back(rt_.realTime);
  } else {
    frameWriteFailed_ = true;  // WritePng logged why; the run and the audio go on
  }
}

// One frame: input (the window, the script, the replay, the monkey), then the runtime's step on the
// step this kind of run takes.
void Session::StepFrame() {
  if (device_ && !device_->Headless()) PumpWindowEvents(*device_, rt_, /*inputs=*/!plan_.replaying);
  else if (device_) device_->DiscardEvents();
  plan_.script.Feed(rt_.realTime);
  if (player_) player_->Feed(rt_);
  if (monkey_) monkey_->BeforeFrame(rt_);
  audio_.SetFrameInfo(rt_.frame, rt_.gameClock);
  if (player_) {
    const double s = player_->StepOf(rt_.frame);
    if (s < 0) rt_.Step();
    else rt_.Step(s);
    if (!o_.headless) {
      // In a window the replay runs at the pace it was played.
      const auto due = wallStart_ + std::chrono::duration<double>(rt_.realTime);
      std::this_thread::sleep_until(due);
    }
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
  }
}

int Session::Loop() {
  const double limit = o_.seconds > 0 ? o_.seconds : -1;
  const uint64_t totalFrames = limit > 0 ? static_cast<uint64_t>(std::ceil(limit / o_.step - 1e-9)) : 0;
  Progress progress(o_.headless, plan_.replaying ? plan_.replay.frames : totalFrames);
  double nextMemoryLog = 0;
  wallStart_ = wallPrev_ = std::chrono::steady_clock::now();
  while (!sky::App::QuitRequested()) {
    if (StopSignalCount() > 0) {
      // A stop signal ends the run as QUIT does: the same orderly shutdown, every output kept.
      sky::LogInfo(std::string("stopping on ") + StopSignalName(LastStopSignal()) + " at frame " +
                   std::to_string(rt_.frame));
      sky::App::Quit();
      break;
    }
    if (limit > 0 && rt_.realTime >= limit - 1e-9) break;
    if (player_ && player_->Done(rt_.frame)) break;
    StepFrame();
    autoplay_.AfterFrame();
    progress.Tick(rt_.frame);
    if (o_.memoryEvery > 0 && rt_.realTime >= nextMemoryLog) {
      while (nextMemoryLog <= rt_.realTime) nextMemoryLog += o_.memoryEvery;
      sky::LogInfo("memory: resident " + std::to_string(ResidentKilobytes()) + " kB, peak " +
                   std::to_string(PeakResidentKilobytes()) + " kB, at " + std::to_string(rt_.realTime) + " s");
    }
    std::string broken;
    if (monkey_ && !monkey_->Check(rt_, broken)) {
      std::fprintf(stderr, "skyloop: monkey: at frame %llu (%.3f s): %s\n",
                   static_cast<unsigned long long>(rt_.frame), rt_.realTime, broken.c_str());
      return 3;
    }
  }
  if (monkey_) sky::LogInfo("monkey: " + std::to_string(monkey_->Actions()) + " actions, every invariant held");
  return 0;
}

int Session::Finish(int loopStatus) {
  // The last frame is always in the dump.
  if (dump_.IsOpen() && rt_.frame > 0) {
    --rt_.frame;
    dump_.EndOfFrame(true);
    ++rt_.frame;
  }
  int status = 0;
  if (renderer_ && !o_.screenshot.empty()) {
    renderer_->ReadFrame(pixels_);
    if (!sky::gfx::WritePng(o_.screenshot, cfg_.width, cfg_.height, pixels_.data())) status = 1;
  }
  sky::LogInfo("skyloop stopped after " + std::to_string(rt_.frame) + " frames");
  if (replayOut_.IsOpen()) {
    rt_.inputObserver = {};
    std::string err;
    if (!replayOut_.Close(replayPrevious_, err)) outputProblems_.push_back(err);
  }
  if (frameWriteFailed_)
    outputProblems_.push_back("the recording in " + o_.recordDir + " has only the first " +
                              std::to_string(framesWritten_) + " frames: the next one could not be written");
  const double endTime = rt_.realTime;
  Close();
  for (const auto& p : outputProblems_) std::fprintf(stderr, "skyloop: %s\n", p.c_str());
  if (!outputProblems_.empty()) status = 1;

  if (!o_.video.empty() && status == 0) {
    const VideoResult v = WriteVideo(o_.recordDir, frameTimes_, endTime, o_.step, o_.video);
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
  rt_.endOfFrame = nullptr;
  if (!dump_.Close()) outputProblems_.push_back(dump_.Problem());
  rt_.Shutdown();
  if (!sky::engine::LogFileProblem().empty()) outputProblems_.push_back(sky::engine::LogFileProblem());
  if (!audio_.StopRecording())
    outputProblems_.push_back("cannot write " + (fs::path(o_.recordDir) / "audio.wav").string() +
                              ": the sound is incomplete");
  if (!audio_.CloseTrace()) outputProblems_.push_back("cannot write the audio trace " + o_.audioTrace);
  sky::SetAudio(nullptr);
  audio_.Close();
  renderer_.reset();
  device_.reset();
}

}  // namespace

int RunSession(const SessionOptions& options) {
  Plan plan;
  if (const int rc = PlanSession(options, plan)) return rc;
  Session session(plan);
  if (const int rc = session.Open()) return rc;
  const int loopStatus = session.Loop();
  return session.Finish(loopStatus);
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
