#pragma once
// UI controls: laid out in pixels of a 540 x 1170 reference screen, scaled to the real one, drawn
// above the scene. A press reaches the button or slider under it before the colliders; images and
// labels never take a press (a full-screen image leaves the scene below it tappable).

#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/math.h"
#include "platform/reflect.h"

namespace sky {

struct Sprite;

/// A call made by a control: operation `op` of the first component of type `component` on `target`.
struct UiCall {
  SKY_TYPE(UiCall)
public:
  Ref<Object> target;
  std::string component;
  std::string op;
  std::string arg;  // optional argument, converted to the operation's parameter type
};

/// Base of every control: its rectangle.
class UiElement : public Component {
  SKY_COMPONENT(UiElement)
public:
  Vec2 anchor{0.5f, 0.5f};   // point of the screen the rectangle hangs from, 0..1
  Vec2 pivot{0.5f, 0.5f};    // point of the rectangle placed on the anchor, 0..1
  Vec2 offset{};             // reference pixels from the anchor
  Vec2 size{100, 40};        // reference pixels
  int sortingOrder = 0;
  bool raycastTarget = true;  // takes part in pointer picking: a control takes presses, any element hover
  float hitAbove = 0;         // reference pixels above the rectangle that also take its presses (not drawn)

  /// The rectangle in screen pixels (x, y of the bottom-left corner, width, height).
  Vec4 ScreenRect() const;
  /// Whether a press at `p` lands on the element: its rectangle, and `hitAbove` over it.
  bool ContainsScreenPoint(Vec2 p) const;
};

class Image : public UiElement {
  SKY_COMPONENT(Image)
public:
  SpritePtr sprite;
  Color color{1, 1, 1, 1};
};

class Text : public UiElement {
  SKY_COMPONENT(Text)
public:
  enum Style : uint32_t { Bold = 0, Italic = 1, Underline = 2 };
  enum class Align { Left, Center, Right };
  std::string text;
  float fontSize = 24;
  Color color{1, 1, 1, 1};
  FlagSet<Style> fontStyle;
  Align alignment = Align::Center;
};

/// A button that calls nothing is a panel's backdrop: it takes the presses on the panel, so that no
/// control beneath gets them, and while it is shown the keyboard's focus stays among its own controls.
class Button : public UiElement {
  SKY_COMPONENT(Button)
public:
  bool interactable = true;
  std::vector<UiCall> onClick;
  /// Makes every call of `onClick` (as a press and release on the button would).
  void Click();
};

class Slider : public UiElement {
  SKY_COMPONENT(Slider)
public:
  float minValue = 0;
  float maxValue = 1;
  float value = 0;
  bool wholeNumbers = false;
  std::vector<UiCall> onValueChanged;  // called with the new value as argument
  /// Sets the value (clamped, rounded when whole), calling onValueChanged when it changed.
  void SetValue(float v);
  /// Sets the value without calling anyone.
  void SetValueWithoutNotify(float v);
};

/// A key that presses its object: a click on the object's button, or a tap on its collider (the same
/// input a hand would give, through the same picking). Keys are named "Escape", "Enter", "Space",
/// "Tab", "Up", "Down", "Left", "Right", "Backspace" or a digit "0" .. "9". When several active objects
/// take the same key, the highest `priority` wins (a panel's close button over the screen's own
/// Escape), the later one in scene order among equals; a button that a press at its centre would not
/// reach (something above it takes the press) is passed over. Escape quits only in scenes that bind it
/// nowhere.
class KeyShortcut : public Component {
  SKY_COMPONENT(KeyShortcut)
public:
  std::string key;
  int priority = 0;
};

/// Marks a subtree of the player's own controls (pause, autoplay, keep): a picture of the music, such
/// as a kept mix's video or the watch view, leaves them out.
class PlayerControls : public Component {
  SKY_COMPONENT(PlayerControls)
};

/// Runs a control's call; logs and returns false when the target, component or operation is missing.
bool RunUiCall(const UiCall& call, const std::string& argOverride = {});
/// How deep calls made by calls may go before the chain is stopped (with an error logged).
inline constexpr int kMaxUiCallDepth = 16;

}  // namespace sky

SKY_DEFINE_ENUM(sky::Text::Style, {{"Bold", 0}, {"Italic", 1}, {"Underline", 2}})
SKY_DEFINE_ENUM(sky::Text::Align, {{"Left", 0}, {"Center", 1}, {"Right", 2}})
