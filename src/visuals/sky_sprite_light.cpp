/*
 * Splits the layer work in two: the click and switch handlers only set currentLayer, and the
 * update handler moves the weights towards it over the following frames. The start handler has to
 * run before any sprite can be tinted, because it fills the list that the update walks. The light
 * follows the instrument's level, while the sprite and ambient colours are copied from the fields
 * as they are.
 */
#include "visuals/sky_sprite_light.h"

#include "platform/time.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(SkySpriteLight, Animated) {
  t.Field("skyFolder", &SkySpriteLight::skyFolder)
      .Private("skySprites", &SkySpriteLight::skySprites)
      .Field("ambientLight", &SkySpriteLight::ambientLight)
      .Field("skyColor", &SkySpriteLight::skyColor)
      .Field("upLight", &SkySpriteLight::upLight)
      .Field("averageLight", &SkySpriteLight::averageLight)
      .Field("downLight", &SkySpriteLight::downLight)
      .Field("lightBasic", &SkySpriteLight::lightBasic)
      .Field("lightColor", &SkySpriteLight::lightColor)
      .Field("transitionSpeed", &SkySpriteLight::transitionSpeed)
      .Field("lightIntensityCurve", &SkySpriteLight::lightIntensityCurve);
}

// The base class's registration is not called here, so these five calls are the whole set; the
// slow-motion handler runs the base version by its qualified name.
void SkySpriteLight::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](SkySpriteLight& s) { s.ChangeOnStart(); });
  visuals::Listen(mI.onClickEvent, this, [](SkySpriteLight& s) { s.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](SkySpriteLight& s) { s.ChangeOnSwitch(); });
  visuals::Listen(mI.onUpdatEvent, this, [](SkySpriteLight& s) { s.ChangeOnUpdate(); });
  visuals::Listen(mI.onSloMoEvent, this, [](SkySpriteLight& s) { s.Animated::ChangeOnSlowMo(); });
  mainInstrument = &mI;
}

void SkySpriteLight::ChangeOnStart() {
  // A second start rebuilds the list instead of adding each renderer again.
  skySprites.clear();
  if (const sky::Object* folder = skyFolder.Get())
    for (sky::SpriteRenderer* r : folder->FindAllInSubtree<sky::SpriteRenderer>(true)) skySprites.emplace_back(r);
  Animated::ChangeOnStart();
}

void SkySpriteLight::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  const sky::Animator* a = animator.Get();
  // With three layers, taps from 0 give 1, 2, then 0. Without an animator the count is 0, so a tap
  // always leaves the index at 0.
  ++currentLayer;
  if (currentLayer >= (a ? a->LayerCount() : 0) || data->currentState == 0) currentLayer = 0;
}

void SkySpriteLight::ChangeOnSwitch() {
  if (const InstruData* data = visuals::DataOf(mainInstrument)) currentLayer = data->currentState;
}

void SkySpriteLight::ChangeOnUpdate() {
  for (const auto& s : skySprites)
    if (sky::SpriteRenderer* r = s.Get()) r->color = skyColor;
  if (const InstruData* data = visuals::DataOf(mainInstrument)) {
    const float f = lightIntensityCurve.Evaluate(visuals::LevelOf(*data));
    if (sky::Light* light = ambientLight.Get()) light->color = sky::Color::Lerp(lightBasic, lightColor, f);
  }
  sky::SceneLighting::SetAmbientSkyColor(upLight);
  sky::SceneLighting::SetAmbientEquatorColor(averageLight);
  sky::SceneLighting::SetAmbientGroundColor(downLight);
  sky::Animator* a = animator.Get();
  if (!a) return;
  const float dt = sky::Time::DeltaTime();
  const int layers = a->LayerCount();
  // At the default speed and a frame of 0.02 s the current layer gains 0.01 and another loses
  // 0.015, so full fades take 2 s and about 1.33 s.
  for (int i = 0; i < layers; ++i) {
    const float w = a->GetLayerWeight(i);
    if (i == currentLayer && w < 1)
      a->SetLayerWeight(i, w + dt * transitionSpeed);
    else if (i != currentLayer && w > 0)
      a->SetLayerWeight(i, w - dt * transitionSpeed * 1.5f);
  }
}
