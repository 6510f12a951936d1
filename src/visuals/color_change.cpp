/*
 * Blends a renderer's colour between the one captured at the start event and the current state's
 * entry. Each frame a drive value, from the sound level or the slow-motion curve, goes through the
 * intensity curve to become the blend factor. The capture must precede the first update, or the
 * blend starts from the wrong colour.
 */
#include "visuals/color_change.h"

#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(ColorChange, Change) {
  t.Field("changeToColor", &ColorChange::changeToColor)
      .Field("colorIntensityFunction", &ColorChange::colorIntensityFunction)
      .Field("spriteRdr", &ColorChange::spriteRdr)
      .Field("meshRdr", &ColorChange::meshRdr)
      .Private("startColor", &ColorChange::startColor)
      .Field("slowMoRTPCurve", &ColorChange::slowMoRTPCurve)
      .Field("debug", &ColorChange::debug);
}

void ColorChange::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](ColorChange& c) { c.ChangeOnStart(); });
  visuals::Listen(mI.onUpdatEvent, this, [](ColorChange& c) { c.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void ColorChange::ChangeOnStart() {
  if (sky::SpriteRenderer* s = spriteRdr.Get())
    startColor = s->color;
  else if (sky::MeshRenderer* m = meshRdr.Get())
    startColor = m->GetMaterial().GetColor("_Color", sky::Color{1, 1, 1, 1});
}

void ColorChange::ChangeOnUpdate() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data || !data->on) return;
  const float v = debug ? (data->currentState == 0 ? -48.f : 0.f) : data->rtpcValue;
  ChangeColor(v);
}

void ColorChange::ChangeColor(float rtpcValue) {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  const float s = visuals::SlowMoFactor();
  // The level maps -48 to 0, -24 to 0.5 and 0 to 1. A factor other than exactly 1 ignores
  // rtpcValue, including the debug value.
  const float x = s != 1.f ? slowMoRTPCurve.Evaluate(s) : (rtpcValue + 48.f) / 48.f;
  const float a = colorIntensityFunction.Evaluate(x);
  // State 3 picks entry 2; states 1 and 0 both pick entry 0, as the clamp keeps state 0 from
  // giving index -1.
  const int k = data->currentState - 1 < 0 ? 0 : data->currentState - 1;
  const sky::Color* target = visuals::EntryAt(changeToColor, k);
  if (!target) return;
  const sky::Color colour = sky::Color::Lerp(startColor, *target, a);
  if (sky::SpriteRenderer* sr = spriteRdr.Get())
    sr->color = colour;
  else if (sky::MeshRenderer* m = meshRdr.Get())
    m->GetMaterial().SetColor("_Color", colour);
}
