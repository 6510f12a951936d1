// Animation controllers: their type descriptions, the parameter and layer operations game code
// calls, and the per-frame advance (state machines first, then the blend of every bound property).

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/anim/animator_program.h"
#include "engine/scene_loader.h"
#include "platform/animation.h"
#include "platform/log.h"
#include "platform/object.h"

namespace sky {

SKY_DEFINE_RECORD(AnimationTrack) {
  t.Field("target", &AnimationTrack::target)
      .Field("property", &AnimationTrack::property)
      .Field("curve", &AnimationTrack::curve);
}

SKY_DEFINE_RECORD(AnimationClip) {
  t.Field("name", &AnimationClip::name)
      .Field("length", &AnimationClip::length)
      .Field("loop", &AnimationClip::loop)
      .Field("tracks", &AnimationClip::tracks);
}

SKY_DEFINE_RECORD(AnimatorTransition) {
  t.Field("from", &AnimatorTransition::from)
      .Field("to", &AnimatorTransition::to)
      .Field("parameter", &AnimatorTransition::parameter)
      .Field("value", &AnimatorTransition::value)
      .Field("atEnd", &AnimatorTransition::atEnd);
}

SKY_DEFINE_RECORD(AnimatorState) { t.Field("name", &AnimatorState::name).Field("clip", &AnimatorState::clip); }

SKY_DEFINE_RECORD(AnimatorLayer) {
  t.Field("name", &AnimatorLayer::name)
      .Field("weight", &AnimatorLayer::weight)
      .Field("states", &AnimatorLayer::states)
      .Field("transitions", &AnimatorLayer::transitions)
      .Field("defaultState", &AnimatorLayer::defaultState);
}

SKY_DEFINE_RECORD(AnimatorParameter) {
  t.Field("name", &AnimatorParameter::name)
      .Field("kind", &AnimatorParameter::kind)
      .Field("defaultValue", &AnimatorParameter::defaultValue);
}

// Only the authored data is described here. The compiled program, the layer runtimes and the
// current parameter values are derived from it in EnsureProgram.
SKY_DEFINE_COMPONENT(Animator, Component) {
  t.Field("parameters", &Animator::parameters).Field("layers", &Animator::layers).Field("speed", &Animator::speed);
}

namespace engine {
// The delete stands here because animator_program.h makes the type complete in this file; deleting
// through an incomplete type would not run its destructor properly.
void AnimatorProgramDeleter::operator()(AnimatorProgram* p) const { delete p; }

namespace {
// The comma expression registers the check during static initialisation; the constant itself only
// gives that call a place to run.
[[maybe_unused]] const bool kCheckAdded = (AddContentCheck(&CheckAnimators), true);
}  // namespace
}  // namespace engine

using engine::AnimatorProgram;

Animator::Animator() = default;
Animator::~Animator() = default;

void Animator::OnWake() { EnsureProgram(); }

// Compiles on first use and again whenever the program no longer matches the authored data. A
// rebuild puts each layer back in its default state at time 0, while parameter values survive by
// index unless the number of parameters changed.
void Animator::EnsureProgram() {
  if (program_ && program_->Matches(*this)) return;
  if (!program_) program_.reset(new AnimatorProgram);
  std::vector<std::string> problems;
  program_->Build(*this, /*dryRun=*/false, problems);
  for (const auto& p : problems) LogError("Animator: " + p, &GetObject());
  runtime_.assign(layers.size(), LayerRuntime{});
  for (size_t l = 0; l < layers.size(); ++l) runtime_[l].state = program_->layers[l].defaultState;
  if (paramValues_.size() != parameters.size()) {
    paramValues_.resize(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
      const auto& p = parameters[i];
      // Bools and triggers are stored as exactly 0 or 1: a default of 0.5 becomes 1 for a bool but
      // stays 0.5 for a float.
      paramValues_[i] = p.kind == AnimatorParameter::Kind::Float ? p.defaultValue : (p.defaultValue != 0 ? 1.0f : 0.0f);
    }
  }
}

// Returns -1 both for an unknown name and for a parameter of another kind, so callers need a
// single test. Both cases share one warning flag.
int Animator::ParameterIndex(std::string_view name, AnimatorParameter::Kind kind, const char* op) const {
  const int i = AnimatorProgram::FindParameter(*this, name);
  if (i >= 0 && parameters[static_cast<size_t>(i)].kind == kind) return i;
  if (!warnedParameter_) {
    warnedParameter_ = true;  // once per controller: a per-frame call must not flood the log
    LogWarning(std::string("Animator.") + op + ": " +
                   (i < 0 ? "no parameter \"" + std::string(name) + "\""
                          : "parameter \"" + std::string(name) + "\" is of another kind") +
                   " (further such calls on this controller are not reported)",
               ObjectPtr());
  }
  return -1;
}

float Animator::GetLayerWeight(int layer) const {
  if (layer < 0 || layer >= LayerCount()) return 0;
  return layers[static_cast<size_t>(layer)].weight;
}

// The weight is stored unclamped. Layer 0 accepts one too, but the blend in Advance uses 1 for
// that layer.
void Animator::SetLayerWeight(int layer, float weight) {
  if (layer < 0 || layer >= LayerCount()) return;
  layers[static_cast<size_t>(layer)].weight = weight;
}

// Compiling first gives paramValues_ an entry for each parameter, so the index found below is
// valid even before the component has woken.
void Animator::SetBool(std::string_view name, bool value) {
  EnsureProgram();
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Bool, "SetBool");
  if (i >= 0) paramValues_[static_cast<size_t>(i)] = value ? 1.0f : 0.0f;
}

