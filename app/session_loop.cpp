// The session loop: frame after frame, the input of the run (the window, the script, the replay, the
// monkey), the runtime's step on the clock this kind of run follows, and the checks of each frame
// (the time limit, a stop signal, the end of a replay, a watch asked for, the monkey's invariants).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "app/session_run.h"
#include "app/stop_signals.h"
#include "engine/engine_log.h"
#include "engine/local_clock.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/reflect.h"

namespace skyloop::session {
using sky::engine::Runtime;

namespace {

// Resident and peak resident memory of this process, in kB (0 where /proc is not there).
long ReadStatusKilobytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) {
      kb = std::strtol(line + n, nullptr, 10);
      break;
    }
  std::fclose(f);
  return kb;
}
long ResidentKilobytes() { return ReadStatusKilobytes("VmRSS:"); }
long PeakResidentKilobytes() { return ReadStatusKilobytes("VmHWM:"); }


}  // namespace

void AutoplaySwitch::AfterFrame() {
  if (!pending_) return;
  const sky::TypeInfo* type = sky::TypeRegistry::Find("Sound_Manager");
  const sky::FieldDesc* field = type ? type->FindField("autoPlaying") : nullptr;
  if (!field) {
    sky::LogWarning("--autoplay: this build has no sound manager with an autoplay flag");
    pending_ = false;
    return;
  }
  Runtime::Get().ForEachComponent(
      [&](sky::Component* c) {
        if (!pending_ || !c->Type().IsA(*type) || !c->Engine().started) return;
        *static_cast<bool*>(field->Address(c)) = true;
        sky::LogInfo("autoplay switched on from the command line");
        pending_ = false;
      },
      false);
}

namespace {
// Seconds from `a` to `b`, both local dates and times, on the calendar alone.
double SecondsBetween(const sky::App::DateTime& a, const sky::App::DateTime& b) {
  auto seconds = [](const sky::App::DateTime& t) {
    std::tm tm = sky::engine::CalendarFields(t);
    return static_cast<double>(timegm(&tm)) + t.nanosecond * 1e-9;
  };
  return seconds(b) - seconds(a);
}
}  // namespace

// The local time of the frame about to run, as game code sees it: the session's own. A live session
// takes it from the system at its start and counts on by its real time (a window takes it again, and
// writes it down, when the system's is more than a second away: a stall, a change of time zone); a
// replay shows what the session showed, from the times it wrote down.
void Session::SetSessionClock() {
  if (plan_.replaying) {
    while (nextClockFact_ < clockFacts_.size() && clockFacts_[nextClockFact_].frame <= rt_.frame) {
      sky::App::DateTime t{};
      if (sky::engine::ParseLocalClockText(clockFacts_[nextClockFact_].value, t)) {
        clockAnchor_ = t;
        clockAnchorReal_ = rt_.realTime;
        clockAnchored_ = true;
      }
      ++nextClockFact_;
    }
    // A replay made before the clock was written down shows the time it is played at, as it did.
    if (clockAnchored_)
      sky::engine::SetLocalClock(sky::engine::LocalClockAfter(clockAnchor_, rt_.realTime - clockAnchorReal_));
    return;
  }
  sky::engine::SetLocalClock(std::nullopt);
  const sky::App::DateTime wall = sky::App::Now();
  bool anchor = !clockAnchored_;
  if (clockAnchored_ && !o_.headless) {
    const double off = SecondsBetween(sky::engine::LocalClockAfter(clockAnchor_, rt_.realTime - clockAnchorReal_), wall);
    anchor = off > 1.0 || off < -1.0;
  }
  if (anchor) {
    clockAnchor_ = wall;
    clockAnchorReal_ = rt_.realTime;
    clockAnchored_ = true;
    if (replayOut_.IsOpen()) replayOut_.Fact(rt_.frame, "clock", sky::engine::LocalClockText(wall));
  }
  sky::engine::SetLocalClock(sky::engine::LocalClockAfter(clockAnchor_, rt_.realTime - clockAnchorReal_));
}

