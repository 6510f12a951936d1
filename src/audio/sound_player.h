#pragma once
// Plays sounds outside music (voices, effects, clicks): note patterns on the sound synthesizer and
// samples, in output time, with their playback limits. Mixer thread only, except Init.

#include <cstdint>

#include "audio/bank.h"
#include "audio/playback_listener.h"
#include "audio/synth.h"

namespace sky::audio {

class SoundPlayer {
 public:
  static constexpr int kMaxInstances = 64;
  static constexpr int kMaxSoundingNotes = 64;
  static constexpr int kChannels = 32;

  /// Main thread, before the mixer runs. `synth` renders everything to one stereo mix.
  void Init(int sampleRate, Synth* synth, PlaybackListener* listener);

  /// Sets up the channels of the bank's notes sounds (assigned by the caller, `SoundDef::channel`).
  void AddBank(const Bank& bank);
  /// Cuts the bank's sounds at once; their posts end at `sample`.
  void RemoveBank(const Bank& bank, uint64_t sample);

  enum class PlayResult { Started, Refused, NoInstance };
  /// Starts `sound` at output sample `startAt` (at or after `sample`, the block being rendered; a later
  /// one waits, silent, until then). With a playback limit, the oldest instances beyond it are stopped
  /// when the new one starts, and so are the other sounds of its exclusive group; under the group's
  /// `Keep` policy the new one is refused instead while another is being heard (`Refused` when that
  /// is so now; one that waits and is refused at its start ends then, reporting its end as usual).
  /// `NoInstance` when no instance is free.
  /// `heardMark`, when given, is set to `heardValue` once the sound is heard (its group let it start).
  PlayResult Play(const SoundDef& sound, int post, AudioObjectId object, uint64_t sample, uint64_t startAt,
                  int* heardMark = nullptr, int heardValue = -1);
  /// Stops the instances of `sound` on `object` (every object with `allObjects`); samples fade out
  /// over `seconds`, notes are released.
  void Stop(const SoundDef& sound, AudioObjectId object, bool allObjects, double seconds, uint64_t sample);
  void StopAll(uint64_t sample);

  /// Writes one block of `kBlockFrames` frames, starting at output sample `sample`, to `dst` and
  /// returns true; or returns false, leaving `dst` as it was, when nothing sounds in the block (it
  /// would be all zeros).
  bool RenderBlock(float* dst, uint64_t sample);

  /// Instances playing, stopping ones included.
  int ActiveCount() const;

  /// The music ducking asked for by the instances sounding now: the deepest `duckDb` among them (0
  /// for none), with that sound's attack and release.
  void MusicDuck(float& db, float& attack, float& release) const;

 private:
  struct SoundingNote {
    int64_t off;
    uint8_t key;
  };
  struct Instance {
    bool active = false;
    bool stopping = false;
    bool reportedFirst = false;
    const SoundDef* def = nullptr;
    int post = -1;
    AudioObjectId object = 0;
    uint64_t serial = 0;
    int64_t pos = 0;  // frames since the start; below 0 while it waits for its start
    bool started = false;  // its limit and group have been applied
    int* heardMark = nullptr;  // set to heardValue once it starts to be heard
    int heardValue = -1;
    double framesPerBeat = 24000;
    int64_t endAt = 0;  // notes that do not loop: end of the last note plus the tail
    int64_t rep = 0;
    size_t index = 0;
    bool notesDone = false;
    float gain = 1;
    float gainStep = 0;
    SoundingNote notes[kMaxSoundingNotes];
    int noteCount = 0;
  };

  void Begin(Instance& in);
  /// Applies the playback limit and the exclusive group of `in`, which starts now. False when its
  /// group keeps the sound being heard and `in` must not start.
  bool MakeRoom(const Instance& in, uint64_t sample);
  void StopInstance(Instance& in, double seconds, uint64_t sample);
  void End(Instance& in, uint64_t sample);
  void Advance(Instance& in, float* dst, uint64_t sample);

  int sampleRate_ = 48000;
  Synth* synth_ = nullptr;
  PlaybackListener* listener_ = nullptr;
  Instance instances_[kMaxInstances];
  uint64_t serial_ = 0;
  int activeCount_ = 0;  // instances with `active` set
  int silentBlocks_ = 0;  // blocks since the synthesizer last had a voice, up to tailBlocks_
  int tailBlocks_ = 1;
};

}  // namespace sky::audio
