#pragma once
// The shared, seeded random generator (`--seed N`; tests seed it themselves).

#include <cstdint>

namespace sky::Random {
/// A whole number from `min` (included) to `max` (excluded); `min` when the two are equal or max < min.
int Range(int min, int max);
/// A float from `min` to `max`, both included.
float Range(float min, float max);
/// A float in [0, 1].
float Value();
void Seed(uint64_t seed);
}  // namespace sky::Random
