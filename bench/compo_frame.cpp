// A steady frame of the first composition with all five instruments on, nothing drawn: every
// instrument queries its level and runs its reactions, the game manager ramps, the audio engine's
// beat callbacks reach the sound manager. Reports microseconds per frame and heap allocations per
// steady frame, once with the offline audio render in the frame and once with the game and engine
// steps alone (the audio engine then only delivers what is already queued).
// SKYLOOP_BENCH_TRACE_ALLOCATIONS=1 prints the call stack of every allocation of a measured frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "counting_new.h"
#include "engine/runtime.h"
#include "engine/settings_store.h"
#include "flow/game_manager.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

using skybench::gAllocations;

namespace {

void CompoFrame(benchmark::State& state, bool renderAudio) {
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.quietLog = true;
  rt.Init(cfg);
  sky::engine::ResetSettingsStore("/tmp/skyloop-bench-compo-settings.json");
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig acfg;
  acfg.contentRoot = SKYLOOP_CONTENT_DIR;
  audio.Open(acfg);
  sky::SetAudio(&audio);
  std::vector<float> scratch(2 * 800);
  bool render = true;
  rt.audioStep = [&] {
    if (render) audio.RenderOffline(scratch.data(), 800);
    audio.DeliverCallbacks();
  };
  auto load = sky::Scenes::Load("FirstCompo", sky::LoadMode::Single);
  rt.FinishLoadsNow();
  if (load->failed) {
    state.SkipWithError("FirstCompo did not load");
  } else {
    // Through the start-up (3 s lead-in, 2 s appearance), then every instrument on.
    rt.Step();  // wake and start
    for (int i = 0; i < 400 && GameManager::instance && GameManager::instance->timerAtBeginning != 1.0f; ++i) rt.Step();
    Sound_Manager* sm = Sound_Manager::instance.Get();
    if (!sm || !GameManager::instance || GameManager::instance->timerAtBeginning != 1.0f) {
      state.SkipWithError("FirstCompo did not become ready");
    } else {
      for (const auto& data : sm->listInstru)
        if (sky::Object* o = data->sceneObjectOfTheInstrument.Get())
          if (auto* mi = o->FindInSubtree<MainInstrument>()) mi->Touched();
      for (int i = 0; i < 240; ++i) rt.Step();  // settle: ramps, reactions, the music's first loops
      render = renderAudio;
      uint64_t frames = 0, allocatingFrames = 0;
      const char* traceWanted = std::getenv("SKYLOOP_BENCH_TRACE_ALLOCATIONS");
      const bool trace = traceWanted && std::string(traceWanted) == "1";
      const uint64_t before = gAllocations.load();
      for (auto _ : state) {
        const uint64_t at = gAllocations.load(std::memory_order_relaxed);
        skybench::gTrace = trace;
        rt.Step();
        skybench::gTrace = false;
        allocatingFrames += gAllocations.load(std::memory_order_relaxed) != at;
        ++frames;
      }
      // Frames that allocate at all: the ones where a voice starts or ends, all of it on the game's
      // side of the audio engine's callbacks (SKYLOOP_BENCH_TRACE_ALLOCATIONS=1 prints where): the
      // voice's log line, its end callback (a std::function too big to be held inline), the audio
      // engine's registration of it (a hash node) and, when a voice ends, the freed slot's list. The
      // audio render itself allocates nothing; every other frame allocates nothing.
      state.counters["allocating_frames"] = static_cast<double>(allocatingFrames);
      state.counters["frames"] = static_cast<double>(frames);
      state.counters["allocs_per_frame"] =
          static_cast<double>(gAllocations.load() - before) / static_cast<double>(frames ? frames : 1);
      state.counters["instruments_on"] = sm->NumberInstruOn();
    }
  }
  rt.audioStep = nullptr;
  rt.Shutdown();
  sky::SetAudio(nullptr);
  audio.Close();
}

void BM_CompoFrame(benchmark::State& state) { CompoFrame(state, true); }
void BM_CompoFrameWithoutAudioRender(benchmark::State& state) { CompoFrame(state, false); }
BENCHMARK(BM_CompoFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompoFrameWithoutAudioRender)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
