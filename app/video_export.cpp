#include "app/video_export.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// Runs ffmpeg (found on the PATH, no shell) to mux frames listed in `concatList` with `wav`.
int MuxVideo(const std::string& concatList, const std::string& wav, const std::string& mp4, bool* missing) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0",
                                    "-i", concatList, "-i", wav, "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                    "-fps_mode", "vfr", "-c:a", "aac", "-b:a", "192k", mp4};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *missing = true;
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4) {
  const fs::path dir(recordDir);
  const std::string list = (dir / "frames.ffconcat").string();
  FILE* f = std::fopen(list.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "skyloop: cannot write %s\n", list.c_str());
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
  std::fclose(f);
  bool missing = false;
  const int rc = frameTimes.empty() ? -1 : MuxVideo(list, (dir / "audio.wav").string(), mp4, &missing);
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
