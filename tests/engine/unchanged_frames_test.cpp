// A frame that would draw exactly what the last one drew is not drawn again (a paused game, a still
// menu), and every kind of change is drawn: plain field writes, moved objects, material values that
// a render-image hook writes, shaders that read the game clock. The pixels stay what drawing every
// frame gives.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/engine_fixture.h"
#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "platform/object.h"
#include "platform/render.h"
#include "platform/time.h"

namespace skytest {

// Draws the camera's image through its own material, whose tint it writes every frame.
class TintHook : public sky::Component {
  SKY_COMPONENT(TintHook)
public:
  // Reaches the picture only through the material value that OnImageRendered writes.
  sky::Color tint{1, 1, 1, 1};
  // Read once, when the material is made on the first rendered image. Setting it later has no
  // effect, so a test must set it before the first frame is drawn.
  bool useClock = false;
  void OnImageRendered(sky::RenderTexture& source, sky::RenderTexture* destination) override {
    if (!material) material = std::make_shared<sky::Material>("Tint", useClock ? "tint_clock" : "tint");
    // Written on every call, even with the same value. A still picture therefore counts as
    // unchanged only if values are compared, not if each write is taken for a change.
    material->SetColor("_Tint", tint);
    sky::Graphics::FullScreenPass(source, destination, material.get());
  }
  // Created on first use and kept from then on. The full-screen pass is only lent the raw pointer.
  sky::MaterialPtr material;
};
// The empty body describes no fields, so neither tint nor useClock is known through the type
// description.
SKY_DEFINE_COMPONENT(TintHook, sky::Component) {}

namespace {
namespace fs = std::filesystem;

constexpr int kSize = 64;

class UnchangedFrames : public EngineTest {
protected:
  // The order matters: the shaders and the sprite are in the content folder before the renderer is
  // built on it, the runtime is set up again at the small size, the device exists before the
  // renderer that takes a reference to it, and the render step is in place before the scene loads.
  void SetUp() override {
    EngineTest::SetUp();
    fs::copy(fs::path(SKYLOOP_CONTENT_DIR) / "shaders", fs::path(content.Root()) / "shaders",
             fs::copy_options::recursive);
    content.WriteFile("shaders/tint.glsl", R"(uniform sampler2D sky_Source;
uniform vec4 _Tint = vec4(1.0);
#stage fragment
in vec2 vUv;
out vec4 fragColor;
void main() { fragColor = texture(sky_Source, vUv) * _Tint; }
)");
    // The brightness factor runs from 0.5 up towards 1 within each second of the game clock, for
    // example 0.625 at 0.25 s, so the picture changes as long as the clock runs.
    content.WriteFile("shaders/tint_clock.glsl", R"(uniform sampler2D sky_Source;
uniform vec4 _Tint = vec4(1.0);
uniform float sky_Time = 0.0;
#stage fragment
in vec2 vUv;
out vec4 fragColor;
void main() { fragColor = texture(sky_Source, vUv) * _Tint * (0.5 + 0.5 * fract(sky_Time)); }
)");
    fs::copy(fs::path(SKYLOOP_CONTENT_DIR) / "sprites/square.svg", fs::path(content.Root()) / "sprites/square.svg");
    sky::engine::RuntimeConfig cfg = rt().Config();
    cfg.width = cfg.height = kSize;
    rt().Init(cfg);
    device = skytest::HeadlessDevice(kSize, kSize);
    ASSERT_TRUE(device);
    renderer = std::make_unique<sky::engine::SceneRenderer>(*device, content.Root());
    rt().renderStep = [this] { renderer->RenderFrame(); };
    content.WriteScene("Still", R"({"assets": {"sprites": [{"name": "sq", "file": "square.svg", "pixelsPerUnit": 32,
        "size": [32, 32]}]}, "objects": [
      {"name": "Cam", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true, "orthographicSize": 1,
         "backgroundColor": [0, 0, 0.5, 1]}, {"type": "TintHook"}]},
      {"name": "Box", "components": [{"type": "SpriteRenderer", "sprite": "sq"}]}]})");
    ASSERT_NE(Load("Still"), nullptr);
  }
  void TearDown() override {
    EngineTest::TearDown();  // scenes (and their GL objects) go before the device
    // The render step uses the renderer through this fixture, so it is cleared before the renderer
    // goes. The renderer in turn was built on the device and is destroyed before it.
    rt().renderStep = nullptr;
    renderer.reset();
    device.reset();
  }
  /// Frames drawn by `frames` more frames.
  int Drawn(int frames = 3) {
    // Counts by difference, so earlier frames do not matter. With the default of three steps, a
    // result of 1 means that the change was drawn once and the other frames were skipped.
    const uint64_t before = renderer->FramesDrawn();
    Step(frames);
    return static_cast<int>(renderer->FramesDrawn() - before);
  }
  sky::Object& Box() { return *rt().loadedScenes[0]->Find("Box"); }
  TintHook& Hook() { return *rt().loadedScenes[0]->Find("Cam")->FindComponent<TintHook>(); }
  std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> rgba;
    renderer->ReadFrame(rgba);
    return rgba;
  }
  /// The picture drawn afresh, skipping nothing.
  std::vector<uint8_t> DrawnAfresh() {
    // This runs one more step, so the game clock moves on unless it is paused. Comparing the
    // result with earlier pixels makes sense only for a picture that does not read the clock, or
    // at time scale 0.
    renderer->SetSkipUnchangedFrames(false);
    Step();
    renderer->SetSkipUnchangedFrames(true);
    return Pixels();
  }

  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
};

