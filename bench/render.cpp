// Rendering cost at the phone's logical size (540 x 1170): the plain scene pass, and the same scene
// with the glitch camera (a few objects drawn into a half-size image, then distorted) and the VHS
// full-screen pass, as a composition draws them every frame. Reports both and their ratio.
//
// Against a floor: a minimal renderer that fills the same pixels and reads textures as often, with
// nothing else (raw GL, no engine): the sky, the 300 sprites and the 24 glitch sprites as batched
// textured quads (one draw per target, the vertices uploaded every frame as the engine does), then
// one full-screen pass reading the camera image ten times unfiltered and three times filtered (as
// the VHS pass once did; it now reads it ten times unfiltered, 10 texels against 22; the floor
// stays as it was, so that figures taken before and after compare) and the glitch image once. The
// ratio of the full frame to it says how much of the frame is more than filling and reading:
// shading, extra passes, clears and state changes.
// Run it at one rasteriser thread and at the default count (LP_NUM_THREADS=0, unset).
//
// The shipped frame (BM_ShippedFrame): the real FirstCompo through the runtime and the scene
// renderer, after its start-up, with every instrument on, one fixed step a frame (the game's step,
// the offline audio render of the frame's samples, about 0.3 ms, and the drawing). Its ratio to
// the floor is the one that describes what a player sees.
//
// Each benchmark runs five times, the repetitions of all of them interleaved in random order, and
// the ratios are taken between medians (a lucky or unlucky run moves a median little), of the wall
// time and of the process's CPU time (every thread): on a shared machine the wall time also
// measures the other jobs, the CPU time much less so.
//
//   bench_render [--snapshot DIR] [benchmark flags]
//
// --snapshot DIR also writes the last frame of each variant as DIR/scene.png, DIR/scene_vhs.png and
// DIR/shipped.png.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "engine/gfx/device.h"
#include "engine/gfx/png_io.h"
#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/svg_cache.h"
#include "engine/gfx/text_renderer.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "engine/settings_store.h"
#include "flow/game_manager.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace {

using namespace sky::gfx;

constexpr int kWidth = 540, kHeight = 1170, kSprites = 300, kGlitchSprites = 24;
// World view: 5.4 x 11.7 units, like an orthographic size of 5.85 at 100 pixels per unit.
constexpr float kViewW = 5.4f, kViewH = 11.7f;

// The floor: raw GL, one program for quads and one for the final pass.
struct Floor {
  GLuint quadProgram = 0, finalProgram = 0;
  GLuint vao = 0, vbo = 0, ibo = 0, screenVao = 0, screenVbo = 0;
  GLint quadViewProj = -1, quadTex = -1, finalImage = -1, finalGlitch = -1, finalStep = -1;
  std::vector<float> sceneQuads, glitchQuads;  // x, y, u, v, r, g, b, a per vertex, four per quad
};

struct Bench {
  std::unique_ptr<Device> device;
  std::unique_ptr<Renderer2D> renderer;
  std::unique_ptr<TextRenderer> text;
  std::unique_ptr<SvgCache> svg;
  std::shared_ptr<GlRenderTexture> camera, glitchCamera, glitchImage;
  sky::Material sky{"Sky", "sky"}, vhs{"VHS_Mat", "vhs"}, glitch{"Glitch_Mat", "glitch"};
  std::vector<SpriteDraw> sprites, glitchSprites;
  double time = 0;
  Floor floor;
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
  r.FullScreenPass(*b.glitchCamera, b.glitchImage.get(), &b.glitch);
  r.FullScreenPass(*b.camera, nullptr, &b.vhs);
}

