#pragma once
// What game code sees of drawing: cameras, renderers, lights, the scene's sky and ambient light,
// full-screen passes and screen capture. The renderer (src/engine) draws these every frame.

#include <memory>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/material.h"
#include "platform/math.h"

namespace sky {

/// A sprite asset: an SVG file in content/sprites/, rasterised once at its pixel size.
struct Sprite {
  std::string name;
  std::string file;           // relative to content/sprites/
  float pixelsPerUnit = 100;  // world units = pixels / pixelsPerUnit
  Vec2 pixelSize{100, 100};   // raster size
  Vec2 pivot{0.5f, 0.5f};
  /// Set by whoever made the sprite from pixels at run time (an engine texture); the renderer then
  /// draws it instead of rasterising `file`.
  TexturePtr texture;
};

/// An orthographic camera. It draws the objects whose layer is in `cullingMask` into its target (the
/// screen, or `targetTexture`), then calls the OnImageRendered hooks of the components on its object in
/// component order.
class Camera : public Component {
  SKY_COMPONENT(Camera)
public:
  float orthographicSize = 5;  // half the view height, world units
  int cullingMask = ~0;        // bit n: layer n is drawn
  Color backgroundColor{0, 0, 0, 1};
  bool clearToTransparent = false;  // clear to (0,0,0,0) instead of the background (overlay cameras)
  int depth = 0;                    // cameras draw in increasing depth
  bool isMain = false;              // the main camera (`Main()`); scripted taps aim through it first
  int depthTextureMode = 0;         // 0: none, 1: depth (kept for materials that sample it)
  RenderTexturePtr targetTexture;   // null: the screen

  /// Size in pixels of what the camera draws into.
  int PixelWidth() const;
  int PixelHeight() const;
  /// World point to screen pixels (origin bottom-left) and back.
  Vec2 WorldToScreen(Vec3 world) const;
  Vec3 ScreenToWorld(Vec2 screen) const;
  /// The main camera among the loaded scenes (enabled, on an active object), or null.
  static Camera* Main();
};

class SpriteRenderer : public Component {
  SKY_COMPONENT(SpriteRenderer)
public:
  SpritePtr sprite;
  Color color{1, 1, 1, 1};
  int sortingOrder = 0;
  bool flipX = false;
  /// Optional: the renderer's own material instance (made on first `GetMaterial`).
  MaterialPtr material;
  Material& GetMaterial();
};

/// A mesh drawn with the renderer's own material instance. Vertices may be changed every frame.
class MeshRenderer : public Component {
  SKY_COMPONENT(MeshRenderer)
public:
  enum class Shape { Quad, Grid, Circle };
  MaterialPtr material;
  Shape shape = Shape::Quad;
  Vec2 size{1, 1};
  int subdivisions = 1;  // Grid: cells per side; Circle: segments
  Color color{1, 1, 1, 1};
  int sortingOrder = 0;

  /// The renderer's own material (instantiated from `material` on first call).
  Material& GetMaterial();
  std::vector<Vec3>& Vertices();  // local space, editable
  const std::vector<Vec2>& Uvs();
  const std::vector<uint16_t>& Indices();
  /// Bumped by the caller after editing vertices, so the renderer re-uploads them.
  void MarkVerticesChanged() { ++verticesVersion_; }
  uint64_t VerticesVersion() const { return verticesVersion_; }

private:
  void BuildIfNeeded();
  bool built_ = false;
  bool ownMaterial_ = false;
  std::vector<Vec3> vertices_;
  std::vector<Vec2> uvs_;
  std::vector<uint16_t> indices_;
  uint64_t verticesVersion_ = 0;
};

class Light : public Component {
  SKY_COMPONENT(Light)
public:
  Color color{1, 1, 1, 1};
  float intensity = 1;
};

/// The sky and ambient light of the active scene.
namespace SceneLighting {
Material* SkyMaterial();
Color AmbientSkyColor();
Color AmbientEquatorColor();
Color AmbientGroundColor();
void SetAmbientSkyColor(Color c);
void SetAmbientEquatorColor(Color c);
void SetAmbientGroundColor(Color c);
}  // namespace SceneLighting

namespace Graphics {
/// Draws `source` into `destination` (null: the screen) through `material`; a plain copy when
/// `material` is null.
void FullScreenPass(Texture& source, RenderTexture* destination, Material* material);
/// A new render texture.
RenderTexturePtr CreateRenderTexture(int width, int height, int depthBits, std::string name);
/// A copy of the last rendered frame, as a new texture.
TexturePtr CaptureScreen();
}  // namespace Graphics

}  // namespace sky

SKY_DEFINE_ENUM(sky::MeshRenderer::Shape, {{"Quad", 0}, {"Grid", 1}, {"Circle", 2}})
