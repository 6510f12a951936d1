#pragma once
// ColorChange: tints a sprite (or, without one, a mesh's own material) from the colour captured at start
// towards the colour of the instrument's state, as strongly as the instrument sounds. While the
// instrument is off the colour keeps the value of its last frame on. In slow motion the drive value is
// `slowMoRTPCurve` at the slow-motion factor instead of the level.

#include <cstddef>  // before platform/curve.h, which uses size_t unqualified
#include <vector>

#include "platform/curve.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "visuals/change.h"

class ColorChange : public Change {
  SKY_COMPONENT(ColorChange)
public:
  std::vector<sky::Color> changeToColor;                               // entry k - 1 belongs to state k
  sky::Curve colorIntensityFunction = sky::Curve::Linear(0, 0, 1, 1);  // drive value -> blend factor
  sky::Ref<sky::SpriteRenderer> spriteRdr;
  sky::Ref<sky::MeshRenderer> meshRdr;  // used only when spriteRdr is empty

private:
  sky::Color startColor;

public:
  sky::Curve slowMoRTPCurve;
  bool debug = false;  // drive with -48 in state 0 and 0 otherwise, whatever the parameter

  void AddEventOnListener(MainInstrument& mI) override;
  /// Captures the renderer's colour as the start of every blend.
  void ChangeOnStart();
  void ChangeOnUpdate();
  /// Blends by `colorIntensityFunction` of the level of `rtpcValue` (or of the slow-motion curve).
  void ChangeColor(float rtpcValue);

  sky::Color StartColor() const { return startColor; }
};
