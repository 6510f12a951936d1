#pragma once
// The monkey: seeded random play for reliability runs. Before each frame it may act as a restless
// player would (a tap on any active collider, a click on any active button, a tap anywhere, the focus
// lost and given back); after each frame it checks what must always hold of the game. The same seed
// and step give the same run.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime.h"

namespace skyloop {

class Monkey {
public:
  explicit Monkey(uint64_t seed);
  /// Call before each frame.
  void BeforeFrame(sky::engine::Runtime& rt);
  /// Call after each frame: false, with what broke, when an invariant does not hold.
  bool Check(sky::engine::Runtime& rt, std::string& why);
  uint64_t Actions() const { return actions_; }

private:
  std::mt19937_64 rng_;
  bool focusLost_ = false;
  double focusBackAt_ = 0;
  uint64_t actions_ = 0;
  std::vector<sky::Component*> targets_;  // reused every frame
};

}  // namespace skyloop
