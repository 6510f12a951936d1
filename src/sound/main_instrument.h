#pragma once
// MainInstrument: the component on an instrument's object that the player taps. Each accepted tap
// becomes the sound manager's unmute, switch or mute request, following off -> each variation in
// order -> off. It is also the hub of the instrument's reactions: the `Change` components below it
// register on its five listener lists at start.
//
// TouchToMainInst: a further tappable object that belongs to an instrument; its tap counts as a tap
// on the instrument.

#include <memory>

#include "platform/component.h"
#include "platform/reflect.h"
#include "sound/listener_list.h"

class Sound_Manager;
struct InstruData;

class MainInstrument : public sky::Component {
  SKY_COMPONENT(MainInstrument)
public:
  sky::Ref<Sound_Manager> sound_manager;  // taken from Sound_Manager::instance at start
  int indexForSoundManager = 0;           // hidden; written by the sound manager when it wakes
  ListenerList onStartEvent;              // once, after every reaction below has registered
  ListenerList onClickEvent;              // after every accepted tap
  ListenerList onSwitchEvent;             // after autoplay changed the instrument
  ListenerList onUpdatEvent;              // every frame while not paused
  ListenerList onSloMoEvent;              // every frame while the slow-motion factor is not 1
  /// The sound manager's record for this instrument (the same object); none until the first
  /// accepted tap or the first unpaused frame.
  std::shared_ptr<InstruData> instruData;
  bool active = true;  // taps accepted; cleared when the transition is launched

  void OnStart() override;
  void OnFrame() override;
  void OnTap() override;

  /// The tap handling; also the scene editor's command "Next state".
  void Touched();
  void UpdateRTPCValue();
  /// Invokes `onSwitchEvent`; the autoplay engine calls it after changing this instrument.
  void ChangeOnSwitch();

protected:
  void ChangeOnStart();
  void ChangeOnClick();
  void ChangeOnUpdate();
  void ChangeOnSlowMo();
};

class TouchToMainInst : public sky::Component {
  SKY_COMPONENT(TouchToMainInst)
public:
  sky::Ref<MainInstrument> mainInst;  // from the scene data, or found at the first tap

  void OnTap() override;
};
