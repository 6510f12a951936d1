#pragma once
// A stage for the reaction tests: a scene file written by the test (instruments with their reactions,
// renderers, controllers, particle systems) plus a game manager built in code, run by the real runtime
// headless on the fixed step. The stage has no sound manager, so each instrument gets a record of its
// own that the test sets, and taps and autoplay switches are played as the controller plays them: the
// record takes its new state, then the click (or switch) list is invoked. Every frame the instrument
// itself invokes its update and slow-motion lists.

#include <memory>
#include <stdexcept>
#include <string>

#include "common/engine_fixture.h"
#include "flow/game_manager.h"
#include "platform/object.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace vistest {

class VisualsTest : public skytest::EngineTest {
protected:
  void SetUp() override;

  /// Writes the scene "Stage" with `objects` (the JSON text of the object list) and `assets` (of the
  /// asset object), loads it, adds the game manager and runs one frame: every component wakes and
  /// starts, each instrument registers its reactions and invokes its start list. Then each
  /// instrument gets a fresh record (off, state 0, level parameter at rest). A stage that does not
  /// load, and a missing object or component below, end the test with an exception.
  sky::Scene* Stage(const std::string& objects, const std::string& assets = "{}");

  sky::Object& Obj(const std::string& path) const;
  template <class T>
  T& Get(const std::string& path) const {
    T* c = Obj(path).FindComponent<T>();
    if (!c) throw std::runtime_error("no " + T::StaticType().name + " on " + path);
    return *c;
  }
  MainInstrument& Instrument(const std::string& path = "Instr") const { return Get<MainInstrument>(path); }
  InstruData& Data(const std::string& path = "Instr") const { return *Instrument(path).instruData; }

  /// One accepted tap on an instrument with `variations` variations: off -> 1 -> ... -> N -> off,
  /// then the click list.
  void Tap(int variations, const std::string& path = "Instr");
  /// An autoplay change to `state` (0 off), then the switch list.
  void Switch(int state, const std::string& path = "Instr");
  /// Sets the instrument's level parameter (-48 rest, 0 full) as the sound manager's query would.
  void SetRtpc(float value, const std::string& path = "Instr") { Data(path).rtpcValue = value; }

  GameManager& gm() const { return *GameManager::instance.Get(); }

  sky::Scene* scene = nullptr;
};

/// The scene-file text of an animation controller with `layers` layers, layer 0 at weight 1 and the
/// others at 0, each with one empty state; `extra` is appended inside the component (parameters).
std::string AnimatorJson(int layers, const std::string& extra = "");

}  // namespace vistest

namespace vistest {
/// Counts the enable and disable notifications of its object.
class EnableCounter : public sky::Component {
  SKY_COMPONENT(EnableCounter)
public:
  int enables = 0;
  int disables = 0;
  void OnEnabled() override { ++enables; }
  void OnDisabled() override { ++disables; }
};
}  // namespace vistest
