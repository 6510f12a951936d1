/*
 * Turns a scene file into a Scene, or into a list of errors that say where in the file each fault
 * lies. Parse reads the text under limits on size and nesting; Build then makes the assets, the
 * render settings and the tree of objects with empty components, and in a second pass fills the
 * component fields through their reflected types. Nearly every reader takes the same Ctx, records
 * its errors there and carries on where it can, so one run reports several faults. A single
 * recorded error is enough for Build to refuse the scene.
 */
#include "engine/scene_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "engine/render_backend.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/reflect.h"
#include "platform/render.h"

namespace sky::engine {
namespace fs = std::filesystem;
using nlohmann::json;

// Names that pass become part of a file path, so separators are kept out, and ".." is refused
// anywhere: "level-1.2" passes, "a/b" and "a..b" do not. The cast is needed because isalnum is
// undefined for a negative char.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return name.find("..") == std::string::npos;
}

// Checks twice: first the text of the path, so that ".." is refused even where it would lead back
// inside, then the path with its symbolic links resolved, since a link can lead out without any
// "..". `out` is written only on success.
bool ResolveInside(const std::string& root, const std::string& relative, std::string& out, std::string& error) {
  const fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) {
    error = "\"" + relative + "\" must be a relative path inside " + root;
    return false;
  }
  for (const auto& part : rel)
    if (part == "..") {
      error = "\"" + relative + "\" would leave " + root;
      return false;
    }
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::path(root), ec);
  const fs::path full = fs::weakly_canonical(fs::path(root) / rel, ec);
  const auto b = base.string(), f = full.string();
  // A common prefix is not enough: with the base "/c/sprites", the path "/c/sprites2/a.svg" starts
  // the same way, but the character after the prefix is '2', not '/'. The size test comes first so
  // that this character exists; it also refuses the base directory itself.
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') {
    error = "\"" + relative + "\" resolves outside " + root;
    return false;
  }
  out = f;
  return true;
}

// The steps go from cheap to costly, and each guards the next: the name is checked before it
// becomes a path, the size is limited while reading, and the nesting is checked before parsing.
// `doc` is set only on success and `error` only on failure.
bool SceneLoader::Parse(const std::string& contentRoot, const std::string& name, json& doc, std::string& error) {
  if (!IsPlainName(name)) {
    error = "scene name \"" + name + "\" is not a plain name (letters, digits, '_', '-')";
    return false;
  }
  const std::string file = contentRoot + "/scenes/" + name + ".json";
  std::string text, why;
  if (!ReadInputFile(file, kMaxSceneFileBytes, text, why)) {
    error = file + ": cannot open the scene file: " + why;
    return false;
  }
  // nlohmann's reader recurses per level of nesting: bound the depth before it reads anything.
  if (!CheckJsonNesting(text, kMaxJsonDepth, why)) {
    error = file + ": " + why;
    return false;
  }
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {  // parse errors, and numbers too large for a double
    error = file + ": not valid JSON: " + e.what();
    return false;
  }
  return true;
}

namespace {

// What the readers of one Build call share. `scene` is borrowed from the unique_ptr in Build.
// `entities` also counts assets, so the three kinds draw on one limit, kMaxSceneEntities.
struct Ctx {
  std::string file;
  std::string contentRoot;
  Scene* scene = nullptr;
  std::vector<std::string> errors;
  size_t entities = 0;  // objects and components made so far

  // Errors after the twentieth are dropped, which keeps the report readable for a badly broken
  // file. The list is then still not empty, and that alone is what refuses the scene.
  void Error(const std::string& pointer, const std::string& what) {
    if (errors.size() < 20) errors.push_back(file + ": " + (pointer.empty() ? "/" : pointer) + ": " + what);
  }
};

std::string Kind(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "something else";
  }
}

// Adds one step to a JSON Pointer. The two characters with a meaning there are escaped, so the key
// "a/b~c" becomes "a~1b~0c". Going character by character keeps the '~' of an inserted "~1" from
// being escaped again.
std::string Ptr(const std::string& base, const std::string& key) {
  std::string k;
  for (char c : key) {
    if (c == '~')
      k += "~0";
    else if (c == '/')
      k += "~1";
    else
      k += c;
  }
  return base + "/" + k;
}
std::string Ptr(const std::string& base, size_t i) { return base + "/" + std::to_string(i); }

// Numbers are stored as float or int: a value that does not fit is an error, not infinity or a
// wrapped-around integer (4294967301 is not 5).
bool FitsFloat(const json& j) { return j.is_number() && std::fabs(j.get<double>()) <= FLT_MAX; }
// Unsigned values are tested first and as unsigned: 18446744073709551615 read as int64_t would be
// -1 and seem to fit. A number written with a fraction, such as 5.0, is not an integer to the JSON
// library and is refused.
bool FitsInt(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX);
  return j.is_number_integer() && j.get<int64_t>() >= INT32_MIN && j.get<int64_t>() <= INT32_MAX;
}

// Reads an array of `minN` to `maxN` numbers; `out` needs room for `maxN`. Entries past the
// array's end are left alone, so a caller that allows shorter arrays presets its defaults there.
// After a failure `out` may be partly overwritten, so it must not be used.
bool Floats(const json& j, size_t minN, size_t maxN, float* out, Ctx& ctx, const std::string& p, const char* what) {
  if (!j.is_array() || j.size() < minN || j.size() > maxN) {
    ctx.Error(p, std::string("expected ") + what + ", got " + Kind(j));
    return false;
  }
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) {
      ctx.Error(Ptr(p, i), "expected a number, got " + Kind(j[i]));
      return false;
    }
    if (!FitsFloat(j[i])) {
      ctx.Error(Ptr(p, i), "expected a number within the range of a float, got " + j[i].dump());
      return false;
    }
    out[i] = j[i].get<float>();
  }
  return true;
}

