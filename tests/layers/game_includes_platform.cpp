// A game source as it should be: the platform API and another game folder. It must compile, so that
// the failures of its two siblings come from the include roots and not from the way they are built.
#include "flow/game_manager.h"
#include "platform/component.h"
#include "sound/sound_manager.h"

int LayerProbePlatform() { return sky::Ref<sky::Component>().IsUnset() ? 0 : 1; }
