// The components the engine provides: colliders, cameras, renderers, lights and UI controls. Their
// drawing lives in the renderer; this file holds their descriptions and their non-drawing logic.

#include <cmath>

#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/ui.h"

namespace sky {

// ---- colliders ----------------------------------------------------------------------------------

SKY_DEFINE_COMPONENT(Collider2D, Component) { t.Field("offset", &Collider2D::offset); }

Vec3 Collider2D::WorldCenter() const { return GetObject().WorldMatrix().TransformPoint({offset.x, offset.y, 0}); }

namespace {
// The point in the collider's local space (objects in scenes have invertible transforms).
bool ToLocal(const Object& o, Vec2 p, Vec2& local) {
  // Takes off the translation in m[12] and m[13], then inverts the 2D part of the matrix. With a
  // scale of 2 and the object at (10, 0), the world point (14, 0) has x = 4 and det = 4, which
  // gives local x = 2 * 4 / 4 = 2.
  const Mat4 m = o.WorldMatrix();
  const float a = m.m[0], b = m.m[4], c = m.m[1], d = m.m[5];
  const float det = a * d - b * c;
  // A scale of zero on an axis leaves nothing to divide by. `local` is then not written, and both
  // callers treat the false as a miss.
  if (std::fabs(det) < 1e-12f) return false;
  const float x = p.x - m.m[12], y = p.y - m.m[13];
  local = {(d * x - b * y) / det, (-c * x + a * y) / det};
  return true;
}
}  // namespace

SKY_DEFINE_COMPONENT(BoxCollider2D, Collider2D) { t.Field("size", &BoxCollider2D::size); }

// Testing in local space means a rotated box needs no special case. Edges count as inside: a width
// of 2 at offset 1 covers local x from 0 to 2.
bool BoxCollider2D::ContainsWorldPoint(Vec2 p) const {
  Vec2 l;
  if (!ToLocal(GetObject(), p, l)) return false;
  return std::fabs(l.x - offset.x) <= size.x * 0.5f && std::fabs(l.y - offset.y) <= size.y * 0.5f;
}

SKY_DEFINE_COMPONENT(CircleCollider2D, Collider2D) { t.Field("radius", &CircleCollider2D::radius); }

// Comparing squares spares a square root. An unevenly scaled object turns the hit area into an
// ellipse in the world.
bool CircleCollider2D::ContainsWorldPoint(Vec2 p) const {
  Vec2 l;
  if (!ToLocal(GetObject(), p, l)) return false;
  const float dx = l.x - offset.x, dy = l.y - offset.y;
  return dx * dx + dy * dy <= radius * radius;
}

// ---- cameras and renderers ----------------------------------------------------------------------

SKY_DEFINE_COMPONENT(Camera, Component) {
  t.Field("orthographicSize", &Camera::orthographicSize)
      .Field("cullingMask", &Camera::cullingMask)
      .Field("backgroundColor", &Camera::backgroundColor)
      .Field("clearToTransparent", &Camera::clearToTransparent)
      .Field("depth", &Camera::depth)
      .Field("isMain", &Camera::isMain)
      .Field("depthTextureMode", &Camera::depthTextureMode)
      .Field("targetTexture", &Camera::targetTexture);
}

int Camera::PixelWidth() const { return targetTexture ? targetTexture->Width() : App::ScreenWidth(); }
int Camera::PixelHeight() const { return targetTexture ? targetTexture->Height() : App::ScreenHeight(); }

// orthographicSize is half the visible height in world units; the camera's rotation plays no part.
// With size 5 on a 1000 x 500 target the view is 20 by 10 units, so a point 5 to the right of the
// camera lands at 5 / 20 + 0.5 = 0.75 of the width, x = 750.
Vec2 Camera::WorldToScreen(Vec3 world) const {
  const Vec3 c = GetObject().Position();
  const float h = static_cast<float>(PixelHeight()), w = static_cast<float>(PixelWidth());
  const float aspect = w / h;
  return {((world.x - c.x) / (2 * orthographicSize * aspect) + 0.5f) * w,
          ((world.y - c.y) / (2 * orthographicSize) + 0.5f) * h};
}

// The inverse of WorldToScreen on the plane z = 0: x = 750 in that example comes back as 0.25 * 20
// = 5 units to the right.
Vec3 Camera::ScreenToWorld(Vec2 s) const {
  const Vec3 c = GetObject().Position();
  const float h = static_cast<float>(PixelHeight()), w = static_cast<float>(PixelWidth());
  const float aspect = w / h;
  return {c.x + (s.x / w - 0.5f) * 2 * orthographicSize * aspect, c.y + (s.y / h - 0.5f) * 2 * orthographicSize, 0};
}

// Scans the components anew on each call and gives null when no active camera is marked main. The
// callback cannot end the walk, so the test of `found` is what keeps the first match when several
// qualify.
Camera* Camera::Main() {
  Camera* found = nullptr;
  engine::Runtime::Get().ForEachComponent(
      [&](Component* c) {
        if (!found && c->Type().IsA(Camera::StaticType()) && c->IsActiveAndEnabled() && static_cast<Camera*>(c)->isMain)
          found = static_cast<Camera*>(c);
      },
      false);
  return found;
}

SKY_DEFINE_COMPONENT(SpriteRenderer, Component) {
  t.Field("sprite", &SpriteRenderer::sprite)
      .Field("color", &SpriteRenderer::color)
      .Field("sortingOrder", &SpriteRenderer::sortingOrder)
      .Field("flipX", &SpriteRenderer::flipX)
      .Field("material", &SpriteRenderer::material);
}

// A material that is already set comes back as it is, so changes made through the reference show
// wherever else it is shared.
Material& SpriteRenderer::GetMaterial() {
  if (!material) material = std::make_shared<Material>("SpriteDefault", "sprite");
  return *material;
}

SKY_DEFINE_COMPONENT(MeshRenderer, Component) {
  t.Field("material", &MeshRenderer::material)
      .Field("shape", &MeshRenderer::shape)
      .Field("size", &MeshRenderer::size)
      .Field("subdivisions", &MeshRenderer::subdivisions)
      .Field("color", &MeshRenderer::color)
      .Field("sortingOrder", &MeshRenderer::sortingOrder);
}

// Unlike SpriteRenderer, the first call swaps the material for an instance, so that changes here
// stay off the shared original. ownMaterial_ keeps later calls from instantiating it again.
Material& MeshRenderer::GetMaterial() {
  if (!ownMaterial_) {
    material = material ? material->Instantiate() : std::make_shared<Material>("MeshDefault", "sprite");
    ownMaterial_ = true;
  }
  return *material;
}

// Runs on the first access to any of the three lists. Once built_ is set, changes to shape, size
// or subdivisions no longer alter the mesh.
void MeshRenderer::BuildIfNeeded() {
  if (built_) return;
  built_ = true;
  const float hw = size.x * 0.5f, hh = size.y * 0.5f;
  if (shape == Shape::Circle) {
    const int n = subdivisions < 3 ? 32 : subdivisions;
    vertices_.push_back({0, 0, 0});
    uvs_.push_back({0.5f, 0.5f});
    // The end is inclusive: the last rim point repeats the first, so the final triangle needs no
    // wrap to the start. With n = 32 this makes 34 vertices and 96 indices.
    for (int i = 0; i <= n; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
      vertices_.push_back({std::cos(a) * hw, std::sin(a) * hh, 0});
      uvs_.push_back({0.5f + std::cos(a) * 0.5f, 0.5f + std::sin(a) * 0.5f});
    }
    for (int i = 1; i <= n; ++i) {
      indices_.push_back(0);
      indices_.push_back(static_cast<uint16_t>(i));
      indices_.push_back(static_cast<uint16_t>(i + 1));
    }
    return;
  }
  const int n = shape == Shape::Grid ? (subdivisions < 1 ? 1 : subdivisions) : 1;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(n), v = static_cast<float>(y) / static_cast<float>(n);
      vertices_.push_back({-hw + u * size.x, -hh + v * size.y, 0});
      uvs_.push_back({u, v});
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // i0 and i1 are the cell's lower corners, i2 and i3 the ones above. For n = 2, the cell x =
      // 1, y = 0 has corners 1, 2, 4 and 5 and gives triangles 1-2-5 and 1-5-4. Indices have 16
      // bits, enough up to n = 255 (256 * 256 = 65536 vertices).
      const auto i0 = static_cast<uint16_t>(y * (n + 1) + x);
      const auto i1 = static_cast<uint16_t>(i0 + 1), i2 = static_cast<uint16_t>(i0 + n + 1),
                 i3 = static_cast<uint16_t>(i0 + n + 2);
      indices_.insert(indices_.end(), {i0, i1, i3, i0, i3, i2});
    }
}

