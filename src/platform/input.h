#pragma once
// Pointer and touch input, as the frame saw it. Positions are screen pixels, origin bottom-left.

#include <string_view>

#include "platform/math.h"

namespace sky::Input {
enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };
struct Touch {
  int id = 0;
  Vec2 position;
  TouchPhase phase = TouchPhase::Began;
};
Vec2 MousePosition();
/// The primary mouse button is held, went down this frame, or was released this frame.
bool MouseButton();
bool MouseButtonDown();
bool MouseButtonUp();
int TouchCount();
/// Touch `i` (0 <= i < TouchCount()).
Touch GetTouch(int i);

/// Mouse wheel steps in this frame (up positive; 0 on a touch screen).
float ScrollDelta();

/// Keys that text fields understand; in `TypedText` they arrive as these characters.
inline constexpr char kBackspace = '\b';
inline constexpr char kEnter = '\n';
inline constexpr char kEscape = '\x1b';
/// What was typed in this frame, UTF-8, in order, with the keys above among the characters. Empty
/// unless text entry is on. Valid until the next frame.
std::string_view TypedText();
/// Opens (true) or closes text entry: the window sends typed text and the keys above (Escape then
/// reaches the field instead of quitting), and a phone shows its keyboard.
void SetTextEntry(bool on);
bool TextEntry();
}  // namespace sky::Input
