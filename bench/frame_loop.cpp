// The cost of the frame loop itself: 1,000 objects with three trivial components each, stepped on the
// fixed step with nothing drawn. Reports nanoseconds per frame and heap allocations per steady frame.

#include <benchmark/benchmark.h>

#include <atomic>

#include "counting_new.h"
#include "engine/runtime.h"
#include "platform/object.h"
#include "platform/scene.h"

using skybench::gAllocations;

namespace {

// A trivial per-frame step: a little arithmetic on its own state.
class Spinner : public sky::Component {
  SKY_COMPONENT(Spinner)
public:
  float angle = 0;
  float speed = 1;
  void OnFrame() override { angle += speed * 0.016f; }
};
SKY_DEFINE_COMPONENT(Spinner, sky::Component) { t.Field("angle", &Spinner::angle).Field("speed", &Spinner::speed); }

void BuildScene() {
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.quietLog = true;
  rt.Init(cfg);
  auto scene = std::make_unique<sky::Scene>("Generated");
  sky::Object* parent = nullptr;
  for (int i = 0; i < 1000; ++i) {
    // Groups of ten under a parent, so the walk is a tree and not a flat list.
    if (i % 10 == 0) parent = scene->CreateObject("Group" + std::to_string(i / 10));
    sky::Object* o = scene->CreateObject("Item" + std::to_string(i), parent);
    for (int c = 0; c < 3; ++c) o->AddComponent<Spinner>();
  }
  scene->EngineSetLoaded(true);
  rt.loadedScenes.push_back(scene.get());
  rt.activeScene = scene.get();
  rt.ScenesOwned().push_back(std::move(scene));
  for (int i = 0; i < 10; ++i) rt.Step();  // wake, start, settle
}

void BM_FrameLoop(benchmark::State& state) {
  BuildScene();
  auto& rt = sky::engine::Runtime::Get();
  uint64_t frames = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    rt.Step();
    ++frames;
  }
  const uint64_t allocs = gAllocations.load() - before;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
  state.counters["components"] = 3000;
  rt.Shutdown();
}
BENCHMARK(BM_FrameLoop)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
