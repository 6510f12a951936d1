#pragma once
// Effet: the weather button. Each accepted tap moves the sound manager's `stateEffect` to the next of
// none (0), rain (1) and snow (2), posts the matching sounds through the sound manager, switches the
// effect's particles and recolours a set of sprites. Taps count only once the scene is ready and
// while the game is not paused.

#include <vector>

#include "platform/component.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/render.h"

class Sound_Manager;
class ParticleMaker;

class Effet : public sky::Component {
  SKY_COMPONENT(Effet)
public:
  sky::Ref<Sound_Manager> sound_manager;  // taken from Sound_Manager::instance at start
  sky::Ref<ParticleMaker> particleMaker;  // shows the effect; its list has one entry per effect
  std::vector<sky::Ref<sky::SpriteRenderer>> sprites;
  std::vector<sky::Color> colorForEachEffect;  // indexed by the effect state (0, 1, 2)

  void OnStart() override;
  void OnTap() override;

  /// Advances the effect state and applies it; the tap calls it once the gate is passed.
  void Touched();
};
