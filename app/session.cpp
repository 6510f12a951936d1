#include "app/session.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/runtime.h"
#include "engine/scene_loader.h"
#include "engine/script_input.h"
#include "engine/state_dump.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/physics.h"

namespace skyloop {
namespace fs = std::filesystem;
using sky::engine::Runtime;

namespace {
bool ParseSize(const std::string& s, int& w, int& h) {
  return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 8192 && h <= 8192;
}
}  // namespace

int RunSession(const SessionOptions& o) {
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = o.contentDir;
  cfg.seed = o.seed;
  cfg.logPath = o.logFile;
  cfg.fixedStep = o.step;
  cfg.fixedStepMode = true;
  if (!ParseSize(o.size, cfg.width, cfg.height)) {
    std::fprintf(stderr, "skyloop: --size must be WxH, e.g. 540x1170 (got \"%s\")\n", o.size.c_str());
    return 2;
  }
  if (!fs::is_directory(o.contentDir)) {
    std::fprintf(stderr, "skyloop: content folder %s not found (use --content DIR)\n", o.contentDir.c_str());
    return 2;
  }
  if (!o.headless) {
    std::fprintf(stderr,
                 "skyloop: window mode needs the renderer, which this build does not have yet; run with "
                 "--headless\n");
    return 1;
  }

  sky::engine::InputScript script;
  if (!o.inputScript.empty()) {
    std::string err;
    if (!script.Load(o.inputScript, err)) {
      std::fprintf(stderr, "skyloop: %s\n", err.c_str());
      return 2;
    }
  }

  Runtime& rt = Runtime::Get();
  rt.Init(cfg);
  sky::engine::StateDump dump;
  if (!o.dumpFile.empty() && !dump.Open(o.dumpFile, o.dumpEvery, o.dumpOnly)) {
    std::fprintf(stderr, "skyloop: cannot open dump file %s\n", o.dumpFile.c_str());
    return 2;
  }
  if (dump.IsOpen()) rt.endOfFrame = [&dump] { dump.EndOfFrame(false); };

  const std::string first = o.scene.empty() ? "Menu" : o.scene;
  auto load = sky::Scenes::Load(first, sky::LoadMode::Single);
  rt.FinishLoadsNow();
  if (load->failed) {
    rt.Shutdown();
    return 1;
  }
  sky::LogInfo("skyloop started: scene " + first + (o.headless ? ", headless" : ""));

  const double limit = o.seconds > 0 ? o.seconds : -1;
  while (!sky::App::QuitRequested()) {
    if (limit > 0 && rt.realTime >= limit - 1e-9) break;
    script.Feed(rt.realTime);
    rt.Step();
  }
  // The last frame is always in the dump.
  if (dump.IsOpen() && rt.frame > 0) {
    --rt.frame;
    dump.EndOfFrame(true);
    ++rt.frame;
  }
  sky::LogInfo("skyloop stopped after " + std::to_string(rt.frame) + " frames");
  rt.Shutdown();
  return 0;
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

int RunObjects(const std::string& contentDir, const std::string& sceneName) {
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
  scene.reset();
  Runtime::Get().Shutdown();
  return 0;
}

}  // namespace skyloop
