// The sky and light reactions: SkyAndLight copies its colours into the sky material, a light and the
// scene's ambient colours every frame; SkySpriteLight colours the sky sprites, blends a light by the
// instrument's level and glides the controller's layer weights towards its own layer choice.

#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "visuals/sky_and_light.h"
#include "visuals/sky_sprite_light.h"
#include "visuals_fixture.h"

namespace {

using vistest::AnimatorJson;

// Compares channel by channel, alpha included, with a small tolerance because blended colours
// carry rounding. `what` tells apart the calls made in a loop.
void ExpectColor(sky::Color got, sky::Color want, const std::string& what = "") {
  EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
  EXPECT_NEAR(got.a, want.a, 1e-6f) << what;
}

// ---- SkyAndLight -------------------------------------------------------------------------------

class SkyAndLightTest : public vistest::VisualsTest {
protected:
  /// Layer 1 of the controller animates skyboxSky.r from 0 to 1 over four seconds.
  void StageSky() {
    // The tangents of 0.25 equal the slope between the two keys, 1 over 4 seconds, so the curve is
    // a straight line. Layer 1 starts at weight 0, which keeps the clip from showing until a tap
    // selects it. There are four layers to match an instrument with three variations and the off
    // state.
    const std::string controller = R"({"type": "Animator", "layers": [
        {"name": "Base", "states": [{"name": "S", "clip": {"name": "c"}}], "defaultState": "S"},
        {"name": "Dawn", "weight": 0, "states": [{"name": "D", "clip": {"name": "d", "length": 4,
           "tracks": [{"target": "", "property": "SkyAndLight.skyboxSky.r", "curve": [[0, 0, 0.25, 0.25], [4, 1, 0.25, 0.25]]}]}}],
         "defaultState": "D"},
        {"name": "L2", "weight": 0, "states": [{"name": "S", "clip": {"name": "c2"}}], "defaultState": "S"},
        {"name": "L3", "weight": 0, "states": [{"name": "S", "clip": {"name": "c3"}}], "defaultState": "S"}]})";
    Stage(R"([{"name": "Sun", "components": [{"type": "Light"}]},
              {"name": "Instr", "components": [{"type": "MainInstrument"}, )" +
              controller + R"(,
                 {"type": "SkyAndLight", "skybox": "SkyMat", "ambientLight": "Sun",
                  "skyboxSky": [0.1, 0.2, 0.3, 1], "skyboxEquator": [0.4, 0.5, 0.6, 1],
                  "skyboxGround": [0.7, 0.8, 0.9, 1], "lightColor": [1, 0.5, 0.25, 1]}]}])",
          R"({"materials": [{"name": "SkyMat", "shader": "sky"}, {"name": "Other", "shader": "sky"}]})");
  }
  SkyAndLight& Sky() { return Get<SkyAndLight>("Instr"); }
  sky::Material& SkyMat() { return *scene->assets.FindMaterial("SkyMat"); }
};

