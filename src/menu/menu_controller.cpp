#include "menu/menu_controller.h"

#include <cstdio>

#include "menu/menu_audio.h"
#include "menu/slider_controller.h"
#include "platform/input.h"
#include "platform/mixes.h"
#include "platform/render.h"
#include "platform/settings.h"

SKY_DEFINE_COMPONENT(MenuController, sky::Component) {
  t.Field("timeText", &MenuController::timeText)
      .Field("dateText", &MenuController::dateText)
      .Field("panelOption", &MenuController::panelOption)
      .Field("yes", &MenuController::yes)
      .Field("no", &MenuController::no)
      .Field("startEvent", &MenuController::startEvent)
      .Field("clickEvent", &MenuController::clickEvent)
      .Field("launchGameEvent", &MenuController::launchGameEvent)
      .Field("isOptionPush", &MenuController::isOptionPush)
      .Field("panelCredit", &MenuController::panelCredit)
      .Private("heightScreenRatio", &MenuController::heightScreenRatio)
      .Private("widthScreenRatio", &MenuController::widthScreenRatio)
      .Field("listSlider", &MenuController::listSlider)
      .Field("panelMixes", &MenuController::panelMixes)
      .Op("OnPushMixes", &MenuController::OnPushMixes)
      .Op("OnPushOption", &MenuController::OnPushOption)
      .Op("OnPushCredit", &MenuController::OnPushCredit)
      .Op("OnPushPlay", &MenuController::OnPushPlay)
      .Op("OnPushQuit", &MenuController::OnPushQuit)
      .Op("OnKeepPlaying", &MenuController::OnKeepPlaying)
      .Op("ChangeYesNo", &MenuController::ChangeYesNo)
      .Op("PlayButtonSound", &MenuController::PlayButtonSound);
}

namespace {
// The main camera's pixel size; the screen's when the scene has no main camera.
sky::Vec2 CameraPixels() {
  if (const sky::Camera* cam = sky::Camera::Main())
    return {static_cast<float>(cam->PixelWidth()), static_cast<float>(cam->PixelHeight())};
  return {static_cast<float>(sky::App::ScreenWidth()), static_cast<float>(sky::App::ScreenHeight())};
}

bool ActiveInScene(const sky::Ref<sky::Object>& o) { return o && o->ActiveInHierarchy(); }

void Hide(const sky::Ref<sky::Object>& o) {
  if (o) o->SetActive(false);
}

// Byte length of the first `n` characters of UTF-8 text (the whole text when it is shorter), so a
// cut never splits a character.
size_t FirstCharactersBytes(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < n; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}
}  // namespace

std::string MenuController::RetroDate(std::string_view cultureDateTime) {
  std::string out(cultureDateTime.substr(0, FirstCharactersBytes(cultureDateTime, 6)));
  out += "19??";
  return out;
}

