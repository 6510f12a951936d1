#include "audio/synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sky::audio {
namespace {

// FluidSynth reports through a global log function. Its messages during Open (main thread) explain
// failures; anything it says later would be printed from the audio thread, so it is dropped.
thread_local std::string* tCapture = nullptr;

void CaptureLog(int level, const char* message, void*) {
  // Lower levels are more severe, so panics, errors and warnings are kept. tCapture is per thread:
  // a message logged on another thread finds it null and is dropped.
  if (tCapture && level <= FLUID_WARN && message) {
    if (!tCapture->empty()) *tCapture += "; ";
    *tCapture += message;
  }
}

void InstallLogFunctions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, CaptureLog, nullptr);
}

// FluidSynth loads a soundfont's samples in an OpenMP parallel region when it was built with OpenMP
// (Debian's is), on a team as wide as the machine; libgomp's workers then spin while they wait for
// work, which on 15 cores burned more time than the load itself took. The samples load as fast on
// one thread, so the region gets one, unless the user asked for a count with OMP_NUM_THREADS. The
// function is looked up rather than linked: a FluidSynth without OpenMP brings no libgomp.
// The setting belongs to the calling thread, which is the one that loads.
void UseOneOpenMpThreadForLoading() {
#ifdef __EMSCRIPTEN__
  // The browser's FluidSynth is a WebAssembly module of its own, without OpenMP.
#else
  const char* asked = std::getenv("OMP_NUM_THREADS");
  if (asked && *asked) return;
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
#endif
}

int ToController(float v) { return std::clamp(static_cast<int>(std::lround(v * 127.0f)), 0, 127); }

}  // namespace

Synth::~Synth() { Close(); }

bool Synth::Open(const std::string& soundfont, int sampleRate, int channels, bool outputPerChannel, float gain,
                 std::string& error) {
  Close();
  InstallLogFunctions();
  channels_ = std::clamp(channels, 16, 64);
  perChannel_ = outputPerChannel;
  // The effects (or the mix) first, then each channel's left and right: one buffer, so that a
  // block clears what it renders at once.
  const size_t dryFloats = perChannel_ ? static_cast<size_t>(channels_) * 2 * kBlockFrames : 0;
  fx_ = new float[2 * kBlockFrames + dryFloats]();
  dry_ = dryFloats ? fx_ + 2 * kBlockFrames : nullptr;
  renderedEnd_ = perChannel_ ? channels_ : 0;
  for (int i = 0; i < 2 * channels_ && i < 128; ++i)
    outPtr_[i] = perChannel_ ? dry_ + static_cast<size_t>(i) * kBlockFrames : fx_ + (i % 2) * kBlockFrames;
  fxPtr_[0] = fx_;
  fxPtr_[1] = fx_ + kBlockFrames;

  std::string captured;
  tCapture = &captured;
  settings_ = new_fluid_settings();
  fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
  fluid_settings_setint(settings_, "synth.midi-channels", channels_);
  fluid_settings_setint(settings_, "synth.audio-channels", perChannel_ ? channels_ : 1);
  fluid_settings_setint(settings_, "synth.audio-groups", perChannel_ ? channels_ : 1);
  fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings_, "synth.cpu-cores", 1);
  fluid_settings_setint(settings_, "synth.polyphony", 256);
  fluid_settings_setint(settings_, "synth.reverb.active", 1);
  fluid_settings_setint(settings_, "synth.chorus.active", 0);
  fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 0);
  fluid_settings_setnum(settings_, "synth.gain", gain);
  synth_ = new_fluid_synth(settings_);
  if (!synth_) {
    tCapture = nullptr;
    error = "cannot create the synthesizer" + (captured.empty() ? std::string() : ": " + captured);
    FallbackOpen(sampleRate);
    return false;
  }
  std::error_code ec;
  if (soundfont.empty() || !std::filesystem::is_regular_file(soundfont, ec)) {
    tCapture = nullptr;
    error = "soundfont not found: " + (soundfont.empty() ? std::string("(none given)") : soundfont);
    FallbackOpen(sampleRate);
    return false;
  }
  UseOneOpenMpThreadForLoading();
  soundfontId_ = fluid_synth_sfload(synth_, soundfont.c_str(), 1);
  tCapture = nullptr;
  if (soundfontId_ < 0) {
    error = "cannot load soundfont " + soundfont + (captured.empty() ? std::string() : ": " + captured);
    FallbackOpen(sampleRate);
    return false;
  }
  fluid_synth_set_reverb_group_roomsize(synth_, -1, 0.55);
  fluid_synth_set_reverb_group_level(synth_, -1, 0.7);
  for (int c = 0; c < channels_; ++c) SetupChannel(c, false, 0, 0);
  return true;
}

