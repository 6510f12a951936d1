// What the player sees of a transition, drawn by the real renderer offscreen: the captured frame of
// the sending scene on screen while the receiving scene wakes, its fade into the new scene's own
// image, and the new scene's objects once it has appeared.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "engine/settings_store.h"
#include "flow_fixture.h"
#include "platform/render.h"
#include "platform/time.h"

namespace flowtest {
namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 60, kHeight = 130;

struct Rgb {
  int r, g, b;
};

class TransitionRenderTest : public FlowTest {
protected:
  void SetUp() override {
    FlowTest::SetUp();
    sky::engine::RuntimeConfig cfg = rt().Config();
    cfg.width = kWidth;
    cfg.height = kHeight;
    rt().Init(cfg);
    fs::copy(fs::path(SKYLOOP_CONTENT_DIR) / "shaders", fs::path(content.Root()) / "shaders",
             fs::copy_options::recursive);
    device = skytest::HeadlessDevice(kWidth, kHeight);
    ASSERT_TRUE(device);
    renderer = std::make_unique<sky::engine::SceneRenderer>(*device, content.Root());
    rt().renderStep = [this] { renderer->RenderFrame(); };
  }
  void TearDown() override {
    FlowTest::TearDown();  // scenes (and their GL objects) go before the device
    renderer.reset();
    device.reset();
  }
  /// The colour on screen at a world point of the current composition.
  Rgb At(sky::Vec3 world) {
    const sky::Vec2 p = sky::Camera::Main()->WorldToScreen(world);
    std::vector<uint8_t> rgba;
    renderer->ReadFrame(rgba);
    const int x = static_cast<int>(p.x), y = kHeight - 1 - static_cast<int>(p.y);
    const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }

  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
};

constexpr sky::Vec3 kInstrument{-1.5f, 0, 0};  // centre of instrument 0
constexpr sky::Vec3 kSky{0, 2.2f, 0};          // background only

void ExpectNear(Rgb got, Rgb want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 6) << what;
  EXPECT_NEAR(got.g, want.g, 6) << what;
  EXPECT_NEAR(got.b, want.b, 6) << what;
}

TEST_F(TransitionRenderTest, CapturedFrameFadesIntoTheNewScene) {
  Compo first;  // red sky, green objects
  ASSERT_NE(LoadCompo("FirstCompo", first), nullptr);
  Compo second;
  second.nextScene = "FirstCompo";
  second.background = {0.1f, 0.1f, 0.8f, 1};
  second.objectColor = {0.9f, 0.9f, 0.1f, 1};
  WriteCompo("SecondCompo", second);
  RunToReady();
  const Rgb red{204, 26, 26}, green{26, 230, 51}, blue{26, 26, 204}, yellow{230, 230, 26};
  ExpectNear(At(kSky), red, "first scene's sky");
  ExpectNear(At(kInstrument), green, "first scene's instrument");

  sky::Ref<GameManager> sender = GameManager::instance;
  sm().LaunchTransition();
  ASSERT_GT(StepUntil([&] { return GameManager::instance.Get() != sender.Get(); }, 200), 0);
  // The new scene draws a blue sky with its objects hidden, but the screen still shows the capture.
  ExpectNear(At(kSky), red, "captured sky at blend 1");
  ExpectNear(At(kInstrument), green, "captured instrument at blend 1");

  // Half way through the fade, then its end: the new scene's own image, objects still hidden.
  GameManager& g = gm();
  StepUntil([&] { return g.timerAtBeginning >= -3.5f; }, 600);
  const Rgb half = At(kSky);
  EXPECT_NEAR(half.r, (red.r + blue.r) / 2, 12);
  EXPECT_NEAR(half.b, (red.b + blue.b) / 2, 12);
  StepUntil([&] { return g.timerAtBeginning >= -0.5f; }, 600);
  ExpectNear(At(kSky), blue, "new sky after the fade");
  ExpectNear(At(kInstrument), blue, "objects hidden before the appearance");

  // Appeared, the objects are drawn through the glitch layer (which the VHS material composites);
  // once the scene is ready they are back in the camera's own image.
  RunToReady();
  ExpectNear(At(kInstrument), yellow, "the new scene's instrument once ready");
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u);
}

}  // namespace
}  // namespace flowtest
