// The full-screen passes and the game's material shaders, driven by the property names the game
// writes, checked on real renders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/gfx/png_io.h"
#include "gfx_test_support.h"

namespace {

using namespace gfxtest;
using sky::gfx::GlRenderTexture;

// One preset record's sixteen properties, as the compositor writes them.
struct VhsPreset {
  // The defaults are the neutral preset, which must leave the image as it is. Tests start from it
  // and change just the fields they are about.
  float blur = 0, blurBlue = 0;
  sky::Color tint{1, 1, 1, 1};
  sky::Vec4 offsetBlue{0, 0, 0, 0};
  float saturation = 1, blackAndWhite = 0, bandSize = 0, bandShift = 0;
  bool vertical = false;
  float speed = 0, tolerance = 0;
  sky::Color noiseColor{0, 0, 0, 1};
  // tramRhythm is not zero by default, yet the neutral preset stays still because tramIntensity is
  // 0. Raising the intensity alone therefore gives moving lines.
  float tramFrac = 1, tramRhythm = -2, tramIntensity = 0;
  sky::Color tramColor{1, 1, 1, 1};

  // Writes all sixteen properties, neutral ones included, so the result does not depend on the
  // shader's own fallback values or on what the material held before.
  void ApplyTo(sky::Material& m) const {
    m.SetFloat("_Blur", blur);
    m.SetFloat("_BlurForBlue", blurBlue);
    m.SetColor("_Color", tint);
    m.SetVector("_OffsetBlue", offsetBlue);
    m.SetFloat("_Saturation", saturation);
    m.SetFloat("_NbIntensity", blackAndWhite);
    m.SetFloat("_Taille", bandSize);
    m.SetFloat("_Decalage", bandShift);
    m.SetFloat("_typeOfBug", vertical ? 1.0f : 0.0f);
    m.SetFloat("_Speed", speed);
    m.SetFloat("_ToleranceBWNoise", tolerance);
    m.SetColor("_NoiseColor", noiseColor);
    m.SetFloat("_Tramage", tramFrac);
    m.SetFloat("_Tram2", tramRhythm);
    m.SetFloat("_TramIntensity", tramIntensity);
    m.SetColor("_TramColor", tramColor);
  }
};

// A mild preset: blur, a shifted blue channel, a little noise and faint dark lines. The band
// fields stay at 0, so no part of the image is torn.
VhsPreset Calm() {
  VhsPreset p;
  p.blur = 6;
  p.blurBlue = 10;
  p.offsetBlue = {8, 0, 0.5f, 0};
  p.tint = {1, 0.95f, 0.9f, 1};
  p.saturation = 1.2f;
  p.tolerance = 0.04f;
  p.noiseColor = {1, 1, 1, 0.6f};
  p.tramFrac = 1;
  p.tramIntensity = 0.25f;
  p.tramColor = {0, 0, 0, 1};
  return p;
}

// A heavy preset that also turns on the band and half black and white. Its blue offset has the
// opposite sign to Calm's, which helps to keep the two looks apart.
VhsPreset Wrecked() {
  VhsPreset p;
  p.blur = 12;
  p.blurBlue = 25;
  p.offsetBlue = {-15, 6, -1, 1};
  p.tint = {0.8f, 1, 0.85f, 1};
  p.saturation = 0.4f;
  p.blackAndWhite = 0.5f;
  p.bandSize = 0.3f;
  p.bandShift = 0.12f;
  p.speed = 0.4f;
  p.tolerance = 0.08f;
  p.noiseColor = {1, 1, 1, 0.9f};
  p.tramFrac = 0.5f;
  p.tramIntensity = 0.5f;
  p.tramColor = {0.1f, 0.2f, 0.1f, 1};
  return p;
}

struct Scene {
  Gfx& gfx = Shared();  // first: the device must exist before any GL object
  std::shared_ptr<GlRenderTexture> camera = std::make_shared<GlRenderTexture>(kSize, kSize, 24, "Camera");
  std::shared_ptr<GlRenderTexture> glitch = std::make_shared<GlRenderTexture>(kSize / 2, kSize / 2, 0, "TextSize64_64");
  // Runs after the members above are built, so the camera image already holds the night scene when
  // a test gets the Scene. The glitch target is not drawn here; a test that uses it must clear it
  // first.
  Scene() { DrawNightScene(gfx, camera.get()); }
};

// Runs the pass from the scene's camera image to the frame and returns the frame's pixels. The
// material is new on every call, so nothing carries over from one preset to the next. The camera
// image is only read, so one Scene can serve many calls.
std::vector<uint8_t> RenderVhs(const Scene& scene, const VhsPreset& preset, double time,
                               sky::Texture* glitch = nullptr) {
  auto& gfx = Shared();
  gfx.renderer->SetTime(time);
  sky::Material vhs("VHS_Mat", "vhs");
  preset.ApplyTo(vhs);
  // The texture belongs to the caller, while the material wants a shared pointer. The empty
  // deleter lends it out: without it, the end of this function could delete a texture the Scene
  // still owns.
  if (glitch) vhs.SetTexture("_TextureGlitch", std::shared_ptr<sky::Texture>(glitch, [](sky::Texture*) {}));
  gfx.renderer->FullScreenPass(*scene.camera, nullptr, &vhs);
  return ReadFrame();
}

TEST(VhsShader, NeutralPresetLeavesTheImageUnchanged) {
  Scene scene;
  const auto input = Read(*scene.camera);
  // Compared byte for byte, with no tolerance, so the neutral path may not even round differently.
  // The time is not zero, so time alone must not change the image either.
  EXPECT_EQ(RenderVhs(scene, VhsPreset{}, 3.25), input);
}

TEST(VhsShader, TwoPresetsLookVisiblyDifferentAndMatchGolden) {
  Scene scene;
  const auto input = Read(*scene.camera);
  // Both presets are rendered at the same time value, so the differences measured below come from
  // their properties and not from moving noise or lines.
  const auto calm = RenderVhs(scene, Calm(), 1.5);
  const auto wrecked = RenderVhs(scene, Wrecked(), 1.5);
  EXPECT_GT(MeanDifference(calm, input), 3.0);
  EXPECT_GT(MeanDifference(wrecked, input), 12.0);
  EXPECT_GT(MeanDifference(calm, wrecked), 10.0);
  // The pass folds its blurs into fewer reads than the nine-tap, filtered version the golden images
  // were made with: within a few levels of it, and at least 40 dB of peak signal to noise over the
  // whole picture.
  EXPECT_TRUE(MatchesGolden("vhs_calm", calm, kSize, kSize, 12, 40.0));
  // 40 dB corresponds to a root mean square error of 255 / 100 = 2.55 levels. Single pixels may
  // thus stray further than the picture as a whole.
  EXPECT_TRUE(MatchesGolden("vhs_wrecked", wrecked, kSize, kSize, 12, 40.0));
  const auto both = RenderVhs(scene, Wrecked(), 1.5);
  EXPECT_EQ(both, wrecked) << "same properties and time, same frame";
}

// Each property alone changes the image, and only that property's kind of change happens.
TEST(VhsShader, EachPropertyHasItsOwnEffect) {
  Scene scene;
  const auto input = Read(*scene.camera);
  // Each case changes a neutral preset through set, a plain function pointer, so its lambdas
  // cannot capture. The floors are lowest for the blue-only effects, where red and green stand
  // still and hold the mean down.
  struct Case {
    const char* name;
    void (*set)(VhsPreset&);
    double minDifference;
  };
  const Case cases[] = {
      {"_Blur", [](VhsPreset& p) { p.blur = 10; }, 1.0},
      {"_BlurForBlue", [](VhsPreset& p) { p.blurBlue = 20; }, 0.3},
      {"_OffsetBlue",
       [](VhsPreset& p) {
         p.offsetBlue = {30, 0, 0, 0};
       },
       0.3},
      {"_OffsetBlue.zw",
       [](VhsPreset& p) {
         p.offsetBlue = {0, 0, 1, -1};
       },
       0.3},
      {"_Color",
       [](VhsPreset& p) {
         p.tint = {1, 0.5f, 0.5f, 1};
       },
       3.0},
      {"_Saturation", [](VhsPreset& p) { p.saturation = 0; }, 3.0},
      {"_NbIntensity", [](VhsPreset& p) { p.blackAndWhite = 1; }, 3.0},
      {"_Taille+_Decalage", [](VhsPreset& p) { p.bandSize = 0.4f, p.bandShift = 0.2f; }, 2.0},
      {"_ToleranceBWNoise",
       [](VhsPreset& p) {
         // The default noise colour is black, which would barely show on a night scene, so white
         // is set together with the tolerance.
         p.tolerance = 0.3f, p.noiseColor = {1, 1, 1, 1};
       },
       5.0},
      {"_TramIntensity",
       [](VhsPreset& p) {
         p.tramIntensity = 0.6f, p.tramColor = {0, 0, 0, 1};
       },
       5.0},
  };
  for (const Case& c : cases) {
    // A fresh neutral preset for each case keeps the effects from adding up, so a failure points
    // to the property it names.
    VhsPreset p;
    c.set(p);
    EXPECT_GT(MeanDifference(RenderVhs(scene, p, 0.5), input), c.minDifference) << c.name;
  }

  // Black and white: every pixel grey.
  VhsPreset grey;
  grey.blackAndWhite = 1;
  const auto g = RenderVhs(scene, grey, 0);
  for (size_t i = 0; i < g.size(); i += 4) {
    // The channels may differ by one level for rounding.
    ASSERT_LE(std::abs(g[i] - g[i + 1]), 1) << "pixel " << i / 4;
    ASSERT_LE(std::abs(g[i + 1] - g[i + 2]), 1) << "pixel " << i / 4;
  }

  // Blue offset moves the blue channel only.
  VhsPreset blue;
  // Blur and the other effects stay neutral here, so red and green can be held to exact equality
  // with the input.
  blue.offsetBlue = {30, 0, 0, 0};
  const auto b = RenderVhs(scene, blue, 0);
  for (size_t i = 0; i < b.size(); i += 4) {
    ASSERT_EQ(b[i], input[i]) << "red untouched at " << i / 4;
    ASSERT_EQ(b[i + 1], input[i + 1]) << "green untouched at " << i / 4;
  }
}

TEST(VhsShader, RasterLinesAlternateAlongTheRowsAndRollWithTime) {
  Scene scene;
  VhsPreset p;
  p.tramIntensity = 1;
  p.tramColor = {0, 0, 0, 1};
  const auto a = RenderVhs(scene, p, 0);
  // At a fixed column the brightness goes up and down with a 4-pixel period.
  int darkRows = 0, brightRows = 0;
  const auto input = Read(*scene.camera);
  for (int y = 0; y < kSize; ++y) {
    const int in = At(input, 64, y).r + At(input, 64, y).g + At(input, 64, y).b;
    const int out = At(a, 64, y).r + At(a, 64, y).g + At(a, 64, y).b;
    // Rows that are nearly black in the scene are skipped, since a dark line cannot be told from a
    // dark picture there. In the others, a row counts as dark below a quarter of its input: from
    // 120, anything under 30.
    if (in < 30) continue;
    (out < in / 4 ? darkRows : brightRows)++;
  }
  EXPECT_GT(darkRows, 10);
  EXPECT_GT(brightRows, 10);
  EXPECT_NE(RenderVhs(scene, p, 0.125), a) << "_Tram2 rolls the lines";
  // With time advanced by the same 0.125 as above, setting the rhythm to 0 shows that it is what
  // moves the lines.
  p.tramRhythm = 0;
  EXPECT_EQ(RenderVhs(scene, p, 0.125), RenderVhs(scene, p, 0)) << "with no rhythm they stand still";
}

TEST(VhsShader, GlitchBandTravelsWithSpeedAndVerticalKindTearsColumns) {
  Scene scene;
  VhsPreset p;
  p.bandSize = 0.2f;
  p.bandShift = 0.25f;
  p.speed = 0.25f;
  const auto input = Read(*scene.camera);
  // Lists the rows, or with columns set the columns, where red or blue differs from the input
  // anywhere. The indices come out in rising order, so front() is the first changed line and
  // size() the number of changed lines.
  auto changedRows = [&](const std::vector<uint8_t>& img, bool columns) {
    std::vector<int> lines;
    for (int i = 0; i < kSize; ++i) {
      bool changed = false;
      for (int j = 0; j < kSize && !changed; ++j) {
        const int x = columns ? i : j, y = columns ? j : i;
        changed = At(img, x, y).r != At(input, x, y).r || At(img, x, y).b != At(input, x, y).b;
      }
      if (changed) lines.push_back(i);
    }
    return lines;
  };
  const auto at0 = changedRows(RenderVhs(scene, p, 0), false);
  const auto at1 = changedRows(RenderVhs(scene, p, 1), false);
  ASSERT_FALSE(at0.empty());
  ASSERT_FALSE(at1.empty());
  // The band is 0.2 of the frame, about 26 lines of 128. The limit of a quarter, 32 lines, leaves
  // some slack but fails if the tear spreads over the image.
  EXPECT_LE(at0.size(), kSize * 0.25);
  EXPECT_NE(at0.front(), at1.front()) << "the band moved";
  // The same preset with just the direction switched, so the lines are now counted by column.
  p.vertical = true;
  const auto columns = changedRows(RenderVhs(scene, p, 0), true);
  ASSERT_FALSE(columns.empty());
  EXPECT_LE(columns.size(), kSize * 0.25);
}

TEST(VhsShader, GlitchImageIsCompositedOverTheCameraImage) {
  Scene scene;
  auto& r = *Shared().renderer;
  // The view has to match the target, which is half the camera's size on each side.
  r.BeginPass(scene.glitch.get(), PixelView(kSize / 2, kSize / 2));
  // Cleared to zero alpha, so the camera image shows through wherever nothing is drawn.
  r.Clear({0, 0, 0, 0});
  sky::gfx::SpriteDraw s;
  // 16 to 48 in the half-size image becomes 32 to 96 on screen. The probe at 64 is therefore
  // inside the magenta square and the one at 5 outside it.
  s.local = {16, 16, 32, 32};
  s.color = {1, 0, 1, 1};
  r.DrawSprite(s);
  r.EndPass();
  const auto out = RenderVhs(scene, VhsPreset{}, 0, scene.glitch.get());
  const auto input = Read(*scene.camera);
  const Pixel centre = At(out, 64, 64), corner = At(out, 5, 5);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 255);
  const Pixel inCorner = At(input, 5, 5);
  EXPECT_EQ(corner.r, inCorner.r);
  EXPECT_EQ(corner.g, inCorner.g);
}

