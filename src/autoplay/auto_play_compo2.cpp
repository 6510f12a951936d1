#include "autoplay/auto_play_compo2.h"

// Every field and step is the base's; the scene data of the second composition sets `compo2`.
SKY_DEFINE_COMPONENT(AutoPlayCompo2, AutoPlay) {}
