#pragma once
// The drawing primitives a camera needs. A camera pass looks like:
//
//   r.BeginPass(target, Renderer2D::Ortho(...));   // target null: the frame
//   r.Clear(background); r.DrawSky(skyMaterial);   // immediate
//   r.DrawSprite(...); r.DrawMesh(...); text.Draw(r, ...); r.DrawParticles(...);  // queued
//   r.EndPass();                                   // sorts by sorting order, batches, draws
//   r.FullScreenPass(cameraImage, nullptr, vhsMaterial);     // full-screen passes (post-process hooks)
//
// Queued draws keep raw pointers to their textures, materials and meshes: those must stay alive
// until EndPass. Sprites and particles are transformed into one vertex stream at submission, so a
// few hundred sprites sharing a texture and material become one draw call. Nothing here allocates
// in a steady frame: queues are reserved up front and only grow past their high-water mark.
//
// Frames. Between BeginFrame and EndFrame nothing is drawn yet: every pass, clear, sky and
// full-screen pass is recorded, with the values of its uniforms taken when it is recorded, and
// EndFrame draws the lot (one vertex upload for the whole frame) or, when asked to and the frame is
// exactly the last one drawn, nothing at all. What a frame records is summed up in its signature:
// the targets, clears, shaders, uniform values, vertices, meshes and the identity and contents of
// every texture it reads, so equal signatures draw equal pixels. Textures and targets named by a
// recorded frame must stay alive until EndFrame (material textures are held by the recording).
// Outside a frame every call draws at once, as before.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/gfx/device.h"
#include "engine/gfx/gl_mesh.h"
#include "engine/gfx/gl_texture.h"
#include "engine/gfx/hash.h"
#include "engine/gfx/shader.h"
#include "platform/material.h"
#include "platform/math.h"

namespace sky::gfx {

/// An axis-aligned rectangle: (x, y) is the bottom-left corner, in the units of the current view.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

enum class Blend : uint8_t {
  Alpha,    ///< premultiplied "over"
  Additive  ///< glows and sparks
};

/// One textured, coloured quad.
struct SpriteDraw {
  const Texture* texture = nullptr;    ///< null: plain colour
  Mat4 model;                          ///< local to world
  Rect local{-0.5f, -0.5f, 1, 1};      ///< the quad in local units: size and pivot
  Vec4 uv{0, 0, 1, 1};                 ///< (u0, v0, u1, v1); swap u0 and u1 to flip horizontally
  Color color{1, 1, 1, 1};             ///< straight alpha; multiplies the texture
  int sortingOrder = 0;                ///< higher draws later (on top); ties keep submission order
  const Material* material = nullptr;  ///< null: the built-in sprite shader (lit) or ui shader
  bool lit = true;                     ///< built-in shader only: tint by ambient and light colours
  Blend blend = Blend::Alpha;
};

/// One particle of a system, drawn as a camera-facing quad.
struct Particle {
  Vec3 position;       ///< world units
  Vec2 size{1, 1};     ///< world units
  float rotation = 0;  ///< radians, counter-clockwise
  Color color{1, 1, 1, 1};
};

/// Shared draw state of a run of quads (text glyphs, particle systems).
struct QuadState {
  const Texture* texture = nullptr;
  const Material* material = nullptr;
  bool lit = false;
  Blend blend = Blend::Alpha;
  int sortingOrder = 0;
};

/// The shaders the renderer draws with when a material names none (sprites, UI, blits, the sky).
inline constexpr const char* kRendererShaders[] = {"sprite", "ui", "copy", "sky"};

class Renderer2D {
public:
  /// `shaderDirectory`: the folder of the .glsl files (content/shaders). The device must outlive
  /// the renderer.
  Renderer2D(Device& device, std::string shaderDirectory);
  ~Renderer2D();
  Renderer2D(const Renderer2D&) = delete;
  Renderer2D& operator=(const Renderer2D&) = delete;

  ShaderLibrary& Shaders() { return shaders_; }

