#pragma once
// The interactive audio engine as game code sees it: banks, events posted on scene objects, switches,
// real-time parameters and callbacks. Callbacks are raised on the audio thread, queued, and delivered
// on the main thread once per frame, after the per-frame steps.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sky {

/// Result codes of the audio engine. Every operation that can fail returns one; `AudioResultName`
/// gives the name that logs print ("Success", "FileNotFound", ...).
enum class AudioResult : int {
  Success = 0,
  Fail,
  FileNotFound,
  InvalidFile,
  BankAlreadyLoaded,
  BankNotLoaded,
  IdNotFound,
  InvalidId,
  InvalidEvent,
  NotInitialized,
  InsufficientMemory,
};

/// Name of a result code, e.g. "BankAlreadyLoaded". Never null.
const char* AudioResultName(AudioResult result);

/// 32-bit identifier of a name (FNV-1a of the lower-cased name); 0 is reserved for "no id", which
/// only the empty name gets.
inline uint32_t AudioNameId(std::string_view name) {
  if (name.empty()) return 0;
  uint32_t h = 2166136261u;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    h = (h ^ u) * 16777619u;
  }
  return h == 0 ? 1 : h;
}

namespace detail {
struct AudioNameBook {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::string> names;
};
inline AudioNameBook& NameBook() {
  static AudioNameBook book;
  return book;
}
}  // namespace detail

/// Remembers `name` as the name of its id, so that a message about the id can name it even when no
/// loaded bank knows it (an event that scene data names and no bank defines). The `Named`
/// constructors below call it; the first spelling of a name is kept. Allocates the first time a
/// name is seen only: call it when data is read, not every frame. Any thread.
inline void RememberAudioName(std::string_view name) {
  const uint32_t id = AudioNameId(name);
  if (id == 0) return;
  auto& book = detail::NameBook();
  std::lock_guard<std::mutex> lock(book.mutex);
  if (book.names.find(id) == book.names.end()) book.names.emplace(id, std::string(name));
}

/// The name remembered for `id`, or its number as "0x%08x" when no name was ever given for it.
inline std::string AudioNameOf(uint32_t id) {
  auto& book = detail::NameBook();
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    if (auto it = book.names.find(id); it != book.names.end()) return it->second;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex = "0x00000000";
  for (int i = 0; i < 8; ++i) hex[9 - static_cast<size_t>(i)] = kDigits[(id >> (4 * i)) & 0xf];
  return hex;
}

/// Identifies the scene object a post, switch or query applies to. 0 is the global scope.
using AudioObjectId = uint64_t;
/// Identifies one post of an event; 0 means the post failed.
using PlayingId = uint32_t;

/// Callback kinds, combinable as a bit set.
enum CallbackKind : uint32_t {
  kCallbackNone = 0,
  kCallbackMusicBeat = 1u << 0,
  kCallbackMusicBar = 1u << 1,
  kCallbackEndOfEvent = 1u << 2,
};
using CallbackKinds = uint32_t;

/// What a callback tells its receiver.
struct AudioCallbackInfo {
  CallbackKind kind = kCallbackNone;
  PlayingId playingId = 0;
  uint32_t eventId = 0;
  AudioObjectId object = 0;
  /// Output sample (from the start of the engine's output) at which the beat, bar or end is heard.
  uint64_t sampleTime = 0;
  /// Beat and bar counters of the music since it started, 0-based; -1 for an end of event.
  int beat = -1;
  int bar = -1;
};

/// Called on the main thread. Must not be kept beyond the component that posted it: the engine drops
/// callbacks whose owner has been destroyed (see `AudioEngine::PostEvent`).
using AudioCallback = std::function<void(const AudioCallbackInfo&)>;

/// A sound event named in scene data. Valid once it names an event (a non-empty name); whether a
/// loaded bank knows the name is checked when it is posted.
struct SoundEventRef {
  std::string name;
  uint32_t id = 0;
  bool IsValid() const { return id != 0; }
  static SoundEventRef Named(std::string_view n) {
    RememberAudioName(n);
    return {std::string(n), AudioNameId(n)};
  }
};

/// One value of a switch group.
struct SwitchRef {
  std::string group;
  std::string value;
  uint32_t groupId = 0;
  uint32_t valueId = 0;
  bool IsValid() const { return groupId != 0 && valueId != 0; }
  static SwitchRef Named(std::string_view g, std::string_view v) {
    RememberAudioName(g);
    RememberAudioName(v);
    return {std::string(g), std::string(v), AudioNameId(g), AudioNameId(v)};
  }
};

/// A real-time parameter (RTPC).
struct ParameterRef {
  std::string name;
  uint32_t id = 0;
  bool IsValid() const { return id != 0; }
  static ParameterRef Named(std::string_view n) {
    RememberAudioName(n);
    return {std::string(n), AudioNameId(n)};
  }
};

/// A sound bank, by the name of its file in content/banks/ without extension.
struct BankRef {
  std::string name;
  uint32_t id = 0;
  bool IsValid() const { return id != 0; }
  static BankRef Named(std::string_view n) {
    RememberAudioName(n);
    return {std::string(n), AudioNameId(n)};
  }
};

/// The audio engine. One exists per run; game code reaches it through `Audio()`.
/// All operations are called on the main thread and never block on the audio thread.
class AudioEngine {
public:
  virtual ~AudioEngine() = default;

  /// Loads content/banks/<name>.json. `outBankId` receives the bank's id (also on BankAlreadyLoaded).
  virtual AudioResult LoadBank(std::string_view name, uint32_t* outBankId) = 0;
  /// Unloads a bank by id; its sounds stop. BankNotLoaded when no such bank is loaded.
  virtual AudioResult UnloadBank(uint32_t bankId) = 0;

  /// Posts an event on an object. `objectName` is only used by the trace. When `kinds` is not empty,
  /// `callback` receives those callbacks of this post on the main thread. `ownerAlive`, when given, is
  /// asked before each delivery; a callback whose owner is gone is dropped. Returns 0 on failure (the
  /// failure is logged).
  virtual PlayingId PostEvent(uint32_t eventId, AudioObjectId object, std::string_view objectName,
                              CallbackKinds kinds = kCallbackNone, AudioCallback callback = {},
                              std::function<bool()> ownerAlive = {}) = 0;

  /// Selects a switch value on one object; the music playing on that object picks the variation up
  /// at its next bar.
  virtual AudioResult SetSwitch(uint32_t groupId, uint32_t valueId, AudioObjectId object,
                                std::string_view objectName) = 0;

  /// Sets a global parameter; values outside the parameter's range are clamped.
  virtual AudioResult SetGlobalParameter(uint32_t parameterId, float value) = 0;

  /// Reads a parameter's value as seen by one object (its own value, or the global one). For meter
  /// parameters this is the current level of the metered layer, -48 (silent) to 0 (full).
  virtual AudioResult GetParameter(uint32_t parameterId, AudioObjectId object, float* outValue) = 0;

  /// Stops every playing sound and music.
  virtual void StopAll() = 0;
};

/// The audio engine of this run. Set by the executable or a test before any scene loads.
AudioEngine& Audio();
void SetAudio(AudioEngine* engine);

}  // namespace sky
