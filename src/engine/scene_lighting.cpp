/*
 * Gives game code the active scene's sky material and ambient colours, and passes graphics calls
 * to whichever render backend is registered. Both work with nothing there: without an active scene
 * the getters return defaults and the setters do nothing, and without a backend a pass draws
 * nothing and textures are plain ones.
 */
#include "engine/render_backend.h"
#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace sky {

MaterialPtr SceneAssets::FindMaterial(std::string_view name) const {
  for (const auto& m : materials)
    if (m->Name() == name) return m;
  return nullptr;
}

namespace engine {
namespace {
RenderBackend* gBackend = nullptr;
}
// The pointer is not owned, so the backend must outlive its registration.
void SetRenderBackend(RenderBackend* backend) { gBackend = backend; }
RenderBackend* GetRenderBackend() { return gBackend; }
}  // namespace engine

namespace SceneLighting {
namespace {
// Looked up anew on each call, so a change of active scene takes effect at once. The pointer leads
// into the scene and must not be kept.
SceneRenderSettings* Current() {
  Scene* s = Scenes::Active();
  return s ? &s->renderSettings : nullptr;
}
}  // namespace
Material* SkyMaterial() {
  auto* r = Current();
  return r ? r->skyMaterial.get() : nullptr;
}
Color AmbientSkyColor() { return Current() ? Current()->ambientSkyColor : Color{}; }
Color AmbientEquatorColor() { return Current() ? Current()->ambientEquatorColor : Color{}; }
Color AmbientGroundColor() { return Current() ? Current()->ambientGroundColor : Color{}; }
void SetAmbientSkyColor(Color c) {
  if (auto* r = Current()) r->ambientSkyColor = c;
}
void SetAmbientEquatorColor(Color c) {
  if (auto* r = Current()) r->ambientEquatorColor = c;
}
void SetAmbientGroundColor(Color c) {
  if (auto* r = Current()) r->ambientGroundColor = c;
}
}  // namespace SceneLighting

namespace Graphics {
void FullScreenPass(Texture& source, RenderTexture* destination, Material* material) {
  if (auto* b = engine::GetRenderBackend()) b->FullScreenPass(source, destination, material);
}
// Without a backend the texture still has its size and name, so scene files can be built then too.
RenderTexturePtr CreateRenderTexture(int width, int height, int depthBits, std::string name) {
  if (auto* b = engine::GetRenderBackend()) return b->CreateRenderTexture(width, height, depthBits, std::move(name));
  return std::make_shared<engine::PlainRenderTexture>(width, height, depthBits, std::move(name));
}
TexturePtr CaptureScreen() {
  if (auto* b = engine::GetRenderBackend()) return b->CaptureScreen();
  return std::make_shared<engine::PlainRenderTexture>(App::ScreenWidth(), App::ScreenHeight(), 0, "ScreenCapture");
}
}  // namespace Graphics

}  // namespace sky
