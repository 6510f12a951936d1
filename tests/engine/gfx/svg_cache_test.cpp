/*
 * Rasterises SVG files at a requested pixel size through a cache, draws the textures with a real
 * renderer and reads the frame back. Good files are judged by texture identity and pixel colour,
 * bad ones by a single log line and a hollow box in place of the picture. The tests reach the
 * renderer and the cache through Shared(). A failed request is reported only the first time, so
 * the failure tests start their ErrorCapture before the first Get of a file and size.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/gfx/svg_cache.h"
#include "gfx_test_support.h"
#include "support/error_log.h"

namespace {

using namespace gfxtest;

// Stretches the texture over a kSize square. The clear has zero alpha, so any alpha read back was
// put there by the texture; an opaque clear would hide empty corners and hollow boxes.
std::vector<uint8_t> Show(const sky::Texture& t) {
  auto& r = *Shared().renderer;
  r.BeginPass(nullptr, PixelView());
  r.Clear({0, 0, 0, 0});
  sky::gfx::SpriteDraw s;
  s.texture = &t;
  s.local = {0, 0, kSize, kSize};
  s.lit = false;
  r.DrawSprite(s);
  r.EndPass();
  return ReadFrame();
}

TEST(SvgCache, RasterisesOnceAtTheRequestedSize) {
  auto& gfx = Shared();
  const auto& a = gfx.svg->Get("house.svg", 40, 30);
  EXPECT_EQ(a->Width(), 40);
  EXPECT_EQ(a->Height(), 30);
  EXPECT_EQ(a->Name(), "house");
  // Pointers are compared, so a second raster with identical pixels would still fail.
  EXPECT_EQ(gfx.svg->Get("house.svg", 40, 30).get(), a.get()) << "cached";
  EXPECT_NE(gfx.svg->Get("house.svg", 80, 60).get(), a.get()) << "another size is another raster";
  EXPECT_FALSE(gfx.svg->Failed("house.svg", 40, 30));
}

TEST(SvgCache, ColoursAndOrientationMatchTheFile) {
  auto& gfx = Shared();
  const auto px = Show(*gfx.svg->Get("house.svg", kSize, kSize));
  const Pixel roof = At(px, 64, 30), wall = At(px, 64, 80), corner = At(px, 2, 2);
  EXPECT_NEAR(roof.r, 0xc0, 2);  // the red roof is at the top, as in the file
  EXPECT_NEAR(roof.g, 0x30, 2);
  EXPECT_NEAR(wall.b, 0xa0, 2);
  EXPECT_EQ(corner.a, 0) << "transparent where the file draws nothing";
}

TEST(SvgCache, MissingOrBrokenFilesAreReportedOnceAndDrawnAsOutlinedBoxes) {
  skytest::ExpectErrorLog("no_such_sprite.svg: no such file");
  skytest::ExpectErrorLog("broken.svg: XML parse error");
  auto& gfx = Shared();
  std::ofstream(::testing::TempDir() + "/broken.svg") << "<svg><unclosed";
  for (const std::string& file : {std::string("no_such_sprite.svg"), ::testing::TempDir() + "/broken.svg"}) {
    ErrorCapture errors;
    const auto& t = gfx.svg->Get(file, 64, 64);
    // The same file and size again: a failure that was not remembered would add a second line.
    gfx.svg->Get(file, 64, 64);
    ASSERT_EQ(errors.Lines().size(), 1u) << file;
    EXPECT_NE(errors.Lines()[0].find(file), std::string::npos) << errors.Lines()[0];
    EXPECT_TRUE(gfx.svg->Failed(file, 64, 64));
    const auto px = Show(*t);
    // Show stretches the 64 by 64 box to the frame's edges, so its border falls on row 0 and
    // column 0.
    EXPECT_EQ(At(px, 64, 0).a, 255) << "outline";
    EXPECT_EQ(At(px, 0, 64).a, 255) << "outline";
    EXPECT_EQ(At(px, 64, 64).a, 0) << "hollow";
  }
}

// Files that are not what a sprite should be: each is one located report and an outlined box, and
// none blocks the frame or sizes a buffer.
TEST(SvgCache, FifosFoldersAndSizesPastTheLargestTextureAreRefused) {
  skytest::ExpectErrorLog("odd_sprites/");
  auto& gfx = Shared();
  const std::string dir = ::testing::TempDir() + "/odd_sprites";
  std::filesystem::create_directories(dir + "/folder.svg");
  ::unlink((dir + "/fifo.svg").c_str());
  // mkfifo fails on a name that exists, hence the unlink before it. Nothing opens the writing end,
  // so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((dir + "/fifo.svg").c_str(), 0600), 0);
  std::ofstream(dir + "/ok.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>";
  const int most = gfx.svg->MaxSize();
  ASSERT_GE(most, 1024);
  struct Case {
    std::string file;
    int width, height;
    const char* why;
  };
  // ok.svg is well formed, so only the requested size can refuse it: one pixel too wide, then
  // 100000 a side, which at four bytes a pixel would need 40 GB. The empty reason matches any
  // text, leaving the path as the check for empty.svg.
  const Case cases[] = {{dir + "/fifo.svg", 32, 32, "is a FIFO, not a regular file"},
                        {dir + "/folder.svg", 32, 32, "is a folder, not a file"},
                        {dir + "/empty.svg", 32, 32, ""},
                        {dir + "/ok.svg", most + 1, 16, "(the largest texture)"},
                        {dir + "/ok.svg", 100000, 100000, "(the largest texture)"}};
  std::ofstream(dir + "/empty.svg").flush();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.width));
    ErrorCapture errors;
    const auto& t = gfx.svg->Get(c.file, c.width, c.height);
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find(c.file + ": "), std::string::npos) << errors.Lines()[0];
    EXPECT_NE(errors.Lines()[0].find(c.why), std::string::npos) << errors.Lines()[0];
    EXPECT_TRUE(gfx.svg->Failed(c.file, c.width, c.height));
    EXPECT_LE(t->Width(), 512);
    EXPECT_LE(t->Height(), 512);
    // The check calls the same rasteriser and gets the same answer.
    std::vector<uint8_t> rgba;
    std::string why;
    EXPECT_FALSE(sky::gfx::SvgCache::Rasterize(c.file, c.width, c.height, rgba, &why, most));
    EXPECT_NE(errors.Lines()[0].find(why.substr(0, 20)), std::string::npos) << why;
  }
}

}  // namespace
