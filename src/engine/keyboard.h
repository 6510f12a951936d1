#pragma once
// The keyboard: keys pressed between frames, turned into the pointer input that a hand would give, so
// that whatever records and replays pointer input (a session's replay) plays keyboard play back too.
//
//   Tab, Down, Right      move the focus to the next control on screen (Shift-Tab, Up, Left: back);
//                         on a focused slider Left and Right step its value
//   Enter, Space          press the focused control
//   any key               with nothing focused (or a key a focused control does not take), the
//                         `KeyShortcut` bound to it: a click on its button or a tap on its collider
//                         (passed over where a control lies above the collider)
//   Escape                with no shortcut for it either, quits
//
// While game code has a text field open, Enter, Escape and Backspace go to the field as text.

#include <cstdint>
#include <string_view>

namespace sky::engine {

class Runtime;

enum class Key : uint8_t {
  Escape, Enter, Space, Tab, BackTab, Up, Down, Left, Right, Backspace,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9
};

/// "Escape", "Enter", "Space", "Tab", "BackTab", "Up", "Down", "Left", "Right", "Backspace", "0" .. "9".
const char* KeyName(Key key);
/// The key of a name KeyName gives; false for any other text.
bool KeyFromName(std::string_view name, Key* key);

/// Acts on one key, between frames (what it queues is handled at step 1 of the next frame). Returns
/// what it did, for tests and the log: "focus", "press", "shortcut", "text", "quit" or "none".
const char* PressKey(Runtime& rt, Key key);

}  // namespace sky::engine
