/*
 * Runs a composition's flow: the start timer, the screen effect weights, pause, autoplay and the
 * handover to the next composition. OnFrame advances the timers and the intensity ramp, while
 * routines move the voice slots and carry out the scene change. The weights live in the
 * compositor's lerpForTarget and are reached through SetSlot and GetSlot. In a handover two
 * managers are loaded at once: the old one slows down, captures its last frame and loads the new
 * scene, whose manager finds the old one through the shared instance, hides it and fades in.
 */
#include "flow/game_manager.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "flow/notif_controller.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/time.h"
#include "screen/apply_glitch.h"
#include "screen/apply_mat_to_screen.h"
#include "sound/sound_manager.h"

sky::Ref<GameManager> GameManager::instance;

// The state dump prints these fields under the names given here. The ramp counters and the failure
// flag are not registered, so they do not appear there.
SKY_DEFINE_COMPONENT(GameManager, sky::Component) {
  t.Field("pause", &GameManager::pause);
  t.Field("snd_mng", &GameManager::snd_mng);
  t.Field("mainCamera", &GameManager::mainCamera);
  t.Field("animatorMainCam", &GameManager::animatorMainCam);
  t.Field("shaderHandler", &GameManager::shaderHandler);
  t.Field("glitchHandler", &GameManager::glitchHandler);
  t.Field("interactiveFolder", &GameManager::interactiveFolder);
  t.Field("decorFolder", &GameManager::decorFolder);
  t.Private("targetLerpValue", &GameManager::targetLerpValue);
  t.Private("currentLerpValue", &GameManager::currentLerpValue);
  t.Private("speedForVoiceEffect", &GameManager::speedForVoiceEffect);
  t.Field("speed", &GameManager::speed);
  t.Field("animationMaxWeight", &GameManager::animationMaxWeight);
  t.Field("nextScene", &GameManager::nextScene);
  t.Field("transitionOnDuration", &GameManager::transitionOnDuration);
  t.Field("transitionOnSlowMo", &GameManager::transitionOnSlowMo);
  t.Field("transitionRecDuration", &GameManager::transitionRecDuration);
  t.Field("timerAtBeginning", &GameManager::timerAtBeginning);
  t.Field("allVisualInteractibleObject", &GameManager::allVisualInteractibleObject);
  t.Field("onTransition", &GameManager::onTransition);
  t.Field("pauseBtn", &GameManager::pauseBtn);
  t.Field("resumeBtn", &GameManager::resumeBtn);
  t.Field("darkenScreen", &GameManager::darkenScreen);
  t.Field("autoPlayAnimation", &GameManager::autoPlayAnimation);
  t.Field("autoPlayText", &GameManager::autoPlayText);
  t.Field("autoplayActivate", &GameManager::autoplayActivate);
  t.Field("autoplayDeactivate", &GameManager::autoplayDeactivate);
  t.Private("timerForAutoPlayText", &GameManager::timerForAutoPlayText);
  t.Field("shaderIndex", &GameManager::shaderIndex);

  t.Op("Pause", &GameManager::Pause);
  t.Op("AutoPlayButtonClick", &GameManager::AutoPlayButtonClick);
  t.Op("UpdateAutoPlayButton", &GameManager::UpdateAutoPlayButton);
  t.Op("DisableAutoPlayText", &GameManager::DisableAutoPlayText);
  t.Op("LaunchTransition", &GameManager::LaunchTransition);
  t.Op("StartTransition", &GameManager::StartTransition);
  t.Op("TransitionFinish", &GameManager::TransitionFinish);
}

namespace {
/// The platform's default text form of a number (that of a default output stream: up to six
/// significant digits, no trailing zeros).
std::string DefaultNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

/// sign() where the sign of 0 counts as +1.
float SignOf(float v) { return v >= 0 ? 1.0f : -1.0f; }

}  // namespace

// Any value other than FirstCompo gives "SecondCompo".
const char* SceneNameText(GameManager::SceneName s) {
  return s == GameManager::FirstCompo ? "FirstCompo" : "SecondCompo";
}

// ---- lifecycle ---------------------------------------------------------------------------------

