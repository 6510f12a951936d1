/*
 * Turns queued commands into stereo audio, one block of kBlockFrames frames at a time, and sends
 * notifications back over a second single-producer, single-consumer queue. Render cuts a request
 * of any length into blocks. RenderTick first executes the commands that are due, then renders
 * music and sounds, ducks the music, applies the gains, limits the mix, updates the meters and
 * advances tickSample_. A post occupies a slot whose live count covers its playing instances, and
 * its end is reported when the count reaches zero. Init must come before the first Render, because
 * it creates the players and sets the per-block rates.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/assert.h"

namespace sky::audio {
namespace {
constexpr double kPauseFadeSeconds = 0.01;
// Each change of the playback speed glides over the time between two of the transition's steps.
constexpr double kSpeedGlideSeconds = 0.1;

// Maps the value's place in its range, clamped to 0..1, through a power curve to a linear gain.
// With a range of 0..100 and a curve of 2, the value 50 gives 0.5 squared = 0.25, about -12 dB.
// The range must not be empty, as its width is the divisor.
float MasterGain(const ParameterDef& p, float value) {
  const float t = std::clamp((value - p.minValue) / (p.maxValue - p.minValue), 0.0f, 1.0f);
  return std::pow(t, p.curve);
}
}  // namespace

// A synthesizer that fails to open does not stop the set-up: everything below still runs, and the
// result is false with the first failure's text in `warning`. On success `warning` is left
// untouched.
bool Mixer::Init(const MixerConfig& config, std::string& warning) {
  config_ = config;
  commands_ = moodycamel::ReaderWriterQueue<Command>(static_cast<size_t>(config.commandCapacity));
  notifications_ = moodycamel::ReaderWriterQueue<Notification>(static_cast<size_t>(config.notificationCapacity));
  bool ok = true;
  std::string e1, e2;
  if (!musicSynth_.Open(config.soundfont, config.sampleRate, MusicPlayer::kChannels, true, config.synthGain, e1)) {
    ok = false;
    warning = e1;
  }
  // Open stands before the test of `ok`, so the second synthesizer is opened even when the first
  // failed; only its message is then dropped.
  if (!soundSynth_.Open(config.soundfont, config.sampleRate, SoundPlayer::kChannels, false, config.synthGain, e2) &&
      ok) {
    ok = false;
    warning = e2;
  }
  varispeed_.Init(config.sampleRate, kSpeedGlideSeconds);
  limiter_.Init(config.sampleRate, config.ceilingDb);
  // Applied to the mix ahead of the limiter, so raising it makes the limiter work harder and does
  // not lift the ceiling.
  outputGain_ = std::pow(10.0f, config.outputGainDb / 20.0f);
  music_ = std::make_unique<MusicPlayer>();
  music_->Init(config.sampleRate, &musicSynth_, this);
  sounds_ = std::make_unique<SoundPlayer>();
  sounds_->Init(config.sampleRate, &soundSynth_, this);
  // The pause gain moves by this much per block. At 48 kHz the fade lasts 480 frames, so the step
  // is kBlockFrames / 480.
  pauseStep_ = static_cast<float>(kBlockFrames / (kPauseFadeSeconds * config.sampleRate));
  meterDt_ = static_cast<float>(kBlockFrames) / static_cast<float>(config.sampleRate);
  // Marks every history slot as unwritten, so HoldMetersAt falls back to the current values until
  // the block it wants has been recorded.
  for (std::atomic<uint64_t>& b : meterBlocks_) b.store(kNoBlock, std::memory_order_relaxed);
  return ok;
}

// Keeps the pointer, not a copy: the array must outlive its use here. It holds pairs of a block's
// first sample and the total of commands taken by the end of that block's intake, in ascending
// sample order. Zero pairs turn the schedule off.
void Mixer::FollowCommandSchedule(const uint64_t* schedule, size_t pairs) {
  schedule_ = pairs > 0 ? schedule : nullptr;
  schedulePairs_ = pairs;
  scheduleNext_ = 0;
}

// Each command then waits 0 to maxBlocks whole blocks, both ends included; zero or a negative
// number turns the delay off.
void Mixer::DelayCommands(uint64_t seed, int maxBlocks) {
  delaySeed_ = seed;
  delayBlocks_ = std::max(0, maxBlocks);
}

// Copies into heldDb the meter values of the block that ends at or covers frame `clock`. If that
// block is no longer, or not yet, in the history, it takes the latest values and returns false. A
// null bank is skipped.
bool Mixer::HoldMetersAt(uint64_t clock, Bank* const* banks, size_t count) const {
  bool kept = false;
  if (clock > 0) {
    // A seqlock: the slot's block number is cleared while the slot is written.
    const uint64_t block = (clock - 1) / kBlockFrames;
    // With clock == kBlockFrames the block is 0, one frame more gives block 1. The history is a
    // ring, so block b is overwritten by block b + kMeterHistory.
    const size_t slot = static_cast<size_t>(block % kMeterHistory);
    // Pairs with the release store that ends UpdateMeters: seeing the block's number here means
    // its history values are visible too.
    if (meterBlocks_[slot].load(std::memory_order_acquire) == block) {
      for (size_t i = 0; i < count; ++i)
        for (int m = 0; banks[i] && m < banks[i]->meterCount; ++m) {
          MeterSlot& s = banks[i]->meters[static_cast<size_t>(m)];
          s.heldDb = s.history[slot].load(std::memory_order_relaxed);
        }
      // Keeps the history reads above from sliding below the second look at the number. If the
      // writer reused the slot meanwhile, the number differs and what was copied is discarded.
      std::atomic_thread_fence(std::memory_order_acquire);
      kept = meterBlocks_[slot].load(std::memory_order_relaxed) == block;
    }
  }
  if (kept) return true;
  // Overwrites every meter, including those already filled from a slot that changed during the
  // copy, so values of different blocks from the history are not left mixed.
  for (size_t i = 0; i < count; ++i)
    for (int m = 0; banks[i] && m < banks[i]->meterCount; ++m) {
      MeterSlot& s = banks[i]->meters[static_cast<size_t>(m)];
      s.heldDb = s.valueDb.load(std::memory_order_relaxed);
    }
  // Clock 0 asks for no rendered block, so the current values are the right answer and count as
  // success.
  return clock == 0;
}

bool Mixer::Push(const Command& given) {
  Command command = given;
  // The frames delivered so far; CommandDue counts its delay from here.
  command.queuedAt = framesOut_.load(std::memory_order_relaxed);
  if (commands_.try_enqueue(command)) return true;
  SKY_ASSERT(false, "Audio: the mixer's command queue is full (" + std::to_string(config_.commandCapacity) +
                        " commands it has not taken): either the audio output is not being rendered (offline "
                        "rendering is driven by the frame clock: step the runtime) or something sends far "
                        "more commands per frame than a game should; send fewer, or raise "
                        "MixerConfig::commandCapacity");
  // Unlike try_enqueue, this may allocate to make room, so a full queue costs time but not the
  // command. It returns false only if that allocation fails.
  return commands_.enqueue(command);
}

void Mixer::Notify(const Notification& given) {
  // What the mixer renders at a sample is heard after the limiter's look-ahead.
  Notification n = given;
  // The latency is 48 - 1 + 16 = 63 frames, so an event rendered at sample 1000 is reported at
  // 1063. CommandsTaken is not shifted: its time is the block's own start, which is what a
  // schedule is compared with.
  if (n.type == NotificationType::Callback || n.type == NotificationType::PostFinished ||
      n.type == NotificationType::FirstSample)
    n.sampleTime += Limiter::kLatencyFrames;
  if (notifications_.try_enqueue(n)) return;
  // Rendering thread: no log line here; the count is written by the main thread.
  SKY_ASSERT_REALTIME(false,
                      "Audio: the mixer's callback queue is full: the main thread has not taken the "
                      "callbacks (AudioSystem::DeliverCallbacks, once per frame) for too long, or the "
                      "mixer reports far more than it should; deliver them every frame, or raise "
                      "MixerConfig::notificationCapacity");
  // The notification is lost and only counted. BankReleased therefore does not pass through here;
  // ProcessCommands queues it with its own retry.
  dropped_.fetch_add(1, std::memory_order_relaxed);
}

// Formats into the notification's fixed text buffer, so nothing is allocated for the text; a
// longer message is cut to fit.
void Mixer::LogMessage(LogLevel level, const char* fmt, ...) {
  Notification n;
  n.type = NotificationType::Log;
  n.level = level;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(n.text, sizeof(n.text), fmt, args);
  va_end(args);
  Notify(n);
}

uint32_t Mixer::SwitchValue(AudioObjectId object, uint32_t group) const { return switches_.Get(object, group); }

// Gives back one reference to the post, and finishes it with the last one. An index out of range
// or a slot not in use is ignored, so instances without a post may report too.
void Mixer::OnInstanceEnded(int post, uint64_t sample) {
  if (post < 0 || post >= kMaxPosts || !posts_[post].used) return;
  if (--posts_[post].live <= 0) FinishPost(post, sample);
}

void Mixer::OnMusicBeat(int post, uint64_t sample, int beat, int bar, bool isBar) {
  if (post < 0 || post >= kMaxPosts || !posts_[post].used) return;
  const PostSlot& p = posts_[post];
  Notification n;
  n.type = NotificationType::Callback;
  n.playingId = p.playingId;
  n.eventId = p.eventId;
  n.object = p.object;
  n.sampleTime = sample;
  n.beat = beat;
  n.bar = bar;
  // On a beat that opens a bar, a post that asked for both kinds gets the bar first, then the
  // beat, with the same sample time.
  if (p.kinds & kCallbackMusicBar && isBar) {
    n.kind = kCallbackMusicBar;
    Notify(n);
  }
  if (p.kinds & kCallbackMusicBeat) {
    n.kind = kCallbackMusicBeat;
    Notify(n);
  }
}

void Mixer::OnFirstSample(int post, uint64_t sample) {
  if (post < 0 || post >= kMaxPosts || !posts_[post].used || !posts_[post].probe) return;
  // Cleared at the first report, so later instances of the same post do not report again.
  posts_[post].probe = false;
  Notification n;
  n.type = NotificationType::FirstSample;
  n.playingId = posts_[post].playingId;
  n.eventId = posts_[post].eventId;
  n.sampleTime = sample;
  n.postWallSeconds = posts_[post].postWall;
  // The buffer's wall time plus the distance from its first frame to the frame heard. A sample 480
  // frames into the buffer at 48 kHz gives 543 / 48000, about 11.3 ms. The latency is added here
  // because Notify shifts only sampleTime.
  n.wallSeconds = renderWall_ + (static_cast<double>(sample + Limiter::kLatencyFrames) - static_cast<double>(renderFirst_)) /
                                      config_.sampleRate;
  Notify(n);
}

void Mixer::NotifyEnd(PlayingId playingId, uint32_t eventId, AudioObjectId object, CallbackKinds kinds,
                      uint64_t sample) {
  // Only a post with callbacks is registered on the main thread, which forgets it on PostFinished.
  if (kinds == kCallbackNone) return;
  Notification n;
  n.playingId = playingId;
  n.eventId = eventId;
  n.object = object;
  n.sampleTime = sample;
  // Must go before PostFinished, after which the main thread no longer knows the post.
  if (kinds & kCallbackEndOfEvent) {
    n.type = NotificationType::Callback;
    n.kind = kCallbackEndOfEvent;
    Notify(n);
  }
  n.type = NotificationType::PostFinished;
  n.kind = kCallbackNone;
  Notify(n);
}

void Mixer::FinishPost(int post, uint64_t sample) {
  PostSlot& p = posts_[post];
  NotifyEnd(p.playingId, p.eventId, p.object, p.kinds, sample);
  // Cleared only after the report, which reads the slot's fields; from here RunPost may hand the
  // slot out again.
  p = PostSlot{};
}

// Sets targets rather than audible values: the speed glides in varispeed_, and the master gain
// ramps across the next block rendered. When several commands in one block set the same role, the
// last wins. Per-object parameters are ignored here.
void Mixer::ApplyParameter(const ParameterDef& p, float value) {
  if (p.perObject) return;
  switch (p.role) {
    case ParameterRole::PlaybackSpeed: speedTarget_ = value; break;
    case ParameterRole::MasterVolume:
      masterTarget_ = MasterGain(p, value);
      // Before the first block there is nothing to ramp from: a volume restored at start-up holds
      // from the first sample on.
      if (tickSample_ == 0) masterGain_ = masterTarget_;
      break;
    case ParameterRole::Value:
    case ParameterRole::Meter: break;
  }
}

// Claims a slot, runs the event's actions in order and counts the instances they start. A post
// that starts nothing ends within this call, at the block's first sample.
void Mixer::RunPost(const Command& c) {
  int slot = -1;
  // The search starts after the slot taken last, so a slot just freed is not reused at once. If it
  // starts at 5 and slots 5 and 6 are busy, 7 is taken and the next search starts at 8.
  for (int i = 0; i < kMaxPosts; ++i) {
    const int k = (nextPostSlot_ + i) % kMaxPosts;
    if (!posts_[k].used) {
      slot = k;
      break;
    }
  }
  if (slot < 0) {
    LogMessage(LogLevel::Error, "Audio: more than %d posts are playing; event %s was dropped", kMaxPosts,
               c.event->name.c_str());
    // The post never plays; its end is reported at once so that the main thread forgets it.
    NotifyEnd(c.playingId, c.event->id, c.object, c.kinds, tickSample_);
    return;
  }
  nextPostSlot_ = (slot + 1) % kMaxPosts;
  PostSlot& p = posts_[slot];
  p.used = true;
  p.playingId = c.playingId;
  p.eventId = c.event->id;
  p.object = c.object;
  p.kinds = c.kinds;
  p.probe = c.probeLatency;
  p.postWall = c.postWallSeconds;
  // One reference held while the actions run, so that an action ending this post's own earlier
  // instance (a playback limit) cannot finish the post half-way.
  p.live = 1;
  for (const ActionDef& a : c.event->actions) {
    switch (a.type) {
      case ActionType::Play:
        if (a.music) {
          if (music_->Play(*a.music, slot, c.object, tickSample_)) ++p.live;
          else LogMessage(LogLevel::Warning, "Audio: no free music instance for %s", a.music->name.c_str());
        } else if (a.sound) {
          PlaySound(*a.sound, slot, c, a.sync);
        }
        break;
      case ActionType::PlayOneOf: {
        // Needs at least one choice. The address of lastHeard goes along with the pick, so that
        // the sound player can record it once heard; PickChoice reads that mark next time.
        const int pick = PickChoice(a);
        PlaySound(*a.choices[static_cast<size_t>(pick)], slot, c, a.sync, &a.lastHeard, pick);
        break;
      }
      case ActionType::Stop:
        if (a.music) music_->Stop(*a.music, c.object, a.allObjects, a.seconds, tickSample_);
        if (a.sound) sounds_->Stop(*a.sound, c.object, a.allObjects, a.seconds, tickSample_);
        break;
      case ActionType::FadeLayer: music_->FadeLayer(*a.music, a.layer, a.level, a.seconds, a.sync); break;
      case ActionType::SetParameter: ApplyParameter(*a.parameter, a.value); break;
      // RenderTick reads paused_ after the commands have run, so the fade starts in this same
      // block.
      case ActionType::PauseAll: paused_ = true; break;
      case ActionType::ResumeAll: paused_ = false; break;
      case ActionType::StopAll:
        music_->StopAll(tickSample_);
        sounds_->StopAll(tickSample_);
        break;
    }
  }
  // Gives back the reference held above. With two instances started, live goes from 3 to 2 and the
  // post ends with the second of them; with none it goes from 1 to 0 and ends now.
  OnInstanceEnded(slot, tickSample_);
}

void Mixer::PlaySound(const SoundDef& sound, int slot, const Command& c, SyncPoint sync, int* heardMark,
                      int heardValue) {
  // Only Started adds to the live count, so a refused sound or a lack of instances cannot keep the
  // post open.
  switch (sounds_->Play(sound, slot, c.object, tickSample_, music_->NextSyncSample(c.object, sync, tickSample_),
                        heardMark, heardValue)) {
    case SoundPlayer::PlayResult::Started: ++posts_[slot].live; break;
    case SoundPlayer::PlayResult::Refused: break;  // its group keeps the sound playing; the post ends as usual
    case SoundPlayer::PlayResult::NoInstance:
      LogMessage(LogLevel::Warning, "Audio: no free sound instance for %s", sound.name.c_str());
      break;
  }
}

// Sequence steps on and wraps: with three choices, 2 is followed by 0. A random order with a
// single choice gives 0 without advancing the generator.
int Mixer::PickChoice(const ActionDef& a) {
  const int n = static_cast<int>(a.choices.size());
  int pick = 0;
  if (a.order == ChoiceOrder::Sequence) {
    pick = (a.lastChoice + 1) % n;
  } else if (n > 1) {
    // xorshift32: the same posts give the same picks, run after run.
    rng_ ^= rng_ << 13;
    // The state must never be zero: the shifts would keep it zero and every draw would be the
    // same.
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    // Never the one heard last: a pick that its exclusive group refused was not heard, so the
    // one before it is still the one a listener would hear twice.
    if (a.lastHeard < 0) {
      pick = static_cast<int>(rng_ % static_cast<uint32_t>(n));
    } else {
      // One of the others, each as likely.
      pick = static_cast<int>(rng_ % static_cast<uint32_t>(n - 1));
      // Steps over the choice to avoid. With four choices and lastHeard 1, the draws 0, 1, 2
      // become 0, 2, 3.
      if (pick >= a.lastHeard) ++pick;
    }
  }
  // Recorded even if the sound is then refused, so a sequence moves on regardless; lastHeard is
  // the separate mark for what was heard.
  a.lastChoice = pick;
  return pick;
}

void Mixer::Execute(const Command& c) {
  switch (c.type) {
    case CommandType::AddBank: {
      for (Bank*& b : banks_) {
        if (b) continue;
        b = c.bank;
        for (int i = 0; i < c.bank->meterCount; ++i) {
          MeterSlot& m = c.bank->meters[static_cast<size_t>(i)];
          // The share of the remaining distance covered per block: about 63% if a block lasted
          // exactly attackSeconds.
          m.attackCoef = static_cast<float>(1.0 - std::exp(-meterDt_ / m.parameter->attackSeconds));
          // A constant fall in dB, positive because the floor is negative; from 0 dB to the floor
          // takes releaseSeconds.
          m.releaseDbPerBlock = -kMeterFloorDb * meterDt_ / m.parameter->releaseSeconds;
        }
        music_->AddBank(*c.bank);
        sounds_->AddBank(*c.bank);
        return;
      }
      LogMessage(LogLevel::Error, "Audio: more than %d banks loaded; %s is not playable", kMaxBanks,
                 c.bank->name.c_str());
      return;
    }
    case CommandType::RemoveBank: {
      // The players let go of the bank before it leaves banks_, and it leaves banks_ before the
      // search for shared groups, which would otherwise find the bank itself and keep all its
      // switches.
      music_->RemoveBank(*c.bank, tickSample_);
      sounds_->RemoveBank(*c.bank, tickSample_);
      for (Bank*& b : banks_)
        if (b == c.bank) b = nullptr;
      // Values of the bank's switch groups go with it, unless another loaded bank has the group too.
      for (const SwitchGroupDef& g : c.bank->switchGroups) {
        bool shared = false;
        for (const Bank* b : banks_)
          if (b)
            for (const SwitchGroupDef& other : b->switchGroups) shared |= other.id == g.id;
        if (!shared) switches_.RemoveGroup(g.id);
      }
      // The main thread frees the bank on this notification, so it must never be lost: when the
      // queue is full it is retried at every block until it fits.
      for (Bank*& r : released_)
        if (!r) {
          // Only parked here: the end of ProcessCommands sends the notification, and the bank must
          // stay untouched by the mixer from then on.
          r = c.bank;
          ++releasedCount_;
          break;
        }
      return;
    }
    case CommandType::Post: RunPost(c); return;
    case CommandType::SetSwitch:
      if (!switches_.Set(c.object, c.groupId, c.valueId))
        LogMessage(LogLevel::Error, "Audio: switch table full (%d values); a switch was ignored",
                   SwitchTable::kCapacity);
      return;
    case CommandType::SetParameter: ApplyParameter(*c.parameter, c.value); return;
    case CommandType::StopAll:
      music_->StopAll(tickSample_);
      sounds_->StopAll(tickSample_);
      return;
  }
}

// The total of commands that may have been taken once this block's intake ends. With pairs (0, 2)
// and (4 * kBlockFrames, 5), the first block takes up to two, the next three take none, the fifth
// takes up to three more, and later blocks are unlimited.
uint64_t Mixer::CommandLimit() {
  if (!schedule_) return ~0ull;
  while (scheduleNext_ < schedulePairs_ && schedule_[2 * scheduleNext_] < tickSample_) ++scheduleNext_;
  if (scheduleNext_ >= schedulePairs_) return ~0ull;  // past the schedule: whatever is queued
  // While the next entry is still ahead, the limit equals the count already taken, which stops the
  // intake loop at once.
  return schedule_[2 * scheduleNext_] == tickSample_ ? schedule_[2 * scheduleNext_ + 1] : commandsTaken_;
}

// Only the front command is ever tested, so one that waits holds back those behind it and the
// order is kept.
bool Mixer::CommandDue(const Command& c) {
  if (delayBlocks_ == 0) return true;
  if (!frontDelayDrawn_) {
    // splitmix64 of the command's number: the same delays for the same commands.
    uint64_t z = delaySeed_ + (commandsTaken_ + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // With delayBlocks_ 2 the remainder is 0, 1 or 2 blocks. The result is stored, so later blocks
    // test the same due time instead of drawing again.
    frontDueAt_ = c.queuedAt + kBlockFrames * (z % static_cast<uint64_t>(delayBlocks_ + 1));
    frontDelayDrawn_ = true;
  }
  return frontDueAt_ <= tickSample_;
}

void Mixer::ProcessCommands() {
  const uint64_t limit = CommandLimit(), before = commandsTaken_;
  Command* front = nullptr;
  // The limit is tested first and the delay last, so a delay is drawn only for a command that
  // exists and the schedule allows.
  while (commandsTaken_ < limit && (front = commands_.peek()) != nullptr && CommandDue(*front)) {
    // Copied before the pop, which destroys the element `front` points to.
    const Command c = *front;
    commands_.pop();
    frontDelayDrawn_ = false;
    ++commandsTaken_;
    Execute(c);
  }
  if (commandsTaken_ != before && reportTaken_.load(std::memory_order_relaxed)) {
    Notification n;
    n.type = NotificationType::CommandsTaken;
    n.sampleTime = tickSample_;
    n.commands = commandsTaken_;
    Notify(n);
  }
  for (int i = 0; releasedCount_ > 0 && i < static_cast<int>(std::size(released_)); ++i) {
    Bank*& r = released_[i];
    if (!r) continue;
    Notification n;
    n.type = NotificationType::BankReleased;
    n.bank = r;
    // Tried directly, since Notify would drop the notification on a full queue. On failure the
    // bank stays parked for the next block.
    if (notifications_.try_enqueue(n)) {
      r = nullptr;
      --releasedCount_;
    }
  }
}

// The writing side of the history that HoldMetersAt reads. It also runs while paused, when the
// peaks stay at zero because no music is rendered, so the meters fall at their release pace.
void Mixer::UpdateMeters() {
  const uint64_t block = tickSample_ / kBlockFrames;
  const size_t slot = static_cast<size_t>(block % kMeterHistory);
  meterBlocks_[slot].store(kNoBlock, std::memory_order_relaxed);
  // Keeps the history writes below from becoming visible before the cleared number, so a reader
  // that sees a new value also finds the slot changed.
  std::atomic_thread_fence(std::memory_order_release);
  for (Bank* b : banks_) {
    if (!b) continue;
    for (int i = 0; i < b->meterCount; ++i) {
      MeterSlot& m = b->meters[static_cast<size_t>(i)];
      if (!m.music) continue;
      const float peak = m.music->layerPeak[static_cast<size_t>(m.parameter->layer)];
      // Peaks at or below 1e-7 (-140 dB) count as silence, as the logarithm of zero is not finite.
      const float db = peak > 1e-7f ? 20.0f * std::log10(peak) + m.parameter->offsetDb : -200.0f;
      float env = m.envelopeDb;
      // Rises by a share of the gap but falls by a fixed step, and not past the level itself: from
      // -10 with a step of 0.5, a level of -40 gives -10.5 and a level of -10.2 gives -10.2.
      if (db > env) env += (db - env) * m.attackCoef;
      else env = std::max(db, env - m.releaseDbPerBlock);
      env = std::clamp(env, kMeterFloorDb, 0.0f);
      m.envelopeDb = env;
      m.valueDb.store(env, std::memory_order_relaxed);
      m.history[slot].store(env, std::memory_order_relaxed);
    }
    // Cleared only after all the bank's meters have been read, because several may watch the same
    // layer.
    for (const MusicDef& music : b->musics)
      std::fill(music.layerPeak.get(), music.layerPeak.get() + music.layers.size(), 0.0f);
  }
  meterBlocks_[slot].store(block, std::memory_order_release);
}

void Mixer::DuckMusic() {
  // The meters have read the layers already: ducking lowers what is heard, not what the game sees.
  float db = 0, attack = 0.05f, release = 0.5f;
  sounds_->MusicDuck(db, attack, release);
  if (db == 0 && duckDb_ == 0) return;  // no ducking asked for, none left to release
  if (db < 0) duckRelease_ = release;  // the music comes back at the pace of the sound that lowered it
  const float from = duckDb_;
  const float seconds = db < duckDb_ ? attack : duckRelease_;
  // Covers an exponential share of the gap. If `seconds` is ten blocks long the share is about
  // 0.095, so going from 0 to -12 dB starts with a step of about 1.1 dB.
  duckDb_ += (db - duckDb_) * static_cast<float>(1.0 - std::exp(-meterDt_ / seconds));
  // The approach alone would keep closing in without settling; landing exactly lets the early
  // return above skip the work once the duck is over.
  if (std::fabs(duckDb_ - db) < 0.01f) duckDb_ = db;
  if (from == 0 && duckDb_ == 0) return;
  const float g0 = std::pow(10.0f, from / 20.0f), g1 = std::pow(10.0f, duckDb_ / 20.0f);
  for (int i = 0; i < kBlockFrames; ++i) {
    // The last frame gets exactly g1, which is the next block's g0, so the gain has no step
    // between blocks.
    const float g = g0 + (g1 - g0) * static_cast<float>(i + 1) / kBlockFrames;
    musicBlock_[2 * i] *= g;
    musicBlock_[2 * i + 1] *= g;
  }
}

void Mixer::RenderTick(float* out) {
  ProcessCommands();
  const float pauseFrom = pauseGain_;
  pauseGain_ = paused_ ? std::max(0.0f, pauseGain_ - pauseStep_) : std::min(1.0f, pauseGain_ + pauseStep_);
  // Tests the gain before this block's step, so the block in which the fade reaches zero is still
  // rendered.
  if (paused_ && pauseFrom <= 0) {
    // Frozen: nothing advances, so music, notes and samples resume exactly where they stopped.
    std::memset(out, 0, sizeof(float) * 2 * kBlockFrames);
    // The silence still passes through the limiter, so the frames it was holding come out and its
    // gain can recover.
    limiter_.Process(out, kBlockFrames);
    UpdateMeters();
    // The clock runs on while frozen, so commands, a resume among them, still come due.
    tickSample_ += kBlockFrames;
    return;
  }
  varispeed_.Produce(musicBlock_, kBlockFrames, tickSample_, speedTarget_, *music_);
  const bool sounded = sounds_->RenderBlock(soundBlock_, tickSample_);
  DuckMusic();
  const float m0 = masterGain_, m1 = masterTarget_, p0 = pauseFrom, p1 = pauseGain_, gain = outputGain_;
  {
    // The gain of each sample (a frame's two alike), then the mix: plain loops over locals and
    // unaliased buffers, so that both run on vectors.
    float g[2 * kBlockFrames];
    // Both samples of a frame share a gain: j = 6 and j = 7 are frame 3, with t = 4 /
    // kBlockFrames. The ramps end on their targets at the last frame.
    for (int j = 0; j < 2 * kBlockFrames; ++j) {
      const float t = static_cast<float>((j >> 1) + 1) / kBlockFrames;
      g[j] = (m0 + (m1 - m0) * t) * (p0 + (p1 - p0) * t) * gain;
    }
    float* __restrict dst = out;
    const float* __restrict music = musicBlock_;
    const float* __restrict sound = soundBlock_;
    // Without sounds, the music plus the zeros they would be (the sum turns a -0 into 0, as before).
    if (sounded)
      for (int j = 0; j < 2 * kBlockFrames; ++j) dst[j] = (music[j] + sound[j]) * g[j];
    else
      for (int j = 0; j < 2 * kBlockFrames; ++j) dst[j] = (music[j] + 0.0f) * g[j];
  }
  limiter_.Process(out, kBlockFrames);
  // A hard bound on the samples after the limiter, whose ceiling is configurable.
  for (int i = 0; i < 2 * kBlockFrames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  // Not reached while frozen, so a volume changed during a pause ramps in over the first block
  // rendered after it.
  masterGain_ = m1;
  UpdateMeters();
  tickSample_ += kBlockFrames;
  activeInstances_.store(music_->ActiveCount() + sounds_->ActiveCount(), std::memory_order_relaxed);
}

// Serves any length from whole blocks and keeps the rest for the next call. If blocks were 64
// frames, a request for 100 would render one into `out` and one into tickBuffer_, copy 36 frames
// of it and leave 28, which the next call delivers first, from frame 36 on.
void Mixer::Render(float* out, int frames, double wallSeconds) {
  renderWall_ = wallSeconds;
  renderFirst_ = framesOut_.load(std::memory_order_relaxed);
  int done = 0;
  if (tickLeft_ > 0) {
    const int n = std::min(tickLeft_, frames);
    std::memcpy(out, tickBuffer_ + 2 * (kBlockFrames - tickLeft_), sizeof(float) * 2 * static_cast<size_t>(n));
    tickLeft_ -= n;
    done = n;
  }
  while (frames - done >= kBlockFrames) {
    RenderTick(out + 2 * done);
    done += kBlockFrames;
  }
  if (done < frames) {
    RenderTick(tickBuffer_);
    const int n = frames - done;
    std::memcpy(out + 2 * done, tickBuffer_, sizeof(float) * 2 * static_cast<size_t>(n));
    tickLeft_ = kBlockFrames - n;
  }
  // Advanced only once the buffer is complete, so a command pushed during the call is stamped with
  // the count from before it.
  framesOut_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_release);
}

}  // namespace sky::audio
