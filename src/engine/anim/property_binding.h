#pragma once
// One property that animation tracks write, resolved once from a target path and a property name and
// then read and written every frame with no lookup by name and no allocation.
//
// Property names:
//   "position.x|y|z", "rotation.x|y|z" (local Euler degrees), "scale.x|y|z"   the target's transform
//   "material.<name>"                      a float property of the target's renderer material
//   "material.<name>.r|g|b|a|x|y|z|w"      one channel of a colour or vector material property
//   "<Component>.<field>[.<field>...][.r|g|b|a|x|y|z|w]"
//                                          a registered field of the first such component on the
//                                          target: float, double, int, bool, or one channel of a
//                                          colour or vector; records held by value are walked into.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/component.h"
#include "platform/material.h"
#include "platform/object.h"
#include "platform/ref.h"

namespace sky::engine {

class PropertyBinding {
public:
  /// Resolves `property` on the object at `target`, a path below `root` ("" is `root` itself).
  /// Returns false with a message in `error` when the target or the property does not exist or
  /// cannot be animated. With `dryRun` nothing is changed (used by the content check); otherwise a
  /// renderer's material that other renderers share is replaced by the renderer's own copy, so
  /// animating it changes only this renderer.
  static bool Resolve(Object& root, std::string_view target, std::string_view property, bool dryRun,
                      PropertyBinding& out, std::string& error);

  /// False once the object or component that holds the property has been destroyed.
  bool IsAlive() const;
  /// The current value (ints and bools as 0/1 floats). Only while alive.
  float Read() const;
  /// Writes a value (ints round to nearest, bools are true above 0.5). Only while alive.
  void Write(float v) const;
  /// True when both write the same place, so tracks of several states and layers share one binding.
  bool SameDestination(const PropertyBinding& other) const;

private:
  enum class Kind : uint8_t { Float, Double, Int, Bool, Position, Rotation, Scale, MaterialFloat, MaterialChannel };

  Material* TargetMaterial() const;
  // The steps of Resolve, by the property's first segment (`head`); `rest` follows it.
  static bool ResolveTransform(Object& o, std::string_view head, std::string_view rest, std::string_view property,
                               PropertyBinding& out, std::string& error);
  static bool ResolveMaterial(Object& o, std::string_view rest, std::string_view property, bool dryRun,
                              PropertyBinding& out, std::string& error);
  static bool ResolveField(Object& o, std::string_view head, std::string_view rest, std::string_view property,
                           PropertyBinding& out, std::string& error);

  Kind kind_ = Kind::Float;
  int channel_ = 0;             // axis or colour channel, 0..3
  bool materialIsVector_ = false;
  Ref<Object> object_;          // transforms
  Ref<Component> owner_;        // fields and materials: the component that holds them
  void* field_ = nullptr;       // Float, Double, Int, Bool: inside *owner_
  std::string materialProperty_;
};

}  // namespace sky::engine
