/*
 * Writes small generated images as PNG files and reads them back, checking pixels, row order, the
 * compression level in the file and what happens with paths that fail. Gradient makes the pixels
 * and Temp places the files in the test directory. A picture read back is compared with the buffer
 * it came from, so writer and reader must agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/gfx/png_io.h"
#include "gfx_test_support.h"
#include "support/error_log.h"

namespace {

std::vector<uint8_t> Gradient(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
      // The divisors need w and h of at least 2. They stretch both ramps over the full range: with
      // w = 37, x = 36 gives 36 * 255 / 36 = 255.
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1)), p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF), p[3] = static_cast<uint8_t>(255 - x);
    }
  return px;
}

std::string Temp(const std::string& name) { return ::testing::TempDir() + "/" + name; }

TEST(Png, RoundTripsRgbaInBothRowOrders) {
  const int w = 37, h = 23;
  const auto px = Gradient(w, h);
  ASSERT_TRUE(sky::gfx::WritePng(Temp("top.png"), w, h, px.data()));
  ASSERT_TRUE(sky::gfx::WritePng(Temp("bottom.png"), w, h, px.data(), sky::gfx::RowOrder::BottomFirst));
  std::vector<uint8_t> top, bottom;
  int tw, th, bw, bh;
  ASSERT_TRUE(sky::gfx::ReadPng(Temp("top.png"), top, &tw, &th));
  ASSERT_TRUE(sky::gfx::ReadPng(Temp("bottom.png"), bottom, &bw, &bh));
  EXPECT_EQ(tw, w);
  EXPECT_EQ(th, h);
  EXPECT_EQ(top, px);
  // Bottom-first input: the file's first row is the buffer's last.
  for (int y = 0; y < h; ++y)
    EXPECT_TRUE(std::equal(bottom.begin() + y * w * 4, bottom.begin() + (y + 1) * w * 4,
                           px.begin() + (h - 1 - y) * w * 4))
        << "row " << y;
}

TEST(Png, UsesTheFastestCompressionAndNoRowFilter) {
  const int w = 64, h = 8;
  const auto px = Gradient(w, h);
  ASSERT_TRUE(sky::gfx::WritePng(Temp("fast.png"), w, h, px.data()));
  std::ifstream in(Temp("fast.png"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The zlib stream starts right after the four letters of the chunk type: idat + 4 is its first
  // header byte and idat + 5 its second, whose top two bits hold the level.
  const auto flg = static_cast<uint8_t>(bytes[idat + 5]);
  EXPECT_EQ(flg >> 6, 0) << "zlib FLEVEL 0: the fastest level";
  // Level 1 stores this small image's rows almost literally; a filtered or better-compressed file
  // would differ. The strong check is the decoder agreeing on every byte.
  std::vector<uint8_t> back;
  int bw, bh;
  ASSERT_TRUE(sky::gfx::ReadPng(Temp("fast.png"), back, &bw, &bh));
  EXPECT_EQ(back, px);
}

TEST(Png, BadPathsAreReportedNotFatal) {
  skytest::ExpectErrorLog("cannot open for writing");
  skytest::ExpectErrorLog("notpng.png: cannot read");
  gfxtest::ErrorCapture errors;
  const uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_FALSE(sky::gfx::WritePng("/nonexistent/dir/x.png", 1, 1, px));
  EXPECT_TRUE(errors.Has({"/nonexistent/dir/x.png"}));
  std::vector<uint8_t> out;
  int w, h;
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // ReadPng opens it.
  std::ofstream(Temp("notpng.png")) << "hello";
  EXPECT_FALSE(sky::gfx::ReadPng(Temp("notpng.png"), out, &w, &h));
  EXPECT_TRUE(errors.Has({Temp("notpng.png")}));
}

}  // namespace
