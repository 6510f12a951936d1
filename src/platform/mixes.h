#pragma once
// My mixes: sessions the player keeps, lists, watches again and exports as videos. Game code asks the
// library of this run through `Mixes()`; the executable provides it (the session's replay, the files
// in the data folder, a child process for videos). Every call is for the main thread and returns at
// once: file work and video rendering happen elsewhere, and their results show up in later frames.
//
// What the library answers to a composition (`Keep`, `LastKeep`, `TakeReturnedFromWatch`) is part of
// the session: a replay of the session gets the same answers on the same frames, so the game plays
// back exactly as it was played.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

struct Sprite;

/// One kept mix, as the list shows it.
struct MixInfo {
  std::string id;                         // the file name without extension; stable while it exists
  std::string name;                       // the player's name for it, or the date and time it was kept
  std::string kept;                       // date and time it was kept, "2025-02-14 21:05", local time
  double seconds = 0;                     // its length, from the first composition on
  std::vector<std::string> compositions;  // the compositions it went through, in order
  bool playable = true;                   // false: it cannot be watched or exported here
  std::string problem;                    // why not, one line (the replay loader's reason)
  bool hasThumbnail = false;              // a frame of its most vivid moment was kept with it
};

enum class KeepAnswer : uint8_t {
  Kept,        // the mix is being written; `LastKeep` says when it is done
  Full,        // the library holds `Limit()` mixes: ask, then keep with `replaceOldest`
  Unavailable  // this run keeps no mixes (a replay, a headless run without a replay, no data folder)
};

enum class KeepState : uint8_t { None, Writing, Kept, Failed };

/// The video export of one mix (at most one runs at a time).
struct MixExport {
  enum class Phase : uint8_t { Idle, Rendering, Encoding, Done, Failed, Cancelled } phase = Phase::Idle;
  std::string id;       // the mix being (or last) exported
  float progress = 0;   // 0 .. 1
  std::string message;  // Done: the video's path; Failed: why
};

class MixLibrary {
public:
  virtual ~MixLibrary() = default;

  // ---- while a composition plays ----
  /// How vivid the city is in this frame (0: calm; more with every instrument and voice). Called
  /// once a frame by the composition; the most vivid frame so far becomes the next mix's thumbnail.
  virtual void NoteVividness(float value) = 0;
  /// Keeps the session so far as a mix named after the date and time. Never blocks the frame.
  virtual KeepAnswer Keep(bool replaceOldest) = 0;
  /// The last keep of this run. `message`, when given, receives the mix's name (Kept) or the reason
  /// (Failed). Changes only at the start of a frame.
  virtual KeepState LastKeep(std::string* message = nullptr) = 0;
  /// The most mixes the library holds.
  virtual int Limit() const = 0;

  // ---- the menu's list ----
  /// Newest first. Refreshed in the background; `ListVersion()` changes whenever the list does.
  virtual const std::vector<MixInfo>& List() = 0;
  virtual uint64_t ListVersion() const = 0;
  /// True while the folder is being read (the list may still be empty because of it).
  virtual bool Reading() const = 0;
  /// Rereads the folder (mixes copied in from elsewhere show up).
  virtual void Refresh() = 0;
  /// The mix's thumbnail as a sprite for an Image; null while it is being read (the list version
  /// changes when it arrives), when there is none, or in runs that draw nothing.
  virtual std::shared_ptr<Sprite> Thumbnail(std::string_view id) = 0;
  /// False when the name is empty once trimmed or the mix is gone.
  virtual bool Rename(std::string_view id, std::string_view name) = 0;
  virtual bool Delete(std::string_view id) = 0;
  /// Leaves the menu and plays the mix in the window; the menu comes back when the player leaves it.
  /// False (with the reason in `why`) when it cannot be watched.
  virtual bool Watch(std::string_view id, std::string* why = nullptr) = 0;
  /// True once, at the start of the menu that a watch came back to.
  virtual bool TakeReturnedFromWatch() = 0;

  // ---- videos ----
  /// Whether videos can be made here; `why` receives what is missing ("ffmpeg is not installed").
  virtual bool CanExport(std::string* why = nullptr) = 0;
  /// Starts writing the mix as an MP4 into the videos folder. False when one is already running or
  /// the mix cannot be exported.
  virtual bool StartExport(std::string_view id) = 0;
  /// Stops the running export and removes what it wrote.
  virtual void CancelExport() = 0;
  virtual const MixExport& Export() const = 0;
};

/// The library of this run: the one its runtime was given, or one that keeps nothing (tools, tests of
/// game logic).
MixLibrary& Mixes();

}  // namespace sky
