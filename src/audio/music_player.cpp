/*
 * Plays tempo-based music made of layers, one fixed-size block at a time. RenderMusicBlock drives
 * it: Advance moves an instance's fades, hands its notes to the synth and adds its samples to
 * per-channel buses, then the synth renders once and the channels are summed. Instances count in
 * frames of music time from their own start, and heardFirst and heardPerFrame turn those into
 * output samples for the listener. channels_ remembers what the synth was last told, so unchanged
 * settings are not sent again. Init must come first, and AddBank must claim a music's channels
 * before Play for its layers to be heard.
 */
#include "audio/music_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sky::audio {
namespace {
// Tolerance in beats, so that a position a rounding error short of a boundary counts as having
// reached it.
constexpr double kEps = 1e-9;

// The square root undoes that square law: a gain of 0.25 gives 127 * 0.5 = 63.5, rounded to 64.
// Negative gains count as 0.
int ExpressionFor(float gain) {
  // The expression controller attenuates roughly with the square of its value.
  return std::clamp(static_cast<int>(std::lround(127.0 * std::sqrt(std::max(0.0f, gain)))), 0, 127);
}

// The largest magnitude of a block's samples, NaNs left out; each step is a plain maximum over
// independent elements (halving the block), so that the steps run on vectors.
template <int N>
void FoldPeaks(float* a) {
  // Folds the upper half onto the lower: with N = 4, eight values become four, then two, then one,
  // which leaves the maximum in a[0]. The array must hold 2 * N values and N must be a power of
  // two, or elements would be missed.
  for (int i = 0; i < N; ++i) a[i] = std::max(a[i], a[i + N]);
  if constexpr (N > 1) FoldPeaks<N / 2>(a);
}

float BlockPeak(const float* l, const float* r) {
  float a[kBlockFrames];
  // The argument order matters: std::max returns its first argument when a comparison involves
  // NaN, so having 0.0f first turns a NaN into 0 before the folding sees it.
  for (int i = 0; i < kBlockFrames; ++i) a[i] = std::max(0.0f, std::max(std::fabs(l[i]), std::fabs(r[i])));
  FoldPeaks<kBlockFrames / 2>(a);
  return a[0];
}

// Packs what selects an instrument into one comparable number: bank 1, program 5 without
// percussion gives 0x105. Keys stay distinct only while bank and program each fit in 8 bits.
uint32_t ProgramKey(const SoundDef& s) {
  return (static_cast<uint32_t>(s.percussion) << 16) | (static_cast<uint32_t>(s.bankNumber) << 8) |
         static_cast<uint32_t>(s.program);
}

// Ownership is decided by address: the definition must lie inside the bank's own array, so that
// array must not be reallocated while the bank is loaded.
bool BelongsTo(const MusicDef* m, const Bank& bank) {
  return !bank.musics.empty() && m >= bank.musics.data() && m < bank.musics.data() + bank.musics.size();
}
}  // namespace

void MusicPlayer::Init(int sampleRate, Synth* synth, PlaybackListener* listener) {
  sampleRate_ = sampleRate;
  synth_ = synth;
  listener_ = listener;
  // Only the channels of loaded layers are rendered on their own (see RenderMusicBlock).
  for (int ch = 0; ch < kChannels; ++ch) synth_->SetChannelOutput(ch, false);
}

// Claims a synth channel for each layer and keeps pointers into the bank, which must therefore
// stay in place until RemoveBank. If two layers name the same channel, the later one takes it
// over.
void MusicPlayer::AddBank(const Bank& bank) {
  for (const MusicDef& m : bank.musics) {
    for (size_t l = 0; l < m.layers.size(); ++l) {
      const int ch = m.layers[l].channel;
      if (ch < 0 || ch >= kChannels) continue;
      channels_[ch] = ChannelOwner{};
      channels_[ch].music = &m;
      channels_[ch].layer = static_cast<int>(l);
      synth_->SetChannelOutput(ch, true);
      const VariationDef& v = m.layers[l].variations[static_cast<size_t>(m.layers[l].defaultVariation)];
      ApplyChannelSound(ch, v.sound);
      // Comes after ApplyChannelSound, which forgets the cached expression when it changes the
      // program. The channel stays at zero expression until Play sets the layer's level.
      synth_->SetExpression(ch, 0);
      channels_[ch].expression = 0;
    }
  }
}

