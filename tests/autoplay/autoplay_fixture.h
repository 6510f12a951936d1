#pragma once
// A small composition for the autoplay tests: a bank with one music of five layers (each with its own
// switch group of variations, an unmute and a mute event and a level meter) and a scene with the
// game manager, the sound manager, the autoplay object and one instrument controller per layer. The
// real runtime and the real audio engine run it headless on the fixed step (common/offline_audio.h),
// without a trace.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "autoplay/auto_play.h"
#include "autoplay/auto_play_compo2.h"
#include "common/offline_audio.h"
#include "flow/game_manager.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace aptest {

/// What the generated scene holds. The defaults are a first composition: five instruments with three
/// variations each, drums at index 4 and bass at index 2, as in the game's scenes.
struct CompoSetup {
  std::vector<int> switchCounts{3, 3, 3, 3, 3};
  std::vector<std::string> types{"melody", "melody", "bass", "melody", "drums"};
  std::vector<std::vector<int>> durationOn{{4}, {4, 8}, {4}, {2, 6}, {4}};
  bool compo2 = false;
  std::string autoPlayType = "AutoPlay";
  int offsetBeatweenChange = 4;
  float randomMargeX = 1, randomMargeY = 1;
  float timeToChangeCompo = 600;
  /// Each combination: (instrument, state) pairs.
  std::vector<std::vector<std::pair<int, int>>> voiceCombi;
  bool autoPlaying = false;
  /// Music tempo in beats per minute (one beat callback per beat).
  int tempo = 240;
  std::string nextScene = "SecondCompo";
};

/// The scene file of a composition, with its bank `bankName`; every audio name starts with `prefix`.
std::string CompoScene(const CompoSetup& setup, const std::string& bankName, const std::string& prefix);
/// The bank file of a composition. Names are unique to a bank in the audio engine, so every name
/// starts with `prefix` and two compositions can be loaded side by side.
std::string CompoBank(const CompoSetup& setup, const std::string& prefix);

class AutoPlayTest : public skytest::OfflineAudioTest {
protected:
  AutoPlayTest();
  void SetUp() override;

  /// Writes the bank and the scene "Compo" (or `name`) and loads it; then runs one frame so that
  /// every component has woken and started.
  void LoadCompo(const CompoSetup& setup, const std::string& name = "Compo");
  /// Writes a composition without loading it (the next scene of a transition).
  void WriteCompo(const CompoSetup& setup, const std::string& name);
  /// Ends the start-up at once: the scene is ready, as if its start timer had run out.
  void MakeReady();

  AutoPlay& ap() { return *autoPlay_.Get(); }
  Sound_Manager& sm() { return *Sound_Manager::instance.Get(); }
  GameManager& gm() { return *GameManager::instance.Get(); }
  const AutoPlay::InstruList& table() { return sm().listInstru; }
  InstruData& instr(int i) { return *sm().listInstru[static_cast<size_t>(i)]; }
  MainInstrument& controller(int i);
  /// Sets an instrument's state directly, as a finished sequence of taps would have left it.
  void SetState(int i, int state);
  /// Runs one bar of the engine with the scene's table.
  void Bar() { ap().BarCall(table(), sm().NumberInstruOn()); }

  /// The "Instr = i with var = v ..." lines logged so far, as (i, v), in order.
  std::vector<std::pair<int, int>> Changes() const;
  /// Log lines of any level equal to `text`.
  int CountLogged(const std::string& text) const;
  /// Frames at which a log line equal to (or, with `prefix`, starting with) `text` was written.
  std::vector<uint64_t> FramesOf(const std::string& text, bool prefix = false) const;

  /// Steps the runtime `frames` times, one frame at a time, and notes each frame in which the
  /// current sound manager processed a music callback (its beat latch went from clear to set; the
  /// latch clears 0.1 s after each processed callback, well before the next beat at these tempos).
  void RunFrames(int frames);
  /// Frames, noted by RunFrames, in which a callback was processed.
  std::vector<uint64_t> processedFrames;
  /// Those of `processedFrames` at the end of which the scene was ready and at normal speed: the
  /// bars that the engine counts.
  std::vector<uint64_t> countedFrames;
  /// The game clock of each of `countedFrames`.
  std::vector<double> countedClocks;
  /// The changes logged in frame `frame`, as (i, v), in order.
  std::vector<std::pair<int, int>> ChangesIn(uint64_t frame) const;

  /// Drives `count` bars straight through BarCall, each followed by `framesBetween` frames of the
  /// runtime (autoplay stays off in the sound manager, so only these calls count), and returns the
  /// changes that each bar made.
  std::vector<std::vector<std::pair<int, int>>> DriveBars(int count, int framesBetween = 0);
  /// The number of changes logged so far.
  size_t ChangeCount() const { return Changes().size(); }

  /// The loudest sample of each frame's rendered audio, from the first frame on.
  std::vector<float> framePeaks;
  /// A hash of every rendered sample (FNV-1a over their bits): equal runs render equal audio.
  uint64_t audioHash = 1469598103934665603ull;
  /// (frame, text) of every log line.
  std::vector<std::pair<uint64_t, std::string>> framedLog;

private:
  sky::Ref<AutoPlay> autoPlay_;
};

}  // namespace aptest
