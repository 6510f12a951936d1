#pragma once
// Frame step 6: animation controllers and particle systems advance.

namespace sky::engine {

/// Advances every enabled Animator and ParticleSystem on an active object of every loaded scene by
/// `dt` seconds of game time (the frame step; 0 while paused), in load order and scene order.
/// Components that have not woken yet are skipped. The list of controllers and systems is cached
/// and rebuilt only when a scene is loaded or unloaded or objects or components are added or
/// removed, so a steady frame allocates nothing. Main thread only.
void AdvanceAnimation(float dt);

}  // namespace sky::engine
