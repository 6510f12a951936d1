#pragma once
// ApplyGlitch: the post-process of the glitch camera, which draws render layer 9 into the reduced
// glitch image. The distortion follows the trauma: it jumps up on request and decays at one unit per
// second of game time while `on`; two curves turn it into the material's "_Period" and "_Amplitude".

#include <vector>

#include "platform/component.h"
#include "platform/curve.h"
#include "platform/material.h"
#include "platform/object.h"
#include "platform/reflect.h"

class ApplyGlitch : public sky::Component {
  SKY_COMPONENT(ApplyGlitch)
public:
  /// Render layer of the objects drawn by the glitch camera.
  static constexpr int kGlitchLayer = 9;

  bool on = false;  // trauma decays only while set

private:
  std::vector<sky::Ref<sky::Object>> objectInGlitchMode;
  std::vector<int> objectLayerInt;

public:
  sky::MaterialPtr matToApply;  // the glitch material; null copies the image unchanged
  float _trauma = 0;
  float periodValue = 0.1f;
  sky::Curve periodOverTrauma = sky::Curve::Linear(0, 0, 1, 1);
  float amplitudeValue = 0.1f;
  sky::Curve amplitudeOverTrauma = sky::Curve::Linear(0, 0.001f, 1, 0.02f);

private:
  bool canExceedOne = true;

public:
  void OnFrame() override;
  void OnImageRendered(sky::RenderTexture& source, sky::RenderTexture* destination) override;

  /// Adds trauma (the glitch reaction calls it with its intensity), then caps it.
  void IWannaGlitch(float traumaValue);
  /// Puts every object on the glitch layer, remembering its layer; trauma 2, `on` cleared.
  void PutObjectInRender(const std::vector<sky::Ref<sky::Object>>& interacObj);
  /// Puts the objects back on their layers; from now on the trauma is capped at 1.
  void ReleaseThem();

  bool CanExceedOne() const { return canExceedOne; }
  const std::vector<sky::Ref<sky::Object>>& ObjectInGlitchMode() const { return objectInGlitchMode; }
  const std::vector<int>& ObjectLayerInt() const { return objectLayerInt; }

private:
  void CheckTrauma();
};
