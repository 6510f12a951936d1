/*
 * Opens one graphics device on first use and lends it to the rendering tests, with time and lights
 * reset at each request. A test draws through the renderer, often with PixelView as its view,
 * reads the result back as RGBA bytes, and then checks single pixels with At or the whole picture
 * with MatchesGolden, which combines a count of differing pixels with Psnr. Log errors are
 * gathered separately by ErrorCapture, which holds the log's observer while it lives.
 */
#include "gfx_test_support.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <filesystem>

#include "engine/engine_log.h"
#include "engine/gfx/png_io.h"

namespace gfxtest {

Gfx& Shared() {
  static Gfx gfx;
  if (!gfx.device) {
    sky::gfx::DeviceOptions options;
    options.width = kSize;
    options.height = kSize;
    options.title = "skyloop gfx tests";
    std::string error;
    gfx.device = sky::gfx::Device::Create(options, &error);
    if (!gfx.device) {
      // The reason is recorded first, since abort ends the whole program: a reference must be
      // returned and there is no device to put behind it.
      ADD_FAILURE() << error;
      std::abort();
    }
    // The renderer is built on the device, so the device comes first. Gfx declares it first too,
    // and members are destroyed in reverse, so it outlives the others at exit.
    gfx.renderer = std::make_unique<sky::gfx::Renderer2D>(*gfx.device, std::string(SKYLOOP_CONTENT_DIR) + "/shaders");
    gfx.text = std::make_unique<sky::gfx::TextRenderer>();
    gfx.svg = std::make_unique<sky::gfx::SvgCache>(std::string(SKYLOOP_SOURCE_DIR) + "/tests/engine/gfx/data");
  }
  // Every test starts from the same globals.
  gfx.renderer->SetTime(0);
  gfx.renderer->SetAmbient({1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1});
  gfx.renderer->SetLightColor({1, 1, 1, 1});
  return gfx;
}

// Goes through Shared(), so reading the frame also resets time and lights; a test that changed
// them must set them again before drawing more.
std::vector<uint8_t> ReadFrame() { return Read(Shared().device->Frame()); }

std::vector<uint8_t> Read(const sky::gfx::GlRenderTexture& rt) {
  std::vector<uint8_t> rgba;
  rt.ReadPixels(rgba);
  return rgba;
}

Pixel At(const std::vector<uint8_t>& rgba, int x, int y, int width) {
  // Four bytes per pixel, rows from the top: (10, 118) at width 128 gives (118 x 128 + 10) x 4 =
  // 60456. Nothing is range-checked, so the point must lie inside the picture and width must be
  // its real width.
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Pictures that cannot be compared count as the largest possible difference, so they never pass
  // for equal.
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double squares = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Skips alpha, which would otherwise pull the mean error down in opaque pictures.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    squares += d * d;
    ++n;
  }
  // Equal pictures would divide by zero below; infinity passes any minimum. With every colour
  // channel off by 10 the mean square is 100 and the result about 28.1 dB.
  if (squares == 0 || n == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 / (squares / double(n)));
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba, int width,
                                         int height, int tolerance, double minPsnr) {
  const std::string path = std::string(SKYLOOP_SOURCE_DIR) + "/tests/engine/gfx/golden/" + name + ".png";
  const char* update = std::getenv("SKYLOOP_UPDATE_GOLDEN");
  // Only the exact value 1 updates. It comes before the read, so a golden image that does not
  // exist yet can be created.
  if (update && std::string(update) == "1") {
    if (!sky::gfx::WritePng(path, width, height, rgba.data()))
      return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess() << "updated " << path;
  }
  std::vector<uint8_t> golden;
  int gw = 0, gh = 0;
  if (!sky::gfx::ReadPng(path, golden, &gw, &gh))
    return ::testing::AssertionFailure() << "no golden image " << path
                                         << " (run with SKYLOOP_UPDATE_GOLDEN=1 to create it)";
  // The loop below indexes rgba by the golden image's size, so the sizes must agree first; rgba
  // must hold width x height x 4 bytes.
  if (gw != width || gh != height)
    return ::testing::AssertionFailure() << path << " is " << gw << "x" << gh << ", rendered " << width << "x"
                                         << height;
  int differing = 0, worst = 0;
  for (size_t p = 0; p < golden.size(); p += 4) {
    int d = 0;
    // A pixel is judged by its worst channel, alpha included: at a tolerance of 12, a difference
    // of 12 passes and 13 counts.
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(golden[p + c]) - int(rgba[p + c])));
    worst = std::max(worst, d);
    if (d > tolerance) ++differing;
  }
  // Integer division rounds down: 128 x 128 / 200 allows 81 pixels, and a picture under 200 pixels
  // allows none.
  const int allowed = width * height / 200;
  const double psnr = Psnr(golden, rgba);
  if (differing <= allowed && psnr >= minPsnr) return ::testing::AssertionSuccess();
  const std::string actual = ::testing::TempDir() + "/" + name + ".actual.png";
  sky::gfx::WritePng(actual, width, height, rgba.data());
  return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ by more than " << tolerance
                                       << " (allowed " << allowed << ", worst " << worst << "), " << psnr
                                       << " dB of peak signal to noise (at least " << minPsnr << " wanted); actual image in "
                                       << actual;
}

