#include "engine/gfx/shader_es.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "engine/gfx/gl.h"

namespace sky::gfx {

namespace {
int Components(const std::string& type) {
  if (type == "vec2" || type == "ivec2") return 2;
  if (type == "vec3" || type == "ivec3") return 3;
  if (type == "vec4" || type == "ivec4") return 4;
  if (type == "mat4") return 16;
  return 1;
}
}  // namespace

std::string TakeUniformInitialisers(const std::string& source, std::vector<UniformInitialiser>& out) {
  // uniform TYPE NAME = VALUE; with VALUE a number, true/false, or TYPE(numbers).
  static const std::regex decl(R"(uniform\s+(?:(?:lowp|mediump|highp)\s+)?(\w+)\s+(\w+)\s*=\s*([^;]*);)");
  std::string result;
  result.reserve(source.size());
  auto begin = source.cbegin();
  for (std::sregex_iterator it(source.begin(), source.end(), decl), end; it != end; ++it) {
    const std::smatch& m = *it;
    const std::string type = m[1], name = m[2], value = m[3];
    UniformInitialiser u;
    u.name = name;
    u.integer = type == "int" || type == "bool" || type.rfind("ivec", 0) == 0;
    std::string inner = value;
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
      if (next == p) break;
      u.values.push_back(v);
      p = next;
    }
    const int n = Components(type);
    if (u.values.size() == 1 && n > 1 && n <= 4) {  // vecN(x): N copies of x
      const float x = u.values[0];  // by value: assign() may free the storage a reference would point into
      u.values.assign(static_cast<size_t>(n), x);
    }
    if (type == "mat4" && u.values.size() == 1) {  // mat4(x): x on the diagonal
      const float d = u.values[0];
      u.values.assign(16, 0.0f);
      for (int i = 0; i < 4; ++i) u.values[static_cast<size_t>(i * 5)] = d;
    }
    result.append(begin, m[0].first);
    result += "uniform " + type + " " + name + ";";
    const std::string whole = m[0];
    result.append(static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')), '\n');  // lines stay put
    begin = m[0].second;
    if (static_cast<int>(u.values.size()) == n) out.push_back(std::move(u));
  }
  result.append(begin, source.cend());
  return result;
}

void ApplyUniformInitialisers(unsigned program, const std::vector<UniformInitialiser>& initialisers) {
  for (const UniformInitialiser& u : initialisers) {
    const GLint at = glGetUniformLocation(program, u.name.c_str());
    if (at < 0) continue;
    const float* v = u.values.data();
    if (u.integer) {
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
      case 16: glUniformMatrix4fv(at, 1, GL_FALSE, v); break;
      default: break;
    }
  }
}

}  // namespace sky::gfx
