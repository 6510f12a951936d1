/*
 * Keeps a folder of recorded mixes, up to three files under one id, and turns it into list
 * records, new mixes, renames and removals. Listing is driven by the .replay files: the .json and
 * .png are looked up by the same stem, and what they lack is filled in from the replay or from the
 * file's modification time. Write puts the replay down last and Remove takes it away first, so a
 * leftover .json or .png alone is not listed as a mix. Scan also caches the content hash, which it
 * hands to each replay load.
 */
#include "app/mix_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/gfx/png_io.h"

namespace skyloop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kMetaFormat = "skyloop-mix";
constexpr int kMetaVersion = 1;
constexpr uint64_t kMaxThumbnailPixels = 1024 * 1024;
constexpr uintmax_t kMaxMetaBytes = 64 * 1024;

bool IsReplayFile(const fs::directory_entry& e) {
  std::error_code ec;
  // A half-copied "x.replay.123-0011aabb.tmp" has the extension .tmp and stays out. The last test
  // drops hidden files such as ".x.replay".
  return e.is_regular_file(ec) && e.path().extension() == ".replay" && !e.path().stem().empty() &&
         e.path().filename().string()[0] != '.';
}

// Returns 0 when the time cannot be read, the same value that stands for an unknown date in
// MixMeta.
int64_t ModifiedUnix(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  // The file clock may have another epoch than the system clock, so the file's age on its own
  // clock is added to the system clock's now. The two now() calls differ slightly, so the result
  // can be a second off.
  const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(t - fs::file_time_type::clock::now() +
                                                                      std::chrono::system_clock::now());
  return sys.time_since_epoch().count();
}

