// The outputs of a run: each frame to the frame hashes, the recorded images and the video stream;
// the session's replay and the recovery of interrupted ones; and at the end of the run the last dump
// record, the screenshot, the replay put in place and the video made.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/output_path.h"
#include "app/session_run.h"
#include "app/stop_signals.h"
#include "engine/gfx/png_io.h"
#include "engine/settings_store.h"
#include "platform/log.h"
#include "platform/output_failure.h"
#include "platform/time.h"

namespace skyloop::session {
namespace fs = std::filesystem;

// The outputs the options ask for: the dump, the frame hashes and the video stream, and the end of
// each frame, when they are given the frame.
int Session::OpenOutputs() {
  if (!o_.dumpFile.empty() && !dump_.Open(o_.dumpFile, o_.dumpEvery, o_.dumpOnly)) {
    std::fprintf(stderr, "skyloop: cannot open dump file %s\n", o_.dumpFile.c_str());
    return 2;
  }
  if (!o_.frameHashes.empty()) {
    hashes_ = std::fopen(o_.frameHashes.c_str(), "w");
    if (!hashes_) {
      std::fprintf(stderr, "skyloop: cannot write the frame hashes %s\n", o_.frameHashes.c_str());
      return 2;
    }
  }
  // --video: a headless run streams its frames to ffmpeg as it goes; otherwise (or without ffmpeg)
  // the frames are recorded as images and put together at the end.
  pngFrames_ = !o_.recordDir.empty();
  if (!o_.video.empty() && o_.headless && renderer_) {
    videoOnly_ = (fs::path(o_.recordDir) / "video-only.mp4").string();
    bool missing = false;
    if (video_.Open(videoOnly_, cfg_.width, cfg_.height, 1.0 / (o_.step * o_.frameEvery), &missing) &&
        !plan_.videoTemp.empty())
      pngFrames_ = false;  // the temporary recording only needs its sound
  }
  if (renderer_) renderer_->SetBeforeFrameChanges([this] { ReadPendingFrame(); });
  rt_.endOfFrame = [this] {
    FrameOutputs();
    if (shared_.mixes) shared_.mixes->AfterFrame(rt_);
    if (dump_.IsOpen()) dump_.EndOfFrame(false);
  };
  return 0;
}

// Sessions killed, crashed or cut off by a power loss left journals: in the data folder (window
// sessions) and beside the replay asked for. Each becomes a replay of its own, said in the log.
void Session::RecoverInterruptedReplays() {
  std::vector<std::string> dirs;
  std::string previous;
  const std::string kept = DefaultReplayPath(&previous);
  if (!kept.empty()) dirs.push_back(fs::path(kept).parent_path().string());
  if (!o_.saveReplay.empty()) {
    fs::path dir = fs::path(ResolveOutput(o_.saveReplay).path).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (dirs.empty() || !fs::equivalent(dir, dirs.front(), ec)) dirs.push_back(dir.string());
  }
  for (const auto& dir : dirs)
    for (const RecoveredReplay& r : RecoverReplays(dir)) {
      if (r.warning) sky::LogWarning(r.message);
      else sky::LogInfo(r.message);
    }
}

// The replay of this session: asked for, or the last window session kept in the data folder.
int Session::OpenReplayOut(const std::string& first) {
  if (plan_.replaying) return 0;
  replayPath_ = o_.saveReplay;
  if (replayPath_.empty() && !o_.headless) replayPath_ = DefaultReplayPath(&replayPrevious_);
  if (replayPath_.empty()) return 0;
  ReplayHeader h;
  h.scene = first;
  h.seed = o_.seed;
  h.width = cfg_.width;
  h.height = cfg_.height;
  h.step = o_.step;
  h.fixedStep = o_.headless;
  h.autoplay = o_.autoplay;
  h.content = ContentHash(o_.contentDir);
  h.hasSettings = true;
  h.settings = sky::engine::SettingsSnapshot();
  std::string err;
  if (replayOut_.Open(replayPath_, h, err)) {
    AttachReplayWriter(rt_, replayOut_, /*loads=*/!cfg_.fixedStepMode);
    return 0;
  }
  if (!o_.saveReplay.empty()) {
    std::fprintf(stderr, "skyloop: cannot write the replay: %s\n", err.c_str());
    return 2;
  }
  sky::LogWarning("cannot write the replay " + replayPath_ + " (" + err + "); this session is not kept");
  outputProblems_.push_back("this session's replay was not kept: " + err);
  return 0;
}

const std::vector<uint8_t>& Session::FramePixels() {
  const uint64_t stamp = device_->Frame().ContentStamp();
  if (pixels_.empty() || stamp != pixelsStamp_) {
    device_->Frame().ReadPixels(pixels_);
    pixelsStamp_ = stamp;
  }
  return pixels_;
}

void Session::FrameOutputs() {
  TakeFrameInFlight();  // the last frame, read before this one drew: this one is drawing now
  if (!renderer_ || skipping_) return;
  DeliverPendingFrame();  // nothing was drawn since: the frame still shows it
  // A mix's video leaves its paused stretches out: their frames are not written, the sound is not
  // recorded meanwhile, and the frames after them follow on at once.
  const bool held = o_.noControls && sky::Time::TimeScale() == 0;
  if (held != recordingHeld_) {
    recordingHeld_ = held;
    audio_.HoldRecording(held);
    if (held) heldFrom_ = rt_.realTime;
    else heldSeconds_ += rt_.realTime - heldFrom_;
  }
  if (held) return;
  const bool sampled = rt_.frame % static_cast<uint64_t>(o_.frameEvery) == 0 &&
                       ((pngFrames_ && !frameWriteFailed_) || video_.IsOpen());
  if (!hashes_ && !sampled) return;
  outputPending_ = true;
  pendingFrame_ = rt_.frame;
  pendingRealTime_ = rt_.realTime - outputsFrom_ - heldSeconds_;
}

void Session::DeliverPendingFrame() {
  TakeFrameInFlight();
  if (!outputPending_) return;
  outputPending_ = false;
  FramePixels();
  OutputPendingFrame();
}

// The frame is about to change: the pending frame's pixels go into the pixel buffer now (a copy that
// waits for its drawing), and out of it to the outputs at the end of the next frame (TakeFrameInFlight),
// once that frame's drawing has been handed to the rasteriser. Taking them out, turning the rows over,
// hashing them and queueing them for the video (about 1 ms a frame at 540 x 1170) then overlap the
// drawing instead of holding it up. The outputs see the same frames in the same order, a frame later.
void Session::ReadPendingFrame() {
  TakeFrameInFlight();
  if (!outputPending_) return;
  const uint64_t stamp = device_->Frame().ContentStamp();
  if (!pixels_.empty() && stamp == pixelsStamp_) {
    DeliverPendingFrame();  // unchanged since it was read: nothing to read
    return;
  }
  outputPending_ = false;
  readBack_.Read(device_->Frame());
  inFlight_ = true;
  inFlightStamp_ = stamp;
}

void Session::TakeFrameInFlight() {
  if (!inFlight_) return;
  inFlight_ = false;
  readBack_.Take(pixels_);
  pixelsStamp_ = inFlightStamp_;
  OutputPendingFrame();
}

void Session::OutputPendingFrame() {
  HashFrame(pendingFrame_);
  if (pendingFrame_ % static_cast<uint64_t>(o_.frameEvery) != 0) return;
  StreamFrame(pendingRealTime_);
  WriteFrame(pendingRealTime_);
}

// A recorded frame, every --frame-every frames.
void Session::WriteFrame(double realTime) {
  if (!pngFrames_ || frameWriteFailed_) return;
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(framesWritten_ + 1));
  const std::string path = (fs::path(o_.recordDir) / "frames" / name).string();
  std::string why;
  int err = 0;
  if (sky::gfx::EncodePngFile(path, cfg_.width, cfg_.height, pixels_.data(), sky::gfx::RowOrder::TopFirst, &why,
                              &err)) {
    ++framesWritten_;
    if (!o_.video.empty()) frameTimes_.push_back(realTime);
  } else {
    // Said at once; the run and the sound go on.
    frameWriteFailed_ = true;
    sky::ReportOutputFailure(
        err != 0 ? sky::OutputFailureText("the recording's frame", path, err,
                                          "the session goes on, but the recording's pictures stop here")
                 : "cannot write the recording's frame " + path + ": " + why +
                       "; the session goes on, but the recording's pictures stop here");
  }
}

