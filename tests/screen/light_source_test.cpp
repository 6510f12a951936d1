// Light sources, material sources and waves: what they write into materials and meshes, when, and
// that it shows on screen through the game's shaders.

#include <cmath>

#include "platform/time.h"
#include "screen/light_source.h"
#include "screen/source_of_mat.h"
#include "screen/wave.h"
#include "screen_fixture.h"

namespace screentest {
namespace {

// The tests load a scene with a black-backed main camera and three materials, change a component
// or its object, step, and read material properties, mesh vertices or pixels. Light and material
// sources remember what they last wrote and write again when that differs, so a material's Version
// is watched across frames. Waves instead set the mesh's heights each frame from a stored rest
// shape and the game clock. A Step has to lie between a change and its check, except for
// SourceOfMat's Change calls and the enabling of a wave, which act at once.
json MaterialScene(const json& objects) {
  json all = json::array(
      {{{"name", "Main Camera"},
        {"position", {0, 0, -10}},
        {"components",
         json::array(
             {{{"type", "Camera"}, {"isMain", true}, {"orthographicSize", 5}, {"backgroundColor", {0, 0, 0, 1}}}})}}});
  for (const auto& o : objects) all.push_back(o);
  return {{"renderSettings", WhiteAmbient()},
          {"assets",
           {{"materials", json::array({{{"name", "RimA"}, {"shader", "rim_light"}},
                                       {{"name", "RimB"}, {"shader", "rim_light"}},
                                       {{"name", "Glow"}, {"shader", "material_source"}}})},
            {"sprites", json::array({SquareSprite()})}}},
          {"objects", all}};
}

json Empty(const std::string& name, std::array<float, 3> position, json components = json::array()) {
  return {{"name", name}, {"position", position}, {"components", components}};
}

using Materials = ScreenTest;

// ---- LightSource --------------------------------------------------------------------------------

TEST_F(Materials, ALightSourceWritesItsWorldPositionAndValuesIntoEveryMaterial) {
  json light = {{"type", "LightSource"},
                {"matToModify", {"RimA", "RimB"}},
                {"lightColor", {1, 0.5f, 0.25f, 0.75f}},
                {"intensity", 2},
                {"rayon", 3},
                {"noiseIntensity", 0.4f}};
  // The light sits on a child, so local and world positions differ: (1, 2, 0) + (0.5, -1, 0) =
  // (1.5, 1, 0).
  json parent = Empty("Lamp", {1, 2, 0}, json::array());
  parent["children"] = json::array({Empty("Bulb", {0.5f, -1, 0}, json::array({light}))});
  Load("Lights", MaterialScene(json::array({parent})));
  Step();
  for (const char* name : {"RimA", "RimB"}) {
    SCOPED_TRACE(name);
    const sky::Material& m = *Material(name);
    EXPECT_EQ(m.GetVector("_Source"), (sky::Vec4{1.5f, 1, 0, 0})) << "the world position, w = 0";
    EXPECT_EQ(m.GetVector("_RimColor"), (sky::Vec4{1, 0.5f, 0.25f, 0.75f}));
    EXPECT_EQ(m.GetFloat("_RimPower"), 2);
    EXPECT_EQ(m.GetFloat("_Rayon"), 3);
    EXPECT_FLOAT_EQ(m.GetFloat("_NoiseEffect"), 0.4f);
  }
  EXPECT_FALSE(Material("Glow")->HasProperty("_Source")) << "only the listed materials";
}

TEST_F(Materials, ALightSourceWritesOnlyOnFramesOnWhichSomethingChanged) {
  Load("Lights", MaterialScene(json::array(
                     {Empty("Lamp", {0, 0, 0}, json::array({{{"type", "LightSource"}, {"matToModify", {"RimA"}}}}))})));
  Step();
  auto* light = Get<LightSource>("Lamp");
  sky::Object* lamp = Find("Lamp");
  const sky::Material& m = *Material("RimA");
  ASSERT_TRUE(m.HasProperty("_RimPower")) << "the first frame always writes with the defaults";
  struct Case {
    const char* what;
    void (*change)(LightSource&, sky::Object&);
    bool writes;
  };
  // The cases share one lamp and run in order, each starting where the last left off. Position
  // drift counts from the last write, not the last frame: 5e-6 and then 9e-6 write nothing, 1.5e-5
  // does. Measured frame by frame, the 6e-6 step would be too small and slow drift would not reach
  // the material. Position and colour have this tolerance; intensity is compared exactly, so the
  // next float above 1.5 is enough.
  const Case cases[] = {
      {"nothing", [](LightSource&, sky::Object&) {}, false},
      {"a move of 0.000005",
       [](LightSource&, sky::Object& o) {
         o.SetPosition(o.Position() + sky::Vec3{5e-6f, 0, 0});
       },
       false},
      {"another 0.000004: 0.000009 from the last write, still inside the tolerance",
       [](LightSource&, sky::Object& o) {
         o.SetPosition(o.Position() + sky::Vec3{4e-6f, 0, 0});
       },
       false},
      {"a third: 0.000015 from the last write",
       [](LightSource&, sky::Object& o) {
         o.SetPosition(o.Position() + sky::Vec3{6e-6f, 0, 0});
       },
       true},
      {"the colour's alpha by 0.5", [](LightSource& l, sky::Object&) { l.lightColor.a -= 0.5f; }, true},
      {"a colour change below the tolerance", [](LightSource& l, sky::Object&) { l.lightColor.r -= 5e-6f; }, false},
      {"the intensity", [](LightSource& l, sky::Object&) { l.intensity = 1.5f; }, true},
      {"the intensity by the smallest step",
       [](LightSource& l, sky::Object&) { l.intensity = std::nextafter(l.intensity, 2.0f); }, true},
      {"the radius", [](LightSource& l, sky::Object&) { l.rayon = 0.5f; }, true},
      {"the noise", [](LightSource& l, sky::Object&) { l.noiseIntensity = 0; }, true},
  };
  for (const Case& c : cases) {
    // Version is read right before the change and again after one frame, so a write in between is
    // caught whichever property it touches.
    const uint64_t before = m.Version();
    c.change(*light, *lamp);
    Step();
    EXPECT_EQ(m.Version() != before, c.writes) << c.what;
  }
  // The three small moves add up to 5e-6 + 4e-6 + 6e-6 = 1.5e-5, and the write that they set off
  // carries the whole sum.
  EXPECT_FLOAT_EQ(m.GetVector("_Source").x, 1.5e-5f);
  EXPECT_FLOAT_EQ(m.GetVector("_RimColor").w, 0.5f);
}

TEST_F(Materials, ALightSourceWithNoMaterialsOnlyRemembers) {
  Load("Lights", MaterialScene(json::array({Empty("Lamp", {2, 1, 0}, json::array({{{"type", "LightSource"}}}))})));
  Step();
  Find("Lamp")->SetPosition({3, 1, 0});
  Step();
  EXPECT_EQ(Get<LightSource>("Lamp")->LastPosition(), (sky::Vec3{3, 1, 0}));
}

TEST_F(Materials, TheLightShowsOnARimLitSprite) {
  json sprite = SpriteObject("House", {0, 0, 0}, {0.4f, 0.4f, 0.4f, 1}, 0, 3);
  sprite["components"][0]["material"] = "RimA";
  // Noise is off so that the two sides differ by distance from the lamp alone. The light is
  // yellow, which is why brightness adds red and green.
  json light = {{"type", "LightSource"},
                {"matToModify", {"RimA"}},
                {"lightColor", {1, 1, 0, 1}},
                {"rayon", 4},
                {"noiseIntensity", 0}};
  Load("Lights", MaterialScene(json::array({sprite, Empty("Lamp", {-1.5f, 0, 0}, json::array({light}))})));
  Step();
  auto brightness = [&](int x) {
    const Rgba p = At(Frame(), x, kHeight / 2);
    return p.r + p.g;
  };
  // The view is 10 units over 208 rows, about 21 pixels a unit, so 25 pixels is 1.2 units from the
  // centre, inside the sprite's half width of 1.5.
  const int left = kWidth / 2 - 25, right = kWidth / 2 + 25;  // the sprite spans 3 units, 62 pixels
  const int litLeft = brightness(left), darkRight = brightness(right);
  EXPECT_GT(litLeft, darkRight + 20) << "the side near the light is brighter";
  Find("Lamp")->SetPosition({1.5f, 0, 0});
  Step();
  EXPECT_GT(brightness(right), brightness(left) + 20) << "the light moved to the other side";
  Get<LightSource>("Lamp")->intensity = 0;
  Step();
  EXPECT_NEAR(brightness(left), brightness(right), 2) << "strength 0: no light";
}

// ---- SourceOfMat --------------------------------------------------------------------------------

TEST_F(Materials, ASourceWritesItsPositionWhenItMoves) {
  Load("Sources", MaterialScene(json::array(
                      {Empty("AtOrigin", {0, 0, 0}, json::array({{{"type", "SourceOfMat"}, {"mat", "RimA"}}})),
                       Empty("Star", {1, 2, 0.5f}, json::array({{{"type", "SourceOfMat"}, {"mat", "Glow"}}})),
                       Empty("NoMat", {1, 1, 0}, json::array({{{"type", "SourceOfMat"}}}))})));
  Step(3);
  // The comparison starts from the origin, so Star writes without having been moved, while
  // AtOrigin has nothing to report until it moves. A material driven by such a source keeps
  // whatever it held before.
  EXPECT_FALSE(Material("RimA")->HasProperty("_SourcePos")) << "a source that sits at the origin never writes";
  const sky::Material& glow = *Material("Glow");
  EXPECT_EQ(glow.GetVector("_SourcePos"), (sky::Vec4{1, 2, 0.5f, 0}));
  const uint64_t version = glow.Version();
  Step(2);
  EXPECT_EQ(glow.Version(), version) << "no move, no write";
  Find("Star")->SetPosition({1 + 5e-6f, 2, 0.5f});
  Step();
  EXPECT_EQ(glow.Version(), version) << "inside the tolerance";
  Find("Star")->SetPosition({-1, 0, 0});
  Step();
  EXPECT_EQ(glow.GetVector("_SourcePos"), (sky::Vec4{-1, 0, 0, 0}));
  EXPECT_EQ(Get<SourceOfMat>("Star")->LastPos(), (sky::Vec3{-1, 0, 0}));
  Find("AtOrigin")->SetPosition({0, 1, 0});
  Step();
  EXPECT_EQ(Material("RimA")->GetVector("_SourcePos"), (sky::Vec4{0, 1, 0, 0}));
}

TEST_F(Materials, ASourcesColourSizeAndPowerAreSinglePropertyWrites) {
  Load("Sources",
       MaterialScene(json::array({Empty("Star", {1, 2, 0}, json::array({{{"type", "SourceOfMat"}, {"mat", "Glow"}}})),
                                  Empty("NoMat", {1, 1, 0}, json::array({{{"type", "SourceOfMat"}}}))})));
  Step();
  auto* source = Get<SourceOfMat>("Star");
  const sky::Material& glow = *Material("Glow");
  // No Step comes before the check: the Change calls write into the material directly, not in the
  // frame's update.
  source->ChangeColor({0.2f, 0.4f, 0.6f, 0.8f});
  EXPECT_EQ(glow.GetColor("_SourceCol"), (sky::Color{0.2f, 0.4f, 0.6f, 0.8f}));
  ASSERT_TRUE(source->CallOp("ChangeRange", sky::OpArg{sky::OpArg::Kind::Float, 0, 2.5, {}}));
  EXPECT_EQ(glow.GetFloat("_SourceSiz"), 2.5f);
  ASSERT_TRUE(source->CallOp("ChangeIntensity", sky::OpArg{sky::OpArg::Kind::Float, 0, 0.25, {}}));
  EXPECT_EQ(glow.GetFloat("_SoucePow"), 0.25f);
  // Without a material every operation does nothing.
  auto* none = Get<SourceOfMat>("NoMat");
  // These calls must be harmless with no material set; there is nothing to compare, so getting
  // through them and one more frame is the check.
  none->ChangeColor({1, 0, 0, 1});
  none->ChangeRange(1);
  none->ChangeIntensity(1);
  Step();
}

TEST_F(Materials, TheSourceGlowsWhereItIs) {
  json sprite = SpriteObject("Wall", {0, 0, 0}, {0.2f, 0.2f, 0.2f, 1}, 0, 4);
  sprite["components"][0]["material"] = "Glow";
  Load("Sources", MaterialScene(json::array(
                      {sprite, Empty("Star", {-1, 0, 0}, json::array({{{"type", "SourceOfMat"}, {"mat", "Glow"}}}))})));
  Step();
  Get<SourceOfMat>("Star")->ChangeColor({1, 0.5f, 0, 1});
  Get<SourceOfMat>("Star")->ChangeRange(1.5f);
  Step();
  // One unit is 208 / 10 = 20.8 pixels, rounded to 21. The two points are two units apart, farther
  // than the range of 1.5, so the glow covers one at a time; the other shows the wall's own 0.2 *
  // 255 = 51.
  const int left = kWidth / 2 - 21, right = kWidth / 2 + 21;  // one unit either side of the centre
  EXPECT_GT(At(Frame(), left, kHeight / 2).r, 200) << "at the source: its colour";
  EXPECT_NEAR(At(Frame(), right, kHeight / 2).r, 51, 2) << "two units away, beyond its size";
  Find("Star")->SetPosition({1, 0, 0});
  Step();
  EXPECT_GT(At(Frame(), right, kHeight / 2).r, 200) << "the glow follows the source";
  EXPECT_NEAR(At(Frame(), left, kHeight / 2).r, 51, 2);
}

// ---- Wave ---------------------------------------------------------------------------------------

json WaveObject(float period, float amplitude, int subdivisions = 3) {
  // Three subdivisions a side make a grid of 4 x 4 = 16 vertices, the number the frequency test
  // expects.
  return {{"name", "Sea"},
          {"position", {0, -2, 0}},
          {"components", json::array({{{"type", "MeshRenderer"},
                                       {"shape", "Grid"},
                                       {"size", {4, 1}},
                                       {"subdivisions", subdivisions},
                                       {"color", {0.2f, 0.5f, 1, 1}}},
                                      {{"type", "Wave"}, {"period", period}, {"amplitude", amplitude}}})}};
}

TEST_F(Materials, EachWaveVertexMovesAtItsOwnFrequency) {
  Load("Waves", MaterialScene(json::array({WaveObject(2, 0.5f)})));
  Step();
  auto* mesh = Get<sky::MeshRenderer>("Sea");
  const std::vector<sky::Vec3> rest = Get<Wave>("Sea")->StartPos();
  ASSERT_EQ(rest.size(), 16u);
  for (int frame = 0; frame < 20; ++frame) {
    Step();
    // The clock is read after the Step, so it is the time the wave used in that frame.
    const double t = sky::Time::GameClock();
    const auto& v = mesh->Vertices();
    for (size_t i = 0; i < v.size(); ++i) {
      // Frequency is the vertex index times the period: with period 2, vertex 3 swings as sin(6t +
      // x + z), scaled by 0.5 and added to its rest height. Renumbering the mesh's vertices would
      // therefore change the motion.
      const double expected = rest[i].y + 0.5 * std::sin(t * static_cast<double>(i) * 2 + rest[i].x + rest[i].z);
      ASSERT_NEAR(v[i].y, expected, 1e-5) << "vertex " << i << " at t = " << t;
      // Only the height moves, so x and z are compared exactly.
      ASSERT_EQ(v[i].x, rest[i].x);
      ASSERT_EQ(v[i].z, rest[i].z);
    }
    // Vertex 0 has frequency 0: it sits still at its rest height plus amplitude x sin(x + z).
    ASSERT_FLOAT_EQ(v[0].y, rest[0].y + 0.5f * std::sin(rest[0].x + rest[0].z));
  }
}

TEST_F(Materials, AWaveOfNoAmplitudeKeepsItsShapeAndReenablingTakesTheNewShapeAsRest) {
  Load("Waves", MaterialScene(json::array({WaveObject(1, 0)})));
  Step();
  auto* mesh = Get<sky::MeshRenderer>("Sea");
  auto* wave = Get<Wave>("Sea");
  const std::vector<sky::Vec3> rest = wave->StartPos();
  Step(10);
  EXPECT_EQ(mesh->Vertices(), rest);

  wave->amplitude = 1;
  Step(5);
  const std::vector<sky::Vec3> displaced = mesh->Vertices();
  ASSERT_NE(displaced, rest);
  wave->SetEnabled(false);
  Step();
  EXPECT_EQ(mesh->Vertices(), displaced) << "a disabled wave moves nothing";
  wave->SetEnabled(true);
  // The new shape is taken inside SetEnabled, with no Step. The displacement at that moment
  // becomes part of the rest shape, so switching a moving wave off and on does not bring the first
  // shape back.
  EXPECT_EQ(wave->StartPos(), displaced) << "the displaced shape is the new rest shape";
}

TEST_F(Materials, TheMovingMeshIsRedrawnEveryFrame) {
  Load("Waves", MaterialScene(json::array({WaveObject(3, 0.4f, 8)})));
  Step(2);
  const auto a = Frame();
  Step(7);
  const auto b = Frame();
  int changed = 0;
  // Only the blue byte of each pixel is compared, so this counts pixels. The sea's blue is 1 and
  // the camera's background black, so a pixel the edge passes over changes strongly.
  for (size_t i = 0; i < a.size(); i += 4) changed += a[i + 2] != b[i + 2];
  EXPECT_GT(changed, 50) << "the wave's edge moved on screen";
  Get<Wave>("Sea")->SetEnabled(false);
  Step();
  const auto c = Frame();
  Step(5);
  EXPECT_EQ(Frame(), c) << "a disabled wave's mesh stands still";
}

}  // namespace
}  // namespace screentest