// Instances are cut first, while their definitions can still be read. Then the channels still
// owned by this bank are silenced and disowned, so that no pointer into it remains here.
void MusicPlayer::RemoveBank(const Bank& bank, uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active && BelongsTo(in.def, bank)) Cut(in, sample);
  for (int ch = 0; ch < kChannels; ++ch) {
    if (channels_[ch].music && BelongsTo(channels_[ch].music, bank)) {
      synth_->CutAll(ch);
      synth_->SetChannelOutput(ch, false);
      channels_[ch] = ChannelOwner{};
    }
  }
}

int64_t MusicPlayer::BeatFrame(const Instance& in, double beat) const {
  // Rounds the whole product instead of adding up rounded beats, so errors never accumulate. At
  // 48000 Hz and 140 beats per minute a beat is 20571.43 frames: beat 7 falls on 144000, where
  // seven rounded beats would give 143997.
  return static_cast<int64_t>(std::llround(beat * in.framesPerBeat));
}

// Moves a cursor that may have run past its pattern or the music to the next playable note, or
// marks it done. With a pattern of 4 beats in a music of 6, the second repetition starts at beat
// 4, so a note at 2.5 would fall on 6.5 and the cursor goes to the next loop instead. Notes must
// be sorted by beat.
void MusicPlayer::Normalize(const Instance& in, const SoundDef& s, Cursor& c) const {
  const std::vector<Note>& notes = s.pattern.notes;
  const double lp = s.pattern.lengthBeats, lm = in.def->LengthBeats();
  // This test also guarantees that the loop below ends: without a playable first note, looping
  // music would go round forever.
  if (notes.empty() || lp <= 0 || notes[0].beat >= std::min(lp, lm) - kEps) {
    c.done = true;
    return;
  }
  while (!c.done) {
    if (static_cast<double>(c.rep) * lp >= lm - kEps) {
      c.rep = 0;
      c.index = 0;
      if (in.def->loop) ++c.loop;
      else c.done = true;
      continue;
    }
    if (c.index >= notes.size() || notes[c.index].beat >= lp - kEps) {
      ++c.rep;
      c.index = 0;
      continue;
    }
    if (static_cast<double>(c.rep) * lp + notes[c.index].beat >= lm - kEps) {
      c.rep = 0;
      c.index = 0;
      if (in.def->loop) ++c.loop;
      else c.done = true;
      continue;
    }
    return;
  }
}

// Finds the first note at or after a beat counted from the start of the instance. With a pattern
// of 4 beats in a looping music of 16, beat 22 is loop 1, beat 6 within it, repetition 1, and beat
// 2 of the pattern.
MusicPlayer::Cursor MusicPlayer::PositionAt(const Instance& in, const SoundDef& s, int64_t beat) const {
  Cursor c;
  const double lp = s.pattern.lengthBeats, lm = in.def->LengthBeats();
  if (s.pattern.notes.empty() || lp <= 0) return c;
  double b = static_cast<double>(beat);
  if (!in.def->loop && b >= lm - kEps) return c;
  c.done = false;
  c.loop = in.def->loop ? static_cast<int64_t>(std::floor(b / lm + kEps)) : 0;
  const double within = b - static_cast<double>(c.loop) * lm;
  c.rep = static_cast<int64_t>(std::floor(within / lp + kEps));
  const double t = within - static_cast<double>(c.rep) * lp;
  // The small step back keeps a note lying exactly on the beat from being skipped through
  // rounding. The index may be past the last note, which Normalize resolves.
  c.index = FirstNoteAtOrAfter(s.pattern, t - 1e-6);
  Normalize(in, s, c);
  return c;
}

// The cursor must point at a note, as Normalize leaves it when it is not done.
int64_t MusicPlayer::NoteFrame(const Instance& in, const SoundDef& s, const Cursor& c) const {
  const double beat = static_cast<double>(c.loop) * in.def->LengthBeats() +
                      static_cast<double>(c.rep) * s.pattern.lengthBeats + s.pattern.notes[c.index].beat;
  return BeatFrame(in, beat);
}

