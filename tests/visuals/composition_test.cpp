// The reactions in a whole composition: the real sound manager, game manager and audio engine, taps
// through the picking path, the level parameter from the music's own meter, an autoplay-style switch.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/offline_audio.h"
#include "engine/script_input.h"
#include "flow/game_manager.h"
#include "platform/particles.h"
#include "platform/render.h"
#include "platform/time.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"
#include "visuals/animated.h"
#include "visuals/color_change.h"
#include "visuals/glitch.h"
#include "visuals/particle_maker.h"

namespace {
using nlohmann::json;

json Notes(int key) {
  return {{"type", "notes"}, {"program", 0}, {"lengthBeats", 4}, {"notes", json::array({json::array({0, key, 3.5})})}};
}

// Builds a bank with one looping layer whose sound follows switch group V0. At tempo 240 the
// single bar of four beats lasts one second. The event, parameter and switch names are referred to
// by Scene's sound manager, so a name must be changed in both functions.
std::string Bank() {
  json bank;
  bank["format"] = 1;
  bank["switchGroups"] = {{"V0", {"a", "b", "c"}}};
  bank["sounds"] = {{"s0a", Notes(60)}, {"s0b", Notes(64)}, {"s0c", Notes(67)}};
  bank["music"] = {{"Music",
                    {{"tempo", 240},
                     {"beatsPerBar", 4},
                     {"lengthBars", 1},
                     {"loop", true},
                     {"layers", json::array({{{"name", "L0"},
                                              {"switchGroup", "V0"},
                                              {"variations", {{"a", "s0a"}, {"b", "s0b"}, {"c", "s0c"}}}}})}}}};
  bank["parameters"] = {{"Meter0", {{"role", "meter"}, {"music", "Music"}, {"layer", "L0"}}},
                        {"Speed", {{"role", "playbackSpeed"}}}};
  // The explicit json::array calls keep these as lists: nlohmann's plain braces turn a list made
  // up of pairs that start with a string into an object.
  bank["events"] = {{"Play_Music", json::array({{{"action", "play"}, {"target", "Music"}}})},
                    {"On0", json::array({{{"action", "fadeLayer"}, {"music", "Music"}, {"layer", "L0"}, {"to", 1}}})},
                    {"Off0", json::array({{{"action", "fadeLayer"}, {"music", "Music"}, {"layer", "L0"}, {"to", 0}}})}};
  return bank.dump(1);
}

// Builds a scene around one instrument with three variations, hence four states. The animator has
// a layer for each state, state 0 included, while the colours and particle systems exist for
// states 1 to 3 alone and are one entry shorter.
std::string Scene() {
  json presets = json::array();
  for (int k = 0; k < 6; ++k) presets.push_back(json::object());
  json layers = json::array();
  // Names are appended, not "L" + std::string: GCC 12 at -O3 reports a false -Wrestrict for the latter.
  for (int i = 0; i < 4; ++i)
    layers.push_back({{"name", std::string("L").append(std::to_string(i))},
                      {"weight", i == 0 ? 1 : 0},
                      {"states", json::array({{{"name", "S"}, {"clip", {{"name", "c"}}}}})},
                      {"defaultState", "S"}});
  json particles = json::array();
  for (int i = 0; i < 3; ++i)
    particles.push_back({{"name", std::string("P").append(std::to_string(i))},
                         {"components", json::array({{{"type", "ParticleSystem"}}})}});
  json instrument = {
      {"name", "Instr0"},
      {"components", json::array({{{"type", "MainInstrument"}},
                                  {{"type", "BoxCollider2D"}, {"size", {1, 1}}},
                                  {{"type", "SpriteRenderer"}, {"color", {0, 0, 1, 1}}},
                                  {{"type", "Animator"}, {"layers", layers}},
                                  {{"type", "Animated"}},
                                  {{"type", "ColorChange"},
                                   {"spriteRdr", "Interactive/Instr0"},
                                   {"changeToColor", json::array({{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}})}},
                                  {{"type", "Glitch"}},
                                  {{"type", "ParticleMaker"},
                                   {"particleForEachState",
                                    {"Interactive/Instr0/P0", "Interactive/Instr0/P1", "Interactive/Instr0/P2"}}}})},
      {"children", particles}};
  // The switches are listed in state order, so state 1 plays variation a and state 3 plays c. The
  // combination asks for state 99, which an instrument with states 0 to 3 cannot reach, so tapping
  // does not complete it.
  json soundManager = {
      {"type", "Sound_Manager"},
      {"startEvent", "Play_Music"},
      {"listInstru", json::array({{{"id", "i0"},
                                   {"sceneObjectOfTheInstrument", "Interactive/Instr0"},
                                   {"nameEventUnMute", "On0"},
                                   {"nameEventMute", "Off0"},
                                   {"switches", json::array({{{"group", "V0"}, {"value", "a"}},
                                                             {{"group", "V0"}, {"value", "b"}},
                                                             {{"group", "V0"}, {"value", "c"}}})},
                                   {"rtpcId", "Meter0"}}})},
      {"combiForTransition", {{"instruAndStateNeeded", json::array({{{"instru", "instr1"}, {"stateNeeded", 99}}})}}},
      {"playbackSpeed", "Speed"},
      {"bankToLoad", "CompoBank"}};
  json scene;
  scene["assets"] = {{"renderTextures", json::array({{{"name", "GlitchRT"}, {"width", 64}, {"height", 128}}})}};
  // The two culling masks complement each other: bit 9 is missing from the main camera's mask and
  // is the sole bit in the glitch camera's, so no layer belongs to both.
  scene["objects"] = json::array({
      {{"name", "Main Camera"},
       {"position", {0, 0, -10}},
       {"components",
        json::array({{{"type", "Camera"}, {"isMain", true}, {"cullingMask", ~(1 << 9)}},
                     {{"type", "ApplyMatToScreen"}, {"targetEffect", presets}, {"texturesGlitch", "GlitchRT"}}})},
       {"children",
        json::array(
            {{{"name", "Glitch Camera"},
              {"components",
               json::array({{{"type", "Camera"}, {"depth", -1}, {"cullingMask", 1 << 9}, {"clearToTransparent", true}},
                            {{"type", "ApplyGlitch"}}})}}})}},
      {{"name", "GameManager"},
       {"components", json::array({{{"type", "GameManager"},
                                    {"mainCamera", "Main Camera"},
                                    {"shaderHandler", "Main Camera"},
                                    {"glitchHandler", "Main Camera/Glitch Camera"},
                                    {"interactiveFolder", "Interactive"}}})}},
      {{"name", "SoundManager"}, {"components", json::array({soundManager})}},
      {{"name", "Interactive"}, {"children", json::array({instrument})}},
  });
  return scene.dump(1);
}

class CompositionTest : public skytest::OfflineAudioTest {
protected:
  CompositionTest() : OfflineAudioTest({.trace = false}) {}
  // The bank and the scene are written before Load, which needs them, and bankToLoad has to match
  // the bank's file name. Frames then run until the game's opening timer reaches exactly 1; the
  // limit of 1000 turns a start that never finishes into a failed assertion instead of an endless
  // loop.
  void SetUp() override {
    OfflineAudioTest::SetUp();
    content.WriteFile("banks/CompoBank.json", Bank());
    content.WriteScene("Compo", Scene());
    scene = Load("Compo");
    ASSERT_NE(scene, nullptr);
    Run();
    for (int i = 0; i < 1000 && gm().timerAtBeginning != 1.0f; ++i) Run();
    ASSERT_EQ(gm().timerAtBeginning, 1.0f);
  }
  void Run(int frames = 1) { RunFrames(frames); }
  // Goes through the engine's picking by object path instead of calling a handler, then runs a
  // frame so that the tap has been processed when the test looks at the results.
  void Tap() {
    ASSERT_TRUE(sky::engine::TapObject("Interactive/Instr0"));
    Run();
  }
  template <class T>
  T& Get(const std::string& path) {
    return *scene->Find(path)->FindComponent<T>();
  }
  GameManager& gm() { return *GameManager::instance.Get(); }
  InstruData& Data() { return *Sound_Manager::instance->listInstru[0]; }
  // Gives one digit for each particle system, P0 first, so "010" means that P1 alone is playing.
  std::string Playing() {
    std::string s;
    for (const char* p : {"P0", "P1", "P2"})
      s += Get<sky::ParticleSystem>(std::string("Interactive/Instr0/") + p).IsPlaying() ? '1' : '0';
    return s;
  }

