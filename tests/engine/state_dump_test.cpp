// The state dump: every field of every component, written from the type descriptions.

#include <cmath>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "common/engine_fixture.h"
#include "engine/state_dump.h"
#include "platform/animation.h"
#include "platform/particles.h"
#include "platform/render.h"
#include "probe.h"

namespace {

using skytest::Probe;

class StateDumpTest : public skytest::EngineTest {};

// The dump is written from the end-of-frame hook, so a field set between two steps first shows in
// the line of the next frame. Three steps with the filter set to Probe give one line each,
// numbered from frame 0, and the label set after the second step is looked for in frame 2.
TEST_F(StateDumpTest, AValueWrittenInAFrameShowsInThatFramesDump) {
  content.WriteScene("S", R"({"objects": [
    {"name": "Cam", "components": [{"type": "Camera", "isMain": true}]},
    {"name": "P", "components": [{"type": "Probe", "label": "p", "other": "Cam", "peer": "P"}]}
  ]})");
  sky::Scene* s = Load("S");
  const std::string file = content.Root() + "/d.jsonl";
  sky::engine::StateDump dump;
  ASSERT_TRUE(dump.Open(file, 1, {"Probe"}));
  rt().endOfFrame = [&] { dump.EndOfFrame(false); };
  auto* p = s->Find("P")->FindComponent<Probe>();
  Step(2);
  p->label = "changed";
  Step();
  // The file is read back only after Close, so that the count of lines below covers all that the
  // dump had to write.
  dump.Close();
  std::ifstream in(file);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << "one Probe, three frames";
  EXPECT_EQ(lines[2]["frame"], 2);
  EXPECT_EQ(lines[2]["object"], "P");
  EXPECT_EQ(lines[2]["component"], "Probe");
  const auto& f = lines[2]["fields"];
  EXPECT_EQ(f["label"], "changed");
  // The counter goes up once per frame, so frame 2, the third one, shows 3.
  EXPECT_EQ(f["updates"], 3) << "private fields are dumped too";
  EXPECT_EQ(f["other"], "Cam") << "references as object paths";
  // The Probe's peer is its own object, so a reference to itself is written as a plain path too.
  // hideOnWake is not set in the scene, and an unset reference comes out as null, not as an empty
  // path.
  EXPECT_EQ(f["peer"], "P");
  EXPECT_TRUE(f["hideOnWake"].is_null());
}

// What no component field holds: the scene's light, objects, materials, particles, animators, meshes.
class DumpRecordsTest : public skytest::EngineTest {
protected:
  // Builds one scene with a source for each record kind: two materials, render settings, a parent
  // with an inactive child, a particle system, an animator with two layers and a grid mesh. The
  // base SetUp runs first because the content folder and the runtime are used right after it. The
  // expected values in the tests are worked out from the numbers written here, so change both
  // together.
  void SetUp() override {
    EngineTest::SetUp();
    content.WriteScene("R", R"({
      "assets": {"materials": [{"name": "Glow_Mat", "shader": "sprite", "properties": {"_Glow": 0.5, "_Tint": [1, 0.5, 0.25, 1]}},
                               {"name": "Sky", "shader": "sky"}]},
      "renderSettings": {"skyMaterial": "Sky", "ambientSkyColor": [0.1, 0.2, 0.3, 1]},
      "objects": [
        {"name": "Cam", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true}]},
        {"name": "Lamp", "position": [1, 2, 0], "components": [{"type": "Probe", "label": "lamp"}],
         "children": [{"name": "Bulb", "active": false, "position": [0, 0.5, 0]}]},
        {"name": "Rain", "components": [{"type": "ParticleSystem", "rateOverTime": 600, "simulationSpeed": 0.5}]},
        {"name": "Anim", "components": [{"type": "Animator",
          "parameters": [{"name": "On", "kind": "Bool"}, {"name": "Kick", "kind": "Trigger"},
                         {"name": "Level", "kind": "Float", "defaultValue": 0.25}],
          "layers": [{"name": "Base", "states": [{"name": "Idle"}], "defaultState": "Idle"},
                     {"name": "Move", "weight": 0.3, "states": [{"name": "Sway"}], "defaultState": "Sway"}]}]},
        {"name": "Wave", "components": [{"type": "MeshRenderer", "material": "Glow_Mat", "shape": "Grid", "size": [2, 2]}]}
      ]})");
    scene = Load("R");
  }
  // Runs two frames, changes what the game would change, runs one more, and returns the last frame's lines.
  using Json = nlohmann::ordered_json;  // keeps the order of the keys as written
  // An empty filter asks for the default dump. Every change sets a fixed value and adds nothing to
  // the old one, so a test may call this several times on the same scene and find the same state
  // at the end of each call.
  std::vector<Json> DumpAfterChanges(std::vector<std::string> only) {
    const std::string file = content.Root() + "/d.jsonl";
    sky::engine::StateDump dump;
    EXPECT_TRUE(dump.Open(file, 1, std::move(only)));
    rt().endOfFrame = [&] { dump.EndOfFrame(false); };
    Step(2);
    scene->Find("Lamp")->SetLayer(9);
    scene->Find("Lamp")->FindComponent<Probe>()->SetEnabled(false);
    scene->Find("Rain")->FindComponent<sky::ParticleSystem>()->Play();
    auto* anim = scene->Find("Anim")->FindComponent<sky::Animator>();
    anim->SetBool("On", true);
    // Layer 1 is "Move", which the scene starts at weight 0.3. The new weight must be the one in
    // the dump.
    anim->SetLayerWeight(1, 0.6f);
    auto* mesh = scene->Find("Wave")->FindComponent<sky::MeshRenderer>();
    mesh->GetMaterial().SetFloat("_Glow", 0.75f);  // the renderer's own copy; the asset keeps 0.5
    // Grid vertex 0 starts on the corner of a 2 by 2 sheet. Only its y is replaced, so x stays at
    // -1 and the dump must show [-1, -3, 0].
    mesh->Vertices()[0].y = -3;
    Step();
    // The hook holds a reference to the local dump, so it is taken away before that object goes
    // out of scope. A later Step would otherwise call into a dead object.
    rt().endOfFrame = nullptr;
    dump.Close();
    std::vector<Json> last;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      Json j = Json::parse(line);
      // The frame counter already stands one past the last frame run, hence the minus one: after
      // three steps it is 3 and the lines kept have frame 2. Comparing with the counter and not
      // with a fixed 2 lets repeated calls in one test work, as the counter runs on.
      if (j["frame"] == rt().frame - 1) last.push_back(std::move(j));
    }
    return last;
  }
  // Returns the first line of that record kind whose key has the given value, or nullptr. The
  // pointer leads into the caller's vector, so it is good only while that vector lives unchanged.
  // Component lines have no "record" key, read as an empty string here, and so never match a named
  // kind.
  static const Json* Find(const std::vector<Json>& lines, const std::string& record, const std::string& key,
                          const Json& value) {
    for (const auto& l : lines)
      if (l.value("record", "") == record && l.contains(key) && l[key] == value) return &l;
    return nullptr;
  }
  // Set by SetUp and only borrowed: the fixture never deletes it.
  sky::Scene* scene = nullptr;
};