void MenuController::ClockText(const sky::App::DateTime& t, std::string& out) {
  // The time of day in its fixed form, hh:mm:ss with a fraction when there is one, cut to hh:mm.
  char buf[32];
  if (t.nanosecond != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%07d", t.hour, t.minute, t.second, t.nanosecond / 100);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  out.assign(buf, FirstCharactersBytes(buf, 5));  // fits the string's own buffer: no allocation
}

void MenuController::OnStart() {
  if (sky::Text* d = dateText.Get()) d->text = RetroDate(sky::App::CultureDateTimeText(sky::App::Now()));
  if (startEvent.IsValid()) menu::PostOn(startEvent, GetObject());
  ChangeYesNo();
  const sky::Vec2 px = CameraPixels();
  widthScreenRatio = 1920.0f / px.x;
  heightScreenRatio = 1080.0f / px.y;
  for (const auto& ref : listSlider) {
    SliderController* s = ref.Get();
    if (!s) continue;
    sky::Audio().SetGlobalParameter(s->rtpcId.id,
                                    10.0f * static_cast<float>(sky::Settings::GetInt(s->nameSettingsKey, 0)));
  }
  // Back from watching a mix: the list it was picked from is shown again.
  if (sky::Object* mixes = panelMixes.Get(); mixes && sky::Mixes().TakeReturnedFromWatch()) {
    mixes->SetActive(true);
    Hide(panelOption);
    Hide(panelCredit);
  }
}

void MenuController::OnFrame() {
  if (sky::Text* clock = timeText.Get()) ClockText(sky::App::Now(), clock->text);

  if (ActiveInScene(panelMixes)) {
    // The mixes panel has a rectangle of its own; a tap outside it closes every panel. Its list is
    // dragged: a press that began inside it and ends outside is the end of a drag, not a tap.
    if (sky::Input::MouseButtonDown()) mixesPressInside_ = !IsOutsideOf(panelMixes.Get(), sky::Input::MousePosition());
    bool outside = false;
    if (sky::Input::MouseButtonUp()) outside = outside || IsOutsideOf(panelMixes.Get(), sky::Input::MousePosition());
    if (sky::Input::TouchCount() > 0) {
      const sky::Input::Touch touch = sky::Input::GetTouch(0);
      outside =
          outside || (touch.phase == sky::Input::TouchPhase::Ended && IsOutsideOf(panelMixes.Get(), touch.position));
    }
    if (outside && mixesPressInside_) {
      outside = false;
      mixesPressInside_ = false;
    }
    if (outside && !isOptionPush) {
      Hide(panelMixes);
      Hide(panelOption);
      Hide(panelCredit);
    }
  } else if (ActiveInScene(panelOption) || ActiveInScene(panelCredit)) {
    if (sky::Input::MouseButtonUp()) {
      const sky::Vec2 p = sky::Input::MousePosition();
      if (!isOptionPush && IsOutside(p)) {
        Hide(panelOption);
        Hide(panelCredit);
      }
    }
    if (sky::Input::TouchCount() > 0) {
      const sky::Input::Touch touch = sky::Input::GetTouch(0);
      if (!isOptionPush && touch.phase == sky::Input::TouchPhase::Ended && IsOutside(touch.position)) {
        Hide(panelOption);
        Hide(panelCredit);
      }
    }
  }
  isOptionPush = false;
}

bool MenuController::IsOutside(sky::Vec2 p) const {
  const float rw = widthScreenRatio, rh = heightScreenRatio;
  const sky::Object* panel = panelOption.Get();
  const sky::Vec2 px = CameraPixels();
  // The panel's layout rectangle on the 1920 x 1080 reference: its size on screen, scaled like the
  // position. (Our UI lays out on its own reference screen; scaling the on-screen size keeps the
  // test and the panel that the player sees the same.)
  float w = 0, h = 0;
  if (panel)
    if (const auto* ui = panel->FindComponent<sky::UiElement>()) {
      const sky::Vec4 r = ui->ScreenRect();
      w = r.z * rw;
      h = r.w * rh;
    }
  const float sw = rw * px.x, sh = rh * px.y;
  const float x = p.x * rw, y = p.y * rh;
  if (x > sw - (sw - w) / 2) return true;  // right of the panel
  if (x < (sw - w) / 2) return true;       // left of it
  if (y > sh - (sh - h) / 2) return true;  // above it
  if (y < (sh - h) / 2) return true;       // below it
  return false;
}

bool MenuController::IsOutsideOf(const sky::Object* panel, sky::Vec2 p) const {
  // The mixes panel stands above the menu's buttons, not in the middle: its own rectangle counts.
  const auto* ui = panel ? panel->FindComponent<sky::UiElement>() : nullptr;
  return !ui || !ui->ContainsScreenPoint(p);
}

void MenuController::OnPushOption() {
  isOptionPush = true;
  sky::Object* panel = panelOption.Get();
  if (!panel) return;
  panel->SetActive(!panel->ActiveSelf());
  if (panel->ActiveSelf()) {
    Hide(panelCredit);
    Hide(panelMixes);
  }
}

void MenuController::OnPushCredit() {
  isOptionPush = true;
  sky::Object* panel = panelCredit.Get();
  if (!panel) return;
  panel->SetActive(!panel->ActiveSelf());
  if (panel->ActiveSelf()) {
    Hide(panelOption);
    Hide(panelMixes);
  }
}

void MenuController::OnPushMixes() {
  isOptionPush = true;
  sky::Object* panel = panelMixes.Get();
  if (!panel) return;
  panel->SetActive(!panel->ActiveSelf());
  if (panel->ActiveSelf()) {
    Hide(panelOption);
    Hide(panelCredit);
  }
}

void MenuController::OnPushPlay() {
  // A second press before the composition has replaced the menu would start a second load.
  if (launch_ && !launch_->failed) return;
  if (launchGameEvent.IsValid()) menu::PostOn(launchGameEvent, GetObject());
  sky::Audio().StopAll();
  launch_ = sky::Scenes::Load(kFirstComposition, sky::LoadMode::Single);
}

void MenuController::OnPushQuit() { sky::App::Quit(); }

void MenuController::OnKeepPlaying() {
  const int was = sky::Settings::GetInt("AlwaysPlaying", 0);
  sky::Settings::SetInt("AlwaysPlaying", was == 0 ? 1 : 0);
  ChangeYesNo();
}

void MenuController::ChangeYesNo() {
  if (sky::Settings::GetInt("AlwaysPlaying", 0) != 0) {
    menu::SetUnderline(yes.Get());
    menu::ClearUnderline(no.Get());
  } else {
    menu::ClearUnderline(yes.Get());
    menu::SetUnderline(no.Get());
  }
}

void MenuController::PlayButtonSound() {
  if (clickEvent.IsValid()) menu::PostOn(clickEvent, GetObject());
}
