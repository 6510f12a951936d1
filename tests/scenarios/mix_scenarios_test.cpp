// A mix from one run to the next, as a player keeps it: a session through the menu into the first
// composition is kept by its button; a new run of skyloop lists it, watches it from the list (the
// menu's part unseen) to its end, and the last frame watched is the frame the mix was kept on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "engine/gfx/png_io.h"

namespace {
namespace fs = std::filesystem;
using skytest::ReadFile;
using skytest::ReadLines;
using skytest::Skyloop;
using skytest::TempDir;

TEST(MixScenario, AWatchedMixEndsOnTheFrameItWasKept) {
  TempDir d;
  const std::string env = "XDG_DATA_HOME=" + d / "data" + " XDG_CONFIG_HOME=" + d / "config";
  // Kept at 9 s, and the run ends on that very frame: its last frame is the one the mix ends on.
  std::ofstream(d / "keep.txt") << "0.3 click PlayButton\n"
                                   "6.5 tap pianovintage\n"
                                   "7.0 tap kick\n"
                                   "7.5 tap low\n"
                                   "8.0 click PauseButton\n"
                                   "8.4 click ResumeButton\n"
                                   "9.0 click KeepMixButton\n"
                                   "9.0 quit\n";
  // The watch view leaves the game's buttons out of the picture; so does this run's screenshot.
  const auto keep = Skyloop("--headless --seed 3 --no-controls --input " + d / "keep.txt" + " --save-replay " +
                                d / "s.replay" + " --screenshot " + d / "kept.png",
                            env);
  ASSERT_EQ(keep.code, 0) << keep.out;

  // A new run: the list, a tap on the mix, and the mix to its end; its last frame stays until the
  // run is told to quit.
  std::ofstream(d / "watch.txt") << "0.3 click MixesButton\n"
                                    "1.0 click PanelMixes/Row0/Hit\n"
                                    "14 quit\n";
  const auto watch = Skyloop(
      "--headless --input " + d / "watch.txt" + " --screenshot " + d / "watched.png" + " --log " + d / "log.jsonl",
      env);
  ASSERT_EQ(watch.code, 0) << watch.out;
  std::string log, errors;
  for (const auto& l : ReadLines(d / "log.jsonl")) {
    log += l.value("text", "") + "\n";
    if (l.value("level", "") == "error") errors += l.value("text", "") + "\n";
  }
  EXPECT_NE(log.find("watching the mix"), std::string::npos) << log;
  EXPECT_NE(log.find("the mix has come to its end"), std::string::npos) << log;
  EXPECT_EQ(errors, "");

  std::vector<uint8_t> a, b;
  int wa = 0, ha = 0, wb = 0, hb = 0;
  ASSERT_TRUE(sky::gfx::ReadPng(d / "kept.png", a, &wa, &ha));
  ASSERT_TRUE(sky::gfx::ReadPng(d / "watched.png", b, &wb, &hb));
  ASSERT_EQ(wa, wb);
  ASSERT_EQ(ha, hb);
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 0u) << "the watched mix's last frame is the kept session's";
  // Watching replays the keep's press and the answer it got, and keeps nothing more.
  size_t mixes = 0;
  for (const auto& e : fs::directory_iterator(d.path / "data" / "skyloop" / "mixes"))
    mixes += e.path().extension() == ".replay";
  EXPECT_EQ(mixes, 1u);

  // After the end the menu comes back, with the list, when the player leaves.
  std::ofstream(d / "back.txt") << "0.3 click MixesButton\n"
                                   "1.0 click PanelMixes/Row0/Hit\n"
                                   "3.0 key Escape\n"
                                   "3.5 quit\n";
  const auto back = Skyloop("--headless --no-draw --input " + d / "back.txt" + " --log " + d / "back.jsonl", env);
  ASSERT_EQ(back.code, 0) << back.out;
  std::vector<std::string> runs;
  for (const auto& l : ReadLines(d / "back.jsonl")) {
    const std::string t = l.value("text", "");
    if (t.rfind("skyloop started: scene Menu", 0) == 0 || t.rfind("back to the menu", 0) == 0) runs.push_back(t);
  }
  ASSERT_EQ(runs.size(), 4u) << "the menu, the mix, the way back, the menu again";
  EXPECT_NE(runs[1].find("replaying"), std::string::npos) << runs[1];
  EXPECT_EQ(runs[2].rfind("back to the menu", 0), 0u) << runs[2];
}

}  // namespace
