// The colour and sprite reactions: ColorChange's blend by level, state and slow-motion curve;
// SpriteChange's sprite per state; SpriteChangeToTex's second texture and its scroll; the window
// colours of ImmeubleAndAssembly, floor by floor, with the wandering highlight.

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/render.h"
#include "platform/scene.h"
#include "platform/time.h"
#include "visuals/color_change.h"
#include "visuals/immeuble_and_assembly.h"
#include "visuals/sprite_change.h"
#include "visuals/sprite_change_to_tex.h"
#include "visuals_fixture.h"

namespace {

// Allows 1e-6 per channel because the expected colours are decimal literals while the blends are
// float arithmetic, which need not land on exactly the same value.
void ExpectColor(sky::Color got, sky::Color want, const std::string& what = "") {
  EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
  EXPECT_NEAR(got.a, want.a, 1e-6f) << what;
}

// ---- ColorChange -------------------------------------------------------------------------------

class ColorChangeTest : public vistest::VisualsTest {
protected:
  // Repeats the sprite colour written in StageLamp, just as the three state colours repeat its
  // changeToColor list in order, so a change must be made in both places. State 2 alone has an
  // alpha below 1, which lets the cases show that alpha blends too.
  static constexpr sky::Color kStart{0.2f, 0.4f, 0.6f, 1};
  static constexpr sky::Color kState1{1, 0, 0, 1}, kState2{0, 1, 0, 0.5f}, kState3{0, 0, 1, 1};

