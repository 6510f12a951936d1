// Writing a replay as the session runs: the journal beside the target, its checkpoints and
// background syncs, and the end that puts the complete replay in place (see ReplayWriter).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/output_path.h"
#include "app/replay.h"
#include "platform/log.h"
#include "platform/output_failure.h"
#include "app/replay_lines.h"
#include "app/replay_reading.h"

namespace skyloop {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace replay_format;

namespace {

// True when `path` is a regular file whose last line is an end line: a complete replay, worth keeping
// as the previous one. (The checksum is checked when it is played.)
bool LooksComplete(const std::string& path) {
  std::string why;
  const int fd = OpenRegularForReading(path, O_NOFOLLOW, why);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  const off_t size = st.st_size;
  const off_t from = size > 4096 ? size - 4096 : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  const ssize_t n = ::pread(fd, tail.data(), tail.size(), from);
  ::close(fd);
  if (n != static_cast<ssize_t>(tail.size()) || tail.empty() || tail.back() != '\n') return false;
  tail.pop_back();
  const size_t nl = tail.rfind('\n');
  const json j = json::parse(nl == std::string::npos ? tail : tail.substr(nl + 1), nullptr, false);
  return j.is_object() && j.contains("end") && j.contains("check");
}

}  // namespace

ReplayWriter::~ReplayWriter() {
  if (!file_) return;
  StopSyncer();
  std::fclose(file_);  // the journal stays, for recovery
  file_ = nullptr;
}

bool ReplayWriter::Open(const std::string& path, const ReplayHeader& h, std::string& error) {
  if (file_) {
    error = "a replay is already being written";
    return false;
  }
  const OutputTarget t = ResolveOutput(path);
  int fd = -1;
  inPlace_ = false;
  switch (t.kind) {
    case OutputTarget::Kind::Folder:
      error = path + " is a folder, not a file";
      return false;
    case OutputTarget::Kind::Unusable:
      error = path + " cannot be written: " + t.error;
      return false;
    case OutputTarget::Kind::Fifo:
      fd = OpenFifoForWriting(t.path);
      if (fd < 0) {
        error = errno == ENXIO ? path + " is a FIFO that nothing reads" : path + ": " + std::strerror(errno);
        return false;
      }
      inPlace_ = true;
      writingTo_ = t.path;
      break;
    case OutputTarget::Kind::Device:
      fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
      }
      inPlace_ = true;
      writingTo_ = t.path;
      break;
    case OutputTarget::Kind::Missing:
    case OutputTarget::Kind::File: {
      std::error_code ec;
      const fs::path parent = fs::path(t.path).parent_path();
      if (!parent.empty()) fs::create_directories(parent, ec);
      fd = CreateBeside(t.path, ".part", writingTo_, error);
      if (fd < 0) return false;
      // Held while the session runs: recovery takes only journals whose lock is free.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot lock " + writingTo_ + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(writingTo_.c_str());
        return false;
      }
      break;
    }
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  target_ = t.path;
  error_.clear();
  check_ = 0xcbf29ce484222325ull;
  bytes_ = 0;
  fixed_ = h.fixedStep;
  frames_ = markedFrames_ = stepsFrom_ = lastEventFrame_ = 0;
  anyEvent_ = false;
  steps_.clear();
  steps_.reserve(kStepsPerLine);
  Line(HeaderLine(h));
  if (std::fflush(file_) != 0) Fail(errno);
  lastCheckpoint_ = clock_();
#ifdef __EMSCRIPTEN__
  // The browser has no threads, and its files live in memory until the page stores them: nothing to sync.
  (void)fd;
#else
  if (!inPlace_) {
    syncStop_ = syncWanted_ = false;
    syncer_ = std::thread([this, fd] {
      std::unique_lock<std::mutex> lock(syncMutex_);
      for (;;) {
        syncWake_.wait(lock, [this] { return syncWanted_ || syncStop_; });
        if (syncStop_) return;
        syncWanted_ = false;
        lock.unlock();
        ::fdatasync(fd);
        lock.lock();
      }
    });
  }
#endif
  return true;
}

void ReplayWriter::Fail(int err) {
  if (!error_.empty()) return;
  error_ = std::strerror(err ? err : EIO);
  // Said at once, in the log, on the terminal and in the window, not only when the session ends.
  sky::ReportOutputFailure(
      sky::OutputFailureText("the replay", target_.empty() ? writingTo_ : target_, err, "this session goes on, but its replay will not be kept"));
}

void ReplayWriter::Line(const std::string& text) {
  if (!file_ || !error_.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF) {
    Fail(errno);
    return;
  }
  check_ = Fnv(check_, text.data(), text.size());
  check_ = Fnv(check_, "\n", 1);
  bytes_ += text.size() + 1;
}

void ReplayWriter::Event(const ReplayEvent& e) {
  if (!file_) return;
  FlushSteps();  // steps before this event's frame go first, so the file reads in frame order
  Line(EventLine(e));
  lastEventFrame_ = e.frame;
  anyEvent_ = true;
}

