// Whole compositions, played headless by the real executable on its fixed step, with scripted taps:
// what the player hears and what the game asks of the audio engine. The expectations are read from
// the shipped scene and bank files (instruments, events, switch values, combinations, tempo), so the
// tests follow the content and fail when the content and the game stop fitting together.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "app/cli_support.h"
#include "common/required_tools.h"
#include "audio/audio_system.h"
#include "engine/gfx/png_io.h"

namespace {

using nlohmann::json;
using skytest::ReadFile;
using skytest::ReadLines;
using skytest::Skyloop;
using skytest::TempDir;

const std::string kContent = SKYLOOP_CONTENT_DIR;

json ReadJson(const std::string& file) { return json::parse(ReadFile(file)); }

/// The first component of `type` in the object tree below `o`, or null.
const json* FindComponent(const json& o, const std::string& type) {
  if (o.contains("components"))
    for (const json& c : o["components"])
      if (c.value("type", "") == type) return &c;
  if (o.contains("children"))
    for (const json& child : o["children"])
      if (const json* c = FindComponent(child, type)) return c;
  return nullptr;
}

const json& ComponentOf(const json& scene, const std::string& type) {
  for (const json& root : scene["objects"])
    if (const json* c = FindComponent(root, type)) return *c;
  throw std::runtime_error("no " + type + " in the scene");
}

/// The name of the object that carries `component`, or "".
std::string NameOfObjectWith(const json& scene, const json& component) {
  std::string name;
  std::function<void(const json&)> find = [&](const json& o) {
    if (o.contains("components"))
      for (const json& comp : o["components"])
        if (comp == component) name = o["name"];
    if (o.contains("children"))
      for (const json& child : o["children"]) find(child);
  };
  for (const json& root : scene["objects"]) find(root);
  return name;
}

/// What a composition's files say: its instruments and their sounds, its combinations, its tempo.
struct Composition {
  std::string scene;
  json soundManager;
  json gameManager;
  double beatSeconds = 0.5;
  double barSeconds = 2;
  double loopSeconds = 8;
  std::vector<std::string> tapNames;  // the object to tap for each instrument, in table order

  explicit Composition(const std::string& name) : scene(name) {
    const json s = ReadJson(kContent + "/scenes/" + name + ".json");
    soundManager = ComponentOf(s, "Sound_Manager");
    gameManager = ComponentOf(s, "GameManager");
    const json bank = ReadJson(kContent + "/banks/" + soundManager["bankToLoad"].get<std::string>() + ".json");
    const json& music = bank["music"].begin().value();
    beatSeconds = 60.0 / music["tempo"].get<double>();
    barSeconds = beatSeconds * music.value("beatsPerBar", 4);
    loopSeconds = barSeconds * music.value("lengthBars", 1);
    for (const json& instru : soundManager["listInstru"]) {
      const std::string path = instru["sceneObjectOfTheInstrument"];
      tapNames.push_back(path.substr(path.rfind('/') + 1));
    }
  }
  const json& Instru(size_t i) const { return soundManager["listInstru"][i]; }
  /// The first bar line heard after a post at game time t: the post reaches the mixer with the next
  /// frame's block, and a sound that waits for the bar starts on the first bar line from then on.
  double BarAfterPost(double t) const { return std::ceil((t + 1.0 / 60) / barSeconds - 1e-9) * barSeconds; }
  size_t Count() const { return soundManager["listInstru"].size(); }
  static int IndexOf(const json& pair) {  // "instr1" .. "instr5" name the table indices 0 .. 4
    return std::stoi(pair["instru"].get<std::string>().substr(5)) - 1;
  }
};

/// One headless run with scripted input; its log, audio trace and recorded audio.
struct Session {
  int code = -1;
  std::string out;
  std::vector<json> log;
  std::vector<json> trace;
  std::vector<int16_t> samples;  // interleaved
  int channels = 2;
  int rate = 48000;

