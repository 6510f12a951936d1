#pragma once
// TransitionIntr: the transition instrument. Its object stays inactive until the transition is
// unlocked (the transition combination, or the time-out); one tap on it then launches the scene
// transition through the sound manager.

#include "platform/component.h"
#include "platform/reflect.h"

class TransitionIntr : public sky::Component {
  SKY_COMPONENT(TransitionIntr)
public:
  bool touch = false;  // set once the tap has launched the transition

  void OnTap() override;

private:
  /// Also the scene editor's command "Touch": launches the transition unless one is under way.
  void Touched();
};
