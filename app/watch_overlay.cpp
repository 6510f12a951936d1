/*
 * Draws a progress bar, a time label and a way-back button over a replayed frame, and turns
 * pointer events into a single request to leave. SetPosition and Pointer raise the changed flag
 * when the label, the end state or the button's look changes, and Draw clears it. Draw also stores
 * the frame size, which Pointer uses for its hit test, so the area that reacts matches the button
 * last drawn. The request stays set until TakeBack collects it.
 */
#include "app/watch_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skyloop {

namespace {
constexpr sky::Color kCyan{0.49f, 0.89f, 1.0f, 1.0f};
constexpr sky::Color kPink{1.0f, 0.48f, 0.85f, 1.0f};
constexpr sky::Color kText{0.92f, 0.92f, 1.0f, 1.0f};
constexpr int kOrder = 1000;  // above everything the scene's UI draws

// Drops the fraction and treats negative times as zero: 125.9 gives "2:05". Minutes are not folded
// into hours, so 3725 gives "62:05".
std::string Clock(double seconds) {
  const int s = std::max(0, static_cast<int>(std::floor(seconds)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
  return buf;
}
}  // namespace

void WatchOverlay::SetPosition(double seconds, bool ended) {
  position_ = seconds;
  if (ended != ended_) changed_ = true;
  ended_ = ended;
  // The label is rebuilt, and a redraw asked for, only when the whole second changes; calls within
  // the same second just store the position for the next Draw.
  const int second = static_cast<int>(std::floor(seconds));
  if (second != shownSecond_) {
    shownSecond_ = second;
    label_ = name_ + "   " + Clock(seconds) + " / " + Clock(total_);
    changed_ = true;
  }
}

bool WatchOverlay::TakeBack() {
  const bool b = back_;
  back_ = false;
  return b;
}

// Sizes scale with a frame height of 1170 and y counts from the bottom: at that height the button
// starts at 28 while playing and at about 491 after the end, just under "THE END".
sky::gfx::Rect WatchOverlay::ButtonRect(float w, float h) const {
  const float s = h / 1170.0f;
  const float bw = 240 * s, bh = 64 * s;  // 44 window pixels tall at the default size
  const float y = ended_ ? h * 0.42f : 28 * s;
  return {(w - bw) / 2, y, bw, bh};
}

void WatchOverlay::Pointer(sky::engine::PointerEvent::Kind kind, sky::Vec2 p) {
  using Kind = sky::engine::PointerEvent::Kind;
  const sky::gfx::Rect r = ButtonRect(frameW_, frameH_);
  const bool inside = p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
  if (inside != hover_) changed_ = true;
  hover_ = inside;
  if (kind == Kind::Press && inside) {
    pressed_ = true;
    changed_ = true;
  } else if (kind == Kind::Release || kind == Kind::Cancel) {
    // Leaving takes a press and a release both inside the button; sliding off before the release,
    // or a Cancel, drops the press.
    if (pressed_ && inside && kind == Kind::Release) back_ = true;
    if (pressed_) changed_ = true;
    pressed_ = false;
  }
}

void WatchOverlay::Draw(sky::engine::SceneRenderer& renderer) {
  changed_ = false;
  auto& dev = renderer.Device();
  const float w = static_cast<float>(dev.Width()), h = static_cast<float>(dev.Height());
  frameW_ = w;
  frameH_ = h;
  const float s = h / 1170.0f;
  auto& r2d = renderer.Renderer();
  auto& ui = renderer.Painter();
  auto& text = renderer.Glyphs();
  r2d.BeginPass(nullptr, sky::gfx::Renderer2D::Ortho(0, w, 0, h));
  if (ended_) ui.Box({0, 0, w, h}, {0.02f, 0.02f, 0.08f, 0.55f}, {0, 0, 0, 0}, 0, kOrder);

  // The bar: the whole width, a few pixels high, at the very top.
  const float barH = std::max(3.0f, 6 * s);
  // With no known length the bar stays empty until the end, then fills, which also avoids dividing
  // by zero. Otherwise 30 s of 120 s fills a quarter.
  const float f = total_ > 0 ? static_cast<float>(std::clamp(position_ / total_, 0.0, 1.0)) : (ended_ ? 1.0f : 0.0f);
  ui.Box({0, h - barH, w, barH}, {0.05f, 0.04f, 0.12f, 0.75f}, {0, 0, 0, 0}, 0, kOrder + 1);
  ui.Box({0, h - barH, w * f, barH}, kCyan, {0, 0, 0, 0}, 0, kOrder + 2);
  sky::gfx::TextStyle label;
  label.size = 18 * s;
  label.color = {kText.r, kText.g, kText.b, 0.9f};
  label.align = sky::gfx::TextAlign::Center;
  label.verticalAlign = sky::gfx::TextVerticalAlign::Middle;
  label.sortingOrder = kOrder + 3;
  text.Draw(r2d, label_, label, {120 * s, h - barH - 34 * s, w - 240 * s, 30 * s});

  if (ended_) {
    sky::gfx::TextStyle end = label;
    end.size = 44 * s;
    end.flags = sky::gfx::kFontBold;
    end.color = kCyan;
    text.Draw(r2d, "THE END", end, {0, h * 0.5f, w, 70 * s});
  }

  const sky::gfx::Rect b = ButtonRect(w, h);
  sky::gfx::ButtonLook look;
  look.face = {0.10f, 0.08f, 0.24f, 0.88f};
  look.border = kPink;
  look.borderWidth = 3 * s;
  sky::gfx::TextStyle bl = label;
  bl.size = 24 * s;
  bl.color = kText;
  if (hover_) bl.flags = sky::gfx::kFontUnderline;
  const auto state = pressed_ ? sky::gfx::ButtonState::Pressed
                     : hover_ ? sky::gfx::ButtonState::Hover
                              : sky::gfx::ButtonState::Normal;
  // The menu's own button face, so that the way back looks like the menu's buttons.
  const sky::gfx::GlTexture* face = renderer.SpriteFile("menu/button.svg", std::max(1, static_cast<int>(b.width)),
                                                        std::max(1, static_cast<int>(b.height)));
  ui.Button(b, "BACK TO MENU", bl, state, face, look, kOrder + 4);
  r2d.EndPass();
}

}  // namespace skyloop
