// The loader refuses a composition that breaks what the game code relies on, naming the file and
// the JSON pointer.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "flow_fixture.h"
#include "support/error_log.h"

namespace flowtest {
namespace {
using nlohmann::json;

// One way to break a valid composition: the edit changes the parsed scene in place, and the
// pointer is the part of the JSON path that the error must contain.
struct BadCase {
  const char* what;
  std::function<void(json&)> edit;
  const char* pointer;  // expected in the error line
};
// GoogleTest finds this by argument-dependent lookup and prints the description for a failing case
// instead of the bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class CompositionCheckTable : public FlowTest, public ::testing::WithParamInterface<BadCase> {};

// Builds a valid bank and scene from one Compo, so that their names agree and the edit is the only
// thing wrong. The load must finish as failed, name the file and the place in its last error, and
// leave no scene loaded.
TEST_P(CompositionCheckTable, Refused) {
  skytest::ExpectErrorLog("scenes/FirstCompo.json: /objects/");
  Compo c;
  c.prefix = "FirstCompo.";
  json scene = json::parse(CompoScene(c, "FirstCompoBank"));
  GetParam().edit(scene);
  content.WriteFile("banks/FirstCompoBank.json", CompoBank(c));
  content.WriteScene("FirstCompo", scene.dump());
  auto op = sky::Scenes::Load("FirstCompo", sky::LoadMode::Single);
  // Completes the pending load at once, without stepping frames, so the operation's result can be
  // read right away.
  rt().FinishLoadsNow();
  ASSERT_TRUE(op->isDone);
  EXPECT_TRUE(op->failed) << GetParam().what;
  const auto errors = Logged(sky::LogLevel::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("FirstCompo.json"), std::string::npos) << errors.back();
  EXPECT_NE(errors.back().find(GetParam().pointer), std::string::npos) << errors.back();
  EXPECT_TRUE(sky::Scenes::Loaded().empty());
}

// Returns a reference into the scene, so that edits through it change the document. It looks at
// top-level objects only, not at children, and throws if nothing matches, so a renamed object
// cannot turn a case into an edit of nothing.
json& Component(json& scene, const std::string& object, const std::string& type) {
  for (auto& o : scene["objects"])
    if (o["name"] == object)
      for (auto& c : o["components"])
        if (c["type"] == type) return c;
  throw std::runtime_error("no " + type + " on " + object);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompositionCheckTable,
    ::testing::Values(
        BadCase{"fewer presets than the slots in use",
                [](json& s) {
                  auto& presets = Component(s, "Main Camera", "ApplyMatToScreen")["targetEffect"];
                  // Keeps presets 0 to 3. The list must hold at least four for this range to be
                  // valid.
                  presets.erase(presets.begin() + 4, presets.end());
                },
                "/targetEffect"},
        BadCase{"a combination naming an instrument outside the table",
                [](json& s) {
                  Component(s, "SoundManager", "Sound_Manager")["combiForTransition"]["instruAndStateNeeded"][0]["instru"] =
                      "instr5";
                },
                "/combiForTransition/instruAndStateNeeded/0/instru"},
        BadCase{"an instrument without its controller",
                [](json& s) {
                  // Child 1 is Instr1 and its first component is MainInstrument. The object itself
                  // stays, and the error is expected at the list entry that refers to it.
                  for (auto& o : s["objects"])
                    if (o["name"] == "Interactive") o["children"][1]["components"].erase(0);
                },
                "/listInstru/1/sceneObjectOfTheInstrument"},
        BadCase{"a game manager without its compositor",
                [](json& s) { Component(s, "GameManager", "GameManager")["shaderHandler"] = nullptr; },
                "/shaderHandler"}));

// The counterpart of the table: without an edit the same kind of composition loads and logs no
// error.
TEST_F(FlowTest, ValidCompositionLoads) {
  EXPECT_NE(LoadCompo("FirstCompo"), nullptr);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

}  // namespace
}  // namespace flowtest
