// Text through FreeType and the glyph atlas, read back from the frame.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/gfx/text_renderer.h"
#include "gfx_test_support.h"
#include "support/error_log.h"

namespace {

using namespace gfxtest;
using sky::gfx::TextStyle;

// Draws on opaque black, so the red channel shows how strongly a light text covers each pixel.
// Without a renderer argument the shared one draws; the missing-font test passes its own.
std::vector<uint8_t> Render(const std::string& text, const TextStyle& style, sky::gfx::Rect rect,
                            sky::gfx::TextRenderer* renderer = nullptr) {
  auto& gfx = Shared();
  gfx.renderer->BeginPass(nullptr, PixelView());
  gfx.renderer->Clear({0, 0, 0, 1});
  (renderer ? *renderer : *gfx.text).Draw(*gfx.renderer, text, style, rect);
  gfx.renderer->EndPass();
  return ReadFrame();
}

// Bounds and weight of the lit pixels. The minimums start huge and the maximums at -1, so the
// first lit pixel sets all four; with no ink, maxX stays below minX.
struct Ink {
  int count = 0, minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
  double sumX = 0;
};
// Looks at rows y0 up to but not including y1, with row 0 at the top of the image. Only pixels
// more than half lit count, which leaves out faint antialiased edges. sumX divided by count is the
// mean column of the ink.
Ink InkOf(const std::vector<uint8_t>& pixels, int y0 = 0, int y1 = kSize) {
  Ink ink;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < kSize; ++x)
      if (At(pixels, x, y).r > 128) {
        ++ink.count;
        ink.sumX += x;
        ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
        ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
      }
  return ink;
}

TEST(TextRenderer, LabelsWithStylesMatchGolden) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  r.BeginPass(nullptr, PixelView());
  r.Clear({0.08f, 0.08f, 0.1f, 1});
  TextStyle style;
  style.size = 18;
  style.flags = sky::gfx::kFontUnderline;
  gfx.text->Draw(r, "Skyloop", style, {6, 96, 116, 26});
  // One style object serves all four labels. The flags are assigned, not or-ed, so the underline
  // ends here, while size, colour and alignment carry over until they are set again.
  style.flags = sky::gfx::kFontBold;
  style.color = {1, 0.8f, 0.3f, 1};
  gfx.text->Draw(r, "Bold 19??", style, {6, 68, 116, 26});
  style.flags = sky::gfx::kFontItalic | sky::gfx::kFontUnderline;
  style.color = {0.5f, 0.9f, 1, 1};
  style.align = sky::gfx::TextAlign::Right;
  gfx.text->Draw(r, "italic", style, {6, 40, 116, 26});
  style.flags = sky::gfx::kFontNormal;
  style.size = 11;
  style.align = sky::gfx::TextAlign::Center;
  style.color = {1, 1, 1, 1};
  gfx.text->Draw(r, "09:05 AUTOPLAY\nsecond line", style, {0, 4, 128, 30});
  r.EndPass();
  EXPECT_TRUE(MatchesGolden("text_underline", ReadFrame()));
}

