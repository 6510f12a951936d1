#pragma once
// Window input: SDL's pointer, touch, focus and quit events turned into the runtime's queued input.

#include "engine/gfx/device.h"
#include "engine/runtime.h"

namespace skyloop {

/// Drains the window's events. Pointer and touch positions are converted to frame pixels; a press
/// outside the frame (the letterbox) is dropped. With `inputs` false only quitting is acted on (a
/// replay in a window plays its own input).
void PumpWindowEvents(sky::gfx::Device& device, sky::engine::Runtime& rt, bool inputs);

}  // namespace skyloop
