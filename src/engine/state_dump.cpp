/*
 * Writes the running game's state as one JSON object a line to a dump file. Open turns a list of
 * names into a set of record kinds and component types; EndOfFrame then decides frame by frame
 * whether Write walks the loaded scenes, their object trees and components, passing each record
 * through Emit. Field values are turned into JSON by recursion over their type descriptions, so
 * nested lists and records need no code of their own. A write error is remembered in Emit, ends
 * the dump at the end of Write and stays in problem_ until Close returns it.
 */
#include "engine/state_dump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/runtime.h"
#include "platform/animation.h"
#include "platform/log.h"
#include "platform/output_failure.h"
#include "platform/object.h"
#include "platform/particles.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace sky::engine {
using json = nlohmann::ordered_json;

// Goes through decimal text so that the dump shows the short form of a float: 0.1f becomes the
// double 0.1, where a plain cast would be printed as 0.10000000149011612.
double ShortestDouble(float f) {
  char buf[32];
#if __cpp_lib_to_chars >= 201611L
  // One byte of the buffer is held back because to_chars writes no terminating zero, which strtod
  // below needs.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, f);
  *r.ptr = 0;
#else
  // A standard library without floating-point to_chars (the browser build's): the fewest significant
  // digits that read back as the same float, which is what to_chars gives.
  if (!std::isfinite(f)) return f;
  // Nine significant digits are enough to read any finite float back exactly, so the loop leaves a
  // matching text in buf even when no shorter one fits.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
#endif
  return std::strtod(buf, nullptr);
}

namespace {
json Floats(std::initializer_list<float> v) {
  json a = json::array();
  for (float f : v) a.push_back(ShortestDouble(f));
  return a;
}
// A null object becomes JSON null, so callers can pass the result of a reference's Get()
// unchecked.
json PathOf(const Object* o) { return o ? json(o->Path()) : json(nullptr); }
}  // namespace

// `field` must point at a value of exactly the type that `type` describes: each case casts it
// without a check. Empty references and invalid names come out as null, while an empty list stays
// an empty array.
json ValueToJson(const ValueType& type, const void* field) {
  switch (type.kind) {
    case ValueKind::Bool: return *static_cast<const bool*>(field);
    case ValueKind::Int: return *static_cast<const int*>(field);
    case ValueKind::Float: return ShortestDouble(*static_cast<const float*>(field));
    case ValueKind::Double: return *static_cast<const double*>(field);
    case ValueKind::String: return *static_cast<const std::string*>(field);
    case ValueKind::Vec2: {
      auto v = *static_cast<const Vec2*>(field);
      return Floats({v.x, v.y});
    }
    case ValueKind::Vec3: {
      auto v = *static_cast<const Vec3*>(field);
      return Floats({v.x, v.y, v.z});
    }
    case ValueKind::Vec4: {
      auto v = *static_cast<const Vec4*>(field);
      return Floats({v.x, v.y, v.z, v.w});
    }
    case ValueKind::Color: {
      auto c = *static_cast<const Color*>(field);
      return Floats({c.r, c.g, c.b, c.a});
    }
    case ValueKind::Enum: {
      const EnumDesc* e = type.enumDesc();
      const int64_t v = e->get(field);
      // A value without a name in the enum's table is written as its number, so it still shows in
      // the dump.
      const auto n = e->NameOf(v);
      return n.empty() ? json(v) : json(std::string(n));
    }
    case ValueKind::Flags: {
      const EnumDesc* e = type.enumDesc();
      const uint32_t bits = static_cast<const FlagSet<int>*>(field)->bits;
      json a = json::array();
      // The table's values are bit positions, not masks: bits 5 (binary 101) gives the names with
      // values 0 and 2. A set bit without a name is left out.
      for (auto& [n, v] : e->values)
        if ((bits >> v) & 1u) a.push_back(n);
      return a;
    }
    case ValueKind::ObjectRef: return PathOf(static_cast<const Ref<Object>*>(field)->Get());
    // A component is named by the path of its object alone, so references to two components of one
    // object look the same.
    case ValueKind::ComponentRef: {
      const Component* c = static_cast<const Ref<Component>*>(field)->Get();
      return c ? PathOf(c->ObjectPtr()) : json(nullptr);
    }
    case ValueKind::Material: {
      auto& m = *static_cast<const MaterialPtr*>(field);
      return m ? json(m->Name()) : json(nullptr);
    }
    case ValueKind::Texture: {
      auto& t = *static_cast<const TexturePtr*>(field);
      return t ? json(t->Name()) : json(nullptr);
    }
    case ValueKind::RenderTexture: {
      auto& t = *static_cast<const RenderTexturePtr*>(field);
      return t ? json(t->Name()) : json(nullptr);
    }
    case ValueKind::Sprite: {
      auto& s = *static_cast<const SpritePtr*>(field);
      return s ? json(s->name) : json(nullptr);
    }
    case ValueKind::Curve: {
      json a = json::array();
      // Each key is a bare array in the order time, value, in tangent, out tangent.
      for (auto& k : static_cast<const Curve*>(field)->keys) a.push_back(Floats({k.time, k.value, k.inTangent, k.outTangent}));
      return a;
    }
    case ValueKind::SoundEvent: {
      auto& e = *static_cast<const SoundEventRef*>(field);
      return e.IsValid() ? json(e.name) : json(nullptr);
    }
    case ValueKind::Parameter: {
      auto& e = *static_cast<const ParameterRef*>(field);
      return e.IsValid() ? json(e.name) : json(nullptr);
    }
    case ValueKind::Bank: {
      auto& e = *static_cast<const BankRef*>(field);
      return e.IsValid() ? json(e.name) : json(nullptr);
    }
    case ValueKind::Switch: {
      auto& s = *static_cast<const SwitchRef*>(field);
      return s.IsValid() ? json{{"group", s.group}, {"value", s.value}} : json(nullptr);
    }
    case ValueKind::List: {
      json a = json::array();
      // The const is cast away only to fit the accessor's signature; the elements are just read.
      void* f = const_cast<void*>(field);
      const size_t n = type.listSize(field);
      for (size_t i = 0; i < n; ++i) a.push_back(ValueToJson(*type.element, type.listAt(f, i)));
      return a;
    }
    case ValueKind::Record: return FieldsToJson(type.target(), field);
    case ValueKind::SharedRecord: {
      void* rec = type.sharedGet(const_cast<void*>(field));
      return rec ? FieldsToJson(type.target(), rec) : json(nullptr);
    }
  }
  // Reached only by a kind that no case above handles; it is written as null.
  return nullptr;
}

