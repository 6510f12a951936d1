// Saving a session and playing it back: exact re-renders, refusals, video export.

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_support.h"
#include "common/required_tools.h"

namespace {
using namespace skytest;
using nlohmann::json;

// A composition with sound, so that the comparison covers the music, the taps and the pictures.
constexpr const char* kScene = "FirstCompo";

// Directory iteration comes in no set order, so the names are sorted to let two recordings be
// compared as lists. A missing frames folder throws instead of giving an empty list.
std::vector<std::string> FrameFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "frames")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The ASSERTs leave only this function, so the calling test goes on to its next check after a
// mismatch.
void ExpectSameRecording(const std::string& a, const std::string& b) {
  const std::string wavA = ReadFile(a + "/audio.wav"), wavB = ReadFile(b + "/audio.wav");
  // A plain WAV header takes 44 bytes, so a larger file holds some sound. Without this, two
  // recordings of nothing would count as equal.
  ASSERT_GT(wavA.size(), 44u);
  // The strings are compared inside EXPECT_TRUE so that a failure does not print whole binary
  // files.
  EXPECT_TRUE(wavA == wavB) << a << " and " << b << " differ in audio.wav";
  const auto framesA = FrameFiles(a), framesB = FrameFiles(b);
  ASSERT_FALSE(framesA.empty());
  // Both folders must list the same names before the loop, which walks framesA alone and would
  // miss an extra frame in b.
  ASSERT_EQ(framesA, framesB);
  for (const auto& f : framesA)
    EXPECT_TRUE(ReadFile(a + "/frames/" + f) == ReadFile(b + "/frames/" + f)) << "frame " << f << " differs";
}

