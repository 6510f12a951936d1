/*
 * Swaps a renderer's sprite for the one listed under the instrument's current state; taps and
 * switches share one handler because it reads that state from the record.
 */
#include "visuals/sprite_change.h"

#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(SpriteChange, Change) {
  t.Field("spriteRdr", &SpriteChange::spriteRdr).Field("spritePerState", &SpriteChange::spritePerState);
}

void SpriteChange::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onClickEvent, this, [](SpriteChange& c) { c.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](SpriteChange& c) { c.ChangeOnClick(); });
  mainInstrument = &mI;
}

void SpriteChange::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  sky::SpriteRenderer* sr = spriteRdr.Get();
  if (!data || !sr) return;
  // A state without an entry keeps the sprite already shown.
  if (const sky::SpritePtr* sprite = visuals::EntryAt(spritePerState, data->currentState)) sr->sprite = *sprite;
}
