#pragma once
// ChangeValueScreenShader: gives a material light source (a SourceOfMat) the colour and size of the
// instrument's state on each tap, and every unpaused frame lets the size swell with the instrument's
// level: base size x (level x s x 0.5 + 1), s the slow-motion factor. It does not join the switch list:
// after an autoplay switch the colour keeps the value of the last tap while the size follows the new
// state from the next frame on. When destroyed it leaves the source as in the off state.

#include <vector>

#include "platform/math.h"
#include "platform/reflect.h"
#include "visuals/change.h"

class SourceOfMat;

class ChangeValueScreenShader : public Change {
  SKY_COMPONENT(ChangeValueScreenShader)
public:
  sky::Ref<SourceOfMat> matSource;
  std::vector<sky::Color> changeToColor;  // entry k belongs to state k, entry 0 to off
  std::vector<float> changeToRange;       // base size per state, entry k for state k

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnClick();
  void ChangeOnUpdate();
  void OnDestroyed() override;
};