// A const getter cannot compile the program, so until values exist it answers from the authored
// default.
bool Animator::GetBool(std::string_view name) const {
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Bool, "GetBool");
  if (i < 0) return false;
  const auto u = static_cast<size_t>(i);
  return (u < paramValues_.size() ? paramValues_[u] : parameters[u].defaultValue) != 0;
}

void Animator::SetFloat(std::string_view name, float value) {
  EnsureProgram();
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Float, "SetFloat");
  if (i >= 0) paramValues_[static_cast<size_t>(i)] = value;
}

float Animator::GetFloat(std::string_view name) const {
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Float, "GetFloat");
  if (i < 0) return 0;
  const auto u = static_cast<size_t>(i);
  return u < paramValues_.size() ? paramValues_[u] : parameters[u].defaultValue;
}

// The trigger stays set until a transition uses it in Advance or ResetTrigger clears it; setting
// it twice before then counts once.
void Animator::SetTrigger(std::string_view name) {
  EnsureProgram();
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Trigger, "SetTrigger");
  if (i >= 0) paramValues_[static_cast<size_t>(i)] = 1;
}

void Animator::ResetTrigger(std::string_view name) {
  EnsureProgram();
  const int i = ParameterIndex(name, AnimatorParameter::Kind::Trigger, "ResetTrigger");
  if (i >= 0) paramValues_[static_cast<size_t>(i)] = 0;
}

float Animator::ParameterValue(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return 0;
  const auto u = static_cast<size_t>(index);
  if (u < paramValues_.size()) return paramValues_[u];
  const AnimatorParameter& p = parameters[u];
  return p.kind == AnimatorParameter::Kind::Float ? p.defaultValue : (p.defaultValue != 0 ? 1.0f : 0.0f);
}

// Returns a reference, so the "no state" answer has to be a static string that outlives the call.
const std::string& Animator::CurrentState(int layer) const {
  static const std::string kNone;
  if (layer < 0 || layer >= LayerCount()) return kNone;
  const auto l = static_cast<size_t>(layer);
  int state = -1;
  if (l < runtime_.size()) {
    state = runtime_[l].state;
  } else if (!layers[l].states.empty()) {  // not compiled yet: the layer's default state
    state = 0;
    for (size_t s = 0; s < layers[l].states.size(); ++s)
      if (layers[l].states[s].name == layers[l].defaultState) state = static_cast<int>(s);
  }
  if (state < 0 || static_cast<size_t>(state) >= layers[l].states.size()) return kNone;
  return layers[l].states[static_cast<size_t>(state)].name;
}

// Time since the state was entered, scaled by `speed`. It is not wrapped for looping clips, so it
// can exceed the clip's length.
float Animator::StateTime(int layer) const {
  if (layer < 0 || static_cast<size_t>(layer) >= runtime_.size()) return 0;
  return static_cast<float>(runtime_[static_cast<size_t>(layer)].time);
}

