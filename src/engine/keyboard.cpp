#include "engine/keyboard.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sky::engine {
namespace {

constexpr const char* kNames[] = {"Escape", "Enter", "Space", "Tab", "BackTab", "Up", "Down",
                                  "Left",   "Right", "Backspace", "0", "1", "2", "3", "4",
                                  "5",      "6",     "7",     "8",  "9"};

bool Usable(const Component* c) { return c && c->IsActiveAndEnabled() && c->Engine().started; }

bool IsSlider(const Component& c) { return c.Type().IsA(Slider::StaticType()); }

// A control the focus can rest on: a button that calls something (a button that calls nothing is a
// backdrop), or a slider.
bool Focusable(const Component& c) {
  if (c.Type().IsA(Button::StaticType())) {
    const auto& b = static_cast<const Button&>(c);
    return b.interactable && !b.onClick.empty() && b.raycastTarget;
  }
  return IsSlider(c) && static_cast<const UiElement&>(c).raycastTarget;
}

bool IsBackdrop(const Component& c) {
  return c.Type().IsA(Button::StaticType()) && static_cast<const Button&>(c).onClick.empty() &&
         static_cast<const Button&>(c).raycastTarget;
}

Vec2 Centre(const UiElement& ui) {
  const Vec4 r = ui.ScreenRect();
  return {r.x + r.z * 0.5f, r.y + r.w * 0.5f};
}

bool Below(const Object* o, const Object* ancestor) {
  for (; o; o = o->Parent())
    if (o == ancestor) return true;
  return false;
}

// The controls the focus moves through, in reading order (top to bottom, then left to right): those
// a press at their centre reaches, inside the topmost backdrop that holds any (an open panel keeps
// the focus to itself).
void Reachable(Runtime& rt, std::vector<UiElement*>& out) {
  std::vector<UiElement*> all;
  std::vector<UiElement*> backdrops;
  rt.ForEachComponent(
      [&](Component* c) {
        if (!Usable(c) || !c->Type().IsA(UiElement::StaticType())) return;
        auto* ui = static_cast<UiElement*>(c);
        if (IsBackdrop(*c)) backdrops.push_back(ui);
        if (Focusable(*c) && rt.ControlAt(Centre(*ui)) == ui) all.push_back(ui);
      },
      false);
  // Topmost first: the highest sorting order, the later among equals.
  std::reverse(backdrops.begin(), backdrops.end());
  std::stable_sort(backdrops.begin(), backdrops.end(),
                   [](const UiElement* a, const UiElement* b) { return a->sortingOrder > b->sortingOrder; });
  out.clear();
  for (const UiElement* panel : backdrops) {
    for (UiElement* ui : all)
      if (Below(ui->ObjectPtr(), panel->ObjectPtr())) out.push_back(ui);
    if (!out.empty()) break;
  }
  if (out.empty()) out = all;
  const float row = std::max(4.0f, static_cast<float>(App::ScreenHeight()) / 200.0f);
  std::stable_sort(out.begin(), out.end(), [row](const UiElement* a, const UiElement* b) {
    const Vec2 pa = Centre(*a), pb = Centre(*b);
    const float ya = std::round(pa.y / row), yb = std::round(pb.y / row);
    if (ya != yb) return ya > yb;
    return pa.x < pb.x;
  });
}

void ClickAt(Runtime& rt, Vec2 p) {
  rt.QueuePointer({PointerEvent::Kind::Move, p, false, 0});
  rt.QueuePointer({PointerEvent::Kind::Press, p, false, 0});
  rt.QueuePointer({PointerEvent::Kind::Release, p, false, 0});
}

// Where a finger would tap the collider of `o`, or false when no camera shows it or a control lies
// over that point (the key must not press a button that happens to be above the object, such as the
// pause screen's).
bool TapPoint(Runtime& rt, Object& o, Vec2* p) {
  auto* col = o.FindComponent<Collider2D>();
  if (!Usable(col)) return false;
  Camera* cam = rt.CameraShowing(o.Layer());
  if (!cam) return false;
  *p = Runtime::ScreenPointThrough(*cam, col->WorldCenter());
  return rt.ControlAt(*p) == nullptr;
}

bool TapOn(Runtime& rt, Object& o) {
  Vec2 p;
  if (!TapPoint(rt, o, &p)) return false;
  rt.QueuePointer({PointerEvent::Kind::Press, p, true, 0});
  rt.QueuePointer({PointerEvent::Kind::Release, p, true, 0});
  return true;
}

// The shortcut bound to `key` that is on screen and reachable, by priority. `bound` tells whether the
// loaded scenes bind the key anywhere, shown or not.
bool Shortcut(Runtime& rt, Key key, bool* bound) {
  const std::string_view name = KeyName(key);
  KeyShortcut* best = nullptr;
  *bound = false;
  rt.ForEachComponent(
      [&](Component* c) {
        if (!c->Type().IsA(KeyShortcut::StaticType())) return;
        auto* k = static_cast<KeyShortcut*>(c);
        if (k->key != name) return;
        *bound = true;
        if (!Usable(c) || (best && k->priority < best->priority)) return;
        if (auto* b = k->GetObject().FindComponent<Button>()) {
          if (!Usable(b) || !b->interactable || rt.ControlAt(Centre(*b)) != b) return;
        } else if (Vec2 p; !TapPoint(rt, k->GetObject(), &p)) {
          return;
        }
        best = k;
      },
      true);
  if (!best) return false;
  Object& o = best->GetObject();
  if (auto* b = o.FindComponent<Button>()) {
    ClickAt(rt, Centre(*b));
    return true;
  }
  return TapOn(rt, o);
}

}  // namespace

