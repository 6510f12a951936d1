#pragma once
// SpriteChangeToTex: lays one texture per instrument state over a shared material ("_SecondTex", shown
// while "_Activate" is 1, that is while the instrument is on) and scrolls it: every frame the tiling and
// offset "_SecondTex_ST" moves by `movement` per second, times the slow-motion factor and the
// slow-motion-aware level. The material is shared, so every renderer that uses it shows the same.
// When destroyed it leaves "_Activate" at 0.

#include <cstddef>  // before platform/curve.h, which uses size_t unqualified
#include <vector>

#include "platform/curve.h"
#include "platform/material.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "visuals/change.h"

class SpriteChangeToTex : public Change {
  SKY_COMPONENT(SpriteChangeToTex)
public:
  sky::MaterialPtr targetMaterial;                 // with "_Activate", "_SecondTex", "_SecondTex_ST"
  std::vector<sky::TexturePtr> spritePerState;     // entry k belongs to state k
  sky::Vec4 tillingAndOffset{0.05f, 0.05f, 0, 0};  // x, y tiling; z, w offset; drifts for life
  sky::Vec4 movement{0, 0, 0.005f, 0.001f};        // per second at level 1 outside slow motion
  sky::Curve slowMoRTPCurve;

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnClick();
  void ChangeOnUpdate();
  void OnDestroyed() override;
};
