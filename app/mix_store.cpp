/*
 * Stores recorded sessions in one folder, where a .replay file is what makes a mix and the .json
 * notes and .png picture with the same stem are optional extras. Write puts the extras down before
 * the replay and Remove takes the replay away first, so a stop between steps leaves orphans for
 * RemoveLeftovers, not a listed mix. Scan, Count and IdsOldestFirst share one file filter, and
 * Scan fills gaps in the notes from the replay or its file time. The content hash is the one thing
 * remembered between calls; Scan sets it without a lock, so scans of one store must not overlap.
 */
#include "app/mix_store.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/output_path.h"
#include "engine/gfx/png_io.h"
#include "platform/input_file.h"

namespace skyloop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kMetaFormat = "skyloop-mix";
constexpr int kMetaVersion = 1;
constexpr uint64_t kMaxThumbnailPixels = 1024 * 1024;
// The cap on notes read from disk, in ReadMeta and RemoveLeftovers alike: 65536 bytes.
constexpr uintmax_t kMaxMetaBytes = 64 * 1024;

// Decides what counts as a mix for Scan, Count and IdsOldestFirst, so their answers agree. Names
// starting with a dot are skipped, and an error while asking for the file type counts as "no".
bool IsReplayFile(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_regular_file(ec) && e.path().extension() == ".replay" && !e.path().stem().empty() &&
         e.path().filename().string()[0] != '.';
}

// Returns 0 when the time cannot be read; callers treat a date of 0 as unknown.
int64_t ModifiedUnix(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  // The file clock may count from another epoch than the system clock, so only its distance from
  // now is used: a file written 90 seconds ago gives -90 s, which is added to the system time.
  const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(t - fs::file_time_type::clock::now() +
                                                                      std::chrono::system_clock::now());
  return sys.time_since_epoch().count();
}

// Byte length of the first `n` characters of UTF-8 text.
size_t FirstCharactersBytes(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < n; ++chars) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx). "é" is C3 A9, so i
    // moves by 2 for one character and a cut at i never splits it.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// The notes are an output like any other: a symlink is followed and its target written (the link
// stays); anything but a regular file in their place is left alone.
bool WriteNotesFile(const std::string& path, const std::string& text, std::string& error) {
  const OutputTarget t = ResolveOutput(path);
  if (t.kind != OutputTarget::Kind::File && t.kind != OutputTarget::Kind::Missing) {
    error = path + (t.kind == OutputTarget::Kind::Unusable ? " cannot be written: " + t.error
                                                            : " is not a regular file: it was left as it is");
    return false;
  }
  // The text goes to a temporary file first, so a failed write leaves the old notes as they were.
  std::string temp;
  const int fd = CreateBeside(t.path, ".tmp", temp, error);
  if (fd < 0) {
    error = WriteProblem(t.path, errno);
    return false;
  }
  if (!WriteAll(fd, text.data(), text.size())) {
    // Saved first, because close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    error = WriteProblem(t.path, err);
    return false;
  }
  if (!CommitBeside(fd, temp, t.path, error)) {
    if (errno == ENOSPC || errno == EDQUOT) error = WriteProblem(t.path, errno);
    return false;
  }
  return true;
}