  std::vector<std::string> Errors() const {
    std::vector<std::string> e;
    for (const json& l : log)
      if (l.value("level", "") == "error") e.push_back(l.value("text", ""));
    return e;
  }
  bool Logged(const std::string& text) const {
    for (const json& l : log)
      if (l.value("text", "") == text) return true;
    return false;
  }
  double LoggedAt(const std::string& text) const {
    for (const json& l : log)
      if (l.value("text", "") == text) return l["t"].get<double>();
    return -1;
  }
  std::vector<const json*> Ops(const std::string& op, const std::string& key, const std::string& value) const {
    std::vector<const json*> found;
    for (const json& t : trace)
      if (t.value("op", "") == op && t.contains(key) && t[key].is_string() && t[key] == value) found.push_back(&t);
    return found;
  }
  /// RMS of the recorded audio from t0 to t1 seconds, full scale 1.
  double Rms(double t0, double t1) const {
    const size_t a = static_cast<size_t>(t0 * rate) * channels, b = static_cast<size_t>(t1 * rate) * channels;
    if (b > samples.size() || a >= b) return -1;
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(b - a)) / 32768.0;
  }
  /// RMS from t0 to t1 seconds leaving out the `gaps` (pairs of start and end times).
  double RmsOutside(double t0, double t1, const std::vector<std::pair<double, double>>& gaps) const {
    double sum = 0;
    size_t n = 0;
    for (size_t f = static_cast<size_t>(t0 * rate); f < static_cast<size_t>(t1 * rate) && (f + 1) * channels <= samples.size(); ++f) {
      const double t = static_cast<double>(f) / rate;
      bool skip = false;
      for (const auto& [a, b] : gaps) skip = skip || (t >= a && t < b);
      if (skip) continue;
      for (int ch = 0; ch < channels; ++ch) {
        const double v = samples[f * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        sum += v * v;
      }
      n += static_cast<size_t>(channels);
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) / 32768.0 : -1;
  }
  /// Longest stretch from t0 to t1 seconds in which every 50 ms window stays below `floorDb` dBFS.
  double LongestQuiet(double t0, double t1, double floorDb = -50) const {
    const size_t window = static_cast<size_t>(rate / 20);
    const double floor = std::pow(10.0, floorDb / 20);
    double longest = 0, quietFrom = -1;
    for (double t = t0; t + 0.05 <= t1; t += 0.05) {
      const bool quiet = Rms(t, t + 0.05) < floor;
      if (quiet && quietFrom < 0) quietFrom = t;
      if (!quiet) quietFrom = -1;
      if (quietFrom >= 0) longest = std::max(longest, t + 0.05 - quietFrom);
    }
    (void)window;
    return longest;
  }
  int Peak() const {
    int p = 0;
    for (int16_t s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
  }
};

/// Reads a 16-bit PCM WAV file (the recorder's format).
bool ReadWav(const std::string& file, Session& run) {
  const std::string data = ReadFile(file);
  if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return false;
  size_t pos = 12;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16); };
  int bits = 0;
  while (pos + 8 <= data.size()) {
    const std::string id = data.substr(pos, 4);
    const uint32_t size = u32(pos + 4);
    if (id == "fmt ") {
      run.channels = u16(pos + 10);
      run.rate = static_cast<int>(u32(pos + 12));
      bits = u16(pos + 22);
    } else if (id == "data") {
      if (bits != 16) return false;
      const size_t n = std::min<size_t>(size, data.size() - pos - 8) / 2;
      run.samples.resize(n);
      for (size_t i = 0; i < n; ++i) run.samples[i] = static_cast<int16_t>(u16(pos + 8 + 2 * i));
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

/// `taps` name objects to tap; a name written "click NAME" clicks that UI button instead.
Session Play(const std::string& scene, const std::vector<std::pair<double, std::string>>& taps, double seconds) {
  TempDir d;
  {
    std::ofstream in(d / "in.txt");
    for (const auto& [t, name] : taps) in << t << (name.rfind("click ", 0) == 0 ? " " : " tap ") << name << "\n";
  }
  Session run;
  const skytest::Result r =
      Skyloop("--headless --no-draw --scene " + scene + " --seconds " + std::to_string(seconds) + " --seed 3 --input " +
              d / "in.txt" + " --log " + d / "log.jsonl" + " --audio-trace " + d / "trace.jsonl" + " --record " +
              d / "rec");
  run.code = r.code;
  run.out = r.out;
  run.log = ReadLines(d / "log.jsonl");
  run.trace = ReadLines(d / "trace.jsonl");
  EXPECT_TRUE(ReadWav(d / "rec/audio.wav", run)) << "no recording in " << d / "rec";
  return run;
}

/// Taps that bring each instrument of a combination to its required state, 0.3 s apart, from `start`.
std::vector<std::pair<double, std::string>> TapsFor(const Composition& c, const json& pairs, double start) {
  std::vector<std::pair<double, std::string>> taps;
  double t = start;
  for (const json& pair : pairs)
    for (int k = 0; k < pair["stateNeeded"].get<int>(); ++k, t += 0.3) taps.push_back({t, c.tapNames[Composition::IndexOf(pair)]});
  return taps;
}

// The scene opens for taps about 5 s after it starts (3 s hidden, 2 s through the glitch layer).
constexpr double kReady = 6.0;

/// An RMS (full scale 1) in dBFS.
double Db(double rms) { return 20 * std::log10(std::max(rms, 1e-9)); }

class CompositionScenario : public ::testing::TestWithParam<std::string> {};

TEST(ContentChecks, TheShippedContentPassesTheChecks) {
  const skytest::Result r = Skyloop("check");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("is fine"), std::string::npos) << r.out;
}

TEST_P(CompositionScenario, EachInstrumentSwitchesOnItsLayerAndTheMusicGrowsLouder) {
  const Composition c(GetParam());
  ASSERT_EQ(c.Count(), 5u);
  // One instrument per loop of the music, so every window hears whole loops.
  std::vector<std::pair<double, std::string>> taps{{1.0, c.tapNames[0]}};  // before the scene is ready
  for (size_t k = 0; k < c.Count(); ++k) taps.push_back({kReady + static_cast<double>(k) * c.loopSeconds, c.tapNames[k]});
  const Session run = Play(c.scene, taps, kReady + 5 * c.loopSeconds + 0.5);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front();

  for (size_t k = 0; k < c.Count(); ++k) {
    SCOPED_TRACE(c.tapNames[k]);
    const double tapAt = kReady + static_cast<double>(k) * c.loopSeconds;
    const auto unmutes = run.Ops("post", "event", c.Instru(k)["nameEventUnMute"]);
    ASSERT_EQ(unmutes.size(), 1u) << "one unmute per instrument, and none for the tap before the scene was ready";
    EXPECT_NEAR((*unmutes[0])["t"].get<double>(), tapAt, 0.05);
    const json& first = c.Instru(k)["switches"][0];
    bool switched = false;
    for (const json* s : run.Ops("switch", "group", first["group"]))
      switched = switched || ((*s)["value"] == first["value"] && std::abs((*s)["t"].get<double>() - tapAt) < 0.05);
    EXPECT_TRUE(switched) << "the tap selects the first variation " << first["value"];
  }

  // Each layer that joins makes the music measurably louder, averaged over a whole loop; before the
  // first, the composition's bed plays on its own. The taps meet a winning combination on the way,
  // whose phrase (and the music ducked under it) is left out of the measure, in every loop alike: from
  // the bar it is heard on to its end, and the ducking's release after it.
  std::vector<std::pair<double, double>> voices;
  for (const json& combi : c.soundManager["voiceCombi"])
    for (const json* post : run.Ops("post", "event", combi["eventToPlay"]))
      if ((*post)["callbacks"] == json::array({"end"}))
        for (const json* end : run.Ops("callback", "event", combi["eventToPlay"]))
          if ((*end)["playingId"] == (*post)["playingId"] && (*end)["kind"] == "end")
            for (int k = -static_cast<int>(c.Count()); k <= static_cast<int>(c.Count()); ++k) {
              // The same stretch of every loop, so that each loop is measured over the same bars.
              const double shift = k * c.loopSeconds;
              voices.push_back({c.BarAfterPost((*post)["t"].get<double>()) + shift,
                                (*end)["sampleTime"].get<double>() / run.rate + 1.0 + shift});
            }
  const double bed = run.Rms(kReady - 0.5, kReady);
  EXPECT_GT(bed, std::pow(10.0, -50.0 / 20)) << "the bed sounds before the first tap";
  double previous = -1;
  for (size_t k = 0; k < c.Count(); ++k) {
    const double t0 = kReady + static_cast<double>(k) * c.loopSeconds;
    const double rms = run.RmsOutside(t0 + 1.0, t0 + c.loopSeconds, voices);
    SCOPED_TRACE(std::to_string(k + 1) + " instruments, rms " + std::to_string(rms));
    if (k == 0) EXPECT_GT(rms, 1.5 * bed);
    else EXPECT_GT(rms, previous * 1.05);
    previous = rms;
  }
  EXPECT_LT(run.Peak(), 32000) << "the mix clips";
}

TEST_P(CompositionScenario, EveryWinningCombinationPlaysItsVoiceAtTheNextBeat) {
  const Composition c(GetParam());
  const json& combis = c.soundManager["voiceCombi"];
  ASSERT_GE(combis.size(), 2u);
  for (const json& combi : combis) {
    const std::string voice = combi["eventToPlay"];
    SCOPED_TRACE(voice);
    // The last tap lands 0.2 s after a beat, so the combination holds until the next one.
    auto taps = TapsFor(c, combi["instruAndStateNeeded"], kReady);
    const double lastBeat = std::ceil(taps.back().first / c.beatSeconds) * c.beatSeconds;
    const double shift = lastBeat + 0.2 - taps.back().first;
    for (auto& tap : taps) tap.first += shift;
    const double lastTap = taps.back().first;
    const Session run = Play(c.scene, taps, lastTap + 8);
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(run.Errors().empty()) << run.Errors().front();
    const auto posts = run.Ops("post", "event", voice);
    ASSERT_GE(posts.size(), 2u) << "the voice is posted twice, the second time for its end";
    const double at = (*posts[0])["t"].get<double>();
    EXPECT_GE(at, lastTap);
    EXPECT_LE(at, lastTap + c.beatSeconds) << "at the first beat after the combination is met";
    EXPECT_NEAR((*posts[1])["t"].get<double>(), at, 1e-9);
    EXPECT_EQ((*posts[1])["callbacks"], json::array({"end"}));
    EXPECT_TRUE(run.Logged("Post the event !"));
    bool ended = false;
    for (const json* e : run.Ops("callback", "event", voice)) ended = ended || (*e)["kind"] == "end";
    EXPECT_TRUE(ended) << "the voice reports its end";

    // The same taps with one more on the last instrument before the beat: the combination is met
    // and left again between two beats, so no voice; what the voice adds is then heard as the
    // difference between the two recordings.
    auto broken = taps;
    broken.push_back({lastTap + 0.1, taps.back().second});
    const Session control = Play(c.scene, broken, lastTap + 8);
    ASSERT_EQ(control.code, 0) << control.out;
    EXPECT_TRUE(control.Ops("post", "event", voice).empty()) << "a combination left before the beat plays no voice";
    // The phrase waits for the bar line and is heard from there, over the music ducked under it.
    const double heard = c.BarAfterPost(at);
    EXPECT_GT(run.Rms(heard + 0.1, heard + 1.5), 1.2 * control.Rms(heard + 0.1, heard + 1.5)) << "the voice is not heard";
  }
}

TEST_P(CompositionScenario, TheTransitionCombinationOpensTheWayToTheNextComposition) {
  const Composition c(GetParam());
  const std::string next = c.gameManager["nextScene"];
  const Composition n(next);
  auto taps = TapsFor(c, c.soundManager["combiForTransition"]["instruAndStateNeeded"], kReady + 0.5);
  const double unlockedAt = taps.back().first;
  taps.insert(taps.begin(), {kReady, "TransitionInstrument"});  // still hidden: nothing happens
  taps.push_back({unlockedAt + 1.0, "TransitionInstrument"});
  const Session run = Play(c.scene, taps, unlockedAt + 16);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front();

  const double launched = run.LoggedAt("here go the transition !");
  ASSERT_GT(launched, 0) << "the transition instrument did not open after the combination";
  EXPECT_NEAR(launched, unlockedAt + 1.0, 0.05);
  ASSERT_EQ(run.Ops("post", "event", c.soundManager["startTransition"]).size(), 1u);
  const auto loads = run.Ops("bank", "bank", n.soundManager["bankToLoad"]);
  ASSERT_FALSE(loads.empty()) << next << "'s bank was not loaded";
  EXPECT_EQ((*loads[0])["result"], "Success");
  const double loadedAt = (*loads[0])["t"].get<double>();
  EXPECT_GT(loadedAt, launched + 1.0) << "the next composition loads after the slow-down";
  bool started = false;
  for (const json* p : run.Ops("post", "event", n.soundManager["startEvent"]))
    started = started || (*p)["t"].get<double>() >= loadedAt;
  EXPECT_TRUE(started) << next << "'s music was not started";
  EXPECT_LT(run.Peak(), 32000) << "the mix clips";
  // From the first tap to the end, through the slow-down, the standstill and the next composition's
  // lead-in, the sound never drops below -50 dBFS for more than 1.5 s.
  EXPECT_LE(run.LongestQuiet(kReady + 0.5, unlockedAt + 16), 1.5);
  // The next composition plays its intro from the moment it starts to its opening, near the level of
  // the music with its instruments on (the full mix before the launch: both are mastered alike), and
  // the intro is gone a little after the opening, where only the bed waits for the first tap.
  double opened = -1;
  for (const json* p : run.Ops("post", "event", n.soundManager["glitchAppearEvent"]))
    if ((*p)["t"].get<double>() > loadedAt && opened < 0) opened = (*p)["t"].get<double>();
  ASSERT_GT(opened, loadedAt + 3) << next << " did not open after its lead-in";
  const double before = Db(run.Rms(launched - 4, launched - 0.1));
  const double intro = Db(run.Rms(loadedAt + 1, opened));
  EXPECT_GT(intro, before - 8) << "an intro " << before - intro << " dB under the music before the launch";
  EXPECT_LT(Db(run.Rms(opened + 3, opened + 5)), intro - 6) << "the intro sounds on after the opening";
}

TEST_P(CompositionScenario, TheWeatherButtonTheChimesAndThePauseButtonReachTheSound) {
  const Composition c(GetParam());
  const json& sm = c.soundManager;
  const json scene = ReadJson(kContent + "/scenes/" + c.scene + ".json");
  const json& toggle = ComponentOf(scene, "TouchOnOff");
  const std::string toggleName = NameOfObjectWith(scene, toggle);
  ASSERT_FALSE(toggleName.empty());

  const std::vector<std::pair<double, std::string>> taps{{1.0, "WeatherButton"},  // before the scene is ready: ignored
                                                         {kReady, "WeatherButton"},
                                                         {kReady + 2, "WeatherButton"},
                                                         {kReady + 4, "WeatherButton"},
                                                         {kReady + 5, toggleName},
                                                         {kReady + 6, "click PauseButton"},
                                                         {kReady + 6.5, "WeatherButton"},  // while paused: ignored
                                                         {kReady + 7, "click ResumeButton"}};
  const Session run = Play(c.scene, taps, kReady + 9);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front();
  auto times = [&](const json& event) {
    std::vector<double> t;
    for (const json* p : run.Ops("post", "event", event)) t.push_back(std::round((*p)["t"].get<double>() - kReady));
    return t;
  };
  EXPECT_EQ(times(sm["rainEvent"]), std::vector<double>({0}));
  EXPECT_EQ(times(sm["snowEvent"]), std::vector<double>({2}));
  EXPECT_EQ(times(sm["stopEffet"]), std::vector<double>({2, 4}));
  EXPECT_EQ(times(toggle["nameEventUnMute"]), std::vector<double>({5}));
  EXPECT_EQ(times(sm["pauseEvent"]), std::vector<double>({6}));
  // The trace counts game time, which stands still while paused: the resume comes a frame after the pause.
  EXPECT_EQ(times(sm["resumeEvent"]), std::vector<double>({6}));
  // The rain and the snow sound over the composition's bed while they are on, and stop with the stop
  // event: compared with the same session without the weather button, only the bed is left then.
  std::vector<std::pair<double, std::string>> calm;
  for (const auto& tap : taps)
    if (tap.second != "WeatherButton") calm.push_back(tap);
  const Session bed = Play(c.scene, calm, kReady + 9);
  EXPECT_GT(run.Rms(kReady + 0.5, kReady + 2), 1.5 * bed.Rms(kReady + 0.5, kReady + 2)) << "no rain";
  EXPECT_GT(run.Rms(kReady + 3, kReady + 4), 1.3 * bed.Rms(kReady + 3, kReady + 4)) << "no snow";
  EXPECT_LT(run.Rms(kReady + 4.9, kReady + 5), 1.1 * bed.Rms(kReady + 4.9, kReady + 5)) << "the snow goes on";
}

TEST_P(CompositionScenario, EveryThresholdReactionFiresInEachOfItsStatesInTwoMinutesOfAutoplay) {
  // A MusicalCancelAnimation fires ("Loop") when its instrument's level rises above the threshold of
  // its current layer; its armed flag drops in that frame. Every frame's dump shows the flag and layer.
  const json scene = ReadJson(kContent + "/scenes/" + GetParam() + ".json");
  std::map<std::string, size_t> states;  // object -> number of layers with a threshold
  std::function<void(const json&, const std::string&)> walk = [&](const json& o, const std::string& path) {
    const std::string p = path.empty() ? o["name"].get<std::string>() : path + "/" + o["name"].get<std::string>();
    if (o.contains("components"))
      for (const json& comp : o["components"])
        if (comp.value("type", "") == "MusicalCancelAnimation") states[p] = comp["seuilPerState"].size();
    if (o.contains("children"))
      for (const json& child : o["children"]) walk(child, p);
  };
  for (const json& root : scene["objects"]) walk(root, "");
  ASSERT_FALSE(states.empty());
  TempDir d;
  const skytest::Result r = Skyloop("--headless --no-draw --scene " + GetParam() + " --autoplay --seconds 125 --seed 3 " +
                                    "--dump " + d / "dump.jsonl" + " --dump-every 1 --dump-only MusicalCancelAnimation");
  ASSERT_EQ(r.code, 0) << r.out;
  std::map<std::string, std::map<int, int>> fires;
  std::map<std::string, bool> armed;
  for (const json& line : ReadLines(d / "dump.jsonl")) {
    const std::string o = line["object"];
    const bool can = line["fields"]["canDoIt"];
    if (armed.count(o) && armed[o] && !can) ++fires[o][line["fields"]["currentLayer"].get<int>()];
    armed[o] = can;
  }
  for (const auto& [object, layers] : states) {
    SCOPED_TRACE(object);
    // Layer 0 is the instrument switched off, whose level rests at the floor; every playing state fires.
    for (int layer = 1; layer < static_cast<int>(layers); ++layer)
      EXPECT_GT(fires[object][layer], 2) << "no Loop in state " << layer << " in two minutes of autoplay";
  }
}

// The stand-alone toggle has no gate: it answers while the scene is still appearing through the glitch
// layer and while the game is paused under its darkened screen. The weather button and the
// instruments keep theirs: those taps reach them and are ignored until the scene is ready and running.
TEST_P(CompositionScenario, TheToggleAnswersDuringTheCountdownAndWhilePausedAndTheGatedTapsWait) {
  const Composition c(GetParam());
  const json& sm = c.soundManager;
  const json scene = ReadJson(kContent + "/scenes/" + c.scene + ".json");
  const json& toggle = ComponentOf(scene, "TouchOnOff");
  const std::string toggleName = NameOfObjectWith(scene, toggle);
  ASSERT_FALSE(toggleName.empty());
  ASSERT_GE(toggle["switchs"].size(), 2u);
  // The objects are shown 3 s after the start and released from the glitch layer about 2 s later.
  const Session run = Play(c.scene,
                           {{3.5, toggleName},
                            {3.7, "WeatherButton"},
                            {3.9, c.tapNames[0]},
                            {kReady, "click PauseButton"},
                            {kReady + 0.5, toggleName},
                            {kReady + 0.7, "WeatherButton"},
                            {kReady + 0.9, c.tapNames[0]},
                            {kReady + 1.5, "click ResumeButton"},
                            {kReady + 2, "WeatherButton"}},
                           kReady + 3);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front();
  for (const json& l : run.log)
    EXPECT_NE(l.value("text", "").rfind("tap ", 0), 0u) << "a tap was dropped: " << l.value("text", "");

  const auto unmutes = run.Ops("post", "event", toggle["nameEventUnMute"]);
  ASSERT_EQ(unmutes.size(), 1u);
  EXPECT_NEAR((*unmutes[0])["t"].get<double>(), 3.5, 0.05) << "during the countdown";
  std::vector<std::string> variations;
  for (const json* s : run.Ops("switch", "group", toggle["switchs"][0]["group"])) variations.push_back((*s)["value"]);
  EXPECT_EQ(variations, (std::vector<std::string>{toggle["switchs"][0]["value"], toggle["switchs"][1]["value"]}))
      << "the second variation is chosen while paused";
  EXPECT_EQ(run.Ops("post", "event", sm["pauseEvent"]).size(), 1u);

  EXPECT_TRUE(run.Ops("post", "event", c.Instru(0)["nameEventUnMute"]).empty()) << "the instrument waits";
  EXPECT_EQ(run.Ops("post", "event", sm["rainEvent"]).size(), 1u) << "only the weather tap after the resume counts";
  EXPECT_TRUE(run.Ops("post", "event", sm["stopEffet"]).empty());
}

/// Mean chroma (max - min of r, g, b, 0..255) of a picture, and the picture itself.
struct Picture {
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  double Chroma() const {
    double sum = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
      sum += std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) - std::min({rgba[i], rgba[i + 1], rgba[i + 2]});
    return sum / static_cast<double>(rgba.size() / 4);
  }
  double MeanDifference(const Picture& o) const {
    double sum = 0;
    for (size_t i = 0; i < rgba.size() && i < o.rgba.size(); ++i) sum += std::abs(rgba[i] - o.rgba[i]);
    return sum / static_cast<double>(rgba.size());
  }
};

Picture Screenshot(const std::string& scene, const std::vector<std::string>& tapAtReady, double seconds) {
  TempDir d;
  {
    std::ofstream in(d / "in.txt");
    double t = kReady;
    for (const std::string& name : tapAtReady) in << (t += 0.1) << " tap " << name << "\n";
  }
  // A coarser fixed step keeps the drawing affordable; the game runs the same at any step.
  const skytest::Result r = Skyloop("--headless --scene " + scene + " --seconds " + std::to_string(seconds) +
                                    " --step 0.05 --input " + d / "in.txt" + " --screenshot " + d / "shot.png");
  EXPECT_EQ(r.code, 0) << r.out;
  Picture p;
  EXPECT_TRUE(sky::gfx::ReadPng(d / "shot.png", p.rgba, &p.width, &p.height)) << r.out;
  return p;
}

TEST(CityPicture, TheFirstCompositionsPictureGlowsWhenEveryInstrumentPlays) {
  const Composition c("FirstCompo");
  const Picture quiet = Screenshot(c.scene, {}, kReady + 4);
  const Picture playing = Screenshot(c.scene, c.tapNames, kReady + 4);
  ASSERT_EQ(quiet.width, playing.width);
  ASSERT_GT(quiet.width, 0);
  // The VHS filter at full strength, the coloured sky and the lit windows: a visibly more vivid
  // and different picture than the quiet city's.
  EXPECT_GT(playing.MeanDifference(quiet), 8.0);
  EXPECT_GT(playing.Chroma(), 1.2 * quiet.Chroma());
}

// ---- the spoken phrases ----------------------------------------------------------------------------

struct Phrase {
  std::string file;  // relative to the content folder
  int words = 0;
};

/// The phrases content/voices/voices.tsv lists: composition, file, ..., and the text in the last column.
std::vector<Phrase> ListedPhrases() {
  std::vector<Phrase> out;
  std::ifstream list(kContent + "/voices/voices.tsv");
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      cols.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (cols.size() < 3) throw std::runtime_error("voices.tsv: a line with fewer than 3 columns: " + line);
    Phrase p{"sounds/" + cols[0] + "/" + cols[1] + ".wav", 0};
    std::istringstream text(cols.back());
    for (std::string w; text >> w;) ++p.words;
    out.push_back(p);
  }
  return out;
}

