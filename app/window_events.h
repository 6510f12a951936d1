#pragma once
// Window input: SDL's pointer, touch, focus, text and quit events turned into the runtime's queued
// input.

#include "engine/gfx/device.h"
#include "engine/runtime.h"

namespace skyloop {

/// Who takes the window's input instead of the game while a replay plays in the window (the
/// replay's own bar and button).
class WindowInputSink {
public:
  virtual ~WindowInputSink() = default;
  /// A pointer event, in frame pixels (origin bottom-left).
  virtual void Pointer(sky::engine::PointerEvent::Kind kind, sky::Vec2 position) = 0;
  virtual void Escape() = 0;
};

/// What the window's events said about the window itself.
struct WindowState {
  bool visible = true;        ///< false while the window is hidden or minimised: nothing need be drawn
  bool needsPresent = false;  ///< shown, uncovered or resized: the picture must be presented again
};

/// Drains the window's events. Pointer and touch positions are converted to frame pixels; a press
/// outside the frame (the letterbox) is dropped. Keys go to the keyboard (engine/keyboard.h): the
/// focus, the shortcuts the scene binds, Escape quitting where the scene binds it nowhere; while game
/// code has a text field open, Enter, Escape and Backspace go to the field. With `inputs` false the
/// game gets no input (a replay in a window plays its own): pointer events and Escape go to `sink`
/// when there is one, and closing the
/// window still quits. `window` follows the window's own state, whatever `inputs` says (its
/// `needsPresent` is only ever set here; the caller clears it once it has presented).
void PumpWindowEvents(sky::gfx::Device& device, sky::engine::Runtime& rt, bool inputs, WindowState& window,
                      WindowInputSink* sink = nullptr);

}  // namespace skyloop