// A name CreateBeside made: "<target>.<pid>-<8 hex digits>.tmp". Returns the pid, or 0.
long TemporaryOwner(const std::string& name) {
  // The shortest name that can pass has 12 characters before the suffix: one of the target, a dot,
  // one digit, a dash and 8 hex digits, as in "a.1-0123abcd.tmp".
  const std::string suffix = ".tmp";
  if (name.size() < suffix.size() + 12 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const size_t end = name.size() - suffix.size();
  // Counted back from the suffix: 8 hex digits and the dash. In "a.1-0123abcd.tmp" end is 12 and
  // dash is 3.
  const size_t dash = end - 9;
  if (name[dash] != '-') return 0;
  for (size_t i = dash + 1; i < end; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
  // The last dot before the dash starts the pid, so dots within the target's own name do no harm.
  // A dot right before the dash means there are no digits.
  const size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || dot + 1 == dash) return 0;
  long pid = 0;
  for (size_t i = dot + 1; i < dash; ++i) {
    // The bound is tested before the multiplication, so pid ends at 1000000009 at most and fits a
    // 32-bit pid_t in ProcessIsGone.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH means gone: EPERM
// comes from a living process of another user, whose files must stay.
bool ProcessIsGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

// A variable that is set but empty counts as unset. The empty result makes the folder walks return
// nothing.
std::string MixesFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data && *data) return (fs::path(data) / "skyloop" / "mixes").string();
  if (home && *home) return (fs::path(home) / ".local" / "share" / "skyloop" / "mixes").string();
  return {};
}

MixStore::MixStore(std::string folder, std::string contentDir)
    : folder_(std::move(folder)), contentDir_(std::move(contentDir)) {}

std::string MixStore::LocalText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// An empty result means that nothing printable was left; Rename refuses it and Scan falls back to
// the id.
std::string MixStore::CleanName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be dropped as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;  // tabs, newlines, escapes: a name is one plain line
    out += c;
  }
  const auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  out = out.substr(b, out.find_last_not_of(' ') - b + 1);
  // The limit counts characters, not bytes: 48 two-byte letters keep all their 96 bytes.
  out.resize(FirstCharactersBytes(out, kMaxName));
  return out;
}

bool ReadMixNotes(const std::string& text, MixMeta& out, std::string* problem) {
  std::string why;
  // Nesting is checked on the raw text, before the parser builds anything from it.
  if (!sky::CheckJsonNesting(text, sky::kMaxJsonDepth, why)) {
    if (problem) *problem = why;
    return false;
  }
  // With exceptions off, a syntax error comes back as a discarded value instead of being thrown.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (problem) *problem = j.is_discarded() ? "not JSON" : "not a JSON object";
    return false;
  }
  const auto format = j.find("format");
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (format == j.end() || !format->is_string() || format->get_ref<const std::string&>() != kMetaFormat) {
    if (problem) *problem = "\"format\" is not \"" + std::string(kMetaFormat) + "\"";
    return false;
  }
  // Each field on its own: a damaged one costs that field, never the mix (nor the program).
  std::string bad;
  // Collects the complaints in one line, such as "start: out of range; seconds: not a number".
  // They do not make the function return false.
  auto wrong = [&](const char* key, const char* what) {
    bad += (bad.empty() ? "" : "; ") + std::string(key) + ": " + what;
  };
  // Works on a copy that starts from the caller's values: missing or damaged fields keep those.
  MixMeta m = out;
  if (auto it = j.find("name"); it != j.end()) {
    if (it->is_string())
      m.name = it->get<std::string>();
    else
      wrong("name", "not a string");
  }
  // The parser holds negative whole numbers as signed and the others as unsigned, and
  // is_number_integer is true for both. The second branch therefore excludes unsigned values,
  // which would turn negative in an int64_t from 2^63 on. With lo = 0, -1 is "out of range" and
  // 1.5 is "not a whole number".
  auto integer = [&](const char* key, auto& into, int64_t lo, int64_t hi) {
    const auto it = j.find(key);
    if (it == j.end()) return;
    // A whole number only: 1.5 or 1e300 is no frame count, -1 no unsigned one.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(hi))
      into = static_cast<std::decay_t<decltype(into)>>(it->get<uint64_t>());
    else if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= lo &&
             it->get<int64_t>() <= hi)
      into = static_cast<std::decay_t<decltype(into)>>(it->get<int64_t>());
    else
      wrong(key, it->is_number_integer() ? "out of range" : "not a whole number");
  };
  constexpr int64_t kFar = int64_t{1} << 53;  // beyond any date, frame count or start a session reaches
  integer("keptUnix", m.keptUnix, 0, kFar);
  integer("start", m.startFrame, 0, kFar);
  integer("frames", m.frames, 0, kFar);
  if (auto it = j.find("seconds"); it != j.end()) {
    if (!it->is_number())
      wrong("seconds", "not a number");
    else if (const double v = it->get<double>(); v >= 0 && v < 1e9)
      m.seconds = v;
    else
      wrong("seconds", "out of range");
  }
  if (auto it = j.find("compositions"); it != j.end()) {
    // The list is taken whole or not at all: ["A", 3] leaves m.compositions as it was, since names
    // are moved in only after each entry has proved to be a string.
    bool ok = it->is_array() && it->size() <= 1000;
    std::vector<std::string> names;
    if (ok)
      for (const json& c : *it) {
        if (!c.is_string()) {
          ok = false;
          break;
        }
        names.push_back(c.get<std::string>());
      }
    if (ok)
      m.compositions = std::move(names);
    else
      wrong("compositions", "not a list of names");
  }
  // Cleaned on reading too, since the file may have been edited by hand.
  m.name = MixStore::CleanName(m.name);
  out = std::move(m);
  if (problem) *problem = bad;
  return true;
}

