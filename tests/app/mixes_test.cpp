// My mixes through the skyloop executable: a composition's keep button writes a mix (its replay, a
// thumbnail, what the list shows) that the replay loader plays anywhere; the menu's list renames,
// deletes and refuses what cannot be watched; the limit asks before the oldest goes; a video comes
// out of the list as an MP4.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "common/required_tools.h"
#include "engine/gfx/png_io.h"

namespace {
using namespace skytest;
using nlohmann::json;

// A session in the first composition, from the menu: a few instruments, then the keep button.
constexpr const char* kKeepScript =
    "0.3 click PlayButton\n"
    "6.5 tap pianovintage\n"
    "7.0 tap kick\n"
    "7.5 tap low\n"
    "9.0 click KeepMixButton\n"
    "9.0 quit\n";

// A private home folder for one test: Env() points the game's data, config and video folders into
// one temporary directory. Each Run is a new process, but all runs of the same Home share those
// folders, so a mix kept in one run is in the list of the next.
struct Home {
  TempDir dir;
  std::string Env() const {
    return "XDG_DATA_HOME=" + dir / "data" + " XDG_CONFIG_HOME=" + dir / "config" + " XDG_VIDEOS_DIR=" + dir / "videos";
  }
  fs::path Mixes() const { return dir.path / "data" / "skyloop" / "mixes"; }
  // Returns the file names without extension of the mixes that have a file of type `ext`, sorted.
  // With `ec` the iterator doesn't throw when the folder does not exist, so a home with no mixes
  // gives an empty list. Ids start with the date and time, so the sorted order is also the order
  // of keeping and back() is the newest.
  std::vector<std::string> Ids(const std::string& ext = ".replay") const {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Mixes(), ec))
      if (e.path().extension() == ext) ids.push_back(e.path().stem().string());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  Result Run(const std::string& script, const std::string& args) const {
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before the game starts. Each run overwrites the script of the one before.
    std::ofstream(dir / "in.txt") << script;
    return Skyloop("--headless --input " + dir / "in.txt" + " " + args, Env());
  }
  /// Keeps one mix (no drawing: fast, and without a thumbnail unless `draw`).
  std::string Keep(bool draw = false) const {
    // The session's own replay goes next to the data folder, not into Mixes(), so Ids() does not
    // count it as a mix.
    const Result r =
        Run(kKeepScript, std::string(draw ? "" : "--no-draw ") + "--save-replay " + dir / "session.replay");
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. A failed
    // keep returns "", which callers check before they build paths from the id.
    EXPECT_EQ(r.code, 0) << r.out;
    const auto ids = Ids();
    EXPECT_FALSE(ids.empty()) << r.out;
    return ids.empty() ? "" : ids.back();
  }
  json Meta(const std::string& id) const { return json::parse(ReadFile((Mixes() / (id + ".json")).string())); }
};

// Joins the "text" of each line of a JSON-lines log, so that a test can search the messages with
// find(). A line without "text" adds an empty line, and a log that cannot be opened gives an empty
// string.
std::string Logged(const std::string& file) {
  std::string out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out += json::parse(line).value("text", "") + "\n";
  return out;
}

