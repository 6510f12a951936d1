#pragma once
// Scene objects: a name, an active flag, a render layer, a transform, children and components.
// Objects are owned by their scene; hold them through `Ref<Object>` across frames.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/math.h"
#include "platform/ref.h"

namespace sky {

class Scene;

class Object : public Handled {
public:
  Object(std::string name, Scene* scene);
  ~Object();

  const std::string& Name() const { return name_; }
  Scene* GetScene() const { return scene_; }
  /// Path within its scene, names joined with '/' from the root ("City/Building3/Window").
  std::string Path() const;

  // ---- activity ----
  bool ActiveSelf() const { return activeSelf_; }
  /// Active itself and every ancestor active. Cached; updated by SetActive.
  bool ActiveInHierarchy() const { return activeInHierarchy_; }
  /// Shows or hides the object and its subtree. Components of objects that become active for the
  /// first time wake at the start of the next frame.
  void SetActive(bool active);

  int Layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  // ---- transform (local position, Euler rotation in degrees, scale) ----
  Vec3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(Vec3 p);
  /// Euler angles in degrees, applied as z, then x, then y.
  Vec3 LocalEulerAngles() const { return localEuler_; }
  void SetLocalEulerAngles(Vec3 degrees);
  Vec3 LocalScale() const { return localScale_; }
  void SetLocalScale(Vec3 s);
  /// World position (through every ancestor's transform).
  Vec3 Position() const;
  void SetPosition(Vec3 world);
  Mat4 LocalMatrix() const;
  Mat4 WorldMatrix() const;

  // ---- hierarchy ----
  Object* Parent() const { return parent_; }
  const std::vector<Object*>& Children() const { return children_; }
  Object* Child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  /// Moves this object under `parent` (null: a root of its scene), keeping its local transform.
  void SetParent(Object* parent);
  /// The descendant at `path` relative to this object ("a/b"), or null.
  Object* Find(std::string_view path) const;

  // ---- components ----
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
  Component* AddComponent(const TypeInfo& type);
  template <class T>
  T* AddComponent() {
    return static_cast<T*>(AddComponent(T::StaticType()));
  }
  /// First component of `type` (or a subtype) on this object.
  Component* FindComponent(const TypeInfo& type) const;
  /// First on this object or its descendants, depth first, object first.
  Component* FindInSubtree(const TypeInfo& type, bool includeInactive = false) const;
  /// First on this object or its ancestors.
  Component* FindInAncestors(const TypeInfo& type) const;
  /// Appends every component of `type` on this object and its descendants, object first, then
  /// depth first, to `out`.
  void FindAllInSubtree(const TypeInfo& type, bool includeInactive, std::vector<Component*>& out) const;

  template <class T>
  T* FindComponent() const {
    return static_cast<T*>(FindComponent(T::StaticType()));
  }
  template <class T>
  T* FindInSubtree(bool includeInactive = false) const {
    return static_cast<T*>(FindInSubtree(T::StaticType(), includeInactive));
  }
  template <class T>
  T* FindInAncestors() const {
    return static_cast<T*>(FindInAncestors(T::StaticType()));
  }
  template <class T>
  std::vector<T*> FindAllInSubtree(bool includeInactive = false) const {
    std::vector<Component*> all;
    FindAllInSubtree(T::StaticType(), includeInactive, all);
    std::vector<T*> out;
    out.reserve(all.size());
    for (auto* c : all) out.push_back(static_cast<T*>(c));
    return out;
  }

  /// Destroys the object, its subtree and its components at the end of the frame.
  void Destroy();
  bool IsDestroyed() const { return destroyed_; }

  /// Engine bookkeeping.
  void EngineAdoptChild(Object* child, size_t index);
  void EngineRemoveChild(Object* child);
  void EngineSetActiveInHierarchy(bool v) { activeInHierarchy_ = v; }
  void EngineMarkDestroyed() { destroyed_ = true; }
  void EngineSetActiveSelf(bool v) { activeSelf_ = v; }
  std::vector<std::unique_ptr<Component>>& EngineComponents() { return components_; }

private:
  void RefreshActive(bool parentActive);

  std::string name_;
  Scene* scene_ = nullptr;
  Object* parent_ = nullptr;
  std::vector<Object*> children_;
  std::vector<std::unique_ptr<Component>> components_;
  Vec3 localPosition_{};
  Vec3 localEuler_{};
  Vec3 localScale_{1, 1, 1};
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool destroyed_ = false;
};

/// Euler angles (degrees, z then x then y) to a rotation matrix.
Mat4 EulerToMatrix(Vec3 degrees);

}  // namespace sky
