#include "audio/sound_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sky::audio {
namespace {
constexpr double kEps = 1e-9;
// A sound stopped by its playback limit after it was heard fades this fast, to avoid a click.
constexpr double kLimitFadeSeconds = 0.005;
// The reverb has faded far below hearing this long after the last voice ended.
constexpr double kReverbTailSeconds = 6;

bool BelongsTo(const SoundDef* s, const Bank& bank) {
  return !bank.sounds.empty() && s >= bank.sounds.data() && s < bank.sounds.data() + bank.sounds.size();
}
}  // namespace

void SoundPlayer::Init(int sampleRate, Synth* synth, PlaybackListener* listener) {
  sampleRate_ = sampleRate;
  synth_ = synth;
  listener_ = listener;
  tailBlocks_ = static_cast<int>(kReverbTailSeconds * sampleRate / kBlockFrames);
  silentBlocks_ = tailBlocks_;  // nothing has played yet
}

void SoundPlayer::AddBank(const Bank& bank) {
  for (const SoundDef& s : bank.sounds) {
    if (s.kind != SoundKind::Notes || s.channel < 0) continue;
    synth_->SetupChannel(s.channel, s.percussion, s.bankNumber, s.program);
    synth_->SetChannelMix(s.channel, s.volume, s.pan, s.reverb);
  }
}

void SoundPlayer::RemoveBank(const Bank& bank, uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active && BelongsTo(in.def, bank)) {
      if (in.def->channel >= 0) synth_->CutAll(in.def->channel);
      End(in, sample);
    }
}

int SoundPlayer::ActiveCount() const { return activeCount_; }

void SoundPlayer::Begin(Instance& in) {
  const SoundDef& s = *in.def;
  in.framesPerBeat = sampleRate_ * 60.0 / s.tempo;
  in.rep = 0;
  in.index = 0;
  in.noteCount = 0;
  in.notesDone = s.kind != SoundKind::Notes || s.pattern.notes.empty() || s.pattern.lengthBeats <= 0 ||
                 s.pattern.notes[0].beat >= s.pattern.lengthBeats - kEps;
  in.endAt = 0;
  if (s.kind == SoundKind::Notes && !s.loop) {
    double last = 0;
    for (const Note& n : s.pattern.notes)
      if (n.beat < s.pattern.lengthBeats - kEps) last = std::max(last, n.beat + n.beats);
    in.endAt = static_cast<int64_t>(std::llround(last * in.framesPerBeat + s.tailSeconds * sampleRate_));
  }
}

bool SoundPlayer::MakeRoom(const Instance& self, uint64_t sample) {
  // Only older instances give way: the newest post wins, also when an older one starts later.
  const SoundDef& sound = *self.def;
  auto older = [&](const Instance& in) { return in.active && !in.stopping && in.serial < self.serial; };
  // A group that keeps what plays refuses the newcomer while an older one has been heard; one that
  // was never heard (waiting for the same bar, say) gives way as under the other policy.
  if (sound.exclusiveGroup != 0 && sound.exclusivePolicy == ExclusivePolicy::Keep)
    for (const Instance& in : instances_)
      if (older(in) && in.pos > 0 && in.def->exclusiveGroup == sound.exclusiveGroup) return false;
  if (sound.maxInstances > 0) {
    int playing = 0;
    for (const Instance& in : instances_) playing += (older(in) && in.def == &sound) ? 1 : 0;
    while (playing >= sound.maxInstances) {
      Instance* oldest = nullptr;
      for (Instance& in : instances_)
        if (older(in) && in.def == &sound && (!oldest || in.serial < oldest->serial)) oldest = &in;
      if (!oldest) break;
      StopInstance(*oldest, kLimitFadeSeconds, sample);
      --playing;
    }
  }
  if (sound.exclusiveGroup != 0)
    for (Instance& in : instances_)
      if (older(in) && in.def != &sound && in.def->exclusiveGroup == sound.exclusiveGroup)
        StopInstance(in, kExclusiveFadeSeconds, sample);
  return true;
}

SoundPlayer::PlayResult SoundPlayer::Play(const SoundDef& sound, int post, AudioObjectId object, uint64_t sample,
                                          uint64_t startAt, int* heardMark, int heardValue) {
  for (Instance& in : instances_) {
    if (in.active) continue;
    in.active = true;
    ++activeCount_;
    in.stopping = false;
    in.reportedFirst = false;
    in.def = &sound;
    in.post = post;
    in.object = object;
    in.serial = ++serial_;
    in.pos = startAt > sample ? -static_cast<int64_t>(startAt - sample) : 0;
    in.started = false;
    in.heardMark = heardMark;
    in.heardValue = heardValue;
    in.gain = 1;
    in.gainStep = 0;
    Begin(in);
    if (in.pos == 0) {
      in.started = true;
      if (!MakeRoom(in, sample)) {
        in.active = false;  // never heard, and the caller ends its post
        --activeCount_;
        return PlayResult::Refused;
      }
      if (in.heardMark) *in.heardMark = in.heardValue;
    }
    return PlayResult::Started;
  }
  return PlayResult::NoInstance;
}

void SoundPlayer::MusicDuck(float& db, float& attack, float& release) const {
  db = 0;
  attack = 0.05f;
  release = 0.5f;
  if (activeCount_ == 0) return;
  for (const Instance& in : instances_) {
    if (!in.active || in.stopping || in.pos <= 0 || in.def->duckDb >= db) continue;
    db = in.def->duckDb;
    attack = in.def->duckAttack;
    release = in.def->duckRelease;
  }
}

