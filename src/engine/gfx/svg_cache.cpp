/*
 * Turns an SVG file and a pixel size into a texture and remembers the result under that pair. A
 * miss in Get goes through PathOf and Rasterize, then uploads the pixels; if rasterising fails,
 * OutlinedBox supplies them and the entry is marked for Failed to report. Rasterize has two
 * bodies: the browser build decodes a PNG made beforehand, the native build renders with librsvg
 * and cairo. Both give tightly packed premultiplied RGBA with the bottom row first.
 */
#include "engine/gfx/svg_cache.h"

#ifndef __EMSCRIPTEN__
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

#include <algorithm>

#include "engine/gfx/png_io.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace sky::gfx {
namespace {
// Limits a box to 512 x 512 x 4 bytes, 1 MiB, however large the requested size was.
constexpr int kMaxBoxSize = 512;
}  // namespace

// "a.svg" at 64 by 32 gives "a.svg.64x32.png". The build that writes the rasters and the browser
// that reads them must agree on this form.
std::string SpriteRasterName(const std::string& svgPath, int width, int height) {
  return svgPath + "." + std::to_string(width) + "x" + std::to_string(height) + ".png";
}

// `error` must not be null, as each failure writes through it. The size is checked first, before
// anything is read or allocated.
bool SvgCache::Rasterize(const std::string& path, int width, int height, std::vector<uint8_t>& rgba,
                         std::string* error, int maxSize) {
  if (width < 1 || height < 1 || width > maxSize || height > maxSize) {
    *error = "size " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1x1 .. " +
             std::to_string(maxSize) + "x" + std::to_string(maxSize) + " (the largest texture)";
    return false;
  }
#ifdef __EMSCRIPTEN__
  // The browser has no librsvg: the build rasterised every sprite at each size a scene shows it at,
  // with the native program (SpriteRasterName), into PNG files of premultiplied RGBA beside the SVG.
  std::string decodeError;
  int w = 0, h = 0;
  std::vector<uint8_t> top;
  if (!DecodePngFile(SpriteRasterName(path, width, height), top, &w, &h, &decodeError)) {
    *error = "no raster of this size was built (" + decodeError + ")";
    return false;
  }
  // The copy below takes its row length and row count from the requested size, so a raster of
  // another size would be read out of step or past its end.
  if (w != width || h != height) {
    *error = "its raster is " + std::to_string(w) + "x" + std::to_string(h) + ", not the size asked";
    return false;
  }
  rgba.resize(top.size());
  const size_t row = static_cast<size_t>(width) * 4;
  // Reverses the row order: with a height of 3, row 0 of the PNG lands in row 2.
  for (int y = 0; y < height; ++y)
    std::copy_n(top.data() + static_cast<size_t>(y) * row, row, rgba.data() + static_cast<size_t>(height - 1 - y) * row);
  return true;
#else
  std::string text;
  if (!ReadInputFile(path, kMaxFileBytes, text, *error)) return false;
  // Entities are expanded by the XML reader before any limit of the renderer applies: 200 kB that
  // repeat one 50,000 times take the reader most of a minute and then abort the program.
  if (text.find("<!ENTITY") != std::string::npos) {
    *error = "it declares XML entities (<!ENTITY ...>), which a sprite does not need: save it without them";
    return false;
  }
  // GLib expects an error pointer to be null before a call that may set it.
  GError* gerror = nullptr;
  // From memory, with no base file: the document cannot pull in other files either.
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &gerror);
  if (!handle) {
    *error = gerror ? gerror->message : "cannot read the file";
    if (gerror) g_error_free(gerror);
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  // The document is fitted into the viewport. Pixels it does not cover stay transparent, because a
  // new cairo image surface starts zeroed.
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &gerror);
  cairo_destroy(cr);
  // Pending drawing has to reach the surface's memory before the pixels are read directly.
  cairo_surface_flush(surface);
  if (ok) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so source rows are stepped by the stride, while `rgba` has no
    // padding.
    const int stride = cairo_image_surface_get_stride(surface);
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
      // cairo's rows run top first, GL's bottom first.
      const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
      uint8_t* dst = rgba.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
      for (int x = 0; x < width; ++x) {
        const uint32_t p = src[x];  // premultiplied ARGB in a native 32-bit word
        // Shifting the whole word makes the result independent of the machine's byte order:
        // 0x80402010 is stored as 40 20 10 80.
        dst[x * 4 + 0] = static_cast<uint8_t>(p >> 16);
        dst[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
        dst[x * 4 + 2] = static_cast<uint8_t>(p);
        dst[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
      }
    }
  } else {
    *error = gerror ? gerror->message : "cannot render the document";
  }
  // Both outcomes meet here to release what was created. The message was already copied into
  // `error`, so freeing its source is fine.
  if (gerror) g_error_free(gerror);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return ok;
#endif
}

void SvgCache::OutlinedBox(int width, int height, std::vector<uint8_t>& rgba) {
  rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  // The outline is 1/32 of the shorter side and at least one pixel: 8 for 512 x 256, 1 for 16 x
  // 16.
  const int t = std::max(1, std::min(width, height) / 32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Inner pixels keep the zeros from assign, which is transparent black.
      if (x >= t && x < width - t && y >= t && y < height - t) continue;
      uint8_t* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
    }
}

// Only consults what Get has stored: a file and size not requested yet gives false, and nothing is
// loaded.
bool SvgCache::Failed(std::string_view file, int width, int height) const {
  auto it = entries_.find(KeyView{file, width, height});
  return it != entries_.end() && it->second.failed;
}

std::string SvgCache::PathOf(std::string_view file) const {
  // The empty check comes first because front() on an empty view is undefined.
  return !file.empty() && file.front() == '/' ? std::string(file) : directory_ + "/" + std::string(file);
}

// The returned reference points into the map. Its nodes do not move when others are added and
// nothing here erases them, so it lasts as long as the cache.
const std::shared_ptr<GlTexture>& SvgCache::Get(std::string_view file, int width, int height) {
  // Zero and negative sizes become 1 before the lookup, so they share the entry for 1.
  width = std::max(1, width);
  height = std::max(1, height);
  auto it = entries_.find(KeyView{file, width, height});
  // Failed entries are found here too, which keeps a broken sprite from being read and logged
  // again on each call.
  if (it != entries_.end()) return it->second.texture;

  const std::string path = PathOf(file);
  std::vector<uint8_t> pixels;
  std::string error;
  Entry entry;
  int w = width, h = height;
  if (!Rasterize(path, width, height, pixels, &error, maxSize_)) {
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    LogError("sprite " + path + ": " + error + "; drawing an outlined box instead");
    // Drawn stretched to the sprite's size anyway: a box needs no more pixels than this.
    w = std::min(w, kMaxBoxSize);
    h = std::min(h, kMaxBoxSize);
    OutlinedBox(w, h, pixels);
    entry.failed = true;
  }
  std::string name(file);
  // The folder goes before the extension, so a dot in a folder name cannot cut the label short:
  // "birds/crow.svg" becomes "crow".
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  entry.texture = std::make_shared<GlTexture>(w, h, TextureFormat::Rgba8, pixels.data(), std::move(name));
  // The key holds the requested size, not `w` and `h`: a failed 2000 x 300 sprite has a 512 x 300
  // box, but the next lookup asks for 2000 x 300.
  return entries_.emplace(Key{std::string(file), width, height}, std::move(entry)).first->second.texture;
}

}  // namespace sky::gfx