void GameManager::OnWake() {
  // With no earlier manager this is a plain start. Another live one means that this scene was
  // loaded beside it, so this manager becomes the receiver of a transition.
  GameManager* previous = instance.Get();
  if (!previous || previous == this) {
    instance = this;
    sky::App::SetPhysicsStepping(false);
    sky::App::SetScreenSleepTimeout(sky::App::kNeverSleep);
    return;
  }
  // The previous composition is still loaded beside this one: hide it and receive from it.
  if (sky::Camera* cam = previous->mainCamera.Get()) cam->SetEnabled(false);
  if (sky::Object* decor = previous->decorFolder.Get()) decor->SetActive(false);
  if (sky::Object* interactive = previous->interactiveFolder.Get()) interactive->SetActive(false);
  // Scene files cannot share an asset, so the one transition material that both compositors use
  // is the sender's: the frame it captured lives there.
  ApplyMatToScreen* mine = shaderHandler.Get();
  ApplyMatToScreen* theirs = previous->shaderHandler.Get();
  if (mine && theirs && theirs->Transition_Mat) mine->Transition_Mat = theirs->Transition_Mat;
  // The old manager was reached through the local pointer above, so the shared instance can change
  // hands before the fade begins.
  instance = this;
  StartTransition();
}

void GameManager::OnStart() {
  // Replaces whatever the scene file set. The interactive objects are handed to the glitch layer
  // first and then hidden until the start timer reaches 0.
  snd_mng = Sound_Manager::instance;
  if (ApplyGlitch* g = glitchHandler.Get()) g->PutObjectInRender(allVisualInteractibleObject);
  for (const auto& ref : allVisualInteractibleObject)
    if (sky::Object* o = ref.Get()) o->SetActive(false);
}

void GameManager::OnFrame() {
  const float dt = sky::Time::DeltaTime();
  // Intensity ramp; nothing is written while the intensity sits on its target.
  if (currentLerpValue != targetLerpValue) {
    // The direction is noted before the step, and a changed sign afterwards means the step went
    // past the target. From 0.20 towards 0.25 with a step of 0.10, the value reaches 0.30, the
    // sign flips and it is set to 0.25. Without this it would swing around the target.
    const float s = SignOf(targetLerpValue - currentLerpValue);
    currentLerpValue += s * dt * speed;
    if (SignOf(targetLerpValue - currentLerpValue) != s) currentLerpValue = targetLerpValue;
    SetSlot(0, currentLerpValue);
    if (transitionOnSlowMo == 1.0f)
      if (sky::Animator* a = CameraAnimator()) a->SetLayerWeight(1, currentLerpValue * animationMaxWeight);
  }
  // Start timer.
  float t = timerAtBeginning;
  // The timer has three phases: below 0 it counts up in seconds to the start, from 0 to 1 it runs
  // at half speed while the objects are being revealed, and exactly 1 means finished.
  if (t < 0) {
    t += dt;
    timerAtBeginning = t;
    if (t >= 0) {
      // Only a receiving scene still has onTransition set here. Slot 0 served as the fade's blend,
      // so it is cleared once the compositor has left transition mode.
      if (onTransition) {
        TransitionFinish();
        SetSlot(0, 0);
      }
      if (ApplyGlitch* g = glitchHandler.Get()) g->on = true;
      for (const auto& ref : allVisualInteractibleObject)
        if (sky::Object* o = ref.Get()) o->SetActive(true);
      if (Sound_Manager* sm = snd_mng.Get()) sm->StartGlitchAppear();
    } else if (onTransition) {
      ReceiveFadeStep(t);
    }
  } else if (t != 1.0f) {
    // Half speed makes this phase last two seconds of game time. The value is then pinned to
    // exactly 1, which the test above relies on to stop.
    t += dt * 0.5f;
    timerAtBeginning = t;
    if (t >= 1.0f) {
      timerAtBeginning = 1.0f;
      if (ApplyGlitch* g = glitchHandler.Get()) g->ReleaseThem();
    }
  }
  // Autoplay message.
  if (timerForAutoPlayText > 0) {
    // Counts down the time set by UpdateAutoPlayButton and hides the label once, on the frame that
    // crosses 0.
    timerForAutoPlayText -= dt;
    if (timerForAutoPlayText <= 0) DisableAutoPlayText();
  }
  // Transition-instrument time-out, in every phase of the start timer.
  Sound_Manager* sm = snd_mng.Get();
  Sound_Manager* current = Sound_Manager::instance.Get();
  if (sm && current) {
    sky::Object* ti = sm->transitionInstrument.Get();
    // After more than 300 seconds of scene time since the last transition, an inactive transition
    // instrument is activated.
    if (ti && !ti->ActiveSelf() && sky::Time::SceneClock() - static_cast<double>(current->lastTransitionTime) > 300.0)
      sm->ActivateTransitionInstru();
  }
}

