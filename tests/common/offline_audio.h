#pragma once
// The real audio engine beside the real runtime, as a headless run of the game has it: opened offline
// on the test's content folder, it renders 800 frames (1/60 s at 48 kHz) in frame step 5 of every
// runtime step and then delivers its callbacks. It can write its trace to a file that tests read back.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "common/engine_fixture.h"

namespace skytest {

/// How a fixture opens the offline engine.
struct OfflineAudioOptions {
  /// Write the audio trace to <content>/trace.jsonl.
  bool trace = true;
  /// Where trace lines get their frame number and game clock. AtRender: the audio step stamps the
  /// frame it renders, so what the game posts before it in a frame carries the previous frame's stamp.
  /// BeforeStep: RunFrames stamps each frame before stepping the runtime (and Step() does not stamp).
  enum class Stamp { AtRender, BeforeStep } stamp = Stamp::AtRender;
};

class OfflineAudioTest : public EngineTest {
protected:
  explicit OfflineAudioTest(OfflineAudioOptions options = {}) : options_(options) {}
  /// EngineTest's set-up, then opens the engine, makes it the game's audio and installs frame step 5.
  void SetUp() override;
  /// EngineTest's tear-down, then closes the engine.
  void TearDown() override;

  /// Runs `frames` runtime steps, stamping each first when the options say BeforeStep.
  void RunFrames(int frames = 1);
  /// Stamps the trace with the current frame and game clock (what the next posts will carry).
  void StampFrame();

  /// Every line of the audio trace so far (none when the trace is off).
  std::vector<nlohmann::json> Trace() const;
  /// Beat callbacks of the music delivered so far, from the trace.
  int CountBeats() const;
  /// Runs frames (as RunFrames does) until `n` more beat callbacks have been delivered; fails the test
  /// when they have not come within `framesPerBeat` frames per beat.
  void RunBeats(int n, int framesPerBeat = 100);

  sky::audio::AudioSystem audio;
  /// The frame step 5 renders into: 800 interleaved stereo frames.
  std::vector<float> scratch = std::vector<float>(2 * 800);
  std::string tracePath;
  /// Called with `scratch` after every render, before the callbacks are delivered.
  std::function<void(const std::vector<float>&)> onRendered;

private:
  OfflineAudioOptions options_;
};

}  // namespace skytest