  /// A lamp sprite tinted by its instrument; in slow motion the drive value is 0.5 x s.
  void StageLamp(const std::string& extra = "") {
    // `extra` lands inside the ColorChange object right after a complete field, so it must be
    // empty or begin with a comma.
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}], "children": [
      {"name": "Lamp", "components": [{"type": "SpriteRenderer", "color": [0.2, 0.4, 0.6, 1]},
        {"type": "ColorChange", "spriteRdr": "Instr/Lamp",
         "changeToColor": [[1, 0, 0, 1], [0, 1, 0, 0.5], [0, 0, 1, 1]],
         "slowMoRTPCurve": [[0, 0, 0.5, 0.5], [1, 0.5, 0.5, 0.5]])" +
          extra + "}]}]}]");
  }
  sky::SpriteRenderer& Lamp() { return Get<sky::SpriteRenderer>("Instr/Lamp"); }
  // Writes the instrument's data directly, without a tap or a switch, so the per-frame update
  // alone has to produce the colour. The level is (rtpc + 48) / 48: -48 gives 0, -24 gives 0.5 and
  // 0 gives 1.
  void Set(bool on, int state, float rtpc) {
    Data().on = on;
    Data().currentState = state;
    Data().rtpcValue = rtpc;
  }
};

TEST_F(ColorChangeTest, StartCapturesTheRenderersColour) {
  StageLamp();
  ExpectColor(Get<ColorChange>("Instr/Lamp").StartColor(), kStart);
}

TEST_F(ColorChangeTest, TheColourBlendsFromTheStartColourToTheStatesByTheLevel) {
  struct Case {
    int state;
    float rtpc;
    float slowMo;
    sky::Color want;
    const char* what;
  };
  // The level 0.25 row works out as 0.2 x 0.75 = 0.15 red, 0.4 x 0.75 = 0.3 green and 0.6 + 0.4 x
  // 0.25 = 0.7 blue. The row at factor 0.5 keeps rtpc at 0, where the level would give state 2's
  // full colour, so a blend of 0.25 can come only from the curve.
  const Case cases[] = {
      {2, -24, 1, {0.1f, 0.7f, 0.3f, 0.75f}, "level 0.5: halfway to state 2's colour, alpha included"},
      {1, 0, 1, kState1, "level 1: the state's colour"},
      {2, 0, 1, kState2, "level 1 in state 2: its colour, alpha included"},
      {1, 12, 1, kState1, "above level 1 the blend stays at the state's colour"},
      {3, -48, 1, kStart, "level 0: the start colour"},
      {3, -36, 1, {0.15f, 0.3f, 0.7f, 1}, "level 0.25"},
      {2, 0, 0.5f, {0.15f, 0.55f, 0.45f, 0.875f}, "slow motion: the curve at s (0.25), not the level"},
      {2, -48, 0, kStart, "standstill: the curve at 0"},
  };
  for (const Case& c : cases) {
    StageLamp();
    Set(true, c.state, c.rtpc);
    gm().transitionOnSlowMo = c.slowMo;
    Step();
    ExpectColor(Lamp().color, c.want, c.what);
  }
}

TEST_F(ColorChangeTest, TheIntensityCurveShapesTheBlendWhichIsClampedToOne) {
  StageLamp(R"(, "colorIntensityFunction": [[0, 0, 2, 2], [1, 2, 2, 2]])");
  Set(true, 1, -42);  // level 0.125: factor 0.25
  Step();
  ExpectColor(Lamp().color, {0.4f, 0.3f, 0.45f, 1});  // a quarter of the way to state 1's red
  // Without the clamp, 1.5 would take red to 0.2 + 0.8 x 1.5 = 1.4 and green to 0.4 - 0.4 x 1.5 =
  // -0.2.
  Set(true, 1, -12);  // level 0.75: factor 1.5, clamped
  Step();
  ExpectColor(Lamp().color, kState1);
}

TEST_F(ColorChangeTest, WhileTheInstrumentIsOffTheColourKeepsItsLastValue) {
  StageLamp();
  Set(true, 2, -24);
  Step();
  const sky::Color last = Lamp().color;
  // State 0 at full level would select the first entry, red, if the update still ran, so both a
  // repaint and a return to the start colour would show.
  Set(false, 0, 0);
  Step(3);
  ExpectColor(Lamp().color, last);
}

TEST_F(ColorChangeTest, DebugDrivesAtFullLevelWhateverTheParameter) {
  StageLamp(R"(, "debug": true)");
  // At -48 the level is 0 and the lamp would otherwise show its start colour, so state 3's blue
  // has to come from the debug flag.
  Set(true, 3, -48);
  Step();
  ExpectColor(Lamp().color, kState3);
}

TEST_F(ColorChangeTest, APauseFreezesTheColour) {
  StageLamp();
  gm().Pause();
  Set(true, 1, 0);
  Step(2);
  ExpectColor(Lamp().color, kStart);
}

TEST_F(ColorChangeTest, ChangeColorCanBeCalledWithAnyValue) {
  StageLamp();
  Set(false, 1, -48);  // off: the update leaves it alone, a direct call does not
  Get<ColorChange>("Instr/Lamp").ChangeColor(-12);
  ExpectColor(Lamp().color, {0.8f, 0.1f, 0.15f, 1});  // level 0.75: three quarters of the way to red
}

TEST_F(ColorChangeTest, WithoutASpriteTheMeshsOwnMaterialIsTinted) {
  // Both renderers name the same material, so a tint could appear in three places: Block's own
  // material, the shared asset and Other's. Just the first may change. Halfway from blue to yellow
  // is 0.5 in red, green and blue alike.
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}], "children": [
      {"name": "Block", "components": [{"type": "MeshRenderer", "material": "Shared"},
        {"type": "ColorChange", "meshRdr": "Instr/Block", "changeToColor": [[1, 1, 0, 1]]}]},
      {"name": "Other", "components": [{"type": "MeshRenderer", "material": "Shared"}]}]}])",
        R"({"materials": [{"name": "Shared", "shader": "sprite", "properties": {"_Color": [0, 0, 1, 1]}}]})");
  ExpectColor(Get<ColorChange>("Instr/Block").StartColor(), {0, 0, 1, 1});
  Set(true, 1, -24);
  Step();
  ExpectColor(Get<sky::MeshRenderer>("Instr/Block").GetMaterial().GetColor("_Color"), {0.5f, 0.5f, 0.5f, 1});
  ExpectColor(scene->assets.FindMaterial("Shared")->GetColor("_Color"), {0, 0, 1, 1}, "the shared material is untouched");
  ExpectColor(Get<sky::MeshRenderer>("Instr/Other").GetMaterial().GetColor("_Color"), {0, 0, 1, 1});
}

