#pragma once
// Window input: SDL's pointer, touch, focus and quit events turned into the runtime's queued input.

#include "engine/gfx/device.h"
#include "engine/runtime.h"

namespace skyloop {

/// What the window's events said about the window itself.
struct WindowState {
  bool visible = true;        ///< false while the window is hidden or minimised: nothing need be drawn
  bool needsPresent = false;  ///< shown, uncovered or resized: the picture must be presented again
};

/// Drains the window's events. Pointer and touch positions are converted to frame pixels; a press
/// outside the frame (the letterbox) is dropped. With `inputs` false only quitting and the window's
/// own state are acted on (a replay in a window plays its own input). `window` is updated from the
/// events (its `needsPresent` is only ever set here; the caller clears it once it has presented).
void PumpWindowEvents(sky::gfx::Device& device, sky::engine::Runtime& rt, bool inputs, WindowState& window);

}  // namespace skyloop
