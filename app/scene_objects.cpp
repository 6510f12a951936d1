// --objects: a scene's object tree printed without running it, and with --materials every material
// the scene declares or its components hold, as the scene's file sets them.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session.h"
#include "engine/runtime.h"
#include "engine/scene_loader.h"
#include "engine/state_dump.h"
#include "platform/physics.h"
#include "platform/reflect.h"

namespace skyloop {
using sky::engine::Runtime;

// Brings the runtime up just far enough to parse and build one scene, with no frame stepped, then
// walks the object tree depth first from each root and prints a line per object. With `materials`,
// a second walk notes which component holds which material, and those notes are matched against
// the scene's own material list. Returns 0, or 1 with the loader's message on stderr when no scene
// was built; both ways out shut the runtime down.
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
  // A std::function rather than a plain lambda, because the body calls itself by name for the
  // children.
  std::function<void(const sky::Object*, int)> print = [&](const sky::Object* o, int depth) {
    std::string comps;
    bool collider = false;
    for (auto& c : o->Components()) {
      comps += (comps.empty() ? "" : ", ") + c->Type().name;
      collider = collider || c->Type().IsA(sky::Collider2D::StaticType());
    }
    // The width `depth * 2` pads an empty string, so an object at depth 2 is indented by four
    // spaces.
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
          // The pointer is borrowed and serves only for comparing identity below.
          users.push_back({&m, o->Path() + " (" + c->Type().name + ")"});
        });
      for (sky::Object* ch : o->Children()) collect(ch);
    };
    for (sky::Object* r : scene->Roots()) collect(r);
    std::printf("\nmaterials:\n");
    for (const sky::MaterialPtr& m : scene->assets.materials) {
      std::string by = m == scene->renderSettings.skyMaterial ? "the scene's sky" : "";
      // Matching by address keeps two materials of the same name apart. The `find` test stops a
      // repeat when one object has two components of the same type holding this material.
      for (auto& [held, who] : users)
        if (held == m.get() && by.find(who) == std::string::npos) by += (by.empty() ? "" : ", ") + who;
      std::printf("%s  [shader %s]%s%s\n", m->Name().c_str(), m->Shader().c_str(), by.empty() ? "" : "  used by ",
                  by.c_str());
      const auto properties = sky::engine::MaterialPropertiesToJson(*m);
      for (const auto& [name, value] : properties.items())
        std::printf("  %s = %s\n", name.c_str(), value.dump().c_str());
    }
  }
  // Left to its destructor, the scene would outlive the runtime's shutdown.
  scene.reset();
  Runtime::Get().Shutdown();
  return 0;
}

}  // namespace skyloop
