#pragma once
// Counts every heap allocation made through operator new, by replacing the global allocator of the
// program that includes this header. Include it from exactly one source file of a benchmark program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <execinfo.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace skybench {
/// Allocations made so far.
inline std::atomic<uint64_t> gAllocations{0};
/// While true, every allocation also prints its call stack on stderr (addresses: `addr2line -f -C -i
/// -e PROGRAM ADDRESS...` names them), to find what allocates in a measured stretch.
inline std::atomic<bool> gTrace{false};
inline thread_local bool tInTrace = false;
}  // namespace skybench

void* operator new(std::size_t n) {
  skybench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (skybench::gTrace.load(std::memory_order_relaxed) && !skybench::tInTrace) {
    skybench::tInTrace = true;  // backtrace() may allocate on its first call
    void* frames[24];
    const int n = backtrace(frames, 24);
    if (write(2, "allocation:\n", 12) == 12) backtrace_symbols_fd(frames, n, 2);
    skybench::tInTrace = false;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
