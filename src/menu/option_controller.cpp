/*
 * The two buttons write one stored integer and then move the underline to the matching label. Each
 * press reads the setting first and returns early when its test finds nothing to switch, so the
 * click sound is posted only after a store.
 */
#include "menu/option_controller.h"

#include "menu/menu_audio.h"
#include "platform/settings.h"
#include "platform/ui.h"

SKY_DEFINE_COMPONENT(OptionController, sky::Component) {
  t.Field("YesLockButton", &OptionController::YesLockButton)
      .Field("NoLockButton", &OptionController::NoLockButton)
      .Field("clickEvent", &OptionController::clickEvent)
      .Op("pressYesButton", &OptionController::pressYesButton)
      .Op("pressNoButton", &OptionController::pressNoButton)
      .Op("OnQuitButton", &OptionController::OnQuitButton);
}

namespace {
sky::Text* LabelOf(const sky::Ref<sky::Object>& button) {
  sky::Object* o = button.Get();
  return o ? o->FindInSubtree<sky::Text>(true) : nullptr;
}
}  // namespace

void OptionController::pressYesButton() {
  // Any nonzero value already counts as yes, and an absent key reads as 0, so the first press
  // stores 1.
  if (sky::Settings::GetInt("AlwaysPlaying", 0) != 0) return;
  sky::Settings::SetInt("AlwaysPlaying", 1);
  menu::SetUnderline(LabelOf(YesLockButton));
  menu::ClearUnderline(LabelOf(NoLockButton));
  menu::PostOn(clickEvent, GetObject());
}

void OptionController::pressNoButton() {
  // Stricter than the yes test: a stored 2 would return here and stay as it is.
  if (sky::Settings::GetInt("AlwaysPlaying", 0) != 1) return;
  sky::Settings::SetInt("AlwaysPlaying", 0);
  menu::SetUnderline(LabelOf(NoLockButton));
  menu::ClearUnderline(LabelOf(YesLockButton));
  menu::PostOn(clickEvent, GetObject());
}

void OptionController::OnQuitButton() { GetObject().SetActive(false); }
