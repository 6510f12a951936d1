// Recovery: the journals that sessions which were killed, crashed or lost power left behind, each
// turned into a complete replay of every frame that reached the disk.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/output_path.h"
#include "app/replay.h"
#include "app/replay_lines.h"
#include "app/replay_reading.h"

namespace skyloop {
namespace fs = std::filesystem;
using namespace replay_format;

namespace {

// Every line of `r` to `fd`, with the steps split as the live writer splits them, and the end line.
bool WriteReplayLines(int fd, const Replay& r) {
  // The same start value as in ReplayWriter::Open and ReplayReader, so that the checksum in the
  // end line comes out equal when the lines are read back.
  uint64_t check = 0xcbf29ce484222325ull;
  std::string buf;
  // The checksum takes in each line with its newline, from the header on, as the text is queued.
  // Emptying `buf` later therefore does not disturb it.
  auto line = [&](const std::string& text) {
    buf += text;
    buf += '\n';
    check = Fnv(check, text.data(), text.size());
    check = Fnv(check, "\n", 1);
  };
  auto spill = [&] {
    const bool ok = WriteAll(fd, buf.data(), buf.size());
    buf.clear();
    return ok;
  };
  line(HeaderLine(r.header));
  uint64_t from = 0;
  // Writes the steps not yet written, up to but not including frame `upTo`. It reads `r.steps`
  // without a bounds check, so a session with variable steps needs at least `r.frames` of them.
  auto steps = [&](uint64_t upTo) {
    while (!r.header.fixedStep && from < upTo) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(upTo - from, kStepsPerLine));
      line(StepsLine(from, r.steps.data() + from, n));
      from += n;
    }
  };
  // The events, answers and loads, each kind in its order, merged by frame.
  size_t ev = 0, fa = 0, lo = 0;
  for (;;) {
    // UINT64_MAX stands for a list that is used up. On the same frame an event goes before an
    // answer and an answer before a load. With an event and a load at 7 and an answer at 9, steps
    // 0 to 6 come first, then the event, the load, steps 7 and 8, and the answer.
    const uint64_t fe = ev < r.events.size() ? r.events[ev].frame : UINT64_MAX;
    const uint64_t ff = fa < r.facts.size() ? r.facts[fa].frame : UINT64_MAX;
    const uint64_t fl = lo < r.loads.size() ? r.loads[lo].frame : UINT64_MAX;
    const uint64_t f = std::min({fe, ff, fl});
    if (f == UINT64_MAX) break;
    steps(f);
    if (fe == f) line(EventLine(r.events[ev++]));
    else if (ff == f) line(FactLine(f, r.facts[fa].kind, r.facts[fa].value)), ++fa;
    else line(LoadLine(f, r.loads[lo++].scene));
    if (buf.size() > (1u << 16) && !spill()) return false;
  }
  steps(r.frames);
  // Two readings belong to a frame, and readings past the last kept frame are dropped: 10 values
  // with 4 frames give min(5, 4) * 2 = 8.
  const uint64_t readings = std::min<uint64_t>(r.audioClock.size() / 2, r.frames) * 2;
  for (uint64_t a = 0; a < readings;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(readings - a, 2 * kStepsPerLine));
    std::vector<uint64_t> inc(n);
    // Each reading is stored as its increase over the one before, across line borders too: 100,
    // 150, 150 becomes 100, 50, 0.
    for (size_t i = 0; i < n; ++i) inc[i] = r.audioClock[a + i] - (a + i == 0 ? 0 : r.audioClock[a + i - 1]);
    line(AudioLine(a / 2, inc.data(), n));
    a += n;
  }
  for (size_t a = 0; a < r.commandsTaken.size();) {
    const size_t n = std::min(r.commandsTaken.size() - a, 2 * kStepsPerLine);
    std::vector<uint64_t> inc(n);
    // Samples and counts alternate, so each value is compared with the one two places back: 480,
    // 2, 960, 5 becomes 480, 2, 480, 3.
    for (size_t i = 0; i < n; ++i) inc[i] = r.commandsTaken[a + i] - (a + i < 2 ? 0 : r.commandsTaken[a + i - 2]);
    line(TakenLine(0, inc.data(), n));
    a += n;
  }
  // Added without `line`, because the end line carries the checksum of everything before it and
  // cannot be part of it.
  buf += EndLine(r.frames, check) + "\n";
  return spill();
}