void ReplayWriter::Step(uint64_t frame, double step) {
  if (!file_) return;
  frames_ = frame + 1;
  if (!fixed_) {
    if (steps_.empty()) stepsFrom_ = frame;
    steps_.push_back(step);
    if (steps_.size() >= kStepsPerLine) FlushSteps();
  }
  const auto now = clock_();
  if (now - lastCheckpoint_ >= std::chrono::milliseconds(500)) {
    lastCheckpoint_ = now;
    Checkpoint();
  }
}

void ReplayWriter::FlushSteps() {
  if (!steps_.empty()) {
    Line(StepsLine(stepsFrom_, steps_.data(), steps_.size()));
    steps_.clear();
  }
  if (!audio_.empty()) {
    Line(AudioLine(audioFrom_, audio_.data(), audio_.size()));
    audio_.clear();
  }
  if (!taken_.empty()) {
    Line(TakenLine(takenFrom_, taken_.data(), taken_.size()));
    taken_.clear();
  }
}

void ReplayWriter::AudioClock(uint64_t frame, uint64_t before, uint64_t heard) {
  if (!file_ || frame != audioFrames_) return;  // once a frame, in order
  if (audio_.empty()) audioFrom_ = frame;
  for (const uint64_t samples : {before, heard}) {
    audio_.push_back(samples >= audioLast_ ? samples - audioLast_ : 0);
    audioLast_ = std::max(audioLast_, samples);
  }
  ++audioFrames_;
  if (audio_.size() >= 2 * kStepsPerLine) FlushSteps();
}

void ReplayWriter::CommandsTaken(uint64_t frame, const std::vector<uint64_t>& pairs) {
  if (!file_) return;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    // Blocks in order, each with more commands than the one before: anything else is not kept.
    const bool first = takenSample_ == 0 && takenCount_ == 0;
    if (pairs[i + 1] <= takenCount_ || (!first && pairs[i] <= takenSample_)) continue;
    if (taken_.empty()) takenFrom_ = frame;
    taken_.push_back(pairs[i] - takenSample_);
    taken_.push_back(pairs[i + 1] - takenCount_);
    takenSample_ = pairs[i];
    takenCount_ = pairs[i + 1];
  }
  if (taken_.size() >= 2 * kStepsPerLine) FlushSteps();
}

// Everything recorded so far reaches the file: the steps, or in a fixed-step session a progress line,
// so that a journal read after a crash knows how many frames it holds.
void ReplayWriter::Checkpoint() {
  FlushSteps();
  if (fixed_ && frames_ > markedFrames_) {
    Line(MarkLine(frames_));
    markedFrames_ = frames_;
  }
  if (std::fflush(file_) != 0) Fail(errno);
  if (inPlace_) return;
  {
    std::lock_guard<std::mutex> lock(syncMutex_);
    syncWanted_ = true;
  }
  syncWake_.notify_one();
}

void ReplayWriter::StopSyncer() {
  if (!syncer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(syncMutex_);
    syncStop_ = true;
  }
  syncWake_.notify_one();
  syncer_.join();
}

// ---- what the world outside told the session (version 2) ---------------------------------------

void ReplayWriter::Load(uint64_t frame, const std::string& scene) {
  if (!file_) return;
  FlushSteps();
  Line(LoadLine(frame, scene));
}

void ReplayWriter::Fact(uint64_t frame, const std::string& kind, const std::string& value) {
  if (!file_) return;
  FlushSteps();
  Line(FactLine(frame, kind, value));
}

bool ReplayWriter::Close(const std::string& rotateTo, std::string& error) {
  if (!file_) {
    error = "no replay is being recorded";
    return false;
  }
  FlushSteps();
  Line(EndLine(frames_, check_));
  if (std::fflush(file_) != 0) Fail(errno);
  if (!inPlace_) {
    StopSyncer();
    if (error_.empty() && ::fdatasync(fileno(file_)) != 0) Fail(errno);
  }
  if (inPlace_) {
    if (std::fclose(file_) != 0) Fail(errno);
    file_ = nullptr;
    if (!error_.empty()) error = "cannot write the replay " + target_ + ": " + error_;
    return error_.empty();
  }
  bool ok = error_.empty();
  if (!ok) error = "cannot write the replay " + target_ + ": " + error_ + " (what was written is kept in " + writingTo_ + ")";
  if (ok) {
    // One finishing copy at a time moves files in this folder.
    fs::path folder = fs::path(target_).parent_path();
    if (folder.empty()) folder = ".";
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      for (int i = 0; i < 500 && ::flock(dfd, LOCK_EX | LOCK_NB) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!rotateTo.empty() && LooksComplete(target_) && std::rename(target_.c_str(), rotateTo.c_str()) != 0) {
      ok = false;
      error = "cannot move " + target_ + " to " + rotateTo + ": " + std::strerror(errno) + " (this session is kept in " +
              writingTo_ + ")";
    }
    if (ok && std::rename(writingTo_.c_str(), target_.c_str()) != 0) {
      ok = false;
      error = "cannot write the replay " + target_ + ": " + std::strerror(errno) + " (this session is kept in " +
              writingTo_ + ")";
    }
    if (ok) SyncFolderOf(target_);
    if (dfd >= 0) ::close(dfd);  // releases the lock
  }
  std::fclose(file_);  // releases the journal's lock; a journal that failed is recovered at the next start
  file_ = nullptr;
  return ok;
}

}  // namespace skyloop
