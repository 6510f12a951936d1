/*
 * Turns .glsl text into linked GL programs and moves each draw's uniform values to them in two
 * steps. Loading checks the source against nesting and statement limits, splits it into stages,
 * compiles and links, then Reflect lists the active uniforms with their default values. Record
 * looks up a value for each listed uniform and appends it to a word buffer while feeding a hash;
 * Apply later walks the same list and hands those words to GL. Both therefore depend on the order
 * of uniforms_ and on the uniform types agreeing. A load that fails still yields a Shader object,
 * with its message stored and logged, and the library caches it like the others.
 */
#include "engine/gfx/shader.h"

#include "engine/gfx/gl.h"
#include "engine/gfx/shader_es.h"

#include <cstring>

#include "engine/gfx/device.h"
#include "engine/gfx/gl_texture.h"
#include "engine/gfx/hash.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace sky::gfx {

namespace {

// Uniforms whose value comes from the draw call rather than from material properties. kNone sends
// a uniform to the property lookup in Record.
enum Builtin { kNone = 0, kViewProj, kModel, kMainTex, kMainTexelSize, kScreenParams };

// Used when a file has no vertex stage of its own: what sprites, meshes and full-screen passes need.
constexpr const char* kStandardVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 sky_ViewProj;
uniform mat4 sky_Model;
out vec2 vUv;
out vec4 vColor;
out vec3 vWorldPos;
out vec2 vScreenUv;
void main() {
  vec4 world = sky_Model * vec4(aPosition, 1.0);
  vWorldPos = world.xyz;
  vUv = aUv;
  vColor = aColor;
  gl_Position = sky_ViewProj * world;
  vScreenUv = gl_Position.xy / gl_Position.w * 0.5 + 0.5;
}
)";

// The match is exact, so any other name, even one starting with "sky_", is treated as a property
// and can be set by a material or the globals.
int BuiltinOf(std::string_view name) {
  if (name == "sky_ViewProj") return kViewProj;
  if (name == "sky_Model") return kModel;
  if (name == "sky_Source") return kMainTex;
  if (name == "sky_SourceTexel") return kMainTexelSize;
  if (name == "sky_Screen") return kScreenParams;
  return kNone;
}

std::string InfoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // GL's length counts the terminating NUL and is 0 when there is no log. Allocating at least one
  // character keeps data() usable, and the loop below strips the NUL and trailing newlines again.
  std::string text(static_cast<size_t>(length > 1 ? length : 1), '\0');
  if (program)
    glGetProgramInfoLog(object, length, nullptr, text.data());
  else
    glGetShaderInfoLog(object, length, nullptr, text.data());
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