TEST(VhsShader, FramesAreByteIdenticalAcrossRendersAndPngFiles) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "vhs_determinism";
  std::filesystem::create_directories(dir);
  std::vector<std::string> contents;
  for (int run = 0; run < 2; ++run) {
    Scene scene;  // a fresh scene each time: nothing carried over but the GL state
    // A sixtieth has no exact binary form, so the time is a rounded value like those of real
    // frames, and both runs must still treat it alike.
    const auto frame = RenderVhs(scene, Wrecked(), 2.0 + 1.0 / 60);
    const auto path = (dir / ("frame" + std::to_string(run) + ".png")).string();
    ASSERT_TRUE(sky::gfx::WritePng(path, kSize, kSize, frame.data()));
    std::ifstream in(path, std::ios::binary);
    // Whole files are compared, so the PNG writer has to be repeatable as well as the shader.
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Two empty or cut-off files would also be equal, so a minimum size is checked first.
  ASSERT_GT(contents[0].size(), 1000u);
  EXPECT_EQ(contents[0], contents[1]);
}

TEST(TransitionShader, LerpValMixesTheLastFrameOverTheCameraImageAndSaturationGreys) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  auto camera = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "Camera");
  r.BeginPass(camera.get(), PixelView());
  r.Clear({1, 0, 0, 1});
  r.EndPass();
  r.BeginPass(nullptr, PixelView());
  r.Clear({0, 0, 1, 1});
  r.EndPass();
  // The blue frame must be captured before the loop, because the passes there draw over that same
  // frame. The later cases still expect blue from the capture.
  std::shared_ptr<sky::Texture> last = gfx.device->CaptureFrame("_LastFrame");
  sky::Material transition("Transition_Mat", "transition");
  transition.SetTexture("_LastFrame", last);
  struct Case {
    float lerp, saturation;
    Pixel expected;
  };
  // Half of each gives 127.5, hence 128. Without saturation, red turns into its luma, 0.299 * 255
  // = 76, in all three channels. A lerp of 1.5 must act like 1 and not overshoot.
  const Case cases[] = {{0, 1, {255, 0, 0, 255}},
                        {1, 1, {0, 0, 255, 255}},
                        {0.5f, 1, {128, 0, 128, 255}},
                        {0, 0, {76, 76, 76, 255}},
                        {1.5f, 1, {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    transition.SetFloat("_LerpVal", c.lerp);
    transition.SetFloat("_Saturation", c.saturation);
    r.FullScreenPass(*camera, nullptr, &transition);
    const Pixel p = At(ReadFrame(), 64, 64);
    EXPECT_NEAR(p.r, c.expected.r, 2) << c.lerp << "/" << c.saturation;
    EXPECT_NEAR(p.g, c.expected.g, 2) << c.lerp << "/" << c.saturation;
    EXPECT_NEAR(p.b, c.expected.b, 2) << c.lerp << "/" << c.saturation;
  }
}

TEST(GlitchShader, AmplitudeAndPeriodTearTheImageAndZeroLeavesItAlone) {
  Scene scene;
  auto& r = *Shared().renderer;
  const auto input = Read(*scene.camera);
  // A target of its own leaves the camera image unchanged, so every render starts from the same
  // input.
  auto out = std::make_shared<GlRenderTexture>(kSize, kSize, 0, "GlitchOut");
  sky::Material glitch("GlitchMat", "glitch");
  auto render = [&](float period, float amplitude) {
    glitch.SetFloat("_Period", period);
    glitch.SetFloat("_Amplitude", amplitude);
    r.FullScreenPass(*scene.camera, out.get(), &glitch);
    return Read(*out);
  };
  EXPECT_EQ(render(0, 0), input);
  const auto mild = render(0, 0.001f), strong = render(1, 0.02f);
  EXPECT_LT(MeanDifference(mild, input), 2.0);
  // The bound grows with the mild result: if that differs from the input by 0.5, the strong one
  // has to differ by more than 2.0.
  EXPECT_GT(MeanDifference(strong, input), 2 * MeanDifference(mild, input) + 1.0);
  // The amplitude is the same 0.001 as in the mild render, so the extra difference can come from
  // the period alone.
  EXPECT_GT(MeanDifference(render(1, 0.001f), input), MeanDifference(mild, input)) << "_Period tears more bands";
}

TEST(SecondTextureShader, ActivateShowsTheScrollingSecondTextureInsideTheShape) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  // The second texture: left half red, right half green.
  std::vector<uint8_t> px(4 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = &px[(y * 4 + x) * 4];
      // Nearest filtering keeps the border between the halves sharp, so the probes below meet pure
      // red or pure green and never a mixture.
      p[0] = x < 2 ? 255 : 0, p[1] = x < 2 ? 0 : 255, p[2] = 0, p[3] = 255;
    }
  auto second = std::make_shared<sky::gfx::GlTexture>(4, 4, sky::gfx::TextureFormat::Rgba8, px.data(), "Second",
                                                      sky::gfx::TextureFilter::Nearest);
  sky::Material m("Building", "second_texture");
  m.SetTexture("_SecondTex", second);
  const auto& disc = gfx.svg->Get("star.svg", 64, 64);
  // Both values are set on every call because the material is shared between the draws; otherwise
  // one draw's settings would carry into the next.
  auto draw = [&](float activate, sky::Vec4 st) {
    m.SetFloat("_Activate", activate);
    m.SetTextureScaleOffset("_SecondTex", st);
    r.BeginPass(nullptr, PixelView());
    r.Clear({0, 0, 0, 1});
    sky::gfx::SpriteDraw s;
    s.texture = disc.get();
    s.local = {0, 0, 128, 128};
    s.material = &m;
    r.DrawSprite(s);
    r.EndPass();
    return ReadFrame();
  };
  const auto off = draw(0, {1, 1, 0, 0});
  EXPECT_EQ(At(off, 40, 50).r, 255);  // the star's white body
  EXPECT_EQ(At(off, 40, 50).g, 255);
  const auto on = draw(1, {1, 1, 0, 0});
  EXPECT_EQ(At(on, 40, 50).r, 255);  // left half of the second texture: red
  EXPECT_EQ(At(on, 40, 50).g, 0);
  EXPECT_EQ(At(on, 88, 50).g, 255);  // right half: green
  EXPECT_EQ(At(on, 3, 3).r, 0) << "outside the star stays empty";
  // The last two numbers are the offset. Column 40 reads u = 40 / 128 = 0.31, and 0.81 after the
  // shift, which is green. Column 88 goes from 0.69 to 1.19, which wraps round to 0.19 in the red
  // half.
  const auto scrolled = draw(1, {1, 1, 0.5f, 0});
  EXPECT_EQ(At(scrolled, 40, 50).g, 255) << "offset 0.5 swaps the halves";
  EXPECT_EQ(At(scrolled, 88, 50).r, 255);
}

