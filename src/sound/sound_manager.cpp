/*
 * Turns instrument states and beat callbacks into audio-engine calls on this component's own scene
 * object. A tap reaches UnMute, Switch or Mute with an instrument index; getData finds the shared
 * record, and a successful Switch moves its state on and then tests the transition combination.
 * The beat path begins in OnWake, which registers CallBackFunction with the music; an accepted
 * beat checks the voices, then lets autoplay act, then advances two periodic counters. Instrument
 * indices are positions in listInstru, so its order must not change once OnWake has handed them
 * out.
 */
#include "sound/sound_manager.h"

#include <string>

#include "autoplay/auto_play.h"
#include "flow/game_manager.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/time.h"
#include "screen/apply_mat_to_screen.h"
#include "sound/main_instrument.h"

sky::Ref<Sound_Manager> Sound_Manager::instance;

SKY_DEFINE_RECORD(SpaceFalse) {}

SKY_DEFINE_RECORD(InstruData) {
  t.Field("id", &InstruData::id);
  t.Field("sceneObjectOfTheInstrument", &InstruData::sceneObjectOfTheInstrument);
  t.Field("nameEventUnMute", &InstruData::nameEventUnMute);
  t.Field("nameEventMute", &InstruData::nameEventMute);
  t.Field("switches", &InstruData::switches);
  t.Field("rtpcId", &InstruData::rtpcId);
  t.Field("on", &InstruData::on);
  t.Field("currentState", &InstruData::currentState);
  t.Field("rtpcValue", &InstruData::rtpcValue);
  t.Field("__________________________________", &InstruData::separator);
}

SKY_DEFINE_RECORD(InstruEtNum) {
  t.Field("instru", &InstruEtNum::instru);
  t.Field("stateNeeded", &InstruEtNum::stateNeeded);
}

SKY_DEFINE_RECORD(CombinaisonGagnante) {
  t.Field("onPlay", &CombinaisonGagnante::onPlay);
  t.Field("eventToPlay", &CombinaisonGagnante::eventToPlay);
  t.Field("instruAndStateNeeded", &CombinaisonGagnante::instruAndStateNeeded);
}

