#pragma once
// ImmeubleAndAssembly: lights the windows of a building floor by floor. Every frame each window gets its
// floor's start colour plus the state's colour, scaled by the slow-motion-aware level, `calmDown`, the
// floor's weight (1 for the first floor, halved for each next one) and the window's distance from a
// highlight index that is drawn again (0 to 5) every `delay` seconds. The window renderers are collected
// once at start; the per-frame work walks the stored arrays.

#include <cstddef>  // before platform/curve.h, which uses size_t unqualified
#include <vector>

#include "platform/curve.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "visuals/change.h"

class ImmeubleAndAssembly : public Change {
  SKY_COMPONENT(ImmeubleAndAssembly)
public:
  /// One floor: its window renderers in hierarchy order (the floor's own object first, then depth
  /// first) and the colour of the first of them at start, the base of every window of the floor.
  struct Floor {
    std::vector<sky::Ref<sky::SpriteRenderer>> window;
    sky::Color startColor;
  };

  std::vector<sky::Ref<sky::Object>> floorsTransform;  // one per floor, first floor first

private:
  std::vector<Floor> floors;  // built at start, not scene data
  int offset = 0;             // highlight index, 0 to 5
  float lastTime = 0;         // scene time of the last draw of `offset`

public:
  float delay = 0.2f;                    // seconds between two draws
  float calmDown = 0.4f;                 // overall strength of the added colour
  std::vector<sky::Color> colorByState;  // entry k belongs to state k, entry 0 to off
  sky::Curve slowMoRTPCurve;

  void AddEventOnListener(MainInstrument& mI) override;
  void ChangeOnStart();
  void ChangeOnUpdate();

  const std::vector<Floor>& Floors() const { return floors; }
  int Offset() const { return offset; }
  float LastTime() const { return lastTime; }
  /// The distance factor of window `j` (counted from 1) for highlight index `offset`: 1 at the index,
  /// else |j - offset|.
  static int WindowFactor(int j, int offset) { return j == offset ? 1 : (j > offset ? j - offset : offset - j); }
};