// The JSON type keeps insertion order, so the keys follow the order in which ForEachField visits
// the fields and lines of one type can be compared as text.
json FieldsToJson(const TypeInfo& type, const void* self) {
  json o = json::object();
  type.ForEachField([&](const FieldDesc& f) { o[f.name] = ValueToJson(*f.type, f.Address(const_cast<void*>(self))); });
  return o;
}

json MaterialPropertiesToJson(const Material& material) {
  json o = json::object();
  for (const MaterialProperty& p : material.Properties()) {
    switch (p.kind) {
      // A float property uses only the first of the value slots; colours and vectors use four.
      case MaterialProperty::Kind::Float:
        o[p.name] = ShortestDouble(p.value[0]);
        break;
      case MaterialProperty::Kind::Color:
      case MaterialProperty::Kind::Vector:
        o[p.name] = Floats({p.value[0], p.value[1], p.value[2], p.value[3]});
        break;
      case MaterialProperty::Kind::Texture:
        o[p.name] = p.texture ? json(p.texture->Name()) : json(nullptr);
        break;
    }
  }
  return o;
}

uint32_t DumpRecordNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, DumpRecord> kNames[] = {
      {"component", DumpRecord::Component}, {"scene", DumpRecord::Scene},         {"object", DumpRecord::Object},
      {"material", DumpRecord::Material},   {"particles", DumpRecord::Particles}, {"animator", DumpRecord::Animator},
      {"mesh", DumpRecord::Mesh},
  };
  for (const auto& [n, r] : kNames)
    if (n == name) return static_cast<uint32_t>(r);
  // Zero means "not a record kind"; Open relies on it to go on and try the name as a component
  // type.
  return 0;
}

