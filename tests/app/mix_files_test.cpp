// The mixes folder and the videos folder as files: how a mix is listed from what is on disk (a
// replay alone, damaged notes, a damaged replay), what a name may be, where videos go and what they
// are called.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "app/cli_support.h"
#include "app/mix_export.h"
#include "app/mix_store.h"

namespace {
using namespace skytest;

// Sets an environment variable for one scope.
class Env {
public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(MixFiles, TheVideosFolderIsTheOneTheDesktopNames) {
  TempDir d;
  const std::string home = d.path.string();
  Env h("HOME", home.c_str()), c("XDG_CONFIG_HOME", nullptr), v("XDG_VIDEOS_DIR", nullptr);
  EXPECT_EQ(skyloop::VideosFolder(), home + "/Videos") << "no setting: ~/Videos";
  fs::create_directories(d.path / ".config");
  std::ofstream(d.path / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_MUSIC_DIR=\"$HOME/Musique\"\n"
                                                          "XDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n";
  EXPECT_EQ(skyloop::VideosFolder(), home + "/Vid\u00e9os");
  {
    Env cfg("XDG_CONFIG_HOME", (home + "/elsewhere").c_str());
    EXPECT_EQ(skyloop::VideosFolder(), home + "/Videos") << "user-dirs.dirs is read where XDG_CONFIG_HOME says";
  }
  // Nothing in the file is run: a value that is not a path is no videos folder.
  std::ofstream(d.path / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$(rm -rf ~)\"\n";
  EXPECT_EQ(skyloop::VideosFolder(), home + "/Videos");
  Env set("XDG_VIDEOS_DIR", "/srv/films");
  EXPECT_EQ(skyloop::VideosFolder(), "/srv/films") << "the variable comes first";
}

TEST(MixFiles, AVideoIsNamedAfterItsMixAndNeverReplacesAnother) {
  TempDir d;
  const std::string folder = d.path.string();
  EXPECT_EQ(skyloop::MixVideoExport::VideoPath(folder, "Night drive \u266a"), folder + "/skyloop-Night-drive.mp4");
  EXPECT_EQ(skyloop::MixVideoExport::VideoPath(folder, "../../etc/passwd"), folder + "/skyloop-etc-passwd.mp4");
  EXPECT_EQ(skyloop::MixVideoExport::VideoPath(folder, "\u266a\u266a"), folder + "/skyloop-mix.mp4");
  std::ofstream(d / "skyloop-mix.mp4") << "x";
  EXPECT_EQ(skyloop::MixVideoExport::VideoPath(folder, "mix"), folder + "/skyloop-mix-2.mp4");
}

TEST(MixFiles, ANameIsOnePlainLineOfAtMost48Characters) {
  using skyloop::MixStore;
  EXPECT_EQ(MixStore::CleanName("  Night drive \t\n"), "Night drive");
  EXPECT_EQ(MixStore::CleanName("a\x1b[31mred"), "a[31mred");
  EXPECT_EQ(MixStore::CleanName("   "), "");
  std::string e;
  for (int i = 0; i < 60; ++i) e += "\u00e9";
  EXPECT_EQ(MixStore::CleanName(e), e.substr(0, 48 * 2)) << "cut by characters, never inside one";
}

TEST(MixFiles, TheListReadsWhatIsInTheFolder) {
  TempDir d;
  const fs::path mixes = d.path / "mixes";
  fs::create_directories(mixes);
  // A replay of a session, made by the real executable.
  const Result r =
      Skyloop("--headless --no-draw --scene Sandbox --seconds 2 --save-replay " + (mixes / "alone.replay").string());
  ASSERT_EQ(r.code, 0) << r.out;
  fs::copy_file(mixes / "alone.replay", mixes / "kept.replay");
  std::ofstream(mixes / "kept.json") << R"({"format":"skyloop-mix","version":1,"name":"Kept\nmix","keptUnix":2000000000,
    "seconds":"not a number","compositions":["FirstCompo","SecondCompo"]})";
  std::ofstream(mixes / "cut.replay") << ReadFile((mixes / "alone.replay").string()).substr(0, 60);
  std::ofstream(mixes / "notes.json") << "{}";  // notes without a replay are no mix
  std::ofstream(mixes / ".hidden.replay") << "x";

  skyloop::MixStore store(mixes.string(), SKYLOOP_CONTENT_DIR);
  EXPECT_EQ(store.Count(), 3);
  const auto list = store.Scan();
  ASSERT_EQ(list.size(), 3u);
  // Newest first: the one whose notes say 2033 comes before the two written now.
  EXPECT_EQ(list[0].id, "kept");
  EXPECT_EQ(list[0].meta.name, "Keptmix") << "one plain line";
  EXPECT_EQ(list[0].meta.compositions, (std::vector<std::string>{"FirstCompo", "SecondCompo"}));
  EXPECT_NEAR(list[0].meta.seconds, 2.0, 0.02) << "a damaged field costs that field: the length comes from the replay";
  EXPECT_TRUE(list[0].playable);
  for (size_t i = 1; i < 3; ++i) {
    if (list[i].id == "alone") {
      EXPECT_TRUE(list[i].playable);
      EXPECT_EQ(list[i].meta.name, "alone") << "a replay alone is listed under its file name";
      EXPECT_NEAR(list[i].meta.seconds, 2.0, 0.02);
    } else {
      EXPECT_EQ(list[i].id, "cut");
      EXPECT_FALSE(list[i].playable);
      EXPECT_EQ(list[i].problem.rfind("the replay file is damaged", 0), 0u) << list[i].problem;
    }
  }
  // The oldest first, for making room.
  const auto ids = store.IdsOldestFirst();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.back(), "kept");
  // Renaming writes notes for a replay that had none; removing takes every file of the mix.
  std::string error;
  ASSERT_TRUE(store.Rename("alone", "  Alone again ", error)) << error;
  EXPECT_EQ(nlohmann::json::parse(ReadFile((mixes / "alone.json").string()))["name"], "Alone again");
  EXPECT_FALSE(store.Rename("alone", "\n\t", error));
  ASSERT_TRUE(store.Remove("kept", error)) << error;
  EXPECT_FALSE(fs::exists(mixes / "kept.json"));
  EXPECT_EQ(store.Count(), 2);
  EXPECT_FALSE(store.Remove("kept", error));
}


// A replay of a short session, made once by the real executable.
const std::string& SessionReplay() {
  static TempDir d;
  static const std::string path = [] {
    const std::string p = (d.path / "s.replay").string();
    const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 1 --save-replay " + p);
    EXPECT_EQ(r.code, 0) << r.out;
    return p;
  }();
  return path;
}

// Notes damaged in every way a JSON value can be wrong: the mix is still listed, from its replay, and
// nothing throws (listing, the oldest first, renaming, deleting).
TEST(MixFiles, DamagedNotesCostTheirFieldsNeverTheMix) {
  struct Case {
    const char* name;
    const char* notes;
    const char* problem;  // what the row's notes problem starts with; "" for none
    bool notesUsed;       // whether the name in the notes is listed
  };
  const Case cases[] = {
      {"format a number", R"({"format":1,"name":"N"})", "\"format\" is not", false},
      {"format null", R"({"format":null,"name":"N"})", "\"format\" is not", false},
      {"format an object", R"({"format":{"a":1},"name":"N"})", "\"format\" is not", false},
      {"format a list", R"({"format":["skyloop-mix"],"name":"N"})", "\"format\" is not", false},
      {"no format", R"({"name":"N"})", "\"format\" is not", false},
      {"a list, not an object", R"([1,2,3])", "not a JSON object", false},
      {"not JSON", "{\"format\":", "not JSON", false},
      {"nested 200 deep", nullptr, "line 1, column", false},
      {"the name a number", R"({"format":"skyloop-mix","name":7})", "name: not a string", false},
      {"the date a string", R"({"format":"skyloop-mix","name":"N","keptUnix":"yesterday"})", "keptUnix: not a whole", true},
      {"the date negative", R"({"format":"skyloop-mix","name":"N","keptUnix":-5})", "keptUnix: out of range", true},
      {"frames a fraction", R"({"format":"skyloop-mix","name":"N","frames":1.5})", "frames: not a whole", true},
      {"start past any session", R"({"format":"skyloop-mix","name":"N","start":1e300})", "start: not a whole", true},
      {"seconds an object", R"({"format":"skyloop-mix","name":"N","seconds":{}})", "seconds: not a number", true},
      {"seconds negative", R"({"format":"skyloop-mix","name":"N","seconds":-1})", "seconds: out of range", true},
      {"compositions a string", R"({"format":"skyloop-mix","name":"N","compositions":"FirstCompo"})",
       "compositions: not a list", true},
      {"compositions of numbers", R"({"format":"skyloop-mix","name":"N","compositions":[1,2]})",
       "compositions: not a list", true},
      {"every field null",
       R"({"format":"skyloop-mix","name":null,"keptUnix":null,"seconds":null,"start":null,"frames":null,"compositions":null})",
       "name: not a string", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path mixes = d.path / "mixes";
    fs::create_directories(mixes);
    fs::copy_file(SessionReplay(), mixes / "m.replay");
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    std::ofstream(mixes / "m.json") << (c.notes ? c.notes : deep.c_str());
    skyloop::MixStore store(mixes.string(), SKYLOOP_CONTENT_DIR);
    std::vector<skyloop::MixRecord> list;
    ASSERT_NO_THROW(list = store.Scan());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].playable) << list[0].problem;
    EXPECT_EQ(list[0].meta.name, c.notesUsed ? "N" : "m");
    EXPECT_NEAR(list[0].meta.seconds, 1.0, 0.05) << "the length comes from the replay";
    EXPECT_EQ(list[0].notesProblem.find(c.problem), 0u) << list[0].notesProblem;
    ASSERT_NO_THROW(EXPECT_EQ(store.IdsOldestFirst(), std::vector<std::string>{"m"}));
    std::string error;
    ASSERT_NO_THROW(EXPECT_TRUE(store.Rename("m", "Renamed", error)) << error);
    EXPECT_EQ(nlohmann::json::parse(ReadFile((mixes / "m.json").string()))["name"], "Renamed")
        << "renaming writes the notes anew";
    ASSERT_NO_THROW(EXPECT_TRUE(store.Remove("m", error)) << error);
    EXPECT_TRUE(fs::is_empty(mixes));
  }
}