  /// "sky_Time": the game clock in seconds, set by the frame loop. Shaders never read wall time, so a
  /// run with a fixed step renders the same frames every time.
  void SetTime(double seconds);
  /// The scene's ambient colours. The sprite shader tints by them as a vertical gradient over the
  /// target: ground at the bottom, equator in the middle, sky at the top (all white: no tint).
  void SetAmbient(Color sky, Color equator, Color ground);
  /// The scene light's colour (times its intensity); the sprite shader multiplies by it.
  void SetLightColor(Color color);

  /// An orthographic view-projection mapping the given view rectangle to the target.
  static Mat4 Ortho(float left, float right, float bottom, float top);

  /// Starts recording a frame (see the top of this file). Ends a pass still open.
  void BeginFrame();
  /// Ends the frame: draws what it recorded, or, with `skipIfUnchanged`, nothing when it is the same
  /// as the last frame drawn and nothing else was drawn since. Returns whether it drew.
  bool EndFrame(bool skipIfUnchanged);
  /// Draws what the open frame has recorded so far, before something reads pixels mid-frame. The
  /// frame then draws in full at its end.
  void DrawRecorded();
  bool InFrame() const { return recording_; }

  /// Starts drawing into `target` (null: the frame) with `viewProj`. Ends a pass still open.
  void BeginPass(RenderTexture* target, const Mat4& viewProj);
  /// Draws what was queued, in sorting order, and ends the pass. Safe to call with no pass open.
  void EndPass();

  /// Clears the pass's target (colour straight alpha; depth too when the target has a depth buffer).
  void Clear(Color color);
  /// Fills the target with the sky: "_GroundColor" at the bottom to "_SkyTint" at the top, through
  /// the material's shader ("sky" when it names none). Draws over what the pass drew so far.
  void DrawSky(const Material& sky);

  void DrawSprite(const SpriteDraw& sprite);
  /// A mesh with `material` (null: the sprite shader); "sky_Source" is `texture` when given, else the
  /// material's own. The mesh's vertices are read when the pass ends.
  void DrawMesh(const GlMesh& mesh, const Mat4& model, const Material* material, int sortingOrder,
                const Texture* texture = nullptr);
  /// Every particle as one quad, in one draw call.
  void DrawParticles(std::span<const Particle> particles, const QuadState& state);
  /// Quads given as world-space vertices, four per quad (counter-clockwise from bottom-left).
  void DrawQuads(std::span<const Vertex> vertices, const QuadState& state);

  /// Full-screen pass: draws `source` into `destination` (null: the frame) through `material`'s
  /// shader, with `source` as "sky_Source"; copies unchanged when `material` is null. A material
  /// whose shader failed to build draws nothing. Ends an open pass. Source and destination may be
  /// the same texture. Returns whether the destination was written (all of it).
  bool FullScreenPass(const Texture& source, RenderTexture* destination, const Material* material);

  /// Target pixels per view unit, vertically (1 for a pixel-sized UI view).
  float PixelsPerUnit() const;
  /// `p` moved to the nearest pixel corner of the target (view units): keeps text crisp.
  Vec2 SnapToPixel(Vec2 p) const;

