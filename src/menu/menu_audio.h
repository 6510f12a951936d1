#pragma once
// What the menu's components share: the audio-engine id of a scene object, and the underline rules
// of styled labels.

#include "platform/audio.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace menu {

/// The audio-engine object id of a scene object: its generational handle, never 0.
inline sky::AudioObjectId AudioObjectOf(const sky::Object& object) {
  return (static_cast<sky::AudioObjectId>(object.HandleGeneration()) << 32) | object.HandleIndex();
}

/// Posts `event` on `object` (the trace names the object).
inline void PostOn(const sky::SoundEventRef& event, const sky::Object& object) {
  sky::Audio().PostEvent(event.id, AudioObjectOf(object), object.Name());
}

/// Setting a label to underline replaces its whole style set by underline alone.
inline void SetUnderline(sky::Text* label) {
  if (label) label->fontStyle.bits = 1u << static_cast<uint32_t>(sky::Text::Underline);
}

/// Clearing the underline removes only that flag; bold or italic stay as they are.
inline void ClearUnderline(sky::Text* label) {
  if (label) label->fontStyle.bits &= ~(1u << static_cast<uint32_t>(sky::Text::Underline));
}

}  // namespace menu
