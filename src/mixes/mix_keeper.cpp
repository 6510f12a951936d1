/*
 * Turns button presses into requests to the mix library and shows the outcome on one message line.
 * OnKeepMix and OnReplaceOldest hand the library's reply to Answer, which starts waiting, opens
 * the confirmation or shows a refusal. While waiting_ is set, OnFrame polls the library until the
 * keep has succeeded or failed. Messages share messageLeft_, so a new one replaces both the text
 * and the remaining time of the last.
 */
#include "mixes/mix_keeper.h"

#include <algorithm>

#include "flow/game_manager.h"
#include "platform/time.h"
#include "screen/apply_mat_to_screen.h"

SKY_DEFINE_COMPONENT(MixKeeper, sky::Component) {
  t.Field("message", &MixKeeper::message)
      .Field("confirmPanel", &MixKeeper::confirmPanel)
      .Field("confirmText", &MixKeeper::confirmText)
      .Field("messageSeconds", &MixKeeper::messageSeconds)
      .Op("OnKeepMix", &MixKeeper::OnKeepMix)
      .Op("OnReplaceOldest", &MixKeeper::OnReplaceOldest)
      .Op("OnKeepCancel", &MixKeeper::OnKeepCancel);
}

float MixKeeper::Vividness() {
  const GameManager* gm = GameManager::instance.Get();
  if (!gm || gm->timerAtBeginning != 1.0f) return 0;
  float voice = 0;
  if (const ApplyMatToScreen* screen = gm->shaderHandler.Get()) {
    const auto& w = screen->lerpForTarget;
    // Voice slots: from 2 up to, not including, the transition's last slot; the autoplay flash is not
    // a voice.
    for (size_t i = 2; i + 1 < w.size(); ++i)
      if (static_cast<int>(i) != gm->shaderIndex) voice = std::max(voice, std::clamp(w[i], 0.0f, 1.0f));
  }
  // With six weights, slots 2, 3 and 4 are read, less the one at shaderIndex. If the strongest of
  // them is 0.8, it adds 0.4 to the intensity.
  return gm->CurrentLerpValue() + 0.5f * voice;
}

void MixKeeper::Show(const char* text, float seconds) {
  sky::Text* label = message.Get();
  if (!label) return;
  label->text = text;
  label->SetEnabled(true);
  messageLeft_ = seconds;
}

void MixKeeper::OnFrame() {
  sky::Mixes().NoteVividness(Vividness());

  if (waiting_) {
    // A null argument asks for the state alone; the name is fetched below, once the state is Kept.
    const sky::KeepState state = sky::Mixes().LastKeep(nullptr);
    if (state == sky::KeepState::Kept || state == sky::KeepState::Failed) {
      waiting_ = false;
      if (state == sky::KeepState::Kept) {
        sky::Mixes().LastKeep(&keptName_);
        if (sky::Text* label = message.Get()) {
          label->text = "MIX KEPT: " + keptName_;
          label->SetEnabled(true);
        }
        messageLeft_ = messageSeconds;
      } else {
        Show("THE MIX COULD NOT BE KEPT", messageSeconds);
      }
    }
  }
  if (messageLeft_ > 0) {
    messageLeft_ -= sky::Time::UnscaledDeltaTime();
    if (messageLeft_ <= 0)
      if (sky::Text* label = message.Get()) label->SetEnabled(false);
  }
}

void MixKeeper::Answer(sky::KeepAnswer answer) {
  switch (answer) {
    case sky::KeepAnswer::Kept:
      waiting_ = true;
      // Near 1e9 neighbouring floats are 64 apart, so subtracting a frame's fraction of a second
      // leaves messageLeft_ unchanged. The message therefore stands until OnFrame sees the result
      // and sets a new time.
      Show("KEEPING THE MIX\u2026", 1e9f);  // until it is written
      break;
    case sky::KeepAnswer::Full:
      if (sky::Text* t = confirmText.Get())
        t->text = "You keep " + std::to_string(sky::Mixes().Limit()) +
                  " mixes, the most there can be.\nDelete the oldest to keep this one?";
      if (sky::Object* panel = confirmPanel.Get()) panel->SetActive(true);
      break;
    case sky::KeepAnswer::Unavailable:
      Show("NO MIXES ARE KEPT IN THIS RUN", messageSeconds);
      break;
  }
}

void MixKeeper::OnKeepMix() {
  if (waiting_) return;  // one keep at a time from this button
  if (const sky::Object* panel = confirmPanel.Get(); panel && panel->ActiveSelf()) return;
  Answer(sky::Mixes().Keep(false));
}

void MixKeeper::OnReplaceOldest() {
  // Closed first, because Answer opens the panel again if the library still replies Full.
  if (sky::Object* panel = confirmPanel.Get()) panel->SetActive(false);
  Answer(sky::Mixes().Keep(true));
}

void MixKeeper::OnKeepCancel() {
  if (sky::Object* panel = confirmPanel.Get()) panel->SetActive(false);
  Show("THE MIX WAS NOT KEPT", messageSeconds);
}
