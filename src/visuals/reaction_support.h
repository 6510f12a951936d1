#pragma once
// What the reactions read of their instrument and of the game, and how they put their handlers on an
// instrument's lists. Every read here is safe before registration, before the instrument's record is
// assigned (start handlers) and outside a composition (no game manager: normal speed).

#include <cstddef>
#include <utility>
#include <vector>

#include "flow/game_manager.h"
#include "platform/curve.h"
#include "platform/ref.h"
#include "sound/listener_list.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace visuals {

/// The instrument's record, or null while the instrument has none (before its first tap or frame).
inline const InstruData* DataOf(const sky::Ref<MainInstrument>& mainInstrument) {
  const MainInstrument* mi = mainInstrument.Get();
  return mi ? mi->instruData.get() : nullptr;
}

/// The instrument's level: (rtpcValue + 48) / 48, 0 at rest, 1 at full, not clamped.
inline float LevelOf(const InstruData& data) { return (data.rtpcValue + 48.f) / 48.f; }

/// The game manager's slow-motion factor: exactly 1 in normal play, falling to 0 in the transition.
inline float SlowMoFactor() {
  const GameManager* gm = GameManager::instance.Get();
  return gm ? gm->transitionOnSlowMo : 1.f;
}

/// The level outside slow motion; during slow motion `slowMoCurve` at the factor, whatever the
/// instrument's parameter says.
inline float SlowMoAwareLevel(const InstruData& data, const sky::Curve& slowMoCurve) {
  const float s = SlowMoFactor();
  return s == 1.f ? LevelOf(data) : slowMoCurve.Evaluate(s);
}

/// The entry of a per-state list at `index`, or null when the list has no such entry. Scene data
/// that lacks entries is reported by `skyloop check`; at run time the handler skips the write.
template <class T>
T* EntryAt(std::vector<T>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}
template <class T>
const T* EntryAt(const std::vector<T>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}

/// Appends `handler(reaction)` to `list`. The listener holds a handle, not a pointer, so a reaction
/// destroyed before its instrument is skipped instead of called through a dangling pointer. The
/// closure is a handle and an empty callable, small enough that invoking and storing it never
/// allocates beyond the list's own slot.
template <class C, class F>
void Listen(ListenerList& list, C* reaction, F handler) {
  list.AddListener([ref = sky::Ref<C>(reaction), handler] {
    if (C* c = ref.Get()) handler(*c);
  });
}

}  // namespace visuals