// Returns 0 on failure with `error` filled in, and otherwise a shader object the caller must
// delete. The log is read before the object is deleted, since it goes away with it.
GLuint Compile(GLenum stage, const std::string& source, const std::string& label, std::string* error) {
  GLuint s = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    *error = "shader " + label + ": " + (stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
             " stage does not compile:\n" + InfoLog(s, false);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Whether the source stays within what the driver's compiler is trusted with: brackets nested at most
// Shader::kMaxNesting deep, at most Shader::kMaxTermsPerStatement operators between two of ; { }.
// Comments are skipped. False with `error` saying where.
bool WithinCompilerLimits(std::string_view source, std::string* error) {
  // `terms` counts single characters since the last ; { or }, so "a = vec2(b, c) * d;" has 2, and
  // "&&" or "++" counts twice. `statementLine` is the line of that last delimiter and is what the
  // message reports.
  int depth = 0, terms = 0, line = 1, statementLine = 1;
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    const char next = i + 1 < source.size() ? source[i + 1] : '\0';
    if (c == '\n') ++line;
    if (c == '/' && next == '/') {
      while (i < source.size() && source[i] != '\n') ++i;
      // The inner loop stops on the newline and the outer ++i steps over it, so the check at the
      // top of the loop never sees it and it must be counted here.
      if (i < source.size()) ++line;
      continue;
    }
    if (c == '/' && next == '*') {
      for (i += 2; i + 1 < source.size() && !(source[i] == '*' && source[i + 1] == '/'); ++i)
        if (source[i] == '\n') ++line;
      ++i;
      continue;
    }
    if (c == '(' || c == '[') {
      if (++depth > Shader::kMaxNesting) {
        *error = "line " + std::to_string(line) + ": brackets nest deeper than " +
                 std::to_string(Shader::kMaxNesting) + " levels";
        return false;
      }
    } else if ((c == ')' || c == ']') && depth > 0) {
      // Round and square brackets share one depth. A closing bracket with nothing open is ignored,
      // so the depth never drops below 0 and the limit stays the same for what follows.
      --depth;
    } else if (c == ';' || c == '{' || c == '}') {
      terms = 0;
      statementLine = line;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == ',' || c == '?' || c == '&' || c == '|') {
      if (++terms > Shader::kMaxTermsPerStatement) {
        *error = "line " + std::to_string(statementLine) + ": a statement of more than " +
                 std::to_string(Shader::kMaxTermsPerStatement) + " terms: split it into shorter ones";
        return false;
      }
    }
  }
  return true;
}

// Splits a file into shared text, vertex stage and fragment stage, each prefixed with the version and
// a #line directive so that the driver's messages give line numbers of the file itself.
bool Split(std::string_view source, std::string* vertex, std::string* fragment, std::string* error,
           bool* alphaFollowsSourceAndTint = nullptr) {
  if (!WithinCompilerLimits(source, error)) return false;
  std::string common, vert, frag;
  std::string* current = &common;
  int line = 0;
  bool sawFragment = false, sawVertex = false;
  size_t pos = 0;
  // The comparison is <= so that a last line without a newline, or the empty line after a final
  // newline, still goes through the loop once before the break at the end.
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string_view text = source.substr(pos, end - pos);
    ++line;
    if (text.rfind("#stage", 0) == 0) {
      std::string_view which = text.substr(6);
      while (!which.empty() && (which.front() == ' ' || which.front() == '\t')) which.remove_prefix(1);
      while (!which.empty() && (which.back() == ' ' || which.back() == '\r')) which.remove_suffix(1);
      if (which == "vertex") {
        current = &vert;
        sawVertex = true;
      } else if (which == "fragment") {
        current = &frag;
        sawFragment = true;
      } else {
        *error = "line " + std::to_string(line) + ": unknown stage '" + std::string(which) +
                 "' (expected \"#stage vertex\" or \"#stage fragment\")";
        return false;
      }
      *current += "#line " + std::to_string(line + 1) + " 0\n";
    } else if (text.rfind("#alpha", 0) == 0) {
      std::string_view what = text.substr(6);
      while (!what.empty() && (what.front() == ' ' || what.front() == '\t')) what.remove_prefix(1);
      while (!what.empty() && (what.back() == ' ' || what.back() == '\r')) what.remove_suffix(1);
      if (what != "source_times_tint") {
        *error = "line " + std::to_string(line) + ": unknown alpha '" + std::string(what) +
                 "' (expected \"#alpha source_times_tint\")";
        return false;
      }
      // ReadSource passes no pointer here because it only wants the stage texts.
      if (alphaFollowsSourceAndTint) *alphaFollowsSourceAndTint = true;
      // Every line adds at least a newline, so `common` is empty only at the first line and the
      // directive is written once.
      if (current == &common && common.empty()) common += "#line " + std::to_string(line) + " 0\n";
      *current += '\n';  // keeps the line numbers
    } else {
      if (current == &common && common.empty()) common += "#line " + std::to_string(line) + " 0\n";
      *current += text;
      *current += '\n';
    }
    if (end == source.size()) break;
    pos = end + 1;
  }
  // Only the fragment stage is required. Without a vertex stage the standard one is used, numbered
  // as source string 1 so that driver messages about it can be told from those about the file,
  // which is string 0.
  if (!sawFragment) {
    *error = "no \"#stage fragment\" section";
    return false;
  }
#ifdef __EMSCRIPTEN__
  const std::string header = kEsHeader;
#else
  // GLSL wants #version ahead of everything else, so it is put in front here and the #line
  // directives restore the file's own numbering.
  const std::string header = "#version 330 core\n";
#endif
  *vertex = header + common + (sawVertex ? vert : std::string("#line 1 1\n") + kStandardVertex);
  *fragment = header + common + frag;
  return true;
}

}  // namespace

