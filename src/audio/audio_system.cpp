/*
 * Turns the game's calls on banks, events, switches and parameters into commands for a mixer, and
 * the mixer's notifications back into callbacks on the game's thread. Loading a bank fills tables
 * by id, which later posts and settings are checked against before a command is sent. The mixer is
 * rendered by the audio device, by the wall clock when no device runs, or on request when none is
 * configured. Open comes first; after that DeliverCallbacks is the per-frame step that handles a
 * lost device, clock rendering, the recording and the callbacks that are due. Commands carry
 * pointers into banks, so an unloaded bank is kept until the mixer reports that it has released
 * it.
 */
#include "audio/audio_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/bank_loader.h"
#include "platform/assert.h"
#include "platform/log.h"

namespace sky::audio {
namespace {

// An id as messages and the trace show it: its name when scene data gave one, else its number.
std::string NameOf(uint32_t id) { return AudioNameOf(id); }

// Picks a channel that neither a loaded bank (`owners`) nor the bank being assigned (`taken`)
// holds; 0 marks a free one. Percussion tries the drum channel first, while other instruments take
// the lowest free channel and use the drum channel only when nothing else is left. With channels 0
// and 1 owned, a melodic layer gets 2 and a percussion layer gets 9. Returns -1 when all are in
// use.
template <size_t N>
int FindFreeChannel(const uint32_t (&owners)[N], const uint32_t (&taken)[N], bool percussion) {
  constexpr int kDrumChannel = 9;  // General MIDI channel 10
  auto isFree = [&](int c) { return owners[c] == 0 && taken[c] == 0; };
  if (percussion && isFree(kDrumChannel)) return kDrumChannel;
  for (int c = 0; c < static_cast<int>(N); ++c)
    if (c != kDrumChannel && isFree(c)) return c;
  return isFree(kDrumChannel) ? kDrumChannel : -1;
}

}  // namespace

AudioSystem::AudioSystem() = default;

AudioSystem::~AudioSystem() { Close(); }

// Seconds on the steady clock, whose zero point is arbitrary: only the difference between two
// readings means something, as in the latency from a post to its first sample.
double AudioSystem::WallSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AudioResult AudioSystem::Open(const AudioConfig& config) {
  if (open_) return AudioResult::Fail;
  config_ = config;
  if (config_.soundfont.empty()) config_.soundfont = kDefaultSoundfont;
  // A value below the floor is replaced by the default, not raised to the floor: a rate of 4000
  // becomes 48000, and a buffer of 32 frames becomes 256.
  if (config_.sampleRate < 8000) config_.sampleRate = 48000;
  if (config_.deviceBufferFrames < 64) config_.deviceBufferFrames = 256;

  mixer_ = std::make_unique<Mixer>();
  MixerConfig mc;
  mc.sampleRate = config_.sampleRate;
  mc.soundfont = config_.soundfont;
  mc.outputGainDb = config_.outputGainDb;
  std::string warning;
  instrumentsReady_ = mixer_->Init(mc, warning);
  if (!instrumentsReady_)
    LogWarning("Audio: " + warning + "; instruments play on simple built-in tones instead");
  pending_.reserve(1024);
  delivering_.reserve(1024);
  latency_.reserve(256);
  meterBanks_.reserve(64);
  commandsTaken_.reserve(1024);
  KeepCommandsTaken(config_.keepCommandsTaken);  // before the device renders its first block

  if (config_.device) {
    // Carries rendered blocks from the audio thread to the main thread, which writes the file.
    // With 256-frame callbacks at 48000 Hz, 512 blocks hold about 2.7 seconds, which is how long
    // the main thread may stay away before recorded frames are lost.
    recordQueue_ = std::make_unique<moodycamel::ReaderWriterQueue<RecordBlock>>(512);
    std::string deviceWarning;
    if (!device_.Open(config_.sampleRate, config_.deviceBufferFrames, &AudioSystem::DeviceRender, this,
                      deviceWarning)) {
      // Not even the dummy driver opened, yet Open still succeeds: DeliverCallbacks renders by the
      // clock instead, so music time and callbacks go on. The mixer has rendered nothing yet, so
      // the clock can start at this moment.
      clockDriven_ = true;
      clockStart_ = std::chrono::steady_clock::now();
      clockScratch_.assign(2 * 4096, 0.0f);
      LogWarning("Audio: " + deviceWarning + "; rendering silently by the clock");
    } else if (!deviceWarning.empty()) {
      LogWarning("Audio: " + deviceWarning);
    }
  }
  open_ = true;
  return AudioResult::Success;
}

void AudioSystem::Close() {
  if (!open_) return;
  // The retry thread works on `device_`, so it has to end before the device is closed here. The
  // join lasts as long as the attempt in progress.
  if (retry_.joinable()) retry_.join();
  deviceLost_ = false;
  device_.Close();  // the mixer is not running from here on
  // Comes after the device has stopped and before the queue is destroyed, so that the last queued
  // blocks still reach the file.
  StopRecording();
  trace_.Close();
  // The mixer goes before the banks, because it was handed raw pointers to them.
  mixer_.reset();
  banks_.clear();
  retiring_.clear();
  events_.clear();
  parameters_.clear();
  switchGroups_.clear();
  // Parameter values do not outlive Close: after the next Open a parameter starts from its default
  // again unless it is set anew.
  globalValues_.clear();
  objectValues_.clear();
  std::fill(std::begin(musicChannelBank_), std::end(musicChannelBank_), 0u);
  std::fill(std::begin(soundChannelBank_), std::end(soundChannelBank_), 0u);
  registrations_.clear();
  freeRegistrations_.clear();
  registrationIndex_.clear();
  pending_.clear();
  delivering_.clear();
  latency_.clear();
  commandsTaken_.clear();
  metersHeld_ = false;
  keepCommandsTaken_ = false;
  recordQueue_.reset();
  clockDriven_ = false;
  offlineRendered_ = 0;
  open_ = false;
}

// False when there is no mixer or it does not accept the command.
bool AudioSystem::Send(const Command& c) { return mixer_ && mixer_->Push(c); }

// ---------------------------------------------------------------------------------------------
// Banks

AudioResult AudioSystem::AssignChannels(Bank& bank, std::string& error) {
  // Channels are first collected in these local tables and copied to the shared ones only at the
  // end, so a bank that fails halfway leaves the ownership of the loaded banks as it was. The
  // tables also keep two layers of the same bank off one channel.
  uint32_t takenMusic[MusicPlayer::kChannels] = {};
  uint32_t takenSound[SoundPlayer::kChannels] = {};
  for (MusicDef& m : bank.musics) {
    if (m.layers.size() > static_cast<size_t>(MusicPlayer::kMaxLayers)) {
      error = bank.path + ": /music/" + m.name + "/layers: " + std::to_string(m.layers.size()) +
              " layers; a music has at most " + std::to_string(MusicPlayer::kMaxLayers);
      return AudioResult::InvalidFile;
    }
    for (LayerDef& l : m.layers) {
      l.channel = FindFreeChannel(musicChannelBank_, takenMusic, l.percussion);
      if (l.channel < 0) {
        error = bank.path + ": the loaded banks need more than " + std::to_string(MusicPlayer::kChannels) +
                " music layers at once (music \"" + m.name + "\", layer \"" + l.name + "\")";
        return AudioResult::InsufficientMemory;
      }
      takenMusic[l.channel] = bank.id;
    }
  }
  for (SoundDef& s : bank.sounds) {
    // Only note sounds that an event plays directly need a channel of their own; others are
    // skipped and do not count against the limit.
    if (s.kind != SoundKind::Notes || !s.playedByEvent) continue;
    s.channel = FindFreeChannel(soundChannelBank_, takenSound, s.percussion);
    if (s.channel < 0) {
      error = bank.path + ": the loaded banks play more than " + std::to_string(SoundPlayer::kChannels) +
              " note sounds directly (sound \"" + s.name + "\")";
      return AudioResult::InsufficientMemory;
    }
    takenSound[s.channel] = bank.id;
  }
  // Nothing can fail from here on, so the bank now takes over its channels. UnregisterBank gives
  // them back by comparing the bank id.
  for (int c = 0; c < MusicPlayer::kChannels; ++c)
    if (takenMusic[c]) musicChannelBank_[c] = takenMusic[c];
  for (int c = 0; c < SoundPlayer::kChannels; ++c)
    if (takenSound[c]) soundChannelBank_[c] = takenSound[c];
  return AudioResult::Success;
}

// Only playback speed and master volume are sent to the mixer from here; a value of another role
// just stays in the tables for GetParameter. The command points at the definition, which therefore
// has to stay alive until the mixer is done with its bank.
void AudioSystem::ApplyParameterValue(const ParameterDef& def, float value) {
  if (def.role == ParameterRole::PlaybackSpeed || def.role == ParameterRole::MasterVolume) {
    Command c;
    c.type = CommandType::SetParameter;
    c.parameter = &def;
    c.value = value;
    Send(c);
  }
}

void AudioSystem::RegisterBank(Bank& bank) {
  // Cannot replace another bank's event, because LoadBank has already refused a bank that defines
  // an event id in use.
  for (const EventDef& e : bank.events) events_[e.id] = {&e, &bank};
  // `emplace` leaves an existing entry alone, so when two banks define the same group the first
  // one loaded answers for it.
  for (const SwitchGroupDef& g : bank.switchGroups) switchGroups_.emplace(g.id, &g);
  for (const ParameterDef& p : bank.parameters) {
    std::vector<ParameterEntry>& list = parameters_[p.id];
    list.push_back({&p, &bank});
    // The first definition of an id is the one in force. It starts from a value already known,
    // whether set before any bank defined it or left from an earlier load, fitted to this
    // definition's range; with no such value it starts from its default. Later definitions are
    // listed but change nothing while the first stays loaded.
    if (list.size() == 1) {
      auto it = globalValues_.find(p.id);
      const float v = it != globalValues_.end() ? p.Clamp(it->second) : p.defaultValue;
      // A meter's value comes from the mixer through the bank's meter slots, so none is stored
      // here.
      if (p.role != ParameterRole::Meter) globalValues_[p.id] = v;
      ApplyParameterValue(p, v);
    } else if (list.front().def->role != p.role) {
      LogWarning("Audio: parameter \"" + p.name + "\" of bank \"" + bank.name + "\" has another role than in bank \"" +
                 list.front().bank->name + "\"; the first definition stays in force");
    }
  }
}

void AudioSystem::UnregisterBank(const Bank& bank) {
  for (auto it = events_.begin(); it != events_.end();) it = it->second.bank == &bank ? events_.erase(it) : ++it;
  for (auto it = switchGroups_.begin(); it != switchGroups_.end();) {
    const SwitchGroupDef* g = it->second;
    // Ownership is told by address: the entry belongs to this bank when it points into the bank's
    // own array of groups. Comparing ids would not do, since another bank may have registered the
    // same group.
    const bool mine = !bank.switchGroups.empty() && g >= bank.switchGroups.data() &&
                      g < bank.switchGroups.data() + bank.switchGroups.size();
    if (!mine) {
      ++it;
      continue;
    }
    // Another loaded bank may define the same group: keep the group known through it.
    const SwitchGroupDef* other = nullptr;
    for (const LoadedBank& lb : banks_)
      if (lb.bank.get() != &bank)
        if (const SwitchGroupDef* o = lb.bank->FindSwitchGroup(it->first)) other = o;
    if (other) {
      it->second = other;
      ++it;
    } else {
      it = switchGroups_.erase(it);
    }
  }
  for (auto it = parameters_.begin(); it != parameters_.end();) {
    std::vector<ParameterEntry>& list = it->second;
    const bool wasFirst = !list.empty() && list.front().bank == &bank;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ParameterEntry& e) { return e.bank == &bank; }),
               list.end());
    // Only the definition goes. The value stays in `globalValues_`, so a bank loaded later
    // continues from it instead of the default.
    if (list.empty()) {
      it = parameters_.erase(it);
      continue;
    }
    // The definition in force has left and the next in the list takes its place. Its range may
    // differ, so the current value is fitted to it and sent again; the mixer then also refers to a
    // definition in a bank that is still loaded.
    if (wasFirst) {
      const ParameterDef& d = *list.front().def;
      float& v = globalValues_[d.id];
      v = d.Clamp(v);
      ApplyParameterValue(d, v);
    }
    ++it;
  }
  for (uint32_t& owner : musicChannelBank_)
    if (owner == bank.id) owner = 0;
  for (uint32_t& owner : soundChannelBank_)
    if (owner == bank.id) owner = 0;
}