// Renaming writes the notes as every output is written: through a symlink (the link stays), never
// over a FIFO or a folder in their place.
TEST(MixFiles, RenamingWritesThroughASymlinkAndLeavesWhatIsNotAFile) {
  TempDir d;
  const fs::path mixes = d.path / "mixes";
  fs::create_directories(mixes);
  fs::create_directories(d.path / "elsewhere");
  fs::copy_file(SessionReplay(), mixes / "link.replay");
  fs::copy_file(SessionReplay(), mixes / "fifo.replay");
  std::ofstream(d.path / "elsewhere" / "notes.json") << R"({"format":"skyloop-mix","name":"Before"})";
  fs::create_symlink(d.path / "elsewhere" / "notes.json", mixes / "link.json");
  ASSERT_EQ(::mkfifo((mixes / "fifo.json").c_str(), 0644), 0);
  skyloop::MixStore store(mixes.string(), SKYLOOP_CONTENT_DIR);
  const auto list = store.Scan();  // a FIFO in the notes' place does not block the list
  ASSERT_EQ(list.size(), 2u);
  std::string error;
  ASSERT_TRUE(store.Rename("link", "After", error)) << error;
  EXPECT_TRUE(fs::is_symlink(mixes / "link.json")) << "the link stays";
  EXPECT_EQ(nlohmann::json::parse(ReadFile((d.path / "elsewhere" / "notes.json").string()))["name"], "After");
  EXPECT_FALSE(store.Rename("fifo", "After", error));
  EXPECT_NE(error.find("fifo.json is not a regular file"), std::string::npos) << error;
  EXPECT_EQ(fs::status(mixes / "fifo.json").type(), fs::file_type::fifo) << "left as it was";
}