bool ParseColor(const json& j, Color& c, Ctx& ctx, const std::string& p) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    unsigned v = 0;
    // The length decides whether alpha is given: 7 characters for "#rrggbb", 9 with alpha. Without
    // it, ff is appended so that both forms unpack alike: "#ff8000" reads as 0xff8000, becomes
    // 0xff8000ff, and gives red 1, green 128/255, blue 0 and alpha 1.
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#' && std::sscanf(s.c_str() + 1, "%x", &v) == 1) {
      if (s.size() == 7) v = (v << 8) | 0xff;
      c = {((v >> 24) & 0xff) / 255.0f, ((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f};
      return true;
    }
    ctx.Error(p, "expected a colour as [r, g, b(, a)] or \"#rrggbb(aa)\", got \"" + s + "\"");
    return false;
  }
  // Alpha is preset to 1, so [r, g, b] is opaque. Values in an array are not limited to 0..1, as
  // those in the text form are by their two digits.
  float f[4] = {0, 0, 0, 1};
  if (!Floats(j, 3, 4, f, ctx, p, "a colour as [r, g, b(, a)]")) return false;
  c = {f[0], f[1], f[2], f[3]};
  return true;
}

// Reads a curve from a list of keys, or copies the curve asset of the given name. Only curves
// already in the scene's assets can be named, so a curve asset can refer to one that was read
// before it.
bool ParseCurve(const json& j, Curve& c, Ctx& ctx, const std::string& p) {
  if (j.is_string()) {
    for (auto& [n, curve] : ctx.scene->assets.curves)
      if (n == j.get<std::string>()) {
        c = curve;
        return true;
      }
    ctx.Error(p, "no curve asset named \"" + j.get<std::string>() + "\"");
    return false;
  }
  if (!j.is_array()) {
    ctx.Error(
        p, "expected a curve (an array of [time, value, inTangent, outTangent] keys or a curve name), got " + Kind(j));
    return false;
  }
  if (j.size() > kMaxListLength) {
    ctx.Error(p, "a curve of " + std::to_string(j.size()) + " keys; at most " + std::to_string(kMaxListLength) +
                     " are allowed");
    return false;
  }
  // Keys that the field had by default are dropped; the file's list replaces them rather than
  // adding to them.
  c.keys.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    float f[4] = {0, 0, 0, 0};
    if (!Floats(j[i], 2, 4, f, ctx, Ptr(p, i), "a key [time, value(, inTangent, outTangent)]")) return false;
    // Only a step back in time is refused. Two keys may share a time, so times 0, 1, 1, 2 are
    // accepted and 0, 2, 1 are not.
    if (!c.keys.empty() && f[0] < c.keys.back().time) {
      ctx.Error(Ptr(p, i), "curve keys must be in increasing time");
      return false;
    }
    c.keys.push_back({f[0], f[1], f[2], f[3]});
  }
  return true;
}

// Declared ahead because records and lists hold values of their own: ReadRecord and
// ReadNestedValue call back into it.
bool ReadValue(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p);

// Fills the fields that the JSON object names; a field that is left out keeps the value it already
// has. An unknown key is an error, so a misspelt field name does not go unnoticed.
bool ReadRecord(const TypeInfo& info, void* self, const json& j, Ctx& ctx, const std::string& p) {
  if (!j.is_object()) {
    ctx.Error(p, "expected an object (" + info.name + "), got " + Kind(j));
    return false;
  }
  bool ok = true;
  for (auto& [k, v] : j.items()) {
    const FieldDesc* f = info.FindField(k);
    if (!f) {
      ctx.Error(Ptr(p, k), "unknown field \"" + k + "\" of " + info.name);
      ok = false;
      continue;
    }
    // ReadValue stands to the left of && so that it also runs when an earlier field has failed;
    // the other way round, the first bad field would hide the errors of those after it.
    ok = ReadValue(*f->type, f->Address(self), v, ctx, Ptr(p, k)) && ok;
  }
  return ok;
}

// null and "" both give an empty name, which the readers of references take to mean that nothing
// is referred to. Any other value that is not a string is an error.
bool ReadName(const json& j, std::string& out, Ctx& ctx, const std::string& p, const char* what) {
  if (j.is_null()) {
    out.clear();
    return true;
  }
  if (!j.is_string()) {
    ctx.Error(p, std::string("expected ") + what + " (a string), got " + Kind(j));
    return false;
  }
  out = j.get<std::string>();
  return true;
}