// Draws the same text twice and takes the pixels that differ as the underline, so its place and
// thickness are found without knowing the font's metrics.
TEST(TextRenderer, UnderlineAddsOneThinLineUnderTheWholeText) {
  TextStyle style;
  style.size = 24;
  const sky::gfx::Rect rect{10, 40, 110, 40};
  const auto plain = Render("Tap here", style, rect);
  style.flags = sky::gfx::kFontUnderline;
  const auto underlined = Render("Tap here", style, rect);
  const Ink text = InkOf(plain);
  ASSERT_GT(text.count, 100);
  int minRow = kSize, maxRow = -1, minX = kSize, maxX = -1, changed = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (At(plain, x, y).r != At(underlined, x, y).r) {
        ++changed;
        minRow = std::min(minRow, y), maxRow = std::max(maxRow, y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
      }
  ASSERT_GT(changed, 0);
  // A difference of 3 allows a band of at most four rows, antialiased edges included.
  EXPECT_LE(maxRow - minRow, 3) << "the underline is a thin band";
  EXPECT_GT(minRow, text.minY + 10) << "below the letters' tops";
  // Multiplied before dividing to keep integer precision: a text 100 columns wide needs a line of
  // at least 90.
  EXPECT_GE(maxX - minX, (text.maxX - text.minX) * 9 / 10) << "as wide as the text";
}

TEST(TextRenderer, BoldIsHeavierAndItalicLeansRight) {
  TextStyle style;
  style.size = 40;
  const sky::gfx::Rect rect{40, 20, 60, 90};
  const Ink regular = InkOf(Render("l", style, rect));
  style.flags = sky::gfx::kFontBold;
  const Ink bold = InkOf(Render("l", style, rect));
  // At least a quarter more lit pixels: a regular stem of 100 needs more than 125.
  EXPECT_GT(bold.count, regular.count * 5 / 4);

  style.flags = sky::gfx::kFontItalic;
  const auto italic = Render("l", style, rect);
  const Ink all = InkOf(italic);
  // The end row is exclusive, so both slices hold five rows: minY to minY + 4, and maxY - 4 to
  // maxY.
  const Ink top = InkOf(italic, all.minY, all.minY + 5), bottom = InkOf(italic, all.maxY - 4, all.maxY + 1);
  EXPECT_GT(top.sumX / top.count, bottom.sumX / bottom.count + 3) << "the stem's top is right of its foot";
  const auto upright = Render("l", TextStyle{40}, rect);
  // The upright letter is the control: its two ends must share a mean column to within half a
  // pixel, so the lean measured above comes from the italic flag and not from the letter's shape.
  const Ink uTop = InkOf(upright, regular.minY, regular.minY + 5), uBottom = InkOf(upright, regular.maxY - 4, regular.maxY + 1);
  EXPECT_NEAR(uTop.sumX / uTop.count, uBottom.sumX / uBottom.count, 0.5);
}

// Three pairs cover the three horizontal and three vertical alignments once each, since the two
// axes are checked separately.
TEST(TextRenderer, AlignmentPlacesTheTextInsideItsRectangle) {
  struct Case {
    sky::gfx::TextAlign align;
    sky::gfx::TextVerticalAlign vertical;
  };
  const Case cases[] = {{sky::gfx::TextAlign::Left, sky::gfx::TextVerticalAlign::Top},
                        {sky::gfx::TextAlign::Center, sky::gfx::TextVerticalAlign::Middle},
                        {sky::gfx::TextAlign::Right, sky::gfx::TextVerticalAlign::Bottom}};
  const sky::gfx::Rect rect{8, 8, 112, 112};
  for (const Case& c : cases) {
    TextStyle style;
    style.size = 16;
    style.align = c.align;
    style.verticalAlign = c.vertical;
    const Ink ink = InkOf(Render("MENU", style, rect));
    // Rectangles measure y upwards from the bottom and image rows run downwards, so the top row is
    // kSize - (y + height). On the x axis no flip is needed: the rectangle's last column is 8 +
    // 112 - 1 = 119, the value expected for Right.
    const int top = kSize - 8 - 112, bottom = kSize - 8;  // image rows of the rectangle
    switch (c.align) {
      case sky::gfx::TextAlign::Left: EXPECT_NEAR(ink.minX, 8, 3); break;
      case sky::gfx::TextAlign::Center: EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 64, 2); break;
      case sky::gfx::TextAlign::Right: EXPECT_NEAR(ink.maxX, 119, 3); break;
    }
    switch (c.vertical) {
      case sky::gfx::TextVerticalAlign::Top: EXPECT_NEAR(ink.minY, top, 6); break;
      case sky::gfx::TextVerticalAlign::Middle: EXPECT_NEAR((ink.minY + ink.maxY) / 2.0, 64, 3); break;
      case sky::gfx::TextVerticalAlign::Bottom: EXPECT_NEAR(ink.maxY, bottom, 6); break;
    }
  }
}

// Moves the text by 0.3 and 0.2 of a pixel and expects the identical frame, byte for byte.
// Unsnapped glyphs would be blended across neighbouring pixels and change it.
TEST(TextRenderer, GlyphsSnapToWholePixelsSoFractionalPositionsStayCrisp) {
  TextStyle style;
  style.size = 20;
  const auto whole = Render("Il", style, {20, 50, 80, 30});
  const auto fractional = Render("Il", style, {20.3f, 50.2f, 80, 30});
  EXPECT_EQ(whole, fractional);
  int opaque = 0;
  // Steps over four bytes a pixel and reads red. 255 means full coverage; a stem straddling two
  // columns would give two partial values instead.
  for (size_t i = 0; i < whole.size(); i += 4) opaque += whole[i] == 255;
  EXPECT_GT(opaque, 20) << "stems cover whole pixels";
}