// Callers may move vertices in place, and the edits last because the mesh is built once. The
// indices refer to positions in this list, so its length and order have to stay.
std::vector<Vec3>& MeshRenderer::Vertices() {
  BuildIfNeeded();
  return vertices_;
}
const std::vector<Vec2>& MeshRenderer::Uvs() {
  BuildIfNeeded();
  return uvs_;
}
const std::vector<uint16_t>& MeshRenderer::Indices() {
  BuildIfNeeded();
  return indices_;
}

SKY_DEFINE_COMPONENT(Light, Component) { t.Field("color", &Light::color).Field("intensity", &Light::intensity); }

// ---- UI -----------------------------------------------------------------------------------------

SKY_DEFINE_RECORD(UiCall) {
  t.Field("target", &UiCall::target)
      .Field("component", &UiCall::component)
      .Field("op", &UiCall::op)
      .Field("arg", &UiCall::arg);
}

SKY_DEFINE_COMPONENT(UiElement, Component) {
  t.Field("anchor", &UiElement::anchor)
      .Field("pivot", &UiElement::pivot)
      .Field("offset", &UiElement::offset)
      .Field("size", &UiElement::size)
      .Field("sortingOrder", &UiElement::sortingOrder)
      .Field("raycastTarget", &UiElement::raycastTarget)
      .Field("hitAbove", &UiElement::hitAbove);
}

