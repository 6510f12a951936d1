// The device, render textures, full-screen copies, screen capture and a broken shader.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/gfx/device.h"
#include "gfx_test_support.h"
#include "support/error_log.h"

namespace {

using namespace gfxtest;
using sky::gfx::GlRenderTexture;

// Paints target, or the shared frame when it is null, in c with a yellow quad over the bottom-left
// quarter. The quad makes the picture lopsided, so a flipped or shifted read-back shows up where a
// plain colour would hide it. w and h must be the target's own size, because the view maps exactly
// that many units onto it.
void Fill(sky::RenderTexture* target, sky::Color c, int w = kSize, int h = kSize) {
  auto& r = *Shared().renderer;
  r.BeginPass(target, PixelView(w, h));
  r.Clear(c);
  sky::gfx::SpriteDraw s;
  s.local = {0, 0, static_cast<float>(w) / 2, static_cast<float>(h) / 2};
  s.color = {1, 1, 0, 1};
  r.DrawSprite(s);
  r.EndPass();
}

// The threadsafe style starts the test program anew for the child, so no shared device is open
// there and the changed SDL_VIDEODRIVER never reaches the other tests. The child leaves with 3
// only when Create returned null; if a device did open it exits with 0 and the test fails.
TEST(Device, WithoutAnyGlItSaysSoInOneLineAndTheCallerExitsNonZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        std::string error;
        auto device = sky::gfx::Device::Create({}, &error);
        if (device) std::exit(0);
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "no OpenGL 3.3 context.*no-such-driver.*SDL_VIDEODRIVER=offscreen");
}

TEST(Device, OnlyOneDeviceAtATime) {
  // Makes sure the first device exists even when this test runs alone; without it the Create below
  // would be the first.
  Shared();
  std::string error;
  EXPECT_EQ(sky::gfx::Device::Create({}, &error), nullptr);
  EXPECT_NE(error.find("already open"), std::string::npos);
}

// (A thumbnail is begun mid-frame and taken in a later one, after more has been drawn.)
TEST(Device, AReadBegunGivesThePictureAsItWasThenAndIsTakenOnce) {
  auto& frame = Shared().device->Frame();
  // Blue around the yellow quad is the picture the read must deliver; the red one drawn after
  // StartRead differs from it everywhere outside the quad, so a read that took the frame's later
  // contents would not equal then.
  Fill(nullptr, {0, 0, 1, 1});
  const auto then = ReadFrame();
  frame.StartRead();
  Fill(nullptr, {1, 0, 0, 1});
  EXPECT_EQ(frame.PollRead(), GlRenderTexture::ReadState::Done);
  std::vector<uint8_t> got;
  int w = 0, h = 0;
  ASSERT_EQ(frame.TakeRead(got, w, h), GlRenderTexture::ReadState::Done);
  EXPECT_EQ(w, kSize);
  EXPECT_EQ(h, kSize);
  EXPECT_EQ(got, then);
  // Taking the pixels ends the read: polling and taking again both report None until another
  // StartRead.
  EXPECT_EQ(frame.PollRead(), GlRenderTexture::ReadState::None);
  EXPECT_EQ(frame.TakeRead(got, w, h), GlRenderTexture::ReadState::None);
}

TEST(Device, FrameHasTheLogicalSizeAndReadsBackTopRowFirst) {
  auto& gfx = Shared();
  EXPECT_EQ(gfx.device->Frame().Width(), kSize);
  EXPECT_EQ(gfx.device->Frame().Height(), kSize);
  Fill(nullptr, {0, 0, 1, 1});
  const auto px = ReadFrame();
  ASSERT_EQ(px.size(), static_cast<size_t>(kSize * kSize * 4));
  // The yellow quad fills the bottom-left quarter: the image's lower rows.
  EXPECT_EQ(At(px, 10, kSize - 10).r, 255);
  // Same column, near the top: still the blue of the clear. With the bottom row first, this pixel
  // and the one before would swap colours.
  EXPECT_EQ(At(px, 10, 10).r, 0);
  EXPECT_EQ(At(px, 10, 10).b, 255);
}

