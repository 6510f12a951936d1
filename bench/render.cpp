// Rendering cost at the phone's logical size (540 x 1170): the plain scene pass, and the same scene
// with the glitch camera (a few objects drawn into a half-size image, then distorted) and the VHS
// full-screen pass, as a composition draws them every frame. Reports both and their ratio.
//
//   bench_render [--snapshot DIR] [benchmark flags]
//
// --snapshot DIR also writes the last frame of each variant as DIR/scene.png and DIR/scene_vhs.png.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/device.h"
#include "engine/gfx/png_io.h"
#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/svg_cache.h"
#include "engine/gfx/text_renderer.h"

namespace {

using namespace sky::gfx;

constexpr int kWidth = 540, kHeight = 1170, kSprites = 300, kGlitchSprites = 24;
// World view: 5.4 x 11.7 units, like an orthographic size of 5.85 at 100 pixels per unit.
constexpr float kViewW = 5.4f, kViewH = 11.7f;

struct Bench {
  std::unique_ptr<Device> device;
  std::unique_ptr<Renderer2D> renderer;
  std::unique_ptr<TextRenderer> text;
  std::unique_ptr<SvgCache> svg;
  std::shared_ptr<GlRenderTexture> camera, glitchCamera, glitchImage;
  sky::Material sky{"Sky", "sky"}, vhs{"VHS_Mat", "vhs"}, glitch{"Glitch_Mat", "glitch"};
  std::vector<SpriteDraw> sprites, glitchSprites;
  double time = 0;
};
Bench* g = nullptr;

void SetupScene(Bench& b) {
  b.sky.SetColor("_SkyTint", {0.08f, 0.1f, 0.3f, 1});
  b.sky.SetColor("_GroundColor", {0.5f, 0.25f, 0.4f, 1});
  const auto& disc = b.svg->Get("disc.svg", 64, 64);
  const auto& square = b.svg->Get("square.svg", 128, 128);
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < kSprites; ++i) {
    SpriteDraw s;
    const bool building = i % 3 == 0;
    s.texture = building ? square.get() : disc.get();
    const float size = building ? 0.4f + rnd() * 0.8f : 0.05f + rnd() * 0.25f;
    s.model.m[0] = s.model.m[5] = size;
    s.model.m[12] = (rnd() - 0.5f) * kViewW;
    s.model.m[13] = building ? -kViewH * 0.5f + rnd() * 3.0f : (rnd() - 0.3f) * kViewH * 0.5f;
    s.color = building ? sky::Color{0.2f + rnd() * 0.3f, 0.2f, 0.4f + rnd() * 0.4f, 1}
                       : sky::Color{1, 0.9f, 0.5f + rnd() * 0.5f, 0.6f + rnd() * 0.4f};
    s.sortingOrder = building ? 1 : 2;
    b.sprites.push_back(s);
  }
  for (int i = 0; i < kGlitchSprites; ++i) {
    SpriteDraw s;
    s.texture = disc.get();
    s.model.m[0] = s.model.m[5] = 0.3f + rnd() * 0.4f;
    s.model.m[12] = (rnd() - 0.5f) * kViewW;
    s.model.m[13] = (rnd() - 0.5f) * kViewH;
    s.color = {0.4f + rnd() * 0.6f, 1, 0.8f, 1};
    b.glitchSprites.push_back(s);
  }
  // A mid-strength preset: what the screen shows with a few instruments on.
  b.vhs.SetFloat("_Blur", 3);
  b.vhs.SetFloat("_BlurForBlue", 6);
  b.vhs.SetColor("_Color", {1, 0.96f, 0.92f, 1});
  b.vhs.SetVector("_OffsetBlue", {4, 0, 0.3f, -0.2f});
  b.vhs.SetFloat("_Saturation", 1.1f);
  b.vhs.SetFloat("_NbIntensity", 0.1f);
  b.vhs.SetFloat("_Taille", 0.08f);
  b.vhs.SetFloat("_Decalage", 0.03f);
  b.vhs.SetFloat("_Speed", 0.2f);
  b.vhs.SetFloat("_ToleranceBWNoise", 0.03f);
  b.vhs.SetColor("_NoiseColor", {1, 1, 1, 0.5f});
  b.vhs.SetFloat("_Tramage", 1);
  b.vhs.SetFloat("_Tram2", -2);
  b.vhs.SetFloat("_TramIntensity", 0.2f);
  b.vhs.SetColor("_TramColor", {0, 0, 0, 1});
  b.vhs.SetTexture("_TextureGlitch", b.glitchImage);
  b.glitch.SetFloat("_Period", 0.5f);
  b.glitch.SetFloat("_Amplitude", 0.01f);
}