TEST_F(SkyAndLightTest, EveryFrameTheColoursReachTheSkyTheLightAndTheAmbient) {
  StageSky();
  // Starting from another sky material proves that the reaction puts its own in place; otherwise
  // the check below could pass without it doing anything.
  scene->renderSettings.skyMaterial = scene->assets.FindMaterial("Other");
  Step();
  // The three sky colours differ from each other, so a field copied to the wrong target would
  // show.
  ExpectColor(SkyMat().GetColor("_SkyTint"), {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(SkyMat().GetColor("_GroundColor"), {0.7f, 0.8f, 0.9f, 1});
  EXPECT_EQ(sky::SceneLighting::SkyMaterial(), &SkyMat());
  ExpectColor(Get<sky::Light>("Sun").color, {1, 0.5f, 0.25f, 1});
  ExpectColor(sky::SceneLighting::AmbientSkyColor(), {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(sky::SceneLighting::AmbientEquatorColor(), {0.4f, 0.5f, 0.6f, 1});
  ExpectColor(sky::SceneLighting::AmbientGroundColor(), {0.7f, 0.8f, 0.9f, 1});
  // Changed fields are copied at the next frame.
  Sky().skyboxEquator = {0, 0, 0, 1};
  Sky().lightColor = {0, 1, 0, 1};
  Step();
  ExpectColor(sky::SceneLighting::AmbientEquatorColor(), {0, 0, 0, 1});
  ExpectColor(Get<sky::Light>("Sun").color, {0, 1, 0, 1});
}

TEST_F(SkyAndLightTest, ATapJumpsToTheNewLayerAndTheCopiedColoursFollowItsClip) {
  StageSky();
  Step(30);
  const float before = SkyMat().GetColor("_SkyTint").r;
  EXPECT_NEAR(before, 0.1f, 1e-6f) << "the dawn layer has no weight yet";
  Tap(3);
  sky::Animator& a = Get<sky::Animator>("Instr");
  EXPECT_EQ(a.GetLayerWeight(1), 1.f) << "at once, the inherited rule";
  EXPECT_EQ(a.GetLayerWeight(0), 0.f);
  // At 60 frames a second the whole test stays near two seconds, well inside the clip's four, so
  // the curve can only climb and the later sample must be the larger.
  Step(30);
  const float mid = SkyMat().GetColor("_SkyTint").r;
  Step(60);
  const float late = SkyMat().GetColor("_SkyTint").r;
  EXPECT_NE(mid, before);
  EXPECT_GT(late, mid) << "the dawn clip raises the sky tint";
  // The clip writes the field after the per-frame steps; the next frame copies it.
  const float written = Sky().skyboxSky.r;
  // The field is one frame ahead of the material: the curve gains about 0.25 / 60, or 0.004, in a
  // frame.
  EXPECT_GT(written, late);
  Step();
  // Exact equality holds because the value is copied, not computed again.
  EXPECT_EQ(SkyMat().GetColor("_SkyTint").r, written);
  EXPECT_EQ(sky::SceneLighting::AmbientSkyColor().r, written);
}

TEST_F(SkyAndLightTest, WhilePausedNothingIsWrittenButSlowMotionStillSetsTheSpeed) {
  StageSky();
  // One frame before the pause puts the staged colours in place; the checks below expect to find
  // them unchanged after the fields have been altered.
  Step();
  gm().Pause();
  Sky().skyboxSky = {1, 1, 1, 1};
  Sky().lightColor = {0, 0, 0, 1};
  gm().transitionOnSlowMo = 0.5f;
  Step(2);
  ExpectColor(SkyMat().GetColor("_SkyTint"), {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(Get<sky::Light>("Sun").color, {1, 0.5f, 0.25f, 1});
  ExpectColor(sky::SceneLighting::AmbientSkyColor(), {0.1f, 0.2f, 0.3f, 1});
  EXPECT_EQ(Get<sky::Animator>("Instr").speed, 0.5f);
}

// ---- SkySpriteLight ----------------------------------------------------------------------------

class SkySpriteLightTest : public vistest::VisualsTest {
protected:
  // `fields` is raw JSON added after the last field of the reaction, without a leading comma.
  // Stars is inactive and has a child of its own, so the sprites cover both an inactive object and
  // a deeper level.
  void StageSprites(int layers, const std::string& fields = "") {
    Stage(R"([{"name": "Sun", "components": [{"type": "Light"}]},
              {"name": "Sky", "children": [
                 {"name": "Moon", "components": [{"type": "SpriteRenderer"}]},
                 {"name": "Stars", "active": false, "components": [{"type": "SpriteRenderer"}],
                  "children": [{"name": "Far", "components": [{"type": "SpriteRenderer"}]}]}]},
              {"name": "Instr", "components": [{"type": "MainInstrument"}, )" +
          AnimatorJson(layers) + R"(, {"type": "SkySpriteLight", "skyFolder": "Sky", "ambientLight": "Sun",
                  "skyColor": [0.5, 0.5, 1, 0.5], "upLight": [0.1, 0.2, 0.3, 1], "averageLight": [0.4, 0.5, 0.6, 1],
                  "downLight": [0.7, 0.8, 0.9, 1], "lightBasic": [0, 0, 0, 0], "lightColor": [1, 0.5, 0.25, 1])" +
          (fields.empty() ? "" : ", " + fields) + "}]}]");
  }
  SkySpriteLight& Reaction() { return Get<SkySpriteLight>("Instr"); }
  sky::Animator& Controller() { return Get<sky::Animator>("Instr"); }
  // A copy of all layer weights, so that a test can compare the whole controller before and after
  // and catch a change on any layer.
  std::vector<float> Weights() {
    std::vector<float> w;
    for (int i = 0; i < Controller().LayerCount(); ++i) w.push_back(Controller().GetLayerWeight(i));
    return w;
  }
};

TEST_F(SkySpriteLightTest, StartCollectsEverySpriteBelowTheFolderAndTheUpdateColoursThem) {
  StageSprites(4);
  EXPECT_EQ(Reaction().SkySprites().size(), 3u) << "inactive ones included";
  Step();
  for (const char* p : {"Sky/Moon", "Sky/Stars", "Sky/Stars/Far"})
    ExpectColor(Get<sky::SpriteRenderer>(p).color, {0.5f, 0.5f, 1, 0.5f}, p);
  ExpectColor(sky::SceneLighting::AmbientSkyColor(), {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(sky::SceneLighting::AmbientEquatorColor(), {0.4f, 0.5f, 0.6f, 1});
  ExpectColor(sky::SceneLighting::AmbientGroundColor(), {0.7f, 0.8f, 0.9f, 1});
}

TEST_F(SkySpriteLightTest, SpritesAddedAfterStartAreNotColoured) {
  StageSprites(4);
  // Stage has already run the frame in which the reaction starts and collects its sprites, so this
  // one comes too late and keeps the white of a new renderer.
  sky::Object* late = scene->CreateObject("Late", &Obj("Sky"));
  auto* r = late->AddComponent<sky::SpriteRenderer>();
  Step(2);
  ExpectColor(r->color, {1, 1, 1, 1});
}

TEST_F(SkySpriteLightTest, TheLightBlendsFromBasicToItsColourByTheCurveOfTheLevel) {
  struct Case {
    float rtpc;
    sky::Color want;
  };
  // The level runs from 0 at -48 to 1 at 0, as (rtpc + 48) / 48. At -24 that is 0.5, so green goes
  // from 0 to 0.5 * 0.5 = 0.25; at 12 it would be 1.25 and the blend stays at the full colour.
  const Case cases[] = {
      {-48, {0, 0, 0, 0}},                 // lightBasic
      {-24, {0.5f, 0.25f, 0.125f, 0.5f}},  // halfway, alpha included
      {0, {1, 0.5f, 0.25f, 1}},            // lightColor
      {12, {1, 0.5f, 0.25f, 1}},           // above: clamped
  };
  for (const Case& c : cases) {
    // Staging anew gives each case a fresh light and a fresh record, so no colour is carried over
    // from the case before.
    StageSprites(4);
    SetRtpc(c.rtpc);
    Step();
    ExpectColor(Get<sky::Light>("Sun").color, c.want, "rtpc " + std::to_string(c.rtpc));
  }
  // A curve that leaves [0, 1] is clamped too.
  StageSprites(4, R"("lightIntensityCurve": [[0, -1, 3, 3], [1, 2, 3, 3]])");
  // The curve is the line -1 + 3 * level: a level of 0.5 gives 0.5, 0.75 gives 1.25 and 0 gives
  // -1. The last two must come out as the plain end colours.
  SetRtpc(-24);  // curve 0.5
  Step();
  ExpectColor(Get<sky::Light>("Sun").color, {0.5f, 0.25f, 0.125f, 0.5f});
  SetRtpc(-12);  // curve 1.25
  Step();
  ExpectColor(Get<sky::Light>("Sun").color, {1, 0.5f, 0.25f, 1});
  SetRtpc(-48);  // curve -1
  Step();
  ExpectColor(Get<sky::Light>("Sun").color, {0, 0, 0, 0});
}

TEST_F(SkySpriteLightTest, TapsWrapAtTheLayerCountOrWhenTheInstrumentGoesOffAndSetNoWeight) {
  struct Case {
    int layers;
    std::vector<int> layerAfterEachTap;  // taps take the instrument to 1, 2, 3, 0, 1
  };
  // With 3 layers the third tap already wraps to 0, since layer 3 does not exist, and the fourth
  // gives 0 again because the instrument goes off. With 6 layers the fourth tap returns to 0
  // although layers 4 and 5 were never reached.
  const Case cases[] = {{4, {1, 2, 3, 0, 1}}, {3, {1, 2, 0, 0, 1}}, {6, {1, 2, 3, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layers " + std::to_string(c.layers));
    StageSprites(c.layers);
    const std::vector<float> start = Weights();
    for (size_t t = 0; t < c.layerAfterEachTap.size(); ++t) {
      // No frame runs between taps, so any change of weight seen here would come from the click
      // itself.
      Tap(3);
      EXPECT_EQ(Reaction().currentLayer, c.layerAfterEachTap[t]) << "after tap " << t + 1;
      EXPECT_EQ(Weights(), start) << "a tap sets no weight";
    }
  }
}

TEST_F(SkySpriteLightTest, ASwitchSelectsTheStatesLayerAndTheWeightsGlideFromTheNextFrame) {
  StageSprites(4);
  const std::vector<float> start = Weights();
  Switch(2);
  EXPECT_EQ(Reaction().currentLayer, 2);
  EXPECT_EQ(Weights(), start) << "nothing jumps";
  Step();
  // A rise takes 120 frames and a fall 80, so one frame adds 1/120 to the chosen layer and takes
  // 1/80 from layer 0. Layer 1 is not chosen and already at 0, so it must not move.
  EXPECT_NEAR(Controller().GetLayerWeight(2), 1.f / 120, 1e-6f);
  EXPECT_NEAR(Controller().GetLayerWeight(0), 1 - 1.f / 80, 1e-6f);
  EXPECT_EQ(Controller().GetLayerWeight(1), 0.f);
}

TEST_F(SkySpriteLightTest, LayersFadeInInTwoSecondsAndOutOneAndAHalfTimesAsFast) {
  StageSprites(4);
  Tap(3);  // layer 1 rises from 0, layer 0 falls from 1
  // After 78 of 80 frames about 2/80 of the weight is left. The checks stay two frames off the
  // exact end because repeated float additions may reach it a frame early or late.
  Step(78);
  EXPECT_GT(Controller().GetLayerWeight(0), 0.f);
  Step(4);  // 82 frames: 1 / 80 per frame has run out
  const float out = Controller().GetLayerWeight(0);
  EXPECT_LE(out, 0.f);
  // Rounding can leave a tiny rest after 80 steps, and the next full step then carries the weight
  // below 0, by 1/80 at most.
  EXPECT_GT(out, -1.f / 80 - 1e-6f) << "the last step may pass 0, no further";
  Step(36);  // 118 frames
  EXPECT_LT(Controller().GetLayerWeight(1), 1.f);
  Step(4);  // 122 frames: 1 / 120 per frame has run out
  const float in = Controller().GetLayerWeight(1);
  EXPECT_GE(in, 1.f);
  EXPECT_LT(in, 1 + 1.f / 120 + 1e-6f);
  Step(30);
  // Compared exactly, since the overshoot is neither corrected nor increased once the layer has
  // passed its target.
  EXPECT_EQ(Controller().GetLayerWeight(1), in) << "a layer past its target is left alone";
  EXPECT_EQ(Controller().GetLayerWeight(0), out);
  EXPECT_EQ(Controller().GetLayerWeight(2), 0.f);
}

TEST_F(SkySpriteLightTest, TheFadesIgnoreTheSlowMotionFactorWhileThePlaybackSpeedFollowsIt) {
  StageSprites(4);
  Tap(3);
  gm().transitionOnSlowMo = 0.25f;
  Step(12);
  // If the fade followed the factor of 0.25, the weight would be 3/120 after these 12 frames
  // instead of 12/120.
  EXPECT_NEAR(Controller().GetLayerWeight(1), 12.f / 120, 1e-5f);
  EXPECT_EQ(Controller().speed, 0.25f);
}

TEST_F(SkySpriteLightTest, WhilePausedNothingIsWrittenButSlowMotionStillSetsTheSpeed) {
  StageSprites(4);
  Step();
  // The tap comes before the pause so that a glide is pending: layer 1 is chosen but still at 0,
  // and the next unpaused frame would move it.
  Tap(3);
  const std::vector<float> w = Weights();
  gm().Pause();
  Reaction().skyColor = {1, 0, 0, 1};
  Reaction().upLight = {1, 0, 0, 1};
  // At full level the light would take lightColor; staying at lightBasic, which the frame before
  // the pause gave it, shows that the blend has stopped as well.
  SetRtpc(0);
  gm().transitionOnSlowMo = 0.5f;
  Step(5);
  EXPECT_EQ(Weights(), w);
  ExpectColor(Get<sky::SpriteRenderer>("Sky/Moon").color, {0.5f, 0.5f, 1, 0.5f});
  ExpectColor(sky::SceneLighting::AmbientSkyColor(), {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(Get<sky::Light>("Sun").color, {0, 0, 0, 0});
  EXPECT_EQ(Controller().speed, 0.5f);
}

}  // namespace
