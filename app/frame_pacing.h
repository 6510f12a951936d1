#pragma once
// Pacing a window session's frames by the wall clock.
//
// DisplayPacer: a live session draws at the display's refresh rate. Where the swap interval is
// honoured, presenting waits for the display and nothing more is needed; where it is not (Xvfb,
// virtual machines, remote X), and for frames that present nothing (a still picture, a hidden
// window), the pacer sleeps until the frame's slot, so an unchanging window costs next to nothing.
//
// PlaybackPacer: a recorded session played in a window keeps the pace it was played at. Game time
// follows the wall clock; a frame whose time has already passed when it starts is stepped without
// being drawn, so a slow machine drops pictures, never time.

#include <chrono>
#include <cstdint>

namespace skyloop {

class DisplayPacer {
public:
  using Clock = std::chrono::steady_clock;
  /// `refreshHz`: the display's refresh rate (<= 0: unknown, 60 is used).
  explicit DisplayPacer(double refreshHz);
  /// After each frame. `presented`: the frame was swapped to the window. Sleeps until the frame's
  /// slot unless the swap itself has been seen to wait for the display.
  void EndFrame(bool presented);
  /// Whether presenting was found not to wait for the display (the pacer sleeps instead).
  bool SwapIsUnpaced() const { return unpacedSwap_; }
  double PeriodSeconds() const { return period_.count(); }

private:
  std::chrono::duration<double> period_;
  Clock::time_point next_, lastPresent_;
  bool havePresent_ = false;
  bool unpacedSwap_ = false;
  int quickSwaps_ = 0;
};

class PlaybackPacer {
public:
  using Clock = std::chrono::steady_clock;
  /// Playback time 0 is now.
  void Start();
  /// Before the frame that ends at `frameEnd` seconds of playback: whether to draw it. False while
  /// the playback is behind the wall clock, except that something is drawn at least every
  /// `kMaxUndrawnSeconds` of wall time.
  bool ShouldDraw(double frameEnd);
  /// After the frame: waits until the wall clock reaches `frameEnd` seconds of playback.
  void Wait(double frameEnd);
  /// Frames not drawn because the playback was behind.
  uint64_t Dropped() const { return dropped_; }

  static constexpr double kMaxUndrawnSeconds = 0.25;

private:
  Clock::time_point start_, lastDrawn_;
  uint64_t dropped_ = 0;
};

}  // namespace skyloop
