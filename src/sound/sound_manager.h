#pragma once
// Sound_Manager: the one component of a composition scene that speaks to the audio engine about the
// instruments. It owns the instrument table, loads the bank and starts the music when it wakes,
// switches instruments on, through their variations and off, reports how many are on, refreshes the
// level parameters, and does the beat work (voices, autoplay, periodic events). It also holds the
// sound side of the transition and of the weather button.
//
// Every post, switch and parameter query goes through this component's own scene object.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/component.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"

class AutoPlay;
class GameManager;
class MainInstrument;

/// A record with no fields: the separator line between two groups of an instrument's fields.
struct SpaceFalse {
  SKY_TYPE(SpaceFalse)
};

/// One instrument's record in `Sound_Manager::listInstru`. Shared, never copied: the instrument's
/// controller and its reactions hold the very same object (`std::shared_ptr`).
///
/// State encoding: off is (`on` false, `currentState` 0); on with variation k of `switches` selected
/// is (true, k + 1).
struct InstruData {
  SKY_TYPE(InstruData)
public:
  std::string id;  // a name; nothing reads it
  sky::Ref<sky::Object> sceneObjectOfTheInstrument;
  sky::SoundEventRef nameEventUnMute;
  sky::SoundEventRef nameEventMute;
  std::vector<sky::SwitchRef> switches;  // element k is variation k
  sky::ParameterRef rtpcId;              // the layer's level, -48 (silent) .. 0 (full)
  bool on = false;
  int currentState = 0;
  float rtpcValue = -48;
  /// Registered under the name "__________________________________" (34 underscores); a C++ name
  /// that starts with two underscores is reserved, so the member itself is spelt differently.
  SpaceFalse separator;
};

/// Callback kinds as a scene field holds them (a set of names). The enumerator values are the bit
/// positions of `sky::CallbackKind`, so `FlagSet::bits` is the platform's bit set as it is.
enum class SoundCallbackKind { MusicBeat = 0, MusicBar = 1, EndOfEvent = 2 };
using SoundCallbackKinds = sky::FlagSet<SoundCallbackKind>;

/// The audio-engine object id of a scene object (its generational handle, never 0).
sky::AudioObjectId AudioObjectOf(const sky::Object& object);

class Sound_Manager : public sky::Component {
  SKY_COMPONENT(Sound_Manager)
public:
  /// An instrument by its index in `listInstru`.
  enum InstruPossible { instr1 = 0, instr2 = 1, instr3 = 2, instr4 = 3, instr5 = 4 };
  /// The five instrument indices of the first composition; nothing refers to it.
  enum InstruCompo1 { pianovintage = 0, mid = 1, low = 2, aeri = 3, kick = 4 };

  /// A winning combination: met when every instrument named in `instruAndStateNeeded` is in the
  /// state asked for (an empty list is always met).
  struct CombinaisonGagnante {
    struct InstruEtNum {
      SKY_TYPE(InstruEtNum)
    public:
      InstruPossible instru = instr1;
      int stateNeeded = 1;  // 0 = off
    };

    SKY_TYPE(CombinaisonGagnante)
  public:
    bool onPlay = false;  // voice: playing; transition combination: unlocked
    sky::SoundEventRef eventToPlay;
    std::vector<InstruEtNum> instruAndStateNeeded;
  };

  /// The sound manager that woke last; empty (or destroyed) before the first one wakes.
  static sky::Ref<Sound_Manager> instance;

  // ---- fields, in declaration order ----
  sky::SoundEventRef startEvent;
  sky::SoundEventRef glitchAppearEvent;
  std::vector<std::shared_ptr<InstruData>> listInstru;

private:
  int numberInstruOn = 0;

public:
  // "Pause"
  sky::SoundEventRef pauseEvent;
  sky::SoundEventRef resumeEvent;
  // "Voice"
  std::vector<CombinaisonGagnante> voiceCombi;

private:
  int currentVoice = -1;
  int numberOfEndToIgnore = 0;

public:
  SoundCallbackKinds callBackToSeek{1u << static_cast<uint32_t>(SoundCallbackKind::MusicBeat)};
  SoundCallbackKinds callBackForVoiceEnd{1u << static_cast<uint32_t>(SoundCallbackKind::EndOfEvent)};
  // "Effect list"
  sky::SoundEventRef stopEffet;
  sky::SoundEventRef rainEvent;
  sky::SoundEventRef snowEvent;
  int stateEffect = 0;  // hidden in the editor
  sky::SoundEventRef firstClickEvent;
  // "Transition"
  sky::Ref<sky::Object> transitionInstrument;
  CombinaisonGagnante combiForTransition;
  sky::SoundEventRef startTransition;
  sky::SoundEventRef endTransition;
  bool onTransition = false;
  sky::ParameterRef playbackSpeed;
  // "Event every X beat"
  sky::SoundEventRef regularBeatEvent;
  int averageDelayBetweenEvent = 4;
  sky::Vec2 possibleOffset{0, 0};

private:
  int currentBeat = 0;
  int nextBeat = 4;

public:
  // "Event every X beat 2"
  sky::SoundEventRef regularBeatEvent2;
  int averageDelayBetweenEvent2 = 4;
  sky::Vec2 possibleOffset2{0, 0};

private:
  int currentBeat2 = 0;
  int nextBeat2 = 4;

public:
  // "Bank"
  sky::BankRef bankToLoad;

private:
  sky::BankRef bankToUnload;
  bool firstClick = true;

public:
  // "Autoplay"
  bool autoPlaying = false;
  sky::Ref<AutoPlay> autoPlay;

private:
  bool callBackDone = false;

public:
  float lastTransitionTime = 0;  // game clock (scaled seconds since start) of the last launch