AudioResult AudioSystem::LoadBank(std::string_view name, uint32_t* outBankId) {
  return LoadBank(name, outBankId, nullptr, nullptr);
}

// Searches only the loaded banks: one that was unloaded and waits for the mixer to release it is
// not found.
const Bank* AudioSystem::FindBank(uint32_t bankId) const {
  for (const LoadedBank& lb : banks_)
    if (lb.bank->id == bankId) return lb.bank.get();
  return nullptr;
}

AudioResult AudioSystem::LoadBank(std::string_view name, uint32_t* outBankId, std::string* errorOut,
                                  std::vector<std::string>* warningsOut) {
  if (errorOut) errorOut->clear();
  if (warningsOut) warningsOut->clear();
  const uint32_t id = AudioNameId(name);
  // Set before the checks, so a caller told NotInitialized or BankAlreadyLoaded still gets the
  // bank's id. Only a bank that fails to load or to get its channels resets it to 0.
  if (outBankId) *outBankId = id;
  if (!open_) {
    trace_.BankOp("load", name, id, AudioResult::NotInitialized);
    return AudioResult::NotInitialized;
  }
  for (const LoadedBank& lb : banks_) {
    if (lb.bank->id == id) {
      trace_.BankOp("load", name, id, AudioResult::BankAlreadyLoaded);
      return AudioResult::BankAlreadyLoaded;
    }
  }
  auto bank = std::make_unique<Bank>();
  std::string error;
  AudioResult r = LoadBankFile(config_.contentRoot, name, config_.sampleRate, *bank, error);
  if (r == AudioResult::Success) {
    // An event id may belong to one loaded bank only, as a post names just the event. One clash
    // refuses the whole bank.
    for (const EventDef& e : bank->events) {
      auto it = events_.find(e.id);
      if (it != events_.end()) {
        error = bank->path + ": /events/" + e.name + ": event \"" + e.name + "\" is already defined by loaded bank \"" +
                it->second.bank->name + "\"";
        r = AudioResult::InvalidFile;
        break;
      }
    }
  }
  // The last check, because it is the one that changes shared state when it succeeds. On failure
  // the new bank is simply destroyed: no table and no command refers to it yet.
  if (r == AudioResult::Success) r = AssignChannels(*bank, error);
  if (r != AudioResult::Success) {
    LogError("Audio: bank \"" + std::string(name) + "\" not loaded (" + AudioResultName(r) + "): " + error);
    trace_.BankOp("load", name, id, r);
    if (outBankId) *outBankId = 0;
    if (errorOut) *errorOut = error;
    return r;
  }
  for (const std::string& w : bank->warnings) LogWarning("Audio: bank \"" + std::string(name) + "\": " + w);
  for (const std::string& w : bank->outOfKey) LogWarning("Audio: bank \"" + std::string(name) + "\": " + w);
  if (warningsOut) *warningsOut = bank->warnings;
  // Moving the unique_ptr into `banks_` does not move the Bank, so this pointer and those inside
  // the tables stay valid, even when the vector grows.
  Bank* raw = bank.get();
  banks_.push_back({std::move(bank)});
  Command c;
  c.type = CommandType::AddBank;
  c.bank = raw;
  // Sent before RegisterBank, which may send parameter commands that point into this bank.
  Send(c);
  RegisterBank(*raw);
  trace_.BankOp("load", name, id, AudioResult::Success);
  return AudioResult::Success;
}

