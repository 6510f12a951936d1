/*
 * Records a session's input, frame steps and outside answers as JSON lines, and reads them back
 * for playing. ReplayWriter appends to a locked `.part` journal that Close renames to the target;
 * RecoverReplays turns a journal left behind into a replay. Loading and recovery push lines
 * through the same ReplayReader, whose running checksum must match the writer's, so both sides
 * have to hash the same bytes. A change to a line's format therefore touches its builder and
 * ReplayReader::Line together. AttachReplayWriter connects a runtime to the writer, and
 * ReplayPlayer feeds a loaded replay back by frame number.
 */
#include "app/replay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/output_path.h"
#include "platform/input_file.h"

namespace skyloop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFormat = "skyloop-replay";
constexpr size_t kStepsPerLine = 600;

// Takes the hash so far as `h`, so a text can be hashed in pieces: feeding "ab" and then "c" gives
// the same value as "abc". The reader and the writer rely on this when they add a line and then
// its newline.
uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* KindName(ReplayEvent::Kind k) {
  switch (k) {
    case ReplayEvent::Kind::Press: return "press";
    case ReplayEvent::Kind::Move: return "move";
    case ReplayEvent::Kind::Release: return "release";
    case ReplayEvent::Kind::Focus: return "focus";
  }
  return "?";
}

// The phrase files voices/voices.tsv lists ("sounds/<composition>/<file>.wav"); empty without a list.
std::set<std::string> GeneratedPhraseFiles(const std::string& contentDir) {
  std::set<std::string> files;
  std::ifstream list(fs::path(contentDir) / "voices/voices.tsv");
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t');
    if (a == std::string::npos || a == 0) continue;
    // A row is composition, tab, file and possibly more columns; `a` and `b` are the first two
    // tabs. The columns intro, hello and a third one give sounds/intro/hello.wav. Without a second
    // tab the file name runs to the end of the row.
    const size_t b = line.find('\t', a + 1);
    const std::string file = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (!file.empty()) files.insert("sounds/" + line.substr(0, a) + "/" + file + ".wav");
  }
  return files;
}

}  // namespace

// Hashes the names and bytes of the content files into one value, which a replay's header carries.
// Skipped are the files that a row of the phrase list stands for, and paths with a part that
// starts with a dot. The list itself is hashed like other files, so a changed row still changes
// the result.
std::string ContentHash(const std::string& contentDir) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path root(contentDir);
  const std::set<std::string> generated = GeneratedPhraseFiles(contentDir);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (generated.count(rel)) continue;  // hashed through its line of the phrase list
    if (!rel.empty() && (rel[0] == '.' || rel.find("/.") != std::string::npos)) continue;
    files.push_back(std::move(rel));
  }
  // Directory iteration has no fixed order and the hash depends on order, so without the sort the
  // same content could get different values.
  std::sort(files.begin(), files.end());
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<char> buf(1 << 16);
  for (const auto& rel : files) {
    // The extra byte is the string's terminating null. It separates name from content: without it,
    // file "ab" holding "c" and file "a" holding "bc" would feed the same bytes.
    h = Fnv(h, rel.data(), rel.size() + 1);
    std::ifstream in(root / rel, std::ios::binary);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      h = Fnv(h, buf.data(), static_cast<size_t>(in.gcount()));
    }
  }
  return "fnv1a64:" + Hex(h);
}

// ---- lines --------------------------------------------------------------------------------------

