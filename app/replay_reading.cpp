// Reading a replay: the file's lines and their checks (shared with recovery), and LoadReplay, which
// reads a whole replay and checks it against the content it is to be played on.

#include "app/replay_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/replay_lines.h"
#include "platform/input_file.h"

namespace skyloop {
using nlohmann::json;

namespace replay_format {

namespace {

// A value of the wrong kind or out of its range: the line is damaged.
struct BadValue {
  // Thrown by the field helpers below and caught in ReplayReader::Line, which passes this text on
  // as the reason the line is damaged.
  std::string what;
};
bool Bounded(const json& v, double limit, const char* what) {
  if (!v.is_number()) throw BadValue{std::string(what) + ": expected a number, found " + v.dump()};
  const double d = v.get<double>();
  return std::isfinite(d) && std::fabs(d) <= limit;
}
// The parser stores a whole number without a sign as unsigned, so 7 passes while -1 and 7.0 throw.
uint64_t Unsigned(const json& v, const char* what) {
  if (!v.is_number_unsigned()) throw BadValue{std::string(what) + ": expected a whole number of 0 or more, found " + v.dump()};
  return v.get<uint64_t>();
}
int64_t Integer(const json& v, int64_t lo, int64_t hi, const char* what) {
  if (!v.is_number_integer()) throw BadValue{std::string(what) + ": expected a whole number, found " + v.dump()};
  const bool inRange = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                              : v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
  if (!inRange)
    throw BadValue{std::string(what) + " " + v.dump() + " is out of range (" + std::to_string(lo) + " to " +
                   std::to_string(hi) + ")"};
  // An unsigned value that gets here is at most hi, so the cast to int64_t cannot change it.
  return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
}

// Fields by name, so that a missing one or one of the wrong kind is said with its name.
const json& Field(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) throw BadValue{std::string("\"") + key + "\" is missing"};
  return *it;
}
std::string Text(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (!v.is_string()) throw BadValue{std::string("\"") + key + "\": expected a text, found " + v.dump()};
  return v.get<std::string>();
}
// Only a missing key gives the value of absent, and without one it throws. A key that is there
// with another kind of value, null included, throws in both cases.
bool Flag(const json& j, const char* key, std::optional<bool> absent = std::nullopt) {
  if (absent && !j.contains(key)) return *absent;
  const json& v = Field(j, key);
  if (!v.is_boolean()) throw BadValue{std::string("\"") + key + "\": expected true or false, found " + v.dump()};
  return v.get<bool>();
}

}  // namespace

// Returns the next line without its newline, reading more of the file only when the buffer holds
// no complete line. terminated is set only along with Result::Line, and is false for a last line
// that the file ends without a newline. A newline at the very end adds no empty line: "a\n" gives
// one line, then End.
LineReader::Result LineReader::Next(std::string& line, bool& terminated) {
  line.clear();
  for (;;) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      // A whole line can arrive within one chunk, so the length is tested here as well as on the
      // unfinished line below.
      if (nl - pos_ > kMaxReplayLineBytes) return Result::TooLong;
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      terminated = true;
      return Result::Line;
    }
    // Without this, a file with no newline would be gathered in memory up to the limit for the
    // whole file.
    if (buf_.size() - pos_ > kMaxReplayLineBytes) return Result::TooLong;
    if (eof_) {
      if (pos_ >= buf_.size()) return Result::End;
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      terminated = false;
      return Result::Line;
    }
    // Drops the lines already handed out, so the buffer keeps only the unfinished line before the
    // next chunk is added.
    buf_.erase(0, pos_);
    pos_ = 0;
    char chunk[1 << 16];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result::Error;
    }
    // The loop goes round once more after the end of the file, so that what is left in the buffer
    // comes out as the last line.
    if (n == 0) eof_ = true;
    total_ += static_cast<uint64_t>(n);
    // Counts the bytes really read, so a file that grows after its size was checked at opening is
    // still held to the limit.
    if (total_ > kMaxReplayBytes) return Result::TooLarge;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// The first line: the header.
