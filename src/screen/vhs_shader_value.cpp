/*
 * Registers the preset's sixteen fields for reflection, each under its member name.
 */
#include "screen/vhs_shader_value.h"

// A new field also needs a line in the compositor's Lerp and ApplyVHSValueOnMat, which go through
// the fields by hand. Lerp starts from a default record, so a field left out there would come out
// of each blend with its default value.
SKY_DEFINE_RECORD(VHSShaderValue) {
  t.Field("blurIntensity", &VHSShaderValue::blurIntensity)
      .Field("blurBlueIntensity", &VHSShaderValue::blurBlueIntensity)
      .Field("tint", &VHSShaderValue::tint)
      .Field("decalageBleu", &VHSShaderValue::decalageBleu)
      .Field("saturation", &VHSShaderValue::saturation)
      .Field("noirEtBlanc", &VHSShaderValue::noirEtBlanc)
      .Field("tailleBug", &VHSShaderValue::tailleBug)
      .Field("decalageDansLeBug", &VHSShaderValue::decalageDansLeBug)
      .Field("verticalGlitch", &VHSShaderValue::verticalGlitch)
      .Field("vitesseBug", &VHSShaderValue::vitesseBug)
      .Field("tolerance", &VHSShaderValue::tolerance)
      .Field("noiseColor", &VHSShaderValue::noiseColor)
      .Field("tramFrac", &VHSShaderValue::tramFrac)
      .Field("tramRythm", &VHSShaderValue::tramRythm)
      .Field("tramIntensity", &VHSShaderValue::tramIntensity)
      .Field("tramColor", &VHSShaderValue::tramColor);
}
