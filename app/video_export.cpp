#include "app/video_export.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/stop_signals.h"

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// Waits for `pid`, looking at the stop signals twice a tenth of a second (a signal may be taken by
// any thread, so waitpid is not relied on to be interrupted). A signal that arrives meanwhile is
// passed on as SIGTERM (ffmpeg then ends its file); 10 s later the child is killed.
// `signalsBefore` is the stop count taken before the child was started (a signal can come as soon as
// it runs). With `*stopped` already set, the child is asked to end at once; with a `grace`, it is asked
// to end (and `*stopped` set) once it has not ended by itself within that time.
int WaitForChild(pid_t pid, int signalsBefore, bool* stopped,
                 std::chrono::steady_clock::duration grace = std::chrono::steady_clock::duration::max()) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point killAt{};
  if (*stopped) {
    ::kill(pid, SIGTERM);
    killAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  }
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (!*stopped && (StopSignalCount() != signalsBefore || std::chrono::steady_clock::now() - start > grace)) {
      *stopped = true;
      ::kill(pid, SIGTERM);
      killAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
    if (*stopped && std::chrono::steady_clock::now() >= killAt) {
      ::kill(pid, SIGKILL);
      killAt = std::chrono::steady_clock::time_point::max();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Starts ffmpeg (found on the PATH, no shell) with `args`, with `stdinFd` (if >= 0) as its standard
// input. Returns the pid, or -1 (`*missing` set when ffmpeg could not be run at all).
pid_t SpawnFfmpeg(std::vector<std::string> args, int stdinFd, bool* missing) {
#ifdef __EMSCRIPTEN__
  // The browser runs no other program: video export is the desktop program's.
  (void)args;
  (void)stdinFd;
  if (missing) *missing = true;
  return -1;
#endif
  args.insert(args.begin(), "ffmpeg");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // ffmpeg gets the default handling of SIGPIPE back (skyloop ignores it).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffmpeg", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (missing) *missing = true;
    return -1;
  }
  return pid;
}

// Runs ffmpeg to mux frames listed in `concatList` with `wav`.
int MuxVideo(const std::string& concatList, const std::string& wav, const std::string& mp4, bool progress,
             bool* missing, bool* stopped) {
  std::vector<std::string> args = {"-y", "-xerror", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", concatList,
                                   "-i", wav, "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset",
                                   "superfast", "-pix_fmt", "yuv420p", "-fps_mode", "vfr", "-c:a", "aac", "-b:a",
                                   "192k"};
  if (progress) args.insert(args.end(), {"-nostats", "-progress", "pipe:1"});
  args.push_back(mp4);
  const int signalsBefore = StopSignalCount();
  const pid_t pid = SpawnFfmpeg(std::move(args), -1, missing);
  return pid < 0 ? -1 : WaitForChild(pid, signalsBefore, stopped);
}

}  // namespace

VideoStream::~VideoStream() { Close(); }

bool VideoStream::Open(const std::string& path, int width, int height, double framesPerSecond, bool* missing) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  char size[32], rate[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  std::snprintf(rate, sizeof rate, "%.6f", framesPerSecond);
  // A stop from now on is one during the stream (counted before ffmpeg starts).
  const int signalsBefore = StopSignalCount();
  // x264's "superfast" preset: on a 60 s export with every instrument on (the tape noise makes the
  // frames hard to compress) it takes a little over half the encoder CPU of "veryfast", for a file
  // about a quarter larger (68 MB against 55 MB); the encoder shares the cores with the rasteriser.
  // The read end goes to ffmpeg as its standard input (dup2 clears close-on-exec on the copy). If
  // ffmpeg stops early, our writes fail with EPIPE (sessions ignore SIGPIPE).
  const pid_t pid = SpawnFfmpeg({"-y", "-xerror", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size,
                                 "-framerate", rate, "-i", "-", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v",
                                 "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-an", path},
                                fds[0], missing);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups per frame; the default size works too
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signalsAtOpen_ = signalsBefore;
  fd_ = fds[1];
  pid_ = pid;
  frameBytes_ = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  for (auto& slot : slots_) slot.resize(frameBytes_);
  head_ = count_ = 0;
  closing_ = false;
  abort_ = false;
  failed_ = false;
  feeder_ = std::thread([this] { Feed(); });
  return true;
}

void VideoStream::Feed() {
  for (;;) {
    const uint8_t* frame = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return count_ > 0 || closing_ || abort_; });
      if (abort_ || count_ == 0) return;  // stopped, or closing with everything written
      frame = slots_[head_].data();
    }
    // Non-blocking writes with a poll between them, so that a stop can end the wait for an ffmpeg
    // that takes no more input.
    size_t done = 0;
    while (done < frameBytes_ && !failed_ && !abort_) {
      const ssize_t n = write(fd_, frame + done, frameBytes_ - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        failed_ = true;
      }
    }
    {
      std::lock_guard lock(mutex_);
      head_ = (head_ + 1) % kSlots;
      --count_;
    }
    changed_.notify_all();
  }
}

bool VideoStream::Stopped() const { return StopSignalCount() != signalsAtOpen_; }

