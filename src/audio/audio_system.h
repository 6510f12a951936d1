#pragma once
// skyloop's interactive audio engine, the main-thread side: banks and their names, posts and their
// callbacks, switches and parameters, the trace, recordings and the output (the SDL device in a
// window run, or offline rendering pulled by the frame clock). The real-time work happens in the
// `Mixer`, which this class feeds through lock-free queues. Every public operation is for the main
// thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <readerwriterqueue/readerwriterqueue.h>

#include "audio/audio_device.h"
#include "audio/audio_trace.h"
#include "audio/bank.h"
#include "audio/mixer.h"
#include "audio/wav_recorder.h"
#include "platform/audio.h"

namespace sky::audio {

/// The soundfont used when `AudioConfig::soundfont` is empty (Debian's timgm6mb-soundfont).
inline constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
/// The game's output gain before the master limiter: with it each composition, all its layers in
/// their usual mix, sits at -16 LUFS integrated (docs/music.md measures it).
inline constexpr float kGameOutputGainDb = 3.0f;
/// How far the output lags the mix: the master limiter's look-ahead. Every sample time the engine
/// reports (beats, bars, ends, first samples) is that of the output, so it includes this delay.
inline constexpr uint64_t kOutputLatencyFrames = Limiter::kLatencyFrames;

struct AudioConfig {
  std::string contentRoot;        // folder holding banks/ and sounds/
  int sampleRate = 48000;
  bool device = false;            // true: play through the SDL2 audio device (window runs);
                                  // false: offline, pulled by RenderOffline (headless runs, tests)
  std::string soundfont;          // empty: kDefaultSoundfont
  int deviceBufferFrames = 256;
  float outputGainDb = 0;         // gain of the whole mix before the master limiter
  bool keepCommandsTaken = false; // KeepCommandsTaken from the first output block on
};

class AudioSystem : public sky::AudioEngine {
 public:
  AudioSystem();
  ~AudioSystem() override;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  /// Starts the engine. Never fails hard: a missing soundfont (instruments stay silent) or audio
  /// device (the dummy driver, or a clock-driven render) is logged as a warning and the engine runs
  /// on; the result is then still Success. Fail only when the engine is already open.
  AudioResult Open(const AudioConfig& config);
  /// Stops the output, drops every bank and callback. Safe to call twice.
  void Close();
  bool IsOpen() const { return open_; }

  // sky::AudioEngine
  AudioResult LoadBank(std::string_view name, uint32_t* outBankId) override;
  AudioResult UnloadBank(uint32_t bankId) override;
  PlayingId PostEvent(uint32_t eventId, AudioObjectId object, std::string_view objectName,
                      CallbackKinds kinds = kCallbackNone, AudioCallback callback = {},
                      std::function<bool()> ownerAlive = {}) override;
  AudioResult SetSwitch(uint32_t groupId, uint32_t valueId, AudioObjectId object,
                        std::string_view objectName) override;
  AudioResult SetGlobalParameter(uint32_t parameterId, float value) override;
  AudioResult GetParameter(uint32_t parameterId, AudioObjectId object, float* outValue) override;
  void StopAll() override;

  /// LoadBank, also handing back what it logs: why the bank was refused (`error`, cleared on
  /// success) and, for a bank that loaded with part of it lost, its warnings (`Bank::warnings`).
  /// This is the game's own load; `skyloop check` calls it for every bank.
  AudioResult LoadBank(std::string_view name, uint32_t* outBankId, std::string* error,
                       std::vector<std::string>* warnings);
  /// A loaded bank by id, or null. Main thread; valid until the bank is unloaded.
  const Bank* FindBank(uint32_t bankId) const;

  /// Sets a per-object parameter's value on one object (clamped to its range). A global parameter
  /// is set globally, as by SetGlobalParameter.
  AudioResult SetParameter(uint32_t parameterId, float value, AudioObjectId object, std::string_view objectName);

