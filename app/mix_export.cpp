/*
 * Makes a video of a mix by running this same executable as a child process and following it from
 * the frame loop. Start makes a temporary folder and two pipes and spawns the child; Poll, called
 * again and again, drains the pipes, hands whole lines to Line for the progress, and passes the
 * exit status to Finish. The child writes to a hidden partial file, which gets a visible name only
 * in Finish. A positive pid_ is what marks an export as running, and each ending goes through
 * Cleanup, which forgets the partial file and the temporary folder.
 */
#include "app/mix_export.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// Half the frames rendered shows as 0.425; half the encoding done shows as 0.85 + 0.15 * 0.5 =
// 0.925.
constexpr float kRenderShare = 0.85f;  // of the bar: the rest is ffmpeg's encoding

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// The value of XDG_VIDEOS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path, in double
// quotes, as xdg-user-dirs writes it. Nothing in it is run or expanded but a leading $HOME.
std::string UserDirsVideos(const fs::path& file) {
  // A file that cannot be opened yields no lines, so the result is empty and the caller falls back
  // to its default.
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line)) {
    const auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    if (line.compare(b, 15, "XDG_VIDEOS_DIR=") != 0) continue;
    std::string v = line.substr(b + 15);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) {
      // Without a home folder "$HOME/Videos" would turn into "/Videos" at the root, so such a line
      // is passed over.
      if (Home().empty()) continue;
      v = Home() + v.substr(5);
    }
    // Later lines overwrite earlier ones, so the last usable setting wins; a relative path is
    // ignored.
    if (!v.empty() && v[0] == '/') found = v;
  }
  return found;
}

}  // namespace

std::string VideosFolder() {
  // A relative value counts as unset and the search goes on with the config file.
  if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v == '/') return v;
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c)
    config = c;
  else if (!Home().empty())
    config = fs::path(Home()) / ".config";
  if (!config.empty())
    if (std::string v = UserDirsVideos(config / "user-dirs.dirs"); !v.empty()) return v;
  return Home().empty() ? std::string() : (fs::path(Home()) / "Videos").string();
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string all = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // A missing colon gives npos, which min cuts to the length. For "/a:/b" the rounds take "/a" (0
  // to 2) and "/b" (3 to 5), then start is 6 and the loop ends.
  while (start <= all.size()) {
    const size_t end = std::min(all.find(':', start), all.size());
    const std::string dir = all.substr(start, end - start);
    // An empty entry would mean the current folder to a shell; here it is skipped.
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + program;
      struct stat st {};
      // The regular file test is needed because folders normally pass X_OK too.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string SelfExecutable() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Runs of other characters become one dash, and dashes at the end are dropped: "My mix: 3!" gives
// "skyloop-My-mix-3.mp4", then "skyloop-My-mix-3-2.mp4" when that exists. A name with nothing
// usable in it becomes "mix". The file is not created here.
std::string MixVideoExport::VideoPath(const std::string& folder, const std::string& name) {
  std::string safe;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_')
      safe += c;
    else if (!safe.empty() && safe.back() != '-')
      safe += '-';
  }
  while (!safe.empty() && safe.back() == '-') safe.pop_back();
  if (safe.empty()) safe = "mix";
  const std::string stem = (fs::path(folder) / ("skyloop-" + safe)).string();
  std::string path = stem + ".mp4";
  std::error_code ec;
  for (int n = 2; fs::exists(path, ec); ++n) path = stem + "-" + std::to_string(n) + ".mp4";
  return path;
}

MixVideoExport::~MixVideoExport() {
  if (Running()) Cancel();
}