// The first property of that name wins. Null means unset, which Record answers by trying the
// globals and then the shader's default.
const MaterialProperty* FindProperty(const Material& material, std::string_view name) {
  for (const auto& p : material.Properties())
    if (p.name == name) return &p;
  return nullptr;
}

namespace {
// Reads a shader file; false with the message of a failed Load.
bool ReadShaderFile(const std::string& path, std::string& text, std::string& error) {
  std::string why;
  if (ReadInputFile(path, Shader::kMaxFileBytes, text, why)) return true;
  error = "shader " + path + ": cannot read the file: " + why;
  return false;
}
}  // namespace

// Reads and splits without touching GL, so it needs no context. Split's messages carry only a line
// number, so the path is added here.
bool Shader::ReadSource(const std::string& path, std::string* vertex, std::string* fragment, std::string* error) {
  std::string text;
  if (!ReadShaderFile(path, text, *error)) return false;
  if (Split(text, vertex, fragment, error)) return true;
  *error = "shader " + path + ": " + *error;
  return false;
}

std::shared_ptr<Shader> Shader::Load(const std::string& path, std::string name) {
  std::string text, error;
  if (!ReadShaderFile(path, text, error)) {
    // Logged before the message is moved into the shader below.
    LogError(error);
    std::shared_ptr<Shader> s(new Shader());
    s->name_ = std::move(name);
    s->error_ = std::move(error);
    return s;
  }
  return FromSource(text, path, std::move(name));
}

// Never returns null: each failure path returns the shader without a program and with error_ set,
// so callers must check for that before drawing with it.
std::shared_ptr<Shader> Shader::FromSource(std::string_view source, const std::string& label, std::string name) {
  std::shared_ptr<Shader> shader(new Shader());
  shader->name_ = std::move(name);
  // Remembered so the destructor can tell whether the program belongs to the context that is
  // current then.
  shader->context_ = Device::CurrentContextId();
  std::string vertex, fragment, error;
  if (!Split(source, &vertex, &fragment, &error, &shader->alphaFollowsSourceAndTint_)) {
    shader->error_ = "shader " + label + ": " + error;
    LogError(shader->error_);
    return shader;
  }
#ifdef __EMSCRIPTEN__
  std::vector<UniformInitialiser> initialisers;
  // GLSL ES does not allow initialisers on uniforms, so they are taken out of both stages before
  // compiling, gathered in one list and set on the linked program below.
  vertex = TakeUniformInitialisers(vertex, initialisers);
  fragment = TakeUniformInitialisers(fragment, initialisers);
#endif
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex, label, &error);
  // The fragment stage is skipped when the vertex stage failed, so `error` keeps the first
  // message.
  GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragment, label, &error) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    shader->error_ = error;
    LogError(error);
    return shader;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Attribute bindings take effect only at link time, so they must come before glLinkProgram. They
  // cover vertex stages that use these names without a layout qualifier.
  glBindAttribLocation(program, 0, "aPosition");
  glBindAttribLocation(program, 1, "aUv");
  glBindAttribLocation(program, 2, "aColor");
  glLinkProgram(program);
  // The program keeps attached shaders alive; deleting them now means they are freed along with
  // it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    shader->error_ = "shader " + label + ": does not link:\n" + InfoLog(program, true);
    LogError(shader->error_);
    glDeleteProgram(program);
    return shader;
  }
  shader->program_ = program;
#ifdef __EMSCRIPTEN__
  // glUniform calls act on the program in use. This must also run before Reflect, which reads the
  // values back as the defaults.
  glUseProgram(program);
  ApplyUniformInitialisers(program, initialisers);
  glUseProgram(0);
#endif
  shader->Reflect();
  return shader;
}

Shader::~Shader() {
  // Program names belong to a context. After a context change the same number could name a
  // different program, so it is left alone.
  if (program_ && context_ == Device::CurrentContextId()) glDeleteProgram(program_);
}