// A boolean, a number, a string, a vector or a colour.
bool ReadPlainValue(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  // The casts rely on `type.kind` agreeing with the C++ type that `field` points to. On an error,
  // `return ctx.Error(...), false` records the message and returns false in one statement; a field
  // whose value is refused keeps its old value.
  switch (type.kind) {
    case ValueKind::Bool:
      if (!j.is_boolean()) return ctx.Error(p, "expected a boolean, got " + Kind(j)), false;
      *static_cast<bool*>(field) = j.get<bool>();
      return true;
    case ValueKind::Int:
      // The two tests give different messages: 2.5 is not an integer at all, while 4294967301 is
      // one that is out of range.
      if (!j.is_number_integer()) return ctx.Error(p, "expected an integer, got " + Kind(j)), false;
      if (!FitsInt(j))
        return ctx.Error(p, "expected an integer from -2147483648 to 2147483647, got " + j.dump()), false;
      *static_cast<int*>(field) = j.get<int>();
      return true;
    case ValueKind::Float:
      if (!j.is_number()) return ctx.Error(p, "expected a number, got " + Kind(j)), false;
      if (!FitsFloat(j)) return ctx.Error(p, "expected a number within the range of a float, got " + j.dump()), false;
      *static_cast<float*>(field) = j.get<float>();
      return true;
    case ValueKind::Double:
      // No test of the range is needed here: the parser has already refused numbers too large for
      // a double.
      if (!j.is_number()) return ctx.Error(p, "expected a number, got " + Kind(j)), false;
      *static_cast<double*>(field) = j.get<double>();
      return true;
    case ValueKind::String:
      if (!j.is_string()) return ctx.Error(p, "expected a string, got " + Kind(j)), false;
      // The limit counts bytes, not characters, and get_ref reads the length without copying a
      // text that may be refused.
      if (j.get_ref<const std::string&>().size() > kMaxStringBytes)
        return ctx.Error(p, "a text of " + std::to_string(j.get_ref<const std::string&>().size()) +
                                " bytes; at most " + std::to_string(kMaxStringBytes) + " are allowed"),
               false;
      *static_cast<std::string*>(field) = j.get<std::string>();
      return true;
    case ValueKind::Vec2: {
      float f[2];
      if (!Floats(j, 2, 2, f, ctx, p, "[x, y]")) return false;
      *static_cast<Vec2*>(field) = {f[0], f[1]};
      return true;
    }
    case ValueKind::Vec3: {
      float f[3];
      if (!Floats(j, 3, 3, f, ctx, p, "[x, y, z]")) return false;
      *static_cast<Vec3*>(field) = {f[0], f[1], f[2]};
      return true;
    }
    case ValueKind::Vec4: {
      float f[4];
      if (!Floats(j, 4, 4, f, ctx, p, "[x, y, z, w]")) return false;
      *static_cast<Vec4*>(field) = {f[0], f[1], f[2], f[3]};
      return true;
    }
    case ValueKind::Color:
      return ParseColor(j, *static_cast<Color*>(field), ctx, p);
    // ReadValue passes on only the kinds handled above; the other readers of this group end in the
    // same way.
    default:
      return false;
  }
}

// One name of an enumeration, or a list of them for a set of flags.
bool ReadEnumValue(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  switch (type.kind) {
    case ValueKind::Enum: {
      // Names are compared exactly, including case. The value is written through the description's
      // `set`, because the field's own enum type is not known here.
      const EnumDesc* e = type.enumDesc();
      if (j.is_string())
        for (auto& [n, v] : e->values)
          if (n == j.get<std::string>()) {
            e->set(field, v);
            return true;
          }
      // Reached for an unknown name as well as for a value that is not a string; the message lists
      // the names that would be accepted.
      std::string names;
      for (auto& [n, v] : e->values) names += (names.empty() ? "" : ", ") + n;
      ctx.Error(p, "expected one of " + names + " (" + std::string(e->typeName) + "), got " +
                       (j.is_string() ? "\"" + j.get<std::string>() + "\"" : Kind(j)));
      return false;
    }
    case ValueKind::Flags: {
      const EnumDesc* e = type.enumDesc();
      if (!j.is_array()) return ctx.Error(p, "expected a list of names, got " + Kind(j)), false;
      // Collected apart from the field and stored only once each name has been recognised, so a
      // faulty list leaves the field as it was. An empty list is valid and clears the flags.
      uint32_t bits = 0;
      for (size_t i = 0; i < j.size(); ++i) {
        bool found = false;
        if (j[i].is_string())
          for (auto& [n, v] : e->values)
            if (n == j[i].get<std::string>()) {
              // The enumeration's value is the position of the bit: names with the values 0 and 2
              // give 1 | 4 = 5. Such values must therefore lie between 0 and 31.
              bits |= 1u << v;
              found = true;
            }
        if (!found) return ctx.Error(Ptr(p, i), "not a value of " + std::string(e->typeName)), false;
      }
      static_cast<FlagSet<int>*>(field)->bits = bits;  // every FlagSet has the same layout
      return true;
    }
    default:
      return false;
  }
}

// The path of an object of this scene, or of the object that holds the component referred to.
bool ReadSceneReference(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  switch (type.kind) {
    case ValueKind::ObjectRef: {
      std::string path;
      if (!ReadName(j, path, ctx, p, "an object path")) return false;
      auto& ref = *static_cast<Ref<Object>*>(field);
      if (path.empty()) {
        ref = nullptr;
        return true;
      }
      // The path starts at a root, as in "root/child". The lookup works only because fields are
      // read in pass 2, when objects later in the file exist too.
      Object* o = ctx.scene->Find(path);
      if (!o) return ctx.Error(p, "no object at path \"" + path + "\" in this scene"), false;
      ref = o;
      return true;
    }
    case ValueKind::ComponentRef: {
      std::string path;
      if (!ReadName(j, path, ctx, p, "the path of an object")) return false;
      auto& ref = *static_cast<Ref<Component>*>(field);
      if (path.empty()) {
        ref = nullptr;
        return true;
      }
      // The field is written as a Ref<Component> whatever component type it declares, so looking
      // the component up by that declared type is what keeps one of another type out of it.
      const TypeInfo* target = &type.target();
      Object* o = ctx.scene->Find(path);
      if (!o) return ctx.Error(p, "no object at path \"" + path + "\" in this scene"), false;
      Component* c = o->FindComponent(*target);
      if (!c) return ctx.Error(p, "the object \"" + path + "\" has no " + target->name), false;
      ref = c;
      return true;
    }
    default:
      return false;
  }
}

