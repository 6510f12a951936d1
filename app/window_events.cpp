#include "app/window_events.h"

#include <SDL.h>

#include "platform/app.h"

namespace skyloop {

namespace {

// Whether the window can be seen, and whether its picture must be shown again.
void TrackVisibility(Uint8 event, WindowState& window) {
  switch (event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
      window.visible = false;
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      window.visible = true;
      window.needsPresent = true;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      window.needsPresent = true;
      break;
    default:
      break;
  }
}

// A key: ESCAPE leaves (a watched mix's bar first, a text field before the game); in a text field
// ESCAPE, BACKSPACE and RETURN are queued as text.
void HandleKey(SDL_Keycode key, sky::engine::Runtime& rt, bool inputs, WindowInputSink* sink) {
  if (key == SDLK_ESCAPE && !inputs) {
    if (sink) sink->Escape();
    else sky::App::Quit();
    return;
  }
  if (key == SDLK_ESCAPE && !rt.textEntry) {
    sky::App::Quit();
    return;
  }
  if (inputs && rt.textEntry) {
    if (key == SDLK_ESCAPE) rt.QueueText("\x1b");
    else if (key == SDLK_BACKSPACE) rt.QueueText("\b");
    else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) rt.QueueText("\n");
  }
}

}  // namespace

void PumpWindowEvents(sky::gfx::Device& device, sky::engine::Runtime& rt, bool inputs, WindowState& window,
                      WindowInputSink* sink) {
  using Kind = sky::engine::PointerEvent::Kind;
  // Text input follows the game's text field (a phone shows its keyboard meanwhile).
  const bool wantText = inputs && rt.textEntry;
  if (wantText != (SDL_IsTextInputActive() == SDL_TRUE)) {
    if (wantText) SDL_StartTextInput();
    else SDL_StopTextInput();
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      sky::App::Quit();
      continue;
    }
    if (e.type == SDL_WINDOWEVENT) TrackVisibility(e.window.event, window);
    if (e.type == SDL_KEYDOWN) {
      HandleKey(e.key.keysym.sym, rt, inputs, sink);
      continue;
    }
    if (e.type == SDL_TEXTINPUT) {
      if (inputs && rt.textEntry) rt.QueueText(e.text.text);
      continue;
    }
    if (e.type == SDL_MOUSEWHEEL) {
      if (inputs) rt.QueueScroll(static_cast<float>(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y));
      continue;
    }
    if (!inputs && !sink) continue;
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (!inputs) break;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) rt.QueueFocus(false);
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) rt.QueueFocus(true);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEMOTION: {
        if (e.type != SDL_MOUSEMOTION && e.button.button != SDL_BUTTON_LEFT) break;
        // Touches also arrive as synthesised mouse events; the finger events below handle them.
        if ((e.type == SDL_MOUSEMOTION ? e.motion.which : e.button.which) == SDL_TOUCH_MOUSEID) break;
        const float wx = static_cast<float>(e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x);
        const float wy = static_cast<float>(e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y);
        sky::engine::PointerEvent p;
        const bool inside = device.WindowToFrame(wx, wy, &p.position.x, &p.position.y);
        p.kind = e.type == SDL_MOUSEBUTTONDOWN ? Kind::Press : e.type == SDL_MOUSEBUTTONUP ? Kind::Release : Kind::Move;
        if (!inside && p.kind == Kind::Press) break;
        if (inputs) rt.QueuePointer(p);
        else sink->Pointer(p.kind, p.position);
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERUP:
      case SDL_FINGERMOTION: {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(device.Window(), &ww, &wh);
        sky::engine::PointerEvent p;
        const bool inside = device.WindowToFrame(e.tfinger.x * static_cast<float>(ww),
                                                 e.tfinger.y * static_cast<float>(wh), &p.position.x, &p.position.y);
        p.kind = e.type == SDL_FINGERDOWN ? Kind::Press : e.type == SDL_FINGERUP ? Kind::Release : Kind::Move;
        p.touch = true;
        p.touchId = static_cast<int>(e.tfinger.fingerId);
        if (!inside && p.kind == Kind::Press) break;
        if (inputs) rt.QueuePointer(p);
        else sink->Pointer(p.kind, p.position);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace skyloop