TEST_F(DumpRecordsTest, TheDefaultDumpShowsTheStateThatNoComponentFieldHolds) {
  const auto lines = DumpAfterChanges({});
  std::set<std::string> kinds;
  for (const auto& l : lines) {
    // Component lines carry no "record" key, so the fallback value files them under "component".
    kinds.insert(l.value("record", "component"));
    EXPECT_EQ(l["scene"], "R");
    EXPECT_EQ(l["frame"], 2);
    // Three steps of 1/60 second have run by the end of frame 2, so the time is 3/60 and not 2/60.
    EXPECT_DOUBLE_EQ(l["t"].get<double>(), 3.0 / 60.0);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"component", "scene", "object", "material", "particles", "animator"}))
      << "mesh vertices only when asked";
  // Component lines keep their form.
  for (const auto& l : lines)
    if (!l.contains("record")) {
      // This check needs the ordered JSON type: the plain one would hand the keys back in
      // alphabetical order and hide the order in which they were written.
      std::vector<std::string> keys;
      for (auto& [k, v] : l.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"frame", "t", "scene", "object", "component", "fields"}));
    }

  const auto* sceneLine = Find(lines, "scene", "scene", "R");
  ASSERT_NE(sceneLine, nullptr);
  EXPECT_EQ((*sceneLine)["active"], true);
  EXPECT_EQ((*sceneLine)["skyMaterial"], "Sky");
  // Comparing the dumped text, not the numbers, also pins the form: 0.1 must not appear as a
  // widened float such as 0.10000000149, and the whole number 1 is written as 1.0.
  EXPECT_EQ((*sceneLine)["ambientSkyColor"].dump(), "[0.1,0.2,0.3,1.0]");

  const auto* lamp = Find(lines, "object", "object", "Lamp");
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ((*lamp)["layer"], 9);
  EXPECT_EQ((*lamp)["active"], true);
  EXPECT_EQ((*lamp)["position"].dump(), "[1.0,2.0,0.0]");
  // The disabled Probe must stay in the list with its flag at false. The text comparison also
  // fails if a key is added or the order changes.
  EXPECT_EQ((*lamp)["components"].dump(), R"([{"type":"Probe","enabled":false}])");
  const auto* bulb = Find(lines, "object", "object", "Lamp/Bulb");
  ASSERT_NE(bulb, nullptr);
  EXPECT_EQ((*bulb)["active"], false);
  EXPECT_EQ((*bulb)["activeInHierarchy"], false);
  // World position is the parent's plus the local offset: (1, 2, 0) + (0, 0.5, 0) = (1, 2.5, 0).
  // An inactive object is still dumped, with its position worked out.
  EXPECT_EQ((*bulb)["position"].dump(), "[1.0,2.5,0.0]");
  EXPECT_EQ((*bulb)["localPosition"].dump(), "[0.0,0.5,0.0]");

  // The asset, and the renderer's own copy under the same name, held by its object.
  std::vector<const Json*> glow;
  // Collects the matches in file order, which the checks below rely on: the asset comes first and
  // has no holder, so its object is null. The renderer's copy follows with the changed 0.75, while
  // the asset still shows 0.5.
  for (const auto& l : lines)
    if (l.value("record", "") == "material" && l["material"] == "Glow_Mat") glow.push_back(&l);
  ASSERT_EQ(glow.size(), 2u);
  EXPECT_TRUE((*glow[0])["object"].is_null());
  EXPECT_EQ((*glow[0])["shader"], "sprite");
  EXPECT_EQ((*glow[0])["properties"].dump(), R"({"_Glow":0.5,"_Tint":[1.0,0.5,0.25,1.0]})");
  EXPECT_EQ((*glow[1])["object"], "Wave");
  EXPECT_EQ((*glow[1])["properties"]["_Glow"], 0.75);
  ASSERT_NE(Find(lines, "material", "material", "Sky"), nullptr);

  const auto* rain = Find(lines, "particles", "object", "Rain");
  ASSERT_NE(rain, nullptr);
  EXPECT_EQ((*rain)["playing"], true);
  // 600 a second at half speed gives about 5 particles in a frame of 1/60 second. The test asks
  // only for more than none, so it does not depend on how fractions are carried over.
  EXPECT_GT((*rain)["particleCount"].get<int>(), 0) << "600 a second at half speed, for one frame";
  EXPECT_EQ((*rain)["simulationSpeed"], 0.5);

  const auto* anim = Find(lines, "animator", "object", "Anim");
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ((*anim)["enabled"], true);
  // "On" was set by the test, "Kick" was never fired and so reads false, and "Level" keeps its
  // default. The keys stand in the order in which the scene declares them.
  EXPECT_EQ((*anim)["parameters"].dump(), R"({"On":true,"Kick":false,"Level":0.25})");
  ASSERT_EQ((*anim)["layers"].size(), 2u);
  EXPECT_EQ((*anim)["layers"][1]["name"], "Move");
  // The weight is held as a float, and 0.6f widened to double is about 0.60000002. The comparison
  // with 0.6 holds only because the dump writes the shortest decimal that reads back to the same
  // float.
  EXPECT_EQ((*anim)["layers"][1]["weight"], 0.6);
  EXPECT_EQ((*anim)["layers"][1]["state"], "Sway");
}

