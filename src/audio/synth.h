#pragma once
// One FluidSynth synthesizer with the General MIDI soundfont. The music uses one with an output per
// channel (a layer per channel, so that each layer can be metered); sounds use one with a single
// stereo output. Created and destroyed on the main thread; every other call belongs to the mixer.
// The synthesizer is built without its own locking (the mixer is its only user) and renders in the
// synthesizer's native block of 64 frames, so that a note started before a block sounds from the
// block's first frame.
//
// Without a usable soundfont the synthesizer falls back to a small built-in one (soft triangle-wave
// tones for melodic channels, noise bursts for percussion), so the music stays audible.

#include <array>
#include <cstdint>
#include <string>

typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_hashtable_t fluid_settings_t;

namespace sky::audio {

inline constexpr int kBlockFrames = 64;

class Synth {
 public:
  Synth() = default;
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;
  ~Synth();

  /// Creates the synthesizer with `channels` MIDI channels. With `outputPerChannel`, channel c is
  /// rendered to its own stereo pair (`ChannelLeft(c)`); otherwise everything goes to `MixLeft`.
  /// Returns false with `error` set when the synthesizer or the soundfont cannot be loaded; the
  /// object then plays its notes on the built-in fallback tones, so callers can run on.
  bool Open(const std::string& soundfont, int sampleRate, int channels, bool outputPerChannel, float gain,
            std::string& error);
  void Close();
  bool Ready() const { return synth_ != nullptr && soundfontId_ >= 0; }

  /// Sets a channel's instrument: a General MIDI program of a bank (128 holds the drum kits) and the
  /// channel type (percussion plays drum instruments by key). Also resets its controllers.
  void SetupChannel(int channel, bool percussion, int bank, int program);
  /// Channel volume, pan and reverb send as 0..1 (pan -1..1), written as MIDI controllers.
  void SetChannelMix(int channel, float volume, float pan, float reverb);
  /// Expression controller (0..127): the layer level, which scales dry output and reverb send alike.
  void SetExpression(int channel, int value);
  void NoteOn(int channel, int key, int velocity);
  void NoteOff(int channel, int key);
  /// Cuts every voice of a channel at once.
  void CutAll(int channel);

  /// With outputs per channel: whether `ChannelLeft/Right(channel)` are rendered (all are, after
  /// Open). The synthesizer copies out only the channels asked for, which is most of what outputs
  /// per channel cost; a channel not asked for still sounds in the effects, and its own buffers hold
  /// nothing meaningful.
  void SetChannelOutput(int channel, bool rendered);
  /// Renders one block of `kBlockFrames` frames. With outputs per channel, `ChannelLeft/Right` hold
  /// each channel's dry output and `MixLeft/Right` the effects (reverb) of all channels; otherwise
  /// `MixLeft/Right` hold everything. Buffers stay valid until the next call.
  void RenderBlock();
  /// Voices sounding now (releases included), on FluidSynth or on the built-in fallback tones.
  int ActiveVoices() const;
  const float* ChannelLeft(int channel) const { return &dry_[static_cast<size_t>(channel) * 2 * kBlockFrames]; }
  const float* ChannelRight(int channel) const {
    return &dry_[(static_cast<size_t>(channel) * 2 + 1) * kBlockFrames];
  }
  const float* MixLeft() const { return fx_; }
  const float* MixRight() const { return fx_ + kBlockFrames; }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  int soundfontId_ = -1;
  int channels_ = 0;
  bool perChannel_ = false;
  float* fx_ = nullptr;    // 2 * kBlockFrames: mix or effects, followed by dry_
  float* dry_ = nullptr;   // channels * 2 * kBlockFrames (per-channel mode)
  int renderedEnd_ = 0;    // one past the last channel rendered on its own
  float* outPtr_[128] = {};  // the synthesizer's outputs; null for a channel not rendered
  float* fxPtr_[2] = {};     // reverb (the chorus is off)

  // The built-in fallback: a fixed pool of voices, no allocation while playing.
  struct FallbackChannel {
    bool percussion = false;
    float volume = 0.7f, pan = 0.0f, expression = 1.0f;
  };
  struct FallbackVoice {
    int channel = -1;  // -1: free
    int key = 0;
    bool releasing = false;
    bool attacking = true;
    bool percussion = false;
    float velocity = 0, phase = 0, increment = 0, envelope = 0;
    uint32_t noise = 1;
  };
  void FallbackOpen(int sampleRate);
  void FallbackNoteOn(int channel, int key, int velocity);
  void FallbackRender();
  bool fallback_ = false;
  float sampleRate_ = 48000;
  std::array<FallbackChannel, 64> fbChannels_{};
  std::array<FallbackVoice, 48> fbVoices_{};
  float unheard_[2 * kBlockFrames] = {};
};

}  // namespace sky::audio
