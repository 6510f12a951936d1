#pragma once
// The screen tests run the real runtime with the real scene renderer on one headless GL device
// (Mesa llvmpipe, one rasteriser thread, so frames repeat exactly), on the fixed step. Scenes are
// written as JSON into a temporary content folder that reaches the game's own shaders.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/engine_fixture.h"
#include "engine/gfx/device.h"
#include "engine/gfx/gl_texture.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "platform/material.h"
#include "platform/object.h"
#include "platform/scene.h"

namespace screentest {

using json = nlohmann::json;

/// Frame size of every screen test: a phone screen's proportions at a tenth of 960 x 2080.
constexpr int kWidth = 96, kHeight = 208;

struct Rgba {
  int r, g, b, a;
};

class ScreenTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  sky::engine::Runtime& rt() { return sky::engine::Runtime::Get(); }
  /// Writes scenes/<name>.json and loads it (replacing every scene); the scene wakes and starts in
  /// the next Step.
  sky::Scene* Load(const std::string& name, const json& scene);
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) rt().Step();
  }
  /// One frame of `seconds` of unscaled time.
  void StepSeconds(double seconds) { rt().Step(seconds); }

  sky::Object* Find(const std::string& path) const;
  template <class T>
  T* Get(const std::string& path) const {
    sky::Object* o = Find(path);
    return o ? o->FindComponent<T>() : nullptr;
  }
  /// The material asset of the loaded scene called `name`.
  sky::MaterialPtr Material(const std::string& name) const;

  /// The last rendered frame, top row first.
  std::vector<uint8_t> Frame();
  /// The pixels of a render texture made by the renderer, top row first.
  static std::vector<uint8_t> Pixels(const sky::RenderTexture& texture);
  /// Pixel (x from the left, y from the top) of an image `width` pixels wide.
  static Rgba At(const std::vector<uint8_t>& rgba, int x, int y, int width = kWidth);

  bool Logged(const std::string& text) const;

  skytest::TempContent content;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
  std::vector<std::pair<sky::LogLevel, std::string>> log;
  sky::Scene* scene = nullptr;
};

// ---- scene pieces ---------------------------------------------------------------------------------

/// Render settings with white ambient colours, so sprites show their own colours.
json WhiteAmbient();
/// A square sprite asset (content/sprites/square.svg), one world unit wide.
json SquareSprite();
/// An object with a sprite of `color` on `layer`.
json SpriteObject(const std::string& name, std::array<float, 3> position, std::array<float, 4> color, int layer = 0,
                  float scale = 1);
/// The main camera (orthographic size 5, every layer but 9) with `compositor` and, below it, the
/// glitch camera (layer 9 only, drawn first, transparent) with `glitch`.
json Cameras(const json& compositor, const json& glitch, std::array<float, 4> background = {0.1f, 0.1f, 0.3f, 1});

}  // namespace screentest
