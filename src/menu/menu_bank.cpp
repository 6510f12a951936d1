/*
 * Loads the bank on wake and keeps its id only if this component's own call succeeded, so that
 * destruction unloads just that load.
 */
#include "menu/menu_bank.h"

#include <string>

#include "platform/log.h"

SKY_DEFINE_COMPONENT(MenuBank, sky::Component) { t.Field("bank", &MenuBank::bank); }

void MenuBank::OnWake() {
  if (!bank.IsValid()) return;
  uint32_t id = 0;
  const sky::AudioResult r = sky::Audio().LoadBank(bank.name, &id);
  if (r == sky::AudioResult::Success)
    loadedId_ = id;
  else if (r != sky::AudioResult::BankAlreadyLoaded)  // someone else's load: theirs to unload
    sky::LogError("Bank didn't load " + bank.name + " (" + sky::AudioResultName(r) + ")", &GetObject());
}

void MenuBank::OnDestroyed() {
  if (loadedId_ != 0) sky::Audio().UnloadBank(loadedId_);
  // Zero means nothing to unload, so a repeated call does nothing.
  loadedId_ = 0;
}