// With no names the default records are dumped; otherwise just what is named. An unknown name is
// warned about and skipped, so a list of nothing but unknown names still opens the file and
// selects no records. False means the file could not be opened, with the reason in problem_.
bool StateDump::Open(const std::string& path, int every, std::vector<std::string> only) {
  Close();
  every_ = every < 1 ? 1 : every;
  records_ = only.empty() ? kDefaultDumpRecords : 0;
  types_.clear();
  bool allComponents = false;
  for (const std::string& name : only) {
    // Record kinds are tried first, so a component type with the same name as a kind cannot be
    // picked here.
    if (const uint32_t r = DumpRecordNamed(name)) {
      records_ |= r;
      allComponents = allComponents || r == static_cast<uint32_t>(DumpRecord::Component);
    } else if (const TypeInfo* t = TypeRegistry::Find(name)) {
      records_ |= static_cast<uint32_t>(DumpRecord::Component);
      types_.push_back(t);
    } else {
      LogWarning("--dump-only: \"" + name +
                 "\" is neither a component type nor a record kind (component, scene, object, material, "
                 "particles, animator, mesh); nothing is dumped for it");
    }
  }
  // An empty types_ stands for every component type, so "component" beside a type name must drop
  // the narrower list, whichever came first.
  if (allComponents) types_.clear();
  // A frame number the game does not reach, so that frame 0 is not taken for one already written.
  lastFrame_ = UINT64_MAX;
  path_ = path;
  failed_ = false;
  failedErrno_ = 0;
  problem_.clear();
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) problem_ = "cannot open the dump file " + path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

// Closing can fail too, as buffered text may only reach the disk now. An earlier problem is kept
// rather than replaced, so after a dump that stopped midway this still returns false. A second
// call is harmless because file_ is null by then.
bool StateDump::Close() {
  if (file_ && std::fclose(file_) != 0 && problem_.empty())
    problem_ = "cannot write the dump file " + path_ + ": " + std::strerror(errno);
  file_ = nullptr;
  return problem_.empty();
}

// Called with `force`, it skips the interval but not the check for a repeated frame. With every_
// 10, frame 20 is written once even if forced again, a forced frame 23 is written, and the next
// regular one is 30.
void StateDump::EndOfFrame(bool force) {
  if (!file_) return;
  const uint64_t frame = Runtime::Get().frame;
  if (frame == lastFrame_) return;
  // Open raises every_ to at least 1, which this modulo relies on. Frame 0 passes for any
  // interval.
  if (!force && frame % static_cast<uint64_t>(every_) != 0) return;
  lastFrame_ = frame;
  Write();
}

bool StateDump::WantsComponent(const TypeInfo& type) const {
  if (!Wants(DumpRecord::Component)) return false;
  if (types_.empty()) return true;
  // IsA also accepts derived types, so naming a base type selects the components built on it.
  for (const TypeInfo* t : types_)
    if (type.IsA(*t)) return true;
  return false;
}

void StateDump::Emit(json& j) {
  // Indent -1 keeps the record on one line, and the replace handler puts a substitute character
  // for invalid UTF-8 in a name, where the default would throw.
  line_ = j.dump(-1, ' ', false, json::error_handler_t::replace);
  line_ += '\n';
  // After the first short write nothing more is sent, and errno is saved at once because later
  // calls may change it before Write reports it.
  if (!failed_ && std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) {
    failed_ = true;
    failedErrno_ = errno;
  }
}

namespace {
// Every material that a value holds (a material field, or one inside a list or a record).
template <class F>
void MaterialsIn(const ValueType& type, const void* field, F&& found) {
  switch (type.kind) {
    case ValueKind::Material:
      if (const auto& m = *static_cast<const MaterialPtr*>(field)) found(m.get());
      return;
    case ValueKind::List: {
      void* f = const_cast<void*>(field);
      const size_t n = type.listSize(field);
      for (size_t i = 0; i < n; ++i) MaterialsIn(*type.element, type.listAt(f, i), found);
      return;
    }
    case ValueKind::Record:
      type.target().ForEachField(
          [&](const FieldDesc& fd) { MaterialsIn(*fd.type, fd.Address(const_cast<void*>(field)), found); });
      return;
    case ValueKind::SharedRecord:
      if (void* rec = type.sharedGet(const_cast<void*>(field)))
        type.target().ForEachField([&](const FieldDesc& fd) { MaterialsIn(*fd.type, fd.Address(rec), found); });
      return;
    // References to objects and components are not followed, so a material is credited to the
    // component that holds it and not to those that point there.
    default:
      return;
  }
}

}  // namespace

