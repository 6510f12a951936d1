#include "sound/effet.h"

#include "flow/game_manager.h"
#include "sound/sound_manager.h"
#include "visuals/particle_maker.h"

SKY_DEFINE_COMPONENT(Effet, sky::Component) {
  t.Field("sound_manager", &Effet::sound_manager);
  t.Field("particleMaker", &Effet::particleMaker);
  t.Field("sprites", &Effet::sprites);
  t.Field("colorForEachEffect", &Effet::colorForEachEffect);
  t.Op("Touched", &Effet::Touched);
}

void Effet::OnStart() { sound_manager = Sound_Manager::instance; }

void Effet::OnTap() {
  const GameManager* gm = GameManager::instance.Get();
  // The gate sits here and not in Touched, so the "Touched" command works even when a tap would be
  // ignored.
  if (gm && gm->timerAtBeginning == 1.0f && !gm->pause) Touched();
}

void Effet::Touched() {
  Sound_Manager* sm = sound_manager.Get();
  // Without a sound manager there is no state to advance, so particles and sprites stay unchanged
  // too.
  if (!sm) return;
  // The shared effect state cycles 0 -> 1 -> 2 -> 0 ...
  sm->stateEffect += 1;
  if (sm->stateEffect >= 3) sm->stateEffect = 0;
  // The sound manager posts the new state's weather events (none, rain, snow).
  sm->Effet();
  // The particles follow the new state.
  if (ParticleMaker* pm = particleMaker.Get()) pm->ChangeOnClick(sm->stateEffect);
  // The sprites take the state's colour. A state with no colour leaves the sprites as they are
  // instead of reading past the list.
  const int state = sm->stateEffect;
  if (state < 0 || state >= static_cast<int>(colorForEachEffect.size())) return;
  const sky::Color colour = colorForEachEffect[static_cast<size_t>(state)];
  for (const auto& ref : sprites)
    if (sky::SpriteRenderer* s = ref.Get()) s->color = colour;
}
