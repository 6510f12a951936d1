#pragma once
// Sprites are SVG files rasterised once, at the pixel size they are shown at, and kept as textures.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gfx/gl_texture.h"

namespace sky::gfx {

/// Where the browser build finds `svgPath` rasterised to `width` x `height` (a PNG of premultiplied
/// RGBA, top row first, written at build time by the native program from SvgCache::Rasterize).
std::string SpriteRasterName(const std::string& svgPath, int width, int height);

class SvgCache {
public:
  /// `spriteDirectory`: where relative file names are looked up (content/sprites).
  explicit SvgCache(std::string spriteDirectory) : directory_(std::move(spriteDirectory)) {}

  /// Largest SVG file read, in bytes.
  static constexpr size_t kMaxFileBytes = 2u << 20;  // the shipped sprites are under 10 kB
  /// Largest width and height rasterised until `SetMaxSize` says what the GPU takes.
  static constexpr int kDefaultMaxSize = 8192;

  /// `file` (relative to the sprite folder, or absolute) rasterised to `width` x `height` pixels,
  /// fitted inside with its aspect ratio kept. The first call per (file, size) rasterises; later
  /// calls return the same texture without allocating. A missing or unreadable file, or a size
  /// above `MaxSize()`, is reported once with its path, and its texture is an outlined box of that
  /// size (of at most 512 pixels each way, drawn stretched). Never null.
  const std::shared_ptr<GlTexture>& Get(std::string_view file, int width, int height);
  /// Whether `file` at that size failed to load (it shows the outlined box).
  bool Failed(std::string_view file, int width, int height) const;
  size_t Size() const { return entries_.size(); }
  /// The largest texture width and height of the GPU (GL_MAX_TEXTURE_SIZE), set by the renderer.
  void SetMaxSize(int pixels) { maxSize_ = pixels > 0 ? pixels : kDefaultMaxSize; }
  int MaxSize() const { return maxSize_; }
  /// Where `file` is read from.
  std::string PathOf(std::string_view file) const;

  /// CPU half of Get: checks the size (1 to `maxSize` each way), reads the file (a regular file of
  /// at most kMaxFileBytes, opened so that a FIFO cannot block) and rasterises it to premultiplied
  /// RGBA, bottom row first (GL order). False with `error` set to what is wrong otherwise;
  /// `skyloop check` calls it with the same arguments as Get.
  static bool Rasterize(const std::string& path, int width, int height, std::vector<uint8_t>& rgba,
                        std::string* error, int maxSize = kDefaultMaxSize);
  /// The stand-in for a missing sprite: a transparent box with an opaque magenta outline.
  static void OutlinedBox(int width, int height, std::vector<uint8_t>& rgba);

private:
  struct Key {
    std::string file;
    int width, height;
  };
  struct KeyView {
    std::string_view file;
    int width, height;
  };
  struct Less {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      if (a.width != b.width) return a.width < b.width;
      if (a.height != b.height) return a.height < b.height;
      return std::string_view(a.file) < std::string_view(b.file);
    }
  };
  struct Entry {
    std::shared_ptr<GlTexture> texture;
    bool failed = false;
  };
  std::string directory_;
  int maxSize_ = kDefaultMaxSize;
  std::map<Key, Entry, Less> entries_;
};

}  // namespace sky::gfx
