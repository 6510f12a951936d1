#pragma once
// Scene files: JSON in content/scenes/<name>.json, checked as they are read. Every error names the
// file, the JSON pointer and what was expected; a scene with any error is not loaded.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene.h"

namespace sky::engine {

// Limits of a scene file. Each one bounds something the file sizes: memory, a texture, the depth of
// the loader's recursion. Exceeding one is an error located like any other.
inline constexpr size_t kMaxSceneFileBytes = 16u << 20;
/// Levels of "children" below a root object (a root is level 1). The shipped scenes use 5.
inline constexpr int kMaxObjectDepth = 48;
/// Objects plus components in one scene. The shipped scenes hold fewer than 2,000.
inline constexpr size_t kMaxSceneEntities = 50000;
/// Elements of one list field, keys of one curve.
inline constexpr size_t kMaxListLength = 65536;
/// The longest text a scene may give a field (a label, a name): laid out and drawn, a label of
/// megabytes costs gigabytes.
inline constexpr size_t kMaxStringBytes = 16384;
/// Width and height of a sprite's raster, of a render texture.
inline constexpr int kMaxSpritePixels = 8192;
inline constexpr int kMaxRenderTexturePixels = 8192;

/// True when `name` is a plain scene or asset name (letters, digits, '_', '-', '.'; no path parts).
bool IsPlainName(const std::string& name);
/// Resolves `relative` inside `root`; false (and a message in `error`) when it would leave the root.
bool ResolveInside(const std::string& root, const std::string& relative, std::string& out, std::string& error);

class SceneLoader {
public:
  /// Reads and parses content/scenes/<name>.json. Safe to call off the main thread.
  static bool Parse(const std::string& contentRoot, const std::string& name, nlohmann::json& doc,
                    std::string& error);
  /// Builds the scene from a parsed document: every object, component, field and reference. On error
  /// returns null with the located message in `error`. Main thread (creates components).
  static std::unique_ptr<Scene> Build(const nlohmann::json& doc, const std::string& name,
                                      const std::string& contentRoot, std::string& error);
};

/// A check that game code or another engine part adds to `skyloop check` (for example list lengths
/// per instrument state). It receives each built scene and appends messages.
using ContentCheck = void (*)(const Scene& scene, const std::string& file, std::vector<std::string>& messages);
void AddContentCheck(ContentCheck check);

}  // namespace sky::engine