// Sizes and offsets are in units of 1/1170 of the screen's height on both axes, so an element
// keeps its proportions at any aspect ratio. On a 1000 x 2340 screen the scale is 2: a width of
// 100 becomes 200 pixels, and with anchor and pivot at 0.5 and no offset the left edge is at 500 -
// 100 = 400.
Vec4 UiElement::ScreenRect() const {
  const float sw = static_cast<float>(App::ScreenWidth()), sh = static_cast<float>(App::ScreenHeight());
  const float scale = sh / 1170.0f;
  const float w = size.x * scale, h = size.y * scale;
  return {anchor.x * sw + offset.x * scale - pivot.x * w, anchor.y * sh + offset.y * scale - pivot.y * h, w, h};
}

// hitAbove extends the touch area past the upper edge only; ScreenRect does not include it.
bool UiElement::ContainsScreenPoint(Vec2 p) const {
  const Vec4 r = ScreenRect();
  const float above = hitAbove * static_cast<float>(App::ScreenHeight()) / 1170.0f;
  return p.x >= r.x && p.x <= r.x + r.z && p.y >= r.y && p.y <= r.y + r.w + above;
}

SKY_DEFINE_COMPONENT(Image, UiElement) { t.Field("sprite", &Image::sprite).Field("color", &Image::color); }

SKY_DEFINE_COMPONENT(Text, UiElement) {
  t.Field("text", &Text::text)
      .Field("fontSize", &Text::fontSize)
      .Field("color", &Text::color)
      .Field("fontStyle", &Text::fontStyle)
      .Field("alignment", &Text::alignment);
}

SKY_DEFINE_COMPONENT(Button, UiElement) {
  // The operation name lets another button's UiCall run this click, which is how chains of clicks
  // arise.
  t.Field("interactable", &Button::interactable).Field("onClick", &Button::onClick).Op("Click", &Button::Click);
}