AudioResult AudioSystem::UnloadBank(uint32_t bankId) {
  auto it = std::find_if(banks_.begin(), banks_.end(), [&](const LoadedBank& lb) { return lb.bank->id == bankId; });
  if (!open_ || it == banks_.end()) {
    const AudioResult r = open_ ? AudioResult::BankNotLoaded : AudioResult::NotInitialized;
    trace_.BankOp("unload", NameOf(bankId), bankId, r);
    return r;
  }
  std::unique_ptr<Bank> bank = std::move(it->bank);
  // The bank leaves `banks_` before UnregisterBank runs, so the search there for another
  // definition of a switch group sees only banks that stay.
  banks_.erase(it);
  UnregisterBank(*bank);
  Command c;
  c.type = CommandType::RemoveBank;
  c.bank = bank.get();
  Send(c);
  trace_.BankOp("unload", bank->name, bankId, AudioResult::Success);
  // Unloading ends here for the game, but the mixer may still be reading the bank. It is destroyed
  // in HandleNotification when BankReleased arrives.
  retiring_.push_back(std::move(bank));
  return AudioResult::Success;
}

// ---------------------------------------------------------------------------------------------
// Posts, switches, parameters

std::string AudioSystem::EventName(uint32_t eventId) const {
  // A callback can be delivered after its event's bank was unloaded; the name then comes from the
  // id alone.
  auto it = events_.find(eventId);
  return it != events_.end() ? it->second.event->name : NameOf(eventId);
}