TEST(MaterialSourceShader, GlowsAroundTheSourceWithItsColourSizeAndPower) {
  auto& r = *Shared().renderer;
  sky::Material m("SourceMat", "material_source");
  m.SetVector("_SourcePos", {32, 64, 0, 0});
  m.SetColor("_SourceCol", {1, 0.5f, 0, 1});
  m.SetFloat("_SourceSiz", 24);
  m.SetFloat("_SoucePow", 1);
  auto draw = [&] {
    r.BeginPass(nullptr, PixelView());
    r.Clear({0, 0, 0, 1});
    sky::gfx::SpriteDraw s;
    s.local = {0, 0, 128, 128};
    // A dark grey, 0.2 * 255 = 51, leaves room for the glow to show.
    s.color = {0.2f, 0.2f, 0.2f, 1};
    s.material = &m;
    r.DrawSprite(s);
    r.EndPass();
    return ReadFrame();
  };
  auto px = draw();
  EXPECT_GT(At(px, 32, 64).r, 240);
  // At the source the glow adds its full colour: 51 + 0.5 * 255 is about 179 for green, while red,
  // 51 + 255, stops at 255. Column 100 is 68 away, well beyond the size of 24; columns 40 and 50
  // are 8 and 18 away, inside it.
  EXPECT_NEAR(At(px, 32, 64).g, 51 + 128, 10);
  EXPECT_NEAR(At(px, 100, 64).r, 51, 2) << "beyond _SourceSiz: the plain colour";
  EXPECT_GT(At(px, 40, 64).r, At(px, 50, 64).r) << "fades with distance";
  m.SetFloat("_SoucePow", 0);
  // Power 0 must bring back the plain colour even at the source itself.
  px = draw();
  EXPECT_NEAR(At(px, 32, 64).r, 51, 2);
}

