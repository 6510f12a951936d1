/*
 * Copies the colour fields outward on each update, to the sky material, the light and the scene's
 * ambient lighting. AddEventOnListener lets the base class register first and then adds its own
 * update handler. The material and the light may be empty; the ambient colours are written in any
 * case.
 */
#include "visuals/sky_and_light.h"

#include "platform/scene.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(SkyAndLight, Animated) {
  t.Field("skybox", &SkyAndLight::skybox)
      .Field("ambientLight", &SkyAndLight::ambientLight)
      .Field("skyboxSky", &SkyAndLight::skyboxSky)
      .Field("skyboxEquator", &SkyAndLight::skyboxEquator)
      .Field("skyboxGround", &SkyAndLight::skyboxGround)
      .Field("lightColor", &SkyAndLight::lightColor);
}

void SkyAndLight::AddEventOnListener(MainInstrument& mI) {
  Animated::AddEventOnListener(mI);
  visuals::Listen(mI.onUpdatEvent, this, [](SkyAndLight& s) { s.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void SkyAndLight::ChangeOnUpdate() {
  if (skybox) {
    skybox->SetColor("_SkyTint", skyboxSky);
    skybox->SetColor("_GroundColor", skyboxGround);
    // Assigned only on a difference, so a scene that becomes active later gets the material on the
    // next update.
    if (sky::Scene* scene = sky::Scenes::Active())
      if (scene->renderSettings.skyMaterial != skybox) scene->renderSettings.skyMaterial = skybox;
  }
  if (sky::Light* light = ambientLight.Get()) light->color = lightColor;
  sky::SceneLighting::SetAmbientSkyColor(skyboxSky);
  sky::SceneLighting::SetAmbientEquatorColor(skyboxEquator);
  sky::SceneLighting::SetAmbientGroundColor(skyboxGround);
}
