// Scene files: what loads, and the table of broken files that must be refused with a located message.

#include <nlohmann/json.hpp>

#include "common/engine_fixture.h"
#include "engine/scene_loader.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "probe.h"

namespace {

using skytest::Probe;

class SceneFiles : public skytest::EngineTest {};

TEST_F(SceneFiles, FieldsTransformsReferencesAndAssetsAreRead) {
  content.WriteFile("sprites/dot.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>");
  content.WriteScene("S", R"({
    "assets": {
      "materials": [{"name": "Glow", "shader": "sprite", "properties": {"_Power": 2.5, "_Tint": [1, 0, 0]}}],
      "sprites": [{"name": "dot", "file": "dot.svg", "pixelsPerUnit": 8}],
      "curves": [{"name": "ramp", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]}]
    },
    "renderSettings": {"skyMaterial": "Glow", "ambientSkyColor": "#ff000080"},
    "objects": [
      {"name": "Cam", "position": [1, 2, -10], "components": [{"type": "Camera", "isMain": true}]},
      {"name": "Group", "rotation": [0, 0, 90], "scale": [2, 2, 1], "layer": 9, "children": [
        {"name": "Item", "position": [1, 0, 0], "components": [
          {"type": "SpriteRenderer", "sprite": "dot", "material": "Glow", "color": [0.5, 0.5, 0.5, 1]},
          {"type": "Probe", "label": "x", "other": "Cam", "enabled": false}]}]}
    ]})");
  sky::Scene* s = Load("S");
  ASSERT_NE(s, nullptr);
  sky::Object* item = s->Find("Group/Item");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(s->Find("Group")->Layer(), 9);
  const sky::Vec3 w = item->Position();  // (1,0) rotated 90 degrees about z and scaled by 2
  EXPECT_NEAR(w.x, 0, 1e-5);
  EXPECT_NEAR(w.y, 2, 1e-5);
  auto* probe = item->GetComponent<Probe>();
  EXPECT_EQ(probe->label, "x");
  EXPECT_FALSE(probe->Enabled());
  EXPECT_EQ(probe->other.Get(), s->Find("Cam"));
  auto* sr = item->GetComponent<sky::SpriteRenderer>();
  EXPECT_EQ(sr->sprite->name, "dot");
  EXPECT_EQ(sr->material->GetFloat("_Power"), 2.5f);
  EXPECT_EQ(sr->material->GetColor("_Tint"), (sky::Color{1, 0, 0, 1}));
  EXPECT_EQ(s->renderSettings.skyMaterial->Name(), "Glow");
  EXPECT_NEAR(s->renderSettings.ambientSkyColor.a, 128 / 255.0f, 1e-6);
}

struct Broken {
  const char* what;
  const char* json;
  const char* pointer;   // expected JSON pointer in the message
  const char* expected;  // expected words in the message
};

