#pragma once
// MusicalCancelAnimation: an Animated that also sets the controller trigger "Loop" each time the
// instrument's parameter value rises above the threshold of the current layer. The detector fires once
// per upward crossing and re-arms on the next downward crossing; both comparisons are strict and there
// is no hysteresis band. It runs in the update list, so a pause freezes it.

#include <vector>

#include "platform/reflect.h"
#include "visuals/animated.h"

class MusicalCancelAnimation : public Animated {
  SKY_COMPONENT(MusicalCancelAnimation)
public:
  bool canDoIt = true;               // armed
  std::vector<float> seuilPerState;  // one threshold per layer index, in rtpcValue units (rest: -48)

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnUpdate();

protected:
  /// Sets the trigger "Loop".
  void ActionAtSeuil();
  /// Does nothing; nothing calls it.
  void ActionAfterSeuil();
};
