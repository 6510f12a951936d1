// The mixes folder and the videos folder as files: how a mix is listed from what is on disk (a
// replay alone, damaged notes, a damaged replay), what a name may be, where videos go and what they
// are called.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