const Broken kBroken[] = {
    {"not JSON", R"({"objects": [)", "", "not valid JSON"},
    {"number too large for a double", R"({"objects": [{"name": "A", "position": [1E999999, 0, 0]}]})", "",
     "not valid JSON"},
    {"top level not an object", R"([1, 2])", "/", "expected an object"},
    {"unknown top-level key", R"({"objects": [], "objcts": []})", "/objcts", "unknown top-level key"},
    {"object without name", R"({"objects": [{"active": true}]})", "/objects/0/name", "needs a non-empty"},
    {"name with a slash", R"({"objects": [{"name": "a/b"}]})", "/objects/0/name", "without '/'"},
    {"unknown object key", R"({"objects": [{"name": "A", "colour": 1}]})", "/objects/0/colour", "unknown key"},
    {"bad layer", R"({"objects": [{"name": "A", "layer": 40}]})", "/objects/0/layer", "0 to 31"},
    {"bad position", R"({"objects": [{"name": "A", "position": [1, 2]}]})", "/objects/0/position", "[x, y, z]"},
    {"unknown component", R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})",
     "/objects/0/components/0/type", "unknown component type \"Nope\""},
    {"unknown field", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "lable": "x"}]}]})",
     "/objects/0/components/0/lable", "unknown field \"lable\" of Probe"},
    {"wrong field type", R"({"objects": [{"name": "A", "components": [{"type": "Probe", "label": 3}]}]})",
     "/objects/0/components/0/label", "expected a string, got an integer"},
    {"float for an int", R"({"objects": [{"name": "A", "components": [{"type": "Camera", "depth": 1.5}]}]})",
     "/objects/0/components/0/depth", "expected an integer"},
    {"reference that does not resolve",
     R"({"objects": [{"name": "A", "components": [{"type": "Probe", "other": "Nowhere/B"}]}]})",
     "/objects/0/components/0/other", "no object at path \"Nowhere/B\""},
    {"component reference to an object without it",
     R"({"objects": [{"name": "A", "components": [{"type": "Probe", "peer": "B"}]}, {"name": "B"}]})",
     "/objects/0/components/0/peer", "the object \"B\" has no Probe"},
    {"valid control case",
     R"({"objects": [{"name": "A", "components": [{"type": "Probe", "peer": "B/C"}]}, {"name": "B", "children": [
        {"name": "C", "components": [{"type": "Probe", "label": "c"}]}]}]})",
     "", ""},
    {"unknown enum value",
     R"({"objects": [{"name": "A", "components": [{"type": "Text", "alignment": "Middle"}]}]})",
     "/objects/0/components/0/alignment", "expected one of Left, Center, Right"},
    {"unknown material", R"({"objects": [{"name": "A", "components": [{"type": "SpriteRenderer", "material": "M"}]}]})",
     "/objects/0/components/0/material", "no material asset named \"M\""},
    {"sprite outside the content root",
     R"({"assets": {"sprites": [{"name": "s", "file": "../../../etc/passwd"}]}, "objects": []})",
     "/assets/sprites/0/file", "would leave"},
    {"absolute sprite path", R"({"assets": {"sprites": [{"name": "s", "file": "/etc/passwd"}]}, "objects": []})",
     "/assets/sprites/0/file", "must be a relative path"},
    {"shader name with a path", R"({"assets": {"materials": [{"name": "m", "shader": "../x"}]}, "objects": []})",
     "/assets/materials/0/shader", "plain name"},
    {"bad colour", R"({"objects": [{"name": "A", "components": [{"type": "Light", "color": [1, 2]}]}]})",
     "/objects/0/components/0/color", "expected a colour"},
    {"bad curve key order", R"({"assets": {"curves": [{"name": "c", "keys": [[1, 0], [0, 1]]}]}, "objects": []})",
     "/assets/curves/0/keys/1", "increasing time"},
};

TEST_F(SceneFiles, BrokenFilesAreRefusedWithFilePointerAndExpectation) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.what);
    content.WriteScene("Broken", b.json);
    log.clear();
    auto op = sky::Scenes::Load("Broken", sky::LoadMode::Single);
    rt().FinishLoadsNow();
    ASSERT_TRUE(op->isDone);
    if (std::string(b.pointer).empty() && std::string(b.expected).empty()) {
      EXPECT_FALSE(op->failed);
      continue;
    }
    EXPECT_TRUE(op->failed);
    EXPECT_FALSE(op->scene);
    const auto errors = Logged(sky::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    const std::string& m = errors[0];
    EXPECT_NE(m.find("scenes/Broken.json"), std::string::npos) << m;
    EXPECT_NE(m.find(std::string(": ") + b.pointer), std::string::npos) << m;
    EXPECT_NE(m.find(b.expected), std::string::npos) << m;
  }
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u) << "only the control case loaded";
}

TEST_F(SceneFiles, NamesThatWouldLeaveTheContentRootAreRefused) {
  for (const char* name : {"../secret", "a/b", "", "..", "scenes/../../x"}) {
    log.clear();
    auto op = sky::Scenes::Load(name, sky::LoadMode::Single);
    rt().FinishLoadsNow();
    EXPECT_TRUE(op->failed) << name;
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().second.find("not a plain name"), std::string::npos) << log.back().second;
  }
}

}  // namespace