// A used-up quota (EDQUOT) is told as a full disk, as the remedy is the same.
std::string WriteProblem(const std::string& path, int err) {
  if (err == ENOSPC || err == EDQUOT)
    return "the disk that holds " + fs::path(path).parent_path().string() + " is full: free some space, then try again";
  if (err == EACCES || err == EPERM || err == EROFS)
    return path + " cannot be written (" + std::strerror(err) + "): the folder needs to be writable";
  return path + ": " + std::strerror(err);
}

bool MixStore::ReadMeta(const std::string& id, MixMeta& out, std::string* problem) const {
  std::string text, why;
  if (!sky::ReadInputFile(MetaPath(id), kMaxMetaBytes, text, why)) {
    // Having no notes is normal for a replay copied in alone, so it leaves the problem empty. This
    // depends on the exact wording ReadInputFile gives for a missing file.
    if (problem) *problem = why == "no such file" ? "" : why;
    return false;
  }
  return ReadMixNotes(text, out, problem);
}

// "version", "kept" and "replay" are not read back by ReadMixNotes; the date it takes is keptUnix.
bool MixStore::WriteMeta(const std::string& id, const MixMeta& meta, std::string& error) const {
  json j;
  j["format"] = kMetaFormat;
  j["version"] = kMetaVersion;
  j["name"] = meta.name;
  j["kept"] = LocalText(meta.keptUnix);
  j["keptUnix"] = meta.keptUnix;
  j["seconds"] = meta.seconds;
  j["start"] = meta.startFrame;
  j["frames"] = meta.frames;
  j["compositions"] = meta.compositions;
  j["replay"] = id + ".replay";
  return WriteNotesFile(MetaPath(id), j.dump(1) + "\n", error);
}

std::vector<MixRecord> MixStore::Scan() {
  std::vector<MixRecord> out;
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return out;
  if (contentHash_.empty()) contentHash_ = ContentHash(contentDir_);
  // The error_code forms keep the walk from throwing; an error ends it and what was found so far
  // is returned.
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsReplayFile(*it)) continue;
    MixRecord r;
    r.id = it->path().stem().string();
    const bool hasMeta = ReadMeta(r.id, r.meta, &r.notesProblem);
    Replay replay;
    std::string error;
    // A replay that fails to load is still listed, with its reason, so that the player can see and
    // delete it.
    r.playable = LoadReplay(it->path().string(), contentDir_, replay, error, &contentHash_);
    if (!r.playable) {
      // The loader's line starts with the path: the list names the mix already.
      const std::string prefix = it->path().string() + ": ";
      r.problem = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
    }
    if (r.playable) {
      r.width = replay.header.width;
      r.height = replay.header.height;
    }
    if (!hasMeta || r.meta.keptUnix == 0) r.meta.keptUnix = ModifiedUnix(it->path());
    if (r.meta.name.empty()) r.meta.name = CleanName(r.id);
    if ((!hasMeta || r.meta.frames == 0) && r.playable) {
      // A replay on its own: its whole length.
      double seconds = 0;
      // With a fixed step the length is a product: 600 frames of 1/60 s make 10 seconds. Otherwise
      // the recorded steps are added up.
      if (replay.header.fixedStep)
        seconds = static_cast<double>(replay.frames) * replay.header.step;
      else
        for (double s : replay.steps) seconds += s;
      r.meta.seconds = seconds;
      r.meta.frames = replay.frames;
    }
    r.keptText = LocalText(r.meta.keptUnix);
    // A missing picture may leave an error in ec; the loop's increment sets ec afresh before it is
    // tested.
    r.hasThumbnail = fs::is_regular_file(ThumbnailPath(r.id), ec);
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const MixRecord& a, const MixRecord& b) {
    // Mixes kept in the same second are ordered by id, so "20250214-210559-2" comes before
    // "20250214-210559".
    if (a.meta.keptUnix != b.meta.keptUnix) return a.meta.keptUnix > b.meta.keptUnix;
    return a.id > b.id;
  });
  return out;
}

