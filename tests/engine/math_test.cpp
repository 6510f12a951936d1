// The platform's value types: the colour blend that tints, meters and the compositor's presets share.

#include <gtest/gtest.h>

#include "platform/math.h"

namespace {

struct ColourBlend {
  const char* what;
  sky::Color a, b;
  float t;
  sky::Color want;
};
// GoogleTest finds this overload by the argument's type and prints the row's name and t, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const ColourBlend& c, std::ostream* os) { *os << c.what << " (t = " << c.t << ")"; }

class ColourBlendTest : public ::testing::TestWithParam<ColourBlend> {};

TEST_P(ColourBlendTest, EachChannelMovesPartOfTheWayAlphaIncluded) {
  const ColourBlend& c = GetParam();
  // For t = 0.25, red is 0.2 + 0.8 * 0.25 = 0.4 and alpha is 1 - 0.25 = 0.75.
  const sky::Color got = sky::Color::Lerp(c.a, c.b, c.t);
  EXPECT_NEAR(got.r, c.want.r, 1e-6f);
  EXPECT_NEAR(got.g, c.want.g, 1e-6f);
  EXPECT_NEAR(got.b, c.want.b, 1e-6f);
  EXPECT_NEAR(got.a, c.want.a, 1e-6f);
}

// Red rises while the other channels fall, each by a different amount, so swapped channels or
// swapped end colours would show.
constexpr sky::Color kFrom{0.2f, 0.4f, 0.6f, 1}, kTo{1, 0, 0.5f, 0};

// t is held to 0 to 1, but the channels are not, as the row with values up to 8 checks.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourBlendTest,
    ::testing::Values(ColourBlend{"at 0 the first colour", kFrom, kTo, 0, kFrom},
                      ColourBlend{"at 1 the second colour", kFrom, kTo, 1, kTo},
                      ColourBlend{"a quarter of the way", kFrom, kTo, 0.25f, {0.4f, 0.3f, 0.575f, 0.75f}},
                      ColourBlend{"half way", kFrom, kTo, 0.5f, {0.6f, 0.2f, 0.55f, 0.5f}},
                      ColourBlend{"beyond 1 it stays on the second colour", kFrom, kTo, 1.5f, kTo},
                      ColourBlend{"below 0 it stays on the first colour", kFrom, kTo, -1, kFrom},
                      ColourBlend{
                          "HDR values are blended, not clipped", {0, 0, 0, 1}, {4, 2, 8, 1}, 0.5f, {2, 1, 4, 1}}));

}  // namespace
