/*
 * Implements the nodes of the scene tree: paths, active state, transforms, re-parenting,
 * components and the searches over them. World transforms are computed afresh by walking up the
 * parents, while the effective active state is cached in each object and pushed down by
 * RefreshActive. SetParent and AddComponent ask the runtime for leave before they touch a list,
 * then raise the scene's structure version and mark the runtime dirty.
 */
#include "platform/object.h"

#include <algorithm>
#include <cmath>

#include "engine/runtime.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace sky {

Object::Object(std::string name, Scene* scene) : name_(std::move(name)), scene_(scene) {}

Object::~Object() = default;

// Starts with the root's own name, as in "Canvas/Panel/Title". Find takes names below the object
// it is called on, so from Canvas the same object is "Panel/Title".
std::string Object::Path() const {
  if (!parent_) return name_;
  return parent_->Path() + "/" + name_;
}

void Object::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  // A root counts as having an active parent. The enable and disable hooks run inside this call.
  RefreshActive(parent_ ? parent_->activeInHierarchy_ : true);
  engine::Runtime::Get().MarkWakeDirty();
}

void Object::RefreshActive(bool parentActive) {
  const bool now = parentActive && activeSelf_;
  const engine::Runtime::TreeWalk walk(engine::Runtime::Get());  // the hooks run from the live lists
  if (now != activeInHierarchy_) {
    // Stored before the hooks run, so a hook that asks sees the new state.
    activeInHierarchy_ = now;
    for (auto& c : components_) {
      auto& st = c->Engine();
      if (!st.awoken || st.destroyed || !c->Enabled()) continue;
      if (now && !st.enableNotified) {
        // The flag keeps OnEnabled and OnDisabled in pairs. It is set before the hook, so a hook
        // that switches the object again does not get the same notice twice.
        st.enableNotified = true;
        c->OnEnabled();
      } else if (!now && st.enableNotified) {
        st.enableNotified = false;
        c->OnDisabled();
      }
    }
  }
  for (Object* ch : children_) ch->RefreshActive(activeInHierarchy_);
}

void Object::SetLocalPosition(Vec3 p) { localPosition_ = p; }
void Object::SetLocalEulerAngles(Vec3 d) { localEuler_ = d; }
void Object::SetLocalScale(Vec3 s) { localScale_ = s; }

Mat4 EulerToMatrix(Vec3 d) {
  constexpr float kDeg = 3.14159265358979f / 180.0f;
  const float cx = std::cos(d.x * kDeg), sx = std::sin(d.x * kDeg);
  const float cy = std::cos(d.y * kDeg), sy = std::sin(d.y * kDeg);
  const float cz = std::cos(d.z * kDeg), sz = std::sin(d.z * kDeg);
  // Only the four turning entries of each matrix are set, so this needs a default Mat4 to be the
  // identity. Storage is by column: 90 degrees about z gives m[0] = 0 and m[1] = 1, which turns
  // the x axis into the y axis.
  Mat4 rx, ry, rz;
  rx.m[5] = cx, rx.m[6] = sx, rx.m[9] = -sx, rx.m[10] = cx;
  ry.m[0] = cy, ry.m[2] = -sy, ry.m[8] = sy, ry.m[10] = cy;
  rz.m[0] = cz, rz.m[1] = sz, rz.m[4] = -sz, rz.m[5] = cz;
  // Applied to a vector: z first, then x, then y.
  return ry * rx * rz;
}

Mat4 Object::LocalMatrix() const {
  Mat4 t;
  t.m[12] = localPosition_.x, t.m[13] = localPosition_.y, t.m[14] = localPosition_.z;
  Mat4 s;
  s.m[0] = localScale_.x, s.m[5] = localScale_.y, s.m[10] = localScale_.z;
  if (localEuler_ == Vec3{}) return t * s;
  // A point is scaled first, then turned, then moved: with scale 2 and position 10, x = 3 ends at
  // 16. The shortcut above skips the trigonometry for angles of exactly zero.
  return t * EulerToMatrix(localEuler_) * s;
}

Mat4 Object::WorldMatrix() const {
  if (!parent_) return LocalMatrix();
  return parent_->WorldMatrix() * LocalMatrix();
}

Vec3 Object::Position() const {
  if (!parent_) return localPosition_;
  // The object's own rotation and scale leave its origin in place, so the parent's matrix is
  // enough.
  return parent_->WorldMatrix().TransformPoint(localPosition_);
}

