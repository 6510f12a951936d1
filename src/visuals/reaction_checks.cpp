// Preconditions of the reactions that the scene data must meet and the handlers do not rely on at run
// time (a handler skips a write whose per-state entry is missing): every per-state list holds an entry
// for each index that its instrument can produce, an animator reaction's controller has a layer per
// instrument state, and every floor of a building holds a window. The loader and `skyloop check`
// refuse a scene that breaks one, naming the file and the JSON pointer of the field.
//
// The states of an instrument come from its record in the scene's sound manager: N variations give
// the states 0 to N (an instrument without variations is on in state 1). A reaction below no
// instrument of the table is not checked, since its states are not known.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/object.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"
#include "visuals/animated.h"
#include "visuals/animated_move.h"
#include "visuals/change.h"
#include "visuals/change_value_screen_shader.h"
#include "visuals/color_change.h"
#include "visuals/immeuble_and_assembly.h"
#include "visuals/musical_cancel_animation.h"
#include "visuals/particle_maker.h"
#include "visuals/sky_sprite_light.h"
#include "visuals/sprite_change.h"
#include "visuals/sprite_change_to_tex.h"

namespace {

/// The highest state of the instrument whose controller is `mi`, or -1 when no sound manager of the
/// scene lists it.
int HighestState(const sky::Scene& scene, const MainInstrument& mi) {
  int highest = -1;
  sky::ForEachComponentIn<Sound_Manager>(scene, [&](const Sound_Manager& sm) {
    for (const auto& data : sm.listInstru) {
      const sky::Object* o = data ? data->sceneObjectOfTheInstrument.Get() : nullptr;
      if (o && o->FindInSubtree<MainInstrument>(false) == &mi) {
        const int n = static_cast<int>(data->switches.size());
        highest = n == 0 ? 1 : n;
      }
    }
  });
  return highest;
}

class Checker {
public:
  Checker(const std::string& file, std::vector<std::string>& messages) : file_(file), messages_(messages) {}

  void Check(const sky::Scene& scene, const Change& reaction) {
    const MainInstrument* mi = reaction.GetObject().FindInAncestors<MainInstrument>();
    if (!mi) return;
    const int highest = HighestState(scene, *mi);
    if (highest < 0) return;
    at_ = file_ + ": " + sky::ComponentPointer(reaction);
    states_ = highest + 1;
    const sky::TypeInfo& type = reaction.Type();

    if (type.IsA(Animated::StaticType())) CheckAnimated(static_cast<const Animated&>(reaction));
    if (type.IsA(ColorChange::StaticType())) {
      const auto& c = static_cast<const ColorChange&>(reaction);
      if (c.spriteRdr || c.meshRdr)
        Entries("changeToColor", c.changeToColor.size(), static_cast<size_t>(highest), "one per variation");
    }
    if (type.IsA(SpriteChange::StaticType())) {
      const auto& c = static_cast<const SpriteChange&>(reaction);
      if (c.spriteRdr) Entries("spritePerState", c.spritePerState.size(), Per(), "one per state");
    }
    if (type.IsA(SpriteChangeToTex::StaticType())) {
      const auto& c = static_cast<const SpriteChangeToTex&>(reaction);
      if (c.targetMaterial) Entries("spritePerState", c.spritePerState.size(), Per(), "one per state");
    }
    if (type.IsA(ImmeubleAndAssembly::StaticType())) CheckBuilding(static_cast<const ImmeubleAndAssembly&>(reaction));
    if (type.IsA(ParticleMaker::StaticType()))
      Entries("particleForEachState", static_cast<const ParticleMaker&>(reaction).particleForEachState.size(),
              static_cast<size_t>(highest), "one per variation");
    if (type.IsA(ChangeValueScreenShader::StaticType())) {
      const auto& c = static_cast<const ChangeValueScreenShader&>(reaction);
      Entries("changeToColor", c.changeToColor.size(), Per(), "one per state");
      Entries("changeToRange", c.changeToRange.size(), Per(), "one per state");
    }
  }

private:
  size_t Per() const { return static_cast<size_t>(states_); }

  void Entries(const char* field, size_t has, size_t needs, const char* what) {
    if (has >= needs) return;
    messages_.push_back(at_ + "/" + field + ": " + std::to_string(has) + " entries, but its instrument needs " +
                        std::to_string(needs) + " (" + what + ")");
  }

  void CheckAnimated(const Animated& a) {
    const sky::Animator* controller = a.animator ? a.animator.Get() : a.GetObject().FindComponent<sky::Animator>();
    const int layers = controller ? controller->LayerCount() : 0;
    // The fading reaction keeps its tap index within the layers; the others count taps up to the layer
    // count, so they select layers that the controller lacks when it has fewer than the states.
    const bool fades = a.Type().IsA(SkySpriteLight::StaticType());
    if (controller && !fades && layers < states_)
      messages_.push_back(at_ + "/animator: the animation controller on \"" + controller->GetObject().Path() +
                          "\" has " + std::to_string(layers) + " layers, fewer than the " + std::to_string(states_) +
                          " states of its instrument (one layer per state, layer 0 for off)");
    // Every layer index that can occur: 0 to the highest state, and up to the last layer.
    const size_t indices = static_cast<size_t>(std::max(states_, layers));
    if (a.Type().IsA(AnimatedMove::StaticType())) {
      const auto& m = static_cast<const AnimatedMove&>(a);
      Entries("posRotScaForEachState", m.posRotScaForEachState.size(), indices, "one per layer index");
      if (!m.collForEachState.empty())
        Entries("collForEachState", m.collForEachState.size(), indices, "one per layer index");
    }
    if (a.Type().IsA(MusicalCancelAnimation::StaticType()))
      Entries("seuilPerState", static_cast<const MusicalCancelAnimation&>(a).seuilPerState.size(), indices,
              "one threshold per layer index");
  }

  void CheckBuilding(const ImmeubleAndAssembly& b) {
    Entries("colorByState", b.colorByState.size(), Per(), "one per state");
    for (size_t i = 0; i < b.floorsTransform.size(); ++i) {
      const sky::Object* floor = b.floorsTransform[i].Get();
      if (floor && !floor->FindInSubtree<sky::SpriteRenderer>(true))
        messages_.push_back(at_ + "/floorsTransform/" + std::to_string(i) + ": the floor \"" + floor->Path() +
                            "\" holds no sprite renderer (a floor needs at least one window)");
    }
  }

  const std::string& file_;
  std::vector<std::string>& messages_;
  std::string at_;
  int states_ = 0;
};

void CheckReactions(const sky::Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  Checker checker(file, messages);
  sky::ForEachComponentIn<Change>(scene, [&](const Change& c) { checker.Check(scene, c); });
}

[[maybe_unused]] const bool kRegistered = [] {
  sky::AddSceneCheck(&CheckReactions);
  return true;
}();

}  // namespace
