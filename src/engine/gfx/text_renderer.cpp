/*
 * Turns UTF-8 labels into textured quads. Draw and Measure pick a face by style, turn the size
 * into whole pixels and split the text at newlines; LineWidth and Draw then decode one character
 * at a time and ask GetGlyph for it, which rasterises and packs it into the atlas on a miss. The
 * glyph cache and the shelf position describe what the atlas holds, so ResetAtlas resets them
 * together, while the metrics cache survives. A style whose face did not open still takes up space
 * and is drawn as boxes.
 */
#include "engine/gfx/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "platform/input_file.h"
#include "platform/log.h"

namespace sky::gfx {

// Keeps a FreeType face beside the bytes it reads. The destructor body of TextRenderer closes the
// faces first, and only afterwards do the members, and these bytes with them, go away.
struct TextRenderer::Face {
  FT_Face face = nullptr;
  std::string path;
  std::string bytes;  // the font file, which FreeType reads from memory for as long as the face lives
};

namespace {

constexpr int kWhiteBlock = 4;  // a solid corner of the atlas for underlines and boxes

// Decodes the character at `i`, which must be below s.size(), and moves `i` past it. At least one
// byte is consumed whatever the input, so the loops that call this end even on malformed text.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = byte(i++);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro sign.
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed, so it is decoded next as a character of its
    // own and a cut-off sequence does not swallow the letter after it.
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  return cp;
}

// Code point in the low 32 bits, pixel size from bit 32, face from bit 48: face 1 at 32 pixels
// with 'A' gives 0x0001002000000041. PixelSize stops at 512, so the size cannot run into the face
// bits.
uint64_t GlyphKey(int face, int pixels, uint32_t cp) {
  return (static_cast<uint64_t>(face) << 48) | (static_cast<uint64_t>(pixels) << 32) | cp;
}

// Writes four vertices, in the order bottom left, bottom right, top right, top left when y0 is
// below y1. `v0` belongs to y0 and `v1` to y1, so the caller decides which way up the texture
// lies.
void PutQuad(Vertex* v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, Color c) {
  const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
  for (int k = 0; k < 4; ++k) {
    v[k].x = xs[k], v[k].y = ys[k], v[k].z = 0;
    v[k].u = us[k], v[k].v = vs[k];
    v[k].r = c.r, v[k].g = c.g, v[k].b = c.b, v[k].a = c.a;
  }
}

// Indexed as FaceFor computes it: regular, bold, italic, bold italic. The last two repeat the
// upright files because the constructor slants them.
const char* const kFontFiles[4] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

// A font file through the reader of every file the program opens (a regular file only, so that a FIFO
// in its place cannot block the start), handed to FreeType from memory.
bool OpenFace(FT_Library lib, const std::string& path, std::string& bytes, FT_Face& face, std::string& why) {
  // On success `bytes` must stay alive and unchanged until FT_Done_Face, since FreeType does not
  // copy a memory font. On failure `face` is null and `why` holds the reason.
  face = nullptr;
  if (!ReadInputFile(path, TextRenderer::kMaxFontBytes, bytes, why)) return false;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                         &face) != 0) {
    face = nullptr;
    bytes.clear();
    why = "not a font file FreeType can read";
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> TextRenderer::FontProblems(const std::string& fontDirectory) {
  std::vector<std::string> problems;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return {"FreeType does not initialise: text is drawn as outlined boxes"};
  // Two files are enough, as the italic entries name the same ones again.
  for (int i = 0; i < 2; ++i) {
    const std::string path = fontDirectory + "/" + kFontFiles[i];
    std::string bytes, why;
    FT_Face face = nullptr;
    if (OpenFace(lib, path, bytes, face, why))
      FT_Done_Face(face);
    else
      problems.push_back("font " + path + ": " + why + " (its text is drawn as outlined boxes)");
  }
  // The faces are closed inside the loop, each before its `bytes` goes out of scope; the library
  // goes last.
  FT_Done_FreeType(lib);
  return problems;
}

TextRenderer::TextRenderer(std::string fontDirectory) : directory_(std::move(fontDirectory)) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    LogError("FreeType does not initialise; text is drawn as outlined boxes");
  }
  library_ = lib;
  for (int i = 0; i < 4; ++i) {
    // The entry is made even without FreeType or a readable font, so FaceFor returns a usable
    // pointer and callers test only its inner `face`.
    faces_[i] = std::make_unique<Face>();
    faces_[i]->path = directory_ + "/" + kFontFiles[i];
    if (!lib) continue;
    std::string why;
    if (!OpenFace(lib, faces_[i]->path, faces_[i]->bytes, faces_[i]->face, why)) {
      faces_[i]->face = nullptr;
      // Only the upright entries are logged; the italic ones open the same files and would report
      // each problem twice.
      if (i < 2) LogError("font " + faces_[i]->path + ": cannot be opened (" + why + "); its text is drawn as outlined boxes");
      continue;
    }
    if (i >= 2) {
      // Italic is the upright face slanted by about 11 degrees: the same look on every machine,
      // with no extra font package.
      FT_Matrix shear{0x10000, static_cast<FT_Fixed>(0.2 * 0x10000), 0, 0x10000};
      FT_Set_Transform(faces_[i]->face, &shear, nullptr);
    }
  }
  ResetAtlas();
  quads_.reserve(4096);
  upload_.reserve(256 * 256);
}

