// The lines of a replay file: each kind of line as JSON, in the format's field names.

#include "app/replay_lines.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace skyloop::replay_format {
using nlohmann::json;

namespace {

// Builds the text lines of a replay, each one JSON object dumped without indentation and returned
// without a newline. A line break inside a string is escaped by the dump, so a record stays on one
// line. The functions share no state and check nothing: frames, steps and increments go out as the
// caller gives them. After the header, a line is known by its keys alone, so the keys set here
// must match those ReplayReader::Line tests for.
const char* KindName(ReplayEvent::Kind k) {
  switch (k) {
    case ReplayEvent::Kind::Press: return "press";
    case ReplayEvent::Kind::Move: return "move";
    case ReplayEvent::Kind::Release: return "release";
    case ReplayEvent::Kind::Cancel: return "cancel";
    case ReplayEvent::Kind::Focus: return "focus";
  }
  return "?";
}


}  // namespace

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
  // The reader takes the presence of this key as hasSettings, so an empty set of settings still
  // differs from none.
  if (h.hasSettings) j["settings"] = h.settings;
  return j.dump();
}

std::string LoadLine(uint64_t frame, const std::string& scene) {
  json j;
  j["f"] = frame;
  j["load"] = scene;
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw.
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
    // Null stands for a press on no named object; the reader takes only a string here and leaves
    // the name empty otherwise.
    if (e.kind == ReplayEvent::Kind::Press) j["object"] = e.object.empty() ? json(nullptr) : json(e.object);
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string StepsLine(uint64_t from, const double* steps, size_t n) {
  json j;
  j["f"] = from;
  j["steps"] = std::vector<double>(steps, steps + n);
  return j.dump();
}

std::string AudioLine(uint64_t from, const uint64_t* increments, size_t n) {
  json j;
  j["f"] = from;
  j["audio"] = std::vector<uint64_t>(increments, increments + n);
  return j.dump();
}

std::string TakenLine(uint64_t from, const uint64_t* increments, size_t n) {
  json j;
  j["f"] = from;
  j["taken"] = std::vector<uint64_t>(increments, increments + n);
  return j.dump();
}

std::string MarkLine(uint64_t frames) {
  json j;
  // This must stay the only key: the reader knows a progress line by "frames" standing alone.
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

}  // namespace skyloop::replay_format