bool VideoStream::Write(const uint8_t* rgba) {
  if (fd_ < 0 || failed_) return false;
  std::unique_lock lock(mutex_);
  while (count_ == kSlots) {
    if (Stopped()) return false;  // the session is ending: the frame is not wanted
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  std::vector<uint8_t>& slot = slots_[(head_ + count_) % kSlots];
  lock.unlock();  // the feeder never touches a slot that is not yet counted
  std::memcpy(slot.data(), rgba, frameBytes_);
  lock.lock();
  ++count_;
  lock.unlock();
  changed_.notify_all();
  return !failed_;
}

VideoResult VideoStream::Close() {
  if (fd_ < 0) return VideoResult::Failed;
  // The frames still queued go to ffmpeg, and it ends its file. It is stopped instead when a stop
  // signal comes now, or when one came during the session and ffmpeg has taken nothing for 2 s.
  const int signalsAtClose = StopSignalCount();
  bool stopped = false;
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    auto progress = std::chrono::steady_clock::now();
    int waiting = count_;
    while (count_ > 0 && !failed_) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      const auto now = std::chrono::steady_clock::now();
      if (count_ != waiting) waiting = count_, progress = now;
      if (StopSignalCount() != signalsAtClose || (Stopped() && now - progress > std::chrono::seconds(2))) {
        stopped = true;
        abort_ = true;
        break;
      }
    }
  }
  changed_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  close(fd_);  // the end of ffmpeg's input
  fd_ = -1;
  // After a stop during the session, ffmpeg has a few seconds to end its file; one that goes on
  // (after taking no frame at all, say) is stopped rather than waited for.
  const int status = Stopped() ? WaitForChild(pid_, signalsAtClose, &stopped, std::chrono::seconds(5))
                                : WaitForChild(pid_, signalsAtClose, &stopped);
  pid_ = -1;
  if (stopped) return VideoResult::Stopped;
  return status == 0 && !failed_ ? VideoResult::Written : VideoResult::Failed;
}

VideoResult MuxAudio(const std::string& video, const std::string& wav, const std::string& mp4, double seconds,
                     bool progressLines) {
  bool missing = false, stopped = false;
  std::vector<std::string> args = {"-y", "-xerror", "-loglevel", "error", "-i", video, "-i", wav, "-map", "0:v", "-map", "1:a",
                                   "-c:v", "copy", "-c:a", "aac", "-b:a", "192k"};
  if (progressLines) {
    std::printf("encoding %.3f\n", seconds);
    std::fflush(stdout);
    args.insert(args.end(), {"-nostats", "-progress", "pipe:1"});
  }
  args.push_back(mp4);
  const int signalsBefore = StopSignalCount();
  const pid_t pid = SpawnFfmpeg(std::move(args), -1, &missing);
  if (missing) {
    std::fprintf(stderr, "skyloop: --video needs ffmpeg on the PATH (Debian package ffmpeg)\n");
    return VideoResult::FfmpegMissing;
  }
  const int rc = pid < 0 ? -1 : WaitForChild(pid, signalsBefore, &stopped);
  if (stopped) {
    std::error_code ec;
    if (fs::is_regular_file(mp4, ec) && fs::file_size(mp4, ec) > 0)
      std::fprintf(stderr,
                   "skyloop: stopped on %s while ffmpeg was writing %s: the video may be cut short; the whole video "
                   "without sound is %s, the sound %s\n",
                   StopSignalName(LastStopSignal()), mp4.c_str(), video.c_str(), wav.c_str());
    else
      std::fprintf(stderr,
                   "skyloop: stopped on %s while ffmpeg was writing %s: no video was made; the whole video without "
                   "sound is %s, the sound %s\n",
                   StopSignalName(LastStopSignal()), mp4.c_str(), video.c_str(), wav.c_str());
    return VideoResult::Stopped;
  }
  if (rc != 0) {
    std::fprintf(stderr, "skyloop: ffmpeg could not write %s (status %d)\n", mp4.c_str(), rc);
    return VideoResult::Failed;
  }
  return VideoResult::Written;
}

VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4, bool progressLines) {
  const fs::path dir(recordDir);
  const std::string list = (dir / "frames.ffconcat").string();
  FILE* f = std::fopen(list.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "skyloop: cannot write %s: %s\n", list.c_str(), std::strerror(errno));
    return VideoResult::Failed;
  }
  std::fprintf(f, "ffconcat version 1.0\n");
  for (size_t i = 0; i < frameTimes.size(); ++i) {
    const double until = i + 1 < frameTimes.size() ? frameTimes[i + 1] : std::max(endTime, frameTimes[i] + step);
    const double from = i == 0 ? 0.0 : frameTimes[i];
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.png", i + 1);
    std::fprintf(f, "file '%s'\nduration %.9f\n", (dir / "frames" / name).c_str(), until - from);
    if (i + 1 == frameTimes.size()) std::fprintf(f, "file '%s'\n", (dir / "frames" / name).c_str());
  }
  const bool listFailed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || listFailed) {
    std::fprintf(stderr, "skyloop: cannot write %s: %s\n", list.c_str(), std::strerror(errno));
    return VideoResult::Failed;
  }
  bool missing = false, stopped = false;
  if (progressLines) {
    std::printf("encoding %.3f\n", std::max(endTime, step));
    std::fflush(stdout);
  }
  const int rc = frameTimes.empty() ? -1
                                    : MuxVideo(list, (dir / "audio.wav").string(), mp4, progressLines, &missing, &stopped);
  if (stopped) {
    std::fprintf(stderr,
                 "skyloop: stopped on %s while ffmpeg was writing %s: the video may be cut short; the frames and the "
                 "sound are in %s\n",
                 StopSignalName(LastStopSignal()), mp4.c_str(), recordDir.c_str());
    return VideoResult::Stopped;
  }
  if (missing) {
    std::fprintf(stderr,
                 "skyloop: --video needs ffmpeg on the PATH (Debian package ffmpeg); the frames and the sound are "
                 "in %s\n",
                 recordDir.c_str());
    return VideoResult::FfmpegMissing;
  }
  if (rc != 0) {
    std::fprintf(stderr, "skyloop: ffmpeg could not write %s (status %d)\n", mp4.c_str(), rc);
    return VideoResult::Failed;
  }
  return VideoResult::Written;
}

}  // namespace skyloop