ReplayReader::Verdict ReplayReader::ReadHeader(const json& j, std::string& what) {
  // The kind is tested before get_ref, which throws on anything but a string; the throw would
  // report a foreign JSON file as a damaged replay.
  const auto format = j.find("format");
  if (format == j.end() || !format->is_string() || format->get_ref<const std::string&>() != kFormat)
    return Verdict::NotAReplay;
  // Stored before the range test because LoadReplay names it in its error. The other fields are
  // read only after that test, so a file of another version is reported as such and not as damaged
  // for fields that differ.
  version = static_cast<int>(Integer(Field(j, "version"), INT32_MIN, INT32_MAX, "the version"));
  if (version < kReplayOldestVersion || version > kReplayVersion) return Verdict::OtherVersion;
  auto& h = out.header;
  h.version = version;
  h.scene = Text(j, "scene");
  // The comma operator sets the message first and then gives the verdict as the return value; the
  // same form is used throughout the reader.
  if (h.scene.empty()) return what = "it names no scene to start in (\"scene\" is empty)", Verdict::Damaged;
  if (!Field(j, "size").is_array() || j.at("size").size() != 2)
    return what = "\"size\" is not [width, height]", Verdict::Damaged;
  h.seed = Unsigned(Field(j, "seed"), "the seed");
  h.width = static_cast<int>(Integer(j.at("size").at(0), 16, 8192, "the screen width"));
  h.height = static_cast<int>(Integer(j.at("size").at(1), 16, 8192, "the screen height"));
  if (!Bounded(Field(j, "step"), kMaxStep, "the step")) return what = "the step is out of range", Verdict::Damaged;
  h.step = j.at("step").get<double>();
  h.fixedStep = Flag(j, "fixedStep");
  h.autoplay = Flag(j, "autoplay", false);
  h.content = Text(j, "content");
  if (j.contains("settings")) {
    const json& st = j.at("settings");
    if (!st.is_object()) return what = "\"settings\" is not an object", Verdict::Damaged;
    for (const auto& [key, value] : st.items())
      h.settings[key] = static_cast<int>(Integer(value, INT32_MIN, INT32_MAX, "a setting"));
    h.hasSettings = true;
  }
  // Bounded limits only the magnitude, so a step below kMinStep is caught here.
  if (!(h.step >= kMinStep && h.step <= kMaxStep)) return what = "the step is out of range", Verdict::Damaged;
  return Verdict::Ok;
}

// The end line: the frame count, and the checksum of every line before it.
ReplayReader::Verdict ReplayReader::ReadEnd(const json& j, std::string& what) {
  // check covers every line accepted so far. It is compared as text, so the digits must be in the
  // form Hex writes: 16 of them, lower case.
  if (j.at("check").get<std::string>() != Hex(check)) return what = "checksum does not match", Verdict::Damaged;
  const uint64_t frames = Unsigned(j.at("frames"), "the number of frames");
  // Tested before the count is used in 2 * frames below, so an absurd claim never reaches that
  // product.
  if (frames > kMaxReplayFrames || (out.header.fixedStep && FixedSeconds(frames) > kMaxRunSeconds))
    return what = "it claims " + std::to_string(frames) + " frames, more than a replay can hold", Verdict::Damaged;
  // With varying steps, each frame has one entry in steps, so the two counts must agree. With
  // fixed steps the list stays empty and the frame count comes from this line alone.
  if (!out.header.fixedStep && out.steps.size() != frames)
    return what = "it holds " + std::to_string(out.steps.size()) + " frame steps for " + std::to_string(frames) +
                  " frames",
           Verdict::Damaged;
  // Frames count from 0, so with 100 frames the last valid event frame is 99. anyEvent is needed
  // for a replay of 0 frames, where the comparison alone would hold even without an event.
  if (anyEvent && lastEventFrame >= frames) return what = "an event after the last frame", Verdict::Damaged;
  if (mark > frames) return what = "fewer frames than a progress line said had run", Verdict::Damaged;
  // Two entries a frame is a maximum here, not a demand: a replay may hold fewer or none.
  if (out.audioClock.size() > 2 * frames) return what = "audio clock entries after the last frame", Verdict::Damaged;
  // Each list is in frame order, so testing its last entry covers the whole list.
  if ((!out.loads.empty() && out.loads.back().frame >= frames) ||
      (!out.facts.empty() && out.facts.back().frame >= frames))
    return what = "a scene load or an answer after the last frame", Verdict::Damaged;
  out.frames = frames;
  ended = true;
  return Verdict::Ok;
}

