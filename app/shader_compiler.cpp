/*
 * Runs the GL compiler in a child process and talks to it in lines over two pipes, so that a crash
 * or hang there becomes an error text for one shader. Start spawns the child and waits for its
 * greeting; Compile sends one name and reads one answer, so the two sides take turns. Reads go
 * through buffer_, which keeps what arrived beyond the piece asked for. When an exchange fails,
 * Ended reaps the child and leaves pid_ at -1, which makes the next Compile spawn another.
 * RunShaderCompiler is the loop at the child's end.
 */
#include "app/shader_compiler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "app/mix_export.h"
#include "engine/engine_log.h"
#include "engine/gfx/device.h"
#include "engine/gfx/shader.h"

extern char** environ;

namespace skyloop {

namespace {
// Writes all of `text` to `fd`; false when the reader has gone.
bool WriteAll(int fd, const std::string& text) {
  // A pipe may take only part of the text, so each round goes on from `done`. A vanished reader
  // shows as a failed write only while SIGPIPE is ignored in this process.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool ApartShaderCompiler::Start(std::string* why) {
  if (!Spawn(why)) return false;
  std::string line;
  bool timedOut = false;
  if (!ReadLine(&line, kShaderSeconds, &timedOut)) {
    Ended(timedOut);
    *why = timedOut ? "the shader compiler made no GL context in " + std::to_string(kShaderSeconds) + " s"
                    : std::string("the shader compiler ended before it had a GL context");
    return false;
  }
  // "ready 16384" gives 16384, read from offset 6, just past the space.
  if (line.rfind("ready ", 0) == 0) {
    maxTextureSize_ = std::atoi(line.c_str() + 6);
    return true;
  }
  *why = line.rfind("no-gl ", 0) == 0 ? line.substr(6) : "the shader compiler said \"" + line + "\"";
  Stop();
  return false;
}

bool ApartShaderCompiler::Spawn(std::string* why) {
  // SKYLOOP_SHADER_COMPILER names a stand-in that speaks the same lines (tests give one that crashes).
  const char* standIn = std::getenv("SKYLOOP_SHADER_COMPILER");
  const std::string exe = standIn && *standIn ? standIn : SelfExecutable();
  if (exe.empty()) {
    *why = "cannot find skyloop's own executable to compile the shaders apart";
    return false;
  }
  int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child, apart from the dup2 copies below. A
  // child holding the write end of its own input would never see that input end when Stop closes
  // in_.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      if (fd >= 0) ::close(fd);
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {exe, "check", "--compile-shaders", contentDir_};
  if (standIn && *standIn) args = {exe, contentDir_};
  // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  // The compiler ends when the check does (its writes fail) instead of being left behind.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for those
  // writes to end the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  // The parent also gives up its copies of the child's pipe ends: while it held fromChild[1], a
  // read from out_ would never report the end of a crashed child.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    *why = "cannot start " + exe + " to compile the shaders: " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  in_ = toChild[1];
  out_ = fromChild[0];
  // Bytes left over from an earlier child must not pass for answers of this one.
  buffer_.clear();
  return true;
}

// Can be called repeatedly, since closed descriptors and a reaped child are marked with -1.
void ApartShaderCompiler::Stop() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
  if (pid_ > 0) {
    // Its input closed, it ends by itself; one that does not is ended.
    int status = 0;
    // Waits up to 200 times 10 ms, about 2 s. If the loop reaps the child, the next waitpid
    // returns -1 rather than 0, and the kill is skipped.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

bool ApartShaderCompiler::Fill(Clock::time_point until, bool* timedOut) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      *timedOut = true;
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // Goes back to the deadline check, which sets timedOut. The other failures leave it alone, and
    // that is how callers tell a hang from an ended child.
    if (r == 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the compiler ended
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

bool ApartShaderCompiler::ReadBytes(size_t n, std::string* out, int seconds, bool* timedOut) {
  // One deadline covers the whole call, however many reads it takes; on failure the bytes received
  // so far stay in buffer_.
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (buffer_.size() < n)
    if (!Fill(until, timedOut)) return false;
  *out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return true;
}

bool ApartShaderCompiler::ReadLine(std::string* line, int seconds, bool* timedOut) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  size_t end;
  // With "ok\nerr" buffered, the line is "ok" and "err" stays for the next read.
  while ((end = buffer_.find('\n')) == std::string::npos)
    if (!Fill(until, timedOut)) return false;
  *line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return true;
}

std::string ApartShaderCompiler::Ended(bool timedOut) {
  int status = 0;
  std::string what = "the GL driver's compiler stopped answering on it";
  if (pid_ > 0) {
    // A child that timed out is still running, so the blocking waitpid would hang without the
    // kill. Its status then shows SIGKILL, which is why timedOut is tested before the signal.
    if (timedOut) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    if (timedOut)
      what = "the GL driver's compiler did not finish it in " + std::to_string(kShaderSeconds) +
             " s, and the game would wait as long";
    else if (WIFSIGNALED(status))
      what = std::string("the GL driver's compiler crashed on it (") + strsignal(WTERMSIG(status)) + "), as the game would";
    else
      what = "the GL driver's compiler ended on it with status " + std::to_string(WEXITSTATUS(status));
    pid_ = -1;
  }
  Stop();
  return what;
}

std::string ApartShaderCompiler::Compile(const std::string& name) {
  const std::string path = contentDir_ + "/shaders/" + name + ".glsl";
  // The child would take such a name as two requests and answer twice, leaving later answers out
  // of step.
  if (name.find('\n') != std::string::npos) return "shader " + path + ": its name holds a line break";
  std::string why;
  if (pid_ < 0 && !Spawn(&why)) return "shader " + path + ": " + why;
  bool timedOut = false;
  std::string line;
  // Captures by reference, so timedOut is read as the failed step left it.
  auto lost = [&] {
    return "shader " + path + ": " + Ended(timedOut) + ": simplify the shader (shorter statements, less nesting)";
  };
  if (!WriteAll(in_, name + "\n")) return lost();
  if (!ReadLine(&line, kShaderSeconds, &timedOut)) return lost();
  // A compiler started again after a crash says "ready" before its first answer.
  if (line.rfind("ready ", 0) == 0 && !ReadLine(&line, kShaderSeconds, &timedOut)) return lost();
  if (line == "ok") return {};
  // "error 12" is followed by exactly 12 raw bytes, so the message may itself hold line breaks.
  size_t bytes = 0;
  std::string message;
  if (std::sscanf(line.c_str(), "error %zu", &bytes) != 1 || bytes > (1u << 20) ||
      !ReadBytes(bytes, &message, kShaderSeconds, &timedOut))
    return lost();
  return message;
}

int RunShaderCompiler(const std::string& contentDir) {
  // The loader's messages go back to the check as answers; the terminal would show them twice.
  sky::engine::OpenLogFile("", /*quiet=*/true);
  sky::gfx::DeviceOptions options;
  options.width = 64;
  options.height = 64;
  options.headless = true;
  std::string noDevice;
  std::unique_ptr<sky::gfx::Device> device = sky::gfx::Device::Create(options, &noDevice);
  if (!device) {
    // The reason has to fit on the single line that Start reads.
    for (char& c : noDevice)
      if (c == '\n') c = ' ';
    std::printf("no-gl %s\n", noDevice.c_str());
    return 0;
  }
  std::printf("ready %d\n", device->MaxTextureSize());
  // Output to a pipe is held back in stdio's buffer; unflushed, it would leave the parent waiting
  // until its time-out.
  std::fflush(stdout);
  std::string name;
  while (std::getline(std::cin, name)) {
    const sky::gfx::ShaderPtr shader = sky::gfx::Shader::Load(contentDir + "/shaders/" + name + ".glsl", name);
    if (shader->Valid())
      std::printf("ok\n");
    else
      std::printf("error %zu\n%s", shader->Error().size(), shader->Error().c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace skyloop
