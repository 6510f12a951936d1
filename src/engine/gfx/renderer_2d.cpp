/*
 * Records 2D drawing as a list of steps and carries them out in GL later, or leaves them out when
 * a frame repeats the one before. Sprites, particles, quads and meshes first become commands with
 * vertices in staged_; Flush sorts them, packs the vertices into packed_, merges neighbours and
 * records draw steps in ops_, beside the clears, copies, skies and full-screen passes that are
 * recorded directly. What is recorded also feeds a running hash, which EndFrame compares with the
 * last frame's before it calls Execute or drops the steps. Outside BeginFrame and EndFrame the
 * same path runs, but the steps are executed as soon as a pass or a single operation ends.
 */
#include "engine/gfx/renderer_2d.h"

#include "engine/gfx/gl.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace sky::gfx {

namespace {

// Starting room, not limits: the vectors and the index buffer grow when a frame needs more.
constexpr size_t kReservedQuads = 8192;
constexpr size_t kReservedCommands = 2048;

// Packs (1/width, 1/height, width, height): a 256 x 128 texture gives (0.00390625, 0.0078125, 256,
// 128). No texture gives the values of a 1 x 1 one.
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
  // SetAmbient works out the lit gradient before the light colour is set here; SetLightColor works
  // it out again, so the stored values end up right in either order.
  SetTime(0);
  SetAmbient({1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1});
  SetLightColor({1, 1, 1, 1});

  commands_.reserve(kReservedCommands);
  staged_.reserve(kReservedQuads * 4);
  packed_.reserve(kReservedQuads * 4);
  ops_.reserve(kReservedCommands);
  uniformWords_.reserve(kReservedCommands * 64);
  keepAlive_.reserve(256);
  written_.reserve(32);
  // The record points at members of this object, so the renderer has to stay at one address while
  // it is in use.
  uniformRecord_.words = &uniformWords_;
  uniformRecord_.hash = &hash_;
  uniformRecord_.keepAlive = &keepAlive_;
  uniformRecord_.identity = &Renderer2D::Identity;
  uniformRecord_.context = this;

  glGenVertexArrays(1, &streamVao_);
  glGenBuffers(1, &streamVbo_);
  glGenBuffers(1, &quadIbo_);
  // The vertex layout captures whichever array buffer is bound when it is set, and the element
  // buffer binding belongs to the bound vertex array, so both buffers are bound while this vertex
  // array is.
  glBindVertexArray(streamVao_);
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  SetVertexLayout();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
  glBindVertexArray(0);

  // The full-screen quad, in clip space, for the sky and full-screen passes.
  const Vertex screen[4] = {{-1, -1, 0, 0, 0, 1, 1, 1, 1},
                            {1, -1, 0, 1, 0, 1, 1, 1, 1},
                            {1, 1, 0, 1, 1, 1, 1, 1, 1},
                            {-1, 1, 0, 0, 1, 1, 1, 1, 1}};
  glGenVertexArrays(1, &screenVao_);
  glGenBuffers(1, &screenVbo_);
  glBindVertexArray(screenVao_);
  glBindBuffer(GL_ARRAY_BUFFER, screenVbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(screen), screen, GL_STATIC_DRAW);
  SetVertexLayout();
  // The full-screen quad draws with the first six indices of the shared quad index buffer, which
  // is why its corners above run in the same order as a sprite's: bottom left, bottom right, top
  // right, top left.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Fills the index buffer through streamVao_. The screen vertex array refers to the same buffer
  // object, so it sees the contents too, also after later growth.
  EnsureIndexCapacity(kReservedQuads);

  glGenFramebuffers(1, &readFbo_);
  // The resting state between batches; Execute puts blending and its factors back to this when it
  // is done.
  glEnable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  SetBlend(Blend::Alpha);
}

// Deleting GL objects needs a live context, so with a context id of 0 the deletes are left out.
Renderer2D::~Renderer2D() {
  if (Device::CurrentContextId() == 0) return;
  glDeleteFramebuffers(1, &readFbo_);
  glDeleteBuffers(1, &screenVbo_);
  glDeleteVertexArrays(1, &screenVao_);
  glDeleteBuffers(1, &quadIbo_);
  glDeleteBuffers(1, &streamVbo_);
  glDeleteVertexArrays(1, &streamVao_);
}

void Renderer2D::SetTime(double seconds) { globals_.SetFloat("sky_Time", static_cast<float>(seconds)); }

void Renderer2D::SetAmbient(Color sky, Color equator, Color ground) {
  globals_.SetColor("sky_AmbientSky", sky);
  globals_.SetColor("sky_AmbientEquator", equator);
  globals_.SetColor("sky_AmbientGround", ground);
  ambient_[0] = sky, ambient_[1] = equator, ambient_[2] = ground;
  SetAmbientLight();
}