// The stream has a constant frame rate (that of the fixed step); a frame fills the stream's frames up
// to its own time. A fixed-step run thus gives one stream frame per sampled frame, and a replay of a
// window session (steps that vary with the machine) keeps the pace of its sound: a long step repeats
// its picture, frames closer together than the rate are dropped. A failure is reported when the
// stream closes.
void Session::StreamFrame(double realTime) {
  if (!video_.IsOpen()) return;
  const double rate = 1.0 / (o_.step * o_.frameEvery);
  const uint64_t due = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(realTime * rate)));
  for (; streamed_ < due; ++streamed_)
    if (!video_.Write(pixels_.data())) break;
}

// The frame's number and a hash of its pixels, so that two runs can be compared frame by frame
// without writing images.
void Session::HashFrame(uint64_t frame) {
  if (!hashes_) return;
  uint64_t h = 0xcbf29ce484222325ull;
  const size_t words = pixels_.size() / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, pixels_.data() + i * 8, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (size_t i = words * 8; i < pixels_.size(); ++i) h = (h ^ pixels_[i]) * 0x100000001b3ull;
  if (hashesFailed_) return;
  // Buffered: a failure shows when the buffer is written, a few kilobytes of lines later.
  if (std::fprintf(hashes_, "%llu %016llx\n", static_cast<unsigned long long>(frame), static_cast<unsigned long long>(h)) <
      0) {
    hashesFailed_ = true;
    sky::ReportOutputFailure(sky::OutputFailureText("the frame hashes", o_.frameHashes, errno, "the session goes on without them"));
  }
}

