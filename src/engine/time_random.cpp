// Time, the shared random generator and application settings, read from the runtime.

#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/random.h"
#include "platform/routine.h"
#include "platform/time.h"

namespace sky {

namespace Time {
float DeltaTime() { return engine::Runtime::Get().deltaTime; }
float UnscaledDeltaTime() { return engine::Runtime::Get().unscaledDeltaTime; }
double GameClock() { return engine::Runtime::Get().gameClock; }
double SceneClock() { return engine::Runtime::Get().sceneClock; }
double RealTime() { return engine::Runtime::Get().realTime; }
float TimeScale() { return engine::Runtime::Get().timeScale; }
// A negative scale is stored as 0, so time can be stopped but not run backwards.
void SetTimeScale(float scale) { engine::Runtime::Get().timeScale = scale < 0 ? 0 : scale; }
uint64_t Frame() { return engine::Runtime::Get().frame; }
}  // namespace Time

namespace detail {
// Reads the same value as Time::GameClock(), so routine waits follow the game clock and not
// RealTime().
double RoutineClock() { return engine::Runtime::Get().gameClock; }
uint64_t RoutineFrame() { return engine::Runtime::Get().frame; }
}  // namespace detail

namespace Random {
namespace {
// xoshiro256**: small, fast and the same on every platform.
struct Generator {
  // The state must not be all zeros, or the generator would return 0 forever. Until Seed() runs,
  // this fixed start gives the same sequence on each run.
  uint64_t s[4] = {1, 2, 3, 4};
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t Next() {
    const uint64_t result = Rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    // The order matters: each step uses words already changed by the steps before it, and t had to
    // be taken before s[1] changed.
    s[2] ^= s[0], s[3] ^= s[1], s[1] ^= s[2], s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
};
Generator& Gen() {
  // One state serves all draws, so an added or removed call shifts every later result.
  static Generator g;
  return g;
}
}  // namespace

void Seed(uint64_t seed) {
  uint64_t x = seed;
  for (auto& v : Gen().s) {  // splitmix64 spreads the seed over the state
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = z ^ (z >> 31);
  }
}

// The upper end is excluded: Range(2, 5) has span 3, so a draw of 7 gives 2 + 7 % 3 = 3. An empty
// or reversed range returns min without using a draw. The subtraction is done in 64 bits because
// max - min can overflow an int.
int Range(int min, int max) {
  if (max <= min) return min;
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min);
  return static_cast<int>(min + static_cast<int64_t>(Gen().Next() % span));
}

float Value() {
  // 24 random bits over [0, 2^24 - 1] gives both ends exactly.
  return static_cast<float>(Gen().Next() >> 40) / 16777215.0f;
}

// Both ends can be returned, unlike the integer overload, and a draw is used even when min equals
// max.
float Range(float min, float max) { return min + (max - min) * Value(); }
}  // namespace Random

namespace App {
namespace {
struct AppState {
  bool quit = false;
  int sleepTimeout = 120;
  bool physicsStepping = true;
};
AppState& State() {
  static AppState s;
  return s;
}
}  // namespace
void Quit() { State().quit = true; }
bool QuitRequested() { return State().quit; }
void SetScreenSleepTimeout(int seconds) { State().sleepTimeout = seconds; }
int ScreenSleepTimeout() { return State().sleepTimeout; }
void SetPhysicsStepping(bool on) { State().physicsStepping = on; }
bool PhysicsStepping() { return State().physicsStepping; }
int ScreenWidth() { return engine::Runtime::Get().Config().width; }
int ScreenHeight() { return engine::Runtime::Get().Config().height; }
bool HasFocus() { return engine::Runtime::Get().hasFocus; }
// Now() and CultureDateTimeText() are in local_clock.cpp.
}  // namespace App

namespace engine {
// Quit() only sets a flag, which stays set until this clears it.
void ClearQuitRequest() { App::State().quit = false; }
}  // namespace engine

namespace Input {
Vec2 MousePosition() { return engine::Runtime::Get().mousePosition; }
bool MouseButton() { return engine::Runtime::Get().mouseHeld; }
bool MouseButtonDown() { return engine::Runtime::Get().mouseDown; }
bool MouseButtonUp() { return engine::Runtime::Get().mouseUp; }
int TouchCount() { return static_cast<int>(engine::Runtime::Get().touches.size()); }
// An index outside the current touches gives a default Touch instead of reading past the list.
Touch GetTouch(int i) {
  auto& t = engine::Runtime::Get().touches;
  return i >= 0 && i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)] : Touch{};
}
// The view points into the runtime's own string, so use it before that text changes. It is empty
// while text entry is off.
std::string_view TypedText() {
  const auto& rt = engine::Runtime::Get();
  return rt.textEntry ? std::string_view(rt.typedText) : std::string_view();
}
float ScrollDelta() { return engine::Runtime::Get().scrollDelta; }
void SetTextEntry(bool on) { engine::Runtime::Get().textEntry = on; }
bool TextEntry() { return engine::Runtime::Get().textEntry; }
}  // namespace Input

}  // namespace sky