TEST(RimLightShader, EdgesFacingTheLightWithinItsRadiusBrighten) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  const auto& star = gfx.svg->Get("house.svg", 64, 64);
  sky::Material m("RimMat", "rim_light");
  m.SetVector("_Source", {0, 64, 0, 0});  // left of the house
  m.SetColor("_RimColor", {1, 1, 0.6f, 1});
  m.SetFloat("_RimPower", 1);
  m.SetFloat("_Rayon", 200);
  // No noise for now, so the edge comparisons do not depend on the renderer's time.
  m.SetFloat("_NoiseEffect", 0);
  auto draw = [&] {
    r.BeginPass(nullptr, PixelView());
    r.Clear({0, 0, 0, 1});
    sky::gfx::SpriteDraw s;
    s.texture = star.get();
    s.local = {32, 32, 64, 64};
    s.color = {0.5f, 0.5f, 0.5f, 1};
    s.material = &m;
    r.DrawSprite(s);
    r.EndPass();
    return ReadFrame();
  };
  const auto lit = draw();
  // The house's walls span x 40..88 in a 64-pixel sprite drawn at 32: left wall at x 40, right at 87.
  const int row = 127 - 50;
  // The brightest pixel of a six-column strip is taken, because the smoothed edge may put its peak
  // a column to either side of the wall.
  int leftEdge = 0, rightEdge = 0;
  for (int x = 38; x < 44; ++x) leftEdge = std::max(leftEdge, At(lit, x, row).g);
  for (int x = 84; x < 90; ++x) rightEdge = std::max(rightEdge, At(lit, x, row).g);
  EXPECT_GT(leftEdge, rightEdge + 30) << "the edge facing the light shines";
  // With the power at 0 the same strip gives the unlit brightness, the baseline for the lit edge
  // and for the short radius below.
  m.SetFloat("_RimPower", 0);
  const auto dark = draw();
  int plain = 0;
  for (int x = 38; x < 44; ++x) plain = std::max(plain, At(dark, x, row).g);
  EXPECT_GT(leftEdge, plain + 30);
  m.SetFloat("_RimPower", 1);
  // The light is at x = 0 and the strip starts at 38, so a radius of 10 ends well short of it.
  m.SetFloat("_Rayon", 10);
  const auto small = draw();
  int far = 0;
  for (int x = 38; x < 44; ++x) far = std::max(far, At(small, x, row).g);
  EXPECT_LE(far, plain + 2) << "outside _Rayon the light does not reach";
  // The wide radius has to come back first: with no light on the house, the noise would have
  // nothing to flicker.
  m.SetFloat("_Rayon", 200);
  m.SetFloat("_NoiseEffect", 1);
  gfx.renderer->SetTime(0.3);
  const auto a = draw();
  // draw() does not set the time itself, so it must be set before each call; with all else equal,
  // it is the one thing that differs between the two frames.
  gfx.renderer->SetTime(0.7);
  EXPECT_NE(draw(), a) << "noise flickers with sky_Time";
}

}  // namespace