/// What the game needs of a spoken phrase: a mono file at the audio engine's rate (so it loads without
/// resampling) holding audible words, whose spoken part lasts about what its words need at a speaking
/// pace (60 to 240 words a minute). The spoken part
/// is the stretch between the first and the last 20 ms window within 20 dB of the loudest one, so the
/// echo's quiet tail and any silence around the words do not count.
void ExpectSpokenPhrase(const std::string& path, int words) {
  SCOPED_TRACE(path);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << "missing or unreadable: " << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(std::max(info.channels, 1)));
  const sf_count_t got = sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, sky::audio::AudioConfig{}.sampleRate);
  ASSERT_GT(got, 0);
  ASSERT_GT(words, 0);

  const size_t window = static_cast<size_t>(info.samplerate) / 50;
  std::vector<double> rms;
  float peak = 0;
  for (size_t i = 0; i + window <= samples.size(); i += window) {
    double sum = 0;
    for (size_t k = i; k < i + window; ++k) {
      sum += double(samples[k]) * samples[k];
      peak = std::max(peak, std::fabs(samples[k]));
    }
    rms.push_back(std::sqrt(sum / double(window)));
  }
  EXPECT_GT(peak, 0.25f) << "the words are not audible (peak below -12 dBFS)";
  const double loudest = *std::max_element(rms.begin(), rms.end());
  size_t first = rms.size(), last = 0;
  for (size_t i = 0; i < rms.size(); ++i)
    if (rms[i] >= loudest * 0.1) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_LT(first, rms.size());
  const double spoken = double(last - first + 1) * 0.02;
  EXPECT_GE(spoken, words * 0.25) << "the words take " << spoken << " s, too short for " << words << " words";
  EXPECT_LE(spoken, words * 1.0) << "the words take " << spoken << " s, too long for " << words << " words";
}

