// What a failed SKY_ASSERT does (platform/assert.h): the abort of debug and test builds, the log line
// of release builds, and the deferred report of failures on other threads.

#include "platform/assert.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace sky {
namespace {
// The file from the root of the sources: "platform/ref.h" rather than the build folder's link to it.
std::string_view SourceName(std::string_view file) {
  if (const size_t at = file.rfind("/include/"); at != std::string_view::npos) {
    const std::string_view rest = file.substr(at + 9);
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) return rest.substr(slash + 1);
  }
  if (const size_t at = file.rfind("/src/"); at != std::string_view::npos) return file.substr(at + 5);
  return file;
}

std::string Describe(const char* condition, std::string_view message, const char* file, int line) {
  std::string text = "programmer error: ";
  text += message;
  text += " (";
  text += SourceName(file);
  text += ':';
  text += std::to_string(line);
  text += ": ";
  text += condition;
  text += " is false)";
  return text;
}

// The SKY_ASSERT_REALTIME sites that have failed at least once, in the order they first failed.
constexpr size_t kMaxSites = 64;
std::array<std::atomic<detail::AssertSite*>, kMaxSites> g_sites{};
std::atomic<uint32_t> g_unlisted{0};  // failures of sites beyond kMaxSites
}  // namespace

namespace detail {
void AssertAbort(const char* condition, std::string_view message, const char* file, int line) noexcept {
  // No allocation: this may run on the audio thread, or with the heap in a bad state.
  const std::string_view name = SourceName(file);
  std::fprintf(stderr, "programmer error: %.*s (%.*s:%d: %s is false)\n", static_cast<int>(message.size()),
               message.data(), static_cast<int>(name.size()), name.data(), line, condition);
  std::fflush(stderr);
  std::abort();
}

void AssertLog(const char* condition, std::string_view message, const char* file, int line) {
  LogError(Describe(condition, message, file, line));
}

void AssertDefer(AssertSite& site) noexcept {
  site.failures.fetch_add(1, std::memory_order_relaxed);
  if (site.listed.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& slot : g_sites) {
    AssertSite* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &site, std::memory_order_acq_rel)) return;
  }
  g_unlisted.fetch_add(site.failures.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  site.listed.store(false, std::memory_order_release);
}

void AssertNoSafeReturn() noexcept {
  std::fprintf(stderr, "programmer error: nothing safe to carry on with; ending the program\n");
  std::fflush(stderr);
  std::abort();
}
}  // namespace detail

void ReportDeferredAssertions() {
  for (auto& slot : g_sites) {
    detail::AssertSite* site = slot.load(std::memory_order_acquire);
    if (!site) break;
    const uint32_t n = site->failures.exchange(0, std::memory_order_relaxed);
    if (n == 0) continue;
    std::string text = Describe(site->condition, site->message, site->file, site->line);
    if (n > 1) text += " (" + std::to_string(n) + " times)";
    LogError(text);
  }
  if (const uint32_t n = g_unlisted.exchange(0, std::memory_order_relaxed); n > 0)
    LogError("programmer error: " + std::to_string(n) + " more assertions failed off the main thread");
}

}  // namespace sky
