#pragma once
// ApplyMatToScreen: the full-screen post-process of a composition's main camera. In VHS mode it
// blends its presets by the weights in `lerpForTarget` and draws the camera image through the VHS
// material; in transition mode it draws through the transition material, passing slot 0 as the
// blend between the captured frame ("_LastFrame") and the new scene.
//
// Slots: 0 the intensity (and the transition blend), 1 added to slot 0 (stays 0), 2 + v voice v,
// the game manager's shaderIndex the autoplay flash, the last one the sending transition.

#include <memory>
#include <vector>

#include "platform/component.h"
#include "platform/curve.h"
#include "platform/material.h"
#include "platform/reflect.h"
#include "screen/vhs_shader_value.h"

class ApplyMatToScreen : public sky::Component {
  SKY_COMPONENT(ApplyMatToScreen)
public:
  sky::MaterialPtr VHS_Mat;
  sky::MaterialPtr Transition_Mat;
  sky::MaterialPtr matToApply;           // the material in use; null copies the image unchanged
  sky::RenderTexturePtr texturesGlitch;  // supplied (its depth setting is reused), then the created one
  std::vector<std::shared_ptr<VHSShaderValue>> targetEffect;
  sky::Curve forTramIntensityTransition = sky::Curve::Linear(0, 0, 1, 1);
  std::vector<float> lerpForTarget;  // one weight per preset; rebuilt when waking
  int resolutionDivision = 2;
  bool isOnTransition = false;

  void OnWake() override;
  void OnImageRendered(sky::RenderTexture& source, sky::RenderTexture* destination) override;
  void OnDestroyed() override;

  /// Creates the reduced glitch image and makes it the glitch camera's target.
  void CreateRenderTexture();
  /// Rebuilds `lerpForTarget`: one 0 per preset.
  void CreateLerpValue();
  /// The current blend of the presets by their weights (a new record, by value: no allocation).
  VHSShaderValue GetCurrentVHSEffect() const;
  /// Blends two presets field by field; `lerp` is clamped to 0..1 (tramIntensity goes through the curve).
  VHSShaderValue Lerp(const VHSShaderValue& val1, const VHSShaderValue& val2, float lerp) const;
  /// Writes a preset's sixteen properties into `mat`.
  void ApplyVHSValueOnMat(const VHSShaderValue& val, sky::Material& mat) const;
  /// Re-randomises the last two components of preset 1's decalageBleu.
  void OnEachBeat();
  void OnEachBar();
  /// Manual commands "StartTransition" / "EndTransition": switch to the transition material and back.
  void StartTransitionGlitch();
  void EndTransitionGlitch();
};

/// ApplyVHS: data only (a material, two curves and a speed); nothing reads it.
class ApplyVHS : public sky::Component {
  SKY_COMPONENT(ApplyVHS)
public:
  sky::MaterialPtr matToApply;
  sky::Curve xPos;
  sky::Curve yPos;
  float speed = 0.1f;
};