// Brings a channel to a sound's instrument and mix, sending the synth only what differs from the
// cached state. Sounds that are not made of notes leave the channel alone.
void MusicPlayer::ApplyChannelSound(int ch, const SoundDef* sound) {
  if (!sound || sound->kind != SoundKind::Notes) return;
  ChannelOwner& o = channels_[ch];
  const uint32_t key = ProgramKey(*sound);
  if (o.program != key) {
    synth_->SetupChannel(ch, sound->percussion, sound->bankNumber, sound->program);
    o.program = key;
    // After a program change these values match no real setting, which forces the mix below and
    // the next expression to be sent again.
    o.volume = -1;
    o.expression = -1;
  }
  if (o.volume != sound->volume || o.pan != sound->pan || o.reverb != sound->reverb) {
    synth_->SetChannelMix(ch, sound->volume, sound->pan, sound->reverb);
    o.volume = sound->volume;
    o.pan = sound->pan;
    o.reverb = sound->reverb;
  }
}

// Stores only the size of the step; Advance picks the direction from level and target. Going from
// 1 to 0.25 in 0.5 s at 48000 Hz takes 0.75 / 24000 per frame. A fade shorter than one frame gets
// a step big enough to cross the range 0 to 1 in a single block.
void MusicPlayer::StartFade(LayerState& ls, float level, double seconds) {
  ls.target = level;
  const double frames = seconds * sampleRate_;
  ls.stepPerFrame = frames < 1 ? 2.0f : static_cast<float>(std::fabs(level - ls.level) / frames);
}

// A negative layer releases all notes of the instance. The others are packed down in place, in
// their old order.
void MusicPlayer::ReleaseNotes(Instance& in, int layer) {
  int kept = 0;
  for (int i = 0; i < in.noteCount; ++i) {
    SoundingNote& n = in.notes[i];
    if (layer < 0 || n.layer == layer) synth_->NoteOff(n.channel, n.key);
    else in.notes[kept++] = n;
  }
  in.noteCount = kept;
}

// The old variation's notes are released before the channel may change instrument. The new pattern
// is entered at the given beat, so it joins the music where it stands instead of starting over. A
// variation without a sound leaves the layer silent.
void MusicPlayer::SelectVariation(Instance& in, int layer, int variation, int64_t beat) {
  LayerState& ls = in.layers[layer];
  const LayerDef& ld = in.def->layers[static_cast<size_t>(layer)];
  ReleaseNotes(in, layer);
  ls.variation = variation;
  ls.sound = ld.variations[static_cast<size_t>(variation)].sound;
  ls.cursor = Cursor{};
  ls.cursorAt = kUnknownFrame;
  if (!ls.sound) return;
  if (ls.sound->kind == SoundKind::Notes) {
    if (ld.channel >= 0) ApplyChannelSound(ld.channel, ls.sound);
    ls.cursor = PositionAt(in, *ls.sound, beat);
    ls.cursorAt = kUnknownFrame;
  }
}

// A music has at most one active instance, since its layers own fixed channels: playing it again
// cuts the running one. Returns false when no slot is free, and then the listener gets no end for
// this post.
bool MusicPlayer::Play(const MusicDef& music, int post, AudioObjectId object, uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active && in.def == &music) Cut(in, sample);
  Instance* slot = nullptr;
  for (Instance& in : instances_)
    if (!in.active) {
      slot = &in;
      break;
    }
  if (!slot) return false;
  Instance& in = *slot;
  in.active = true;
  in.stopping = in.ending = in.reportedFirst = false;
  in.def = &music;
  in.post = post;
  in.object = object;
  in.pos = 0;
  in.nextBeat = 0;
  in.nextBeatAt = 0;
  in.endAt = 0;
  // Marks that no block has been rendered yet, which NextSyncSample checks before using the heard
  // fields.
  in.heardBlock = -1;
  in.framesPerBeat = sampleRate_ * 60.0 / music.tempo;
  in.stopGain = 1;
  in.stopStep = 0;
  in.noteCount = 0;
  const size_t layers = std::min<size_t>(music.layers.size(), kMaxLayers);
  for (size_t l = 0; l < layers; ++l) {
    const LayerDef& ld = music.layers[l];
    LayerState& ls = in.layers[l];
    ls = LayerState{};
    ls.level = ls.target = ld.startLevel;
    int variation = ld.defaultVariation;
    if (ld.switchGroupId != 0) {
      const uint32_t value = listener_->SwitchValue(object, ld.switchGroupId);
      // A switch without a value, or with a value no variation matches, leaves the default
      // variation.
      const int v = value ? ld.VariationFor(value) : -1;
      if (v >= 0) variation = v;
    }
    SelectVariation(in, static_cast<int>(l), variation, 0);
    if (ld.channel >= 0) {
      const int e = ExpressionFor(ls.level);
      synth_->SetExpression(ld.channel, e);
      channels_[ld.channel].expression = e;
    }
  }
  return true;
}

