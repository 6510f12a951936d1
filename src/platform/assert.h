#pragma once
// Assertions of programmer errors: a call the code around it cannot honour (a handle used after its
// target was destroyed, the object tree changed while the engine walks it, a queue asked to hold more
// than it was sized for). Bad files and bad input are not programmer errors: they are reported with
// where and what, never asserted.
//
//   if (!SKY_ASSERT(index < count, "SetLayer: the index is past the end; ask Count() first")) return;
//
// SKY_ASSERT is true when `cond` holds. When it does not:
// - in debug and test builds (SKYLOOP_ASSERTS_ABORT=1) it prints the message, the file and the line
//   and the condition on stderr, and aborts;
// - in release builds (SKYLOOP_ASSERTS_ABORT=0) it writes the same as an error line of the engine's
//   log and is false, so that the caller leaves safely (the `if (!SKY_ASSERT(...)) return ...;` form).
// The message says what the caller did wrong and how to do it right. It is evaluated only on failure.
//
// SKY_ASSERT_REALTIME is for the audio thread (and any thread but the main one): on release it neither
// logs nor allocates nor locks there; it counts the failure, and the main thread writes the count to
// the log later (ReportDeferredAssertions, called as the audio engine delivers its callbacks). Its
// message must be a string literal.
//
// The build decides the mode: CMake's SKYLOOP_ASSERTS option, by default aborting in every
// configuration but Release and MinSizeRel. Every file of a program is built in the same mode.

#include <atomic>
#include <cstdint>
#include <string_view>

#ifndef SKYLOOP_ASSERTS_ABORT
#ifdef NDEBUG
#define SKYLOOP_ASSERTS_ABORT 0
#else
#define SKYLOOP_ASSERTS_ABORT 1
#endif
#endif

namespace sky {

/// Main thread: writes to the log the SKY_ASSERT_REALTIME failures counted since the last call.
void ReportDeferredAssertions();

namespace detail {
/// One SKY_ASSERT_REALTIME of the program, with the failures counted since they were last reported.
struct AssertSite {
  const char* condition;
  const char* message;
  const char* file;
  int line;
  std::atomic<uint32_t> failures{0};
  std::atomic<bool> listed{false};
};
[[noreturn]] void AssertAbort(const char* condition, std::string_view message, const char* file, int line) noexcept;
void AssertLog(const char* condition, std::string_view message, const char* file, int line);
/// Any thread: counts a failure of `site`. Takes no lock and allocates nothing.
void AssertDefer(AssertSite& site) noexcept;
/// For call sites that have nothing to give back after a failed assertion (a reference, say): ends the
/// program after the release report instead of carrying on into undefined behaviour.
[[noreturn]] void AssertNoSafeReturn() noexcept;
}  // namespace detail

}  // namespace sky

#if SKYLOOP_ASSERTS_ABORT
#define SKY_ASSERT(cond, message) \
  (static_cast<bool>(cond) ? true : (::sky::detail::AssertAbort(#cond, (message), __FILE__, __LINE__), false))
#define SKY_ASSERT_REALTIME(cond, message) SKY_ASSERT(cond, message)
#else
#define SKY_ASSERT(cond, message) \
  (static_cast<bool>(cond) ? true : (::sky::detail::AssertLog(#cond, (message), __FILE__, __LINE__), false))
#define SKY_ASSERT_REALTIME(cond, message)                                                        \
  (static_cast<bool>(cond) ? true : [] {                                                          \
    static constinit ::sky::detail::AssertSite skyAssertSite{#cond, message, __FILE__, __LINE__}; \
    ::sky::detail::AssertDefer(skyAssertSite);                                                    \
    return false;                                                                                 \
  }())
#endif