// ---- intensity and slots -----------------------------------------------------------------------

void GameManager::UpdateShaderIntensity(int numberCurrInstru, int numberMaxInstru) {
  if (!animatorMainCam)
    if (sky::Camera* cam = mainCamera.Get()) animatorMainCam = cam->GetObject().FindComponent<sky::Animator>();
  // With no instrument the target is 0; otherwise it runs from just above 0.25 up to 1. One of
  // four gives 0.25 * 0.75 + 0.25 = 0.4375, and four of four gives 1. The zero case also avoids a
  // division when both counts are 0.
  if (numberCurrInstru == 0)
    targetLerpValue = 0;
  else
    targetLerpValue = static_cast<float>(numberCurrInstru) / static_cast<float>(numberMaxInstru) * 0.75f + 0.25f;
}

// Voice n uses slot n + 2, because slots 0 and 1 are taken; voice 0 therefore drives slot 2.
void GameManager::VoiceGlitch(int numeroGlitch, bool on) {
  if (on)
    StartRoutine(goUp(numeroGlitch + 2));
  else
    StartRoutine(goDown(numeroGlitch + 2));
}

// Grows the list on demand with zeros. A later call may reallocate it, so the returned reference
// must not be kept.
uint32_t& GameManager::RampCount(std::vector<uint32_t>& counts, int index) {
  if (counts.size() <= static_cast<size_t>(index)) counts.resize(static_cast<size_t>(index) + 1, 0);
  return counts[static_cast<size_t>(index)];
}

// Raises a slot in small steps, one per 0.01 s wait, until it has passed 1, then pins it to 1. It
// starts from the slot's present value, so a rise that interrupts a fall continues without a jump.
sky::Routine GameManager::goUp(int index) {
  if (index < 0) co_return;
  // Counting this rise tells a running goDown on the same slot to stop at its next pass. The fall
  // count is noted so that this ramp can notice a later fall in the same way; otherwise the two
  // would pull against each other.
  ++RampCount(upRamps_, index);
  const uint32_t fallsBefore = RampCount(downRamps_, index);
  for (;;) {
    // A slot that does not exist ends the ramp (it would otherwise never reach its end).
    if (!shaderHandler || index < 0 || index >= static_cast<int>(shaderHandler->lerpForTarget.size())) co_return;
    if (RampCount(downRamps_, index) != fallsBefore) co_return;  // a later fall took the slot over
    float v = GetSlot(index);
    if (v <= 1.0f) {
      v += 0.01f * speedForVoiceEffect;
      SetSlot(index, v);
      co_await sky::WaitSeconds{0.01};
    } else {
      SetSlot(index, 1.0f);
      co_return;
    }
  }
}

// The mirror of goUp: it steps down until the value is below 0, then pins it to 0. It gives way to
// any rise started after it.
sky::Routine GameManager::goDown(int index) {
  if (index < 0) co_return;
  ++RampCount(downRamps_, index);
  const uint32_t risesBefore = RampCount(upRamps_, index);
  for (;;) {
    if (!shaderHandler || index < 0 || index >= static_cast<int>(shaderHandler->lerpForTarget.size())) co_return;
    if (RampCount(upRamps_, index) != risesBefore) co_return;  // a later rise took the slot over
    float v = GetSlot(index);
    if (v >= 0.0f) {
      v -= 0.01f * speedForVoiceEffect;
      SetSlot(index, v);
      co_await sky::WaitSeconds{0.01};
    } else {
      SetSlot(index, 0.0f);
      co_return;
    }
  }
}

