// The runs of a session: each run's set-up (the runtime, drawing, sound and the outputs opened, the
// first scene loaded) and its orderly shutdown, and RunSession, which chains the runs of a window
// session (the menu, a watched mix, the menu again).

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/mix_store.h"
#include "app/session.h"
#include "app/session_run.h"
#include "app/stop_signals.h"
#include "engine/anim/animation_system.h"
#include "engine/engine_log.h"
#include "engine/local_clock.h"
#include "engine/settings_store.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/mixes.h"
#include "platform/time.h"

namespace skyloop {
namespace fs = std::filesystem;
using sky::engine::Runtime;

namespace session {

namespace {

// --audio-jitter: output blocks (64 samples) by which a command may be taken late, about a frame.
constexpr int kJitterCommandBlocks = 12;

}  // namespace

bool Session::InComposition() const {
  for (const sky::Scene* s : rt_.loadedScenes)
    if (s->Name() != kMenuScene) return true;
  return false;
}

int Session::Open() {
  sky::engine::RuntimeConfig cfg = cfg_;
  cfg.appendLog = !shared_.firstRun || plan_.sharedLog;
  cfg.mixes = shared_.mixes.get();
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
  if (const int rc = OpenDrawing()) return rc;
  if (const int rc = OpenSound()) return rc;
  if (const int rc = OpenOutputs()) return rc;
  autoplay_ = AutoplaySwitch(o_.autoplay);
  return StartRun();
}

// Drawing: a window, or the same renderer offscreen. The window stays open from run to run.
int Session::OpenDrawing() {
  if (!o_.noDraw) {
    if (!shared_.device) {
      sky::gfx::DeviceOptions dopt;
      dopt.width = cfg_.width;
      dopt.height = cfg_.height;
      dopt.headless = o_.headless;
      dopt.vsync = !o_.headless;
      dopt.iconSvg = (fs::path(o_.contentDir) / "sprites" / "app_icon.svg").string();
      std::string err;
      // The software rasteriser (Mesa's llvmpipe) keeps its own thread count, a thread a core, for a
      // window as for headless runs: a frame costs about the same CPU whatever the count (measured
      // from 2 to 15 threads), so fewer threads only draw fewer frames a second, and the display's
      // rate (vsync) already bounds how many a window draws. LP_NUM_THREADS, when set, decides.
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
    // A mix watched or made into a video shows the music, not buttons that would do nothing there.
    renderer_->SetHidePlayerControls(o_.noControls || plan_.watch);
    rt_.renderStep = [this] {
      // A capture's pixels are taken before the frame's drawing is issued. In the browser taking them
      // still waits for the GPU to be through all that was issued before (up to about a frame's
      // drawing, in software; two under load), and the main thread renders the sound: it renders
      // ahead for the wait.
      if (shared_.mixes && shared_.mixes->CaptureReady(*renderer_))
        audio_.RenderAhead(std::min(0.3, 2 * rt_.unscaledDeltaTime + 0.03));
      if (shared_.mixes) shared_.mixes->CollectCapture(*renderer_);
      if (!skipping_ && drawThisFrame_) renderer_->RenderFrame();
    };
    renderer_->beforeUi = [this] {
      if (shared_.mixes && shared_.mixes->WantsCapture()) shared_.mixes->Capture(*renderer_);
    };
    if (!device_->Headless()) {
      if (plan_.watch) {
        overlay_.SetMix(plan_.watchName, plan_.watchSeconds);
        overlay_.SetPosition(0, false);
      }
      renderer_->overlay = [this] {
        if (plan_.watch) overlay_.Draw(*renderer_);
        notice_.Draw(*renderer_);
      };
    }
  }
  if (!o_.headless) displayPacer_ = std::make_unique<DisplayPacer>(device_ ? device_->RefreshRate() : 0);
  // A window that fell back to offscreen rendering still follows the wall clock.
  rt_.animationStep = [] { sky::engine::AdvanceAnimation(sky::Time::DeltaTime()); };
  return 0;
}

// Sound: the device in a window run, offline and pulled by the frame clock in a headless run.
int Session::OpenSound() {
  sky::audio::AudioConfig acfg;
  acfg.contentRoot = o_.contentDir;
  acfg.device = !o_.headless;
  acfg.outputGainDb = sky::audio::kGameOutputGainDb;
  // Which output block took each command is up to the sound card's thread: recorded, and a replay
  // takes each command on the same block. --audio-jitter also takes them late, as a card does.
  recordAudioClock_ = !plan_.replaying && (!o_.headless || o_.audioJitter > 0);
  acfg.keepCommandsTaken = recordAudioClock_;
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
  jitter_.seed(o_.seed ^ 0x6a09e667f3bcc909ull);
  if (o_.audioJitter > 0 && !plan_.replaying) audio_.DelayCommands(o_.seed ^ 0xbb67ae8584caa73bull, kJitterCommandBlocks);
  rt_.audioStep = [this] {
    if (o_.headless) {
      // Exactly the samples of the real time reached by this frame (800 per 1/60 s step at 48 kHz);
      // in a replay of a session with a clock of its own, exactly the samples it had rendered.
      auto target = static_cast<uint64_t>(std::llround(rt_.realTime * audio_.SampleRate()));
      if (const uint64_t* clock = player_ ? player_->AudioClockOf(rt_.frame) : nullptr) {
        target = clock[1];
      } else if (o_.audioJitter > 0 && !plan_.replaying) {
        // A sound card's clock: ahead of the frames by a varying part of its buffer.
        const uint64_t frameSamples = static_cast<uint64_t>(std::llround(o_.step * audio_.SampleRate()));
        target = std::max(audio_.SamplesRendered(),
                          target + jitter_() % (static_cast<uint64_t>(o_.audioJitter) * frameSamples + 1));
      }
      RenderOfflineTo(target);
    }
    const uint64_t heard = audio_.DeliverCallbacks();
    if (recordAudioClock_) {
      replayOut_.AudioClock(rt_.frame, audioBefore_, heard);
      audio_.TakeCommandsTaken(commandsTaken_);
      replayOut_.CommandsTaken(rt_.frame, commandsTaken_);
    }
  };
  return 0;
}

// The first scene, then what follows its load: the replay recorded or played, the monkey, the mixes.
int Session::StartRun() {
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
    // A headless re-render takes each command on the output block the session's sound took it on.
    if (o_.headless) audio_.FollowCommandSchedule(plan_.replay.commandsTaken);
    for (const ReplayFact& f : plan_.replay.facts)
      if (f.kind == "clock") clockFacts_.push_back(f);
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
  outputsFrame_ = rt_.frame;
  audio_.SetOutputMuted(false);
  playback_.Start(PaceClock::now() -
                  std::chrono::duration_cast<PaceClock::duration>(std::chrono::duration<double>(rt_.realTime)));
  if (!o_.recordDir.empty() && !audio_.StartRecording((fs::path(o_.recordDir) / "audio.wav").string())) {
    sky::LogError("cannot write " + o_.recordDir + "/audio.wav");
    frameWriteFailed_ = true;
  }
}

// Scenes go first (their components may still talk to the audio engine), then sound and drawing.
// What could not be written is added to the problems said at the end.
void Session::Close() {
  if (!runtimeUp_) return;
  runtimeUp_ = false;
  sky::engine::SetLocalClock(std::nullopt);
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

}  // namespace session

using namespace session;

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

}  // namespace skyloop
