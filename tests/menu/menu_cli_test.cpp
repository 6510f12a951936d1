// The menu through the skyloop executable, as a user runs it: the first scene when no --scene is
// given, settings kept across runs, quit with status 0, play starting the first composition.

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/cli_support.h"

namespace menutest {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using skytest::ReadFile;
using skytest::ReadLines;
using skytest::Skyloop;
using skytest::TempDir;

// A run with its own settings folder (so parallel tests never share one).
skytest::Result RunMenu(const TempDir& config, const std::string& args) {
  // The settings folder comes from the environment variable, so two runs given the same `config`
  // share their settings and a new TempDir means a first run.
  return Skyloop("--headless --no-draw " + args, "XDG_CONFIG_HOME=" + config.path.string());
}

json Settings(const TempDir& config) {
  // A run that wrote no settings yields an empty object, so a lookup falls back to its default of
  // -1 and the test fails on a plain value mismatch, not on a parse error.
  std::ifstream in(config.path / "skyloop" / "settings.json");
  if (!in) return json::object();
  return json::parse(in);
}

std::string WriteInput(const TempDir& d, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the program is started with the file.
  std::ofstream(d / "input.txt") << text;
  return d / "input.txt";
}

TEST(MenuCli, TheMenuIsTheFirstSceneAndItsFirstRunSetsTheVolumeToSixty) {
  TempDir d, config;
  const auto r = RunMenu(config, "--seconds 0.5 --log " + d / "log.jsonl" + " --audio-trace " + d / "trace.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  // The whole text is compared, so the run must have picked Menu by itself: no --scene is passed
  // above.
  bool started = false;
  for (const json& l : ReadLines(d / "log.jsonl"))
    started = started || l.value("text", "") == "skyloop started: scene Menu, headless";
  EXPECT_TRUE(started) << ReadFile(d / "log.jsonl");
  // The setting is stored in steps and the audio parameter runs in tens: a stored 6 goes with the
  // 60 expected in the trace below.
  EXPECT_EQ(Settings(config).value("VolumeMaster", -1), 6);
  // Collects every write to the parameter in order. Comparing the whole list also catches a
  // repeated or extra write, which a check of the final value would miss.
  std::vector<double> volume;
  for (const json& l : ReadLines(d / "trace.jsonl"))
    if (l.value("op", "") == "param" && l.value("parameter", "") == "Master_Volume")
      volume.push_back(l.value("value", -1.0));
  EXPECT_EQ(volume, (std::vector<double>{0, 60}));
}

TEST(MenuCli, KeepPlayingIsStoredAndTheNextRunShowsIt) {
  TempDir d, config;
  // OptionButton opens the options panel before the second click is made, and the run lasts 0.6 s
  // so that both clicks fall inside it.
  const std::string input = WriteInput(d, "0.2 click OptionButton\n0.4 click KeepPlayingButton\n");
  auto r = RunMenu(config, "--seconds 0.6 --input " + input);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Settings(config).value("AlwaysPlaying", -1), 1);
  // The second run reads it back: its yes label is underlined from the start.
  r = RunMenu(config, "--seconds 0.1 --dump " + d / "dump.jsonl" + " --dump-every 1 --dump-only Text");
  ASSERT_EQ(r.code, 0) << r.out;
  // Both stay null if the dump has no such label, and null equals neither array expected below, so
  // a missing label fails even the "no style" check.
  json yes, no;
  for (const json& l : ReadLines(d / "dump.jsonl")) {
    // Only frame 0 counts: no input is given in this run, and the style must be there from the
    // first frame, not settle later.
    if (l.value("frame", -1) != 0) continue;
    if (l.value("object", "") == "PanelOption/YesButton/Label") yes = l["fields"]["fontStyle"];
    if (l.value("object", "") == "PanelOption/NoButton/Label") no = l["fields"]["fontStyle"];
  }
  EXPECT_EQ(yes, json::array({"Underline"}));
  EXPECT_EQ(no, json::array());
}

TEST(MenuCli, QuitEndsTheProgramWithStatusZero) {
  TempDir d, config;
  const std::string input = WriteInput(d, "0.5 click QuitButton\n");
  // Other runs here also return 0 when their time is up, so the status alone does not prove that
  // the button worked; the stop line in the log has to show an early end.
  const auto r = RunMenu(config, "--seconds 30 --input " + input + " --log " + d / "log.jsonl");
  EXPECT_EQ(r.code, 0) << r.out;
  bool early = false;
  for (const json& l : ReadLines(d / "log.jsonl")) {
    const std::string text = l.value("text", "");
    // The prefix is 22 characters long, so substr(22) starts at the number; stoi reads its digits
    // and ignores the words that follow.
    if (text.rfind("skyloop stopped after ", 0) == 0) early = std::stoi(text.substr(22)) < 60;
  }
  EXPECT_TRUE(early) << "quit well before the 30 s limit\n" << ReadFile(d / "log.jsonl");
}

TEST(MenuCli, PlayLoadsTheFirstCompositionInPlaceOfTheMenu) {
  TempDir d, config;
  // The shipped menu beside a small stand-in for the first composition.
  const fs::path content = d.path / "content";
  // The test writes its own FirstCompo scene, so it works on a copy and leaves the shipped content
  // as it is. Opening the stream below replaces a scene of that name already in the copy.
  fs::copy(SKYLOOP_CONTENT_DIR, content, fs::copy_options::recursive);
  std::ofstream(content / "banks/CompoFixture.json")
      << R"({"format": 1, "sounds": {"Tick": {"type": "notes", "percussion": true, "notes": [[0, 75, 0.1, 90]]}},
            "events": {"Play_Tick": [{"action": "play", "target": "Tick"}]}})";
  std::ofstream(content / "scenes/FirstCompo.json")
      << R"({"objects": [{"name": "Main Camera", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true}]},
                         {"name": "Compo", "components": [{"type": "MenuBank", "bank": "CompoFixture"}]}]})";
  const std::string input = WriteInput(d, "0.3 click PlayButton\n");
  const auto r = RunMenu(config, "--seconds 1 --content " + content.string() + " --input " + input + " --audio-trace " +
                                     d / "trace.jsonl" + " --dump " + d / "dump.jsonl" + " --dump-every 30");
  ASSERT_EQ(r.code, 0) << r.out;
  // Two separate facts are needed: the new scene's bank loaded with success, and the menu's bank
  // was let go. Either could hold without the other.
  bool compoBank = false, menuUnloaded = false;
  for (const json& l : ReadLines(d / "trace.jsonl")) {
    if (l.value("op", "") != "bank") continue;
    compoBank = compoBank || (l.value("bank", "") == "CompoFixture" && l.value("result", "") == "Success");
    menuUnloaded = menuUnloaded || (l.value("bank", "") == "Menu" && l.value("action", "") == "unload");
  }
  EXPECT_TRUE(compoBank);
  EXPECT_TRUE(menuUnloaded);
  // The last dump holds the composition only.
  const auto dump = ReadLines(d / "dump.jsonl");
  ASSERT_FALSE(dump.empty());
  // A dump writes several lines for one frame, so the number on the final line selects the whole
  // last dump. Earlier dumps may still show the menu and are left out.
  const uint64_t last = dump.back().value("frame", 0ull);
  // Comparing the set of scene names fails if the menu is still loaded beside the composition, not
  // just if the composition is absent.
  std::set<std::string> scenes;
  for (const json& l : dump)
    if (l.value("frame", 0ull) == last) scenes.insert(l.value("scene", ""));
  EXPECT_EQ(scenes, (std::set<std::string>{"FirstCompo"}));
}