PlayingId AudioSystem::PostEvent(uint32_t eventId, AudioObjectId object, std::string_view objectName,
                                 CallbackKinds kinds, AudioCallback callback, std::function<bool()> ownerAlive) {
  if (!open_) {
    if (!warnedNotOpen_) LogError("Audio: an event was posted before the audio engine was opened");
    warnedNotOpen_ = true;
    trace_.Post(NameOf(eventId), objectName, object, 0, kinds, AudioResult::NotInitialized);
    return 0;
  }
  if (eventId == 0) {
    LogError("Audio: cannot post an event with no name on \"" + std::string(objectName) + "\"");
    trace_.Post("", objectName, object, 0, kinds, AudioResult::InvalidEvent);
    return 0;
  }
  auto it = events_.find(eventId);
  if (it == events_.end()) {
    LogError("Audio: event \"" + NameOf(eventId) + "\" posted on \"" + std::string(objectName) +
             "\" is not in any loaded bank; nothing plays");
    trace_.Post(NameOf(eventId), objectName, object, 0, kinds, AudioResult::IdNotFound);
    return 0;
  }
  const EventDef& event = *it->second.event;
  PlayingId id = nextPlayingId_++;
  // 0 is what a failed post returns, so it is skipped if the counter comes round to it.
  if (id == 0) id = nextPlayingId_++;
  // The tables take over the event's parameter changes at once, so GetParameter shows them right
  // after the post without waiting for the mixer. A global value is stored only if the action
  // refers to the definition in force, not to another bank's definition of the same id.
  for (const ActionDef& a : event.actions) {
    if (a.type != ActionType::SetParameter) continue;
    if (a.parameter->perObject) objectValues_[{a.parameter->id, object}] = a.value;
    else if (const ParameterEntry* e = FindParameter(a.parameter->id); e && e->def == a.parameter)
      globalValues_[a.parameter->id] = a.value;
  }
  if (kinds != kCallbackNone && callback) {
    size_t index;
    // Slots of finished posts are used again, so the deque grows only to the largest number of
    // posts registered at one time. A slot is held until the mixer's PostFinished reaches Deliver.
    if (!freeRegistrations_.empty()) {
      index = freeRegistrations_.back();
      freeRegistrations_.pop_back();
    } else {
      index = registrations_.size();
      registrations_.emplace_back();
    }
    Registration& r = registrations_[index];
    r.used = true;
    r.playingId = id;
    r.kinds = kinds;
    r.callback = std::move(callback);
    r.ownerAlive = std::move(ownerAlive);
    r.eventId = eventId;
    r.object = object;
    r.objectName.assign(objectName.data(), objectName.size());
    registrationIndex_[id] = index;
  }
  Command c;
  c.type = CommandType::Post;
  c.event = &event;
  c.object = object;
  c.playingId = id;
  c.kinds = kinds;
  c.probeLatency = probeLatency_;
  // The mixer sends this time back with its FirstSample notification, where it is subtracted from
  // the time of rendering.
  if (probeLatency_) c.postWallSeconds = WallSeconds();
  Send(c);
  trace_.Post(event.name, objectName, object, id, kinds, AudioResult::Success);
  return id;
}

