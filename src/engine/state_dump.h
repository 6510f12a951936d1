#pragma once
// The live-state dump: JSON lines written at the end of a frame. One line per component, written from
// the type descriptions:
//   {"frame": N, "t": <game clock>, "scene": ..., "object": <path>, "component": <type>, "fields": {...}}
// and, besides, lines of engine state that no component field holds, each with a "record" kind: the
// scene's sky and ambient light, objects (active flags, layer, transform), materials (every property),
// particle systems, animation controllers and mesh vertices. docs/dump-format.md lists every record
// and field; those names are stable.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/component.h"
#include "platform/material.h"

namespace sky {
class Scene;
}

namespace sky::engine {

/// A field value as JSON: references as object paths (or null), colours and vectors as arrays,
/// enumerations by name, floats in the shortest form that reads back to the same float.
nlohmann::ordered_json ValueToJson(const ValueType& type, const void* field);
/// Every field of a component, base types' first.
nlohmann::ordered_json FieldsToJson(const TypeInfo& type, const void* self);
/// A float as the double with the same shortest decimal form ("0.3f" -> 0.3, not 0.30000001192...).
double ShortestDouble(float f);
/// Every property of a material by name: floats as numbers, colours and vectors as four numbers,
/// textures by name (null when unset).
nlohmann::ordered_json MaterialPropertiesToJson(const Material& material);

/// Calls `found` with every material that a component's fields hold (directly, in lists or in
/// records), in field order; a material held twice is found twice.
void ForEachMaterialOf(Component& component, const std::function<void(Material&)>& found);

/// The kinds of dump lines. A component line is the only kind without a "record" key.
enum class DumpRecord : uint32_t {
  Component = 1u << 0,  // "component" in --dump-only: every component line
  Scene = 1u << 1,      // "scene"
  Object = 1u << 2,     // "object"
  Material = 1u << 3,   // "material"
  Particles = 1u << 4,  // "particles"
  Animator = 1u << 5,   // "animator"
  Mesh = 1u << 6,       // "mesh"
};
/// The record kind named `name` ("object", "material", ...), or 0.
uint32_t DumpRecordNamed(std::string_view name);
/// What a dump holds when no kinds or types are asked for: everything but mesh vertices, which are
/// large and change every frame where a wave moves them.
constexpr uint32_t kDefaultDumpRecords = ~static_cast<uint32_t>(DumpRecord::Mesh);

class StateDump {
public:
  ~StateDump() { Close(); }
  /// Opens `path`; `every` frames between dumps (1: every frame). `only` limits what is written:
  /// record kinds by their name ("object", "material", "particles", "animator", "mesh", "scene",
  /// "component") and component types by their type name (a type also matches its subclasses; naming
  /// one writes those component lines only). Empty: every component line and every record kind but
  /// "mesh". A name that is neither is reported with a warning. False when the file cannot be opened.
  bool Open(const std::string& path, int every, std::vector<std::string> only);
  /// Closes the file. False when some line could not be written (see Problem()).
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  /// Why the dump failed ("" while it works): a write that fails stops the dump.
  const std::string& Problem() const { return problem_; }
  /// Call at the end of each frame; writes when the frame is due or `force` is set (the last frame).
  void EndOfFrame(bool force);

private:
  using HeldMaterials = std::vector<std::pair<Material*, const Object*>>;
  void Write();
  void WriteObject(Object* o, const Scene& s, HeldMaterials& held);
  void WriteMaterial(const Scene& s, const Material& m, const Object* holder, std::vector<const Material*>& written);
  bool Wants(DumpRecord r) const { return (records_ & static_cast<uint32_t>(r)) != 0; }
  bool WantsComponent(const TypeInfo& type) const;
  void Emit(nlohmann::ordered_json& j);

  FILE* file_ = nullptr;
  std::string path_, problem_;
  bool failed_ = false;
  int failedErrno_ = 0;  // why the first record could not be written
  int every_ = 60;
  uint32_t records_ = kDefaultDumpRecords;
  std::vector<const TypeInfo*> types_;  // component types asked for; empty: all (when Component is on)
  uint64_t lastFrame_ = UINT64_MAX;
  std::string line_;
};

}  // namespace sky::engine