ErrorCapture::ErrorCapture() {
  sky::engine::SetLogObserver([this](sky::LogLevel level, const std::string& text) {
    if (level == sky::LogLevel::Error) lines_.push_back(text);
  });
}

// The observer holds a pointer to this object, so it must go before the object does. It is
// cleared, not put back to an earlier one.
ErrorCapture::~ErrorCapture() { sky::engine::SetLogObserver(nullptr); }

bool ErrorCapture::Has(std::initializer_list<std::string> parts) const {
  for (const auto& line : lines_) {
    bool all = true;
    // All parts must be in the same line, in any order; parts spread over several lines do not
    // count.
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Here y grows upwards while At counts rows from the top: in a frame 128 high, the pixel at height
// 5 is row 122.
sky::Mat4 PixelView(int width, int height) {
  return sky::gfx::Renderer2D::Ortho(0, static_cast<float>(width), 0, static_cast<float>(height));
}

std::string DataPath(const std::string& file) { return std::string(SKYLOOP_SOURCE_DIR) + "/tests/engine/gfx/data/" + file; }

}  // namespace gfxtest

namespace gfxtest {
void DrawNightScene(Gfx& gfx, sky::RenderTexture* target) {
  auto& r = *gfx.renderer;
  r.BeginPass(target, PixelView());
  r.Clear({0, 0, 0, 1});
  // This variable does not hide the namespace sky: a name before :: is looked up only among
  // namespaces, types and templates.
  sky::Material sky("Sky", "sky");
  sky.SetColor("_SkyTint", {0.10f, 0.12f, 0.35f, 1});
  sky.SetColor("_GroundColor", {0.55f, 0.25f, 0.45f, 1});
  r.DrawSky(sky);
  const auto& house = gfx.svg->Get("house.svg", 48, 48);
  const auto& star = gfx.svg->Get("star.svg", 16, 16);
  const float houses[3][2] = {{24, 24}, {64, 30}, {104, 22}};
  for (const auto& h : houses) {
    sky::gfx::SpriteDraw s;
    s.texture = house.get();
    // Elements 12 and 13 of the matrix are the x and y shift. The quad is centred on its origin,
    // so the house at (24, 24) covers 0 to 48 both ways.
    s.model.m[12] = h[0], s.model.m[13] = h[1];
    s.local = {-24, -24, 48, 48};
    r.DrawSprite(s);
  }
  const float stars[4][2] = {{18, 110}, {50, 96}, {86, 116}, {112, 90}};
  for (const auto& p : stars) {
    sky::gfx::SpriteDraw s;
    s.texture = star.get();
    s.model.m[12] = p[0], s.model.m[13] = p[1];
    s.local = {-8, -8, 16, 16};
    s.color = {1, 0.95f, 0.6f, 1};
    r.DrawSprite(s);
  }
  sky::gfx::TextStyle label;
  label.size = 14;
  label.flags = sky::gfx::kFontBold;
  label.align = sky::gfx::TextAlign::Center;
  label.color = {0.6f, 1, 0.9f, 1};
  // The box spans the full width, so centring in it centres the label in the frame.
  gfx.text->Draw(r, "NIGHT", label, {0, 56, kSize, 16});
  r.EndPass();
}
}  // namespace gfxtest
