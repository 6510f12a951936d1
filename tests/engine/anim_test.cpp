// Curves and animation controllers: Hermite curves and their ends, layers and their weights,
// triggers, booleans, playback speed, and clips that animate transforms and component fields. The
// real runtime runs headless on the fixed step of 1/60 s; animation advances in frame step 6.

#include <cmath>
#include <filesystem>

#include "common/engine_fixture.h"
#include "platform/animation.h"
#include "platform/curve.h"
#include "platform/object.h"
#include "platform/render.h"
#include "platform/time.h"

namespace animtest {

/// A component with a colour field, as the reactions have, for clips that animate component fields.
class Tinted : public sky::Component {
  SKY_COMPONENT(Tinted)
public:
  // Starts white, so a channel that no track drives can be recognised by its staying at 1.
  sky::Color tint{1, 1, 1, 1};
  float amount = 0;
};

// The names registered here are the ones clip paths use: the track "Tinted.tint.r" in kScene finds
// its field through "tint".
SKY_DEFINE_COMPONENT(Tinted, sky::Component) { t.Field("tint", &Tinted::tint).Field("amount", &Tinted::amount); }

namespace {

using sky::Curve;
using sky::Keyframe;

// ---- curves -----------------------------------------------------------------------------------

struct CurveCase {
  const char* what;
  // Held by value, so a case can share one of the named curves below or carry one built in place.
  Curve curve;
  float t;
  float expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints it for a failing
// parameter, in place of the raw bytes of the struct.
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.what << " at t = " << c.t << ": " << c.expected; }

class CurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveTest, Evaluates) {
  const CurveCase& c = GetParam();
  EXPECT_NEAR(c.curve.Evaluate(c.t), c.expected, 1e-6f) << c.what << " at " << c.t;
}

// A key reads time, value, incoming tangent, outgoing tangent. A segment uses the outgoing tangent
// of its left key and the incoming one of its right key.
const Curve kFlatEnds{{{0, 0, 0, 0}, {1, 1, 0, 0}}};  // smoothstep
const Curve kSteep{{{0, 0, 0, 2}, {1, 0, -2, 0}}};    // a bump from the tangents
// This is the line y = t, and it comes out straight only if the tangents are multiplied by the
// segment length 2. At t = 0.5 (s = 0.25) that gives 0.3125 + 0.28125 - 0.09375 = 0.5; unscaled
// tangents would give 0.40625.
const Curve kWide{{{0, 0, 1, 1}, {2, 2, 1, 1}}};      // tangents per unit of time
// The segments have different lengths, 1 and 2, so t = 2 is the middle of the second one and gives
// the mean of 10 and -10, which is 0.
const Curve kThree{{{0, 0, 0, 0}, {1, 10, 0, 0}, {3, -10, 0, 0}}};
// The value jumps from 1 to 5 between the two keys at time 1, a segment of zero length. The cases
// sample 0.001 to either side, where both neighbouring segments are flat.
const Curve kStep{{{0, 1, 0, 0}, {1, 1, 0, 0}, {1, 5, 0, 0}, {2, 5, 0, 0}}};  // two keys at one time

INSTANTIATE_TEST_SUITE_P(
    Hermite, CurveTest,
    ::testing::Values(
        CurveCase{"smoothstep midpoint", kFlatEnds, 0.5f, 0.5f},
        CurveCase{"smoothstep quarter", kFlatEnds, 0.25f, 0.15625f},  // 3s^2 - 2s^3
        CurveCase{"tangent bump", kSteep, 0.5f, 0.5f},                // h10 * 2 - h11 * 2 = 0.25 + 0.25
        CurveCase{"tangent bump quarter", kSteep, 0.25f, 0.375f},     // 0.140625 * 2 + 0.046875 * 2
        CurveCase{"tangents scale with the key spacing", kWide, 0.5f, 0.5f},
        CurveCase{"tangents scale with the key spacing, 1.5", kWide, 1.5f, 1.5f},
        CurveCase{"second segment", kThree, 2.0f, 0.0f}, CurveCase{"exactly on a middle key", kThree, 1.0f, 10.0f},
        CurveCase{"first segment", kThree, 0.5f, 5.0f}, CurveCase{"before the first key holds it", kThree, -4.0f, 0.0f},
        CurveCase{"after the last key holds it", kThree, 100.0f, -10.0f},
        CurveCase{"just before a step", kStep, 0.999f, 1.0f}, CurveCase{"just after a step", kStep, 1.001f, 5.0f},
        CurveCase{"no keys", Curve{}, 0.3f, 0.0f}, CurveCase{"one key everywhere", Curve{{{2, 7, 1, 1}}}, -1.0f, 7.0f},
        CurveCase{"one key everywhere, after", Curve{{{2, 7, 1, 1}}}, 9.0f, 7.0f}));

TEST(CurveDefaults, TheStraightLineReturnsItsArgumentOnItsRangeAndHoldsItsEnds) {
  const Curve line = Curve::Linear(0, 0, 1, 1);
  for (float x : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f}) EXPECT_NEAR(line.Evaluate(x), x, 1e-6f) << x;
  // Compared exactly, because outside the keys the end value itself is returned and nothing is
  // interpolated.
  EXPECT_EQ(line.Evaluate(-0.5f), 0.0f);
  EXPECT_EQ(line.Evaluate(2.0f), 1.0f);
  // The glitch amplitude default: (0, 0.001) to (1, 0.02).
  const Curve amp = Curve::Linear(0, 0.001f, 1, 0.02f);
  EXPECT_FLOAT_EQ(amp.Evaluate(0), 0.001f);
  EXPECT_NEAR(amp.Evaluate(0.5f), 0.0105f, 1e-7f);
  EXPECT_FLOAT_EQ(amp.Evaluate(2), 0.02f);
  EXPECT_FLOAT_EQ(amp.Evaluate(-1), 0.001f);
  // The arguments are start time, end time and value, so this curve is 3 from 0 to 1.
  const Curve flat = Curve::Constant(0, 1, 3);
  EXPECT_FLOAT_EQ(flat.Evaluate(0.4f), 3.0f);
  // A line with both ends at one time does not divide by zero.
  EXPECT_FLOAT_EQ(Curve::Linear(1, 2, 1, 4).Evaluate(1), 2.0f);
}