namespace {

std::string HeaderLine(const ReplayHeader& h) {
  json j;
  j["format"] = kFormat;
  j["version"] = h.version;
  j["scene"] = h.scene;
  j["seed"] = h.seed;
  j["size"] = {h.width, h.height};
  j["step"] = h.step;
  j["fixedStep"] = h.fixedStep;
  j["autoplay"] = h.autoplay;
  j["content"] = h.content;
  if (h.hasSettings) j["settings"] = h.settings;
  return j.dump();
}

std::string LoadLine(uint64_t frame, const std::string& scene) {
  json j;
  j["f"] = frame;
  j["load"] = scene;
  // The replace handler puts a substitute character for bytes that are not valid UTF-8; by default
  // dump would throw on them in the middle of a recording.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FactLine(uint64_t frame, const std::string& kind, const std::string& value) {
  json j;
  j["f"] = frame;
  j["fact"] = kind;
  j["value"] = value;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string EventLine(const ReplayEvent& e) {
  json j;
  j["f"] = e.frame;
  j["e"] = KindName(e.kind);
  if (e.kind == ReplayEvent::Kind::Focus) {
    j["value"] = e.focus;
  } else {
    j["x"] = e.x;
    j["y"] = e.y;
    j["touch"] = e.touch;
    j["id"] = e.id;
    if (e.kind == ReplayEvent::Kind::Press) j["object"] = e.object.empty() ? json(nullptr) : json(e.object);
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string StepsLine(uint64_t from, const double* steps, size_t n) {
  json j;
  j["f"] = from;
  // The library prints a double with enough digits to read back as the same value, so a played
  // frame gets exactly the recorded step.
  j["steps"] = std::vector<double>(steps, steps + n);
  return j.dump();
}

// A progress line of a fixed-step session: `frames` frames had run when it was written.
std::string MarkLine(uint64_t frames) {
  json j;
  j["frames"] = frames;
  return j.dump();
}

std::string EndLine(uint64_t frames, uint64_t check) {
  json j;
  j["end"] = true;
  j["frames"] = frames;
  j["check"] = Hex(check);
  return j.dump();
}

// Lines of a file descriptor, each at most kMaxReplayLineBytes, the whole at most kMaxReplayBytes.
class LineReader {
public:
  explicit LineReader(int fd) : fd_(fd) {}
  enum class Result { Line, End, TooLong, TooLarge, Error };
  /// The next line, without its '\n'; `terminated` says whether it had one.
  Result Next(std::string& line, bool& terminated) {
    line.clear();
    for (;;) {
      const size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        if (nl - pos_ > kMaxReplayLineBytes) return Result::TooLong;
        line.assign(buf_, pos_, nl - pos_);
        pos_ = nl + 1;
        terminated = true;
        return Result::Line;
      }
      // Checked before reading more, so a file without newlines fails after about one line limit
      // plus one chunk instead of filling memory.
      if (buf_.size() - pos_ > kMaxReplayLineBytes) return Result::TooLong;
      if (eof_) {
        if (pos_ >= buf_.size()) return Result::End;
        // Text after the last newline comes out once, with `terminated` false. LoadReplay takes
        // such a line like the others; RecoverOne drops it as half written.
        line.assign(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        terminated = false;
        return Result::Line;
      }
      buf_.erase(0, pos_);
      pos_ = 0;
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Result::Error;
      }
      if (n == 0) eof_ = true;
      total_ += static_cast<uint64_t>(n);
      if (total_ > kMaxReplayBytes) return Result::TooLarge;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  uint64_t total_ = 0;
};

// Reading, line by line: the one set of checks that loading and recovery share.
struct ReplayReader {
  // Filled line by line. After a refused line it still holds what the lines before it gave, which
  // is what recovery saves.
  Replay out;
  int lineNo = 0;
  uint64_t check = 0xcbf29ce484222325ull;
  bool ended = false;
  uint64_t lastEventFrame = 0;
  // Tells a real event at frame 0 from lastEventFrame's initial 0: a replay of 0 frames without
  // events must still pass the end line's checks.
  bool anyEvent = false;
  uint64_t mark = 0;  // the last progress line's frame count
  int version = 0;    // the header's version, when it is another one

  enum class Verdict { Ok, Damaged, NotAReplay, OtherVersion };

  // A value of the wrong kind or out of its range: the line is damaged.
  struct BadValue {
    std::string what;
  };
  // A value that is no number throws; one that is infinite or beyond `limit` gives false, so that
  // the caller can word the message itself.
  static bool Bounded(const json& v, double limit) {
    if (!v.is_number()) throw BadValue{"expected a number, found " + v.dump()};
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) <= limit;
  }
  // Refuses -1 and 1.0 alike: the parser marks just whole numbers without a sign as unsigned.
  static uint64_t Unsigned(const json& v) {
    if (!v.is_number_unsigned()) throw BadValue{"expected a whole number of 0 or more, found " + v.dump()};
    return v.get<uint64_t>();
  }
  static int64_t Integer(const json& v, int64_t lo, int64_t hi, const char* what) {
    if (!v.is_number_integer()) throw BadValue{std::string(what) + ": expected a whole number, found " + v.dump()};
    const bool inRange = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                                : v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
    if (!inRange)
      throw BadValue{std::string(what) + " " + v.dump() + " is out of range (" + std::to_string(lo) + " to " +
                     std::to_string(hi) + ")"};
    return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
  }
  double FixedSeconds(uint64_t frames) const { return static_cast<double>(frames) * out.header.step; }

  // Checks one line, stores it in `out` and then adds it to the checksum. The first line must be
  // the header; later ones are told apart by their keys. The end line is tested before the
  // progress line because both have "frames", and a progress line may have no other key. What fits
  // none of these is read as an event. JSON exceptions and BadValue both end as Damaged, with the
  // reason in `what`.
  Verdict Line(const std::string& text, std::string& what) {
    ++lineNo;
    if (ended) return what = "text after the end line", Verdict::Damaged;
    // Before the JSON reader, which recurses: replay lines are flat.
    if (!sky::CheckJsonNesting(text, sky::kMaxJsonDepth, what)) return Verdict::Damaged;
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return what = "not a JSON object", Verdict::Damaged;
    try {
      if (lineNo == 1) {
        if (j.value("format", std::string()) != kFormat) return Verdict::NotAReplay;
        // The version is judged before the other fields are read, so a header of another version
        // is reported as that and not as damage. `version` is kept for the message.
        version = static_cast<int>(Integer(j.at("version"), INT32_MIN, INT32_MAX, "the version"));
        if (version < kReplayOldestVersion || version > kReplayVersion) return Verdict::OtherVersion;
        auto& h = out.header;
        h.version = version;
        h.scene = j.at("scene").get<std::string>();
        h.seed = Unsigned(j.at("seed"));
        h.width = static_cast<int>(Integer(j.at("size").at(0), 16, 8192, "the screen width"));
        h.height = static_cast<int>(Integer(j.at("size").at(1), 16, 8192, "the screen height"));
        if (!Bounded(j.at("step"), kMaxStep)) return what = "the step is out of range", Verdict::Damaged;
        h.step = j.at("step").get<double>();
        h.fixedStep = j.at("fixedStep").get<bool>();
        h.autoplay = j.value("autoplay", false);
        h.content = j.at("content").get<std::string>();
        if (j.contains("settings")) {
          const json& st = j.at("settings");
          if (!st.is_object()) return what = "\"settings\" is not an object", Verdict::Damaged;
          for (const auto& [key, value] : st.items())
            h.settings[key] = static_cast<int>(Integer(value, INT32_MIN, INT32_MAX, "a setting"));
          h.hasSettings = true;
        }
        // Bounded has tested the size alone, so a negative step or one below kMinStep gets this
        // far.
        if (!(h.step >= kMinStep && h.step <= kMaxStep)) return what = "the step is out of range", Verdict::Damaged;
      } else if (j.contains("end")) {
        // The hash so far covers the lines above, so a changed, lost or added one shows here
        // before the frame count is believed.
        if (j.at("check").get<std::string>() != Hex(check)) return what = "checksum does not match", Verdict::Damaged;
        const uint64_t frames = Unsigned(j.at("frames"));
        // A replay of fixed steps has no step list to count, so its length is bounded by time as
        // well: 36000 frames at 1/60 s are 600 seconds.
        if (frames > kMaxReplayFrames || (out.header.fixedStep && FixedSeconds(frames) > kMaxRunSeconds))
          return what = "it claims " + std::to_string(frames) + " frames, more than a replay can hold", Verdict::Damaged;
        if (!out.header.fixedStep && out.steps.size() != frames)
          return what = "it holds " + std::to_string(out.steps.size()) + " frame steps for " + std::to_string(frames) +
                        " frames",
                 Verdict::Damaged;
        // Frames count from 0, so with 300 frames the last event may be at 299.
        if (anyEvent && lastEventFrame >= frames) return what = "an event after the last frame", Verdict::Damaged;
        if (mark > frames) return what = "fewer frames than a progress line said had run", Verdict::Damaged;
        if ((!out.loads.empty() && out.loads.back().frame >= frames) ||
            (!out.facts.empty() && out.facts.back().frame >= frames))
          return what = "a scene load or an answer after the last frame", Verdict::Damaged;
        out.frames = frames;
        ended = true;
        return Verdict::Ok;
      } else if (j.contains("steps")) {
        if (out.header.fixedStep) return what = "frame steps in a replay of fixed steps", Verdict::Damaged;
        // "f" is the frame of the list's first step and must equal the number of steps read so
        // far. After lines of 600 and 100 steps the next one has to say 700, so a lost line is
        // noticed at once.
        if (Unsigned(j.at("f")) != out.steps.size()) return what = "frame steps out of order", Verdict::Damaged;
        const json& steps = j.at("steps");
        if (!steps.is_array()) return what = "\"steps\" is not a list", Verdict::Damaged;
        if (out.steps.size() + steps.size() > kMaxReplayFrames)
          return what = "more frame steps than a replay can hold", Verdict::Damaged;
        for (const auto& s : steps) {
          if (!Bounded(s, 1.0) || s.get<double>() < 0) return what = "a frame step out of range", Verdict::Damaged;
          out.steps.push_back(s.get<double>());
        }
      } else if (j.contains("load") || j.contains("fact")) {
        // What the world outside told the session (version 2), each kind in frame order.
        const uint64_t frame = Unsigned(j.at("f"));
        if (frame >= kMaxReplayFrames) return what = "an answer after the last frame a replay can hold", Verdict::Damaged;
        if (out.loads.size() + out.facts.size() >= kMaxReplayEvents)
          return what = "more answers than a replay can hold", Verdict::Damaged;
        if (j.contains("load")) {
          if (!out.loads.empty() && frame < out.loads.back().frame) return what = "scene loads out of frame order", Verdict::Damaged;
          out.loads.push_back({frame, j.at("load").get<std::string>()});
        } else {
          if (!out.facts.empty() && frame < out.facts.back().frame) return what = "answers out of frame order", Verdict::Damaged;
          out.facts.push_back({frame, j.at("fact").get<std::string>(), j.at("value").get<std::string>()});
        }
      } else if (j.contains("frames") && j.size() == 1) {
        const uint64_t n = Unsigned(j.at("frames"));
        // A progress line says that frames 0 to n-1 had run. It may repeat the last count but not
        // fall below it, and an event written before it has to be at n-1 or earlier.
        if (n < mark || (anyEvent && lastEventFrame >= n)) return what = "a progress line out of order", Verdict::Damaged;
        if (n > kMaxReplayFrames || (out.header.fixedStep && FixedSeconds(n) > kMaxRunSeconds))
          return what = "more frames than a replay can hold", Verdict::Damaged;
        mark = n;
      } else {
        ReplayEvent e;
        e.frame = Unsigned(j.at("f"));
        if (e.frame < lastEventFrame) return what = "events out of frame order", Verdict::Damaged;
        if (e.frame >= kMaxReplayFrames) return what = "an event after the last frame a replay can hold", Verdict::Damaged;
        if (out.events.size() >= kMaxReplayEvents) return what = "more events than a replay can hold", Verdict::Damaged;
        const std::string kind = j.at("e").get<std::string>();
        if (kind == "focus") {
          e.kind = ReplayEvent::Kind::Focus;
          e.focus = j.at("value").get<bool>();
        } else {
          if (kind == "press") e.kind = ReplayEvent::Kind::Press;
          else if (kind == "move") e.kind = ReplayEvent::Kind::Move;
          else if (kind == "release") e.kind = ReplayEvent::Kind::Release;
          else return what = "unknown event \"" + kind + "\"", Verdict::Damaged;
          // Positions are screen pixels; far outside the screen is damage, not a tap.
          if (!Bounded(j.at("x"), 1e6) || !Bounded(j.at("y"), 1e6))
            return what = "a position out of range", Verdict::Damaged;
          e.x = j.at("x").get<float>();
          e.y = j.at("y").get<float>();
          e.touch = j.value("touch", false);
          e.id = j.contains("id") ? static_cast<int>(Integer(j.at("id"), INT32_MIN, INT32_MAX, "the finger number")) : 0;
          if (j.contains("object") && j["object"].is_string()) e.object = j["object"].get<std::string>();
        }
        lastEventFrame = e.frame;
        anyEvent = true;
        out.events.push_back(std::move(e));
      }
    } catch (const json::exception& ex) {
      what = ex.what();
      return Verdict::Damaged;
    } catch (const BadValue& bad) {
      what = bad.what;
      return Verdict::Damaged;
    }
    // Done last, so that just accepted lines count. The newline is hashed apart because LineReader
    // has cut it off, while the writer's checksum includes it.
    check = Fnv(check, text.data(), text.size());
    check = Fnv(check, "\n", 1);
    return Verdict::Ok;
  }
};

// Opens a replay to read: a regular file only (a FIFO cannot block the start, a device is no replay),
// of at most kMaxReplayBytes.
int OpenRegularForReading(const std::string& path, int extraFlags, std::string& why) {
  if (extraFlags & O_NOFOLLOW) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      why = "is a symbolic link";
      return -1;
    }
  }
  int64_t size = 0;
  const int fd = sky::OpenInputFile(path, why, &size);
  if (fd < 0) return -1;
  if (static_cast<uint64_t>(size) > kMaxReplayBytes) {
    why = "is larger than a replay can be (" + std::to_string(kMaxReplayBytes >> 20) + " MiB)";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every line of `r` to `fd`, with the steps split as the live writer splits them, and the end line.
bool WriteReplayLines(int fd, const Replay& r) {
  // Text is built in memory and written out once more than 64 KiB wait. Progress lines are left
  // out, as the end line gives the frame count. The checksum is computed afresh, because these
  // lines need not match the journal's.
  uint64_t check = 0xcbf29ce484222325ull;
  std::string buf;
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
  auto steps = [&](uint64_t upTo) {
    // Steps below `upTo` go out before the item of that frame. With 1500 frames and one event at
    // 700 the lines hold 600 and 100 steps, then the event, then 600 and 200 steps.
    while (!r.header.fixedStep && from < upTo) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(upTo - from, kStepsPerLine));
      line(StepsLine(from, r.steps.data() + from, n));
      from += n;
    }
  };
  // The events, answers and loads, each kind in its order, merged by frame.
  size_t ev = 0, fa = 0, lo = 0;
  for (;;) {
    // A finished list counts as UINT64_MAX, which no stored frame reaches, as the reader holds
    // frames under kMaxReplayFrames. On a tie the event goes first, then the answer, then the
    // load.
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
  buf += EndLine(r.frames, check) + "\n";
  return spill();
}

// True when `path` is a regular file whose last line is an end line: a complete replay, worth keeping
// as the previous one. (The checksum is checked when it is played.)
bool LooksComplete(const std::string& path) {
  std::string why;
  const int fd = OpenRegularForReading(path, O_NOFOLLOW, why);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  const off_t size = st.st_size;
  // The end line is short, so the last 4 KiB are enough to hold it. A longer last line is cut at
  // the front, will not parse as an object and counts as incomplete.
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

// ---- writing ------------------------------------------------------------------------------------

ReplayWriter::~ReplayWriter() {
  if (!file_) return;
  // The thread syncs the descriptor that fclose closes, so it has to be gone first.
  StopSyncer();
  std::fclose(file_);  // the journal stays, for recovery
  file_ = nullptr;
}

// Opens the output and writes the header. A FIFO or a device is written in place; a regular or
// missing file goes to a locked journal beside it, and the target stays untouched until Close. On
// failure file_ stays null, which makes Event, Step, Load and Fact do nothing.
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
  lastCheckpoint_ = std::chrono::steady_clock::now();
#ifdef __EMSCRIPTEN__
  // The browser has no threads, and its files live in memory until the page stores them: nothing to sync.
  (void)fd;
#else
  if (!inPlace_) {
    syncStop_ = syncWanted_ = false;
    // Syncs on its own thread so that a slow disk does not hold up a frame. Checkpoint sets
    // syncWanted_, and requests made during a running sync merge into one more. The lock is
    // released around fdatasync, or Checkpoint would wait for the disk after all. A stop wins over
    // a waiting request; Close does its own sync afterwards.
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
  // The first failure is kept, since later ones may just follow from it. An errno of 0 becomes
  // EIO, so that error_ does not carry a success message.
  if (error_.empty()) error_ = std::strerror(err ? err : EIO);
}

// The one way text enters the output, so file, checksum and byte count stay in step. After the
// first failure nothing more is added: lines after a gap would no longer match the checksum or the
// order the reader expects.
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
    // The list's first entry fixes the "f" of its line. The following ones are taken to be the
    // next frames without a gap, so Step has to be called for each frame in turn.
    if (steps_.empty()) stepsFrom_ = frame;
    steps_.push_back(step);
    if (steps_.size() >= kStepsPerLine) FlushSteps();
  }
  const auto now = std::chrono::steady_clock::now();
  // Between checkpoints steps wait in memory and lines in the stdio buffer, so a crash loses
  // roughly the last half second.
  if (now - lastCheckpoint_ >= std::chrono::milliseconds(500)) {
    lastCheckpoint_ = now;
    Checkpoint();
  }
}

void ReplayWriter::FlushSteps() {
  if (steps_.empty()) return;
  Line(StepsLine(stepsFrom_, steps_.data(), steps_.size()));
  steps_.clear();
}

// Everything recorded so far reaches the file: the steps, or in a fixed-step session a progress line,
// so that a journal read after a crash knows how many frames it holds.
void ReplayWriter::Checkpoint() {
  FlushSteps();
  if (fixed_ && frames_ > markedFrames_) {
    Line(MarkLine(frames_));
    markedFrames_ = frames_;
  }
  // fflush hands the text to the system, which is enough for it to outlive this process; the sync
  // thread then brings it to the disk, against a power cut. An output written in place has no such
  // thread to wake.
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

bool ReplayWriter::Snapshot(const std::string& path, std::string& error) {
  SnapshotSource source;
  return TakeSnapshot(source, error) && WriteReplaySnapshot(source, path, error);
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

// ---- a snapshot copied off the main thread -----------------------------------------------------

bool ReplayWriter::TakeSnapshot(SnapshotSource& out, std::string& error) {
  // Marks a point in the journal without copying it: a second descriptor, the byte count so far
  // and an end line made for exactly that prefix. Recording can go on, since lines appended later
  // lie past `bytes`. The caller then owns the descriptor and passes it to WriteReplaySnapshot,
  // which closes it.
  if (!file_) {
    error = "no replay is being recorded";
    return false;
  }
  if (inPlace_) {
    error = "the replay goes to " + writingTo_ + ", which cannot be read back";
    return false;
  }
  // The end line would claim too few frames for the event, say 300 frames and an event at 300, and
  // the reader refuses such a replay.
  if (anyEvent_ && lastEventFrame_ >= frames_) {
    error = "input was recorded for a frame that has not started; take the snapshot during or after a frame";
    return false;
  }
  // bytes_ counts text handed to stdio; without the flush below, the file could still be shorter
  // than that.
  FlushSteps();
  if (std::fflush(file_) != 0) Fail(errno);
  if (!error_.empty()) {
    error = "cannot write the replay " + writingTo_ + ": " + error_;
    return false;
  }
  std::string why;
  out.fd = OpenRegularForReading(writingTo_, 0, why);
  if (out.fd < 0) {
    error = "cannot read the replay " + writingTo_ + ": " + why;
    return false;
  }
  out.bytes = bytes_;
  out.end = EndLine(frames_, check_) + "\n";
  return true;
}

bool WriteReplaySnapshot(ReplayWriter::SnapshotSource& source, const std::string& path, std::string& error) {
  const int in = source.fd;
  // Taken over and cleared, so a second call with the same source reports an error instead of
  // using a closed descriptor.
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
  // Copies just the recorded prefix, by position: 150000 bytes are asked for as 65536, 65536 and
  // 18928. The end line belongs to that prefix, so copying lines added since would break its
  // checksum.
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
  if (ok && !WriteAll(out, source.end.data(), source.end.size())) {
    ok = false;
    why = std::strerror(errno);
  }
  if (temp.empty()) {  // a device or a FIFO, written in place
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
  return CommitBeside(out, temp, t.path, error);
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
    // The thread is joined before the last sync and before fclose. If that sync fails, the target
    // is not replaced and the journal stays.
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
      // Waits up to 500 times 10 ms, about 5 seconds, for another process to finish, then goes on
      // without the lock.
      for (int i = 0; i < 500 && ::flock(dfd, LOCK_EX | LOCK_NB) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Just a target that looks complete is kept as the previous replay; one without an end line is
    // overwritten by the next rename. If moving it fails, the target is left alone and this
    // session stays in its journal.
    if (!rotateTo.empty() && LooksComplete(target_) && std::rename(target_.c_str(), rotateTo.c_str()) != 0) {
      ok = false;
      error = "cannot move " + target_ + " to " + rotateTo + ": " + std::strerror(errno) + " (this session is kept in " +
              writingTo_ + ")";
    }
    // The journal is still open and locked during the rename, so a recovery that starts now passes
    // over it.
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

// ---- reading ------------------------------------------------------------------------------------

bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error,
                const std::string* contentHash) {
  std::string why;
  const int fd = OpenRegularForReading(path, 0, why);
  if (fd < 0) {
    error = path + ": cannot read the replay file: " + why;
    return false;
  }
  auto damaged = [&](int line, const std::string& what) {
    error = path + ": the replay file is damaged (line " + std::to_string(line) + ": " + what + ")";
    ::close(fd);
    return false;
  };
  ReplayReader r;
  LineReader lines(fd);
  std::string text, what;
  bool terminated = true;
  for (;;) {
    // When Next fails, the text has not reached r.Line, so its number is r.lineNo + 1. A line that
    // r.Line refuses has been counted already.
    const LineReader::Result got = lines.Next(text, terminated);
    if (got == LineReader::Result::End) break;
    if (got == LineReader::Result::TooLong)
      return damaged(r.lineNo + 1, "a line longer than " + std::to_string(kMaxReplayLineBytes >> 20) + " MiB");
    if (got == LineReader::Result::TooLarge)
      return damaged(r.lineNo + 1, "the file is larger than a replay can be");
    if (got == LineReader::Result::Error) return damaged(r.lineNo + 1, std::strerror(errno));
    switch (r.Line(text, what)) {
      case ReplayReader::Verdict::Ok: break;
      case ReplayReader::Verdict::Damaged: return damaged(r.lineNo, what);
      case ReplayReader::Verdict::NotAReplay:
        ::close(fd);
        error = path + ": not a skyloop replay file";
        return false;
      case ReplayReader::Verdict::OtherVersion:
        ::close(fd);
        error = path + ": replay format version " + std::to_string(r.version) +
                " is not supported (this skyloop reads versions " + std::to_string(kReplayOldestVersion) + " to " +
                std::to_string(kReplayVersion) + ")";
        return false;
    }
  }
  ::close(fd);
  if (r.lineNo == 0) return damaged(1, "the file is empty");
  // Without an end line neither the checksum nor the length has been tested, so the file is
  // refused. The name decides whether the message speaks of a journal.
  if (!r.ended) {
    const bool journal = path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
    return damaged(r.lineNo, journal ? "it stops before its end line: it is the journal of a session that has not "
                                       "finished (skyloop recovers it at its next start once the session is gone)"
                                     : "it stops before its end line: the session was cut off or the file truncated");
  }
  // Compared last, because hashing reads the whole content folder; a caller that already has the
  // hash passes it in. `out` is set after this test, so a failed load leaves it alone.
  const std::string here = contentHash ? *contentHash : ContentHash(contentDir);
  if (here != r.out.header.content) {
    error = path + ": the replay was recorded with other content (" + r.out.header.content + "; the content in " +
            contentDir + " is " + here + ")";
    return false;
  }
  out = std::move(r.out);
  return true;
}

// ---- recovery -----------------------------------------------------------------------------------

namespace {

// `<anything>.<pid>-<8 hex digits>.part`: the name CreateBeside gives a journal.
bool IsJournalName(const std::string& name) {
  const std::string suffix = ".part";
  // Twelve characters is the least before the suffix: one of the name, a dot, one digit, a dash
  // and eight hex digits. last.replay.4711-0a1b2c3d.part passes; last.part does not.
  if (name.size() < suffix.size() + 12 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dash = stem.rfind('-');
  const size_t dot = stem.rfind('.', dash == std::string::npos ? std::string::npos : dash);
  if (dash == std::string::npos || dot == std::string::npos || stem.size() - dash - 1 != 8 || dash - dot - 1 < 1)
    return false;
  for (size_t i = dot + 1; i < dash; ++i)
    if (!std::isdigit(static_cast<unsigned char>(stem[i]))) return false;
  for (size_t i = dash + 1; i < stem.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return false;
  return dot > 0;
}

// Reads a journal up to its first unusable line, cuts the result at the last frame known to have
// run and writes it as a new, complete replay. The journal's lock is held until the work is done,
// so another recovery that meets it meanwhile passes over it. An empty message means that there is
// nothing to report.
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
  LineReader lines(fd);
  std::string text, what, stopped;
  bool terminated = true, headerRead = false;
  for (;;) {
    const LineReader::Result got = lines.Next(text, terminated);
    if (got != LineReader::Result::Line) {
      if (got != LineReader::Result::End) stopped = "it is damaged from line " + std::to_string(r.lineNo + 1) + " on";
      break;
    }
    if (!terminated) break;  // the line being written when the session stopped
    const ReplayReader::Verdict v = r.Line(text, what);
    if (v == ReplayReader::Verdict::Ok && r.lineNo == 1) headerRead = true;
    // A refused line ends the reading, but what came before it is kept, and `stopped` carries the
    // reason into the message.
    if (v != ReplayReader::Verdict::Ok || r.ended) {
      if (!r.ended) stopped = "it is damaged from line " + std::to_string(r.lineNo) + " on (" + what + ")";
      break;
    }
  }
  const auto damagedJournal = [&](const std::string& reason) {
    // The new name does not end in .part, so later starts do not report the same journal again.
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
  // Without an end line the length comes from the last progress line or from the steps that
  // arrived. Input for later frames is dropped, as the reader would refuse it: with a progress
  // line of 300, an event at 299 stays and one at 305 goes. A journal that has its end line,
  // complete but not yet renamed, keeps its own count.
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
  // Named after the journal's last write: when the session stopped.
  char stamp[32] = "unknown";
  struct tm tm {};
  if (localtime_r(&st.st_mtime, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const fs::path dir = journal.parent_path();
  // Up to 99 names, the plain one and then -2 to -99, for journals that stopped in the same
  // second. CommitUnique takes the first free one.
  std::vector<std::string> names;
  names.push_back((dir / ("recovered-" + std::string(stamp) + ".replay")).string());
  for (int i = 2; i <= 99; ++i)
    names.push_back((dir / ("recovered-" + std::string(stamp) + "-" + std::to_string(i) + ".replay")).string());
  std::string temp, error;
  // The suffix is .tmp and not .part, so a recovery cut off here leaves nothing that looks like a
  // journal.
  const int out = CreateBeside((dir / "recovered").string(), ".tmp", temp, error);
  if (out < 0) {
    ::close(fd);
    res.warning = true;
    res.message = "cannot recover the journal " + res.journal + ": " + error;
    return res;
  }
  if (!WriteReplayLines(out, rep)) {
    const std::string e = std::strerror(errno);
    ::close(out);
    ::unlink(temp.c_str());
    ::close(fd);
    res.warning = true;
    res.message = "cannot recover the journal " + res.journal + ": " + e;
    return res;
  }
  // The journal is removed after the new file is synced and has its name. A crash in between
  // leaves both, which costs a duplicate and not the session.
  res.path = CommitUnique(out, temp, names, error);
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
  // Journals are collected first and handled afterwards, because RecoverOne adds, renames and
  // removes files in the folder being listed. Sorting fixes the order of the messages.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    if (IsJournalName(it->path().filename().string())) journals.push_back(it->path());
  }
  std::sort(journals.begin(), journals.end());
  for (const auto& j : journals) {
    RecoveredReplay r = RecoverOne(j);
    if (!r.message.empty()) out.push_back(std::move(r));
  }
  return out;
}

// ---- recording and playing --------------------------------------------------------------------

void AttachReplayWriter(sky::engine::Runtime& rt, ReplayWriter& writer, bool loads) {
  using Kind = sky::engine::PointerEvent::Kind;
  // The callbacks hold references, so `rt` and `writer` have to outlive their use.
  // AttachLoadSchedule assigns loadCompleted too; on one runtime the later assignment replaces the
  // earlier.
  if (loads) rt.loadCompleted = [&rt, &writer](const std::string& scene, bool) { writer.Load(rt.frame, scene); };
  rt.inputObserver.pointer = [&rt, &writer](const sky::engine::PointerEvent& p) {
    ReplayEvent e;
    e.kind = p.kind == Kind::Press ? ReplayEvent::Kind::Press
             : p.kind == Kind::Move ? ReplayEvent::Kind::Move
                                    : ReplayEvent::Kind::Release;
    e.frame = rt.frame;
    e.x = p.position.x;
    e.y = p.position.y;
    e.touch = p.touch;
    e.id = p.touchId;
    if (p.kind == Kind::Press)
      if (sky::Object* hit = rt.PickCollider(p.position)) e.object = hit->Path();
    writer.Event(e);
  };
  rt.inputObserver.focus = [&rt, &writer](bool focus) {
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::Focus;
    e.frame = rt.frame;
    e.focus = focus;
    writer.Event(e);
  };
}

// Queues the events due by this frame in file order, so it has to run before the runtime handles
// the frame's input. The test is <= and not ==, so events of a skipped frame are queued late
// rather than blocking those behind them.
void ReplayPlayer::Feed(sky::engine::Runtime& rt) {
  using Kind = sky::engine::PointerEvent::Kind;
  while (next_ < replay_.events.size() && replay_.events[next_].frame <= rt.frame) {
    const ReplayEvent& e = replay_.events[next_++];
    if (e.kind == ReplayEvent::Kind::Focus) {
      rt.QueueFocus(e.focus);
      continue;
    }
    sky::engine::PointerEvent p;
    p.kind = e.kind == ReplayEvent::Kind::Press ? Kind::Press : e.kind == ReplayEvent::Kind::Move ? Kind::Move : Kind::Release;
    p.position = {e.x, e.y};
    p.touch = e.touch;
    p.touchId = e.id;
    rt.QueuePointer(p);
  }
}

// -1 means that no recorded step applies: the replay has a fixed step, or the frame is past its
// end.
double ReplayPlayer::StepOf(uint64_t frame) const {
  if (replay_.header.fixedStep || frame >= replay_.steps.size()) return -1;
  return replay_.steps[frame];
}

// Offers the runtime the recorded frame for each scene load and ticks loads off as they complete.
// The callbacks keep `this`, so the player has to outlive the runtime's use of them.
void ReplayPlayer::AttachLoadSchedule(sky::engine::Runtime& rt) {
  if (replay_.loads.empty()) return;  // version 1, or a fixed-step session: the run's own rule
  loadDone_.assign(replay_.loads.size(), false);
  // Finds the first load of that scene not yet done. If a scene was loaded at frames 10 and 500,
  // the first request gets 10; once loadCompleted has marked it, the next gets 500. The list's
  // size means that none is left.
  auto pending = [this](const std::string& scene) -> size_t {
    for (size_t i = 0; i < replay_.loads.size(); ++i)
      if (!loadDone_[i] && replay_.loads[i].scene == scene) return i;
    return replay_.loads.size();
  };
  rt.loadDueFrame = [this, pending](const std::string& scene) {
    const size_t i = pending(scene);
    return i < replay_.loads.size() ? replay_.loads[i].frame : sky::engine::Runtime::kNoLoadSchedule;
  };
  rt.loadCompleted = [this, pending](const std::string& scene, bool) {
    if (const size_t i = pending(scene); i < loadDone_.size()) loadDone_[i] = true;
  };
}

}  // namespace skyloop
