#include "audio/synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace sky::audio {
namespace {

// FluidSynth reports through a global log function. Its messages during Open (main thread) explain
// failures; anything it says later would be printed from the audio thread, so it is dropped.
thread_local std::string* tCapture = nullptr;

void CaptureLog(int level, const char* message, void*) {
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

int ToController(float v) { return std::clamp(static_cast<int>(std::lround(v * 127.0f)), 0, 127); }

}  // namespace

Synth::~Synth() { Close(); }

bool Synth::Open(const std::string& soundfont, int sampleRate, int channels, bool outputPerChannel, float gain,
                 std::string& error) {
  Close();
  InstallLogFunctions();
  channels_ = std::clamp(channels, 16, 64);
  perChannel_ = outputPerChannel;
  const size_t dryFloats = perChannel_ ? static_cast<size_t>(channels_) * 2 * kBlockFrames : 0;
  dry_ = dryFloats ? new float[dryFloats]() : nullptr;
  fx_ = new float[2 * kBlockFrames]();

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
    return false;
  }
  std::error_code ec;
  if (soundfont.empty() || !std::filesystem::is_regular_file(soundfont, ec)) {
    tCapture = nullptr;
    error = "soundfont not found: " + (soundfont.empty() ? std::string("(none given)") : soundfont);
    return false;
  }
  soundfontId_ = fluid_synth_sfload(synth_, soundfont.c_str(), 1);
  tCapture = nullptr;
  if (soundfontId_ < 0) {
    error = "cannot load soundfont " + soundfont + (captured.empty() ? std::string() : ": " + captured);
    return false;
  }
  fluid_synth_set_reverb_group_roomsize(synth_, -1, 0.55);
  fluid_synth_set_reverb_group_level(synth_, -1, 0.7);
  for (int i = 0; i < 2 * channels_ && i < 128; ++i)
    outPtr_[i] = perChannel_ ? dry_ + static_cast<size_t>(i) * kBlockFrames : fx_ + (i % 2) * kBlockFrames;
  fxPtr_[0] = fxPtr_[2] = fx_;
  fxPtr_[1] = fxPtr_[3] = fx_ + kBlockFrames;
  for (int c = 0; c < channels_; ++c) SetupChannel(c, false, 0, 0);
  return true;
}

void Synth::Close() {
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
  synth_ = nullptr;
  settings_ = nullptr;
  soundfontId_ = -1;
  delete[] dry_;
  delete[] fx_;
  dry_ = fx_ = nullptr;
}

void Synth::SetupChannel(int channel, bool percussion, int bank, int program) {
  if (!Ready() || channel < 0 || channel >= channels_) return;
  fluid_synth_cc(synth_, channel, 121, 0);  // reset all controllers
  fluid_synth_set_channel_type(synth_, channel, percussion ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
  if (fluid_synth_program_select(synth_, channel, soundfontId_, percussion ? 128 : bank, program) != FLUID_OK)
    fluid_synth_program_select(synth_, channel, soundfontId_, percussion ? 128 : 0, percussion ? 0 : program);
}

void Synth::SetChannelMix(int channel, float volume, float pan, float reverb) {
  if (!Ready()) return;
  fluid_synth_cc(synth_, channel, 7, ToController(std::sqrt(std::clamp(volume, 0.0f, 1.0f))));
  fluid_synth_cc(synth_, channel, 10, ToController((pan + 1.0f) * 0.5f));
  fluid_synth_cc(synth_, channel, 91, ToController(reverb));
  fluid_synth_cc(synth_, channel, 93, 0);
}

void Synth::SetExpression(int channel, int value) {
  if (Ready()) fluid_synth_cc(synth_, channel, 11, std::clamp(value, 0, 127));
}

void Synth::NoteOn(int channel, int key, int velocity) {
  if (Ready()) fluid_synth_noteon(synth_, channel, key, velocity);
}

void Synth::NoteOff(int channel, int key) {
  if (Ready()) fluid_synth_noteoff(synth_, channel, key);
}

void Synth::ReleaseAll(int channel) {
  if (Ready()) fluid_synth_all_notes_off(synth_, channel);
}

void Synth::CutAll(int channel) {
  if (Ready()) fluid_synth_all_sounds_off(synth_, channel);
}

void Synth::RenderBlock() {
  if (dry_) std::memset(dry_, 0, sizeof(float) * static_cast<size_t>(channels_) * 2 * kBlockFrames);
  std::memset(fx_, 0, sizeof(float) * 2 * kBlockFrames);
  if (!Ready()) return;
  fluid_synth_process(synth_, kBlockFrames, 4, fxPtr_, perChannel_ ? 2 * channels_ : 2, outPtr_);
}

}  // namespace sky::audio