// An index outside the list is ignored, so callers may pass LastSlot() even when it is -1.
void GameManager::SetSlot(int index, float value) {
  ApplyMatToScreen* sh = shaderHandler.Get();
  if (!sh || index < 0 || index >= static_cast<int>(sh->lerpForTarget.size())) return;
  sh->lerpForTarget[static_cast<size_t>(index)] = value;
}

float GameManager::GetSlot(int index) const {
  ApplyMatToScreen* sh = shaderHandler.Get();
  if (!sh || index < 0 || index >= static_cast<int>(sh->lerpForTarget.size())) return 0;
  return sh->lerpForTarget[static_cast<size_t>(index)];
}

// The last slot is kept for the outgoing transition. The result is -1 when there is no compositor
// or its list is empty.
int GameManager::LastSlot() const {
  ApplyMatToScreen* sh = shaderHandler.Get();
  return sh ? static_cast<int>(sh->lerpForTarget.size()) - 1 : -1;
}

sky::Animator* GameManager::CameraAnimator() {
  if (!animatorMainCam)
    if (sky::Camera* cam = mainCamera.Get()) animatorMainCam = cam->GetObject().FindComponent<sky::Animator>();
  return animatorMainCam.Get();
}

// ---- pause -------------------------------------------------------------------------------------

void GameManager::Pause() {
  if (NotifController* nc = sky::Scenes::FindInLoadedScenes<NotifController>())
    if (sky::Text* label = nc->debugText.Get()) label->text += "GM do pause " + DefaultNumber(sky::Time::RealTime());
  // The flag flips first, since the sound, both buttons, the dark overlay and the time scale are
  // all set from its new value.
  pause = !pause;
  if (Sound_Manager* sm = snd_mng.Get()) sm->Pause(pause);
  if (sky::Button* b = pauseBtn.Get()) b->GetObject().SetActive(!pause);
  if (sky::Button* b = resumeBtn.Get()) b->GetObject().SetActive(pause);
  if (sky::Image* img = darkenScreen.Get()) img->GetObject().SetActive(pause);
  sky::Time::SetTimeScale(pause ? 0.0f : 1.0f);
}

bool GameManager::KeepPlaying() { return sky::Settings::GetInt("AlwaysPlaying", 0) == 0; }

// ---- autoplay ----------------------------------------------------------------------------------

void GameManager::AutoPlayButtonClick() {
  if (Sound_Manager* sm = snd_mng.Get()) sm->autoPlaying = !sm->autoPlaying;
  UpdateAutoPlayButton(true);
}

// The animator is updated on every call, but the message and the screen flash appear only when
// show is true.
void GameManager::UpdateAutoPlayButton(bool show) {
  Sound_Manager* sm = snd_mng.Get();
  const bool playing = sm && sm->autoPlaying;
  if (sky::Animator* a = autoPlayAnimation.Get()) a->SetBool("AutoPlay", playing);
  if (!show) return;
  if (sky::Text* label = autoPlayText.Get()) {
    label->text = playing ? autoplayActivate : autoplayDeactivate;
    label->SetEnabled(true);
  }
  // OnFrame counts these 3 seconds down with the scaled delta time.
  timerForAutoPlayText = 3;
  // The slot jumps to full weight and goDown fades it out, giving a short flash.
  SetSlot(shaderIndex, 1.0f);
  StartRoutine(goDown(shaderIndex));
}

void GameManager::DisableAutoPlayText() {
  if (sky::Text* label = autoPlayText.Get()) label->SetEnabled(false);
}

// ---- scene transition --------------------------------------------------------------------------

