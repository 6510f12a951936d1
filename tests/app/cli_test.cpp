// The skyloop command as a user runs it: options, headless runs, logs, dumps, checks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli_support.h"

namespace {
using namespace skytest;

TEST(Cli, HelpListsEveryOption) {
  const Result r = Skyloop("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* opt : {"--headless", "--scene", "--seconds", "--input", "--log", "--seed", "--size", "--content",
                          "--dump", "--dump-every", "--dump-only", "check", "objects"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// Later steps depend on earlier ones, so the exit code and the non-empty log are ASSERTs:
// `lines.back()` on an empty vector would be undefined behaviour. The field checks are EXPECTs, so
// one run reports every bad line.
TEST(Cli, HeadlessRunWritesJsonLogLines) {
  TempDir d;
  // `/` binds tighter than `+`, so `d / "out.jsonl"` first becomes a std::string through TempDir's
  // operator, and only then is it joined to the literal. The same form builds the other command
  // lines in these tests.
  const Result r = Skyloop("--headless --scene Sandbox --seconds 3 --log " + d / "out.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  const auto lines = ReadLines(d / "out.jsonl");
  ASSERT_FALSE(lines.empty());
  for (const auto& j : lines) {
    EXPECT_TRUE(j.contains("t") && j["t"].is_number());
    EXPECT_TRUE(j.contains("frame") && j["frame"].is_number_integer());
    EXPECT_TRUE(j.contains("level") && j["level"].is_string());
    EXPECT_TRUE(j.contains("text") && j["text"].is_string());
  }
  // 3 s at 60 steps a second is 180, so the last log line carries the number of steps done. The
  // dump counts differently: it numbers its frames from 0.
  EXPECT_EQ(lines.back()["frame"], 180) << "3 s at the 1/60 s step";
}

TEST(Cli, DumpWritesOneLinePerComponentPerFrame) {
  TempDir d;
  const Result r =
      Skyloop("--headless --scene Sandbox --seconds 2 --dump " + d / "d.jsonl" + " --dump-every 1 --dump-only Camera,Collider2D");
  ASSERT_EQ(r.code, 0) << r.out;
  const auto lines = ReadLines(d / "d.jsonl");
  // One camera and two colliders (a box and a circle, both subtypes of Collider2D), 120 frames.
  ASSERT_EQ(lines.size(), 3u * 120u);
  EXPECT_EQ(lines[0]["frame"], 0);
  EXPECT_EQ(lines[0]["scene"], "Sandbox");
  EXPECT_EQ(lines[0]["object"], "Main Camera");
  EXPECT_EQ(lines[0]["component"], "Camera");
  // The field is compared as serialized text because nlohmann::json treats the numbers 5 and 5.0
  // as equal. Only the text shows that the dump keeps a float written as a float.
  EXPECT_EQ(lines[0]["fields"]["orthographicSize"].dump(), "5.0");
  EXPECT_EQ(lines[1]["object"], "City/Tower");
  // Frames in the dump start at 0, so 2 s at 60 steps a second gives 0 to 119, with three lines
  // for each.
  EXPECT_EQ(lines.back()["frame"], 119);
}

// Two separate runs are compared, one with the default dump and one limited to components. They
// can only match if the simulation gives the same values both times, so this test also fails when
// a run of Sandbox stops being repeatable.
TEST(Cli, TheDefaultDumpAddsRecordsAndKeepsTheComponentLinesAsTheyWere) {
  TempDir d;
  ASSERT_EQ(Skyloop("--headless --scene Sandbox --seconds 1 --dump " + d / "all.jsonl").code, 0);
  ASSERT_EQ(
      Skyloop("--headless --scene Sandbox --seconds 1 --dump " + d / "comp.jsonl" + " --dump-only component").code, 0);
  std::vector<nlohmann::json> components;
  std::set<std::string> kinds, objects;
  for (const auto& l : ReadLines(d / "all.jsonl")) {
    // A component line has no "record" key, and the default value files it under "component" here.
    // Lines of the other kinds name themselves. The next line relies on the same absence to pick
    // out the component lines.
    kinds.insert(l.value("record", "component"));
    if (!l.contains("record")) components.push_back(l);
    if (l.value("record", "") == "object") objects.insert(l["object"].get<std::string>());
  }
  EXPECT_EQ(components, ReadLines(d / "comp.jsonl")) << "the same component lines, in the same order";
  EXPECT_EQ(kinds, (std::set<std::string>{"component", "scene", "object"}))
      << "Sandbox has no materials, particles or animators";
  // City/Hidden is an inactive object, as the `objects` listing further down shows, so its
  // presence here means that object records cover inactive objects too.
  EXPECT_TRUE(objects.count("City/Tower") && objects.count("City/Hidden"));
}

TEST(Cli, CheckPassesOnTheContentAndNamesTheProblemInABrokenCopy) {
  const Result ok = Skyloop("check");
  EXPECT_EQ(ok.code, 0) << ok.out;
  TempDir d;
  // The damage is done to a copy in the temporary folder, so the real content stays usable for the
  // other tests.
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR), d.path / "content", fs::copy_options::recursive);
  {
    std::ifstream in(d / "content/scenes/Sandbox.json");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const auto at = text.find("\"orthographicSize\": 5");
    ASSERT_NE(at, std::string::npos);
    // 21 is the length of the text searched for, `"orthographicSize": 5`: 18 for the quoted key, 2
    // for the colon and space, 1 for the digit. Changing the search text means changing this
    // count, or the JSON around it is damaged and the check reports a syntax error in place of a
    // wrong type.
    text.replace(at, 21, "\"orthographicSize\": \"big\"");
    // The whole file is already in `text`, so truncating it here loses nothing. The stream is a
    // temporary: it is flushed and closed at the end of the statement, before `check` reads the
    // file.
    std::ofstream(d / "content/scenes/Sandbox.json") << text;
  }
  const Result bad = Skyloop("check " + d / "content");
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.out.find("Sandbox.json"), std::string::npos) << bad.out;
  // `find` stops at the first orthographicSize in the file, so the expected pointer names the
  // first component of the first object. Putting another object or component ahead of the camera
  // in Sandbox.json changes this path.
  EXPECT_NE(bad.out.find("/objects/0/components/0/orthographicSize"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("expected a number"), std::string::npos) << bad.out;
}

TEST(Cli, ObjectsListsPathsAndWhatCanBeTapped) {
  const Result r = Skyloop("objects Sandbox");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("City/Tower  [active, layer 0, tappable]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("City/Hidden  [inactive"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("materials:"), std::string::npos) << "materials only when asked";
}

TEST(Cli, ObjectsShowsTheMaterialsPropertiesWhenAsked) {
  EXPECT_NE(Skyloop("objects --help").out.find("--materials"), std::string::npos);
  const Result r = Skyloop("objects FirstCompo --materials");
  ASSERT_EQ(r.code, 0) << r.out;
  // A material's line, then one indented line per property.
  std::istringstream out(r.out);
  // `properties` comes from the program's output and `inFile` from the scene file itself, so
  // adding a property to Sky_Mat needs no change here. Being sets, they compare names without
  // regard to order.
  std::set<std::string> properties, inFile;
  bool inSky = false;
  // The order of the three steps matters. The heading sets `inSky` last, so it is not taken for a
  // property itself; reading then begins on the next line and ends at the first line without a
  // two-space indent, which belongs to something else.
  for (std::string line; std::getline(out, line);) {
    if (inSky && line.rfind("  ", 0) != 0) break;
    // Cuts the name out from between the indent and the equals sign. For "  tint = 1", " = " is
    // found at 6, so 6 - 2 = 4 characters are taken from position 2, giving "tint".
    if (inSky) properties.insert(line.substr(2, line.find(" = ") - 2));
    inSky = inSky || line == "Sky_Mat  [shader sky]  used by the scene's sky";
  }
  std::ifstream file(std::string(SKYLOOP_CONTENT_DIR) + "/scenes/FirstCompo.json");
  const nlohmann::json scene = nlohmann::json::parse(file);
  for (const auto& m : scene["assets"]["materials"])
    if (m["name"] == "Sky_Mat")
      for (auto& [name, value] : m["properties"].items()) inFile.insert(name);
  // Two empty sets would be equal, so a heading that was never found must fail here and not slip
  // through the comparison below.
  EXPECT_FALSE(properties.empty()) << r.out;
  EXPECT_EQ(properties, inFile) << r.out;
  EXPECT_NE(r.out.find("VHS_Mat  [shader vhs]  used by Main Camera (ApplyMatToScreen)"), std::string::npos);
}

// An installed copy: bin/skyloop beside share/skyloop/content, put anywhere. Each content copy names the
// sandbox's tower after itself, so `objects` shows which one a run used.
TEST(Cli, ContentComesFromTheOptionElseTheVariableElseBesideTheProgram) {
  TempDir d;
  // A failed ASSERT inside this lambda leaves only the lambda; the test is marked as failed but
  // carries on with the next copy.
  const auto contentCopy = [&](const fs::path& to, const std::string& tower) {
    // A recursive copy creates the target folder itself but not the folders above it, so
    // share/skyloop has to exist first.
    fs::create_directories(to.parent_path());
    fs::copy(fs::path(SKYLOOP_CONTENT_DIR), to, fs::copy_options::recursive);
    std::string scene = ReadFile((to / "scenes/Sandbox.json").string());
    const auto at = scene.find("\"name\": \"Tower\"");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of `"name": "Tower"`, quotes included, and must follow the search text
    // above.
    scene.replace(at, 15, "\"name\": \"" + tower + "\"");
    std::ofstream((to / "scenes/Sandbox.json").string()) << scene;
  };
  const fs::path prefix = d.path / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file(SKYLOOP_EXE, prefix / "bin/skyloop");
  contentCopy(prefix / "share/skyloop/content", "InstalledTower");
  contentCopy(d.path / "env-content", "EnvTower");
  contentCopy(d.path / "option-content", "OptionTower");
  const std::string exe = (prefix / "bin/skyloop").string();
  const std::string installed = (prefix / "share/skyloop/content").string();
  // SkyloopAt places this assignment in front of the program in an unquoted shell command, so the
  // path must not contain spaces.
  const std::string env = "SKYLOOP_CONTENT=" + d / "env-content";

  struct Case {
    std::string env, args, expect;
  };
  // All three copies exist during every case, so each result shows a choice between them. With
  // nothing set, the installed copy is used; the variable beats it; in the last case the variable
  // and the option are both given and the option wins.
  const std::vector<Case> cases = {
      {"", "check", "skyloop check: " + installed + " is fine"},
      {"", "objects Sandbox", "City/InstalledTower"},
      {env, "check", "skyloop check: " + d / "env-content" + " is fine"},
      {env, "objects Sandbox", "City/EnvTower"},
      {env, "--content " + d / "option-content" + " objects Sandbox", "City/OptionTower"},
  };
  for (const Case& c : cases) {
    const Result r = SkyloopAt(exe, c.args, c.env);
    EXPECT_EQ(r.code, 0) << c.env << " " << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.env << " " << c.args << ": " << r.out;
  }

  // A folder named by the variable or the option is used or refused, never passed over for another.
  const Result missingEnv = SkyloopAt(exe, "check", "SKYLOOP_CONTENT=" + d / "nowhere");
  EXPECT_EQ(missingEnv.code, 2) << missingEnv.out;
  EXPECT_NE(missingEnv.out.find(d / "nowhere" + " (from $SKYLOOP_CONTENT) not found"), std::string::npos)
      << missingEnv.out;
  const Result missingOption = SkyloopAt(exe, "--headless --seconds 1 --content " + d / "nowhere");
  EXPECT_EQ(missingOption.code, 2) << missingOption.out;
  EXPECT_NE(missingOption.out.find(d / "nowhere" + " (from --content) not found"), std::string::npos)
      << missingOption.out;

  // --help says where it looks.
  const Result help = SkyloopAt(exe, "--help");
  EXPECT_NE(help.out.find(installed + " (beside this program: found)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("$SKYLOOP_CONTENT"), std::string::npos) << help.out;
}

TEST(Cli, BadInputIsRefusedWithALocatedMessage) {
  TempDir d;
  // The first line is valid and the second has a word where the time belongs, so the expected
  // "in.txt:2:" proves that lines are counted from 1 and that the good line is not blamed.
  std::ofstream(d / "in.txt") << "0.5 tap Moon\nsoon tap Moon\n";
  const Result r = Skyloop("--headless --scene Sandbox --seconds 1 --input " + d / "in.txt");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("in.txt:2:"), std::string::npos) << r.out;
  const Result missing = Skyloop("--headless --scene NoSuchScene --seconds 1");
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.out.find("NoSuchScene.json"), std::string::npos) << missing.out;
  const Result outside = Skyloop("--headless --scene ../../etc/passwd --seconds 1");
  EXPECT_NE(outside.code, 0);
  EXPECT_NE(outside.out.find("not a plain name"), std::string::npos) << outside.out;
}

TEST(Cli, AbsurdOptionValuesAreRefusedWithOneLineBeforeAnythingRuns) {
  TempDir d;
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  // If the program opened it, this test would hang, since SkyloopAt waits without a time limit.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string args, message;
  };
  // Each would run forever, wrap around, or be silently misread today.
  const std::vector<Case> cases = {
      {"--seconds nan", "--seconds: expected a number of seconds above 0 and at most 1000000, got \"nan\""},
      {"--seconds inf", "--seconds: expected a number of seconds"},
      {"--seconds 1e300", "--seconds: expected a number of seconds"},
      {"--seconds -3", "--seconds: expected a number of seconds"},
      {"--seconds 2s", "--seconds: expected a number of seconds"},
      {"--step nan", "--step: expected a number of seconds from 0.001 to 1, got \"nan\""},
      {"--step 1e-300", "--step: expected a number of seconds from 0.001 to 1"},
      {"--step 0", "--step: expected a number of seconds from 0.001 to 1"},
      {"--step 5", "--step: expected a number of seconds from 0.001 to 1"},
      {"--memory-every nan", "--memory-every: expected a number of seconds from 0.1 to 1000000, or 0 for never"},
      {"--memory-every 1e-300", "--memory-every: expected a number of seconds"},
      {"--size 540x1170x3", "--size: expected WxH in pixels, each from 16 to 8192 (e.g. 540x1170), got \"540x1170x3\""},
      {"--size 540x1170abc", "--size: expected WxH in pixels"},
      {"--size 540", "--size: expected WxH in pixels"},
      {"--size -540x1170", "--size: expected WxH in pixels"},
      {"--size 99999x1170", "--size: expected WxH in pixels"},
      {"--seed -1", "--seed: expected a whole number from 0 to 18446744073709551615, got \"-1\""},
      {"--seed 1.5", "--seed: expected a whole number from 0 to 18446744073709551615"},
      {"--seed 18446744073709551616", "--seed: expected a whole number from 0 to 18446744073709551615"},
      {"--frame-every 0", "--frame-every: expected a whole number from 1 to 1000000"},
      {"--frame-every 1e9", "--frame-every: expected a whole number from 1 to 1000000"},
      {"--dump-every -5", "--dump-every: expected a whole number from 1 to 1000000"},
      {"--dump-every 99999999999", "--dump-every: expected a whole number from 1 to 1000000"},
      {"--dump-only Cammera", "--dump-only: \"Cammera\" is neither a component type nor a record kind"},
      {"--dump-only Camera,NoSuchType", "--dump-only: \"NoSuchType\" is neither a component type nor a record kind"},
      {"--dump-only materiall", "did you mean material?"},
      // What the loaders refuse at once (a FIFO would block the start, a device never end).
      {"--input " + d / "fifo", d / "fifo" + ": cannot open the input script: is a FIFO, not a regular file"},
      {"--replay " + d / "fifo", d / "fifo" + ": cannot read the replay file: is a FIFO, not a regular file"},
      {"--replay /dev/zero", "/dev/zero: cannot read the replay file: is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    // The log is a probe: the options given here would make a real run write it, so its absence
    // after each case shows that the refusal came first. All cases can share the path because none
    // may create it.
    const Result r = Skyloop("--headless --no-draw --scene Sandbox " + c.args + " --log " + d / "log.jsonl");
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    // One line of its own (the second is CLI11's pointer to --help), no 309-digit bound.
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 2) << c.args << ": " << r.out;
    EXPECT_LT(r.out.size(), 300u) << c.args << ": " << r.out;
    EXPECT_FALSE(fs::exists(d / "log.jsonl")) << c.args << ": it ran";
  }
  // A replay plays what it holds: nothing may be added to it or taken from it.
  std::ofstream(d / "any.replay") << "x";
  for (const Case& c : std::vector<Case>{
           {"--replay " + d / "any.replay" + " --monkey", "--replay and --monkey cannot be used together"},
           {"--replay " + d / "any.replay" + " --save-replay " + d / "again.replay",
            "--save-replay and --replay cannot be used together"},
       }) {
    const Result r = Skyloop("--headless --no-draw " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
  }
  // The edges of each range are accepted.
  const Result ok = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.05 --step 0.001 --seed 18446744073709551615 "
                            "--size 16x8192 --frame-every 1000000 --dump-every 1 --memory-every 0 --dump-only Camera,Collider2D,object");
  EXPECT_EQ(ok.code, 0) << ok.out;
}

// A file of the run is one thing: an output that is an input, or the file of another output, is
// refused before anything runs and left as it was.
TEST(Cli, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  TempDir d;
  const std::string script = "0.2 tap Moon\n";
  std::ofstream(d / "in.txt") << script;
  // The link gives the input script a second name, so comparing the paths as text would not notice
  // that `--dump` points at the file `--input` reads.
  fs::create_symlink(d / "in.txt", d / "link.txt");
  struct Case {
    std::string args, message;
  };
  // In the last two cases neither output exists yet, so the clash has to be found from the paths,
  // without a file on disk to compare.
  const std::vector<Case> cases = {
      {"--input " + d / "in.txt" + " --log " + d / "in.txt", "--log " + d / "in.txt" + " is the file --input reads"},
      {"--input " + d / "in.txt" + " --dump " + d / "link.txt", "--dump " + d / "link.txt" + " is the file --input reads"},
      {"--log " + d / "x" + " --dump " + d / "x", "--dump " + d / "x" + " is also the file of --log"},
      {"--audio-trace " + d / "t" + " --save-replay " + d / "t", "--save-replay " + d / "t" + " is also the file of --audio-trace"},
  };
  for (const auto& c : cases) {
    const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.5 " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
    // Opening the script as an output would truncate it, so unchanged content shows that the
    // refusal came before any output was opened.
    EXPECT_EQ(ReadFile(d / "in.txt"), script) << c.args;
    EXPECT_FALSE(fs::exists(d / "x")) << c.args << ": it ran";
  }
  // Devices are shared freely.
  const Result ok = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1 --log /dev/null --dump /dev/null");
  EXPECT_EQ(ok.code, 0) << ok.out;
}

}  // namespace

namespace {
// The terminal is the player's: warnings and errors only, unless --verbose asks for every line.
TEST(Cli, TheTerminalShowsInfoLinesOnlyWhenVerbose) {
  // `out` holds stdout and stderr together, so the search below covers whatever reaches the
  // terminal by either way.
  const skytest::Result quiet = skytest::Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1");
  ASSERT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("[info]"), std::string::npos) << quiet.out;
  // The same run with one option more. It also shows that "[info]" really is how these lines are
  // marked, without which the absence checked above would prove nothing.
  const skytest::Result verbose = skytest::Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1 --verbose");
  ASSERT_EQ(verbose.code, 0) << verbose.out;
  EXPECT_NE(verbose.out.find("[info] skyloop started: scene Sandbox"), std::string::npos) << verbose.out;
}
}  // namespace
