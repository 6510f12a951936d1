/*
 * Plays the game at random from a seed and reports when its state breaks a rule. BeforeFrame
 * queues pointer and focus events on the runtime, the frame then runs, and Check looks at the log,
 * the sound manager and the animators afterwards. The constructor hooks the log observer that
 * feeds Check's first test, so an error line logged at any moment after that fails the run. The
 * draws come from one generator, so adding, dropping or reordering a draw changes the rest of a
 * seed's run.
 */
#include "app/monkey.h"

#include <atomic>
#include <cmath>

#include "engine/engine_log.h"
#include "flow/back_to_menu.h"
#include "platform/animation.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "sound/sound_manager.h"

namespace skyloop {
namespace {
// Counted for the whole process and not reset here, so after one error line each later Check fails
// too.
std::atomic<int> g_errorLines{0};
std::string g_firstError;  // main thread only

bool Finite(float v) { return std::isfinite(v); }
}  // namespace

Monkey::Monkey(uint64_t seed) : rng_(seed ^ 0x6d6f6e6b6579ull) {
  sky::engine::SetLogObserver([](sky::LogLevel level, const std::string& text) {
    if (level == sky::LogLevel::Error && g_errorLines++ == 0) g_firstError = text;
  });
}

void Monkey::BeforeFrame(sky::engine::Runtime& rt) {
  using Kind = sky::engine::PointerEvent::Kind;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // While the focus is away nothing else is drawn or queued. It comes back 0.2 to 3.2 seconds of
  // realTime after it went.
  if (focusLost_) {
    if (rt.realTime >= focusBackAt_) {
      rt.QueueFocus(true);
      focusLost_ = false;
      ++actions_;
    }
    return;
  }
  // About three actions a second, whatever the step.
  if (unit(rng_) >= 3.0 * rt.Config().fixedStep) return;
  ++actions_;
  // One draw picks the action: 6% a focus loss, 8% a tap anywhere, 26% a button, 60% a collider.
  // An action that finds no target still counts in actions_.
  const double what = unit(rng_);
  if (what < 0.06) {
    rt.QueueFocus(false);
    focusLost_ = true;
    focusBackAt_ = rt.realTime + 0.2 + 3.0 * unit(rng_);
    return;
  }
  const float w = static_cast<float>(rt.Config().width), h = static_cast<float>(rt.Config().height);
  if (what < 0.14) {
    const sky::Vec2 p{static_cast<float>(unit(rng_)) * w, static_cast<float>(unit(rng_)) * h};
    rt.QueuePointer({Kind::Press, p, true, 0});
    rt.QueuePointer({Kind::Release, p, true, 0});
    return;
  }
  const bool wantButton = what < 0.40;
  targets_.clear();
  rt.ForEachComponent(
      [&](sky::Component* c) {
        if (!c->IsActiveAndEnabled()) return;
        // It plays the compositions: the pause screen's way back to the menu would end its game.
        if (wantButton && c->GetObject().FindComponent<BackToMenu>()) return;
        if (wantButton ? c->Type().IsA(sky::Button::StaticType()) : c->Type().IsA(sky::Collider2D::StaticType()))
          targets_.push_back(c);
      },
      /*includeInactive=*/false);
  if (targets_.empty()) return;
  sky::Component* c = targets_[std::uniform_int_distribution<size_t>(0, targets_.size() - 1)(rng_)];
  if (wantButton) {
    const sky::Vec4 r = static_cast<sky::UiElement*>(c)->ScreenRect();
    const sky::Vec2 p{r.x + r.z * 0.5f, r.y + r.w * 0.5f};
    rt.QueuePointer({Kind::Move, p, false, 0});
    rt.QueuePointer({Kind::Press, p, false, 0});
    rt.QueuePointer({Kind::Release, p, false, 0});
  } else if (const sky::Camera* cam = rt.CameraShowing(c->GetObject().Layer())) {
    const sky::Vec2 p = rt.ScreenPointThrough(*cam, static_cast<sky::Collider2D*>(c)->WorldCenter());
    rt.QueuePointer({Kind::Press, p, true, 0});
    rt.QueuePointer({Kind::Release, p, true, 0});
  }
}

bool Monkey::Check(sky::engine::Runtime& rt, std::string& why) {
  if (g_errorLines.load() > 0) {
    why = "an error line was logged: " + g_firstError;
    return false;
  }
  if (Sound_Manager* sm = Sound_Manager::instance.Get()) {
    int on = 0;
    for (size_t i = 0; i < sm->listInstru.size(); ++i) {
      const auto& d = sm->listInstru[i];
      if (!d) continue;
      if (d->on) ++on;
      const int variations = static_cast<int>(d->switches.size());
      // State 0 is valid beside one state for each switch: with 3 switches, 0 to 3 pass and 4
      // fails.
      if (d->currentState < 0 || d->currentState > variations) {
        why = "instrument " + std::to_string(i) + " is in state " + std::to_string(d->currentState) + " of " +
              std::to_string(variations) + " variations";
        return false;
      }
      if (!Finite(d->rtpcValue)) {
        why = "instrument " + std::to_string(i) + " has a level that is not a number";
        return false;
      }
    }
    // The sound manager's own count, read through its typed accessor: a renamed or removed field
    // stops the build instead of leaving the monkey to compare a value with itself.
    const int counted = sm->NumberInstruOn();
    if (on != counted) {
      why = "numberInstruOn is " + std::to_string(counted) + " but " + std::to_string(on) + " instruments are on";
      return false;
    }
  }
  bool ok = true;
  rt.ForEachComponent(
      [&](sky::Component* c) {
        // The walk over the components is not stopped early, so `ok` makes the remaining calls
        // return at once and keeps the first failure's text.
        if (!ok || !c->Type().IsA(sky::Animator::StaticType())) return;
        auto* a = static_cast<sky::Animator*>(c);
        for (int l = 0; l < a->LayerCount(); ++l)
          if (!Finite(a->GetLayerWeight(l))) {
            why = "a layer weight of the animator on " + c->GetObject().Name() + " is not a number";
            ok = false;
            return;
          }
      },
      /*includeInactive=*/true);
  return ok;
}

}  // namespace skyloop
