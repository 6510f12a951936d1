#pragma once
// Draws the loaded scenes every frame: each enabled camera (in depth order) draws the sprites,
// meshes and particles of the layers in its culling mask into its target, then the render-image
// hooks of the components on its object run in component order; the UI is drawn over the screen
// last. Installed as the runtime's render step and as the backend of `sky::Graphics`.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gfx/device.h"
#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/svg_cache.h"
#include "engine/gfx/text_renderer.h"
#include "engine/gfx/ui_painter.h"
#include "engine/render_backend.h"
#include "platform/render.h"

namespace sky::engine {

class SceneRenderer final : public RenderBackend {
public:
  /// `device` must outlive the renderer. Installs itself as the Graphics backend until destroyed.
  SceneRenderer(gfx::Device& device, const std::string& contentRoot);
  ~SceneRenderer() override;

  /// Draws every camera and the UI into the frame, then presents it. The runtime's step 7. A frame
  /// that would draw exactly what the last one drew (a paused game, a still menu) is not drawn again
  /// nor presented (see Renderer2D's frames); the frame keeps the same pixels.
  void RenderFrame();
  /// Whether frames that are the same as the last one are left out (default: yes). Off, every frame
  /// is drawn and presented.
  void SetSkipUnchangedFrames(bool skip) { skipUnchangedFrames_ = skip; }
  /// Leaves the UI below a PlayerControls out of the picture (a mix's video, the watch view).
  void SetHidePlayerControls(bool hide) { hidePlayerControls_ = hide; }
  /// Presents the next frame even when it is not drawn again (the window was uncovered or resized).
  void RequestPresent() { presentRequested_ = true; }
  bool PresentRequested() const { return presentRequested_; }
  /// Frames drawn so far (not counting those left out as unchanged).
  uint64_t FramesDrawn() const { return framesDrawn_; }
  /// Whether the last RenderFrame presented a picture to the window.
  bool Presented() const { return presented_; }
  /// Called just before anything is drawn into the frame again (once per frame at most): the last
  /// moment to read the previous frame's pixels. Reading them there rather than right after the
  /// frame lets the rasteriser finish it while the next frame is prepared, instead of stalling.
  void SetBeforeFrameChanges(std::function<void()> callback) { beforeFrameChanges_ = std::move(callback); }
  /// The last rendered frame, top row first, RGBA.
  void ReadFrame(std::vector<uint8_t>& rgba);
  /// As ReadFrame, without waiting for the GPU where the platform allows it (the browser): the
  /// picture as it is now comes from TakeFrameRead, in this frame or a later one.
  void StartFrameRead();
  gfx::GlRenderTexture::ReadState TakeFrameRead(std::vector<uint8_t>& rgba, int& width, int& height) {
    return device_.Frame().TakeRead(rgba, width, height);
  }
  gfx::GlRenderTexture::ReadState PollFrameRead() const { return device_.Frame().PollRead(); }
  gfx::Device& Device() { return device_; }
  gfx::Renderer2D& Renderer() { return r2d_; }
  gfx::UiPainter& Painter() { return ui_; }
  gfx::TextRenderer& Glyphs() { return text_; }
  /// A rasterised sprite file of the content's sprite folder (see SvgCache::Get).
  const gfx::GlTexture* SpriteFile(std::string_view file, int width, int height) {
    return svg_.Get(file, width, height).get();
  }
  /// Called when the cameras have drawn the frame and before the UI is drawn over it: the scene's own
  /// picture can be read back here (ReadFrame). Null: nothing.
  std::function<void()> beforeUi;
  /// Drawn over the UI, into the frame, just before it is presented: what the application shows
  /// around a scene (a replay's progress bar). Null: nothing.
  std::function<void()> overlay;

  void FullScreenPass(Texture& source, RenderTexture* destination, Material* material) override;
  RenderTexturePtr CreateRenderTexture(int width, int height, int depthBits, std::string name) override;
  TexturePtr CaptureScreen() override;

private:
  void DrawCamera(Camera& camera);
  void DrawObjects(const Camera& camera);
  void DrawUi();
  /// Clears the frame to black unless something already covered it in this frame.
  void ClearFrameIfUntouched();
  void BeforeFrameChanges();
  const Texture* SpriteTexture(const Sprite& sprite);
  /// Replaces textures that name sprites by their rasters, once per material version.
  void Prepare(Material* material);
  gfx::GlRenderTexture& ChainTexture(int index, int width, int height);

  gfx::Device& device_;
  gfx::Renderer2D r2d_;
  gfx::TextRenderer text_;
  gfx::SvgCache svg_;
  gfx::UiPainter ui_;
  struct MeshEntry {
    Ref<Component> owner;
    std::unique_ptr<gfx::GlMesh> mesh;
    uint64_t version = UINT64_MAX;
  };
  std::unordered_map<const Component*, MeshEntry> meshes_;
  std::unordered_map<const Material*, uint64_t> prepared_;
  // Images passed between a camera's post-process steps, one set per image size, so that cameras
  // of different sizes (the reduced glitch camera and the main one) do not re-create them every frame.
  struct ChainSet {
    int width = 0, height = 0;
    std::shared_ptr<gfx::GlRenderTexture> images[3];
  };
  std::vector<ChainSet> chains_;
  std::vector<Camera*> cameras_;
  std::vector<Component*> hooks_;
  std::vector<Component*> ui_list_;
  std::vector<gfx::Particle> particles_;
  std::vector<Vec3> positions_;
  std::vector<Vec2> uvs_;
  std::vector<Color> colors_;
  // The destination the running render-image hook must fill, and whether it did.
  const RenderTexture* hookDestination_ = nullptr;
  bool hookDestinationIsFrame_ = false;
  bool hookWrote_ = false;
  bool frameCleared_ = false;  // something covered the whole frame in this frame
  bool skipUnchangedFrames_ = true;
  bool hidePlayerControls_ = false;
  bool presentRequested_ = false;
  bool presented_ = false;
  std::function<void()> beforeFrameChanges_;
  uint64_t framesDrawn_ = 0;
};

}  // namespace sky::engine