// With the real first composition in the content: the same press reaches it.
TEST(MenuCli, PlayStartsTheShippedFirstComposition) {
  TempDir d, config;
  const std::string input = WriteInput(d, "0.3 click PlayButton\n");
  // No --content here, so the shipped scene is what the press has to reach. Camera is dumped along
  // with MenuController so that the composition's frames can have lines too; with MenuController
  // alone, the last line would come from the menu even after a correct change of scene.
  const auto r = RunMenu(config, "--seconds 1.5 --input " + input + " --audio-trace " + d / "trace.jsonl" + " --dump " +
                                     d / "dump.jsonl" + " --dump-every 30 --dump-only MenuController,Camera");
  ASSERT_EQ(r.code, 0) << r.out;
  // Only a load that reports success counts; a failed attempt on the same bank leaves this false.
  bool compoBank = false;
  for (const json& l : ReadLines(d / "trace.jsonl"))
    compoBank = compoBank || (l.value("op", "") == "bank" && l.value("action", "") == "load" &&
                              l.value("bank", "") == "FirstCompo" && l.value("result", "") == "Success");
  EXPECT_TRUE(compoBank) << ReadFile(d / "trace.jsonl");
  const auto dump = ReadLines(d / "dump.jsonl");
  // Stops the test here, since back() on an empty list is undefined.
  ASSERT_FALSE(dump.empty());
  const uint64_t last = dump.back().value("frame", 0ull);
  for (const json& l : dump)
    if (l.value("frame", 0ull) == last) {
      // Checked for each line of the last frame, so one leftover menu object is enough to fail.
      EXPECT_EQ(l.value("scene", ""), "FirstCompo");
      EXPECT_NE(l.value("component", ""), "MenuController");
    }
}

}  // namespace
}  // namespace menutest
