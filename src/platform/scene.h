#pragma once
// Scenes: one JSON file each in content/scenes/. Loading is started by name and completes in the
// engine's background; poll the operation's done flag.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/curve.h"
#include "platform/material.h"
#include "platform/object.h"
#include "platform/ref.h"

namespace sky {

struct Sprite;

/// The assets a scene file declares, by name.
struct SceneAssets {
  std::vector<MaterialPtr> materials;
  std::vector<std::pair<std::string, Curve>> curves;
  std::vector<std::shared_ptr<Sprite>> sprites;
  std::vector<RenderTexturePtr> renderTextures;
  MaterialPtr FindMaterial(std::string_view name) const;
};

/// The sky and ambient light a scene declares.
struct SceneRenderSettings {
  MaterialPtr skyMaterial;
  Color ambientSkyColor{0.2f, 0.2f, 0.3f, 1};
  Color ambientEquatorColor{0.15f, 0.15f, 0.2f, 1};
  Color ambientGroundColor{0.1f, 0.1f, 0.1f, 1};
};

class Scene : public Handled {
public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  ~Scene();
  const std::string& Name() const { return name_; }
  const std::vector<Object*>& Roots() const { return roots_; }
  /// The object at `path` ("City/Building3"), or null.
  Object* Find(std::string_view path) const;
  /// Creates an object (under `parent`, or as a root).
  /// Null, after an assertion, when called from a hook that the engine runs while it walks the tree.
  Object* CreateObject(std::string name, Object* parent = nullptr);
  bool IsLoaded() const { return loaded_; }

  /// Engine bookkeeping.
  std::vector<Object*>& EngineRoots() { return roots_; }
  std::vector<std::unique_ptr<Object>>& EngineObjects() { return objects_; }
  void EngineSetLoaded(bool v) { loaded_ = v; }
  uint64_t structureVersion = 0;
  SceneAssets assets;
  SceneRenderSettings renderSettings;  // bumped when objects or components are added or removed

private:
  std::string name_;
  std::vector<Object*> roots_;
  std::vector<std::unique_ptr<Object>> objects_;
  bool loaded_ = false;
};

/// A scene load in progress.
struct SceneLoad {
  bool isDone = false;
  bool failed = false;
  Ref<Scene> scene;  // set once done
};
using SceneLoadPtr = std::shared_ptr<SceneLoad>;

enum class LoadMode { Single, Additive };

namespace Scenes {
/// Starts loading content/scenes/<name>.json. Single replaces every loaded scene (and restarts the
/// scene clock) once the load completes; Additive loads beside them. Errors are logged and the
/// operation ends failed.
SceneLoadPtr Load(std::string_view name, LoadMode mode);
/// Reads and checks content/scenes/<name>.json as a load would, without loading it: false, with the
/// loader's located message in `error`, when a load of it would fail. Nothing is logged.
bool CanLoad(std::string_view name, std::string* error = nullptr);
/// Starts unloading a scene: its objects are destroyed at the end of the frame.
void Unload(Scene* scene);
/// The active scene: the first loaded scene, or the one set active.
Scene* Active();
void SetActive(Scene* scene);
const std::vector<Scene*>& Loaded();
/// First component of `type` among the loaded scenes' active objects (inactive ones too with
/// `includeInactive`), in load order and scene order.
Component* FindInLoadedScenes(const TypeInfo& type, bool includeInactive = false);
template <class T>
T* FindInLoadedScenes(bool includeInactive = false) {
  return static_cast<T*>(FindInLoadedScenes(T::StaticType(), includeInactive));
}
}  // namespace Scenes

}  // namespace sky
