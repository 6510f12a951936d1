/*
 * Lets a tap on an active object launch the scene transition once, refusing while its own flag or
 * the sound manager's says one is under way.
 */
#include "sound/transition_intr.h"

#include "platform/log.h"
#include "platform/object.h"
#include "sound/sound_manager.h"

SKY_DEFINE_COMPONENT(TransitionIntr, sky::Component) {
  t.Field("touch", &TransitionIntr::touch);
  t.Op("Touch", &TransitionIntr::Touched);
}

void TransitionIntr::OnTap() {
  if (GetObject().ActiveInHierarchy()) Touched();
}

void TransitionIntr::Touched() {
  Sound_Manager* sm = Sound_Manager::instance.Get();
  if (touch || (sm && sm->onTransition)) return;
  sky::LogInfo("here go the transition !");
  if (sm) sm->LaunchTransition();
  touch = true;
}
