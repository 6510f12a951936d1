#pragma once
// Pointer and touch input, as the frame saw it. Positions are screen pixels, origin bottom-left.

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
}  // namespace sky::Input
