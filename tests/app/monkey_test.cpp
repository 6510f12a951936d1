// The monkey: an hour of seeded random play on the first composition, with the game's invariants
// checked every frame, and the same seed playing the same game.

#include <gtest/gtest.h>

#include <string>

#include "app/cli_support.h"

namespace {
using namespace skytest;

std::string LogTexts(const std::string& file) {
  std::string out;
  for (const auto& l : ReadLines(file)) out += std::to_string(l["frame"].get<long long>()) + " " +
                                              l["text"].get<std::string>() + "\n";
  return out;
}

TEST(Monkey, AnHourOfRandomPlayKeepsEveryInvariant) {
  // Within the hour the monkey unlocks and plays the transition into the second composition.
  TempDir d;
  const Result r = Skyloop("--headless --no-draw --scene FirstCompo --seconds 3600 --monkey --seed 11 --log " +
                           d / "log.jsonl");
  ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  const std::string log = LogTexts(d / "log.jsonl");
  EXPECT_NE(log.find("every invariant held"), std::string::npos);
  // It did play: instruments went on and off, and the game was paused and resumed.
  EXPECT_NE(log.find("Unmute"), std::string::npos);
  EXPECT_NE(log.find("Mute"), std::string::npos);
  EXPECT_NE(log.find("Resume"), std::string::npos);
  EXPECT_NE(log.find("Finish trnasition in sound manager !"), std::string::npos) << "it went through a transition";
}

TEST(Monkey, TheSameSeedPlaysTheSameGame) {
  TempDir d;
  const std::string common = "--headless --no-draw --scene FirstCompo --seconds 240 --monkey ";
  ASSERT_EQ(Skyloop(common + "--seed 4 --log " + d / "a.jsonl").code, 0);
  ASSERT_EQ(Skyloop(common + "--seed 4 --log " + d / "b.jsonl").code, 0);
  ASSERT_EQ(Skyloop(common + "--seed 5 --log " + d / "c.jsonl").code, 0);
  const std::string a = LogTexts(d / "a.jsonl"), b = LogTexts(d / "b.jsonl"), c = LogTexts(d / "c.jsonl");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