TEST(Mixes, AKeptMixIsAReplayOfTheSessionWithWhatTheListShows) {
  Home h;
  const std::string id = h.Keep(/*draw=*/true);
  ASSERT_FALSE(id.empty());
  // Eight digits of date, a dash and six of time, as in 20000101-000001: 8 + 1 + 6 = 15.
  EXPECT_EQ(id.size(), 15u) << "named after the date and time it was kept: " << id;

  const json meta = h.Meta(id);
  EXPECT_EQ(meta["format"], "skyloop-mix");
  EXPECT_EQ(meta["name"], meta["kept"]) << "no name typed: the date and time";
  EXPECT_EQ(meta["compositions"], json::array({"FirstCompo"}));
  // From the first composition on (the menu's 0.3 s are not part of it) up to the keep.
  EXPECT_NEAR(meta["seconds"].get<double>(), 9.0 - 0.3, 0.1);
  // Unlike the seconds, the frames count the menu too, since the replay starts there: 9.0 s at 60
  // a second is 540, and one more makes 541.
  EXPECT_EQ(meta["frames"], 541);

  // The replay is the whole session up to the keep, the keep's answer included, and the loader
  // plays it.
  const auto lines = ReadLines((h.Mixes() / (id + ".replay")).string());
  // Guards front() and back() below: the first line is the header with the starting scene, the
  // last one the end with the frame count.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["scene"], "Menu");
  EXPECT_EQ(lines.back()["frames"], 541);
  bool answered = false;
  // The lines of a replay have different keys, so value() with a default is used here: it lets
  // lines without "fact" pass, where a plain lookup would not.
  for (const auto& l : lines) answered = answered || (l.value("fact", "") == "keep" && l.value("value", "") == "kept");
  EXPECT_TRUE(answered);
  const Result play = Skyloop("--headless --no-draw --replay " + (h.Mixes() / (id + ".replay")).string(), h.Env());
  EXPECT_EQ(play.code, 0) << play.out;

  // The thumbnail: a small portrait frame of the city.
  std::vector<uint8_t> rgba;
  int w = 0, hgt = 0;
  ASSERT_TRUE(sky::gfx::ReadPng((h.Mixes() / (id + ".png")).string(), rgba, &w, &hgt));
  // A fifth of the 540x1170 window on each side: 540 / 5 = 108 and 1170 / 5 = 234.
  EXPECT_EQ(w, 108);
  EXPECT_EQ(hgt, 234);
  std::set<uint32_t> colours;
  // Samples every 37th pixel of four bytes, 684 of the 25272, and packs red, green and blue into
  // one number, leaving out alpha. As 37 has no factor in common with the width of 108, the
  // samples move across the columns instead of staying in a few.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4 * 37) colours.insert(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16);
  EXPECT_GT(colours.size(), 20u) << "a picture, not a flat image";
}

