/*
 * Folds a list of presets into one record by a parallel list of weights and writes the result to
 * the material in use just before the camera image is drawn through it. Waking creates the reduced
 * image for the glitch camera and sets the weights to 0. Presets and weights are matched by
 * position alone, so both lists must keep the same order. During a transition the same blend is
 * computed, but only its saturation is used.
 */
#include "screen/apply_mat_to_screen.h"

#include <algorithm>
#include <string>

#include "platform/app.h"
#include "platform/log.h"
#include "platform/object.h"
#include "platform/random.h"
#include "platform/render.h"
#include "screen/apply_glitch.h"

// The transition operations are registered under two names each, both leading to the same method,
// so scene calls may use either.
SKY_DEFINE_COMPONENT(ApplyMatToScreen, sky::Component) {
  t.Field("VHS_Mat", &ApplyMatToScreen::VHS_Mat)
      .Field("Transition_Mat", &ApplyMatToScreen::Transition_Mat)
      .Field("matToApply", &ApplyMatToScreen::matToApply)
      .Field("texturesGlitch", &ApplyMatToScreen::texturesGlitch)
      .Field("targetEffect", &ApplyMatToScreen::targetEffect)
      .Field("forTramIntensityTransition", &ApplyMatToScreen::forTramIntensityTransition)
      .Field("lerpForTarget", &ApplyMatToScreen::lerpForTarget)
      .Field("resolutionDivision", &ApplyMatToScreen::resolutionDivision)
      .Field("isOnTransition", &ApplyMatToScreen::isOnTransition)
      .Op("StartTransition", &ApplyMatToScreen::StartTransitionGlitch)
      .Op("EndTransition", &ApplyMatToScreen::EndTransitionGlitch)
      .Op("StartTransitionGlitch", &ApplyMatToScreen::StartTransitionGlitch)
      .Op("EndTransitionGlitch", &ApplyMatToScreen::EndTransitionGlitch)
      .Op("OnEachBeat", &ApplyMatToScreen::OnEachBeat)
      .Op("OnEachBar", &ApplyMatToScreen::OnEachBar)
      .Op("CreateRenderTexture", &ApplyMatToScreen::CreateRenderTexture)
      .Op("CreateLerpValue", &ApplyMatToScreen::CreateLerpValue);
}

SKY_DEFINE_COMPONENT(ApplyVHS, sky::Component) {
  t.Field("matToApply", &ApplyVHS::matToApply)
      .Field("xPos", &ApplyVHS::xPos)
      .Field("yPos", &ApplyVHS::yPos)
      .Field("speed", &ApplyVHS::speed);
}

namespace {

// A preset slot that the scene left empty blends as the default record.
const VHSShaderValue& PresetOrDefault(const std::shared_ptr<VHSShaderValue>& p) {
  // Static because a reference to it is returned and must stay valid after the call.
  static const VHSShaderValue kDefault;
  return p ? *p : kDefault;
}

// Does not clamp c; Lerp limits it to 0..1 before calling. For example, Mix(2, 6, 0.25) is 3.
float Mix(float a, float b, float c) { return a + (b - a) * c; }
sky::Color Mix(sky::Color a, sky::Color b, float c) {
  return {Mix(a.r, b.r, c), Mix(a.g, b.g, c), Mix(a.b, b.b, c), Mix(a.a, b.a, c)};
}
sky::Vec4 Mix(sky::Vec4 a, sky::Vec4 b, float c) {
  return {Mix(a.x, b.x, c), Mix(a.y, b.y, c), Mix(a.z, b.z, c), Mix(a.w, b.w, c)};
}

}  // namespace

void ApplyMatToScreen::OnWake() {
  CreateRenderTexture();
  if (auto* cam = GetObject().FindComponent<sky::Camera>()) cam->depthTextureMode = 0;
  if (auto* glitch = GetObject().FindInSubtree<ApplyGlitch>(true))
    if (auto* glitchCam = glitch->GetObject().FindComponent<sky::Camera>()) glitchCam->depthTextureMode = 0;
  CreateLerpValue();
}