AudioResult AudioSystem::SetSwitch(uint32_t groupId, uint32_t valueId, AudioObjectId object,
                                   std::string_view objectName) {
  if (!open_) {
    trace_.Switch(NameOf(groupId), NameOf(valueId), objectName, object, AudioResult::NotInitialized);
    return AudioResult::NotInitialized;
  }
  if (groupId == 0 || valueId == 0) {
    LogError("Audio: a switch with no group or value name was set on \"" + std::string(objectName) + "\"");
    trace_.Switch(NameOf(groupId), NameOf(valueId), objectName, object, AudioResult::InvalidId);
    return AudioResult::InvalidId;
  }
  auto it = switchGroups_.find(groupId);
  // An unknown group and an unknown value both give -1, so neither reaches the mixer. The branch
  // below tells them apart only to find a better name for the message.
  const int index = it != switchGroups_.end() ? it->second->IndexOf(valueId) : -1;
  if (index < 0) {
    const std::string group = it != switchGroups_.end() ? it->second->name : NameOf(groupId);
    LogWarning("Audio: switch " + group + " = " + NameOf(valueId) + " set on \"" + std::string(objectName) +
               "\" is not in any loaded bank");
    trace_.Switch(group, NameOf(valueId), objectName, object, AudioResult::IdNotFound);
    return AudioResult::IdNotFound;
  }
  // Unlike a parameter, a switch leaves no copy on this side: the command is the only record, and
  // it carries ids rather than pointers into a bank.
  Command c;
  c.type = CommandType::SetSwitch;
  c.object = object;
  c.groupId = groupId;
  c.valueId = valueId;
  Send(c);
  trace_.Switch(it->second->name, it->second->values[static_cast<size_t>(index)], objectName, object,
                AudioResult::Success);
  return AudioResult::Success;
}

// The front of the list is the definition in force, the one loaded first. Null when no loaded bank
// defines the id.
const AudioSystem::ParameterEntry* AudioSystem::FindParameter(uint32_t id) const {
  auto it = parameters_.find(id);
  return it == parameters_.end() || it->second.empty() ? nullptr : &it->second.front();
}

AudioResult AudioSystem::SetParameter(uint32_t parameterId, float value, AudioObjectId object,
                                      std::string_view objectName) {
  if (!open_) {
    trace_.Parameter(NameOf(parameterId), value, objectName, object, AudioResult::NotInitialized);
    return AudioResult::NotInitialized;
  }
  const ParameterEntry* e = FindParameter(parameterId);
  if (!e) {
    // Kept, so that a bank loaded later starts from this value (a volume restored before its bank).
    globalValues_[parameterId] = value;
    LogWarning("Audio: parameter \"" + NameOf(parameterId) + "\" is not in any loaded bank; its value is kept for later");
    trace_.Parameter(NameOf(parameterId), value, objectName, object, AudioResult::IdNotFound);
    return AudioResult::IdNotFound;
  }
  const ParameterDef& d = *e->def;
  if (d.role == ParameterRole::Meter) {
    LogError("Audio: parameter \"" + d.name + "\" is a meter and cannot be set");
    trace_.Parameter(d.name, value, objectName, object, AudioResult::InvalidId);
    return AudioResult::InvalidId;
  }
  const float v = d.Clamp(value);
  // A value for one object is only stored; no command is sent. Object 0 sets the shared value,
  // which objects without their own fall back to. If 0.8 is set on object 0 and 0.3 on object 7,
  // both within range, GetParameter returns 0.3 for object 7 and 0.8 for object 8.
  if (d.perObject && object != 0) {
    objectValues_[{parameterId, object}] = v;
    trace_.Parameter(d.name, v, objectName, object, AudioResult::Success);
    return AudioResult::Success;
  }
  globalValues_[parameterId] = v;
  ApplyParameterValue(d, v);
  trace_.Parameter(d.name, v, "", 0, AudioResult::Success);
  return AudioResult::Success;
}

AudioResult AudioSystem::SetGlobalParameter(uint32_t parameterId, float value) {
  return SetParameter(parameterId, value, 0, "");
}

// Looks for the object's own value, then the shared one, then the default. `outValue` may be null,
// and on failure it is left untouched.
AudioResult AudioSystem::GetParameter(uint32_t parameterId, AudioObjectId object, float* outValue) {
  if (!open_) return AudioResult::NotInitialized;
  const ParameterEntry* e = FindParameter(parameterId);
  if (!e) return AudioResult::IdNotFound;
  const ParameterDef& d = *e->def;
  float v = d.defaultValue;
  if (d.role == ParameterRole::Meter) {
    const MeterSlot& m = e->bank->meters[static_cast<size_t>(d.meterSlot)];
    // The mixer may be storing the meter on another thread, hence the atomic; relaxed order is
    // enough for a single number that no other data depends on. Once ReadClock has been called the
    // held value is read instead, so that reads within a frame agree with the clock.
    v = metersHeld_ ? m.heldDb : m.valueDb.load(std::memory_order_relaxed);
  } else {
    if (d.perObject) {
      auto it = objectValues_.find({parameterId, object});
      if (it != objectValues_.end()) {
        if (outValue) *outValue = it->second;
        return AudioResult::Success;
      }
    }
    auto g = globalValues_.find(parameterId);
    if (g != globalValues_.end()) v = g->second;
  }
  if (outValue) *outValue = v;
  return AudioResult::Success;
}

