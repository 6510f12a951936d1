// Saving a session and playing it back: exact re-renders, refusals, video export.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_support.h"
#include "common/required_tools.h"

namespace {
using namespace skytest;

// A composition with sound, so that the comparison covers the music, the taps and the pictures.
constexpr const char* kScene = "FirstCompo";

std::vector<std::string> FrameFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "frames")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectSameRecording(const std::string& a, const std::string& b) {
  const std::string wavA = ReadFile(a + "/audio.wav"), wavB = ReadFile(b + "/audio.wav");
  ASSERT_GT(wavA.size(), 44u);
  EXPECT_TRUE(wavA == wavB) << a << " and " << b << " differ in audio.wav";
  const auto framesA = FrameFiles(a), framesB = FrameFiles(b);
  ASSERT_FALSE(framesA.empty());
  ASSERT_EQ(framesA, framesB);
  for (const auto& f : framesA)
    EXPECT_TRUE(ReadFile(a + "/frames/" + f) == ReadFile(b + "/frames/" + f)) << "frame " << f << " differs";
}

std::string TapScript() {
  // Taps before and after the scene opens, a pause and a resume, a focus change.
  return "1.0 tap pianovintage\n"
         "6.5 tap pianovintage\n"
         "7.0 tap kick\n"
         "7.6 tap kick\n"
         "8.0 click PauseButton\n"
         "8.5 click ResumeButton\n"
         "9.0 focus lost\n"
         "9.2 focus gained\n"
         "9.5 tap low\n";
}

TEST(Replay, ReRendersExactlyWhatTheSessionRecorded) {
  TempDir d;
  std::ofstream(d / "in.txt") << TapScript();
  const std::string common = " --headless --frame-every 15";
  const Result live = Skyloop("--scene " + std::string(kScene) + " --seconds 11 --seed 5 --input " + d / "in.txt" +
                              " --save-replay " + d / "s.replay" + " --record " + d / "live" + common);
  ASSERT_EQ(live.code, 0) << live.out;
  const Result first = Skyloop("--replay " + d / "s.replay" + " --record " + d / "one" + common);
  ASSERT_EQ(first.code, 0) << first.out;
  const Result second = Skyloop("--replay " + d / "s.replay" + " --record " + d / "two" + common);
  ASSERT_EQ(second.code, 0) << second.out;
  ExpectSameRecording(d / "live", d / "one");
  ExpectSameRecording(d / "one", d / "two");

  // The file says what was pressed, in frame order, and ends with the frame count.
  const auto lines = ReadLines(d / "s.replay");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["format"], "skyloop-replay");
  EXPECT_EQ(lines.front()["seed"], 5);
  EXPECT_EQ(lines.back()["frames"], 660);
  bool sawPress = false, sawFocus = false;
  for (const auto& l : lines) {
    if (l.value("e", "") == "press" && l["object"].is_string()) sawPress = true;
    if (l.value("e", "") == "focus") sawFocus = true;
  }
  EXPECT_TRUE(sawPress);
  EXPECT_TRUE(sawFocus);
}

TEST(Replay, RefusesDamagedForeignAndFutureFiles) {
  TempDir d;
  std::ofstream(d / "in.txt") << "0.5 tap Moon\n";
  ASSERT_EQ(Skyloop("--headless --scene Sandbox --seconds 1 --input " + d / "in.txt" + " --save-replay " + d / "ok.replay")
                .code,
            0);
  const std::string good = ReadFile(d / "ok.replay");
  ASSERT_FALSE(good.empty());

  // Damaged: one byte changed in the middle, and the end cut off.
  std::string flipped = good;
  const auto x = flipped.find("\"x\":");
  ASSERT_NE(x, std::string::npos) << "the tap is in the file";
  flipped[x + 4] = flipped[x + 4] == '1' ? '2' : '1';
  std::ofstream(d / "flipped.replay") << flipped;
  std::ofstream(d / "cut.replay") << good.substr(0, good.rfind("{\"check\""));
  // Another version.
  std::string future = good;
  future.replace(future.find("\"version\":1"), 11, "\"version\":99");
  std::ofstream(d / "future.replay") << future;
  // Other content: the same file against a content folder with one scene changed.
  fs::create_directories(d.path / "content/scenes");
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR) / "scenes/Sandbox.json", d.path / "content/scenes/Sandbox.json");

  struct Case {
    std::string file, extra, message;
  };
  const std::vector<Case> cases = {
      {"flipped.replay", "", "is damaged"},
      {"cut.replay", "", "is damaged"},
      {"future.replay", "", "replay format version 99 is not supported"},
      {"ok.replay", " --content " + d / "content", "recorded with other content"},
  };
  for (const auto& c : cases) {
    const Result r = Skyloop("--headless --replay " + d / c.file + c.extra);
    EXPECT_EQ(r.code, 2) << c.file << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.file << ": " << r.out;
  }
  EXPECT_EQ(Skyloop("--headless --replay " + d / "ok.replay").code, 0);
}