TEST(TextRenderer, MeasureMatchesWhatIsDrawn) {
  auto& gfx = Shared();
  gfx.renderer->BeginPass(nullptr, PixelView());
  TextStyle style;
  style.size = 16;
  const sky::Vec2 size = gfx.text->Measure(*gfx.renderer, "Options", style);
  gfx.renderer->EndPass();
  const Ink ink = InkOf(Render("Options", style, {4, 4, 120, 120}));
  // Both end columns hold ink, hence the + 1. The tolerance leaves room for the blank space beside
  // the first and last letters, which an advance width includes.
  EXPECT_NEAR(size.x, ink.maxX - ink.minX + 1, 3);
  // The height is that of a line, not of the ink: between 1 and 1.5 times the font size of 16.
  EXPECT_GT(size.y, 16);
  EXPECT_LT(size.y, 24);
}

TEST(TextRenderer, MissingFontIsReportedWithItsPathAndDrawnAsOutlinedBoxes) {
  skytest::ExpectErrorLog("/nonexistent/fonts/");
  Shared();  // the renderer's glyph atlas needs the GL context
  // Must exist before the renderer is built, because the constructor is what reports the missing
  // faces.
  ErrorCapture errors;
  sky::gfx::TextRenderer broken("/nonexistent/fonts");
  EXPECT_FALSE(broken.FontsLoaded());
  EXPECT_TRUE(errors.Has({"/nonexistent/fonts/DejaVuSans.ttf"}));
  EXPECT_TRUE(errors.Has({"/nonexistent/fonts/DejaVuSans-Bold.ttf"}));
  TextStyle style;
  style.size = 20;
  const auto pixels = Render("PLAY", style, {20, 40, 100, 40}, &broken);
  const Ink ink = InkOf(pixels);
  ASSERT_GT(ink.count, 0);
  // Wider than a single box of this size would be, so the word keeps its extent and stays visible
  // as a row of boxes.
  EXPECT_GT(ink.maxX - ink.minX, 30);
  EXPECT_GT(ink.maxY - ink.minY, 10);
  // An outline: the middle of the box is empty.
  EXPECT_EQ(At(pixels, (ink.minX + ink.maxX) / 2, (ink.minY + ink.maxY) / 2).r, 0);
  // The same column on the first inked row is the box's top edge.
  EXPECT_GT(At(pixels, (ink.minX + ink.maxX) / 2, ink.minY).r, 128);
}


// A font folder where the regular face is something else than a font file: said with its path and
// reason, by `check` and by the renderer, which draws boxes instead, and nothing waits on a FIFO.
TEST(TextRenderer, AFontThatIsNotAFontFileIsReportedWithoutWaiting) {
  skytest::ExpectErrorLog("cannot be opened");
  namespace fs = std::filesystem;
  const fs::path real = fs::path(sky::gfx::TextRenderer::kDefaultFontDirectory);
  // make puts something in the regular face's place, or nothing for the missing case. why is the
  // start of the reason expected after the path.
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* why;
  };
  // An ASSERT inside a lambda returns from the lambda only, so after a failed mkfifo the test body
  // still runs on to its own checks.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "no such file"},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "is a folder, not a file"},
      {"empty", [](const fs::path& f) { std::ofstream(f.string()); }, "not a font file"},
      {"text", [](const fs::path& f) { std::ofstream(f.string()) << "not a font at all\n"; }, "not a font file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. It is declared inside the loop to start each case from a fresh
    // template and an empty folder.
    char tmpl[] = "/tmp/skyloop-fonts-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // A working bold face leaves the regular one as the only fault, which is why exactly one
    // problem is expected below.
    fs::copy_file(real / "DejaVuSans-Bold.ttf", dir / "DejaVuSans-Bold.ttf");
    const fs::path regular = dir / "DejaVuSans.ttf";
    c.make(regular);
    const auto problems = sky::gfx::TextRenderer::FontProblems(dir.string());
    ASSERT_EQ(problems.size(), 1u);
    // Finding the text at position 0 means the message begins with it; more detail may follow the
    // reason.
    EXPECT_EQ(problems[0].find("font " + regular.string() + ": " + c.why), 0u) << problems[0];
    Shared();  // the renderer's glyph atlas needs the GL context
    ErrorCapture errors;
    sky::gfx::TextRenderer broken(dir.string());
    EXPECT_FALSE(broken.FontsLoaded());
    EXPECT_TRUE(errors.Has({regular.string(), c.why}));
    // With an error_code, remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The counterpart to the cases above: with its default folder the same check must find nothing
  // to report.
  EXPECT_TRUE(sky::gfx::TextRenderer::FontProblems().empty()) << "the system's fonts open";
}

}  // namespace