  // ---- lifecycle ----
  void OnWake() override;

  // ---- instruments (indices are positions in listInstru) ----
  /// First-unmute work, posts the layer's unmute event, counts +1 and reports the count.
  void UnMute(int indexForSoundManager);
  /// Posts the layer's mute event, counts -1, reports the count when `updateShader`.
  void Mute(int indexForSoundManager, bool updateShader);
  /// Selects the variation after the current state, then runs the transition check.
  void Switch(int indexForSoundManager);
  /// Selects variation `variationIndex` (state variationIndex + 1), then runs the transition check.
  void Switch(int instrumentIndexForSoundManager, int variationIndex);
  /// Queries the layer's level into the record's `rtpcValue`. Per frame; allocates nothing.
  void UpdateRTPCValue(int index);
  /// The table record itself (no copy).
  const std::shared_ptr<InstruData>& getData(int index) const;

  /// Pauses (true) or resumes (false) the sound; mutes every layer when the pause events are missing.
  void Pause(bool pause);
  /// Posts the appearance sound and puts the playback speed back to 1.
  void StartGlitchAppear();
  /// The music callback (a beat by default). Its argument is not read.
  void CallBackFunction(const sky::AudioCallbackInfo& info);
  /// Clears the beat latch; called by name ("CallBackUnDone") 0.1 s after a processed callback.
  void CallBackUnDone();

  // ---- voices and transition ----
  /// Plays the voice of every combination that is met and not playing.
  void VoiceCombinaisonVerification();
  void PlayVoice(CombinaisonGagnante& combinaison, int currentIndex);
  /// Ends the bookkeeping of the current voice.
  void FinishVoice();
  /// The end callback of a voice: ignores it or finishes the current voice. Its argument is not read.
  void FinishVoice(const sky::AudioCallbackInfo& info);
  /// Unlocks the transition instrument once `combiForTransition` is met.
  void VerificationCompoTransition();
  void ActivateTransitionInstru();
  void LaunchTransition();
  /// Sets the global parameter `playbackSpeed`.
  void TransitionSetValue(float value);
  void TransitionFinish();

  // ---- weather ----
  /// Posts the sounds of the current `stateEffect`.
  void Effet();

  // ---- read access for tests, dumps and other components ----
  int NumberInstruOn() const { return numberInstruOn; }
  int CurrentVoice() const { return currentVoice; }
  int NumberOfEndToIgnore() const { return numberOfEndToIgnore; }
  bool CallBackDone() const { return callBackDone; }
  bool FirstClick() const { return firstClick; }
  const sky::BankRef& BankToUnload() const { return bankToUnload; }

private:
  bool IsMet(const CombinaisonGagnante& combinaison) const;
  void PostOnSelf(const sky::SoundEventRef& event);
  void PeriodicEvent(int& current, int& next, sky::Vec2 offset, int average, const sky::SoundEventRef& event);
  MainInstrument* InstrumentOf(const InstruData& data) const;
  GameManager* Game() const;
};

using CombinaisonGagnante = Sound_Manager::CombinaisonGagnante;
using InstruEtNum = Sound_Manager::CombinaisonGagnante::InstruEtNum;

SKY_DEFINE_ENUM(SoundCallbackKind, {{"MusicBeat", 0}, {"MusicBar", 1}, {"EndOfEvent", 2}})
SKY_DEFINE_ENUM(Sound_Manager::InstruPossible,
                {{"instr1", 0}, {"instr2", 1}, {"instr3", 2}, {"instr4", 3}, {"instr5", 4}})
SKY_DEFINE_ENUM(Sound_Manager::InstruCompo1, {{"pianovintage", 0}, {"mid", 1}, {"low", 2}, {"aeri", 3}, {"kick", 4}})