// Every end of an instance in this file goes through here, so each successful Play is answered by
// one OnInstanceEnded.
void MusicPlayer::Cut(Instance& in, uint64_t sample) {
  ReleaseNotes(in, -1);
  in.active = false;
  listener_->OnInstanceEnded(in.post, sample);
}

void MusicPlayer::Stop(const MusicDef& music, AudioObjectId object, bool allObjects, double seconds,
                       uint64_t sample) {
  for (Instance& in : instances_) {
    if (!in.active || in.def != &music || (!allObjects && in.object != object)) continue;
    // An instance that has not rendered a block has nothing to fade, so it ends at once. A further
    // stop with a fade time leaves a running fade as it is.
    if (seconds <= 0 || in.pos == 0) {
      Cut(in, sample);
    } else if (!in.stopping) {
      in.stopping = true;
      in.stopStep = static_cast<float>(1.0 / (seconds * sampleRate_));
    }
  }
}

void MusicPlayer::StopAll(uint64_t sample) {
  for (Instance& in : instances_)
    if (in.active) Cut(in, sample);
}

// Returns whether a playing instance took the fade. A synced fade waits in the layer for OnBeat,
// and a newer request replaces it; an immediate one also cancels it, so that it cannot override
// the newer level later.
bool MusicPlayer::FadeLayer(const MusicDef& music, int layer, float level, double seconds, SyncPoint sync) {
  if (layer < 0 || layer >= kMaxLayers) return false;
  for (Instance& in : instances_) {
    if (!in.active || in.stopping || in.def != &music) continue;
    LayerState& ls = in.layers[layer];
    if (sync == SyncPoint::Now) {
      ls.pending = false;
      StartFade(ls, level, seconds);
    } else {
      ls.pending = true;
      ls.pendingLevel = level;
      ls.pendingSeconds = seconds;
      ls.pendingSync = sync;
    }
    return true;
  }
  return false;
}

// Gives the output sample of the next beat or bar, or `now` when nothing suitable plays. An
// instance on the same object is preferred over the first one found.
uint64_t MusicPlayer::NextSyncSample(AudioObjectId object, SyncPoint sync, uint64_t now) const {
  if (sync == SyncPoint::Now) return now;
  const Instance* found = nullptr;
  for (const Instance& in : instances_)
    if (in.active && !in.stopping && !in.ending && (!found || (in.object == object && found->object != object)))
      found = &in;
  if (!found) return now;
  const Instance& in = *found;
  const int64_t bpb = in.def->beatsPerBar;
  int64_t beat = in.nextBeat;  // the next beat not heard yet
  // Rounds up to a bar line: with 4 beats per bar, beat 5 becomes 8 and beat 8 stays.
  if (sync == SyncPoint::Bar) beat = (beat + bpb - 1) / bpb * bpb;
  if (!in.def->loop && beat >= static_cast<int64_t>(in.def->lengthBars) * bpb) return now;
  const int64_t frame = BeatFrame(in, static_cast<double>(beat));
  // Extrapolates from the last rendered block: if it began at output sample 10000 with 0.5 output
  // samples per music frame, a beat 200 frames in is heard at 10100. Before the first block, the
  // music is taken to start at `now` at normal speed.
  const double heard = in.heardBlock < 0
                           ? static_cast<double>(now) + static_cast<double>(frame - in.pos)
                           : in.heardFirst + static_cast<double>(frame - in.heardBlock) * in.heardPerFrame;
  const double rounded = std::floor(heard + 0.5);
  return rounded <= static_cast<double>(now) ? now : static_cast<uint64_t>(rounded);
}