// The content identity a replay carries: the phrases voices.tsv lists stand for by the list, since
// speaking it again gives other bytes for the same session; every other change counts.
TEST(Replay, ContentIdentityKeepsRespokenPhrasesAndFollowsEveryOtherChange) {
  TempDir d;
  const auto identity = [&](const std::string& content) {
    const std::string file = d / "id.replay";
    const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1 --content " + content +
                             " --save-replay " + file);
    EXPECT_EQ(r.code, 0) << r.out;
    const auto lines = ReadLines(file);
    return lines.empty() ? std::string() : lines.front().value("content", "");
  };
  const fs::path base = d.path / "base";
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR), base, fs::copy_options::recursive);
  const std::string baseId = identity(base.string());
  ASSERT_EQ(baseId.rfind("fnv1a64:", 0), 0u) << baseId;
  ASSERT_EQ(Skyloop("--headless --no-draw --scene Sandbox --seconds 0.5 --content " + base.string() + " --save-replay " +
                    d / "base.replay")
                .code,
            0);

  // Other bytes at the end of a file: another take of a phrase, or a real change elsewhere.
  const auto touch = [](const fs::path& file) {
    std::string bytes = ReadFile(file.string());
    ASSERT_GT(bytes.size(), 64u) << file;
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x5a);
    bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x21);
    std::ofstream(file, std::ios::binary) << bytes;
  };
  struct Case {
    std::string what, file;
    bool same;
  };
  const std::vector<Case> cases = {
      {"a listed phrase spoken again", "sounds/FirstCompo/voice_city.wav", true},
      {"another listed phrase spoken again", "sounds/SecondCompo/voice_stars.wav", true},
      {"a scene", "scenes/Sandbox.json", false},
      {"a bank", "banks/FirstCompo.json", false},
      {"the phrase list", "voices/voices.tsv", false},
      {"a sample that is no listed phrase", "sounds/menu/click.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = d.path / "changed";
    fs::remove_all(copy);
    fs::copy(base, copy, fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(copy / c.file)) << c.file;
    if (c.file.size() > 5 && c.file.substr(c.file.size() - 5) == ".json") {
      std::ofstream(copy / c.file, std::ios::app) << "\n";  // JSON that reads the same, other bytes
    } else if (c.file.substr(c.file.size() - 4) == ".tsv") {
      std::string list = ReadFile((copy / c.file).string());
      const auto at = list.find("the city never sleeps");
      ASSERT_NE(at, std::string::npos);
      list.replace(at, 21, "the city always sleeps");
      std::ofstream(copy / c.file) << list;
    } else {
      touch(copy / c.file);
    }
    const std::string id = identity(copy.string());
    if (c.same) {
      EXPECT_EQ(id, baseId);
      const Result r = Skyloop("--headless --no-draw --replay " + d / "base.replay" + " --content " + copy.string());
      EXPECT_EQ(r.code, 0) << r.out;
    } else {
      EXPECT_NE(id, baseId);
    }
  }
}

TEST(Replay, VideoHoldsOneVideoAndOneAudioStreamOfTheSessionsLength) {
  SKYTEST_NEEDS_TOOL(HasCommand("ffmpeg") && HasCommand("ffprobe"), "ffmpeg is not installed");
  TempDir d;
  const Result r = Skyloop("--headless --scene Sandbox --seconds 3 --video " + d / "s.mp4");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + d / "s.mp4" + " > " +
                          d / "probe.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(d / "probe.txt");
  std::string line;
  int video = 0, audio = 0;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    const std::string kind = line.substr(0, comma);
    const double seconds = std::atof(line.c_str() + comma + 1);
    EXPECT_NEAR(seconds, 3.0, 0.1) << line;
    video += kind == "video";
    audio += kind == "audio";
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 1);
}

}  // namespace

namespace {

// A replay that is not a regular file, or whose lines nest past the JSON depth, is refused at once.
TEST(Replay, FifosAndDeeplyNestedLinesAreRefusedWithoutWaitingOrCrashing) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "fifo.replay").c_str(), 0600), 0);
  std::ofstream(d / "deep.replay") << std::string(100000, '[') << "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"fifo.replay", "cannot read the replay file: is a FIFO, not a regular file"},
      {"deep.replay", "is damaged (line 1: line 1, column 129: arrays and objects nest deeper than 128 levels)"}};
  for (const auto& [file, message] : cases) {
    const Result r = Skyloop("--headless --replay " + d / file, "timeout 20");
    EXPECT_EQ(r.code, 2) << file << ": " << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << file << ": " << r.out;
  }
}

}  // namespace