// The name of one of the scene's assets: a material, a render texture, a sprite.
bool ReadAssetReference(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  switch (type.kind) {
    case ValueKind::Material: {
      std::string name;
      if (!ReadName(j, name, ctx, p, "a material name")) return false;
      auto& m = *static_cast<MaterialPtr*>(field);
      if (name.empty()) {
        m = nullptr;
        return true;
      }
      // A name that is not found leaves the field null and records an error.
      m = ctx.scene->assets.FindMaterial(name);
      if (!m) return ctx.Error(p, "no material asset named \"" + name + "\""), false;
      return true;
    }
    case ValueKind::Texture: {
      std::string name;
      if (!ReadName(j, name, ctx, p, "a render texture or sprite name")) return false;
      auto& t = *static_cast<TexturePtr*>(field);
      t = nullptr;
      if (name.empty()) return true;
      // Render textures are looked at first, and sprites only if none matched, so a render texture
      // wins when the two share a name.
      for (auto& rt : ctx.scene->assets.renderTextures)
        if (rt->Name() == name) t = rt;
      // A texture field may also show a sprite's image, as a material's texture property can.
      if (!t)
        for (auto& sp : ctx.scene->assets.sprites)
          if (sp->name == name) t = std::make_shared<SpriteTexture>(sp);
      if (!t) return ctx.Error(p, "no render texture or sprite asset named \"" + name + "\""), false;
      return true;
    }
    case ValueKind::RenderTexture: {
      std::string name;
      if (!ReadName(j, name, ctx, p, "a render texture name")) return false;
      auto& t = *static_cast<RenderTexturePtr*>(field);
      t = nullptr;
      if (name.empty()) return true;
      for (auto& rt : ctx.scene->assets.renderTextures)
        if (rt->Name() == name) t = rt;
      if (!t) return ctx.Error(p, "no render texture asset named \"" + name + "\""), false;
      return true;
    }
    case ValueKind::Sprite: {
      std::string name;
      if (!ReadName(j, name, ctx, p, "a sprite name")) return false;
      auto& s = *static_cast<SpritePtr*>(field);
      s = nullptr;
      if (name.empty()) return true;
      for (auto& sp : ctx.scene->assets.sprites)
        if (sp->name == name) s = sp;
      if (!s) return ctx.Error(p, "no sprite asset named \"" + name + "\""), false;
      return true;
    }
    default:
      return false;
  }
}

// The name of something of the audio engine's: an event, a parameter, a bank, a switch's group and value.
bool ReadSoundReference(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  // Only the form of a name is checked in this reader. It records no error for a name that the
  // audio engine might not know.
  switch (type.kind) {
    case ValueKind::SoundEvent: {
      std::string n;
      if (!ReadName(j, n, ctx, p, "a sound event name")) return false;
      *static_cast<SoundEventRef*>(field) = n.empty() ? SoundEventRef{} : SoundEventRef::Named(n);
      return true;
    }
    case ValueKind::Parameter: {
      std::string n;
      if (!ReadName(j, n, ctx, p, "a parameter name")) return false;
      *static_cast<ParameterRef*>(field) = n.empty() ? ParameterRef{} : ParameterRef::Named(n);
      return true;
    }
    case ValueKind::Bank: {
      std::string n;
      if (!ReadName(j, n, ctx, p, "a bank name")) return false;
      // An empty name means no bank, so it is let through before the test for a plain name, which
      // would refuse it.
      if (!n.empty() && !IsPlainName(n)) return ctx.Error(p, "bank name \"" + n + "\" is not a plain name"), false;
      *static_cast<BankRef*>(field) = n.empty() ? BankRef{} : BankRef::Named(n);
      return true;
    }
    case ValueKind::Switch: {
      auto& s = *static_cast<SwitchRef*>(field);
      if (j.is_null()) {
        s = {};
        return true;
      }
      // The keys are looked for before they are read, since operator[] on a const object must not
      // be given a missing key. The size of 2 then rules out any further keys.
      if (j.is_object() && j.contains("group") && j.contains("value") && j.size() == 2 && j["group"].is_string() &&
          j["value"].is_string()) {
        s = SwitchRef::Named(j["group"].get<std::string>(), j["value"].get<std::string>());
        return true;
      }
      ctx.Error(p, "expected a switch as {\"group\": ..., \"value\": ...}, got " + Kind(j));
      return false;
    }
    default:
      return false;
  }
}

// A curve, a list of values, a record or a shared record.
bool ReadNestedValue(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  switch (type.kind) {
    case ValueKind::Curve:
      return ParseCurve(j, *static_cast<Curve*>(field), ctx, p);
    case ValueKind::List: {
      if (!j.is_array()) return ctx.Error(p, "expected a list, got " + Kind(j)), false;
      // Comes before listResize, so an overlong list is refused before memory is set aside for its
      // elements.
      if (j.size() > kMaxListLength)
        return ctx.Error(p, "a list of " + std::to_string(j.size()) + " elements; at most " +
                                std::to_string(kMaxListLength) + " are allowed"),
               false;
      type.listResize(field, j.size());
      // As in ReadRecord, the remaining elements are read after one has failed, so that their
      // errors are reported too.
      bool ok = true;
      for (size_t i = 0; i < j.size(); ++i)
        ok = ReadValue(*type.element, type.listAt(field, i), j[i], ctx, Ptr(p, i)) && ok;
      return ok;
    }
    case ValueKind::Record:
      return ReadRecord(type.target(), field, j, ctx, p);
    case ValueKind::SharedRecord: {
      // Here null leaves the field as it is, unlike null for a name, which clears the reference.
      if (j.is_null()) return true;
      // The record has to be made first: sharedGet then gives the address that its fields are read
      // into.
      type.sharedMake(field);
      return ReadRecord(type.target(), type.sharedGet(field), j, ctx, p);
    }
    default:
      return false;
  }
}