const char* KeyName(Key key) { return kNames[static_cast<size_t>(key)]; }

bool KeyFromName(std::string_view name, Key* key) {
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (name == kNames[i]) {
      *key = static_cast<Key>(i);
      return true;
    }
  return false;
}

const char* PressKey(Runtime& rt, Key key) {
  if (rt.textEntry && (key == Key::Enter || key == Key::Escape || key == Key::Backspace)) {
    rt.QueueText(key == Key::Enter ? "\n" : key == Key::Escape ? "\x1b" : "\b");
    return "text";
  }
  if (rt.textEntry && key == Key::Space) {
    rt.QueueText(" ");
    return "text";
  }
  auto* focused = static_cast<UiElement*>(rt.keyFocus.Get());
  std::vector<UiElement*> controls;
  Reachable(rt, controls);
  if (focused && std::find(controls.begin(), controls.end(), focused) == controls.end()) {
    // Hidden, disabled or covered since: the focus is gone.
    rt.keyFocus = nullptr;
    focused = nullptr;
  }
  const bool sliderFocused = focused && IsSlider(*focused);
  if (sliderFocused && (key == Key::Left || key == Key::Right)) {
    auto* s = static_cast<Slider*>(focused);
    const float range = s->maxValue - s->minValue;
    const float step = s->wholeNumbers ? 1.0f : range / 10.0f;
    const float v = std::clamp(s->value + (key == Key::Right ? step : -step), s->minValue, s->maxValue);
    const Vec4 r = s->ScreenRect();
    const float t = range > 0 ? (v - s->minValue) / range : 0;
    ClickAt(rt, {r.x + r.z * t, r.y + r.w * 0.5f});
    return "press";
  }
  const bool forward = key == Key::Tab || key == Key::Down || key == Key::Right;
  const bool backward = key == Key::BackTab || key == Key::Up || key == Key::Left;
  if ((forward || backward) && !controls.empty()) {
    const auto at = std::find(controls.begin(), controls.end(), focused);
    size_t i = 0;
    const size_t n = controls.size();
    if (at == controls.end()) i = forward ? 0 : n - 1;
    else i = (static_cast<size_t>(at - controls.begin()) + (forward ? 1 : n - 1)) % n;
    rt.keyFocus = controls[i];
    return "focus";
  }
  if (focused && (key == Key::Enter || key == Key::Space) && !IsSlider(*focused)) {
    ClickAt(rt, Centre(*focused));
    return "press";
  }
  bool bound = false;
  if (Shortcut(rt, key, &bound)) return "shortcut";
  // A scene that binds Escape somewhere says what it does; where it is not reachable now (covered,
  // or between screens), it does nothing rather than quit.
  if (key == Key::Escape && !bound) {
    App::Quit();
    return "quit";
  }
  return "none";
}

}  // namespace sky::engine
