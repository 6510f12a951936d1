/*
 * Leaves a composition for the menu by restoring the time scale, stopping the audio and starting a
 * load, which can be repeated only after failing.
 */
#include "flow/back_to_menu.h"

#include "platform/audio.h"
#include "platform/log.h"
#include "platform/time.h"

SKY_DEFINE_COMPONENT(BackToMenu, sky::Component) { t.Op("OnPushMenu", &BackToMenu::OnPushMenu); }

void BackToMenu::OnPushMenu() {
  if (load_ && !load_->failed) return;
  sky::Time::SetTimeScale(1);
  sky::Audio().StopAll();
  sky::LogInfo("back to the menu from the composition", ObjectPtr());
  load_ = sky::Scenes::Load(kMenuScene, sky::LoadMode::Single);
}
