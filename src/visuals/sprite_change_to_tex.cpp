/*
 * Picks the material's texture on click and switch events and scrolls it on update events. Both
 * parts read the instrument's record and do nothing until it exists. The scroll position
 * accumulates in tillingAndOffset, even while no material is set.
 */
#include "visuals/sprite_change_to_tex.h"

#include "platform/time.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(SpriteChangeToTex, Change) {
  t.Field("targetMaterial", &SpriteChangeToTex::targetMaterial)
      .Field("spritePerState", &SpriteChangeToTex::spritePerState)
      .Field("tillingAndOffset", &SpriteChangeToTex::tillingAndOffset)
      .Field("movement", &SpriteChangeToTex::movement)
      .Field("slowMoRTPCurve", &SpriteChangeToTex::slowMoRTPCurve);
}

void SpriteChangeToTex::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onClickEvent, this, [](SpriteChangeToTex& c) { c.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](SpriteChangeToTex& c) { c.ChangeOnClick(); });
  visuals::Listen(mI.onUpdatEvent, this, [](SpriteChangeToTex& c) { c.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void SpriteChangeToTex::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data || !targetMaterial) return;
  targetMaterial->SetFloat("_Activate", data->on ? 1.f : 0.f);
  // A state without an entry keeps the texture set before, although "_Activate" has already been
  // written.
  if (const sky::TexturePtr* tex = visuals::EntryAt(spritePerState, data->currentState))
    targetMaterial->SetTexture("_SecondTex", *tex);
}

void SpriteChangeToTex::ChangeOnUpdate() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  // During the transition the slow-motion factor counts twice, as the curve's input and as s
  // below. At level 1 in normal play, a frame of 0.02 s adds 0.005 x 0.02 = 0.0001 to z with the
  // default movement.
  const float a = visuals::SlowMoAwareLevel(*data, slowMoRTPCurve);
  const float dt = sky::Time::DeltaTime();
  const float s = visuals::SlowMoFactor();
  // movement x frame time x s x a, multiplied in that order for every component.
  tillingAndOffset.x += movement.x * dt * s * a;
  tillingAndOffset.y += movement.y * dt * s * a;
  tillingAndOffset.z += movement.z * dt * s * a;
  tillingAndOffset.w += movement.w * dt * s * a;
  if (targetMaterial) targetMaterial->SetVector("_SecondTex_ST", tillingAndOffset);
}

void SpriteChangeToTex::OnDestroyed() {
  if (targetMaterial) targetMaterial->SetFloat("_Activate", 0.f);
}