void BM_ScenePass(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    DrawScene(*g, nullptr);
    g->device->Finish();
  }
}
BENCHMARK(BM_ScenePass)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SceneGlitchVhs(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    DrawScene(*g, g->camera.get());
    DrawGlitchAndVhs(*g);
    g->device->Finish();
  }
}
BENCHMARK(BM_SceneGlitchVhs)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two halves of the extra cost, for finding where it goes.
void BM_VhsPassOnly(benchmark::State& state) {
  DrawScene(*g, g->camera.get());
  for (auto _ : state) {
    g->time += 1.0 / 60;
    g->renderer->SetTime(g->time);
    g->renderer->FullScreenPass(*g->camera, nullptr, &g->vhs);
    g->device->Finish();
  }
}
BENCHMARK(BM_VhsPassOnly)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_GlitchCameraOnly(benchmark::State& state) {
  for (auto _ : state) {
    g->time += 1.0 / 60;
    Renderer2D& r = *g->renderer;
    r.SetTime(g->time);
    r.BeginPass(g->glitchCamera.get(), Renderer2D::Ortho(-kViewW / 2, kViewW / 2, -kViewH / 2, kViewH / 2));
    r.Clear({0, 0, 0, 0});
    for (const SpriteDraw& s : g->glitchSprites) r.DrawSprite(s);
    r.EndPass();
    r.FullScreenPass(*g->glitchCamera, g->glitchImage.get(), &g->glitch);
    g->device->Finish();
  }
}
BENCHMARK(BM_GlitchCameraOnly)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

GLuint Compile(const char* vs, const char* fs) {
  auto stage = [](GLenum kind, const char* src) {
    GLuint sh = glCreateShader(kind);
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetShaderInfoLog(sh, sizeof log, nullptr, log);
      std::fprintf(stderr, "floor shader: %s\n", log);
    }
    return sh;
  };
  GLuint p = glCreateProgram();
  GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
  glAttachShader(p, v);
  glAttachShader(p, f);
  glBindAttribLocation(p, 0, "aPos");
  glBindAttribLocation(p, 1, "aUv");
  glBindAttribLocation(p, 2, "aColor");
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  return p;
}

void AppendQuad(std::vector<float>& out, const SpriteDraw& s) {
  const Rect& r = s.local;
  const float cx[4] = {r.x, r.x + r.width, r.x + r.width, r.x}, cy[4] = {r.y, r.y, r.y + r.height, r.y + r.height};
  const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    const sky::Vec3 p = s.model.TransformPoint({cx[k], cy[k], 0});
    const float a = s.color.a;
    out.insert(out.end(), {p.x, p.y, u[k], v[k], s.color.r * a, s.color.g * a, s.color.b * a, a});
  }
}

