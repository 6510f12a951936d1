// Scene files: what loads, and the table of broken files that must be refused with a located message.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/engine_fixture.h"
#include "engine/scene_loader.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "probe.h"
#include "support/error_log.h"

namespace {

using skytest::Probe;

class SceneFiles : public skytest::EngineTest {};

TEST_F(SceneFiles, FieldsTransformsReferencesAndAssetsAreRead) {
  // The scene below names the file as dot.svg alone, because sprite files are looked up in the
  // sprites folder of the content root.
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
  auto* probe = item->FindComponent<Probe>();
  EXPECT_EQ(probe->label, "x");
  // The enabled key belongs to every component rather than to Probe's own table, so it is read
  // although probe.cpp does not list it.
  EXPECT_FALSE(probe->Enabled());
  // The reference is written as an object path and must arrive as that very object of the loaded
  // scene.
  EXPECT_EQ(probe->other.Get(), s->Find("Cam"));
  auto* sr = item->FindComponent<sky::SpriteRenderer>();
  EXPECT_EQ(sr->sprite->name, "dot");
  EXPECT_EQ(sr->material->GetFloat("_Power"), 2.5f);
  // The file gives three channels, and the missing alpha becomes 1.
  EXPECT_EQ(sr->material->GetColor("_Tint"), (sky::Color{1, 0, 0, 1}));
  EXPECT_EQ(s->renderSettings.skyMaterial->Name(), "Glow");
  // The last two hex digits are the alpha: 80 is 128, so 128 / 255.
  EXPECT_NEAR(s->renderSettings.ambientSkyColor.a, 128 / 255.0f, 1e-6);
}

// One row for each mistake. A row with both pointer and expected empty is the control case and
// must load. An empty pointer alone means that the message carries no place within the document,
// as for text that is not valid JSON.
struct Broken {
  const char* what;
  const char* json;
  const char* pointer;   // expected JSON pointer in the message
  const char* expected;  // expected words in the message
};

// The pointers count from zero and name the exact key at fault, so /objects/0/components/0/lable
// is the misspelt field itself and not just its component. For a missing key, such as an object's
// name, the pointer shows where it should have stood.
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
    {"unknown enum value", R"({"objects": [{"name": "A", "components": [{"type": "Text", "alignment": "Middle"}]}]})",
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
  skytest::ExpectErrorLog("scenes/Broken.json: ");
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.what);
    content.WriteScene("Broken", b.json);
    // Emptied for each row, so that the single error demanded below is this row's own.
    log.clear();
    auto op = sky::Scenes::Load("Broken", sky::LoadMode::Single);
    // Completes the load without running frames, so each row can be judged straight away.
    rt().FinishLoadsNow();
    ASSERT_TRUE(op->isDone);
    // The control case shows that the other rows fail for their mistakes and not because of how
    // the test writes and loads its files.
    if (std::string(b.pointer).empty() && std::string(b.expected).empty()) {
      EXPECT_FALSE(op->failed);
      continue;
    }
    EXPECT_TRUE(op->failed);
    EXPECT_FALSE(op->scene);
    const auto errors = Logged(sky::LogLevel::Error);
    // Exactly one message: the loader stops at the first mistake instead of adding follow-on
    // errors.
    ASSERT_EQ(errors.size(), 1u);
    const std::string& m = errors[0];
    EXPECT_NE(m.find("scenes/Broken.json"), std::string::npos) << m;
    // The colon and space in front tie the match to the start of the pointer. For an empty pointer
    // this asks for no more than a colon and a space.
    EXPECT_NE(m.find(std::string(": ") + b.pointer), std::string::npos) << m;
    EXPECT_NE(m.find(b.expected), std::string::npos) << m;
  }
  // The control case stands in the middle of the table, so this also shows that the refused loads
  // after it left the loaded scene in place.
  EXPECT_EQ(sky::Scenes::Loaded().size(), 1u) << "only the control case loaded";
}

// Files past the loader's limits: each is refused with a located message, never a crash, a stack
// overflow or an allocation the file sized.
struct OverLimit {
  const char* what;
  // Owned text, since these documents are put together at run time, unlike the literals in Broken.
  std::string json;
  const char* pointer;
  const char* expected;
};

