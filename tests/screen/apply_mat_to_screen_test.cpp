// The screen compositor on the real renderer: waking (the glitch image and the weights), the blend of
// the presets by their weights, what reaches the VHS and transition materials, the switch between
// the two modes, and what destruction leaves behind.

#include <cmath>
#include <vector>

#include "platform/random.h"
#include "platform/render.h"
#include "screen/apply_glitch.h"
#include "screen/apply_mat_to_screen.h"
#include "screen_fixture.h"

namespace screentest {
namespace {

// Six presets, one per slot a composition uses (0, 1, voices from 2, the autoplay flash 4, the
// transition 5), each with its own values for the fields the tests follow.
json Presets() {
  // Preset 1 is reached through slots 0 and 1 together, and each later preset through the slot of
  // its own index. The blur values 4, 10, 20 and 8 differ, so a blended number shows which presets
  // went into it; fields left out take the record's defaults, such as saturation 1 and blur 0.
  return json::array({
      json::object(),
      {{"blurIntensity", 4},
       {"saturation", 0.5},
       {"tramIntensity", 0.6},
       {"tint", {1, 0.5, 0.25, 1}},
       {"decalageBleu", {2, 4, 6, 8}}},
      {{"blurIntensity", 10}, {"verticalGlitch", true}, {"noiseColor", {1, 0, 0, 0.5}}},
      {{"blurIntensity", 20}, {"saturation", 2}, {"tramIntensity", 1}},
      {{"noirEtBlanc", 1}},
      {{"blurIntensity", 8}, {"saturation", 0}, {"tramIntensity", 0.2}},
  });
}

json Compositor(json extra = json::object()) {
  json c = {{"type", "ApplyMatToScreen"},     {"VHS_Mat", "VHS"},
            {"Transition_Mat", "Transition"}, {"matToApply", "VHS"},
            {"texturesGlitch", "GlitchRT"},   {"targetEffect", Presets()}};
  // Extra keys replace the defaults whole: a given targetEffect stands in for all six presets, and
  // a null matToApply leaves no material in use.
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

json Scene(const json& compositor, json objects = json::array(), json renderTextures = json::array()) {
  // GlitchRT goes in last, after the caller's textures, so its index depends on them; the waking
  // test counts on it being 1, behind Phone.
  renderTextures.push_back({{"name", "GlitchRT"}, {"width", 8}, {"height", 8}, {"depth", 24}});
  json all = json::array({Cameras(compositor, {{"type", "ApplyGlitch"}})});
  for (auto& o : objects) all.push_back(o);
  return {{"renderSettings", WhiteAmbient()},
          {"assets",
           {{"materials",
             json::array({{{"name", "VHS"}, {"shader", "vhs"}}, {{"name", "Transition"}, {"shader", "transition"}}})},
            {"sprites", json::array({SquareSprite()})},
            {"renderTextures", renderTextures}}},
          {"objects", all}};
}

class Compositor_ : public ScreenTest {
protected:
  ApplyMatToScreen* LoadCompositor(json extra = json::object(), json objects = json::array(),
                                   json renderTextures = json::array()) {
    Load("Screen", Scene(Compositor(std::move(extra)), std::move(objects), std::move(renderTextures)));
    // The first frame wakes the compositor, which rebuilds the weights as zeros, so weights have
    // to be set after this and not in the scene.
    Step();
    return Get<ApplyMatToScreen>("Main Camera");
  }
  static void SetWeights(ApplyMatToScreen& c, std::vector<float> w) {
    // Waking gives lerpForTarget one weight per preset and this keeps that length: with six
    // presets, {0.3} becomes 0.3 followed by five zeros.
    w.resize(c.lerpForTarget.size(), 0.0f);
    c.lerpForTarget = w;
  }
};

// ---- waking -------------------------------------------------------------------------------------

TEST_F(Compositor_, WakingMakesTheReducedGlitchImageAndGivesItToTheGlitchCamera) {
  struct Case {
    const char* cameraTarget;  // null: the screen
    int divisor, suppliedDepth;
    int width, height;
    const char* name;
  };
  // The size is that of the main camera's target texture, or of the 96 x 208 screen when it has
  // none, divided as integers: 1080 / 3 = 360 and 2340 / 3 = 780. The name spells out the result,
  // and the depth is taken from the supplied texture.
  const Case cases[] = {
      {nullptr, 2, 24, kWidth / 2, kHeight / 2, "TextSize48_104"},
      {nullptr, 5, 0, 19, 41, "TextSize19_41"},  // 96 / 5 and 208 / 5, remainders dropped
      {"Phone", 2, 24, 540, 1170, "TextSize540_1170"},
      {"Phone", 3, 0, 360, 780, "TextSize360_780"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json rts = json::array({{{"name", "Phone"}, {"width", 1080}, {"height", 2340}, {"depth", 0}}});
    json s =
        Scene(Compositor({{"resolutionDivision", c.divisor}, {"lerpForTarget", {0.5, 0.5, 1}}}), json::array(), rts);
    s["assets"]["renderTextures"][1]["depth"] = c.suppliedDepth;  // the supplied GlitchRT
    // objects[0] is the main camera's object; its component 0 is the camera and component 1 the
    // compositor.
    if (c.cameraTarget) s["objects"][0]["components"][0]["targetTexture"] = c.cameraTarget;
    s["objects"][0]["components"][1].erase("matToApply");  // nothing to draw: only the waking matters
    Load("Screen", s);
    Step();
    auto* comp = Get<ApplyMatToScreen>("Main Camera");
    ASSERT_NE(comp, nullptr);
    ASSERT_NE(comp->texturesGlitch, nullptr);
    EXPECT_EQ(comp->texturesGlitch->Width(), c.width);
    EXPECT_EQ(comp->texturesGlitch->Height(), c.height);
    EXPECT_EQ(comp->texturesGlitch->Name(), c.name);
    EXPECT_EQ(comp->texturesGlitch->DepthBits(), c.suppliedDepth);
    EXPECT_NE(comp->texturesGlitch, scene->assets.renderTextures[1]) << "a new texture, not the supplied one";
    auto* glitchCam = Get<sky::Camera>("Main Camera/Glitch Camera");
    EXPECT_EQ(glitchCam->targetTexture, comp->texturesGlitch);
    EXPECT_EQ(glitchCam->depthTextureMode, 0);
    EXPECT_EQ(Get<sky::Camera>("Main Camera")->depthTextureMode, 0);
    EXPECT_EQ(comp->lerpForTarget, std::vector<float>(6, 0.0f)) << "weights from the scene are rebuilt, all 0";
  }
}

TEST_F(Compositor_, ADivisorBelowOneIsRefusedByTheLoader) {
  content.WriteScene("Screen", Scene(Compositor({{"resolutionDivision", 0}})).dump());
  auto op = sky::Scenes::Load("Screen", sky::LoadMode::Single);
  // The request alone need not finish the load, so it is completed here before the operation's
  // result is read.
  rt().FinishLoadsNow();
  EXPECT_TRUE(op->failed);
  EXPECT_TRUE(Logged("resolutionDivision")) << "the message names the field";
}

// ---- the blend ----------------------------------------------------------------------------------

TEST_F(Compositor_, TheBlendChainsThePresetsByTheirWeights) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  struct Case {
    const char* what;
    std::vector<float> weights;
    float blur, saturation, tram;
    bool vertical;
  };
  // The blend starts at preset 0 and goes toward preset 1 by slot 0 + slot 1, clamped to 0..1.
  // Each later slot that is not exactly 0 then pulls that result toward its own preset, so the
  // order of slots matters. With 0.5 in slot 0 and 0.25 in slot 3, blur goes from 0 to 2, then to
  // 2 + 0.25 * (20 - 2) = 6.5. A weight of -0.001 is clamped and moves no number, yet it is not 0
  // and so still brings in preset 2's vertical flag.
  const Case cases[] = {
      {"all 0: preset 0", {}, 0, 1, 0, false},
      {"slot 0 + slot 1 >= 1: preset 1", {0.7f, 0.5f}, 4, 0.5f, 0.6f, false},
      {"slot 0 above 1 is clamped", {2.0f}, 4, 0.5f, 0.6f, false},
      {"slot 0 at 0.3: 30 % of the way, raster strength too", {0.3f}, 1.2f, 0.85f, 0.18f, false},
      {"midpoint moved a quarter toward preset 3", {0.5f, 0, 0, 0.25f}, 6.5f, 1.0625f, 0.475f, false},
      {"preset 1, then half way to the last preset", {1, 0, 0, 0, 0, 0.5f}, 6, 0.25f, 0.4f, false},
      {"a weight just below 0 moves nothing but sets the vertical kind", {0, 0, -0.001f}, 0, 1, 0, true},
      {"a weight of exactly 0 has no effect at all", {0, 0, 0}, 0, 1, 0, false},
      {"a full voice slot", {0, 0, 1}, 10, 1, 0, true},
      {"a negative slot 0 gives preset 0", {-0.5f}, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWeights(*comp, c.weights);
    // The blend is worked out from the weights on the call, so no Step is needed between setting
    // and reading.
    const VHSShaderValue v = comp->GetCurrentVHSEffect();
    EXPECT_FLOAT_EQ(v.blurIntensity, c.blur);
    EXPECT_FLOAT_EQ(v.saturation, c.saturation);
    EXPECT_FLOAT_EQ(v.tramIntensity, c.tram);
    EXPECT_EQ(v.verticalGlitch, c.vertical);
  }
  // The presets themselves are never changed by blending.
  EXPECT_EQ(comp->targetEffect[0]->blurIntensity, 0);
  EXPECT_EQ(comp->targetEffect[3]->blurIntensity, 20);

  // Every channel of the colours and the vector is blended, alpha included.
  SetWeights(*comp, {0.5f, 0, 0.5f});
  const VHSShaderValue v = comp->GetCurrentVHSEffect();
  EXPECT_FLOAT_EQ(v.tint.g, 0.875f);        // (1 + 0.5) / 2, then half way to preset 2's 1
  EXPECT_FLOAT_EQ(v.tint.b, 0.8125f);       // (1 + 0.25) / 2, then half way to 1
  EXPECT_FLOAT_EQ(v.decalageBleu.w, 2.0f);  // 8 / 2, then half way to 0
  EXPECT_FLOAT_EQ(v.noiseColor.r, 0.5f);    // 0, then half way to 1
  EXPECT_FLOAT_EQ(v.noiseColor.a, 0.75f);   // 1, then half way to 0.5

  // Preset 0 or 1 with the vertical kind sets it whatever the weight.
  comp->targetEffect[1]->verticalGlitch = true;
  // All weights are 0, so the numbers are preset 0's, and still preset 1's flag comes through:
  // presets 0 and 1 are not skipped at weight 0 as the later ones are.
  SetWeights(*comp, {});
  EXPECT_TRUE(comp->GetCurrentVHSEffect().verticalGlitch);
}

TEST_F(Compositor_, RasterStrengthFollowsItsCurveAtTheUnclampedWeight) {
  // Twice as steep as the other fields up to 0.5, then level: the curve alone shapes _TramIntensity.
  json curve = {{0, 0, 2, 2}, {0.5, 1, 2, 0}};
  ApplyMatToScreen* comp = LoadCompositor({{"forTramIntensityTransition", curve}});
  ASSERT_NE(comp, nullptr);
  const VHSShaderValue& p0 = *comp->targetEffect[0];
  const VHSShaderValue& p1 = *comp->targetEffect[1];
  struct Case {
    float lerp, blur, tram;
  };
  // At 0.25 the curve gives 0.5, so raster strength is half of 0.6 while blur is a quarter of 4.
  // At 0.8 the curve is already level at 1, but blur has only reached 3.2. At 3 and -1 the blur
  // clamps to the presets' own values, 4 and 0.
  const Case cases[] = {{0.25f, 1, 0.3f}, {0.5f, 2, 0.6f}, {0.8f, 3.2f, 0.6f}, {3, 4, 0.6f}, {-1, 0, 0}};
  for (const Case& c : cases) {
    const VHSShaderValue v = comp->Lerp(p0, p1, c.lerp);
    EXPECT_FLOAT_EQ(v.blurIntensity, c.blur) << c.lerp;
    EXPECT_FLOAT_EQ(v.tramIntensity, c.tram) << c.lerp;
  }
  // A curve that overshoots 1 is clamped.
  comp->forTramIntensityTransition = sky::Curve::Linear(0, 0, 1, 2);
  // The line reaches 1.5 at 0.75; unclamped, the strength would be 0.9, beyond preset 1's 0.6.
  EXPECT_FLOAT_EQ(comp->Lerp(p0, p1, 0.75f).tramIntensity, 0.6f);
}

// ---- what reaches the materials -----------------------------------------------------------------

TEST_F(Compositor_, EachFrameWritesTheBlendAndTheGlitchImageIntoTheVhsMaterial) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  // The sixteen properties as the blend chain gives them from the six presets above, worked out by
  // hand: preset 0 is the default record (white tint, black noise with alpha 1, raster 1 and -2).
  struct Case {
    const char* what;
    std::vector<float> weights;
    float blur, saturation, nb, typeOfBug, tramIntensity;
    sky::Color tint, noise;
    sky::Vec4 offsetBlue;
  };
  const Case cases[] = {
      // Slot 0 alone: 40 % of the way from preset 0 to preset 1 (one instrument of five on gives
      // 0.25 + 0.75 / 5 = 0.4).
      {"slot 0 at 0.4", {0.4f}, 1.6f, 0.8f, 0, 0, 0.24f, {1, 0.8f, 0.7f, 1}, {0, 0, 0, 1}, {0.8f, 1.6f, 2.4f, 3.2f}},
      // Then half way to preset 2 (blur 10, vertical kind, red noise with alpha 0.5) and a quarter of
      // the way to preset 4 (black and white 1).
      {"slot 0 at 0.4, voice 0 at 0.5, the autoplay flash at 0.25",
       {0.4f, 0, 0.5f, 0, 0.25f},
       4.35f,
       0.925f,
       0.25f,
       1,
       0.09f,
       {1, 0.925f, 0.8875f, 1},
       {0.375f, 0, 0, 0.8125f},
       {0.3f, 0.6f, 0.9f, 1.2f}},
  };
  const sky::Material& m = *Material("VHS");
  const sky::Color kUnset{-100, -100, -100, -100};
  // Read with a fallback no property takes, so a property left unwritten fails.
  auto f = [&](const char* property) { return m.GetFloat(property, -100); };
  auto expectColor = [](sky::Color got, sky::Color want, const char* property) {
    EXPECT_NEAR(got.r, want.r, 1e-5f) << property;
    EXPECT_NEAR(got.g, want.g, 1e-5f) << property;
    EXPECT_NEAR(got.b, want.b, 1e-5f) << property;
    EXPECT_NEAR(got.a, want.a, 1e-5f) << property;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWeights(*comp, c.weights);
    Step();
    EXPECT_EQ(m.GetTexture("_TextureGlitch"), comp->texturesGlitch);
    EXPECT_NEAR(f("_Blur"), c.blur, 1e-5f);
    EXPECT_EQ(f("_BlurForBlue"), 0.0f);
    expectColor(m.GetColor("_Color", kUnset), c.tint, "_Color");
    const sky::Vec4 offset = m.GetVector("_OffsetBlue", {-100, -100, -100, -100});
    expectColor({offset.x, offset.y, offset.z, offset.w},
                {c.offsetBlue.x, c.offsetBlue.y, c.offsetBlue.z, c.offsetBlue.w}, "_OffsetBlue");
    EXPECT_NEAR(f("_Saturation"), c.saturation, 1e-5f);
    EXPECT_NEAR(f("_NbIntensity"), c.nb, 1e-5f) << "slot 4 is a plain preset weight";
    EXPECT_EQ(f("_Taille"), 0.0f);
    EXPECT_EQ(f("_Decalage"), 0.0f);
    EXPECT_EQ(f("_typeOfBug"), c.typeOfBug);
    EXPECT_EQ(f("_Speed"), 0.0f);
    EXPECT_EQ(f("_ToleranceBWNoise"), 0.0f);
    expectColor(m.GetColor("_NoiseColor", kUnset), c.noise, "_NoiseColor");
    EXPECT_EQ(f("_Tramage"), 1.0f);
    EXPECT_EQ(f("_Tram2"), -2.0f);
    EXPECT_NEAR(f("_TramIntensity"), c.tramIntensity, 1e-5f);
    expectColor(m.GetColor("_TramColor", kUnset), {1, 1, 1, 1}, "_TramColor");
  }
  // The glitch image stays the one made when waking.
  const sky::RenderTexturePtr made = comp->texturesGlitch;
  Step(3);
  EXPECT_EQ(comp->texturesGlitch, made);
  EXPECT_EQ(m.GetTexture("_TextureGlitch"), made);
}

TEST_F(Compositor_, TheScreenFollowsTheNumberOfInstrumentsThatAreOn) {
  // Slot 0 carries the share of instruments that are on; preset 1 (blur, half saturation, raster
  // lines, a warm tint) rises over preset 0 (no change) with it.
  json objects = json::array({SpriteObject("Moon", {0, 2, 0}, {1, 1, 1, 1}, 0, 2),
                              SpriteObject("House", {-1, -2, 0}, {0.2f, 0.8f, 0.4f, 1}, 0, 2)});
  ApplyMatToScreen* comp = LoadCompositor({}, objects);
  ASSERT_NE(comp, nullptr);
  std::vector<std::vector<uint8_t>> frames;
  for (int on = 0; on <= 5; ++on) {
    // With 3 of 5 on, the weight is 0.6, blur 2.4 and saturation 0.7. The other slots are still 0
    // from waking.
    comp->lerpForTarget[0] = static_cast<float>(on) / 5.0f;
    Step();
    EXPECT_FLOAT_EQ(Material("VHS")->GetFloat("_Blur"), 4.0f * static_cast<float>(on) / 5.0f) << on << " on";
    EXPECT_FLOAT_EQ(Material("VHS")->GetFloat("_Saturation"), 1.0f - 0.5f * static_cast<float>(on) / 5.0f);
    frames.push_back(Frame());
  }
  // The result is the mean difference per byte on the 0 to 255 scale. The loop below measures each
  // frame against the clean one and wants over 0.5 more than the frame before it had.
  auto difference = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
  };
  for (int on = 1; on <= 5; ++on)
    EXPECT_GT(difference(frames[static_cast<size_t>(on)], frames[0]),
              difference(frames[static_cast<size_t>(on - 1)], frames[0]) + 0.5)
        << "each instrument more moves the image further from the clean one (" << on << " on)";
  // With nothing on, preset 0 leaves the camera image as it is: the moon is pure white.
  const Rgba moon = At(frames[0], kWidth / 2, kHeight / 2 - 2 * kHeight / 10);
  EXPECT_EQ(moon.r, 255);
  EXPECT_EQ(moon.g, 255);
  EXPECT_EQ(moon.b, 255);
}

TEST_F(Compositor_, AVoiceSlotRisesAndFallsOnScreen) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  // Up to 1 and back down past 0, as a voice's ramps leave it; then exactly 0.
  const float ramp[] = {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, -0.05f, 0};
  const float blur[] = {0, 2.5f, 5, 7.5f, 10, 7.5f, 5, 2.5f, 0, 0};
  // The flag stays up at -0.05 although the blur is gone, and falls only once the weight is
  // exactly 0, so a ramp has to end by writing 0.
  const float vertical[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  for (size_t i = 0; i < std::size(ramp); ++i) {
    comp->lerpForTarget[2] = ramp[i];
    Step();
    EXPECT_FLOAT_EQ(Material("VHS")->GetFloat("_Blur"), blur[i]) << "step " << i;
    EXPECT_FLOAT_EQ(Material("VHS")->GetFloat("_typeOfBug"), vertical[i]) << "step " << i;
  }
}

TEST_F(Compositor_, WithFewerThanTwoPresetsOnlyTheGlitchImageIsWritten) {
  ApplyMatToScreen* comp = LoadCompositor({{"targetEffect", json::array({{{"blurIntensity", 3}}})}});
  ASSERT_NE(comp, nullptr);
  Step();
  const sky::Material& m = *Material("VHS");
  EXPECT_EQ(m.GetTexture("_TextureGlitch"), comp->texturesGlitch);
  // The blend needs presets 0 and 1, so with one preset its properties are not written at all and
  // the material's lookup finds none.
  EXPECT_FALSE(m.HasProperty("_Blur"));
  EXPECT_FALSE(m.HasProperty("_Saturation"));
  // Transition mode with a single preset blends it with the default record instead of reading
  // past the end of the list.
  comp->StartTransitionGlitch();
  comp->lerpForTarget[0] = 0.5f;
  Step();
  EXPECT_FLOAT_EQ(Material("Transition")->GetFloat("_LerpVal"), 0.5f);
  EXPECT_FLOAT_EQ(Material("Transition")->GetFloat("_Saturation"), 1.0f);
}

TEST_F(Compositor_, WithNoMaterialTheCameraImageIsCopiedUnchanged) {
  // A magenta object on layer 9 sits in the glitch image; were that image laid over the frame, the
  // sampled pixels near the centre would not be background.
  json objects = json::array({SpriteObject("Glitching", {0, 0, 0}, {1, 0, 1, 1}, ApplyGlitch::kGlitchLayer, 2)});
  ApplyMatToScreen* comp = LoadCompositor({{"matToApply", nullptr}}, objects);
  ASSERT_NE(comp, nullptr);
  // Full weight on preset 1 would blur and grey the picture if any blending took place.
  comp->lerpForTarget[0] = 1;
  Step();
  const auto frame = Frame();
  for (int y = 0; y < kHeight; y += 7)
    for (int x = 0; x < kWidth; x += 5) {
      const Rgba p = At(frame, x, y);
      ASSERT_EQ(p.r, 26) << x << "," << y;  // the background, 0.1 x 255 rounded
      ASSERT_EQ(p.g, 26);
      ASSERT_EQ(p.b, 76);
    }
  EXPECT_FALSE(Material("VHS")->HasProperty("_Blur"));
  EXPECT_FALSE(Material("VHS")->HasProperty("_TextureGlitch"));
}

// ---- the two modes ------------------------------------------------------------------------------

TEST_F(Compositor_, TransitionModeFadesFromTheLastFrameIntoTheNewScene) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  comp->targetEffect[1]->saturation = 1;  // full colour whatever slot 0 says; the greying is checked below
  auto* cam = Get<sky::Camera>("Main Camera");
  cam->backgroundColor = {1, 0, 0, 1};
  Step();
  // The capture has to follow the Step that drew the red frame and come before the background
  // changes, since it takes what is on screen.
  Material("Transition")->SetTexture("_LastFrame", sky::Graphics::CaptureScreen());  // a red frame
  cam->backgroundColor = {0, 0, 1, 1};                                               // the new scene: blue

