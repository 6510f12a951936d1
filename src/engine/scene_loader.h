#pragma once
// Scene files: JSON in content/scenes/<name>.json, checked as they are read. Every error names the
// file, the JSON pointer and what was expected; a scene with any error is not loaded.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene.h"

namespace sky::engine {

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
  /// Runs Parse and Build for every scene in contentRoot/scenes, then the content checks of the game;
  /// returns the messages (empty when all is well).
  static std::vector<std::string> CheckContent(const std::string& contentRoot);
};

/// A check that game code or another engine part adds to `skyloop check` (for example list lengths
/// per instrument state). It receives each built scene and appends messages.
using ContentCheck = void (*)(const Scene& scene, const std::string& file, std::vector<std::string>& messages);
void AddContentCheck(ContentCheck check);

}  // namespace sky::engine