void Renderer2D::SetLightColor(Color color) {
  globals_.SetColor("sky_LightColor", color);
  light_ = color;
  SetAmbientLight();
}

void Renderer2D::SetAmbientLight() {
  // The gradient times the light, as its value at the bottom and its two rises: ground to equator
  // over the lower half, equator to sky over the upper half (see sprite.glsl's AmbientLight).
  const Color& sky = ambient_[0];
  const Color& equator = ambient_[1];
  const Color& ground = ambient_[2];
  auto lit = [&](float a, float b, float c) {
    return Color{a * light_.r, b * light_.g, c * light_.b, 1};
  };
  // With a white light and one channel at ground 0.2, equator 0.5, sky 1.0 this stores base 0.2,
  // low rise 0.3 and high rise 0.5, which add up to the sky's 1.0 at the top. A rise is negative
  // where the gradient gets darker upwards.
  globals_.SetColor("sky_AmbientLightBase", lit(ground.r, ground.g, ground.b));
  globals_.SetColor("sky_AmbientLightLow",
                    lit(equator.r - ground.r, equator.g - ground.g, equator.b - ground.b));
  globals_.SetColor("sky_AmbientLightHigh", lit(sky.r - equator.r, sky.g - equator.g, sky.b - equator.b));
}

// Maps left..right and bottom..top to -1..1, so neither pair may be equal. For left 0 and right 16
// the scale is 0.125 and the offset -1, which takes x = 16 to 1.
Mat4 Renderer2D::Ortho(float left, float right, float bottom, float top) {
  Mat4 m;
  m.m[0] = 2.0f / (right - left);
  m.m[5] = 2.0f / (top - bottom);
  m.m[10] = -1.0f / 1000.0f;  // z in [-1000, 1000] stays visible; 2D sorting never uses depth
  m.m[12] = -(right + left) / (right - left);
  m.m[13] = -(top + bottom) / (top - bottom);
  return m;
}

// Clip space is 2 high across the target, hence half the height times the y scale. A 1080-pixel
// target showing 10 units has scale 0.2, so 540 * 0.2 = 108 pixels per unit. The absolute value
// covers views that are flipped vertically.
float Renderer2D::PixelsPerUnit() const { return static_cast<float>(targetHeight_) * 0.5f * std::fabs(viewProj_.m[5]); }

// Goes from world to clip to pixels, rounds, and moves the point by the difference. With 100
// pixels across, scale 0.2 and offset 0, x = 1.23 falls on pixel 62.3, is rounded to 62 and comes
// back as 1.2. Only each axis's own scale and offset are used, so the view must not be rotated.
// The point is returned unchanged when a scale or the target width is 0, as dividing by them would
// give no number.
Vec2 Renderer2D::SnapToPixel(Vec2 p) const {
  if (viewProj_.m[0] == 0 || viewProj_.m[5] == 0 || targetWidth_ == 0) return p;
  const float cx = viewProj_.m[0] * p.x + viewProj_.m[12], cy = viewProj_.m[5] * p.y + viewProj_.m[13];
  const float w = static_cast<float>(targetWidth_), h = static_cast<float>(targetHeight_);
  const float px = std::round((cx * 0.5f + 0.5f) * w), py = std::round((cy * 0.5f + 0.5f) * h);
  return {p.x + ((px / w) * 2 - 1 - cx) / viewProj_.m[0], p.y + ((py / h) * 2 - 1 - cy) / viewProj_.m[5]};
}

// Null stands for the device's frame. The error branch is reached only with a non-null target of
// another class, so its name can be read.
GlRenderTexture* Renderer2D::Resolve(RenderTexture* target) {
  GlRenderTexture* rt = target ? dynamic_cast<GlRenderTexture*>(target) : &device_.Frame();
  if (!rt) {
    LogError("render target '" + target->Name() + "' is not a GL render texture; drawing into the frame");
    rt = &device_.Frame();
  }
  return rt;
}

void Renderer2D::BeginFrame() {
  if (passOpen_) EndPass();
  if (!ops_.empty()) Execute();  // drawn outside a frame and not yet done: nothing is, but be safe
  // Switched on after the leftovers are done, and the hash restarts after them too. They still
  // raise executed_, so EndFrame will not take this frame for an untouched repeat.
  recording_ = true;
  hash_.Reset();
  written_.clear();
}