int MusicPlayer::ActiveCount() const {
  int n = 0;
  for (const Instance& in : instances_) n += in.active ? 1 : 0;
  return n;
}

// Starts the notes that fall before `until`. A note exactly on it is left for the next call, so
// that a variation chosen on that beat can replace it first. The synth gets no offset within the
// block, so notes start with block precision.
void MusicPlayer::ScheduleNotes(Instance& in, int64_t until) {
  const size_t layers = std::min<size_t>(in.def->layers.size(), kMaxLayers);
  for (size_t l = 0; l < layers; ++l) {
    LayerState& ls = in.layers[l];
    const int ch = in.def->layers[l].channel;
    if (!ls.sound || ls.sound->kind != SoundKind::Notes || ch < 0) continue;
    const SoundDef& s = *ls.sound;
    while (!ls.cursor.done) {
      if (ls.cursorAt == kUnknownFrame) ls.cursorAt = NoteFrame(in, s, ls.cursor);
      const int64_t at = ls.cursorAt;
      if (at >= until) break;
      const Note& n = s.pattern.notes[ls.cursor.index];
      // With the table full the note is skipped, since its release could not be tracked, but the
      // cursor still moves on.
      if (in.noteCount < kMaxSoundingNotes) {
        synth_->NoteOn(ch, n.key, n.velocity);
        in.notes[in.noteCount++] = {at + std::max<int64_t>(1, BeatFrame(in, n.beats)), static_cast<uint8_t>(ch),
                                    n.key, static_cast<uint8_t>(l)};
      }
      ++ls.cursor.index;
      Normalize(in, s, ls.cursor);
      // The frame of the next note is computed once and kept, so most calls only compare two
      // integers.
      ls.cursorAt = kUnknownFrame;
    }
  }
}

void MusicPlayer::MixSamples(Instance& in, int64_t from, int64_t to) {
  if (to <= from) return;
  const MusicDef& d = *in.def;
  const size_t layers = std::min<size_t>(d.layers.size(), kMaxLayers);
  // Segments never cross a beat, so the whole segment lies in the loop of the last beat passed.
  const int64_t lastBeat = std::max<int64_t>(0, in.nextBeat - 1);
  const int64_t loopBeats = static_cast<int64_t>(d.lengthBars) * d.beatsPerBar;
  // The position follows from the music clock, not from a play cursor, so samples restart with
  // each loop. With 16 beats per loop and nextBeat at 33, the last beat is 32, in loop 2, which
  // starts at beat 32.
  const int64_t loop = d.loop ? lastBeat / loopBeats : 0;
  const int64_t loopStart = BeatFrame(in, static_cast<double>(loop * loopBeats));
  for (size_t l = 0; l < layers; ++l) {
    LayerState& ls = in.layers[l];
    const int ch = d.layers[l].channel;
    if (!ls.sound || ls.sound->kind != SoundKind::Sample || ch < 0) continue;
    // Silent layers can be skipped without losing their place, because nothing has to be advanced.
    if (ls.gainStart <= 0 && ls.gainEnd <= 0) continue;
    const SoundDef& s = *ls.sound;
    const int64_t count = s.sample.frameCount;
    if (count <= 0) continue;
    // Panning only lowers the opposite side: a pan of 0.5 gives 0.5 on the left and 1 on the
    // right, times the volume.
    const float gl = s.volume * std::min(1.0f, 1.0f - s.pan), gr = s.volume * std::min(1.0f, 1.0f + s.pan);
    float* bus = sampleBus_[ch];
    sampleBusUsed_[ch] = true;
    for (int64_t f = from; f < to; ++f) {
      int64_t p = f - loopStart;
      if (s.loop) p %= count;
      else if (p >= count) break;
      const int k = static_cast<int>(f - blockStart_);
      // The ramp is measured from the start of the block, not of the segment, so a block split by
      // a beat keeps one continuous ramp, and the next block picks up at gainEnd.
      const float g = ls.gainStart + (ls.gainEnd - ls.gainStart) * (static_cast<float>(k) / kBlockFrames);
      bus[2 * k] += s.sample.frames[static_cast<size_t>(p) * 2] * g * gl;
      bus[2 * k + 1] += s.sample.frames[static_cast<size_t>(p) * 2 + 1] * g * gr;
    }
  }
}