void ApplyMatToScreen::CreateRenderTexture() {
  // A divisor below 1 would divide by zero or flip the size: treat it as 1 (full size).
  const int div = std::max(1, resolutionDivision);
  const auto* cam = GetObject().FindComponent<sky::Camera>();
  const int screenW = cam ? cam->PixelWidth() : sky::App::ScreenWidth();
  const int screenH = cam ? cam->PixelHeight() : sky::App::ScreenHeight();
  // Integer division rounds down, and the minimum of 1 keeps a tiny screen from giving an empty
  // image. A 1080 x 2340 screen with divisor 2 gives 540 x 1170, named "TextSize540_1170".
  const int w = std::max(1, screenW / div), h = std::max(1, screenH / div);
  // Read before the pointer is replaced below, so that the new image inherits the depth of the old
  // one, also when this runs again.
  const int depth = texturesGlitch ? texturesGlitch->DepthBits() : 0;
  texturesGlitch =
      sky::Graphics::CreateRenderTexture(w, h, depth, "TextSize" + std::to_string(w) + "_" + std::to_string(h));
  if (auto* glitch = GetObject().FindInSubtree<ApplyGlitch>(true))
    if (auto* glitchCam = glitch->GetObject().FindComponent<sky::Camera>()) glitchCam->targetTexture = texturesGlitch;
}

void ApplyMatToScreen::CreateLerpValue() {
  // Discards the current weights. Run it again after adding presets, or the new ones have no slot
  // and count as weight 0.
  lerpForTarget.assign(targetEffect.size(), 0.0f);
  if (!lerpForTarget.empty()) lerpForTarget[0] = 0;
}

VHSShaderValue ApplyMatToScreen::Lerp(const VHSShaderValue& val1, const VHSShaderValue& val2, float lerp) const {
  const float c = std::clamp(lerp, 0.0f, 1.0f);
  // The curve receives the unclamped weight and only its result is limited: a weight of 1.4 gives
  // c = 1, while the curve is evaluated at 1.4.
  const float d = std::clamp(forTramIntensityTransition.Evaluate(lerp), 0.0f, 1.0f);
  VHSShaderValue r;
  r.blurIntensity = Mix(val1.blurIntensity, val2.blurIntensity, c);
  r.blurBlueIntensity = Mix(val1.blurBlueIntensity, val2.blurBlueIntensity, c);
  r.tint = Mix(val1.tint, val2.tint, c);
  r.decalageBleu = Mix(val1.decalageBleu, val2.decalageBleu, c);
  r.saturation = Mix(val1.saturation, val2.saturation, c);
  r.noirEtBlanc = Mix(val1.noirEtBlanc, val2.noirEtBlanc, c);
  r.tailleBug = Mix(val1.tailleBug, val2.tailleBug, c);
  r.decalageDansLeBug = Mix(val1.decalageDansLeBug, val2.decalageDansLeBug, c);
  // A flag cannot be mixed, so it is set when either side has it, whatever the weight.
  r.verticalGlitch = val1.verticalGlitch || val2.verticalGlitch;
  r.vitesseBug = Mix(val1.vitesseBug, val2.vitesseBug, c);
  r.tolerance = Mix(val1.tolerance, val2.tolerance, c);
  r.noiseColor = Mix(val1.noiseColor, val2.noiseColor, c);
  r.tramFrac = Mix(val1.tramFrac, val2.tramFrac, c);
  r.tramRythm = Mix(val1.tramRythm, val2.tramRythm, c);
  r.tramIntensity = Mix(val1.tramIntensity, val2.tramIntensity, d);
  r.tramColor = Mix(val1.tramColor, val2.tramColor, c);
  return r;
}

VHSShaderValue ApplyMatToScreen::GetCurrentVHSEffect() const {
  // The scene supplies at least two presets; with fewer, the missing ones blend as the default
  // record, and weights missing at the end of the list count as 0, so nothing reads past an end.
  const size_t n = targetEffect.size();
  auto preset = [&](size_t k) -> const VHSShaderValue& {
    static const VHSShaderValue kDefault;
    return k < n ? PresetOrDefault(targetEffect[k]) : kDefault;
  };
  auto weight = [&](size_t k) { return k < lerpForTarget.size() ? lerpForTarget[k] : 0.0f; };
  // The first two presets share one step, and each later preset is then mixed over the result, so
  // the weights are not normalised and order matters. With saturations 1, 0 and 0.5 and weights
  // 0.3, 0 and 0.5, the first step gives 0.7 and the second 0.7 + (0.5 - 0.7) x 0.5 = 0.6.
  VHSShaderValue acc = Lerp(preset(0), preset(1), weight(0) + weight(1));
  for (size_t k = 2; k < n; ++k) {
    const float w = weight(k);
    // Skipping weight 0 is more than a saving: Lerp would still take over the preset's
    // verticalGlitch flag, and the tram curve may be above 0 at 0.
    if (w != 0.0f) acc = Lerp(acc, preset(k), w);
  }
  return acc;
}

