/*
 * Builds the stage and plays input on it. Stage has to come first, because it sets `scene` and
 * gives each instrument the record that Tap and Switch dereference. Both change the record before
 * invoking the reactions, so these see the new state, and neither runs a frame; a test steps by
 * itself to see per-frame effects.
 */
#include "visuals_fixture.h"

#include <stdexcept>
#include <vector>

#include "platform/random.h"
#include "platform/scene.h"

namespace vistest {

void VisualsTest::SetUp() {
  EngineTest::SetUp();
  // A fixed seed makes random draws repeat from run to run.
  sky::Random::Seed(7);
}

sky::Scene* VisualsTest::Stage(const std::string& objects, const std::string& assets) {
  content.WriteScene("Stage", R"({"assets": )" + assets + R"(, "objects": )" + objects + "}");
  scene = Load("Stage");
  // GoogleTest's fatal assertions need a void function, so an exception ends the test here.
  if (!scene) throw std::runtime_error("the stage did not load");
  sky::Object* o = scene->CreateObject("GameManager");
  o->AddComponent<GameManager>();
  Step();
  EXPECT_TRUE(GameManager::instance.Get());
  std::vector<MainInstrument*> instruments;
  for (sky::Object* root : scene->Roots())
    for (MainInstrument* mi : root->FindAllInSubtree<MainInstrument>(true)) instruments.push_back(mi);
  // Each instrument gets its own record, so a tap on one leaves the others alone.
  for (MainInstrument* mi : instruments) mi->instruData = std::make_shared<InstruData>();
  return scene;
}

sky::Object& VisualsTest::Obj(const std::string& path) const {
  sky::Object* o = scene ? scene->Find(path) : nullptr;
  if (!o) throw std::runtime_error("no object " + path);
  return *o;
}

void VisualsTest::Tap(int variations, const std::string& path) {
  MainInstrument& mi = Instrument(path);
  InstruData& d = *mi.instruData;
  if (!d.on) {
    d.on = true;
    d.currentState = 1;
  } else if (d.currentState >= variations) {
    // With 3 variations the fourth tap finds state 3 and turns the instrument off.
    d.on = false;
    d.currentState = 0;
  } else {
    ++d.currentState;
  }
  mi.onClickEvent.Invoke();
}

void VisualsTest::Switch(int state, const std::string& path) {
  MainInstrument& mi = Instrument(path);
  mi.instruData->on = state != 0;
  mi.instruData->currentState = state;
  mi.ChangeOnSwitch();
}

std::string AnimatorJson(int layers, const std::string& extra) {
  std::string json = R"({"type": "Animator", "layers": [)";
  for (int i = 0; i < layers; ++i) {
    if (i) json += ", ";
    json += R"({"name": "L)" + std::to_string(i) + R"(", "weight": )" + (i == 0 ? "1" : "0") +
            R"(, "states": [{"name": "S", "clip": {"name": "c", "length": 1}}], "defaultState": "S"})";
  }
  json += "]";
  if (!extra.empty()) json += ", " + extra;
  return json + "}";
}

}  // namespace vistest

namespace vistest {
SKY_DEFINE_COMPONENT(EnableCounter, sky::Component) {}
}  // namespace vistest