// Sends a value to the reader for its group of kinds. A new ValueKind needs a case both here and
// in that reader: a kind that falls through returns false without recording an error, and Build
// goes by the recorded errors, not by this result.
bool ReadValue(const ValueType& type, void* field, const json& j, Ctx& ctx, const std::string& p) {
  switch (type.kind) {
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Double:
    case ValueKind::String:
    case ValueKind::Vec2:
    case ValueKind::Vec3:
    case ValueKind::Vec4:
    case ValueKind::Color:
      return ReadPlainValue(type, field, j, ctx, p);
    case ValueKind::Enum:
    case ValueKind::Flags:
      return ReadEnumValue(type, field, j, ctx, p);
    case ValueKind::ObjectRef:
    case ValueKind::ComponentRef:
      return ReadSceneReference(type, field, j, ctx, p);
    case ValueKind::Material:
    case ValueKind::Texture:
    case ValueKind::RenderTexture:
    case ValueKind::Sprite:
      return ReadAssetReference(type, field, j, ctx, p);
    case ValueKind::SoundEvent:
    case ValueKind::Parameter:
    case ValueKind::Bank:
    case ValueKind::Switch:
      return ReadSoundReference(type, field, j, ctx, p);
    case ValueKind::Curve:
    case ValueKind::List:
    case ValueKind::Record:
    case ValueKind::SharedRecord:
      return ReadNestedValue(type, field, j, ctx, p);
  }
  return false;
}

// The (empty) components of one object, to be filled in pass 2. False when the scene holds too many
// objects and components: reading stops there.
bool CreateComponents(const json& cl, Object* obj, Ctx& ctx, const std::string& cp,
                      std::vector<std::pair<Component*, std::pair<const json*, std::string>>>& toFill) {
  if (!cl.is_array()) {
    ctx.Error(cp, "expected a list of components, got " + Kind(cl));
    // True although the list is faulty: false is kept for the limit on entities, and the object's
    // children should still be read and checked.
    return true;
  }
  for (size_t c = 0; c < cl.size(); ++c) {
    const json& cj = cl[c];
    const std::string ccp = Ptr(cp, c);
    if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string()) {
      ctx.Error(ccp, "expected a component object with a \"type\"");
      continue;
    }
    const std::string tn = cj["type"].get<std::string>();
    const TypeInfo* t = TypeRegistry::Find(tn);
    // The registry also has to say that the type is a component and how to create one; a type
    // known for other uses, such as a record, is refused here.
    if (!t || !t->isComponent || !t->create) {
      ctx.Error(Ptr(ccp, "type"), "unknown component type \"" + tn + "\"");
      continue;
    }
    // Counted before the component is made, so the limit also bounds the memory that a scene file
    // can take up.
    if (++ctx.entities > kMaxSceneEntities) {
      ctx.Error(ccp, "more than " + std::to_string(kMaxSceneEntities) + " objects and components in one scene");
      return false;
    }
    Component* comp = obj->AddComponent(*t);
    if (!comp) continue;
    if (cj.contains("enabled")) {
      if (!cj["enabled"].is_boolean())
        ctx.Error(Ptr(ccp, "enabled"), "expected a boolean");
      else
        comp->SetEnabled(cj["enabled"].get<bool>());
    }
    // Keeps a pointer into the JSON document rather than a copy, so the document must stay alive
    // and unchanged until pass 2 is done. The path goes along for that pass's error messages.
    toFill.push_back({comp, {&cj, ccp}});
  }
  return true;
}

