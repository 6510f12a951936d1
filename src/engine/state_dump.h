#pragma once
// The live-state dump: JSON lines, one per component, written from the type descriptions.
// {"frame": N, "t": <game clock>, "scene": ..., "object": <path>, "component": <type>, "fields": {...}}

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/component.h"

namespace sky::engine {

/// A field value as JSON: references as object paths (or null), colours and vectors as arrays,
/// enumerations by name, floats in the shortest form that reads back to the same float.
nlohmann::ordered_json ValueToJson(const ValueType& type, const void* field);
/// Every field of a component, base types' first.
nlohmann::ordered_json FieldsToJson(const TypeInfo& type, const void* self);
/// A float as the double with the same shortest decimal form ("0.3f" -> 0.3, not 0.30000001192...).
double ShortestDouble(float f);

class StateDump {
public:
  ~StateDump() { Close(); }
  /// Opens `path`; `every` frames between dumps (1: every frame); `onlyTypes` limits the types
  /// (a type also matches its subclasses). False when the file cannot be opened.
  bool Open(const std::string& path, int every, std::vector<std::string> onlyTypes);
  /// Closes the file. False when some record could not be written (see Problem()).
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  /// Why the dump failed ("" while it works): a write that fails stops the dump.
  const std::string& Problem() const { return problem_; }
  /// Call at the end of each frame; writes when the frame is due or `force` is set (the last frame).
  void EndOfFrame(bool force);

private:
  void Write();
  void Fail();
  FILE* file_ = nullptr;
  std::string path_, problem_;
  int every_ = 60;
  std::vector<std::string> only_;
  uint64_t lastFrame_ = UINT64_MAX;
};

}  // namespace sky::engine