TEST(CurveShape, IsSmoothAcrossAMiddleKeyWithMatchingTangents) {
  const Curve c{{{0, 0, 0, 1}, {1, 1, 1, 1}, {2, 2, 1, 0}}};
  const float e = 1e-3f;
  // One-sided slopes just left and right of the key at t = 1. Dividing by 0.001 magnifies float
  // rounding about a thousandfold, hence the wide tolerance of 0.01 below.
  const float left = (c.Evaluate(1) - c.Evaluate(1 - e)) / e, right = (c.Evaluate(1 + e) - c.Evaluate(1)) / e;
  EXPECT_NEAR(left, 1.0f, 1e-2f);
  EXPECT_NEAR(right, 1.0f, 1e-2f);
}

// ---- controllers ------------------------------------------------------------------------------

// "Cam" has a controller with two layers. The base layer "Base" holds two states: "Idle", a clip that
// does not loop, moving x from 0 to 1 in one second (and the child's tint from red to green), and
// "Auto", holding x at 10, entered while the boolean "AutoPlay" is true; the trigger "Loop" restarts
// "Idle" from any state. Layer 1 "Move" holds x at 100 and y going 0 -> 4 in a looping 2 s clip, at
// weight 0.
const char* kScene = R"({"objects": [
  {"name": "Cam", "position": [0, 0, -10],
   "components": [{"type": "Animator",
     "parameters": [{"name": "Loop", "kind": "Trigger"}, {"name": "AutoPlay", "kind": "Bool"}],
     "layers": [
       {"name": "Base", "defaultState": "Idle",
        "states": [
          {"name": "Idle", "clip": {"name": "idle", "length": 1, "loop": false, "tracks": [
            {"property": "position.x", "curve": [[0, 0, 1, 1], [1, 1, 1, 1]]},
            {"target": "Child", "property": "Tinted.tint.r", "curve": [[0, 1, -1, -1], [1, 0, -1, -1]]},
            {"target": "Child", "property": "Tinted.tint.g", "curve": [[0, 0, 1, 1], [1, 1, 1, 1]]}]}},
          {"name": "Auto", "clip": {"name": "auto", "length": 1, "tracks": [
            {"property": "position.x", "curve": [[0, 10], [1, 10]]}]}}],
        "transitions": [
          {"from": "*", "to": "Idle", "parameter": "Loop"},
          {"from": "Idle", "to": "Auto", "parameter": "AutoPlay", "value": true},
          {"from": "Auto", "to": "Idle", "parameter": "AutoPlay", "value": false}]},
       {"name": "Move", "weight": 0, "defaultState": "Sway",
        "states": [{"name": "Sway", "clip": {"name": "sway", "length": 2, "loop": true, "tracks": [
          {"property": "position.x", "curve": [[0, 100], [2, 100]]},
          {"property": "position.y", "curve": [[0, 0, 2, 2], [2, 4, 2, 2]]}]}}]}]}],
   "children": [{"name": "Child", "components": [{"type": "Tinted"}]}]}
]})";

