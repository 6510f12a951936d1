#pragma once
// SkySpriteLight: an Animated with its own layer choice. Taps count layers and wrap to 0 when the index
// reaches the layer count or the instrument goes off; switches copy the state. No weight jumps: every
// unpaused frame the current layer fades in at `transitionSpeed` per second and the others fade out
// one and a half times as fast (plain frame time, not slowed by the slow-motion factor). Every frame it
// also colours the sky sprites, sets the ambient colours and blends a light from `lightBasic` to
// `lightColor` by `lightIntensityCurve` of the instrument's level.

#include <cstddef>  // before platform/curve.h, which uses size_t unqualified
#include <vector>

#include "platform/curve.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "visuals/animated.h"

class SkySpriteLight : public Animated {
  SKY_COMPONENT(SkySpriteLight)
public:
  sky::Ref<sky::Object> skyFolder;  // the sky sprites lie below it

private:
  std::vector<sky::Ref<sky::SpriteRenderer>> skySprites;  // collected at start, inactive ones included

public:
  sky::Ref<sky::Light> ambientLight;
  sky::Color skyColor{1, 1, 1, 1};                                  // every sky sprite
  sky::Color upLight{1, 1, 1, 1};                                   // ambient sky colour
  sky::Color averageLight{1, 1, 1, 1};                              // ambient equator colour
  sky::Color downLight{1, 1, 1, 1};                                 // ambient ground colour
  sky::Color lightBasic{1, 1, 1, 1};                                // light colour at blend factor 0
  sky::Color lightColor{1, 1, 1, 1};                                // light colour at blend factor 1
  float transitionSpeed = 0.5f;                                     // weight per second gained by the layer fading in
  sky::Curve lightIntensityCurve = sky::Curve::Linear(0, 0, 1, 1);  // level -> light blend factor

  void AddEventOnListener(MainInstrument& mI) override;
  /// Collects the sky sprites, then looks the controller up as Animated does.
  void ChangeOnStart() override;
  void ChangeOnClick() override;
  void ChangeOnSwitch() override;
  void ChangeOnUpdate();

  const std::vector<sky::Ref<sky::SpriteRenderer>>& SkySprites() const { return skySprites; }
};
