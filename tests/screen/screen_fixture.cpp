/*
 * Gives each test a fresh runtime and scene renderer on one GL device shared by the whole process,
 * and builds the JSON pieces its scenes are made of. SetUp fills the temporary content folder,
 * starts the runtime and hooks animation, rendering and logging into it. A test then loads a
 * scene, steps the runtime and reads pixels back, so a frame has to be stepped before it can be
 * read. The hooks capture the fixture, which is why TearDown has to undo them.
 */
#include "screen_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/anim/animation_system.h"
#include "engine/engine_log.h"
#include "engine/settings_store.h"
#include "platform/time.h"
#include "screen/apply_glitch.h"

namespace screentest {
namespace fs = std::filesystem;

namespace {

// The static is created on the first call and reused by later tests, so only the renderer on top
// of it is rebuilt for each test.
sky::gfx::Device& SharedDevice() {
  static std::unique_ptr<sky::gfx::Device> device = skytest::HeadlessDevice(kWidth, kHeight);
  return *device;
}

}  // namespace

void ScreenTest::SetUp() {
  sky::gfx::Device& device = SharedDevice();
  // The shaders are linked and the sprite is copied. Both calls throw on failure, and copy_file
  // makes no folders, so the temporary content must already have a sprites folder.
  fs::create_directory_symlink(fs::path(SKYLOOP_CONTENT_DIR) / "shaders", fs::path(content.Root()) / "shaders");
  fs::copy_file(fs::path(SKYLOOP_CONTENT_DIR) / "sprites" / "square.svg",
                fs::path(content.Root()) / "sprites" / "square.svg");
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = content.Root();
  cfg.quietLog = true;
  cfg.width = kWidth;
  cfg.height = kHeight;
  rt().Init(cfg);
  rt().animationStep = [] { sky::engine::AdvanceAnimation(sky::Time::DeltaTime()); };
  sky::engine::ResetSettingsStore(content.Root() + "/settings.json");
  // The observer writes into this fixture's log, so it must not outlive the fixture.
  sky::engine::SetLogObserver([this](sky::LogLevel l, const std::string& t) { log.emplace_back(l, t); });
  renderer = std::make_unique<sky::engine::SceneRenderer>(device, content.Root());
  rt().renderStep = [this] { renderer->RenderFrame(); };
}

// The runtime shuts down while the renderer still exists. The renderer goes last, once no hook can
// call it.
void ScreenTest::TearDown() {
  rt().Shutdown();
  sky::engine::SetLogObserver(nullptr);
  // The runtime is reached through a global accessor and outlives the fixture, so lambdas left
  // here would hold a dangling this.
  rt().audioStep = rt().animationStep = rt().renderStep = rt().endOfFrame = nullptr;
  renderer.reset();
}

// FinishLoadsNow completes the load before the result is checked. The EXPECTs do not stop the
// test, and a failure shows the last logged line as the likely reason.
sky::Scene* ScreenTest::Load(const std::string& name, const json& s) {
  content.WriteScene(name, s.dump(1));
  auto op = sky::Scenes::Load(name, sky::LoadMode::Single);
  rt().FinishLoadsNow();
  EXPECT_TRUE(op->isDone);
  EXPECT_FALSE(op->failed) << (log.empty() ? "" : log.back().second);
  scene = op->scene.Get();
  return scene;
}

// For "Main Camera/Glitch Camera" the slash is at 11, so the root is "Main Camera" and the rest is
// looked up below it. Without a slash the whole path is the root's name. The first root of that
// name decides, even if the rest is not found below it.
sky::Object* ScreenTest::Find(const std::string& path) const {
  if (!scene) return nullptr;
  const auto slash = path.find('/');
  const std::string root = path.substr(0, slash);
  for (sky::Object* o : scene->Roots())
    if (o->Name() == root) return slash == std::string::npos ? o : o->Find(path.substr(slash + 1));
  return nullptr;
}

sky::MaterialPtr ScreenTest::Material(const std::string& name) const {
  return scene ? scene->assets.FindMaterial(name) : nullptr;
}

std::vector<uint8_t> ScreenTest::Frame() {
  std::vector<uint8_t> rgba;
  renderer->ReadFrame(rgba);
  return rgba;
}

// A texture of another kind fails the test and gives an empty vector, which At must not index.
std::vector<uint8_t> ScreenTest::Pixels(const sky::RenderTexture& texture) {
  std::vector<uint8_t> rgba;
  const auto* gl = dynamic_cast<const sky::gfx::GlRenderTexture*>(&texture);
  EXPECT_NE(gl, nullptr) << texture.Name() << " is not a GL render texture";
  if (gl) gl->ReadPixels(rgba);
  return rgba;
}

// Four bytes a pixel, rows packed without padding: x 10, y 2 at width 96 starts at byte (2 * 96 +
// 10) * 4 = 808. There is no range check, so the caller keeps x and y inside the image.
Rgba ScreenTest::At(const std::vector<uint8_t>& rgba, int x, int y, int width) {
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Matches a part of a line at any log level, over everything logged since SetUp.
bool ScreenTest::Logged(const std::string& text) const {
  for (const auto& [level, line] : log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

json WhiteAmbient() {
  return {
      {"ambientSkyColor", {1, 1, 1, 1}}, {"ambientEquatorColor", {1, 1, 1, 1}}, {"ambientGroundColor", {1, 1, 1, 1}}};
}

// 32 pixels at 32 pixels per unit give the width of one world unit.
json SquareSprite() { return {{"name", "square"}, {"file", "square.svg"}, {"pixelsPerUnit", 32}, {"size", {32, 32}}}; }

// The sprite is referred to by the name "square", so the scene's assets need SquareSprite too.
// json::array forces a list where bare braces could be read as an object.
json SpriteObject(const std::string& name, std::array<float, 3> position, std::array<float, 4> color, int layer,
                  float scale) {
  return {{"name", name},
          {"layer", layer},
          {"position", position},
          {"scale", {scale, scale, 1}},
          {"components", json::array({{{"type", "SpriteRenderer"}, {"sprite", "square"}, {"color", color}}})}};
}

json Cameras(const json& compositor, const json& glitch, std::array<float, 4> background) {
  // The two masks are complements, so no layer is drawn by both cameras: layer 9 gives 1 << 9 =
  // 512 for the glitch camera, and the main camera gets every other bit.
  const int glitchLayer = 1 << ApplyGlitch::kGlitchLayer;
  return {{"name", "Main Camera"},
          {"position", {0, 0, -10}},
          {"components", json::array({{{"type", "Camera"},
                                       {"isMain", true},
                                       {"orthographicSize", 5},
                                       {"cullingMask", ~glitchLayer},
                                       {"depthTextureMode", 1},
                                       {"backgroundColor", background}},
                                      compositor})},
          {"children", json::array({{{"name", "Glitch Camera"},
                                     {"components", json::array({{{"type", "Camera"},
                                                                  {"orthographicSize", 5},
                                                                  {"depth", -1},
                                                                  {"depthTextureMode", 1},
                                                                  {"cullingMask", glitchLayer},
                                                                  {"clearToTransparent", true}},
                                                                 glitch})}}})}};
}

}  // namespace screentest