// Faces are closed before the library that made them, because FT_Done_FreeType also destroys the
// faces still open and closing one after that would touch freed memory.
TextRenderer::~TextRenderer() {
  for (auto& f : faces_)
    if (f && f->face) FT_Done_Face(f->face);
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool TextRenderer::FontsLoaded() const {
  for (const auto& f : faces_)
    if (!f->face) return false;
  return true;
}

// Forgets all glyphs and restarts the packing, but keeps the texture object, so the pointer handed
// over in a QuadState still refers to the same atlas. Every Glyph pointer from GetGlyph is invalid
// afterwards.
void TextRenderer::ResetAtlas() {
  glyphs_.clear();
  if (!atlas_) {
    std::vector<uint8_t> zero(static_cast<size_t>(atlasSize_) * static_cast<size_t>(atlasSize_), 0);
    atlas_ = std::make_shared<GlTexture>(atlasSize_, atlasSize_, TextureFormat::Coverage8, zero.data(), "GlyphAtlas");
  }
  const std::vector<uint8_t> white(kWhiteBlock * kWhiteBlock, 255);
  atlas_->Update(0, 0, kWhiteBlock, kWhiteBlock, white.data());
  // The first shelf starts to the right of the white block and is already as tall as it, so the
  // next shelf begins at row 5 or lower and no glyph covers the block.
  shelfX_ = kWhiteBlock + 1;
  shelfY_ = 0;
  shelfHeight_ = kWhiteBlock;
}

TextRenderer::Face* TextRenderer::FaceFor(uint8_t flags) {
  return faces_[((flags & kFontItalic) ? 2 : 0) + ((flags & kFontBold) ? 1 : 0)].get();
}

// Rounds to whole pixels, so nearly equal sizes share cached glyphs: size 32 at 1.5 pixels per
// unit gives 48. The limits keep FreeType from a zero size and a single glyph from filling the
// atlas.
int TextRenderer::PixelSize(const Renderer2D& renderer, const TextStyle& style) const {
  const float px = std::round(style.size * renderer.PixelsPerUnit());
  return static_cast<int>(std::clamp(px, 1.0f, 512.0f));
}

const TextRenderer::Metrics& TextRenderer::GetMetrics(Face& face, int faceIndex, int pixels) {
  const uint64_t key = GlyphKey(faceIndex, pixels, 0x1FFFFF);
  auto it = metrics_.find(key);
  if (it != metrics_.end()) return it->second;
  // One face serves all sizes, so the size must be set before its metrics are read. FreeType
  // reports them in 1/64 pixel, hence the divisions; the underline values are in font units and
  // need y_scale first.
  FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(pixels));
  const FT_Size_Metrics& sm = face.face->size->metrics;
  Metrics m;
  m.ascender = static_cast<float>(sm.ascender) / 64.0f;
  m.descender = static_cast<float>(sm.descender) / 64.0f;
  m.lineHeight = static_cast<float>(sm.height) / 64.0f;
  m.underlinePosition = static_cast<float>(FT_MulFix(face.face->underline_position, sm.y_scale)) / 64.0f;
  m.underlineThickness =
      std::max(1.0f, std::round(static_cast<float>(FT_MulFix(face.face->underline_thickness, sm.y_scale)) / 64.0f));
  return metrics_.emplace(key, m).first->second;
}

