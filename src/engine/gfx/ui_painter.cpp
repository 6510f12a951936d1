/*
 * Draws UI controls as layers of tinted quads queued on a Renderer2D, with labels queued through a
 * TextRenderer. Every shape ends in Image, which fits the rectangle and queues one unlit sprite;
 * Box, Button and Slider work out the rectangles, colours and sorting orders for it. The white
 * disk for slider handles is made once in the constructor and tinted at each use. No control state
 * is kept between calls, so callers pass the state or value every time.
 */
#include "engine/gfx/ui_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sky::gfx {

namespace {

constexpr int kDiskSize = 64;

// Alpha is left alone, so a button state changes brightness and not transparency.
Color Scale(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

}  // namespace

UiPainter::UiPainter(Renderer2D& renderer, TextRenderer& text) : renderer_(renderer), text_(text) {
  // An antialiased disk, premultiplied, for slider handles.
  std::vector<uint8_t> pixels(kDiskSize * kDiskSize * 4);
  const float r = kDiskSize * 0.5f;
  for (int y = 0; y < kDiskSize; ++y)
    for (int x = 0; x < kDiskSize; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - r, dy = static_cast<float>(y) + 0.5f - r;
      // Coverage is 31.5 minus the distance from the centre, clamped: full up to 30.5, 0.5 at 31,
      // none from 31.5. The outermost texels are therefore transparent and the round edge is not
      // cut off by the quad.
      const float a = std::clamp(r - 1.0f - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      const auto v = static_cast<uint8_t>(std::lround(a * 255.0f));
      uint8_t* p = pixels.data() + (y * kDiskSize + x) * 4;
      p[0] = p[1] = p[2] = p[3] = v;
    }
  disk_ = std::make_shared<GlTexture>(kDiskSize, kDiskSize, TextureFormat::Rgba8, pixels.data(), "UiDisk");
}

void UiPainter::Image(const Texture* texture, const Rect& rect, Color color, int sortingOrder, bool preserveAspect) {
  Rect r = rect;
  if (preserveAspect && texture && texture->Width() > 0 && texture->Height() > 0) {
    const float aspect = static_cast<float>(texture->Width()) / static_cast<float>(texture->Height());
    // Wider than the texture: keep the height and centre sideways; otherwise keep the width. A
    // 200x100 texture in a 100x100 rect has aspect 2, so it becomes 100x50 and moves by 25 in y.
    if (r.width / r.height > aspect) {
      const float w = r.height * aspect;
      r.x += (r.width - w) * 0.5f;
      r.width = w;
    } else {
      const float h = r.width / aspect;
      r.y += (r.height - h) * 0.5f;
      r.height = h;
    }
  }
  SpriteDraw s;
  s.texture = texture;
  s.local = r;
  s.color = color;
  s.sortingOrder = sortingOrder;
  s.lit = false;
  renderer_.DrawSprite(s);
}

void UiPainter::Box(const Rect& rect, Color fill, Color border, float borderWidth, int sortingOrder) {
  // Capped at half the shorter side so the inner rectangle cannot get a negative size: a 10x4 box
  // with border 3 uses 2.
  const float b = std::min({borderWidth, rect.width * 0.5f, rect.height * 0.5f});
  Image(nullptr, {rect.x + b, rect.y + b, rect.width - 2 * b, rect.height - 2 * b}, fill, sortingOrder);
  if (b <= 0) return;
  Image(nullptr, {rect.x, rect.y, rect.width, b}, border, sortingOrder);
  Image(nullptr, {rect.x, rect.y + rect.height - b, rect.width, b}, border, sortingOrder);
  // The side strips stop short of the top and bottom ones, so a translucent border is not blended
  // twice in the corners.
  Image(nullptr, {rect.x, rect.y + b, b, rect.height - 2 * b}, border, sortingOrder);
  Image(nullptr, {rect.x + rect.width - b, rect.y + b, b, rect.height - 2 * b}, border, sortingOrder);
}

void UiPainter::Button(const Rect& rect, std::string_view label, const TextStyle& labelStyle, ButtonState state,
                       const Texture* image, const ButtonLook& look, int sortingOrder) {
  float k = 1;
  float sink = 0;
  Color labelColor = labelStyle.color;
  switch (state) {
    case ButtonState::Hover: k = 1.25f; break;
    case ButtonState::Pressed: k = 0.7f, sink = std::max(1.0f, rect.height * 0.04f); break;
    case ButtonState::Disabled:
      k = 0.5f;
      labelColor = {0.55f, 0.55f, 0.55f, labelColor.a * 0.7f};
      break;
    default: break;
  }
  if (image) {
    Image(image, rect, Scale({1, 1, 1, 1}, k), sortingOrder);
  } else {
    Box(rect, Scale(look.face, k), state == ButtonState::Disabled ? Scale(look.border, 0.5f) : look.border,
        look.borderWidth, sortingOrder);
  }
  if (label.empty()) return;
  TextStyle style = labelStyle;
  style.color = labelColor;
  style.align = TextAlign::Center;
  style.verticalAlign = TextVerticalAlign::Middle;
  // One above the button's own order, so the label is not hidden by its face.
  style.sortingOrder = sortingOrder + 1;
  text_.Draw(renderer_, label, style, {rect.x, rect.y - sink, rect.width, rect.height});
}

void UiPainter::Slider(const Rect& rect, float value, const SliderLook& look, int sortingOrder) {
  value = std::clamp(value, 0.0f, 1.0f);
  const float handle = rect.height;
  // The handle's centre travels half a handle inside each end, which keeps the disk within `rect`.
  // At 200x20 the span is 180, and value 0.5 puts the centre 100 from the left edge.
  const float left = rect.x + handle * 0.5f, span = std::max(0.0f, rect.width - handle);
  const float thickness = rect.height * look.trackThickness;
  const float trackY = rect.y + (rect.height - thickness) * 0.5f;
  const float at = left + span * value;
  Image(nullptr, {left, trackY, span, thickness}, look.track, sortingOrder);
  Image(nullptr, {left, trackY, at - left, thickness}, look.fill, sortingOrder + 1);
  Image(disk_.get(), {at - handle * 0.5f, rect.y, handle, handle}, look.handleBorder, sortingOrder + 2);
  // The smaller disk on top leaves a ring of the border colour, 11% of the handle wide. The slider
  // takes up four sorting orders, up to `sortingOrder` + 3.
  const float inner = handle * 0.78f;
  Image(disk_.get(), {at - inner * 0.5f, rect.y + (handle - inner) * 0.5f, inner, inner}, look.handle,
        sortingOrder + 3);
}

}  // namespace sky::gfx