void Button::Click() {
  // Copy: a call may load a scene or change the list.
  const std::vector<UiCall> calls = onClick;
  for (const auto& c : calls) RunUiCall(c);
}

SKY_DEFINE_COMPONENT(PlayerControls, Component) {}

SKY_DEFINE_COMPONENT(KeyShortcut, Component) {
  t.Field("key", &KeyShortcut::key).Field("priority", &KeyShortcut::priority);
}

SKY_DEFINE_COMPONENT(Slider, UiElement) {
  t.Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue)
      .Field("value", &Slider::value)
      .Field("wholeNumbers", &Slider::wholeNumbers)
      .Field("onValueChanged", &Slider::onValueChanged);
}

// Clamps before rounding: with whole numbers from 0 to 10, 12.4 becomes 10 and 3.6 becomes 4.
void Slider::SetValueWithoutNotify(float v) {
  if (v < minValue) v = minValue;
  if (v > maxValue) v = maxValue;
  if (wholeNumbers) v = std::round(v);
  value = v;
}

void Slider::SetValue(float v) {
  const float before = value;
  SetValueWithoutNotify(v);
  // Compared after clamping and rounding, so a move from 3 to 3.2 on a whole-number slider makes
  // no calls.
  if (value == before) return;
  const std::vector<UiCall> calls = onValueChanged;
  char buf[32];
  // Nine significant digits are enough for a float to survive the trip through text unchanged.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(value));
  // A call with an argument of its own gets an empty override, which makes RunUiCall use that
  // argument instead of the slider's value.
  for (const auto& c : calls) RunUiCall(c, c.arg.empty() ? std::string(buf) : std::string());
}

bool RunUiCall(const UiCall& call, const std::string& argOverride) {
  // Calls that make calls (a button that clicks another): a chain that comes back to itself would
  // recurse until the stack runs out.
  static int depth = 0;
  static bool stopped = false;  // said once per chain
  if (depth >= kMaxUiCallDepth) {
    Object* t = call.target.Get();
    if (!stopped)
      LogError("UI call \"" + call.op + "\"" + (t ? " on " + t->Path() : std::string()) + ": calls made by calls go " +
                 std::to_string(kMaxUiCallDepth) +
                 " deep (a button whose click calls itself, or buttons that call each other): the chain is stopped",
               t);
    stopped = true;
    return false;
  }
  // Keeps the count right on each return below. When the outermost call ends, `stopped` is cleared
  // so that the next chain can be reported again. The plain statics rely on UI calls staying on
  // one thread.
  struct Deeper {
    Deeper() { ++depth; }
    ~Deeper() {
      if (--depth == 0) stopped = false;
    }
  } deeper;
  Object* target = call.target.Get();
  if (!target) {
    LogError("UI call \"" + call.op + "\": its target object is missing");
    return false;
  }
  const TypeInfo* type = TypeRegistry::Find(call.component);
  Component* comp = type ? target->FindComponent(*type) : nullptr;
  if (!comp) {
    LogError("UI call \"" + call.op + "\": no component " + call.component + " on " + target->Path(), target);
    return false;
  }
  const OpDesc* op = comp->Type().FindOp(call.op);
  if (!op) {
    LogError("UI call: " + call.component + " has no operation \"" + call.op + "\"", target);
    return false;
  }
  OpArg a;
  a.kind = op->arg;
  const std::string& s = argOverride.empty() ? call.arg : argOverride;
  a.s = s;
  // One text fills the number fields too: "2.7" gives f = 2.7 and i = 2, "true" gives f = 0 and i
  // = 1, and empty text leaves both at their defaults.
  if (!s.empty()) {
    a.f = std::strtod(s.c_str(), nullptr);
    a.i = static_cast<int64_t>(a.f);
    if (s == "true") a.i = 1;
  }
  // The operation may load another scene, so comp and target are not touched after it.
  op->call(comp, a);
  return true;
}

}  // namespace sky