bool Renderer2D::EndFrame(bool skipIfUnchanged) {
  // The pass has to close while recording_ is still true; otherwise EndPass would execute the
  // steps at once and there would be nothing left to skip.
  if (passOpen_) EndPass();
  recording_ = false;
  const uint64_t signature = hash_.Value();
  // An equal hash is not enough. Steps executed since the last frame ended, by DrawRecorded or by
  // drawing outside a frame, may have changed the targets, and then the frame is drawn again.
  if (skipIfUnchanged && signature == lastFrameSignature_ && executed_ == executedAfterLastFrame_) {
    // The targets already hold this picture, so the steps are dropped together with the uniforms,
    // vertices and kept textures that belong to them.
    ops_.clear();
    uniformWords_.clear();
    packed_.clear();
    keepAlive_.clear();
    return false;
  }
  Execute();
  lastFrameSignature_ = signature;
  executedAfterLastFrame_ = executed_;
  return true;
}

// Carries out what is recorded so far without closing the pass or the frame; the hash goes on from
// where it was. If anything was executed, executed_ has moved and EndFrame will not skip this
// frame.
void Renderer2D::DrawRecorded() {
  if (passOpen_) Flush();
  Execute();
}

void Renderer2D::DrawNowIfImmediate() {
  if (recording_) return;
  Execute();
  // Outside a frame each batch stands alone: targets written by this one must not count as drawn
  // in the next.
  written_.clear();
}

void Renderer2D::BeginPass(RenderTexture* target, const Mat4& viewProj) {
  // The old pass is flushed with its own target and view, so this comes before either is replaced.
  if (passOpen_) EndPass();
  target_ = target;
  targetGl_ = Resolve(target);
  viewProj_ = viewProj;
  passOpen_ = true;
  targetWidth_ = targetGl_->Width();
  targetHeight_ = targetGl_->Height();
}

// The target stays set afterwards, so a Clear or DrawSky outside a pass goes to the last pass's
// target.
void Renderer2D::EndPass() {
  Flush();
  passOpen_ = false;
  DrawNowIfImmediate();
}

