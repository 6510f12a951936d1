/*
 * Builds a throwaway composition as JSON text, loads it into the real runtime and reads back what
 * the audio engine traced. SoundBank and SoundScene derive their names from the same setup and the
 * same zero-based instrument index, so a string such as V0, Meter0 or On0 that changes in one must
 * change in the other. WriteCompo stores the pair; LoadCompo then loads the scene and runs a
 * frame, which has to happen before the manager accessors are dereferenced. Ops filters the trace
 * from a mark onwards, and Posts and Switches are built on it.
 */
#include "sound_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/engine_log.h"
#include "engine/script_input.h"
#include "platform/object.h"
#include "platform/time.h"

namespace sndtest {
using nlohmann::json;

namespace {
// Indexed directly by the variation number, without a bounds check, so a switch count may be at
// most 4.
const char* kVariation[] = {"a", "b", "c", "d"};
const int kPrograms[] = {0, 48, 33, 81, 11};
const int kKeys[] = {72, 67, 40, 76, 60};

json Notes(int program, int key, double beats) {
  return {{"type", "notes"},
          {"program", program},
          {"lengthBeats", beats},
          {"notes", json::array({json::array({0, key, beats * 0.9})})}};
}
// Covers actions that need just a target. Fades, pauses and stops with a scope carry other keys
// and are written out where they are used.
json Event(const std::string& action, const std::string& target) {
  return json::array({{{"action", action}, {"target", target}}});
}
std::string Idx(size_t i) { return std::to_string(i); }
}  // namespace

std::string SoundBank(const SoundSetup& setup) {
  json groups = json::object(), sounds = json::object(), layers = json::array(), params = json::object(),
       events = json::object();
  for (size_t i = 0; i < setup.switchCounts.size(); ++i) {
    const std::string id = Idx(i);
    const int count = setup.switchCounts[i];
    // Without variations the layer names its sound directly and no switch group is written. With
    // the default counts this happens at index 2: L2 plays s2, and there is no V2.
    if (count == 0) {
      sounds["s" + id] = Notes(kPrograms[i % 5], kKeys[i % 5], 4);
      layers.push_back({{"name", "L" + id}, {"sound", "s" + id}});
    } else {
      json values = json::array(), variations = json::object();
      for (int v = 0; v < count; ++v) {
        const std::string sound = "s" + id + kVariation[v];
        // Each variation lies two keys above the one before: instrument 0 with three switches gets
        // s0a at 72, s0b at 74 and s0c at 76.
        sounds[sound] = Notes(kPrograms[i % 5], kKeys[i % 5] + 2 * v, 4);
        values.push_back(kVariation[v]);
        variations[kVariation[v]] = sound;
      }
      groups["V" + id] = values;
      layers.push_back({{"name", "L" + id}, {"switchGroup", "V" + id}, {"variations", variations}});
    }
    params["Meter" + id] = {{"role", "meter"}, {"music", "Music"}, {"layer", "L" + id}};
    // The tag goes on event names alone; layers, groups, sounds and parameters keep theirs. With
    // the tag "B_", instrument 0 is unmuted by B_On0, which still fades L0.
    events[setup.tag + "On" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", "Music"}, {"layer", "L" + id}, {"to", 1}}});
    events[setup.tag + "Off" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", "Music"}, {"layer", "L" + id}, {"to", 0}}});
  }
  // Voices last `voiceBeats` beats of their own tempo (120) plus a second of tail; one instance each.
  for (int v = 0; v < 3; ++v) {
    // There are three voices at keys 60, 64 and 68, however many combinations the setup lists.
    // SoundScene relies on that number when it wraps its combinations round.
    json s = Notes(52, 60 + 4 * v, setup.voiceBeats);
    s["maxInstances"] = 1;
    // With an empty policy neither key is written, so the voices are not tied to one another.
    if (!setup.voicePolicy.empty()) {
      s["exclusiveGroup"] = "Voices";
      s["exclusivePolicy"] = setup.voicePolicy;
    }
    sounds["voice" + std::to_string(v)] = s;
    events[setup.tag + "Voice" + std::to_string(v)] = Event("play", "voice" + std::to_string(v));
  }
  json rain = Notes(122, 60, 4), snow = Notes(98, 84, 4);
  // Both loop, so they go on until Stop_Effect ends them.
  rain["loop"] = snow["loop"] = true;
  rain["maxInstances"] = snow["maxInstances"] = 1;
  sounds["rain"] = rain;
  sounds["snow"] = snow;
  sounds["tick"] = {{"type", "notes"}, {"percussion", true}, {"notes", json::array({json::array({0, 76, 0.1})})}};
  sounds["touch"] = Notes(11, 79, 4);
  // SoundScene builds the touch toggle's values as "t" plus a variation letter, so these three
  // names must match, and touchSwitches may not go above 3 without an addition here.
  groups["T"] = json::array({"ta", "tb", "tc"});
  json bank;
  bank["format"] = 1;
  bank["switchGroups"] = groups;
  bank["sounds"] = sounds;
  // One bar of 4 beats is as long as the 4-beat notes of the layers. At the default tempo of 240
  // the bar lasts one second.
  bank["music"] = {{"Music", {{"tempo", setup.tempo}, {"beatsPerBar", 4}, {"lengthBars", 1}, {"layers", layers}}}};
  params["Speed"] = {{"role", "playbackSpeed"}};
  // The level belongs to a single object and starts at its minimum, -48, until something sets it.
  params["TouchLevel"] = {{"scope", "object"}, {"min", -48}, {"max", 0}, {"default", -48}};
  bank["parameters"] = params;
  events[setup.tag + "Play_Music"] = Event("play", "Music");
  events[setup.tag + "Pause_All"] = json::array({{{"action", "pauseAll"}}});
  events[setup.tag + "Resume_All"] = json::array({{{"action", "resumeAll"}}});
  // Six events share the tick sound. The tests tell them apart by the event name in the trace, not
  // by what is heard.
  events[setup.tag + "Tick"] = Event("play", "tick");
  events[setup.tag + "Tick2"] = Event("play", "tick");
  events[setup.tag + "First_Click"] = Event("play", "tick");
  events[setup.tag + "Glitch_Appear"] = Event("play", "tick");
  events[setup.tag + "Start_Transition"] = Event("play", "tick");
  events[setup.tag + "End_Transition"] = Event("play", "tick");
  events[setup.tag + "Play_Rain"] = Event("play", "rain");
  events[setup.tag + "Play_Snow"] = Event("play", "snow");
  // Stops rain and snow together, so whoever posts it need not know which of them is playing.
  events[setup.tag + "Stop_Effect"] = json::array({{{"action", "stop"}, {"target", "rain"}, {"scope", "all"}},
                                                   {{"action", "stop"}, {"target", "snow"}, {"scope", "all"}}});
  events[setup.tag + "Touch_On"] = Event("play", "touch");
  events[setup.tag + "Touch_Off"] = json::array({{{"action", "stop"}, {"target", "touch"}, {"scope", "all"}}});
  bank["events"] = events;
  return bank.dump(1);
}

namespace {
// Instruments are numbered from 1 here, although the pairs, object names and event names count
// from 0: the pair {0, 1} becomes "instr1" with state 1. An empty voice leaves eventToPlay out, as
// the transition's combination needs.
json Combination(const Pairs& pairs, const std::string& voice) {
  json list = json::array();
  for (auto [i, state] : pairs) list.push_back({{"instru", "instr" + std::to_string(i + 1)}, {"stateNeeded", state}});
  json c = {{"instruAndStateNeeded", list}};
  if (!voice.empty()) c["eventToPlay"] = voice;
  return c;
}
// A disabled event is written as JSON null under its usual key, which gives the sound manager an
// unset event rather than the name of one the bank lacks.
json EventOr(bool on, const std::string& name) { return on ? json(name) : json(nullptr); }
}  // namespace

std::string SoundScene(const SoundSetup& setup, const std::string& bankName) {
  const size_t n = setup.switchCounts.size();
  json list = json::array(), behaviours = json::array(), instruments = json::array();
  // The list, the behaviours and the instrument objects grow together, so index i means the same
  // instrument in the sound manager, the autoplay and the scene.
  for (size_t i = 0; i < n; ++i) {
    const std::string id = Idx(i);
    json switches = json::array();
    // A count of 0 leaves the array empty, matching the layer without a switch group in the bank.
    for (int v = 0; v < setup.switchCounts[i]; ++v) switches.push_back({{"group", "V" + id}, {"value", kVariation[v]}});
    list.push_back({{"id", "i" + id},
                    {"sceneObjectOfTheInstrument", "Instruments/Instr" + id},
                    {"nameEventUnMute", setup.tag + "On" + id},
                    {"nameEventMute", setup.tag + "Off" + id},
                    {"switches", switches},
                    {"rtpcId", "Meter" + id}});
    // The type depends on the position: index 4 is the drums and index 2 the bass. The autoplay
    // test counts on instrument 4 being the drums.
    behaviours.push_back({{"durationOn", json::array({4})},
                          {"durationOff", json::array()},
                          {"type", i == 4 ? "drums" : (i == 2 ? "bass" : "melody")}});
    // Instruments stand one unit apart from x = -2, and their colliders are 0.8 wide, so
    // neighbours leave a gap of 0.2 and a tap on one centre cannot hit the next.
    instruments.push_back(
        {{"name", "Instr" + id},
         {"position", {-2.0 + static_cast<double>(i), 0, 0}},
         {"components", json::array({{{"type", "MainInstrument"}},
                                     {{"type", "BoxCollider2D"}, {"size", {0.8, 0.8}}},
                                     {{"type", "SoundProbe"}, {"label", "i" + id}}})},
         {"children",
          json::array({{{"name", "Hidden"},
                        {"active", false},
                        {"components", json::array({{{"type", "SoundProbe"}, {"label", "i" + id + "-hidden"}}})}}})}});
  }
  json combis = json::array();
  // The bank has three voices, so the names wrap: the fourth combination, p = 3, uses Voice0
  // again.
  for (size_t p = 0; p < setup.voiceCombi.size(); ++p)
    combis.push_back(Combination(setup.voiceCombi[p], setup.tag + "Voice" + Idx(p % 3)));
  json soundManager = {{"type", "Sound_Manager"},
                       {"startEvent", setup.tag + "Play_Music"},
                       {"glitchAppearEvent", EventOr(setup.glitchAppearEvent, setup.tag + "Glitch_Appear")},
                       {"listInstru", list},
                       {"pauseEvent", EventOr(setup.pauseEvent, setup.tag + "Pause_All")},
                       {"resumeEvent", EventOr(setup.resumeEvent, setup.tag + "Resume_All")},
                       {"voiceCombi", combis},
                       {"stopEffet", setup.tag + "Stop_Effect"},
                       {"rainEvent", setup.tag + "Play_Rain"},
                       {"snowEvent", setup.tag + "Play_Snow"},
                       {"firstClickEvent", EventOr(setup.firstClickEvent, setup.tag + "First_Click")},
                       {"transitionInstrument", "TransitionInstr"},
                       {"combiForTransition", Combination(setup.transitionCombi, "")},
                       {"startTransition", setup.tag + "Start_Transition"},
                       {"endTransition", setup.tag + "End_Transition"},
                       {"playbackSpeed", "Speed"},
                       {"regularBeatEvent", EventOr(setup.regularBeat, setup.tag + "Tick")},
                       {"averageDelayBetweenEvent", setup.averageDelayBetweenEvent},
                       {"possibleOffset", {setup.offsetX, setup.offsetY}},
                       {"regularBeatEvent2", EventOr(setup.regularBeat2, setup.tag + "Tick2")},
                       {"averageDelayBetweenEvent2", setup.averageDelayBetweenEvent2},
                       {"bankToLoad", setup.bankToLoad.empty() ? bankName : setup.bankToLoad},
                       {"autoPlaying", setup.autoPlaying}};
  // The autoplay refuses a table with an instrument without variations (an error line, and it never
  // plays); the default table has one, for the tests of the instrument cycle. Such a scene has none.
  const bool autoPlayable =
      std::all_of(setup.switchCounts.begin(), setup.switchCounts.end(), [](int c) { return c > 0; });
  if (autoPlayable) soundManager["autoPlay"] = "AutoPlay";
  // The presets are empty objects; what the setup controls is how many slots there are.
  json presets = json::array();
  for (int p = 0; p < setup.presets; ++p) presets.push_back(json::object());
  json touchSwitches = json::array();
  for (int v = 0; v < setup.touchSwitches; ++v)
    touchSwitches.push_back({{"group", "T"}, {"value", std::string("t") + kVariation[v]}});
  json touch = {{"type", "TouchOnOff"},
                {"nameEventUnMute", setup.tag + "Touch_On"},
                {"nameEventMute", setup.tag + "Touch_Off"},
                {"switchs", touchSwitches},
                {"rtpcId", "TouchLevel"}};
  json touchComponents = json::array();
  // The renderer component and the key that refers to it must be chosen together: meshRdr goes
  // with a MeshRenderer, spriteRdr with a SpriteRenderer. The collider and the toggle are added
  // after either one.
  if (setup.touchOnMesh) {
    touch["meshRdr"] = "Touch";
    touchComponents.push_back({{"type", "MeshRenderer"}, {"material", "TouchMat"}});
  } else {
    touch["spriteRdr"] = "Touch";
    touchComponents.push_back({{"type", "SpriteRenderer"}, {"color", {0.2, 0.1, 0.3, 1}}});
  }
  touchComponents.push_back({{"type", "BoxCollider2D"}, {"size", {0.8, 0.8}}});
  touchComponents.push_back(touch);
  // The particle paths name the children declared at the end of this object, so renaming a child
  // means changing its path too.
  json weather = {
      {"name", "WeatherButton"},
      {"position", {0, -3, 0}},
      {"components",
       json::array({{{"type", "BoxCollider2D"}, {"size", {0.8, 0.8}}},
                    {{"type", "ParticleMaker"},
                     {"particleForEachState", {"WeatherButton/Rain", "WeatherButton/Snow", "WeatherButton/Spare"}}},
                    {{"type", "Effet"},
                     {"particleMaker", "WeatherButton"},
                     {"sprites", {"Sky1", "Sky2"}},
                     {"colorForEachEffect", {{1, 1, 1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}}}}})},
      {"children", json::array({{{"name", "Rain"}, {"components", json::array({{{"type", "ParticleSystem"}}})}},
                                {{"name", "Snow"}, {"components", json::array({{{"type", "ParticleSystem"}}})}},
                                {{"name", "Spare"}, {"components", json::array({{{"type", "ParticleSystem"}}})}}})}};
  json autoPlay = {{"type", "AutoPlay"}, {"behaviourForEach", behaviours}};
  json scene;
  scene["assets"] = {
      {"materials",
       json::array({{{"name", "TouchMat"}, {"shader", "sprite"}, {"properties", {{"_Color", {0.5, 0.25, 0, 1}}}}}})}};
  scene["objects"] = json::array({
      {{"name", "Main Camera"},
       {"position", {0, 0, -10}},
       {"components", json::array({{{"type", "Camera"}, {"isMain", true}},
                                   {{"type", "ApplyMatToScreen"}, {"targetEffect", presets}}})},
       {"children", json::array({{{"name", "GlitchCam"},
                                  {"components", json::array({{{"type", "Camera"}, {"depth", -1}, {"cullingMask", 512}},
                                                              {{"type", "ApplyGlitch"}}})}}})}},
      {{"name", "GameManager"},
       {"components", json::array({{{"type", "GameManager"},
                                    {"mainCamera", "Main Camera"},
                                    {"shaderHandler", "Main Camera"},
                                    {"glitchHandler", "Main Camera/GlitchCam"},
                                    {"nextScene", setup.nextScene}}})}},
      {{"name", "SoundManager"}, {"components", json::array({soundManager})}},
      {{"name", "Notif"}, {"components", json::array({{{"type", "NotifController"}}})}},
      {{"name", "Instruments"}, {"children", instruments}},
      {{"name", "TransitionInstr"},
       {"active", false},
       {"position", {0, -1.5, 0}},
       {"components", json::array({{{"type", "BoxCollider2D"}, {"size", {0.8, 0.8}}}, {{"type", "TransitionIntr"}}})}},
      weather,
      {{"name", "Sky1"}, {"components", json::array({{{"type", "SpriteRenderer"}}})}},
      {{"name", "Sky2"}, {"components", json::array({{{"type", "SpriteRenderer"}}})}},
      {{"name", "Touch"}, {"position", {0, 3, 0}}, {"components", touchComponents}},
  });
  if (autoPlayable) {  // after the sound manager, as in the compositions
    const json object = {{"name", "AutoPlay"}, {"components", json::array({autoPlay})}};
    // Offset 3 is the place right after Main Camera, GameManager and SoundManager. Adding or
    // moving an object among those three means adjusting it.
    scene["objects"].insert(scene["objects"].begin() + 3, object);
  }
  return scene.dump(1);
}

SoundTest::SoundTest() : OfflineAudioTest({.stamp = skytest::OfflineAudioOptions::Stamp::BeforeStep}) {}

void SoundTest::SetUp() {
  OfflineAudioTest::SetUp();
  // Root of the mean square over the samples of one frame, so 0.5 and -0.5 give 0.5. The sum is
  // kept in double to limit rounding, and the division needs at least one sample.
  onRendered = [this](const std::vector<float>& rendered) {
    double sum = 0;
    for (float v : rendered) sum += static_cast<double>(v) * v;
    frameRms.push_back(std::sqrt(sum / static_cast<double>(rendered.size())));
  };
}

// The bank file is always named after the scene. A bankToLoad in the setup changes only the name
// the scene asks for, so a test can request a bank that was not written.
void SoundTest::WriteCompo(const SoundSetup& setup, const std::string& name) {
  content.WriteFile("banks/" + name + "Bank.json", SoundBank(setup));
  content.WriteScene(name, SoundScene(setup, name + "Bank"));
}

void SoundTest::LoadCompo(const SoundSetup& setup, const std::string& name) {
  WriteCompo(setup, name);
  // A transition needs a composition to go to: unless the test wrote one, the same one, leading back.
  if (!setup.nextScene.empty() && !std::filesystem::exists(content.Root() + "/scenes/" + setup.nextScene + ".json")) {
    // The copy keeps the rest of the setup. With the default names, loading Compo also writes
    // SecondCompo, whose own next scene is FirstCompo.
    SoundSetup next = setup;
    next.nextScene = name == "SecondCompo" ? "SecondCompo" : "FirstCompo";  // scene names the game knows
    WriteCompo(next, setup.nextScene);
  }
  // Stamped before loading, so that trace lines written while the scene wakes already follow a
  // frame stamp.
  StampFrame();
  scene = Load(name);
  ASSERT_NE(scene, nullptr);
  Run();
}

void SoundTest::RunUntilReady() {
  // The limit of 1000 frames turns a start-up that never ends into a failed assertion instead of a
  // hang. An ASSERT returns from this helper alone; the calling test goes on.
  for (int i = 0; i < 1000 && gm().timerAtBeginning != 1.0f; ++i) Run();
  ASSERT_EQ(gm().timerAtBeginning, 1.0f);
}

void SoundTest::Tap(const std::string& path) {
  ASSERT_TRUE(sky::engine::TapObject(path)) << path;
  Run();
}

MainInstrument& SoundTest::controller(int i) {
  // Dereferences the lookup unchecked, which relies on SoundScene putting a MainInstrument on each
  // instrument object.
  return *instr(i).sceneObjectOfTheInstrument->FindComponent<MainInstrument>();
}

sky::Object* SoundTest::Find(const std::string& path) const {
  // The first loaded scene that has the path wins. Two generated scenes loaded together share
  // their paths, so the result then depends on the order of Loaded().
  for (sky::Scene* s : sky::Scenes::Loaded())
    if (sky::Object* o = s->Find(path)) return o;
  return nullptr;
}

std::vector<json> SoundTest::Ops(const std::string& op, size_t mark) const {
  std::vector<json> all = Trace(), out;
  // The mark is a position in the whole trace, not among the lines of this op. A mark equal to the
  // trace's length gives an empty result.
  for (size_t i = mark; i < all.size(); ++i)
    if (all[i]["op"] == op) out.push_back(all[i]);
  return out;
}

std::vector<std::string> SoundTest::Posts(size_t mark) const {
  std::vector<std::string> out;
  for (const json& j : Ops("post", mark)) out.push_back(j["event"].get<std::string>());
  return out;
}

std::vector<std::string> SoundTest::Switches(size_t mark) const {
  std::vector<std::string> out;
  for (const json& j : Ops("switch", mark))
    out.push_back(j["group"].get<std::string>() + "/" + j["value"].get<std::string>());
  return out;
}

int SoundTest::CountLogged(const std::string& text) const {
  int c = 0;
  // Counts messages at any level, and the text must match completely; part of a message does not
  // count.
  for (const auto& [level, t] : log) c += t == text;
  return c;
}

}  // namespace sndtest