// Applies what waits for a beat. Past the last beat of music that does not loop, it only releases
// the notes and sets when the tail is over.
void MusicPlayer::OnBeat(Instance& in, int64_t beat, uint64_t heard) {
  const MusicDef& d = *in.def;
  const int64_t loopBeats = static_cast<int64_t>(d.lengthBars) * d.beatsPerBar;
  if (!d.loop && beat >= loopBeats) {
    in.ending = true;
    ReleaseNotes(in, -1);
    in.endAt = BeatFrame(in, static_cast<double>(beat)) + static_cast<int64_t>(d.tailSeconds * sampleRate_);
    return;
  }
  const bool isBar = beat % d.beatsPerBar == 0;
  const size_t layers = std::min<size_t>(d.layers.size(), kMaxLayers);
  for (size_t l = 0; l < layers; ++l) {
    const LayerDef& ld = d.layers[l];
    LayerState& ls = in.layers[l];
    // Variations follow their switch only on bar lines, whereas a fade synced to a beat may start
    // on any beat, bar lines included.
    if (isBar && ld.switchGroupId != 0) {
      const uint32_t value = listener_->SwitchValue(in.object, ld.switchGroupId);
      const int v = value ? ld.VariationFor(value) : -1;
      if (v >= 0 && v != ls.variation) SelectVariation(in, static_cast<int>(l), v, beat);
    }
    if (ls.pending && (ls.pendingSync == SyncPoint::Beat || isBar)) {
      ls.pending = false;
      StartFade(ls, ls.pendingLevel, ls.pendingSeconds);
    }
  }
  // Music that is fading out to a stop no longer reports its beats.
  if (!in.stopping) listener_->OnMusicBeat(in.post, heard, static_cast<int>(beat),
                                           static_cast<int>(beat / d.beatsPerBar), isBar);
}

void MusicPlayer::Advance(Instance& in, double heardFirst, double heardPerFrame) {
  const MusicDef& d = *in.def;
  const int64_t m = in.pos, end = m + kBlockFrames;
  blockStart_ = m;
  in.heardFirst = heardFirst;
  in.heardPerFrame = heardPerFrame;
  in.heardBlock = m;
  const size_t layers = std::min<size_t>(d.layers.size(), kMaxLayers);

  // Levels over this block: the fades advance by one block of music time.
  const float stopStart = in.stopGain;
  if (in.stopping) in.stopGain = std::max(0.0f, in.stopGain - in.stopStep * kBlockFrames);
  for (size_t l = 0; l < layers; ++l) {
    LayerState& ls = in.layers[l];
    // Start and end gains are taken around the step, giving samples a ramp over the block. Notes
    // get only the starting gain, through the channel's expression.
    ls.gainStart = ls.level * stopStart;
    if (ls.level < ls.target) ls.level = std::min(ls.target, ls.level + ls.stepPerFrame * kBlockFrames);
    else if (ls.level > ls.target) ls.level = std::max(ls.target, ls.level - ls.stepPerFrame * kBlockFrames);
    ls.gainEnd = ls.level * in.stopGain;
    const int ch = d.layers[l].channel;
    if (ch >= 0 && channels_[ch].music == in.def) {
      // The square root in ExpressionFor is computed again only when the gain has changed.
      if (ls.gainStart != ls.expressionGain) {
        ls.expressionGain = ls.gainStart;
        ls.expressionValue = ExpressionFor(ls.gainStart);
      }
      const int e = ls.expressionValue;
      if (e != channels_[ch].expression) {
        synth_->SetExpression(ch, e);
        channels_[ch].expression = e;
      }
    }
  }

  // Notes that end in this block are released before new ones start, so a repeated key retriggers.
  int kept = 0;
  for (int i = 0; i < in.noteCount; ++i) {
    if (in.notes[i].off < end) synth_->NoteOff(in.notes[i].channel, in.notes[i].key);
    else in.notes[kept++] = in.notes[i];
  }
  in.noteCount = kept;

  int64_t from = m;
  // Splits the block at each beat: everything before the beat plays with the old variation, then
  // OnBeat may change it, and the rest follows. Beat 0 lies at frame 0, so it fires in the first
  // block.
  while (!in.ending) {
    const int64_t at = in.nextBeatAt;
    if (at >= end) break;
    ScheduleNotes(in, at);
    MixSamples(in, from, at);
    from = at;
    OnBeat(in, in.nextBeat, static_cast<uint64_t>(std::llround(heardFirst + (at - m) * heardPerFrame)));
    ++in.nextBeat;
    in.nextBeatAt = BeatFrame(in, static_cast<double>(in.nextBeat));
  }
  if (!in.ending) {
    ScheduleNotes(in, end);
    MixSamples(in, from, end);
  }
  if (!in.reportedFirst) {
    in.reportedFirst = true;
    listener_->OnFirstSample(in.post, static_cast<uint64_t>(std::llround(heardFirst)));
  }
  in.pos = end;
  // The end is reported at the output sample just after this block, once the stop fade has reached
  // zero or the tail has passed.
  if ((in.stopping && in.stopGain <= 0) || (in.ending && in.pos >= in.endAt))
    Cut(in, static_cast<uint64_t>(std::llround(heardFirst + kBlockFrames * heardPerFrame)));
}