  ASSERT_TRUE(comp->CallOp("StartTransition"));
  EXPECT_TRUE(comp->isOnTransition);
  EXPECT_EQ(comp->matToApply, comp->Transition_Mat);
  struct Case {
    float slot0;
    int r, b;
  };
  // Slot 0 is the share of the old frame: 1 shows only red, 0 only blue, and 0.5 mixes 255 and 0
  // to about 128 in each channel.
  for (const Case& c : {Case{1, 255, 0}, Case{0.5f, 128, 128}, Case{0, 0, 255}}) {
    comp->lerpForTarget[0] = c.slot0;
    Step();
    EXPECT_FLOAT_EQ(Material("Transition")->GetFloat("_LerpVal"), c.slot0);
    const Rgba p = At(Frame(), kWidth / 2, kHeight / 2);
    EXPECT_NEAR(p.r, c.r, 2) << "slot 0 = " << c.slot0;
    EXPECT_NEAR(p.b, c.b, 2) << "slot 0 = " << c.slot0;
  }
  // The transition material gets the blend's saturation and nothing else of the preset.
  comp->targetEffect[1]->saturation = 0.5f;
  comp->lerpForTarget[0] = 0.5f;
  Step();
  EXPECT_FLOAT_EQ(Material("Transition")->GetFloat("_Saturation"), 0.75f);
  EXPECT_FALSE(Material("Transition")->HasProperty("_Blur"));
  EXPECT_FALSE(Material("Transition")->HasProperty("_TextureGlitch"));

