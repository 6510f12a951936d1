#pragma once
// GL implementations of the platform's Texture and RenderTexture. Colour data is RGBA8 with
// premultiplied alpha everywhere (SVG rasters, glyphs, render targets), blended with
// (ONE, ONE_MINUS_SRC_ALPHA), so linear filtering never darkens edges.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/material.h"

namespace sky::gfx {

/// What every GL texture of ours exposes, whatever platform class it implements.
class GlTextureHandle {
public:
  virtual ~GlTextureHandle() = default;
  /// The GL texture name (GL_TEXTURE_2D).
  virtual unsigned GlId() const = 0;
  /// Identifies this texture for as long as the process runs (GL names are reused, these never).
  uint64_t Serial() const { return serial_; }
  /// Changes whenever the pixels may have changed: an upload, or drawing into a render texture.
  /// Unique across textures too, so equal stamps mean the same pixels.
  uint64_t ContentStamp() const { return stamp_; }
  /// For the renderer, after drawing into the texture.
  void MarkChanged() { stamp_ = NextStamp(); }
  /// Whether every texel is known to be fully opaque (alpha 255), so that any read of it, filtered
  /// or not, has alpha 1. False when unknown (render targets, textures made without pixels).
  virtual bool Opaque() const { return false; }

protected:
  GlTextureHandle() : serial_(NextStamp()), stamp_(NextStamp()) {}
  static uint64_t NextStamp();

private:
  uint64_t serial_, stamp_;
};

/// The GL name behind a platform texture, or 0 for null or a texture that is not ours.
unsigned TextureId(const Texture* texture);
/// The GL texture behind a platform texture, or null.
const GlTextureHandle* TextureHandle(const Texture* texture);

enum class TextureFormat : uint8_t {
  Rgba8,     ///< premultiplied RGBA, 4 bytes per pixel
  Coverage8  ///< one byte per pixel, sampled as premultiplied white (c, c, c, c): glyph atlases
};

enum class TextureFilter : uint8_t { Linear, Nearest };

/// An immutable-size 2D texture. Rows are given bottom row first (GL order) unless a loader says
/// otherwise. Created and destroyed on the main thread while the Device lives.
class GlTexture final : public Texture, public GlTextureHandle {
public:
  /// `pixels` may be null (contents undefined until `Update`). Sizes in pixels, at least 1.
  GlTexture(int width, int height, TextureFormat format, const uint8_t* pixels, std::string name,
            TextureFilter filter = TextureFilter::Linear);
  ~GlTexture() override;
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const std::string& Name() const override { return name_; }
  unsigned GlId() const override { return id_; }
  bool Opaque() const override { return opaque_; }
  /// A texel rectangle [x0, x1) x [y0, y1), rows from the bottom.
  struct TexelRect {
    int x0, y0, x1, y1;
  };
  /// Where the texture shows anything, as a few rows of rectangles from the bottom up, known from
  /// the pixels given at creation: a read of the texture outside them, filtered or not, is
  /// transparent black. Empty when not known (or when nothing would be left out).
  const std::vector<TexelRect>& Content() const { return content_; }