// Null materials are skipped, but one held by two fields is passed to `found` twice; WriteMaterial
// removes such repeats for the dump.
void ForEachMaterialOf(Component& component, const std::function<void(Material&)>& found) {
  component.Type().ForEachField(
      [&](const FieldDesc& f) { MaterialsIn(*f.type, f.Address(&component), [&](Material* m) { found(*m); }); });
}

namespace {
json Vec3Json(Vec3 v) { return Floats({v.x, v.y, v.z}); }
json ColorJson(Color c) { return Floats({c.r, c.g, c.b, c.a}); }
}  // namespace

namespace {

// The keys every record starts with.
json RecordHead(const Scene& s, const char* record) {
  auto& rt = Runtime::Get();
  json j;
  j["frame"] = rt.frame;
  j["t"] = rt.gameClock;
  j["scene"] = s.Name();
  if (record) j["record"] = record;
  return j;
}

json SceneRecord(const Scene& s) {
  json j = RecordHead(s, "scene");
  const SceneRenderSettings& r = s.renderSettings;
  j["active"] = &s == Runtime::Get().activeScene;
  j["skyMaterial"] = r.skyMaterial ? json(r.skyMaterial->Name()) : json(nullptr);
  j["ambientSkyColor"] = ColorJson(r.ambientSkyColor);
  j["ambientEquatorColor"] = ColorJson(r.ambientEquatorColor);
  j["ambientGroundColor"] = ColorJson(r.ambientGroundColor);
  return j;
}

json ObjectRecord(const Scene& s, const Object& o) {
  json j = RecordHead(s, "object");
  j["object"] = o.Path();
  j["active"] = o.ActiveSelf();
  j["activeInHierarchy"] = o.ActiveInHierarchy();
  j["layer"] = o.Layer();
  j["position"] = Vec3Json(o.Position());
  j["localPosition"] = Vec3Json(o.LocalPosition());
  j["localEulerAngles"] = Vec3Json(o.LocalEulerAngles());
  j["localScale"] = Vec3Json(o.LocalScale());
  json comps = json::array();
  for (auto& c : o.Components()) comps.push_back({{"type", c->Type().name}, {"enabled", c->Enabled()}});
  j["components"] = std::move(comps);
  return j;
}

// Has no "record" key, unlike the other lines; a reader tells it by its "component" key.
json ComponentLine(const Scene& s, const Object& o, const Component& c) {
  json j;
  j["frame"] = Runtime::Get().frame;
  j["t"] = Runtime::Get().gameClock;
  j["scene"] = s.Name();
  j["object"] = o.Path();
  j["component"] = c.Type().name;
  j["fields"] = FieldsToJson(c.Type(), &c);
  return j;
}

json ParticlesRecord(const Scene& s, const Object& o, const ParticleSystem& p) {
  json j = RecordHead(s, "particles");
  j["object"] = o.Path();
  j["playing"] = p.IsPlaying();
  j["particleCount"] = p.ParticleCount();
  j["simulationSpeed"] = ShortestDouble(p.simulationSpeed);
  return j;
}

json AnimatorRecord(const Scene& s, const Object& o, const Animator& a) {
  json j = RecordHead(s, "animator");
  j["object"] = o.Path();
  j["enabled"] = a.Enabled();
  j["speed"] = ShortestDouble(a.speed);
  json params = json::object();
  for (size_t i = 0; i < a.parameters.size(); ++i) {
    const AnimatorParameter& p = a.parameters[i];
    const float v = a.ParameterValue(static_cast<int>(i));
    // Every kind but Float is written as a boolean, true for any value other than 0.
    params[p.name] = p.kind == AnimatorParameter::Kind::Float ? json(ShortestDouble(v)) : json(v != 0);
  }
  j["parameters"] = std::move(params);
  json layers = json::array();
  // LayerCount() must not exceed the size of `layers`, which is indexed without a check.
  for (int l = 0; l < a.LayerCount(); ++l)
    layers.push_back({{"name", a.layers[static_cast<size_t>(l)].name},
                      {"weight", ShortestDouble(a.GetLayerWeight(l))},
                      {"state", a.CurrentState(l)},
                      {"stateTime", ShortestDouble(a.StateTime(l))}});
  j["layers"] = std::move(layers);
  return j;
}

json MeshRecord(const Scene& s, const Object& o, MeshRenderer& m) {
  json j = RecordHead(s, "mesh");
  j["object"] = o.Path();
  const std::vector<Vec3>& vertices = m.Vertices();
  j["vertexCount"] = vertices.size();
  json v = json::array();
  for (const Vec3& p : vertices) v.push_back(Vec3Json(p));
  j["vertices"] = std::move(v);
  return j;
}

}  // namespace