// Each line is a time in seconds, a verb and its argument. The last one is at 9.5, inside the 11
// seconds the session runs.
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
  // The live run and both replays share these options, so they write the same selection of frames
  // and their folders can be compared name by name.
  const std::string common = " --headless --frame-every 15";
  // The / of TempDir binds tighter than +, so each path is built before it is joined to the
  // arguments.
  const Result live = Skyloop("--scene " + std::string(kScene) + " --seconds 11 --seed 5 --input " + d / "in.txt" +
                              " --save-replay " + d / "s.replay" + " --record " + d / "live" + common);
  ASSERT_EQ(live.code, 0) << live.out;
  const Result first = Skyloop("--replay " + d / "s.replay" + " --record " + d / "one" + common);
  ASSERT_EQ(first.code, 0) << first.out;
  const Result second = Skyloop("--replay " + d / "s.replay" + " --record " + d / "two" + common);
  ASSERT_EQ(second.code, 0) << second.out;
  // Live against the first replay shows that playback is faithful; the first against the second
  // shows that it is repeatable. Together they also tie the live run to the second replay.
  ExpectSameRecording(d / "live", d / "one");
  ExpectSameRecording(d / "one", d / "two");

  // The file says what was pressed, in frame order, and ends with the frame count.
  const auto lines = ReadLines(d / "s.replay");
  // A header, at least one line of events and the end line make three. The check also guards
  // front() and back() below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["format"], "skyloop-replay");
  EXPECT_EQ(lines.front()["seed"], 5);
  // 11 seconds at 60 frames a second make 660 frames.
  EXPECT_EQ(lines.back()["frames"], 660);
  bool sawPress = false, sawFocus = false;
  for (const auto& l : lines) {
    // The kind is tested first, so "object" is looked up on press lines only. A press whose object
    // is not a string does not count.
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
  const auto version = future.find("\"version\":");
  ASSERT_NE(version, std::string::npos);
  future.replace(version, future.find(',', version) - version, "\"version\":99");
  std::ofstream(d / "future.replay") << future;
  // Other content: the same file against a content folder with one scene changed.
  fs::create_directories(d.path / "content/scenes");
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR) / "scenes/Sandbox.json", d.path / "content/scenes/Sandbox.json");

  // A header with one field changed, the rest of the file as it was.
  auto header = [&](const std::string& name, const std::string& key, const json& value) {
    json h = json::parse(good.substr(0, good.find('\n')));
    h[key] = value;
    std::ofstream(d / name) << h.dump() << good.substr(good.find('\n'));
  };
  header("format-number.replay", "format", 1);
  header("format-null.replay", "format", nullptr);
  header("format-object.replay", "format", json{{"a", 1}});
  header("no-scene.replay", "scene", "");
  header("size-of-three.replay", "size", json::array({540, 1170, 3}));
  header("fixed-text.replay", "fixedStep", "yes");
  header("seed-text.replay", "seed", "seven");
  header("content-number.replay", "content", 7);

  struct Case {
    std::string file, extra, message;
  };
  const std::vector<Case> cases = {
      {"flipped.replay", "", "is damaged"},
      {"cut.replay", "", "is damaged"},
      {"future.replay", "", "replay format version 99 is not supported"},
      {"ok.replay", " --content " + d / "content", "recorded with other content"},
      {"format-number.replay", "", "not a skyloop replay file"},
      {"format-null.replay", "", "not a skyloop replay file"},
      {"format-object.replay", "", "not a skyloop replay file"},
      {"no-scene.replay", "", "is damaged (line 1: it names no scene to start in"},
      {"size-of-three.replay", "", "is damaged (line 1: \"size\" is not [width, height])"},
      {"fixed-text.replay", "", "is damaged (line 1: \"fixedStep\": expected true or false, found \"yes\")"},
      {"seed-text.replay", "", "is damaged (line 1: the seed: expected a whole number of 0 or more, found \"seven\")"},
      {"content-number.replay", "", "is damaged (line 1: \"content\": expected a text, found 7)"},
  };
  for (const auto& c : cases) {
    const Result r = Skyloop("--headless --replay " + d / c.file + c.extra);
    EXPECT_EQ(r.code, 2) << c.file << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.file << ": " << r.out;
    EXPECT_EQ(r.out.find("json.exception"), std::string::npos) << c.file << ": " << r.out;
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
      {"a listed phrase spoken again", "sounds/FirstCompo/voice_city_1.wav", true},
      {"another listed phrase spoken again", "sounds/SecondCompo/voice_stars_1.wav", true},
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
  // ffprobe prints one line per stream, the kind and then the length. The output goes to a file
  // because std::system returns only a status.
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + d / "s.mp4" + " > " +
                          d / "probe.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(d / "probe.txt");
  std::string line;
  int video = 0, audio = 0;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // For "video,3.000000" the comma is at 5, so the kind is "video" and the number is read from
    // position 6.
    const std::string kind = line.substr(0, comma);
    const double seconds = std::atof(line.c_str() + comma + 1);
    EXPECT_NEAR(seconds, 3.0, 0.1) << line;
    // The comparison adds 1 or 0. A stream of another kind would add to neither count, but its
    // length is checked all the same.
    video += kind == "video";
    audio += kind == "audio";
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 1);

  // With --record too, the frames stay as images beside the video, one per frame.
  const Result both = Skyloop("--headless --scene Sandbox --seconds 1 --record " + d / "rec" + " --video " + d / "r.mp4");
  ASSERT_EQ(both.code, 0) << both.out;
  // One second at 60 frames a second, with no --frame-every to thin them out, gives 60 images.
  EXPECT_EQ(FrameFiles(d / "rec").size(), 60u);
  EXPECT_TRUE(fs::exists(d / "rec/audio.wav"));
  EXPECT_GT(fs::file_size(d / "r.mp4"), 0u);
  EXPECT_FALSE(fs::exists(d / "rec/video-only.mp4")) << "the intermediate video is removed";
}

