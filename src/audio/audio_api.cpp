// The free functions of the platform audio API: result names, name ids and the engine of this run.

#include "platform/audio.h"

namespace sky {
namespace {

/// Answers every call while no engine has been set, so that game code running without audio (a tool,
/// a test of game logic) reads "NotInitialized" instead of crashing.
class NullAudioEngine final : public AudioEngine {
 public:
  AudioResult LoadBank(std::string_view, uint32_t* outBankId) override {
    if (outBankId) *outBankId = 0;
    return AudioResult::NotInitialized;
  }
  AudioResult UnloadBank(uint32_t) override { return AudioResult::NotInitialized; }
  PlayingId PostEvent(uint32_t, AudioObjectId, std::string_view, CallbackKinds, AudioCallback,
                      std::function<bool()>) override {
    return 0;
  }
  AudioResult SetSwitch(uint32_t, uint32_t, AudioObjectId, std::string_view) override {
    return AudioResult::NotInitialized;
  }
  AudioResult SetGlobalParameter(uint32_t, float) override { return AudioResult::NotInitialized; }
  AudioResult GetParameter(uint32_t, AudioObjectId, float*) override { return AudioResult::NotInitialized; }
  void StopAll() override {}
};

NullAudioEngine gNullEngine;
AudioEngine* gEngine = nullptr;

}  // namespace

const char* AudioResultName(AudioResult result) {
  switch (result) {
    case AudioResult::Success: return "Success";
    case AudioResult::Fail: return "Fail";
    case AudioResult::FileNotFound: return "FileNotFound";
    case AudioResult::InvalidFile: return "InvalidFile";
    case AudioResult::BankAlreadyLoaded: return "BankAlreadyLoaded";
    case AudioResult::BankNotLoaded: return "BankNotLoaded";
    case AudioResult::IdNotFound: return "IdNotFound";
    case AudioResult::InvalidId: return "InvalidId";
    case AudioResult::InvalidEvent: return "InvalidEvent";
    case AudioResult::NotInitialized: return "NotInitialized";
    case AudioResult::InsufficientMemory: return "InsufficientMemory";
  }
  return "Unknown";
}

// AudioNameId is defined inline in platform/audio.h, so scene data resolves ids without this engine.

AudioEngine& Audio() { return gEngine ? *gEngine : gNullEngine; }

void SetAudio(AudioEngine* engine) { gEngine = engine; }

}  // namespace sky
