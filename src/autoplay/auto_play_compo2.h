#pragma once
// The second composition's autoplay object. It adds nothing to `AutoPlay`: the scene data sets
// `compo2`, which alone selects the second composition's behaviour. The type exists so that the
// scene names it.

#include "autoplay/auto_play.h"

class AutoPlayCompo2 : public AutoPlay {
  SKY_COMPONENT(AutoPlayCompo2)
};