  /// Offline mode: renders exactly `frames` interleaved stereo frames (the same mixer as the device).
  /// Headless runs call it once per frame with 800 frames (1/60 s at 48 kHz).
  void RenderOffline(float* interleavedStereo, int frames);
  /// Once per frame, after the per-frame steps: delivers the beat, bar and end callbacks heard in the
  /// output rendered so far (in order of their sample times) and the mixer's queued log lines.
  /// Returns the audio clock the delivery went by: every callback of a sample before it was delivered
  /// (in device mode, how far the device had rendered; a replay of a window session delivers by it).
  uint64_t DeliverCallbacks();
  /// Before the main thread waits for something up to `seconds` (the GPU's reading back a picture):
  /// in the browser, where the main thread renders the output ahead, renders that much more now,
  /// so that the wait does not empty the output's queue. Natively the device renders on its own.
  void RenderAhead(double seconds);
  /// Reads the audio clock (as SamplesRendered) and, from the first call on, holds what the meters
  /// read as of it: until the next reading (this or DeliverCallbacks) GetParameter gives each meter's
  /// value of the output block that ended the clock, wherever the mixer has got to meanwhile. A
  /// session calls it as each frame begins, so that a re-render that stops at the same readings
  /// reads the same meters.
  uint64_t ReadClock();
  /// From now on the mixer's report of which output block took which commands is kept, for
  /// TakeCommandsTaken (a session whose sound card decides when commands are taken records it).
  void KeepCommandsTaken(bool keep) {
    keepCommandsTaken_ = keep;
    if (mixer_) mixer_->ReportCommandsTaken(keep);
  }
  /// The reports kept since the last call, as pairs: a block's first sample and the number of
  /// commands taken since Open with it. Swapped into `out` (whose old contents are dropped).
  void TakeCommandsTaken(std::vector<uint64_t>& out);
  /// Offline rendering, before the first render: each output block takes exactly the commands that
  /// `schedule` (pairs as TakeCommandsTaken gives them, of a whole session) says the session's block
  /// took. Kept by reference: it must outlive the rendering.
  void FollowCommandSchedule(const std::vector<uint64_t>& schedule);
  /// Offline rendering: each command is taken up to `maxBlocks` output blocks late, at random (from
  /// `seed`), as a sound card's thread takes what a frame queued whenever it comes round.
  void DelayCommands(uint64_t seed, int maxBlocks);
  /// The frame number and game clock written into trace lines from now on.
  void SetFrameInfo(uint64_t frame, double gameClock);
  /// Writes the trace (JSON lines) to `path` from now on. False when the file cannot be written.
  bool OpenTrace(const std::string& path);
  /// False when some trace line could not be written (a full disk, a reader gone).
  bool CloseTrace();
  /// Writes everything rendered from now on to a 16-bit stereo WAV file, until StopRecording.
  bool StartRecording(const std::string& wavPath);
  /// False when some of the recording could not be written: the WAV file is incomplete.
  bool StopRecording();
  /// While held, what is rendered is left out of the recording (a mix's video skips its paused
  /// stretches). Main thread; takes effect from the next rendered block.
  void HoldRecording(bool held) { recordingHeld_ = held; }
  /// Output frames rendered since Open (handed to the device, or returned by RenderOffline).
  uint64_t SamplesRendered() const;
  int SampleRate() const { return config_.sampleRate; }

  /// Device mode: the sound card gets silence while muted; everything else (the mix, callbacks,
  /// recording) goes on. For a replay's part that is run unseen and unheard.
  void SetOutputMuted(bool muted) { outputMuted_.store(muted, std::memory_order_relaxed); }

  /// True when the instruments can play (the soundfont loaded).
  bool InstrumentsReady() const { return instrumentsReady_; }
  /// The audio driver in use in device mode ("pulseaudio", "dummy", ...), empty offline.
  std::string DeviceDriver() const {
    return !deviceLost_ && device_.IsOpen() ? device_.Driver() : std::string();
  }
  /// How often a lost output device is tried again, in seconds of wall time.
  static constexpr double kDeviceRetrySeconds = 2;
  /// True from the loss of the output device until it opens again.
  bool DeviceLostNow() const { return deviceLost_; }
  /// SDL's id of the output device in device mode (0 otherwise), for diagnostics and fault tests.
  unsigned int DeviceId() const { return deviceLost_ ? 0u : device_.Id(); }
  /// Sounds and music instances playing, as last seen by the mixer.
  int ActiveInstances() const { return mixer_ ? mixer_->ActiveInstances() : 0; }

  /// Post-to-sound latency probe: while on, each post reports when its first frame leaves the mixer.
  struct LatencySample {
    PlayingId playingId = 0;
    double seconds = 0;       // from the post on the main thread to the first frame leaving the mixer
    uint64_t sampleTime = 0;  // output sample of that frame
  };
  void SetLatencyProbe(bool on) { probeLatency_ = on; }
  /// Latency samples received so far (oldest first); cleared by the call.
  std::vector<LatencySample> TakeLatencySamples();