TEST_F(UnchangedFrames, AStillPictureIsDrawnOnceAndEveryChangeIsDrawn) {
  EXPECT_EQ(Drawn(), 1) << "the first frame, then nothing: the game clock runs but no shader reads it";
  const auto still = Pixels();
  EXPECT_EQ(Drawn(10), 0);
  EXPECT_EQ(Pixels(), still);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The changes add up, as nothing is undone between them. Hiding the box has to stay last: with
  // the box gone, a new colour or position would leave the pixels as they were and the check for a
  // difference would fail.
  const std::vector<Change> changes = {
      {"a sprite's colour field",
       [&] {
         Box().FindComponent<sky::SpriteRenderer>()->color = {1, 0, 0, 1};
       }},
      {"an object moved",
       [&] {
         Box().SetPosition({0.3f, 0, 0});
       }},
      {"a camera's background",
       [&] {
         rt().loadedScenes[0]->Find("Cam")->FindComponent<sky::Camera>()->backgroundColor = {0, 0.5f, 0, 1};
       }},
      {"the tint a render-image hook writes",
       [&] {
         Hook().tint = {0.5f, 1, 1, 1};
       }},
      {"an object hidden", [&] { Box().SetActive(false); }},
  };
  for (const Change& c : changes) {
    const auto before = Pixels();
    c.apply();
    EXPECT_EQ(Drawn(), 1) << c.what;
    const auto after = Pixels();
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(after, DrawnAfresh()) << c.what << ": the kept frame is what drawing afresh gives";
    EXPECT_EQ(Drawn(), 0) << c.what << ", then nothing more";
  }
}

// The clock shader is chosen before the first step, since the hook picks its shader only once.
// While the clock runs, all five frames differ and are drawn. At time scale 0 the clock value
// stays that of the last drawn frame, so none is. The last check shows that drawing starts again
// with the clock.
TEST_F(UnchangedFrames, AShaderThatReadsTheGameClockIsDrawnWhileTheClockRunsAndNotWhilePaused) {
  Hook().useClock = true;
  EXPECT_EQ(Drawn(5), 5);
  sky::Time::SetTimeScale(0);
  EXPECT_EQ(Drawn(5), 0) << "the clock stands where the last frame drew it";
  EXPECT_EQ(Pixels(), DrawnAfresh());
  sky::Time::SetTimeScale(1);
  EXPECT_EQ(Drawn(5), 5);
}

}  // namespace
}  // namespace skytest