// A line of frame steps (a replay whose steps vary).
ReplayReader::Verdict ReplayReader::ReadSteps(const json& j, std::string& what) {
  if (out.header.fixedStep) return what = "frame steps in a replay of fixed steps", Verdict::Damaged;
  // A line must start at the frame that follows the steps already held: after a first line of 600
  // steps, the next "f" has to be 600. Gaps, repeats and swapped lines all fail this.
  if (Unsigned(j.at("f"), "the frame") != out.steps.size()) return what = "frame steps out of order", Verdict::Damaged;
  const json& steps = j.at("steps");
  if (!steps.is_array()) return what = "\"steps\" is not a list", Verdict::Damaged;
  if (out.steps.size() + steps.size() > kMaxReplayFrames)
    return what = "more frame steps than a replay can hold", Verdict::Damaged;
  for (const auto& s : steps) {
    if (!Bounded(s, 1.0, "a frame step") || s.get<double>() < 0) return what = "a frame step out of range", Verdict::Damaged;
    out.steps.push_back(s.get<double>());
  }
  return Verdict::Ok;
}

// A line of audio clock readings, two a frame (version 3: sessions whose sound card kept its own clock).
ReplayReader::Verdict ReplayReader::ReadAudioClock(const json& j, std::string& what) {
  if (version < 3) return what = "an audio clock line in a replay of version " + std::to_string(version), Verdict::Damaged;
  // The list is flat with two entries a frame, so half its size is the next frame expected.
  if (Unsigned(j.at("f"), "the frame") != out.audioClock.size() / 2) return what = "audio clock lines out of order", Verdict::Damaged;
  const json& clock = j.at("audio");
  if (!clock.is_array() || clock.size() % 2 != 0)
    return what = "\"audio\" is not a list of two readings a frame", Verdict::Damaged;
  if (out.audioClock.size() + clock.size() > 2 * kMaxReplayFrames)
    return what = "more audio clock entries than a replay can hold", Verdict::Damaged;
  // The file holds increments and the list holds running totals, carried on from one line to the
  // next. From an empty list, [480, 480, 512, 0] becomes 480, 960, 1472, 1472, and the next line,
  // with "f" 2, adds on to 1472.
  uint64_t at = out.audioClock.empty() ? 0 : out.audioClock.back();
  for (const auto& c : clock) {
    // At most a second of sound at the highest rate between two frames.
    const uint64_t d = Unsigned(c, "an audio clock step");
    if (d > 384000) return what = "an audio clock step out of range", Verdict::Damaged;
    at += d;
    out.audioClock.push_back(at);
  }
  return Verdict::Ok;
}

// A line of the output blocks that took the audio engine's commands (version 4).
ReplayReader::Verdict ReplayReader::ReadCommandsTaken(const json& j, std::string& what) {
  if (version < 4)
    return what = "a commands-taken line in a replay of version " + std::to_string(version), Verdict::Damaged;
  const uint64_t frame = Unsigned(j.at("f"), "the frame");
  // Several lines may name the same frame, but none an earlier one.
  if (frame >= kMaxReplayFrames || frame < takenFrame) return what = "commands-taken lines out of order", Verdict::Damaged;
  takenFrame = frame;
  const json& taken = j.at("taken");
  if (!taken.is_array() || taken.size() % 2 != 0 || taken.empty())
    return what = "\"taken\" is not a list of pairs", Verdict::Damaged;
  if (out.commandsTaken.size() + taken.size() > 8 * kMaxReplayFrames)
    return what = "more commands-taken entries than a replay can hold", Verdict::Damaged;
  // The list alternates sample and count, so the last pair is its last two entries. Both go on as
  // running totals: [0, 2, 512, 1] from an empty list becomes the pairs (0, 2) and (512, 3).
  uint64_t sample = out.commandsTaken.empty() ? 0 : out.commandsTaken[out.commandsTaken.size() - 2];
  uint64_t count = out.commandsTaken.empty() ? 0 : out.commandsTaken.back();
  for (size_t i = 0; i < taken.size(); i += 2) {
    const uint64_t ds = Unsigned(taken[i], "a block of the commands taken"),
                   dc = Unsigned(taken[i + 1], "a count of the commands taken");
    // Each block after the one before, each taking at least one command; within what 11 days hold.
    const bool first = out.commandsTaken.empty();
    // Only the very first block may have an increment of 0, as it may start at sample 0. Comparing
    // with what is left up to 2^40, instead of adding first, keeps a huge increment from wrapping
    // round; both totals stay at or below 2^40, so the subtractions cannot wrap either.
    if ((!first && ds == 0) || dc == 0 || ds > (1ull << 40) - sample || dc > (1ull << 40) - count)
      return what = "a commands-taken entry out of range", Verdict::Damaged;
    sample += ds;
    count += dc;
    out.commandsTaken.push_back(sample);
    out.commandsTaken.push_back(count);
  }
  return Verdict::Ok;
}

