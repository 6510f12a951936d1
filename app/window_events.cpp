#include "app/window_events.h"

#include <SDL.h>

#include "engine/keyboard.h"
#include "platform/app.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// The browser ends a touch that the system takes (an edge swipe, a call) with touchcancel, which SDL
// reports as the finger's lifting, as touchend. The page notes the identifiers of the touches it
// cancelled (web/page.js, before SDL sees the event): this takes one of them, if `id` is one.
EM_JS(int, skyloop_touch_was_cancelled, (int id), {
  var cancelled = Module['skyloopCancelledTouches'];
  return cancelled && cancelled.delete(id) ? 1 : 0;
});
#endif

namespace skyloop {
namespace {

// A finger's lifting, or the end of a touch the system took from the game.
sky::engine::PointerEvent::Kind FingerUpKind([[maybe_unused]] SDL_FingerID id) {
#ifdef __EMSCRIPTEN__
  if (skyloop_touch_was_cancelled(static_cast<int>(id))) return sky::engine::PointerEvent::Kind::Cancel;
#endif
  return sky::engine::PointerEvent::Kind::Release;
}

bool KeyOf(const SDL_Keysym& sym, sky::engine::Key* key) {
  using sky::engine::Key;
  const SDL_Keycode k = sym.sym;
  if (k >= SDLK_0 && k <= SDLK_9) {
    *key = static_cast<Key>(static_cast<int>(Key::Digit0) + (k - SDLK_0));
    return true;
  }
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) {
    *key = static_cast<Key>(static_cast<int>(Key::Digit1) + (k - SDLK_KP_1));
    return true;
  }
  switch (k) {
    case SDLK_KP_0: *key = Key::Digit0; return true;
    case SDLK_ESCAPE: *key = Key::Escape; return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: *key = Key::Enter; return true;
    case SDLK_SPACE: *key = Key::Space; return true;
    case SDLK_TAB: *key = (sym.mod & KMOD_SHIFT) ? Key::BackTab : Key::Tab; return true;
    case SDLK_UP: *key = Key::Up; return true;
    case SDLK_DOWN: *key = Key::Down; return true;
    case SDLK_LEFT: *key = Key::Left; return true;
    case SDLK_RIGHT: *key = Key::Right; return true;
    case SDLK_BACKSPACE: *key = Key::Backspace; return true;
    default: return false;
  }
}

bool Repeats(sky::engine::Key k) {
  using sky::engine::Key;
  return k == Key::Tab || k == Key::BackTab || k == Key::Up || k == Key::Down || k == Key::Left || k == Key::Right;
}

}  // namespace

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

// A key: ESCAPE leaves a watched mix's bar; in a text field ESCAPE, BACKSPACE and RETURN are queued
// as text; any other key the engine knows goes to the game (focus, pressing, shortcuts).
void HandleKey(const SDL_KeyboardEvent& ev, sky::engine::Runtime& rt, bool inputs, WindowInputSink* sink) {
  const SDL_Keycode key = ev.keysym.sym;
  if (key == SDLK_ESCAPE && !inputs) {
    if (sink) sink->Escape();
    else sky::App::Quit();
    return;
  }
  if (!inputs) return;
  if (rt.textEntry) {
    if (key == SDLK_ESCAPE) rt.QueueText("\x1b");
    else if (key == SDLK_BACKSPACE) rt.QueueText("\b");
    else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) rt.QueueText("\n");
    return;
  }
  sky::engine::Key k;
  // A held key repeats only where that means something: moving the focus, stepping a slider.
  if (KeyOf(ev.keysym, &k) && (!ev.repeat || Repeats(k))) sky::engine::PressKey(rt, k);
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
      HandleKey(e.key, rt, inputs, sink);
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
        p.kind = e.type == SDL_FINGERDOWN ? Kind::Press : e.type == SDL_FINGERUP ? FingerUpKind(e.tfinger.fingerId) : Kind::Move;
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
