// The cost of frame step 6: 100 animation controllers (two layers, four tracks each, a boolean
// transition), and 10,000 live particles. Reports the time of one advance and heap allocations per
// steady frame.

#include <benchmark/benchmark.h>

#include <atomic>

#include "counting_new.h"
#include "engine/anim/animation_system.h"
#include "engine/runtime.h"
#include "platform/animation.h"
#include "platform/object.h"
#include "platform/particles.h"
#include "platform/scene.h"

using skybench::gAllocations;

namespace {

constexpr float kStep = 1.0f / 60;

// The curve goes out and comes back, so a looping clip joins without a jump. From 0 to 1 over 2 s,
// the keys are 0 at 0 s, 1 at 1 s and 0 at 2 s.
sky::AnimationTrack Track(const std::string& property, float from, float to, float length) {
  sky::AnimationTrack t;
  t.property = property;
  t.curve = sky::Curve{{{0, from, 0, 0}, {length * 0.5f, to, 0, 0}, {length, from, 0, 0}}};
  return t;
}

// Builds an empty scene in memory and registers it as loaded and active. The raw pointer is taken
// before the move, because the runtime's list holds the scene from then on.
sky::Scene* NewScene() {
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.quietLog = true;
  rt.Init(cfg);
  auto scene = std::make_unique<sky::Scene>("Generated");
  sky::Scene* s = scene.get();
  scene->EngineSetLoaded(true);
  rt.loadedScenes.push_back(s);
  rt.activeScene = s;
  rt.ScenesOwned().push_back(std::move(scene));
  return s;
}

void AddControllers(sky::Scene& scene, int count) {
  for (int i = 0; i < count; ++i) {
    sky::Object* o = scene.CreateObject("Animated" + std::to_string(i));
    auto* a = o->AddComponent<sky::Animator>();
    // Nothing here changes these parameters later. With AutoPlay at 0 the way from Idle to Auto
    // stays shut, so the measured load is Idle's three tracks plus one in Move: 400 tracks for 100
    // objects.
    a->parameters = {{"AutoPlay", sky::AnimatorParameter::Kind::Bool, 0}, {"Loop", sky::AnimatorParameter::Kind::Trigger, 0}};
    sky::AnimatorLayer base;
    base.name = "Base";
    base.defaultState = "Idle";
    sky::AnimatorState idle{"Idle", {"idle", 2, true, {Track("position.x", 0, 1, 2), Track("rotation.z", 0, 30, 2),
                                                         Track("scale.y", 1, 1.5f, 2)}}};
    sky::AnimatorState autoPlay{"Auto", {"auto", 1, true, {Track("position.x", 2, 3, 1), Track("scale.y", 1, 2, 1)}}};
    base.states = {idle, autoPlay};
    base.transitions = {{"Idle", "Auto", "AutoPlay", true, false}, {"Auto", "Idle", "AutoPlay", false, false},
                        {"*", "Idle", "Loop", true, false}};
    sky::AnimatorLayer move;
    move.name = "Move";
    // This layer drives position.y, which no state in Base touches, so the two layers never write
    // the same property.
    move.weight = 0.5f;
    move.defaultState = "Sway";
    move.states = {{"Sway", {"sway", 3, true, {Track("position.y", -1, 1, 3)}}}};
    a->layers = {base, move};
  }
}

// Call this after the objects are made, so that they wake and start in these steps and their
// first-time allocations fall before the count begins.
void Settle() {
  auto& rt = sky::engine::Runtime::Get();
  rt.animationStep = [] { sky::engine::AdvanceAnimation(sky::engine::Runtime::Get().deltaTime); };
  for (int i = 0; i < 180; ++i) rt.Step();  // wake, start, reach the steady state
}

void BM_Controllers(benchmark::State& state) {
  sky::Scene* s = NewScene();
  AddControllers(*s, 100);
  Settle();
  uint64_t frames = 0;
  // Read after the setup, so only the loop's allocations count. The loop calls AdvanceAnimation
  // directly instead of Step, which keeps the rest of a frame out of the time.
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    sky::engine::AdvanceAnimation(kStep);
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(gAllocations.load() - before) / static_cast<double>(frames);
  state.counters["controllers"] = 100;
  // The runtime is shared by both benchmarks, so each one shuts it down before the next calls Init
  // on it.
  sky::engine::Runtime::Get().Shutdown();
}
BENCHMARK(BM_Controllers)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_Particles(benchmark::State& state) {
  sky::Scene* s = NewScene();
  sky::Object* o = s->CreateObject("Rain");
  auto* ps = o->AddComponent<sky::ParticleSystem>();
  ps->playOnAwake = true;
  ps->maxParticles = 10000;
  ps->rateOverTime = 5000;
  // Uncapped, 5000 a second living 2.5 s would come to 12,500 particles. The cap is reached after
  // about 2 s.
  ps->startLifetime = 2.5f;  // more than max / rate: the cap holds the count at 10,000
  ps->startSpeed = 4;
  ps->gravity = 1.5f;
  ps->shape = sky::ParticleSystem::Shape::Box;
  ps->shapeSize = {6, 0.2f, 0};
  ps->direction = {0, -1, 0};
  ps->spread = 3;
  Settle();
  for (int i = 0; i < 60; ++i) sky::engine::AdvanceAnimation(kStep);
  uint64_t frames = 0;
  double live = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    sky::engine::AdvanceAnimation(kStep);
    // Summed over the frames and averaged below, so a result under 10,000 shows that the cap was
    // not held throughout.
    live += ps->ParticleCount();
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(gAllocations.load() - before) / static_cast<double>(frames);
  state.counters["live_particles"] = live / static_cast<double>(frames);
  sky::engine::Runtime::Get().Shutdown();
}
// The fixed count makes runs comparable: 2000 steps of 1/60 s are about 33 s of rain, or some 13
// particle lifetimes.
BENCHMARK(BM_Particles)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
