#pragma once
// GameManager: supervises one composition scene. It opens the scene (lead-in, appearance through the
// glitch layer, ready), turns the number of instruments that are on into the compositor's intensity
// and the camera's movement layer, ramps the voice slots, pauses and resumes, shows the autoplay
// state, unlocks the transition instrument after a time-out, and runs the scene transition (the
// sending slow-down and load, the receiving fade).
//
// The start timer `timerAtBeginning` is below 0 during the lead-in, from 0 up to 1 while the objects
// appear, and exactly 1 once the scene is ready; other components compare it with 1 exactly.

#include <string>
#include <vector>

#include "platform/animation.h"
#include "platform/component.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "platform/routine.h"
#include "platform/scene.h"
#include "platform/ui.h"

class Sound_Manager;
class ApplyMatToScreen;
class ApplyGlitch;

class GameManager : public sky::Component {
  SKY_COMPONENT(GameManager)
public:
  /// The compositions, by the name of their scene.
  enum SceneName { FirstCompo = 0, SecondCompo = 1 };

  /// The manager of the composition that woke last.
  static sky::Ref<GameManager> instance;

  // ---- fields, in declaration order ----
  bool pause = false;
  sky::Ref<Sound_Manager> snd_mng;  // replaced by Sound_Manager::instance at start
  sky::Ref<sky::Camera> mainCamera;
  sky::Ref<sky::Animator> animatorMainCam;  // taken from mainCamera's object when empty
  sky::Ref<ApplyMatToScreen> shaderHandler;
  sky::Ref<ApplyGlitch> glitchHandler;
  sky::Ref<sky::Object> interactiveFolder;
  sky::Ref<sky::Object> decorFolder;

private:
  float targetLerpValue = 0;
  float currentLerpValue = 0;
  float speedForVoiceEffect = 0.5f;

public:
  // "Camera movement"
  float speed = 0.5f;               // intensity change per second of game time
  float animationMaxWeight = 0.3f;  // camera movement layer weight at intensity 1
  // "Transition : On"
  SceneName nextScene = SecondCompo;
  float transitionOnDuration = 1.5f;
  float transitionOnSlowMo = 1;  // 1 normal speed, 0 standstill; compared with 1 exactly
  // "Transition : Receive"
  float transitionRecDuration = 5;
  // "Apparition at start"
  float timerAtBeginning = -3;
  std::vector<sky::Ref<sky::Object>> allVisualInteractibleObject;
  // "Camera movement"
  bool onTransition = false;
  // "UI : Pause"
  sky::Ref<sky::Button> pauseBtn;
  sky::Ref<sky::Button> resumeBtn;
  sky::Ref<sky::Image> darkenScreen;
  // "UI : AutoPlay"
  sky::Ref<sky::Animator> autoPlayAnimation;
  sky::Ref<sky::Text> autoPlayText;
  std::string autoplayActivate = "AUTOPLAY_ACTIVATED";
  std::string autoplayDeactivate = "AUTOPLAY_DEACTIVATED";

private:
  float timerForAutoPlayText = -1;

public:
  int shaderIndex = 4;  // compositor slot flashed when autoplay is switched

  // ---- lifecycle ----
  void OnWake() override;
  void OnStart() override;
  void OnFrame() override;

  // ---- intensity, voice slots, pause, autoplay ----
  /// Sets the intensity target from the number of instruments on.
  void UpdateShaderIntensity(int numberCurrInstru, int numberMaxInstru);
  /// Starts goUp (on) or goDown (off) on slot numeroGlitch + 2.
  void VoiceGlitch(int numeroGlitch, bool on);
  /// Stepped routines ramping one compositor slot to 1 / to 0, 0.01 x speedForVoiceEffect per step,
  /// one step per 0.01 s wait. Start them with StartRoutine(goUp(i)).
  sky::Routine goUp(int index);
  sky::Routine goDown(int index);
  /// Toggles pause (the pause and resume buttons call it by name).
  void Pause();
  /// True when the game must pause on focus loss: the setting "AlwaysPlaying" is 0 or absent.
  static bool KeepPlaying();
  void AutoPlayButtonClick();
  void UpdateAutoPlayButton(bool show);
  void DisableAutoPlayText();

  // ---- scene transition ----
  /// Sending side: starts the slow-down and the load of `nextScene`.
  void LaunchTransition();
  /// The sending side's stepped routine: slow-down, capture, additive load, unload of the old scene.
  sky::Routine LoadNextScene();
  /// True when the next composition's scene file would load. When it would not, a transition must
  /// not start (it would slow the composition to a standstill with nothing to hand over to): the
  /// reason is logged once, as an error, and the composition plays on.
  bool NextSceneCanLoad();
  /// Receiving side, called when this manager wakes beside a previous composition.
  void StartTransition();
  /// Receiving side: the end of the receive fade.
  void TransitionFinish();

  // ---- read access for tests and dumps ----
  float TargetLerpValue() const { return targetLerpValue; }
  float CurrentLerpValue() const { return currentLerpValue; }
  float TimerForAutoPlayText() const { return timerForAutoPlayText; }

private:
  /// Writes one compositor weight slot; an index outside the list is ignored.
  void SetSlot(int index, float value);
  float GetSlot(int index) const;
  /// The weight list's last slot, or -1 when it is empty.
  int LastSlot() const;
  void ReceiveFadeStep(float t);
  sky::Animator* CameraAnimator();
  /// Ramps started so far per slot, rising and falling. A ramp ends when a ramp of the other
  /// direction starts on its slot after it: opposite ramps on one slot would otherwise cancel each
  /// other's steps and both run for ever, leaving the slot stuck (a voice that ends before its rise
  /// is over, or starts again while it falls). Ramps of the same direction still add up.
  std::vector<uint32_t> upRamps_, downRamps_;
  bool nextSceneFailureReported_ = false;
  uint32_t& RampCount(std::vector<uint32_t>& counts, int index);
};

/// The scene a `GameManager::SceneName` loads ("FirstCompo", "SecondCompo").
const char* SceneNameText(GameManager::SceneName s);

SKY_DEFINE_ENUM(GameManager::SceneName, {{"FirstCompo", 0}, {"SecondCompo", 1}})
