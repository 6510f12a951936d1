// What the reactions change reaches the picture: the real scene renderer draws the stage offscreen and
// the frame's pixels show a ColorChange tint, SkyAndLight's sky and ambient colours, and the light
// colour of SkySpriteLight.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "visuals/color_change.h"
#include "visuals_fixture.h"

namespace {

// Both sides of the picture in pixels. The camera sees two units, so one unit takes 32 pixels and
// pixel (32, 32) lies in the middle of the one-unit square.
constexpr int kSize = 64;

struct Rgb {
  int r, g, b;
};

class RenderTest : public vistest::VisualsTest {
protected:
  void SetUp() override {
    VisualsTest::SetUp();
    for (const char* file : {"square.svg", "disc.svg"}) {
      std::ifstream in(std::string(SKYLOOP_CONTENT_DIR) + "/sprites/" + file);
      std::stringstream svg;
      svg << in.rdbuf();
      content.WriteFile(std::string("sprites/") + file, svg.str());
    }
    device = skytest::HeadlessDevice(kSize, kSize);
    // A failed assertion ends SetUp here, before the device is dereferenced for the renderer.
    // gtest then skips the test body but still calls TearDown, which copes with a null renderer.
    ASSERT_TRUE(device);
    renderer = std::make_unique<sky::engine::SceneRenderer>(*device, SKYLOOP_CONTENT_DIR);
    rt().renderStep = [this] { renderer->RenderFrame(); };
  }
  void TearDown() override {
    // The order matters: the hook goes first because its lambda uses the renderer, and the
    // renderer goes before the device it was built on.
    rt().renderStep = nullptr;
    renderer.reset();
    VisualsTest::TearDown();
    device.reset();
  }

  /// A main camera that sees two units across and a one-unit white square in the middle, below an
  /// instrument with `reactions`; `assets` and `settings` are the scene's.
  void StagePicture(const std::string& reactions, const std::string& assets, const std::string& settings,
                    const std::string& extraObjects = "", int cullingMask = -1) {
    // `reactions` follows a comma, so it must hold at least one component, while `extraObjects`
    // brings its own leading comma and may stay empty. A mask of -1 has every bit set and so shuts
    // out no layer.
    content.WriteScene("Stage", R"({"assets": )" + assets + R"(, "renderSettings": )" + settings + R"(, "objects": [
        {"name": "Cam", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true, "orthographicSize": 1,
           "cullingMask": )" + std::to_string(cullingMask) + R"(}]},
        {"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "SpriteRenderer", "sprite": "sq"}, )" +
                                    reactions + "]}" + extraObjects + "]}");
    scene = Load("Stage");
    ASSERT_NE(scene, nullptr);
    scene->CreateObject("GameManager")->AddComponent<GameManager>();
    Step();
    Instrument().instruData = std::make_shared<InstruData>();
  }
  // Reads the whole frame back, four bytes a pixel in rows from the top, and drops alpha. Pixel
  // (17, 17) starts at byte (17 * 64 + 17) * 4 = 4420. Both coordinates must lie within 0 to 63.
  Rgb Pixel(int x, int y) {
    std::vector<uint8_t> rgba;
    renderer->ReadFrame(rgba);
    const size_t i = (static_cast<size_t>(y) * kSize + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  static void Near(Rgb got, Rgb want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
  }

  std::unique_ptr<sky::gfx::Device> device;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
};

const char* kSquare = R"({"sprites": [{"name": "sq", "file": "square.svg", "pixelsPerUnit": 64, "size": [64, 64]}]})";
const char* kWhiteAmbient =
    R"({"ambientSkyColor": [1, 1, 1, 1], "ambientEquatorColor": [1, 1, 1, 1], "ambientGroundColor": [1, 1, 1, 1]})";

TEST_F(RenderTest, TheTintOfAColourChangeIsSeenOnTheSprite) {
  StagePicture(R"({"type": "ColorChange", "spriteRdr": "Instr", "changeToColor": [[1, 0, 0, 1]]})", kSquare, kWhiteAmbient);
  // The start handler already ran while the stage was set up, with the sprite in its staged
  // colour. The blue is therefore set afterwards and the handler called again by hand.
  Get<sky::SpriteRenderer>("Instr").color = {0, 0, 1, 1};
  Get<ColorChange>("Instr").ChangeOnStart();  // capture the blue as the start colour
  Data().on = true;
  Data().currentState = 1;
  // The level from -48 to 0 becomes a blend from 0 to 1: -24 gives (-24 + 48) / 48 = 0.5, and half
  // of 255 in blue and in red is about 128.
  for (auto [rtpc, want] : {std::pair{-48.f, Rgb{0, 0, 255}}, std::pair{-24.f, Rgb{128, 0, 128}}, std::pair{0.f, Rgb{255, 0, 0}}}) {
    SetRtpc(rtpc);
    Step();
    Near(Pixel(32, 32), want, 3, "centre at rtpc " + std::to_string(rtpc));
    Near(Pixel(4, 32), {0, 0, 0}, 0, "beside the square: the camera's black");
  }
}

TEST_F(RenderTest, TheSkyAndTheAmbientFollowSkyAndLight) {
  StagePicture(R"({"type": "SkyAndLight", "skybox": "SkyMat", "skyboxSky": [0, 0, 1, 1], "skyboxEquator": [0, 1, 0, 1],
                  "skyboxGround": [1, 0, 0, 1]})",
               R"({"sprites": [{"name": "sq", "file": "square.svg", "pixelsPerUnit": 64, "size": [64, 64]}],
                   "materials": [{"name": "SkyMat", "shader": "sky"}]})",
               kWhiteAmbient);
  Step();
  Near(Pixel(2, 0), {0, 0, 255}, 6, "the top edge: the sky tint");
  Near(Pixel(2, kSize - 1), {255, 0, 0}, 6, "the bottom edge: the ground colour");
  // The sky blends its tint into the ground colour, here half of the blue and half of the red. The
  // green equator colour shows in the ambient light on the square, not in the sky.
  Near(Pixel(2, kSize / 2), {128, 0, 128}, 6, "half way up the sky");
  Near(Pixel(32, 32), {0, 255, 0}, 12, "the white square in the equator's ambient light");
}

