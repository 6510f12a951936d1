#include "autoplay/auto_play.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "flow/game_manager.h"
#include "platform/log.h"
#include "platform/object.h"
#include "platform/random.h"
#include "platform/time.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

SKY_DEFINE_COMPONENT(AutoPlay, sky::Component) {
  t.Field("compo2", &AutoPlay::compo2);
  t.Field("timeToChangeCompo", &AutoPlay::timeToChangeCompo);
  t.Field("numberOfBarBeforeNext", &AutoPlay::numberOfBarBeforeNext);
  t.Field("nextVarToPush", &AutoPlay::nextVarToPush);
  t.Field("instrumentOff", &AutoPlay::instrumentOff);
  t.Private("lastIndexMelody", &AutoPlay::lastIndexMelody);
  t.Field("behaviourForEach", &AutoPlay::behaviourForEach);
  t.Private("indexOfDrums", &AutoPlay::indexOfDrums);
  t.Private("indexOfBass", &AutoPlay::indexOfBass);
  t.Field("offsetBeatweenChange", &AutoPlay::offsetBeatweenChange);
  t.Field("randomMargeValue", &AutoPlay::randomMargeValue);
  t.Private("currentBeatWait", &AutoPlay::currentBeatWait);
}

namespace {

/// RandInt(a, b): a whole number from a (included) to b (excluded); a when the two are equal.
int RandInt(int a, int b) { return sky::Random::Range(a, b); }
/// RandFloat: from -1 to 1, both ends included.
float RandFloat() { return sky::Random::Range(-1.0f, 1.0f); }

void AppendInt(std::string& s, int v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

int SwitchCount(const InstruData& d) { return static_cast<int>(d.switches.size()); }

/// True when setting `instru` to `state` would break a combination that `completed` marks.
bool UndoesChain(const std::vector<CombinaisonGagnante>& combis, const std::vector<char>& completed, int instru,
                 int state) {
  for (size_t k = 0; k < combis.size() && k < completed.size(); ++k) {
    if (!completed[k]) continue;
    for (const InstruEtNum& pair : combis[k].instruAndStateNeeded)
      if (static_cast<int>(pair.instru) == instru && pair.stateNeeded != state) return true;
  }
  return false;
}

}  // namespace

// ---- Init ---------------------------------------------------------------------------------------

void AutoPlay::Init(const InstruList& instruDatas) {
  const int n = static_cast<int>(instruDatas.size());
  mIForEach = {};
  mIForEach.reserve(n);
  numberOfBarBeforeNext.assign(n, 0);
  nextVarToPush.assign(n, 0);
  // Every instrument can be in the list at once; reserving that keeps the bars free of allocations.
  instrumentOff.clear();
  instrumentOff.reserve(n);
  for (int i = 0; i < n; ++i) {
    instrumentOff.push_back(i);
    MainInstrument* mi = nullptr;
    if (instruDatas[i])
      if (sky::Object* o = instruDatas[i]->sceneObjectOfTheInstrument.Get()) mi = o->FindInSubtree<MainInstrument>();
    mIForEach.push_back(mi);
    if (i < static_cast<int>(behaviourForEach.size())) {
      if (behaviourForEach[i].type == TypeInst::drums) indexOfDrums = i;
      if (behaviourForEach[i].type == TypeInst::bass) indexOfBass = i;
    }
  }

  size_t combis = 0;
  if (Sound_Manager* sm = Sound_Manager::instance.Get()) combis = sm->voiceCombi.size();
  completedInChain_.assign(combis, 0);
  logLine_.reserve(160);

  // The steps index the per-instrument lists without further checks; refuse to run on data that
  // would make them read outside a list, and say once what is wrong.
  std::string problem;
  if (n == 0)
    problem = "the instrument table is empty";
  else if (static_cast<int>(behaviourForEach.size()) != n)
    problem = "behaviourForEach has " + std::to_string(behaviourForEach.size()) + " entries for " + std::to_string(n) +
              " instruments";
  else if (indexOfDrums < 0 || indexOfDrums >= n || indexOfBass < 0 || indexOfBass >= n)
    problem = "no instrument of type drums or bass in behaviourForEach";
  for (int i = 0; problem.empty() && i < n; ++i) {
    const auto& b = behaviourForEach[i];
    if (!instruDatas[i])
      problem = "instrument " + std::to_string(i) + " has no record";
    else if (instruDatas[i]->switches.empty())
      problem = "instrument " + std::to_string(i) + " has no variation";
    else if (b.durationOn.empty())
      problem = "behaviourForEach[" + std::to_string(i) + "].durationOn is empty";
    else if (b.intForThisOne < -1 || b.intForThisOne >= static_cast<int>(b.durationOn.size()))
      problem = "behaviourForEach[" + std::to_string(i) + "].intForThisOne is outside durationOn";
  }
  dataUsable_ = problem.empty();
  if (!dataUsable_) sky::LogError("AutoPlay cannot run: " + problem, ObjectPtr());
}

// ---- BarCall ------------------------------------------------------------------------------------

void AutoPlay::BarCall(const InstruList& instruDatas, int numberInstruOn) {
  (void)numberInstruOn;
  GameManager* gm = GameManager::instance.Get();
  Sound_Manager* sm = Sound_Manager::instance.Get();
  if (!gm || !sm || !dataUsable_) return;
  // Nothing counts while the scene opens or slows down for a transition.
  if (gm->transitionOnSlowMo != 1.0f || gm->timerAtBeginning < 1.0f) return;
  if (instruDatas.size() != numberOfBarBeforeNext.size()) return;  // not the table Init was given

  // Countdowns.
  if (instrumentOff.size() == instruDatas.size()) {
    StartFromZero(instruDatas);
  } else {
    for (size_t i = 0; i < numberOfBarBeforeNext.size(); ++i) {
      if (numberOfBarBeforeNext[i] >= 1) {
        --numberOfBarBeforeNext[i];
        if (numberOfBarBeforeNext[i] == 0) Consequence(instruDatas, static_cast<int>(i));
      }
    }
  }

  // The wait counter: a launch or a random change every few bars.
  ++currentBeatWait;
  if (currentBeatWait >= offsetBeatweenChange) {
    if (compo2) {
      sky::LogInfo("Call at random bar", ObjectPtr());
      ChangeRandomInstr(instruDatas, instrumentOff.size() < 2);
    } else {
      RandomLaunchForMelody(instruDatas, 1);
    }
    currentBeatWait = RandInt(static_cast<int>(randomMargeValue.x), static_cast<int>(randomMargeValue.y));
  }

  // Time for the next composition.
  if (sky::Time::GameClock() - sm->lastTransitionTime > timeToChangeCompo && !sm->onTransition) {
    sky::LogInfo("Transition from autoPlay", ObjectPtr());
    sm->LaunchTransition();
  }
}

// ---- the steps ----------------------------------------------------------------------------------

void AutoPlay::StartFromZero(const InstruList& instruDatas) {
  const int d = indexOfDrums;
  const int b = indexOfBass;
  ChangeInstr(instruDatas, d, GetAVarButNotTheCurrent(instruDatas, d, false));
  numberOfBarBeforeNext[d] = 8;
  nextVarToPush[d] = GetAVarButNotTheCurrent(instruDatas, d, false);
  RemoveFromOff(d);
  numberOfBarBeforeNext[b] = 2;
  nextVarToPush[b] = GetAVarButNotTheCurrent(instruDatas, b, false);
  RemoveFromOff(b);
  RandomLaunchForMelody(instruDatas, 4);
}

void AutoPlay::Consequence(const InstruList& listInstrData, int indexOfTheInstr) {
  const int i = indexOfTheInstr;
  if (i < 0 || i >= static_cast<int>(behaviourForEach.size()) || i >= static_cast<int>(nextVarToPush.size())) return;
  BehaviourInstrInAutoPlay& b = behaviourForEach[i];
  if (b.type == TypeInst::drums || b.type == TypeInst::bass) {
    ChangeInstr(listInstrData, i, nextVarToPush[i]);
    numberOfBarBeforeNext[i] = b.durationOn[0];
    nextVarToPush[i] = GetAVarButNotTheCurrent(listInstrData, i, false);
  } else if (nextVarToPush[i] == 0 && !compo2) {
    ChangeInstr(listInstrData, i, 0);
    nextVarToPush[i] = -1;
    instrumentOff.push_back(i);
  } else {
    ChangeInstr(listInstrData, i, nextVarToPush[i]);
    const float r = RandFloat();
    nextVarToPush[i] = r > 0 ? 0 : GetAVarButNotTheCurrent(listInstrData, i, false);
    numberOfBarBeforeNext[i] = b.durationOn[std::max(b.intForThisOne, 0)];
  }
}

void AutoPlay::RandomLaunchForMelody(const InstruList& instruDatas, int delay) {
  (void)instruDatas;
  // Every melody may already be scheduled: then there is nothing to launch at this bar.
  if (instrumentOff.empty()) return;
  const int count = static_cast<int>(instrumentOff.size());
  int p = RandInt(0, count);
  if (instrumentOff[p] == lastIndexMelody) p = RandInt(0, count);
  const int m = instrumentOff[p];
  if (m < 0 || m >= static_cast<int>(behaviourForEach.size()) || m >= static_cast<int>(nextVarToPush.size())) return;
  BehaviourInstrInAutoPlay& b = behaviourForEach[m];
  if (b.intForThisOne == -1)
    b.intForThisOne = b.durationOn.size() == 1 ? 0 : RandInt(0, static_cast<int>(b.durationOn.size()));
  numberOfBarBeforeNext[m] = delay;
  nextVarToPush[m] = GetAVarButNotTheCurrent(instruDatas, m, false);
  instrumentOff.erase(instrumentOff.begin() + p);
  lastIndexMelody = m;
}

void AutoPlay::ChangeRandomInstr(const InstruList& listInstrData, bool canStop) {
  if (listInstrData.empty()) return;
  const int i = RandInt(0, static_cast<int>(listInstrData.size()));
  const int s = GetAVarButNotTheCurrent(listInstrData, i, canStop);
  if (s != listInstrData[i]->currentState) ChangeInstr(listInstrData, i, s);
}

int AutoPlay::GetAVarButNotTheCurrent(const InstruList& instruDatas, int indexOfInstr, bool canStop) {
  const int lo = canStop ? 0 : 1;
  if (indexOfInstr < 0 || indexOfInstr >= static_cast<int>(instruDatas.size()) || !instruDatas[indexOfInstr]) return lo;
  const InstruData& d = *instruDatas[indexOfInstr];
  const int n = SwitchCount(d);
  const int v = RandInt(lo, n + 1);
  if (v != d.currentState) return v;
  return v == n ? lo : v + 1;
}

void AutoPlay::ChangeInstr(const InstruList& listInstrData, int indexInstrument, int indexVariation) {
  const int i = indexInstrument;
  const int v = indexVariation;
  if (i < 0 || i >= static_cast<int>(listInstrData.size()) || !listInstrData[i]) {
    sky::LogError("AutoPlay: no instrument " + std::to_string(i) + " to change", ObjectPtr());
    return;
  }
  InstruData& d = *listInstrData[i];

  logLine_.assign("Instr = ");
  AppendInt(logLine_, i);
  logLine_.append(" with var = ");
  AppendInt(logLine_, v);
  logLine_.append(" info : ");
  AppendInt(logLine_, SwitchCount(d));
  logLine_.append(" and ");
  if (const sky::Object* o = d.sceneObjectOfTheInstrument.Get()) logLine_.append(o->Name());
  sky::LogInfo(logLine_, ObjectPtr());

  Sound_Manager* sm = Sound_Manager::instance.Get();
  if (!sm) return;
  if (v < 0 || v > SwitchCount(d)) {
    // A state the instrument does not have (a combination asking for a variation it lacks).
    sky::LogError("AutoPlay: instrument " + std::to_string(i) + " has no state " + std::to_string(v), ObjectPtr());
    return;
  }

  const bool outermost = changeDepth_ == 0;
  if (outermost) std::fill(completedInChain_.begin(), completedInChain_.end(), 0);
  ++changeDepth_;
  if (v != 0) {
    if (!d.on) {
      d.on = true;
      sm->UnMute(i);
    }
    d.currentState = v;
    sm->Switch(i, v - 1);
  } else if (d.on) {
    d.on = false;
    d.currentState = 0;
    sm->Mute(i, true);
  }
  if (i < static_cast<int>(mIForEach.size()))
    if (MainInstrument* mi = mIForEach[i].Get()) mi->ChangeOnSwitch();
  VerificationCloseToVoice(listInstrData);
  --changeDepth_;
}

void AutoPlay::VerificationCloseToVoice(const InstruList& instruData) {
  Sound_Manager* sm = Sound_Manager::instance.Get();
  if (!sm) return;
  auto& combis = sm->voiceCombi;
  // A chain of completions starts here when no change is under way (a direct call); the depth keeps
  // the completion's own change from starting another.
  if (changeDepth_ == 0) std::fill(completedInChain_.begin(), completedInChain_.end(), 0);
  if (completedInChain_.size() < combis.size()) completedInChain_.resize(combis.size(), 0);
  ++changeDepth_;

  const int n = static_cast<int>(instruData.size());
  for (size_t k = 0; k < combis.size(); ++k) {
    const CombinaisonGagnante& c = combis[k];
    // A combination this chain has already completed is not completed again.
    if (c.onPlay || completedInChain_[k]) continue;
    int differing = 0;
    const InstruEtNum* candidate = nullptr;
    bool reachable = true;
    for (const InstruEtNum& pair : c.instruAndStateNeeded) {
      const int idx = static_cast<int>(pair.instru);
      if (idx < 0 || idx >= n || !instruData[idx]) {
        reachable = false;  // names an instrument that is not in the table
        break;
      }
      if (instruData[idx]->currentState != pair.stateNeeded) {
        ++differing;
        candidate = &pair;
      }
    }
    if (!reachable || differing != 1) continue;
    const int idx = static_cast<int>(candidate->instru);
    const int state = candidate->stateNeeded;  // copy: the change may touch the combination list
    if (state < 0 || state > SwitchCount(*instruData[idx])) continue;
    // With combinations that differ in one instrument's state, completing one undoes the other and
    // the chain would go back and forth for ever. A completion that would undo a state which an
    // earlier completion of this chain set is not made: the combination listed first keeps it.
    if (UndoesChain(combis, completedInChain_, idx, state)) continue;
    completedInChain_[k] = 1;
    ChangeInstr(instruData, idx, state);
    break;
  }
  --changeDepth_;
}

void AutoPlay::RemoveFromOff(int index) {
  auto it = std::find(instrumentOff.begin(), instrumentOff.end(), index);
  if (it != instrumentOff.end()) instrumentOff.erase(it);
}