// One frame: input (the window, the script, the replay, the monkey), then the runtime's step on the
// step this kind of run takes. A window run draws only while its window can be seen, and paces its
// frames by the wall clock: a replay at the pace it was played (dropping pictures when the machine is
// too slow for them), a live session at the display's rate.
void Session::StepFrame() {
  if (device_ && !device_->Headless())
    PumpWindowEvents(*device_, rt_, /*inputs=*/!plan_.replaying, window_, plan_.watch ? &overlay_ : nullptr);
  else if (device_)
    device_->DiscardEvents();
  if (renderer_ && window_.needsPresent) {
    renderer_->RequestPresent();
    window_.needsPresent = false;
  }
  keys_.clear();
  shared_.script.Feed(SessionClock(), /*inputs=*/!plan_.replaying, &keys_);
  if (plan_.watch && keys_.find('\x1b') != std::string::npos) overlay_.Escape();
  SetSessionClock();
  // Where the audio clock stands before game code posts anything this frame: what the frame posts is
  // heard from about there. A replay of a session with a clock of its own gets there first.
  if (o_.headless && player_)
    if (const uint64_t* clock = player_->AudioClockOf(rt_.frame)) RenderOfflineTo(clock[0]);
  audioBefore_ = audio_.ReadClock();
  // --audio-jitter: a sound card renders on while the frame's game code runs.
  if (o_.headless && o_.audioJitter > 0 && !plan_.replaying)
    RenderOfflineTo(audioBefore_ + jitter_() % static_cast<uint64_t>(std::llround(o_.step * audio_.SampleRate()) + 1));
  if (shared_.mixes) shared_.mixes->BeforeFrame(rt_.frame);
  if (player_) player_->Feed(rt_);
  if (monkey_) monkey_->BeforeFrame(rt_);
  audio_.SetFrameInfo(rt_.frame, rt_.gameClock);
  drawThisFrame_ = window_.visible;
  if (player_) {
    const double s = player_->StepOf(rt_.frame);
    const bool paced = !o_.headless && !skipping_;
    if (paced) drawThisFrame_ = playback_.ShouldDraw(rt_.realTime + (s < 0 ? o_.step : s)) && drawThisFrame_;
    if (s < 0) rt_.Step();
    else rt_.Step(s);
    if (paced) playback_.Wait(rt_.realTime);
  } else if (o_.headless) {
    replayOut_.Step(rt_.frame, o_.step);
    rt_.Step();
  } else {
    // Window runs follow the wall clock; a stall (a dragged window, a debugger) counts as 0.1 s.
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::clamp(std::chrono::duration<double>(now - wallPrev_).count(), 0.0, 0.1);
    wallPrev_ = now;
    replayOut_.Step(rt_.frame, dt);
    rt_.Step(dt);
    displayPacer_->EndFrame(renderer_ && drawThisFrame_ && renderer_->Presented());
  }
}

// An output that stopped being written during the frame (said in the log already) is shown in the
// window; elsewhere there is nobody to show it to.
void Session::TakeOutputNotice() {
  std::string text;
  if (!sky::engine::TakeOutputFailureNotice(&text)) return;
  if (renderer_ && device_ && !device_->Headless()) notice_.Show(std::move(text));
}

// The end of a watched mix: its last frame stays, with the music stopped, until the player leaves.
// Returns false once the run must end.
bool Session::Hold() {
  if (!holding_) {
    holding_ = true;
    audio_.StopAll();
    overlay_.SetPosition(rt_.realTime - outputsFrom_, true);
    sky::LogInfo("the mix has come to its end");
  }
  if (device_ && !device_->Headless()) PumpWindowEvents(*device_, rt_, /*inputs=*/false, window_, &overlay_);
  else if (device_) device_->DiscardEvents();
  keys_.clear();
  shared_.script.Feed(SessionClock(), /*inputs=*/false, &keys_);
  if (keys_.find('\x1b') != std::string::npos) overlay_.Escape();
  if (overlay_.TakeBack()) {
    end_ = End::Back;
    return false;
  }
  if (o_.headless || !device_) {
    // Nobody sees it: time goes on by steps, for the script and --seconds. With neither left to
    // come, the menu comes back.
    heldFor_ += o_.step;
    if (o_.seconds <= 0 && shared_.script.Finished()) {
      end_ = End::Back;
      return false;
    }
    return true;
  }
  if (renderer_ && window_.needsPresent) {
    renderer_->RequestPresent();
    window_.needsPresent = false;
  }
  TakeOutputNotice();
  if (overlay_.Changed() || notice_.Changed() || renderer_->PresentRequested())
    renderer_->RenderFrame();  // the picture as it stopped, and the overlay
#ifdef __EMSCRIPTEN__
  // The browser calls each frame on its display's beat: the time held is the time between them.
  const auto now = std::chrono::steady_clock::now();
  if (heldSince_ != std::chrono::steady_clock::time_point{})
    heldFor_ += std::clamp(std::chrono::duration<double>(now - heldSince_).count(), 0.0, 0.1);
  heldSince_ = now;
#else
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(16));
  heldFor_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#endif
  return true;
}

