/*
 * Builds a small composition as two JSON texts, a sound bank and a scene, then loads it in the
 * runtime and records what happens. Bank and scene refer to each other by name only, so both are
 * generated from the same setup and the same prefix. LoadCompo writes the files, steps one frame
 * and keeps the AutoPlay component, and the helpers that reach the engine or an instrument work
 * only after it. Observers installed in SetUp fill the log and the audio figures during each run.
 * The query helpers read the changes back out of the log text, so they depend on the wording of
 * the "Instr = " lines.
 */
#include "autoplay_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/engine_log.h"
#include "platform/object.h"
#include "platform/time.h"

namespace aptest {
using nlohmann::json;

namespace {
// Indexed by variation number with no bound check, so an entry of switchCounts may be at most 6.
const char* kVariationNames[] = {"a", "b", "c", "d", "e", "f"};
// General MIDI programs and keys that make each layer audible on its own.
const int kPrograms[] = {0, 48, 33, 81, 0};
// Read with the same index as kPrograms, the layer number modulo 5, so both tables need five
// entries and a sixth layer sounds like the first.
const int kKeys[] = {72, 67, 40, 76, 36};
}  // namespace

std::string CompoBank(const CompoSetup& setup, const std::string& prefix) {
  json bank;
  bank["format"] = 1;
  json groups = json::object(), sounds = json::object(), layers = json::array(), params = json::object(),
       events = json::object();
  const size_t n = setup.switchCounts.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    const int count = std::max(setup.switchCounts[i], 1);  // a switch group needs a value
    json values = json::array(), variations = json::object();
    for (int v = 0; v < count; ++v) {
      const std::string sound = prefix + "s" + id + kVariationNames[v];
      // The letter is both a value of the switch group and a key of the layer's variations; that
      // match is what lets a switch value pick a sound.
      values.push_back(kVariationNames[v]);
      const bool drums = setup.types[i] == "drums";
      json s = {{"type", "notes"}, {"lengthBeats", 4}};
      if (drums)
        s["percussion"] = true;
      else
        s["program"] = kPrograms[i % 5];
      // Each variation lies one semitone above the one before, so the variations of a layer render
      // differently. Layer 1, variation 2 gets keys 67 + 2 = 69 and 67 + 4 + 2 = 73; a drum layer
      // gets 36 + 2 = 38 and 38 + 2 = 40.
      s["notes"] = json::array({json::array({0, (drums ? 36 : kKeys[i % 5]) + v, 1}),
                                json::array({2, (drums ? 38 : kKeys[i % 5] + 4) + v, 1})});
      sounds[sound] = s;
      variations[kVariationNames[v]] = sound;
    }
    groups[prefix + "V" + id] = values;
    layers.push_back({{"name", prefix + "L" + id}, {"switchGroup", prefix + "V" + id}, {"variations", variations}});
    params[prefix + "Meter" + id] = {{"role", "meter"}, {"music", prefix + "Music"}, {"layer", prefix + "L" + id}};
    events[prefix + "On" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", prefix + "Music"}, {"layer", prefix + "L" + id}, {"to", 1}}});
    events[prefix + "Off" + id] =
        json::array({{{"action", "fadeLayer"}, {"music", prefix + "Music"}, {"layer", prefix + "L" + id}, {"to", 0}}});
  }
  // One short note serves the voice event and both transition events below.
  sounds[prefix + "voice"] = {{"type", "notes"}, {"program", 52}, {"notes", json::array({json::array({0, 60, 2})})}};
  bank["switchGroups"] = groups;
  bank["sounds"] = sounds;
  bank["music"] = {
      {prefix + "Music", {{"tempo", setup.tempo}, {"beatsPerBar", 4}, {"lengthBars", 1}, {"layers", layers}}}};
  params[prefix + "Speed"] = {{"role", "playbackSpeed"}};
  bank["parameters"] = params;
  events[prefix + "Play_Music"] = json::array({{{"action", "play"}, {"target", prefix + "Music"}}});
  events[prefix + "Voice"] = json::array({{{"action", "play"}, {"target", prefix + "voice"}}});
  events[prefix + "Transition_Start"] = json::array({{{"action", "play"}, {"target", prefix + "voice"}}});
  events[prefix + "Transition_End"] = json::array({{{"action", "play"}, {"target", prefix + "voice"}}});
  bank["events"] = events;
  return bank.dump(1);
}

// The types and durationOn lists are read at each index of switchCounts, so they need at least as
// many entries. The prefix must be the one given to CompoBank, or the event, group and meter names
// here match nothing in the bank.
std::string CompoScene(const CompoSetup& setup, const std::string& bankName, const std::string& prefix) {
  const size_t n = setup.switchCounts.size();
  json list = json::array(), behaviours = json::array(), instruments = json::array();
  for (size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    json switches = json::array();
    // Uses the raw count, unlike the bank: a count of 0 gives an instrument with no switches,
    // while its bank group still holds the value "a".
    for (int v = 0; v < setup.switchCounts[i]; ++v)
      switches.push_back({{"group", prefix + "V" + id}, {"value", kVariationNames[v]}});
    list.push_back({{"id", "i" + id},
                    {"sceneObjectOfTheInstrument", "Instruments/Instr" + id},
                    {"nameEventUnMute", prefix + "On" + id},
                    {"nameEventMute", prefix + "Off" + id},
                    {"switches", switches},
                    {"rtpcId", prefix + "Meter" + id}});
    behaviours.push_back(
        {{"durationOn", setup.durationOn[i]}, {"durationOff", json::array()}, {"type", setup.types[i]}});
    instruments.push_back({{"name", "Instr" + id}, {"components", json::array({{{"type", "MainInstrument"}}})}});
  }
  json combis = json::array();
  for (const auto& c : setup.voiceCombi) {
    json pairs = json::array();
    // The setup counts instruments from 0 but these names count from 1: the pair (2, 3) becomes
    // "instr3" in state 3.
    for (auto [instru, state] : c)
      pairs.push_back({{"instru", "instr" + std::to_string(instru + 1)}, {"stateNeeded", state}});
    combis.push_back({{"eventToPlay", prefix + "Voice"}, {"instruAndStateNeeded", pairs}});
  }
  json soundManager = {{"type", "Sound_Manager"},
                       {"startEvent", prefix + "Play_Music"},
                       {"listInstru", list},
                       {"voiceCombi", combis},
                       {"transitionInstrument", "TransitionInstr"},
                       {"startTransition", prefix + "Transition_Start"},
                       {"endTransition", prefix + "Transition_End"},
                       {"playbackSpeed", prefix + "Speed"},
                       {"bankToLoad", bankName},
                       {"autoPlaying", setup.autoPlaying},
                       {"autoPlay", "AutoPlay"}};
  // A transition combination that no test meets: instrument 1 in a state beyond its variations.
  soundManager["combiForTransition"] = {
      {"instruAndStateNeeded", json::array({{{"instru", "instr1"}, {"stateNeeded", 99}}})}};
  json autoPlay = {{"type", setup.autoPlayType},
                   {"compo2", setup.compo2},
                   {"timeToChangeCompo", setup.timeToChangeCompo},
                   {"behaviourForEach", behaviours},
                   {"offsetBeatweenChange", setup.offsetBeatweenChange},
                   {"randomMargeValue", json::array({setup.randomMargeX, setup.randomMargeY})}};
  // The compositor needs a preset per weight slot in use: 0, 1, one per voice from 2, the autoplay
  // flash (slot 4) and the transition's last slot.
  json presets = json::array();
  // With no combination this gives max(4, 1) + 2 = 6 presets; with five it gives max(4, 6) + 2 =
  // 8. The explicit size_t lets the literal 4 be compared with the size.
  const size_t slots = std::max<size_t>(4, setup.voiceCombi.size() + 1) + 2;
  for (size_t k = 0; k < slots; ++k) presets.push_back(json::object());
  json scene;
  // Objects find each other by these names: the path "Instruments/Instr0" in the instrument list
  // needs the parent "Instruments" and its child "Instr0", and LoadCompo looks up "AutoPlay".
  scene["objects"] = json::array({
      {{"name", "Main Camera"},
       {"position", {0, 0, -10}},
       {"components", json::array({{{"type", "Camera"}, {"isMain", true}},
                                   {{"type", "ApplyMatToScreen"}, {"targetEffect", presets}}})}},
      {{"name", "Glitch Camera"}, {"components", json::array({{{"type", "ApplyGlitch"}}})}},
      {{"name", "GameManager"},
       {"components", json::array({{{"type", "GameManager"},
                                    {"mainCamera", "Main Camera"},
                                    {"shaderHandler", "Main Camera"},
                                    {"glitchHandler", "Glitch Camera"},
                                    {"nextScene", setup.nextScene}}})}},
      {{"name", "SoundManager"}, {"components", json::array({soundManager})}},
      {{"name", "AutoPlay"}, {"components", json::array({autoPlay})}},
      {{"name", "Instruments"}, {"children", instruments}},
      {{"name", "TransitionInstr"}, {"active", false}},
  });
  return scene.dump(1);
}

AutoPlayTest::AutoPlayTest() : OfflineAudioTest({.trace = false}) {}

// The base set-up runs first, so the two callbacks are installed on top of whatever it prepares.
void AutoPlayTest::SetUp() {
  OfflineAudioTest::SetUp();
  onRendered = [this](const std::vector<float>& rendered) {
    float peak = 0;
    for (float v : rendered) {
      peak = std::max(peak, std::fabs(v));
      uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      // Folds the 32 bits of a sample in at one step rather than byte by byte, so the result
      // differs from a bytewise FNV-1a. Working on bits makes it exact: even 0.0 and -0.0 give
      // different hashes, and so does a change in the order of samples.
      audioHash = (audioHash ^ bits) * 1099511628211ull;
    }
    framePeaks.push_back(peak);
  };
  sky::engine::SetLogObserver([this](sky::LogLevel l, const std::string& t) {
    log.emplace_back(l, t);
    framedLog.emplace_back(sky::Time::Frame(), t);
  });
}

// The bank's file name and the bankName passed to the scene must both come from name + "Bank", and
// both texts take the prefix name + "_".
void AutoPlayTest::WriteCompo(const CompoSetup& setup, const std::string& name) {
  content.WriteFile("banks/" + name + "Bank.json", CompoBank(setup, name + "_"));
  content.WriteScene(name, CompoScene(setup, name + "Bank", name + "_"));
}

void AutoPlayTest::LoadCompo(const CompoSetup& setup, const std::string& name) {
  WriteCompo(setup, name);
  // A transition needs a composition to go to: unless the test wrote one, the same one, leading back.
  if (!setup.nextScene.empty() && !std::filesystem::exists(content.Root() + "/scenes/" + setup.nextScene + ".json")) {
    // For the default setup loaded as "Compo", this writes "SecondCompo" with "FirstCompo" as its
    // own next scene; "FirstCompo" is not written here. A test that wants a different second
    // composition calls WriteCompo before LoadCompo, and the existence check then keeps its file.
    CompoSetup next = setup;
    next.nextScene = name == "SecondCompo" ? "SecondCompo" : "FirstCompo";  // scene names the game knows
    WriteCompo(next, setup.nextScene);
  }
  sky::Scene* scene = Load(name);
  ASSERT_NE(scene, nullptr);
  Step();
  sky::Object* o = scene->Find("AutoPlay");
  ASSERT_NE(o, nullptr);
  autoPlay_ = o->FindComponent<AutoPlay>();
  ASSERT_TRUE(autoPlay_);
  // Shows the last log line as the reason for a failure; the empty check is needed because back()
  // on an empty log is undefined.
  ASSERT_TRUE(ap().DataUsable()) << (log.empty() ? "" : log.back().second);
}

// Sets exactly 1, the value RunFrames compares with. The slow motion value is left as it is.
void AutoPlayTest::MakeReady() { gm().timerAtBeginning = 1.0f; }

MainInstrument& AutoPlayTest::controller(int i) {
  return *instr(i).sceneObjectOfTheInstrument->FindComponent<MainInstrument>();
}

// Writes the fields only and logs no line itself, so Changes() does not show it. State 0 means
// off, any other value on.
void AutoPlayTest::SetState(int i, int state) {
  instr(i).on = state != 0;
  instr(i).currentState = state;
}

// A line "Instr = 4 with var = 2" yields (4, 2), and a switch-off yields v = 0. Both numbers must
// parse, so other lines that merely start with "Instr = " are dropped.
std::vector<std::pair<int, int>> AutoPlayTest::Changes() const {
  std::vector<std::pair<int, int>> out;
  for (const auto& [level, text] : log) {
    int i = 0, v = 0;
    if (text.rfind("Instr = ", 0) == 0 && std::sscanf(text.c_str(), "Instr = %d with var = %d", &i, &v) == 2)
      out.emplace_back(i, v);
  }
  return out;
}

int AutoPlayTest::CountLogged(const std::string& text) const {
  int n = 0;
  for (const auto& [level, t] : log) n += t == text;
  return n;
}

// A frame appears once per matching line, so it can repeat in the result.
std::vector<uint64_t> AutoPlayTest::FramesOf(const std::string& text, bool prefix) const {
  std::vector<uint64_t> out;
  for (const auto& [frame, t] : framedLog)
    if (prefix ? t.rfind(text, 0) == 0 : t == text) out.push_back(frame);
  return out;
}

void AutoPlayTest::RunFrames(int frames) {
  for (int k = 0; k < frames; ++k) {
    // The latch has to be read before the step, since afterwards only its new value is left. The
    // pointer is kept for comparison alone, because the step may replace the sound manager on a
    // scene change.
    const Sound_Manager* before = Sound_Manager::instance.Get();
    const bool latched = before && before->CallBackDone();
    Step();
    const Sound_Manager* after = Sound_Manager::instance.Get();
    // Clear before and set after counts as a callback; set before and after on the same manager is
    // the old one still latched. A different manager that is already set counts too, whatever the
    // previous one's latch was.
    if (!after || !after->CallBackDone() || (after == before && latched)) continue;
    const uint64_t frame = sky::Time::Frame() - 1;  // the frame just run
    processedFrames.push_back(frame);
    // Readiness is judged after the step, so a bar that itself starts the slow motion is in
    // processedFrames but not in countedFrames. Frame and clock are pushed together, which keeps
    // the two lists parallel.
    if (const GameManager* g = GameManager::instance.Get())
      if (g->timerAtBeginning == 1.0f && g->transitionOnSlowMo == 1.0f) {
        countedFrames.push_back(frame);
        countedClocks.push_back(sky::Time::GameClock());
      }
  }
}

std::vector<std::pair<int, int>> AutoPlayTest::ChangesIn(uint64_t frame) const {
  std::vector<std::pair<int, int>> out;
  for (const auto& [f, text] : framedLog) {
    int i = 0, v = 0;
    // No separate prefix test is needed, as sscanf matches the literal text from the first
    // character on.
    if (f == frame && std::sscanf(text.c_str(), "Instr = %d with var = %d", &i, &v) == 2) out.emplace_back(i, v);
  }
  return out;
}

std::vector<std::vector<std::pair<int, int>>> AutoPlayTest::DriveBars(int count, int framesBetween) {
  std::vector<std::vector<std::pair<int, int>>> out;
  for (int b = 0; b < count; ++b) {
    // Marks where this bar's changes begin. The slice is taken before the frames in between run,
    // and the mark is taken anew for the next bar, so changes logged during those frames belong to
    // no bar. Entry 0 of the result is the first bar driven.
    const size_t before = ChangeCount();
    Bar();
    const auto all = Changes();
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // With framesBetween at 0 no frame runs at all, so the bars share one frame number and one
    // game clock.
    if (framesBetween > 0) Step(framesBetween);
  }
  return out;
}

}  // namespace aptest