// One export at a time: while one runs this returns false and leaves its state alone. Other
// failures go through `fail`, which puts the reason in the state.
bool MixVideoExport::Start(const std::string& id, const std::string& name, const std::string& replayPath,
                           const std::string& contentDir, const std::string& folder) {
  if (Running()) return false;
  state_ = sky::MixExport{};
  state_.id = id;
  // Usable at any step before the child runs: Cleanup removes just what has been set so far, and
  // the paths of an earlier export were cleared when that one ended.
  auto fail = [&](const std::string& why) {
    state_.phase = sky::MixExport::Phase::Failed;
    state_.message = why;
    Cleanup(true);
    return false;
  };
  const std::string exe = SelfExecutable();
  if (exe.empty()) return fail("cannot find the skyloop program itself");
  if (folder.empty()) return fail("there is no videos folder (no home folder)");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder + ": " + ec.message());
  final_ = VideoPath(folder, name);
  // In the same folder as the final name, so that Finish can rename it without copying between
  // file systems.
  partial_ = (fs::path(folder) / ("." + fs::path(final_).stem().string() + ".partial.mp4")).string();
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (tmp && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp")) / "skyloop-export-XXXXXX";
  // mkdtemp writes the unique name over the X's in place, which is why it gets the string's own
  // buffer.
  if (!mkdtemp(tmpl.data())) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  tempDir_ = tmpl;

  // -1 marks an end that was not opened: when the second pipe fails, the first one's two ends are
  // still closed. With O_CLOEXEC the child inherits just the copies that dup2 makes on its stdout
  // and stderr.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // The child streams its frames to ffmpeg and keeps only its sound in a temporary folder, made inside
  // ours (TMPDIR), so that a cancelled export leaves nothing behind.
  std::vector<std::string> args = {exe,         "--replay", replayPath, "--headless", "--skip-menu",
                                   "--progress-lines", "--no-controls", "--content", contentDir, "--video", partial_};
  // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
  // has returned; the same goes for `env` below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + tempDir_};
  // Our own TMPDIR is left out, or the child would have two and might use the wrong one.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that cancelling stops the child and the ffmpeg it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  // The group set above counts only with this flag. Group 0 means one numbered like the child's
  // pid, so a signal to -pid_ reaches the whole group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return fail(std::string("cannot start ") + exe + ": " + std::strerror(rc));
  }
  // From here on Running() is true. Both read ends are made non-blocking, because Poll reads until
  // nothing is left and must not wait for more.
  pid_ = pid;
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
  outBuf_.clear();
  errTail_.clear();
  encodeSeconds_ = 0;
  stopping_ = false;
  state_.phase = sky::MixExport::Phase::Rendering;
  return true;
}

// Takes one line of the child's output; lines of another form change nothing. After "encoding
// 120", "out_time_us=60000000" is 60 of 120 seconds, so the bar stands at 0.925. Times that come
// before the "encoding" line are ignored, as there is no length to divide by yet.
void MixVideoExport::Line(const std::string& line) {
  unsigned long long done = 0, total = 0;
  double seconds = 0;
  long long micros = 0;
  if (std::sscanf(line.c_str(), "progress %llu %llu", &done, &total) == 2 && total > 0) {
    state_.phase = sky::MixExport::Phase::Rendering;
    state_.progress =
        kRenderShare * static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
  } else if (std::sscanf(line.c_str(), "encoding %lf", &seconds) == 1) {
    state_.phase = sky::MixExport::Phase::Encoding;
    encodeSeconds_ = seconds;
    state_.progress = kRenderShare;
  } else if (std::sscanf(line.c_str(), "out_time_us=%lld", &micros) == 1 && encodeSeconds_ > 0 && micros > 0) {
    const double f = std::min(1.0, static_cast<double>(micros) / 1e6 / encodeSeconds_);
    state_.progress = kRenderShare + (1 - kRenderShare) * static_cast<float>(f);
  }
}

void MixVideoExport::Poll() {
  if (!Running()) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // Nothing to read now (-1) and the end of the pipe (0) both end the loop; waitpid below, not
    // the pipe, decides whether the child is over.
    if (n <= 0) break;
    outBuf_.append(buf, static_cast<size_t>(n));
  }
  // A line cut by the read stays in outBuf_ until its rest arrives.
  for (size_t nl; (nl = outBuf_.find('\n')) != std::string::npos;) {
    Line(outBuf_.substr(0, nl));
    outBuf_.erase(0, nl + 1);
  }
  for (;;) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) break;
    errTail_.append(buf, static_cast<size_t>(n));
    // Only the last 4096 bytes are kept: the reason for a failure is looked for at the end.
    if (errTail_.size() > 4096) errTail_.erase(0, errTail_.size() - 4096);
  }
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) Finish(status);
}

