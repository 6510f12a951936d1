#include "app/frame_pacing.h"

#include <thread>

#include "platform/log.h"

namespace skyloop {

namespace {
// A swap that returns this much sooner than a refresh period after the previous one did not wait for
// the display (one that waits comes a period after the last, give or take a little jitter).
constexpr double kQuickSwap = 0.9;
// Consecutive quick swaps before the display is taken not to pace them (a swap chain can accept a
// few frames ahead before it starts to wait).
constexpr int kQuickSwapsToDecide = 10;

PaceClock::duration Seconds(double s) {
  return std::chrono::duration_cast<PaceClock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

DisplayPacer::DisplayPacer(double refreshHz, PaceClock::time_point start)
    : period_(Seconds(1.0 / (refreshHz > 0 ? refreshHz : 60.0))), next_(start) {}

PaceClock::time_point DisplayPacer::EndFrame(bool presented, PaceClock::time_point now) {
  if (presented && !unpacedSwap_) {
    const bool quick =
        havePresent_ && now - lastPresent_ < std::chrono::duration_cast<PaceClock::duration>(period_ * kQuickSwap);
    quickSwaps_ = quick ? quickSwaps_ + 1 : 0;
    lastPresent_ = now;
    havePresent_ = true;
    if (quickSwaps_ >= kQuickSwapsToDecide) {
      unpacedSwap_ = true;
      const double hz = 1.0 / std::chrono::duration<double>(period_).count();
      sky::LogInfo("the display does not wait for vertical sync; frames are paced to " +
                   std::to_string(static_cast<int>(hz + 0.5)) + " Hz by sleeping");
    } else {
      next_ = now;  // the swap waited for the display: this frame's slot is now
      return now;
    }
  }
  next_ += period_;
  // Late by more than a frame (a slow frame, a stall): start again from now rather than rush.
  if (next_ < now - period_) next_ = now;
  return next_;
}

void DisplayPacer::EndFrame(bool presented) {
#ifdef __EMSCRIPTEN__
  // The browser calls each frame on its display's beat (requestAnimationFrame): nothing to wait for.
  (void)presented;
#else
  std::this_thread::sleep_until(EndFrame(presented, PaceClock::now()));
#endif
}

void PlaybackPacer::Start(PaceClock::time_point start) { start_ = lastDrawn_ = start; }

PaceClock::time_point PlaybackPacer::Due(double frameEnd) const { return start_ + Seconds(frameEnd); }

bool PlaybackPacer::ShouldDraw(double frameEnd, PaceClock::time_point now) {
  if (now <= Due(frameEnd) || now - lastDrawn_ >= Seconds(kMaxUndrawnSeconds)) {
    lastDrawn_ = now;
    return true;
  }
  ++dropped_;
  return false;
}

void PlaybackPacer::Wait(double frameEnd) const {
#ifdef __EMSCRIPTEN__
  // The browser paces the frames itself; a replay drops pictures to keep up (ShouldDraw).
  (void)frameEnd;
#else
  std::this_thread::sleep_until(Due(frameEnd));
#endif
}

}  // namespace skyloop
