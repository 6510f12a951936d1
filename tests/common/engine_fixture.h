#pragma once
// Shared helpers for tests that run the real runtime headless on the fixed step.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_log.h"
#include "engine/gfx/device.h"
#include "engine/runtime.h"
#include "platform/scene.h"

namespace skytest {

/// A temporary content folder with scenes/ and sprites/, removed at the end.
class TempContent {
public:
  TempContent();
  ~TempContent();
  const std::string& Root() const { return root_; }
  /// Writes scenes/<name>.json.
  void WriteScene(const std::string& name, const std::string& json) const;
  void WriteFile(const std::string& relative, const std::string& text) const;

private:
  std::string root_;
};

/// An offscreen GL device of the given size, or null (and a test failure saying why).
std::unique_ptr<sky::gfx::Device> HeadlessDevice(int width, int height);

/// Runs the runtime on a temporary content folder and records log lines.
class EngineTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  /// Loads a scene now (replacing or additive) and returns it; fails the test when it does not load.
  sky::Scene* Load(const std::string& name, sky::LoadMode mode = sky::LoadMode::Single);
  void Step(int frames = 1);
  sky::engine::Runtime& rt() { return sky::engine::Runtime::Get(); }
  /// Log lines of a level so far.
  std::vector<std::string> Logged(sky::LogLevel level) const;

  TempContent content;
  std::vector<std::pair<sky::LogLevel, std::string>> log;
  /// The mix library the runtime is started with (set before SetUp); null: one that keeps nothing.
  sky::MixLibrary* mixes = nullptr;
};

}  // namespace skytest
