#pragma once
// Helpers shared by the fuzz targets: a private scratch folder per process, and writing an input
// where the loader under test expects its file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace skyfuzz {

/// A folder of its own for this process (libFuzzer's -jobs and -fork run many), under $TMPDIR. It is
/// removed at exit; a crashed run leaves it, which is harmless.
inline const std::string& ScratchRoot() {
  // Never destroyed: the exit handler below still reads it after static destructors have run.
  static const std::string* root = [] {
    const auto base = std::filesystem::temp_directory_path() / ("skyloop-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);
    return new std::string(base.string());
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *root;
}

/// Writes `size` bytes to `<ScratchRoot()>/<relative>`, creating folders; the full path.
inline std::string WriteScratch(const std::string& relative, const uint8_t* data, size_t size) {
  const auto path = std::filesystem::path(ScratchRoot()) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

}  // namespace skyfuzz
