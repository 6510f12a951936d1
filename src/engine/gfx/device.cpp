#include "engine/gfx/device.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/gfx/svg_cache.h"
#include "engine/gfx/gl.h"

#include "platform/log.h"

namespace sky::gfx {

namespace {

// 0 means no device is open. Ids count up from 1 and are not reused, so an object left from an
// earlier device does not match a later one and makes no GL calls.
uint64_t g_liveContext = 0;
uint64_t g_nextContext = 1;
bool g_deviceExists = false;

std::string SdlError() {
  const char* e = SDL_GetError();
  return e && *e ? e : "unknown error";
}

// One attempt with the current video driver; leaves SDL's video subsystem shut on failure.
// The window's icon, drawn from its SVG at the size window managers ask for most.
void SetIcon(SDL_Window* window, const std::string& svg) {
  constexpr int kSize = 128;
  std::vector<uint8_t> rgba;
  std::string error;
  if (!SvgCache::Rasterize(svg, kSize, kSize, rgba, &error)) return;
  // Rasterize gives premultiplied alpha, bottom row first; a surface wants it straight, top row first.
  std::vector<uint8_t> pixels(rgba.size());
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* s = &rgba[(static_cast<size_t>(kSize - 1 - y) * kSize + x) * 4];
      uint8_t* d = &pixels[(static_cast<size_t>(y) * kSize + x) * 4];
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = a ? static_cast<uint8_t>(std::min(255u, (s[c] * 255u + a / 2) / a)) : 0;
      d[3] = s[3];
    }
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kSize, kSize, 32, kSize * 4, SDL_PIXELFORMAT_RGBA32);
  if (!icon) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

bool OpenWindow(const DeviceOptions& options, bool hidden, SDL_Window** window, SDL_GLContext* context,
                std::string* why) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = "SDL video: " + SdlError();
    return false;
  }
#ifdef __EMSCRIPTEN__
  // WebGL 2 (OpenGL ES 3.0) on the page's canvas.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
#else
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
#endif
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
#ifdef __EMSCRIPTEN__
  // The page sizes the canvas (the whole screen, in CSS pixels) and the window follows it, turning
  // with the phone; its drawable is the screen's device pixels, two or three to a CSS pixel on a
  // phone, not one, which would show the frame at a fraction of its resolution.
  flags |= SDL_WINDOW_ALLOW_HIGHDPI;
#endif
  // A visible window starts at the frame's size, shrunk to fit the display's usable area (a phone-shaped
  // frame is taller than most desktop screens); the frame keeps its size and is letterboxed into it.
  int ww = options.width, wh = options.height;
  SDL_Rect usable;
  if (!hidden && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    const double fit = std::min({1.0, 0.9 * usable.w / ww, 0.9 * usable.h / wh});
    ww = std::max(1, static_cast<int>(ww * fit));
    wh = std::max(1, static_cast<int>(wh * fit));
  }
  *window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
  if (!*window) {
    *why = "window: " + SdlError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  if (!hidden && !options.iconSvg.empty()) SetIcon(*window, options.iconSvg);
  *context = SDL_GL_CreateContext(*window);
  if (!*context) {
    *why = "OpenGL 3.3 core context: " + SdlError();
    SDL_DestroyWindow(*window);
    *window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
#ifndef __EMSCRIPTEN__
  if (epoxy_gl_version() < 33) {
    *why = "the driver offers OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
           std::to_string(epoxy_gl_version() % 10) + ", 3.3 is needed";
    SDL_GL_DeleteContext(*context);
    SDL_DestroyWindow(*window);
    *context = nullptr;
    *window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
#endif
  return true;
}

}  // namespace

uint64_t Device::CurrentContextId() { return g_liveContext; }

std::unique_ptr<Device> Device::Create(const DeviceOptions& options, std::string* error) {
  std::string why;
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::unique_ptr<Device>();
  };
  if (g_deviceExists) return fail("skyloop: a GL device is already open; only one may exist at a time");
  if (options.width < 1 || options.height < 1)
    return fail("skyloop: invalid frame size " + std::to_string(options.width) + "x" +
                std::to_string(options.height));

  const char* forced = std::getenv("SDL_VIDEODRIVER");
  const bool driverForced = forced && *forced;
#ifdef __EMSCRIPTEN__
  // In the page a headless device is a WebGL 2 context on the canvas too (`skyloop check` compiles
  // the shaders with it); under node there is no canvas, and no GL.
  const bool canvas = EM_ASM_INT({ return typeof document !== 'undefined' && !!document.getElementById('canvas'); });
  if (options.headless && !driverForced && !canvas) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
#else
  if (options.headless && !driverForced) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
#endif
  // The software rasteriser (Mesa's llvmpipe) draws with all its threads, headless too: it draws the
  // same pixels at every thread count. What once looked like dropped pieces of triangles was a
  // read-back racing the threads (see GlRenderTexture::ReadPixels), which every read now waits out.

  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool headless = options.headless;
  bool ok = OpenWindow(options, options.headless, &window, &context, &why);
  if (!ok && !options.headless && !driverForced) {
    // No display (or no GL on it): the same code renders offscreen.
    std::string windowWhy = why;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ok = OpenWindow(options, true, &window, &context, &why);
    if (ok) {
      LogWarning("no usable display (" + windowWhy + "); rendering offscreen");
      headless = true;
    } else {
      why = windowWhy + "; offscreen: " + why;
    }
  }
  if (!ok)
    return fail("skyloop: no OpenGL 3.3 context (" + why +
                "). Run with a display, or headless with SDL_VIDEODRIVER=offscreen and Mesa's EGL drivers "
                "(libegl-mesa0, libgl1-mesa-dri) installed.");

  std::unique_ptr<Device> device(new Device());
  device->window_ = window;
  device->context_ = context;
  device->width_ = options.width;
  device->height_ = options.height;
  device->headless_ = headless;
  const char* driver = SDL_GetCurrentVideoDriver();
  device->driver_ = driver ? driver : "";
  g_liveContext = g_nextContext++;
  g_deviceExists = true;
  SDL_GL_MakeCurrent(window, context);
  SDL_GL_SetSwapInterval(options.vsync && !headless ? 1 : 0);

  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  device->maxTextureSize_ = maxTexture > 0 ? maxTexture : 1024;  // 1024: what every GL 3.3 device takes
  device->frame_ = std::make_shared<GlRenderTexture>(options.width, options.height, 24, "Frame");
  return device;
}