// An object's record, then its components' lines and records, then its children's, depth first.
void StateDump::WriteObject(Object* o, const Scene& s, HeldMaterials& held) {
  if (Wants(DumpRecord::Object)) {
    json j = ObjectRecord(s, *o);
    Emit(j);
  }
  for (auto& owned : o->Components()) {
    Component* c = owned.get();
    const TypeInfo& t = c->Type();
    if (WantsComponent(t)) {
      json j = ComponentLine(s, *o, *c);
      Emit(j);
    }
    // Only collected here and written after the walk, so that a material the scene itself declares
    // is recorded as such and not under the object that uses it.
    if (Wants(DumpRecord::Material)) ForEachMaterialOf(*c, [&](Material& m) { held.push_back({&m, o}); });
    // The type test is what makes the static_cast below valid; the same holds for the animator and
    // mesh branches.
    if (Wants(DumpRecord::Particles) && t.IsA(ParticleSystem::StaticType())) {
      json j = ParticlesRecord(s, *o, *static_cast<ParticleSystem*>(c));
      Emit(j);
    }
    if (Wants(DumpRecord::Animator) && t.IsA(Animator::StaticType())) {
      json j = AnimatorRecord(s, *o, *static_cast<Animator*>(c));
      Emit(j);
    }
    if (Wants(DumpRecord::Mesh) && t.IsA(MeshRenderer::StaticType())) {
      json j = MeshRecord(s, *o, *static_cast<MeshRenderer*>(c));
      Emit(j);
    }
  }
  for (Object* ch : o->Children()) WriteObject(ch, s, held);
}

// A material's record, once per dump (`written`), under the first scene that declares or holds it.
void StateDump::WriteMaterial(const Scene& s, const Material& m, const Object* holder,
                              std::vector<const Material*>& written) {
  // Compared by address: two materials sharing a name both get a record, while one shared by many
  // objects gets a single record naming its first holder.
  if (std::find(written.begin(), written.end(), &m) != written.end()) return;
  written.push_back(&m);
  json j = RecordHead(s, "material");
  j["material"] = m.Name();
  j["shader"] = m.Shader();
  j["object"] = holder ? json(holder->Path()) : json(nullptr);
  j["properties"] = MaterialPropertiesToJson(m);
  Emit(j);
}

// Each dump ends in a flush, so its lines can be read while the game runs and a full disk shows up
// now rather than at Close.
void StateDump::Write() {
  auto& rt = Runtime::Get();
  // Lives across all scenes of this dump, unlike `held`, which is emptied for each scene. A
  // material used in two loaded scenes therefore appears under the first one only, and again in
  // the next dump.
  std::vector<const Material*> written;
  HeldMaterials held;  // materials that components hold, in scene order
  for (Scene* s : rt.loadedScenes) {
    if (Wants(DumpRecord::Scene)) {
      json j = SceneRecord(*s);
      Emit(j);
    }
    held.clear();
    for (Object* r : s->Roots()) WriteObject(r, *s, held);
    if (Wants(DumpRecord::Material)) {
      // Declared materials and the sky go first with a null holder; the held ones then add just
      // those not yet written.
      for (const MaterialPtr& m : s->assets.materials)
        if (m) WriteMaterial(*s, *m, nullptr, written);
      if (s->renderSettings.skyMaterial) WriteMaterial(*s, *s->renderSettings.skyMaterial, nullptr, written);
      for (auto& [m, holder] : held) WriteMaterial(*s, *m, holder, written);
    }
  }
  // A record that cannot be written (a full disk, a reader gone) stops the dump, said at once;
  // Close() reports it again.
  if (failed_ || std::fflush(file_) != 0) {
    // If Emit failed, its saved errno is the real cause; otherwise the flush has just set errno.
    problem_ = OutputFailureText("the dump file", path_, failed_ ? failedErrno_ : errno, "the session goes on without it");
    ReportOutputFailure(problem_);
    std::fclose(file_);
    // With file_ null, EndOfFrame returns at once from now on, and Close does not close the file a
    // second time.
    file_ = nullptr;
  }
}

}  // namespace sky::engine
