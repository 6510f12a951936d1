#pragma once
// Shared by the rendering tests: one headless device for the whole test program, golden images,
// and log capture.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/device.h"
#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/svg_cache.h"
#include "engine/gfx/text_renderer.h"
#include "platform/log.h"

namespace gfxtest {

/// The frame size of the shared device, and of every golden image.
constexpr int kSize = 128;

struct Gfx {
  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::gfx::Renderer2D> renderer;
  std::unique_ptr<sky::gfx::TextRenderer> text;
  std::unique_ptr<sky::gfx::SvgCache> svg;
};

/// Created on first use (a window device: offscreen under the tests' SDL_VIDEODRIVER, a real
/// window under Xvfb) and kept until the program exits. Fails the calling test when there is no GL.
Gfx& Shared();

/// The shared frame's pixels, top row first.
std::vector<uint8_t> ReadFrame();
std::vector<uint8_t> Read(const sky::gfx::GlRenderTexture& rt);

/// Compares `rgba` (kSize x kSize unless given) with tests/engine/gfx/golden/<name>.png. A pixel
/// counts as different when a channel is off by more than `tolerance`; up to 0.5 % of the pixels
/// may differ (rasteriser rounding on other CPUs). With SKYLOOP_UPDATE_GOLDEN=1 the golden image
/// is written instead. On a mismatch the actual image is written next to the test's temp dir.
/// `minPsnr` (dB, 0: not checked) also bounds the difference over the whole image: the peak signal
/// to noise ratio of the colour channels against the golden image must be at least that.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba,
                                         int width = kSize, int height = kSize, int tolerance = 12,
                                         double minPsnr = 0);

/// Peak signal to noise ratio (dB) of the colour channels (not alpha) of two RGBA images of the same
/// size; infinite when they are equal.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

/// RGBA of one pixel (x from the left, y from the top).
struct Pixel {
  int r, g, b, a;
};
Pixel At(const std::vector<uint8_t>& rgba, int x, int y, int width = kSize);

/// Mean absolute channel difference (0..255) of two images of the same size.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

/// Collects error lines of the log while it lives.
class ErrorCapture {
public:
  ErrorCapture();
  ~ErrorCapture();
  const std::vector<std::string>& Lines() const { return lines_; }
  /// Whether some line contains every one of `parts`.
  bool Has(std::initializer_list<std::string> parts) const;

private:
  std::vector<std::string> lines_;
};

/// A pixel-sized view of the whole target: (0, 0) bottom-left, one unit per pixel.
sky::Mat4 PixelView(int width = kSize, int height = kSize);

std::string DataPath(const std::string& file);

}  // namespace gfxtest

namespace gfxtest {
/// A small night scene (sky, houses, stars, a label) drawn into `target` (null: the frame), for the
/// tests of full-screen passes.
void DrawNightScene(Gfx& gfx, sky::RenderTexture* target);
}  // namespace gfxtest