void AudioSystem::StopAll() {
  if (!open_) {
    trace_.Stop(AudioResult::NotInitialized);
    return;
  }
  // Registrations are left in place: each is freed when the mixer reports its post finished.
  Command c;
  c.type = CommandType::StopAll;
  Send(c);
  trace_.Stop(AudioResult::Success);
}

// ---------------------------------------------------------------------------------------------
// Output, callbacks, trace, recording

void AudioSystem::DeviceRender(void* self, float* out, int frames) {
  // Natively this runs on the audio thread, so it keeps to the mixer, atomics and the preallocated
  // queue; files and logs are left to the main thread.
  auto* s = static_cast<AudioSystem*>(self);
  s->mixer_->Render(out, frames, s->WallSeconds());
  // Muting clears the samples after rendering, so music time and callbacks go on. The recording is
  // copied below this point and is silent too.
  if (s->outputMuted_.load(std::memory_order_relaxed))
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  if (!s->recordingDevice_.load(std::memory_order_acquire)) return;
  for (int done = 0; done < frames;) {
    // A callback larger than one block is split: 2500 frames go out as 1024, 1024 and 452.
    const int n = std::min(frames - done, 1024);
    RecordBlock b;
    b.frames = n;
    std::memcpy(b.data, out + 2 * done, sizeof(float) * 2 * static_cast<size_t>(n));
    // try_enqueue copies into the queue's preallocated storage and never allocates.
    if (!s->recordQueue_->try_enqueue(b)) s->recordDropped_.fetch_add(static_cast<uint32_t>(n));
    done += n;
  }
}

void AudioSystem::RenderOffline(float* interleavedStereo, int frames) {
  if (frames <= 0) return;
  // With a device configured the mixer belongs to the device or the clock, and rendering here as
  // well would advance it twice. The caller gets silence, so its buffer is filled in either case.
  if (!open_ || config_.device) {
    std::memset(interleavedStereo, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    if (open_ && !warnedNotOpen_) LogError("Audio: RenderOffline called while the audio device renders");
    warnedNotOpen_ = true;
    return;
  }
  mixer_->Render(interleavedStereo, frames, WallSeconds());
  offlineRendered_ += static_cast<uint64_t>(frames);
  if (!recordingHeld_) recorder_.Write(interleavedStereo, frames);
}

void AudioSystem::RenderByClock() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
  // The number of frames that should exist by now: after 0.5 seconds at 48000 Hz that is 24000, so
  // with 20000 rendered the loop adds 4000.
  const uint64_t due = static_cast<uint64_t>(elapsed * config_.sampleRate);
  // After a long stall (a debugger, a slow load) at most one second is caught up per frame.
  uint64_t budget = static_cast<uint64_t>(config_.sampleRate);
  while (mixer_->FramesRendered() < due && budget > 0) {
    // Each pass is bounded by the scratch buffer, the frames still due and the budget. After a
    // stall of 3 seconds at 48000 Hz one call renders 48000 frames, eleven passes of 4096 and one
    // of 2944, and later calls catch up on the rest.
    const int n = static_cast<int>(std::min<uint64_t>({4096, due - mixer_->FramesRendered(), budget}));
    mixer_->Render(clockScratch_.data(), n, WallSeconds());
    if (!recordingHeld_) recorder_.Write(clockScratch_.data(), n);
    budget -= static_cast<uint64_t>(n);
  }
}

void AudioSystem::DrainRecording() {
  if (!recordQueue_) return;
  RecordBlock* b = nullptr;
  // The block is written straight from the queue's storage and popped afterwards; popping first
  // would let the audio thread overwrite it. While the recording is held, blocks are still popped,
  // so the queue does not fill up.
  while ((b = recordQueue_->peek()) != nullptr) {
    if (!recordingHeld_) recorder_.Write(b->data, b->frames);
    recordQueue_->pop();
  }
  if (const uint32_t lost = recordDropped_.exchange(0); lost > 0)
    LogWarning("Audio: the recording lost " + std::to_string(lost) + " frames (the main thread fell behind)");
}

uint64_t AudioSystem::SamplesRendered() const { return mixer_ ? mixer_->FramesRendered() : 0; }

void AudioSystem::HandleNotification(const Notification& n) {
  switch (n.type) {
    case NotificationType::Log: Log(n.level, n.text); return;
    case NotificationType::BankReleased:
      retiring_.erase(std::remove_if(retiring_.begin(), retiring_.end(),
                                     [&](const std::unique_ptr<Bank>& b) { return b.get() == n.bank; }),
                      retiring_.end());
      return;
    case NotificationType::FirstSample:
      // The latency is the wall time of rendering minus that of the post: posted at 10.000 and
      // rendered at 10.012 gives 0.012 seconds. The device's own buffering is not included.
      latency_.push_back({n.playingId, n.wallSeconds - n.postWallSeconds, n.sampleTime});
      return;
    case NotificationType::CommandsTaken:
      if (keepCommandsTaken_) {
        // Stored flat as pairs of sample time and command count, the layout that
        // FollowCommandSchedule reads.
        commandsTaken_.push_back(n.sampleTime);
        commandsTaken_.push_back(n.commands);
      }
      return;
    case NotificationType::Callback:
    case NotificationType::PostFinished: {
      // Kept in order of sample time; they mostly arrive in that order already.
      auto pos = pending_.end();
      while (pos != pending_.begin() && (pos - 1)->sampleTime > n.sampleTime) --pos;
      // The search steps back only over later times, so notifications with equal times keep the
      // order they arrived in: a new 200 among 100, 200, 300 goes between the old 200 and 300.
      pending_.insert(pos, n);
      return;
    }
  }
}

