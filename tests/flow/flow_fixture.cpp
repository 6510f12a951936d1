/*
 * Turns a Compo into a playable test composition, and gives the flow tests the means to run it and
 * look at the outcome. CompoBank and CompoScene write the sound bank and the scene as JSON, and
 * both build the event and parameter names from the same prefix, so they must be given the same
 * Compo. WriteCompo sees to that, and LoadCompo then loads the scene and runs its first frame. The
 * remaining helpers read the results: SetUp installs a log observer that feeds the log queries,
 * while the posted events come from the audio trace.
 */
#include "flow_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/engine_log.h"
#include "platform/audio.h"
#include "platform/time.h"

namespace flowtest {
using nlohmann::json;

namespace {
json ColorJson(sky::Color c) { return json::array({c.r, c.g, c.b, c.a}); }

json Call(const std::string& target, const std::string& component, const std::string& op) {
  return {{"target", target}, {"component", component}, {"op", op}};
}

// The default state has to name an entry of the states list, here the single "Idle". The clip gets
// the layer's name in front, such as "MoveIdle", so the layers of one animator do not share a clip
// name.
json Layer(const std::string& name, float weight) {
  return {{"name", name},
          {"weight", weight},
          {"states", json::array({{{"name", "Idle"}, {"clip", {{"name", name + "Idle"}, {"length", 1}}}}})},
          {"defaultState", "Idle"}};
}
}  // namespace

// Each instrument i gets a switch group, two sounds, a music layer, a meter and an on/off pair of
// events. With the prefix "FirstCompo." and i = 1 these are FirstCompo.V1, FirstCompo.s1a and
// FirstCompo.s1b, L1, FirstCompo.Meter1, FirstCompo.On1 and FirstCompo.Off1. CompoScene spells the
// same names again, so a change here needs the same change there.
std::string CompoBank(const Compo& c) {
  const std::string& x = c.prefix;
  json groups = json::object(), sounds = json::object(), layers = json::array(), params = json::object(),
       events = json::object();
  for (int i = 0; i < c.instruments; ++i) {
    const std::string id = std::to_string(i);
    json variations = json::object();
    for (const char* v : {"a", "b"}) {
      const std::string sound = x + "s" + id + v;
      // The middle number of the note tells the sounds apart: 60 and 61 for a and b of instrument
      // 0, 64 and 65 for instrument 1.
      sounds[sound] = {{"type", "notes"},
                       {"program", 0},
                       {"lengthBeats", 4},
                       {"notes", json::array({json::array({0, 60 + 4 * i + (v[0] - 'a'), 1})})}};
      variations[v] = sound;
    }
    // The arrays are spelled out with json::array because nlohmann reads a brace list as an object
    // when each of its items is a pair that starts with a string.
    groups[x + "V" + id] = json::array({"a", "b"});
    // Layer names go without the prefix, since the meters and events that use them also name the
    // music, which has it.
    layers.push_back({{"name", "L" + id}, {"switchGroup", x + "V" + id}, {"variations", variations}});
    params[x + "Meter" + id] = {{"role", "meter"}, {"music", x + "Music"}, {"layer", "L" + id}};
    events[x + "On" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", x + "Music"}, {"layer", "L" + id}, {"to", 1}}});
    events[x + "Off" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", x + "Music"}, {"layer", "L" + id}, {"to", 0}}});
  }
  sounds[x + "click"] = {{"type", "notes"}, {"percussion", true}, {"notes", json::array({json::array({0, 76, 0.1})})}};
  params[x + "Playback_Speed"] = {{"role", "playbackSpeed"}, {"min", 0}, {"max", 1}, {"default", 1}};
  events[x + "Play_Music"] = json::array({{{"action", "play"}, {"target", x + "Music"}}});
  events[x + "Pause_All"] = json::array({{{"action", "pauseAll"}}});
  events[x + "Resume_All"] = json::array({{{"action", "resumeAll"}}});
  // The three events share one click sound. Tests tell them apart by the name of the posted event,
  // not by what is heard.
  for (const char* e : {"Glitch_Appear", "Start_Transition", "End_Transition"})
    events[x + e] = json::array({{{"action", "play"}, {"target", x + "click"}}});
  json bank;
  bank["format"] = 1;
  bank["switchGroups"] = groups;
  bank["sounds"] = sounds;
  bank["music"] = {
      {x + "Music", {{"tempo", c.tempo}, {"beatsPerBar", 4}, {"lengthBars", 1}, {"loop", true}, {"layers", layers}}}};
  bank["parameters"] = params;
  bank["events"] = events;
  return bank.dump(1);
}

// Objects refer to one another by path, such as "Interactive/Instr0" or "UI/PauseButton", so
// renaming or moving an object here means changing each path that leads to it. The bank name must
// be that of a bank built with the same prefix.
std::string CompoScene(const Compo& c, const std::string& bankName) {
  const std::string& x = c.prefix;
  json list = json::array(), instruments = json::array(), visuals = json::array();
  for (int i = 0; i < c.instruments; ++i) {
    const std::string id = std::to_string(i);
    list.push_back({{"id", "i" + id},
                    {"sceneObjectOfTheInstrument", "Interactive/Instr" + id},
                    {"nameEventUnMute", x + "On" + id},
                    {"nameEventMute", x + "Off" + id},
                    {"switches", json::array({{{"group", x + "V" + id}, {"value", "a"}},
                                              {{"group", x + "V" + id}, {"value", "b"}}})},
                    {"rtpcId", x + "Meter" + id}});
    // Instruments stand 3 units apart, starting at -1.5, so a pair sits evenly around the centre
    // at -1.5 and 1.5. More of them extend to the right.
    instruments.push_back({{"name", "Instr" + id},
                           {"position", {-1.5 + 3.0 * i, 0, 0}},
                           {"scale", {2, 2, 1}},
                           {"components", json::array({{{"type", "MainInstrument"}},
                                                       {{"type", "MeshRenderer"}, {"color", ColorJson(c.objectColor)}},
                                                       {{"type", "BoxCollider2D"}}})}});
    visuals.push_back("Interactive/Instr" + id);
  }
  // Added after the loop so that child i of Interactive remains Instr i, which the composition
  // checks count on. It starts inactive and is not among the visuals handed to the game manager.
  instruments.push_back({{"name", "TransitionInstrument"},
                         {"active", false},
                         {"position", {0, 3, 0}},
                         {"components", json::array({{{"type", "TransitionIntr"}}, {{"type", "BoxCollider2D"}}})}});

  json materials = json::array();
  // An empty shader name means no such material. The compositor fields further down are left out
  // under the same condition, so the scene never names a material that it does not define.
  if (!c.vhsShader.empty()) materials.push_back({{"name", "VHS"}, {"shader", c.vhsShader}});
  if (!c.transitionShader.empty()) materials.push_back({{"name", "Transition"}, {"shader", c.transitionShader}});

  json presets = json::array();
  // The presets are empty objects: only their number is set here.
  for (int k = 0; k < c.presets; ++k) presets.push_back(json::object());
  json compositor = {{"type", "ApplyMatToScreen"}, {"targetEffect", presets}};
  // The material to apply at the start is the VHS one, so both fields name the same asset.
  if (!c.vhsShader.empty()) compositor["VHS_Mat"] = compositor["matToApply"] = "VHS";
  if (!c.transitionShader.empty()) compositor["Transition_Mat"] = "Transition";

  json cameraAnimator = {{"type", "Animator"}, {"layers", json::array({Layer("Base", 1), Layer("Move", 0)})}};
  json buttonAnimator = {{"type", "Animator"},
                         {"parameters", json::array({{{"name", "AutoPlay"}, {"kind", "Bool"}}})},
                         {"layers", json::array({Layer("Base", 1)})}};

  json gameManager = {{"type", "GameManager"},
                      {"snd_mng", "SoundManager"},
                      {"mainCamera", "Main Camera"},
                      {"shaderHandler", "Main Camera"},
                      {"glitchHandler", "Main Camera/Glitch Camera"},
                      {"interactiveFolder", "Interactive"},
                      {"decorFolder", "Decor"},
                      {"nextScene", c.nextScene},
                      {"allVisualInteractibleObject", visuals},
                      {"pauseBtn", "UI/PauseButton"},
                      {"resumeBtn", "UI/ResumeButton"},
                      {"darkenScreen", "UI/Darken"},
                      {"autoPlayAnimation", "UI/AutoPlayButton"},
                      {"autoPlayText", "UI/AutoPlayText"}};
  // With the flag set only this field is missing. The Main Camera still carries its Animator.
  if (!c.cameraAnimatorFromCamera) gameManager["animatorMainCam"] = "Main Camera";

  // The combination always asks for instr1, whatever the number of instruments in the Compo. Only
  // the state it needs can be chosen.
  json soundManager = {{"type", "Sound_Manager"},
                       {"startEvent", x + "Play_Music"},
                       {"glitchAppearEvent", x + "Glitch_Appear"},
                       {"listInstru", list},
                       {"transitionInstrument", "Interactive/TransitionInstrument"},
                       {"combiForTransition",
                        {{"instruAndStateNeeded", json::array({{{"instru", "instr1"}, {"stateNeeded", c.transitionState}}})}}},
                       {"startTransition", x + "Start_Transition"},
                       {"endTransition", x + "End_Transition"},
                       {"playbackSpeed", x + "Playback_Speed"},
                       {"bankToLoad", bankName}};
  // Without the flag the two fields are absent from the scene, though the bank defines both events
  // in any case.
  if (c.pauseEvents) {
    soundManager["pauseEvent"] = x + "Pause_All";
    soundManager["resumeEvent"] = x + "Resume_All";
  }

  // Both the pause and the resume button call the same operation, Pause. The resume button sorts
  // above the darkening image (2 over 1), and that image takes no raycasts. The autoplay text is
  // hidden by its disabled component, while its object stays active.
  json ui = json::array({
      {{"name", "PauseButton"},
       {"components", json::array({{{"type", "Button"}, {"anchor", {0.1, 0.95}}, {"size", {60, 60}},
                                    {"onClick", json::array({Call("GameManager", "GameManager", "Pause")})}}})}},
      {{"name", "ResumeButton"},
       {"active", false},
       {"components", json::array({{{"type", "Button"}, {"anchor", {0.5, 0.5}}, {"size", {120, 120}}, {"sortingOrder", 2},
                                    {"onClick", json::array({Call("GameManager", "GameManager", "Pause")})}}})}},
      {{"name", "Darken"},
       {"active", false},
       {"components", json::array({{{"type", "Image"}, {"size", {540, 1170}}, {"raycastTarget", false},
                                    {"color", {0, 0, 0, 0.5}}, {"sortingOrder", 1}}})}},
      {{"name", "AutoPlayButton"},
       {"components", json::array({{{"type", "Button"}, {"anchor", {0.9, 0.95}}, {"size", {60, 60}},
                                    {"onClick", json::array({Call("GameManager", "GameManager", "AutoPlayButtonClick")})}},
                                   buttonAnimator})}},
      {{"name", "AutoPlayText"},
       {"components", json::array({{{"type", "Text"}, {"enabled", false}, {"anchor", {0.5, 0.8}}, {"size", {300, 40}},
                                    {"raycastTarget", false}}})}},
      {{"name", "Debug"},
       {"components", json::array({{{"type", "Text"}, {"anchor", {0.5, 0.05}}, {"size", {500, 30}},
                                    {"raycastTarget", false}}})}},
  });

  // The two culling masks are exact complements: the main camera leaves out the glitch layer and
  // the child camera sees nothing else, so no layer belongs to both.
  json objects = json::array({
      {{"name", "Main Camera"},
       {"position", {0, 0, -10}},
       {"components", json::array({{{"type", "Camera"}, {"isMain", true}, {"cullingMask", ~(1 << ApplyGlitch::kGlitchLayer)},
                                    {"backgroundColor", ColorJson(c.background)}},
                                   cameraAnimator, compositor})},
       {"children", json::array({{{"name", "Glitch Camera"},
                                  {"components", json::array({{{"type", "Camera"}, {"depth", -1},
                                                               {"cullingMask", 1 << ApplyGlitch::kGlitchLayer},
                                                               {"clearToTransparent", true}},
                                                              {{"type", "ApplyGlitch"}}})}}})}},
      // The manager comes before the sound manager: a receiving sound manager then refreshes the
      // new scene's autoplay button.
      {{"name", "GameManager"}, {"components", json::array({gameManager})}},
      {{"name", "SoundManager"}, {"components", json::array({soundManager})}},
      {{"name", "Interactive"}, {"children", instruments}},
      {{"name", "Decor"},
       {"children", json::array({{{"name", "Building"},
                                  {"position", {0, -3, 0}},
                                  {"scale", {4, 1, 1}},
                                  {"components", json::array({{{"type", "MeshRenderer"}, {"color", ColorJson(c.objectColor)}}})}}})}},
      {{"name", "UI"}, {"children", ui}},
  });
  // Moves the first object, the Main Camera with its compositor, behind all the others and keeps
  // their order, so the game manager still precedes the sound manager. This relies on the camera
  // being written first, and it runs before the optional NotifController is appended.
  if (c.compositorLast) std::rotate(objects.begin(), objects.begin() + 1, objects.end());
  if (c.notifController)
    objects.push_back({{"name", "NotifController"},
                       {"components", json::array({{{"type", "NotifController"}, {"debugText", "UI/Debug"}}})}});
  json scene;
  scene["objects"] = objects;
  if (!materials.empty()) scene["assets"] = {{"materials", materials}};
  // White ambient light, so objects show their own colours.
  scene["renderSettings"] = {{"ambientSkyColor", {1, 1, 1, 1}},
                             {"ambientEquatorColor", {1, 1, 1, 1}},
                             {"ambientGroundColor", {1, 1, 1, 1}}};
  return scene.dump(1);
}

// The observer keeps each line twice: with its level for CountLogged, and with the number of the
// frame in which it was logged for FramesOf.
void FlowTest::SetUp() {
  OfflineAudioTest::SetUp();
  sky::engine::SetLogObserver([this](sky::LogLevel l, const std::string& t) {
    log.emplace_back(l, t);
    framedLog.emplace_back(sky::Time::Frame(), t);
  });
  // The instance pointers are static and outlive a test, so they are cleared to keep a manager of
  // an earlier test from being taken for the current one.
  GameManager::instance = nullptr;
  Sound_Manager::instance = nullptr;
}

void FlowTest::TearDown() {
  OfflineAudioTest::TearDown();
  // A test may end while the game is paused. The scale is put back so that the next test starts
  // with a running clock.
  sky::Time::SetTimeScale(1);
}

void FlowTest::WriteCompo(const std::string& name, const Compo& given) {
  Compo c = given;
  c.prefix = name + ".";
  content.WriteFile("banks/" + name + "Bank.json", CompoBank(c));
  content.WriteScene(name, CompoScene(c, name + "Bank"));
}

sky::Scene* FlowTest::LoadCompo(const std::string& name, const Compo& c) {
  WriteCompo(name, c);
  sky::Scene* scene = Load(name);
  if (!scene) return nullptr;
  // One frame runs before the scene is handed back, so tests begin after the first update. A
  // failed load returns nullptr without stepping.
  Step();
  return scene;
}

void FlowTest::RunToReady() {
  // Waits at most 20 * 60 = 1200 frames, which is 20 seconds at 60 frames a second. The exact
  // comparison needs the timer to be set to 1 at the end, not merely to pass it.
  const int frames = StepUntil([&] { return gm().timerAtBeginning == 1.0f; }, 20 * 60);
  ASSERT_GT(frames, 0) << "the start-up never ended";
}

// Searches the scene of the current game manager, so after a change of scene the same path leads
// to the new one. Returns nullptr while there is no manager.
sky::Object* FlowTest::Find(const std::string& path) {
  GameManager* g = GameManager::instance.Get();
  return g ? g->GetObject().GetScene()->Find(path) : nullptr;
}

float FlowTest::PlaybackSpeed() {
  // A start value outside the parameter's range of 0 to 1, so a read that writes nothing cannot
  // pass for a real speed.
  float v = -1;
  sky::Audio().GetParameter(sm().playbackSpeed.id, 0, &v);
  return v;
}

// Lists the posted events in trace order, without the composition's prefix, so tests can write
// "On1" for "FirstCompo.On1".
std::vector<std::string> FlowTest::Posted() {
  std::vector<std::string> out;
  for (const json& j : Trace()) {
    if (j.value("op", "") != "post") continue;
    const std::string event = j.value("event", "");
    // Cuts after the first dot. A name without one is kept whole: find then gives npos, and adding
    // 1 wraps it round to 0.
    out.push_back(event.substr(event.find('.') + 1));
  }
  return out;
}

int FlowTest::CountPosted(const std::string& event) {
  int n = 0;
  for (const auto& e : Posted()) n += e == event;
  return n;
}

int FlowTest::CountLogged(const std::string& text, bool prefix) const {
  int n = 0;
  // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
  // Without the prefix flag the whole line must be equal.
  for (const auto& [level, t] : log) n += prefix ? t.rfind(text, 0) == 0 : t == text;
  return n;
}

// Gives one entry per matching line, in the order logged, so a frame that logs the text twice
// appears twice.
std::vector<uint64_t> FlowTest::FramesOf(const std::string& text, bool prefix) const {
  std::vector<uint64_t> out;
  for (const auto& [frame, t] : framedLog)
    if (prefix ? t.rfind(text, 0) == 0 : t == text) out.push_back(frame);
  return out;
}

}  // namespace flowtest
