#include "app/session.h"

#include <spawn.h>
#include <sys/wait.h>

#include <SDL.h>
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

#include "app/replay.h"

#include "audio/audio_system.h"
#include "engine/anim/animation_system.h"
#include "engine/gfx/device.h"
#include "engine/gfx/png_io.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "engine/scene_loader.h"
#include "engine/script_input.h"
#include "app/monkey.h"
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

// Window events: pointer and touch input in frame pixels, focus, quit.
void PumpWindowEvents(sky::gfx::Device& device, Runtime& rt, bool inputs) {
  using Kind = sky::engine::PointerEvent::Kind;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) {
      sky::App::Quit();
      continue;
    }
    if (!inputs) continue;  // a replay in a window plays its own input; only quitting is live
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) rt.QueueFocus(false);
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) rt.QueueFocus(true);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEMOTION: {
        if (e.type != SDL_MOUSEMOTION && e.button.button != SDL_BUTTON_LEFT) break;
        // Touches also arrive as synthesised mouse events; the finger events below handle them.
        if ((e.type == SDL_MOUSEMOTION ? e.motion.which : e.button.which) == SDL_TOUCH_MOUSEID) break;
        const float wx = static_cast<float>(e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x);
        const float wy = static_cast<float>(e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y);
        sky::engine::PointerEvent p;
        const bool inside = device.WindowToFrame(wx, wy, &p.position.x, &p.position.y);
        p.kind = e.type == SDL_MOUSEBUTTONDOWN ? Kind::Press : e.type == SDL_MOUSEBUTTONUP ? Kind::Release : Kind::Move;
        if (inside || p.kind != Kind::Press) rt.QueuePointer(p);
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERUP:
      case SDL_FINGERMOTION: {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(device.Window(), &ww, &wh);
        sky::engine::PointerEvent p;
        const bool inside = device.WindowToFrame(e.tfinger.x * static_cast<float>(ww),
                                                 e.tfinger.y * static_cast<float>(wh), &p.position.x, &p.position.y);
        p.kind = e.type == SDL_FINGERDOWN ? Kind::Press : e.type == SDL_FINGERUP ? Kind::Release : Kind::Move;
        p.touch = true;
        p.touchId = static_cast<int>(e.tfinger.fingerId);
        if (inside || p.kind != Kind::Press) rt.QueuePointer(p);
        break;
      }
      default:
        break;
    }
  }
}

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

