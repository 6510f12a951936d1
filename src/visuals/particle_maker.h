#pragma once
// ParticleMaker: plays one particle system per state. Two independent paths:
// - taps (`ChangeOnClick()`): stop the system the last tap started, play the one of the new state;
// - autoplay switches and the weather button (`ChangeOnClick(int state)`): stop the system of the state
//   just below, play the given state's one and make its main settings current, whose simulation speed
//   then follows the slow-motion factor. State 0 stops the entry at (count - 2), the system of weather
//   state 2 in the button's three-entry list.
// A ParticleMaker driven only by the weather button need not sit below an instrument.

#include <vector>

#include "platform/particles.h"
#include "platform/reflect.h"
#include "visuals/change.h"

class ParticleMaker : public Change {
  SKY_COMPONENT(ParticleMaker)
public:
  std::vector<sky::Ref<sky::ParticleSystem>> particleForEachState;  // entry k - 1 belongs to state k

private:
  int previousState = -1;                            // index of the system started by the last tap; -1 for none
  sky::ParticleSystem::MainModule currentParticule;  // started by ChangeOnClick(int); none when invalid

public:
  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnStart();
  /// The tap path.
  void ChangeOnClick();
  /// The state path: stops the system of the state below `state` and plays `state`'s system.
  void ChangeOnClick(int state);
  /// The switch path: ChangeOnClick(currentState); previousState is left as it is.
  void ChangeOnSwitch();
  void ChangeOnSlowMo();

  int PreviousState() const { return previousState; }
  const sky::ParticleSystem::MainModule& CurrentParticule() const { return currentParticule; }

private:
  sky::ParticleSystem* SystemAt(int index) const;
};