// Loads kScene afresh for each test and looks up the objects the tests poke at. No frame is
// stepped during set-up, so Step(n) in a test body leaves an undisturbed clip at n / 60 seconds.
class AnimatorTest : public skytest::EngineTest {
protected:
  void SetUp() override {
    // Has to come first: it starts the runtime on the content folder that the scene is then
    // written to and loaded from.
    EngineTest::SetUp();
    content.WriteScene("Anim", kScene);
    scene = Load("Anim");
    ASSERT_NE(scene, nullptr);
    cam = scene->Find("Cam");
    ASSERT_NE(cam, nullptr);
    anim = cam->FindComponent<sky::Animator>();
    tinted = cam->Find("Child")->FindComponent<Tinted>();
    ASSERT_NE(anim, nullptr);
    ASSERT_NE(tinted, nullptr);
  }
  float X() const { return cam->LocalPosition().x; }
  float Y() const { return cam->LocalPosition().y; }

  // These pointers are borrowed from the loaded scene and are not owned here, so they are of use
  // only while that scene stays loaded.
  sky::Scene* scene = nullptr;
  sky::Object* cam = nullptr;
  sky::Animator* anim = nullptr;
  Tinted* tinted = nullptr;
};

// The length of one fixed step in seconds, the unit StateTime counts in; 30 steps make 0.5 s.
constexpr float kFrame = 1.0f / 60;

// After 90 steps x stays at the curve's last value of 1, while StateTime runs on to 1.5 s. The
// state time is therefore not clamped to the clip's length of 1 s.
TEST_F(AnimatorTest, AClipPlaysItsCurveAndHoldsItsEndWhenItDoesNotLoop) {
  Step(30);
  EXPECT_EQ(anim->CurrentState(0), "Idle");
  EXPECT_NEAR(X(), 30 * kFrame, 1e-4f);
  Step(60);
  EXPECT_FLOAT_EQ(X(), 1.0f);
  EXPECT_NEAR(anim->StateTime(0), 90 * kFrame, 1e-4f);
}