TEST_F(ColorChangeTest, WithNeitherRendererNothingIsCapturedOrChanged) {
  // The object does carry a sprite renderer, but the reaction's spriteRdr is not set: a renderer
  // has to be named to be tinted and is not looked up on the reaction's own object.
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"},
      {"type": "SpriteRenderer", "color": [0.5, 0.5, 0.5, 1]}, {"type": "ColorChange", "changeToColor": [[1, 0, 0, 1]]}]}])");
  Set(true, 1, 0);
  Step();
  ExpectColor(Get<sky::SpriteRenderer>("Instr").color, {0.5f, 0.5f, 0.5f, 1});
}

TEST_F(ColorChangeTest, AStateWithoutAColourChangesNothing) {
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "SpriteRenderer", "color": [0.5, 0.5, 0.5, 1]},
      {"type": "ColorChange", "spriteRdr": "Instr", "changeToColor": [[1, 0, 0, 1]]}]}])");
  // The colour for state n is entry n - 1, and state 0 shares entry 0 with state 1. State 2
  // therefore asks for entry 1, past the end of this one-entry list, and the sprite keeps its
  // colour.
  Set(true, 2, 0);
  Step();
  ExpectColor(Get<sky::SpriteRenderer>("Instr").color, {0.5f, 0.5f, 0.5f, 1});
  Set(true, 0, 0);  // state 0 uses the first entry
  Step();
  ExpectColor(Get<sky::SpriteRenderer>("Instr").color, {1, 0, 0, 1});
}

// ---- SpriteChange ------------------------------------------------------------------------------

const char* kSprites = R"({"sprites": [
    {"name": "s0", "file": "box.svg"}, {"name": "s1", "file": "box.svg"},
    {"name": "s2", "file": "box.svg"}, {"name": "s3", "file": "box.svg"}]})";
// One white box backs all four sprites, because the tests tell them apart by name and not by their
// pixels.
const char* kBox = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#fff"/></svg>)";

class SpriteChangeTest : public vistest::VisualsTest {
protected:
  std::string Shown(const std::string& path) {
    const auto& s = Get<sky::SpriteRenderer>(path).sprite;
    return s ? s->name : "";
  }
};

TEST_F(SpriteChangeTest, EachTapAndSwitchShowsTheSpriteOfTheState) {
  content.WriteFile("sprites/box.svg", kBox);
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "SpriteRenderer"},
      {"type": "SpriteChange", "spriteRdr": "Instr", "spritePerState": ["s0", "s1", "s2", "s3"]}]}])", kSprites);
  EXPECT_EQ(Shown("Instr"), "") << "nothing before the first tap";
  // Unlike ColorChange's list, spritePerState is indexed by the state itself: the first tap enters
  // state 1 and shows s1, and the fourth goes past the three variations back to state 0 and s0.
  for (const char* want : {"s1", "s2", "s3", "s0"}) {
    Tap(3);
    EXPECT_EQ(Shown("Instr"), want);
  }
  Switch(2);
  EXPECT_EQ(Shown("Instr"), "s2");
  Switch(0);
  EXPECT_EQ(Shown("Instr"), "s0");
}

TEST_F(SpriteChangeTest, WithoutARendererOrAnEntryNothingHappens) {
  content.WriteFile("sprites/box.svg", kBox);
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "SpriteRenderer", "sprite": "s3"},
      {"type": "SpriteChange", "spritePerState": ["s0", "s1"]}],
      "children": [{"name": "Short", "components": [{"type": "SpriteRenderer", "sprite": "s3"},
      {"type": "SpriteChange", "spriteRdr": "Instr/Short", "spritePerState": ["s0", "s1"]}]}]}])",
        kSprites);
  Switch(2);
  EXPECT_EQ(Shown("Instr"), "s3") << "no renderer set";
  EXPECT_EQ(Shown("Instr/Short"), "s3") << "no entry for state 2";
  Switch(1);
  EXPECT_EQ(Shown("Instr/Short"), "s1");
}