Device::~Device() {
  // Release the frame while GL is still there; anything else still held is dropped without GL calls.
  frame_.reset();
  g_liveContext = 0;
  g_deviceExists = false;
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {
// The largest centred rectangle of the frame's shape inside a `dw` x `dh` area.
void Letterbox(int frameW, int frameH, int dw, int dh, int* x, int* y, int* w, int* h) {
  *w = dw;
  *h = static_cast<int>(static_cast<long long>(dw) * frameH / frameW);
  // Full width was too tall, so fit the height instead. A 540x1170 frame in 1080x1170 first gives
  // h = 2340, then h = 1170 and w = 540, with x = 270 and y = 0.
  if (*h > dh) *h = dh, *w = static_cast<int>(static_cast<long long>(dh) * frameW / frameH);
  *x = (dw - *w) / 2;
  *y = (dh - *h) / 2;
}
}  // namespace

bool Device::WindowToFrame(float windowX, float windowY, float* frameX, float* frameY) const {
  int ww = 0, wh = 0;
  // Window units, not drawable pixels, because SDL's pointer positions use them; the two differ on
  // high-DPI displays.
  SDL_GetWindowSize(window_, &ww, &wh);
  if (ww < 1 || wh < 1) ww = width_, wh = height_;
  int x, y, w, h;
  Letterbox(width_, height_, ww, wh, &x, &y, &w, &h);
  // Remove the bar, then scale. With a 540-wide frame centred in a 1080-wide window (x = 270),
  // windowX 540 gives (540 - 270) * 540 / 540 = 270.
  const float fx = (windowX - static_cast<float>(x)) * static_cast<float>(width_) / static_cast<float>(w);
  const float fyTop = (windowY - static_cast<float>(y)) * static_cast<float>(height_) / static_cast<float>(h);
  *frameX = fx;
  *frameY = static_cast<float>(height_) - fyTop;
  // Tested from the top edge, so the top row counts as inside and maps to frameY = height_. Both
  // outputs are written even when the result is false.
  return fx >= 0 && fyTop >= 0 && fx < static_cast<float>(width_) && fyTop < static_cast<float>(height_);
}

void Device::BlitToWindow() {
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  if (dw < 1 || dh < 1) dw = width_, dh = height_;
  int x, y, w, h;
  Letterbox(width_, height_, dw, dh, &x, &y, &w, &h);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, dw, dh);
  // A scissor left on by earlier drawing would clip both the clear, which paints the black bars,
  // and the blit.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_->Framebuffer());
  // Both buffers have their origin at the bottom left, so no flip is needed. Nearest keeps pixels
  // exact at equal size; linear smooths a scaled copy.
  glBlitFramebuffer(0, 0, width_, height_, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT,
                    w == width_ && h == height_ ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void Device::Present() {
  if (headless_) return;  // nobody sees the offscreen window: the frame itself is the result
  BlitToWindow();
  SDL_GL_SwapWindow(window_);
}

void Device::Finish() { glFinish(); }

void Device::Flush() { glFlush(); }

double Device::RefreshRate() const {
  if (headless_) return 0;
  const int display = SDL_GetWindowDisplayIndex(window_);
  SDL_DisplayMode mode;
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void Device::DiscardEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
}

void Device::ReadWindowPixels(std::vector<uint8_t>& rgba, int* width, int* height) {
  BlitToWindow();
  glFinish();  // see GlRenderTexture::ReadPixels
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  *width = dw;
  *height = dh;
  const size_t row = static_cast<size_t>(dw) * 4;
  rgba.resize(row * static_cast<size_t>(dh));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  FlipRows(rgba.data(), row, dh);
}

std::shared_ptr<GlTexture> Device::CaptureFrame(std::string name) {
  GLuint id = 0, fbo = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLint previousDraw = 0, previousRead = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_->Framebuffer());
  // A same-size copy may be done by the CPU, which has the read-back's race (GlRenderTexture::ReadPixels).
  glFinish();
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  glDeleteFramebuffers(1, &fbo);
  return GlTexture::Adopt(id, width_, height_, std::move(name));
}

}  // namespace sky::gfx
