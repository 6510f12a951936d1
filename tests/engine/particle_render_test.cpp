// The rain demo scene, rendered headless as a recording would be: falling rain particles are on
// screen and move down from frame to frame.

#include <memory>

#include "common/engine_fixture.h"
#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "platform/object.h"
#include "platform/particles.h"

namespace {

constexpr int kWidth = 270, kHeight = 585;

class RainDemoTest : public skytest::EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    sky::engine::RuntimeConfig cfg = rt().Config();
    cfg.contentRoot = SKYLOOP_CONTENT_DIR;
    cfg.width = kWidth;
    cfg.height = kHeight;
    rt().Init(cfg);
    device = skytest::HeadlessDevice(kWidth, kHeight);
    ASSERT_TRUE(device);
    renderer = std::make_unique<sky::engine::SceneRenderer>(*device, SKYLOOP_CONTENT_DIR);
    rt().renderStep = [this] { renderer->RenderFrame(); };
  }
  void TearDown() override {
    EngineTest::TearDown();  // scenes (and their GL objects) go before the device
    renderer.reset();
    device.reset();
  }
  /// Rows (from the top) of the pixels that look like rain: light blue, far from the night sky and
  /// the buildings.
  std::vector<int> RainRows() {
    std::vector<uint8_t> rgba;
    renderer->ReadFrame(rgba);
    std::vector<int> rows;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
        if (p[2] > 150 && p[1] > 110 && p[0] > 90) rows.push_back(y);
      }
    return rows;
  }

  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
};

TEST_F(RainDemoTest, FallingRainIsVisibleAndMovesDown) {
  sky::Scene* s = Load("RainDemo");
  ASSERT_NE(s, nullptr);
  auto* rain = s->Find("Rain")->FindComponent<sky::ParticleSystem>();
  ASSERT_NE(rain, nullptr);
  Step(20);
  EXPECT_TRUE(rain->IsPlaying());
  const auto early = RainRows();
  Step(20);
  const auto later = RainRows();
  ASSERT_FALSE(early.empty()) << "rain on screen after a third of a second";
  ASSERT_GT(later.size(), early.size()) << "more drops on screen as they fall in";
  const int lowestEarly = *std::max_element(early.begin(), early.end());
  const int lowestLater = *std::max_element(later.begin(), later.end());
  EXPECT_GT(lowestLater, lowestEarly + 40) << "the first drops have fallen (rows grow downwards)";
  // Once the first drops have crossed the screen, rain covers its height.
  Step(80);
  const auto full = RainRows();
  ASSERT_FALSE(full.empty());
  EXPECT_LT(*std::min_element(full.begin(), full.end()), kHeight / 8);
  EXPECT_GT(*std::max_element(full.begin(), full.end()), kHeight * 3 / 4);
  EXPECT_GT(rain->ParticleCount(), 200);
}

}  // namespace
