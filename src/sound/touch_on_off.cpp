/*
 * Turns a sound on and off by taps, steps it through a list of switches and tints a renderer by a
 * queried audio parameter. OnStart has to come first: it captures the base colour that each later
 * tint is built on. After that a tap works on `on` and `currentPos`, while OnFrame refreshes
 * ColorIntensity and repaints, independently of the taps.
 */
#include "sound/touch_on_off.h"

#include "platform/log.h"
#include "sound/sound_manager.h"

SKY_DEFINE_COMPONENT(TouchOnOff, sky::Component) {
  t.Field("on", &TouchOnOff::on);
  t.Field("changeToColor", &TouchOnOff::changeToColor);
  t.Field("ColorIntensity", &TouchOnOff::ColorIntensity);
  t.Field("spriteRdr", &TouchOnOff::spriteRdr);
  t.Field("meshRdr", &TouchOnOff::meshRdr);
  t.Private("startColor", &TouchOnOff::startColor);
  t.Field("nameEventUnMute", &TouchOnOff::nameEventUnMute);
  t.Field("nameEventMute", &TouchOnOff::nameEventMute);
  t.Field("switchs", &TouchOnOff::switchs);
  t.Field("currentPos", &TouchOnOff::currentPos);
  t.Field("rtpcId", &TouchOnOff::rtpcId);
  t.Field("sound_Manager", &TouchOnOff::sound_Manager);
  t.Op("Touched", &TouchOnOff::Touched);
}

void TouchOnOff::OnStart() {
  // Without a sound manager instance, sound_Manager keeps whatever it already held.
  if (Sound_Manager* sm = Sound_Manager::instance.Get()) sound_Manager = sm->ObjectPtr();
  if (sky::SpriteRenderer* s = spriteRdr.Get())
    startColor = s->color;
  else if (sky::MeshRenderer* m = meshRdr.Get())
    startColor = m->GetMaterial().GetColor("_Color", startColor);
}

void TouchOnOff::OnTap() { Touched(); }

sky::AudioObjectId TouchOnOff::SoundObject() const {
  const sky::Object* o = sound_Manager.Get();
  return o ? AudioObjectOf(*o) : 0;
}

std::string_view TouchOnOff::SoundObjectName() const {
  const sky::Object* o = sound_Manager.Get();
  return o ? std::string_view(o->Name()) : std::string_view();
}

// With two variations, the first tap posts the unmute event and sets switch 0, the second sets
// switch 1 and leaves currentPos at 2, and the third finds currentPos equal to n and posts the
// mute event.
void TouchOnOff::Touched() {
  const int n = static_cast<int>(switchs.size());
  // Off: come on at the first variation. On past the last variation: go off.
  if (on) {
    // With an empty list currentPos stays 0 and equals n, so taps simply alternate between on and
    // off.
    if (currentPos == n) {
      on = false;
      sky::Audio().PostEvent(nameEventMute.id, SoundObject(), SoundObjectName());
      sky::LogInfo("Mute");
      currentPos = 0;
    }
  } else {
    currentPos = 0;
    on = true;
    sky::Audio().PostEvent(nameEventUnMute.id, SoundObject(), SoundObjectName());
    sky::LogInfo("Unmute");
  }
  // Nothing to select when going off or with no variations. Also guards the read below: a position
  // past the list has no variation.
  if (currentPos == n || n == 0 || currentPos < 0 || currentPos > n) {
    sky::LogInfo("Error : did not have any state ", ObjectPtr());
    return;
  }
  // Select the variation at the current position and move on to the next.
  const sky::SwitchRef& sw = switchs[static_cast<size_t>(currentPos)];
  sky::Audio().SetSwitch(sw.groupId, sw.valueId, SoundObject(), SoundObjectName());
  ++currentPos;
}

void TouchOnOff::OnFrame() {
  float value = ColorIntensity;
  // The query writes to a local copy, so a failed one leaves the last level in place.
  if (sky::Audio().GetParameter(rtpcId.id, AudioObjectOf(GetObject()), &value) == sky::AudioResult::Success)
    ColorIntensity = value;
  ChangeColor();
}

void TouchOnOff::ChangeColor() {
  // Maps -48 to 0, -24 to 0.5 and 0 to 1. Starting from startColor each time keeps the tint from
  // piling up over frames.
  const float f = (ColorIntensity + 48.f) / 48.f;
  const sky::Color colour = startColor + changeToColor * f;
  if (sky::SpriteRenderer* s = spriteRdr.Get())
    s->color = colour;
  else if (sky::MeshRenderer* m = meshRdr.Get())
    m->GetMaterial().SetColor("_Color", colour);
}
