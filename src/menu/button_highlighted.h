#pragma once
// ButtonHighlighted: underlines a button's label while the pointer is over the button. The label is
// the styled text of the button's first child.

#include "platform/component.h"
#include "platform/reflect.h"

class ButtonHighlighted : public sky::Component {
  SKY_COMPONENT(ButtonHighlighted)
public:
  /// The label becomes underline only (bold or italic are dropped, and not restored on leave).
  void OnPointerEnter() override;
  /// Removes the underline and nothing else.
  void OnPointerExit() override;
};
