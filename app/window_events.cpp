#include "app/window_events.h"

#include <SDL.h>

#include "platform/app.h"

namespace skyloop {

void PumpWindowEvents(sky::gfx::Device& device, sky::engine::Runtime& rt, bool inputs) {
  using Kind = sky::engine::PointerEvent::Kind;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) {
      sky::App::Quit();
      continue;
    }
    if (!inputs) continue;
    switch (e.type) {
      case SDL_WINDOWEVENT:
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
        if (inside || p.kind != Kind::Press) rt.QueuePointer(p);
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
        if (inside || p.kind != Kind::Press) rt.QueuePointer(p);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace skyloop
