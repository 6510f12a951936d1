#include "app/frame_pacing.h"

#include <thread>

#include "platform/log.h"

namespace skyloop {

namespace {
// A swap that returns this much sooner than a refresh period after the previous one did not wait.
constexpr double kQuickSwap = 0.75;
// Consecutive quick swaps before the display is taken not to pace them (a swap chain can accept a
// few frames ahead before it starts to wait).
constexpr int kQuickSwapsToDecide = 10;
}  // namespace

DisplayPacer::DisplayPacer(double refreshHz)
    : period_(1.0 / (refreshHz > 0 ? refreshHz : 60.0)), next_(Clock::now()) {}

void DisplayPacer::EndFrame(bool presented) {
  const auto now = Clock::now();
  if (presented && !unpacedSwap_) {
    const bool quick = havePresent_ && now - lastPresent_ < period_ * kQuickSwap;
    quickSwaps_ = quick ? quickSwaps_ + 1 : 0;
    lastPresent_ = now;
    havePresent_ = true;
    if (quickSwaps_ >= kQuickSwapsToDecide) {
      unpacedSwap_ = true;
      sky::LogInfo("the display does not wait for vertical sync; frames are paced to " +
                   std::to_string(static_cast<int>(1.0 / period_.count() + 0.5)) + " Hz by sleeping");
    } else {
      next_ = now;  // the swap waited for the display: this frame's slot is now
      return;
    }
  }
  next_ += std::chrono::duration_cast<Clock::duration>(period_);
  // Late by more than a frame (a slow frame, a stall): start again from now rather than rush.
  if (next_ < now - period_) next_ = now;
  std::this_thread::sleep_until(next_);
}

void PlaybackPacer::Start() { start_ = lastDrawn_ = Clock::now(); }

bool PlaybackPacer::ShouldDraw(double frameEnd) {
  const auto now = Clock::now();
  const auto due = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameEnd));
  if (now <= due || now - lastDrawn_ >= std::chrono::duration<double>(kMaxUndrawnSeconds)) {
    lastDrawn_ = now;
    return true;
  }
  ++dropped_;
  return false;
}

void PlaybackPacer::Wait(double frameEnd) {
  std::this_thread::sleep_until(start_ +
                                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameEnd)));
}

}  // namespace skyloop