// A scene load or an answer of the world outside (version 2).
ReplayReader::Verdict ReplayReader::ReadAnswer(const json& j, std::string& what) {
  // What the world outside told the session (version 2), each kind in frame order.
  const uint64_t frame = Unsigned(j.at("f"), "the frame");
  if (frame >= kMaxReplayFrames) return what = "an answer after the last frame a replay can hold", Verdict::Damaged;
  // Scene loads and facts share one limit, though they go into separate lists.
  if (out.loads.size() + out.facts.size() >= kMaxReplayEvents)
    return what = "more answers than a replay can hold", Verdict::Damaged;
  if (j.contains("load")) {
    // Order is kept within each list only: a fact of frame 5 may follow a load of frame 10. Equal
    // frames are accepted, and keep the order of the file.
    if (!out.loads.empty() && frame < out.loads.back().frame) return what = "scene loads out of frame order", Verdict::Damaged;
    out.loads.push_back({frame, j.at("load").get<std::string>()});
  } else {
    if (!out.facts.empty() && frame < out.facts.back().frame) return what = "answers out of frame order", Verdict::Damaged;
    out.facts.push_back({frame, j.at("fact").get<std::string>(), j.at("value").get<std::string>()});
  }
  return Verdict::Ok;
}

// A progress line: the frames a fixed-step session had run.
ReplayReader::Verdict ReplayReader::ReadProgress(const json& j, std::string& what) {
  const uint64_t n = Unsigned(j.at("frames"), "the number of frames");
  // The count may repeat but not shrink, and the events read so far must lie in frames that have
  // run: after an event in frame 50, the count must be at least 51.
  if (n < mark || (anyEvent && lastEventFrame >= n)) return what = "a progress line out of order", Verdict::Damaged;
  if (n > kMaxReplayFrames || (out.header.fixedStep && FixedSeconds(n) > kMaxRunSeconds))
    return what = "more frames than a replay can hold", Verdict::Damaged;
  mark = n;
  return Verdict::Ok;
}

// An input event.
ReplayReader::Verdict ReplayReader::ReadEvent(const json& j, std::string& what) {
  ReplayEvent e;
  e.frame = Unsigned(j.at("f"), "the frame");
  // Several events may share a frame; they stay in the order of the file.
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
    else if (kind == "cancel") e.kind = ReplayEvent::Kind::Cancel;
    else return what = "unknown event \"" + kind + "\"", Verdict::Damaged;
    // Positions are screen pixels; far outside the screen is damage, not a tap.
    if (!Bounded(j.at("x"), 1e6, "x") || !Bounded(j.at("y"), 1e6, "y"))
      return what = "a position out of range", Verdict::Damaged;
    e.x = j.at("x").get<float>();
    e.y = j.at("y").get<float>();
    e.touch = j.value("touch", false);
    e.id = j.contains("id") ? static_cast<int>(Integer(j.at("id"), INT32_MIN, INT32_MAX, "the finger number")) : 0;
    // EventLine writes null for a press without an object, so anything but a string leaves the
    // name empty and is no error.
    if (j.contains("object") && j["object"].is_string()) e.object = j["object"].get<std::string>();
  }
  lastEventFrame = e.frame;
  anyEvent = true;
  out.events.push_back(std::move(e));
  return Verdict::Ok;
}

