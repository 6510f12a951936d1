#include "app/replay.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/input_file.h"

namespace skyloop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFormat = "skyloop-replay";
constexpr size_t kStepsPerLine = 600;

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
    const size_t b = line.find('\t', a + 1);
    const std::string file = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (!file.empty()) files.insert("sounds/" + line.substr(0, a) + "/" + file + ".wav");
  }
  return files;
}

}  // namespace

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
  std::sort(files.begin(), files.end());
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<char> buf(1 << 16);
  for (const auto& rel : files) {
    h = Fnv(h, rel.data(), rel.size() + 1);
    std::ifstream in(root / rel, std::ios::binary);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      h = Fnv(h, buf.data(), static_cast<size_t>(in.gcount()));
    }
  }
  return "fnv1a64:" + Hex(h);
}

// ---- writing ------------------------------------------------------------------------------------

ReplayWriter::~ReplayWriter() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

bool ReplayWriter::Open(const std::string& path, const ReplayHeader& h) {
  path_ = path;
  temp_ = path + ".tmp";
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  file_ = std::fopen(temp_.c_str(), "wb");
  if (!file_) return false;
  fixed_ = h.fixedStep;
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
  Line(j.dump());
  return true;
}

void ReplayWriter::Line(const std::string& text) {
  if (!file_) return;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  check_ = Fnv(check_, text.data(), text.size());
  check_ = Fnv(check_, "\n", 1);
}

void ReplayWriter::Event(const ReplayEvent& e) {
  if (!file_) return;
  FlushSteps();  // steps before this event's frame go first, so the file reads in frame order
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
  Line(j.dump());
}

void ReplayWriter::Step(uint64_t frame, double step) {
  if (!file_ || fixed_) return;
  if (steps_.empty()) stepsFrom_ = frame;
  steps_.push_back(step);
  if (steps_.size() >= kStepsPerLine) FlushSteps();
}

void ReplayWriter::FlushSteps() {
  if (steps_.empty()) return;
  json j;
  j["f"] = stepsFrom_;
  j["steps"] = steps_;
  Line(j.dump());
  steps_.clear();
  std::fflush(file_);
}

bool ReplayWriter::Close(uint64_t frames, const std::string& rotateTo) {
  if (!file_) return false;
  FlushSteps();
  json j;
  j["end"] = true;
  j["frames"] = frames;
  j["check"] = Hex(check_);
  const std::string text = j.dump();
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) return false;
  std::error_code ec;
  if (!rotateTo.empty() && fs::exists(path_, ec)) fs::rename(path_, rotateTo, ec);
  fs::rename(temp_, path_, ec);
  return !ec;
}

// ---- reading ------------------------------------------------------------------------------------