// Runs ffmpeg (found on the PATH, no shell) to mux frames listed in `concatList` with `wav`.
int MuxVideo(const std::string& concatList, const std::string& wav, const std::string& mp4, bool* missing) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0",
                                    "-i", concatList, "-i", wav, "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                    "-fps_mode", "vfr", "-c:a", "aac", "-b:a", "192k", mp4};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *missing = true;
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunSession(const SessionOptions& given) {
  SessionOptions o = given;
  // A replay brings its own scene, seed, size and steps.
  Replay replay;
  const bool replaying = !o.replayFile.empty();
  if (replaying) {
    if (!o.inputScript.empty()) {
      std::fprintf(stderr, "skyloop: --replay and --input cannot be used together\n");
      return 2;
    }
    std::string err;
    if (!LoadReplay(o.replayFile, o.contentDir, replay, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
    o.scene = replay.header.scene;
    o.seed = replay.header.seed;
    o.size = std::to_string(replay.header.width) + "x" + std::to_string(replay.header.height);
    o.step = replay.header.step;
    o.autoplay = replay.header.autoplay;
    o.seconds = 0;
  }
  // A video is made of a recording; without --record it goes to a temporary folder.
  std::string videoTemp;
  if (!o.video.empty() && o.recordDir.empty()) {
    char tmpl[] = "/tmp/skyloop-video-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::fprintf(stderr, "skyloop: cannot make a temporary folder for the video\n");
      return 2;
    }
    videoTemp = tmpl;
    o.recordDir = videoTemp;
  }
  if (!o.video.empty() && o.noDraw) {
    std::fprintf(stderr, "skyloop: --video needs drawing (drop --no-draw)\n");
    return 2;
  }
  sky::engine::RuntimeConfig cfg;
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
  if (o.noDraw && (!o.screenshot.empty() || !o.recordDir.empty())) {
    // Audio can still be recorded; frames cannot.
    if (!o.screenshot.empty()) {
      std::fprintf(stderr, "skyloop: --screenshot needs drawing (drop --no-draw)\n");
      return 2;
    }
  }

  sky::engine::InputScript script;
  if (!o.inputScript.empty()) {
    std::string err;
    if (!script.Load(o.inputScript, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
  }
  if (!o.recordDir.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(o.recordDir) / "frames", ec);
    if (ec) {
      std::fprintf(stderr, "skyloop: cannot create %s/frames: %s\n", o.recordDir.c_str(), ec.message().c_str());
      return 2;
    }
  }

  Runtime& rt = Runtime::Get();
  rt.Init(cfg);

  // Drawing: a window, or the same renderer offscreen.
  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
  if (!o.noDraw) {
    sky::gfx::DeviceOptions dopt;
    dopt.width = cfg.width;
    dopt.height = cfg.height;
    dopt.headless = o.headless;
    dopt.vsync = !o.headless;
    std::string err;
    device = sky::gfx::Device::Create(dopt, &err);
    if (!device) {
      std::fprintf(stderr, "%s\n", err.c_str());
      rt.Shutdown();
      return 1;
    }
    renderer = std::make_unique<sky::engine::SceneRenderer>(*device, o.contentDir);
    rt.renderStep = [&renderer] { renderer->RenderFrame(); };
  }
  // A window that fell back to offscreen rendering still follows the wall clock.
  rt.animationStep = [] { sky::engine::AdvanceAnimation(sky::Time::DeltaTime()); };

  // Sound: the device in a window run, offline and pulled by the frame clock in a headless run.
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig acfg;
  acfg.contentRoot = o.contentDir;
  acfg.device = !o.headless;
  audio.Open(acfg);
  sky::SetAudio(&audio);
  if (!o.audioTrace.empty() && !audio.OpenTrace(o.audioTrace)) {
    std::fprintf(stderr, "skyloop: cannot write the audio trace %s\n", o.audioTrace.c_str());
    sky::SetAudio(nullptr);
    audio.Close();
    rt.Shutdown();
    return 2;
  }
  if (!o.recordDir.empty() && !audio.StartRecording((fs::path(o.recordDir) / "audio.wav").string())) {
    std::fprintf(stderr, "skyloop: cannot write %s/audio.wav\n", o.recordDir.c_str());
    sky::SetAudio(nullptr);
    audio.Close();
    rt.Shutdown();
    return 2;
  }
  std::vector<float> audioScratch(2 * 1024);
  const int rate = audio.SampleRate();
  rt.audioStep = [&] {
    if (o.headless) {
      // Exactly the samples of the real time reached by this frame (800 per 1/60 s step at 48 kHz).
      const auto target = static_cast<uint64_t>(std::llround(rt.realTime * rate));
      uint64_t done = audio.SamplesRendered();
      while (done < target) {
        const int n = static_cast<int>(std::min<uint64_t>(target - done, 1024));
        audio.RenderOffline(audioScratch.data(), n);
        done += static_cast<uint64_t>(n);
      }
    }
    audio.DeliverCallbacks();
  };

  sky::engine::StateDump dump;
  if (!o.dumpFile.empty() && !dump.Open(o.dumpFile, o.dumpEvery, o.dumpOnly)) {
    std::fprintf(stderr, "skyloop: cannot open dump file %s\n", o.dumpFile.c_str());
    sky::SetAudio(nullptr);
    audio.Close();
    rt.Shutdown();
    return 2;
  }

  AutoplaySwitch autoplay(o.autoplay);
  std::vector<uint8_t> pixels;
  std::vector<double> frameTimes;  // real time at the end of each written frame (for the video)
  uint64_t framesWritten = 0;
  bool frameWriteFailed = false;
  rt.endOfFrame = [&] {
    if (renderer && !o.recordDir.empty() && rt.frame % static_cast<uint64_t>(o.frameEvery) == 0 &&
        !frameWriteFailed) {
      renderer->ReadFrame(pixels);
      char name[32];
      std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(framesWritten + 1));
      if (sky::gfx::WritePng((fs::path(o.recordDir) / "frames" / name).string(), cfg.width, cfg.height,
                             pixels.data())) {
        ++framesWritten;
        if (!o.video.empty()) frameTimes.push_back(rt.realTime);
      } else {
        frameWriteFailed = true;  // WritePng logged why; the run and the audio go on
      }
    }
    if (dump.IsOpen()) dump.EndOfFrame(false);
  };

  const std::string first = o.scene.empty() ? "Menu" : o.scene;
  auto load = sky::Scenes::Load(first, sky::LoadMode::Single);
  rt.FinishLoadsNow();
  if (load->failed) {
    sky::SetAudio(nullptr);
    audio.Close();
    renderer.reset();
    device.reset();
    rt.Shutdown();
    return 1;
  }
  sky::LogInfo("skyloop started: scene " + first + (o.headless ? ", headless" : "") +
               (replaying ? ", replaying " + o.replayFile : ""));

  // The replay of this session: asked for, or the last window session kept in the data folder.
  ReplayWriter replayOut;
  std::string replayPath = o.saveReplay, replayPrevious;
  if (replayPath.empty() && !o.headless && !replaying) replayPath = DefaultReplayPath(&replayPrevious);
  if (!replayPath.empty() && !replaying) {
    ReplayHeader h;
    h.scene = first;
    h.seed = o.seed;
    h.width = cfg.width;
    h.height = cfg.height;
    h.step = o.step;
    h.fixedStep = o.headless;
    h.autoplay = o.autoplay;
    h.content = ContentHash(o.contentDir);
    if (replayOut.Open(replayPath, h)) AttachReplayWriter(rt, replayOut);
    else sky::LogWarning("cannot write the replay " + replayPath + "; this session is not kept");
  }
  ReplayPlayer player(replay);
  std::unique_ptr<Monkey> monkey;
  if (o.monkey) monkey = std::make_unique<Monkey>(o.seed);
  int monkeyStatus = 0;
  double nextMemoryLog = 0;

  const double limit = o.seconds > 0 ? o.seconds : -1;
  const uint64_t totalFrames = limit > 0 ? static_cast<uint64_t>(std::ceil(limit / o.step - 1e-9)) : 0;
  Progress progress(o.headless, replaying ? replay.frames : totalFrames);
  const auto wallStart = std::chrono::steady_clock::now();
  auto wallPrev = wallStart;
  while (!sky::App::QuitRequested()) {
    if (limit > 0 && rt.realTime >= limit - 1e-9) break;
    if (replaying && player.Done(rt.frame)) break;
    if (device && !device->Headless()) PumpWindowEvents(*device, rt, /*inputs=*/!replaying);
    else if (device) device->DiscardEvents();
    script.Feed(rt.realTime);
    if (replaying) player.Feed(rt);
    if (monkey) monkey->BeforeFrame(rt);
    audio.SetFrameInfo(rt.frame, rt.gameClock);
    if (replaying) {
      const double s = player.StepOf(rt.frame);
      if (s < 0) rt.Step();
      else rt.Step(s);
      if (!o.headless) {
        // In a window the replay runs at the pace it was played.
        const auto due = wallStart + std::chrono::duration<double>(rt.realTime);
        std::this_thread::sleep_until(due);
      }
    } else if (o.headless) {
      rt.Step();
    } else {
      // Window runs follow the wall clock; a stall (a dragged window, a debugger) counts as 0.1 s.
      const auto now = std::chrono::steady_clock::now();
      const double dt = std::clamp(std::chrono::duration<double>(now - wallPrev).count(), 0.0, 0.1);
      wallPrev = now;
      replayOut.Step(rt.frame, dt);
      rt.Step(dt);
    }
    autoplay.AfterFrame();
    progress.Tick(rt.frame);
    if (o.memoryEvery > 0 && rt.realTime >= nextMemoryLog) {
      nextMemoryLog += o.memoryEvery;
      sky::LogInfo("memory: resident " + std::to_string(ResidentKilobytes()) + " kB, peak " +
                   std::to_string(PeakResidentKilobytes()) + " kB, at " + std::to_string(rt.realTime) + " s");
    }
    std::string broken;
    if (monkey && !monkey->Check(rt, broken)) {
      std::fprintf(stderr, "skyloop: monkey: at frame %llu (%.3f s): %s\n",
                   static_cast<unsigned long long>(rt.frame), rt.realTime, broken.c_str());
      monkeyStatus = 3;
      break;
    }
  }
  if (monkey && monkeyStatus == 0)
    sky::LogInfo("monkey: " + std::to_string(monkey->Actions()) + " actions, every invariant held");
  // The last frame is always in the dump.
  if (dump.IsOpen() && rt.frame > 0) {
    --rt.frame;
    dump.EndOfFrame(true);
    ++rt.frame;
  }
  int status = 0;
  if (renderer && !o.screenshot.empty()) {
    renderer->ReadFrame(pixels);
    if (!sky::gfx::WritePng(o.screenshot, cfg.width, cfg.height, pixels.data())) status = 1;
  }
  sky::LogInfo("skyloop stopped after " + std::to_string(rt.frame) + " frames");
  if (replayOut.IsOpen()) {
    rt.inputObserver = {};
    if (!replayOut.Close(rt.frame, replayPrevious)) sky::LogWarning("cannot finish the replay " + replayPath);
  }
  // Scenes go first (their components may still talk to the audio engine), then sound and drawing.
  rt.endOfFrame = nullptr;
  rt.Shutdown();
  audio.StopRecording();
  audio.CloseTrace();
  sky::SetAudio(nullptr);
  audio.Close();
  renderer.reset();
  device.reset();

  if (!o.video.empty() && status == 0) {
    const fs::path dir(o.recordDir);
    const std::string list = (dir / "frames.ffconcat").string();
    if (FILE* f = std::fopen(list.c_str(), "w")) {
      std::fprintf(f, "ffconcat version 1.0\n");
      for (size_t i = 0; i < frameTimes.size(); ++i) {
        const double until = i + 1 < frameTimes.size() ? frameTimes[i + 1] : std::max(rt.realTime, frameTimes[i] + o.step);
        const double from = i == 0 ? 0.0 : frameTimes[i];
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", i + 1);
        std::fprintf(f, "file '%s'\nduration %.9f\n", (dir / "frames" / name).c_str(), until - from);
        if (i + 1 == frameTimes.size()) std::fprintf(f, "file '%s'\n", (dir / "frames" / name).c_str());
      }
      std::fclose(f);
      bool missing = false;
      const int rc = frameTimes.empty() ? -1 : MuxVideo(list, (dir / "audio.wav").string(), o.video, &missing);
      if (missing) {
        std::fprintf(stderr, "skyloop: --video needs ffmpeg on the PATH (Debian package ffmpeg); the frames and the "
                             "sound are in %s\n", o.recordDir.c_str());
        videoTemp.clear();  // keep them
        status = 1;
      } else if (rc != 0) {
        std::fprintf(stderr, "skyloop: ffmpeg could not write %s (status %d)\n", o.video.c_str(), rc);
        status = 1;
      }
    } else {
      std::fprintf(stderr, "skyloop: cannot write %s\n", list.c_str());
      status = 1;
    }
    if (!videoTemp.empty()) {
      std::error_code ec;
      fs::remove_all(videoTemp, ec);
    }
  }
  return monkeyStatus ? monkeyStatus : status;
}

int RunCheck(const std::string& contentDir) {
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = contentDir;
  cfg.quietLog = true;
  Runtime::Get().Init(cfg);
  const auto messages = sky::engine::SceneLoader::CheckContent(contentDir);
  Runtime::Get().Shutdown();
  for (const auto& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
  if (!messages.empty()) {
    std::fprintf(stderr, "skyloop check: %zu problem(s) in %s\n", messages.size(), contentDir.c_str());
    return 1;
  }
  std::printf("skyloop check: %s is fine\n", contentDir.c_str());
  return 0;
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
