#pragma once
// A fast 64-bit running hash for identifying what a frame draws (not for security or files).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sky::gfx {

class Hasher {
public:
  void Add(uint64_t v) {
    h_ = (h_ ^ v) * 0x100000001b3ull;
    h_ ^= h_ >> 29;
  }
  void AddBytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      Add(w);
    }
    for (; n > 0; --n, ++p) Add(*p);
  }
  uint64_t Value() const { return h_; }
  void Reset() { h_ = 0xcbf29ce484222325ull; }

private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace sky::gfx
