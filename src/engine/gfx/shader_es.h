#pragma once
// The browser build's shaders: the content's GLSL 3.30 sources as GLSL ES 3.00 (WebGL 2). ES has no
// uniform initialisers: they are taken out of the source and set on the program after it links, so
// that a uniform starts with the value its file gives it, as natively.
#include <string>
#include <vector>

namespace sky::gfx {

struct UniformInitialiser {
  std::string name;
  bool integer = false;       // int or bool
  std::vector<float> values;  // one per component (a vecN(x) gives N copies of x)
};

/// The version line and default precisions of GLSL ES 3.00.
inline constexpr const char* kEsHeader = "#version 300 es\nprecision highp float;\nprecision highp int;\n";

/// `source` without its uniform initialisers ("uniform vec4 _Color = vec4(1.0);" becomes
/// "uniform vec4 _Color;"), which are appended to `out`. Lines keep their numbers.
std::string TakeUniformInitialisers(const std::string& source, std::vector<UniformInitialiser>& out);

/// Sets each initialiser on `program` (which must be in use).
void ApplyUniformInitialisers(unsigned program, const std::vector<UniformInitialiser>& initialisers);

}  // namespace sky::gfx
