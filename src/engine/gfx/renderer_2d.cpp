#include "engine/gfx/renderer_2d.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace sky::gfx {

namespace {

constexpr size_t kReservedQuads = 8192;
constexpr size_t kReservedCommands = 2048;

Vec4 TexelSize(const Texture* t) {
  if (!t) return {1, 1, 1, 1};
  const float w = static_cast<float>(t->Width()), h = static_cast<float>(t->Height());
  return {1.0f / w, 1.0f / h, w, h};
}

void Put(Vertex& v, Vec3 p, float u, float t, Color c) {
  v.x = p.x, v.y = p.y, v.z = p.z;
  v.u = u, v.v = t;
  v.r = c.r, v.g = c.g, v.b = c.b, v.a = c.a;
}

}  // namespace

Renderer2D::Renderer2D(Device& device, std::string shaderDirectory)
    : device_(device), shaders_(std::move(shaderDirectory)) {
  const uint8_t white[4] = {255, 255, 255, 255};
  white_ = std::make_shared<GlTexture>(1, 1, TextureFormat::Rgba8, white, "White", TextureFilter::Nearest);
  const uint8_t clear[4] = {0, 0, 0, 0};
  clear_ = std::make_shared<GlTexture>(1, 1, TextureFormat::Rgba8, clear, "Clear", TextureFilter::Nearest);
  SetTime(0);
  SetAmbient({1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1});
  SetLightColor({1, 1, 1, 1});

  commands_.reserve(kReservedCommands);
  staged_.reserve(kReservedQuads * 4);
  packed_.reserve(kReservedQuads * 4);

  glGenVertexArrays(1, &streamVao_);
  glGenBuffers(1, &streamVbo_);
  glGenBuffers(1, &quadIbo_);
  glBindVertexArray(streamVao_);
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  SetVertexLayout();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
  glBindVertexArray(0);

  // The full-screen quad, in clip space, for the sky and full-screen passes.
  const Vertex screen[4] = {{-1, -1, 0, 0, 0, 1, 1, 1, 1}, {1, -1, 0, 1, 0, 1, 1, 1, 1},
                            {1, 1, 0, 1, 1, 1, 1, 1, 1}, {-1, 1, 0, 0, 1, 1, 1, 1, 1}};
  glGenVertexArrays(1, &screenVao_);
  glGenBuffers(1, &screenVbo_);
  glBindVertexArray(screenVao_);
  glBindBuffer(GL_ARRAY_BUFFER, screenVbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(screen), screen, GL_STATIC_DRAW);
  SetVertexLayout();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EnsureIndexCapacity(kReservedQuads);

  glGenFramebuffers(1, &readFbo_);
  glEnable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  SetBlend(Blend::Alpha);
}

Renderer2D::~Renderer2D() {
  if (Device::CurrentContextId() == 0) return;
  glDeleteFramebuffers(1, &readFbo_);
  glDeleteBuffers(1, &screenVbo_);
  glDeleteVertexArrays(1, &screenVao_);
  glDeleteBuffers(1, &quadIbo_);
  glDeleteBuffers(1, &streamVbo_);
  glDeleteVertexArrays(1, &streamVao_);
}

void Renderer2D::SetTime(double seconds) { globals_.SetFloat("_Time", static_cast<float>(seconds)); }

void Renderer2D::SetAmbient(Color sky, Color equator, Color ground) {
  globals_.SetColor("_AmbientSky", sky);
  globals_.SetColor("_AmbientEquator", equator);
  globals_.SetColor("_AmbientGround", ground);
}

void Renderer2D::SetLightColor(Color color) { globals_.SetColor("_LightColor", color); }

Mat4 Renderer2D::Ortho(float left, float right, float bottom, float top) {
  Mat4 m;
  m.m[0] = 2.0f / (right - left);
  m.m[5] = 2.0f / (top - bottom);
  m.m[10] = -1.0f / 1000.0f;  // z in [-1000, 1000] stays visible; 2D sorting never uses depth
  m.m[12] = -(right + left) / (right - left);
  m.m[13] = -(top + bottom) / (top - bottom);
  return m;
}