void Shader::Reflect() {
  GLint count = 0, maxLength = 0;
  glGetProgramiv(program_, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(program_, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
  // The extra character keeps the buffer non-empty when the program has no active uniforms and the
  // maximum length is 0.
  std::string buffer(static_cast<size_t>(maxLength + 1), '\0');
  glUseProgram(program_);
  int nextUnit = 0;
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program_, static_cast<GLuint>(i), maxLength, &length, &size, &type, buffer.data());
    std::string name(buffer.data(), static_cast<size_t>(length));
    // GL reports an array under the name of its first element, so "weights[0]" becomes "weights".
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0) name.resize(name.size() - 3);
    Uniform u;
    u.location = glGetUniformLocation(program_, name.c_str());
    if (u.location < 0) continue;  // block members and the like: not material properties
    u.name = name;
    u.type = type;
    u.builtin = BuiltinOf(name);
    switch (type) {
      case GL_SAMPLER_2D:
        // Each sampler gets its own texture unit once, in listing order. Apply then only has to
        // bind textures to those units.
        u.unit = nextUnit++;
        glUniform1i(u.location, u.unit);
        break;
      case GL_INT:
      case GL_BOOL:
        // A fresh program still holds the initialisers from the source, or zero, so reading now
        // captures the default used when neither the material nor the globals set the property.
        glGetUniformiv(program_, u.location, &u.initialInt);
        break;
      case GL_FLOAT:
      case GL_FLOAT_VEC2:
      case GL_FLOAT_VEC3:
      case GL_FLOAT_VEC4:
      case GL_FLOAT_MAT4:
        glGetUniformfv(program_, u.location, u.initial);
        break;
      // Other types stay in the list for FindUniform, but the type switches in Record and Apply
      // pass over them. Supporting a new type means changing all three.
      default:
        break;
    }
    uniforms_.push_back(std::move(u));
  }
  glUseProgram(0);
}

// Returns an index into uniforms_, or -1 when the program has no active uniform of that name.
int Shader::FindUniform(std::string_view name) const {
  for (size_t i = 0; i < uniforms_.size(); ++i)
    if (uniforms_[i].name == name) return static_cast<int>(i);
  return -1;
}

namespace {
// Copies the bits instead of converting, so 1.0f becomes 0x3F800000 and Float gets back exactly
// the same value. The hash sees these bits too, so 0.0 and -0.0 count as different.
uint32_t Word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
int FloatCount(unsigned type) {
  switch (type) {
    case GL_FLOAT:
      return 1;
    case GL_FLOAT_VEC2:
      return 2;
    case GL_FLOAT_VEC3:
      return 3;
    case GL_FLOAT_VEC4:
      return 4;
    case GL_FLOAT_MAT4:
      return 16;
    default:
      return 0;
  }
}
}  // namespace