// ---- SpriteChangeToTex -------------------------------------------------------------------------

class SpriteChangeToTexTest : public vistest::VisualsTest {
protected:
  void StageTex(const std::string& extra = "") {
    // `extra` follows a complete field, so it must be empty or begin with a comma. The curve is
    // flat at 1, which leaves the slow-motion scroll rate equal to the factor itself.
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "SpriteChangeToTex",
        "targetMaterial": "Overlay", "spritePerState": ["t0", "t1", "t2", "t3"],
        "slowMoRTPCurve": [[0, 1], [1, 1]])" +
              extra + R"(}]},
        {"name": "A", "components": [{"type": "SpriteRenderer", "material": "Overlay"}]}])",
          R"({"materials": [{"name": "Overlay", "shader": "second_texture"}],
              "renderTextures": [{"name": "t0", "width": 4, "height": 4}, {"name": "t1", "width": 4, "height": 4},
                                 {"name": "t2", "width": 4, "height": 4}, {"name": "t3", "width": 4, "height": 4}]})");
  }
  sky::Material& Overlay() { return *scene->assets.FindMaterial("Overlay"); }
  std::string SecondTex() {
    const auto t = Overlay().GetTexture("_SecondTex");
    return t ? t->Name() : "";
  }
  SpriteChangeToTex& Reaction() { return Get<SpriteChangeToTex>("Instr"); }
};

TEST_F(SpriteChangeToTexTest, TapsAndSwitchesSetTheActivationAndTheStatesTexture) {
  StageTex();
  Tap(3);
  Tap(3);
  // The reaction writes 0 or 1, so the -1 passed here keeps a property that was never set from
  // looking like either.
  EXPECT_EQ(Overlay().GetFloat("_Activate", -1), 1.f);
  EXPECT_EQ(SecondTex(), "t2");
  Tap(3);
  Tap(3);  // off
  EXPECT_EQ(Overlay().GetFloat("_Activate", -1), 0.f);
  EXPECT_EQ(SecondTex(), "t0");
  Switch(3);
  EXPECT_EQ(Overlay().GetFloat("_Activate", -1), 1.f);
  EXPECT_EQ(SecondTex(), "t3");
  EXPECT_EQ(Get<sky::SpriteRenderer>("A").material.get(), &Overlay()) << "the material is shared";
}