// Each level adds two levels of JSON, an object and its children array, on top of the outer two.
// At the object limit of 48 that makes 98, below the reader's 128, so it is the object limit that
// refuses the tree with 49.
std::string Nested(int levels) {  // objects whose children nest `levels` deep
  std::string s = "{\"objects\": [";
  for (int i = 0; i < levels; ++i) s += "{\"name\": \"o\", \"children\": [";
  for (int i = 0; i < levels; ++i) s += "]}";
  return s + "]}";
}

std::vector<OverLimit> OverLimits() {
  // Ends right after the type key, so each row goes on with the quoted component type and must
  // close all the brackets itself.
  const std::string probe = R"({"objects": [{"name": "A", "components": [{"type": )";
  std::string manyObjects = "{\"objects\": [";
  // Runs up to and including the limit, which makes one object too many. Its index equals the
  // limit, hence the pointer /objects/50000.
  for (size_t i = 0; i <= sky::engine::kMaxSceneEntities; ++i)
    manyObjects += std::string(i ? "," : "") + "{\"name\": \"o\"}";
  manyObjects += "]}";
  std::string longCurve = R"({"assets": {"curves": [{"name": "c", "keys": [)";
  // The times rise with i, so the rule on increasing time holds and the length alone is at fault.
  for (size_t i = 0; i <= sky::engine::kMaxListLength; ++i)
    longCurve += std::string(i ? "," : "") + "[" + std::to_string(i) + ", 0]";
  longCurve += "]}]}, \"objects\": []}";
  // 4294967301 is 2^32 + 5 and would become an acceptable 5 if cut to 32 bits, so the range must
  // be checked before narrowing. In the same way 1e39 fits a double but not a float. Rows with an
  // empty pointer are refused by a message that gives no path in the document, such as a line and
  // column.
  return {
      {"children 20,000 deep (521 kB)", Nested(20000), "", "nest deeper than 128 levels"},
      {"arrays 100,000 deep in a field", probe + "\"Probe\", \"label\": " + std::string(100000, '[') + "]}]}]}", "",
       "line 1, column"},
      {"children past the object depth", Nested(sky::engine::kMaxObjectDepth + 1), "/objects/0/children/0",
       "objects nest deeper than 48 levels"},
      {"more objects than a scene may hold", manyObjects, "/objects/50000", "more than 50000"},
      {"a curve of too many keys", longCurve, "/assets/curves/0/keys", "at most 65536"},
      {"sprite of 100000 x 100000 pixels",
       R"({"assets": {"sprites": [{"name": "s", "file": "a.svg", "size": [100000, 100000]}]}, "objects": []})",
       "/assets/sprites/0/size/0", "from 1 to 8192 pixels, found 100000"},
      {"sprite of zero width",
       R"({"assets": {"sprites": [{"name": "s", "file": "a.svg", "size": [0, 8]}]}, "objects": []})",
       "/assets/sprites/0/size/0", "found 0"},
      {"sprite of negative height",
       R"({"assets": {"sprites": [{"name": "s", "file": "a.svg", "size": [8, -3]}]}, "objects": []})",
       "/assets/sprites/0/size/1", "found -3"},
      {"render texture of 100000 pixels",
       R"({"assets": {"renderTextures": [{"name": "r", "width": 100000}]}, "objects": []})",
       "/assets/renderTextures/0/width", "from 0 to 8192"},
      {"integer that wraps around to 5", probe + R"("Camera", "depth": 4294967301}]}]})",
       "/objects/0/components/0/depth", "-2147483648 to 2147483647"},
      {"layer that wraps around to 5", R"({"objects": [{"name": "A", "layer": 4294967301}]})", "/objects/0/layer",
       "0 to 31"},
      {"number past a float", probe + R"("Camera", "orthographicSize": 1e39}]}]})",
       "/objects/0/components/0/orthographicSize", "range of a float"},
      {"position past a float", R"({"objects": [{"name": "A", "position": [0, 1e300, 0]}]})", "/objects/0/position/1",
       "range of a float"},
      {"particles past what is allocated", probe + R"("ParticleSystem", "maxParticles": 2000000000}]}]})", "",
       "maxParticles must be from 0 to 100000"},
  };
}

