// Input scripts (--input FILE): any bytes parse into actions in time order, or are refused at a line
// with a message. Never a crash.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/script_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sky::engine::InputScript script;
  std::string error;
  if (!script.Parse(text, "taps.txt", error)) {
    if (error.rfind("taps.txt:", 0) != 0) std::abort();  // a refusal names the file and line
    return 0;
  }
  double last = 0;
  for (const auto& a : script.Actions()) {
    if (a.time < last || a.line < 1) std::abort();  // parsed actions keep file order and times
    last = a.time;
  }
  return 0;
}