void SetupFloor(Bench& b) {
  Floor& f = b.floor;
  const char* quadVs =
      "#version 330 core\nlayout(location=0) in vec2 aPos; layout(location=1) in vec2 aUv;"
      "layout(location=2) in vec4 aColor; uniform mat4 uViewProj; out vec2 vUv; out vec4 vColor;"
      "void main() { vUv = aUv; vColor = aColor; gl_Position = uViewProj * vec4(aPos, 0.0, 1.0); }";
  const char* quadFs =
      "#version 330 core\nin vec2 vUv; in vec4 vColor; uniform sampler2D uTex; out vec4 o;"
      "void main() { o = texture(uTex, vUv) * vColor; }";
  const char* finalVs =
      "#version 330 core\nlayout(location=0) in vec2 aPos; out vec2 vUv;"
      "void main() { vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }";
  const char* finalFs =
      "#version 330 core\nin vec2 vUv; uniform sampler2D uImage; uniform sampler2D uGlitch; uniform float uStep;"
      "out vec4 o; void main() { ivec2 size = textureSize(uImage, 0); ivec2 p = ivec2(gl_FragCoord.xy);"
      "vec4 c = vec4(0.0); for (int i = -5; i < 5; ++i) c += texelFetch(uImage, ivec2(clamp(p.x + i, 0, size.x - 1), "
      "p.y), 0);"
      "vec2 d = vec2(uStep, 0.0); c += textureLod(uImage, vUv + d, 0.0) + textureLod(uImage, vUv, 0.0) +"
      "textureLod(uImage, vUv - d, 0.0); vec4 g = texture(uGlitch, vUv); o = g + c * (1.0 / 13.0) * (1.0 - g.a); }";
  f.quadProgram = Compile(quadVs, quadFs);
  f.finalProgram = Compile(finalVs, finalFs);
  f.quadViewProj = glGetUniformLocation(f.quadProgram, "uViewProj");
  f.quadTex = glGetUniformLocation(f.quadProgram, "uTex");
  f.finalImage = glGetUniformLocation(f.finalProgram, "uImage");
  f.finalGlitch = glGetUniformLocation(f.finalProgram, "uGlitch");
  f.finalStep = glGetUniformLocation(f.finalProgram, "uStep");
  // The sky covers the view; the sprites and the glitch sprites as the engine's passes draw them.
  SpriteDraw sky;
  sky.local = {-kViewW / 2, -kViewH / 2, kViewW, kViewH};
  sky.color = {0.2f, 0.2f, 0.4f, 1};
  AppendQuad(f.sceneQuads, sky);
  for (const SpriteDraw& s : b.sprites) AppendQuad(f.sceneQuads, s);
  for (const SpriteDraw& s : b.glitchSprites) AppendQuad(f.glitchQuads, s);
  const size_t quads = std::max(f.sceneQuads.size(), f.glitchQuads.size()) / 32;
  std::vector<uint32_t> idx;
  for (uint32_t q = 0; q < quads; ++q)
    for (uint32_t k : {0u, 1u, 2u, 2u, 3u, 0u}) idx.push_back(q * 4 + k);
  glGenVertexArrays(1, &f.vao);
  glGenBuffers(1, &f.vbo);
  glGenBuffers(1, &f.ibo);
  glBindVertexArray(f.vao);
  glBindBuffer(GL_ARRAY_BUFFER, f.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, f.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 32, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(8));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(16));
  const float screen[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  glGenVertexArrays(1, &f.screenVao);
  glGenBuffers(1, &f.screenVbo);
  glBindVertexArray(f.screenVao);
  glBindBuffer(GL_ARRAY_BUFFER, f.screenVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof screen, screen, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, f.ibo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glBindVertexArray(0);
}

// The floor's frame: the scene quads into the camera image, the glitch quads into the glitch image,
// one full-screen pass into the frame.
void DrawFloor(Bench& b) {
  Floor& f = b.floor;
  const sky::Mat4 view = Renderer2D::Ortho(-kViewW / 2, kViewW / 2, -kViewH / 2, kViewH / 2);
  const GLuint texture = b.svg->Get("square.svg", 128, 128)->GlId();
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(f.quadProgram);
  glUniformMatrix4fv(f.quadViewProj, 1, GL_FALSE, view.m);
  glUniform1i(f.quadTex, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindVertexArray(f.vao);
  glBindBuffer(GL_ARRAY_BUFFER, f.vbo);
  auto draw = [&](const std::vector<float>& quads, const GlRenderTexture& target, bool clear) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    glViewport(0, 0, target.Width(), target.Height());
    if (clear) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quads.size() * 4), quads.data(), GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads.size() / 32 * 6), GL_UNSIGNED_INT, nullptr);
  };
  draw(f.sceneQuads, *b.camera, false);  // the sky quad covers the image
  draw(f.glitchQuads, *b.glitchCamera, true);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_FRAMEBUFFER, b.device->Frame().Framebuffer());
  glViewport(0, 0, kWidth, kHeight);
  glUseProgram(f.finalProgram);
  glUniform1i(f.finalImage, 0);
  glUniform1i(f.finalGlitch, 1);
  glUniform1f(f.finalStep, 0.003f);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, b.glitchCamera->GlId());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, b.camera->GlId());
  glBindVertexArray(f.screenVao);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glEnable(GL_BLEND);
}

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    DrawFloor(*g);
    g->device->Finish();
  }
}
BENCHMARK(BM_Floor)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// FirstCompo as shipped, through the runtime, with its own scene renderer on the same device.
struct Shipped {
  sky::audio::AudioSystem audio;
  std::unique_ptr<sky::engine::SceneRenderer> renderer;
  std::vector<float> samples = std::vector<float>(2 * 800);
  std::string error;  // why it could not be set up; empty when it runs

