#pragma once
// SkyAndLight: an Animated (taps and switches move full weight to the state's layer at once) that every
// unpaused frame copies its colour fields into the sky material ("_SkyTint", "_GroundColor"), makes that
// material the active scene's sky, colours a light and sets the scene's three ambient colours. The
// colour fields come from the scene data and may be animated by the reaction's own controller, so the
// sky follows the clips of the instrument's layer.

#include "platform/material.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "visuals/animated.h"

class SkyAndLight : public Animated {
  SKY_COMPONENT(SkyAndLight)
public:
  sky::MaterialPtr skybox;  // with "_SkyTint" and "_GroundColor"
  sky::Ref<sky::Light> ambientLight;
  sky::Color skyboxSky{1, 1, 1, 1};      // sky tint and ambient sky colour
  sky::Color skyboxEquator{1, 1, 1, 1};  // ambient equator colour
  sky::Color skyboxGround{1, 1, 1, 1};   // sky ground colour and ambient ground colour
  sky::Color lightColor{1, 1, 1, 1};     // colour of ambientLight

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnUpdate();
};
