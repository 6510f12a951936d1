/*
 * Colours the windows of a building from the level and state of its instrument, with a pattern
 * that shifts at random. ChangeOnStart must run before the first update, because it builds the
 * floors array, window references and base colours alike, that ChangeOnUpdate walks.
 */
#include "visuals/immeuble_and_assembly.h"

#include "platform/random.h"
#include "platform/time.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(ImmeubleAndAssembly, Change) {
  t.Field("floorsTransform", &ImmeubleAndAssembly::floorsTransform)
      .Private("offset", &ImmeubleAndAssembly::offset)
      .Private("lastTime", &ImmeubleAndAssembly::lastTime)
      .Field("delay", &ImmeubleAndAssembly::delay)
      .Field("calmDown", &ImmeubleAndAssembly::calmDown)
      .Field("colorByState", &ImmeubleAndAssembly::colorByState)
      .Field("slowMoRTPCurve", &ImmeubleAndAssembly::slowMoRTPCurve);
}

void ImmeubleAndAssembly::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onStartEvent, this, [](ImmeubleAndAssembly& c) { c.ChangeOnStart(); });
  visuals::Listen(mI.onUpdatEvent, this, [](ImmeubleAndAssembly& c) { c.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void ImmeubleAndAssembly::ChangeOnStart() {
  floors.reserve(floors.size() + floorsTransform.size());
  for (const auto& t : floorsTransform) {
    Floor f;
    if (const sky::Object* o = t.Get())
      for (sky::SpriteRenderer* r : o->FindAllInSubtree<sky::SpriteRenderer>(true)) f.window.emplace_back(r);
    // A floor without windows keeps the default colour and colours nothing.
    if (!f.window.empty()) f.startColor = f.window.front()->color;
    // Empty floors are stored too, so each floor's weight still matches its place in
    // floorsTransform.
    floors.push_back(std::move(f));
  }
}

void ImmeubleAndAssembly::ChangeOnUpdate() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  if (!data) return;
  const float s = visuals::SlowMoFactor();
  const float a = visuals::SlowMoAwareLevel(*data, slowMoRTPCurve);
  const float t = static_cast<float>(sky::Time::SceneClock());
  if (t * s - lastTime > delay) {
    // The upper bound is exclusive. Windows count from 1, so an offset of 0 matches none and the
    // factors run 1, 2, 3 and so on.
    offset = sky::Random::Range(0, 6);
    lastTime = t;
  }
  const sky::Color* added = visuals::EntryAt(colorByState, data->currentState);
  if (!added) return;
  float c = 1;
  for (const Floor& f : floors) {
    const int n = static_cast<int>(f.window.size());
    for (int j = 1; j <= n; ++j) {
      // For offset 3, windows 1 to 5 get the factors 2, 1, 1, 1, 2.
      const float d = static_cast<float>(WindowFactor(j, offset));
      if (sky::SpriteRenderer* r = f.window[static_cast<size_t>(j - 1)].Get())
        r->color = f.startColor + *added * a * (c * d) * calmDown;
    }
    // On the second floor c is 0.5, so with a = 0.5, d = 2 and calmDown = 0.4 a window gains 0.2
    // of the state's colour.
    c *= 0.5f;
  }
}
