/*
 * Steps the animators and particle systems of the loaded scenes from one flat cached list.
 * AdvanceAnimation compares one key per scene with the keys of the last collection; a difference
 * makes it walk the object trees again, otherwise it goes straight to the entries. Waking,
 * destruction and activation are tested per entry on each call, because the list does not record
 * them.
 */
#include "engine/anim/animation_system.h"

#include <cstdint>
#include <vector>

#include "engine/runtime.h"
#include "platform/animation.h"
#include "platform/particles.h"

namespace sky::engine {
namespace {

struct Entry {
  Ref<Component> component;  // a handle: a component destroyed on its own reads as empty
  bool isAnimator = false;
};

// Index and generation name the scene, and the version tells two structures of that same scene
// apart.
struct SceneKey {
  uint32_t index = 0, generation = 0;
  uint64_t structureVersion = 0;
  friend bool operator==(const SceneKey&, const SceneKey&) = default;
};

struct Cache {
  std::vector<SceneKey> keys;
  std::vector<Entry> entries;
};

Cache& TheCache() {
  static Cache cache = [] {
    Cache c;
    c.keys.reserve(8);
    c.entries.reserve(1024);
    return c;
  }();
  return cache;
}

SceneKey KeyOf(const Scene& s) { return {s.HandleIndex(), s.HandleGeneration(), s.structureVersion}; }

// Keys are compared by position, so a changed load order alone also forces a rebuild.
bool Stale(const Cache& cache, const std::vector<Scene*>& scenes) {
  if (cache.keys.size() != scenes.size()) return true;
  for (size_t i = 0; i < scenes.size(); ++i)
    if (!(cache.keys[i] == KeyOf(*scenes[i]))) return true;
  return false;
}

// Depth first, an object's own components before those of its children; this fixes the order in
// which AdvanceAnimation steps them.
void Collect(const Object& o, std::vector<Entry>& out) {
  for (const auto& c : o.Components()) {
    const TypeInfo& t = c->Type();
    if (t.IsA(Animator::StaticType()))
      out.push_back({Ref<Component>(c.get()), true});
    else if (t.IsA(ParticleSystem::StaticType()))
      out.push_back({Ref<Component>(c.get()), false});
  }
  for (const Object* ch : o.Children()) Collect(*ch, out);
}

}  // namespace

void AdvanceAnimation(float dt) {
  const auto& scenes = Runtime::Get().loadedScenes;
  Cache& cache = TheCache();
  if (Stale(cache, scenes)) {
    cache.keys.clear();
    cache.entries.clear();
    for (const Scene* s : scenes) {
      cache.keys.push_back(KeyOf(*s));
      // Inactive objects too: activation does not change the structure, so it is tested per frame.
      for (const Object* root : s->Roots()) Collect(*root, cache.entries);
    }
  }
  for (const Entry& e : cache.entries) {
    Component* c = e.component.Get();
    if (!c) continue;
    const auto& st = c->Engine();
    if (!st.awoken || st.destroyed || !c->IsActiveAndEnabled()) continue;
    if (e.isAnimator)
      static_cast<Animator*>(c)->Advance(dt);
    else
      static_cast<ParticleSystem*>(c)->Simulate(dt);
  }
}

}  // namespace sky::engine
