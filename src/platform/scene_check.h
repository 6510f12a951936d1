#pragma once
// Checks that game code adds to the scene loader: preconditions that its components rely on and that
// the field types alone cannot express (list lengths, references that must lead to a component).
// The loader runs every check on each scene it builds and refuses the scene when one reports a
// problem; `skyloop check` runs the same checks over all content.

#include <string>
#include <vector>

#include "platform/scene.h"

namespace sky {

/// Appends one message per problem, each "<file>: <JSON pointer>: <what is wrong>" (see
/// `ComponentPointer`). Called on the main thread with a built scene that has not woken yet.
using SceneCheck = void (*)(const Scene& scene, const std::string& file, std::vector<std::string>& messages);

/// Registers a check, normally from a static initialiser of the game code. Checks run in the order
/// they were added.
void AddSceneCheck(SceneCheck check);

/// A scene that a built scene makes the game load by name (the menu's first composition, a
/// composition's next one), and where in the scene file the name comes from ("<file>: <pointer>").
struct SceneReference {
  std::string scene;
  std::string where;
};

/// Appends the scenes that `scene` names. Unlike a SceneCheck it refuses nothing when the scene
/// loads (the game finds out whether the named scene loads when it gets there); `skyloop check`
/// reports each named scene that cannot be loaded, at the place that names it.
using SceneReferences = void (*)(const Scene& scene, const std::string& file, std::vector<SceneReference>& named);

/// Registers a finder of scene references, normally from a static initialiser of the game code.
void AddSceneReferences(SceneReferences finder);
/// Runs every registered finder on `scene`.
void FindSceneReferences(const Scene& scene, const std::string& file, std::vector<SceneReference>& named);

/// The JSON pointer of a component in its scene file, "/objects/0/children/2/components/1".
std::string ComponentPointer(const Component& component);

namespace detail {
template <class F>
void ForEachComponentBelow(const Object& o, const TypeInfo& type, F& f) {
  for (const auto& c : o.Components())
    if (c->Type().IsA(type)) f(*c);
  for (const Object* child : o.Children()) ForEachComponentBelow(*child, type, f);
}
}  // namespace detail

/// Calls `f(const T&)` for every component of type `T` or a subtype in `scene`, inactive objects
/// included: roots in order, each tree depth first, an object's components before its children's.
template <class T, class F>
void ForEachComponentIn(const Scene& scene, F&& f) {
  auto typed = [&f](const Component& c) { f(static_cast<const T&>(c)); };
  for (const Object* root : scene.Roots()) detail::ForEachComponentBelow(*root, T::StaticType(), typed);
}

}  // namespace sky
