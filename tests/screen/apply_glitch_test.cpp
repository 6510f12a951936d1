// The glitch layer: trauma and its cap, decay on game time, the move of objects to layer 9 and back,
// and the glitch camera drawing layer 9 into the compositor's reduced image.

#include "screen/apply_glitch.h"
#include "platform/time.h"
#include "screen/apply_mat_to_screen.h"
#include "screen_fixture.h"

namespace screentest {
namespace {

// Each test builds a scene as JSON, loads it through the fixture, and then drives the ApplyGlitch
// component on "Main Camera/Glitch Camera" directly by its fields and methods. IWannaGlitch
// recomputes period and amplitude at once, while decay, drawing and writes into materials need a
// Step before they can be checked. A freshly loaded component lets trauma pass 1 until ReleaseThem
// is called, so the order of calls decides whether the cap applies.
constexpr int kGlitch = ApplyGlitch::kGlitchLayer;

json GlitchScene(json glitch, json objects = json::array(), bool vhs = true) {
  json presets = json::array({json::object(), json::object()});
  json compositor = {{"type", "ApplyMatToScreen"}, {"texturesGlitch", "GlitchRT"}, {"targetEffect", presets}};
  if (vhs) compositor["VHS_Mat"] = compositor["matToApply"] = "VHS";
  json all = json::array({Cameras(compositor, glitch)});
  for (auto& o : objects) all.push_back(o);
  return {
      {"renderSettings", WhiteAmbient()},
      {"assets",
       {{"materials", json::array({{{"name", "VHS"}, {"shader", "vhs"}}, {{"name", "Glitch"}, {"shader", "glitch"}}})},
        {"sprites", json::array({SquareSprite()})},
        {"renderTextures", json::array({{{"name", "GlitchRT"}, {"width", 8}, {"height", 8}, {"depth", 0}}})}}},
      {"objects", all}};
}

class Glitch_ : public ScreenTest {
protected:
  // Entries of glitchFields are laid over the bare component, so a test sets just what it needs,
  // such as on. The Step runs the first frame before the component is handed out, and the callers
  // check the result for null before using it.
  ApplyGlitch* LoadGlitch(json glitchFields = json::object(), json objects = json::array(), bool vhs = true) {
    json glitch = {{"type", "ApplyGlitch"}};
    for (auto& [k, v] : glitchFields.items()) glitch[k] = v;
    Load("Glitch", GlitchScene(glitch, std::move(objects), vhs));
    Step();
    return Get<ApplyGlitch>("Main Camera/Glitch Camera");
  }
};

TEST_F(Glitch_, TraumaIsCappedAtOneOnlyAfterTheObjectsAreReleased) {
  ApplyGlitch* g = LoadGlitch();
  ASSERT_NE(g, nullptr);
  struct Case {
    bool released;
    float start, add, expected;
  };
  // The unreleased case has to come first, because nothing in the loop undoes ReleaseThem. 0.7 +
  // 0.5 stays 1.2 before the release and becomes 1 after it; 0.2 - 0.5 would be -0.3 and is raised
  // to 0.
  const Case cases[] = {
      {false, 0.7f, 0.5f, 1.2f}, {true, 0.7f, 0.5f, 1.0f}, {true, 0.2f, -0.5f, 0.0f}, {true, 0.25f, 0.5f, 0.75f}};
  for (const Case& c : cases) {
    if (c.released) g->ReleaseThem();
    g->_trauma = c.start;
    g->IWannaGlitch(c.add);
    EXPECT_FLOAT_EQ(g->_trauma, c.expected) << c.start << " + " << c.add << (c.released ? " released" : "");
    EXPECT_FLOAT_EQ(g->periodValue, g->periodOverTrauma.Evaluate(c.expected));
    EXPECT_FLOAT_EQ(g->amplitudeValue, g->amplitudeOverTrauma.Evaluate(c.expected));
  }
  // IWannaGlitch adds to what is there, so the 0.75 left by the last case is cleared to make the
  // sum exactly 0.5.
  g->_trauma = 0;
  g->IWannaGlitch(0.5f);
  EXPECT_FLOAT_EQ(g->periodValue, 0.5f) << "default period curve: a straight line to 1";
  EXPECT_FLOAT_EQ(g->amplitudeValue, 0.001f + 0.019f * 0.5f) << "default amplitude curve: 0.001 to 0.02";
}

TEST_F(Glitch_, TraumaDecaysOneUnitPerSecondOfGameTimeWhileOn) {
  ApplyGlitch* g = LoadGlitch({{"on", true}});
  ASSERT_NE(g, nullptr);
  // Half a second would take 0.3 down to -0.2. Trauma must stop at exactly 0, and the frame that
  // gets there still refreshes the curve values, giving the curves' start values 0 and 0.001.
  g->_trauma = 0.3f;
  StepSeconds(0.5);
  EXPECT_EQ(g->_trauma, 0);
  EXPECT_FLOAT_EQ(g->periodValue, 0);
  EXPECT_FLOAT_EQ(g->amplitudeValue, 0.001f);

  g->_trauma = 1;
  Step(30);
  EXPECT_NEAR(g->_trauma, 0.5f, 1e-4f) << "30 frames of 1/60 s";

  sky::Time::SetTimeScale(0);
  Step(30);
  EXPECT_NEAR(g->_trauma, 0.5f, 1e-4f) << "no decay while paused";
  // The scale is restored before the next check, which would otherwise hold because of the pause
  // and say nothing about on.
  sky::Time::SetTimeScale(1);

  g->on = false;
  Step(30);
  EXPECT_NEAR(g->_trauma, 0.5f, 1e-4f) << "no decay while off";

  // At 0 nothing happens: period and amplitude keep their last values.
  g->_trauma = 0;
  g->periodValue = 0.7f;
  g->amplitudeValue = 0.3f;
  g->on = true;
  Step(3);
  EXPECT_FLOAT_EQ(g->periodValue, 0.7f);
  EXPECT_FLOAT_EQ(g->amplitudeValue, 0.3f);
}

TEST_F(Glitch_, ObjectsGoToTheGlitchLayerAndBackToTheirOwn) {
  json objects =
      json::array({SpriteObject("A", {0, 0, 0}, {1, 1, 1, 1}, 0), SpriteObject("B", {1, 0, 0}, {1, 1, 1, 1}, 3)});
  ApplyGlitch* g = LoadGlitch({}, objects);
  ASSERT_NE(g, nullptr);
  sky::Object *a = Find("A"), *b = Find("B");
  g->PutObjectInRender({a, b});
  EXPECT_EQ(a->Layer(), kGlitch);
  EXPECT_EQ(b->Layer(), kGlitch);
  EXPECT_EQ(g->ObjectLayerInt(), (std::vector<int>{0, 3}));
  EXPECT_FLOAT_EQ(g->_trauma, 2);
  EXPECT_FALSE(g->on);
  // Trauma 2 lies past the curves' last key at 1, so both hold their end values; since on is
  // false, the frame takes nothing off.
  Step();
  EXPECT_FLOAT_EQ(g->_trauma, 2) << "held above the cap while off";
  EXPECT_FLOAT_EQ(g->periodValue, 1) << "the curves' end values";
  EXPECT_FLOAT_EQ(g->amplitudeValue, 0.02f);

  // A second call forgets the first: B is still on layer 9 and is remembered so.
  g->PutObjectInRender({b});
  EXPECT_EQ(g->ObjectLayerInt(), (std::vector<int>{kGlitch}));
  g->ReleaseThem();
  EXPECT_EQ(b->Layer(), kGlitch);
  EXPECT_EQ(a->Layer(), kGlitch) << "A was forgotten by the second call";
  EXPECT_FALSE(g->CanExceedOne());
  EXPECT_EQ(g->ObjectInGlitchMode().size(), 1u) << "the lists stay as they are";

  // Both objects are on layer 9 by now, so 9 is what gets remembered and restored; their first
  // layers 0 and 3 are lost.
  g->PutObjectInRender({a, b});
  g->ReleaseThem();
  EXPECT_EQ(a->Layer(), kGlitch);
}

TEST_F(Glitch_, ReleaseBeforeAnyPutOnlyClearsTheOvershoot) {
  ApplyGlitch* g = LoadGlitch();
  ASSERT_NE(g, nullptr);
  g->ReleaseThem();
  EXPECT_FALSE(g->CanExceedOne());
  g->_trauma = 0.9f;
  g->IWannaGlitch(1);
  EXPECT_FLOAT_EQ(g->_trauma, 1);
}

// The glitch camera draws only layer 9, into the compositor's half-size image; the compositor lays
// that image over the main camera's picture.
TEST_F(Glitch_, TheGlitchCameraDrawsLayerNineIntoTheReducedImage) {
  json objects = json::array({SpriteObject("Glitching", {0, 0, 0}, {1, 0, 1, 1}, kGlitch, 2),
                              SpriteObject("Plain", {0, 3, 0}, {0, 1, 0, 1}, 0, 2)});
  ApplyGlitch* g = LoadGlitch({}, objects);
  ASSERT_NE(g, nullptr);
  Step();
  auto* comp = Get<ApplyMatToScreen>("Main Camera");
  ASSERT_NE(comp->texturesGlitch, nullptr);
  const int w = kWidth / 2, h = kHeight / 2;
  ASSERT_EQ(comp->texturesGlitch->Width(), w);
  const auto glitchImage = Pixels(*comp->texturesGlitch);
  ASSERT_EQ(glitchImage.size(), static_cast<size_t>(w * h * 4));
  const Rgba centre = At(glitchImage, w / 2, h / 2, w);
  EXPECT_EQ(centre.r, 255) << "with no glitch material the image passes unchanged";
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 255);
  EXPECT_EQ(centre.a, 255);
  // The view is 10 units high, so an object 3 units up sits 3 * h / 10 rows above the centre: 31
  // of the 104 rows, at row 21.
  const Rgba plainSpot = At(glitchImage, w / 2, h / 2 - 3 * h / 10, w);
  EXPECT_EQ(plainSpot.a, 0) << "layer 0 is not drawn by the glitch camera";
  EXPECT_EQ(plainSpot.g, 0);