  explicit Shipped(Device& device) {
    auto& rt = sky::engine::Runtime::Get();
    sky::engine::RuntimeConfig cfg;
    cfg.contentRoot = SKYLOOP_CONTENT_DIR;
    cfg.quietLog = true;
    cfg.width = kWidth;
    cfg.height = kHeight;
    rt.Init(cfg);
    sky::engine::ResetSettingsStore("/tmp/skyloop-bench-render-settings.json");
    sky::audio::AudioConfig acfg;
    acfg.contentRoot = SKYLOOP_CONTENT_DIR;
    audio.Open(acfg);
    sky::SetAudio(&audio);
    rt.audioStep = [this] {
      audio.RenderOffline(samples.data(), 800);
      audio.DeliverCallbacks();
    };
    renderer = std::make_unique<sky::engine::SceneRenderer>(device, SKYLOOP_CONTENT_DIR);
    renderer->SetSkipUnchangedFrames(false);
    rt.renderStep = [this] { renderer->RenderFrame(); };
    auto load = sky::Scenes::Load("FirstCompo", sky::LoadMode::Single);
    rt.FinishLoadsNow();
    if (load->failed) {
      error = "FirstCompo did not load";
      return;
    }
    // Through the start-up (3 s lead-in, 2 s appearance), then every instrument on, then a settling.
    rt.Step();
    for (int i = 0; i < 400 && GameManager::instance && GameManager::instance->timerAtBeginning != 1.0f; ++i) rt.Step();
    Sound_Manager* sm = Sound_Manager::instance.Get();
    if (!sm || !GameManager::instance || GameManager::instance->timerAtBeginning != 1.0f) {
      error = "FirstCompo did not become ready";
      return;
    }
    for (const auto& data : sm->listInstru)
      if (sky::Object* o = data->sceneObjectOfTheInstrument.Get())
        if (auto* mi = o->FindInSubtree<MainInstrument>()) mi->Touched();
    for (int i = 0; i < 240; ++i) rt.Step();
    if (sm->NumberInstruOn() != static_cast<int>(sm->listInstru.size())) error = "not every instrument is on";
  }
  ~Shipped() {
    auto& rt = sky::engine::Runtime::Get();
    rt.audioStep = nullptr;
    rt.renderStep = nullptr;
    rt.Shutdown();
    renderer.reset();
    sky::SetAudio(nullptr);
    audio.Close();
  }
};
Shipped* gShipped = nullptr;

void BM_ShippedFrame(benchmark::State& state) {
  if (!gShipped || !gShipped->error.empty()) {
    state.SkipWithError(gShipped ? gShipped->error.c_str() : "no shipped scene");
    return;
  }
  auto& rt = sky::engine::Runtime::Get();
  for (auto _ : state) {
    rt.Step();
    g->device->Finish();
  }
}
BENCHMARK(BM_ShippedFrame)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Every repetition's time, by benchmark; ratios are taken between medians.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.error_occurred == false)
      {
        samples[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        cpuSamples[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a benchmark's repetitions (wall time, or with `cpu` the process's CPU time, every
  // thread), 0 when it did not run.
  double Median(const std::string& name, bool cpu = false) const {
    const auto& from = cpu ? cpuSamples : samples;
    auto it = from.find(name);
    if (it == from.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> samples, cpuSamples;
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
  if (gShipped && gShipped->error.empty()) {
    sky::engine::Runtime::Get().Step();
    gShipped->renderer->ReadFrame(rgba);
    WritePng(dir + "/shipped.png", kWidth, kHeight, rgba.data());
  }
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
  // Unless told otherwise: five repetitions of each benchmark in random order, so that the ratios
  // compare runs taken under the same load.
  std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (char* a : args) given = given || std::string(a).rfind("--benchmark_repetitions", 0) == 0;
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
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
  SetupFloor(bench);
  g = &bench;
  auto shipped = std::make_unique<Shipped>(*bench.device);
  gShipped = shipped.get();

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* threads = std::getenv("LP_NUM_THREADS");
  std::printf("medians of the repetitions; rasteriser threads: %s\n", threads ? threads : "default");
  for (const bool cpu : {false, true}) {
    const double plain = reporter.Median("BM_ScenePass", cpu), full = reporter.Median("BM_SceneGlitchVhs", cpu);
    const double floor = reporter.Median("BM_Floor", cpu), ship = reporter.Median("BM_ShippedFrame", cpu);
    std::printf("%s:\n", cpu ? "process CPU time (every thread)" : "wall time");
    if (plain > 0 && full > 0)
      std::printf("  scene %.3f ms, scene + glitch + VHS %.3f ms, ratio %.2f\n", plain, full, full / plain);
    if (floor > 0 && full > 0)
      std::printf("  floor (fill and texture reads) %.3f ms; the benchmark's frame is %.2f times the floor\n", floor,
                  full / floor);
    if (floor > 0 && ship > 0)
      std::printf("  shipped FirstCompo frame, every instrument on, %.3f ms: %.2f times the floor (goal <= 1.3)\n",
                  ship, ship / floor);
  }
  if (!snapshot.empty()) Snapshot(bench, snapshot);
  gShipped = nullptr;
  shipped.reset();
  g = nullptr;
  benchmark::Shutdown();
  return 0;
}
