/*
 * Drives the glitch material from one number, the trauma. Requests raise it, the frame step lowers
 * it while `on` is set and turns it into period and amplitude through the two curves, and the
 * image step hands both to the material before drawing. One set of objects must be released before
 * another is put on the glitch layer, because the remembered layers are overwritten.
 */
#include "screen/apply_glitch.h"

#include "platform/render.h"
#include "platform/time.h"

SKY_DEFINE_COMPONENT(ApplyGlitch, sky::Component) {
  t.Field("on", &ApplyGlitch::on)
      .Private("objectInGlitchMode", &ApplyGlitch::objectInGlitchMode)
      .Private("objectLayerInt", &ApplyGlitch::objectLayerInt)
      .Field("matToApply", &ApplyGlitch::matToApply)
      .Field("_trauma", &ApplyGlitch::_trauma)
      .Field("periodValue", &ApplyGlitch::periodValue)
      .Field("periodOverTrauma", &ApplyGlitch::periodOverTrauma)
      .Field("amplitudeValue", &ApplyGlitch::amplitudeValue)
      .Field("amplitudeOverTrauma", &ApplyGlitch::amplitudeOverTrauma)
      .Private("canExceedOne", &ApplyGlitch::canExceedOne)
      .Op("IWannaGlitch", &ApplyGlitch::IWannaGlitch)
      .Op("ReleaseThem", &ApplyGlitch::ReleaseThem);
}

void ApplyGlitch::CheckTrauma() {
  if (_trauma > 1 && !canExceedOne)
    _trauma = 1;
  else if (_trauma < 0)
    _trauma = 0;
  periodValue = periodOverTrauma.Evaluate(_trauma);
  amplitudeValue = amplitudeOverTrauma.Evaluate(_trauma);
}

void ApplyGlitch::IWannaGlitch(float traumaValue) {
  _trauma += traumaValue;
  CheckTrauma();
}

void ApplyGlitch::PutObjectInRender(const std::vector<sky::Ref<sky::Object>>& interacObj) {
  objectInGlitchMode.clear();
  objectLayerInt.clear();
  objectInGlitchMode.reserve(interacObj.size());
  objectLayerInt.reserve(interacObj.size());
  for (const auto& ref : interacObj) {
    sky::Object* o = ref.Get();
    objectInGlitchMode.push_back(ref);
    // A missing object keeps its place in both lists, so positions stay paired.
    objectLayerInt.push_back(o ? o->Layer() : 0);
    if (o) o->SetLayer(kGlitchLayer);
  }
  // The curves are not read here; the next frame step does that, since the trauma is then above 0.
  _trauma = 2;
  on = false;
}

void ApplyGlitch::ReleaseThem() {
  for (size_t k = 0; k < objectInGlitchMode.size() && k < objectLayerInt.size(); ++k)
    if (sky::Object* o = objectInGlitchMode[k].Get()) o->SetLayer(objectLayerInt[k]);
  canExceedOne = false;
}

void ApplyGlitch::OnFrame() {
  // The frame that reaches 0 still reads the curves, so the material settles on their values at 0:
  // trauma 0.01 less a frame of 0.016 gives -0.006, clamped to 0. Later frames skip the work.
  if (_trauma > 0) {
    if (on) _trauma -= sky::Time::DeltaTime();
    CheckTrauma();
  }
}

void ApplyGlitch::OnImageRendered(sky::RenderTexture& source, sky::RenderTexture* destination) {
  if (matToApply) {
    matToApply->SetFloat("_Period", periodValue);
    matToApply->SetFloat("_Amplitude", amplitudeValue);
  }
  sky::Graphics::FullScreenPass(source, destination, matToApply.get());
}