void Synth::Close() {
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
  synth_ = nullptr;
  settings_ = nullptr;
  soundfontId_ = -1;
  fallback_ = false;
  delete[] fx_;
  dry_ = fx_ = nullptr;
  renderedEnd_ = 0;
  std::fill(std::begin(outPtr_), std::end(outPtr_), nullptr);
  fxPtr_[0] = fxPtr_[1] = nullptr;
}

void Synth::SetupChannel(int channel, bool percussion, int bank, int program) {
  if (channel < 0 || channel >= channels_) return;
  if (fallback_) {
    // Replaces the whole record, so volume, pan and expression return to their defaults;
    // SetChannelMix has to come after this call, as in SoundPlayer::AddBank.
    fbChannels_[static_cast<size_t>(channel)] = FallbackChannel{percussion};
    return;
  }
  if (!Ready()) return;
  fluid_synth_cc(synth_, channel, 121, 0);  // reset all controllers
  fluid_synth_set_channel_type(synth_, channel, percussion ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
  // A preset the soundfont lacks is replaced: melodic bank 8, program 24 becomes bank 0, program
  // 24, and a missing drum kit becomes program 0 of bank 128, the percussion bank.
  if (fluid_synth_program_select(synth_, channel, soundfontId_, percussion ? 128 : bank, program) != FLUID_OK)
    fluid_synth_program_select(synth_, channel, soundfontId_, percussion ? 128 : 0, percussion ? 0 : program);
}

void Synth::SetChannelMix(int channel, float volume, float pan, float reverb) {
  if (fallback_ && channel >= 0 && channel < channels_) {
    auto& c = fbChannels_[static_cast<size_t>(channel)];
    c.volume = std::clamp(volume, 0.0f, 1.0f);
    c.pan = std::clamp(pan, -1.0f, 1.0f);
    return;
  }
  if (!Ready()) return;
  // FluidSynth's amplitude follows about the square of controller 7, so the root makes volume
  // linear: 0.25 is sent as 64, and (64/127)² is about 0.25.
  fluid_synth_cc(synth_, channel, 7, ToController(std::sqrt(std::clamp(volume, 0.0f, 1.0f))));
  fluid_synth_cc(synth_, channel, 10, ToController((pan + 1.0f) * 0.5f));
  fluid_synth_cc(synth_, channel, 91, ToController(reverb));
  fluid_synth_cc(synth_, channel, 93, 0);
}

void Synth::SetExpression(int channel, int value) {
  if (fallback_ && channel >= 0 && channel < channels_)
    fbChannels_[static_cast<size_t>(channel)].expression = static_cast<float>(std::clamp(value, 0, 127)) / 127.0f;
  if (Ready()) fluid_synth_cc(synth_, channel, 11, std::clamp(value, 0, 127));
}

void Synth::NoteOn(int channel, int key, int velocity) {
  if (fallback_) FallbackNoteOn(channel, key, velocity);
  if (Ready()) fluid_synth_noteon(synth_, channel, key, velocity);
}

void Synth::NoteOff(int channel, int key) {
  // Releases each voice on this key, also when it was struck twice. A melodic voice stays active
  // until it has faded; percussion ignores the flag and dies away by itself.
  if (fallback_)
    for (auto& v : fbVoices_)
      if (v.channel == channel && v.key == key) v.releasing = true;
  if (Ready()) fluid_synth_noteoff(synth_, channel, key);
}

void Synth::CutAll(int channel) {
  if (fallback_)
    for (auto& v : fbVoices_)
      if (v.channel == channel) v.channel = -1;
  if (Ready()) fluid_synth_all_sounds_off(synth_, channel);
}

void Synth::SetChannelOutput(int channel, bool rendered) {
  if (!perChannel_ || !dry_ || channel < 0 || channel >= channels_ || 2 * channel + 1 >= 128) return;
  float* left = dry_ + static_cast<size_t>(channel) * 2 * kBlockFrames;
  outPtr_[2 * channel] = rendered ? left : nullptr;
  outPtr_[2 * channel + 1] = rendered ? left + kBlockFrames : nullptr;
  renderedEnd_ = 0;
  for (int c = 0; c < channels_; ++c)
    if (outPtr_[2 * c]) renderedEnd_ = c + 1;
}

int Synth::ActiveVoices() const {
  if (fallback_) {
    int n = 0;
    for (const auto& v : fbVoices_) n += v.channel >= 0 ? 1 : 0;
    return n;
  }
  return Ready() ? fluid_synth_get_active_voice_count(synth_) : 0;
}

void Synth::RenderBlock() {
  // The synthesizer mixes into its outputs: the ones it writes start from silence (with the
  // channels not rendered between them, in one go).
  std::memset(fx_, 0, sizeof(float) * 2 * kBlockFrames * (1 + static_cast<size_t>(renderedEnd_)));
  if (fallback_) {
    std::memset(unheard_, 0, sizeof(unheard_));
    FallbackRender();
    return;
  }
  if (!Ready()) return;
  // Null outputs are skipped; only the reverb's effect output is asked for, the chorus being off
  // (its buffer would add nothing).
  fluid_synth_process(synth_, kBlockFrames, 2, fxPtr_, perChannel_ ? 2 * channels_ : 2, outPtr_);
}

// The fallback tones. Melodic notes: a triangle wave with a short attack, a slow decay to a sustain
// and a release; percussion: a noise burst whose length and brightness follow the key.
void Synth::FallbackOpen(int sampleRate) {
  fallback_ = true;
  sampleRate_ = static_cast<float>(sampleRate);
  fbChannels_.fill(FallbackChannel{});
  for (auto& v : fbVoices_) v = FallbackVoice{};
}

void Synth::FallbackNoteOn(int channel, int key, int velocity) {
  if (channel < 0 || channel >= channels_) return;
  if (velocity <= 0) {
    NoteOff(channel, key);
    return;
  }
  // A free voice, else the quietest one.
  FallbackVoice* slot = &fbVoices_[0];
  for (auto& v : fbVoices_) {
    if (v.channel < 0) {
      slot = &v;
      break;
    }
    if (v.envelope < slot->envelope) slot = &v;
  }
  const bool drum = fbChannels_[static_cast<size_t>(channel)].percussion;
  *slot = FallbackVoice{};
  slot->channel = channel;
  slot->key = key;
  slot->percussion = drum;
  slot->velocity = static_cast<float>(std::clamp(velocity, 1, 127)) / 127.0f;
  // Cycles per frame, with key 69 at 440 Hz and 12 keys to an octave: key 81 gives 880 Hz, about
  // 0.0183 at 48000 Hz.
  slot->increment = 440.0f * std::pow(2.0f, static_cast<float>(key - 69) / 12.0f) / sampleRate_;
  slot->envelope = drum ? 1.0f : 0.0f;
  // The noise generator would stay at zero forever if seeded with zero; this seed is nonzero for
  // keys 0 to 127, and repeats the same burst for the same key.
  slot->noise = 0x9e3779b9u ^ static_cast<uint32_t>(key * 2654435761u);
}

void Synth::FallbackRender() {
  const float attack = 1.0f / (0.01f * sampleRate_);
  const float decay = std::exp(-1.0f / (0.8f * sampleRate_));
  const float release = std::exp(-1.0f / (0.12f * sampleRate_));
  for (auto& v : fbVoices_) {
    if (v.channel < 0) continue;
    const auto& ch = fbChannels_[static_cast<size_t>(v.channel)];
    const float gain = 0.18f * v.velocity * ch.volume * ch.expression;
    const float left = gain * std::sqrt(0.5f * (1.0f - ch.pan)), right = gain * std::sqrt(0.5f * (1.0f + ch.pan));
    // A channel not rendered plays on unheard, so that it sounds as it should once it is.
    float* outL = !perChannel_ ? fx_ : outPtr_[2 * v.channel] ? outPtr_[2 * v.channel] : unheard_;
    float* outR = outL + kBlockFrames;
    // Drums: low keys ring longer (kicks, toms), high keys are short (hats).
    const float drumDecay = std::exp(-1.0f / ((v.key < 45 ? 0.18f : v.key < 60 ? 0.10f : 0.04f) * sampleRate_));
    for (int i = 0; i < kBlockFrames; ++i) {
      float x;
      if (v.percussion) {
        v.noise ^= v.noise << 13;
        v.noise ^= v.noise >> 17;
        v.noise ^= v.noise << 5;
        const float white = static_cast<float>(v.noise) / 2147483648.0f - 1.0f;
        // A low thump under the noise for kick-like keys.
        v.phase += v.key < 45 ? 60.0f / sampleRate_ : 0.0f;
        if (v.phase >= 1.0f) v.phase -= 1.0f;
        x = v.envelope * (v.key < 45 ? 0.4f * white + std::sin(6.2831853f * v.phase) : white);
        v.envelope *= drumDecay;
      } else {
        v.phase += v.increment;
        if (v.phase >= 1.0f) v.phase -= 1.0f;
        x = v.envelope * (4.0f * std::fabs(v.phase - 0.5f) - 1.0f);
        if (v.releasing) {
          v.envelope *= release;
        } else if (v.attacking) {
          v.envelope += attack;
          if (v.envelope >= 1.0f) {
            v.envelope = 1.0f;
            v.attacking = false;
          }
        } else {
          v.envelope = std::max(0.35f, v.envelope * decay);
        }
      }
      outL[i] += x * left;
      outR[i] += x * right;
    }
    if (v.envelope < 1e-4f) v.channel = -1;
  }
}

}  // namespace sky::audio
