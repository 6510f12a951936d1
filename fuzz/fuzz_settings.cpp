// The settings file: any bytes at the settings path give either their integer values or, for a file
// that is not a flat object of integers, the defaults (and the file set aside). Never a crash.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine_log.h"
#include "engine/settings_store.h"
#include "fuzz_support.h"
#include "platform/settings.h"

namespace {
std::string gPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = skyfuzz::ScratchRoot() + "/config/skyloop/settings.json";
  sky::engine::OpenLogFile("", /*quiet=*/true);  // a corrupt file is reported on every run otherwise
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  skyfuzz::WriteScratch("config/skyloop/settings.json", data, size);
  sky::engine::ResetSettingsStore(gPath);
  // A key the seeds use, and a rarer one: a key the store does not hold gives the fallback unchanged.
  for (const char* key : {"VolumeMaster", "NoSuchKey\x7f"}) {
    const int value = sky::Settings::GetInt(key, -12345);
    if (!sky::Settings::HasKey(key) && value != -12345) std::abort();
  }
  std::error_code ec;
  std::filesystem::remove(gPath + ".corrupt", ec);
  return 0;
}