// Byte length of the first `n` characters of UTF-8 text.
size_t FirstCharactersBytes(const std::string& text, size_t n) {
  size_t i = 0;
  // Each round takes one leading byte and then its continuation bytes (10xxxxxx), so a cut never
  // splits a character. For the bytes C3 A9 21 and n = 1, i goes from 0 to 1 to 2, and 2 is
  // returned.
  for (size_t chars = 0; i < text.size() && chars < n; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Writes a sibling file and renames it over the target, so a reader finds either the old text or
// the whole new one. A failed write leaves the old file as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose flushes the last buffered bytes, so a full disk may show only here. It stands before
  // the && so that the file is closed even after a short fwrite.
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(temp, path, ec);
  if (!ok || ec) {
    error = path + ": " + (ec ? ec.message() : std::string(std::strerror(errno)));
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

std::string MixesFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset, and the next choice is tried. An empty
  // result makes Scan, Count and IdsOldestFirst report no mixes.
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

std::string MixStore::CleanName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would pass
    // for a control character and be dropped.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;  // tabs, newlines, escapes: a name is one plain line
    out += c;
  }
  const auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  out = out.substr(b, out.find_last_not_of(' ') - b + 1);
  // Cutting after the trim keeps leading spaces from using up the limit.
  out.resize(FirstCharactersBytes(out, kMaxName));
  return out;
}

// On false, `out` is untouched, so callers can go on with the defaults and fill in what they need.
bool MixStore::ReadMeta(const std::string& id, MixMeta& out) const {
  const std::string path = MetaPath(id);
  std::error_code ec;
  // file_size reports an error as the largest uintmax_t, so a size that cannot be read is refused
  // by the same comparison.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxMetaBytes) return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const json j = json::parse(buf.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("format", std::string()) != kMetaFormat) return false;
  // Each field on its own: a damaged one costs that field, not the mix.
  auto field = [&](const char* key, auto& into) {
    try {
      // The conversion finishes before the assignment, so a throw leaves the field at the value it
      // had.
      if (j.contains(key)) into = j.at(key).get<std::decay_t<decltype(into)>>();
    } catch (const json::exception&) {
    }
  };
  field("name", out.name);
  field("keptUnix", out.keptUnix);
  field("seconds", out.seconds);
  field("start", out.startFrame);
  field("frames", out.frames);
  field("compositions", out.compositions);
  out.name = CleanName(out.name);
  // The range is tested in the positive and then negated so that NaN, which fails both
  // comparisons, becomes 0 too.
  if (!(out.seconds >= 0 && out.seconds < 1e9)) out.seconds = 0;
  return true;
}

bool MixStore::WriteMeta(const std::string& id, const MixMeta& meta, std::string& error) const {
  json j;
  j["format"] = kMetaFormat;
  j["version"] = kMetaVersion;
  j["name"] = meta.name;
  // ReadMeta takes the date from "keptUnix"; this text is for people who open the file.
  j["kept"] = LocalText(meta.keptUnix);
  j["keptUnix"] = meta.keptUnix;
  j["seconds"] = meta.seconds;
  j["start"] = meta.startFrame;
  j["frames"] = meta.frames;
  j["compositions"] = meta.compositions;
  j["replay"] = id + ".replay";
  return WriteFileAtomically(MetaPath(id), j.dump(1) + "\n", error);
}

std::vector<MixRecord> MixStore::Scan() {
  std::vector<MixRecord> out;
  std::error_code ec;
  if (folder_.empty() || !fs::is_directory(folder_, ec)) return out;
  // Hashing reads the whole content folder, so it is done once. Content changed during the life of
  // this store is not noticed.
  if (contentHash_.empty()) contentHash_ = ContentHash(contentDir_);
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsReplayFile(*it)) continue;
    MixRecord r;
    r.id = it->path().stem().string();
    const bool hasMeta = ReadMeta(r.id, r.meta);
    Replay replay;
    std::string error;
    // A replay that fails to load still gets a record, with the reason in `problem`, so the mix
    // does not vanish from the list.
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
    // Metadata without a frame count, as Rename writes for a bare replay, is completed here. With
    // a fixed step of 0.02, 1500 frames give 30 seconds.
    if ((!hasMeta || r.meta.frames == 0) && r.playable) {
      // A replay on its own: its whole length.
      double seconds = 0;
      if (replay.header.fixedStep)
        seconds = static_cast<double>(replay.frames) * replay.header.step;
      else
        for (double s : replay.steps) seconds += s;
      r.meta.seconds = seconds;
      r.meta.frames = replay.frames;
    }
    r.keptText = LocalText(r.meta.keptUnix);
    // A missing thumbnail may set `ec`, but it.increment(ec) overwrites it before the loop
    // condition reads it.
    r.hasThumbnail = fs::is_regular_file(ThumbnailPath(r.id), ec);
    out.push_back(std::move(r));
  }
  // The id breaks ties, so mixes kept in the same second hold their order from scan to scan.
  // IdsOldestFirst sorts the same pair the other way round.
  std::sort(out.begin(), out.end(), [](const MixRecord& a, const MixRecord& b) {
    if (a.meta.keptUnix != b.meta.keptUnix) return a.meta.keptUnix > b.meta.keptUnix;
    return a.id > b.id;
  });
  return out;
}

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
  // A leftover .json blocks an id as a replay does, so a new mix does not take over its metadata.
  // The id is not reserved: it is free only until something writes it.
  for (int n = 2; fs::exists(ReplayPath(id), ec) || fs::exists(MetaPath(id), ec); ++n)
    id = std::string(buf) + "-" + std::to_string(n);
  return id;
}

// Takes over replay.fd whatever the outcome: each early return closes it and sets it to -1, and
// WriteReplaySnapshot does the same itself, which is why the last failure branch has no close.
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
  // Removes by id, so Write expects an id that was free, as NewId gives; with one in use, a
  // failure would take that mix's metadata and thumbnail along.
  auto undo = [&] {
    fs::remove(ThumbnailPath(id), ec);
    fs::remove(MetaPath(id), ec);
  };
  if (thumb && thumb->width > 0) {
    const std::string temp = ThumbnailPath(id) + ".tmp";
    std::string why;
    if (!sky::gfx::EncodePngFile(temp, thumb->width, thumb->height, thumb->rgba.data(), sky::gfx::RowOrder::TopFirst,
                                 &why)) {
      error = temp + ": " + why;
      fs::remove(temp, ec);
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
    undo();
    return false;
  }
  return true;
}

bool MixStore::Remove(const std::string& id, std::string& error) {
  std::error_code ec;
  // fs::remove returns false without an error when there was no file, hence the two messages.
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
  // With no readable metadata the frame count stays 0, which makes the next Scan work out the
  // length from the replay.
  if (!ReadMeta(id, meta)) meta.keptUnix = ModifiedUnix(ReplayPath(id));
  meta.name = clean;
  return WriteMeta(id, meta, error);
}

bool MixStore::ReadThumbnail(const std::string& id, MixThumbnail& out) const {
  std::string why;
  return sky::gfx::DecodePngFile(ThumbnailPath(id), out.rgba, &out.width, &out.height, &why, kMaxThumbnailPixels);
}

}  // namespace skyloop
