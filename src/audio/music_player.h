#pragma once
// Plays music: the clock of each playing music (beats, bars, loops), its layers with their levels
// and variations, the notes they send to the music synthesizer and the samples they mix. Everything
// is counted in whole frames of music time from the music's start, and every layer derives its
// position from that one count, so layers cannot drift against each other. Mixer thread only,
// except Init.

#include <cstdint>

#include "audio/bank.h"
#include "audio/playback_listener.h"
#include "audio/synth.h"
#include "audio/varispeed.h"

namespace sky::audio {

class MusicPlayer final : public MusicBlockSource {
 public:
  static constexpr int kMaxInstances = 8;
  static constexpr int kMaxLayers = 16;
  static constexpr int kMaxSoundingNotes = 256;
  /// Music-synthesizer channels, one per layer of the loaded banks (two compositions of five layers
  /// during a transition). Every channel is an output group of its own, which is what makes a layer
  /// measurable, and each group costs FluidSynth mixing time in every block: 32 groups make it ~15 %
  /// slower than a plain stereo synthesizer, 16 about 3 %.
  static constexpr int kChannels = 16;

  /// Main thread, before the mixer runs. `synth` must have `kChannels` channels with outputs per
  /// channel.
  void Init(int sampleRate, Synth* synth, PlaybackListener* listener);

  /// Takes the bank's music layers onto their channels (assigned by the caller, `LayerDef::channel`).
  void AddBank(const Bank& bank);
  /// Cuts the bank's music at once; their posts end at output sample `sample`.
  void RemoveBank(const Bank& bank, uint64_t sample);

  /// Starts `music` from its beginning. A music plays once at a time: an instance already playing is
  /// cut (its post ends at `sample`). False when no instance is free.
  bool Play(const MusicDef& music, int post, AudioObjectId object, uint64_t sample);
  /// Stops the music playing on `object` (any object with `allObjects`), fading over `seconds`.
  void Stop(const MusicDef& music, AudioObjectId object, bool allObjects, double seconds, uint64_t sample);
  void StopAll(uint64_t sample);
  /// Moves a layer of the playing music towards `level` (0..1) over `seconds` of music time, starting
  /// now or at the next beat or bar. False when the music is not playing.
  bool FadeLayer(const MusicDef& music, int layer, float level, double seconds, SyncPoint sync);

  /// Renders one block of music time (see MusicBlockSource) and accumulates each layer's peak into
  /// `MusicDef::layerPeak`.
  void RenderMusicBlock(float* dst, double heardFirst, double heardPerFrame) override;

  /// Number of playing instances (stopping ones included).
  int ActiveCount() const;

  /// Output sample at which the next beat or bar (`sync`) of the music playing on `object` will be
  /// heard, or of any playing music when none plays on that object. `now` (the block about to be
  /// rendered) when no music plays, or for `SyncPoint::Now`. While the playback speed changes this is
  /// an estimate from the speed of the last block.
  uint64_t NextSyncSample(AudioObjectId object, SyncPoint sync, uint64_t now) const;

 private:
  static constexpr int64_t kUnknownFrame = INT64_MIN;
  struct Cursor {
    int64_t loop = 0;
    int64_t rep = 0;
    size_t index = 0;
    bool done = true;
  };
  struct LayerState {
    int variation = 0;
    const SoundDef* sound = nullptr;
    float level = 0;
    float target = 0;
    float stepPerFrame = 0;
    bool pending = false;
    float pendingLevel = 0;
    double pendingSeconds = 0;
    SyncPoint pendingSync = SyncPoint::Now;
    float gainStart = 0;  // for this block: level times the stop gain, at its start and end
    float gainEnd = 0;
    float expressionGain = -1;  // the gain whose expression value was last worked out, and that value
    int expressionValue = 0;
    Cursor cursor;
    int64_t cursorAt = kUnknownFrame;  // the music frame of the cursor's note, once worked out
  };
  struct SoundingNote {
    int64_t off;
    uint8_t channel;
    uint8_t key;
    uint8_t layer;
  };
  struct Instance {
    bool active = false;
    bool stopping = false;
    bool ending = false;
    bool reportedFirst = false;
    const MusicDef* def = nullptr;
    int post = -1;
    AudioObjectId object = 0;
    int64_t pos = 0;
    int64_t nextBeat = 0;
    int64_t nextBeatAt = 0;  // its music frame
    int64_t endAt = 0;
    double framesPerBeat = 24000;
    double heardFirst = 0;       // output sample of the first frame of the last block rendered ...
    double heardPerFrame = 1;    // ... and output samples per frame of music time in that block
    int64_t heardBlock = -1;     // music frame at which that block started; -1 before the first
    float stopGain = 1;
    float stopStep = 0;
    LayerState layers[kMaxLayers];
    SoundingNote notes[kMaxSoundingNotes];
    int noteCount = 0;
  };
  struct ChannelOwner {
    const MusicDef* music = nullptr;
    int layer = -1;
    uint32_t program = 0xFFFFFFFF;  // percussion << 16 | bank << 8 | program, as last set up
    float volume = -1, pan = 0, reverb = 0;
    int expression = -1;
  };

  int64_t BeatFrame(const Instance& in, double beat) const;
  Cursor PositionAt(const Instance& in, const SoundDef& sound, int64_t beat) const;
  void Normalize(const Instance& in, const SoundDef& sound, Cursor& c) const;
  int64_t NoteFrame(const Instance& in, const SoundDef& sound, const Cursor& c) const;
  void SelectVariation(Instance& in, int layer, int variation, int64_t beat);
  void ApplyChannelSound(int channel, const SoundDef* sound);
  void StartFade(LayerState& ls, float level, double seconds);
  void ReleaseNotes(Instance& in, int layer);  // layer -1: all
  void Advance(Instance& in, double heardFirst, double heardPerFrame);
  void ScheduleNotes(Instance& in, int64_t until);
  void MixSamples(Instance& in, int64_t from, int64_t to);
  void OnBeat(Instance& in, int64_t beat, uint64_t heard);
  void Cut(Instance& in, uint64_t sample);

  int sampleRate_ = 48000;
  Synth* synth_ = nullptr;
  PlaybackListener* listener_ = nullptr;
  Instance instances_[kMaxInstances];
  ChannelOwner channels_[kChannels];
  float sampleBus_[kChannels][2 * kBlockFrames] = {};
  bool sampleBusUsed_[kChannels] = {};  // a layer's samples were mixed into its bus this block
  int64_t blockStart_ = 0;  // music position of the instance being advanced, at its block start
};

}  // namespace sky::audio
