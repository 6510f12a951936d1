#pragma once
// OptionController: the keep-playing setting "AlwaysPlaying" as a pair of yes/no buttons, and the
// options panel's close button. It sits on the options panel.

#include "platform/audio.h"
#include "platform/component.h"
#include "platform/object.h"
#include "platform/reflect.h"

class OptionController : public sky::Component {
  SKY_COMPONENT(OptionController)
public:
  sky::Ref<sky::Object> YesLockButton;  // carries (or has below it) a styled text label
  sky::Ref<sky::Object> NoLockButton;
  sky::SoundEventRef clickEvent;

  /// Stores 1 under "AlwaysPlaying" and underlines yes; does nothing (and plays nothing) when it is
  /// already set.
  void pressYesButton();
  /// Stores 0 under "AlwaysPlaying" and underlines no; does nothing unless it is exactly 1.
  void pressNoButton();
  /// Hides the panel (this component's own object).
  void OnQuitButton();
};
