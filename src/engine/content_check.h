#pragma once
// The engine's part of `skyloop check`: everything the runtime and the renderer load, run through the
// very functions the game loads it with, and the names that scenes give to the audio engine, for the
// audio engine's part of the check (app/content_check.cpp).

#include <functional>
#include <string>
#include <vector>

namespace sky::engine {

/// A name that a scene gives to the audio engine, and where: "<file>: <JSON pointer>".
struct AudioReference {
  enum class Kind { Bank, Event, Switch, Parameter };
  Kind kind = Kind::Event;
  std::string name;   ///< the switch group, for a switch
  std::string value;  ///< the switch value
  std::string where;
};

struct ContentReport {
  /// One line per problem, each the loader's own message: file, JSON pointer or line, what was
  /// expected, what was found.
  std::vector<std::string> problems;
  std::vector<AudioReference> audio;
};

/// Checks the content under `contentRoot`:
/// - every scene in scenes/, the menu first (the game starts with it, so a missing Menu.json is a
///   problem), through SceneLoader::Parse and Build, which run the game's scene checks;
/// - every scene that a scene makes the game load by name (sky::FindSceneReferences);
/// - every sprite a scene declares, read and rasterised at its size by the SVG cache's rasteriser,
///   within `maxTextureSize` pixels (the GPU's largest texture; 0: the cache's default);
/// - every shader file in shaders/, every shader a material names and those the renderer falls
///   back to: given to `compileShader` (which returns "" when the shader compiles and links, the
///   loader's message otherwise), or, without it (no GL context), only read and split into stages
///   (the caller says so).
/// Main thread; the runtime must be initialised on `contentRoot` (for the component types).
using ShaderCompile = std::function<std::string(const std::string& name)>;
ContentReport CheckContent(const std::string& contentRoot, int maxTextureSize, const ShaderCompile& compileShader);

/// The scene the game starts with when no other is asked for.
inline constexpr const char* kStartScene = "Menu";

}  // namespace sky::engine