  /// Replaces a rectangle of texels (x, y from the bottom-left; `pixels` tightly packed rows in the
  /// texture's format). No allocation.
  void Update(int x, int y, int width, int height, const uint8_t* pixels);
  /// Adopts an existing GL texture name (used by screen capture); takes ownership.
  static std::shared_ptr<GlTexture> Adopt(unsigned id, int width, int height, std::string name);

private:
  GlTexture() = default;
  unsigned id_ = 0;
  int width_ = 0, height_ = 0;
  TextureFormat format_ = TextureFormat::Rgba8;
  bool opaque_ = false;
  std::vector<TexelRect> content_;
  std::string name_;
  uint64_t context_ = 0;
};

/// A render texture: an RGBA8 colour texture with a framebuffer and, when `depthBits` is 16, 24 or
/// 32, a depth buffer of that precision (0: none; other values round up to the next supported one).
class GlRenderTexture final : public RenderTexture, public GlTextureHandle {
public:
  GlRenderTexture(int width, int height, int depthBits, std::string name);
  ~GlRenderTexture() override;
  GlRenderTexture(const GlRenderTexture&) = delete;
  GlRenderTexture& operator=(const GlRenderTexture&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const std::string& Name() const override { return name_; }
  int DepthBits() const override { return depthBits_; }
  unsigned GlId() const override { return colour_; }
  unsigned Framebuffer() const { return fbo_; }

  /// Reads the whole texture into `rgba` (resized to w * h * 4), top row first, as an image file
  /// expects. Blocks until the GPU has finished everything issued so far.
  void ReadPixels(std::vector<uint8_t>& rgba) const;

  /// What a read begun by StartRead has come to.
  enum class ReadState { None, Pending, Done };
  /// Begins a read of the whole texture as it is now, as ReadPixels gives it, collected by TakeRead.
  /// In the browser the GPU copies it into a pixel buffer behind what it is drawing, and the page's
  /// thread does not wait for it (a synchronous read waits out every frame queued before it);
  /// elsewhere it is read at once. A read begun before and not taken yet is dropped.
  void StartRead();
  /// The read StartRead began: Done (its pixels in `rgba`, top row first, `width` x `height` as the
  /// texture was then), Pending (not in yet: ask again in a later frame), or None (no read begun).
  ReadState TakeRead(std::vector<uint8_t>& rgba, int& width, int& height);
  /// What TakeRead would say, without taking anything: Done when the pixels are in, and taking
  /// them no longer waits for the copy (it still waits for the GPU to reach the call).
  ReadState PollRead() const;

private:
  int readWidth_ = 0, readHeight_ = 0;
#ifdef __EMSCRIPTEN__
  unsigned readBuffer_ = 0;    // the pixel buffer the GPU copies into
  void* readFence_ = nullptr;  // and the fence after the copy
#else
  std::vector<uint8_t> read_;  // a read done at once, until it is taken
  bool readDone_ = false;
#endif
  unsigned colour_ = 0, depth_ = 0, fbo_ = 0;
  int width_ = 0, height_ = 0, depthBits_ = 0;
  std::string name_;
  uint64_t context_ = 0;
};

/// A render texture's pixels kept aside by the GL (a pixel pack buffer), to be taken out later. Reading
/// into it waits for the texture's drawing as ReadPixels does, but is a plain copy; taking the pixels
/// out (top row first) can wait until the next frame has been handed to the rasteriser, which draws
/// it meanwhile, so that the copy out does not hold the rasteriser up.
class GlPixelBuffer {
public:
  GlPixelBuffer() = default;
  ~GlPixelBuffer();
  GlPixelBuffer(const GlPixelBuffer&) = delete;
  GlPixelBuffer& operator=(const GlPixelBuffer&) = delete;

  /// Copies the pixels of `texture` as they are once everything issued so far is drawn.
  void Read(const GlRenderTexture& texture);
  /// Whether it holds pixels that were not taken yet.
  bool Holding() const { return holding_; }
  /// The pixels read last into `rgba` (resized to w * h * 4), top row first; it holds none afterwards.
  void Take(std::vector<uint8_t>& rgba);

private:
  unsigned buffer_ = 0;
  int width_ = 0, height_ = 0;
  bool holding_ = false;
  uint64_t context_ = 0;
#ifdef __EMSCRIPTEN__
  std::vector<uint8_t> pixels_;  // WebGL maps no buffer: the pixels are read at once
#else
  size_t bytes_ = 0;
#endif
};

/// Reverses the order of `rows` rows of `rowBytes` bytes in place (GL's bottom-first rows to an
/// image's top-first ones, or back).
void FlipRows(uint8_t* pixels, size_t rowBytes, int rows);

/// Creates a render texture as `Graphics::CreateRenderTexture` promises.
std::shared_ptr<GlRenderTexture> CreateRenderTexture(int width, int height, int depthBits, std::string name);

}  // namespace sky::gfx
