#pragma once
// VHSShaderValue: one preset of the VHS screen filter, sixteen values that feed sixteen shader
// properties. The compositor holds its presets shared (`std::shared_ptr`) and blends them by value.

#include "platform/math.h"
#include "platform/reflect.h"

struct VHSShaderValue {
  SKY_TYPE(VHSShaderValue)
public:
  float blurIntensity = 0;             // "_Blur"
  float blurBlueIntensity = 0;         // "_BlurForBlue"
  sky::Color tint{1, 1, 1, 1};         // "_Color"
  sky::Vec4 decalageBleu{0, 0, 0, 0};  // "_OffsetBlue"
  float saturation = 1;                // "_Saturation"
  float noirEtBlanc = 0;               // "_NbIntensity"
  float tailleBug = 0;                 // "_Taille"
  float decalageDansLeBug = 0;         // "_Decalage"
  bool verticalGlitch = false;         // "_typeOfBug", 1 or 0
  float vitesseBug = 0;                // "_Speed"
  float tolerance = 0;                 // "_ToleranceBWNoise"
  sky::Color noiseColor{0, 0, 0, 1};   // "_NoiseColor"
  float tramFrac = 1;                  // "_Tramage"
  float tramRythm = -2;                // "_Tram2"
  float tramIntensity = 0;             // "_TramIntensity"
  sky::Color tramColor{1, 1, 1, 1};    // "_TramColor"
};