TEST_F(RenderTest, TheLightOfSkySpriteLightShadesTheScene) {
  StagePicture(R"({"type": "SkySpriteLight", "ambientLight": "Sun", "lightBasic": [0, 0, 0, 1], "lightColor": [1, 1, 1, 1]})",
               kSquare, kWhiteAmbient, R"(, {"name": "Sun", "components": [{"type": "Light"}]})");
  // The ambient is full white, yet the square goes black at -48, so the light's colour scales what
  // is drawn. Half way, at -24, that is 0.5 * 255, about 128.
  for (auto [rtpc, grey] : {std::pair{0.f, 255}, std::pair{-24.f, 128}, std::pair{-48.f, 0}}) {
    SetRtpc(rtpc);
    Step();
    Near(Pixel(32, 32), {grey, grey, grey}, 3, "rtpc " + std::to_string(rtpc));
  }
}

TEST_F(RenderTest, TheSpriteOfTheStateIsDrawn) {
  StagePicture(R"({"type": "SpriteChange", "spriteRdr": "Instr", "spritePerState": ["sq", "disc"]})",
               R"({"sprites": [{"name": "sq", "file": "square.svg", "pixelsPerUnit": 64, "size": [64, 64]},
                               {"name": "disc", "file": "disc.svg", "pixelsPerUnit": 64, "size": [64, 64]}]})",
               kWhiteAmbient);
  // The square fills its box (pixels 16 to 47); the disc leaves the box's corners empty.
  Step();
  Near(Pixel(17, 17), {255, 255, 255}, 3, "the square's corner");
  // Tap(1) makes the state wrap after 1, so the two taps go 0, 1, 0 and stay within the two
  // entries of spritePerState.
  Tap(1);
  Step();
  Near(Pixel(17, 17), {0, 0, 0}, 3, "outside the disc");
  Near(Pixel(32, 32), {255, 255, 255}, 3, "the disc's centre");
  Tap(1);
  Step();
  Near(Pixel(17, 17), {255, 255, 255}, 3, "the square again");
}

TEST_F(RenderTest, AGlitchedObjectLeavesTheMainCamerasPictureForTheGlitchsDuration) {
  // The mask clears bit 9 and keeps the others, so the square vanishes just while the reaction
  // holds it in that layer.
  StagePicture(R"({"type": "Glitch"})", kSquare, kWhiteAmbient, "", ~(1 << 9));
  Step();
  Near(Pixel(32, 32), {255, 255, 255}, 3, "before the tap");
  Tap(3);
  Step();
  Near(Pixel(32, 32), {0, 0, 0}, 3, "in layer 9, which the main camera does not draw");
  Step(20);
  Near(Pixel(32, 32), {255, 255, 255}, 3, "back in layer 0");
}

}  // namespace