// Counts unplayable replays as well, since none is opened.
int MixStore::Count() const {
  int n = 0;
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return 0;
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    n += IsReplayFile(*it);
  return n;
}

std::vector<std::string> MixStore::IdsOldestFirst() const {
  std::vector<std::pair<int64_t, std::string>> all;
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return {};
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsReplayFile(*it)) continue;
    const std::string id = it->path().stem().string();
    MixMeta m;
    // The same date rule as in Scan, so both agree on which mix is oldest. If the file time cannot
    // be read either, the date stays 0 and the mix sorts first.
    if (!ReadMeta(id, m) || m.keptUnix == 0) m.keptUnix = ModifiedUnix(it->path());
    all.emplace_back(m.keptUnix, id);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> ids;
  ids.reserve(all.size());
  for (auto& [t, id] : all) ids.push_back(std::move(id));
  return ids;
}

std::string MixStore::NewId(std::time_t when) const {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  std::string id = buf;
  std::error_code ec;
  // The notes are checked as well as the replay, because Write puts them down first: a mix half
  // written elsewhere already holds its id.
  for (int n = 2; fs::exists(ReplayPath(id), ec) || fs::exists(MetaPath(id), ec); ++n)
    id = std::string(buf) + "-" + std::to_string(n);
  return id;
}

// Takes over replay.fd: each early return closes it and sets it to -1, so the caller has nothing
// left to close. Once WriteReplaySnapshot is called, this function no longer touches it.
bool MixStore::Write(const std::string& id, ReplayWriter::SnapshotSource& replay, const MixMeta& meta,
                     const MixThumbnail* thumb, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    error = folder_ + ": " + ec.message();
    if (replay.fd >= 0) ::close(replay.fd);
    replay.fd = -1;
    return false;
  }
  // Removing a file that does not exist is no error, so this also serves a mix without a
  // thumbnail.
  auto undo = [&] {
    fs::remove(ThumbnailPath(id), ec);
    fs::remove(MetaPath(id), ec);
  };
  if (thumb && thumb->width > 0) {
    std::string temp, why;
    const int fd = CreateBeside(ThumbnailPath(id), ".tmp", temp, error);
    // Creating the file claimed a unique name; the encoder is given the path, so the descriptor is
    // not needed.
    if (fd >= 0) ::close(fd);
    // Cleared so that an old ENOSPC is not taken for the encoder's failure.
    errno = 0;
    if (fd < 0 || !sky::gfx::EncodePngFile(temp, thumb->width, thumb->height, thumb->rgba.data(),
                                           sky::gfx::RowOrder::TopFirst, &why)) {
      const int err = errno;
      error = err == ENOSPC || err == EDQUOT ? WriteProblem(ThumbnailPath(id), err)
              : fd < 0                       ? error
                                             : ThumbnailPath(id) + ": " + why;
      if (fd >= 0) fs::remove(temp, ec);
      if (replay.fd >= 0) ::close(replay.fd);
      replay.fd = -1;
      return false;
    }
    fs::rename(temp, ThumbnailPath(id), ec);
  }
  if (!WriteMeta(id, meta, error)) {
    undo();
    if (replay.fd >= 0) ::close(replay.fd);
    replay.fd = -1;
    return false;
  }
  if (!WriteReplaySnapshot(replay, ReplayPath(id), error)) {
    // The reason arrives as text only, so a full disk is recognised by the system's message for
    // ENOSPC and reworded for the player.
    if (error.find(std::strerror(ENOSPC)) != std::string::npos) error = WriteProblem(ReplayPath(id), ENOSPC);
    undo();
    return false;
  }
  return true;
}

