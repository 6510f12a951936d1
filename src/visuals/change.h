#pragma once
// Change: the abstract base of every reaction to an instrument. When an instrument starts, its
// MainInstrument finds every Change on its object and below it (inactive objects included) and calls
// AddEventOnListener with itself.
//
// Registration contract, which every subclass fulfils:
//   1. append parameterless handlers to some of mI's lists, always in the order start, click,
//      switch, update, slow motion (skipping the lists it does not join); a subclass that extends its
//      parent's registration runs the parent's first;
//   2. as the last step, store mI in `mainInstrument`.
// There is no unregistration: a reaction stays subscribed for the life of its scene, and its
// handlers run whether or not its own object is active.

#include "platform/component.h"
#include "platform/reflect.h"

class MainInstrument;

class Change : public sky::Component {
  SKY_COMPONENT(Change)
public:
  virtual void AddEventOnListener(MainInstrument& mI) = 0;

protected:
  Change() = default;

  /// The instrument that registered this reaction; empty until then.
  sky::Ref<MainInstrument> mainInstrument;
};
