/*
 * Turns an Animator's parameters, layers, states and tracks into flat arrays joined by indices,
 * and records the counts seen on the way so a later reshaping can be noticed. Build empties the
 * program, then handles each layer in turn: BuildStates first, then the default state, then
 * BuildTransition for each transition. Trouble is collected as messages rather than stopping the
 * build, and failing entries keep their slot so indices stay aligned. CheckAnimators runs the same
 * build as a dry run and keeps just the messages.
 */
#include "engine/anim/animator_program.h"

#include <cmath>

#include "platform/object.h"

namespace sky::engine {
namespace {

// The first match wins, so with duplicate names the later states can't be reached by name. The
// result counts within the layer, not across the program.
int FindState(const AnimatorLayer& layer, std::string_view name) {
  for (size_t i = 0; i < layer.states.size(); ++i)
    if (layer.states[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

int AnimatorProgram::FindParameter(const Animator& animator, std::string_view name) {
  for (size_t i = 0; i < animator.parameters.size(); ++i)
    if (animator.parameters[i].name == name) return static_cast<int>(i);
  return -1;
}

// Starts from an empty program, so it can run again on the same object after the layers change.
// Old bindings and blend state are dropped. Messages are appended, and the caller clears the list
// if it wants a fresh one.
void AnimatorProgram::Build(Animator& animator, bool dryRun, std::vector<std::string>& problems) {
  *this = AnimatorProgram{};
  Object& root = animator.GetObject();

  for (size_t i = 0; i < animator.parameters.size(); ++i) {
    const auto& p = animator.parameters[i];
    if (p.name.empty()) problems.push_back("parameter " + std::to_string(i) + " has no name");
    // Looks back at earlier parameters only, so a pair is reported once. A name used three times
    // gives three messages (1 + 2), and two unnamed parameters also count as a duplicate pair.
    for (size_t j = 0; j < i; ++j)
      if (animator.parameters[j].name == p.name)
        problems.push_back("parameter \"" + p.name + "\" is declared twice; the first one is used");
  }
  consumed.assign(animator.parameters.size(), 0);

  // The order of the pushes into shape must mirror the reads in Matches: parameters, layers, then
  // per layer its states, its transitions and the tracks of each state. One layer with 2
  // parameters, 1 transition and two states of 1 and 3 tracks gives 2, 1, 2, 1, 1, 3.
  shape.push_back(static_cast<int>(animator.parameters.size()));
  shape.push_back(static_cast<int>(animator.layers.size()));
  for (size_t l = 0; l < animator.layers.size(); ++l) {
    const AnimatorLayer& layer = animator.layers[l];
    const std::string where = "layer " + std::to_string(l) + (layer.name.empty() ? "" : " (\"" + layer.name + "\")");
    Layer out;
    // Both first indices are taken before this layer appends anything, so they point at its own
    // first entries.
    out.firstState = static_cast<int>(stateTrackBase.size());
    out.stateCount = static_cast<int>(layer.states.size());
    out.firstTransition = static_cast<int>(transitions.size());
    out.transitionCount = static_cast<int>(layer.transitions.size());
    shape.push_back(out.stateCount);
    shape.push_back(out.transitionCount);

    BuildStates(root, layer, where, dryRun, problems);

    if (layer.defaultState.empty()) {
      out.defaultState = layer.states.empty() ? -1 : 0;
    } else {
      out.defaultState = FindState(layer, layer.defaultState);
      if (out.defaultState < 0) {
        problems.push_back(where + ": no state \"" + layer.defaultState +
                           "\" for defaultState; the first state is used");
        out.defaultState = layer.states.empty() ? -1 : 0;
      }
    }

    for (size_t t = 0; t < layer.transitions.size(); ++t)
      transitions.push_back(
          BuildTransition(animator, layer, layer.transitions[t], where + ", transition " + std::to_string(t), problems));
    layers.push_back(out);
  }
  // The closing entry lets the last state find its end like the others: state s owns the tracks
  // from stateTrackBase[s] up to stateTrackBase[s + 1]. States with 2, 1 and 3 tracks give 0, 2,
  // 3, 6.
  stateTrackBase.push_back(static_cast<int>(trackBinding.size()));

  // Sized after the last layer, because bindings are shared across layers and their number is not
  // known earlier. The zeros in tracking mark lastRead as not yet meaningful.
  const size_t n = bindings.size();
  value.assign(n, 0);
  base.assign(n, 0);
  lastRead.assign(n, 0);
  tracking.assign(n, 0);
}

// The states of one layer: each state's tracks, bound to the properties they animate (tracks that
// write the same place share one binding).
void AnimatorProgram::BuildStates(Object& root, const AnimatorLayer& layer, const std::string& where, bool dryRun,
                                  std::vector<std::string>& problems) {
  std::string error;
  for (size_t s = 0; s < layer.states.size(); ++s) {
    const AnimatorState& state = layer.states[s];
    for (size_t j = 0; j < s; ++j)
      if (layer.states[j].name == state.name)
        problems.push_back(where + ": state \"" + state.name + "\" is declared twice; transitions go to the first");
    // Written as a negated comparison so that NaN, which fails every ordering test, is reported
    // too. The state is still compiled.
    if (!(state.clip.length >= 0) || !std::isfinite(state.clip.length))
      problems.push_back(where + ", state \"" + state.name + "\": the clip length must be 0 or more seconds");
    stateTrackBase.push_back(static_cast<int>(trackBinding.size()));
    shape.push_back(static_cast<int>(state.clip.tracks.size()));
    for (size_t k = 0; k < state.clip.tracks.size(); ++k) {
      const AnimationTrack& track = state.clip.tracks[k];
      PropertyBinding b;
      int index = -1;
      if (!PropertyBinding::Resolve(root, track.target, track.property, dryRun, b, error)) {
        problems.push_back(where + ", state \"" + state.name + "\", track " + std::to_string(k) + ": " + error);
      } else if (track.curve.keys.empty()) {
        problems.push_back(where + ", state \"" + state.name + "\", track " + std::to_string(k) + " (\"" +
                           track.property + "\"): the curve has no keys");
      } else {
        // Searches the bindings of all layers so far, not just this state's. Two tracks writing
        // the same place must get one index, since the blend state is held per binding.
        for (size_t i = 0; i < bindings.size() && index < 0; ++i)
          if (bindings[i].SameDestination(b)) index = static_cast<int>(i);
        if (index < 0) {
          index = static_cast<int>(bindings.size());
          bindings.push_back(std::move(b));
        }
      }
      // Runs for failed tracks too, with -1. Skipping them would shift later tracks, and track k
      // would no longer sit at the state's base plus k.
      trackBinding.push_back(index);
    }
  }
}

// One transition of a layer; a transition with a problem is inert (it never moves).
AnimatorProgram::Transition AnimatorProgram::BuildTransition(const Animator& animator, const AnimatorLayer& layer,
                                                             const AnimatorTransition& tr, const std::string& twhere,
                                                             std::vector<std::string>& problems) const {
  Transition x;
  x.value = tr.value;
  x.atEnd = tr.atEnd;
  bool ok = true;
  // For "*" the field keeps its default, kAnyState. The checks below don't return early, so one
  // transition can report several bad names at once.
  if (tr.from != "*") {
    x.from = FindState(layer, tr.from);
    if (x.from < 0) {
      problems.push_back(twhere + ": no state \"" + tr.from + "\" to move from (or \"*\" for any state)");
      ok = false;
    }
  }
  const int to = FindState(layer, tr.to);
  if (to < 0) {
    problems.push_back(twhere + ": no state \"" + tr.to + "\" to move to");
    ok = false;
  }
  if (!tr.parameter.empty()) {
    x.parameter = FindParameter(animator, tr.parameter);
    if (x.parameter < 0) {
      problems.push_back(twhere + ": no parameter \"" + tr.parameter + "\"");
      ok = false;
    } else {
      x.kind = animator.parameters[static_cast<size_t>(x.parameter)].kind;
    }
  } else if (!tr.atEnd && tr.from == "*") {
    // From a named state the same lack of conditions is accepted. From any state it is refused,
    // and the transition becomes inert.
    problems.push_back(twhere +
                       ": a transition from any state needs a parameter or atEnd, or it moves every frame");
    ok = false;
  }
  // A failed lookup leaves -1 in from, which equals kAnyState, and in parameter, which equals
  // kNoParameter. Only kInert in to keeps such a transition from looking like a valid,
  // unconditional one.
  x.to = ok ? to : kInert;
  return x;
}

// Walks the counts in the order Build stored them and stops at the first difference. Only counts
// are compared, so renaming a state or editing a curve's keys still matches. A program that was
// never built has an empty shape and fails at the first read.
bool AnimatorProgram::Matches(const Animator& animator) const {
  size_t i = 0;
  auto next = [&](size_t v) { return i < shape.size() && shape[i++] == static_cast<int>(v); };
  if (!next(animator.parameters.size()) || !next(animator.layers.size())) return false;
  for (const AnimatorLayer& layer : animator.layers) {
    if (!next(layer.states.size()) || !next(layer.transitions.size())) return false;
    for (const AnimatorState& state : layer.states)
      if (!next(state.clip.tracks.size())) return false;
  }
  // Entries left over would mean the program was built for a larger controller.
  return i == shape.size();
}

void CheckAnimators(const Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  std::vector<Component*> found;
  std::vector<std::string> problems;
  for (Object* root : scene.Roots()) root->FindAllInSubtree(Animator::StaticType(), true, found);
  for (Component* c : found) {
    auto* animator = static_cast<Animator*>(c);
    AnimatorProgram program;
    // The list is reused between controllers, so without the clear one controller's problems would
    // be reported again under the next one's path.
    problems.clear();
    program.Build(*animator, /*dryRun=*/true, problems);
    for (const auto& p : problems) messages.push_back(file + ": " + c->GetObject().Path() + ": Animator: " + p);
  }
}

}  // namespace sky::engine
