// The persistent settings store: kept across processes, corrupt files set aside, writes atomic, what is
// not a file in its place left alone.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/engine_fixture.h"
#include "engine/settings_store.h"
#include "platform/settings.h"

namespace {
namespace fs = std::filesystem;

// Tests point the store at a file with ResetSettingsStore, read and write through Settings::GetInt
// and SetInt, then check both the values and what is on disk. A second reset on the same path
// plays the part of a new process start: what was held in memory is dropped and values have to
// come back from the file. Tests of bad input put the file, folder or link in place by hand before
// the reset. The captured log is shared by a whole test, so loops that count warnings per case
// clear it at the top of each round.
class SettingsStore : public skytest::EngineTest {
protected:
  // The two folders below the root do not exist at first. Tests that save through the store rely
  // on it to create them, while tests that write the file by hand must create them first, since an
  // ofstream does not make folders.
  std::string Path() const { return content.Root() + "/cfg/skyloop/settings.json"; }
};

TEST_F(SettingsStore, ValuesWrittenByOneProcessAreReadByTheNext) {
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 0) << "absent reads the fallback";
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 7), 7);
  // The child has its own copy of memory after the fork, so the 1 and the 3 it sets can reach the
  // parent only through the file.
  const pid_t child = fork();
  if (child == 0) {
    sky::engine::ResetSettingsStore(Path());
    sky::Settings::SetInt("AlwaysPlaying", 1);
    sky::Settings::SetInt("VolumeMaster", 3);
    // _exit runs no destructors or exit handlers, so the values must already be on disk when
    // SetInt returns. It also keeps the child from carrying on with the rest of the test run.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that died from a signal fails here, instead of showing up later as a wrong value.
  ASSERT_TRUE(WIFEXITED(status));
  // The parent looked up both keys before the fork; the reset makes it read the file again instead
  // of answering from what it held then.
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 1);
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 7), 3);
  EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty());
}

TEST_F(SettingsStore, TheDefaultLocationFollowsXdgConfigHome) {
  const std::string dir = content.Root() + "/xdg";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  sky::engine::ResetSettingsStore();
  EXPECT_EQ(sky::engine::SettingsPath(), dir + "/skyloop/settings.json");
  sky::Settings::SetInt("k", 5);
  EXPECT_TRUE(fs::exists(dir + "/skyloop/settings.json"));
  // The checks above are EXPECTs, which do not return on failure, so this line is reached and
  // later tests in the same process do not inherit the folder.
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsStore, ACorruptFileLeavesTheDefaultsIsReportedOnceAndIsKeptAside) {
  // The four texts fail in different ways: an object cut off before its brace, valid JSON that is
  // not an object, an object with a string where an integer belongs, and bytes that are not JSON
  // at all. All must end in the same result.
  for (const char* text : {"{\"AlwaysPlaying\": 1", "[1,2]", "{\"AlwaysPlaying\": \"yes\"}", "\x01\x02garbage"}) {
    SCOPED_TRACE(text);
    log.clear();
    fs::create_directories(fs::path(Path()).parent_path());
    std::ofstream(Path()) << text;
    sky::engine::ResetSettingsStore(Path());
    EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 0);
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), 9);
    // Two keys were read from the bad file, yet there is one warning: the report belongs to the
    // load, not to each read.
    EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
    EXPECT_TRUE(fs::exists(Path() + ".corrupt"));
    // Writing again works and produces a readable file.
    sky::Settings::SetInt("AlwaysPlaying", 1);
    sky::engine::ResetSettingsStore(Path());
    EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 1);
    // Still the one warning from the bad file, so loading the newly written file added none.
    EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
    fs::remove(Path());
  }
}

// The pid of a process that has ended (and been reaped).
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is reaped, an ended child stays as a zombie whose pid still exists, and would look
  // alive to a check such as kill(pid, 0).
  waitpid(child, &status, 0);
  return child;
}

// Counts the entries beside the file whose names start with its own name plus ".tmp.". The rfind
// from position 0 can match only at the start, so it is a prefix test. The folder must exist, or
// directory_iterator throws.
size_t Temporaries(const std::string& file) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(fs::path(file).parent_path()))
    if (e.path().filename().string().rfind(fs::path(file).filename().string() + ".tmp.", 0) == 0) ++n;
  return n;
}