  const auto frame = Frame();
  const Rgba onScreen = At(frame, kWidth / 2, kHeight / 2);
  EXPECT_EQ(onScreen.r, 255) << "the glitch image over the picture";
  EXPECT_EQ(onScreen.g, 0);
  EXPECT_EQ(onScreen.b, 255);
  const Rgba plain = At(frame, kWidth / 2, kHeight / 2 - 3 * kHeight / 10);
  EXPECT_EQ(plain.g, 255) << "the main camera draws layer 0";
  EXPECT_EQ(plain.r, 0);

  // Back on its own layer the object leaves the glitch image.
  g->PutObjectInRender({Find("Glitching")});
  // The scene put this object on layer 9 from the start, so ReleaseThem would return it there; the
  // layer is set by hand instead.
  Find("Glitching")->SetLayer(0);
  Step();
  EXPECT_EQ(At(Pixels(*comp->texturesGlitch), w / 2, h / 2, w).a, 0);
}

TEST_F(Glitch_, TheGlitchMaterialReceivesPeriodAndAmplitudeAndDistortsTheImage) {
  json objects = json::array({SpriteObject("Glitching", {0, 0, 0}, {1, 0, 1, 1}, kGlitch, 2)});
  ApplyGlitch* g = LoadGlitch({}, objects);
  ASSERT_NE(g, nullptr);
  auto* comp = Get<ApplyMatToScreen>("Main Camera");
  const auto clean = Pixels(*comp->texturesGlitch);

  g->matToApply = Material("Glitch");
  g->_trauma = 0;
  g->IWannaGlitch(1);  // period 1, amplitude 0.02: strong tearing
  // on is still false, so the frame does not lower trauma and the material receives the values for
  // exactly 1.
  Step();
  EXPECT_FLOAT_EQ(Material("Glitch")->GetFloat("_Period"), 1);
  EXPECT_FLOAT_EQ(Material("Glitch")->GetFloat("_Amplitude"), 0.02f);
  const auto torn = Pixels(*comp->texturesGlitch);
  int changed = 0;
  // This counts differing bytes, four to a pixel, so more than 40 means at least 11 of the 48 x
  // 104 pixels.
  for (size_t i = 0; i < clean.size(); ++i) changed += clean[i] != torn[i];
  EXPECT_GT(changed, 40) << "the glitch material tears the glitching object";
}

}  // namespace
}  // namespace screentest
