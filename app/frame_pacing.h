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
// being drawn, so a slow machine drops pictures, never time. (Any player of recorded frames can use
// it: the window replay does.)
//
// Both decide from the times they are given; the calls without a time read the steady clock and
// sleep.

#include <chrono>
#include <cstdint>

namespace skyloop {

using PaceClock = std::chrono::steady_clock;

class DisplayPacer {
public:
  /// `refreshHz`: the display's refresh rate (<= 0: unknown, 60 is used). `start`: now.
  explicit DisplayPacer(double refreshHz, PaceClock::time_point start = PaceClock::now());
  /// After each frame, at `now`. `presented`: the frame was swapped to the window. Returns when the
  /// next frame may start: `now` itself when the swap has been seen to wait for the display.
  PaceClock::time_point EndFrame(bool presented, PaceClock::time_point now);
  /// The same, sleeping until then.
  void EndFrame(bool presented);
  /// Whether presenting was found not to wait for the display (the pacer sleeps instead).
  bool SwapIsUnpaced() const { return unpacedSwap_; }

private:
  PaceClock::duration period_;
  PaceClock::time_point next_, lastPresent_;
  bool havePresent_ = false;
  bool unpacedSwap_ = false;
  int quickSwaps_ = 0;
};

class PlaybackPacer {
public:
  /// Playback time 0 is `start`.
  void Start(PaceClock::time_point start = PaceClock::now());
  /// Before the frame that ends at `frameEnd` seconds of playback: whether to draw it. False while
  /// the playback is behind the wall clock, except that a frame is drawn at least every
  /// `kMaxUndrawnSeconds` of wall time.
  bool ShouldDraw(double frameEnd, PaceClock::time_point now = PaceClock::now());
  /// When the wall clock reaches `frameEnd` seconds of playback.
  PaceClock::time_point Due(double frameEnd) const;
  /// After the frame: sleeps until `Due(frameEnd)`.
  void Wait(double frameEnd) const;
  /// Frames not drawn because the playback was behind.
  uint64_t Dropped() const { return dropped_; }

  static constexpr double kMaxUndrawnSeconds = 0.25;

private:
  PaceClock::time_point start_, lastDrawn_;
  uint64_t dropped_ = 0;
};

}  // namespace skyloop
