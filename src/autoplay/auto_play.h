#pragma once
// The autoplay engine: plays a composition by itself, one step per music callback that the sound
// manager processes (a "bar" in this engine's vocabulary, whatever the callback kind).
//
// Instrument states are those of the instrument table: 0 is off, k >= 1 is on with variation k - 1
// selected. A planned state of -1 means nothing is planned.

#include <memory>
#include <string>
#include <vector>

#include "autoplay/behaviour_instr_in_auto_play.h"
#include "platform/component.h"
#include "platform/math.h"
#include "platform/ref.h"

struct InstruData;
class MainInstrument;

/// One per composition scene; the sound manager's `autoPlay` refers to it. The sound manager calls
/// `Init` once from its own waking and `BarCall` once per processed music callback while autoplay is
/// on. Everything runs on the main thread.
class AutoPlay : public sky::Component {
  SKY_COMPONENT(AutoPlay)
public:
  using InstruList = std::vector<std::shared_ptr<InstruData>>;

  // ---- fields, in declaration order ----
  /// Selects the second composition's behaviour: random changes instead of melody launches, and
  /// melodies that never return to `instrumentOff`.
  bool compo2 = false;
  /// Seconds of game clock after the last transition at which autoplay launches the next one.
  float timeToChangeCompo = 600;
  /// Per instrument: bars left before its planned change; 0 means idle. Replaced in `Init`.
  std::vector<int> numberOfBarBeforeNext = std::vector<int>(5, 0);
  /// Per instrument: the planned state. Replaced in `Init`.
  std::vector<int> nextVarToPush = std::vector<int>(5, 0);
  /// Instruments that autoplay regards as off and may launch, in the order they were added.
  std::vector<int> instrumentOff;

private:
  int lastIndexMelody = -1;

public:
  /// One entry per instrument, in table order (scene data).
  std::vector<BehaviourInstrInAutoPlay> behaviourForEach;

private:
  int indexOfDrums = 4;
  int indexOfBass = 2;

public:
  /// Threshold of the wait counter at which a launch (or, with `compo2`, a random change) happens.
  int offsetBeatweenChange = 4;
  /// Range (x, y), cut to whole numbers, of the value at which the wait counter restarts.
  sky::Vec2 randomMargeValue{1, 1};

private:
  int currentBeatWait = 0;
  /// The controller of each instrument, in table order.
  std::vector<sky::Ref<MainInstrument>> mIForEach;

public:
  // ---- called by the sound manager ----
  /// Once, while the sound manager wakes, with its instrument table. Sets up all bookkeeping; it is
  /// never reset afterwards in this scene.
  void Init(const InstruList& instruDatas);
  /// One bar. `numberInstruOn` is part of the call but not used.
  void BarCall(const InstruList& instruDatas, int numberInstruOn);

  // ---- the steps of a bar; public so that a single step can be driven on its own ----
  /// First bar at which every instrument is off: drums now, bass two bars later, a melody after four.
  void StartFromZero(const InstruList& instruDatas);
  /// Instrument `indexOfTheInstr`'s countdown has reached 0: apply its plan and plan the next state.
  /// Drums and bass: the planned state is applied, the countdown restarts at the first duration and
  /// the next state is one draw of GetAVarButNotTheCurrent. A melody planned off (not in the second
  /// composition): switched off and put back in `instrumentOff`, nothing planned, nothing drawn. Any
  /// other melody: the planned state is applied, then one float is drawn from -1 to 1 (above 0 plans
  /// off, otherwise a draw of GetAVarButNotTheCurrent follows), and the countdown restarts at the
  /// duration chosen for this run of the melody.
  void Consequence(const InstruList& listInstrData, int indexOfTheInstr);
  /// Schedules one instrument of `instrumentOff` to start `delay` bars from now. When the list is
  /// empty (every melody already scheduled) nothing is launched and no number is drawn; the rest of
  /// the bar goes on as after a launch.
  void RandomLaunchForMelody(const InstruList& instruDatas, int delay);
  /// Second composition: moves one random instrument to another state, off only when `canStop`.
  void ChangeRandomInstr(const InstruList& listInstrData, bool canStop);
  /// A state other than the instrument's current one (1..n, or 0..n with `canStop`). The state just
  /// after the current one is twice as likely as each other. An instrument with one variation that is
  /// on gets 1 again without `canStop`. The draw: one whole number v from the lowest state to n, both
  /// included; v itself unless it is the current state, then the state after it (n wraps round to the
  /// lowest).
  int GetAVarButNotTheCurrent(const InstruList& instruDatas, int indexOfInstr, bool canStop);
  /// Puts instrument `indexInstrument` into state `indexVariation` through the sound manager, invokes
  /// its switch listeners and then completes a combination that is one instrument away.
  void ChangeInstr(const InstruList& listInstrData, int indexInstrument, int indexVariation);
  /// Completes the first voice combination, in list order, that is not playing and lacks exactly one
  /// instrument state. A completion is a change and checks again, so completions chain. Within one
  /// chain (everything that follows from one outside change, or from one direct call) a combination
  /// is completed at most once, and a completion that would change a state that an earlier
  /// completion of the same chain set is not made (the search goes on past it): what the chain
  /// completed stays complete, the combination listed first wins, and the chain makes at most one
  /// completion per combination.
  void VerificationCloseToVoice(const InstruList& instruData);

  /// False after `Init` found scene data the engine cannot run on (reported once in the error log);
  /// `BarCall` then does nothing.
  bool DataUsable() const { return dataUsable_; }

private:
  bool dataUsable_ = false;
  /// Depth of nested `ChangeInstr` and `VerificationCloseToVoice` calls: 0 outside a chain; the call
  /// that finds it 0 begins a chain and clears `completedInChain_`.
  int changeDepth_ = 0;
  /// Per voice combination: already completed in the current chain. Sized in `Init`.
  std::vector<char> completedInChain_;
  /// The "Instr = ..." line, built in place so that a bar allocates nothing once it has grown.
  std::string logLine_;

  void RemoveFromOff(int index);
};