float Renderer2D::PixelsPerUnit() const { return static_cast<float>(targetHeight_) * 0.5f * std::fabs(viewProj_.m[5]); }

Vec2 Renderer2D::SnapToPixel(Vec2 p) const {
  if (viewProj_.m[0] == 0 || viewProj_.m[5] == 0 || targetWidth_ == 0) return p;
  const float cx = viewProj_.m[0] * p.x + viewProj_.m[12], cy = viewProj_.m[5] * p.y + viewProj_.m[13];
  const float w = static_cast<float>(targetWidth_), h = static_cast<float>(targetHeight_);
  const float px = std::round((cx * 0.5f + 0.5f) * w), py = std::round((cy * 0.5f + 0.5f) * h);
  return {p.x + ((px / w) * 2 - 1 - cx) / viewProj_.m[0], p.y + ((py / h) * 2 - 1 - cy) / viewProj_.m[5]};
}

void Renderer2D::BindTarget(RenderTexture* target, int* width, int* height) {
  GlRenderTexture* rt = target ? dynamic_cast<GlRenderTexture*>(target) : &device_.Frame();
  if (!rt) {
    LogError("render target '" + target->Name() + "' is not a GL render texture; drawing into the frame");
    rt = &device_.Frame();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, rt->Framebuffer());
  glViewport(0, 0, rt->Width(), rt->Height());
  *width = rt->Width();
  *height = rt->Height();
}

void Renderer2D::BeginPass(RenderTexture* target, const Mat4& viewProj) {
  if (passOpen_) EndPass();
  target_ = target;
  viewProj_ = viewProj;
  passOpen_ = true;
  BindTarget(target_, &targetWidth_, &targetHeight_);
}

void Renderer2D::EndPass() {
  Flush();
  passOpen_ = false;
}

