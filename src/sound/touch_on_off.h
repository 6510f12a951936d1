#pragma once
// TouchOnOff: a stand-alone sound toggle that is not an instrument of the sound manager's table. Each
// tap walks off -> variation 0 -> ... -> last variation -> off, posting its own events and setting its
// own switches on the sound manager's object; its sprite (or mesh) is tinted every frame by the level
// of its sound. It has no gate: taps work during the start-up countdown, while paused and during the
// transition.

#include <vector>

#include "platform/audio.h"
#include "platform/component.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"

class TouchOnOff : public sky::Component {
  SKY_COMPONENT(TouchOnOff)
public:
  // ---- fields, in declaration order ----
  bool on = false;
  sky::Color changeToColor{0, 1, 0, 1};  // added in proportion to the level (0 silent .. 1 full)
  float ColorIntensity = -48;            // last queried level of rtpcId, -48 (silent) .. 0 (full)
  sky::Ref<sky::SpriteRenderer> spriteRdr;
  sky::Ref<sky::MeshRenderer> meshRdr;  // its material's "_Color" is tinted when there is no sprite

private:
  sky::Color startColor{0, 0, 0, 0};  // taken at start from the renderer

public:
  sky::SoundEventRef nameEventUnMute;
  sky::SoundEventRef nameEventMute;
  std::vector<sky::SwitchRef> switchs;  // the variations in order
  int currentPos = 0;                   // position in switchs of the next variation to set
  sky::ParameterRef rtpcId;
  sky::Ref<sky::Object> sound_Manager;  // the sound manager's object, taken at start

  void OnStart() override;
  /// Every frame, paused or not: queries the level and tints. Allocates nothing.
  void OnFrame() override;
  void OnTap() override;

  /// The tap handling.
  void Touched();

  const sky::Color& StartColor() const { return startColor; }

protected:
  /// Sets the renderer's colour to startColor + changeToColor x (ColorIntensity + 48) / 48, on all
  /// four channels, not clamped.
  void ChangeColor();

private:
  sky::AudioObjectId SoundObject() const;
  std::string_view SoundObjectName() const;
};
