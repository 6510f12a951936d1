#include "sound/main_instrument.h"

#include <vector>

#include "flow/game_manager.h"
#include "platform/log.h"
#include "platform/object.h"
#include "sound/sound_manager.h"
#include "visuals/change.h"

SKY_DEFINE_COMPONENT(MainInstrument, sky::Component) {
  t.Field("sound_manager", &MainInstrument::sound_manager);
  t.Private("indexForSoundManager", &MainInstrument::indexForSoundManager);
  t.Field("active", &MainInstrument::active);
  t.Op("Touched", &MainInstrument::Touched);
  t.Op("UpdateRTPCValue", &MainInstrument::UpdateRTPCValue);
  t.Op("ChangeOnSwitch", &MainInstrument::ChangeOnSwitch);
}

SKY_DEFINE_COMPONENT(TouchToMainInst, sky::Component) { t.Field("mainInst", &TouchToMainInst::mainInst); }

void MainInstrument::OnStart() {
  sound_manager = Sound_Manager::instance;
  // Every reaction on this object and below it, inactive ones included, object first, depth first.
  std::vector<sky::Component*> changes;
  GetObject().FindAllInSubtree(Change::StaticType(), true, changes);
  for (sky::Component* c : changes) static_cast<Change*>(c)->AddEventOnListener(*this);
  ChangeOnStart();
}

void MainInstrument::OnTap() { Touched(); }

void MainInstrument::Touched() {
  // Taps count only once the scene is ready, while it is not paused and no transition has been
  // launched.
  GameManager* gm = GameManager::instance.Get();
  Sound_Manager* sm = sound_manager.Get();
  if (!gm || !sm || gm->timerAtBeginning != 1.0f || gm->pause || !active) return;
  // The instrument's record in the sound manager.
  instruData = sm->getData(indexForSoundManager);
  if (!instruData) return;
  InstruData& d = *instruData;
  const int n = static_cast<int>(d.switches.size());
  // An instrument that is off comes on in state 0; one on its last variation (or with none) goes off.
  if (d.on) {
    // With three switches the taps give states 1, 2 and 3, and the fourth tap switches off. The n
    // == 0 test is needed because an instrument without switches is on with state 1, which never
    // equals n.
    if (d.currentState == n || n == 0) {
      d.on = false;
      d.currentState = 0;
      sm->Mute(indexForSoundManager, true);
    }
  } else {
    d.on = true;
    d.currentState = 0;
    sm->UnMute(indexForSoundManager);
  }
  // Select the variation the state points at and move the state on to it. Switching off also
  // selects the first variation again; the state becomes 0 after the transition check that the
  // switch runs.
  if (n > 0) {
    // Switch uses currentState as the index to select, so the 0 set above picks switches[0] and
    // comes back as 1.
    sm->Switch(indexForSoundManager);
    if (!d.on) d.currentState = 0;
  } else {
    sky::LogInfo("Error : did not have any state ", sm->ObjectPtr());
    d.currentState = d.on ? 1 : 0;
  }
  // Let the instrument's reactions (animation, colours, particles...) follow the new state.
  ChangeOnClick();
}

void MainInstrument::OnFrame() {
  GameManager* gm = GameManager::instance.Get();
  if (!gm) return;
  if (!gm->pause) {
    UpdateRTPCValue();
    ChangeOnUpdate();
  }
  if (gm->transitionOnSlowMo != 1.0f) ChangeOnSlowMo();
}

void MainInstrument::UpdateRTPCValue() {
  if (Sound_Manager* sm = sound_manager.Get()) sm->UpdateRTPCValue(indexForSoundManager);
}

void MainInstrument::ChangeOnSwitch() { onSwitchEvent.Invoke(); }
void MainInstrument::ChangeOnStart() { onStartEvent.Invoke(); }
void MainInstrument::ChangeOnClick() { onClickEvent.Invoke(); }

void MainInstrument::ChangeOnUpdate() {
  if (Sound_Manager* sm = sound_manager.Get()) {
    const auto& record = sm->getData(indexForSoundManager);
    if (instruData != record) instruData = record;
  }
  onUpdatEvent.Invoke();
}

void MainInstrument::ChangeOnSlowMo() { onSloMoEvent.Invoke(); }

void TouchToMainInst::OnTap() {
  if (!mainInst) mainInst = GetObject().FindInAncestors<MainInstrument>();
  if (MainInstrument* mi = mainInst.Get()) mi->Touched();
}
