/*
 * Gives each test a throwaway content folder and a headless runtime started on it. SetUp starts
 * the runtime and hooks up animation, settings and log capture; Load and Step then drive loads and
 * frames synchronously from the test body; TearDown shuts the runtime down and clears the hooks.
 * The observer fills the log vector, which Logged and the failure text of Load read back.
 */
#include "common/engine_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/anim/animation_system.h"
#include "engine/settings_store.h"
#include "platform/time.h"

namespace skytest {
namespace fs = std::filesystem;

TempContent::TempContent() {
  std::random_device rd;
  root_ = (fs::temp_directory_path() / ("skyloop-test-" + std::to_string(rd()) + std::to_string(rd()))).string();
  fs::create_directories(fs::path(root_) / "scenes");
  fs::create_directories(fs::path(root_) / "sprites");
}

TempContent::~TempContent() {
  std::error_code ec;
  // The error_code overload reports a filesystem failure instead of throwing, so a file that
  // cannot be removed does not raise an exception out of the destructor.
  fs::remove_all(root_, ec);
}

void TempContent::WriteScene(const std::string& name, const std::string& json) const {
  WriteFile("scenes/" + name + ".json", json);
}

void TempContent::WriteFile(const std::string& relative, const std::string& text) const {
  const fs::path p = fs::path(root_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

void EngineTest::SetUp() {
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = content.Root();
  cfg.quietLog = true;
  cfg.mixes = mixes;
  rt().Init(cfg);
  sky::engine::ClearQuitRequest();
  // Frame step 6, as the application installs it: every Step() advances animation and particles.
  rt().animationStep = [] { sky::engine::AdvanceAnimation(sky::Time::DeltaTime()); };
  sky::engine::ResetSettingsStore(content.Root() + "/settings.json");
  sky::engine::SetLogObserver([this](sky::LogLevel l, const std::string& t) { log.emplace_back(l, t); });
}

void EngineTest::TearDown() {
  rt().Shutdown();
  // The observer captures this fixture, so it has to go before the fixture does. Clearing it after
  // Shutdown keeps messages logged during shutdown in the log.
  sky::engine::SetLogObserver(nullptr);
  // audioStep is cleared here too, because OfflineAudioTest installs a lambda there that captures
  // its fixture.
  rt().audioStep = rt().animationStep = rt().renderStep = rt().endOfFrame = nullptr;
}

sky::Scene* EngineTest::Load(const std::string& name, sky::LoadMode mode) {
  auto op = sky::Scenes::Load(name, mode);
  rt().FinishLoadsNow();
  EXPECT_TRUE(op->isDone);
  EXPECT_FALSE(op->failed) << (log.empty() ? "" : log.back().second);
  return op->scene.Get();
}

void EngineTest::Step(int frames) {
  for (int i = 0; i < frames; ++i) rt().Step();
}

std::vector<std::string> EngineTest::Logged(sky::LogLevel level) const {
  std::vector<std::string> out;
  for (auto& [l, t] : log)
    if (l == level) out.push_back(t);
  return out;
}

std::unique_ptr<sky::gfx::Device> HeadlessDevice(int width, int height) {
  sky::gfx::DeviceOptions o;
  o.width = width;
  o.height = height;
  o.headless = true;
  std::string error;
  auto device = sky::gfx::Device::Create(o, &error);
  if (!device) ADD_FAILURE() << "no GL device: " << error;
  return device;
}

}  // namespace skytest
