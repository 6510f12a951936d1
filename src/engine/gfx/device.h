#pragma once
// The GL device: one SDL window with an OpenGL 3.3 core context, and the frame, an offscreen render
// texture of the logical size into which everything is drawn. Presenting blits the frame to the
// window, so a window run and a headless run (SDL's offscreen driver, an EGL surfaceless context)
// produce the same pixels and read them back through the same code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gl_texture.h"

struct SDL_Window;

namespace sky::gfx {

struct DeviceOptions {
  int width = 540;              ///< logical frame size in pixels
  int height = 1170;
  std::string title = "skyloop";
  /// Render offscreen with no visible window. When false and no display can be opened, the device
  /// falls back to offscreen rendering by itself (with a warning), unless SDL_VIDEODRIVER forces a
  /// driver.
  bool headless = false;
  bool vsync = false;           ///< window runs only; a headless device never presents
  /// SVG file of the window's icon (window runs only); empty, or a file that cannot be read: the
  /// window manager's own.
  std::string iconSvg;
};

/// Owns the window, the GL context and the frame. Exactly one may exist at a time; every GL object
/// (textures, shaders, meshes, renderers) must be used while it lives. GL objects that outlive it
/// are released without GL calls, so a stray shared_ptr cannot crash at exit.
class Device {
public:
  /// Opens the window (or the offscreen surface) and the context. Returns null when no OpenGL 3.3
  /// core context can be had; `error` then holds one line that says why and what to do, which the
  /// caller prints before exiting non-zero.
  static std::unique_ptr<Device> Create(const DeviceOptions& options, std::string* error);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  /// The SDL video driver in use ("x11", "wayland", "offscreen", ...).
  const std::string& VideoDriver() const { return driver_; }
  bool Headless() const { return headless_; }
  /// The refresh rate of the display showing the window, in Hz; 0 when unknown (or headless).
  double RefreshRate() const;
  /// The largest width and height of a texture on this GPU (GL_MAX_TEXTURE_SIZE).
  int MaxTextureSize() const { return maxTextureSize_; }
  SDL_Window* Window() const { return window_; }

  /// The frame: what "the screen" means to cameras and full-screen passes. Lives as long as the
  /// device; its contents are the last rendered frame until something draws into it again.
  GlRenderTexture& Frame() { return *frame_; }

  /// Blits the frame to the window (letterboxed if the window's drawable size differs) and swaps.
  /// Does nothing on a headless device: nobody sees its window, and the frame is what is read.
  void Present();
  /// Maps a point in window coordinates (SDL's, origin top-left) to frame pixels (origin bottom-left)
  /// through the letterbox of `Present`. False when the point is outside the frame's rectangle.
  bool WindowToFrame(float windowX, float windowY, float* frameX, float* frameY) const;
  /// Waits until the GPU has finished everything issued so far (benchmarks and timing only).
  void Finish();
  /// Starts the GPU on everything issued so far, without waiting for it.
  void Flush();
  /// Drops every pending window event. Only for programs with no event loop of their own (tests,
  /// smoke checks), so the window manager does not take the window for hung; the frame loop reads
  /// events itself instead.
  void DiscardEvents();
  /// Blits the frame into the window's back buffer as `Present` does, without swapping, and reads
  /// that buffer back (top row first; sizes in drawable pixels): what the window is about to show.
  void ReadWindowPixels(std::vector<uint8_t>& rgba, int* width, int* height);

  /// A copy of the frame's current contents as a new texture named `name` (the last rendered frame
  /// when called after rendering). Allocates a GL texture: call it once per capture, not per frame.
  std::shared_ptr<GlTexture> CaptureFrame(std::string name);

  /// Identifies the live context; GL objects remember it to know whether they may still call GL.
  static uint64_t CurrentContextId();

private:
  Device() = default;
  void BlitToWindow();
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool headless_ = false;
  int maxTextureSize_ = 0;
  std::string driver_;
  std::shared_ptr<GlRenderTexture> frame_;
};

}  // namespace sky::gfx
