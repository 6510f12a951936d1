// A game source that reaches into the runtime. It must not compile: see tests/layers/CMakeLists.txt.
#include "engine/runtime.h"

int LayerProbeEngine() { return 0; }
