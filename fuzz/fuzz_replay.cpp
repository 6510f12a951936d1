// Replay files, and the journals that interrupted sessions leave. Any bytes as a replay either load
// into one that keeps the loader's promises (frames in bounds, events in order and before the end,
// one step per frame) or are refused with a line that names the file. The same bytes as a journal are
// either recovered into a replay that loads again, without damage, or said to hold nothing.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/replay.h"
#include "fuzz_support.h"

namespace {
std::string gContent, gJournals;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gContent = skyfuzz::ScratchRoot() + "/content";  // empty: its identity is fnv1a64:cbf29ce484222325
  gJournals = skyfuzz::ScratchRoot() + "/journals";
  std::filesystem::create_directories(gContent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skyloop;
  const std::string path = skyfuzz::WriteScratch("in.replay", data, size);
  Replay r;
  std::string error;
  if (LoadReplay(path, gContent, r, error)) {
    if (r.frames > kMaxReplayFrames) std::abort();
    if (!r.header.fixedStep && r.steps.size() != r.frames) std::abort();
    if (r.header.fixedStep && static_cast<double>(r.frames) * r.header.step > kMaxRunSeconds) std::abort();
    if (!(r.header.step >= kMinStep && r.header.step <= kMaxStep)) std::abort();
    for (size_t i = 0; i < r.events.size(); ++i)
      if (r.events[i].frame >= r.frames || (i > 0 && r.events[i].frame < r.events[i - 1].frame)) std::abort();
    for (size_t i = 0; i < r.loads.size(); ++i)
      if (r.loads[i].frame >= r.frames || (i > 0 && r.loads[i].frame < r.loads[i - 1].frame)) std::abort();
    for (size_t i = 0; i < r.facts.size(); ++i)
      if (r.facts[i].frame >= r.frames || (i > 0 && r.facts[i].frame < r.facts[i - 1].frame)) std::abort();
  } else if (error.rfind(path + ": ", 0) != 0) {
    std::abort();  // a refusal names the file
  }

  // The same bytes as the journal of a session that was killed.
  std::error_code ec;
  std::filesystem::remove_all(gJournals, ec);
  skyfuzz::WriteScratch("journals/last.replay.4242-0badf00d.part", data, size);
  const auto recovered = RecoverReplays(gJournals);
  if (recovered.size() != 1 || recovered[0].message.empty()) std::abort();
  if (!recovered[0].path.empty()) {
    Replay back;
    if (!LoadReplay(recovered[0].path, gContent, back, error) && error.find("recorded with other content") == std::string::npos)
      std::abort();  // recovery wrote something the loader calls damaged
    if (back.frames != 0 && back.frames != recovered[0].frames) std::abort();
  }
  return 0;
}
