// Headless frames are the same at every rasteriser thread count: a composition played through its
// start, taps, a pause, every instrument, the transition (its slow-down, the captured frame, the load
// of the next composition and the fade) is drawn with no rasteriser thread and with four, and every
// frame's pixels are compared by hash.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli_support.h"

namespace {
using skytest::Skyloop;
using skytest::TempDir;

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(FrameDeterminism, EveryFrameIsTheSameWithAndWithoutRasteriserThreads) {
  TempDir d;
  {
    // The transition combination of the first composition (each instrument on its third variation),
    // then its transition instrument; a pause and a focus change on the way.
    std::ofstream in(d / "in.txt");
    in << "3.0 click PauseButton\n4.0 click ResumeButton\n";
    double t = 6.5;
    for (const char* name : {"pianovintage", "mid", "low", "aeri", "kick"})
      for (int k = 0; k < 3; ++k, t += 0.3) in << t << " tap " << name << "\n";
    in << "12.0 tap TransitionInstrument\n19.0 focus lost\n19.3 focus gained\n";
  }
  // A quarter of the pixels and 20 frames a second keep this affordable on one thread.
  const std::string args = "--headless --scene FirstCompo --seconds 24 --step 0.05 --size 270x585 --seed 4 --input " +
                           d / "in.txt" + " --log " + d / "log.jsonl";
  const auto one = Skyloop(args + " --frame-hashes " + d / "one.txt", "LP_NUM_THREADS=0");
  ASSERT_EQ(one.code, 0) << one.out;
  const auto four = Skyloop(args + " --frame-hashes " + d / "four.txt", "LP_NUM_THREADS=4");
  ASSERT_EQ(four.code, 0) << four.out;
  EXPECT_NE(skytest::ReadFile(d / "log.jsonl").find("here go the transition !"), std::string::npos)
      << "the run did not reach the transition";

  const auto a = Lines(d / "one.txt"), b = Lines(d / "four.txt");
  ASSERT_EQ(a.size(), 480u);
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  std::string first;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && differing++ == 0) first = a[i] + " against " + b[i];
  EXPECT_EQ(differing, 0) << "frames differ between one and four threads, first: " << first;
  // The picture moves: a run of one repeated frame would compare nothing.
  std::vector<std::string> distinct(a.begin(), a.end());
  for (auto& line : distinct) line = line.substr(line.find(' ') + 1);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 300);
}

}  // namespace
