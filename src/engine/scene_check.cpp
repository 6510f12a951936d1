// The engine side of the game's scene checks: they join the loader's content checks.

#include "platform/scene_check.h"

#include <algorithm>

#include "engine/scene_loader.h"
#include "platform/object.h"
#include "platform/scene.h"

namespace sky {

void AddSceneCheck(SceneCheck check) { engine::AddContentCheck(check); }

namespace {
std::vector<SceneReferences>& ReferenceFinders() {
  static std::vector<SceneReferences> finders;
  return finders;
}
}  // namespace

void AddSceneReferences(SceneReferences finder) { ReferenceFinders().push_back(finder); }

void FindSceneReferences(const Scene& scene, const std::string& file, std::vector<SceneReference>& named) {
  for (SceneReferences f : ReferenceFinders()) f(scene, file, named);
}

std::string ComponentPointer(const Component& component) {
  const Object* o = component.ObjectPtr();
  if (!o) return "";
  std::string ptr;
  const auto& comps = o->Components();
  for (size_t i = 0; i < comps.size(); ++i)
    if (comps[i].get() == &component) ptr = "/components/" + std::to_string(i);
  // Objects are created in file order, so an object's index among its siblings is its index in the file.
  for (; o; o = o->Parent()) {
    const std::vector<Object*>& siblings = o->Parent() ? o->Parent()->Children() : o->GetScene()->Roots();
    const size_t index = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), o) - siblings.begin());
    ptr = (o->Parent() ? "/children/" : "/objects/") + std::to_string(index) + ptr;
  }
  return ptr;
}

}  // namespace sky
