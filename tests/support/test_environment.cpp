// Compiled into every test executable: the tests draw offscreen and play into SDL's dummy audio
// driver unless the environment says otherwise, however they are started (CTest, the executable
// itself, a debugger).
#include <cstdlib>

namespace {
const bool kEnvironment = [] {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();
}  // namespace
