#pragma once
// The autoplay engine's plan for one instrument: its role and how many bars it stays in a state.

#include <vector>

#include "platform/reflect.h"

/// An instrument's role in autoplay. Drums and bass start the composition and never stop; melodies
/// are launched one by one and may switch themselves off again.
enum class TypeInst : int { melody = 0, drums = 1, bass = 2 };

SKY_DEFINE_ENUM(TypeInst, {{"melody", 0}, {"drums", 1}, {"bass", 2}})

/// One per instrument, in the order of the sound manager's instrument table.
struct BehaviourInstrInAutoPlay {
  SKY_TYPE(BehaviourInstrInAutoPlay)
public:
  /// Lengths in bars. Drums and bass always use element 0; a melody uses element `intForThisOne`.
  /// Must hold at least one element.
  std::vector<int> durationOn;
  /// Kept with the record for the scene data; no autoplay step reads it.
  std::vector<int> durationOff;
  TypeInst type = TypeInst::melody;
  /// The melody's element of `durationOn`, chosen at its first launch and kept for the scene; -1 before.
  int intForThisOne = -1;
};
