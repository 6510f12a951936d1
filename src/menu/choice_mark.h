#pragma once
// ChoiceMark: shows whether a choice button (YES, NO) holds the current value, on the button's face,
// so that the state reads the same whether or not the pointer is over it. The choice's state is its
// label's underline (the first child's styled text), as the options set it; the face takes
// `chosenColor` while the label is underlined and `otherColor` otherwise. The label's style stays as
// the options leave it.

#include "platform/component.h"
#include "platform/math.h"
#include "platform/reflect.h"

class ChoiceMark : public sky::Component {
  SKY_COMPONENT(ChoiceMark)
public:
  sky::Color chosenColor{0.49f, 0.89f, 1.0f, 1.0f};
  sky::Color otherColor{0.45f, 0.45f, 0.55f, 0.6f};

  void OnFrame() override;
};
