// Keeping a mix while the music plays: what the frame of the keep pays on the main thread (the
// snapshot of the session's replay, the mix's record, the job for the worker), what the worker
// pays to write it, and what a thumbnail capture of the most vivid frame costs the frame it happens
// in. The session's replay is an hour of a window session (a step stored for every frame).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "app/mix_library.h"
#include "app/mix_store.h"
#include "app/replay.h"
#include "engine/gfx/device.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"

namespace {
namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / "skyloop-bench-mixes";

// An hour of a window session: 216000 frame steps and a few taps a second.
void WriteHourLongReplay(skyloop::ReplayWriter& w) {
  skyloop::ReplayHeader h;
  h.scene = "FirstCompo";
  h.fixedStep = false;
  h.content = "fnv1a64:0000000000000000";
  std::string err;
  w.Open((kDir / "session.replay").string(), h, err);
  for (uint64_t f = 0; f < 216000; ++f) {
    if (f % 20 == 0) {
      skyloop::ReplayEvent e;
      e.frame = f;
      e.x = 270;
      e.y = 400;
      w.Event(e);
    }
    w.Step(f, 1.0 / 60 + (f % 7) * 1e-4);
  }
}

void BM_KeepOnTheFrame(benchmark::State& state) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.quietLog = true;
  rt.Init(cfg);
  skyloop::ReplayWriter writer;
  WriteHourLongReplay(writer);
  rt.frame = 216000;
  {
    skyloop::AppMixLibrary library((kDir / "mixes").string(), SKYLOOP_CONTENT_DIR);
    skyloop::AppMixLibrary::Run run;
    run.writer = &writer;
    run.firstScene = "FirstCompo";
    run.drawing = false;
    library.BeginRun(run);
    double worker = 0;
    int keeps = 0;
    for (auto _ : state) {
      library.BeforeFrame(rt.frame);
      if (library.Keep(/*replaceOldest=*/true) != sky::KeepAnswer::Kept) state.SkipWithError("not kept");
      state.PauseTiming();
      // The worker's part, timed apart: wait for this keep to be written.
      const auto t0 = std::chrono::steady_clock::now();
      while (library.KeepsWritten() == keeps) library.BeforeFrame(rt.frame);
      worker += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ++keeps;
      state.ResumeTiming();
    }
    state.counters["worker_ms_per_mix"] = 1e3 * worker / std::max(1, keeps);
    state.counters["replay_kB"] =
        static_cast<double>(
            fs::file_size(skyloop::MixStore((kDir / "mixes").string(), "")
                              .ReplayPath(skyloop::MixStore((kDir / "mixes").string(), "").IdsOldestFirst().back()))) /
        1024;
    library.EndRun();
  }
  rt.Shutdown();
  fs::remove_all(kDir);
}

void BM_ThumbnailCapture(benchmark::State& state) {
  auto& rt = sky::engine::Runtime::Get();
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = SKYLOOP_CONTENT_DIR;
  cfg.quietLog = true;
  rt.Init(cfg);
  sky::gfx::DeviceOptions dopt;
  dopt.headless = true;
  std::string err;
  auto device = sky::gfx::Device::Create(dopt, &err);
  if (!device) {
    state.SkipWithError(err.c_str());
    return;
  }
  {
    sky::engine::SceneRenderer renderer(*device, SKYLOOP_CONTENT_DIR);
    renderer.RenderFrame();
    skyloop::AppMixLibrary library("", SKYLOOP_CONTENT_DIR);
    for (auto _ : state) library.Capture(renderer);  // a read-back of the frame and a 5x smaller copy
  }
  device.reset();
  rt.Shutdown();
}

BENCHMARK(BM_KeepOnTheFrame)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_ThumbnailCapture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