// Appends one run of words and returns its offset, which stays valid when the vector grows, unlike
// a pointer. Uniforms of type float, vec4 and sampler2D take 1 + 4 + 1 = 6 words. Draw values come
// first, then the material, the globals and the shader's default.
uint32_t Shader::Record(const Material* material, const Material& globals, const ShaderBuiltins& builtins,
                        UniformRecord& out) const {
  std::vector<uint32_t>& w = *out.words;
  const auto start = static_cast<uint32_t>(w.size());
  // The same values under another program must give another hash.
  out.hash->Add(program_);
  auto floats = [&](const float* v, int n) {
    for (int i = 0; i < n; ++i) {
      const uint32_t x = Word(v[i]);
      w.push_back(x);
      out.hash->Add(x);
    }
  };
  // The word is the GL name that Apply binds, while the hash takes the value from the identity
  // callback, or 0 without one. A texture whose contents changed under the same name can thus
  // still change the hash.
  auto texture = [&](const GlTextureHandle* t) {
    w.push_back(t ? t->GlId() : 0);
    out.hash->Add(t && out.identity ? out.identity(t, out.context) : 0);
  };
  static const Mat4 identity;
  for (const Uniform& u : uniforms_) {
    switch (u.builtin) {
      case kViewProj:
      case kModel: {
        const Mat4* m = u.builtin == kViewProj ? builtins.viewProj : builtins.model;
        floats((m ? m : &identity)->m, 16);
        continue;
      }
      case kMainTexelSize: {
        const float v[4] = {builtins.mainTexelSize.x, builtins.mainTexelSize.y, builtins.mainTexelSize.z,
                            builtins.mainTexelSize.w};
        floats(v, 4);
        continue;
      }
      case kScreenParams: {
        const float v[4] = {builtins.screenParams.x, builtins.screenParams.y, builtins.screenParams.z,
                            builtins.screenParams.w};
        floats(v, 4);
        continue;
      }
      case kMainTex:
        // The draw's texture wins only if it has a GL name; otherwise the property lookup below
        // decides.
        if (builtins.mainTexture && builtins.mainTexture->GlId()) {
          texture(builtins.mainTexture);
          continue;
        }
        break;  // no draw texture: the material's own "sky_Source", if any
      default:
        break;
    }
    const MaterialProperty* p = material ? FindProperty(*material, u.name) : nullptr;
    if (!p) p = FindProperty(globals, u.name);
    switch (u.type) {
      case GL_FLOAT:
      case GL_FLOAT_VEC2:
      case GL_FLOAT_VEC3:
      case GL_FLOAT_VEC4:
        floats(p ? p->value : u.initial, FloatCount(u.type));
        break;
      case GL_FLOAT_MAT4:  // no property holds a matrix
        floats(u.initial, 16);
        break;
      case GL_INT:
      case GL_BOOL: {
        // Properties hold floats, so the first component is truncated towards zero: 2.9 gives 2,
        // and 0.5 gives 0, which is false for a bool.
        const uint32_t x = static_cast<uint32_t>(p ? static_cast<int>(p->value[0]) : u.initialInt);
        w.push_back(x);
        out.hash->Add(x);
        break;
      }
      case GL_SAMPLER_2D: {
        const GlTextureHandle* t = p ? TextureHandle(p->texture.get()) : nullptr;
        if (t && !t->GlId()) t = nullptr;  // made without a GL context: as if unset
        // Shares ownership so the recorded GL name outlives a material that drops its texture. The
        // draw's own texture and the fallbacks are not held here, so the caller must keep those
        // alive.
        if (t && out.keepAlive) out.keepAlive->push_back(p->texture);
        // With nothing set, "sky_Source" falls back to the white texture and other samplers to the
        // clear one.
        texture(t ? t : u.builtin == kMainTex ? builtins.whiteTexture : builtins.clearTexture);
        break;
      }
      default:
        break;
    }
  }
  return start;
}

// `words` must point at a run that Record wrote for this same shader, because nothing in the words
// marks where a uniform starts. Leaves the program in use and its textures bound, ready for the
// draw call.
void Shader::Apply(const uint32_t* words) const {
  glUseProgram(program_);
  const uint32_t* v = words;
  float f[16];
  for (const Uniform& u : uniforms_) {
    switch (u.type) {
      case GL_FLOAT:
      case GL_FLOAT_VEC2:
      case GL_FLOAT_VEC3:
      case GL_FLOAT_VEC4:
      case GL_FLOAT_MAT4: {
        const int n = FloatCount(u.type);
        for (int i = 0; i < n; ++i) f[i] = Float(v[i]);
        v += n;
        if (u.type == GL_FLOAT)
          glUniform1f(u.location, f[0]);
        else if (u.type == GL_FLOAT_VEC2)
          glUniform2f(u.location, f[0], f[1]);
        else if (u.type == GL_FLOAT_VEC3)
          glUniform3f(u.location, f[0], f[1], f[2]);
        else if (u.type == GL_FLOAT_VEC4)
          glUniform4f(u.location, f[0], f[1], f[2], f[3]);
        else
          glUniformMatrix4fv(u.location, 1, GL_FALSE, f);
        break;
      }
      case GL_INT:
      case GL_BOOL:
        glUniform1i(u.location, static_cast<int>(*v++));
        break;
      case GL_SAMPLER_2D:
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u.unit));
        glBindTexture(GL_TEXTURE_2D, *v++);
        break;
      default:
        break;
    }
  }
  // Leaves unit 0 active, so later code that binds a texture without choosing a unit does not land
  // on the last sampler's.
  glActiveTexture(GL_TEXTURE0);
}

// Loads on first use, so "sprite" reads sprite.glsl in the library's directory. A shader that
// failed is cached as well: it is neither read nor logged again on later calls.
const ShaderPtr& ShaderLibrary::Get(std::string_view name) {
  auto it = shaders_.find(name);
  if (it != shaders_.end()) return it->second;
  std::string key(name);
  auto shader = Shader::Load(directory_ + "/" + key + ".glsl", key);
  return shaders_.emplace(std::move(key), std::move(shader)).first->second;
}

}  // namespace sky::gfx