TEST(Device, RenderTexturesKeepSizeDepthAndName) {
  Shared();
  struct Case {
    int depth, expected;
  };
  // Each case is the depth asked for and the depth reported: 0, 16, 24 and 32 are kept, while 8 is
  // raised to 16.
  for (const Case c : {Case{0, 0}, Case{16, 16}, Case{24, 24}, Case{32, 32}, Case{8, 16}}) {
    auto rt = sky::gfx::CreateRenderTexture(270, 585, c.depth, "TextSize270_585");
    EXPECT_EQ(rt->Width(), 270);
    EXPECT_EQ(rt->Height(), 585);
    EXPECT_EQ(rt->DepthBits(), c.expected);
    EXPECT_EQ(rt->Name(), "TextSize270_585");
    // Drawing and reading back shows that the texture works as a target at each depth, beyond
    // reporting the right numbers.
    Fill(rt.get(), {0, 1, 0, 1}, 270, 585);
    const auto px = Read(*rt);
    // x = 200 lies right of the quad, which ends at 270 / 2 = 135, so this is the clear colour.
    // The width has to be passed, since the default of 128 would give the wrong row stride.
    EXPECT_EQ(At(px, 200, 10, 270).g, 255) << "depth " << c.depth;
  }
}

TEST(Device, BlitWithoutMaterialCopiesExactlyAndScalesToTheDestination) {
  auto& gfx = Shared();
  auto source = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "Source");
  DrawNightScene(gfx, source.get());
  gfx.renderer->FullScreenPass(*source, nullptr, nullptr);
  // At equal size a copy without a material must match byte for byte; other tests here rely on
  // that to read a texture through a second one.
  EXPECT_EQ(ReadFrame(), Read(*source));
  auto half = std::make_shared<GlRenderTexture>(kSize / 2, kSize / 2, 0, "Half");
  gfx.renderer->FullScreenPass(*source, half.get(), nullptr);
  const auto small = Read(*half);
  // Halving the size halves the coordinates: (12, 52) in the 64-pixel copy shows what is at (24,
  // 104) in the source. Each small pixel stands for a 2 x 2 block, so the blues need only be
  // close.
  const Pixel a = At(small, 12, 52, kSize / 2), b = At(Read(*source), 24, 104);
  EXPECT_NEAR(a.b, b.b, 40);
}

// OpenGL leaves the result undefined when a shader samples the texture it is drawing into, so the
// right grey comes out only if the renderer keeps reading and writing apart.
TEST(Device, BlitIntoItsOwnSourceWorks) {
  auto& gfx = Shared();
  auto rt = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "SelfBlit");
  Fill(rt.get(), {1, 0, 0, 1});
  sky::Material grey("Grey", "transition");
  grey.SetFloat("_LerpVal", 0);
  grey.SetFloat("_Saturation", 0);
  gfx.renderer->FullScreenPass(*rt, rt.get(), &grey);
  const Pixel p = At(Read(*rt), 100, 10);
  // The pixel at x = 100 is right of the yellow quad and was pure red. Red carries about 0.3 of
  // the brightness, and 0.3 x 255 = 76.5; green rising from 0 to the same value shows the material
  // was applied.
  EXPECT_NEAR(p.r, 76, 2);
  EXPECT_NEAR(p.g, 76, 2);
}

TEST(Device, CaptureCopiesTheLastFrameAndLaterFramesLeaveItAlone) {
  auto& gfx = Shared();
  DrawNightScene(gfx, nullptr);
  const auto before = ReadFrame();
  auto capture = gfx.device->CaptureFrame("_LastFrame");
  EXPECT_EQ(capture->Name(), "_LastFrame");
  EXPECT_EQ(capture->Width(), kSize);
  // Overwrites the frame, so a capture that merely referred to it would now show black and yellow
  // instead of the night scene.
  Fill(nullptr, {0, 0, 0, 1});
  auto check = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "Check");
  gfx.renderer->FullScreenPass(*capture, check.get(), nullptr);
  EXPECT_EQ(Read(*check), before);
}