// The result is good only until the next call, which may clear the cache through ResetAtlas.
// Callers therefore keep the glyph index, not the pointer, for kerning.
const TextRenderer::Glyph* TextRenderer::GetGlyph(Face& face, int faceIndex, int pixels, uint32_t codepoint) {
  const uint64_t key = GlyphKey(faceIndex, pixels, codepoint);
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return &it->second;
  FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(pixels));
  Glyph g;
  g.index = FT_Get_Char_Index(face.face, codepoint);
  if (FT_Load_Glyph(face.face, g.index, FT_LOAD_RENDER) != 0) {
    // The failure is cached as an empty glyph half an em wide, so the text keeps its spacing and
    // the load is not tried again on each draw.
    g.advance = static_cast<float>(pixels) * 0.5f;
    return &glyphs_.emplace(key, g).first->second;
  }
  const FT_GlyphSlot slot = face.face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.advance = static_cast<float>(slot->advance.x) / 64.0f;
  // A space has no bitmap: it takes no atlas room and only its advance counts.
  if (g.width > 0 && g.height > 0) {
    // Shelf packing: glyphs go left to right with a gap of one texel, and a new shelf opens below
    // the tallest glyph of the current one. At shelfX_ 2030 a glyph 20 wide needs 2051 of 2048
    // columns, so it wraps.
    if (shelfX_ + g.width + 1 > atlasSize_) {
      shelfX_ = 0;
      shelfY_ += shelfHeight_ + 1;
      shelfHeight_ = 0;
    }
    if (shelfY_ + g.height > atlasSize_) {
      // Full: start over. Labels already queued this frame may show wrong glyphs for one frame.
      LogWarning("glyph atlas full; clearing it");
      ResetAtlas();
      FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(pixels));
      FT_Load_Glyph(face.face, g.index, FT_LOAD_RENDER);
    }
    g.x = shelfX_;
    g.y = shelfY_;
    shelfX_ += g.width + 1;
    shelfHeight_ = std::max(shelfHeight_, g.height);
    upload_.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
    for (int row = 0; row < g.height; ++row) {
      // Rows in FreeType's bitmap are `pitch` bytes apart, which can exceed the width, so they are
      // copied one by one into a tightly packed buffer.
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
      std::copy(src, src + g.width, upload_.begin() + static_cast<std::ptrdiff_t>(row) * g.width);
    }
    atlas_->Update(g.x, g.y, g.width, g.height, upload_.data());
  }
  return &glyphs_.emplace(key, g).first->second;
}

// Width in pixels. The pen must move exactly as in Draw, rounding after kerning and before the
// glyph, or centred and right-aligned lines would be placed by a width they do not have.
float TextRenderer::LineWidth(Face& face, int faceIndex, int pixels, std::string_view line) {
  float pen = 0;
  unsigned previous = 0;
  for (size_t i = 0; i < line.size();) {
    const Glyph* g = GetGlyph(face, faceIndex, pixels, NextCodepoint(line, i));
    if (previous && g->index && FT_HAS_KERNING(face.face)) {
      FT_Vector k;
      FT_Get_Kerning(face.face, previous, g->index, FT_KERNING_DEFAULT, &k);
      pen += static_cast<float>(k.x) / 64.0f;
    }
    pen = std::round(pen) + g->advance;
    previous = g->index;
  }
  return pen;
}

Vec2 TextRenderer::Measure(Renderer2D& renderer, std::string_view utf8, const TextStyle& style) {
  const float ppu = renderer.PixelsPerUnit();
  if (ppu <= 0) return {};
  const int pixels = PixelSize(renderer, style);
  Face* face = FaceFor(style.flags);
  const int faceIndex = static_cast<int>(face - faces_[0].get());
  int lines = 1;
  for (char c : utf8) lines += c == '\n';
  if (!face->face) {
    size_t longest = 0, current = 0;
    for (char c : utf8) current = c == '\n' ? 0 : current + 1, longest = std::max(longest, current);
    return {static_cast<float>(longest) * style.size * 0.6f, static_cast<float>(lines) * style.size * style.lineSpacing};
  }
  // The reference stays valid through the LineWidth calls below, because a full atlas clears
  // glyphs_ but not metrics_.
  const Metrics& m = GetMetrics(*face, faceIndex, pixels);
  float width = 0;
  size_t start = 0;
  // `<=` lets a text that ends in a newline yield its last, empty line, matching the count in
  // `lines`; the step past the end then stops the loop.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    width = std::max(width, LineWidth(*face, faceIndex, pixels, utf8.substr(start, end - start)));
    start = end + 1;
  }
  const float height = m.lineHeight * style.lineSpacing * static_cast<float>(lines - 1) + m.ascender - m.descender;
  return {width / ppu, height / ppu};
}