// Red runs from 1 to 0 and green from 0 to 1, so both cross 0.5 at step 30. Each track writes a
// single channel of the child's colour.
TEST_F(AnimatorTest, AClipChangesAComponentsColourField) {
  Step(30);
  EXPECT_NEAR(tinted->tint.r, 0.5f, 1e-4f);
  EXPECT_NEAR(tinted->tint.g, 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(tinted->tint.b, 1.0f) << "channels without a track keep their value";
  EXPECT_FLOAT_EQ(tinted->tint.a, 1.0f);
  Step(60);
  EXPECT_FLOAT_EQ(tinted->tint.r, 0.0f);
  EXPECT_FLOAT_EQ(tinted->tint.g, 1.0f);
}

TEST_F(AnimatorTest, TheLoopTriggerRestartsTheClipOnceAndIsConsumed) {
  Step(45);
  ASSERT_NEAR(X(), 0.75f, 1e-4f);
  anim->SetTrigger("Loop");
  // The step that takes the transition shows the new state at time 0 and does not advance it as
  // well. That is why exactly 30 further steps bring x to 0.5.
  Step();
  EXPECT_FLOAT_EQ(X(), 0.0f) << "the clip starts again from its first frame";
  EXPECT_EQ(anim->StateTime(0), 0.0f);
  Step(30);
  EXPECT_NEAR(X(), 0.5f, 1e-4f) << "a consumed trigger does not restart it again";
  // The trigger also restarts from another state.
  anim->SetBool("AutoPlay", true);
  Step();
  ASSERT_EQ(anim->CurrentState(0), "Auto");
  anim->SetTrigger("Loop");
  // With AutoPlay still true, the transition from Idle to Auto would have its condition met again
  // as soon as Idle was entered.
  anim->SetBool("AutoPlay", false);
  Step();
  EXPECT_EQ(anim->CurrentState(0), "Idle");
  EXPECT_FLOAT_EQ(X(), 0.0f);
}

TEST_F(AnimatorTest, ABooleanSwitchesTheStateBothWays) {
  Step(10);
  EXPECT_FALSE(anim->GetBool("AutoPlay"));
  anim->SetBool("AutoPlay", true);
  // The parameter reads back at once, but the state changes only in the next step.
  EXPECT_TRUE(anim->GetBool("AutoPlay"));
  Step();
  EXPECT_EQ(anim->CurrentState(0), "Auto");
  EXPECT_FLOAT_EQ(X(), 10.0f);
  Step(60);
  EXPECT_EQ(anim->CurrentState(0), "Auto") << "a boolean that stays true does not restart the state";
  EXPECT_NEAR(anim->StateTime(0), 60 * kFrame, 1e-4f) << "entered at 0 in the frame of the change";
  anim->SetBool("AutoPlay", false);
  // Idle begins again from its first frame. It does not resume at the 10 frames it had reached
  // when AutoPlay took over, where x was about 0.167.
  Step();
  EXPECT_EQ(anim->CurrentState(0), "Idle");
  EXPECT_FLOAT_EQ(X(), 0.0f);
}

TEST_F(AnimatorTest, LayerWeightsBlendTheUpperLayerOverTheBase) {
  EXPECT_EQ(anim->LayerCount(), 2);
  EXPECT_FLOAT_EQ(anim->GetLayerWeight(1), 0.0f);
  Step(60);  // base: x = 1 (held); layer 1 weight 0: no effect
  EXPECT_FLOAT_EQ(X(), 1.0f);
  EXPECT_FLOAT_EQ(Y(), 0.0f);
  anim->SetLayerWeight(1, 0.25f);
  EXPECT_FLOAT_EQ(anim->GetLayerWeight(1), 0.25f);
  Step();
  // The upper layer is blended as base + (layer - base) * weight, here 1 + 99 * 0.25 = 25.75.
  EXPECT_NEAR(X(), 1.0f + (100.0f - 1.0f) * 0.25f, 1e-3f);
  // The layer's own clip has run all along: 61 frames into its 2 s loop, y = 2 * t.
  EXPECT_NEAR(Y(), 0.25f * 2 * 61 * kFrame, 1e-3f);
  // At full weight the base no longer shows, so x is exactly the 100 that the layer's curve holds.
  anim->SetLayerWeight(1, 1);
  Step();
  EXPECT_FLOAT_EQ(X(), 100.0f);
  // Back to 0: the property returns to what the base layer gives.
  anim->SetLayerWeight(1, 0);
  Step();
  EXPECT_FLOAT_EQ(X(), 1.0f);
}

// The scene has layers 0 and 1. Writes to layers 5 and -1 are ignored, and reads outside the range
// give a weight of 0 or an empty state name. The base layer still moves x to 0.5 after its weight
// was set to 0, so that write has no effect on the blend.
TEST_F(AnimatorTest, LayerZeroAlwaysBlendsAtFullWeightAndBadIndicesAreHarmless) {
  anim->SetLayerWeight(0, 0);
  anim->SetLayerWeight(5, 1);
  anim->SetLayerWeight(-1, 1);
  EXPECT_EQ(anim->GetLayerWeight(5), 0.0f);
  EXPECT_EQ(anim->GetLayerWeight(-1), 0.0f);
  EXPECT_EQ(anim->CurrentState(7), "");
  Step(30);
  EXPECT_NEAR(X(), 0.5f, 1e-4f);
}

TEST_F(AnimatorTest, SpeedZeroFreezesAndOtherSpeedsScaleTime) {
  Step(30);
  anim->speed = 0;
  // Both values are taken after the speed is set and before any step, as the baseline for
  // everything below.
  const float frozen = X();
  const float at = anim->StateTime(0);
  Step(60);
  EXPECT_FLOAT_EQ(X(), frozen);
  EXPECT_FLOAT_EQ(anim->StateTime(0), at);
  anim->speed = 0.5f;
  // 20 steps at half speed advance the clip by 10 frames, so x goes from 0.5 to about 0.667.
  Step(20);
  EXPECT_NEAR(X(), frozen + 10 * kFrame, 1e-4f);
  anim->speed = -3;  // counts as 0
  Step(5);
  EXPECT_NEAR(X(), frozen + 10 * kFrame, 1e-4f);
}

// Of the 75 steps only the 45 outside the pause move the clip, which puts x at 45 / 60 = 0.75.
TEST_F(AnimatorTest, APausedGameFreezesTheControllers) {
  Step(30);
  sky::Time::SetTimeScale(0);
  Step(30);
  EXPECT_NEAR(X(), 0.5f, 1e-4f);
  sky::Time::SetTimeScale(1);
  Step(15);
  EXPECT_NEAR(X(), 0.75f, 1e-4f);
}

TEST_F(AnimatorTest, AValueGameCodeWritesIsTheBaseOfPropertiesNoLayerHolds) {
  // y is animated only by layer 1; at weight 0.5 it blends over what the game code put there.
  anim->SetLayerWeight(1, 0.5f);
  Step(1);
  // Written between two steps, so that the next step finds 8 as the value under the layer. x is
  // passed back unchanged.
  cam->SetLocalPosition({X(), 8, 0});
  Step(1);
  // Layer 1 is 2 frames in, so its own y is 2 * 2 / 60 = 0.067. Blended at half weight over 8,
  // that gives about 4.033.
  EXPECT_NEAR(Y(), 8 + (2 * 2 * kFrame - 8) * 0.5f, 1e-3f);
}

// The mismatched writes and the read of an unknown name share a single warning. Had one of them
// taken effect, the result would show it: AutoPlay would hold x at 10, and a fired Loop would
// restart Idle in the first step and leave x at 29 / 60.
TEST_F(AnimatorTest, UnknownParametersAreReportedOnceAndChangeNothing) {
  anim->SetBool("Nope", true);
  anim->SetTrigger("AutoPlay");  // a bool, not a trigger
  anim->SetBool("Loop", true);   // a trigger, not a bool
  EXPECT_FALSE(anim->GetBool("Nope"));
  EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 1u);
  Step(30);
  EXPECT_EQ(anim->CurrentState(0), "Idle");
  EXPECT_NEAR(X(), 0.5f, 1e-4f);
}

