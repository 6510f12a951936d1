#pragma once
// The mixer: the audio engine's real-time side. It takes commands from the main thread, plays music
// and sounds, mixes them with the master volume and reports callbacks back, all through lock-free
// single-producer queues. `Render` is the one entry point of the rendering thread (the SDL device
// callback, or the main thread itself when rendering offline); it takes no lock and allocates
// nothing. Everything it needs is allocated by `Init` and by the banks it is given.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <readerwriterqueue/readerwriterqueue.h>

#include "audio/bank.h"
#include "audio/limiter.h"
#include "audio/mixer_messages.h"
#include "audio/music_player.h"
#include "audio/playback_listener.h"
#include "audio/sound_player.h"
#include "audio/switch_table.h"
#include "audio/synth.h"
#include "audio/varispeed.h"

namespace sky::audio {

struct MixerConfig {
  /// True peak the master bus limiter holds the output at or under (dBTP).
  float ceilingDb = -1.2f;
  /// Gain of the whole mix before the limiter (dB).
  float outputGainDb = 0;
  int sampleRate = 48000;
  std::string soundfont;
  float synthGain = 0.5f;
  int commandCapacity = 4096;
  int notificationCapacity = 8192;
};

class Mixer final : public PlaybackListener {
 public:
  static constexpr int kMaxBanks = 16;
  static constexpr int kMaxPosts = 512;

  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  /// Main thread, before any render. Returns false with `warning` set when the soundfont cannot be
  /// used; the mixer then runs with silent instruments (samples and the music clock still work).
  bool Init(const MixerConfig& config, std::string& warning);

  // Main thread.
  /// Queues a command. A full queue (MixerConfig::commandCapacity commands the mixer has not taken)
  /// is asserted against; in release builds the queue then grows, on this thread.
  bool Push(const Command& command);
  /// Takes the next notification, if any.
  bool Pop(Notification& out) { return notifications_.try_dequeue(out); }
  /// Notifications lost because their queue was full, since the last call.
  uint32_t TakeDroppedNotifications() { return dropped_.exchange(0, std::memory_order_relaxed); }
  /// Number of sounds and music instances playing (for tests and diagnostics; racy in device mode).
  int ActiveInstances() const { return activeInstances_.load(std::memory_order_relaxed); }

  // Rendering thread.
  /// Renders `frames` interleaved stereo frames. `wallSeconds` is the steady clock at which the first
  /// frame leaves the mixer (used only to report post-to-sound latency).
  void Render(float* out, int frames, double wallSeconds = 0);
  /// Output frames rendered so far (written by the rendering thread).
  uint64_t FramesRendered() const { return framesOut_.load(std::memory_order_acquire); }

  // Where commands take effect. Each output block takes the commands queued when it starts; while
  // asked to, every block that took some reports it (NotificationType::CommandsTaken: the block's
  // first sample and the commands taken since the start), which is all a re-render needs to take
  // each command on the same block as a sound card did, whenever that card's thread looked.
  /// Main thread: whether blocks report the commands they took (off at the start).
  void ReportCommandsTaken(bool on) { reportTaken_.store(on, std::memory_order_relaxed); }
  /// Main thread, offline rendering only, before the first render: from now on each block takes
  /// exactly the commands `schedule` says (pairs of a block's first sample and the commands taken
  /// since the start with it, in order), none on a block it does not list, and all there are once
  /// the blocks are past its last pair. The pairs must outlive the mixer's rendering.
  void FollowCommandSchedule(const uint64_t* schedule, size_t pairs);
  /// Main thread, offline rendering only: each command waits at random (from `seed`) for up to
  /// `maxBlocks` output blocks after it was queued before a block takes it, in queue order, as a
  /// sound card's thread takes what a frame queued when it comes round.
  void DelayCommands(uint64_t seed, int maxBlocks);
  /// Main thread: the values of the meters of `banks` as of the output block that holds sample
  /// `clock - 1` (the last block rendered when the clock read `clock`) into their `heldDb`. False
  /// when that block is no longer (or not yet) kept; the meters then hold their latest values.
  bool HoldMetersAt(uint64_t clock, Bank* const* banks, size_t count) const;