// Sets the factors only; whether blending is on at all is decided per draw in Execute.
void Renderer2D::SetBlend(Blend blend) {
  if (blend == Blend::Additive)
    glBlendFunc(GL_ONE, GL_ONE);
  else
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// The serial joins written_ once but enters the hash each time, so two frames that write their
// targets in a different order differ.
void Renderer2D::Writes(GlRenderTexture* target) {
  const uint64_t serial = target->Serial();
  if (std::find(written_.begin(), written_.end(), serial) == written_.end()) written_.push_back(serial);
  hash_.Add(serial);
}

uint64_t Renderer2D::Identity(const GlTextureHandle* texture, void* self) {
  // A texture drawn into earlier in this frame holds what this frame drew: its serial says it all.
  // Anything else holds what it held before the frame: its content stamp.
  const auto& written = static_cast<Renderer2D*>(self)->written_;
  // Executing a step gives its target a new content stamp, so hashing the stamp of a target
  // redrawn each frame would make two identical frames look different. Its serial stays the same.
  if (std::find(written.begin(), written.end(), texture->Serial()) != written.end()) return texture->Serial();
  // Serials and stamps are drawn from the same source; flipping the top bit marks this value as a
  // stamp.
  return texture->ContentStamp() ^ 0x8000000000000000ull;
}

void Renderer2D::Clear(Color c) {
  if (!targetGl_) targetGl_ = Resolve(target_);
  // Sprites submitted before the clear must be recorded before it, whatever their sorting order.
  Flush();
  Op op;
  op.kind = Op::Kind::Clear;
  op.target = targetGl_;
  // Targets hold premultiplied colour: (1, 0.5, 0, 0.5) is cleared to (0.5, 0.25, 0, 0.5).
  op.color[0] = c.r * c.a, op.color[1] = c.g * c.a, op.color[2] = c.b * c.a, op.color[3] = c.a;
  op.clearDepth = true;
  ops_.push_back(op);
  // The tags 1, 2 and 3 open the hash entries of a clear, a draw and a copy, so that one kind is
  // not mistaken for another with the same numbers.
  hash_.Add(1);
  hash_.AddBytes(op.color, sizeof op.color);
  Writes(op.target);
  if (!passOpen_) DrawNowIfImmediate();
}

// A material that names a shader gets that one or null, not the fallback, when it is not valid.
// Callers record no draw for null.
const Shader* Renderer2D::ResolveShader(const Material* material, const char* fallback) {
  const ShaderPtr& s =
      material && !material->Shader().empty() ? shaders_.Get(material->Shader()) : shaders_.Get(fallback);
  return s->Valid() ? s.get() : nullptr;
}

void Renderer2D::RecordDraw(Op op, const Material* material, const ShaderBuiltins& builtins) {
  op.kind = Op::Kind::Draw;
  hash_.Add(2);
  // Each field has bits of its own: geometry from bit 0, blending at bit 8, the blend mode from
  // bit 16.
  hash_.Add(static_cast<uint64_t>(op.geometry) | static_cast<uint64_t>(op.blending) << 8 |
            static_cast<uint64_t>(op.blend) << 16);
  // The target first: a texture read by this draw that is also its target counts as drawn this frame.
  Writes(op.target);
  // The result is an offset into uniformWords_, not a pointer, because the vector may move as
  // later draws add their words.
  op.uniforms = op.shader->Record(material, globals_, builtins, uniformRecord_);
  // Flush has already hashed the vertices, so a stream draw adds just its range. A mesh is known
  // by its content stamp, and the full-screen quad never changes.
  if (op.geometry == Op::Geometry::Stream) {
    hash_.Add(op.firstQuad);
    hash_.Add(op.quadCount);
  } else if (op.geometry == Op::Geometry::Mesh) {
    hash_.Add(op.mesh->ContentStamp());
  }
  ops_.push_back(op);
}

void Renderer2D::RecordCopy(const GlTextureHandle* source, int sourceWidth, int sourceHeight,
                            GlRenderTexture* destination) {
  Op op;
  op.kind = Op::Kind::Copy;
  op.source = source;
  op.sourceWidth = sourceWidth;
  op.sourceHeight = sourceHeight;
  op.target = destination;
  hash_.Add(3);
  // Taken before Writes adds the destination, so that it describes the source as it was before
  // this copy.
  hash_.Add(Identity(source, this));
  hash_.Add(static_cast<uint64_t>(sourceWidth) << 32 | static_cast<uint32_t>(sourceHeight));
  Writes(destination);
  ops_.push_back(op);
}

void Renderer2D::DrawSky(const Material& sky) {
  if (!targetGl_) targetGl_ = Resolve(target_);
  // The sky goes over what was submitted before it and under what comes after; sorting orders do
  // not reach across it.
  Flush();
  const Shader* shader = ResolveShader(&sky, "sky");
  if (!shader) return;
  ShaderBuiltins b;
  b.whiteTexture = white_.get();
  b.clearTexture = clear_.get();
  b.screenParams = {static_cast<float>(targetWidth_), static_cast<float>(targetHeight_), 1.0f / targetWidth_,
                    1.0f / targetHeight_};
  Op op;
  op.geometry = Op::Geometry::Screen;
  op.target = targetGl_;
  op.shader = shader;
  op.blending = true;
  op.blend = Blend::Alpha;
  // The built-in sky with opaque colours covers every pixel: a clear just before it is wasted, and
  // drawing it without blending writes the same pixels (blending an opaque colour keeps nothing of
  // what was below).
  if (!ops_.empty() && ops_.back().kind == Op::Kind::Clear && ops_.back().target == targetGl_ &&
      SkyIsOpaque(sky, *shader)) {
    // The last step is looked at after Flush, so sprites drawn since the clear stand in between
    // and keep it. The clear's words stay in the hash, which does no harm since a repeated frame
    // adds them again.
    ops_.pop_back();
    op.blending = false;
  }
  RecordDraw(op, &sky, b);
  if (!passOpen_) DrawNowIfImmediate();
}

bool Renderer2D::SkyIsOpaque(const Material& sky, const Shader& shader) {
  if (shader.Name() != "sky") return false;
  // Each colour is looked up in the material, then in the globals, then in the shader's initial
  // values. One found nowhere counts as alpha 0, so in doubt the clear and the blending stay.
  for (const char* name : {"_SkyTint", "_GroundColor"}) {
    const MaterialProperty* p = FindProperty(sky, name);
    if (!p) p = FindProperty(globals_, name);
    const int u = shader.FindUniform(name);
    const float alpha = p ? p->value[3] : u >= 0 ? shader.Uniforms()[static_cast<size_t>(u)].initial[3] : 0.0f;
    if (alpha != 1.0f) return false;
  }
  return true;
}

// Adds one command and returns room for count * 4 vertices, which the caller must fill before
// anything else is appended, since staged_ may move when it grows. Null means there is nothing to
// fill: no quads, or no valid shader. The material is kept by address until Flush records its
// uniforms.
Vertex* Renderer2D::AppendQuads(const QuadState& state, uint32_t count, bool opaque) {
  if (count == 0) return nullptr;
  const Shader* shader = ResolveShader(state.material, state.lit ? "sprite" : "ui");
  if (!shader) return nullptr;  // a broken shader draws nothing
  Command& c = commands_.emplace_back();
  c.opaque = opaque;
  c.order = state.sortingOrder;
  c.seq = nextSeq_++;
  c.shader = shader;
  c.material = state.material;
  c.texture = TextureHandle(state.texture);
  c.texelSize = TexelSize(state.texture);
  c.blend = state.blend;
  // An index into staged_ for now, which Flush replaces with one into packed_. With 12 vertices
  // staged the new command starts at quad 3.
  c.firstQuad = static_cast<uint32_t>(staged_.size() / 4);
  c.quadCount = count;
  staged_.resize(staged_.size() + static_cast<size_t>(count) * 4);
  return staged_.data() + static_cast<size_t>(c.firstQuad) * 4;
}

// Looks in the material, then the globals, then the shader's initial value. A shader without
// `_Color` has no tint to fade it, hence 1.
float Renderer2D::MaterialAlpha(const Material* material, const Shader& shader) const {
  const MaterialProperty* p = material ? FindProperty(*material, "_Color") : nullptr;
  if (!p) p = FindProperty(globals_, "_Color");
  if (p) return p->value[3];
  const int u = shader.FindUniform("_Color");
  return u >= 0 ? shader.Uniforms()[static_cast<size_t>(u)].initial[3] : 1.0f;
}

void Renderer2D::DrawSprite(const SpriteDraw& s) {
  // Through a shader whose alpha follows its texture and tint, a sprite whose tint is transparent
  // changes no pixel (blending transparent black keeps what is below), and one whose texture and
  // tint are opaque writes the same pixels with blending as without it.
  bool opaque = false, content = false;
  if (const Shader* shader = ResolveShader(s.material, s.lit ? "sprite" : "ui");
      shader && shader->AlphaFollowsSourceAndTint()) {
    content = true;
    const float tint = MaterialAlpha(s.material, *shader);
    if (s.color.a == 0 || tint == 0) return;
    const GlTextureHandle* texture = TextureHandle(s.texture);
    // Additive sprites are never opaque, as they need what is below. No texture counts as opaque,
    // while one that is not ours does not, since nothing is known of its pixels.
    opaque = s.color.a == 1 && tint == 1 && s.blend == Blend::Alpha &&
             (s.texture == nullptr || (texture && texture->Opaque()));
  }
  // Through such a shader a texture shows nothing outside its content: an upright sprite draws only
  // the rectangles of it (most of a skyline's sky is left out).
  const Rect& r = s.local;
  const auto* gl = dynamic_cast<const GlTexture*>(s.texture);
  // The model must have no rotation or skew, and the texture range must have some extent both
  // ways, because `across` divides by it. Other sprites take the single quad at the end.
  if (content && gl && !gl->Content().empty() && s.model.m[1] == 0 && s.model.m[4] == 0 && s.uv.x != s.uv.z &&
      s.uv.y != s.uv.w) {
    const auto& rects = gl->Content();
    Vertex* v = AppendQuads({s.texture, s.material, s.lit, s.blend, s.sortingOrder},
                            static_cast<uint32_t>(rects.size()), opaque);
    if (!v) return;
    const float w = static_cast<float>(gl->Width()), h = static_cast<float>(gl->Height());
    // The part of the quad, 0 to 1 across, where the texture is read at texel edge t.
    auto across = [](float t, float size, float from, float to) {
      // For a 256-texel texture read from 0.25 to 0.75, texel 96 lies at (0.375 - 0.25) / 0.5 =
      // 0.25 of the quad. Texel 32 gives -0.25 and is clamped to 0, so a rectangle wholly outside
      // the range shrinks to no width.
      return std::clamp((t / size - from) / (to - from), 0.0f, 1.0f);
    };
    for (const GlTexture::TexelRect& t : rects) {
      float fx0 = across(static_cast<float>(t.x0), w, s.uv.x, s.uv.z), fx1 = across(static_cast<float>(t.x1), w, s.uv.x, s.uv.z);
      float fy0 = across(static_cast<float>(t.y0), h, s.uv.y, s.uv.w), fy1 = across(static_cast<float>(t.y1), h, s.uv.y, s.uv.w);
      // A mirrored sprite reads from high to low: from 0.75 to 0.25, texels 96 and 160 land at
      // 0.75 and 0.25. Swapping keeps x0 left of x1, and the texture coordinates, worked out from
      // the same fractions, stay mirrored.
      if (fx0 > fx1) std::swap(fx0, fx1);
      if (fy0 > fy1) std::swap(fy0, fy1);
      const float x0 = fx0 == 0 ? r.x : r.x + fx0 * r.width, x1 = fx1 == 1 ? r.x + r.width : r.x + fx1 * r.width;
      const float y0 = fy0 == 0 ? r.y : r.y + fy0 * r.height, y1 = fy1 == 1 ? r.y + r.height : r.y + fy1 * r.height;
      // At the ends the given coordinates are returned as they are, because uv.x + (uv.z - uv.x)
      // can round to something slightly off uv.z.
      auto u = [&](float f) { return f == 0 ? s.uv.x : f == 1 ? s.uv.z : s.uv.x + (s.uv.z - s.uv.x) * f; };
      auto t2 = [&](float f) { return f == 0 ? s.uv.y : f == 1 ? s.uv.w : s.uv.y + (s.uv.w - s.uv.y) * f; };
      Put(*v++, s.model.TransformPoint({x0, y0, 0}), u(fx0), t2(fy0), s.color);
      Put(*v++, s.model.TransformPoint({x1, y0, 0}), u(fx1), t2(fy0), s.color);
      Put(*v++, s.model.TransformPoint({x1, y1, 0}), u(fx1), t2(fy1), s.color);
      Put(*v++, s.model.TransformPoint({x0, y1, 0}), u(fx0), t2(fy1), s.color);
    }
    return;
  }
  Vertex* v = AppendQuads({s.texture, s.material, s.lit, s.blend, s.sortingOrder}, 1, opaque);
  if (!v) return;
  // The corners run bottom left, bottom right, top right, top left, the order the shared index
  // pattern expects.
  Put(v[0], s.model.TransformPoint({r.x, r.y, 0}), s.uv.x, s.uv.y, s.color);
  Put(v[1], s.model.TransformPoint({r.x + r.width, r.y, 0}), s.uv.z, s.uv.y, s.color);
  Put(v[2], s.model.TransformPoint({r.x + r.width, r.y + r.height, 0}), s.uv.z, s.uv.w, s.color);
  Put(v[3], s.model.TransformPoint({r.x, r.y + r.height, 0}), s.uv.x, s.uv.w, s.color);
}

// All particles go into one command, so they share one sorting order and overlap in the order
// given. An empty span gets no room from AppendQuads and ends here.
void Renderer2D::DrawParticles(std::span<const Particle> particles, const QuadState& state) {
  Vertex* v = AppendQuads(state, static_cast<uint32_t>(particles.size()));
  if (!v) return;
  for (const Particle& p : particles) {
    // Each corner is turned about the particle's centre, the angle being in radians: a quarter
    // turn takes the corner offset (1, 0.5) to (-0.5, 1).
    const float c = std::cos(p.rotation), s = std::sin(p.rotation);
    const float hx = p.size.x * 0.5f, hy = p.size.y * 0.5f;
    const float cx[4] = {-hx, hx, hx, -hx}, cy[4] = {-hy, -hy, hy, hy};
    const float u[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k)
      Put(*v++, {p.position.x + cx[k] * c - cy[k] * s, p.position.y + cx[k] * s + cy[k] * c, p.position.z}, u[k], t[k],
          p.color);
  }
}

void Renderer2D::DrawQuads(std::span<const Vertex> vertices, const QuadState& state) {
  Vertex* v = AppendQuads(state, static_cast<uint32_t>(vertices.size() / 4));
  if (!v) return;
  // The copy stops at the last whole quad, matching the room asked for: of 10 vertices 8 are
  // copied, and the rest would run past the end.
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
  c.texture = TextureHandle(texture);
  c.texelSize = TexelSize(texture);
  // Held by address, first here and then in the recorded step, so the mesh must live until Execute
  // has drawn it. The model matrix is copied.
  c.mesh = &mesh;
  c.model = model;
}

void Renderer2D::EnsureIndexCapacity(size_t quads) {
  if (quads <= indexQuads_) return;
  // At least doubles, so steady growth refills the buffer rarely: asking for 9000 quads at a
  // capacity of 8192 makes room for 16384.
  const size_t capacity = std::max(quads, indexQuads_ * 2);
  std::vector<uint32_t> indices(capacity * 6);
  for (size_t q = 0; q < capacity; ++q) {
    const uint32_t b = static_cast<uint32_t>(q * 4);
    // Two triangles per quad that share the diagonal from corner 0 to corner 2; quad 1 gives 4, 5,
    // 6, 6, 7, 4.
    const uint32_t quad[6] = {b, b + 1, b + 2, b + 2, b + 3, b};
    std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(q * 6));
  }
  // The element buffer binding is part of the vertex array, so binding streamVao_ is what selects
  // quadIbo_ for the upload.
  glBindVertexArray(streamVao_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  indexQuads_ = capacity;
}

void Renderer2D::Flush() {
  if (commands_.empty()) return;
  if (!targetGl_) targetGl_ = Resolve(target_);
  // (order, seq) is unique, so an unstable sort keeps submission order among equals without the
  // temporary buffer a stable sort would allocate.
  std::sort(commands_.begin(), commands_.end(),
            [](const Command& a, const Command& b) { return a.order != b.order ? a.order < b.order : a.seq < b.seq; });
  // packed_ collects the vertices of several flushes until Execute, so this marks where the
  // present one starts and keeps earlier vertices from being hashed twice.
  const size_t packedFrom = packed_.size();
  for (Command& c : commands_) {
    if (c.mesh) continue;
    // Copies the quads in drawing order, so that neighbours after sorting are also neighbours in
    // memory. If quad 0 has order 5 and quad 1 has order 1, quad 1 is packed first and the two can
    // still be one draw.
    const auto first = staged_.begin() + static_cast<std::ptrdiff_t>(c.firstQuad) * 4;
    c.firstQuad = static_cast<uint32_t>(packed_.size() / 4);
    packed_.insert(packed_.end(), first, first + static_cast<std::ptrdiff_t>(c.quadCount) * 4);
  }
  if (packed_.size() > packedFrom) {
    hash_.AddBytes(packed_.data() + packedFrom, (packed_.size() - packedFrom) * sizeof(Vertex));
    // Sized for all that is packed, not just this flush, because firstQuad counts from the start
    // of packed_.
    EnsureIndexCapacity(packed_.size() / 4);
  }

  ShaderBuiltins b;
  b.viewProj = &viewProj_;
  b.whiteTexture = white_.get();
  b.clearTexture = clear_.get();
  b.screenParams = {static_cast<float>(targetWidth_), static_cast<float>(targetHeight_), 1.0f / targetWidth_,
                    1.0f / targetHeight_};
  for (size_t i = 0; i < commands_.size();) {
    const Command& c = commands_[i];
    b.mainTexture = c.texture;
    b.mainTexelSize = c.texelSize;
    Op op;
    op.target = targetGl_;
    op.shader = c.shader;
    op.blending = true;
    op.blend = c.blend;
    if (c.mesh) {
      b.model = &c.model;
      op.geometry = Op::Geometry::Mesh;
      op.mesh = c.mesh;
      RecordDraw(op, c.material, b);
      ++i;
      continue;
    }
    // Merge the following quads that share every piece of state into one draw call.
    uint32_t count = c.quadCount;
    size_t j = i + 1;
    while (j < commands_.size()) {
      const Command& d = commands_[j];
      // A mesh or any difference in state ends the run, since the merged draw has one set of
      // uniforms and one blend setting. Three single quads of which the last has another texture
      // become two draws, of 2 quads and 1. The firstQuad test keeps the merged range free of
      // gaps.
      if (d.mesh || d.shader != c.shader || d.material != c.material || d.texture != c.texture || d.blend != c.blend ||
          d.opaque != c.opaque || d.firstQuad != c.firstQuad + count)
        break;
      count += d.quadCount;
      ++j;
    }
    // The builtins are reused from command to command, so a mesh's matrix must not linger; quad
    // vertices are already in world space.
    b.model = nullptr;
    op.blending = !c.opaque;
    op.geometry = Op::Geometry::Stream;
    op.firstQuad = c.firstQuad;
    op.quadCount = count;
    RecordDraw(op, c.material, b);
    i = j;
  }
  commands_.clear();
  staged_.clear();
  // Sequence numbers need to be unique only among the commands waiting together, and none are
  // left.
  nextSeq_ = 0;
}

// Replays the steps in the order recorded. The vertices go up in one upload, and each stream draw
// picks its part by an offset into the index buffer.
void Renderer2D::Execute() {
  if (ops_.empty()) return;
  if (!packed_.empty()) {
    const size_t bytes = packed_.size() * sizeof(Vertex);
    glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
    if (bytes > streamCapacity_) streamCapacity_ = std::max(bytes, streamCapacity_ * 2);
    // Fresh storage lets draws still reading the old contents finish without the upload waiting
    // for them. The buffer keeps its largest size so far.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(streamCapacity_), nullptr, GL_STREAM_DRAW);  // orphan
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), packed_.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  GlRenderTexture* bound = nullptr;
  auto bind = [&](GlRenderTexture* t) {
    if (t == bound) return;
    glBindFramebuffer(GL_FRAMEBUFFER, t->Framebuffer());
    glViewport(0, 0, t->Width(), t->Height());
    bound = t;
  };
  // Equal to neither 0 nor 1, so the first draw sets the state whatever it was before.
  int blending = -1;  // unknown
  for (const Op& op : ops_) {
    switch (op.kind) {
      case Op::Kind::Clear:
        bind(op.target);
        glClearColor(op.color[0], op.color[1], op.color[2], op.color[3]);
        ClearDepthToFar();
        glClear(GL_COLOR_BUFFER_BIT | (op.clearDepth ? GL_DEPTH_BUFFER_BIT : 0));
        break;
      case Op::Kind::Copy: {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, op.source->GlId(), 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, op.target->Framebuffer());
        const int w = op.target->Width(), h = op.target->Height();
        // Equal sizes copy texel for texel; otherwise the picture is scaled with linear filtering
        // to fill the whole destination.
        glBlitFramebuffer(0, 0, op.sourceWidth, op.sourceHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                          op.sourceWidth == w && op.sourceHeight == h ? GL_NEAREST : GL_LINEAR);
        // Detached so that the read framebuffer does not hold on to a texture that may be deleted
        // later.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The copy changed the framebuffer bindings, so the next clear or draw has to bind its
        // target again, even if it is the same one.
        bound = nullptr;
        break;
      }
      case Op::Kind::Draw: {
        bind(op.target);
        if (blending != static_cast<int>(op.blending)) {
          if (op.blending)
            glEnable(GL_BLEND);
          else
            glDisable(GL_BLEND);
          blending = op.blending;
        }
        if (op.blending) SetBlend(op.blend);
        op.shader->Apply(uniformWords_.data() + op.uniforms);
        if (op.geometry == Op::Geometry::Mesh) {
          op.mesh->Draw();
        } else {
          glBindVertexArray(op.geometry == Op::Geometry::Screen ? screenVao_ : streamVao_);
          const uint32_t first = op.geometry == Op::Geometry::Screen ? 0 : op.firstQuad;
          const uint32_t quads = op.geometry == Op::Geometry::Screen ? 1 : op.quadCount;
          // The last argument is an offset in bytes into the index buffer: a draw starting at quad
          // 10 begins at 10 * 6 * 4 = 240.
          glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_INT,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(first) * 6 * sizeof(uint32_t)));
          glBindVertexArray(0);
        }
        ++drawCalls_;
        break;
      }
    }
    // The new stamp tells later frames that read this target that its pixels changed, and
    // executed_ tells EndFrame that something was drawn.
    op.target->MarkChanged();
    ++executed_;
  }
  glEnable(GL_BLEND);
  SetBlend(Blend::Alpha);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // These go together, because the steps hold offsets into the uniforms and the vertices, and the
  // kept textures are needed only until the steps have run.
  ops_.clear();
  uniformWords_.clear();
  packed_.clear();
  keepAlive_.clear();
}