TEST(VoicePhrases, EveryListedPhraseShipsAsAudibleWordsOfTheirLength) {
  const std::vector<Phrase> phrases = ListedPhrases();
  ASSERT_FALSE(phrases.empty());
  for (const Phrase& p : phrases) ExpectSpokenPhrase(kContent + "/" + p.file, p.words);
}

// The explicit command that speaks the list (`cmake --build build --target voices` runs it on the
// checkout) gives such files; here it speaks into a copy of the list only.
TEST(VoicePhrases, TheVoicesCommandSpeaksEveryListedPhrase) {
  SKYTEST_NEEDS_TOOL(skytest::HasCommand("text2wave") && skytest::HasCommand("sox") && skytest::HasCommand("python3"),
                     "festival (text2wave), sox or python3 is not installed");
  TempDir d;
  skytest::fs::create_directories(d.path / "voices");
  skytest::fs::copy_file(kContent + "/voices/voices.tsv", d / "voices/voices.tsv");
  skytest::fs::copy(kContent + "/banks", d.path / "banks");  // the phrases are cut to the banks' tempos
  const std::string script = std::string(SKYLOOP_SOURCE_DIR) + "/scripts/make-voices.sh";
  ASSERT_EQ(std::system((script + " " + d.path.string() + " >/dev/null").c_str()), 0);
  for (const Phrase& p : ListedPhrases()) ExpectSpokenPhrase(d / p.file, p.words);
}

