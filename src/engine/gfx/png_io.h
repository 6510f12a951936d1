#pragma once
// PNG files: frames written while recording (fast settings) and images read back (golden tests,
// textures that come as PNG).

#include <cstdint>
#include <string>
#include <vector>

namespace sky::gfx {

enum class RowOrder : uint8_t {
  TopFirst,    ///< image order, as GlRenderTexture::ReadPixels returns it
  BottomFirst  ///< GL order, as glReadPixels returns it
};

/// Writes `width` x `height` 8-bit RGBA pixels (tightly packed) to `path`, zlib level 1 with no row
/// filter: about as fast as PNG gets, which is what recording every frame needs. Returns false and
/// logs the path and the reason when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgba,
              RowOrder order = RowOrder::TopFirst);

/// Reads a PNG of any colour type into 8-bit RGBA, top row first. Returns false and logs the path
/// and the reason when the file is missing or not a PNG.
bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, int* width, int* height);

/// How a PNG is packed: fast (zlib level 1, no row filter, as WritePng), or small (zlib level 9, each
/// row's best filter), for files written once and read many times (the browser build's sprite rasters).
enum class PngPacking : uint8_t { Fast, Small };

/// WritePng and ReadPng without the log line, for any thread: false with the reason in `error` (and,
/// when given, the system's error number in `errorNumber`, 0 when the reason is not the system's).
/// `maxPixels` (0: no limit) refuses larger images before anything is allocated for them.
bool EncodePngFile(const std::string& path, int width, int height, const uint8_t* rgba, RowOrder order,
                   std::string* error, int* errorNumber = nullptr, PngPacking packing = PngPacking::Fast);
bool DecodePngFile(const std::string& path, std::vector<uint8_t>& rgba, int* width, int* height, std::string* error,
                   uint64_t maxPixels = 0);

}  // namespace sky::gfx
