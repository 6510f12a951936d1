#pragma once
// SourceOfMat: writes its object's world position into one material as the position of a glowing
// source ("_SourcePos"), on the frames on which it moved, and offers single-property writes of the
// source's colour ("_SourceCol"), size ("_SourceSiz") and power ("_SoucePow"). The shader-source
// reaction drives the colour and the size.

#include "platform/component.h"
#include "platform/material.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"

class SourceOfMat : public sky::Component {
  SKY_COMPONENT(SourceOfMat)
public:
  /// Squared distance from which a position counts as moved: the engine's equality tolerance.
  static constexpr float kSameTolerance = 9.99999944e-11f;

  sky::MaterialPtr mat;  // the material that receives the source; null: nothing is written

private:
  sky::Ref<sky::Object> tr;    // whose position is the source's; this object from the first frame
  sky::Vec3 lastPos{0, 0, 0};  // position last written

public:
  void OnFrame() override;

  /// "_SourceCol" of `mat`.
  void ChangeColor(sky::Color newCol);
  /// "_SourceSiz" of `mat`, world units.
  void ChangeRange(float newSize);
  /// "_SoucePow" of `mat`.
  void ChangeIntensity(float newIntensity);

  sky::Vec3 LastPos() const { return lastPos; }
};