// Pass 1: objects and (empty) components.
// Recursion follows the file's nesting of children, so it is bounded: `depth` is the level of the
// objects in `list` (1 for the roots).
void CreateObjects(const json& list, Object* parent, Ctx& ctx, const std::string& p, int depth,
                   std::vector<std::pair<Component*, std::pair<const json*, std::string>>>& toFill) {
  if (!list.is_array()) {
    ctx.Error(p, "expected a list of objects, got " + Kind(list));
    return;
  }
  // An empty list one level too deep is let through, since it creates nothing and ends the
  // recursion by itself.
  if (depth > kMaxObjectDepth && !list.empty()) {
    ctx.Error(p, "objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels of \"children\"");
    return;
  }
  static const char* kObjectKeys[] = {"name",     "active", "layer",      "position",
                                      "rotation", "scale",  "components", "children"};
  for (size_t i = 0; i < list.size(); ++i) {
    const json& o = list[i];
    const std::string op = Ptr(p, i);
    if (!o.is_object()) {
      ctx.Error(op, "expected an object, got " + Kind(o));
      continue;
    }
    for (auto& [k, v] : o.items()) {
      bool known = false;
      for (const char* key : kObjectKeys) known = known || k == key;
      if (!known) ctx.Error(Ptr(op, k), "unknown key \"" + k + "\" of an object");
    }
    // Paths use '/' between names, so Scene::Find could never reach an object with one in its own
    // name. An object without a usable name is skipped together with its components and children.
    if (!o.contains("name") || !o["name"].is_string() || o["name"].get<std::string>().empty() ||
        o["name"].get<std::string>().find('/') != std::string::npos) {
      ctx.Error(Ptr(op, "name"), "every object needs a non-empty \"name\" without '/'");
      continue;
    }
    if (++ctx.entities > kMaxSceneEntities) {
      ctx.Error(op, "more than " + std::to_string(kMaxSceneEntities) + " objects and components in one scene");
      return;
    }
    // The object is created before its children and in the order of the file, which
    // ComponentPointer relies on to turn positions in the tree back into places in the file.
    Object* obj = ctx.scene->CreateObject(o["name"].get<std::string>(), parent);
    if (o.contains("active")) {
      if (!o["active"].is_boolean())
        ctx.Error(Ptr(op, "active"), "expected a boolean, got " + Kind(o["active"]));
      else
        obj->EngineSetActiveSelf(o["active"].get<bool>());
    }
    if (o.contains("layer")) {
      const json& l = o["layer"];
      // FitsInt comes first so that get<int>() is used only on an integer that fits; 4294967301
      // could otherwise pass as layer 5.
      if (!FitsInt(l) || l.get<int>() < 0 || l.get<int>() > 31)
        ctx.Error(Ptr(op, "layer"), "expected a layer number from 0 to 31");
      else
        obj->SetLayer(l.get<int>());
    }
    // Shared by the three reads below. Each setter runs only if its own read succeeded, so values
    // left over from another key are never applied.
    float f[3];
    if (o.contains("position") && Floats(o["position"], 3, 3, f, ctx, Ptr(op, "position"), "[x, y, z]"))
      obj->SetLocalPosition({f[0], f[1], f[2]});
    if (o.contains("rotation") &&
        Floats(o["rotation"], 3, 3, f, ctx, Ptr(op, "rotation"), "Euler angles [x, y, z] in degrees"))
      obj->SetLocalEulerAngles({f[0], f[1], f[2]});
    if (o.contains("scale") && Floats(o["scale"], 3, 3, f, ctx, Ptr(op, "scale"), "[x, y, z]"))
      obj->SetLocalScale({f[0], f[1], f[2]});
    // A false result means that the scene has too many entities, so the rest of this list is given
    // up. The tree stays incomplete, which does no harm: the recorded error already refuses the
    // scene.
    if (o.contains("components") && !CreateComponents(o["components"], obj, ctx, Ptr(op, "components"), toFill)) return;
    if (o.contains("children")) CreateObjects(o["children"], obj, ctx, Ptr(op, "children"), depth + 1, toFill);
  }
  // Parents that start inactive hide their subtree.
  if (!parent)
    for (Object* r : ctx.scene->Roots()) {
      struct Fix {
        static void Go(Object* o, bool parentActive) {
          // Goes from the top down, because an object is active in the hierarchy only if it and
          // all its ancestors are. An active child under an inactive root gets true && false on
          // the way and ends up inactive. Only the outermost call gets here, when the whole tree
          // has been made.
          o->EngineSetActiveInHierarchy(parentActive && o->ActiveSelf());
          for (Object* ch : o->Children()) Go(ch, o->ActiveInHierarchy());
        }
      };
      Fix::Go(r, true);
    }
}

// The keys an asset of its kind may have: any other is an error (the asset is still read).
void AllowOnlyKeys(const json& e, const std::string& ep, std::initializer_list<const char*> keys, Ctx& ctx) {
  for (auto& [ek, ev] : e.items()) {
    bool ok = false;
    for (const char* key : keys) ok = ok || ek == key;
    if (!ok) ctx.Error(Ptr(ep, ek), "unknown key \"" + ek + "\"");
  }
}

// A material's "properties": numbers, colours and the names of render textures or sprites.
void ReadMaterialProperties(const json& props, const std::string& ep, Material& m, Ctx& ctx) {
  auto& assets = ctx.scene->assets;
  if (!props.is_object()) {
    ctx.Error(Ptr(ep, "properties"), "expected an object of named values");
    return;
  }
  // The JSON type decides the kind of property: a number is a float, an array a colour, a string a
  // texture name. A colour must therefore be an array here; "#ff8000" would be looked up as a
  // texture.
  for (auto& [pk, pv] : props.items()) {
    const std::string pp = Ptr(Ptr(ep, "properties"), pk);
    if (pv.is_number()) {
      if (FitsFloat(pv))
        m.SetFloat(pk, pv.get<float>());
      else
        ctx.Error(pp, "expected a number within the range of a float, got " + pv.dump());
    } else if (pv.is_array()) {
      Color c;
      if (ParseColor(pv, c, ctx, pp)) m.SetColor(pk, c);
    } else if (pv.is_string()) {
      const std::string tn = pv.get<std::string>();
      TexturePtr t;
      for (auto& rt : assets.renderTextures)
        if (rt->Name() == tn) t = rt;
      for (auto& sp : assets.sprites)
        if (sp->name == tn) t = std::make_shared<SpriteTexture>(sp);
      if (!t)
        ctx.Error(pp, "no render texture or sprite asset named \"" + tn + "\"");
      else
        m.SetTexture(pk, t);
    } else {
      ctx.Error(pp, "expected a number, a colour or a texture name, got " + Kind(pv));
    }
  }
}

// Without a usable shader no material is added, so references to its name are reported as well. A
// faulty property does not stop the material from being added, which avoids such follow-on errors.
void ReadMaterialAsset(const json& e, const std::string& ep, const std::string& name, Ctx& ctx) {
  AllowOnlyKeys(e, ep, {"name", "shader", "properties"}, ctx);
  if (!e.contains("shader") || !e["shader"].is_string() || !IsPlainName(e["shader"].get<std::string>())) {
    ctx.Error(Ptr(ep, "shader"), "expected the plain name of a shader in shaders/");
    return;
  }
  auto m = std::make_shared<Material>(name, e["shader"].get<std::string>());
  if (e.contains("properties")) ReadMaterialProperties(e["properties"], ep, *m, ctx);
  ctx.scene->assets.materials.push_back(std::move(m));
}