// A step of 0 still runs both phases: parameters can change states, and the properties are blended
// again at the same clip time.
void Animator::Advance(float dt) {
  EnsureProgram();
  AnimatorProgram& p = *program_;
  // NaN or negative steps and speeds count as 0.
  const double step = (speed > 0 ? static_cast<double>(speed) : 0.0) * (dt > 0 ? static_cast<double>(dt) : 0.0);

  // 1. State machines: time, then at most one transition per layer.
  for (size_t l = 0; l < layers.size(); ++l) {
    LayerRuntime& r = runtime_[l];
    if (r.state < 0) continue;
    r.time += step;
    const AnimatorProgram::Layer& pl = p.layers[l];
    const float length = layers[l].states[static_cast<size_t>(r.state)].clip.length;
    // The layer's transitions lie side by side in the shared list, and the first one that passes
    // every test wins, so their order is their priority.
    for (int t = pl.firstTransition; t < pl.firstTransition + pl.transitionCount; ++t) {
      const AnimatorProgram::Transition& x = p.transitions[static_cast<size_t>(t)];
      if (x.to == AnimatorProgram::kInert) continue;
      if (x.from != AnimatorProgram::kAnyState && x.from != r.state) continue;
      // Because the time is not wrapped, this works for looping clips too: with length 2 the
      // transition is held back until the time reaches 2.
      if (x.atEnd && r.time < length) continue;
      bool trigger = false;
      if (x.parameter >= 0) {
        const float v = paramValues_[static_cast<size_t>(x.parameter)];
        switch (x.kind) {
          case AnimatorParameter::Kind::Bool:
            if ((v != 0) != x.value) continue;
            break;
          case AnimatorParameter::Kind::Trigger:
            if (v == 0) continue;
            trigger = true;
            break;
          case AnimatorParameter::Kind::Float:
            // Floats are tested against 0 only: 0.3 satisfies a transition whose value is true, 0
            // or -1 one whose value is false.
            if ((v > 0) != x.value) continue;
            break;
        }
      }
      // Without this, an any-state transition whose bool stays true would restart its own target
      // at time 0 in each frame.
      if (x.to == r.state && !trigger && !x.atEnd) continue;
      // Only marked here and cleared after the loop over the layers, so one trigger can move
      // several layers in the same frame.
      if (trigger) p.consumed[static_cast<size_t>(x.parameter)] = 1;
      r.state = x.to;
      // Time past the end is dropped: leaving a clip of length 1 at 1.05 starts the next state at
      // 0, not 0.05.
      r.time = 0;
      break;
    }
  }
  for (size_t i = 0; i < p.consumed.size(); ++i)
    if (p.consumed[i]) {
      paramValues_[i] = 0;
      p.consumed[i] = 0;
    }

  // 2. Blend. A property starts from its unanimated value (the scene's, or what game code wrote
  // since the last frame); each layer with a track on it then overrides it by the layer's weight.
  const size_t n = p.bindings.size();
  for (size_t i = 0; i < n; ++i) {
    const engine::PropertyBinding& b = p.bindings[i];
    if (!b.IsAlive()) continue;
    const float current = b.Read();
    // A value that differs from the one left last frame was written from outside and becomes the
    // new base. With base 10 and 4 written, reading 4 keeps 10, while reading 7 makes the base 7.
    // Otherwise the blend would build on its own output.
    if (!p.tracking[i] || !(current == p.lastRead[i])) p.base[i] = current;
    p.lastRead[i] = current;
    p.value[i] = p.base[i];
  }
  for (size_t l = 0; l < layers.size(); ++l) {
    const LayerRuntime& r = runtime_[l];
    if (r.state < 0) continue;
    const float w = l == 0 ? 1.0f : layers[l].weight;
    if (w == 0) continue;
    const AnimationClip& clip = layers[l].states[static_cast<size_t>(r.state)].clip;
    float at = 0;
    // At time 5 a clip of length 2 is read at 1 when looping and at 2 when not. A length of 0 is
    // read at 0, which keeps fmod from dividing by zero.
    if (clip.length > 0)
      at = static_cast<float>(clip.loop ? std::fmod(r.time, static_cast<double>(clip.length))
                                        : std::min(r.time, static_cast<double>(clip.length)));
    // States are numbered across all layers, and a state's tracks end where the next state's
    // begin, so stateTrackBase needs one entry beyond the last state.
    const int gs = p.layers[l].firstState + r.state;
    const int first = p.stateTrackBase[static_cast<size_t>(gs)], last = p.stateTrackBase[static_cast<size_t>(gs) + 1];
    for (int k = first; k < last; ++k) {
      const int bi = p.trackBinding[static_cast<size_t>(k)];
      if (bi < 0) continue;
      const float v = clip.tracks[static_cast<size_t>(k - first)].curve.Evaluate(at);
      float& out = p.value[static_cast<size_t>(bi)];
      // Moves from the result of the layers below towards this curve: from 10 towards 4 at weight
      // 0.5 gives 7. Layer order therefore matters.
      out += (v - out) * w;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const engine::PropertyBinding& b = p.bindings[i];
    if (!b.IsAlive()) continue;
    // Unchanged properties are not written. The negated equality also lets NaN through, which a
    // plain comparison for a difference in size would miss.
    if (!(p.value[i] == p.lastRead[i])) {
      b.Write(p.value[i]);
      // Remembering the unrounded value instead would make the next frame mistake the rounded one
      // for an outside write and take it as the base.
      p.lastRead[i] = b.Read();  // what the property holds after rounding (ints, bools)
    }
    // From the next frame on, lastRead can be trusted for the comparison; before the first pass
    // the base is taken from the property unconditionally.
    p.tracking[i] = 1;
  }
}

}  // namespace sky
