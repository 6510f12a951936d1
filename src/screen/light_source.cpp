/*
 * Compares the light's position, colour and three strengths with the values last sent and, when
 * one differs, stores them all and rewrites the materials. Materials are touched only on such
 * frames, so one added to the list later receives nothing until the next change or a direct
 * ModifyMat call.
 */
#include "screen/light_source.h"

#include "platform/object.h"

SKY_DEFINE_COMPONENT(LightSource, sky::Component) {
  t.Field("meshToModify", &LightSource::meshToModify)
      .Field("matToModify", &LightSource::matToModify)
      .Field("modifMat", &LightSource::modifMat)
      .Private("lastPosition", &LightSource::lastPosition)
      .Field("lightColor", &LightSource::lightColor)
      .Private("lastColor", &LightSource::lastColor)
      .Field("intensity", &LightSource::intensity)
      .Private("lastIntensity", &LightSource::lastIntensity)
      .Field("rayon", &LightSource::rayon)
      .Private("lastRayon", &LightSource::lastRayon)
      .Field("noiseIntensity", &LightSource::noiseIntensity)
      .Private("lastNoiseIntens", &LightSource::lastNoiseIntens);
}

namespace {

float SqrDistance(sky::Color a, sky::Color b) {
  const float r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b, al = a.a - b.a;
  return r * r + g * g + bl * bl + al * al;
}

}  // namespace

// Position alone therefore does not cause the first write; with the default fields, intensity 1
// against a last value of 0 does.
void LightSource::OnStart() { lastPosition = GetObject().Position(); }

void LightSource::OnFrame() {
  const sky::Vec3 position = GetObject().Position();
  // The stored position moves only on a write, so slow drift adds up instead of being lost. Steps
  // of 0.000004 units pass unnoticed twice; the third makes 0.000012, whose square, 1.44e-10,
  // exceeds the tolerance.
  const bool unchanged = intensity == lastIntensity && rayon == lastRayon && noiseIntensity == lastNoiseIntens &&
                         (position - lastPosition).SqrMagnitude() < kSameTolerance &&
                         SqrDistance(lightColor, lastColor) < kSameTolerance;
  if (unchanged) return;
  lastPosition = position;
  lastColor = lightColor;
  lastIntensity = intensity;
  lastRayon = rayon;
  lastNoiseIntens = noiseIntensity;
  ModifyMat({position.x, position.y, position.z, 0});
}

void LightSource::ModifyMat(sky::Vec4 source) {
  for (const sky::MaterialPtr& mat : matToModify) {
    if (!mat) continue;  // an empty slot in the list receives nothing
    mat->SetVector("_Source", source);
    mat->SetVector("_RimColor", {lightColor.r, lightColor.g, lightColor.b, lightColor.a});
    mat->SetFloat("_RimPower", intensity);
    mat->SetFloat("_Rayon", rayon);
    mat->SetFloat("_NoiseEffect", noiseIntensity);
  }
}
