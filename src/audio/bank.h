#pragma once
// A sound bank in memory: switch groups, parameters, sounds, music and events, as read from
// content/banks/<name>.json (format in docs/bank-format.md). A bank is built on the main thread and
// never changes afterwards, except for the few fields marked "mixer", which only the mixer writes
// and the meter values, which the main thread reads atomically. It is freed on the main thread once
// the mixer has let go of it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/note_pattern.h"
#include "audio/sample_data.h"

namespace sky::audio {

inline constexpr float kMeterFloorDb = -48.0f;
/// Output blocks of meter values the mixer keeps (about a third of a second at 48 kHz), so that the
/// main thread reads a meter as of a given point of the audio clock, not wherever the mixer is.
inline constexpr int kMeterHistory = 256;

struct SwitchGroupDef {
  std::string name;
  uint32_t id = 0;
  std::vector<std::string> values;  // the first is the default
  std::vector<uint32_t> valueIds;
  int IndexOf(uint32_t valueId) const;
};

enum class ParameterRole : uint8_t {
  Value,          // a plain value, read back by GetParameter and by nothing else
  PlaybackSpeed,  // varispeed of all music: 1 normal, 0 standstill
  MasterVolume,   // gain of the whole output
  Meter,          // read-only level of one music layer, -48 .. 0
};

struct ParameterDef {
  std::string name;
  uint32_t id = 0;
  ParameterRole role = ParameterRole::Value;
  float minValue = 0;
  float maxValue = 1;
  float defaultValue = 0;
  bool perObject = false;  // values are kept per object; global otherwise
  float curve = 2;         // MasterVolume: gain = ((v - min) / (max - min)) ^ curve
  // Meter
  uint32_t musicId = 0;
  int layer = -1;
  float attackSeconds = 0.005f;   // time constant of the rise
  float releaseSeconds = 0.6f;    // time to fall from 0 to -48
  float offsetDb = 0;             // added to the measured peak level
  int meterSlot = -1;
  float Clamp(float v) const { return v < minValue ? minValue : (v > maxValue ? maxValue : v); }
};

enum class SoundKind : uint8_t { Notes, Sample };

/// Within an exclusive group: `Replace`, the instance that starts fades out the others; `Keep`, an
/// instance that starts while another of its group is being heard is refused and ends at once,
/// unheard, so that the one playing is never cut.
enum class ExclusivePolicy : uint8_t { Replace, Keep };

struct SoundDef {
  std::string name;
  uint32_t id = 0;
  int index = 0;
  SoundKind kind = SoundKind::Notes;
  // Notes: played by the synthesizer on a General MIDI program.
  NotePattern pattern;
  int program = 0;          // 0-based General MIDI program
  int bankNumber = 0;       // soundfont bank (128 is the percussion bank)
  bool percussion = false;  // General MIDI channel 10 semantics: keys pick drum instruments
  double tempo = 120;       // beats per minute when played outside a music
  double tailSeconds = 1;   // time after the last note-off until the sound counts as ended
  // Sample
  std::string file;
  SampleData sample;
  // Both
  bool loop = false;
  float volume = 1;   // 0..1
  float pan = 0;      // -1 left .. 1 right
  float reverb = 0.25f;  // 0..1 send to the synthesizer's reverb (notes only)
  int maxInstances = 0;  // playback limit; 0: none
  int channel = -1;      // sound-synthesizer channel, for notes sounds that events play directly
  bool playedByEvent = false;
  /// Sounds of one exclusive group play one at a time: an instance that starts fades out the others
  /// of its group over `kExclusiveFadeSeconds`. 0: no group.
  uint32_t exclusiveGroup = 0;
  /// What an instance of a group does when it starts while another of its group is being heard.
  ExclusivePolicy exclusivePolicy = ExclusivePolicy::Replace;
  /// While an instance plays, all music is lowered by `duckDb` (<= 0), reached over `duckAttack`
  /// seconds and let go over `duckRelease` seconds (time constants). 0: no ducking.
  float duckDb = 0;
  float duckAttack = 0.05f;
  float duckRelease = 0.5f;
};

/// How long an instance stopped by another of its exclusive group takes to fade out.
inline constexpr double kExclusiveFadeSeconds = 0.12;

/// The key a bank declares: its tonic and the pitch classes of its scale. Notes of melodic sounds
/// outside the scale are reported as warnings when the bank loads, unless the sound lists them as
/// accidentals.
struct KeyDef {
  bool declared = false;
  std::string name;        // "Eb major", for messages
  uint16_t pitchMask = 0;  // bit (key % 12) set for every pitch class of the scale
  bool Contains(int key) const { return (pitchMask >> (key % 12)) & 1; }
};

struct VariationDef {
  std::string value;
  uint32_t valueId = 0;
  const SoundDef* sound = nullptr;  // null: the layer is silent in this variation
};

struct LayerDef {
  std::string name;
  uint32_t id = 0;
  std::string switchGroup;
  uint32_t switchGroupId = 0;  // 0: the layer always plays its first variation
  std::vector<VariationDef> variations;
  int defaultVariation = 0;
  float startLevel = 0;  // 0..1 when the music starts
  bool percussion = false;
  int channel = -1;  // music-synthesizer channel, one per layer so that each layer can be metered
  int VariationFor(uint32_t valueId) const;  // -1 when the value names no variation
};

struct MusicDef {
  std::string name;
  uint32_t id = 0;
  int index = 0;
  double tempo = 120;
  int beatsPerBar = 4;
  int lengthBars = 1;
  bool loop = true;
  double tailSeconds = 2;  // after the last bar of a music that does not loop
  std::vector<LayerDef> layers;
  /// Mixer: peak of each layer's output over the current output block.
  std::unique_ptr<float[]> layerPeak;
  double LengthBeats() const { return static_cast<double>(lengthBars) * beatsPerBar; }
};

enum class ActionType : uint8_t { Play, PlayOneOf, Stop, FadeLayer, SetParameter, PauseAll, ResumeAll, StopAll };
enum class ChoiceOrder : uint8_t { Random, Sequence };
enum class SyncPoint : uint8_t { Now, Beat, Bar };

struct ActionDef {
  ActionType type = ActionType::Play;
  const SoundDef* sound = nullptr;  // Play, Stop
  const MusicDef* music = nullptr;  // Play, Stop, FadeLayer
  int layer = -1;                   // FadeLayer
  float level = 0;                  // FadeLayer target, 0..1
  double seconds = 0;               // FadeLayer duration; Stop fade
  SyncPoint sync = SyncPoint::Now;  // FadeLayer start; Play of a sound: where it starts
  bool allObjects = false;          // Stop: every object, not only the posting one
  const ParameterDef* parameter = nullptr;  // SetParameter
  float value = 0;
  /// PlayOneOf: the sounds it picks from, and how: at random but never the one it played last, or
  /// each in turn.
  std::vector<const SoundDef*> choices;
  ChoiceOrder order = ChoiceOrder::Random;
  /// Mixer: the index of the choice picked last, and of the choice heard last (a pick its exclusive
  /// group refused is not heard); -1 before the first.
  mutable int lastChoice = -1;
  mutable int lastHeard = -1;
};

struct EventDef {
  std::string name;
  uint32_t id = 0;
  std::vector<ActionDef> actions;
};

/// What the mixer keeps of one meter parameter.
struct MeterSlot {
  std::atomic<float> valueDb{kMeterFloorDb};  // written by the mixer, read by the main thread
  // Written by the mixer at the end of each output block, in slot (block number % kMeterHistory).
  std::atomic<float> history[kMeterHistory];
  float heldDb = kMeterFloorDb;               // main thread: the value as of the last clock reading
  MeterSlot() {
    for (std::atomic<float>& h : history) h.store(kMeterFloorDb, std::memory_order_relaxed);
  }
  float envelopeDb = kMeterFloorDb;           // mixer
  float attackCoef = 1;                       // mixer: share of the gap closed per output block
  float releaseDbPerBlock = 1;                // mixer
  const ParameterDef* parameter = nullptr;
  const MusicDef* music = nullptr;
};

struct Bank {
  std::string name;
  uint32_t id = 0;
  std::string path;
  std::vector<SwitchGroupDef> switchGroups;
  std::vector<ParameterDef> parameters;
  std::vector<SoundDef> sounds;
  std::vector<MusicDef> musics;
  std::vector<EventDef> events;
  std::unique_ptr<MeterSlot[]> meters;
  int meterCount = 0;
  KeyDef key;
  /// What the loader found wrong that costs part of the bank, not all of it: a sample that cannot be
  /// read leaves its sound silent and the rest of the bank playing. Each "<path>: <JSON pointer>:
  /// <what>". Logged as warnings when the bank loads; `skyloop check` reports each one.
  std::vector<std::string> warnings;
  /// Notes of melodic sounds outside the declared key that the sound does not list as accidentals,
  /// one message each in the same form. Playable as written: loading logs them as warnings and
  /// `skyloop check` prints them without failing.
  std::vector<std::string> outOfKey;

  const SoundDef* FindSound(uint32_t id) const;
  const MusicDef* FindMusic(uint32_t id) const;
  const ParameterDef* FindParameter(uint32_t id) const;
  const SwitchGroupDef* FindSwitchGroup(uint32_t id) const;
};

}  // namespace sky::audio
