// Window pacing, on a simulated clock: a replay played on a slow machine keeps its pace by leaving
// pictures undrawn; a live session sleeps to the display's rate when presenting does not wait.

#include <gtest/gtest.h>

#include "app/frame_pacing.h"

namespace {
using skyloop::DisplayPacer;
using skyloop::PaceClock;
using skyloop::PlaybackPacer;

PaceClock::duration Ms(double ms) {
  return std::chrono::duration_cast<PaceClock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// Plays `frames` recorded 60 Hz frames on a machine where drawing one costs `drawMs` and stepping
// one costs nothing; returns the wall seconds the playback took and how many frames were drawn.
struct Played {
  double seconds = 0;
  int drawn = 0;
  uint64_t dropped = 0;
};
Played Play(int frames, double drawMs) {
  PlaybackPacer pacer;
  const PaceClock::time_point t0{};
  PaceClock::time_point now = t0;
  pacer.Start(t0);
  Played p;
  for (int f = 0; f < frames; ++f) {
    const double end = (f + 1) / 60.0;
    if (pacer.ShouldDraw(end, now)) {
      now += Ms(drawMs);
      ++p.drawn;
    }
    if (now < pacer.Due(end)) now = pacer.Due(end);  // Wait
  }
  p.seconds = std::chrono::duration<double>(now - t0).count();
  p.dropped = pacer.Dropped();
  return p;
}

TEST(PlaybackPacer, KeepsThePaceOfTheRecordingByLeavingPicturesUndrawn) {
  struct Case {
    double drawMs;
    int minDrawn, maxDrawn;
  };
  // Ten seconds at 60 frames a second.
  for (const Case c : {Case{5, 600, 600}, Case{16, 600, 600}, Case{40, 230, 260}, Case{100, 95, 105}}) {
    const Played p = Play(600, c.drawMs);
    EXPECT_NEAR(p.seconds, 10.0, c.drawMs / 1000.0 + 1e-6) << "drawing costs " << c.drawMs << " ms";
    EXPECT_GE(p.drawn, c.minDrawn) << c.drawMs;
    EXPECT_LE(p.drawn, c.maxDrawn) << c.drawMs;
    EXPECT_EQ(p.dropped, static_cast<uint64_t>(600 - p.drawn));
  }
}

TEST(PlaybackPacer, DrawsSomethingEveryQuarterSecondEvenWhenNeverCaughtUp) {
  PlaybackPacer pacer;
  const PaceClock::time_point t0{};
  pacer.Start(t0);
  // Stepping alone takes longer than the frames last: the playback never catches up.
  int drawn = 0;
  PaceClock::time_point now = t0;
  for (int f = 0; f < 600; ++f) {
    now += Ms(20);
    if (pacer.ShouldDraw((f + 1) / 60.0, now)) ++drawn;
  }
  EXPECT_NEAR(drawn, 46, 2);  // 12 s of wall time, a picture every 13 steps (260 ms)
}

TEST(DisplayPacer, SleepsToTheRefreshRateOnlyWherePresentingDoesNotWait) {
  const PaceClock::time_point t0{};
  {
    // Presenting waits for a 60 Hz display: no sleeping on top of it.
    DisplayPacer pacer(60, t0);
    PaceClock::time_point now = t0;
    for (int f = 0; f < 100; ++f) {
      now += Ms(1000.0 / 60);
      EXPECT_EQ(pacer.EndFrame(true, now), now);
    }
    EXPECT_FALSE(pacer.SwapIsUnpaced());
  }
  {
    // Presenting returns at once (a virtual display): after a few frames the pacer sleeps to 50 Hz.
    DisplayPacer pacer(50, t0);
    PaceClock::time_point now = t0;
    for (int f = 0; f < 30; ++f) {
      now += Ms(1);
      now = std::max(now, pacer.EndFrame(true, now));
    }
    EXPECT_TRUE(pacer.SwapIsUnpaced());
    const PaceClock::time_point before = now;
    for (int f = 0; f < 50; ++f) now = std::max(now + Ms(1), pacer.EndFrame(true, now + Ms(1)));
    EXPECT_NEAR(std::chrono::duration<double>(now - before).count(), 1.0, 0.03);
  }
  {
    // Presenting does not wait and drawing takes 13 ms: still no more than 60 frames a second.
    DisplayPacer pacer(60, t0);
    PaceClock::time_point now = t0;
    for (int f = 0; f < 20; ++f) now = std::max(now + Ms(13), pacer.EndFrame(true, now + Ms(13)));
    EXPECT_TRUE(pacer.SwapIsUnpaced());
    const PaceClock::time_point before = now;
    for (int f = 0; f < 60; ++f) now = std::max(now + Ms(13), pacer.EndFrame(true, now + Ms(13)));
    EXPECT_NEAR(std::chrono::duration<double>(now - before).count(), 1.0, 0.03);
  }
  {
    // Nothing presented (a still picture, a hidden window), refresh rate unknown: 60 frames a second.
    DisplayPacer pacer(0, t0);
    PaceClock::time_point now = t0;
    for (int f = 0; f < 60; ++f) now = std::max(now + Ms(0.2), pacer.EndFrame(false, now + Ms(0.2)));
    EXPECT_NEAR(std::chrono::duration<double>(now - t0).count(), 1.0, 0.02);
  }
}

}  // namespace
