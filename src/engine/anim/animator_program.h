#pragma once
// The compiled form of an animation controller: its tracks bound to properties, its transitions
// with state and parameter names turned into indices, and the per-property blend state. Built once
// (when the controller wakes, or again if game code reshapes its layers) so that a frame only walks
// indices.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/property_binding.h"
#include "platform/animation.h"
#include "platform/scene.h"

namespace sky::engine {

struct AnimatorProgram {
  static constexpr int kAnyState = -1;
  static constexpr int kNoParameter = -1;
  static constexpr int kInert = -2;  // a name that did not resolve: the transition never moves

  struct Transition {
    int from = kAnyState;         // state index within the layer, or kAnyState
    int to = kInert;              // state index within the layer, or kInert
    int parameter = kNoParameter; // index into the controller's parameters
    AnimatorParameter::Kind kind = AnimatorParameter::Kind::Bool;
    bool value = true;
    bool atEnd = false;
  };
  struct Layer {
    int firstState = 0;       // index of its first state in stateTrackBase
    int stateCount = 0;
    int firstTransition = 0;  // into transitions
    int transitionCount = 0;
    int defaultState = -1;    // within the layer; -1 when the layer has no states
  };

  std::vector<PropertyBinding> bindings;
  // Blend state, one entry per binding.
  std::vector<float> value;       // the value being blended this frame
  std::vector<float> base;        // the value with no animation: the scene's, or what game code last wrote
  std::vector<float> lastRead;    // what the property held after the last frame's write
  std::vector<uint8_t> tracking;  // 1 once lastRead is meaningful

  std::vector<Layer> layers;
  std::vector<int> stateTrackBase;  // per state of every layer, plus one past the end: index of its first
                                    // track in trackBinding
  std::vector<int> trackBinding;    // per track: index into bindings, or -1 when it did not resolve
  std::vector<Transition> transitions;
  std::vector<uint8_t> consumed;    // per parameter: a trigger used this frame

  // The shape the program was built for (see Matches).
  std::vector<int> shape;

  /// Compiles `animator`. Every problem (a path that does not resolve, an unknown state or
  /// parameter) is appended to `problems` and leaves that track or transition inert. With `dryRun`
  /// the scene is not changed (see PropertyBinding::Resolve).
  void Build(Animator& animator, bool dryRun, std::vector<std::string>& problems);
  /// True while `animator` still has the shape this program was built for: the same numbers of
  /// parameters, layers, states per layer, transitions per layer and tracks per state. Allocates nothing.
  bool Matches(const Animator& animator) const;
  /// Index of the named parameter, or -1.
  static int FindParameter(const Animator& animator, std::string_view name);

private:
  // The steps of Build: one layer's states and their tracks' bindings, and one transition.
  void BuildStates(Object& root, const AnimatorLayer& layer, const std::string& where, bool dryRun,
                   std::vector<std::string>& problems);
  Transition BuildTransition(const Animator& animator, const AnimatorLayer& layer, const AnimatorTransition& tr,
                             const std::string& twhere, std::vector<std::string>& problems) const;
};

/// Appends a message for every problem of every Animator in `scene` (the `skyloop check` pass),
/// each naming `file` and the controller's object.
void CheckAnimators(const Scene& scene, const std::string& file, std::vector<std::string>& messages);

}  // namespace sky::engine