void AudioSystem::Deliver(const Notification& n) {
  auto it = registrationIndex_.find(n.playingId);
  if (it == registrationIndex_.end()) return;
  Registration& r = registrations_[it->second];
  if (n.type == NotificationType::PostFinished) {
    // Resetting the slot also destroys the callback and whatever it captured. A notification that
    // still comes for this id finds no entry and is dropped.
    r = Registration{};
    freeRegistrations_.push_back(it->second);
    registrationIndex_.erase(it);
    return;
  }
  if (!(r.kinds & n.kind) || !r.callback) return;
  // Asked immediately before the call, since the owner may have gone after the post, or in an
  // earlier callback of the same frame. A post without this check is called regardless.
  if (r.ownerAlive && !r.ownerAlive()) return;
  trace_.Callback(n.kind, EventName(n.eventId), r.objectName, n.playingId, n.sampleTime, n.beat, n.bar);
  AudioCallbackInfo info;
  info.kind = n.kind;
  info.playingId = n.playingId;
  info.eventId = n.eventId;
  info.object = n.object;
  info.sampleTime = n.sampleTime;
  info.beat = n.kind == kCallbackEndOfEvent ? -1 : n.beat;
  info.bar = n.kind == kCallbackEndOfEvent ? -1 : n.bar;
  // The registration lives in a deque: a post made by the callback cannot move it.
  r.callback(info);
}

// The output device went away mid-run (unplugged, its sound server restarted): the mixer, its clock
// and the recording go on from where they were, rendered by the clock and unheard, while the real
// device is tried again every couple of seconds; once it opens, the sound resumes where the music is.
void AudioSystem::DeviceLost() {
  device_.Close();  // the audio thread has stopped: what it queued for the recording is complete
  DrainRecording();
  RenderByClockFrom(mixer_->FramesRendered());
  deviceLost_ = true;
  // The first attempt is due at once; the pause of `kDeviceRetrySeconds` applies after an attempt
  // that failed.
  retryAt_ = std::chrono::steady_clock::now();
  LogWarning("Audio: the output device was lost; the music goes on unheard and the device is tried again every " +
             std::to_string(static_cast<int>(kDeviceRetrySeconds)) + " s");
}

void AudioSystem::RenderByClockFrom(uint64_t framesRendered) {
  clockDriven_ = true;
  recordingDevice_.store(false, std::memory_order_release);
  // The start is moved back by the time already rendered, so the clock goes on from the mixer's
  // position: after 96000 frames at 48000 Hz it lies 2 seconds in the past. Starting from now
  // would leave the mixer idle until the clock caught up with it.
  clockStart_ = std::chrono::steady_clock::now() -
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(framesRendered) / config_.sampleRate));
  if (clockScratch_.empty()) clockScratch_.assign(2 * 4096, 0.0f);
}

void AudioSystem::RetryLostDevice() {
  // A joinable thread means an attempt is running or its result waits to be collected. Until
  // `retryDone_` is seen, the main thread keeps off `device_`, which the attempt is using;
  // `clockDriven_` stays true meanwhile and holds DeliverCallbacks and RenderAhead back from it.
  if (retry_.joinable()) {
    if (!retryDone_.load(std::memory_order_acquire)) return;  // still trying: the frame goes on
    retry_.join();
    if (retryOk_) {
      // The clock has rendered up to now: the device goes on from there, in time with the music.
      RenderByClock();
      clockDriven_ = false;
      deviceLost_ = false;
      if (recorder_.IsOpen()) recordingDevice_.store(true, std::memory_order_release);
      // OpenReal left the device paused, so the audio thread has not touched the mixer so far.
      // Resume comes last, once clock rendering is off and the recording flag is set; earlier, two
      // threads could render at the same time.
      device_.Resume();
      LogInfo("Audio: the output device is back (" + device_.Driver() + "); sound resumes");
      return;
    }
    retryAt_ = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(kDeviceRetrySeconds));
    return;
  }
  if (std::chrono::steady_clock::now() < retryAt_) return;
  // Cleared before the thread starts. A true left from the previous attempt would make the next
  // frame join a running thread and block the game.
  retryDone_.store(false, std::memory_order_release);
  // `retryOk_` and `retryError_` need no lock: they are written before the release store of
  // `retryDone_`, and the main thread reads the result only after it has seen that flag and
  // joined.
  retry_ = std::thread([this] {
    retryOk_ = device_.OpenReal(config_.sampleRate, config_.deviceBufferFrames, &AudioSystem::DeviceRender, this,
                                retryError_);
    AudioDevice::EndThread();
    retryDone_.store(true, std::memory_order_release);
  });
}

