/*
 * Turns engine callbacks into data that tests can read. Probe's hooks append label and hook name
 * to one list shared by all probes, so the order of entries is the order of calls across objects.
 * Stepper instead counts how often its two routines resume. The tables passed to the engine tie
 * field and operation names to members, and scene files and calls by name depend on those names.
 */
#include "probe.h"

namespace skytest {

std::vector<std::string>& Events() {
  static std::vector<std::string> e;
  return e;
}

// A member that scene files should set, or an operation to be called by name, has to be listed
// here. Declaring it in the class is not enough.
SKY_DEFINE_COMPONENT(Probe, sky::Component) {
  t.Field("label", &Probe::label)
      .Private("updates", &Probe::updates)
      .Private("taps", &Probe::taps)
      .Private("count", &Probe::count)
      .Field("other", &Probe::other)
      .Field("peer", &Probe::peer)
      .Field("hideOnWake", &Probe::hideOnWake)
      .Field("showOnStart", &Probe::showOnStart)
      .Op("Mark", &Probe::Mark)
      .Op("SetCount", &Probe::SetCount);
}

void Probe::OnWake() {
  Events().push_back(label + ".OnWake");
  // The event is recorded first, so this OnWake stands in the list before anything that hiding the
  // object triggers.
  if (auto* o = hideOnWake.Get()) o->SetActive(false);
}
void Probe::OnStart() {
  Events().push_back(label + ".OnStart");
  if (auto* o = showOnStart.Get()) o->SetActive(true);
}
void Probe::OnFrame() {
  // Later frames only count, which keeps the list short however long a test runs.
  if (updates++ == 0) Events().push_back(label + ".FirstFrame");
}
void Probe::OnEnabled() { Events().push_back(label + ".OnEnabled"); }
void Probe::OnDisabled() { Events().push_back(label + ".OnDisabled"); }
void Probe::OnDestroyed() { Events().push_back(label + ".OnDestroyed"); }
void Probe::OnTap() {
  ++taps;
  Events().push_back(label + ".Tap");
}
void Probe::OnFocusChanged(bool focus) { Events().push_back(label + (focus ? ".FocusGained" : ".FocusLost")); }

SKY_DEFINE_COMPONENT(Stepper, sky::Component) {
  t.Field("waitSeconds", &Stepper::waitSeconds)
      .Field("steps", &Stepper::steps)
      .Private("resumes", &Stepper::resumes)
      .Private("endOfFrames", &Stepper::endOfFrames);
}

void Stepper::OnStart() {
  StartRoutine(Count());
  StartRoutine(AfterRender());
}

sky::Routine Stepper::Count() {
  for (int i = 0; i < steps; ++i) {
    co_await sky::WaitSeconds{waitSeconds};
    ++resumes;
  }
}

sky::Routine Stepper::AfterRender() {
  // Has no end of its own, so it runs until the component goes away.
  for (;;) {
    co_await sky::EndOfFrame{};
    ++endOfFrames;
  }
}

}  // namespace skytest
