#pragma once
// AnimatedMove: an Animated that also places its object per state (local position and scale of its own
// object, local rotation of `transfToRotate`) and keeps one object per state active. On each tap or
// switch the object of the new index is activated and that of its neighbour below (the last one for
// index 0) deactivated; the object that was active before a switch is not looked at.

#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "visuals/animated.h"

class AnimatedMove : public Animated {
  SKY_COMPONENT(AnimatedMove)
public:
  /// A state's placement. `rotation` is in Euler degrees, applied by the engine's rule (z, x, y).
  struct PosRotSca {
    SKY_TYPE(PosRotSca)
  public:
    sky::Vec3 position{0, 0, 0};
    sky::Vec3 rotation{0, 0, 0};
    sky::Vec3 scale{1, 1, 1};
  };

  std::vector<PosRotSca> posRotScaForEachState;         // one entry per layer index
  sky::Ref<sky::Object> transfToRotate;                 // receives the rotation
  std::vector<sky::Ref<sky::Object>> collForEachState;  // one object per layer index; may be empty

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnClick() override;
  void ChangeOnSwitch() override;

private:
  /// Places the objects for index `i` and applies the neighbour rule to `collForEachState`.
  void ApplyState(int i);
};

using PosRotSca = AnimatedMove::PosRotSca;