void ApplyMatToScreen::ApplyVHSValueOnMat(const VHSShaderValue& val, sky::Material& mat) const {
  mat.SetFloat("_Blur", val.blurIntensity);
  mat.SetFloat("_BlurForBlue", val.blurBlueIntensity);
  mat.SetColor("_Color", val.tint);
  mat.SetVector("_OffsetBlue", val.decalageBleu);
  mat.SetFloat("_Saturation", val.saturation);
  mat.SetFloat("_NbIntensity", val.noirEtBlanc);
  mat.SetFloat("_Taille", val.tailleBug);
  mat.SetFloat("_Decalage", val.decalageDansLeBug);
  mat.SetFloat("_typeOfBug", val.verticalGlitch ? 1.0f : 0.0f);
  mat.SetFloat("_Speed", val.vitesseBug);
  mat.SetFloat("_ToleranceBWNoise", val.tolerance);
  mat.SetColor("_NoiseColor", val.noiseColor);
  mat.SetFloat("_Tramage", val.tramFrac);
  mat.SetFloat("_Tram2", val.tramRythm);
  mat.SetFloat("_TramIntensity", val.tramIntensity);
  mat.SetColor("_TramColor", val.tramColor);
}

void ApplyMatToScreen::OnImageRendered(sky::RenderTexture& source, sky::RenderTexture* destination) {
  if (!matToApply) {
    sky::Graphics::FullScreenPass(source, destination, nullptr);
    return;
  }
  if (isOnTransition) {
    const VHSShaderValue blend = GetCurrentVHSEffect();
    // Slot 0 goes out as it is, without the clamp that the blend applies.
    matToApply->SetFloat("_LerpVal", lerpForTarget.empty() ? 0.0f : lerpForTarget[0]);
    matToApply->SetFloat("_Saturation", blend.saturation);
  } else {
    // Checked at each VHS draw because CreateRenderTexture can replace the image and
    // EndTransitionGlitch can change the material.
    if (texturesGlitch) {
      // Re-setting the same texture would still bump the material's version; skip it.
      if (matToApply->GetTexture("_TextureGlitch") != texturesGlitch)
        matToApply->SetTexture("_TextureGlitch", texturesGlitch);
    }
    // With fewer than two presets the material keeps the property values it already has.
    if (targetEffect.size() >= 2) ApplyVHSValueOnMat(GetCurrentVHSEffect(), *matToApply);
  }
  sky::Graphics::FullScreenPass(source, destination, matToApply.get());
}

void ApplyMatToScreen::OnDestroyed() {
  std::fill(lerpForTarget.begin(), lerpForTarget.end(), 0.0f);
  if (matToApply) {
    // The material object can outlive this component, so the two properties written during a
    // transition return to no blend and a saturation of 1, the preset default.
    matToApply->SetFloat("_LerpVal", 0);
    matToApply->SetFloat("_Saturation", 1);
  }
}

void ApplyMatToScreen::OnEachBeat() {
  // Preset 1 is the one re-rolled; a scene with fewer presets has nothing to change.
  if (targetEffect.size() < 2 || !targetEffect[1]) return;
  // A reference into the shared preset, so each holder of that record sees the new values. They
  // show in proportion to the sum of weights 0 and 1, and not at all while it is 0.
  sky::Vec4& d = targetEffect[1]->decalageBleu;
  d.z = sky::Random::Range(-1.0f, 1.0f);
  d.w = sky::Random::Range(-1.0f, 1.0f);
  sky::LogInfo("Update !", ObjectPtr());
}

void ApplyMatToScreen::OnEachBar() {}

// The flag and the material must change together: rendering picks the properties to write by the
// flag and their destination by the pointer.
void ApplyMatToScreen::StartTransitionGlitch() {
  isOnTransition = true;
  matToApply = Transition_Mat;
}

void ApplyMatToScreen::EndTransitionGlitch() {
  isOnTransition = false;
  matToApply = VHS_Mat;
}