bool GameManager::NextSceneCanLoad() {
  std::string why;
  if (sky::Scenes::CanLoad(SceneNameText(nextScene), &why)) return true;
  // The failure is logged once per manager, however often a transition is tried.
  if (!nextSceneFailureReported_) {
    nextSceneFailureReported_ = true;
    sky::LogError(std::string("Transition: the scene \"") + SceneNameText(nextScene) + "\" cannot be loaded (" + why +
                      "); the composition plays on",
                  ObjectPtr());
  }
  return false;
}

// The scene is tested before anything changes, so when it cannot be loaded the composition plays
// on untouched. Setting the target to 0 lets OnFrame fade the intensity out during the slow-down.
void GameManager::LaunchTransition() {
  if (!onTransition && !NextSceneCanLoad()) return;
  onTransition = true;
  StartRoutine(LoadNextScene());
  targetLerpValue = 0;
}

sky::Routine GameManager::LoadNextScene() {
  // Slow-down: one step per 0.1 s of game time, the first one at once.
  while (transitionOnSlowMo > 0) {
    // With a duration of 2 each step takes off 0.05, so about 20 steps of 0.1 s cover the two
    // seconds. The value is held at 0 so that the animator speed and the slot weight stay between
    // 0 and 1.
    transitionOnSlowMo += -0.1f / transitionOnDuration;
    if (transitionOnSlowMo < 0) transitionOnSlowMo = 0;
    if (sky::Animator* a = CameraAnimator()) a->speed = transitionOnSlowMo;
    SetSlot(LastSlot(), 1.0f - transitionOnSlowMo);
    if (Sound_Manager* sm = snd_mng.Get()) sm->TransitionSetValue(transitionOnSlowMo);
    co_await sky::WaitSeconds{0.1};
  }
  // Standstill: the sound ends, and the frame is captured once it has been drawn.
  if (Sound_Manager* sm = snd_mng.Get()) sm->TransitionFinish();
  // Capturing before the end of the frame could miss the final standstill image.
  co_await sky::EndOfFrame{};
  // Hand the captured frame to the transition material, which fades from it to the new scene.
  sky::TexturePtr frame = sky::Graphics::CaptureScreen();
  if (ApplyMatToScreen* sh = shaderHandler.Get())
    if (sh->Transition_Mat) sh->Transition_Mat->SetTexture("_LastFrame", frame);
  // Remember the scene now active (the one to unload) and load the next composition beside it.
  const sky::Ref<sky::Scene> remembered(sky::Scenes::Active());
  const sky::SceneLoadPtr load = sky::Scenes::Load(SceneNameText(nextScene), sky::LoadMode::Additive);
  // Poll the load; unload the old scene at the first poll that finds it done. A load that failed
  // has nothing to hand over to: the old scene stays, rather than leaving no scene at all.
  for (;;) {
    if (load->isDone) {
      if (load->failed) {
        sky::LogError(std::string("Transition: the scene \"") + SceneNameText(nextScene) +
                          "\" did not load; the current scene stays",
                      ObjectPtr());
        co_return;
      }
      // The routine returns straight after the unload and touches no member, because this manager
      // may belong to the scene being removed.
      sky::Scenes::Unload(remembered.Get());
      co_return;
    }
    co_await sky::WaitSeconds{0.1};
  }
}

// Lengthens the start countdown by the fade time and begins with slot 0 at full blend, so the
// first image is the captured frame. OnWake calls it on the receiving manager.
void GameManager::StartTransition() {
  onTransition = true;
  timerAtBeginning -= transitionRecDuration;
  SetSlot(0, 1.0f);
  // The compositor's own switch: transition material, slot 0 as the blend.
  if (ApplyMatToScreen* sh = shaderHandler.Get()) sh->StartTransitionGlitch();
}

void GameManager::TransitionFinish() {
  onTransition = false;
  if (ApplyMatToScreen* sh = shaderHandler.Get()) sh->EndTransitionGlitch();
}

// The fade ends one second before the start timer reaches 0. With a duration of 2 and a timer that
// began at -1, t runs from -3: the blend is 1 there, 0.5 at -2 and 0 from -1 on, where the clamp
// holds it.
void GameManager::ReceiveFadeStep(float t) { SetSlot(0, std::clamp(-(t + 1.0f) / transitionRecDuration, 0.0f, 1.0f)); }
