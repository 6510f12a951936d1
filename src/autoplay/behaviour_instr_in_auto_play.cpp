/*
 * Registers the record's four fields under their names, so that scene data can fill them in.
 */
#include "autoplay/behaviour_instr_in_auto_play.h"

SKY_DEFINE_RECORD(BehaviourInstrInAutoPlay) {
  t.Field("durationOn", &BehaviourInstrInAutoPlay::durationOn);
  t.Field("durationOff", &BehaviourInstrInAutoPlay::durationOff);
  t.Field("type", &BehaviourInstrInAutoPlay::type);
  t.Field("intForThisOne", &BehaviourInstrInAutoPlay::intForThisOne);
}
