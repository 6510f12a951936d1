#pragma once
// Small compositions for the flow tests: a game manager with its compositor, glitch layer, buttons,
// darkening image, autoplay button and message, a sound manager with a few instruments, a focus
// handler, the interactive and decor folders and the inactive transition instrument. The real
// runtime and the real audio engine run them headless on the fixed step (common/offline_audio.h); the
// audio engine writes a trace, each line stamped in the audio step with the frame it renders.

#include <string>
#include <utility>
#include <vector>

#include "common/offline_audio.h"
#include "flow/game_manager.h"
#include "flow/notif_controller.h"
#include "platform/math.h"
#include "screen/apply_glitch.h"
#include "screen/apply_mat_to_screen.h"
#include "sound/sound_manager.h"

namespace flowtest {

/// What a generated composition holds.
struct Compo {
  std::string nextScene = "SecondCompo";
  int instruments = 2;
  int tempo = 120;
  /// Camera background and the colour of the instruments' quads, so frames tell the scenes apart.
  sky::Color background{0.8f, 0.1f, 0.1f, 1};
  sky::Color objectColor{0.1f, 0.9f, 0.2f, 1};
  bool notifController = true;
  bool pauseEvents = true;
  /// Leave `animatorMainCam` empty, so the manager takes the camera's controller itself.
  bool cameraAnimatorFromCamera = false;
  /// Transition combination: instrument 0 in this state (99: never met).
  int transitionState = 99;
  /// The transition material's shader, or "" for no transition material.
  std::string transitionShader = "transition";
  /// The VHS material's shader, or "" to copy the camera image unchanged in VHS mode.
  std::string vhsShader = "";
  /// Put the camera with the compositor after the managers in the scene, so it wakes after them.
  bool compositorLast = false;
  int presets = 6;
  /// Prefix of every name in the bank (banks loaded side by side must not share a name); set to
  /// "<scene>." by WriteCompo.
  std::string prefix;  // weight slots: 0, 1, voices 2 and 3, shaderIndex 4, the last for the transition
};

std::string CompoBank(const Compo& c);
std::string CompoScene(const Compo& c, const std::string& bankName);

class FlowTest : public skytest::OfflineAudioTest {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Writes scenes/<name>.json and banks/<name>Bank.json.
  void WriteCompo(const std::string& name, const Compo& c = {});
  /// Writes and loads a composition (replacing every scene), then runs one frame so that every
  /// component has woken and started.
  sky::Scene* LoadCompo(const std::string& name, const Compo& c = {});
  /// Runs frames until `done()` holds after a frame, at most `maxFrames`; returns the frames run.
  template <class F>
  int StepUntil(F&& done, int maxFrames) {
    for (int i = 1; i <= maxFrames; ++i) {
      Step();
      if (done()) return i;
    }
    return -1;
  }
  /// Runs the start-up of the current composition to its end (timer exactly 1).
  void RunToReady();

  GameManager& gm() { return *GameManager::instance.Get(); }
  Sound_Manager& sm() { return *Sound_Manager::instance.Get(); }
  ApplyMatToScreen& screen() { return *gm().shaderHandler.Get(); }
  std::vector<float>& slots() { return screen().lerpForTarget; }
  /// An object of the newest composition, by path.
  sky::Object* Find(const std::string& path);
  /// The global value of the current sound manager's playback-speed parameter.
  float PlaybackSpeed();

  /// Events posted so far (from the audio trace), in order, without their composition's prefix.
  std::vector<std::string> Posted();
  int CountPosted(const std::string& event);
  int CountLogged(const std::string& text, bool prefix = false) const;
  /// Frames at which a log line equal to (or starting with) `text` was written.
  std::vector<uint64_t> FramesOf(const std::string& text, bool prefix = false) const;

  std::vector<std::pair<uint64_t, std::string>> framedLog;
};

}  // namespace flowtest