TEST_F(SpriteChangeToTexTest, TheScrollMovesByMovementPerSecondTimesTheFactorAndTheLevel) {
  struct Case {
    float rtpc, slowMo;
    sky::Vec4 after60;  // after 60 frames of 1/60 s
    const char* what;
  };
  // The movement is not set, so these rows also pin its default: 0.005 and 0.001 of offset per
  // second. The slow-motion row has level 0, which leaves the factor and the curve as the sole
  // source of its scroll.
  const Case cases[] = {
      {0, 1, {0.05f, 0.05f, 0.005f, 0.001f}, "level 1: one second of movement; the tiling stays"},
      {-48, 1, {0.05f, 0.05f, 0, 0}, "level 0: the scroll stands still"},
      {-24, 1, {0.05f, 0.05f, 0.0025f, 0.0005f}, "level 0.5: half"},
      {-48, 0.5f, {0.05f, 0.05f, 0.0025f, 0.0005f}, "slow motion: s x curve(s) = 0.5 x 1, whatever the level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StageTex();
    // The offset accumulates from frame to frame, so every case needs a newly staged scene to
    // begin at zero again.
    const sky::Vec4 start = Reaction().tillingAndOffset;
    EXPECT_EQ(start, (sky::Vec4{0.05f, 0.05f, 0, 0}));
    SetRtpc(c.rtpc);
    gm().transitionOnSlowMo = c.slowMo;
    Step(60);
    const sky::Vec4 v = Reaction().tillingAndOffset;
    EXPECT_NEAR(v.x, c.after60.x, 1e-6f);
    EXPECT_NEAR(v.y, c.after60.y, 1e-6f);
    EXPECT_NEAR(v.z, c.after60.z, 1e-6f);
    EXPECT_NEAR(v.w, c.after60.w, 1e-6f);
    EXPECT_EQ(Overlay().GetVector("_SecondTex_ST"), v) << "written every frame";
  }
}

TEST_F(SpriteChangeToTexTest, TheScrollRunsWhileTheInstrumentIsOffAndStopsWhilePaused) {
  // This movement acts on x, a tiling component, instead of the offset: half a second at level 1
  // takes it from 0.05 to about 0.055. No tap comes first, so the instrument is still off.
  StageTex(R"(, "movement": [0.01, 0, 0, 0])");
  SetRtpc(0);
  Step(30);
  const float x = Reaction().tillingAndOffset.x;
  EXPECT_GT(x, 0.05f) << "the instrument is off and the tiling still drifts";
  gm().Pause();
  Step(30);
  EXPECT_EQ(Reaction().tillingAndOffset.x, x);
}

TEST_F(SpriteChangeToTexTest, DestroyingItLeavesTheMaterialDeactivated) {
  StageTex();
  Tap(3);
  ASSERT_EQ(Overlay().GetFloat("_Activate", -1), 1.f);
  // The shared material outlives the destroyed object, and A still draws with it, so the reaction
  // has to clear the activation on its way out. The step lets the destruction take effect before
  // the value is read.
  Obj("Instr").Destroy();
  Step();
  EXPECT_EQ(Overlay().GetFloat("_Activate", -1), 0.f);
}

// ---- ImmeubleAndAssembly -----------------------------------------------------------------------

class BuildingTest : public vistest::VisualsTest {
protected:
  /// A building of `floors` floors of four windows; window j of floor f starts with the colour
  /// (0.1 f, 0.01 j, 0, 1), so a window painted from its own colour instead of its floor's shows.
  /// `fields` are further fields of the reaction; colorByState is (0, 0, 0, 0), (1, 0.5, 0.25, 0)
  /// unless given.
  void StageBuilding(int floors, const std::string& fields) {
    // The floor object is itself the first window and W1 to W3 are its children, which is why the
    // inner loop starts at 1. `objects` and `list` are filled in the same order, so entry f of
    // floorsTransform is the floor whose red is 0.1 f.
    std::string objects = "[", list = "[";
    for (int f = 0; f < floors; ++f) {
      std::string windows = "[";
      for (int j = 1; j < 4; ++j)
        windows += std::string(j > 1 ? ", " : "") + R"({"name": "W)" + std::to_string(j) +
                   R"(", "components": [{"type": "SpriteRenderer", "color": [)" + std::to_string(0.1 * f) + ", " +
                   std::to_string(0.01 * j) + ", 0, 1]}]}";
      windows += "]";
      objects += std::string(f ? ", " : "") + R"({"name": "F)" + std::to_string(f) +
                 R"(", "components": [{"type": "SpriteRenderer", "color": [)" + std::to_string(0.1 * f) +
                 R"(, 0, 0, 1]}], "children": )" + windows + "}";
      list += std::string(f ? ", " : "") + "\"Instr/F" + std::to_string(f) + "\"";
    }
    objects += "]";
    list += "]";
    // The usual colorByState is left out when `fields` brings its own, so the key does not appear
    // twice in the object. `fields` needs no leading comma, as one is added here. The curve is
    // flat at 0.5, so in slow motion it gives 0.5 at any factor.
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "ImmeubleAndAssembly",
        "floorsTransform": )" + list + R"(, "slowMoRTPCurve": [[0, 0.5], [1, 0.5]])" +
          (fields.find("colorByState") == std::string::npos ? R"(, "colorByState": [[0, 0, 0, 0], [1, 0.5, 0.25, 0]])" : "") +
          (fields.empty() ? "" : ", " + fields) + "}], \"children\": " + objects + "}]");
  }
  // Counts windows from 1, as the highlight offset does: j = 1 is the floor object itself and j =
  // 4 is its child W3.
  sky::Color Window(int floor, int j) {
    const std::string f = "Instr/F" + std::to_string(floor);
    return Get<sky::SpriteRenderer>(j == 1 ? f : f + "/W" + std::to_string(j - 1)).color;
  }
  ImmeubleAndAssembly& Building() { return Get<ImmeubleAndAssembly>("Instr"); }
};

TEST_F(BuildingTest, WindowsAreCollectedInHierarchyOrderInactiveOnesIncluded) {
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "ImmeubleAndAssembly",
      "floorsTransform": ["Instr/F"], "colorByState": [[0, 0, 0, 0]]}],
      "children": [{"name": "F", "components": [{"type": "SpriteRenderer", "color": [0.3, 0.2, 0.1, 1]}], "children": [
        {"name": "A", "active": false, "components": [{"type": "SpriteRenderer"}], "children": [
          {"name": "A1", "components": [{"type": "SpriteRenderer"}]}]},
        {"name": "B", "components": [{"type": "SpriteRenderer"}]}]}]}])");
  ASSERT_EQ(Building().Floors().size(), 1u);
  const auto& w = Building().Floors()[0].window;
  // The order is depth first with a parent before its children, so A1 precedes B although it lies
  // deeper. It matters because a window's place in the list decides its colour factor.
  const std::vector<std::string> want = {"Instr/F", "Instr/F/A", "Instr/F/A/A1", "Instr/F/B"};
  ASSERT_EQ(w.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w[i]->GetObject().Path(), want[i]);
  ExpectColor(Building().Floors()[0].startColor, {0.3f, 0.2f, 0.1f, 1});
}

