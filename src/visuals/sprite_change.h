#pragma once
// SpriteChange: shows one sprite per instrument state on a sprite renderer, after each tap and switch.

#include <vector>

#include "platform/reflect.h"
#include "platform/render.h"
#include "visuals/change.h"

class SpriteChange : public Change {
  SKY_COMPONENT(SpriteChange)
public:
  sky::Ref<sky::SpriteRenderer> spriteRdr;     // may be empty: then nothing happens
  std::vector<sky::SpritePtr> spritePerState;  // entry k belongs to state k, entry 0 to off

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnClick();
};
