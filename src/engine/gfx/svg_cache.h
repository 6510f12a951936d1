#pragma once
// Sprites are SVG files rasterised once, at the pixel size they are shown at, and kept as textures.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gfx/gl_texture.h"

namespace sky::gfx {

class SvgCache {
public:
  /// `spriteDirectory`: where relative file names are looked up (content/sprites).
  explicit SvgCache(std::string spriteDirectory) : directory_(std::move(spriteDirectory)) {}

  /// `file` (relative to the sprite folder, or absolute) rasterised to `width` x `height` pixels,
  /// fitted inside with its aspect ratio kept. The first call per (file, size) rasterises; later
  /// calls return the same texture without allocating. A missing or unreadable file is reported
  /// once with its path, and its texture is an outlined box of that size. Never null.
  const std::shared_ptr<GlTexture>& Get(std::string_view file, int width, int height);
  /// Whether `file` at that size failed to load (it shows the outlined box).
  bool Failed(std::string_view file, int width, int height) const;
  size_t Size() const { return entries_.size(); }

  /// CPU half of Get: premultiplied RGBA, bottom row first (GL order). False with `error` set when
  /// the file cannot be read or parsed.
  static bool Rasterize(const std::string& path, int width, int height, std::vector<uint8_t>& rgba,
                        std::string* error);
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
  std::map<Key, Entry, Less> entries_;
};

}  // namespace sky::gfx