TEST(VoicePhrases, EachLastsWholeBarsOfItsCompositionAndItsWordsStartAtOnce) {
  // A phrase starts on a bar line (its play action waits for the bar) and so ends on one; a repeat
  // then starts on a bar line too.
  int phrases = 0;
  for (const std::string compo : {"FirstCompo", "SecondCompo"}) {
    const Composition c(compo);
    const json bank = ReadJson(kContent + "/banks/" + c.soundManager["bankToLoad"].get<std::string>() + ".json");
    for (const json& combi : c.soundManager["voiceCombi"]) {
      const std::string event = combi["eventToPlay"];
      SCOPED_TRACE(event);
      const json& play = bank["events"][event][0];
      EXPECT_EQ(play.value("sync", ""), "bar");
      // Each combination speaks one of its takes, never the same twice in a row.
      ASSERT_EQ(play.value("action", ""), "playOneOf");
      EXPECT_GE(play["targets"].size(), 3u) << "takes to pick from";
      for (const json& take : play["targets"]) {
        SCOPED_TRACE(take.get<std::string>());
        const json& sound = bank["sounds"][take.get<std::string>()];
        Session wav;
        ASSERT_TRUE(ReadWav(kContent + "/sounds/" + sound["file"].get<std::string>(), wav));
        const double seconds = static_cast<double>(wav.samples.size()) / wav.channels / wav.rate;
        const double bars = seconds / c.barSeconds;
        EXPECT_GE(bars, 0.99);
        EXPECT_NEAR(bars * c.barSeconds * wav.rate, std::round(bars) * c.barSeconds * wav.rate, 1.0)
            << seconds << " s is not a whole number of bars of " << c.barSeconds << " s";
        // The words: the first 5 ms whose level is within 45 dB of the loudest 5 ms.
        const size_t window = static_cast<size_t>(wav.rate / 200) * static_cast<size_t>(wav.channels);
        std::vector<double> power;
        for (size_t i = 0; i + window <= wav.samples.size(); i += window) {
          double sum = 0;
          for (size_t k = i; k < i + window; ++k) sum += static_cast<double>(wav.samples[k]) * wav.samples[k];
          power.push_back(sum / static_cast<double>(window));
        }
        const double loudest = *std::max_element(power.begin(), power.end());
        size_t first = 0;
        while (first < power.size() && power[first] < loudest * std::pow(10.0, -4.5)) ++first;
        EXPECT_LE(static_cast<double>(first) * 0.005, 0.020) << "the words start late";
        ++phrases;
      }
    }
  }
  EXPECT_GE(phrases, 12);
}

INSTANTIATE_TEST_SUITE_P(Compositions, CompositionScenario, ::testing::Values("FirstCompo", "SecondCompo"),
                         [](const auto& info) { return info.param; });

}  // namespace
