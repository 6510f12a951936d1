/*
 * Turns a property name into a direct way to read and write one float, whether it lives in a
 * transform, a renderer's material or a reflected component field. Resolve picks one of three
 * resolvers by the name's first segment, and that resolver fills in the kind plus whatever the
 * kind needs: an object and axis, a renderer and material property, or a raw address. Read and
 * Write then switch on the kind alone. Neither checks lifetime, so IsAlive has to hold before they
 * are called.
 */
#include "engine/anim/property_binding.h"

#include <cmath>

#include "platform/log.h"
#include "platform/reflect.h"
#include "platform/render.h"

namespace sky::engine {
namespace {

// "r", "g", "b", "a" or "x", "y", "z", "w" to 0..3; -1 otherwise.
int ChannelOf(std::string_view s, bool colour) {
  // Refuses both an empty remainder and a longer one such as "x.y", so callers need no separate
  // test for a missing channel or trailing segments.
  if (s.size() != 1) return -1;
  const char c = s[0];
  if (colour) return c == 'r' ? 0 : c == 'g' ? 1 : c == 'b' ? 2 : c == 'a' ? 3 : -1;
  return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : c == 'w' ? 3 : -1;
}

// Splits "head.rest" into its first segment and the remainder ("" when none).
std::string_view TakeSegment(std::string_view& rest) {
  // "material._Glow.r" gives "material" and leaves "_Glow.r"; the next call gives "_Glow" and
  // leaves "r". With no dot, find returns npos and substr takes the whole text. The views point
  // into the caller's string, so nothing is copied.
  const size_t dot = rest.find('.');
  const std::string_view head = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return head;
}

// In these helpers the last component also catches every other index, so the channel must be
// range-checked while resolving.
float* ChannelPtr(Color& c, int ch) { return ch == 0 ? &c.r : ch == 1 ? &c.g : ch == 2 ? &c.b : &c.a; }
float* ChannelPtr(Vec2& v, int ch) { return ch == 0 ? &v.x : &v.y; }
float* ChannelPtr(Vec3& v, int ch) { return ch == 0 ? &v.x : ch == 1 ? &v.y : &v.z; }
float* ChannelPtr(Vec4& v, int ch) { return ch == 0 ? &v.x : ch == 1 ? &v.y : ch == 2 ? &v.z : &v.w; }

float Axis(Vec3 v, int ch) { return ch == 0 ? v.x : ch == 1 ? v.y : v.z; }
// Takes the vector by value and returns the changed copy; the caller's vector is untouched.
Vec3 WithAxis(Vec3 v, int ch, float x) {
  (ch == 0 ? v.x : ch == 1 ? v.y : v.z) = x;
  return v;
}

// On an object with both renderers, the MeshRenderer is the one animated.
Component* RendererOf(const Object& o) {
  if (Component* m = o.FindComponent(MeshRenderer::StaticType())) return m;
  return o.FindComponent(SpriteRenderer::StaticType());
}

}  // namespace

bool PropertyBinding::Resolve(Object& root, std::string_view target, std::string_view property, bool dryRun,
                              PropertyBinding& out, std::string& error) {
  // An empty target means the root itself and skips the path search.
  Object* o = target.empty() ? &root : root.Find(target);
  if (!o) {
    error = "no object \"" + std::string(target) + "\" below " + root.Path();
    return false;
  }
  // Clears what an earlier use of out may have left, so the resolvers set only the members their
  // kind needs. On a later failure out may be partly filled and must not be used.
  out = PropertyBinding{};
  std::string_view rest = property;
  const std::string_view head = TakeSegment(rest);
  // These words and "material" are tested before component types, so a component type with one of
  // these names could not be addressed here.
  if (head == "position" || head == "rotation" || head == "scale")
    return ResolveTransform(*o, head, rest, property, out, error);
  if (head == "material") return ResolveMaterial(*o, rest, property, dryRun, out, error);
  return ResolveField(*o, head, rest, property, out, error);
}

// A transform channel: "position.x", "rotation.z", "scale.y".
bool PropertyBinding::ResolveTransform(Object& o, std::string_view head, std::string_view rest,
                                       std::string_view property, PropertyBinding& out, std::string& error) {
  const int ch = ChannelOf(rest, false);
  // ChannelOf also accepts w as 3, which a three-axis transform value lacks, hence the upper
  // bound. A bare "position" leaves an empty remainder and fails here with -1.
  if (ch < 0 || ch > 2) {
    error = Quoted(property) + ": a transform property needs one axis, x, y or z";
    return false;
  }
  out.kind_ = head == "position" ? Kind::Position : head == "rotation" ? Kind::Rotation : Kind::Scale;
  out.channel_ = ch;
  out.object_ = &o;
  return true;
}

// A material property of the target's renderer: "material.<name>", or one channel of it.
bool PropertyBinding::ResolveMaterial(Object& o, std::string_view rest, std::string_view property, bool dryRun,
                                      PropertyBinding& out, std::string& error) {
  Component* r = RendererOf(o);
  if (!r) {
    error = Quoted(property) + ": " + o.Path() + " has no MeshRenderer or SpriteRenderer";
    return false;
  }
  const std::string_view name = TakeSegment(rest);
  if (name.empty()) {
    error = Quoted(property) + ": name the material property, e.g. \"material._Glow\"";
    return false;
  }
  out.owner_ = r;
  out.materialProperty_ = std::string(name);
  // No channel after the name means a plain float property; otherwise exactly one channel letter
  // must follow.
  if (rest.empty()) {
    out.kind_ = Kind::MaterialFloat;
  } else {
    // The two letter sets don't overlap, so at most one of these is 0 or more. "g" gives colour
    // channel 1, while "y" gives vector channel 1.
    const int colourCh = ChannelOf(rest, true), vectorCh = ChannelOf(rest, false);
    if (colourCh < 0 && vectorCh < 0) {
      error = Quoted(property) + ": expected one channel (r, g, b, a or x, y, z, w) after the name";
      return false;
    }
    out.kind_ = Kind::MaterialChannel;
    out.channel_ = colourCh >= 0 ? colourCh : vectorCh;
    // A first guess from the letter used. The material's own declaration, looked up below,
    // overrides it when the property is listed there.
    out.materialIsVector_ = colourCh < 0;
  }
  if (!dryRun) {
    if (r->Type().IsA(SpriteRenderer::StaticType())) {
      // A sprite's material may be a scene asset shared by many sprites: animate a copy of its own.
      auto* sr = static_cast<SpriteRenderer*>(r);
      // Must come before TargetMaterial below, so the properties are looked up on the material
      // that will really be written. A use count of 1 means this renderer is the sole owner and no
      // copy is needed.
      if (sr->material && sr->material.use_count() > 1) sr->material = sr->material->Instantiate();
    }
    Material* m = out.TargetMaterial();
    // The declared kind decides between the vector and colour accessors, whatever letters the name
    // used. For a colour property, "material._Tint.x" ends up as channel 0, read and written
    // through the colour as r.
    if (m && out.kind_ == Kind::MaterialChannel)
      for (const auto& p : m->Properties())
        if (p.name == name) out.materialIsVector_ = p.kind == MaterialProperty::Kind::Vector;
  }
  return true;
}

// A registered field of a component: "<Component>.<field>", through nested records, to one channel
// of a colour or vector.
bool PropertyBinding::ResolveField(Object& o, std::string_view head, std::string_view rest, std::string_view property,
                                   PropertyBinding& out, std::string& error) {
  const TypeInfo* type = TypeRegistry::Find(head);
  // A registered type that isn't a component, such as a plain record, is refused as well.
  if (!type || !type->isComponent) {
    error = Quoted(property) +
            ": expected position.*, rotation.*, scale.*, material.<name> or <Component>.<field>; no component "
            "type \"" +
            std::string(head) + "\"";
    return false;
  }
  Component* c = o.FindComponent(*type);
  if (!c) {
    error = Quoted(property) + ": " + o.Path() + " has no " + type->name;
    return false;
  }
  // holder and self move together: self is the address of an instance of the type holder
  // describes. Each nested record advances both by one level.
  const TypeInfo* holder = type;
  void* self = static_cast<void*>(c);
  while (true) {
    const std::string_view fieldName = TakeSegment(rest);
    // An empty segment is never looked up. It arises when the name stops at the component or at a
    // record, and ends in the error below.
    const FieldDesc* f = fieldName.empty() ? nullptr : holder->FindField(fieldName);
    if (!f) {
      error = Quoted(property) + ": " + holder->name + " has no field \"" + std::string(fieldName) + "\"";
      return false;
    }
    void* addr = f->Address(self);
    const ValueKind k = f->type->kind;
    // The record lies inside the component's own memory, so an address found within it stays tied
    // to the lifetime of owner_.
    if (k == ValueKind::Record) {
      holder = &f->type->target();
      self = addr;
      continue;
    }
    out.owner_ = c;
    // Float is the starting kind because colour and vector channels are bound as plain floats too;
    // the other scalar kinds replace it in the switch.
    out.kind_ = Kind::Float;
    const bool needsChannel =
        k == ValueKind::Color || k == ValueKind::Vec2 || k == ValueKind::Vec3 || k == ValueKind::Vec4;
    const int ch = ChannelOf(rest, k == ValueKind::Color);
    // Kinds without channels also get 4 here, but the count is used only when needsChannel is set.
    // For a Vec2, "z" is index 2 and is refused since 2 >= 2.
    const int channels = k == ValueKind::Vec2 ? 2 : k == ValueKind::Vec3 ? 3 : 4;
    if (needsChannel && (ch < 0 || ch >= channels)) {
      error = Quoted(property) + ": " + f->name + " is a " + std::string(f->type->name) +
              "; animate one channel of it (" + (k == ValueKind::Color ? "r, g, b or a" : "x, y, z or w") + ")";
      return false;
    }
    // A scalar must end the name, so something like "speed.x" on a float field is an error rather
    // than having its tail ignored.
    if (!needsChannel && !rest.empty()) {
      error = Quoted(property) + ": " + f->name + " is a " + std::string(f->type->name) + " and has no part \"" +
              std::string(rest) + "\"";
      return false;
    }
    switch (k) {
      case ValueKind::Float:
        out.field_ = addr;
        return true;
      case ValueKind::Double:
        out.kind_ = Kind::Double, out.field_ = addr;
        return true;
      case ValueKind::Int:
        out.kind_ = Kind::Int, out.field_ = addr;
        return true;
      case ValueKind::Bool:
        out.kind_ = Kind::Bool, out.field_ = addr;
        return true;
      case ValueKind::Color:
        // Points straight at the channel's float, so channel_ stays 0 and Read and Write need no
        // colour or vector case for fields.
        out.field_ = ChannelPtr(*static_cast<Color*>(addr), ch);
        return true;
      case ValueKind::Vec2:
        out.field_ = ChannelPtr(*static_cast<Vec2*>(addr), ch);
        return true;
      case ValueKind::Vec3:
        out.field_ = ChannelPtr(*static_cast<Vec3*>(addr), ch);
        return true;
      case ValueKind::Vec4:
        out.field_ = ChannelPtr(*static_cast<Vec4*>(addr), ch);
        return true;
      default:
        error = Quoted(property) + ": " + f->name + " is a " + std::string(f->type->name) +
                ", which cannot be animated (float, double, int, bool, colour or vector fields can)";
        return false;
    }
  }
}

// Transform kinds hold the object and the rest hold the component, so testing the wrong reference
// would see an unset one.
bool PropertyBinding::IsAlive() const {
  switch (kind_) {
    case Kind::Position:
    case Kind::Rotation:
    case Kind::Scale:
      return static_cast<bool>(object_);
    default:
      return static_cast<bool>(owner_);
  }
}

// Null only when the renderer is gone. The cast in the last line relies on ResolveMaterial having
// stored one of the two renderer types.
Material* PropertyBinding::TargetMaterial() const {
  Component* r = owner_.Get();
  if (!r) return nullptr;
  // Fetched through the renderer every time, so a material the game assigns later is the one animated.
  if (r->Type().IsA(MeshRenderer::StaticType())) return &static_cast<MeshRenderer*>(r)->GetMaterial();
  return &static_cast<SpriteRenderer*>(r)->GetMaterial();
}

// Everything is converted to float so that blending works on one type. Large ints and doubles can
// lose precision on the way.
float PropertyBinding::Read() const {
  switch (kind_) {
    case Kind::Float:
      return *static_cast<const float*>(field_);
    case Kind::Double:
      return static_cast<float>(*static_cast<const double*>(field_));
    case Kind::Int:
      return static_cast<float>(*static_cast<const int*>(field_));
    case Kind::Bool:
      return *static_cast<const bool*>(field_) ? 1.0f : 0.0f;
    case Kind::Position:
      return Axis(object_->LocalPosition(), channel_);
    case Kind::Rotation:
      return Axis(object_->LocalEulerAngles(), channel_);
    case Kind::Scale:
      return Axis(object_->LocalScale(), channel_);
    case Kind::MaterialFloat:
      return TargetMaterial()->GetFloat(materialProperty_);
    case Kind::MaterialChannel: {
      const Material* m = TargetMaterial();
      if (materialIsVector_) {
        Vec4 v = m->GetVector(materialProperty_);
        return *ChannelPtr(v, channel_);
      }
      Color c = m->GetColor(materialProperty_, Color{0, 0, 0, 1});
      return *ChannelPtr(c, channel_);
    }
  }
  return 0;
}

// Counterpart of Read, with the same kinds and the same precondition. It is const because it
// changes the property, not the binding.
void PropertyBinding::Write(float v) const {
  switch (kind_) {
    case Kind::Float:
      *static_cast<float*>(field_) = v;
      return;
    case Kind::Double:
      *static_cast<double*>(field_) = v;
      return;
    case Kind::Int:
      *static_cast<int*>(field_) = static_cast<int>(std::lround(v));
      return;
    // The test is strict, so a blend of exactly 0.5 writes false.
    case Kind::Bool:
      *static_cast<bool*>(field_) = v > 0.5f;
      return;
    // Transforms are set as whole vectors, so the current one is read first and a single axis
    // replaced. Separate bindings for x and y can then write one after the other without undoing
    // each other.
    case Kind::Position:
      object_->SetLocalPosition(WithAxis(object_->LocalPosition(), channel_, v));
      return;
    case Kind::Rotation:
      object_->SetLocalEulerAngles(WithAxis(object_->LocalEulerAngles(), channel_, v));
      return;
    case Kind::Scale:
      object_->SetLocalScale(WithAxis(object_->LocalScale(), channel_, v));
      return;
    case Kind::MaterialFloat:
      TargetMaterial()->SetFloat(materialProperty_, v);
      return;
    case Kind::MaterialChannel: {
      Material* m = TargetMaterial();
      // Same read, change and write back as for transforms, which keeps the other three channels.
      // The default colour matches the one in Read, so both start from the same value.
      if (materialIsVector_) {
        Vec4 x = m->GetVector(materialProperty_);
        *ChannelPtr(x, channel_) = v;
        m->SetVector(materialProperty_, x);
      } else {
        Color c = m->GetColor(materialProperty_, Color{0, 0, 0, 1});
        *ChannelPtr(c, channel_) = v;
        m->SetColor(materialProperty_, c);
      }
      return;
    }
  }
}

// Compares just the members that locate the value for this kind. materialIsVector_ is left out, so
// "material._Glow.r" and "material._Glow.x" on one renderer count as the same place.
bool PropertyBinding::SameDestination(const PropertyBinding& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Position:
    case Kind::Rotation:
    case Kind::Scale:
      return object_ == o.object_ && channel_ == o.channel_;
    case Kind::MaterialFloat:
      return owner_ == o.owner_ && materialProperty_ == o.materialProperty_;
    case Kind::MaterialChannel:
      return owner_ == o.owner_ && materialProperty_ == o.materialProperty_ && channel_ == o.channel_;
    default:
      // For fields the address is enough: the r and g of one colour are different floats at
      // different addresses, and the kinds are already known to be equal.
      return field_ == o.field_;
  }
}

}  // namespace sky::engine
