// The menu's steady frame: the shipped menu scene with its music playing through the offline audio
// engine, nothing drawn. The clock label is rebuilt every frame; the frame should still allocate
// nothing. Reports nanoseconds per frame and heap allocations per steady frame, with no panel open,
// with the options panel open (its bars, slider and labels active) and with the mixes panel open.

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "audio/audio_system.h"
#include "counting_new.h"
#include "engine/runtime.h"
#include "engine/settings_store.h"
#include "menu/menu_controller.h"
#include "platform/scene.h"

using skybench::gAllocations;

namespace {

enum class Open { None, Options, Mixes };

void MenuFrame(benchmark::State& state, Open open) {
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.quietLog = true;
  rt.Init(cfg);
  sky::engine::ResetSettingsStore("/tmp/skyloop-bench-menu-settings.json");
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig acfg;
  acfg.contentRoot = SKYLOOP_CONTENT_DIR;
  audio.Open(acfg);
  sky::SetAudio(&audio);
  std::vector<float> scratch(2 * 800);
  rt.audioStep = [&] {
    audio.RenderOffline(scratch.data(), 800);
    audio.DeliverCallbacks();
  };
  auto load = sky::Scenes::Load("Menu", sky::LoadMode::Single);
  rt.FinishLoadsNow();
  if (load->failed) {
    state.SkipWithError("the menu scene did not load");
  } else {
    if (open == Open::Options) sky::Scenes::FindInLoadedScenes<MenuController>()->OnPushOption();
    if (open == Open::Mixes) sky::Scenes::FindInLoadedScenes<MenuController>()->OnPushMixes();
    for (int i = 0; i < 120; ++i) rt.Step();  // wake, start, settle, reach the music's loop
    uint64_t frames = 0;
    const uint64_t before = gAllocations.load();
    for (auto _ : state) {
      rt.Step();
      ++frames;
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(frames ? frames : 1);
  }
  rt.audioStep = nullptr;
  rt.Shutdown();
  sky::SetAudio(nullptr);
  audio.Close();
}

void BM_MenuFrame(benchmark::State& state) { MenuFrame(state, Open::None); }
void BM_MenuFrameOptionsOpen(benchmark::State& state) { MenuFrame(state, Open::Options); }
void BM_MenuFrameMixesOpen(benchmark::State& state) { MenuFrame(state, Open::Mixes); }
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuFrameOptionsOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuFrameMixesOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
