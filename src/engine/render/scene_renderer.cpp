#include "engine/render/scene_renderer.h"

#include <algorithm>

#include "engine/gfx/gl_texture.h"
#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/particles.h"
#include "platform/scene.h"
#include "platform/time.h"
#include "platform/ui.h"

namespace sky::engine {

SceneRenderer::SceneRenderer(gfx::Device& device, const std::string& contentRoot)
    : device_(device), r2d_(device, contentRoot + "/shaders"), svg_(contentRoot + "/sprites"), ui_(r2d_, text_) {
  svg_.SetMaxSize(device.MaxTextureSize());
  cameras_.reserve(16);
  hooks_.reserve(16);
  ui_list_.reserve(256);
  particles_.reserve(4096);
  SetRenderBackend(this);
}

SceneRenderer::~SceneRenderer() {
  // Another renderer may have installed itself since; its registration must stay.
  if (GetRenderBackend() == this) SetRenderBackend(nullptr);
}

// ---- Graphics backend ---------------------------------------------------------------------------

void SceneRenderer::FullScreenPass(Texture& source, RenderTexture* destination, Material* material) {
  if (material) Prepare(material);
  const bool toFrame = destination == nullptr || destination == &device_.Frame();
  if (!r2d_.InFrame()) BeforeFrameChanges();  // drawn at once: it may draw into the frame
  const bool wrote = r2d_.FullScreenPass(source, destination, material);
  if (toFrame && wrote) frameCleared_ = true;  // a full-screen pass writes every pixel
  if (hookDestinationIsFrame_ ? toFrame : destination == hookDestination_) hookWrote_ = true;
}

RenderTexturePtr SceneRenderer::CreateRenderTexture(int width, int height, int depthBits, std::string name) {
  return gfx::CreateRenderTexture(width, height, depthBits, std::move(name));
}

TexturePtr SceneRenderer::CaptureScreen() {
  if (r2d_.InFrame()) {
    // Asked for in the middle of a frame (a render-image hook): what was drawn so far is the frame.
    ClearFrameIfUntouched();
    BeforeFrameChanges();
    // Until this call the frame's draws are only recorded, so a capture would show older pixels.
    // The clear has to be recorded before it, and the callback has to run before it overwrites the
    // previous frame.
    r2d_.DrawRecorded();
  }
  return device_.CaptureFrame("ScreenCapture");
}

void SceneRenderer::BeforeFrameChanges() {
  if (beforeFrameChanges_) beforeFrameChanges_();
}

void SceneRenderer::ReadFrame(std::vector<uint8_t>& rgba) {
  // Outside a frame this block is skipped and the pixels of the finished frame are read as they
  // are.
  if (r2d_.InFrame()) {
    // In the middle of a frame (beforeUi): what the frame has drawn so far is the picture.
    ClearFrameIfUntouched();
    BeforeFrameChanges();
    r2d_.DrawRecorded();
  }
  device_.Frame().ReadPixels(rgba);
}

void SceneRenderer::StartFrameRead() {
  if (r2d_.InFrame()) {
    ClearFrameIfUntouched();
    BeforeFrameChanges();
    r2d_.DrawRecorded();
  }
  device_.Frame().StartRead();
}

// Opens a pass of its own, so it must be called between passes, never inside one.
void SceneRenderer::ClearFrameIfUntouched() {
  if (frameCleared_) return;
  r2d_.BeginPass(nullptr, gfx::Renderer2D::Ortho(0, 1, 0, 1));
  r2d_.Clear({0, 0, 0, 1});
  r2d_.EndPass();
  frameCleared_ = true;
}

// ---- helpers ------------------------------------------------------------------------------------

const Texture* SceneRenderer::SpriteTexture(const Sprite& sprite) {
  // A sprite made from pixels at run time (a mix's thumbnail) brings its texture along.
  if (sprite.texture && gfx::TextureId(sprite.texture.get()) != 0) return sprite.texture.get();
  const int w = std::max(1, static_cast<int>(sprite.pixelSize.x)),
            h = std::max(1, static_cast<int>(sprite.pixelSize.y));
  return svg_.Get(sprite.file, w, h).get();
}

void SceneRenderer::Prepare(Material* material) {
  auto it = prepared_.find(material);
  // An unchanged version means the properties were already looked at, so the scan is skipped.
  if (it != prepared_.end() && it->second == material->Version()) return;
  for (const auto& p : material->Properties()) {
    if (p.kind != MaterialProperty::Kind::Texture || !p.texture) continue;
    if (auto* st = dynamic_cast<engine::SpriteTexture*>(p.texture.get())) {
      const int w = std::max(1, static_cast<int>(st->sprite->pixelSize.x));
      const int h = std::max(1, static_cast<int>(st->sprite->pixelSize.y));
      const std::string name = p.name;  // SetTexture may move the property vector
      material->SetTexture(name, svg_.Get(st->sprite->file, w, h));
      break;  // the property list changed: look again next time round
    }
  }
  prepared_[material] = material->Version();
}

// Index must be 0 to 2: slot 0 takes the camera's own drawing, slots 1 and 2 the hooks' output in
// turn. The reference is good only while its size set stays in chains_.
gfx::GlRenderTexture& SceneRenderer::ChainTexture(int index, int width, int height) {
  ChainSet* set = nullptr;
  for (auto& c : chains_)
    if (c.width == width && c.height == height) set = &c;
  if (!set) {
    // A window being resized makes new sizes: keep the last few only.
    if (chains_.size() >= 4) chains_.erase(chains_.begin());
    chains_.push_back(ChainSet{width, height, {}});
    set = &chains_.back();
  }
  auto& t = set->images[index];
  // Made on first use, so a camera with a single hook never creates slots 1 and 2.
  if (!t) t = gfx::CreateRenderTexture(width, height, 0, "CameraImage" + std::to_string(index));
  return *t;
}

// ---- the frame ----------------------------------------------------------------------------------

void SceneRenderer::RenderFrame() {
  auto& rt = Runtime::Get();
  r2d_.SetTime(rt.gameClock);
  r2d_.SetAmbient(SceneLighting::AmbientSkyColor(), SceneLighting::AmbientEquatorColor(),
                  SceneLighting::AmbientGroundColor());
  Color light{1, 1, 1, 1};
  bool lightFound = false;
  cameras_.clear();
  rt.ForEachComponent(
      [&](Component* c) {
        if (!c->IsActiveAndEnabled()) return;
        if (c->Type().IsA(Camera::StaticType())) cameras_.push_back(static_cast<Camera*>(c));
        if (!lightFound && c->Type().IsA(Light::StaticType())) {
          auto* l = static_cast<Light*>(c);
          light = l->color * l->intensity;
          light.a = 1;
          lightFound = true;
        }
      },
      false);
  r2d_.SetLightColor(light);

  // The frame starts black, as a screen with no camera shows; that clear is left out when a camera
  // or a full-screen pass covers the whole frame before anything is drawn over it.
  frameCleared_ = false;
  r2d_.BeginFrame();
  std::stable_sort(cameras_.begin(), cameras_.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  for (Camera* cam : cameras_) DrawCamera(*cam);
  if (beforeUi) beforeUi();
  DrawUi();
  if (overlay) {
    ClearFrameIfUntouched();
    overlay();
  }
  ClearFrameIfUntouched();
  BeforeFrameChanges();
  const bool drew = r2d_.EndFrame(skipUnchangedFrames_);
  if (drew) ++framesDrawn_;
  presented_ = (drew || presentRequested_) && !device_.Headless();
  if (presented_) device_.Present();
  // A frame that is not presented (headless) would otherwise keep its last pass waiting for whatever
  // comes next (llvmpipe draws a pass once something needs it): the frame's read-back, just before
  // the next frame draws. Flushed, it is drawn while the next frame's game step runs.
  else if (drew) device_.Flush();
  presentRequested_ = false;
}

void SceneRenderer::DrawCamera(Camera& cam) {
  RenderTexture* target = cam.targetTexture.get();
  if (target && !dynamic_cast<gfx::GlTextureHandle*>(target)) return;  // made before the renderer existed
  const int w = target ? target->Width() : device_.Width();
  const int h = target ? target->Height() : device_.Height();

  hooks_.clear();
  for (auto& c : cam.GetObject().Components())
    if (c.get() != &cam && c->IsActiveAndEnabled() && c->Engine().started) hooks_.push_back(c.get());

  RenderTexture* drawInto = target;
  if (!hooks_.empty()) drawInto = &ChainTexture(0, w, h);

  const Vec3 p = cam.GetObject().Position();
  const float s = cam.orthographicSize, a = static_cast<float>(w) / static_cast<float>(h);
  if (!drawInto) frameCleared_ = true;  // the camera's clear below covers the frame
  r2d_.BeginPass(drawInto, gfx::Renderer2D::Ortho(p.x - s * a, p.x + s * a, p.y - s, p.y + s));
  if (cam.clearToTransparent) {
    r2d_.Clear({0, 0, 0, 0});
  } else {
    r2d_.Clear(cam.backgroundColor);
    if (Material* sky = SceneLighting::SkyMaterial(); sky && cam.isMain) r2d_.DrawSky(*sky);
  }
  DrawObjects(cam);
  r2d_.EndPass();

  // Render-image hooks, chained: each reads the previous image and writes the next; the last one
  // writes the camera's target. A component that writes nothing (most components have no hook at
  // all) passes the image through: the next one reads what it was given, and only a last one that
  // writes nothing costs a copy into the target.
  RenderTexture* current = drawInto;
  for (size_t i = 0; i < hooks_.size(); ++i) {
    const bool last = i + 1 == hooks_.size();
    RenderTexture* dest = target;
    if (!last) {
      RenderTexture* a = &ChainTexture(1, w, h);
      dest = current == a ? &ChainTexture(2, w, h) : a;
    }
    hookDestination_ = dest;
    hookDestinationIsFrame_ = dest == nullptr;
    hookWrote_ = false;
    hooks_[i]->OnImageRendered(*current, dest);
    hookDestination_ = nullptr;
    hookDestinationIsFrame_ = false;
    if (!hookWrote_) {
      if (last && r2d_.FullScreenPass(*current, dest, nullptr) && !dest) frameCleared_ = true;
      continue;
    }
    if (dest) current = dest;
  }
}

void SceneRenderer::DrawObjects(const Camera& cam) {
  auto& rt = Runtime::Get();
  rt.ForEachComponent(
      [&](Component* c) {
        if (!c->IsActiveAndEnabled()) return;
        const Object& o = c->GetObject();
        // Layer 3 tests the bit of value 8 in the mask.
        if (!(cam.cullingMask & (1 << o.Layer()))) return;
        const TypeInfo& t = c->Type();
        if (t.IsA(SpriteRenderer::StaticType())) {
          auto* sr = static_cast<SpriteRenderer*>(c);
          if (!sr->sprite) return;
          const Sprite& sp = *sr->sprite;
          gfx::SpriteDraw d;
          d.texture = SpriteTexture(sp);
          d.model = o.WorldMatrix();
          // World size is pixels over pixels per unit: 200 pixels at 100 per unit are 2 units. A
          // pivot of 0.5 then starts the rectangle at -1, which puts the object's origin in the
          // middle.
          const float wu = sp.pixelSize.x / sp.pixelsPerUnit, hu = sp.pixelSize.y / sp.pixelsPerUnit;
          d.local = {-sp.pivot.x * wu, -sp.pivot.y * hu, wu, hu};
          // Swaps the ends of u while the rectangle stays put, so the picture is mirrored in place
          // and not about the pivot.
          if (sr->flipX) d.uv = {1, 0, 0, 1};
          d.color = sr->color;
          d.sortingOrder = sr->sortingOrder;
          if (sr->material) {
            Prepare(sr->material.get());
            d.material = sr->material.get();
          }
          r2d_.DrawSprite(d);
        } else if (t.IsA(MeshRenderer::StaticType())) {
          auto* mr = static_cast<MeshRenderer*>(c);
          auto& e = meshes_[c];
          // The map is keyed by address, which a new component may reuse after an old one is
          // destroyed. The empty owner reveals that, and the entry gets a fresh mesh.
          if (!e.mesh || !e.owner) {
            e.mesh = std::make_unique<gfx::GlMesh>();
            e.owner = c;
            // A version the renderer is not expected to have, so the first comparison below
            // uploads the mesh.
            e.version = UINT64_MAX;
          }
          if (e.version != mr->VerticesVersion()) {
            const auto& v = mr->Vertices();
            colors_.assign(v.size(), mr->color);
            e.mesh->SetVertices(v, mr->Uvs(), colors_);
            e.mesh->SetIndices(mr->Indices());
            e.version = mr->VerticesVersion();
          }
          Material* m = mr->material.get();
          if (m) Prepare(m);
          r2d_.DrawMesh(*e.mesh, o.WorldMatrix(), m, mr->sortingOrder);
        } else if (t.IsA(ParticleSystem::StaticType())) {
          auto* ps = static_cast<ParticleSystem*>(c);
          const int n = ps->ParticleCount();
          if (n == 0) return;
          particles_.clear();
          const Mat4 m = o.WorldMatrix();
          for (int i = 0; i < n; ++i) {
            const auto& p = ps->Particles()[static_cast<size_t>(i)];
            gfx::Particle q;
            // World-space particles already hold world positions, and transforming them again
            // would move them twice. Local ones follow the object's matrix here. Size is taken as
            // it is in both cases, so the object's scale does not change it.
            q.position = ps->worldSpace ? p.position : m.TransformPoint(p.position);
            q.size = {p.size, p.size};
            q.color = ps->ColorAt(p);
            particles_.push_back(q);
          }
          gfx::QuadState st;
          st.sortingOrder = ps->sortingOrder;
          r2d_.DrawParticles(particles_, st);
        }
      },
      false);
  // Meshes of destroyed renderers give their GPU buffers back.
  if (meshes_.size() > 64)
    for (auto it = meshes_.begin(); it != meshes_.end();) it = it->second.owner ? std::next(it) : meshes_.erase(it);
}

void SceneRenderer::DrawUi() {
  auto& rt = Runtime::Get();
  ui_list_.clear();
  rt.ForEachComponent(
      [&](Component* c) {
        if (!c->IsActiveAndEnabled() || !c->Type().IsA(UiElement::StaticType())) return;
        if (hidePlayerControls_)
          for (const Object* o = c->ObjectPtr(); o; o = o->Parent())
            if (o->FindComponent<PlayerControls>()) return;
        ui_list_.push_back(c);
      },
      false);
  if (ui_list_.empty()) return;
  ClearFrameIfUntouched();
  const float w = static_cast<float>(device_.Width()), h = static_cast<float>(device_.Height());
  r2d_.BeginPass(nullptr, gfx::Renderer2D::Ortho(0, w, 0, h));
  const float scale = h / 1170.0f;
  for (Component* c : ui_list_) {
    auto* ui = static_cast<UiElement*>(c);
    const Vec4 r = ui->ScreenRect();
    const gfx::Rect rect{r.x, r.y, r.z, r.w};
    const TypeInfo& t = c->Type();
    if (t.IsA(Image::StaticType())) {
      auto* img = static_cast<Image*>(c);
      ui_.Image(img->sprite ? SpriteTexture(*img->sprite) : nullptr, rect, img->color, ui->sortingOrder);
    } else if (t.IsA(Text::StaticType())) {
      auto* tx = static_cast<Text*>(c);
      gfx::TextStyle st;
      st.size = tx->fontSize * scale;
      st.flags = static_cast<uint8_t>(tx->fontStyle.bits & 7u);
      st.color = tx->color;
      st.align = tx->alignment == Text::Align::Left    ? gfx::TextAlign::Left
                 : tx->alignment == Text::Align::Right ? gfx::TextAlign::Right
                                                       : gfx::TextAlign::Center;
      st.verticalAlign = gfx::TextVerticalAlign::Middle;
      st.sortingOrder = ui->sortingOrder + 1;
      text_.Draw(r2d_, tx->text, st, rect);
    } else if (t.IsA(Button::StaticType())) {
      auto* b = static_cast<Button*>(c);
      if (b->GetObject().FindComponent<Image>()) continue;  // the image on the same object is its face
      gfx::ButtonState state = !b->interactable      ? gfx::ButtonState::Disabled
                               : rt.PressedUi() == c ? gfx::ButtonState::Pressed
                               : rt.HoveredUi() == c ? gfx::ButtonState::Hover
                                                     : gfx::ButtonState::Normal;
      ui_.Button(rect, {}, gfx::TextStyle{}, state, nullptr, gfx::ButtonLook{}, ui->sortingOrder);
    } else if (t.IsA(Slider::StaticType())) {
      auto* s = static_cast<Slider*>(c);
      const float range = s->maxValue - s->minValue;
      ui_.Slider(rect, range > 0 ? (s->value - s->minValue) / range : 0, gfx::SliderLook{}, ui->sortingOrder);
    }
  }
  // The keyboard's focus: a bright frame just outside the focused control, above its label.
  if (Component* f = rt.keyFocus.Get(); f && f->IsActiveAndEnabled() && f->Type().IsA(UiElement::StaticType())) {
    const auto* ui = static_cast<const UiElement*>(f);
    const Vec4 r = ui->ScreenRect();
    const float b = std::max(2.0f, 4.0f * scale);
    const Color ring{1.0f, 0.85f, 0.3f, 1.0f};
    const int order = ui->sortingOrder + 3;
    ui_.Image(nullptr, {r.x - b, r.y - b, r.z + 2 * b, b}, ring, order);
    ui_.Image(nullptr, {r.x - b, r.y + r.w, r.z + 2 * b, b}, ring, order);
    ui_.Image(nullptr, {r.x - b, r.y, b, r.w}, ring, order);
    ui_.Image(nullptr, {r.x + r.z, r.y, b, r.w}, ring, order);
  }
  r2d_.EndPass();
}

}  // namespace sky::engine