void Renderer2D::SetBlend(Blend blend) {
  if (blend == Blend::Additive)
    glBlendFunc(GL_ONE, GL_ONE);
  else
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void Renderer2D::Clear(Color c) {
  Flush();
  BindTarget(target_, &targetWidth_, &targetHeight_);
  glClearColor(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

const Shader* Renderer2D::ResolveShader(const Material* material, const char* fallback) {
  const ShaderPtr& s = material && !material->Shader().empty() ? shaders_.Get(material->Shader())
                                                                : shaders_.Get(fallback);
  return s->Valid() ? s.get() : nullptr;
}

void Renderer2D::DrawFullScreen(const Shader& shader, const Material* material, const ShaderBuiltins& builtins) {
  shader.Bind(material, globals_, builtins);
  glBindVertexArray(screenVao_);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  ++drawCalls_;
}

void Renderer2D::DrawSky(const Material& sky) {
  Flush();
  const Shader* shader = ResolveShader(&sky, "sky");
  if (!shader) return;
  BindTarget(target_, &targetWidth_, &targetHeight_);
  ShaderBuiltins b;
  b.whiteTexture = white_->GlId();
  b.clearTexture = clear_->GlId();
  b.screenParams = {static_cast<float>(targetWidth_), static_cast<float>(targetHeight_), 1.0f / targetWidth_,
                    1.0f / targetHeight_};
  SetBlend(Blend::Alpha);
  DrawFullScreen(*shader, &sky, b);
}

Vertex* Renderer2D::AppendQuads(const QuadState& state, uint32_t count) {
  if (count == 0) return nullptr;
  const Shader* shader = ResolveShader(state.material, state.lit ? "sprite" : "ui");
  if (!shader) return nullptr;  // a broken shader draws nothing
  Command& c = commands_.emplace_back();
  c.order = state.sortingOrder;
  c.seq = nextSeq_++;
  c.shader = shader;
  c.material = state.material;
  c.texture = TextureId(state.texture);
  c.texelSize = TexelSize(state.texture);
  c.blend = state.blend;
  c.firstQuad = static_cast<uint32_t>(staged_.size() / 4);
  c.quadCount = count;
  staged_.resize(staged_.size() + static_cast<size_t>(count) * 4);
  return staged_.data() + static_cast<size_t>(c.firstQuad) * 4;
}

void Renderer2D::DrawSprite(const SpriteDraw& s) {
  Vertex* v = AppendQuads({s.texture, s.material, s.lit, s.blend, s.sortingOrder}, 1);
  if (!v) return;
  const Rect& r = s.local;
  Put(v[0], s.model.TransformPoint({r.x, r.y, 0}), s.uv.x, s.uv.y, s.color);
  Put(v[1], s.model.TransformPoint({r.x + r.width, r.y, 0}), s.uv.z, s.uv.y, s.color);
  Put(v[2], s.model.TransformPoint({r.x + r.width, r.y + r.height, 0}), s.uv.z, s.uv.w, s.color);
  Put(v[3], s.model.TransformPoint({r.x, r.y + r.height, 0}), s.uv.x, s.uv.w, s.color);
}

void Renderer2D::DrawParticles(std::span<const Particle> particles, const QuadState& state) {
  Vertex* v = AppendQuads(state, static_cast<uint32_t>(particles.size()));
  if (!v) return;
  for (const Particle& p : particles) {
    const float c = std::cos(p.rotation), s = std::sin(p.rotation);
    const float hx = p.size.x * 0.5f, hy = p.size.y * 0.5f;
    const float cx[4] = {-hx, hx, hx, -hx}, cy[4] = {-hy, -hy, hy, hy};
    const float u[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k)
      Put(*v++, {p.position.x + cx[k] * c - cy[k] * s, p.position.y + cx[k] * s + cy[k] * c, p.position.z}, u[k],
          t[k], p.color);
  }
}

void Renderer2D::DrawQuads(std::span<const Vertex> vertices, const QuadState& state) {
  Vertex* v = AppendQuads(state, static_cast<uint32_t>(vertices.size() / 4));
  if (!v) return;
  std::copy(vertices.begin(), vertices.begin() + static_cast<std::ptrdiff_t>(vertices.size() / 4 * 4), v);
}

void Renderer2D::DrawMesh(const GlMesh& mesh, const Mat4& model, const Material* material, int sortingOrder,
                          const Texture* texture) {
  const Shader* shader = ResolveShader(material, "sprite");
  if (!shader) return;
  Command& c = commands_.emplace_back();
  c.order = sortingOrder;
  c.seq = nextSeq_++;
  c.shader = shader;
  c.material = material;
  c.texture = TextureId(texture);
  c.texelSize = TexelSize(texture);
  c.mesh = &mesh;
  c.model = model;
}

void Renderer2D::EnsureIndexCapacity(size_t quads) {
  if (quads <= indexQuads_) return;
  const size_t capacity = std::max(quads, indexQuads_ * 2);
  std::vector<uint32_t> indices(capacity * 6);
  for (size_t q = 0; q < capacity; ++q) {
    const uint32_t b = static_cast<uint32_t>(q * 4);
    const uint32_t quad[6] = {b, b + 1, b + 2, b + 2, b + 3, b};
    std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(q * 6));
  }
  glBindVertexArray(streamVao_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  indexQuads_ = capacity;
}

void Renderer2D::Flush() {
  if (commands_.empty()) return;
  // (order, seq) is unique, so an unstable sort keeps submission order among equals without the
  // temporary buffer a stable sort would allocate.
  std::sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) {
    return a.order != b.order ? a.order < b.order : a.seq < b.seq;
  });
  packed_.clear();
  for (Command& c : commands_) {
    if (c.mesh) continue;
    const auto first = staged_.begin() + static_cast<std::ptrdiff_t>(c.firstQuad) * 4;
    c.firstQuad = static_cast<uint32_t>(packed_.size() / 4);
    packed_.insert(packed_.end(), first, first + static_cast<std::ptrdiff_t>(c.quadCount) * 4);
  }
  BindTarget(target_, &targetWidth_, &targetHeight_);
  if (!packed_.empty()) {
    const size_t bytes = packed_.size() * sizeof(Vertex);
    glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
    if (bytes > streamCapacity_) streamCapacity_ = std::max(bytes, streamCapacity_ * 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(streamCapacity_), nullptr, GL_STREAM_DRAW);  // orphan
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), packed_.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EnsureIndexCapacity(packed_.size() / 4);
  }

  ShaderBuiltins b;
  b.viewProj = &viewProj_;
  b.whiteTexture = white_->GlId();
  b.clearTexture = clear_->GlId();
  b.screenParams = {static_cast<float>(targetWidth_), static_cast<float>(targetHeight_), 1.0f / targetWidth_,
                    1.0f / targetHeight_};
  glEnable(GL_BLEND);
  for (size_t i = 0; i < commands_.size();) {
    const Command& c = commands_[i];
    b.mainTexture = c.texture;
    b.mainTexelSize = c.texelSize;
    SetBlend(c.blend);
    if (c.mesh) {
      b.model = &c.model;
      c.shader->Bind(c.material, globals_, b);
      c.mesh->Draw();
      ++drawCalls_;
      ++i;
      continue;
    }
    // Merge the following quads that share every piece of state into one draw call.
    uint32_t count = c.quadCount;
    size_t j = i + 1;
    while (j < commands_.size()) {
      const Command& d = commands_[j];
      if (d.mesh || d.shader != c.shader || d.material != c.material || d.texture != c.texture || d.blend != c.blend ||
          d.firstQuad != c.firstQuad + count)
        break;
      count += d.quadCount;
      ++j;
    }
    b.model = nullptr;
    c.shader->Bind(c.material, globals_, b);
    glBindVertexArray(streamVao_);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(c.firstQuad) * 6 * sizeof(uint32_t)));
    glBindVertexArray(0);
    ++drawCalls_;
    i = j;
  }
  SetBlend(Blend::Alpha);
  commands_.clear();
  staged_.clear();
  nextSeq_ = 0;
}