void DrawScene(Bench& b, sky::RenderTexture* target) {
  Renderer2D& r = *b.renderer;
  r.SetTime(b.time);
  r.BeginPass(target, Renderer2D::Ortho(-kViewW / 2, kViewW / 2, -kViewH / 2, kViewH / 2));
  r.Clear({0, 0, 0, 1});
  r.DrawSky(b.sky);
  for (const SpriteDraw& s : b.sprites) r.DrawSprite(s);
  TextStyle label;
  label.size = 0.4f;
  label.flags = kFontBold;
  label.align = TextAlign::Center;
  b.text->Draw(r, "AUTOPLAY_ACTIVATED", label, {-kViewW / 2, 3.5f, kViewW, 0.6f});
  r.EndPass();
}

void DrawGlitchAndVhs(Bench& b) {
  Renderer2D& r = *b.renderer;
  r.BeginPass(b.glitchCamera.get(), Renderer2D::Ortho(-kViewW / 2, kViewW / 2, -kViewH / 2, kViewH / 2));
  r.Clear({0, 0, 0, 0});
  for (const SpriteDraw& s : b.glitchSprites) r.DrawSprite(s);
  r.EndPass();
  r.Blit(*b.glitchCamera, b.glitchImage.get(), &b.glitch);
  r.Blit(*b.camera, nullptr, &b.vhs);
}

void BM_ScenePass(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    DrawScene(*g, nullptr);
    g->device->Finish();
  }
}
BENCHMARK(BM_ScenePass)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SceneGlitchVhs(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    DrawScene(*g, g->camera.get());
    DrawGlitchAndVhs(*g);
    g->device->Finish();
  }
}
BENCHMARK(BM_SceneGlitchVhs)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two halves of the extra cost, for finding where it goes.
void BM_VhsPassOnly(benchmark::State& state) {
  DrawScene(*g, g->camera.get());
  for (auto _ : state) {
    g->time += 1.0 / 60;
    g->renderer->SetTime(g->time);
    g->renderer->Blit(*g->camera, nullptr, &g->vhs);
    g->device->Finish();
  }
}
BENCHMARK(BM_VhsPassOnly)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_GlitchCameraOnly(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    Renderer2D& r = *g->renderer;
    r.SetTime(g->time);
    r.BeginPass(g->glitchCamera.get(), Renderer2D::Ortho(-kViewW / 2, kViewW / 2, -kViewH / 2, kViewH / 2));
    r.Clear({0, 0, 0, 0});
    for (const SpriteDraw& s : g->glitchSprites) r.DrawSprite(s);
    r.EndPass();
    r.Blit(*g->glitchCamera, g->glitchImage.get(), &g->glitch);
    g->device->Finish();
  }
}
BENCHMARK(BM_GlitchCameraOnly)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.error_occurred == false)
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void Snapshot(Bench& b, const std::string& dir) {
  std::vector<uint8_t> rgba;
  DrawScene(b, nullptr);
  b.device->Frame().ReadPixels(rgba);
  WritePng(dir + "/scene.png", kWidth, kHeight, rgba.data());
  DrawScene(b, b.camera.get());
  DrawGlitchAndVhs(b);
  b.device->Frame().ReadPixels(rgba);
  WritePng(dir + "/scene_vhs.png", kWidth, kHeight, rgba.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::string snapshot;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--snapshot" && i + 1 < argc) {
      snapshot = argv[++i];
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  Bench bench;
  DeviceOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.headless = true;
  std::string error;
  bench.device = Device::Create(options, &error);
  if (!bench.device) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bench.renderer = std::make_unique<Renderer2D>(*bench.device, std::string(SKYLOOP_CONTENT_DIR) + "/shaders");
  bench.text = std::make_unique<TextRenderer>();
  bench.svg = std::make_unique<SvgCache>(std::string(SKYLOOP_CONTENT_DIR) + "/sprites");
  bench.camera = std::make_shared<GlRenderTexture>(kWidth, kHeight, 24, "MainCamera");
  bench.glitchCamera = std::make_shared<GlRenderTexture>(kWidth / 2, kHeight / 2, 24, "GlitchCamera");
  bench.glitchImage = std::make_shared<GlRenderTexture>(kWidth / 2, kHeight / 2, 24, "TextSize270_585");
  SetupScene(bench);
  g = &bench;

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto plain = reporter.times.find("BM_ScenePass"), full = reporter.times.find("BM_SceneGlitchVhs");
  if (plain != reporter.times.end() && full != reporter.times.end() && plain->second > 0)
    std::printf("scene %.3f ms, scene + glitch + VHS %.3f ms, ratio %.2f (goal <= 2)\n", plain->second, full->second,
                full->second / plain->second);
  if (!snapshot.empty()) Snapshot(bench, snapshot);
  g = nullptr;
  benchmark::Shutdown();
  return 0;
}
