#pragma once
// Counts every heap allocation made through operator new, by replacing the global allocator of the
// program that includes this header. Include it from exactly one source file of a benchmark program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace skybench {
/// Allocations made so far.
inline std::atomic<uint64_t> gAllocations{0};
}  // namespace skybench

void* operator new(std::size_t n) {
  skybench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