 private:
  struct LoadedBank {
    std::unique_ptr<Bank> bank;
  };
  struct EventEntry {
    const EventDef* event;
    Bank* bank;
  };
  struct ParameterEntry {
    const ParameterDef* def;
    Bank* bank;
  };
  struct Registration {
    bool used = false;
    PlayingId playingId = 0;
    CallbackKinds kinds = kCallbackNone;
    AudioCallback callback;
    std::function<bool()> ownerAlive;
    uint32_t eventId = 0;
    AudioObjectId object = 0;
    std::string objectName;
  };
  struct ObjectParamKey {
    uint32_t parameter;
    AudioObjectId object;
    bool operator==(const ObjectParamKey& o) const { return parameter == o.parameter && object == o.object; }
  };
  struct ObjectParamHash {
    size_t operator()(const ObjectParamKey& k) const {
      return std::hash<uint64_t>()(k.object * 0x9E3779B97F4A7C15ull ^ k.parameter);
    }
  };
  struct RecordBlock {
    int frames = 0;
    float data[2 * 1024];
  };

  static void DeviceRender(void* self, float* out, int frames);
  bool Send(const Command& c);
  AudioResult AssignChannels(Bank& bank, std::string& error);
  void RegisterBank(Bank& bank);
  void UnregisterBank(const Bank& bank);
  const ParameterEntry* FindParameter(uint32_t id) const;
  void ApplyParameterValue(const ParameterDef& def, float value);
  void HandleNotification(const Notification& n);
  void Deliver(const Notification& n);
  void RenderByClock();
  void DrainRecording();
  std::string EventName(uint32_t eventId) const;
  double WallSeconds() const;

  AudioConfig config_;
  bool open_ = false;
  bool instrumentsReady_ = false;
  std::unique_ptr<Mixer> mixer_;
  AudioDevice device_;
  void DeviceLost();
  void RetryLostDevice();
  void RenderByClockFrom(uint64_t framesRendered);
  bool clockDriven_ = false;  // device mode with no device at all: DeliverCallbacks renders by the clock
  // After the device was lost: the music goes on by the clock while the real device is tried again,
  // on a thread of its own (a sound server may take long to answer), every kDeviceRetrySeconds.
  bool deviceLost_ = false;
  std::thread retry_;
  std::atomic<bool> retryDone_{false};
  bool retryOk_ = false;
  std::string retryError_;
  std::chrono::steady_clock::time_point retryAt_;
  std::chrono::steady_clock::time_point clockStart_;
  std::vector<float> clockScratch_;
  uint64_t offlineRendered_ = 0;

  std::vector<LoadedBank> banks_;
  std::vector<std::unique_ptr<Bank>> retiring_;  // unloaded, waiting for the mixer to let go
  std::unordered_map<uint32_t, EventEntry> events_;
  std::unordered_map<uint32_t, std::vector<ParameterEntry>> parameters_;  // first entry is in force
  std::unordered_map<uint32_t, const SwitchGroupDef*> switchGroups_;
  std::unordered_map<uint32_t, float> globalValues_;
  std::unordered_map<ObjectParamKey, float, ObjectParamHash> objectValues_;
  uint32_t musicChannelBank_[MusicPlayer::kChannels] = {};
  uint32_t soundChannelBank_[SoundPlayer::kChannels] = {};

  PlayingId nextPlayingId_ = 1;
  std::deque<Registration> registrations_;  // a deque, so that callbacks may post while one runs
  std::vector<size_t> freeRegistrations_;
  std::unordered_map<PlayingId, size_t> registrationIndex_;
  std::vector<Notification> pending_;      // callbacks not heard yet
  std::vector<Notification> delivering_;   // scratch of one delivery
  bool probeLatency_ = false;
  std::vector<LatencySample> latency_;

  AudioTrace trace_;
  WavRecorder recorder_;
  std::atomic<bool> recordingDevice_{false};
  std::atomic<bool> outputMuted_{false};
  std::unique_ptr<moodycamel::ReaderWriterQueue<RecordBlock>> recordQueue_;
  std::atomic<uint32_t> recordDropped_{0};
  bool warnedNotOpen_ = false;
  bool recordingHeld_ = false;
  bool metersHeld_ = false;             // ReadClock was called: meters read as of the last reading
  std::vector<Bank*> meterBanks_;       // scratch of HoldMeters
  bool keepCommandsTaken_ = false;
  std::vector<uint64_t> commandsTaken_;  // pairs, see TakeCommandsTaken
  void HoldMeters(uint64_t clock);
};

}  // namespace sky::audio
