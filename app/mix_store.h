#pragma once
// The mixes folder: $XDG_DATA_HOME/skyloop/mixes/ (~/.local/share/skyloop/mixes/). A mix is its
// replay, <id>.replay, which `skyloop --replay` plays anywhere; beside it <id>.json holds what the
// list shows (name, date, length, compositions) and <id>.png its thumbnail. Only the replay is
// needed: a replay copied in alone is listed under its file name. The functions here touch files
// only and log nothing, so the mix library runs them on its worker thread.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/replay.h"

namespace skyloop {

/// The mixes folder, or empty when neither $XDG_DATA_HOME nor $HOME is set.
std::string MixesFolder();

struct MixMeta;
/// The one reader of a mix's notes (<id>.json text): every field is checked for its type and range,
/// never thrown over. A field that is missing keeps its value in `out`; a field of the wrong type or
/// out of range also keeps it, and is named in `problem` ("seconds: not a number"). False (with
/// `problem` set) when the text is not a mix's notes at all; nothing of `out` is changed then.
bool ReadMixNotes(const std::string& text, MixMeta& out, std::string* problem);

/// A file error in the player's words: "the disk that holds FOLDER is full: free some space, then try
/// again" for a full disk, else "PATH: REASON".
std::string WriteProblem(const std::string& path, int err);

/// What <id>.json says about a mix.
struct MixMeta {
  std::string name;
  int64_t keptUnix = 0;     // seconds since the epoch
  double seconds = 0;       // from the first composition on
  uint64_t startFrame = 0;  // the first frame of the first composition
  uint64_t frames = 0;
  std::vector<std::string> compositions;
};

struct MixRecord {
  std::string id;
  MixMeta meta;
  std::string keptText;  // "2025-02-14 21:05", local time
  bool playable = false;
  std::string problem;  // the replay loader's reason, without the file's path
  std::string notesProblem;  // what was wrong with <id>.json (its fields were not used); empty: fine
  bool hasThumbnail = false;
  int width = 0, height = 0;  // the screen it was recorded on (when playable)
};

/// A thumbnail: RGBA, top row first.
struct MixThumbnail {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

class MixStore {
public:
  static constexpr int kLimit = 200;
  /// `folder` is created when a mix is first written. `contentDir` is what replays are checked
  /// against.
  MixStore(std::string folder, std::string contentDir);

  const std::string& Folder() const { return folder_; }
  std::string ReplayPath(const std::string& id) const { return folder_ + "/" + id + ".replay"; }
  std::string MetaPath(const std::string& id) const { return folder_ + "/" + id + ".json"; }
  std::string ThumbnailPath(const std::string& id) const { return folder_ + "/" + id + ".png"; }

  /// Every mix in the folder, newest first, each replay checked by the replay loader against the
  /// content (the content is hashed once per store).
  std::vector<MixRecord> Scan();
  /// How many mixes the folder holds. Cheap: reads the folder only.
  int Count() const;
  /// The ids of the mixes in the folder (their replays), oldest first. Cheap: reads the folder and
  /// the small .json files only.
  std::vector<std::string> IdsOldestFirst() const;
  /// A free id for a mix kept at `when`: "20250214-210559", then "-2", "-3" ...
  std::string NewId(std::time_t when) const;
  /// Removes what keeps that were interrupted (a kill, a crash, a power cut) left behind: temporary
  /// files of processes that are gone, and notes or thumbnails without a replay that are older than
  /// `orphanSeconds` (a keep running elsewhere writes them a moment before its replay). Returns the
  /// names removed.
  std::vector<std::string> RemoveLeftovers(double orphanSeconds = 600);

  /// Writes a mix: thumbnail and metadata first, the replay last (a mix is there once its replay
  /// is). False with the reason in `error`; nothing of it is left then.
  bool Write(const std::string& id, ReplayWriter::SnapshotSource& replay, const MixMeta& meta,
             const MixThumbnail* thumb, std::string& error);
  bool Remove(const std::string& id, std::string& error);
  /// Stores a new name (trimmed, control characters dropped, at most kMaxName characters).
  bool Rename(const std::string& id, const std::string& name, std::string& error);
  bool ReadThumbnail(const std::string& id, MixThumbnail& out) const;

  static constexpr size_t kMaxName = 48;
  /// The name as stored: trimmed, control characters dropped, cut to kMaxName characters.
  static std::string CleanName(const std::string& name);
  /// "2025-02-14 21:05" in local time.
  static std::string LocalText(int64_t unixSeconds);

private:
  /// False when there are no usable notes; `problem` says what was wrong with them, if anything.
  bool ReadMeta(const std::string& id, MixMeta& out, std::string* problem = nullptr) const;
  bool WriteMeta(const std::string& id, const MixMeta& meta, std::string& error) const;
  std::string folder_, contentDir_;
  std::string contentHash_;  // computed by the first Scan
};

}  // namespace skyloop