std::vector<std::string> MixStore::RemoveLeftovers(double orphanSeconds) {
  std::vector<std::string> removed;
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return removed;
  const auto now = fs::file_time_type::clock::now();
  // A file whose time cannot be read counts as not old and stays. The lambda has its own
  // error_code, so the loop's ec is untouched.
  auto old = [&](const fs::path& p) {
    std::error_code e;
    const auto t = fs::last_write_time(p, e);
    return !e && std::chrono::duration<double>(now - t).count() > orphanSeconds;
  };
  // Collected first and deleted after the walk, so the folder does not change under the iterator.
  std::vector<fs::path> gone;
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    const std::string ext = p.extension().string();
    if (ext == ".tmp") {
      // Ours, of a process that is gone; or untagged (an older skyloop's) and old.
      const long pid = TemporaryOwner(name);
      // A tagged file is judged by its process alone, however old it is; age decides only for
      // names without a readable pid.
      if (pid > 0 ? ProcessIsGone(pid) : old(p)) gone.push_back(p);
    } else if ((ext == ".json" || ext == ".png") && !p.stem().empty() && name[0] != '.') {
      // Both conditions are needed: with the default of 600 seconds, notes without a replay stay
      // while they are 5 minutes old, as their replay may still be coming.
      if (fs::exists(fs::path(folder_) / (p.stem().string() + ".replay"), e) || !old(p)) continue;
      if (ext == ".json") {
        // Only a mix's notes: other JSON files are not ours to remove.
        MixMeta m;
        std::string text, why;
        if (!sky::ReadInputFile(p.string(), kMaxMetaBytes, text, why) || !ReadMixNotes(text, m, nullptr)) continue;
      }
      gone.push_back(p);
    }
  }
  for (const fs::path& p : gone) {
    std::error_code e;
    // Files that could not be removed are left out of the returned names.
    if (fs::remove(p, e)) removed.push_back(p.filename().string());
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

bool MixStore::Remove(const std::string& id, std::string& error) {
  std::error_code ec;
  // If the replay cannot be removed, the mix stays whole with its notes and picture. remove
  // returns false without an error when the file was not there, hence the two messages.
  if (!fs::remove(ReplayPath(id), ec) || ec) {
    error = ReplayPath(id) + ": " + (ec ? ec.message() : std::string("no such mix"));
    return false;
  }
  fs::remove(MetaPath(id), ec);
  fs::remove(ThumbnailPath(id), ec);
  return true;
}

bool MixStore::Rename(const std::string& id, const std::string& name, std::string& error) {
  const std::string clean = CleanName(name);
  std::error_code ec;
  if (clean.empty()) {
    error = "a mix needs a name";
    return false;
  }
  if (!fs::is_regular_file(ReplayPath(id), ec)) {
    error = ReplayPath(id) + ": no such mix";
    return false;
  }
  MixMeta meta;
  // Without usable notes, the replay's file time becomes the stored date. The frame count stays 0,
  // so Scan goes on working out the length from the replay.
  if (!ReadMeta(id, meta)) meta.keptUnix = ModifiedUnix(ReplayPath(id));
  meta.name = clean;
  return WriteMeta(id, meta, error);
}

// The pixel limit is handed to the decoder, and its reason for a failure is dropped: callers learn
// just true or false.
bool MixStore::ReadThumbnail(const std::string& id, MixThumbnail& out) const {
  std::string why;
  return sky::gfx::DecodePngFile(ThumbnailPath(id), out.rgba, &out.width, &out.height, &why, kMaxThumbnailPixels);
}

}  // namespace skyloop
