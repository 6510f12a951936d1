#pragma once
// Text labels: FreeType renders glyphs of the DejaVu fonts into one coverage atlas, on first use of
// each (style, pixel size, character); labels are then quads that batch like sprites.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/gfx/gl_texture.h"
#include "engine/gfx/renderer_2d.h"
#include "platform/math.h"

namespace sky::gfx {

/// Font style flags; combine with |.
enum FontStyle : uint8_t {
  kFontNormal = 0,
  kFontBold = 1,
  kFontItalic = 2,
  kFontUnderline = 4,
};

enum class TextAlign : uint8_t { Left, Center, Right };
enum class TextVerticalAlign : uint8_t { Top, Middle, Bottom };

struct TextStyle {
  float size = 32;                 ///< em size in view units (pixels in a pixel-sized UI view)
  uint8_t flags = kFontNormal;     ///< FontStyle bits
  Color color{1, 1, 1, 1};
  TextAlign align = TextAlign::Left;
  TextVerticalAlign verticalAlign = TextVerticalAlign::Top;
  float lineSpacing = 1;           ///< multiple of the font's line height
  int sortingOrder = 0;
  bool lit = false;                ///< tint by ambient and light colours like a sprite
};

class TextRenderer {
public:
  /// Where the fonts are; the default is the system's DejaVu folder.
  static constexpr const char* kDefaultFontDirectory = "/usr/share/fonts/truetype/dejavu";
  /// Opens DejaVuSans.ttf (regular, and sheared for italic) and DejaVuSans-Bold.ttf in `fontDirectory`.
  /// A font that cannot be opened is reported with its path; text of that style is then drawn as
  /// outlined boxes.
  explicit TextRenderer(std::string fontDirectory = kDefaultFontDirectory);
  ~TextRenderer();
  /// The largest font file read (DejaVu Sans is 740 kB).
  static constexpr size_t kMaxFontBytes = 32u << 20;
  /// What is wrong with the fonts of `fontDirectory`, one line each ("font PATH: is a FIFO, not a
  /// regular file"); empty when they all open. Needs no GL context (for `skyloop check`).
  static std::vector<std::string> FontProblems(const std::string& fontDirectory = kDefaultFontDirectory);
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  /// Lays `utf8` out inside `rect` (view units of the renderer's current pass; lines break at '\n'
  /// only) and queues it on `renderer`. Glyphs are rasterised at the target's pixel size, so text
  /// stays crisp at any view scale. Allocates only when a glyph is seen for the first time.
  void Draw(Renderer2D& renderer, std::string_view utf8, const TextStyle& style, const Rect& rect);
  /// Width and height that Draw would give `utf8`, in view units of the renderer's current pass.
  Vec2 Measure(Renderer2D& renderer, std::string_view utf8, const TextStyle& style);

  /// Whether every font opened.
  bool FontsLoaded() const;

private:
  struct Glyph {
    int x = 0, y = 0, width = 0, height = 0;  // in the atlas; row y holds the glyph's top row
    int left = 0, top = 0;                    // bearing from the pen position, pixels (y up)
    float advance = 0;                        // pixels
    unsigned index = 0;                       // FreeType glyph index, for kerning
  };
  struct Metrics {
    float ascender = 0, descender = 0, lineHeight = 0, underlinePosition = 0, underlineThickness = 1;
  };
  struct Face;

  int PixelSize(const Renderer2D& renderer, const TextStyle& style) const;
  Face* FaceFor(uint8_t flags);
  const Glyph* GetGlyph(Face& face, int faceIndex, int pixels, uint32_t codepoint);
  const Metrics& GetMetrics(Face& face, int faceIndex, int pixels);
  float LineWidth(Face& face, int faceIndex, int pixels, std::string_view line);
  void ResetAtlas();

  std::string directory_;
  void* library_ = nullptr;  // FT_Library
  std::unique_ptr<Face> faces_[4];
  std::shared_ptr<GlTexture> atlas_;
  int atlasSize_ = 2048;
  int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
  std::unordered_map<uint64_t, Glyph> glyphs_;
  std::unordered_map<uint64_t, Metrics> metrics_;
  std::vector<uint8_t> upload_;
  std::vector<Vertex> quads_;
};

}  // namespace sky::gfx
