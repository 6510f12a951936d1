/*
 * Starts and stops particle systems as the instrument's state changes, with entry k - 1 serving
 * state k. Taps remember which entry to stop next, while the state path works it out from the
 * given state and keeps the started system's settings for slow motion. The two paths share the
 * list but not their memory.
 */
#include "visuals/particle_maker.h"

#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(ParticleMaker, Change) {
  t.Field("particleForEachState", &ParticleMaker::particleForEachState)
      .Private("previousState", &ParticleMaker::previousState);
}

void ParticleMaker::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](ParticleMaker& p) { p.ChangeOnStart(); });
  visuals::Listen(mI.onClickEvent, this, [](ParticleMaker& p) { p.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](ParticleMaker& p) { p.ChangeOnSwitch(); });
  visuals::Listen(mI.onSloMoEvent, this, [](ParticleMaker& p) { p.ChangeOnSlowMo(); });
  mainInstrument = &mI;
}

sky::ParticleSystem* ParticleMaker::SystemAt(int index) const {
  const auto* entry = visuals::EntryAt(particleForEachState, index);
  return entry ? entry->Get() : nullptr;
}

void ParticleMaker::ChangeOnStart() { previousState = -1; }

void ParticleMaker::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  if (previousState != -1)
    if (sky::ParticleSystem* p = SystemAt(previousState)) p->Stop();
  if (data->on && data->currentState != 0)
    if (sky::ParticleSystem* p = SystemAt(data->currentState - 1)) p->Play();
  // Going from state 1 to 2 stops entry 0, plays entry 1 and stores 1. State 0 stores -1, so the
  // next tap stops nothing.
  previousState = data->currentState - 1;
}

void ParticleMaker::ChangeOnClick(int state) {
  if (state < 0) return;
  if (state == 0) {
    if (sky::ParticleSystem* p = SystemAt(static_cast<int>(particleForEachState.size()) - 2)) p->Stop();
    // Clearing the settings makes the validity test in ChangeOnSlowMo fail, so a stopped system's
    // speed is left alone.
    currentParticule = {};
    return;
  }
  // State 1 has no state below it with a system; state 3 stops entry 1 and plays entry 2.
  if (state >= 2)
    if (sky::ParticleSystem* p = SystemAt(state - 2)) p->Stop();
  if (sky::ParticleSystem* p = SystemAt(state - 1)) {
    p->Play();
    currentParticule = p->Main();
  }
}

void ParticleMaker::ChangeOnSwitch() {
  if (const InstruData* data = visuals::DataOf(mainInstrument)) ChangeOnClick(data->currentState);
}

void ParticleMaker::ChangeOnSlowMo() {
  if (currentParticule.IsValid()) currentParticule.SetSimulationSpeed(visuals::SlowMoFactor());
}
