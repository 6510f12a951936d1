/*
 * Registers two test components with the engine and gives them hooks that leave evidence behind.
 * The first writes each hook call to one shared event list, in call order, so tests can compare
 * positions. The second starts two routines that count how often they resume. Tests must clear the
 * list themselves, as nothing here does.
 */
#include "probe.h"

namespace skytest {

// Built on first use, so it does not depend on the order in which static objects are set up.
std::vector<std::string>& Events() {
  static std::vector<std::string> e;
  return e;
}

SKY_DEFINE_COMPONENT(Probe, sky::Component) {
  t.Field("label", &Probe::label)
      .Private("updates", &Probe::updates)
      .Private("taps", &Probe::taps)
      .Private("count", &Probe::count)
      .Field("other", &Probe::other)
      .Field("peer", &Probe::peer)
      .Field("hideOnAwake", &Probe::hideOnAwake)
      .Field("showOnStart", &Probe::showOnStart)
      .Op("Mark", &Probe::Mark)
      .Op("SetCount", &Probe::SetCount);
}

void Probe::Awake() {
  Events().push_back(label + ".Awake");
  if (auto* o = hideOnAwake.Get()) o->SetActive(false);
}
void Probe::Start() {
  Events().push_back(label + ".Start");
  if (auto* o = showOnStart.Get()) o->SetActive(true);
}
void Probe::Update() {
  // Only the first update is logged; later ones are just counted, which keeps long runs from
  // flooding the list.
  if (updates++ == 0) Events().push_back(label + ".FirstUpdate");
}
void Probe::OnEnable() { Events().push_back(label + ".OnEnable"); }
void Probe::OnDisable() { Events().push_back(label + ".OnDisable"); }
void Probe::OnDestroy() { Events().push_back(label + ".OnDestroy"); }
void Probe::OnTap() {
  ++taps;
  Events().push_back(label + ".Tap");
}
void Probe::OnApplicationFocus(bool focus) { Events().push_back(label + (focus ? ".FocusGained" : ".FocusLost")); }

SKY_DEFINE_COMPONENT(Stepper, sky::Component) {
  t.Field("waitSeconds", &Stepper::waitSeconds)
      .Field("steps", &Stepper::steps)
      .Private("resumes", &Stepper::resumes)
      .Private("endOfFrames", &Stepper::endOfFrames);
}

void Stepper::Start() {
  StartRoutine(Count());
  StartRoutine(AfterRender());
}

sky::Routine Stepper::Count() {
  for (int i = 0; i < steps; ++i) {
    co_await sky::WaitSeconds{waitSeconds};
    ++resumes;
  }
}

// Never finishes by itself; it lasts until the engine ends it.
sky::Routine Stepper::AfterRender() {
  for (;;) {
    co_await sky::EndOfFrame{};
    ++endOfFrames;
  }
}

}  // namespace skytest