  sky::Scene* scene = nullptr;
};

TEST_F(CompositionTest, TapsThroughTheControllerDriveEveryReaction) {
  Animated& animated = Get<Animated>("Interactive/Instr0");
  Glitch& glitch = Get<Glitch>("Interactive/Instr0");
  ParticleMaker& particles = Get<ParticleMaker>("Interactive/Instr0");
  for (int tap = 1; tap <= 4; ++tap) {
    SCOPED_TRACE("tap " + std::to_string(tap));
    Tap();
    // The taps lead to states 1, 2, 3 and, past the last variation, 0. Particle systems are
    // numbered one below the state, so state 2 plays P1 and has stopped P0, and the off tap leaves
    // an index of -1 with nothing playing.
    const int state = tap % 4;
    EXPECT_EQ(Data().currentState, state);
    EXPECT_EQ(animated.currentLayer, state);
    EXPECT_EQ(Get<sky::Animator>("Interactive/Instr0").GetLayerWeight(state), 1.f);
    EXPECT_TRUE(glitch.glitchOn);
    EXPECT_EQ(particles.PreviousState(), state - 1);
    EXPECT_EQ(Playing(), std::vector<std::string>({"000", "100", "010", "001"})[static_cast<size_t>(state)]);
    Run(30);
    EXPECT_FALSE(glitch.glitchOn) << "half a second later";
  }
}

TEST_F(CompositionTest, TheMusicsMeterTintsTheInstrument) {
  const sky::Color start = Get<ColorChange>("Interactive/Instr0").StartColor();
  EXPECT_EQ(start, (sky::Color{0, 0, 1, 1}));
  Tap();
  float loudest = -48;
  // Two seconds cover the one-second loop twice. The loudest value is kept because the meter moves
  // with the music and the last frame alone might fall in a quiet moment.
  for (int i = 0; i < 120; ++i) {
    Run();
    loudest = std::max(loudest, Data().rtpcValue);
  }
  EXPECT_GT(loudest, -40.f) << "the layer sounds";
  const sky::Color c = Get<sky::SpriteRenderer>("Interactive/Instr0").color;
  const float level = (Data().rtpcValue + 48) / 48;
  // The expected tint is computed from the meter value of the same last frame that coloured the
  // sprite. Start colour and state 1's red both have no green, so red and blue are the channels
  // that show the blend.
  const sky::Color want = sky::Color::Lerp(start, {1, 0, 0, 1}, level);
  EXPECT_NEAR(c.r, want.r, 1e-5f);
  EXPECT_NEAR(c.b, want.b, 1e-5f);
  EXPECT_NE(c, start);
}

TEST_F(CompositionTest, AnAutoplaySwitchReachesTheSwitchHandlers) {
  Tap();  // on, state 1: P0 plays
  Data().on = true;
  // Variations count from 0 and states from 1. Switch changes the state in the sound manager, and
  // ChangeOnSwitch then runs the reactions' handlers, so the order of the two calls matters.
  Sound_Manager::instance->Switch(0, 2);  // variation 2: state 3
  Get<MainInstrument>("Interactive/Instr0").ChangeOnSwitch();
  EXPECT_EQ(Data().currentState, 3);
  EXPECT_EQ(Get<Animated>("Interactive/Instr0").currentLayer, 3);
  // A switch stops the system just below the new index, here P1 below P2, and not the one that was
  // playing, which is why P0 goes on.
  EXPECT_EQ(Playing(), "101") << "P1 stopped, P2 plays, the tapped P0 stays";
  EXPECT_TRUE(Get<Glitch>("Interactive/Instr0").glitchOn);
}

}  // namespace
