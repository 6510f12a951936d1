// Scene files: any bytes at content/scenes/<name>.json are read, checked and built, or refused with a
// message. Never a crash, a leak or undefined behaviour, and a refusal always says why.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine_log.h"
#include "engine/runtime.h"
#include "engine/scene_loader.h"
#include "fuzz_support.h"

namespace {
std::string gRoot;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = skyfuzz::ScratchRoot() + "/content";
  static const uint8_t kSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>";
  skyfuzz::WriteScratch("content/sprites/dot.svg", kSvg, sizeof kSvg - 1);
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = gRoot;
  cfg.quietLog = true;
  sky::engine::Runtime::Get().Init(cfg);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  skyfuzz::WriteScratch("content/scenes/Fuzz.json", data, size);
  nlohmann::json doc;
  std::string error;
  if (!sky::engine::SceneLoader::Parse(gRoot, "Fuzz", doc, error)) {
    if (error.empty()) std::abort();  // a refusal must say why
    return 0;
  }
  auto scene = sky::engine::SceneLoader::Build(doc, "Fuzz", gRoot, error);
  if (!scene && error.find("scenes/Fuzz.json") == std::string::npos) std::abort();  // and name the file
  return 0;
}