TEST_F(SettingsStore, AWriteKilledHalfwayLeavesTheOldFileAndItsLeftoverIsRemovedAtTheNextStart) {
  sky::engine::ResetSettingsStore(Path());
  // This save gives the store a good file holding 4, and creates the folder that the hand-written
  // files below need.
  sky::Settings::SetInt("VolumeMaster", 4);
  // A temporary file left by a killed writer does not replace or spoil the store, and goes at start.
  const std::string stale = Path() + ".tmp." + std::to_string(DeadPid());
  // The text stops before the value, so the 4 read back below cannot have come from this file.
  std::ofstream(stale) << "{\"VolumeMaster\": ";
  // One of a writer that still runs (this process's parent) is its own: it stays.
  const std::string live = Path() + ".tmp." + std::to_string(::getppid());
  std::ofstream(live) << "{}";
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 4);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  // Each write replaces the whole file by rename: it leaves no temporary file of its own.
  sky::Settings::SetInt("VolumeMaster", 5);
  EXPECT_EQ(Temporaries(Path()), 1u) << "only the live writer's";
  EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty());
}

TEST_F(SettingsStore, EveryBadCopyIsKeptUpToFiveTheOldestDropped) {
  fs::create_directories(fs::path(Path()).parent_path());
  for (int i = 1; i <= 7; ++i) {
    // The missing brace makes each file unreadable, and the number tells later which round a kept
    // copy came from.
    std::ofstream(Path()) << "{\"broken\": " << i;
    sky::engine::ResetSettingsStore(Path());
    // A key that can be seen in the broken text is still not salvaged from it.
    EXPECT_EQ(sky::Settings::GetInt("broken", -1), -1);
  }
  EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 7u);
  // The newest is .corrupt, then .corrupt.1 (the one before) ... .corrupt.4; the first two are gone.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {".corrupt", "7"}, {".corrupt.1", "6"}, {".corrupt.2", "5"}, {".corrupt.3", "4"}, {".corrupt.4", "3"}};
  for (const auto& [suffix, n] : kept) {
    std::ifstream in(Path() + suffix);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"broken\": " + n) << suffix;
  }
  EXPECT_FALSE(fs::exists(Path() + ".corrupt.5"));
  // The bad file is moved, not copied, and loading does not write a new one in its place.
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(SettingsStore, IntegersOutOfRangeAreAnErrorNotAWrappedValue) {
  struct Case {
    const char* value;
    bool fits;
  };
  // 4294967301 is 2^32 + 5 and would wrap to 5 in 32 bits. 2147483648 and -2147483649 lie one step
  // outside the int range. 9223372036854775808 does not fit a signed 64-bit integer either, while
  // its negative just does, so both widths are covered. The last three are the limits themselves
  // and zero.
  const Case cases[] = {
      {"4294967301", false},           {"2147483648", false},  {"-2147483649", false},
      {"9223372036854775808", false},  {"-9223372036854775808", false},
      {"2147483647", true},            {"-2147483648", true},  {"0", true},
  };
  fs::create_directories(fs::path(Path()).parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    log.clear();
    std::ofstream(Path()) << "{\"VolumeMaster\": " << c.value << "}";
    sky::engine::ResetSettingsStore(Path());
    if (c.fits) {
      // stoi throws for a value outside int, so it may be called only for the cases that fit.
      EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), std::stoi(c.value));
      EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty());
    } else {
      EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), 9) << "the defaults apply";
      const auto w = Logged(sky::LogLevel::Warning);
      ASSERT_EQ(w.size(), 1u);
      // The message must name the key and repeat the number as it stood in the file, not a
      // converted value.
      EXPECT_NE(w[0].find("\"VolumeMaster\" (" + std::string(c.value) + ") is out of range"), std::string::npos) << w[0];
      EXPECT_TRUE(fs::exists(Path() + ".corrupt"));
    }
  }
}

TEST_F(SettingsStore, SomethingOtherThanAFileInItsPlaceIsSaidSoAndLeftAlone) {
  fs::create_directories(fs::path(Path()).parent_path());
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  // Both cases take up the same path, so each is made only when its turn comes in the loop. The
  // ASSERT_EQ inside the lambda leaves the lambda, not the test.
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(Path() + "/inside"); }, "is a folder"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(Path().c_str(), 0644), 0); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    c.make();
    // A plain open of a FIFO for reading waits until a writer appears, so the store has to find
    // out what kind of thing is there before it opens it.
    sky::engine::ResetSettingsStore(Path());
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), 9);
    sky::Settings::SetInt("VolumeMaster", 3);
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), 3) << "in force for the session";
    const auto w = Logged(sky::LogLevel::Warning);
    // Both the load and the later SetInt meet the obstacle, but together they give one warning.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(c.message), std::string::npos) << w[0];
    EXPECT_EQ(w[0].find("parse"), std::string::npos) << w[0];
    EXPECT_FALSE(fs::exists(Path() + ".corrupt")) << "nothing was moved";
    EXPECT_TRUE(fs::exists(Path()));
    EXPECT_FALSE(fs::is_regular_file(Path())) << "nothing was written over it";
    // The folder is not empty, so remove_all is needed, and mkfifo in the next round fails if the
    // path is still taken.
    fs::remove_all(Path());
  }
}