TEST_F(AnimatorTest, AControllerOnAnInactiveObjectDoesNotAdvance) {
  Step(30);
  cam->SetActive(false);
  Step(30);
  cam->SetActive(true);
  Step(1);
  // 30 steps before and 1 after make 31. The 30 inactive steps do not count, and activating the
  // object again resumes the clip instead of restarting it.
  EXPECT_NEAR(X(), 31 * kFrame, 1e-4f);
}

// Has no scene of its own: each test writes the one it needs and then loads it.
class AnimatorPaths : public skytest::EngineTest {};

TEST_F(AnimatorPaths, AnEndTransitionMovesOnceTheClipHasRunItsLength) {
  content.WriteScene("End", R"({"objects": [{"name": "A", "components": [{"type": "Animator",
    "layers": [{"name": "Base", "defaultState": "Intro",
      "states": [
        {"name": "Intro", "clip": {"length": 0.5, "loop": false, "tracks": [{"property": "position.x", "curve": [[0, 1], [0.5, 1]]}]}},
        {"name": "Again", "clip": {"length": 0.25, "loop": false, "tracks": [{"property": "position.x", "curve": [[0, 2, 4, 4], [0.25, 3, 4, 4]]}]}}],
      "transitions": [{"from": "Intro", "to": "Again", "atEnd": true}, {"from": "Again", "to": "Again", "atEnd": true}]}]}]}]})");
  sky::Scene* s = Load("End");
  ASSERT_NE(s, nullptr);
  auto* a = s->Find("A")->FindComponent<sky::Animator>();
  // 29 steps are 0.483 s, one short of Intro's 0.5 s. The next step reaches the length, and Again
  // is entered at time 0, where its curve starts at 2.
  Step(29);
  EXPECT_EQ(a->CurrentState(0), "Intro");
  Step(1);  // 0.5 s
  EXPECT_EQ(a->CurrentState(0), "Again");
  EXPECT_FLOAT_EQ(s->Find("A")->LocalPosition().x, 2.0f);
  // 12 steps are 0.2 s into Again, and its slope of 4 per second gives 2 + 0.8 = 2.8.
  Step(12);
  EXPECT_NEAR(s->Find("A")->LocalPosition().x, 2.8f, 1e-4f);
  Step(3);  // 0.25 s after entering: the end transition into itself restarts the clip
  // Without the transition into itself, x would hold the last key's value of 3 here.
  EXPECT_FLOAT_EQ(s->Find("A")->LocalPosition().x, 2.0f);
  EXPECT_EQ(a->StateTime(0), 0.0f);
}

