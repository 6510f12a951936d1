#pragma once
// LightSource: turns its object into a point light for the rim-light materials. Whenever its world
// position, colour, strength, radius or noise changes, it writes "_Source", "_RimColor", "_RimPower",
// "_Rayon" and "_NoiseEffect" into every material of `matToModify` (the material objects themselves,
// so every renderer that draws with one of them sees the light).

#include <vector>

#include "platform/component.h"
#include "platform/material.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/render.h"

class LightSource : public sky::Component {
  SKY_COMPONENT(LightSource)
public:
  /// Squared distance below which two positions (or two colours, over their four channels) count
  /// as the same: the engine's equality tolerance for vectors.
  static constexpr float kSameTolerance = 9.99999944e-11f;

  std::vector<sky::Ref<sky::MeshRenderer>> meshToModify;  // kept with the scene data; not consulted
  std::vector<sky::MaterialPtr> matToModify;              // the materials that receive the light
  bool modifMat = false;                                  // kept with the scene data; not read

private:
  sky::Vec3 lastPosition{0, 0, 0};

public:
  sky::Color lightColor{1, 1, 1, 1};

private:
  sky::Color lastColor{0, 0, 0, 0};

public:
  float intensity = 1;  // "_RimPower"

private:
  float lastIntensity = 0;

public:
  float rayon = 1;  // "_Rayon", world units

private:
  float lastRayon = 0;

public:
  float noiseIntensity = 1;  // "_NoiseEffect", 0..1

private:
  float lastNoiseIntens = 0;

public:
  void OnStart() override;
  void OnFrame() override;

  /// Writes the five light properties into every material of `matToModify`, in list order;
  /// `source` is the light's world position as (x, y, z, 0).
  void ModifyMat(sky::Vec4 source);

  sky::Vec3 LastPosition() const { return lastPosition; }
};
