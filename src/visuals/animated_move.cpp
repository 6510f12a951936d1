/*
 * Extends layer selection with a placement and an active object per index. Each tap or switch
 * first lets the base class change the layer, then passes one index to ApplyState, which writes
 * the transforms and toggles the objects. The nested placement record also registers its own type
 * description here.
 */
#include "visuals/animated_move.h"

#include "visuals/reaction_support.h"

// The record is nested, so its description is written out instead of through SKY_DEFINE_RECORD
// (whose registrar name is pasted from the class name).
const sky::TypeInfo& AnimatedMove::PosRotSca::StaticType() {
  // Built on the first call and kept, so the registrar below can ask for it during static
  // initialisation without depending on definition order.
  static const sky::TypeInfo info = [] {
    sky::TypeInfo i;
    i.name = "PosRotSca";
    i.createRecord = [] { return std::static_pointer_cast<void>(std::make_shared<PosRotSca>()); };
    sky::TypeBuilder<PosRotSca> b(i);
    PosRotSca::DescribeType(b);
    return i;
  }();
  return info;
}
static const sky::detail::TypeRegistrar skyRegistrar_PosRotSca{AnimatedMove::PosRotSca::StaticType()};
void AnimatedMove::PosRotSca::DescribeType(sky::TypeBuilder<PosRotSca>& t) {
  t.Field("position", &PosRotSca::position).Field("rotation", &PosRotSca::rotation).Field("scale", &PosRotSca::scale);
}

SKY_DEFINE_COMPONENT(AnimatedMove, Animated) {
  t.Field("posRotScaForEachState", &AnimatedMove::posRotScaForEachState)
      .Field("transfToRotate", &AnimatedMove::transfToRotate)
      .Field("collForEachState", &AnimatedMove::collForEachState);
}

// Subscribes the handlers itself instead of calling the parent's version: doing both would run
// them twice per event. The qualified start call also bypasses virtual dispatch.
void AnimatedMove::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](AnimatedMove& a) { a.Animated::ChangeOnStart(); });
  visuals::Listen(mI.onClickEvent, this, [](AnimatedMove& a) { a.ChangeOnClick(); });
  visuals::Listen(mI.onSwitchEvent, this, [](AnimatedMove& a) { a.ChangeOnSwitch(); });
  visuals::Listen(mI.onSloMoEvent, this, [](AnimatedMove& a) { a.ChangeOnSlowMo(); });
  mainInstrument = &mI;
}

void AnimatedMove::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  Animated::ChangeOnClick();
  // The base call has already advanced and possibly wrapped currentLayer, so this index can differ
  // from the instrument's state.
  ApplyState(currentLayer);
}

void AnimatedMove::ChangeOnSwitch() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  Animated::ChangeOnSwitch();
  ApplyState(data->currentState);
}

void AnimatedMove::ApplyState(int i) {
  if (const PosRotSca* p = visuals::EntryAt(posRotScaForEachState, i)) {
    GetObject().SetLocalPosition(p->position);
    if (sky::Object* r = transfToRotate.Get()) r->SetLocalEulerAngles(p->rotation);
    GetObject().SetLocalScale(p->scale);
  }
  if (collForEachState.empty()) return;
  const int previous = i == 0 ? static_cast<int>(collForEachState.size()) - 1 : i - 1;
  // Deactivation must come first: with a single object, index 0 is its own predecessor and has to
  // end up active. With 4 objects, index 0 switches off entry 3.
  if (const auto* o = visuals::EntryAt(collForEachState, previous))
    if (sky::Object* obj = o->Get()) obj->SetActive(false);
  if (const auto* o = visuals::EntryAt(collForEachState, i))
    if (sky::Object* obj = o->Get()) obj->SetActive(true);
}