// One filter list takes both record kinds and component types. A type name alone lets through only
// that type's component lines, "component" lets through those of every type, and "mesh" has to be
// named to be written at all. A name that is neither yields no lines and one warning.
TEST_F(DumpRecordsTest, DumpOnlyNamesRecordKindsAndComponentTypes) {
  const struct {
    std::vector<std::string> only;
    std::set<std::string> kinds;       // record kinds written ("component" for component lines)
    std::set<std::string> components;  // types of the component lines
  } cases[] = {
      {{"mesh"}, {"mesh"}, {}},
      {{"Probe", "material"}, {"component", "material"}, {"Probe"}},
      {{"component"}, {"component"}, {"Camera", "Probe", "ParticleSystem", "Animator", "MeshRenderer"}},
      {{"Renderer_That_Is_Not"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.only.front());
    // The warnings are counted per case below, so lines logged while loading or by an earlier case
    // must not be in the count.
    log.clear();
    std::set<std::string> kinds, components;
    for (const auto& l : DumpAfterChanges(c.only)) {
      kinds.insert(l.value("record", "component"));
      if (!l.contains("record")) components.insert(l["component"].get<std::string>());
      if (l.value("record", "") == "mesh") {
        EXPECT_EQ(l["object"], "Wave");
        EXPECT_EQ(l["vertexCount"], 4);
        EXPECT_EQ(l["vertices"][0].dump(), "[-1.0,-3.0,0.0]");
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(components, c.components);
    // Only the case with the unknown name expects no record kinds, so an empty set doubles as the
    // mark for "one warning expected".
    EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), c.kinds.empty() ? 1u : 0u) << "an unknown name is reported";
  }
}

// A float cast straight to double would print its rounding error: 0.3f becomes
// 0.30000001192092896. The next float above 0.3f must still get a text of its own, 0.30000004, so
// shortening may not merge neighbours.
TEST(DumpValues, FloatsReadBackToTheSameValue) {
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(1.0f)).dump(), "1.0");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(0.3f)).dump(), "0.3");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(std::nextafter(0.3f, 1.0f))).dump(), "0.30000004");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(-0.005f)).dump(), "-0.005");
  for (float v : {0.1f, 1e-7f, 123456.78f, 0.999999f}) EXPECT_EQ(static_cast<float>(sky::engine::ShortestDouble(v)), v);
}

}  // namespace
