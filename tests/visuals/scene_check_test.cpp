// The content checks of the reactions: a scene whose per-state lists, controller layers or building
// floors fall short of what its instruments can produce is refused with the file, the JSON pointer
// of the field and what is missing; complete data loads.

#include <string>
#include <vector>

#include "platform/scene.h"
#include "visuals_fixture.h"
#include "support/error_log.h"

namespace {

using vistest::AnimatorJson;

// Pointers in the expected messages depend on the layout that LoadWith writes: the sound manager
// is object 0 and the instrument object 1.
class SceneCheckTest : public vistest::VisualsTest {
protected:
  /// A sound manager (on an inactive object, so it never wakes) listing one instrument with three
  /// variations, and the instrument with `components` after its controller. Returns the error lines
  /// of the load; empty when the scene loaded.
  std::vector<std::string> LoadWith(const std::string& components, const std::string& children = "[]") {
    // MainInstrument is component 0, so the first of `components` lands at /objects/1/components/1
    // and the second at /objects/1/components/2. The three switches listed for the instrument,
    // together with the off state, make the 4 states that the messages count.
    content.WriteScene("Checked", R"({"assets": {"renderTextures": [{"name": "t", "width": 2, "height": 2}],
                  "materials": [{"name": "m", "shader": "second_texture"}]},
      "objects": [
        {"name": "Sound", "active": false, "components": [{"type": "Sound_Manager", "listInstru": [
          {"sceneObjectOfTheInstrument": "Instr", "switches": [{"group": "G", "value": "a"}, {"group": "G", "value": "b"},
                                                             {"group": "G", "value": "c"}]}]}]},
        {"name": "Instr", "components": [{"type": "MainInstrument"}, )" + components + R"(], "children": )" +
                                      children + "}]}");
    // Some tests load several cases in a row, so the lines of the load before must go, or they
    // would be returned as this load's own.
    log.clear();
    auto op = sky::Scenes::Load("Checked", sky::LoadMode::Single);
    // Load hands back an operation that may still be pending; finishing it here lets `failed` and
    // the log be read right after.
    rt().FinishLoadsNow();
    EXPECT_TRUE(op->isDone);
    std::vector<std::string> errors = Logged(sky::LogLevel::Error);
    // Ties the two signs of refusal together: an error line without a failed load, or a failed
    // load without a line, fails the test, so callers may take an empty result as loaded.
    EXPECT_EQ(op->failed, !errors.empty());
    return errors;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

TEST_F(SceneCheckTest, ShortDataIsRefusedWithItsPlace) {
  skytest::ExpectErrorLog("scenes/Checked.json: /objects/");
  struct Case {
    std::string components;
    std::string message;
  };
  // Ends in a comma so that a reaction can follow; the controller is then component 1 and the
  // reaction component 2. Having one layer for each of the 4 states keeps the controller itself
  // from being refused.
  const std::string four = AnimatorJson(4) + ", ";
  // The count needed varies: ColorChange and ParticleMaker need 3 entries where the other lists
  // need 4. With a controller of 6 layers AnimatedMove needs 6, so the 4 entries that are enough
  // for `four` fall short there. The last case fills its colour list so that only changeToRange is
  // short.
  const Case cases[] = {
      {AnimatorJson(2) + R"(, {"type": "Animated"})",
       "/objects/1/components/2/animator: the animation controller on \"Instr\" has 2 layers, fewer than the 4 states"},
      {four + R"({"type": "AnimatedMove", "posRotScaForEachState": [{}, {}, {}]})",
       "/objects/1/components/2/posRotScaForEachState: 3 entries, but its instrument needs 4"},
      {AnimatorJson(6) + R"(, {"type": "AnimatedMove", "posRotScaForEachState": [{}, {}, {}, {}]})",
       "/posRotScaForEachState: 4 entries, but its instrument needs 6"},  // taps count up to layer 5
      {four + R"({"type": "AnimatedMove", "posRotScaForEachState": [{}, {}, {}, {}], "collForEachState": ["Instr"]})",
       "/collForEachState: 1 entries, but its instrument needs 4"},
      {four + R"({"type": "MusicalCancelAnimation", "seuilPerState": [-20, -20]})",
       "/seuilPerState: 2 entries, but its instrument needs 4"},
      {R"({"type": "SpriteRenderer"}, {"type": "ColorChange", "spriteRdr": "Instr", "changeToColor": [[1, 1, 1, 1]]})",
       "/objects/1/components/2/changeToColor: 1 entries, but its instrument needs 3"},
      {R"({"type": "SpriteRenderer"}, {"type": "SpriteChange", "spriteRdr": "Instr"})",
       "/spritePerState: 0 entries, but its instrument needs 4"},
      {R"({"type": "SpriteChangeToTex", "targetMaterial": "m", "spritePerState": ["t", "t", "t"]})",
       "/objects/1/components/1/spritePerState: 3 entries, but its instrument needs 4"},
      {R"({"type": "ImmeubleAndAssembly", "colorByState": [[0, 0, 0, 0]]})", "/colorByState: 1 entries, but its instrument needs 4"},
      {R"({"type": "ParticleMaker", "particleForEachState": [null, null]})",
       "/particleForEachState: 2 entries, but its instrument needs 3"},
      {R"({"type": "ChangeValueScreenShader", "changeToColor": [[0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1]],
           "changeToRange": [1, 2, 3]})",
       "/changeToRange: 3 entries, but its instrument needs 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    const auto errors = LoadWith(c.components);
    EXPECT_TRUE(Has(errors, "Checked.json: ")) << Joined(errors);
    EXPECT_TRUE(Has(errors, c.message)) << Joined(errors);
  }
}

TEST_F(SceneCheckTest, AFloorWithoutWindowsIsRefused) {
  skytest::ExpectErrorLog("floorsTransform/1: ");
  // The colour list has its 4 entries, so the floors are the only thing left to refuse.
  const auto errors = LoadWith(R"({"type": "ImmeubleAndAssembly", "floorsTransform": ["Instr/Lit", "Instr/Bare"],
                                   "colorByState": [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]})",
                               R"([{"name": "Lit", "children": [{"name": "W", "active": false, "components": [{"type": "SpriteRenderer"}]}]},
                                   {"name": "Bare", "children": [{"name": "Empty"}]}])");
  EXPECT_TRUE(Has(errors, "/objects/1/components/1/floorsTransform/1: the floor \"Instr/Bare\" holds no sprite renderer"))
      << Joined(errors);
  EXPECT_FALSE(Has(errors, "floorsTransform/0")) << "an inactive window counts";
}