void Object::SetPosition(Vec3 world) {
  if (!parent_) {
    localPosition_ = world;
    return;
  }
  // Invert the parent's transform for the point. Parents in scenes are translations, rotations and
  // non-zero scales, so solve the 3x3 system directly.
  const Mat4 m = parent_->WorldMatrix();
  // The letters run row by row through a matrix stored by column. Example: a parent at x = 10 with
  // scale 2 and a target at x = 16 give r.x = 6 and det = 8, so the local x is 4 * 6 / 8 = 3.
  const float a = m.m[0], b = m.m[4], c = m.m[8], d = m.m[1], e = m.m[5], f = m.m[9], g = m.m[2], h = m.m[6],
              i = m.m[10];
  const Vec3 r{world.x - m.m[12], world.y - m.m[13], world.z - m.m[14]};
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // A parent flattened to almost nothing has no usable inverse, so the position stays as it was.
  // For an even scale the limit lies at about 0.0001, whose cube is 1e-12.
  if (std::fabs(det) < 1e-12f) return;
  const float inv = 1.0f / det;
  localPosition_ = {((e * i - f * h) * r.x - (b * i - c * h) * r.y + (b * f - c * e) * r.z) * inv,
                    (-(d * i - f * g) * r.x + (a * i - c * g) * r.y - (a * f - c * d) * r.z) * inv,
                    ((d * h - e * g) * r.x - (a * h - b * g) * r.y + (a * e - b * d) * r.z) * inv};
}

// Null makes the object a root. The local transform is kept, so the object moves in the world with
// its new parent.
void Object::SetParent(Object* parent) {
  if (parent == parent_) return;
  if (!engine::Runtime::Get().TreeChangeAllowed("SetParent")) return;
  // The walk starts at the new parent itself, so it also catches an object given as its own
  // parent. A loop in the tree would make Path and WorldMatrix recurse without end.
  for (Object* p = parent; p; p = p->parent_)
    if (p == this) {
      LogError("SetParent: an object cannot be moved below itself", this);
      return;
    }
  if (parent_)
    parent_->EngineRemoveChild(this);
  else if (scene_) {
    auto& roots = scene_->EngineRoots();
    roots.erase(std::remove(roots.begin(), roots.end(), this), roots.end());
  }
  parent_ = parent;
  if (parent)
    parent->children_.push_back(this);
  else if (scene_)
    scene_->EngineRoots().push_back(this);
  // Runs once the object is linked in its new place, so hooks that look at the tree see the final
  // shape.
  RefreshActive(parent ? parent->activeInHierarchy_ : true);
  if (scene_) ++scene_->structureVersion;
  engine::Runtime::Get().MarkStructureDirty();
  engine::Runtime::Get().MarkWakeDirty();
}

void Object::EngineAdoptChild(Object* child, size_t index) {
  child->parent_ = this;
  // An index past the end appends: 99 among three children becomes 3. The child must already be
  // out of its former list, which is not touched here.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
}

// Leaves the child's parent_ as it is; the caller has to set it, as SetParent does.
void Object::EngineRemoveChild(Object* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

// Takes the first child with each name and does not go back: if two children are called "Arm" and
// only the second has a "Hand", "Arm/Hand" gives null. An empty path gives null too. Inactive
// objects are found.
Object* Object::Find(std::string_view path) const {
  const Object* cur = this;
  while (!path.empty() && cur) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const Object* next = nullptr;
    for (Object* ch : cur->children_)
      if (ch->name_ == part) {
        next = ch;
        break;
      }
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Object*>(cur == this ? nullptr : cur);
}

Component* Object::AddComponent(const TypeInfo& type) {
  if (!type.isComponent || !type.create) {
    LogError("AddComponent: " + type.name + " is not a component type that can be created", this);
    return nullptr;
  }
  if (!engine::Runtime::Get().TreeChangeAllowed("AddComponent")) return nullptr;
  Component* c = type.create();
  if (!c) return nullptr;
  c->AttachTo(this);
  // From here the component list owns the component; the pointer returned is only borrowed.
  components_.emplace_back(c);
  if (scene_) ++scene_->structureVersion;
  engine::Runtime::Get().MarkStructureDirty();
  engine::Runtime::Get().MarkWakeDirty();
  return c;
}

Component* Object::FindComponent(const TypeInfo& type) const {
  for (auto& c : components_)
    if (!c->Engine().destroyed && c->Type().IsA(type)) return c.get();
  return nullptr;
}

Component* Object::FindInSubtree(const TypeInfo& type, bool includeInactive) const {
  // The whole branch can be skipped, since nothing below an inactive object is active in the
  // hierarchy.
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  if (Component* c = FindComponent(type)) return c;
  for (Object* ch : children_)
    if (Component* c = ch->FindInSubtree(type, includeInactive)) return c;
  return nullptr;
}

Component* Object::FindInAncestors(const TypeInfo& type) const {
  for (const Object* o = this; o; o = o->parent_)
    if (Component* c = o->FindComponent(type)) return c;
  return nullptr;
}

// Appends to `out` without clearing it, so a caller can gather several trees in one list. An
// object's own components come before those of its children.
void Object::FindAllInSubtree(const TypeInfo& type, bool includeInactive, std::vector<Component*>& out) const {
  if (!includeInactive && !activeInHierarchy_) return;
  for (auto& c : components_)
    if (!c->Engine().destroyed && c->Type().IsA(type)) out.push_back(c.get());
  for (Object* ch : children_) ch->FindAllInSubtree(type, includeInactive, out);
}

void Object::Destroy() { engine::Runtime::Get().QueueDestroy(this); }

}  // namespace sky
