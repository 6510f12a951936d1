/*
 * Turns stop signals into two atomic numbers, a count and the last signal, which other code polls
 * at moments of its own choosing.
 */
#include "app/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace skyloop {
namespace {

std::atomic<int> gCount{0};
std::atomic<int> gLast{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void OnStopSignal(int sig) {
  gLast.store(sig, std::memory_order_relaxed);
  // Released after gLast is stored, and read with acquire in StopSignalCount: whoever sees the new
  // count also finds this signal, or a later one, in LastStopSignal.
  gCount.fetch_add(1, std::memory_order_release);
}

}  // namespace

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR where the main thread takes the signal
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int StopSignalCount() { return gCount.load(std::memory_order_acquire); }
int LastStopSignal() { return gLast.load(std::memory_order_relaxed); }

const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: {
      // The next unnamed signal asked for on the same thread overwrites this text.
      static thread_local char buf[24];
      std::snprintf(buf, sizeof buf, "signal %d", sig);
      return buf;
    }
  }
}

}  // namespace skyloop