SKY_DEFINE_COMPONENT(Sound_Manager, sky::Component) {
  t.Field("startEvent", &Sound_Manager::startEvent);
  t.Field("glitchAppearEvent", &Sound_Manager::glitchAppearEvent);
  t.Field("listInstru", &Sound_Manager::listInstru);
  t.Private("numberInstruOn", &Sound_Manager::numberInstruOn);
  t.Field("pauseEvent", &Sound_Manager::pauseEvent);
  t.Field("resumeEvent", &Sound_Manager::resumeEvent);
  t.Field("voiceCombi", &Sound_Manager::voiceCombi);
  t.Private("currentVoice", &Sound_Manager::currentVoice);
  t.Private("numberOfEndToIgnore", &Sound_Manager::numberOfEndToIgnore);
  t.Field("callBackToSeek", &Sound_Manager::callBackToSeek);
  t.Field("callBackForVoiceEnd", &Sound_Manager::callBackForVoiceEnd);
  t.Field("stopEffet", &Sound_Manager::stopEffet);
  t.Field("rainEvent", &Sound_Manager::rainEvent);
  t.Field("snowEvent", &Sound_Manager::snowEvent);
  t.Field("stateEffect", &Sound_Manager::stateEffect);
  t.Field("firstClickEvent", &Sound_Manager::firstClickEvent);
  t.Field("transitionInstrument", &Sound_Manager::transitionInstrument);
  t.Field("combiForTransition", &Sound_Manager::combiForTransition);
  t.Field("startTransition", &Sound_Manager::startTransition);
  t.Field("endTransition", &Sound_Manager::endTransition);
  t.Field("onTransition", &Sound_Manager::onTransition);
  t.Field("playbackSpeed", &Sound_Manager::playbackSpeed);
  t.Field("regularBeatEvent", &Sound_Manager::regularBeatEvent);
  t.Field("averageDelayBetweenEvent", &Sound_Manager::averageDelayBetweenEvent);
  t.Field("possibleOffset", &Sound_Manager::possibleOffset);
  t.Private("currentBeat", &Sound_Manager::currentBeat);
  t.Private("nextBeat", &Sound_Manager::nextBeat);
  t.Field("regularBeatEvent2", &Sound_Manager::regularBeatEvent2);
  t.Field("averageDelayBetweenEvent2", &Sound_Manager::averageDelayBetweenEvent2);
  t.Field("possibleOffset2", &Sound_Manager::possibleOffset2);
  t.Private("currentBeat2", &Sound_Manager::currentBeat2);
  t.Private("nextBeat2", &Sound_Manager::nextBeat2);
  t.Field("bankToLoad", &Sound_Manager::bankToLoad);
  t.Private("bankToUnload", &Sound_Manager::bankToUnload);
  t.Private("firstClick", &Sound_Manager::firstClick);
  t.Field("autoPlaying", &Sound_Manager::autoPlaying);
  t.Field("autoPlay", &Sound_Manager::autoPlay);
  t.Private("callBackDone", &Sound_Manager::callBackDone);
  t.Field("lastTransitionTime", &Sound_Manager::lastTransitionTime);

  // CallBackFunction asks for this method by its registered name, so the string here and the one
  // given to CallLater must stay the same.
  t.Op("CallBackUnDone", &Sound_Manager::CallBackUnDone);
  t.Op("VoiceCombinaisonVerification", &Sound_Manager::VoiceCombinaisonVerification);
  t.Op("VerificationCompoTransition", &Sound_Manager::VerificationCompoTransition);
  t.Op("ActivateTransitionInstru", &Sound_Manager::ActivateTransitionInstru);
  t.Op("LaunchTransition", &Sound_Manager::LaunchTransition);
  t.Op("TransitionSetValue", &Sound_Manager::TransitionSetValue);
  t.Op("TransitionFinish", &Sound_Manager::TransitionFinish);
  t.Op("StartGlitchAppear", &Sound_Manager::StartGlitchAppear);
  t.Op("Effet", &Sound_Manager::Effet);
}

// Packs the handle's generation into the high 32 bits and its index into the low 32. Generation 3
// with index 7 gives 3 * 2^32 + 7 = 12884901895. The cast comes before the shift so that the
// generation is already in the wide type when it moves up.
sky::AudioObjectId AudioObjectOf(const sky::Object& object) {
  return (static_cast<sky::AudioObjectId>(object.HandleGeneration()) << 32) | object.HandleIndex();
}

namespace {
// getData returns a reference, so a bad index needs an empty pointer that outlives the call.
// Callers then test one thing, whether the record is null.
const std::shared_ptr<InstruData> kNoRecord;
}  // namespace

// ---- waking ------------------------------------------------------------------------------------

void Sound_Manager::OnWake() {
  // Carry-over from the previous composition's manager, still loaded beside this one.
  if (Sound_Manager* previous = instance.Get(); previous && previous != this) {
    // These copies must come before `instance` is overwritten below, which drops the way to the
    // previous manager. Its bank is not unloaded here: UnMute does that at the first unmute.
    bankToUnload = previous->bankToLoad;
    autoPlaying = previous->autoPlaying;
    lastTransitionTime = previous->lastTransitionTime;
    if (GameManager* gm = GameManager::instance.Get()) gm->UpdateAutoPlayButton(false);
  }
  // This manager is the current one from now on.
  instance = this;
  // Load the composition's bank. A failed load is reported and the music is posted regardless.
  uint32_t bankId = 0;
  const sky::AudioResult loaded = sky::Audio().LoadBank(bankToLoad.name, &bankId);
  if (loaded != sky::AudioResult::Success)
    sky::LogError(std::string("Bank didn't load ") + sky::AudioResultName(loaded), ObjectPtr());
  // Post the music twice, the second time asking for its beat callbacks: the beats come from the
  // second post.
  PostOnSelf(startEvent);
  // The callbacks hold a reference instead of `this`, and look the manager up when they run,
  // because the music can outlast this component. The last callable reports whether the manager
  // still exists.
  const sky::Ref<Sound_Manager> self(this);
  sky::Audio().PostEvent(
      startEvent.id, AudioObjectOf(GetObject()), GetObject().Name(), callBackToSeek.bits,
      [self](const sky::AudioCallbackInfo& info) {
        if (Sound_Manager* s = self.Get()) s->CallBackFunction(info);
      },
      [self] { return static_cast<bool>(self); });
  // Tell each instrument its index in the list, by which it reaches its record here.
  for (size_t i = 0; i < listInstru.size(); ++i)
    if (listInstru[i])
      if (MainInstrument* mi = InstrumentOf(*listInstru[i])) mi->indexForSoundManager = static_cast<int>(i);
  // Hand the instrument list to the autoplay engine.
  if (AutoPlay* ap = autoPlay.Get()) ap->Init(listInstru);
}

