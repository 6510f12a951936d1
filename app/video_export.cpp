#include "app/video_export.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/stop_signals.h"

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// Waits for `pid`, looking at the stop signals twice a tenth of a second (a signal may be taken by
// any thread, so waitpid is not relied on to be interrupted). A signal that arrives meanwhile is
// passed on as SIGTERM (ffmpeg then ends its file); 10 s later the child is killed.
int WaitForChild(pid_t pid, bool* stopped) {
  const int signalsBefore = StopSignalCount();
  std::chrono::steady_clock::time_point killAt{};
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (!*stopped && StopSignalCount() != signalsBefore) {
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

// Runs ffmpeg (found on the PATH, no shell) to mux frames listed in `concatList` with `wav`.
int MuxVideo(const std::string& concatList, const std::string& wav, const std::string& mp4, bool* missing,
             bool* stopped) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0",
                                    "-i", concatList, "-i", wav, "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                    "-fps_mode", "vfr", "-c:a", "aac", "-b:a", "192k", mp4};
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
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffmpeg", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *missing = true;
    return -1;
  }
  return WaitForChild(pid, stopped);
}

}  // namespace

VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4) {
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
  const int rc = frameTimes.empty() ? -1 : MuxVideo(list, (dir / "audio.wav").string(), mp4, &missing, &stopped);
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
