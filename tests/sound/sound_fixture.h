#pragma once
// A small composition for the sound tests, generated in code: a bank with one music (one layer per
// instrument, each with its own switch group, unmute and mute events and a level meter), voices,
// pause and resume, periodic, first-click, appearance, transition and weather events and a touch
// object's events; and a scene with the game manager, the compositor, the sound manager, the
// autoplay engine, the instruments, the transition instrument, the weather button and a touch toggle.
// The real runtime and the real audio engine run it headless on the fixed step (common/offline_audio.h);
// the audio engine writes its trace, which the tests read, each frame's lines stamped before the frame.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "common/offline_audio.h"
#include "flow/game_manager.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace sndtest {

using Pairs = std::vector<std::pair<int, int>>;  // (instrument index, state needed)

struct SoundSetup {
  /// Switches per instrument; 0 gives an instrument with no variations.
  std::vector<int> switchCounts{3, 1, 0, 2, 3};
  std::vector<Pairs> voiceCombi;
  Pairs transitionCombi{{0, 99}};  // out of reach unless a test says otherwise
  bool pauseEvent = true, resumeEvent = true;
  bool firstClickEvent = true;
  bool glitchAppearEvent = true;
  bool regularBeat = true;
  int averageDelayBetweenEvent = 4;
  float offsetX = 0, offsetY = 0;
  bool regularBeat2 = false;
  int averageDelayBetweenEvent2 = 4;
  /// The bank named by the sound manager; empty: "<scene>Bank", which exists.
  std::string bankToLoad;
  bool autoPlaying = false;
  int tempo = 240;  // one beat per 15 frames
  int voiceBeats = 2;
  /// Non-empty: the voices share an exclusive group with this policy ("replace" or "keep").
  std::string voicePolicy;
  int presets = 6;  // compositor presets: slots 0, 1, two voices, autoplay flash, transition
  std::string nextScene = "SecondCompo";
  int touchSwitches = 2;
  bool touchOnMesh = false;
  /// Put before every event name: two banks loaded side by side cannot define the same event.
  std::string tag;
};

std::string SoundBank(const SoundSetup& setup);
std::string SoundScene(const SoundSetup& setup, const std::string& bankName);

class SoundTest : public skytest::OfflineAudioTest {
protected:
  SoundTest();
  void SetUp() override;

  /// Writes "<name>Bank" and the scene `name`, loads it (replacing) and runs one frame.
  void LoadCompo(const SoundSetup& setup, const std::string& name = "Compo");
  void WriteCompo(const SoundSetup& setup, const std::string& name);
  /// Runs frames; the trace is stamped with each frame's number.
  void Run(int frames = 1) { RunFrames(frames); }
  /// Runs until the start-up is over (the game manager's start timer is exactly 1).
  void RunUntilReady();
  /// Taps an object through the real picking path and runs the frame that delivers it.
  void Tap(const std::string& path);

  Sound_Manager& sm() { return *Sound_Manager::instance.Get(); }
  GameManager& gm() { return *GameManager::instance.Get(); }
  InstruData& instr(int i) { return *sm().listInstru[static_cast<size_t>(i)]; }
  MainInstrument& controller(int i);
  sky::Object* Find(const std::string& path) const;

  /// Number of trace lines so far; pass it to the queries below to look only at what came after.
  size_t Mark() const { return Trace().size(); }
  /// Names of the events posted since `mark`, in order.
  std::vector<std::string> Posts(size_t mark = 0) const;
  /// "group/value" of the switches set since `mark`, in order.
  std::vector<std::string> Switches(size_t mark = 0) const;
  /// Trace lines of op `op` since `mark`.
  std::vector<nlohmann::json> Ops(const std::string& op, size_t mark = 0) const;
  int CountLogged(const std::string& text) const;

  sky::Scene* scene = nullptr;
  /// RMS of the output rendered in each frame, both channels together.
  std::vector<double> frameRms;
};

}  // namespace sndtest