// Takes the lines in file order, one call each, and keeps the running state between calls: line
// number, checksum and last frames seen. A line may have added part of its entries to out before
// it is refused, so after any verdict but Ok the contents of out are not a finished replay.
ReplayReader::Verdict ReplayReader::Line(const std::string& text, std::string& what) {
  ++lineNo;
  if (ended) return what = "text after the end line", Verdict::Damaged;
  // Before the JSON reader, which recurses: replay lines are flat.
  if (!sky::CheckJsonNesting(text, sky::kMaxJsonDepth, what)) return Verdict::Damaged;
  // With exceptions off, bad JSON comes back as a discarded value, tested on the next line.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return what = "not a JSON object", Verdict::Damaged;
  try {
    Verdict v;
    // The order of the tests matters: the first line has to be the header whatever its keys, and
    // an end line also holds "frames", so "end" is looked for early. What matches no other kind is
    // read as an event.
    if (lineNo == 1) v = ReadHeader(j, what);
    else if (j.contains("end")) return ReadEnd(j, what);  // not part of the checksum
    else if (j.contains("steps")) v = ReadSteps(j, what);
    else if (j.contains("audio")) v = ReadAudioClock(j, what);
    else if (j.contains("taken")) v = ReadCommandsTaken(j, what);
    else if (j.contains("load") || j.contains("fact")) v = ReadAnswer(j, what);
    else if (j.contains("frames") && j.size() == 1) v = ReadProgress(j, what);
    else v = ReadEvent(j, what);
    if (v != Verdict::Ok) return v;
  } catch (const json::exception& ex) {
    // The reader's own words ("[json.exception.type_error.302] ...") say nothing to a player.
    what = ex.id / 100 == 4 ? "a field is missing or out of range" : "a field holds a value of the wrong kind";
    return Verdict::Damaged;
  } catch (const BadValue& bad) {
    what = bad.what;
    return Verdict::Damaged;
  }
  // Only accepted lines are added, each with its newline, so the sum runs over the bytes of the
  // file before the end line. ReadEnd compares this value, so a changed byte order or a left-out
  // newline would make existing files fail.
  check = Fnv(check, text.data(), text.size());
  check = Fnv(check, "\n", 1);
  return Verdict::Ok;
}

// Returns an open descriptor that the caller must close, or -1 with the reason in why. extraFlags
// matters only for O_NOFOLLOW, which asks for a symbolic link to be refused; if lstat itself
// fails, the outcome is left to OpenInputFile.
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
  // Refuses an oversized file before any of it is read; LineReader keeps its own count while
  // reading.
  if (static_cast<uint64_t>(size) > kMaxReplayBytes) {
    why = "is larger than a replay can be (" + std::to_string(kMaxReplayBytes >> 20) + " MiB)";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace replay_format

using namespace replay_format;

// Returns true with the replay in out, or false with a message in error and out left as it was.
// The content is compared only after the whole file has passed its checks, so a damaged file is
// reported as damaged even when its content differs too.
bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error,
                const std::string* contentHash) {
  std::string why;
  const int fd = OpenRegularForReading(path, 0, why);
  if (fd < 0) {
    error = path + ": cannot read the replay file: " + why;
    return false;
  }
  // Returns false, so that a caller can set the error and leave in one statement.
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
    const LineReader::Result got = lines.Next(text, terminated);
    if (got == LineReader::Result::End) break;
    // The reader has not been given this line, so its count is still at the line before; hence the
    // + 1. Once Line has run, lineNo already names the line at fault.
    if (got == LineReader::Result::TooLong)
      return damaged(r.lineNo + 1, "a line longer than " + std::to_string(kMaxReplayLineBytes >> 20) + " MiB");
    if (got == LineReader::Result::TooLarge)
      return damaged(r.lineNo + 1, "the file is larger than a replay can be");
    // The message text is made before damaged runs, so closing the file there cannot change the
    // errno it is taken from.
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
  // The checksum is compared only when an end line is read, so without one nothing has confirmed
  // the lines before it.
  if (!r.ended) {
    // Only the name decides the wording: "a.part" counts as a journal, while a path that is just
    // ".part" does not. Both are refused here.
    const bool journal = path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
    return damaged(r.lineNo, journal ? "it stops before its end line: it is the journal of a session that has not "
                                       "finished (skyloop recovers it at its next start once the session is gone)"
                                     : "it stops before its end line: the session was cut off or the file truncated");
  }
  // A caller that already has the hash can pass it in, and contentDir is then used only in the
  // error message.
  const std::string here = contentHash ? *contentHash : ContentHash(contentDir);
  if (here != r.out.header.content) {
    error = path + ": the replay was recorded with other content (" + r.out.header.content + "; the content in " +
            contentDir + " is " + here + ")";
    return false;
  }
  out = std::move(r.out);
  return true;
}

}  // namespace skyloop