// ---- beat --------------------------------------------------------------------------------------

void Sound_Manager::CallBackFunction(const sky::AudioCallbackInfo&) {
  // The latch drops callbacks that follow an accepted one too closely. With the 0.1 s delay below,
  // callbacks at 0 s, 0.05 s and 0.5 s lead to work at 0 s and 0.5 s. Voices are checked before
  // BarCall, so they judge the states as they were before autoplay acts on this beat.
  if (callBackDone) return;
  callBackDone = true;
  VoiceCombinaisonVerification();
  if (autoPlaying)
    if (AutoPlay* ap = autoPlay.Get()) ap->BarCall(listInstru, numberInstruOn);
  // While the slow motion runs nothing clears the latch: this manager takes no further callbacks.
  GameManager* gm = Game();
  if (gm && gm->transitionOnSlowMo == 1.0f) CallLater("CallBackUnDone", 0.1);
  PeriodicEvent(currentBeat, nextBeat, possibleOffset, averageDelayBetweenEvent, regularBeatEvent);
  PeriodicEvent(currentBeat2, nextBeat2, possibleOffset2, averageDelayBetweenEvent2, regularBeatEvent2);
}

void Sound_Manager::CallBackUnDone() { callBackDone = false; }

// Counts accepted callbacks through the caller's own counter pair, so one routine serves both
// periodic events. The call that finds the two equal posts and resets without counting: from
// current 0 and next 4, four calls raise current to 4 and the fifth posts. The test is for
// equality and current climbs from 0, so average plus offset must not be negative.
void Sound_Manager::PeriodicEvent(int& current, int& next, sky::Vec2 offset, int average,
                                  const sky::SoundEventRef& event) {
  if (current == next) {
    current = 0;
    // The cast cuts the fraction off the offset bounds, so 1.9 counts as 1. A new offset is drawn
    // after each firing, which varies the gap from one to the next.
    const int r = sky::Random::Range(static_cast<int>(offset.x), static_cast<int>(offset.y));
    next = average + r;
    // An unset event posts nothing, but the counter has already been reset and keeps cycling.
    if (event.IsValid()) PostOnSelf(event);
  } else {
    ++current;
  }
}

// ---- instruments -------------------------------------------------------------------------------

void Sound_Manager::UnMute(int indexForSoundManager) {
  // The record's `on` and `currentState` are left to the caller; MainInstrument::Touched sets them
  // before it calls. The count rises on every call that finds a record, so call this just once for
  // an instrument that is coming on.
  const auto& data = getData(indexForSoundManager);
  if (!data) return;
  // Runs at the first unmute with a valid record. bankToUnload is set when OnWake took over from
  // an earlier manager, so the old composition's bank stays loaded until the player or autoplay
  // brings in a first instrument here.
  if (firstClick) {
    firstClick = false;
    if (firstClickEvent.IsValid()) PostOnSelf(firstClickEvent);
    if (bankToUnload.IsValid()) {
      const sky::AudioResult r = sky::Audio().UnloadBank(bankToUnload.id);
      sky::LogInfo(std::string("Unload !") + sky::AudioResultName(r), ObjectPtr());
    }
  }
  PostOnSelf(data->nameEventUnMute);
  ++numberInstruOn;
  if (GameManager* gm = Game()) gm->UpdateShaderIntensity(numberInstruOn, static_cast<int>(listInstru.size()));
}

