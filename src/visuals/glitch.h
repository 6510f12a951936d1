#pragma once
// Glitch: after each tap or autoplay switch, moves some objects into the glitch render layer for
// `duration` seconds and pushes the glitch layer's trauma by `intensity`. A tap during a running glitch
// restarts the time and pushes again. The countdown runs in the update list, so a pause holds the
// objects in the glitch layer.

#include <vector>

#include "platform/object.h"
#include "platform/reflect.h"
#include "visuals/change.h"

class Glitch : public Change {
  SKY_COMPONENT(Glitch)
public:
  std::vector<sky::Ref<sky::Object>> objectToChange;  // the own object when empty at start
  int layerWhenClick = 9;                             // the glitch layer
  int layerWhenDefault = 0;
  float duration = 0.3f;   // seconds in layerWhenClick
  float intensity = 0.5f;  // trauma added per tap or switch

private:
  float timer = 0;  // seconds of glitch left; 0 idle

public:
  bool glitchOn = false;

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnStart();
  void ChangeOnClick();
  void ChangeOnUpdate();

  float Timer() const { return timer; }

private:
  /// Puts every object of objectToChange on layerWhenClick while glitchOn, else on layerWhenDefault.
  void ReSetGlitch();
};
