#include "visuals/change.h"

// The abstract base has no fields of its own that a scene sets: `mainInstrument` is filled by the
// registration. Describing it lets "every Change below this object" find its subclasses.
SKY_DEFINE_COMPONENT(Change, sky::Component) {}