void ReadCurveAsset(const json& e, const std::string& ep, const std::string& name, Ctx& ctx) {
  AllowOnlyKeys(e, ep, {"name", "keys"}, ctx);
  Curve c;
  // A curve without "keys" is added with none. One whose keys are faulty is not added at all.
  if (!e.contains("keys") || ParseCurve(e["keys"], c, ctx, Ptr(ep, "keys"))) ctx.scene->assets.curves.push_back({name, c});
}

void ReadSpriteAsset(const json& e, const std::string& ep, const std::string& name, Ctx& ctx) {
  AllowOnlyKeys(e, ep, {"name", "file", "pixelsPerUnit", "size", "pivot"}, ctx);
  auto s = std::make_shared<Sprite>();
  s->name = name;
  if (!e.contains("file") || !e["file"].is_string()) {
    ctx.Error(Ptr(ep, "file"), "expected the file of an SVG in sprites/");
    return;
  }
  std::string resolved, err;
  if (!ResolveInside(ctx.contentRoot + "/sprites", e["file"].get<std::string>(), resolved, err)) {
    ctx.Error(Ptr(ep, "file"), err);
    return;
  }
  // The path is kept as written, relative to sprites/; `resolved` served only to check where it
  // leads.
  s->file = e["file"].get<std::string>();
  if (e.contains("pixelsPerUnit")) {
    // The sign is tested after the conversion to float: 1e-60 is positive as a double but becomes
    // 0 as a float, and is refused. FitsFloat also turns away values that are not numbers, before
    // get<float>() is called on them.
    if (!FitsFloat(e["pixelsPerUnit"]) || !(e["pixelsPerUnit"].get<float>() > 0))
      ctx.Error(Ptr(ep, "pixelsPerUnit"), "expected a positive number");
    else
      s->pixelsPerUnit = e["pixelsPerUnit"].get<float>();
  }
  float f[2];
  if (e.contains("size") && Floats(e["size"], 2, 2, f, ctx, Ptr(ep, "size"), "[width, height] in pixels")) {
    // The sprite is rasterised at this size: it sizes an image in memory and a texture.
    for (int d = 0; d < 2; ++d)
      if (!(f[d] >= 1 && f[d] <= static_cast<float>(kMaxSpritePixels))) {
        // %g prints the value briefly, 0.5 as "0.5", where std::to_string would give "0.500000".
        char found[32];
        std::snprintf(found, sizeof found, "%g", static_cast<double>(f[d]));
        ctx.Error(Ptr(Ptr(ep, "size"), static_cast<size_t>(d)),
                  std::string("expected a ") + (d == 0 ? "width" : "height") + " from 1 to " +
                      std::to_string(kMaxSpritePixels) + " pixels, found " + found);
      }
    // Also stored when a side was out of range; the error recorded above keeps such a sprite from
    // being used.
    s->pixelSize = {f[0], f[1]};
  }
  if (e.contains("pivot") && Floats(e["pivot"], 2, 2, f, ctx, Ptr(ep, "pivot"), "[x, y] from 0 to 1"))
    s->pivot = {f[0], f[1]};
  ctx.scene->assets.sprites.push_back(std::move(s));
}

void ReadRenderTextureAsset(const json& e, const std::string& ep, const std::string& name, Ctx& ctx) {
  AllowOnlyKeys(e, ep, {"name", "width", "height", "depth"}, ctx);
  // A missing key gives the default without an error; a wrong value gives an error and then the
  // default, so the texture is still made and references to its name resolve.
  auto geti = [&](const char* key, int def) {
    if (!e.contains(key)) return def;
    const int64_t most = std::string_view(key) == "depth" ? 32 : kMaxRenderTexturePixels;
    // An unsigned value too large for int64_t, such as 18446744073709551615, comes out of get as
    // -1 and is caught by the test for negative numbers.
    if (!e[key].is_number_integer() || e[key].get<int64_t>() < 0 || e[key].get<int64_t>() > most) {
      ctx.Error(Ptr(ep, key), "expected an integer from 0 to " + std::to_string(most));
      return def;
    }
    return e[key].get<int>();
  };
  // Goes through Graphics, which supplies a plain texture when no render backend is set, so a
  // scene can be checked without a renderer.
  ctx.scene->assets.renderTextures.push_back(
      Graphics::CreateRenderTexture(geti("width", 256), geti("height", 256), geti("depth", 0), name));
}

void ReadAssets(const json& a, Ctx& ctx) {
  if (!a.is_object()) {
    ctx.Error("/assets", "expected an object, got " + Kind(a));
    return;
  }
  for (auto& [k, v] : a.items()) {
    const std::string p = Ptr("/assets", k);
    if (!v.is_array()) {
      ctx.Error(p, "expected a list, got " + Kind(v));
      continue;
    }
    for (size_t i = 0; i < v.size(); ++i) {
      const json& e = v[i];
      const std::string ep = Ptr(p, i);
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) {
        ctx.Error(ep, "expected an object with a \"name\"");
        continue;
      }
      // Assets count towards the same total as objects and components, so a file with many assets
      // leaves room for fewer objects.
      if (++ctx.entities > kMaxSceneEntities) {
        ctx.Error(ep,
                  "more than " + std::to_string(kMaxSceneEntities) + " assets, objects and components in one scene");
        return;
      }
      const std::string name = e["name"].get<std::string>();
      if (k == "materials") {
        ReadMaterialAsset(e, ep, name, ctx);
      } else if (k == "curves") {
        ReadCurveAsset(e, ep, name, ctx);
      } else if (k == "sprites") {
        ReadSpriteAsset(e, ep, name, ctx);
      } else if (k == "renderTextures") {
        ReadRenderTextureAsset(e, ep, name, ctx);
      } else {
        ctx.Error(p, "unknown asset kind \"" + k + "\" (materials, curves, sprites, renderTextures)");
        // Leaves the list after its first element, so an unknown kind is reported once and not for
        // each of its entries.
        break;
      }
    }
  }
}