TEST_F(SceneFiles, FilesPastTheLimitsAreRefusedWithALocatedMessage) {
  skytest::ExpectErrorLog("scenes/Big.json: ");
  for (const OverLimit& b : OverLimits()) {
    SCOPED_TRACE(b.what);
    content.WriteScene("Big", b.json);
    log.clear();
    auto op = sky::Scenes::Load("Big", sky::LoadMode::Single);
    rt().FinishLoadsNow();
    ASSERT_TRUE(op->isDone);
    EXPECT_TRUE(op->failed);
    const auto errors = Logged(sky::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Cut short so that a failing check does not print a huge message, as these documents can run
    // to hundreds of thousands of characters.
    const std::string m = errors[0].substr(0, 2000);
    EXPECT_NE(m.find("scenes/Big.json"), std::string::npos) << m;
    EXPECT_NE(m.find(std::string(": ") + b.pointer), std::string::npos) << m;
    EXPECT_NE(m.find(b.expected), std::string::npos) << m;
  }
  // The deepest tree the loader takes still loads.
  content.WriteScene("Deep", Nested(sky::engine::kMaxObjectDepth));
  EXPECT_NE(Load("Deep"), nullptr);
}

// Build is handed a document made in memory, so the nesting limit applied while reading text
// cannot help. Build has to stop at its own object depth before its descent gets too deep.
TEST_F(SceneFiles, BuildBoundsTheObjectTreeOfADocumentThatNeverWentThroughTheReader) {
  nlohmann::json doc = {{"objects", nlohmann::json::array()}};
  // Points at the innermost children array. Each turn adds one object there and moves down into
  // it. The pointer stays valid because an array does not grow again once the loop has gone below
  // it.
  nlohmann::json* list = &doc["objects"];
  for (int i = 0; i < 5000; ++i) {
    list->push_back({{"name", "o"}, {"children", nlohmann::json::array()}});
    list = &list->back()["children"];
  }
  std::string error;
  // A refused document gives a null scene and the reason in error, without going through the log.
  EXPECT_EQ(sky::engine::SceneLoader::Build(doc, "Built", content.Root(), error), nullptr);
  EXPECT_NE(error.find("objects nest deeper than"), std::string::npos) << error.substr(0, 500);
}

TEST_F(SceneFiles, ASceneFileThatIsAFifoOrAFolderIsRefusedWithoutWaiting) {
  const std::string scenes = content.Root() + "/scenes";
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(mkfifo((scenes + "/Fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directories(scenes + "/Folder.json");
  for (const auto& [name, why] :
       {std::pair{"Fifo", "is a FIFO, not a regular file"}, std::pair{"Folder", "is a folder, not a file"}}) {
    nlohmann::json doc;
    std::string error;
    // Parse is called directly and reports through its return value and error, so this test
    // expects nothing in the log.
    EXPECT_FALSE(sky::engine::SceneLoader::Parse(content.Root(), name, doc, error)) << name;
    EXPECT_NE(error.find(std::string(name) + ".json: cannot open the scene file: " + why), std::string::npos) << error;
  }
}

TEST_F(SceneFiles, NamesThatWouldLeaveTheContentRootAreRefused) {
  skytest::ExpectErrorLog("is not a plain name");
  // Covers climbing out, a subfolder, an empty name, the parent folder alone, and a path that
  // starts inside scenes and then leaves it.
  for (const char* name : {"../secret", "a/b", "", "..", "scenes/../../x"}) {
    log.clear();
    auto op = sky::Scenes::Load(name, sky::LoadMode::Single);
    rt().FinishLoadsNow();
    EXPECT_TRUE(op->failed) << name;
    // Fatal on purpose: the next line reads log.back(), which is undefined on an empty log.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().second.find("not a plain name"), std::string::npos) << log.back().second;
  }
}

}  // namespace