void TextRenderer::Draw(Renderer2D& renderer, std::string_view utf8, const TextStyle& style, const Rect& rect) {
  const float ppu = renderer.PixelsPerUnit();
  if (utf8.empty() || ppu <= 0) return;
  const int pixels = PixelSize(renderer, style);
  Face* face = FaceFor(style.flags);
  const int faceIndex = static_cast<int>(face - faces_[0].get());
  const float inv = 1.0f / ppu;
  // The middle of the white block, used for all four corners, so a solid quad samples full
  // coverage and shows the plain style colour.
  const float su = static_cast<float>(kWhiteBlock) * 0.5f / static_cast<float>(atlasSize_);
  const float atlas = static_cast<float>(atlasSize_);
  quads_.clear();
  auto solid = [&](float x0, float y0, float x1, float y1) {
    quads_.resize(quads_.size() + 4);
    PutQuad(&quads_[quads_.size() - 4], x0, y0, x1, y1, su, su, su, su, style.color);
  };

  int lines = 1;
  for (char c : utf8) lines += c == '\n';
  float ascender, descender, lineStep, underlinePos = 0, underlineThick = 1;
  if (face->face) {
    const Metrics& m = GetMetrics(*face, faceIndex, pixels);
    ascender = m.ascender * inv, descender = m.descender * inv, lineStep = m.lineHeight * style.lineSpacing * inv;
    underlinePos = m.underlinePosition, underlineThick = m.underlineThickness;
  } else {
    ascender = style.size * 0.8f, descender = -style.size * 0.2f, lineStep = style.size * style.lineSpacing;
  }
  // From the top of the first line to the bottom of the last; descender is negative, so
  // subtracting it adds. With y up, a rect from 0 to 100, a block of 40 and an ascender of 30, the
  // first baseline is 70 for Top, 40 for Middle and 10 for Bottom.
  const float blockHeight = lineStep * static_cast<float>(lines - 1) + ascender - descender;
  float baseline;
  switch (style.verticalAlign) {
    case TextVerticalAlign::Top: baseline = rect.y + rect.height - ascender; break;
    case TextVerticalAlign::Bottom: baseline = rect.y + blockHeight - ascender; break;
    default: baseline = rect.y + (rect.height + blockHeight) * 0.5f - ascender; break;
  }

  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    const std::string_view line = utf8.substr(start, end - start);
    start = end + 1;
    float width;
    if (face->face) {
      width = LineWidth(*face, faceIndex, pixels, line) * inv;
    } else {
      size_t chars = 0;
      for (size_t i = 0; i < line.size();) NextCodepoint(line, i), ++chars;
      width = static_cast<float>(chars) * style.size * 0.6f;
    }
    float x = rect.x;
    if (style.align == TextAlign::Center) x = rect.x + (rect.width - width) * 0.5f;
    if (style.align == TextAlign::Right) x = rect.x + rect.width - width;
    // Each line starts on a pixel, and pen, left and top are whole pixels from there, so glyph
    // texels meet screen pixels one to one. The baseline moves down before empty lines are
    // skipped, so they still take their height.
    const Vec2 origin = renderer.SnapToPixel({x, baseline});
    baseline -= lineStep;
    if (line.empty()) continue;

    if (!face->face) {
      // No font: an outlined box where the line would be.
      const float t = inv, top = origin.y + ascender, bottom = origin.y + descender, right = origin.x + width;
      solid(origin.x, bottom, right, bottom + t);
      solid(origin.x, top - t, right, top);
      solid(origin.x, bottom, origin.x + t, top);
      solid(right - t, bottom, right, top);
      continue;
    }
    float pen = 0;
    unsigned previous = 0;
    for (size_t i = 0; i < line.size();) {
      const Glyph* g = GetGlyph(*face, faceIndex, pixels, NextCodepoint(line, i));
      if (previous && g->index && FT_HAS_KERNING(face->face)) {
        FT_Vector k;
        FT_Get_Kerning(face->face, previous, g->index, FT_KERNING_DEFAULT, &k);
        pen += static_cast<float>(k.x) / 64.0f;
      }
      pen = std::round(pen);
      if (g->width > 0) {
        const float x0 = origin.x + (pen + static_cast<float>(g->left)) * inv;
        const float y1 = origin.y + static_cast<float>(g->top) * inv;
        const float x1 = x0 + static_cast<float>(g->width) * inv, y0 = y1 - static_cast<float>(g->height) * inv;
        quads_.resize(quads_.size() + 4);
        // The atlas stores the top row first while y points up here, so the bottom edge takes the
        // larger v.
        PutQuad(&quads_[quads_.size() - 4], x0, y0, x1, y1, static_cast<float>(g->x) / atlas,
                static_cast<float>(g->y + g->height) / atlas, static_cast<float>(g->x + g->width) / atlas,
                static_cast<float>(g->y) / atlas, style.color);
      }
      pen += g->advance;
      previous = g->index;
    }
    if (style.flags & kFontUnderline) {
      // The font gives the middle of the underline, so half the thickness is added to reach its
      // top, which is then rounded to a pixel. Position -3.4 with thickness 2 gives a bar from -4
      // to -2.
      const float top = std::round(underlinePos + underlineThick * 0.5f);
      solid(origin.x, origin.y + (top - underlineThick) * inv, origin.x + width, origin.y + top * inv);
    }
  }
  // Glyphs, underlines and boxes all sample the same atlas, so the whole label goes out in one
  // call.
  QuadState state;
  state.texture = atlas_.get();
  state.lit = style.lit;
  state.sortingOrder = style.sortingOrder;
  renderer.DrawQuads(quads_, state);
}

}  // namespace sky::gfx