// Counterpart of UnMute: the count falls without a look at `on`, so the caller must use it for an
// instrument that was counted as on, or the number drifts and can go below zero. Without
// `updateShader` the count still changes, but the game manager is not told.
void Sound_Manager::Mute(int indexForSoundManager, bool updateShader) {
  const auto& data = getData(indexForSoundManager);
  if (!data) return;
  PostOnSelf(data->nameEventMute);
  --numberInstruOn;
  if (updateShader)
    if (GameManager* gm = Game()) gm->UpdateShaderIntensity(numberInstruOn, static_cast<int>(listInstru.size()));
}

// The current state doubles as the index of the next variation, since state k means variation k -
// 1 is selected. With three switches, states 0, 1 and 2 select variations 0, 1 and 2 and become 1,
// 2 and 3; state 3 is refused. There is no wrap-around here: Touched resets the state to 0 before
// calling when the last variation is passed.
void Sound_Manager::Switch(int indexForSoundManager) {
  const auto& data = getData(indexForSoundManager);
  if (!data) return;
  const int k = data->currentState;
  // A state past the last variation would read beyond the switch list: refuse it and say so.
  if (k < 0 || k >= static_cast<int>(data->switches.size())) {
    sky::LogError("Switch: state " + std::to_string(k) + " has no variation after it (" +
                      std::to_string(data->switches.size()) + " switches)",
                  ObjectPtr());
    return;
  }
  const sky::SwitchRef& sw = data->switches[static_cast<size_t>(k)];
  sky::Audio().SetSwitch(sw.groupId, sw.valueId, AudioObjectOf(GetObject()), GetObject().Name());
  // The state moves before the check, because IsMet compares against the record and must see the
  // new variation.
  data->currentState = k + 1;
  VerificationCompoTransition();
}

// Goes straight to a variation whatever the current state: index 2 leaves state 3. A refused index
// changes nothing and skips the transition check. Neither `on` nor the count is touched, so an
// instrument that is off must also be unmuted.
void Sound_Manager::Switch(int instrumentIndexForSoundManager, int variationIndex) {
  const auto& data = getData(instrumentIndexForSoundManager);
  if (!data) return;
  if (variationIndex < 0 || variationIndex >= static_cast<int>(data->switches.size())) {
    sky::LogError("Switch: variation " + std::to_string(variationIndex) + " does not exist (" +
                      std::to_string(data->switches.size()) + " switches)",
                  ObjectPtr());
    return;
  }
  const sky::SwitchRef& sw = data->switches[static_cast<size_t>(variationIndex)];
  sky::Audio().SetSwitch(sw.groupId, sw.valueId, AudioObjectOf(GetObject()), GetObject().Name());
  data->currentState = variationIndex + 1;
  VerificationCompoTransition();
}

// The query writes to a local, and the record is updated on success alone, so a failed query keeps
// the last known level.
void Sound_Manager::UpdateRTPCValue(int index) {
  const auto& data = getData(index);
  if (!data) return;
  float value = data->rtpcValue;
  if (sky::Audio().GetParameter(data->rtpcId.id, AudioObjectOf(GetObject()), &value) == sky::AudioResult::Success)
    data->rtpcValue = value;
}

// The range test comes before the cast, since a negative index would turn into a huge unsigned
// one. An entry of the table can itself be null, so callers test the result even for a valid
// index. The reference points into the vector; do not keep it across a change to listInstru.
const std::shared_ptr<InstruData>& Sound_Manager::getData(int index) const {
  if (index < 0 || index >= static_cast<int>(listInstru.size())) return kNoRecord;
  return listInstru[static_cast<size_t>(index)];
}

// ---- pause and appearance ----------------------------------------------------------------------