// A mix's picture (--no-controls): the paused stretch is left out of the frames and the sound alike,
// and the pause, autoplay and keep buttons are not drawn.
TEST(Replay, APictureWithoutControlsLeavesThePausedStretchOut) {
  TempDir d;
  // Paused from 6 s to 9 s of an 11 s session, by its own pause button.
  std::ofstream(d / "in.txt") << "6.0 click PauseButton\n9.0 click ResumeButton\n";
  const Result live = Skyloop("--scene FirstCompo --headless --seconds 11 --input " + d / "in.txt" + " --save-replay " +
                              d / "s.replay");
  ASSERT_EQ(live.code, 0) << live.out;
  const Result plain = Skyloop("--replay " + d / "s.replay" + " --record " + d / "plain" + " --headless --frame-every 15");
  ASSERT_EQ(plain.code, 0) << plain.out;
  const Result bare =
      Skyloop("--replay " + d / "s.replay" + " --no-controls --record " + d / "bare" + " --headless --frame-every 15");
  ASSERT_EQ(bare.code, 0) << bare.out;
  // 11 s at 60 frames a second, every 15th: 44 frames; without the 3 s paused, 32.
  EXPECT_EQ(FrameFiles(d / "plain").size(), 44u);
  EXPECT_EQ(FrameFiles(d / "bare").size(), 32u);
  // The sound, 16-bit stereo: 3 s shorter too.
  const auto seconds = [](const std::string& wav) { return (static_cast<double>(fs::file_size(wav)) - 44) / (48000 * 4); };
  EXPECT_NEAR(seconds(d / "plain/audio.wav") - seconds(d / "bare/audio.wav"), 3.0, 0.05);
  // Before the pause, the same moment differs only where the buttons were: the top right corner.
  const std::string a = ReadFile(d / "plain/frames/000010.png"), b = ReadFile(d / "bare/frames/000010.png");
  EXPECT_NE(a, b) << "the buttons were drawn all the same";
}

// A window session's replay has steps that follow the machine (here 20 frames a second): its video keeps
// the pace of its sound, whatever the stream's own frame rate.
TEST(Replay, AVideoOfAReplayWithVaryingStepsKeepsThePaceOfItsSound) {
  SKYTEST_NEEDS_TOOL(HasCommand("ffmpeg") && HasCommand("ffprobe"), "ffmpeg is not installed");
  TempDir d;
  // A real session supplies a valid header, so the test has to write only the part that differs:
  // the steps.
  ASSERT_EQ(Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1 --save-replay " + d / "fixed.replay").code, 0);
  std::string header = ReadFile(d / "fixed.replay");
  // Keeps the first line with its newline. With no newline at all, npos + 1 wraps to 0, the header
  // becomes empty and the ASSERT below fails.
  header = header.substr(0, header.find('\n') + 1);
  const auto fixed = header.find("\"fixedStep\":true");
  ASSERT_NE(fixed, std::string::npos) << header;
  // The text being replaced, "fixedStep":true with its quotes, is 16 characters long.
  header.replace(fixed, 16, "\"fixedStep\":false");
  // One line at frame 0 carries the lengths of all 60 steps. At 0.05 seconds each they last 3
  // seconds, whereas 60 frames at a fixed 60 a second would last only 1, so a video that ignored
  // the steps would be far too short.
  std::string steps = "{\"f\":0,\"steps\":[";
  for (int i = 0; i < 60; ++i) steps += i ? ",0.05" : "0.05";
  steps += "]}\n";
  // The text closes with the opening of an end line, where a saved replay has its own, and WithEnd
  // is given the frame count for it. The 60 must agree with the number of steps above.
  std::ofstream(d / "varying.replay", std::ios::binary) << WithEnd(header + steps + "{\"check\"", "\"frames\":60");
  const Result r = Skyloop("--headless --replay " + d / "varying.replay" + " --video " + d / "v.mp4");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + d / "v.mp4" + " > " +
                          d / "probe.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(d / "probe.txt");
  std::string line;
  int streams = 0;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // Picture and sound are held to the same 3 seconds, which is what keeping pace means here.
    EXPECT_NEAR(std::atof(line.c_str() + comma + 1), 3.0, 0.1) << line;
    ++streams;
  }
  EXPECT_EQ(streams, 2);
}