bool LoadReplay(const std::string& path, const std::string& contentDir, Replay& out, std::string& error) {
  std::string why;  // a regular file only: a FIFO would block the start for ever
  if (const int fd = sky::OpenInputFile(path, why); fd < 0) {
    error = path + ": cannot read the replay file: " + why;
    return false;
  } else {
    ::close(fd);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the replay file";
    return false;
  }
  auto damaged = [&](int line, const std::string& what) {
    error = path + ": the replay file is damaged (line " + std::to_string(line) + ": " + what + ")";
    return false;
  };
  out = Replay{};
  std::string text;
  int lineNo = 0;
  uint64_t check = 0xcbf29ce484222325ull;
  bool ended = false;
  uint64_t nextStepFrame = 0;
  uint64_t lastEventFrame = 0;
  while (std::getline(in, text)) {
    ++lineNo;
    if (ended) return damaged(lineNo, "text after the end line");
    if (!sky::CheckJsonNesting(text, sky::kMaxJsonDepth, why)) return damaged(lineNo, why);
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return damaged(lineNo, "not a JSON object");
    try {
      if (lineNo == 1) {
        if (j.value("format", std::string()) != kFormat) {
          error = path + ": not a skyloop replay file";
          return false;
        }
        const int version = j.at("version").get<int>();
        if (version != kReplayVersion) {
          error = path + ": replay format version " + std::to_string(version) + " is not supported (this skyloop reads version " +
                  std::to_string(kReplayVersion) + ")";
          return false;
        }
        auto& h = out.header;
        h.version = version;
        h.scene = j.at("scene").get<std::string>();
        h.seed = j.at("seed").get<uint64_t>();
        h.width = j.at("size").at(0).get<int>();
        h.height = j.at("size").at(1).get<int>();
        h.step = j.at("step").get<double>();
        h.fixedStep = j.at("fixedStep").get<bool>();
        h.autoplay = j.value("autoplay", false);
        h.content = j.at("content").get<std::string>();
        if (h.width < 16 || h.height < 16 || h.width > 8192 || h.height > 8192 || !(h.step > 0 && h.step <= 1))
          return damaged(lineNo, "screen size or step out of range");
      } else if (j.contains("end")) {
        if (j.at("check").get<std::string>() != Hex(check)) return damaged(lineNo, "checksum does not match");
        out.frames = j.at("frames").get<uint64_t>();
        if (!out.header.fixedStep && out.steps.size() != out.frames)
          return damaged(lineNo, "it holds " + std::to_string(out.steps.size()) + " frame steps for " +
                                     std::to_string(out.frames) + " frames");
        if (!out.events.empty() && out.events.back().frame >= out.frames)
          return damaged(lineNo, "an event after the last frame");
        ended = true;
      } else if (j.contains("steps")) {
        if (j.at("f").get<uint64_t>() != nextStepFrame) return damaged(lineNo, "frame steps out of order");
        for (const auto& s : j.at("steps")) {
          const double v = s.get<double>();
          if (!(v >= 0 && v <= 1)) return damaged(lineNo, "a frame step out of range");
          out.steps.push_back(v);
        }
        nextStepFrame = out.steps.size();
      } else {
        ReplayEvent e;
        e.frame = j.at("f").get<uint64_t>();
        if (e.frame < lastEventFrame) return damaged(lineNo, "events out of frame order");
        lastEventFrame = e.frame;
        const std::string kind = j.at("e").get<std::string>();
        if (kind == "focus") {
          e.kind = ReplayEvent::Kind::Focus;
          e.focus = j.at("value").get<bool>();
        } else {
          if (kind == "press") e.kind = ReplayEvent::Kind::Press;
          else if (kind == "move") e.kind = ReplayEvent::Kind::Move;
          else if (kind == "release") e.kind = ReplayEvent::Kind::Release;
          else return damaged(lineNo, "unknown event \"" + kind + "\"");
          e.x = j.at("x").get<float>();
          e.y = j.at("y").get<float>();
          e.touch = j.value("touch", false);
          e.id = j.value("id", 0);
          if (j.contains("object") && j["object"].is_string()) e.object = j["object"].get<std::string>();
        }
        out.events.push_back(std::move(e));
      }
    } catch (const json::exception& ex) {
      return damaged(lineNo, ex.what());
    }
    check = Fnv(check, text.data(), text.size());
    check = Fnv(check, "\n", 1);
  }
  if (lineNo == 0) return damaged(1, "the file is empty");
  if (!ended) return damaged(lineNo, "it stops before its end line: the session was cut off or the file truncated");
  const std::string here = ContentHash(contentDir);
  if (here != out.header.content) {
    error = path + ": the replay was recorded with other content (" + out.header.content + "; the content in " +
            contentDir + " is " + here + ")";
    return false;
  }
  return true;
}

// ---- recording and playing --------------------------------------------------------------------

void AttachReplayWriter(sky::engine::Runtime& rt, ReplayWriter& writer) {
  using Kind = sky::engine::PointerEvent::Kind;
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

double ReplayPlayer::StepOf(uint64_t frame) const {
  if (replay_.header.fixedStep || frame >= replay_.steps.size()) return -1;
  return replay_.steps[frame];
}

}  // namespace skyloop