TEST(Mixes, TheKeepButtonWorksFromThePauseScreen) {
  Home h;
  // The script never resumes the game: it pauses at 7.0, keeps at 8.0 and quits at 8.5, so the mix
  // has to be written during the pause.
  const Result r = h.Run(
      "0.3 click PlayButton\n6.5 tap kick\n7.0 click PauseButton\n8.0 click KeepMixButton\n"
      "8.5 quit\n",
      "--no-draw --save-replay " + h.dir / "s.replay" + " --log " + h.dir / "log.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(h.Ids().size(), 1u) << Logged(h.dir / "log.jsonl");
  EXPECT_NE(Logged(h.dir / "log.jsonl").find("mix kept"), std::string::npos) << "written while the game is paused";
}

TEST(Mixes, AMixPlaysInAWindowOfItsOwnSizeOnly) {
  Home h;
  const std::string id = h.Keep();
  ASSERT_FALSE(id.empty());
  const Result r = h.Run("0.2 click MixesButton\n0.5 click PanelMixes/Row0/Hit\n0.8 quit\n",
                         "--no-draw --size 600x1300 --dump " + h.dir / "dump.jsonl" +
                             " --dump-every 1 --dump-only Text --log " + h.dir / "log.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Logged(h.dir / "log.jsonl").find("watching the mix"), std::string::npos);
  std::string status;
  // The dump has the texts of every frame, so each match overwrites the one before and the status
  // at the end of the run is what remains.
  for (const auto& l : ReadLines(h.dir / "dump.jsonl"))
    if (l["object"] == "PanelMixes/Status") status = l["fields"]["text"];
  EXPECT_EQ(status, "CANNOT WATCH IT: recorded at 540x1170; this window is 600x1300");
}

TEST(Mixes, AMixCopiedElsewhereIsRefusedWhereTheContentDiffersAndSaysSoInTheList) {
  Home h;
  const std::string id = h.Keep();
  ASSERT_FALSE(id.empty());
  // Another machine's content: one scene changed.
  const fs::path other = h.dir.path / "content";
  fs::copy(SKYLOOP_CONTENT_DIR, other, fs::copy_options::recursive);
  // A space after the end of the JSON leaves the scene valid and its meaning unchanged. Only the
  // bytes of the content differ, so the refusal comes from comparing the content and not from a
  // scene that fails to load.
  std::ofstream(other / "scenes" / "Sandbox.json", std::ios::app) << " ";
  const std::string mix = (h.Mixes() / (id + ".replay")).string();
  const Result r = Skyloop("--headless --no-draw --replay " + mix + " --content " + other.string(), h.Env());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("the replay was recorded with other content"), std::string::npos) << r.out;

  // The list of that machine shows it as such: its row says why, and it cannot be watched.
  const Result list = h.Run("0.2 click MixesButton\n0.5 click PanelMixes/Row0/Hit\n0.6 quit\n",
                            "--no-draw --content " + other.string() + " --dump " + h.dir / "dump.jsonl" +
                                " --dump-every 1 --dump-only Text --log " + h.dir / "log.jsonl");
  // A mix that cannot be watched is no error of the run: the list shows the reason and the game
  // goes on to its normal end, while --replay above ends with 2.
  ASSERT_EQ(list.code, 0) << list.out;
  std::string route, info;
  for (const auto& l : ReadLines(h.dir / "dump.jsonl")) {
    if (l["object"] == "PanelMixes/Row0/Hit/Route") route = l["fields"]["text"];
    if (l["object"] == "PanelMixes/Row0/Hit/Info") info = l["fields"]["text"];
  }
  EXPECT_EQ(route, "the replay was recorded with other content");
  EXPECT_EQ(info, "cannot be watched here:");
  EXPECT_EQ(Logged(h.dir / "log.jsonl").find("watching the mix"), std::string::npos);
}

TEST(Mixes, TheListRenamesAndDeletesItsMixes) {
  Home h;
  const std::string id = h.Keep();
  ASSERT_FALSE(id.empty());
  std::string rename = "0.2 click MixesButton\n0.5 click PanelMixes/Row0/RenameButton\n";
  // The field opens with the current name, the date and time. It has to be emptied first, because
  // any character left over would show up in the name compared below.
  for (int i = 0; i < 20; ++i) rename += "0.6 key Backspace\n";
  // One space ends the word "type"; the second one and the one after "drive" belong to the typed
  // text, which is how the trimming is tested.
  rename += "0.7 type  Night drive \n0.8 key Enter\n1.0 quit\n";
  ASSERT_EQ(h.Run(rename, "--no-draw").code, 0);
  EXPECT_EQ(h.Meta(id)["name"], "Night drive") << "kept trimmed";

  // Delete asks first: "keep it" keeps it, "delete" removes every file of the mix.
  ASSERT_EQ(h.Run("0.2 click MixesButton\n0.4 click PanelMixes/Row0/DeleteButton\n"
                  "0.6 click PanelMixes/ConfirmDelete/NoButton\n1.0 quit\n",
                  "--no-draw")
                .code,
            0);
  EXPECT_EQ(h.Ids(), std::vector<std::string>{id});
  ASSERT_EQ(h.Run("0.2 click MixesButton\n0.4 click PanelMixes/Row0/DeleteButton\n"
                  "0.6 click PanelMixes/ConfirmDelete/YesButton\n1.0 quit\n",
                  "--no-draw")
                .code,
            0);
  EXPECT_TRUE(h.Ids().empty());
  // The metadata has to go with the replay. This mix was kept without drawing, so it has no
  // thumbnail to look for.
  EXPECT_TRUE(h.Ids(".json").empty());
}

TEST(Mixes, AtTheLimitKeepingAsksToDeleteTheOldest) {
  Home h;
  const std::string first = h.Keep();
  ASSERT_FALSE(first.empty());
  // 250 mixes, more than the limit (copied in from elsewhere, say), the oldest one kept a year ago; one
  // of them with notes whose "format" is not text.
  const json meta = h.Meta(first);
  for (int i = 1; i < 250; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20000101-%06d", i);
    fs::copy_file(h.Mixes() / (first + ".replay"), h.Mixes() / (std::string(id) + ".replay"));
    json m = meta;
    m["keptUnix"] = meta["keptUnix"].get<long long>() - 86400LL * (400 - i);
    if (i == 100) m["format"] = 1;
    std::ofstream(h.Mixes() / (std::string(id) + ".json")) << m.dump();
  }
  ASSERT_EQ(h.Ids().size(), 250u);
  const std::string script = std::string(kKeepScript).substr(0, std::string(kKeepScript).find("9.0 quit"));

  // Not kept: nothing goes.
  Result r = h.Run(script + "9.5 click KeepMix/KeepMixConfirm/CancelButton\n9.6 quit\n",
                   "--no-draw --save-replay " + h.dir / "s.replay" + " --log " + h.dir / "a.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(h.Ids().size(), 250u);
  EXPECT_TRUE(fs::exists(h.Mixes() / "20000101-000001.replay"));
  EXPECT_EQ(Logged(h.dir / "a.jsonl").find("no active button"), std::string::npos) << "the question was asked";

  // Kept: the oldest made room.
  r = h.Run(script + "9.5 click KeepMix/KeepMixConfirm/DeleteOldestButton\n9.6 quit\n",
            "--no-draw --save-replay " + h.dir / "s.replay" + " --log " + h.dir / "b.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(h.Ids().size(), 250u) << "one kept, one deleted: the one the question was about";
  EXPECT_FALSE(fs::exists(h.Mixes() / "20000101-000001.replay")) << "the oldest is gone";
  EXPECT_FALSE(fs::exists(h.Mixes() / "20000101-000001.json"));
  EXPECT_TRUE(fs::exists(h.Mixes() / "20000101-000002.replay"));
  EXPECT_NE(Logged(h.dir / "b.jsonl").find("mix kept"), std::string::npos);
}

bool HaveFfmpeg() { return skytest::HasCommand("ffmpeg") && skytest::HasCommand("ffprobe"); }

TEST(Mixes, AVideoOfAMixIsAnMp4OfThePhonesSizeInTheVideosFolder) {
  SKYTEST_NEEDS_TOOL(HaveFfmpeg(), "ffmpeg is not installed");
  Home h;
  const std::string id = h.Keep();
  ASSERT_FALSE(id.empty());
  // A headless run waits for the video before it ends.
  const Result r = h.Run("0.2 click MixesButton\n0.5 click PanelMixes/Row0/VideoButton\n1.0 quit\n",
                         "--no-draw --log " + h.dir / "log.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  std::vector<fs::path> videos;
  for (const auto& e : fs::directory_iterator(h.dir.path / "videos")) videos.push_back(e.path());
  ASSERT_EQ(videos.size(), 1u) << "only the video, no partial file: " << Logged(h.dir / "log.jsonl");
  // rfind with position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(videos[0].filename().string().rfind("skyloop-", 0), 0u) << videos[0];
  EXPECT_EQ(videos[0].extension(), ".mp4");
  const std::string probe = h.dir / "probe.txt";
  // Prints one line per stream with the duration last, such as h264,video,540,1170,8.7. The audio
  // line has no width or height, so its duration follows "audio" directly.
  ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,duration -of "
                         "csv=p=0 '" +
                         videos[0].string() + "' > " + probe)
                            .c_str()),
            0);
  std::ifstream in(probe);
  std::string line, streams;
  const double seconds = h.Meta(id)["seconds"].get<double>();
  while (std::getline(in, line)) {
    streams += line + "\n";
    // Takes what follows the last comma, which is the duration for both kinds of stream, so
    // picture and sound are each held to the length of the mix.
    const double d = std::atof(line.substr(line.rfind(',') + 1).c_str());
    EXPECT_NEAR(d, seconds, 0.2) << "the mix from its first composition on: " << line;
  }
  EXPECT_NE(streams.find("h264,video,540,1170"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;
}

TEST(Mixes, WithoutFfmpegTheVideoButtonSaysSo) {
  Home h;
  const std::string id = h.Keep();
  ASSERT_FALSE(id.empty());
  // The script is written here and not by Run, because this run needs its own PATH after the usual
  // environment. It only opens the list: the label must tell without a click on the button.
  std::ofstream(h.dir / "in.txt") << "0.2 click MixesButton\n0.5 quit\n";
  // A PATH with no ffmpeg on it.
  const Result r = Skyloop("--headless --no-draw --input " + h.dir / "in.txt" + " --dump " + h.dir / "dump.jsonl" +
                               " --dump-every 1 --dump-only Text",
                           h.Env() + " PATH=" + h.dir / "empty");
  ASSERT_EQ(r.code, 0) << r.out;
  std::string label;
  for (const auto& l : ReadLines(h.dir / "dump.jsonl"))
    if (l["object"] == "PanelMixes/Row0/VideoButton/Label") label = l["fields"]["text"];
  EXPECT_EQ(label, "NO FFMPEG");
}

TEST(Mixes, ACancelledVideoLeavesNothingBehind) {
  SKYTEST_NEEDS_TOOL(HaveFfmpeg(), "ffmpeg is not installed");
  Home h;
  ASSERT_FALSE(h.Keep().empty());
  const Result r = h.Run(
      "0.2 click MixesButton\n0.5 click PanelMixes/Row0/VideoButton\n"
      "0.6 click PanelMixes/CancelButton\n1.0 quit\n",
      "--no-draw --log " + h.dir / "log.jsonl");
  ASSERT_EQ(r.code, 0) << r.out;
  // Shows that the cancel came while the video was still being made; an empty folder alone would
  // not tell that from a video that never started.
  EXPECT_NE(Logged(h.dir / "log.jsonl").find("video cancelled"), std::string::npos);
  std::error_code ec;
  // With `ec` a missing folder gives false instead of throwing, so this passes only when the
  // folder was made and nothing is left in it.
  EXPECT_TRUE(fs::is_empty(h.dir.path / "videos", ec)) << "the partial video is removed";
}


// An ffmpeg that stands in for the real one on the PATH: the first run (the frames, from standard
// input) takes them all and writes a little; the second (the sound added) does `mux`.
void FakeFfmpeg(const Home& h, const std::string& mux) {
  fs::create_directories(h.dir.path / "bin");
  std::ofstream(h.dir / "bin/ffmpeg") << "#!/bin/sh\n"
                                         "for a; do out=$a; done\n"
                                         "case \" $* \" in *\" rawvideo \"*) cat > /dev/null; printf v > \"$out\"; exit 0;; esac\n"
                                      << mux << "\n";
  fs::permissions(h.dir / "bin/ffmpeg", fs::perms::owner_all);
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Mixes, AVideoThatCannotBeWrittenIsAFailureAndLeavesNoFile) {
  struct Case {
    const char* name;
    const char* mux;
    const char* said;
  };
  const Case cases[] = {
      {"a full disk that ffmpeg reports but its status does not",
       "printf x > \"$out\"; echo \"$out: No space left on device\" >&2; exit 0", "is full: free some space"},
      {"a full disk with ffmpeg's status", "printf x > \"$out\"; echo \"Error writing trailer: No space left on device\" >&2; exit 1",
       "is full: free some space"},
      {"ffmpeg failing", "printf x > \"$out\"; exit 1", "ffmpeg could not write"},
  };
  Home h;
  ASSERT_FALSE(h.Keep().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFfmpeg(h, c.mux);
    std::ofstream(h.dir / "in.txt") << "0.2 click MixesButton\n0.5 click PanelMixes/Row0/VideoButton\n1.0 quit\n";
    // A headless run waits for the video once its session is over: what it says then is on stderr.
    const Result r = Skyloop("--headless --no-draw --input " + h.dir / "in.txt",
                             h.Env() + " PATH=" + h.dir / "bin" + ":/usr/bin:/bin");
    EXPECT_NE(r.out.find("no video: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("video written"), std::string::npos) << r.out;
    EXPECT_EQ(FilesIn(h.dir.path / "videos"), std::vector<std::string>{}) << "nothing under the final name, nor a partial file";
  }
}

TEST(Mixes, AStopWhileTheVideoIsMuxedKeepsThePartWrittenAndSaysWhere) {
  Home h;
  ASSERT_FALSE(h.Keep().empty());
  // The stop comes from outside while ffmpeg adds the sound: this ffmpeg sends it to the game (its
  // parent's parent), then waits to be stopped, as a long mux does.
  FakeFfmpeg(h, "printf x > \"$out\"; kill -TERM $(cut -d' ' -f4 /proc/$PPID/stat); exec sleep 1000");
  fs::create_directories(h.dir.path / "tmp");
  std::ofstream(h.dir / "in.txt") << "0.2 click MixesButton\n0.5 click PanelMixes/Row0/VideoButton\n1.0 quit\n";
  const Result r = Skyloop("--headless --no-draw --input " + h.dir / "in.txt",
                           h.Env() + " TMPDIR=" + h.dir / "tmp" + " PATH=" + h.dir / "bin" + ":/usr/bin:/bin");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string& log = r.out;
  EXPECT_NE(log.find("no video: stopped before the video was finished: the part written is "), std::string::npos) << log;
  const auto videos = FilesIn(h.dir.path / "videos");
  ASSERT_EQ(videos.size(), 1u) << log;
  EXPECT_NE(videos[0].find("-cut-short"), std::string::npos) << videos[0];
  EXPECT_NE(log.find(videos[0]), std::string::npos) << log;
  EXPECT_EQ(FilesIn(h.dir.path / "tmp"), std::vector<std::string>{}) << "no unannounced temporary folder";
}

}  // namespace
