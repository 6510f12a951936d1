#pragma once
// Animation controllers: layers (index 0 is the base), each a small state machine of clips with
// transitions on boolean and trigger parameters. Layers above the base override it by their weight.
// The engine advances every enabled controller once per frame, after the routines and callbacks,
// by the frame step times `speed` (0 freezes).
//
// The public operations below are what game code may use; the data fields are filled by scene
// files (see docs/scene-format.md) and read by the engine.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/curve.h"
#include "platform/reflect.h"

namespace sky::engine {
struct AnimatorProgram;  // the engine's compiled form of a controller
struct AnimatorProgramDeleter {
  void operator()(AnimatorProgram* p) const;
};
}  // namespace sky::engine

namespace sky {

/// One animated property: `target` is an object path relative to the controller's object ("" for
/// the object itself); `property` names what is animated, e.g. "position.x", "rotation.z",
/// "scale.y", "SpriteRenderer.color.a", "material._Glow", or "<Component>.<field>[.r|.g|.b|.a|.x|.y|.z]".
struct AnimationTrack {
  SKY_TYPE(AnimationTrack)
public:
  std::string target;
  std::string property;
  Curve curve;
};

struct AnimationClip {
  SKY_TYPE(AnimationClip)
public:
  std::string name;
  float length = 1;  // seconds
  bool loop = true;
  std::vector<AnimationTrack> tracks;
};

/// A move from one state to another when a parameter condition holds (a trigger is consumed).
/// A layer takes at most one transition per frame: the first, in list order, whose conditions
/// hold. The state entered starts its clip from time 0. A transition into the state the layer is
/// already in restarts that clip, but only when it is taken on a trigger or at the clip's end (a
/// boolean that stays true would otherwise hold the clip at its first frame).
struct AnimatorTransition {
  SKY_TYPE(AnimatorTransition)
public:
  std::string from;  // state name; "*" for any state
  std::string to;
  std::string parameter;  // a bool, trigger or float parameter; "" for none (only `atEnd`, or at once)
  bool value = true;      // bool: the value that moves; float: true moves above 0, false at 0 or below
  bool atEnd = false;     // move only once the clip of `from` has reached its end (its length)
};

struct AnimatorState {
  SKY_TYPE(AnimatorState)
public:
  std::string name;
  AnimationClip clip;
};

struct AnimatorLayer {
  SKY_TYPE(AnimatorLayer)
public:
  std::string name;
  float weight = 1;  // layer 0 always counts as weight 1
  std::vector<AnimatorState> states;
  std::vector<AnimatorTransition> transitions;
  std::string defaultState;
};

struct AnimatorParameter {
  SKY_TYPE(AnimatorParameter)
public:
  enum class Kind { Bool, Trigger, Float };
  std::string name;
  Kind kind = Kind::Bool;
  float defaultValue = 0;
};

class Animator : public Component {
  SKY_COMPONENT(Animator)
public:
  Animator();
  ~Animator() override;

  std::vector<AnimatorParameter> parameters;
  std::vector<AnimatorLayer> layers;
  /// Playback speed: 1 normal, 0 frozen (negative counts as 0).
  float speed = 1;

  int LayerCount() const { return static_cast<int>(layers.size()); }
  /// Weight of a layer; 0 for an index outside the layers.
  float GetLayerWeight(int layer) const;
  /// Sets a layer's weight (not clamped: a weight slightly outside [0, 1] blends proportionally).
  /// An index outside the layers is ignored. Layer 0 is the base and always blends at full weight,
  /// whatever weight it stores.
  void SetLayerWeight(int layer, float weight);
  /// Parameters by name. An unknown name, or one of another kind, is reported once per controller
  /// in the log and changes nothing (getters then return false or 0).
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;
  /// Sets a trigger: it stays set until a transition consumes it (every layer that tests it in
  /// the same frame sees it; it is cleared at the end of that frame's advance).
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  /// Current value of parameter `index` of `parameters` (bools and triggers as 0 or 1; the default
  /// before the controller first runs); 0 for an index outside the list. Reports nothing, so dumps
  /// and tests can read every parameter whatever its kind.
  float ParameterValue(int index) const;
  /// Name of the state a layer is in ("" when it has none or the index is outside the layers).
  const std::string& CurrentState(int layer) const;
  /// Seconds since the layer entered its state (scaled by `speed`).
  float StateTime(int layer) const;

  /// Advances by `dt` seconds of game time (times `speed`), takes the transitions whose
  /// conditions hold and applies the clips. Called by the engine in frame step 6.
  void Advance(float dt);

  void OnWake() override;

private:
  struct LayerRuntime {
    int state = -1;   // index into the layer's states; -1: none
    double time = 0;  // seconds in the state, scaled by `speed` (double: a long state does not drift)
  };
  /// Compiles the controller if it has not been, or if its layers, states, tracks, transitions or
  /// parameters changed shape since. Logs the problems of a fresh build once.
  void EnsureProgram();
  int ParameterIndex(std::string_view name, AnimatorParameter::Kind kind, const char* op) const;

  std::vector<LayerRuntime> runtime_;
  std::vector<float> paramValues_;  // bools and triggers as 0/1
  std::unique_ptr<engine::AnimatorProgram, engine::AnimatorProgramDeleter> program_;
  mutable bool warnedParameter_ = false;
};

}  // namespace sky

SKY_DEFINE_ENUM(sky::AnimatorParameter::Kind, {{"Bool", 0}, {"Trigger", 1}, {"Float", 2}})
