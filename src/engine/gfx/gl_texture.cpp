#include "engine/gfx/gl_texture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gfx/gl.h"

#include "engine/gfx/device.h"
#include "platform/log.h"

namespace sky::gfx {

uint64_t GlTextureHandle::NextStamp() {
  static uint64_t next = 0;  // main thread only, like every GL call
  return ++next;
}

const GlTextureHandle* TextureHandle(const Texture* texture) {
  return texture ? dynamic_cast<const GlTextureHandle*>(texture) : nullptr;
}

unsigned TextureId(const Texture* texture) {
  const GlTextureHandle* handle = TextureHandle(texture);
  return handle ? handle->GlId() : 0;
}

namespace {

void SetSampling(TextureFilter filter) {
  const GLint f = filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

#ifdef __EMSCRIPTEN__
// One byte of coverage per pixel as premultiplied white RGBA (c, c, c, c).
std::vector<uint8_t> Spread(const uint8_t* coverage, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < rgba.size() / 4; ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = rgba[i * 4 + 3] = coverage[i];
  return rgba;
}
#endif

}  // namespace

GlTexture::GlTexture(int width, int height, TextureFormat format, const uint8_t* pixels, std::string name,
                     TextureFilter filter)
    : width_(std::max(1, width)), height_(std::max(1, height)), format_(format), name_(std::move(name)),
      context_(Device::CurrentContextId()) {
  glGenTextures(1, &id_);
  glBindTexture(GL_TEXTURE_2D, id_);
  SetSampling(filter);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format_ == TextureFormat::Rgba8) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  } else {
    // Coverage sampled as premultiplied white, so glyphs go through the same shaders as sprites.
#ifdef __EMSCRIPTEN__
    // WebGL 2 has no texture swizzle: the coverage is stored four times over.
    const std::vector<uint8_t> rgba = pixels ? Spread(pixels, width_, height_) : std::vector<uint8_t>{};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels ? rgba.data() : nullptr);
#else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width_, height_, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
#endif
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::shared_ptr<GlTexture> GlTexture::Adopt(unsigned id, int width, int height, std::string name) {
  std::shared_ptr<GlTexture> t(new GlTexture());
  t->id_ = id;
  t->width_ = width;
  t->height_ = height;
  t->name_ = std::move(name);
  t->context_ = Device::CurrentContextId();
  return t;
}

GlTexture::~GlTexture() {
  if (id_ && context_ == Device::CurrentContextId()) glDeleteTextures(1, &id_);
}

void GlTexture::Update(int x, int y, int width, int height, const uint8_t* pixels) {
  glBindTexture(GL_TEXTURE_2D, id_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
#ifdef __EMSCRIPTEN__
  if (format_ != TextureFormat::Rgba8) {
    const std::vector<uint8_t> rgba = Spread(pixels, width, height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
#else
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format_ == TextureFormat::Rgba8 ? GL_RGBA : GL_RED,
                  GL_UNSIGNED_BYTE, pixels);
#endif
  glBindTexture(GL_TEXTURE_2D, 0);
  MarkChanged();
}

GlRenderTexture::GlRenderTexture(int width, int height, int depthBits, std::string name)
    : width_(std::max(1, width)), height_(std::max(1, height)), name_(std::move(name)),
      context_(Device::CurrentContextId()) {
  depthBits_ = depthBits <= 0 ? 0 : depthBits <= 16 ? 16 : depthBits <= 24 ? 24 : 32;
  glGenTextures(1, &colour_);
  glBindTexture(GL_TEXTURE_2D, colour_);
  SetSampling(TextureFilter::Linear);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
  if (depthBits_ > 0) {
    const GLenum format = depthBits_ == 16 ? GL_DEPTH_COMPONENT16
                          : depthBits_ == 24 ? GL_DEPTH24_STENCIL8
                                             : GL_DEPTH_COMPONENT32F;
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, format, width_, height_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, depthBits_ == 24 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                              GL_RENDERBUFFER, depth_);
  }
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    LogError("render texture '" + name_ + "' is incomplete (" + std::to_string(width_) + "x" +
             std::to_string(height_) + ", depth " + std::to_string(depthBits_) + ")");
  // Start transparent rather than with whatever the driver left in the memory.
  glClearColor(0, 0, 0, 0);
  ClearDepthToFar();
  glClear(GL_COLOR_BUFFER_BIT | (depthBits_ ? GL_DEPTH_BUFFER_BIT : 0));
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

GlRenderTexture::~GlRenderTexture() {
  if (context_ != Device::CurrentContextId()) return;
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
  if (colour_) glDeleteTextures(1, &colour_);
}

void GlRenderTexture::ReadPixels(std::vector<uint8_t>& rgba) const {
  const size_t row = static_cast<size_t>(width_) * 4;
  rgba.resize(row * static_cast<size_t>(height_));
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  // Wait for every thread of the rasteriser first. GL promises that a read-back sees all drawing
  // issued before it, but Mesa's llvmpipe (22.x) does not always wait: after the frame has been
  // presented (blitted into the window's buffer and swapped), a read of the frame sometimes copied
  // tiles that its threads were still drawing, about one frame in a hundred under load, which is
  // what once looked like "dropped pieces of triangles" and forced headless runs onto one thread.
  // The read has to wait for the drawing anyway, so finishing first costs nothing.
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  // GL hands rows bottom first; image files and callers want the top row first.
  FlipRows(rgba.data(), row, height_);
}

GlPixelBuffer::~GlPixelBuffer() {
  if (buffer_ && context_ == Device::CurrentContextId()) glDeleteBuffers(1, &buffer_);
}

void GlPixelBuffer::Read(const GlRenderTexture& texture) {
#ifdef __EMSCRIPTEN__
  texture.ReadPixels(pixels_);
  width_ = texture.Width();
  height_ = texture.Height();
  holding_ = true;
#else
  width_ = texture.Width();
  height_ = texture.Height();
  const size_t bytes = static_cast<size_t>(width_) * 4 * static_cast<size_t>(height_);
  if (!buffer_ || context_ != Device::CurrentContextId()) {
    buffer_ = 0;
    glGenBuffers(1, &buffer_);
    context_ = Device::CurrentContextId();
    bytes_ = 0;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  if (bytes != bytes_) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    bytes_ = bytes;
  }
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.Framebuffer());
  glFinish();  // see GlRenderTexture::ReadPixels
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  holding_ = true;
#endif
}

void GlPixelBuffer::Take(std::vector<uint8_t>& rgba) {
  if (!holding_) return;
  holding_ = false;
  const size_t row = static_cast<size_t>(width_) * 4;
#ifdef __EMSCRIPTEN__
  (void)row;
  rgba.swap(pixels_);  // top row first already
#else
  rgba.resize(row * static_cast<size_t>(height_));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
  const auto* gl = static_cast<const uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
                                                                 static_cast<GLsizeiptr>(bytes_), GL_MAP_READ_BIT));
  if (gl) {
    // GL's rows are bottom first: each goes to its place top first as it is copied out.
    for (int y = 0; y < height_; ++y)
      std::memcpy(rgba.data() + static_cast<size_t>(y) * row, gl + static_cast<size_t>(height_ - 1 - y) * row, row);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  } else {
    LogError("cannot map the pixel buffer of a read-back");
    std::fill(rgba.begin(), rgba.end(), uint8_t{0});
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
#endif
}

void FlipRows(uint8_t* pixels, size_t rowBytes, int rows) {
  // Through a buffer on the stack with memcpy: swapping byte by byte (std::swap_ranges) took about
  // 2 ms of a 540 x 1170 read-back, the copies a tenth of that.
  uint8_t buffer[4096];
  for (int y = 0; y < rows / 2; ++y) {
    uint8_t* a = pixels + static_cast<size_t>(y) * rowBytes;
    uint8_t* b = pixels + static_cast<size_t>(rows - 1 - y) * rowBytes;
    for (size_t at = 0; at < rowBytes; at += sizeof buffer) {
      const size_t n = std::min(sizeof buffer, rowBytes - at);
      std::memcpy(buffer, a + at, n);
      std::memcpy(a + at, b + at, n);
      std::memcpy(b + at, buffer, n);
    }
  }
}

std::shared_ptr<GlRenderTexture> CreateRenderTexture(int width, int height, int depthBits, std::string name) {
  return std::make_shared<GlRenderTexture>(width, height, depthBits, std::move(name));
}

}  // namespace sky::gfx
