#include "engine/state_dump.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "engine/runtime.h"
#include "platform/object.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace sky::engine {
using json = nlohmann::ordered_json;

double ShortestDouble(float f) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, f);
  *r.ptr = 0;
  return std::strtod(buf, nullptr);
}

namespace {
json Floats(std::initializer_list<float> v) {
  json a = json::array();
  for (float f : v) a.push_back(ShortestDouble(f));
  return a;
}
json PathOf(const Object* o) { return o ? json(o->Path()) : json(nullptr); }
}  // namespace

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
      const auto n = e->NameOf(v);
      return n.empty() ? json(v) : json(std::string(n));
    }
    case ValueKind::Flags: {
      const EnumDesc* e = type.enumDesc();
      const uint32_t bits = static_cast<const FlagSet<int>*>(field)->bits;
      json a = json::array();
      for (auto& [n, v] : e->values)
        if ((bits >> v) & 1u) a.push_back(n);
      return a;
    }
    case ValueKind::ObjectRef: return PathOf(static_cast<const Ref<Object>*>(field)->Get());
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
  return nullptr;
}

json FieldsToJson(const TypeInfo& type, const void* self) {
  json o = json::object();
  type.ForEachField([&](const FieldDesc& f) { o[f.name] = ValueToJson(*f.type, f.Address(const_cast<void*>(self))); });
  return o;
}

bool StateDump::Open(const std::string& path, int every, std::vector<std::string> onlyTypes) {
  Close();
  path_ = path;
  problem_.clear();
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) problem_ = "cannot open the dump file " + path + ": " + std::strerror(errno);
  every_ = every < 1 ? 1 : every;
  only_ = std::move(onlyTypes);
  lastFrame_ = UINT64_MAX;
  return file_ != nullptr;
}

bool StateDump::Close() {
  if (file_ && std::fclose(file_) != 0 && problem_.empty())
    problem_ = "cannot write the dump file " + path_ + ": " + std::strerror(errno);
  file_ = nullptr;
  return problem_.empty();
}

void StateDump::Fail() {
  problem_ = "cannot write the dump file " + path_ + ": " + std::strerror(errno);
  std::fclose(file_);
  file_ = nullptr;
}

void StateDump::EndOfFrame(bool force) {
  if (!file_) return;
  const uint64_t frame = Runtime::Get().frame;
  if (frame == lastFrame_) return;
  if (!force && frame % static_cast<uint64_t>(every_) != 0) return;
  lastFrame_ = frame;
  Write();
}

void StateDump::Write() {
  auto& rt = Runtime::Get();
  bool failed = false;
  std::string line;
  for (Scene* s : rt.loadedScenes) {
    struct Walk {
      static void Go(const Object* o, const Scene* s, StateDump& d, std::string& line, Runtime& rt,
                     const std::vector<std::string>& only, FILE* f, bool& failed) {
        for (auto& c : o->Components()) {
          const TypeInfo& t = c->Type();
          if (!only.empty()) {
            bool match = false;
            for (auto& n : only)
              if (const TypeInfo* ot = TypeRegistry::Find(n); ot && t.IsA(*ot)) match = true;
            if (!match) continue;
          }
          json j;
          j["frame"] = rt.frame;
          j["t"] = rt.gameClock;
          j["scene"] = s->Name();
          j["object"] = o->Path();
          j["component"] = t.name;
          j["fields"] = FieldsToJson(t, static_cast<const Component*>(c.get()));
          line = j.dump(-1, ' ', false, json::error_handler_t::replace);
          line += '\n';
          if (!failed && std::fwrite(line.data(), 1, line.size(), f) != line.size()) failed = true;
        }
        for (const Object* ch : o->Children()) Go(ch, s, d, line, rt, only, f, failed);
      }
    };
    for (const Object* r : s->Roots()) Walk::Go(r, s, *this, line, rt, only_, file_, failed);
  }
  if (failed || std::fflush(file_) != 0) Fail();
}

}  // namespace sky::engine