  /// GL draw calls issued since the last ResetDrawCalls (for tests and the benchmark).
  int DrawCalls() const { return drawCalls_; }
  void ResetDrawCalls() { drawCalls_ = 0; }
  /// A 1x1 opaque white texture, also bound to samplers nobody set.
  const GlTexture& White() const { return *white_; }

private:
  struct Command {
    int order = 0;
    uint32_t seq = 0;
    const Shader* shader = nullptr;
    const Material* material = nullptr;
    const GlTextureHandle* texture = nullptr;
    Vec4 texelSize;
    Blend blend = Blend::Alpha;
    bool opaque = false;  // writes opaque pixels only: drawn without blending
    const GlMesh* mesh = nullptr;
    Mat4 model;
    uint32_t firstQuad = 0, quadCount = 0;
  };
  // One recorded step of drawing.
  struct Op {
    enum class Kind : uint8_t { Clear, Draw, Copy } kind = Kind::Draw;
    enum class Geometry : uint8_t { Stream, Screen, Mesh } geometry = Geometry::Stream;
    bool blending = true;
    bool clearDepth = false;
    Blend blend = Blend::Alpha;
    GlRenderTexture* target = nullptr;
    const Shader* shader = nullptr;
    uint32_t uniforms = 0;  // offset into uniformWords_
    const GlMesh* mesh = nullptr;
    uint32_t firstQuad = 0, quadCount = 0;
    float color[4] = {0, 0, 0, 0};
    const GlTextureHandle* source = nullptr;  // Copy
    int sourceWidth = 0, sourceHeight = 0;
  };
  const Shader* ResolveShader(const Material* material, const char* fallback);
  Vertex* AppendQuads(const QuadState& state, uint32_t count, bool opaque = false);
  /// The alpha of the "_Color" that `shader` sees with `material`.
  float MaterialAlpha(const Material* material, const Shader& shader) const;
  /// Sorts and batches the queued draws of the pass into recorded draws.
  void Flush();
  GlRenderTexture* Resolve(RenderTexture* target);
  void EnsureIndexCapacity(size_t quads);
  void RecordDraw(Op op, const Material* material, const ShaderBuiltins& builtins);
  void RecordCopy(const GlTextureHandle* source, int sourceWidth, int sourceHeight, GlRenderTexture* destination);
  /// Notes that `target` is drawn into (for the identity of textures read later in the frame).
  void Writes(GlRenderTexture* target);
  static uint64_t Identity(const GlTextureHandle* texture, void* self);
  /// Outside a frame, draws what was just recorded.
  void DrawNowIfImmediate();
  void Execute();
  void SetBlend(Blend blend);
  /// Whether `sky` through `shader` (the built-in sky shader only) draws opaque colours everywhere.
  bool SkyIsOpaque(const Material& sky, const Shader& shader);

  Device& device_;
  ShaderLibrary shaders_;
  // Properties every shader sees unless its material sets them: "sky_Time", "sky_AmbientSky",
  // "sky_AmbientEquator", "sky_AmbientGround", "sky_LightColor", and the ambient gradient times the
  // light as the lit shaders read it: "sky_AmbientLightBase", "sky_AmbientLightLow",
  // "sky_AmbientLightHigh".
  Material globals_;
  Color ambient_[3];  // sky, equator, ground
  Color light_{1, 1, 1, 1};
  void SetAmbientLight();
  std::shared_ptr<GlTexture> white_;
  std::shared_ptr<GlTexture> clear_;
  std::shared_ptr<GlRenderTexture> scratch_;  // for a FullScreenPass whose source is its destination

  RenderTexture* target_ = nullptr;
  GlRenderTexture* targetGl_ = nullptr;
  bool passOpen_ = false;
  int targetWidth_ = 0, targetHeight_ = 0;
  Mat4 viewProj_;
  int drawCalls_ = 0;

  std::vector<Command> commands_;
  std::vector<Vertex> staged_;  // the pass's quads in submission order
  uint32_t nextSeq_ = 0;

  // The recording: steps, their uniform values, the quads of every pass in draw order.
  bool recording_ = false;
  std::vector<Op> ops_;
  std::vector<uint32_t> uniformWords_;
  std::vector<Vertex> packed_;
  std::vector<TexturePtr> keepAlive_;
  std::vector<uint64_t> written_;  // serials of the targets drawn into so far in the frame
  Hasher hash_;
  UniformRecord uniformRecord_;
  uint64_t executed_ = 0;  // recorded steps drawn, ever
  uint64_t lastFrameSignature_ = 0;
  uint64_t executedAfterLastFrame_ = ~0ull;

  unsigned readFbo_ = 0;  // attaches a plain texture as a copy source
  unsigned streamVao_ = 0, streamVbo_ = 0, quadIbo_ = 0, screenVao_ = 0, screenVbo_ = 0;
  size_t streamCapacity_ = 0, indexQuads_ = 0;
};

}  // namespace sky::gfx
