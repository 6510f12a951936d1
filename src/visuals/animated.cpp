/*
 * Shifts full weight between the layers of an animation controller as its instrument is tapped or
 * switched. The handlers share currentLayer, which SetCurrentWeight reads, so each change clears
 * the old layer before moving the index and then raises the new one.
 */
#include "visuals/animated.h"

#include "platform/object.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(Animated, Change) {
  t.Field("animator", &Animated::animator).Field("currentLayer", &Animated::currentLayer);
}

void Animated::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](Animated& a) { a.ChangeOnStart(); });
  visuals::Listen(mI.onClickEvent, this, [](Animated& a) { a.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](Animated& a) { a.ChangeOnSwitch(); });
  visuals::Listen(mI.onSloMoEvent, this, [](Animated& a) { a.ChangeOnSlowMo(); });
  mainInstrument = &mI;
}

void Animated::ChangeOnStart() {
  // A controller assigned in the scene data wins over the object's own.
  if (!animator) animator = GetObject().FindComponent<sky::Animator>();
}

void Animated::SetCurrentWeight(float weight) {
  if (sky::Animator* a = animator.Get()) a->SetLayerWeight(currentLayer, weight);
}

void Animated::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  sky::Animator* a = animator.Get();
  SetCurrentWeight(0);
  ++currentLayer;
  const int layerCount = a ? a->LayerCount() : 0;
  // Both limits must be reached: with 3 layers, index 3 wraps to 0 in state 0 but stays 3 in state
  // 4.
  if (currentLayer >= layerCount && currentLayer >= data->currentState) currentLayer = 0;
  SetCurrentWeight(1);
}

void Animated::ChangeOnSwitch() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  SetCurrentWeight(0);
  currentLayer = data->currentState;
  SetCurrentWeight(1);
}

void Animated::ChangeOnSlowMo() {
  if (sky::Animator* a = animator.Get()) a->speed = visuals::SlowMoFactor();
}
