#pragma once
// MenuBank: keeps the menu's sound bank loaded while the menu scene lives. It loads the bank when it
// wakes, so the bank is there before any component of the scene starts and posts, and unloads it
// with the scene.

#include "platform/audio.h"
#include "platform/component.h"
#include "platform/reflect.h"

class MenuBank : public sky::Component {
  SKY_COMPONENT(MenuBank)
public:
  sky::BankRef bank;

  void OnWake() override;
  void OnDestroyed() override;

private:
  uint32_t loadedId_ = 0;  // the bank's id when this component loaded it, 0 otherwise
};