// `<anything>.<pid>-<8 hex digits>.part`: the name CreateBeside gives a journal.
bool IsJournalName(const std::string& name) {
  const std::string suffix = ".part";
  // Besides the suffix, the shortest name has 12 characters: one of any kind, a dot, one digit, a
  // dash and 8 hex digits.
  if (name.size() < suffix.size() + 12 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dash = stem.rfind('-');
  // Searched backwards from the dash, so dots in the target's own name do no harm: in
  // `a.b.replay.4711-0a1b2c3d.part` it finds the one before 4711.
  const size_t dot = stem.rfind('.', dash == std::string::npos ? std::string::npos : dash);
  if (dash == std::string::npos || dot == std::string::npos || stem.size() - dash - 1 != 8 || dash - dot - 1 < 1)
    return false;
  for (size_t i = dot + 1; i < dash; ++i)
    if (!std::isdigit(static_cast<unsigned char>(stem[i]))) return false;
  for (size_t i = dash + 1; i < stem.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return false;
  return dot > 0;
}

// Reads a journal's lines into `r` up to the first that is damaged or was being written when the
// session stopped; `stopped` says where a damaged one starts.
void ReadJournal(int fd, ReplayReader& r, bool& headerRead, std::string& stopped) {
  LineReader lines(fd);
  std::string text, what;
  bool terminated = true;
  for (;;) {
    const LineReader::Result got = lines.Next(text, terminated);
    if (got != LineReader::Result::Line) {
      // This line never reached r.Line(), so its number is one past lineNo. A damaged line further
      // down has already been counted.
      if (got != LineReader::Result::End) stopped = "it is damaged from line " + std::to_string(r.lineNo + 1) + " on";
      break;
    }
    // Dropped even if it would parse, and `stopped` stays empty, since a cut last line is normal
    // for a killed session and no damage.
    if (!terminated) break;  // the line being written when the session stopped
    const ReplayReader::Verdict v = r.Line(text, what);
    if (v == ReplayReader::Verdict::Ok && r.lineNo == 1) headerRead = true;
    if (v != ReplayReader::Verdict::Ok || r.ended) {
      if (!r.ended) stopped = "it is damaged from line " + std::to_string(r.lineNo) + " on (" + what + ")";
      break;
    }
  }
}

// Writes `rep` as a new replay in `dir`, named after the journal's last write (`lastWrite`: when the
// session stopped). Its path, or "" with `error` set.
std::string WriteRecovered(const fs::path& dir, const Replay& rep, time_t lastWrite, std::string& error) {
  char stamp[32] = "unknown";
  struct tm tm {};
  if (localtime_r(&lastWrite, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::vector<std::string> names;
  // Up to 99 names, the plain one and then -2 to -99, because several journals can have been last
  // written within the same second.
  names.push_back((dir / ("recovered-" + std::string(stamp) + ".replay")).string());
  for (int i = 2; i <= 99; ++i)
    names.push_back((dir / ("recovered-" + std::string(stamp) + "-" + std::to_string(i) + ".replay")).string());
  std::string temp;
  // The suffix is not `.part`, so a recovery that is itself interrupted leaves nothing that
  // IsJournalName would accept.
  const int out = CreateBeside((dir / "recovered").string(), ".tmp", temp, error);
  if (out < 0) return {};
  if (!WriteReplayLines(out, rep)) {
    // Taken before close and unlink, which may change errno.
    error = std::strerror(errno);
    ::close(out);
    ::unlink(temp.c_str());
    return {};
  }
  return CommitUnique(out, temp, names, error);
}

// An empty `message` means there is nothing to report, which happens only for a journal that is
// still locked. The descriptor stays open until the journal has been renamed or unlinked, because
// closing it gives up the lock.
RecoveredReplay RecoverOne(const fs::path& journal) {
  RecoveredReplay res;
  res.journal = journal.string();
  std::string why;
  const int fd = OpenRegularForReading(res.journal, O_NOFOLLOW, why);
  if (fd < 0) {
    res.warning = true;
    res.message = "cannot read the journal " + res.journal + " of an interrupted session: " + why;
    return res;
  }
  // ReplayWriter::Open takes the same lock, and the system releases it when the process ends,
  // however it ends. LOCK_NB makes this return at once instead of waiting for a running session.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its session still runs
    ::close(fd);
    return res;
  }
  struct stat st {};
  ::fstat(fd, &st);
  if (st.st_size == 0) {  // cut off before its header reached the disk
    ::unlink(res.journal.c_str());
    ::close(fd);
    res.message = "the journal " + res.journal + " of an interrupted session held no complete frame; it was removed";
    return res;
  }
  ReplayReader r;
  std::string stopped;
  bool headerRead = false;
  ReadJournal(fd, r, headerRead, stopped);
  // The new suffix keeps the file out of the next search for journals. If the rename fails, the
  // message leaves out the new name and the journal is tried again at the next start.
  const auto damagedJournal = [&](const std::string& reason) {
    const std::string aside = res.journal + ".damaged";
    std::error_code ec;
    fs::rename(journal, aside, ec);
    ::close(fd);
    res.warning = true;
    res.message = "the journal " + res.journal + " of an interrupted session cannot be recovered (" + reason + ")" +
                  (ec ? std::string() : "; it was kept as " + aside);
    return res;
  };
  if (!headerRead && r.lineNo > 0) return damagedJournal("its first line is not the header of a replay this skyloop reads");
  Replay& rep = r.out;
  // Without an end line, the frame count is what the journal proves: the last progress line in a
  // fixed-step session, otherwise the number of steps. Input at or past that count belongs to a
  // frame that was not completed and is cut from the back of each list. With a last mark of 300,
  // an event at frame 312 goes.
  if (!headerRead) rep.frames = 0;  // cut off within its header
  else if (!r.ended) rep.frames = rep.header.fixedStep ? r.mark : rep.steps.size();
  while (!rep.events.empty() && rep.events.back().frame >= rep.frames) rep.events.pop_back();
  while (!rep.loads.empty() && rep.loads.back().frame >= rep.frames) rep.loads.pop_back();
  while (!rep.facts.empty() && rep.facts.back().frame >= rep.frames) rep.facts.pop_back();
  if (rep.frames == 0) {
    ::unlink(res.journal.c_str());
    ::close(fd);
    res.message = "the journal " + res.journal + " of an interrupted session held no complete frame; it was removed";
    return res;
  }
  std::string error;
  res.path = WriteRecovered(journal.parent_path(), rep, st.st_mtime, error);
  // The journal is still in place here and is unlinked only once the replay has a path, so a full
  // disk, for example, costs nothing but another try at the next start.
  if (res.path.empty()) {
    ::close(fd);
    res.warning = true;
    res.message = "cannot recover the journal " + res.journal + ": " + error;
    return res;
  }
  ::unlink(res.journal.c_str());
  ::close(fd);
  res.frames = rep.frames;
  if (rep.header.fixedStep) {
    res.seconds = static_cast<double>(rep.frames) * rep.header.step;
  } else {
    for (double s : rep.steps) res.seconds += s;
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", res.seconds);
  // A journal damaged partway still counts as recovered: `warning` stays false, and `stopped` adds
  // where the damage begins.
  res.message = "recovered the replay of an interrupted session as " + res.path + ": " + std::to_string(rep.frames) +
                " frames, " + secs + " s" + (r.ended ? "" : " (all that reached the disk)") +
                (stopped.empty() ? "" : "; " + stopped);
  return res;
}

}  // namespace

std::vector<RecoveredReplay> RecoverReplays(const std::string& dir) {
  std::vector<RecoveredReplay> out;
  std::error_code ec;
  std::vector<fs::path> journals;
  // The names are collected before any journal is handled, because RecoverOne creates, renames and
  // removes files in this same folder. A folder that cannot be read ends the loop and yields no
  // journals.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // is_regular_file follows links, so links need a test of their own.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    if (IsJournalName(it->path().filename().string())) journals.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the order of recovery, and so of the reports,
  // repeatable.
  std::sort(journals.begin(), journals.end());
  for (const auto& j : journals) {
    RecoveredReplay r = RecoverOne(j);
    if (!r.message.empty()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace skyloop
