/*
 * Moves 8-bit RGBA pixels between memory and PNG files through libpng. EncodePngFile checks its
 * input, opens the file and hands it to WriteRows, where a libpng error jumps back to a setjmp and
 * comes out as a false return with a reason; DecodePngFile uses libpng's simplified png_image
 * calls instead, which return their failures. WritePng and ReadPng wrap these two and log the
 * reason. Nothing is shared between calls: each has its own libpng state, and the reason travels
 * back through the caller's pointers.
 */
#include "engine/gfx/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace sky::gfx {

namespace {

void Warn(png_structp, png_const_charp) {}  // libpng's warnings are not ours to print
// Nor its errors ("libpng error: Write Error" on the terminal): the caller says what failed, in its
// own words. Returning to the setjmp below is what libpng's own handler does after printing.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything libpng can longjmp over is plain data, so no destructor is skipped.
bool WriteRows(FILE* file, int width, int height, const uint8_t* rgba, RowOrder order, PngPacking packing,
               const char** why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (!png) {
    *why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Cleared so that the failure branch below does not report an error left behind by some earlier
  // call.
  errno = 0;
  // An error in any png_ call further down lands here a second time with setjmp returning 1.
  // Neither png nor info is assigned between setjmp and such a jump, so both still hold what must
  // be destroyed.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // libpng's writer stops on the first short write: errno says why (a full disk, say).
    *why = errno != 0 ? std::strerror(errno) : "the image could not be encoded";
    return false;
  }
  png_init_io(png, file);
  const bool small = packing == PngPacking::Small;
  png_set_compression_level(png, small ? 9 : 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, small ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // libpng takes rows from the top down, so bottom-first input is walked backwards: with height
    // 3 the rows go out as 2, 1, 0. No flipped copy is needed.
    const int row = order == RowOrder::TopFirst ? y : height - 1 - y;
    png_write_row(png, rgba + static_cast<size_t>(row) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// `error` must point to a string, which is written only on failure; `errorNumber` may be null.
bool EncodePngFile(const std::string& path, int width, int height, const uint8_t* rgba, RowOrder order,
                   std::string* error, int* errorNumber, PngPacking packing) {
  if (errorNumber) *errorNumber = 0;
  if (width < 1 || height < 1 || !rgba) {
    *error = "nothing to write (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (errorNumber) *errorNumber = errno;
    *error = std::string("cannot open for writing: ") + std::strerror(errno);
    return false;
  }
  const char* why = nullptr;
  bool ok = WriteRows(file, width, height, rgba, order, packing, &why);
  // Taken before fclose, which may change errno.
  int err = ok ? 0 : errno;
  // fclose comes first in the condition so that the file is closed whether or not the rows went
  // out. It also flushes what stdio still buffers, so a full disk may show up only here; an
  // earlier failure keeps its own reason.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
    why = std::strerror(errno);
  }
  if (errorNumber) *errorNumber = err;
  if (!ok) *error = std::string("cannot write: ") + why;
  return ok;
}

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgba, RowOrder order) {
  std::string error;
  if (EncodePngFile(path, width, height, rgba, order, &error)) return true;
  LogError("PNG " + path + ": " + error);
  return false;
}

bool DecodePngFile(const std::string& path, std::vector<uint8_t>& rgba, int* width, int* height, std::string* error,
                   uint64_t maxPixels) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = std::string("cannot read: ") + image.message;
    return false;
  }
  // Only the header has been read so far, so an oversized image costs no pixel memory. The product
  // is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32.
  if (maxPixels && static_cast<uint64_t>(image.width) * image.height > maxPixels) {
    *error = "too large (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
    png_image_free(&image);
    return false;
  }
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer from it: width *
  // height * 4 bytes here. libpng converts other colour types and depths to it while reading.
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    *error = std::string("cannot decode: ") + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, int* width, int* height) {
  std::string error;
  if (DecodePngFile(path, rgba, width, height, &error)) return true;
  LogError("PNG " + path + ": " + error);
  return false;
}

}  // namespace sky::gfx