TEST_F(BuildingTest, EachFloorGetsHalfTheAddedColourOfTheOneBeforeAndWindowsGrowWithTheirDistance) {
  // Offset 2 held by a delay that never runs out: window factors 1, 1, 1, 2; floors 1, 0.5, 0.25.
  StageBuilding(3, R"("offset": 2, "delay": 1e9)");
  Data().on = true;
  Data().currentState = 1;
  SetRtpc(0);
  Step();
  ASSERT_EQ(Building().Offset(), 2);
  const float floorWeight[] = {1, 0.5f, 0.25f};
  // The factor is the distance from the highlighted window, |j - 2|, which would be 1, 0, 1, 2,
  // except that the highlighted window itself takes 1 instead of 0.
  const float windowFactor[] = {1, 1, 1, 2};
  const sky::Color added{1, 0.5f, 0.25f, 0};
  for (int f = 0; f < 3; ++f)
    for (int j = 1; j <= 4; ++j) {
      const sky::Color base{0.1f * static_cast<float>(f), 0, 0, 1};  // the floor's first window
      // With calmDown not set the sum is scaled by 0.4. Floor 1, window 4 gets 0.5 x 2 x 0.4 = 0.4
      // of the added colour: (0.1, 0, 0) + (0.4, 0.2, 0.1) = (0.5, 0.2, 0.1).
      ExpectColor(Window(f, j), base + added * (floorWeight[f] * windowFactor[j - 1] * 0.4f),
                  "floor " + std::to_string(f) + " window " + std::to_string(j));
    }
}

