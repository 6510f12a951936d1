/*
 * Switches a group of objects to another render layer for a limited time after a tap or switch.
 * Both events share one handler, which sets the flag, applies the layer and loads the timer; the
 * update handler counts down and undoes the change. The flag must be set before ReSetGlitch, which
 * reads it to choose the layer.
 */
#include "visuals/glitch.h"

#include "platform/time.h"
#include "screen/apply_glitch.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(Glitch, Change) {
  t.Field("objectToChange", &Glitch::objectToChange)
      .Field("layerWhenClick", &Glitch::layerWhenClick)
      .Field("layerWhenDefault", &Glitch::layerWhenDefault)
      .Field("duration", &Glitch::duration)
      .Field("intensity", &Glitch::intensity)
      .Private("timer", &Glitch::timer)
      .Field("glitchOn", &Glitch::glitchOn);
}

void Glitch::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](Glitch& g) { g.ChangeOnStart(); });
  visuals::Listen(mI.onClickEvent, this, [](Glitch& g) { g.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](Glitch& g) { g.ChangeOnClick(); });
  visuals::Listen(mI.onUpdatEvent, this, [](Glitch& g) { g.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void Glitch::ChangeOnStart() {
  if (objectToChange.empty()) objectToChange.emplace_back(&GetObject());
}

void Glitch::ChangeOnClick() {
  glitchOn = true;
  ReSetGlitch();
  if (GameManager* gm = GameManager::instance.Get())
    if (ApplyGlitch* layer = gm->glitchHandler.Get()) layer->IWannaGlitch(intensity);
  timer = duration;
}

void Glitch::ChangeOnUpdate() {
  // An idle timer is exactly 0. A running glitch whose duration is 0 also holds 0: it must still end,
  // at the next frame, instead of leaving the objects in the glitch layer for good.
  if (timer == 0 && !glitchOn) return;
  // With 0.3 s and frames of 0.125 s the timer goes 0.175, 0.05, -0.075, so the third frame ends
  // the glitch.
  timer -= sky::Time::DeltaTime();
  if (timer <= 0) {
    glitchOn = false;
    ReSetGlitch();
    // The countdown usually overshoots below 0; without this the idle test would fail and the
    // layers would be rewritten every frame.
    timer = 0;
  }
}

void Glitch::ReSetGlitch() {
  const int layer = glitchOn ? layerWhenClick : layerWhenDefault;
  for (const auto& o : objectToChange)
    if (sky::Object* obj = o.Get()) obj->SetLayer(layer);
}
