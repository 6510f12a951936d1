#pragma once
// NotifController: pauses the composition when the application loses the focus, unless the player
// keeps the music playing (setting "AlwaysPlaying" 1). It carries the debug label that the game
// manager appends to at each pause, and three entry points called by name from outside the game code.

#include "platform/component.h"
#include "platform/reflect.h"
#include "platform/ui.h"

class NotifController : public sky::Component {
  SKY_COMPONENT(NotifController)
public:
  sky::Ref<sky::Text> debugText;

  void OnFocusChanged(bool hasFocus) override;

  void LockOrBackground();
  void ComeBack();
  void CallBack_PauseResume();
  void CallBack_Return();
  void CallBack_Autoplay();
};
