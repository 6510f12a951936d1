// Session planning: the options checked and turned into a plan (the runtime's configuration, the
// input script, the replay to play, the outputs held open) before anything is opened.

#include "app/session_plan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/output_path.h"

namespace skyloop::session {
namespace fs = std::filesystem;

namespace {

bool ParseSize(const std::string& s, int& w, int& h) {
  return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 8192 && h <= 8192;
}

}  // namespace

Plan::~Plan() {
  for (int fd : held) ::close(fd);
  if (videoTemp.empty()) return;
  std::error_code ec;
  fs::remove_all(videoTemp, ec);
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

namespace {

// The file `path` names once symlinks are followed, for comparing one option's file with another's;
// empty for a device, which several options may share.
std::string FileIdentity(const std::string& path) {
  if (path.empty()) return {};
  const OutputTarget t = ResolveOutput(path);
  if (t.kind == OutputTarget::Kind::Device) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(t.path, ec);
  return (ec ? fs::path(t.path) : abs).lexically_normal().string();
}

// "--log in.txt is the file --input reads: ..." for the first output that is an input or another
// output of the same run; empty when each is a file of its own.
template <class Inputs, class Outputs>
std::string SameFileProblem(const Inputs& inputs, const Outputs& outputs) {
  std::vector<std::pair<std::string, const char*>> seen;
  for (const auto& [option, path] : inputs)
    if (std::string id = FileIdentity(*path); !id.empty()) seen.emplace_back(std::move(id), option);
  const size_t inputCount = seen.size();
  for (const auto& [option, path] : outputs) {
    const std::string id = FileIdentity(*path);
    if (id.empty()) continue;
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i].first == id)
        return std::string(option) + " " + *path +
               (i < inputCount ? " is the file " + std::string(seen[i].second) + " reads: it would be overwritten"
                               : " is also the file of " + std::string(seen[i].second) +
                                     ": their lines would be mixed") +
               "; give it a file of its own";
    seen.emplace_back(id, option);
  }
  return {};
}

// The outputs the options name, checked and held open; a temporary recording folder for a video
// made without --record, and the recording's folders. Returns 0, or the exit status after printing why.
int PlanOutputs(Plan& plan) {
  SessionOptions& o = plan.o;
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
    // Each file of the run is one thing: an output never overwrites an input, nor shares a file with
    // another output (their lines would be interleaved). Devices (/dev/null, a terminal) may be shared.
    const std::pair<const char*, const std::string*> inputs[] = {{"--input", &o.inputScript},
                                                                 {"--replay", &o.replayFile}};
    std::vector<std::pair<const char*, const std::string*>> files(std::begin(outputs), std::end(outputs));
    files.emplace_back("--save-replay", &o.saveReplay);
    if (const std::string clash = SameFileProblem(inputs, files); !clash.empty()) {
      std::fprintf(stderr, "skyloop: %s\n", clash.c_str());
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

}  // namespace

int PlanSession(const SessionOptions& given, Plan& plan) {
  SessionOptions& o = plan.o;
  o = given;
  plan.replaying = !o.replayFile.empty();
  if (plan.replaying) {
    if (!o.inputScript.empty()) {
      std::fprintf(stderr, "skyloop: --replay and --input cannot be used together\n");
      return 2;
    }
    if (o.monkey) {
      std::fprintf(stderr, "skyloop: --replay and --monkey cannot be used together: a replay plays what was "
                           "recorded, the monkey plays at random\n");
      return 2;
    }
    if (!o.saveReplay.empty()) {
      std::fprintf(stderr, "skyloop: --save-replay and --replay cannot be used together: %s is already the replay "
                           "of that session (copy the file instead)\n",
                   o.replayFile.c_str());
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
  cfg.verboseLog = o.verbose;
  // A window session without --log adds its lines to skyloop.log in the data folder, beside its
  // replay (copies running at once each add whole lines); past 1 MiB the file starts afresh, the
  // older lines kept once as skyloop.log.1.
  if (cfg.logPath.empty() && !o.headless) {
    std::string previous;
    const std::string replay = DefaultReplayPath(&previous);
    if (!replay.empty()) {
      std::error_code ec;
      const fs::path dir = fs::path(replay).parent_path();
      fs::create_directories(dir, ec);
      cfg.logPath = (dir / "skyloop.log").string();
      plan.sharedLog = true;
      if (fs::file_size(cfg.logPath, ec) > (1u << 20) && !ec) fs::rename(cfg.logPath, cfg.logPath + ".1", ec);
    }
  }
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
  return PlanOutputs(plan);
}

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

}  // namespace skyloop::session
