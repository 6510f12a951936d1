/*
 * Moves the starting values of GLSL uniforms out of the shader text and into GL calls.
 * TakeUniformInitialisers scans the source, has ReadDeclaration parse each candidate, writes back
 * a bare declaration and turns the value text into floats. ApplyUniformInitialisers later looks
 * the names up in the linked program and uploads those floats. The list of initialisers is the
 * only thing passed between the two steps, so it has to be kept until linking is done.
 */
#include "engine/gfx/shader_es.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "engine/gfx/gl.h"

namespace sky::gfx {

namespace {
// A type not listed counts as one component, which covers float, int and bool.
int Components(const std::string& type) {
  if (type == "vec2" || type == "ivec2") return 2;
  if (type == "vec3" || type == "ivec3") return 3;
  if (type == "vec4" || type == "ivec4") return 4;
  if (type == "mat4") return 16;
  return 1;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A declaration "uniform [PRECISION] TYPE NAME = VALUE;" starting at `at`, or false.
struct Declaration {
  std::string type, name, value;
  size_t end = 0;  // just past the ';'
};
// Moves the cursor `i` through the text and gives up at the first mismatch. `d` may then be half
// filled, so its contents count only when this returns true.
bool ReadDeclaration(std::string_view s, size_t at, Declaration& d) {
  size_t i = at + 7;  // "uniform"
  const auto spaces = [&](bool required) {
    const size_t from = i;
    while (i < s.size() && Space(s[i])) ++i;
    return !required || i > from;
  };
  const auto word = [&](std::string& out) {
    const size_t from = i;
    while (i < s.size() && WordChar(s[i])) ++i;
    out.assign(s.substr(from, i - from));
    return i > from;
  };
  if (!spaces(true) || !word(d.type) || !spaces(true)) return false;
  // A precision word was read as the type, so the real type is read over it: "lowp vec4" ends with
  // type "vec4", and the precision is not kept.
  if (d.type == "lowp" || d.type == "mediump" || d.type == "highp")
    if (!word(d.type) || !spaces(true)) return false;
  if (!word(d.name)) return false;
  spaces(false);
  // A uniform without an initialiser, or an array such as "name[4]", stops here and stays in the
  // source as it was written.
  if (i >= s.size() || s[i] != '=') return false;
  ++i;
  spaces(false);
  const size_t semicolon = s.find(';', i);
  if (semicolon == std::string_view::npos) return false;
  d.value.assign(s.substr(i, semicolon - i));
  d.end = semicolon + 1;
  return true;
}
}  // namespace

std::string TakeUniformInitialisers(const std::string& source, std::vector<UniformInitialiser>& out) {
  // uniform TYPE NAME = VALUE; with VALUE a number, true/false, or TYPE(numbers).
  std::string result;
  result.reserve(source.size());
  // Everything in `source` before this offset has already been written to `result` or replaced.
  size_t copied = 0;
  for (size_t at = source.find("uniform"); at != std::string::npos; at = source.find("uniform", at + 1)) {
    // Skips a match inside a declaration already consumed, and one that ends a longer word such as
    // "my_uniform".
    if (at < copied || (at > 0 && WordChar(source[at - 1]))) continue;
    Declaration d;
    if (!ReadDeclaration(source, at, d)) continue;
    const std::string type = d.type, name = d.name, value = d.value;
    UniformInitialiser u;
    u.name = name;
    u.integer = type == "int" || type == "bool" || type.rfind("ivec", 0) == 0;
    std::string inner = value;
    // The first "(" and the last ")" enclose the numbers: "vec2(1.0, 0.5)" leaves "1.0, 0.5". A
    // plain "0.5" has no brackets and is parsed whole.
    const size_t open = value.find('('), close = value.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      inner = value.substr(open + 1, close - open - 1);
    const char* p = inner.c_str();
    while (*p) {
      while (*p == ' ' || *p == ',' || *p == '\t') ++p;
      if (!*p) break;
      if (std::string(p).rfind("true", 0) == 0) {
        u.values.push_back(1);
        p += 4;
        continue;
      }
      if (std::string(p).rfind("false", 0) == 0) {
        u.values.push_back(0);
        p += 5;
        continue;
      }
      char* next = nullptr;
      const float v = std::strtof(p, &next);
      // No number could be read, so parsing stops instead of looping forever. In "1.0f" the 1 is
      // kept and the "f" ends the loop.
      if (next == p) break;
      u.values.push_back(v);
      p = next;
    }
    const int n = Components(type);
    // For a vec3, "vec3(0.5)" becomes 0.5, 0.5, 0.5. The upper limit of 4 leaves mat4 to the next
    // case.
    if (u.values.size() == 1 && n > 1 && n <= 4) {  // vecN(x): N copies of x
      const float x = u.values[0];  // by value: assign() may free the storage a reference would point into
      u.values.assign(static_cast<size_t>(n), x);
    }
    if (type == "mat4" && u.values.size() == 1) {  // mat4(x): x on the diagonal
      const float diagonal = u.values[0];
      u.values.assign(16, 0.0f);
      // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
      for (int i = 0; i < 4; ++i) u.values[static_cast<size_t>(i * 5)] = diagonal;
    }
    result.append(source, copied, at - copied);
    result += "uniform " + type + " " + name + ";";
    const auto whole = std::string_view(source).substr(at, d.end - at);
    // A declaration spread over three lines holds two line breaks, so two are added after the
    // shortened one.
    result.append(static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')), '\n');  // lines stay put
    copied = d.end;
    // Only a complete list is passed on, so the upload switches see 1, 2, 3, 4 or 16 values.
    if (static_cast<int>(u.values.size()) == n) out.push_back(std::move(u));
  }
  result.append(source, copied, std::string::npos);
  return result;
}

// glUniform calls write to the program in use, whatever `program` says, so the two must be the
// same.
void ApplyUniformInitialisers(unsigned program, const std::vector<UniformInitialiser>& initialisers) {
  for (const UniformInitialiser& u : initialisers) {
    const GLint at = glGetUniformLocation(program, u.name.c_str());
    // GL gives -1 for a name that is not an active uniform, for instance one the linker dropped as
    // unused.
    if (at < 0) continue;
    const float* v = u.values.data();
    if (u.integer) {
      // The values were parsed as floats, but int and bool uniforms take the integer calls; true
      // arrives here as 1.
      std::vector<GLint> iv(u.values.begin(), u.values.end());
      switch (iv.size()) {
        case 1: glUniform1iv(at, 1, iv.data()); break;
        case 2: glUniform2iv(at, 1, iv.data()); break;
        case 3: glUniform3iv(at, 1, iv.data()); break;
        case 4: glUniform4iv(at, 1, iv.data()); break;
        default: break;
      }
      continue;
    }
    switch (u.values.size()) {
      case 1: glUniform1fv(at, 1, v); break;
      case 2: glUniform2fv(at, 1, v); break;
      case 3: glUniform3fv(at, 1, v); break;
      case 4: glUniform4fv(at, 1, v); break;
      // GLSL lists matrix values column by column, the order GL expects when it is told not to
      // transpose.
      case 16: glUniformMatrix4fv(at, 1, GL_FALSE, v); break;
      default: break;
    }
  }
}

}  // namespace sky::gfx