// Builds a shader folder of its own: the real shaders, so that ordinary sprites still draw, plus
// files that fail in known ways. The folder stays on disk between tests and runs, which is why
// SetUp overwrites the copies and clears leftovers.
class BrokenShader : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / "broken_shaders";
    std::filesystem::create_directories(dir_);
    for (const auto& e : std::filesystem::directory_iterator(std::string(SKYLOOP_CONTENT_DIR) + "/shaders"))
      std::filesystem::copy_file(e.path(), dir_ / e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    // vUvTypo is declared nowhere, so the fragment stage cannot compile, and the odd name is easy
    // to find in the driver's message.
    std::ofstream(dir_ / "broken.glsl") << "uniform sampler2D sky_Source;\n#stage fragment\nout vec4 fragColor;\n"
                                           "void main() { fragColor = texture(sky_Source, vUvTypo); }\n";
    std::ofstream(dir_ / "nostage.glsl") << "void main() {}\n";
    // The test that makes these two leaves them behind, and mkfifo fails when the path already
    // exists.
    for (const char* odd : {"fifo.glsl", "folder.glsl"}) std::filesystem::remove(dir_ / odd);
  }
  std::filesystem::path dir_;
};

TEST_F(BrokenShader, IsReportedWithFileAndDriverLogAndDrawsNothing) {
  skytest::ExpectErrorLog("broken.glsl: fragment stage does not compile");
  skytest::ExpectErrorLog("no_such_shader.glsl: cannot read the file");
  skytest::ExpectErrorLog("nostage.glsl: no \"#stage fragment\" section");
  auto& gfx = Shared();
  ErrorCapture errors;
  // A second renderer on the shared device, reading the fixture's folder; the shared renderer
  // keeps the real shaders.
  sky::gfx::Renderer2D renderer(*gfx.device, dir_.string());
  sky::Material bad("Bad", "broken");
  renderer.BeginPass(nullptr, PixelView());
  renderer.Clear({0, 0, 1, 1});
  sky::gfx::SpriteDraw s;
  s.local = {0, 0, 128, 128};
  s.material = &bad;
  renderer.DrawSprite(s);
  // Drawn in the same pass right after the broken sprite, to show that one bad material does not
  // stop the pass. It covers the bottom-left 20 x 20 pixels, so row 122, counted from the top,
  // falls inside it.
  sky::gfx::SpriteDraw ok = s;
  ok.material = nullptr;
  ok.local = {0, 0, 20, 20};
  ok.color = {1, 0, 0, 1};
  renderer.DrawSprite(ok);
  renderer.EndPass();
  const auto px = ReadFrame();
  EXPECT_EQ(At(px, 64, 64).b, 255) << "the broken material drew nothing";
  EXPECT_EQ(At(px, 5, 122).r, 255) << "the rest of the frame still draws";
  const std::string file = (dir_ / "broken.glsl").string();
  EXPECT_TRUE(errors.Has({file, "fragment", "vUvTypo"})) << "file, stage and the driver's message";
  const size_t reported = errors.Lines().size();

  // The same material again, as a full-screen pass: nothing drawn, no second report.
  auto src = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "Src");
  renderer.FullScreenPass(*src, nullptr, &bad);
  EXPECT_EQ(ReadFrame(), px);
  EXPECT_EQ(errors.Lines().size(), reported);

  sky::Material missing("Missing", "no_such_shader"), noStage("NoStage", "nostage");
  // There is no Clear in this pass: the frame must still equal the earlier picture afterwards, so
  // anything either sprite drew would show.
  renderer.BeginPass(nullptr, PixelView());
  s.material = &missing;
  renderer.DrawSprite(s);
  s.material = &noStage;
  renderer.DrawSprite(s);
  renderer.EndPass();
  EXPECT_TRUE(errors.Has({(dir_ / "no_such_shader.glsl").string(), "cannot read"}));
  EXPECT_TRUE(errors.Has({(dir_ / "nostage.glsl").string(), "#stage fragment"}));
  EXPECT_EQ(ReadFrame(), px);
}

TEST_F(BrokenShader, FilesThatAreNotShadersAreReportedWithoutBlockingAndTheCheckReadsThemAlike) {
  skytest::ExpectErrorLog("shader /");
  Shared();
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
  // here, so a loader that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo.glsl").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "folder.glsl");
  std::ofstream(dir_ / "empty.glsl").flush();
  const std::pair<const char*, const char*> cases[] = {{"fifo", "is a FIFO, not a regular file"},
                                                       {"folder", "is a folder, not a file"},
                                                       {"empty", "no \"#stage fragment\" section"},
                                                       {"missing", "no such file"}};
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    ErrorCapture errors;
    const std::string path = (dir_ / (std::string(name) + ".glsl")).string();
    // Load returns an object even when it fails; Valid() and Error() tell what happened, and the
    // one logged line is the same text as Error().
    auto shader = sky::gfx::Shader::Load(path, name);
    EXPECT_FALSE(shader->Valid());
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_EQ(errors.Lines()[0], shader->Error());
    EXPECT_NE(shader->Error().find(path), std::string::npos) << shader->Error();
    EXPECT_NE(shader->Error().find(why), std::string::npos) << shader->Error();
    std::string vertex, fragment, error;
    EXPECT_FALSE(sky::gfx::Shader::ReadSource(path, &vertex, &fragment, &error));
    EXPECT_EQ(error, shader->Error());
  }
  std::string vertex, fragment, error;
  // The counterpart to the failures: a real shader from the copied set must be accepted.
  EXPECT_TRUE(sky::gfx::Shader::ReadSource((dir_ / "sprite.glsl").string(), &vertex, &fragment, &error)) << error;
}