void SoundPlayer::End(Instance& in, uint64_t sample) {
  if (in.def->channel >= 0)
    for (int i = 0; i < in.noteCount; ++i) synth_->NoteOff(in.def->channel, in.notes[i].key);
  in.noteCount = 0;
  in.active = false;
  --activeCount_;
  listener_->OnInstanceEnded(in.post, sample);
}

void SoundPlayer::StopInstance(Instance& in, double seconds, uint64_t sample) {
  // An instance that has not rendered a frame yet was never heard: it goes without a fade, so that
  // posting a limited sound twice in one frame sounds exactly like posting it once.
  if (in.def->kind == SoundKind::Notes || seconds <= 0 || in.pos <= 0) {
    End(in, sample);
    return;
  }
  in.stopping = true;
  in.gainStep = static_cast<float>(1.0 / (seconds * sampleRate_));
}

void SoundPlayer::Stop(const SoundDef& sound, AudioObjectId object, bool allObjects, double seconds,
                       uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active && in.def == &sound && (allObjects || in.object == object)) StopInstance(in, seconds, sample);
}

void SoundPlayer::StopAll(uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active) StopInstance(in, 0, sample);
}

void SoundPlayer::Advance(Instance& in, float* dst, uint64_t sample) {
  const SoundDef& s = *in.def;
  const int64_t end = in.pos + kBlockFrames;
  if (end <= 0) {  // still waiting for its start
    in.pos = end;
    return;
  }
  // Frame of this block at which the instance starts (0 unless it began waiting).
  const int first = in.pos < 0 ? static_cast<int>(-in.pos) : 0;
  if (!in.reportedFirst) {
    in.reportedFirst = true;
    listener_->OnFirstSample(in.post, sample + static_cast<uint64_t>(first));
  }
  if (s.kind == SoundKind::Notes) {
    int kept = 0;
    for (int i = 0; i < in.noteCount; ++i) {
      if (in.notes[i].off < end) synth_->NoteOff(s.channel, in.notes[i].key);
      else in.notes[kept++] = in.notes[i];
    }
    in.noteCount = kept;
    const std::vector<Note>& notes = s.pattern.notes;
    const double lp = s.pattern.lengthBeats;
    while (!in.notesDone) {
      if (in.index >= notes.size() || notes[in.index].beat >= lp - kEps) {
        if (!s.loop) {
          in.notesDone = true;
          break;
        }
        ++in.rep;
        in.index = 0;
        continue;
      }
      const Note& n = notes[in.index];
      const int64_t at = static_cast<int64_t>(std::llround((static_cast<double>(in.rep) * lp + n.beat) * in.framesPerBeat));
      if (at >= end) break;
      if (s.channel >= 0 && in.noteCount < kMaxSoundingNotes) {
        synth_->NoteOn(s.channel, n.key, n.velocity);
        in.notes[in.noteCount++] = {at + std::max<int64_t>(1, std::llround(n.beats * in.framesPerBeat)), n.key};
      }
      ++in.index;
    }
    in.pos = end;
    if (!s.loop && in.notesDone && in.noteCount == 0 && in.pos >= in.endAt) End(in, sample + kBlockFrames);
    return;
  }
  // Sample
  const int64_t count = s.sample.frameCount;
  if (count <= 0) {  // a sample that could not be read plays as silence and ends at once
    End(in, sample);
    return;
  }
  const float gl = s.volume * std::min(1.0f, 1.0f - s.pan), gr = s.volume * std::min(1.0f, 1.0f + s.pan);
  int k = first;
  for (; k < kBlockFrames; ++k) {
    int64_t p = in.pos + k;
    if (s.loop) p %= count;
    else if (p >= count) break;
    if (in.stopping) {
      in.gain -= in.gainStep;
      if (in.gain <= 0) {
        in.gain = 0;
        break;
      }
    }
    dst[2 * k] += s.sample.frames[static_cast<size_t>(p) * 2] * gl * in.gain;
    dst[2 * k + 1] += s.sample.frames[static_cast<size_t>(p) * 2 + 1] * gr * in.gain;
  }
  in.pos += k;
  if (k < kBlockFrames) End(in, sample + static_cast<uint64_t>(k));
}

bool SoundPlayer::RenderBlock(float* dst, uint64_t sample) {
  bool written = false;
  auto write = [&] {
    if (!written) std::memset(dst, 0, sizeof(float) * 2 * kBlockFrames);
    written = true;
  };
  // Instances that waited and start in this block make room first, oldest post first, so that one
  // replaced before it was heard goes without a sound.
  for (;;) {
    if (activeCount_ == 0) break;
    Instance* next = nullptr;
    for (Instance& in : instances_)
      if (in.active && !in.started && in.pos + kBlockFrames > 0 && (!next || in.serial < next->serial)) next = &in;
    if (!next) break;
    next->started = true;
    const uint64_t at = sample + static_cast<uint64_t>(-next->pos);
    if (!MakeRoom(*next, at))
      End(*next, at);  // refused by its group: it ends unheard where it would start
    else if (next->heardMark)
      *next->heardMark = next->heardValue;
  }
  if (activeCount_ > 0) {
    write();
    for (Instance& in : instances_)
      if (in.active) Advance(in, dst, sample);
  }
  // Most of the time no sound plays: once the last voice and the reverb's tail are over, the
  // synthesizer is not run at all (a note started in this block counts as a voice already).
  silentBlocks_ = synth_->ActiveVoices() > 0 ? 0 : std::min(silentBlocks_ + 1, tailBlocks_);
  if (silentBlocks_ >= tailBlocks_) return written;
  synth_->RenderBlock();
  write();
  const float* l = synth_->MixLeft();
  const float* r = synth_->MixRight();
  for (int i = 0; i < kBlockFrames; ++i) {
    dst[2 * i] += l[i];
    dst[2 * i + 1] += r[i];
  }
  return true;
}

}  // namespace sky::audio