// Expects a child that has been waited for already. pid_ is cleared first, so no later signal can
// go to a number the system may have given to another process.
void MixVideoExport::Finish(int status) {
  pid_ = -1;
  // What the child said last, between the last read and its end.
  char buf[4096];
  // Ends even if another process still holds the pipe open, since err_ does not block.
  for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) {
    errTail_.append(buf, static_cast<size_t>(n));
    if (errTail_.size() > 4096) errTail_.erase(0, errTail_.size() - 4096);
  }
  ::close(out_);
  ::close(err_);
  out_ = err_ = -1;
  std::error_code ec;
  // ffmpeg says what went wrong even where its status does not (a full disk at the end of the file).
  const bool full = errTail_.find(std::strerror(ENOSPC)) != std::string::npos ||
                    errTail_.find(std::strerror(EDQUOT)) != std::string::npos;
  if (stopping_) {
    // Stopped from outside: a video cut short is no video, but it is not thrown away either.
    stopping_ = false;
    state_.phase = sky::MixExport::Phase::Failed;
    // ffmpeg ends its file on a stop: what it holds is the mix up to there, under a name that says so.
    std::string kept;
    // With a full disk or an empty file there is nothing worth keeping, and the partial file goes
    // in Cleanup.
    if (!full && fs::is_regular_file(partial_, ec) && fs::file_size(partial_, ec) > 0) {
      // substr(8) takes off "skyloop-", which VideoPath puts on again: "skyloop-Dawn.mp4" becomes
      // "skyloop-Dawn-cut-short.mp4", numbered if taken.
      const std::string cut = VideoPath(fs::path(final_).parent_path().string(),
                                        fs::path(final_).stem().string().substr(8) + "-cut-short");
      fs::rename(partial_, cut, ec);
      if (!ec) kept = cut;
    }
    state_.message = kept.empty() ? "stopped before the video was finished: nothing was kept; the mix is still in "
                                    "MY MIXES, make its video again from there"
                                  : "stopped before the video was finished: the part written is " + kept;
    Cleanup(true);
    return;
  }
  // Exit status 0 alone is not enough: the file must be there and the rename must work, otherwise
  // this goes on to the failure below.
  if (!full && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::is_regular_file(partial_, ec)) {
    fs::rename(partial_, final_, ec);
    if (!ec) {
      state_.phase = sky::MixExport::Phase::Done;
      state_.progress = 1;
      state_.message = final_;
      Cleanup(false);
      return;
    }
  }
  // The child's last line says why ("skyloop: ffmpeg could not write ...").
  std::string why;
  // Finds the last line that is not blank. From "...\nskyloop: no sound\n" it takes "skyloop: no
  // sound" and drops the 9 characters of the prefix, leaving "no sound".
  size_t end = errTail_.find_last_not_of("\n\r ");
  if (end != std::string::npos) {
    const size_t begin = errTail_.rfind('\n', end);
    why = errTail_.substr(begin == std::string::npos ? 0 : begin + 1,
                          end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    if (why.rfind("skyloop: ", 0) == 0) why = why.substr(9);
  }
  if (full)
    why = "the disk that holds " + fs::path(final_).parent_path().string() +
          " is full: free some space, then make the video again";
  else if (why.empty())
    why = WIFEXITED(status) ? "the video renderer stopped with status " + std::to_string(WEXITSTATUS(status))
                            : "the video renderer was stopped";
  state_.phase = sky::MixExport::Phase::Failed;
  state_.message = why;
  Cleanup(true);
}

// Does not go through Finish: a cancelled export keeps no file and has no message. The wait is for
// a process already killed, and is taken up again when a signal interrupts it.
void MixVideoExport::Cancel() {
  if (!Running()) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ::close(out_);
  ::close(err_);
  out_ = err_ = -1;
  state_.phase = sky::MixExport::Phase::Cancelled;
  state_.message.clear();
  Cleanup(true);
}

void MixVideoExport::Stop(double seconds) {
  if (!Running()) return;
  // Set before the signal, because Finish may run inside the Poll below and reads it to tell a
  // stop from a failure.
  stopping_ = true;
  ::kill(-pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Polling also keeps the pipes drained, so the child cannot get stuck on a full one while it
    // ends.
    Poll();
  }
  if (!Running()) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // stopping_ is still set, so what a killed child had written is kept too, if there is any.
  Finish(status);
}

// After a successful rename the partial name no longer exists, and removing it does nothing.
void MixVideoExport::Cleanup(bool removeOutput) {
  std::error_code ec;
  if (removeOutput && !partial_.empty()) fs::remove(partial_, ec);
  partial_.clear();
  if (!tempDir_.empty()) {
    std::string dir;
    // Taken out of the member first, so a second call finds nothing to remove. The job holds its
    // own copy of the path and does not need this object, which may be gone or busy with another
    // export when it runs.
    dir.swap(tempDir_);
    auto job = [dir] {
      std::error_code e;
      fs::remove_all(dir, e);
    };
    if (background_)
      background_(job);
    else
      job();
  }
}

}  // namespace skyloop
