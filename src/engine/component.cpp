/*
 * Gives the component base its type record, its enabled state and its ways to run work. Operations
 * are looked up by name in the type's description, then called at once or handed to the Runtime
 * with a delay; routines go to the Runtime too. The engine_ flags decide whether a change of the
 * enabled state reaches OnEnabled or OnDisabled.
 */
#include "platform/component.h"

#include "engine/runtime.h"
#include "platform/log.h"
#include "platform/object.h"

namespace sky {

const TypeInfo& Component::StaticType() {
  static const TypeInfo info = [] {
    TypeInfo i;
    i.name = "Component";
    i.isComponent = true;
    return i;
  }();
  return info;
}
static const detail::TypeRegistrar skyRegistrar_Component{Component::StaticType()};

Component::~Component() = default;

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Before waking or after destruction no hook runs here; the Runtime is only told that something
  // changed.
  if (!engine_.awoken || engine_.destroyed) {
    engine::Runtime::Get().MarkWakeDirty();
    return;
  }
  const bool active = object_ && object_->ActiveInHierarchy();
  if (enabled && active && !engine_.enableNotified) {
    // Set before the hook, so a hook that calls SetEnabled itself sees the current state.
    engine_.enableNotified = true;
    OnEnabled();
  } else if (!enabled && engine_.enableNotified) {
    engine_.enableNotified = false;
    OnDisabled();
  }
  engine::Runtime::Get().MarkWakeDirty();
}

bool Component::IsActiveAndEnabled() const {
  return enabled_ && !engine_.destroyed && object_ && object_->ActiveInHierarchy();
}

void Component::StartRoutine(Routine routine) { engine::Runtime::Get().AddRoutine(this, std::move(routine)); }

void Component::CallLater(std::string_view op, double delaySeconds) {
  const OpDesc* d = Type().FindOp(op);
  if (!d) {
    LogError("CallLater: " + Type().name + " has no operation named \"" + std::string(op) + "\"", object_);
    return;
  }
  engine::Runtime::Get().AddDelayedCall(this, d, delaySeconds);
}

bool Component::CallOp(std::string_view op, const OpArg& arg) {
  const OpDesc* d = Type().FindOp(op);
  if (!d) {
    LogError(Type().name + " has no operation named \"" + std::string(op) + "\"", object_);
    return false;
  }
  d->call(this, arg);
  return true;
}

}  // namespace sky
