// Snapshots: a complete replay of the frames recorded so far, written while the recording goes on;
// taken on the main thread in a few microseconds, copied on any thread.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/output_path.h"
#include "app/replay.h"
#include "app/replay_lines.h"
#include "app/replay_reading.h"

namespace skyloop {
namespace fs = std::filesystem;
using namespace replay_format;

bool ReplayWriter::Snapshot(const std::string& path, std::string& error) {
  SnapshotSource source;
  return TakeSnapshot(source, error) && WriteReplaySnapshot(source, path, error);
}

// Fixes what the copy will hold: a descriptor, a byte count and a matching end line. It uses the
// writer's buffers without a lock, so it must run on the thread that records.
bool ReplayWriter::TakeSnapshot(SnapshotSource& out, std::string& error) {
  if (!file_) {
    error = "no replay is being recorded";
    return false;
  }
  if (inPlace_) {
    error = "the replay goes to " + writingTo_ + ", which cannot be read back";
    return false;
  }
  // The end line would otherwise give fewer frames than the input needs. With 10 frames done, an
  // event at frame 10 is refused until Step(10) raises the count to 11.
  if (anyEvent_ && lastEventFrame_ >= frames_) {
    error = "input was recorded for a frame that has not started; take the snapshot during or after a frame";
    return false;
  }
  // Both flushes come before `bytes_` and `check_` are read: this one turns the batched steps into
  // lines, and fflush makes them visible to another descriptor.
  FlushSteps();
  if (std::fflush(file_) != 0) Fail(errno);
  if (!error_.empty()) {
    error = "cannot write the replay " + writingTo_ + ": " + error_;
    return false;
  }
  std::string why;
  // A separate descriptor follows the file and not its name, so the copy still works if the writer
  // meanwhile closes the journal and renames it.
  out.fd = OpenRegularForReading(writingTo_, 0, why);
  if (out.fd < 0) {
    error = "cannot read the replay " + writingTo_ + ": " + why;
    return false;
  }
  // Lines recorded after this lie beyond `bytes` and are not copied. The end line goes only into
  // the copy, so the recording's own checksum is unchanged.
  out.bytes = bytes_;
  out.end = EndLine(frames_, check_) + "\n";
  return true;
}

bool WriteReplaySnapshot(ReplayWriter::SnapshotSource& source, const std::string& path, std::string& error) {
  // The descriptor now belongs to this function, which closes it on every path; a second call with
  // the same source finds -1.
  const int in = source.fd;
  source.fd = -1;
  if (in < 0) {
    error = "no replay to copy";
    return false;
  }
  const OutputTarget t = ResolveOutput(path);
  if (t.kind == OutputTarget::Kind::Folder || t.kind == OutputTarget::Kind::Unusable) {
    ::close(in);
    error = path + (t.kind == OutputTarget::Kind::Folder ? " is a folder, not a file" : " cannot be written: " + t.error);
    return false;
  }
  std::string temp;
  int out = -1;
  // Devices and FIFOs leave `temp` empty, which later selects the ending without a rename.
  if (t.kind == OutputTarget::Kind::Device) {
    out = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
  } else if (t.kind == OutputTarget::Kind::Fifo) {
    out = OpenFifoForWriting(t.path);
  } else {
    std::error_code ec;
    if (fs::path(t.path).has_parent_path()) fs::create_directories(fs::path(t.path).parent_path(), ec);
    out = CreateBeside(t.path, ".tmp", temp, error);
  }
  if (out < 0) {
    ::close(in);
    if (error.empty()) error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  std::string why;
  std::vector<char> buf(1 << 16);
  // pread keeps its own offset, and a short read just moves `at` by less. 150000 bytes take at
  // least three reads, of 65536, 65536 and 18928.
  for (uint64_t at = 0; ok && at < source.bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), source.bytes - at));
    const ssize_t n = ::pread(in, buf.data(), want, static_cast<off_t>(at));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ok = false;
      why = n == 0 ? "the journal is shorter than what was written" : std::strerror(errno);
      break;
    }
    if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) {
      ok = false;
      why = std::strerror(errno);
    }
    at += static_cast<uint64_t>(n);
  }
  ::close(in);
  // Written only after a full copy, so a partial one never gets an end line.
  if (ok && !WriteAll(out, source.end.data(), source.end.size())) {
    ok = false;
    why = std::strerror(errno);
  }
  if (temp.empty()) {  // a device or a FIFO, written in place
    // A write error may show up only at close; an earlier reason is kept.
    if (::close(out) != 0 && ok) {
      ok = false;
      why = std::strerror(errno);
    }
    if (!ok) error = "cannot write " + path + ": " + why;
    return ok;
  }
  if (!ok) {
    ::close(out);
    ::unlink(temp.c_str());
    error = "cannot write " + path + ": " + why;
    return false;
  }
  // Until here only `temp` was written, so a failed copy leaves an existing target as it was.
  return CommitBeside(out, temp, t.path, error);
}

}  // namespace skyloop
