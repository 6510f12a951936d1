#pragma once
// Time. The frame step is the unscaled step times the global time scale (0 while paused). In tests and
// headless runs the unscaled step is fixed (1/60 s by default), so runs repeat bit for bit.

#include <cstdint>

namespace sky::Time {
/// Seconds of game time in this frame: unscaled step x time scale.
float DeltaTime();
/// Unscaled seconds in this frame.
float UnscaledDeltaTime();
/// Game clock: scaled seconds since the application started.
double GameClock();
/// Scene clock: scaled seconds since the last load that replaced every scene (an additive load does
/// not restart it).
double SceneClock();
/// Unscaled seconds since the application started (in fixed-step runs: frames x step).
double RealTime();
float TimeScale();
void SetTimeScale(float scale);
/// Number of the current frame, from 0.
uint64_t Frame();
}  // namespace sky::Time
