// A game source that reaches into the audio engine. It must not compile: see tests/layers/CMakeLists.txt.
#include "audio/audio_system.h"

int LayerProbeAudio() { return 0; }
