// The persistent settings store: kept across processes, corrupt files set aside, writes atomic.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/engine_fixture.h"
#include "engine/settings_store.h"
#include "platform/settings.h"

namespace {
namespace fs = std::filesystem;

class SettingsStore : public skytest::EngineTest {
protected:
  std::string Path() const { return content.Root() + "/cfg/skyloop/settings.json"; }
};

TEST_F(SettingsStore, ValuesWrittenByOneProcessAreReadByTheNext) {
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 0) << "absent reads the fallback";
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 7), 7);
  const pid_t child = fork();
  if (child == 0) {
    sky::engine::ResetSettingsStore(Path());
    sky::Settings::SetInt("AlwaysPlaying", 1);
    sky::Settings::SetInt("VolumeMaster", 3);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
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
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsStore, ACorruptFileLeavesTheDefaultsIsReportedOnceAndIsKeptAside) {
  for (const char* text : {"{\"AlwaysPlaying\": 1", "[1,2]", "{\"AlwaysPlaying\": \"yes\"}", "\x01\x02garbage"}) {
    SCOPED_TRACE(text);
    log.clear();
    fs::create_directories(fs::path(Path()).parent_path());
    std::ofstream(Path()) << text;
    sky::engine::ResetSettingsStore(Path());
    EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 0);
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 9), 9);
    EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
    EXPECT_TRUE(fs::exists(Path() + ".corrupt"));
    // Writing again works and produces a readable file.
    sky::Settings::SetInt("AlwaysPlaying", 1);
    sky::engine::ResetSettingsStore(Path());
    EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 1);
    EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
    fs::remove(Path());
  }
}

TEST_F(SettingsStore, AWriteKilledHalfwayLeavesTheOldFile) {
  sky::engine::ResetSettingsStore(Path());
  sky::Settings::SetInt("VolumeMaster", 4);
  // A temporary file left by a killed writer does not replace or spoil the store.
  std::ofstream(Path() + ".tmp.99999") << "{\"VolumeMaster\": ";
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 4);
  // Each write replaces the whole file by rename: no other temporary file is left behind.
  sky::Settings::SetInt("VolumeMaster", 5);
  size_t temps = 0;
  for (auto& e : fs::directory_iterator(fs::path(Path()).parent_path()))
    if (e.path().string().find(".tmp.") != std::string::npos) ++temps;
  EXPECT_EQ(temps, 1u) << "only the killed writer's leftover";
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
  EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
  std::ifstream in(Path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"AlwaysPlaying\": 1, \"VolumeMaster\": 6}\n") << "the old file is untouched";
  // Once it can be saved again, the values of the session are written.
  fs::remove(Path() + ".tmp." + std::to_string(::getpid()));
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
  sky::engine::UseSettingsInMemory({{"VolumeMaster", 3}});
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 6), 3);
  EXPECT_FALSE(sky::Settings::HasKey("AlwaysPlaying")) << "only the copy's values";
  sky::Settings::SetInt("VolumeMaster", 9);
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", 6), 9);
  EXPECT_EQ(Read(), before) << "the player's file is as it was";
  // Back to the player's own.
  sky::engine::ResetSettingsStore(Path());
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", 0), 1);
  EXPECT_FALSE(sky::Settings::HasKey("VolumeMaster"));
}

}  // namespace
