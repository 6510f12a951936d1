#pragma once
// The component base: the lifecycle and nothing else. A component overrides only the hooks it needs.

#include <coroutine>
#include <string_view>
#include <vector>

#include "platform/ref.h"
#include "platform/reflect.h"

namespace sky {

class Object;
class Routine;
class RenderTexture;

class Component : public Handled {
public:
  Component() = default;
  virtual ~Component();

  static const TypeInfo& StaticType();
  virtual const TypeInfo& Type() const { return StaticType(); }

  /// The object that carries this component. Never null while the component lives.
  Object& GetObject() const { return *object_; }
  Object* ObjectPtr() const { return object_; }

  /// An enabled component of an active object gets per-frame steps; disabling it calls OnDisabled.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  /// Enabled, and its object active in the hierarchy.
  bool IsActiveAndEnabled() const;

  // ---- lifecycle hooks, all called on the main thread by the engine ----
  /// Once, when the object is first active in the hierarchy; every component of a loaded scene wakes
  /// before any of them starts.
  virtual void OnWake() {}
  /// Once, before the first per-frame step, after every component of the same batch has woken.
  virtual void OnStart() {}
  /// Every frame, while active and enabled, in scene order.
  virtual void OnFrame() {}
  virtual void OnEnabled() {}
  virtual void OnDisabled() {}
  /// When the component or its object is destroyed (also when its scene is unloaded).
  virtual void OnDestroyed() {}
  /// A tap on a collider of this object, delivered on the press (the first phase of the frame).
  virtual void OnTap() {}
  virtual void OnPointerEnter() {}
  virtual void OnPointerExit() {}
  /// The application gained (true) or lost (false) the focus.
  virtual void OnFocusChanged(bool hasFocus) {}
  /// After a camera on this object has drawn into `source`: write the result into `destination`
  /// (null: the camera's target), for example with `FullScreenPass`.
  virtual void OnImageRendered(RenderTexture& source, RenderTexture* destination) {}

  // ---- routines and named calls ----
  /// Runs a routine owned by this component. It has already run to its first wait when this returns;
  /// it resumes after each wait and ends by itself or when the component is destroyed.
  void StartRoutine(Routine routine);
  /// Calls this component's operation `op` (registered by name) after `delaySeconds` of game time.
  /// An unknown name is reported through the log and nothing is scheduled.
  void CallLater(std::string_view op, double delaySeconds);
  /// Calls an operation by name now. Returns false (and logs) when the type has no such operation.
  bool CallOp(std::string_view op, const OpArg& arg = {});

  /// Engine bookkeeping; game code does not touch these.
  struct EngineState {
    bool awoken = false;
    bool started = false;
    bool enableNotified = false;
    bool destroyed = false;
  };
  EngineState& Engine() { return engine_; }
  const EngineState& Engine() const { return engine_; }
  void AttachTo(Object* object) { object_ = object; }

private:
  Object* object_ = nullptr;
  bool enabled_ = true;
  EngineState engine_;
};

}  // namespace sky