// "progress DONE TOTAL" on stdout, in frames that are written: a replay's menu, skipped, counts
// for nothing, so that the line rises evenly over the part that becomes the video.
void Session::ProgressLine(uint64_t total) const {
  const uint64_t from = skipping_ ? rt_.frame : outputsFrame_;
  std::printf("progress %llu %llu\n", static_cast<unsigned long long>(rt_.frame - from),
              static_cast<unsigned long long>(total > from ? total - from : 0));
  std::fflush(stdout);
}

void Session::BeginLoop() {
  limit_ = o_.seconds > 0 ? o_.seconds : -1;
  const uint64_t totalFrames = limit_ > 0 ? static_cast<uint64_t>(std::ceil(limit_ / o_.step - 1e-9)) : 0;
  progressTotal_ = plan_.replaying ? plan_.replay.frames : totalFrames;
  progress_ = std::make_unique<Progress>(o_.headless && !o_.progressLines, progressTotal_);
  nextMemoryLog_ = 0;
  lastProgressLine_ = std::chrono::steady_clock::now();
  wallPrev_ = std::chrono::steady_clock::now();
  playback_.Start();
  end_ = End::Quit;
  monkeyBroke_ = false;
}

bool Session::LoopStep() {
  if (sky::App::QuitRequested()) return false;
  if (StopSignalCount() > 0) {
    // A stop signal ends the run as QUIT does: the same orderly shutdown, every output kept.
    sky::LogInfo(std::string("stopping on ") + StopSignalName(LastStopSignal()) + " at frame " +
                 std::to_string(rt_.frame));
    sky::App::Quit();
    end_ = End::Stopped;
    return false;
  }
  if (limit_ > 0 && SessionClock() >= limit_ - 1e-9) {
    end_ = End::Limit;
    return false;
  }
  if (player_ && player_->Done(rt_.frame)) {
    if (!plan_.watch) {
      end_ = End::ReplayDone;
      return false;
    }
    return Hold();
  }
  StepFrame();
  TakeOutputNotice();
  if (skipping_ && InComposition()) StartOutputs();
  autoplay_.AfterFrame();
  progress_->Tick(rt_.frame);
  if (o_.progressLines && std::chrono::steady_clock::now() - lastProgressLine_ > std::chrono::milliseconds(200)) {
    lastProgressLine_ = std::chrono::steady_clock::now();
    ProgressLine(progressTotal_);
  }
  if (plan_.watch) {
    overlay_.SetPosition(skipping_ ? 0 : rt_.realTime - outputsFrom_, false);
    if (overlay_.TakeBack()) {
      end_ = End::Back;
      return false;
    }
  }
  if (shared_.mixes && shared_.mixes->TakeWatchRequest(&watchPath_, &watchName_, &watchSeconds_)) {
    end_ = End::Watch;
    return false;
  }
  if (o_.memoryEvery > 0 && rt_.realTime >= nextMemoryLog_) {
    while (nextMemoryLog_ <= rt_.realTime) nextMemoryLog_ += o_.memoryEvery;
    sky::LogInfo("memory: resident " + std::to_string(ResidentKilobytes()) + " kB, peak " +
                 std::to_string(PeakResidentKilobytes()) + " kB, at " + std::to_string(rt_.realTime) + " s");
  }
  std::string broken;
  if (monkey_ && !monkey_->Check(rt_, broken)) {
    std::fprintf(stderr, "skyloop: monkey: at frame %llu (%.3f s): %s\n",
                 static_cast<unsigned long long>(rt_.frame), rt_.realTime, broken.c_str());
    end_ = End::Monkey;
    monkeyBroke_ = true;
    return false;
  }
  return true;
}

int Session::EndLoop() {
  progress_.reset();
  if (monkeyBroke_) return 3;
  if (o_.progressLines) ProgressLine(progressTotal_);
  if (monkey_) sky::LogInfo("monkey: " + std::to_string(monkey_->Actions()) + " actions, every invariant held");
  if (player_ && !o_.headless && playback_.Dropped() > 0)
    sky::LogInfo("replay kept its pace by leaving " + std::to_string(playback_.Dropped()) + " of " +
                 std::to_string(rt_.frame) + " frames undrawn");
  return 0;
}

}  // namespace skyloop::session