void Sound_Manager::Pause(bool pause) {
  // Both events are needed, because pausing with one and lacking the other would leave no matching
  // resume. If either is missing, both directions use the fallback below.
  if (pauseEvent.IsValid() && resumeEvent.IsValid()) {
    PostOnSelf(pause ? pauseEvent : resumeEvent);
    return;
  }
  std::string message;
  if (!pauseEvent.IsValid()) message += "Pause event not valid";
  if (!resumeEvent.IsValid()) message += "Resume event not valid";
  message += " fallback technique : mute all instr";
  sky::LogError(message, ObjectPtr());
  // The fallback posts the layer events directly instead of calling Mute and UnMute, so `on`, the
  // states and the count survive the pause. Resuming unmutes just the records still marked on,
  // which restores the mix from before.
  for (const auto& data : listInstru) {
    if (!data) continue;
    if (pause)
      PostOnSelf(data->nameEventMute);
    else if (data->on)
      PostOnSelf(data->nameEventUnMute);
  }
}

// The sound is optional, but the speed is reset either way. TransitionSetValue writes the same
// global parameter, so this replaces whatever value it left.
void Sound_Manager::StartGlitchAppear() {
  if (glitchAppearEvent.IsValid()) PostOnSelf(glitchAppearEvent);
  sky::Audio().SetGlobalParameter(playbackSpeed.id, 1.0f);
}

// ---- voices --------------------------------------------------------------------------------------

bool Sound_Manager::IsMet(const CombinaisonGagnante& combinaison) const {
  // States must match exactly: a pair asking for state 2 is met by variation 1 and not by state 3.
  // A pair whose record is missing counts as unmet, even when it asks for state 0.
  bool met = true;
  for (const InstruEtNum& pair : combinaison.instruAndStateNeeded) {
    const auto& data = getData(static_cast<int>(pair.instru));
    if (!data || data->currentState != pair.stateNeeded) met = false;
  }
  return met;
}

// Several combinations can be met on one beat. They are played in list order, and each PlayVoice
// call replaces the voice before it as the current one.
void Sound_Manager::VoiceCombinaisonVerification() {
  for (size_t p = 0; p < voiceCombi.size(); ++p) {
    if (voiceCombi[p].onPlay) continue;
    if (IsMet(voiceCombi[p])) PlayVoice(voiceCombi[p], static_cast<int>(p));
  }
}

void Sound_Manager::PlayVoice(CombinaisonGagnante& combinaison, int currentIndex) {
  sky::LogInfo("Post the event !", ObjectPtr());
  PostOnSelf(combinaison.eventToPlay);
  const sky::Ref<Sound_Manager> self(this);
  sky::Audio().PostEvent(
      combinaison.eventToPlay.id, AudioObjectOf(GetObject()), GetObject().Name(), callBackForVoiceEnd.bits,
      [self](const sky::AudioCallbackInfo& info) {
        if (Sound_Manager* s = self.Get()) s->FinishVoice(info);
      },
      [self] { return static_cast<bool>(self); });
  combinaison.onPlay = true;
  // A replaced voice still sends its own end callback later, which must not finish the new voice.
  // If voice 0 is current when voice 1 starts, the count goes to 1; the next end callback brings
  // it back to 0, and the one after that finishes voice 1. The count does not tell which voice
  // ended.
  if (currentVoice != -1) {
    ++numberOfEndToIgnore;
    FinishVoice();
  }
  // Must follow FinishVoice, which reads the old index and then resets it to -1.
  currentVoice = currentIndex;
  // The + 2 here and in FinishVoice must stay equal, so that goDown undoes the goUp of the same
  // voice: voice 0 uses 2 in both.
  if (GameManager* gm = Game()) gm->StartRoutine(gm->goUp(currentIndex + 2));
}

void Sound_Manager::FinishVoice() {
  // Only a voice that exists can be finished; anything else would index outside voiceCombi.
  if (currentVoice < 0 || currentVoice >= static_cast<int>(voiceCombi.size())) return;
  voiceCombi[static_cast<size_t>(currentVoice)].onPlay = false;
  // Uses currentVoice, so it has to run before the reset on the next line.
  if (GameManager* gm = Game()) gm->StartRoutine(gm->goDown(currentVoice + 2));
  currentVoice = -1;
  sky::LogInfo("Finish voice", ObjectPtr());
}