TEST_F(SettingsStore, ASymlinkIsWrittenThroughToItsTarget) {
  const fs::path real = fs::path(content.Root()) / "dotfiles" / "skyloop-settings.json";
  fs::create_directories(real.parent_path());
  fs::create_directories(fs::path(Path()).parent_path());
  std::ofstream(real) << "{\"VolumeMaster\": 6}\n";
  fs::create_symlink(real, Path());
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 6);
  sky::Settings::SetInt("VolumeMaster", 2);
  // Renaming a temporary file onto the link's path would replace the link with a regular file, so
  // the save has to go to the place the link points to.
  EXPECT_TRUE(fs::is_symlink(Path())) << "the link is kept";
  // Opening the target by its own path leaves the link out of the check.
  sky::engine::ResetSettingsStore(real.string());
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 2) << "the target holds the new value";
  EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty());
}

TEST_F(SettingsStore, AStoreThatCannotBeSavedKeepsItsValuesLeavesTheOldFileAndSaysSoOnce) {
  fs::create_directories(fs::path(Path()).parent_path());
  std::ofstream(Path()) << "{\"AlwaysPlaying\": 1, \"VolumeMaster\": 6}\n";
  // The temporary file cannot be created (a folder holds its name): as on a read-only disk, even as root.
  fs::create_directories(Path() + ".tmp." + std::to_string(::getpid()));
  sky::engine::ResetSettingsStore(Path());
  sky::Settings::SetInt("VolumeMaster", 3);
  sky::Settings::SetInt("AlwaysPlaying", 0);
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 3) << "in force for the session";
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", 1), 0);
  // Two SetInt calls failed to save, but only the first is reported.
  EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
  std::ifstream in(Path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"AlwaysPlaying\": 1, \"VolumeMaster\": 6}\n") << "the old file is untouched";
  // Once it can be saved again, the values of the session are written.
  fs::remove(Path() + ".tmp." + std::to_string(::getpid()));
  // Only VolumeMaster is set here, yet AlwaysPlaying reads 0 after the reset: a save writes all
  // values, including those whose earlier save failed.
  sky::Settings::SetInt("VolumeMaster", 4);
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 4);
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", 1), 0);
}

TEST_F(SettingsStore, AReplaysCopyOfTheSettingsNeverTouchesTheFile) {
  sky::engine::ResetSettingsStore(Path());
  const auto Read = [&] {
    std::ifstream in(Path());
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  };
  sky::Settings::SetInt("AlwaysPlaying", 1);
  const std::string before = Read();
  const auto snapshot = sky::engine::SettingsSnapshot();
  EXPECT_EQ(snapshot.at("AlwaysPlaying"), 1);
  // The given map replaces the whole set of values instead of being laid over it, so AlwaysPlaying
  // is absent afterwards.
  sky::engine::UseSettingsInMemory({{"VolumeMaster", 3}});
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 6), 3);
  EXPECT_FALSE(sky::Settings::HasKey("AlwaysPlaying")) << "only the copy's values";
  sky::Settings::SetInt("VolumeMaster", 9);
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 6), 9);
  EXPECT_EQ(Read(), before) << "the player's file is as it was";
  // Back to the player's own.
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", 0), 1);
  // The 9 set on the copy does not leak into the store that is loaded again from the file.
  EXPECT_FALSE(sky::Settings::HasKey("VolumeMaster"));
}

}  // namespace

namespace {

// nlohmann's reader recurses per level: a settings file nested 100,000 deep is refused as corrupt
// before it is parsed, instead of overflowing the stack.
TEST_F(SettingsStore, AFileNestedPastTheJsonDepthIsCorruptNotACrash) {
  fs::create_directories(fs::path(Path()).parent_path());
  std::ofstream(Path()) << "{\"AlwaysPlaying\": " << std::string(100000, '[');
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 0);
  const auto warnings = Logged(sky::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  // The unclosed brackets would be a syntax error as well, so only the text of the message shows
  // that the depth check came first.
  EXPECT_NE(warnings[0].find("nest deeper than 128 levels"), std::string::npos) << warnings[0];
}

}  // namespace