TEST(Replay, AReplayThatClaimsMoreThanItCanHoldIsRefusedWhateverItsChecksum) {
  TempDir d;
  std::ofstream(d / "in.txt") << "0.1 tap Moon\n";
  ASSERT_EQ(Skyloop("--headless --no-draw --scene Sandbox --seconds 0.2 --input " + d / "in.txt" + " --save-replay " +
                    d / "ok.replay")
                .code,
            0);
  const std::string good = ReadFile(d / "ok.replay");
  const std::string body = good.substr(0, good.rfind("{\"check\""));
  const std::string header = body.substr(0, body.find('\n') + 1);
  const std::string rest = body.substr(header.size());
  auto withHeader = [&](const std::string& from, const std::string& to) {
    std::string h = header;
    const auto at = h.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    h.replace(at, from.size(), to);
    return WithEnd(h + rest + "{\"check\"", "\"frames\":12");
  };
  std::string deep = "{\"f\":1,\"e\":\"move\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  struct Case {
    std::string name, text, message;
  };
  const std::vector<Case> cases = {
      {"a trillion frames", WithEnd(good, "\"frames\":1000000000000"), "claims 1000000000000 frames"},
      {"the largest count", WithEnd(good, "\"frames\":18446744073709551615"), "claims 18446744073709551615 frames"},
      {"negative frames", WithEnd(good, "\"frames\":-1"), "expected a whole number of 0 or more"},
      {"a step of 1e-300", withHeader("\"step\":0.016666666666666666", "\"step\":1e-300"), "the step is out of range"},
      {"a negative seed", withHeader("\"seed\":1", "\"seed\":-1"), "expected a whole number of 0 or more, found -1"},
      {"a huge size", withHeader("\"size\":[540,1170]", "\"size\":[4294967836,1170]"), "out of range (16 to 8192)"},
      {"frame steps in a fixed-step replay",
       WithEnd(header + "{\"f\":0,\"steps\":[0.1]}\n" + rest + "{\"check\"", "\"frames\":12"), "frame steps in a replay of fixed steps"},
      {"a tap far off the screen", WithEnd(header + "{\"e\":\"press\",\"f\":1,\"id\":0,\"touch\":false,\"x\":1e300,\"y\":5}\n" + rest + "{\"check\"", "\"frames\":12"),
       "a position out of range"},
      {"a finger number beyond int", WithEnd(header + "{\"e\":\"press\",\"f\":1,\"id\":99999999999,\"touch\":true,\"x\":1,\"y\":5}\n" + rest + "{\"check\"", "\"frames\":12"),
       "the finger number 99999999999 is out of range"},
      {"a line nested 100000 deep", WithEnd(header + deep + rest + "{\"check\"", "\"frames\":12"), "nest deeper than 128 levels"},
      {"a line of 2 MiB", WithEnd(header + "{\"f\":1,\"e\":\"focus\",\"value\":true,\"pad\":\"" + std::string(2 << 20, 'x') + "\"}\n" + rest + "{\"check\"", "\"frames\":12"),
       "a line longer than 1 MiB"},
      {"an audio clock step of a day",
       WithEnd(header + "{\"f\":0,\"audio\":[0,4147200000]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "an audio clock step out of range"},
      {"one audio clock reading for a frame",
       WithEnd(header + "{\"f\":0,\"audio\":[5]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "\"audio\" is not a list of two readings a frame"},
      {"audio clock readings past the last frame",
       WithEnd(header + "{\"f\":0,\"audio\":[" + [] {
         std::string v = "0";
         for (int i = 1; i < 26; ++i) v += ",800";
         return v;
       }() + "]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "audio clock entries after the last frame"},
      {"a block that took no command", WithEnd(header + "{\"f\":0,\"taken\":[64,1,64,0]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "a commands-taken entry out of range"},
      {"two entries for one block", WithEnd(header + "{\"f\":0,\"taken\":[64,1,0,1]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "a commands-taken entry out of range"},
      {"a block past any session", WithEnd(header + "{\"f\":0,\"taken\":[1099511627777,1]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "a commands-taken entry out of range"},
      {"half a commands-taken pair", WithEnd(header + "{\"f\":0,\"taken\":[64]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "\"taken\" is not a list of pairs"},
      {"commands-taken lines out of frame order",
       WithEnd(header + "{\"f\":5,\"taken\":[64,1]}\n{\"f\":4,\"taken\":[64,1]}\n" + rest + "{\"check\"", "\"frames\":12"),
       "commands-taken lines out of order"},
      {"commands taken in a replay of version 3",
       WithEnd(withHeader("\"version\":4", "\"version\":3").substr(0, header.size()) + "{\"f\":0,\"taken\":[64,1]}\n" + rest +
                   "{\"check\"",
               "\"frames\":12"),
       "a commands-taken line in a replay of version 3"},
      {"cut before its end", body, "stops before its end line"},
  };
  for (const auto& c : cases) {
    std::ofstream(d / "bad.replay", std::ios::binary) << c.text;
    const Result r = Skyloop("--headless --no-draw --replay " + d / "bad.replay", "timeout 120");
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.out.substr(0, 500);
    EXPECT_NE(r.out.find("the replay file is damaged"), std::string::npos) << c.name << ": " << r.out.substr(0, 500);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out.substr(0, 500);
  }
  // Larger than any replay can be (a sparse file: nothing is read).
  std::ofstream(d / "huge.replay") << good;
  fs::resize_file(d.path / "huge.replay", (256ull << 20) + 1);
  const Result huge = Skyloop("--headless --no-draw --replay " + d / "huge.replay");
  EXPECT_EQ(huge.code, 2);
  EXPECT_NE(huge.out.find("larger than a replay can be"), std::string::npos) << huge.out;
  // The same file with its own end plays.
  EXPECT_EQ(Skyloop("--headless --no-draw --replay " + d / "ok.replay").code, 0);
}

// The "memory:" line logged at a run time of at least `seconds`: its frame, or -1.
long long FrameAtRunTime(const std::string& log, double seconds) {
  // Callers poll this while the session is still writing its log, so it reads complete lines only.
  for (const auto& j : ReadCompleteLines(log)) {
    const std::string text = j.value("text", "");
    const auto at = text.rfind(", at ");
    // The marker ", at " is five characters long, so atof starts at the number behind it and stops
    // at the first character that does not belong to it. The first line late enough wins, which
    // gives the earliest logged frame at or after that time.
    if (text.rfind("memory:", 0) == 0 && at != std::string::npos && std::atof(text.c_str() + at + 5) >= seconds)
      return j["frame"].get<long long>();
  }
  return -1;
}

// Lists whatever is in the folder, sorted, so that comparing it with an exact list also reveals
// files that should have gone.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Replay, AWindowSessionKilledOutrightIsRecoveredAtTheNextStartBesideTheOthers) {
  TempDir d;
  const std::string env = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + d / "data";
  const std::string kept = d / "data/skyloop";
  // Two finished sessions first: last.replay and previous.replay.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Skyloop("--scene Sandbox --seconds 0.3", env).code, 0);
  const std::string last = ReadFile(kept + "/last.replay"), previous = ReadFile(kept + "/previous.replay");
  ASSERT_FALSE(last.empty());
  ASSERT_FALSE(previous.empty());

  Background bg("--scene Sandbox --seconds 100000 --memory-every 0.5 --log " + d / "killed.jsonl", env, d / "killed.txt");
  ASSERT_TRUE(WaitFor([&] { return FrameAtRunTime(d / "killed.jsonl", 2.0) >= 0 || !bg.Running(); }, 120))
      << ReadFile(d / "killed.txt");
  bg.Signal(SIGKILL);
  EXPECT_EQ(bg.Wait(30), 128 + SIGKILL);
  const long long secondAgo = FrameAtRunTime(d / "killed.jsonl", 1.0);
  ASSERT_GT(secondAgo, 0);

  const Result next = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1 --log " + d / "next.jsonl", env);
  ASSERT_EQ(next.code, 0) << next.out;
  std::string recovered;
  for (const auto& j : ReadLines(d / "next.jsonl")) {
    const std::string text = j.value("text", "");
    const std::string said = "recovered the replay of an interrupted session as ";
    if (text.rfind(said, 0) == 0) recovered = text.substr(said.size(), text.find(':', said.size()) - said.size());
  }
  ASSERT_FALSE(recovered.empty()) << next.out;
  EXPECT_EQ(fs::path(recovered).parent_path(), fs::path(kept));
  EXPECT_EQ(fs::path(recovered).filename().string().rfind("recovered-", 0), 0u) << recovered;
  // (and the window runs' log beside them)
  EXPECT_EQ(FilesIn(kept), (std::vector<std::string>{"last.replay", "previous.replay",
                                                     fs::path(recovered).filename().string(), "skyloop.log"}))
      << "no journal is left";
  EXPECT_TRUE(ReadFile(kept + "/last.replay") == last) << "last.replay is untouched";
  EXPECT_TRUE(ReadFile(kept + "/previous.replay") == previous) << "previous.replay is untouched";

  // It plays, and holds every frame up to a second before the kill.
  const Result play = Skyloop("--headless --no-draw --replay " + recovered + " --log " + d / "play.jsonl");
  ASSERT_EQ(play.code, 0) << play.out;
  const auto lines = ReadLines(d / "play.jsonl");
  ASSERT_FALSE(lines.empty());
  const std::string stopped = lines.back().value("text", "");
  ASSERT_EQ(stopped.rfind("skyloop stopped after ", 0), 0u) << stopped;
  EXPECT_GE(std::atoll(stopped.c_str() + 22), secondAgo) << stopped;
  // A second start finds nothing more to recover.
  ASSERT_EQ(Skyloop("--headless --no-draw --scene Sandbox --seconds 0.1", env).code, 0);
  EXPECT_EQ(FilesIn(kept).size(), 4u);
}

TEST(Replay, CopiesRunningAtOnceEachKeepTheirSessionAndDamageNoReplay) {
  TempDir d;
  const std::string env = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + d / "data";
  const std::string kept = d / "data/skyloop";
  std::string before;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Background a("--scene Sandbox --seconds 1", env, d / "a.txt");
    Background b("--scene Sandbox --seconds 1", env, d / "b.txt");
    ASSERT_EQ(a.Wait(120), 0) << ReadFile(d / "a.txt");
    ASSERT_EQ(b.Wait(120), 0) << ReadFile(d / "b.txt");
    // Beside the replays, the log both copies added their lines to.
    EXPECT_EQ(FilesIn(kept), (std::vector<std::string>{"last.replay", "previous.replay", "skyloop.log"}));
    for (const char* name : {"/last.replay", "/previous.replay"}) {
      const Result r = Skyloop("--headless --no-draw --replay " + kept + name);
      EXPECT_EQ(r.code, 0) << name << ": " << r.out;
    }
    // Both are this round's sessions: the two copies, one after the other.
    const std::string last = ReadFile(kept + "/last.replay"), previous = ReadFile(kept + "/previous.replay");
    EXPECT_FALSE(last == previous);
    EXPECT_FALSE(previous == before) << "the older session of the round went";
    before = last;
  }
}

}  // namespace

namespace {

// A replay that is not a regular file, or whose lines nest past the JSON depth, is refused at once.
TEST(Replay, FifosAndDeeplyNestedLinesAreRefusedWithoutWaitingOrCrashing) {
  TempDir d;
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does. A program that simply opened it would hang until the timeout of 20 seconds.
  ASSERT_EQ(mkfifo((d / "fifo.replay").c_str(), 0600), 0);
  // The brackets are never closed, but the error must come at column 129, the first bracket beyond
  // the 128 levels permitted, and not at the end of the line.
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

// What a replay plays back of a window session: its frames run on the steps they had, and the audio
// engine's callbacks (beats, bars, ends) reached the game on the sound card's clock, a few frames
// away from where a re-render delivers them. Autoplay draws from the shared random generator on
// those callbacks, so one callback on another frame is another composition from there on. A headless
// run on a jittered audio clock stands in for the sound card (--audio-jitter: the engine renders
// ahead of the frames by up to 9 frames at random, renders on while a frame's game code runs, takes
// each command up to a frame late, and delivers by that clock): kept as a mix at 18 s, the mix and
// the session's replay play back headless with every autoplay choice, every frame and every sample
// of the session.
TEST(Replay, ASessionOnAJitteredAudioClockReplaysItsAutoplayChoicesFramesAndSound) {
  TempDir d;
  std::ofstream(d / "in.txt") << "18.0 click KeepMixButton\n";
  const std::string env = "XDG_DATA_HOME=" + d / "data" + " XDG_CONFIG_HOME=" + d / "config";
  const std::string common = " --size 135x292 --log ";
  const Result live = Skyloop("--headless --scene " + std::string(kScene) + " --autoplay --seed 5 --seconds 20 " +
                                  "--audio-jitter 9 --input " + d / "in.txt" + " --frame-hashes " + d / "live.txt" +
                                  " --record " + d / "live" + " --save-replay " + d / "session.replay" + common +
                                  d / "live.jsonl",
                              env);
  ASSERT_EQ(live.code, 0) << live.out;
  std::vector<fs::path> mixes;
  for (const auto& e : fs::directory_iterator(d.path / "data/skyloop/mixes"))
    if (e.path().extension() == ".replay") mixes.push_back(e.path());
  ASSERT_EQ(mixes.size(), 1u) << live.out;

  // The autoplay choices of a log, with their frames; and the audio data of a recording.
  auto choices = [](const std::string& log, uint64_t below) {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const json& l : ReadLines(log))
      if (l.value("text", "").rfind("Instr = ", 0) == 0 && l.value("frame", uint64_t{0}) < below)
        out.emplace_back(l.value("frame", uint64_t{0}), l.value("text", ""));
    return out;
  };
  auto samples = [](const std::string& wav) {
    const std::string w = ReadFile(wav);
    const size_t data = w.find("data");
    return data == std::string::npos ? std::string() : w.substr(data + 8);
  };
  const auto liveHashes = ReadFile(d / "live.txt");
  const std::string liveSound = samples(d / "live/audio.wav");
  ASSERT_GT(liveSound.size(), 1000u);

  struct Played {
    std::string name, replay;
  };
  for (const Played& p : {Played{"the mix", mixes[0].string()}, Played{"the session's replay", d / "session.replay"}}) {
    SCOPED_TRACE(p.name);
    const std::string tag = p.name == "the mix" ? "mix" : "all";
    const Result r = Skyloop("--headless --replay " + p.replay + " --frame-hashes " + d / (tag + ".txt") + " --record " +
                                 d / tag + common + d / (tag + ".jsonl"),
                             env);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string hashes = ReadFile(d / (tag + ".txt"));
    ASSERT_GT(hashes.size(), 100u);
    const uint64_t frames = static_cast<uint64_t>(std::count(hashes.begin(), hashes.end(), '\n'));
    const std::string same = liveHashes.substr(0, hashes.size());
    if (same != hashes) {
      size_t at = 0;
      while (at < hashes.size() && same[at] == hashes[at]) ++at;
      const size_t line = hashes.rfind('\n', at) == std::string::npos ? 0 : hashes.rfind('\n', at) + 1;
      ADD_FAILURE() << "the frame hashes part at: " << hashes.substr(line, hashes.find('\n', line) - line)
                    << " (the session had " << same.substr(line, same.find('\n', line) - line) << ")";
    }
    const auto played = choices(d / (tag + ".jsonl"), frames), wanted = choices(d / "live.jsonl", frames);
    EXPECT_GE(wanted.size(), 6u) << "autoplay made its choices";
    EXPECT_EQ(played, wanted);
    const std::string sound = samples(d / (tag + "/audio.wav"));
    ASSERT_GT(sound.size(), liveSound.size() / 2);
    EXPECT_TRUE(liveSound.compare(0, sound.size(), sound) == 0) << "every sample of the session, in order";
  }

  // The same session as the version before wrote it (no commands-taken lines) still plays, by its
  // audio clock readings alone.
  std::istringstream lines(ReadFile(d / "session.replay"));
  std::string older, line, end;
  while (std::getline(lines, line)) {
    if (line.rfind("{\"check\"", 0) == 0) end = line.substr(line.find("\"frames\""));
    else if (line.find("\"taken\":") == std::string::npos) older += line + "\n";
  }
  const auto version = older.find("\"version\":4");
  ASSERT_NE(version, std::string::npos);
  older.replace(version, 11, "\"version\":3");
  ASSERT_FALSE(end.empty());
  std::ofstream(d / "older.replay") << WithEnd(older + "{\"check\"", end.substr(0, end.size() - 1));
  const Result r = Skyloop("--headless --no-draw --replay " + d / "older.replay" + common + d / "older.jsonl", env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_GE(choices(d / "older.jsonl", UINT64_MAX).size(), 6u) << r.out;
}

}  // namespace