void ReadRenderSettings(const json& r, Ctx& ctx) {
  if (!r.is_object()) {
    ctx.Error("/renderSettings", "expected an object, got " + Kind(r));
    return;
  }
  auto& rs = ctx.scene->renderSettings;
  for (auto& [k, v] : r.items()) {
    const std::string p = Ptr("/renderSettings", k);
    if (k == "skyMaterial") {
      // The assignment inside the condition is intended: the material is stored and tested in one
      // go, and a name that is not found leaves null and records an error. The assets must have
      // been read by now.
      if (!v.is_string() || !(rs.skyMaterial = ctx.scene->assets.FindMaterial(v.get<std::string>())))
        ctx.Error(p, "expected the name of a material asset");
    } else if (k == "ambientSkyColor") {
      ParseColor(v, rs.ambientSkyColor, ctx, p);
    } else if (k == "ambientEquatorColor") {
      ParseColor(v, rs.ambientEquatorColor, ctx, p);
    } else if (k == "ambientGroundColor") {
      ParseColor(v, rs.ambientGroundColor, ctx, p);
    } else {
      ctx.Error(p, "unknown render setting \"" + k + "\"");
    }
  }
}

}  // namespace

namespace {
// A static inside a function is created on first use, so a check can be added during the start-up
// of another source file, whatever order those run in.
std::vector<ContentCheck>& Checks() {
  static std::vector<ContentCheck> checks;
  return checks;
}
}  // namespace

// Returns the finished scene, owned by the caller, or null with `error` holding the messages, one
// per line. It does not add the scene to the runtime's loaded scenes. No TreeWalk may be running,
// since objects and components are added to a tree here.
std::unique_ptr<Scene> SceneLoader::Build(const json& doc, const std::string& name, const std::string& contentRoot,
                                          std::string& error) {
  Ctx ctx;
  ctx.file = contentRoot + "/scenes/" + name + ".json";
  ctx.contentRoot = contentRoot;
  auto scene = std::make_unique<Scene>(name);
  ctx.scene = scene.get();
  if (!doc.is_object()) {
    error = ctx.file + ": /: expected an object with \"objects\", got " + Kind(doc);
    return nullptr;
  }
  // "comment" is accepted and ignored, which gives authors a place for notes, as JSON has no
  // comments of its own.
  for (auto& [k, v] : doc.items())
    if (k != "assets" && k != "renderSettings" && k != "objects" && k != "comment")
      ctx.Error(Ptr("", k), "unknown top-level key \"" + k + "\" (assets, renderSettings, objects)");
  // The assets come first because the render settings and the component fields look them up by
  // name.
  if (doc.contains("assets")) ReadAssets(doc["assets"], ctx);
  if (doc.contains("renderSettings")) ReadRenderSettings(doc["renderSettings"], ctx);
  std::vector<std::pair<Component*, std::pair<const json*, std::string>>> toFill;
  if (!doc.contains("objects"))
    ctx.Error("/objects", "a scene needs a list of objects");
  else
    CreateObjects(doc["objects"], nullptr, ctx, "/objects", 1, toFill);
  // Pass 2: fields, now that every object and component exists for references to resolve.
  for (auto& [comp, src] : toFill) {
    const json& cj = *src.first;
    const TypeInfo& t = comp->Type();
    for (auto& [k, v] : cj.items()) {
      // Both keys were dealt with in pass 1 and are not fields of the component; looked up as
      // fields they could be reported as unknown.
      if (k == "type" || k == "enabled") continue;
      const FieldDesc* f = t.FindField(k);
      if (!f) {
        ctx.Error(Ptr(src.second, k), "unknown field \"" + k + "\" of " + t.name);
        continue;
      }
      // The result can be ignored: a failed read has recorded its error in `ctx`, and the list of
      // errors decides below.
      ReadValue(*f->type, f->Address(comp), v, ctx, Ptr(src.second, k));
    }
  }
  // The content checks (the preconditions game code relies on) refuse a scene like any other error.
  if (ctx.errors.empty())
    for (ContentCheck c : Checks()) c(*scene, ctx.file, ctx.errors);
  // Tested again because the content checks, which run only on a scene without errors so far, may
  // have added some. They write to the list directly, so the limit of twenty in Ctx::Error does
  // not apply to them.
  if (!ctx.errors.empty()) {
    error.clear();
    for (auto& e : ctx.errors) error += (error.empty() ? "" : "\n") + e;
    // The scene and all the objects made for it are destroyed on this return, so a caller never
    // gets a half-built one.
    return nullptr;
  }
  return scene;
}

// Checks run in the order they were added, in each Build from then on. They cannot be removed, and
// adding the same one twice runs it twice.
void AddContentCheck(ContentCheck check) { Checks().push_back(check); }

}  // namespace sky::engine
