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

// Whether every one of `count` RGBA texels has alpha 255.
bool AllOpaque(const uint8_t* rgba, size_t count) {
  if (!rgba) return false;
  for (size_t i = 0; i < count; ++i)
    if (rgba[i * 4 + 3] != 255) return false;
  return true;
}

// Where an RGBA image shows anything, in at most kBands rows of rectangles: every texel that is not
// transparent black, grown by a texel each way for filtered reads between texels (and one more across, for
// reads near the rectangles' side edges). Empty when that would leave out less than a tenth.
std::vector<GlTexture::TexelRect> ContentOf(const uint8_t* rgba, int width, int height) {
  constexpr int kBands = 8;
  std::vector<int> lo(static_cast<size_t>(height), width), hi(static_cast<size_t>(height), -1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (const uint8_t* t = rgba + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
          (t[0] | t[1] | t[2] | t[3]) != 0) {
        lo[static_cast<size_t>(y)] = std::min(lo[static_cast<size_t>(y)], x);
        hi[static_cast<size_t>(y)] = std::max(hi[static_cast<size_t>(y)], x);
      }
  std::vector<GlTexture::TexelRect> bands;
  long kept = 0;
  const int rows = (height + kBands - 1) / kBands;
  for (int b0 = 0; b0 < height; b0 += rows) {
    const int b1 = std::min(height, b0 + rows);
    // The rows that reads within this band can reach: one more each way.
    int x0 = width, x1 = -1, y0 = b1, y1 = b0 - 1;
    for (int y = std::max(0, b0 - 1); y < std::min(height, b1 + 1); ++y) {
      if (hi[static_cast<size_t>(y)] < 0) continue;
      x0 = std::min(x0, lo[static_cast<size_t>(y)]);
      x1 = std::max(x1, hi[static_cast<size_t>(y)]);
      y0 = std::min(y0, y - 1);
      y1 = std::max(y1, y + 1);
    }
    if (x1 < 0) continue;
    GlTexture::TexelRect r{std::max(0, x0 - 2), std::max(b0, y0), std::min(width, x1 + 3), std::min(b1, y1 + 1)};
    if (r.y1 <= r.y0) continue;
    if (!bands.empty() && bands.back().y1 == r.y0 && bands.back().x0 == r.x0 && bands.back().x1 == r.x1)
      bands.back().y1 = r.y1;
    else
      bands.push_back(r);
    kept += static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0);
  }
  if (bands.empty()) bands.push_back({0, 0, 0, 0});  // nothing shows
  if (kept * 10 > static_cast<long>(width) * height * 9) bands.clear();
  return bands;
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
    opaque_ = pixels && AllOpaque(pixels, static_cast<size_t>(width_) * static_cast<size_t>(height_));
    if (pixels && !opaque_) content_ = ContentOf(pixels, width_, height_);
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
  content_.clear();  // no longer known
  if (opaque_)
    opaque_ = format_ == TextureFormat::Rgba8 &&
              AllOpaque(pixels, static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height)));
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
#ifdef __EMSCRIPTEN__
  if (readBuffer_) glDeleteBuffers(1, &readBuffer_);
  if (readFence_) glDeleteSync(static_cast<GLsync>(readFence_));
#endif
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

#ifdef __EMSCRIPTEN__
// WebGL 2's getBufferSubData, which emscripten provides under desktop GL's name (GLES 3 maps instead).
extern "C" void glGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data);

void GlRenderTexture::StartRead() {
  if (readFence_) glDeleteSync(static_cast<GLsync>(readFence_));
  readFence_ = nullptr;
  if (!readBuffer_) glGenBuffers(1, &readBuffer_);
  readWidth_ = width_;
  readHeight_ = height_;
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width_) * height_ * 4, nullptr, GL_STREAM_READ);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  readFence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

GlRenderTexture::ReadState GlRenderTexture::PollRead() const {
  if (!readFence_) return ReadState::None;
  GLint status = GL_UNSIGNALED;
  glGetSynciv(static_cast<GLsync>(readFence_), GL_SYNC_STATUS, 1, nullptr, &status);
  return status == GL_SIGNALED ? ReadState::Done : ReadState::Pending;
}

GlRenderTexture::ReadState GlRenderTexture::TakeRead(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!readFence_) return ReadState::None;
  const GLsync fence = static_cast<GLsync>(readFence_);
  const GLenum status = glClientWaitSync(fence, 0, 0);  // (a look, not a wait)
  if (status == GL_TIMEOUT_EXPIRED) return ReadState::Pending;
  glDeleteSync(fence);
  readFence_ = nullptr;
  if (status == GL_WAIT_FAILED) return ReadState::None;
  width = readWidth_;
  height = readHeight_;
  rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
  glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(rgba.size()), rgba.data());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  FlipRows(rgba.data(), static_cast<size_t>(width) * 4, height);
  return ReadState::Done;
}
#else
void GlRenderTexture::StartRead() {
  ReadPixels(read_);
  readWidth_ = width_;
  readHeight_ = height_;
  readDone_ = true;
}

GlRenderTexture::ReadState GlRenderTexture::PollRead() const { return readDone_ ? ReadState::Done : ReadState::None; }

GlRenderTexture::ReadState GlRenderTexture::TakeRead(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!readDone_) return ReadState::None;
  readDone_ = false;
  rgba.swap(read_);
  width = readWidth_;
  height = readHeight_;
  return ReadState::Done;
}
#endif

std::shared_ptr<GlRenderTexture> CreateRenderTexture(int width, int height, int depthBits, std::string name) {
  return std::make_shared<GlRenderTexture>(width, height, depthBits, std::move(name));
}

}  // namespace sky::gfx