TEST_F(BuildingTest, OffsetZeroMatchesNoWindowAndTheLevelAndSlowMotionScaleTheColour) {
  struct Case {
    float rtpc, slowMo, a;
  };
  // Windows count from 1, so with offset 0 the distance is j itself. At -24 the fourth window gets
  // 0.5 x 4 = 2 times the added colour, which is (2, 1, 0.5). Setting calmDown to 1 removes the
  // 0.4 of the previous test.
  const Case cases[] = {{-24, 1, 0.5f}, {-48, 1, 0}, {-48, 0.5f, 0.5f}};  // slow motion: the curve (0.5)
  for (const Case& c : cases) {
    SCOPED_TRACE("rtpc " + std::to_string(c.rtpc) + ", s " + std::to_string(c.slowMo));
    StageBuilding(1, R"("offset": 0, "delay": 1e9, "calmDown": 1)");
    Data().on = true;
    Data().currentState = 1;
    SetRtpc(c.rtpc);
    gm().transitionOnSlowMo = c.slowMo;
    Step();
    for (int j = 1; j <= 4; ++j)
      ExpectColor(Window(0, j), sky::Color{0, 0, 0, 1} + sky::Color{1, 0.5f, 0.25f, 0} * (c.a * static_cast<float>(j)));
  }
}

TEST_F(BuildingTest, TheColourIsNotClampedAndFollowsTheStateWhetherOnOrOff) {
  StageBuilding(1, R"("offset": 0, "delay": 1e9, "calmDown": 1, "colorByState": [[0, 1, 0, 0], [1, 0.5, 0.25, 0]])");
  SetRtpc(0);  // off, state 0
  Step();
  // Full level times distance 4 gives a green of 4. Here state 0 reads entry 0 and state 1 entry
  // 1, unlike ColorChange, whose list starts at state 1.
  ExpectColor(Window(0, 4), {0, 4, 0, 1});
}

TEST_F(BuildingTest, AHighlightIsDrawnEachTimeMoreThanTheDelayHasPassed) {
  StageBuilding(1, R"("calmDown": 1)");
  std::vector<double> draws;
  std::set<int> offsets;
  float last = Building().LastTime();
  for (int i = 0; i < 60 * 20; ++i) {
    Step();
    // A draw is recognised by its stored time and not by the offset, since two draws in a row may
    // pick the same offset.
    if (Building().LastTime() != last) {
      last = Building().LastTime();
      draws.push_back(last);
      offsets.insert(Building().Offset());
      EXPECT_EQ(static_cast<float>(sky::Time::SceneClock()), last) << "the unscaled scene time is stored";
    }
  }
  ASSERT_GT(draws.size(), 50u);
  EXPECT_GT(draws[0], 0.2);
  // The draw falls on the first frame past the delay, so it can be up to one frame of 1/60 s late;
  // the other half frame is margin.
  EXPECT_LE(draws[0], 0.2 + 1.5 / 60);
  for (size_t i = 1; i < draws.size(); ++i) {
    // The times are stored as floats, which near 20 s lie about 2e-6 apart, so a gap just over 0.2
    // may be measured slightly short.
    EXPECT_GT(draws[i] - draws[i - 1], 0.2 - 1e-5);
    EXPECT_LE(draws[i] - draws[i - 1], 0.2 + 1.5 / 60);
  }
  EXPECT_EQ(offsets, (std::set<int>{0, 1, 2, 3, 4, 5})) << "0 to 5, both included";
}

TEST_F(BuildingTest, InSlowMotionTheScaledTimeFallsBehindAndTheHighlightStandsStill) {
  StageBuilding(1, "");
  Step(60);
  const float last = Building().LastTime();
  ASSERT_GT(last, 0.f);
  gm().transitionOnSlowMo = 0.25f;
  Step(60 * 2);
  EXPECT_EQ(Building().LastTime(), last);
  gm().transitionOnSlowMo = 1;
  Step();
  // The stored stamp is the unscaled time, which ran on through the two slow seconds, so the next
  // draw lands more than 2 s after the last one.
  EXPECT_GT(Building().LastTime(), last + 2) << "back at normal speed the next frame draws";
}

TEST_F(BuildingTest, APauseWritesNothing) {
  StageBuilding(1, R"("offset": 0, "delay": 1e9)");
  Data().on = true;
  Data().currentState = 1;
  SetRtpc(0);
  gm().Pause();
  Step(3);
  // Painting starts from the colour of the floor's first window, whose green is 0, so the 0.01
  // still in window 2 shows that it was not written.
  ExpectColor(Window(0, 2), {0, 0.01f, 0, 1});
}

}  // namespace