TEST(Device, CompileErrorsGiveLineNumbersOfTheFile) {
  skytest::ExpectErrorLog("shader inline.glsl: fragment stage does not compile");
  Shared();
  ErrorCapture errors;
  auto shader = sky::gfx::Shader::FromSource(
      "// line 1\n// line 2\n#stage fragment\nout vec4 c;\n"
      "void main() {\n  c = undefinedThing;\n}\n",
      "inline.glsl", "inline");
  EXPECT_FALSE(shader->Valid());
  ASSERT_EQ(errors.Lines().size(), 1u);
  EXPECT_NE(errors.Lines()[0].find("0:6("), std::string::npos) << errors.Lines()[0];
}

// Presenting blits the frame into the window and swaps while the rasteriser's threads may still be
// drawing it; a read-back right after must see the finished frame all the same. Mesa's llvmpipe does
// not always wait there by itself (a few torn frames in a thousand on a busy machine, each a 64 x 64
// tile with its last draws missing), so this is what caught headless runs drawing differently with
// threads. A race shows up by chance: the loop gives it many chances.
TEST(Device, AReadBackRightAfterPresentingSeesTheFinishedFrame) {
  auto& gfx = Shared();
  auto scene = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "Scene");
  DrawNightScene(gfx, scene.get());
  sky::Material vhs("VHS", "vhs");
  vhs.SetFloat("_Blur", 8);
  vhs.SetFloat("_ToleranceBWNoise", 0.2f);
  vhs.SetColor("_NoiseColor", {1, 1, 1, 0.5f});
  auto draw = [&] {
    // This pass only gives the rasteriser work: DrawNightScene clears the frame afterwards. The
    // time stays at 0, so each call of draw ends in the same picture.
    gfx.renderer->FullScreenPass(*scene, nullptr, &vhs);
    DrawNightScene(gfx, nullptr);  // the frame's last drawing: sky, sprites and a label
  };
  draw();
  // Waits for the drawing to end, so that the reference picture cannot be a torn one itself.
  gfx.device->Finish();
  const auto finished = ReadFrame();
  int torn = 0;
  for (int round = 0; round < 1000; ++round) {
    draw();
    gfx.device->Present();
    if (ReadFrame() != finished) ++torn;
  }
  gfx.device->DiscardEvents();
  EXPECT_EQ(torn, 0) << "frames read while the rasteriser was still drawing them";
}

// Under Xvfb (scripts/xvfb-smoke.sh) this opens a real window; under the test runner's offscreen
// driver it runs the same present path.
TEST(WindowSmoke, PresentShowsTheFrameInTheWindow) {
  auto& gfx = Shared();
  // When the variable is unset the driver is not checked, and the test runs under whichever one is
  // in use.
  const char* expect = std::getenv("SKYLOOP_EXPECT_VIDEO_DRIVER");
  if (expect) {
    EXPECT_EQ(gfx.device->VideoDriver(), expect);
  }
  for (int frame = 0; frame < 5; ++frame) {
    gfx.renderer->SetTime(frame / 60.0);
    DrawNightScene(gfx, nullptr);
    gfx.device->Present();
    gfx.device->DiscardEvents();
  }
  // The time is still 4 / 60 from the last round, so this repeats the picture last presented.
  DrawNightScene(gfx, nullptr);
  std::vector<uint8_t> window;
  int w = 0, h = 0;
  gfx.device->ReadWindowPixels(window, &w, &h);
  ASSERT_EQ(w, kSize);
  ASSERT_EQ(h, kSize);
  EXPECT_EQ(window, ReadFrame());
}

}  // namespace
