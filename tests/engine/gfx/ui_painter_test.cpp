/*
 * Draws buttons, sliders and images through a painter built for each frame, then checks the result
 * against a golden image or at chosen pixels. Paint opens the pass, lets the test's callback draw
 * and reads the frame after the pass has ended, so callbacks only issue draw calls. Control
 * rectangles count y upwards while pixels are read by rows from the top.
 */
#include <gtest/gtest.h>

#include "engine/gfx/ui_painter.h"
#include "gfx_test_support.h"

namespace {

using namespace gfxtest;

std::vector<uint8_t> Paint(const std::function<void(sky::gfx::UiPainter&)>& draw) {
  auto& gfx = Shared();
  sky::gfx::UiPainter ui(*gfx.renderer, *gfx.text);
  gfx.renderer->BeginPass(nullptr, PixelView());
  gfx.renderer->Clear({0, 0, 0, 1});
  draw(ui);
  gfx.renderer->EndPass();
  return ReadFrame();
}

// From 0 for black to 765 for white; alpha is left out.
int Brightness(const Pixel& p) { return p.r + p.g + p.b; }

TEST(UiPainter, ControlsMatchGolden) {
  auto& gfx = Shared();
  const auto px = Paint([&](sky::gfx::UiPainter& ui) {
    sky::gfx::TextStyle label;
    label.size = 13;
    ui.Button({8, 92, 112, 28}, "PLAY", label, sky::gfx::ButtonState::Normal);
    label.flags = sky::gfx::kFontUnderline;
    ui.Button({8, 58, 54, 28}, "Yes", label, sky::gfx::ButtonState::Hover);
    label.flags = 0;
    ui.Button({66, 58, 54, 28}, "No", label, sky::gfx::ButtonState::Pressed);
    ui.Slider({8, 30, 112, 18}, 0.6f);
    ui.Image(gfx.svg->Get("star.svg", 20, 20).get(), {8, 4, 40, 20}, {1, 0.9f, 0.4f, 1}, 0, true);
  });
  EXPECT_TRUE(MatchesGolden("ui_controls", px));
}

TEST(UiPainter, SliderFillAndHandleFollowTheValue) {
  sky::gfx::SliderLook look;
  // Pure red against pure blue lets one channel tell fill from bare track.
  look.fill = {1, 0, 0, 1};
  look.track = {0, 0, 1, 1};
  for (float value : {0.0f, 0.25f, 0.75f, 1.0f}) {
    const auto px = Paint([&](sky::gfx::UiPainter& ui) { ui.Slider({0, 54, 128, 20}, value, look); });
    // Handle centre: from x = 10 (value 0) to x = 118 (value 1).
    const int handle = static_cast<int>(10 + 108 * value);
    // The slider spans y 54 to 74, so its middle at 64 becomes image row 63.
    const int row = 127 - 64;
    EXPECT_EQ(Brightness(At(px, handle, row)), 3 * 255) << "white handle at " << value;
    // Samples 14 pixels to the side, clear of the handle. At value 0 that would be x = -4, and at
    // value 1 the other side would be x = 132, both outside the frame, so the guards skip them.
    if (handle - 14 > 10) {
      EXPECT_GT(At(px, handle - 14, row).r, 200) << "filled left of the handle at " << value;
    }
    if (handle + 14 < 118) {
      EXPECT_GT(At(px, handle + 14, row).b, 200) << "bare track right of the handle at " << value;
      EXPECT_LT(At(px, handle + 14, row).r, 20);
    }
  }
}

TEST(UiPainter, ButtonStatesLookDifferent) {
  sky::gfx::TextStyle label;
  // The label is empty, so the centre pixel shows the button's face and not a letter.
  auto face = [&](sky::gfx::ButtonState state) {
    const auto px = Paint([&](sky::gfx::UiPainter& ui) { ui.Button({0, 0, 128, 128}, "", label, state); });
    return Brightness(At(px, 64, 64));
  };
  const int normal = face(sky::gfx::ButtonState::Normal), hover = face(sky::gfx::ButtonState::Hover),
            pressed = face(sky::gfx::ButtonState::Pressed), disabled = face(sky::gfx::ButtonState::Disabled);
  EXPECT_GT(hover, normal);
  EXPECT_LT(pressed, normal);
  EXPECT_LT(disabled, normal);
  // The label is centred on the button.
  label.size = 20;
  const auto px = Paint([&](sky::gfx::UiPainter& ui) { ui.Button({0, 0, 128, 128}, "OK", label, sky::gfx::ButtonState::Normal); });
  int minX = kSize, maxX = 0;
  for (int x = 0; x < kSize; ++x)
    for (int y = 40; y < 90; ++y)
      if (Brightness(At(px, x, y)) > 600 && x > 4 && x < 123) minX = std::min(minX, x), maxX = std::max(maxX, x);
  EXPECT_NEAR((minX + maxX) / 2.0, 64, 2);
}

}  // namespace