// Every kind of property path a clip can animate, at half-way through a one-second clip going 0 -> 1
// (a colour channel, a scale) or 0 -> 90 (an angle).
const char* kPaths = R"({
  "assets": {"materials": [{"name": "Shared", "shader": "sprite", "properties": {"_Glow": 0, "_Tint": [1, 1, 1, 1]}}]},
  "objects": [
    {"name": "A", "components": [
      {"type": "Animator", "layers": [{"name": "Base", "defaultState": "S", "states": [{"name": "S", "clip": {
        "length": 1, "loop": false, "tracks": [
          {"property": "rotation.z", "curve": [[0, 0, 90, 90], [1, 90, 90, 90]]},
          {"property": "scale.y", "curve": [[0, 1, 1, 1], [1, 2, 1, 1]]},
          {"target": "Sprite", "property": "SpriteRenderer.color.g", "curve": [[0, 0, 1, 1], [1, 1, 1, 1]]},
          {"property": "material._Glow", "curve": [[0, 0, 1, 1], [1, 1, 1, 1]]},
          {"property": "material._Tint.b", "curve": [[0, 0, 1, 1], [1, 1, 1, 1]]}]}}]}]},
      {"type": "MeshRenderer", "material": "Shared"}],
     "children": [{"name": "Sprite", "components": [{"type": "SpriteRenderer", "color": [1, 1, 1, 1]}]}]},
    {"name": "B", "components": [{"type": "MeshRenderer", "material": "Shared"}]}
  ]})";

