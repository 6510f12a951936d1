#pragma once
// Writing a mix as an MP4 without the command line: a child skyloop renders the mix offline through
// the same path as `--replay MIX --headless --video OUT`, and reports its progress on a pipe; the
// window goes on meanwhile. Cancelling kills the child (and the ffmpeg it runs) and removes what it
// wrote.

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/mixes.h"

namespace skyloop {

/// Where videos go: $XDG_VIDEOS_DIR, else the XDG_VIDEOS_DIR line of user-dirs.dirs in
/// $XDG_CONFIG_HOME (~/.config), else ~/Videos. Empty when there is no home folder.
std::string VideosFolder();
/// The full path of an executable `program` found on $PATH, or empty.
std::string FindOnPath(const std::string& program);
/// The path of this executable (/proc/self/exe), or empty.
std::string SelfExecutable();

class MixVideoExport {
public:
  /// Runs `job` somewhere that does not hold up the frame (removing a folder of thousands of frames).
  using Background = std::function<void(std::function<void()> job)>;
  explicit MixVideoExport(Background background) : background_(std::move(background)) {}
  ~MixVideoExport();

  /// Starts rendering `replayPath` into a new MP4 in `folder` named after `name`. False, with the
  /// reason in the state's message, when it cannot start.
  bool Start(const std::string& id, const std::string& name, const std::string& replayPath,
             const std::string& contentDir, const std::string& folder);
  /// Reads the child's progress and notices its end; never waits. Once a frame.
  void Poll();
  void Cancel();
  /// Asks the child to stop (SIGTERM: it ends in order, the way a stopped headless run does) and
  /// waits for it, at most `seconds`, then kills it. What was written is kept under its partial name
  /// and the state's message says where; nothing gets the final name.
  void Stop(double seconds);
  bool Running() const { return pid_ > 0; }
  const sky::MixExport& State() const { return state_; }

  /// The file name a video of the mix `name` gets in `folder`: "skyloop-<name>.mp4", numbered when
  /// taken; the name is cut to letters, digits, '-' and '_'.
  static std::string VideoPath(const std::string& folder, const std::string& name);

private:
  void Line(const std::string& line);
  void Finish(int status);
  void Cleanup(bool removeOutput);

  Background background_;
  sky::MixExport state_;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outBuf_, errTail_;
  std::string tempDir_, partial_, final_;
  double encodeSeconds_ = 0;
  bool stopping_ = false;
};

}  // namespace skyloop
