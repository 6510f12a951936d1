#pragma once
// The GL functions of the renderer: OpenGL 3.3 core through libepoxy natively, OpenGL ES 3.0 (WebGL 2)
// in the browser build. Code that needs what only one of them has says so next to the call.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace sky::gfx {
/// The depth a clear writes: 1, the far plane (ES names the call glClearDepthf).
inline void ClearDepthToFar() {
#ifdef __EMSCRIPTEN__
  glClearDepthf(1.0f);
#else
  glClearDepth(1.0);
#endif
}
}  // namespace sky::gfx