TEST_F(AnimatorPaths, TransformsSpriteColoursAndOwnMaterialsAreAnimated) {
  // The material in kPaths names the shader "sprite", while the runtime reads its content from the
  // temporary folder. The shaders therefore have to be copied there before the scene is loaded.
  std::filesystem::copy(std::filesystem::path(SKYLOOP_CONTENT_DIR) / "shaders",
                        std::filesystem::path(content.Root()) / "shaders", std::filesystem::copy_options::recursive);
  content.WriteScene("Paths", kPaths);
  sky::Scene* s = Load("Paths");
  ASSERT_NE(s, nullptr);
  // 30 steps put the one-second clip at its middle, so each track is half-way: 45 of 90 degrees,
  // scale 1.5 between 1 and 2, and 0.5 for the channels and the glow.
  Step(30);
  sky::Object* a = s->Find("A");
  EXPECT_NEAR(a->LocalEulerAngles().z, 45.0f, 1e-3f);
  EXPECT_NEAR(a->LocalScale().y, 1.5f, 1e-4f);
  // The track names only scale.y, so the x scale keeps its value of 1.
  EXPECT_FLOAT_EQ(a->LocalScale().x, 1.0f);
  EXPECT_NEAR(a->Find("Sprite")->FindComponent<sky::SpriteRenderer>()->color.g, 0.5f, 1e-4f);
  sky::Material* mine = a->FindComponent<sky::MeshRenderer>()->material.get();
  sky::Material* theirs = s->Find("B")->FindComponent<sky::MeshRenderer>()->material.get();
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  // Both renderers name "Shared" in the scene, yet A ends up with a material object of its own.
  // This is what keeps B's glow at 0 while A's is animated.
  EXPECT_NE(mine, theirs);
  EXPECT_NEAR(mine->GetFloat("_Glow"), 0.5f, 1e-4f);
  EXPECT_NEAR(mine->GetColor("_Tint").b, 0.5f, 1e-4f);
  // The track drives only the blue channel of _Tint; red keeps the 1 that the copy took over from
  // the shared material.
  EXPECT_FLOAT_EQ(mine->GetColor("_Tint").r, 1.0f);
  EXPECT_FLOAT_EQ(theirs->GetFloat("_Glow"), 0.0f) << "the renderer animates its own copy of a shared material";
}

// Kept apart from AnimatorTest, whose set-up requires a scene that loads.
class AnimatorProblems : public skytest::EngineTest {};

// Tracks are numbered from 0 in the order of the clip. Track 1 names a component type that exists,
// but object A carries only an Animator, so the path does not resolve there.
TEST_F(AnimatorProblems, TracksAndTransitionsThatDoNotResolveRefuseTheSceneNamingEachProblem) {
  content.WriteScene("Bad", R"({"objects": [{"name": "A", "components": [{"type": "Animator",
    "layers": [{"name": "Base", "defaultState": "S",
      "states": [{"name": "S", "clip": {"length": 1, "tracks": [
        {"target": "Nobody", "property": "position.x", "curve": [[0, 5], [1, 5]]},
        {"property": "Tinted.tint.r", "curve": [[0, 5], [1, 5]]},
        {"property": "position.w", "curve": [[0, 5], [1, 5]]},
        {"property": "position.y", "curve": [[0, 3], [1, 3]]}]}}],
      "transitions": [{"from": "S", "to": "Elsewhere"}]}]}]}]})");
  // Calls Scenes::Load directly, because the fixture's Load would fail the test for a scene that
  // is refused.
  auto op = sky::Scenes::Load("Bad", sky::LoadMode::Single);
  rt().FinishLoadsNow();
  EXPECT_TRUE(op->failed);
  // The error lines are joined before searching, so the test does not depend on whether the
  // problems arrive in one message or in several.
  std::string all;
  for (const auto& line : Logged(sky::LogLevel::Error)) all += line + "\n";
  for (const char* what : {"Bad.json", "track 0: no object \"Nobody\"", "track 1: \"Tinted.tint.r\"",
                           "track 2: \"position.w\"", "no state \"Elsewhere\""})
    EXPECT_NE(all.find(what), std::string::npos) << what << " in\n" << all;
  EXPECT_EQ(all.find("track 3"), std::string::npos) << "the good track is not blamed";
}

}  // namespace
}  // namespace animtest
