/*
 * Turns audio operations into JSON lines in a file, one object per line. Each operation builds a
 * line stamped with the frame and clock last given to `SetFrame`, adds its own fields and hands it
 * to `Write`. The open file handle is the on/off switch: while it is null, operations return
 * before building anything. A failed write closes the file and sets a flag that lasts until the
 * next `Open`, so `Close` can still report the loss.
 */
#include "audio/audio_trace.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/output_failure.h"

namespace sky::audio {
namespace {
using Json = nlohmann::ordered_json;

// `ordered_json` keeps insertion order, so these three keys lead every line.
Json Line(uint64_t frame, double clock, const char* op) {
  Json j;
  j["t"] = clock;
  j["frame"] = frame;
  j["op"] = op;
  return j;
}

// A line that cannot be written (a full disk, a reader gone) stops the trace, said at once; Close()
// reports it again.
void Write(FILE*& f, bool& failed, const std::string& path, const Json& j) {
  // Indent -1 keeps the object on one line, and line breaks inside strings are escaped. With
  // `replace`, invalid UTF-8 in a name becomes a replacement character, where the default handler
  // would throw.
  const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Flushing each line makes a full disk show up here, at the line it hits, not at some later one.
  if (std::fprintf(f, "%s\n", s.c_str()) < 0 || std::fflush(f) != 0) {
    failed = true;
    // `errno` has to be read before `fclose`, which may overwrite it.
    ReportOutputFailure(OutputFailureText("the audio trace", path, errno, "the session goes on without it"));
    std::fclose(f);
    f = nullptr;
  }
}

// Beat and end together give `["beat","end"]`; no kinds give `[]`, not null.
Json Kinds(CallbackKinds kinds) {
  Json a = Json::array();
  for (CallbackKind k : {kCallbackMusicBeat, kCallbackMusicBar, kCallbackEndOfEvent})
    if (kinds & k) a.push_back(AudioTrace::KindName(k));
  return a;
}
}  // namespace

const char* AudioTrace::KindName(CallbackKind kind) {
  switch (kind) {
    case kCallbackMusicBeat: return "beat";
    case kCallbackMusicBar: return "bar";
    case kCallbackEndOfEvent: return "end";
    default: return "none";
  }
}

bool AudioTrace::Open(const std::string& path) {
  // Closing comes first because it may set `failed_`, which must start false for the new file.
  Close();
  failed_ = false;
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

bool AudioTrace::Close() {
  // `failed_` is kept, so calling this again returns the same answer.
  if (file_ && std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

void AudioTrace::Post(std::string_view event, std::string_view object, AudioObjectId objectId,
                      PlayingId playingId, CallbackKinds kinds, AudioResult result) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "post");
  j["event"] = event;
  j["object"] = object;
  j["objectId"] = objectId;
  j["playingId"] = playingId;
  j["callbacks"] = Kinds(kinds);
  j["result"] = AudioResultName(result);
  Write(file_, failed_, path_, j);
}

void AudioTrace::Switch(std::string_view group, std::string_view value, std::string_view object,
                        AudioObjectId objectId, AudioResult result) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "switch");
  j["group"] = group;
  j["value"] = value;
  j["object"] = object;
  j["objectId"] = objectId;
  j["result"] = AudioResultName(result);
  Write(file_, failed_, path_, j);
}

void AudioTrace::Parameter(std::string_view name, float value, std::string_view object, AudioObjectId objectId,
                           AudioResult result) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "param");
  j["parameter"] = name;
  // The float is widened to double, so 0.1f is written as 0.10000000149011612.
  j["value"] = value;
  // With id 0 the `object` argument is ignored and `objectId` is left out.
  if (objectId == 0) {
    j["object"] = nullptr;
  } else {
    j["object"] = object;
    j["objectId"] = objectId;
  }
  j["result"] = AudioResultName(result);
  Write(file_, failed_, path_, j);
}

void AudioTrace::Callback(CallbackKind kind, std::string_view event, std::string_view object, PlayingId playingId,
                          uint64_t sampleTime, int beat, int bar) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "callback");
  j["kind"] = KindName(kind);
  j["event"] = event;
  j["object"] = object;
  j["playingId"] = playingId;
  j["sampleTime"] = sampleTime;
  // For an end callback, the `beat` and `bar` arguments are ignored.
  if (kind != kCallbackEndOfEvent) {
    j["beat"] = beat;
    j["bar"] = bar;
  }
  j["result"] = AudioResultName(AudioResult::Success);
  Write(file_, failed_, path_, j);
}

void AudioTrace::BankOp(std::string_view action, std::string_view bank, uint32_t bankId, AudioResult result) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "bank");
  j["action"] = action;
  j["bank"] = bank;
  j["bankId"] = bankId;
  j["result"] = AudioResultName(result);
  Write(file_, failed_, path_, j);
}

void AudioTrace::Stop(AudioResult result) {
  if (!file_) return;
  Json j = Line(frame_, clock_, "stop");
  j["result"] = AudioResultName(result);
  Write(file_, failed_, path_, j);
}

}  // namespace sky::audio