void Sound_Manager::FinishVoice(const sky::AudioCallbackInfo&) {
  if (numberOfEndToIgnore == 0)
    FinishVoice();
  else
    --numberOfEndToIgnore;
}

// ---- transition --------------------------------------------------------------------------------

void Sound_Manager::VerificationCompoTransition() {
  // Here `onPlay` serves as a one-way latch: once the combination has been met, later checks stop
  // at this line, and the transition instrument stays unlocked even if the states move away again.
  if (combiForTransition.onPlay) return;
  if (IsMet(combiForTransition)) {
    ActivateTransitionInstru();
    combiForTransition.onPlay = true;
  }
}

void Sound_Manager::ActivateTransitionInstru() {
  if (sky::Object* o = transitionInstrument.Get()) o->SetActive(true);
}

// The load test comes before any change, so a refusal leaves the instruments tappable and the
// music as it was. It is skipped when the game manager is already in a transition.
void Sound_Manager::LaunchTransition() {
  // A next composition that cannot load is no transition: this one plays on (the game manager says why).
  if (GameManager* gm = Game(); gm && !gm->onTransition && !gm->NextSceneCanLoad()) return;
  // The next composition's manager copies this time in OnWake, so it outlives this one.
  lastTransitionTime = static_cast<float>(sky::Time::GameClock());
  onTransition = true;
  for (const auto& data : listInstru)
    if (data)
      if (MainInstrument* mi = InstrumentOf(*data)) mi->active = false;
  if (startTransition.IsValid()) PostOnSelf(startTransition);
  GameManager* gm = Game();
  // Stores the share of instruments that are off: with 5 instruments and 2 on, (5 - 2) / 5 = 0.6.
  // The tests guard back() against an empty list and the division against zero. The value is
  // written before gm->LaunchTransition() below, so it is in place when the game manager starts.
  if (gm && gm->shaderHandler && !gm->shaderHandler->lerpForTarget.empty() && !listInstru.empty()) {
    const float n = static_cast<float>(listInstru.size());
    gm->shaderHandler->lerpForTarget.back() = (n - static_cast<float>(numberInstruOn)) / n;
  }
  if (gm) gm->LaunchTransition();
}

void Sound_Manager::TransitionSetValue(float value) { sky::Audio().SetGlobalParameter(playbackSpeed.id, value); }

// Leaves the instruments' `active` flags cleared, so they go on refusing taps after the transition
// ends.
void Sound_Manager::TransitionFinish() {
  sky::LogInfo("Finish trnasition in sound manager !", ObjectPtr());
  PostOnSelf(endTransition);
  onTransition = false;
}

// ---- weather -----------------------------------------------------------------------------------

void Sound_Manager::Effet() {
  // Taps move the state 0, 1, 2 and back to 0, so snow follows rain and the stop event goes out
  // before the snow event. Other values post nothing.
  switch (stateEffect) {
    case 0:
      PostOnSelf(stopEffet);
      break;
    case 1:
      PostOnSelf(rainEvent);
      break;
    case 2:
      PostOnSelf(stopEffet);
      PostOnSelf(snowEvent);
      break;
    default:
      break;
  }
}

// ---- helpers -----------------------------------------------------------------------------------

void Sound_Manager::PostOnSelf(const sky::SoundEventRef& event) {
  // Posts without testing the reference, so callers with an optional event check IsValid first.
  // Switches and level queries use the same object id, which ties them to the sounds posted here.
  sky::Audio().PostEvent(event.id, AudioObjectOf(GetObject()), GetObject().Name());
}

// The controller may sit on the record's object or below it. The result is null if the object is
// gone or no controller is found, and callers must test for that.
MainInstrument* Sound_Manager::InstrumentOf(const InstruData& data) const {
  sky::Object* o = data.sceneObjectOfTheInstrument.Get();
  return o ? o->FindInSubtree<MainInstrument>(false) : nullptr;
}

// Looked up at each use instead of being stored, so callers see the current game manager or null.
GameManager* Sound_Manager::Game() const { return GameManager::instance.Get(); }
