#pragma once
// MixKeeper: the composition's "keep this mix" button. A press keeps the session so far as a mix
// (the mix library writes it in the background; the music goes on) and a short message says how it
// went. When the library is full it first asks whether the oldest mix may go. Every frame it tells
// the library how vivid the city is, so that a mix's thumbnail shows its most vivid moment. The
// button stays usable while the game is paused, and the messages count unscaled time.

#include <string>

#include "platform/component.h"
#include "platform/mixes.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/ui.h"

class MixKeeper : public sky::Component {
  SKY_COMPONENT(MixKeeper)
public:
  sky::Ref<sky::Text> message;         // the feedback line; hidden between messages
  sky::Ref<sky::Object> confirmPanel;  // "the library is full: delete the oldest?" (inactive)
  sky::Ref<sky::Text> confirmText;
  float messageSeconds = 3;  // unscaled seconds a message stays

  void OnFrame() override;

  /// The keep button.
  void OnKeepMix();
  /// The confirmation's buttons.
  void OnReplaceOldest();
  void OnKeepCancel();

  /// How vivid the current composition is: its instrument intensity (0 .. 1) plus half the
  /// strongest voice slot of its compositor. 0 before the composition is open for taps.
  static float Vividness();

private:
  void Answer(sky::KeepAnswer answer);
  void Show(const char* text, float seconds);
  bool waiting_ = false;  // this button's keep is being written
  float messageLeft_ = 0;
  std::string keptName_;
};
