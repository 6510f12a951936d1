#include "flow/notif_controller.h"

#include <sstream>
#include <string>

#include "flow/game_manager.h"
#include "platform/log.h"
#include "platform/time.h"

SKY_DEFINE_COMPONENT(NotifController, sky::Component) {
  t.Field("debugText", &NotifController::debugText);
  t.Op("LockOrBackground", &NotifController::LockOrBackground);
  t.Op("ComeBack", &NotifController::ComeBack);
  t.Op("CallBack_PauseResume", &NotifController::CallBack_PauseResume);
  t.Op("CallBack_Return", &NotifController::CallBack_Return);
  t.Op("CallBack_Autoplay", &NotifController::CallBack_Autoplay);
}

namespace {
/// Real time since start in the platform's default number form (that of a default output stream).
std::string RealTimeText() {
  std::ostringstream s;
  s << sky::Time::RealTime();
  return s.str();
}
}  // namespace

void NotifController::OnFocusChanged(bool hasFocus) {
  if (hasFocus)
    ComeBack();
  else
    LockOrBackground();
}

void NotifController::LockOrBackground() {
  GameManager* gm = GameManager::instance.Get();
  if (!gm) return;
  // A focus loss never resumes: an already paused game stays as it is.
  if (GameManager::KeepPlaying() && !gm->pause) {
    sky::LogInfo("Pause " + RealTimeText());
    gm->Pause();
  }
}

void NotifController::ComeBack() { sky::LogInfo("Resume " + RealTimeText()); }

void NotifController::CallBack_PauseResume() {
  if (GameManager* gm = GameManager::instance.Get()) gm->Pause();
}

void NotifController::CallBack_Return() { ComeBack(); }

void NotifController::CallBack_Autoplay() {}