void MusicPlayer::RenderMusicBlock(float* dst, double heardFirst, double heardPerFrame) {
  // Only the buses of the layers that play samples are cleared and mixed.
  for (int ch = 0; ch < kChannels; ++ch)
    if (sampleBusUsed_[ch]) {
      // Buses used in the last block are cleared before any instance adds to them, as MixSamples
      // accumulates.
      std::memset(sampleBus_[ch], 0, sizeof(sampleBus_[ch]));
      sampleBusUsed_[ch] = false;
    }
  for (Instance& in : instances_)
    if (in.active) Advance(in, heardFirst, heardPerFrame);
  // Runs after all instances have advanced, so the notes and expressions they set take effect in
  // this same block.
  synth_->RenderBlock();
  // The layers are summed side by side per channel (left and right apart, so that the loops run on
  // vectors) onto the effects, in channel order, and interleaved at the end: each frame is the same
  // sum in the same order as added frame by frame.
  float sumL[kBlockFrames], sumR[kBlockFrames];
  std::memcpy(sumL, synth_->MixLeft(), sizeof(sumL));
  std::memcpy(sumR, synth_->MixRight(), sizeof(sumR));
  for (int ch = 0; ch < kChannels; ++ch) {
    const ChannelOwner& o = channels_[ch];
    if (!o.music) continue;
    const float* l = synth_->ChannelLeft(ch);
    const float* r = synth_->ChannelRight(ch);
    float withSamplesL[kBlockFrames], withSamplesR[kBlockFrames];
    if (sampleBusUsed_[ch]) {
      const float* s = sampleBus_[ch];
      for (int i = 0; i < kBlockFrames; ++i) {
        withSamplesL[i] = l[i] + s[2 * i];
        withSamplesR[i] = r[i] + s[2 * i + 1];
      }
      l = withSamplesL;
      r = withSamplesR;
    }
    for (int i = 0; i < kBlockFrames; ++i) sumL[i] += l[i];
    for (int i = 0; i < kBlockFrames; ++i) sumR[i] += r[i];
    float& acc = o.music->layerPeak[static_cast<size_t>(o.layer)];
    // Keeps the largest peak across blocks, samples included; nothing in this player lowers it
    // again.
    acc = std::max(acc, BlockPeak(l, r));
  }
  for (int i = 0; i < kBlockFrames; ++i) {
    dst[2 * i] = sumL[i];
    dst[2 * i + 1] = sumR[i];
  }
}

}  // namespace sky::audio