TEST_F(SceneCheckTest, CompleteDataLoads) {
  const std::string four = AnimatorJson(4) + ", ";
  // These sit at the edge of the refused cases above: 4 entries of seuilPerState load where 2 do
  // not, and 3 particle entries load where 2 do not.
  const std::string cases[] = {
      four + R"({"type": "AnimatedMove", "posRotScaForEachState": [{}, {}, {}, {}]})",  // no objects to switch
      four + R"({"type": "MusicalCancelAnimation", "seuilPerState": [-20, -20, -20, -20]})",
      AnimatorJson(3) + R"(, {"type": "SkySpriteLight"})",  // the fading reaction keeps its index in the layers
      R"({"type": "ColorChange", "changeToColor": []})",    // no renderer: the list is never read
      R"({"type": "SpriteChange"})",                        // no renderer either
      R"({"type": "SpriteChangeToTex"})",                   // no material: the list is never read
      R"({"type": "ParticleMaker", "particleForEachState": [null, null, null]})",
      R"({"type": "Glitch"})",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const auto errors = LoadWith(c);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
  }
}

TEST_F(SceneCheckTest, AReactionBelowNoListedInstrumentIsNotChecked) {
  // Without a sound manager nothing lists the instrument's variations. The reaction has no
  // controller and no seuilPerState, and the scene must still load.
  content.WriteScene("Loose", R"({"objects": [{"name": "Instr", "components": [{"type": "MainInstrument"},
      {"type": "MusicalCancelAnimation"}]}]})");
  auto op = sky::Scenes::Load("Loose", sky::LoadMode::Single);
  rt().FinishLoadsNow();
  EXPECT_FALSE(op->failed);
}

}  // namespace