void AudioSystem::RenderAhead(double seconds) {
  if (open_ && config_.device && !clockDriven_ && !deviceLost_) device_.Pump(seconds);
}

uint64_t AudioSystem::DeliverCallbacks() {
  if (!open_) return 0;
  // Checked before anything is rendered, so in the frame that finds the loss the clock already
  // takes over and the first retry starts. Testing `clockDriven_` first keeps Lost() away from a
  // device that a retry thread may be opening.
  if (config_.device && !clockDriven_ && device_.Lost()) DeviceLost();
  if (deviceLost_) RetryLostDevice();
  if (clockDriven_) RenderByClock();
  else if (config_.device) device_.Pump();
  DrainRecording();
  // Read before the queue is emptied: the mixer queues a block's callbacks before it counts the block
  // rendered, so every callback before this point is in the queue (the device may render on meanwhile).
  const uint64_t heard = SamplesRendered();
  if (metersHeld_) HoldMeters(heard);
  Notification n;
  while (mixer_->Pop(n)) HandleNotification(n);
  if (const uint32_t lost = mixer_->TakeDroppedNotifications(); lost > 0)
    LogWarning("Audio: " + std::to_string(lost) + " callbacks were lost (their queue was full)");
  ReportDeferredAssertions();
  // `heard` counts rendered frames, so the last one is `heard - 1`: a callback at sample 48000
  // waits until 48001 frames are rendered. The list is sorted by time, so counting stops at the
  // first one not yet due.
  size_t due = 0;
  while (due < pending_.size() && pending_[due].sampleTime < heard) ++due;
  if (due == 0) return heard;
  // The due notifications leave `pending_` before the first callback runs, so the game's code is
  // not called while that list is being walked.
  delivering_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));
  for (const Notification& d : delivering_) Deliver(d);
  delivering_.clear();
  return heard;
}

uint64_t AudioSystem::ReadClock() {
  const uint64_t clock = SamplesRendered();
  // Holding stays on until Close: from now on DeliverCallbacks renews the held values each frame
  // for the clock it returns.
  metersHeld_ = open_;
  if (metersHeld_) HoldMeters(clock);
  return clock;
}

void AudioSystem::HoldMeters(uint64_t clock) {
  // Rebuilt on each call, because banks come and go between frames and a kept pointer could
  // outlive its bank. Clearing keeps the capacity.
  meterBanks_.clear();
  for (const LoadedBank& b : banks_)
    if (b.bank && b.bank->meterCount > 0) meterBanks_.push_back(b.bank.get());
  mixer_->HoldMetersAt(clock, meterBanks_.data(), meterBanks_.size());
}

void AudioSystem::TakeCommandsTaken(std::vector<uint64_t>& out) {
  out.clear();
  // The swap hands over the entries without copying and keeps the caller's emptied vector, so its
  // capacity serves the next round.
  out.swap(commandsTaken_);
}

void AudioSystem::FollowCommandSchedule(const std::vector<uint64_t>& schedule) {
  if (!open_ || config_.device) return;
  // Two numbers make one entry, hence the half: 6 values are 3 entries. Refused with a device, so
  // a schedule applies only to rendering on request.
  mixer_->FollowCommandSchedule(schedule.data(), schedule.size() / 2);
}

void AudioSystem::DelayCommands(uint64_t seed, int maxBlocks) {
  if (!open_ || config_.device) return;
  mixer_->DelayCommands(seed, maxBlocks);
}

void AudioSystem::SetFrameInfo(uint64_t frame, double gameClock) { trace_.SetFrame(frame, gameClock); }

bool AudioSystem::OpenTrace(const std::string& path) {
  if (!trace_.Open(path)) {
    LogError("Audio: cannot write the audio trace " + path);
    return false;
  }
  return true;
}

bool AudioSystem::CloseTrace() { return trace_.Close(); }

bool AudioSystem::StartRecording(const std::string& wavPath) {
  if (!open_) return false;
  // Ends an earlier recording first, so that blocks still queued for it are not written to the new
  // file.
  StopRecording();
  std::string error;
  if (!recorder_.Open(wavPath, config_.sampleRate, error)) {
    LogError("Audio: " + error);
    return false;
  }
  // Set only after the file is open. While the clock renders, RenderByClock writes to the recorder
  // itself, and RetryLostDevice sets the flag when the device is back.
  if (config_.device && !clockDriven_) recordingDevice_.store(true, std::memory_order_release);
  return true;
}

bool AudioSystem::StopRecording() {
  // The audio thread is told to stop queueing before the queue is emptied, and the file is closed
  // after that, so the blocks queued so far are still written.
  recordingDevice_.store(false, std::memory_order_release);
  DrainRecording();
  return recorder_.Close();
}

std::vector<AudioSystem::LatencySample> AudioSystem::TakeLatencySamples() {
  std::vector<LatencySample> out;
  out.swap(latency_);
  // The swap left `latency_` without its reserved capacity, so it is reserved again.
  latency_.reserve(256);
  return out;
}

}  // namespace sky::audio
