/*
 * Adds objects to a scene's tree, finds them by path, and forwards the scene calls of game code to
 * the one Runtime. The scene owns each object it creates through `objects_`; the list of roots and
 * the pointers handed out only refer to them.
 */
#include "platform/scene.h"

#include <nlohmann/json.hpp>

#include "engine/runtime.h"
#include "engine/scene_loader.h"

namespace sky {

Scene::~Scene() = default;

// For "a/b/c" the first root named "a" is taken and "b/c" is passed on to it; a later root of the
// same name is not tried if that finds nothing.
Object* Scene::Find(std::string_view path) const {
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  for (Object* r : roots_)
    if (r->Name() == first) {
      if (slash == std::string_view::npos) return r;
      return r->Find(path.substr(slash + 1));
    }
  return nullptr;
}

Object* Scene::CreateObject(std::string name, Object* parent) {
  if (!engine::Runtime::Get().TreeChangeAllowed("CreateObject")) return nullptr;
  auto obj = std::make_unique<Object>(std::move(name), this);
  Object* o = obj.get();
  objects_.push_back(std::move(obj));
  if (parent) {
    parent->EngineAdoptChild(o, parent->Children().size());
    // A child created under an inactive parent starts inactive in the hierarchy too.
    o->EngineSetActiveInHierarchy(parent->ActiveInHierarchy());
  } else {
    roots_.push_back(o);
  }
  ++structureVersion;
  engine::Runtime::Get().MarkStructureDirty();
  engine::Runtime::Get().MarkWakeDirty();
  return o;
}

namespace Scenes {
SceneLoadPtr Load(std::string_view name, LoadMode mode) {
  return engine::Runtime::Get().StartLoad(std::string(name), mode);
}
// Builds the whole scene and discards it, so the content checks count as well; `error` may be
// null.
bool CanLoad(std::string_view name, std::string* error) {
  const std::string root = engine::Runtime::Get().Config().contentRoot;
  nlohmann::json doc;
  std::string why;
  const bool ok = engine::SceneLoader::Parse(root, std::string(name), doc, why) &&
                  engine::SceneLoader::Build(doc, std::string(name), root, why) != nullptr;
  if (!ok && error) *error = why;
  return ok;
}
void Unload(Scene* scene) { engine::Runtime::Get().StartUnload(scene); }
Scene* Active() { return engine::Runtime::Get().activeScene; }
void SetActive(Scene* scene) {
  if (scene && scene->IsLoaded()) engine::Runtime::Get().activeScene = scene;
}
const std::vector<Scene*>& Loaded() { return engine::Runtime::Get().loadedScenes; }
Component* FindInLoadedScenes(const TypeInfo& type, bool includeInactive) {
  Component* found = nullptr;
  engine::Runtime::Get().ForEachComponent(
      [&](Component* c) {
        // The walk cannot stop early, so `found` keeps the first match.
        if (!found && !c->Engine().destroyed && c->Type().IsA(type) && (includeInactive || c->Enabled())) found = c;
      },
      includeInactive);
  return found;
}
}  // namespace Scenes

}  // namespace sky
