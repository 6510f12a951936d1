/*
 * Adds a threshold detector to the inherited layer handling: taps and switches choose the layer,
 * and its index picks the threshold that each update compares with the instrument's value.
 */
#include "visuals/musical_cancel_animation.h"

#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(MusicalCancelAnimation, Animated) {
  t.Field("canDoIt", &MusicalCancelAnimation::canDoIt).Field("seuilPerState", &MusicalCancelAnimation::seuilPerState);
}

void MusicalCancelAnimation::AddEventOnListener(MainInstrument& mI) {
  Animated::AddEventOnListener(mI);
  visuals::Listen(mI.onUpdatEvent, this, [](MusicalCancelAnimation& m) { m.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void MusicalCancelAnimation::ChangeOnUpdate() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  const float* threshold = visuals::EntryAt(seuilPerState, currentLayer);
  if (!data || !threshold) return;
  const float v = data->rtpcValue;
  if (canDoIt) {
    // With threshold -20, the values -30, -15, -10, -25, -18 fire at -15 and at -18; -25 re-arms
    // in between.
    if (v > *threshold) {
      canDoIt = false;
      ActionAtSeuil();
    }
  } else if (v < *threshold) {
    canDoIt = true;
  }
}

void MusicalCancelAnimation::ActionAtSeuil() {
  if (sky::Animator* a = animator.Get()) a->SetTrigger("Loop");
}

void MusicalCancelAnimation::ActionAfterSeuil() {}