// What keeps killed halfway leave behind goes at the next start; what a running keep or another
// program owns stays.
TEST(MixFiles, LeftoversOfInterruptedKeepsAreRemoved) {
  TempDir d;
  const fs::path mixes = d.path / "mixes";
  fs::create_directories(mixes);
  // A process that has ended: its pid names no process now.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string gone = std::to_string(child), alive = std::to_string(::getpid());
  fs::copy_file(SessionReplay(), mixes / "whole.replay");
  const char* notes = R"({"format":"skyloop-mix","name":"N"})";
  std::ofstream(mixes / "whole.json") << notes;
  std::ofstream(mixes / "whole.png") << "png";
  const std::vector<std::string> leftovers = {
      "a.png.tmp",                                 // untagged (an older program's), and old
      "b.replay." + gone + "-0badcafe.tmp",        // of a process that is gone
      "b.json." + gone + "-12345678.tmp",
      "c.json",                                    // notes without a replay, old
      "c.png",                                     // a thumbnail without a replay, old
  };
  const std::vector<std::string> kept = {
      "d.replay." + alive + "-0badcafe.tmp",  // a keep running now
      "e.json",                               // fresh notes: a keep may be writing its replay
      "other.json",                           // not a mix's notes: not ours
      "whole.json", "whole.png", "whole.replay",
  };
  for (const auto& n : leftovers) std::ofstream(mixes / n) << (n == "c.json" ? notes : "x");
  std::ofstream(mixes / "e.json") << notes;
  std::ofstream(mixes / "other.json") << R"({"something":"else"})";
  std::ofstream(mixes / kept[0]) << "x";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& n : leftovers) fs::last_write_time(mixes / n, old);
  fs::last_write_time(mixes / "other.json", old);
  fs::last_write_time(mixes / "whole.json", old);
  fs::last_write_time(mixes / "whole.png", old);
  skyloop::MixStore store(mixes.string(), SKYLOOP_CONTENT_DIR);
  std::vector<std::string> removed = store.RemoveLeftovers();
  std::vector<std::string> expected = leftovers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(mixes / n)) << n;
  for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(mixes / n)) << n;
}

}  // namespace
