#pragma once
// Animated: a reaction that gives full weight to one layer of an animation controller, the layer of the
// instrument's state. Taps count layers (0 -> 1 -> ... and back to 0 once the index has reached both
// the layer count and the state); autoplay switches copy the state; slow motion sets the controller's
// playback speed to the slow-motion factor. Weights of other layers are never touched.
//
// Registration: start, click and switch through virtual dispatch (a subclass's overrides are the ones
// called), then slow motion. Animated does not join the update list.

#include "platform/animation.h"
#include "platform/reflect.h"
#include "visuals/change.h"

class Animated : public Change {
  SKY_COMPONENT(Animated)
public:
  /// From the scene data, or the controller of this object, looked up once at start.
  sky::Ref<sky::Animator> animator;
  /// The selected layer (at full weight for Animated; faded towards by SkySpriteLight).
  int currentLayer = 0;

  void AddEventOnListener(MainInstrument& mI) override;
  /// Takes the own object's controller when `animator` is empty.
  virtual void ChangeOnStart();
  /// Moves full weight to the next layer; wraps to 0 only when the new index is at or beyond both the
  /// layer count and the instrument's state.
  virtual void ChangeOnClick();
  /// Moves full weight to the layer of the instrument's state at once.
  virtual void ChangeOnSwitch();
  /// Sets the controller's playback speed to the slow-motion factor.
  void ChangeOnSlowMo();

protected:
  /// Sets the weight of `currentLayer` (a layer the controller lacks is ignored by the controller).
  void SetCurrentWeight(float weight);
};