int Session::Finish(int loopStatus) {
  DeliverPendingFrame();
  // The last frame is always in the dump.
  if (dump_.IsOpen() && rt_.frame > 0) {
    --rt_.frame;
    dump_.EndOfFrame(true);
    ++rt_.frame;
  }
  int status = 0;
  if (renderer_ && !o_.screenshot.empty()) {
    FramePixels();
    if (!sky::gfx::WritePng(o_.screenshot, cfg_.width, cfg_.height, pixels_.data())) status = 1;
  }
  if (end_ == End::Back) sky::LogInfo("back to the menu from the mix");
  sky::LogInfo("skyloop stopped after " + std::to_string(rt_.frame) + " frames" +
               (renderer_ ? " (" + std::to_string(renderer_->FramesDrawn()) + " drawn)" : std::string()));
  if (replayOut_.IsOpen()) {
    rt_.inputObserver = {};
    std::string err;
    if (!replayOut_.Close(replayPrevious_, err)) outputProblems_.push_back(err);
  }
  if (frameWriteFailed_)
    outputProblems_.push_back("the recording in " + o_.recordDir + " has only the first " +
                              std::to_string(framesWritten_) + " frames: the next one could not be written");
  const double endTime =
      rt_.realTime - outputsFrom_ - heldSeconds_ - (recordingHeld_ ? rt_.realTime - heldFrom_ : 0.0);
  Close();
  for (const auto& p : outputProblems_) std::fprintf(stderr, "skyloop: %s\n", p.c_str());
  if (!outputProblems_.empty()) status = 1;

  if (video_.IsOpen()) {
    // The frames are encoded already: what is left is to add the sound.
    VideoResult v = video_.Close();
    if (v == VideoResult::Failed)
      std::fprintf(stderr, "skyloop: ffmpeg could not encode the frames into %s\n", o_.video.c_str());
    if (v == VideoResult::Stopped)
      std::fprintf(stderr,
                   "skyloop: stopped on %s while ffmpeg was writing %s: the video is not made; the frames so far "
                   "(without sound) are in %s, the sound in %s\n",
                   StopSignalName(LastStopSignal()), o_.video.c_str(), videoOnly_.c_str(), o_.recordDir.c_str());
    if (v == VideoResult::Written && status == 0)
      v = MuxAudio(videoOnly_, (fs::path(o_.recordDir) / "audio.wav").string(), o_.video, std::max(endTime, o_.step),
                   o_.progressLines);
    if (v == VideoResult::FfmpegMissing || v == VideoResult::Stopped) plan_.videoTemp.clear();  // keep the sound
    if (v != VideoResult::Written && v != VideoResult::Stopped) status = 1;
    std::error_code ec;
    if (v != VideoResult::Stopped) fs::remove(videoOnly_, ec);
  } else if (!o_.video.empty() && status == 0) {
    const VideoResult v = WriteVideo(o_.recordDir, frameTimes_, endTime, o_.step, o_.video, o_.progressLines);
    if (v == VideoResult::FfmpegMissing || v == VideoResult::Stopped) plan_.videoTemp.clear();  // keep the recording
    if (v != VideoResult::Written && v != VideoResult::Stopped) status = 1;
  }
  return loopStatus ? loopStatus : status;
}

}  // namespace skyloop::session
