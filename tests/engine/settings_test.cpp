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
  EXPECT_NE(warnings[0].find("nest deeper than 128 levels"), std::string::npos) << warnings[0];
}

}  // namespace