bool Renderer2D::FullScreenPass(const Texture& source, RenderTexture* destination, const Material* material) {
  // Closing the pass records the sprites still waiting, so that the source holds them when it is
  // read.
  if (passOpen_) EndPass();
  GlRenderTexture* dst = destination ? dynamic_cast<GlRenderTexture*>(destination) : &device_.Frame();
  const GlTextureHandle* src = TextureHandle(&source);
  if (!dst || !src || !src->GlId()) {
    LogError("full-screen pass from '" + source.Name() + "': source or destination is not a GL texture");
    return false;
  }
  if (!material) {
    // Without a material this is a plain copy, and copying a texture onto itself changes nothing,
    // so no step is recorded.
    if (src->GlId() != dst->GlId()) RecordCopy(src, source.Width(), source.Height(), dst);
    DrawNowIfImmediate();
    return true;
  }
  const Shader* shader = ResolveShader(material, "copy");
  if (!shader) return false;
  if (src->GlId() == dst->GlId()) {
    // GL cannot sample the texture it draws into: go through a copy.
    if (!scratch_ || scratch_->Width() != dst->Width() || scratch_->Height() != dst->Height()) {
      if (scratch_) keepAlive_.push_back(scratch_);  // steps recorded earlier may still use it
      scratch_ = std::make_shared<GlRenderTexture>(dst->Width(), dst->Height(), 0, "BlitScratch");
    }
    RecordCopy(src, source.Width(), source.Height(), scratch_.get());
    src = scratch_.get();
  }
  ShaderBuiltins b;
  b.mainTexture = src;
  // Still right when reading from the scratch copy: it is made only when source and destination
  // are the same texture, and it has that size.
  b.mainTexelSize = TexelSize(&source);
  b.whiteTexture = white_.get();
  b.clearTexture = clear_.get();
  b.screenParams = {static_cast<float>(dst->Width()), static_cast<float>(dst->Height()), 1.0f / dst->Width(),
                    1.0f / dst->Height()};
  Op op;
  op.geometry = Op::Geometry::Screen;
  op.target = dst;
  op.shader = shader;
  // The result replaces the destination's pixels, transparent ones included.
  op.blending = false;
  RecordDraw(op, material, b);
  DrawNowIfImmediate();
  // Within a frame true means the pass was recorded; it is drawn when the steps are executed.
  return true;
}

}  // namespace sky::gfx