 private:
  struct PostSlot {
    bool used = false;
    PlayingId playingId = 0;
    uint32_t eventId = 0;
    AudioObjectId object = 0;
    CallbackKinds kinds = kCallbackNone;
    int live = 0;
    bool probe = false;
    double postWall = 0;
  };

  // PlaybackListener
  void OnInstanceEnded(int post, uint64_t sample) override;
  void OnMusicBeat(int post, uint64_t sample, int beat, int bar, bool isBar) override;
  void OnFirstSample(int post, uint64_t sample) override;
  uint32_t SwitchValue(AudioObjectId object, uint32_t group) const override;

  void RenderTick(float* out);
  void ProcessCommands();
  /// How many commands (since the start) the block being rendered may have taken when it is done.
  uint64_t CommandLimit();
  bool CommandDue(const Command& c);
  void Execute(const Command& c);
  void RunPost(const Command& c);
  /// Starts a sound of the post in `slot`, which then holds one more reference while it plays.
  void PlaySound(const SoundDef& sound, int slot, const Command& c, SyncPoint sync, int* heardMark = nullptr,
                 int heardValue = -1);
  /// The index of the sound a playOneOf action plays this time.
  int PickChoice(const ActionDef& a);
  void FinishPost(int post, uint64_t sample);
  /// The end of a post: its end-of-event callback when asked for, then PostFinished.
  void NotifyEnd(PlayingId playingId, uint32_t eventId, AudioObjectId object, CallbackKinds kinds, uint64_t sample);
  void ApplyParameter(const ParameterDef& p, float value);
  void UpdateMeters();
  /// Lowers this block of music by the ducking that the sounds playing ask for.
  void DuckMusic();
  void Notify(const Notification& n);
  void LogMessage(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  MixerConfig config_;
  moodycamel::ReaderWriterQueue<Command> commands_{16};
  moodycamel::ReaderWriterQueue<Notification> notifications_{16};
  std::atomic<uint32_t> dropped_{0};
  std::atomic<uint64_t> framesOut_{0};
  std::atomic<int> activeInstances_{0};

  Synth musicSynth_;
  Synth soundSynth_;
  Varispeed varispeed_;
  Limiter limiter_;
  std::unique_ptr<MusicPlayer> music_;
  std::unique_ptr<SoundPlayer> sounds_;
  SwitchTable switches_;
  Bank* banks_[kMaxBanks] = {};
  Bank* released_[4 * kMaxBanks] = {};  // removed banks whose release is still to be reported
  int releasedCount_ = 0;                // how many of them
  PostSlot posts_[kMaxPosts];
  int nextPostSlot_ = 0;

  uint64_t tickSample_ = 0;   // output sample of the tick being rendered
  double renderWall_ = 0;     // steady clock when the frame `renderFirst_` leaves the mixer
  uint64_t renderFirst_ = 0;
  float tickBuffer_[2 * kBlockFrames] = {};
  int tickLeft_ = 0;          // frames of tickBuffer_ not yet handed out
  float musicBlock_[2 * kBlockFrames] = {};
  float soundBlock_[2 * kBlockFrames] = {};

  double speedTarget_ = 1;
  float masterGain_ = 1;
  float masterTarget_ = 1;
  bool paused_ = false;
  float pauseGain_ = 1;
  float pauseStep_ = 0;
  float meterDt_ = 0;
  float duckDb_ = 0;  // music ducking in force, dB
  float duckRelease_ = 0.5f;
  uint64_t commandsTaken_ = 0;
  std::atomic<bool> reportTaken_{false};
  const uint64_t* schedule_ = nullptr;  // FollowCommandSchedule
  size_t schedulePairs_ = 0, scheduleNext_ = 0;
  uint64_t delaySeed_ = 0;              // DelayCommands
  int delayBlocks_ = 0;
  bool frontDelayDrawn_ = false;
  uint64_t frontDueAt_ = 0;
  // The block number whose meter values each history slot holds (kNoBlock while it is written).
  static constexpr uint64_t kNoBlock = ~0ull;
  std::atomic<uint64_t> meterBlocks_[kMeterHistory];
  uint32_t rng_ = 0x2545f491u;  // picks of playOneOf actions
  float outputGain_ = 1;         // gain of the whole mix before the limiter
};

}  // namespace sky::audio