  ASSERT_TRUE(comp->CallOp("EndTransition"));
  EXPECT_FALSE(comp->isOnTransition);
  EXPECT_EQ(comp->matToApply, comp->VHS_Mat);
  // Slot 0 is a weight toward preset 1 again once VHS mode is back, so it is cleared; left at 0.5
  // it would blur and grey the camera image.
  comp->lerpForTarget[0] = 0;
  Step();
  const Rgba p = At(Frame(), kWidth / 2, kHeight / 2);
  EXPECT_EQ(p.r, 0) << "back in VHS mode with preset 0: the camera image";
  EXPECT_EQ(p.b, 255);
}

TEST_F(Compositor_, OnEachBeatRerollsTheJitterOfPresetOne) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  // A fixed seed repeats the same draws on each run, so the checks that two draws differ cannot
  // fail by chance.
  sky::Random::Seed(7);
  std::vector<sky::Vec4> seen;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(comp->CallOp("OnEachBeat"));
    const sky::Vec4 d = comp->targetEffect[1]->decalageBleu;
    // x and y keep preset 1's 2 and 4; z and w, 6 and 8 at first, are replaced by draws from -1 to
    // 1.
    EXPECT_EQ(d.x, 2);
    EXPECT_EQ(d.y, 4);
    EXPECT_GE(d.z, -1);
    EXPECT_LE(d.z, 1);
    EXPECT_GE(d.w, -1);
    EXPECT_LE(d.w, 1);
    seen.push_back(d);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[0].z, seen[0].w) << "two independent draws";
  EXPECT_TRUE(Logged("Update !"));
  EXPECT_EQ(comp->targetEffect[2]->decalageBleu, (sky::Vec4{0, 0, 0, 0})) << "only preset 1 changes";
  ASSERT_TRUE(comp->CallOp("OnEachBar"));
}

TEST_F(Compositor_, DestructionLeavesTheMaterialInUseNeutral) {
  ApplyMatToScreen* comp = LoadCompositor();
  ASSERT_NE(comp, nullptr);
  comp->StartTransitionGlitch();
  comp->lerpForTarget[0] = 0.6f;
  // By the blend, slot 0 gives saturation 0.7 and slot 5 then takes it 0.6 of the way to 0, to
  // 0.28. The material is thus well away from the neutral 1 before the scene goes.
  comp->lerpForTarget[5] = 0.6f;
  Step();
  // The pointers are taken while the scene is loaded, so the materials can still be read after the
  // unload.
  sky::MaterialPtr transition = Material("Transition"), vhs = Material("VHS");
  ASSERT_FLOAT_EQ(transition->GetFloat("_LerpVal"), 0.6f);
  sky::Scenes::Unload(scene);
  Step(2);
  EXPECT_FLOAT_EQ(transition->GetFloat("_LerpVal"), 0);
  EXPECT_FLOAT_EQ(transition->GetFloat("_Saturation"), 1);
  EXPECT_FALSE(vhs->HasProperty("_LerpVal")) << "only the material in use is reset";
}

}  // namespace
}  // namespace screentest
