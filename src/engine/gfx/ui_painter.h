#pragma once
// Drawing of the UI controls: images, buttons, sliders, panels. Rectangles are in the units of the
// renderer's current pass, which for a UI camera is a pixel-sized view (Renderer2D::Ortho(0, w, 0, h)).
// The component layer decides layout and state; this only makes them look like what they are.

#include <memory>
#include <string_view>

#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/text_renderer.h"

namespace sky::gfx {

enum class ButtonState : uint8_t { Normal, Hover, Pressed, Disabled };

struct ButtonLook {
  Color face{0.16f, 0.18f, 0.26f, 0.92f};
  Color border{0.85f, 0.88f, 1.0f, 1.0f};
  float borderWidth = 2;  ///< view units
};

struct SliderLook {
  Color track{0.12f, 0.12f, 0.18f, 0.9f};
  Color fill{0.35f, 0.85f, 0.95f, 1.0f};
  Color handle{1, 1, 1, 1};
  Color handleBorder{0.1f, 0.1f, 0.15f, 1};
  float trackThickness = 0.3f;  ///< share of the slider's height
};

class UiPainter {
public:
  /// Both must outlive the painter.
  UiPainter(Renderer2D& renderer, TextRenderer& text);

  /// `texture` (null: plain colour) stretched over `rect` and tinted by `color`; with
  /// `preserveAspect` it is fitted inside `rect`, centred.
  void Image(const Texture* texture, const Rect& rect, Color color, int sortingOrder, bool preserveAspect = false);
  /// A filled rectangle with an outline of `borderWidth` view units inside its edge.
  void Box(const Rect& rect, Color fill, Color border, float borderWidth, int sortingOrder);
  /// A button: its image (or, without one, a framed box) tinted by its state, and its label centred
  /// on it. Hover brightens, pressed darkens and sinks the label, disabled greys out.
  void Button(const Rect& rect, std::string_view label, const TextStyle& labelStyle, ButtonState state,
              const Texture* image = nullptr, const ButtonLook& look = {}, int sortingOrder = 0);
  /// A horizontal slider: a track across `rect`, filled from the left up to `value` (0 to 1), and a
  /// round handle at the value.
  void Slider(const Rect& rect, float value, const SliderLook& look = {}, int sortingOrder = 0);

private:
  Renderer2D& renderer_;
  TextRenderer& text_;
  std::shared_ptr<GlTexture> disk_;
};

}  // namespace sky::gfx