void Renderer2D::CopyTexture(unsigned sourceId, int sourceWidth, int sourceHeight, unsigned destinationFbo, int width,
                             int height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sourceId, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destinationFbo);
  glBlitFramebuffer(0, 0, sourceWidth, sourceHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                    sourceWidth == width && sourceHeight == height ? GL_NEAREST : GL_LINEAR);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void Renderer2D::Blit(const Texture& source, RenderTexture* destination, const Material* material) {
  if (passOpen_) EndPass();
  GlRenderTexture* dst = destination ? dynamic_cast<GlRenderTexture*>(destination) : &device_.Frame();
  unsigned src = TextureId(&source);
  if (!dst || !src) {
    LogError("full-screen pass from '" + source.Name() + "': source or destination is not a GL texture");
    return;
  }
  if (!material) {
    if (src != dst->GlId()) CopyTexture(src, source.Width(), source.Height(), dst->Framebuffer(), dst->Width(), dst->Height());
    return;
  }
  const Shader* shader = ResolveShader(material, "copy");
  if (!shader) return;
  if (src == dst->GlId()) {
    // GL cannot sample the texture it draws into: go through a copy.
    if (!scratch_ || scratch_->Width() != dst->Width() || scratch_->Height() != dst->Height())
      scratch_ = std::make_shared<GlRenderTexture>(dst->Width(), dst->Height(), 0, "BlitScratch");
    CopyTexture(src, source.Width(), source.Height(), scratch_->Framebuffer(), dst->Width(), dst->Height());
    src = scratch_->GlId();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, dst->Framebuffer());
  glViewport(0, 0, dst->Width(), dst->Height());
  ShaderBuiltins b;
  b.mainTexture = src;
  b.mainTexelSize = TexelSize(&source);
  b.whiteTexture = white_->GlId();
  b.clearTexture = clear_->GlId();
  b.screenParams = {static_cast<float>(dst->Width()), static_cast<float>(dst->Height()), 1.0f / dst->Width(),
                    1.0f / dst->Height()};
  glDisable(GL_BLEND);
  DrawFullScreen(*shader, material, b);
  glEnable(GL_BLEND);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace sky::gfx
