#pragma once
// Components that record what the engine does to them, for lifecycle tests.

#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/object.h"
#include "platform/routine.h"

namespace skytest {

/// Every hook appends "<label>.<Hook>" to Events().
std::vector<std::string>& Events();

class Probe : public sky::Component {
  SKY_COMPONENT(Probe)
public:
  std::string label;
  int updates = 0;
  int taps = 0;
  int count = 0;
  sky::Ref<sky::Object> other;
  sky::Ref<Probe> peer;
  /// When set, OnWake hides this object (as a manager hiding an old scene would).
  sky::Ref<sky::Object> hideOnWake;
  sky::Ref<sky::Object> showOnStart;

  void OnWake() override;
  void OnStart() override;
  void OnFrame() override;
  void OnEnabled() override;
  void OnDisabled() override;
  void OnDestroyed() override;
  void OnTap() override;
  void OnFocusChanged(bool focus) override;
  void Mark() { Events().push_back(label + ".Mark"); }
  void SetCount(int n) { count = n; }
};

/// Runs a routine that counts resumptions of 0.01 s waits, and one that waits for the end of frame.
class Stepper : public sky::Component {
  SKY_COMPONENT(Stepper)
public:
  int resumes = 0;
  int endOfFrames = 0;
  double waitSeconds = 0.01;
  int steps = 1000;
  void OnStart() override;
  sky::Routine Count();
  sky::Routine AfterRender();
};

}  // namespace skytest
