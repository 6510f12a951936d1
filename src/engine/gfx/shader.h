#pragma once
// GLSL programs loaded from content/shaders/<name>.glsl. The file format is documented at the top of
// content/shaders/sprite.glsl. A program's active uniforms are the material properties it reads:
// binding a material uploads each property whose name matches a uniform; uniforms the material does
// not set fall back to the renderer's global properties ("_Time", ambient colours, ...) and then to
// the initial value written in the shader source, so two materials sharing a shader never leak
// values into each other.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/material.h"
#include "platform/math.h"

namespace sky::gfx {

/// Values the renderer supplies itself rather than reading them from a material.
struct ShaderBuiltins {
  const Mat4* viewProj = nullptr;  ///< "_ViewProj"
  const Mat4* model = nullptr;     ///< "_Model"
  unsigned mainTexture = 0;        ///< "_MainTex", when non-zero (else the material's, else white)
  Vec4 mainTexelSize;              ///< "_MainTex_TexelSize": (1/w, 1/h, w, h) of the main texture
  Vec4 screenParams;               ///< "_ScreenParams": (w, h, 1/w, 1/h) of the render target
  unsigned whiteTexture = 0;       ///< "_MainTex" when neither the draw nor the material gives one
  unsigned clearTexture = 0;       ///< transparent black: every other sampler nobody set
};

class Shader {
public:
  struct Uniform {
    std::string name;
    int location = -1;
    unsigned type = 0;   ///< GL type enum (GL_FLOAT, GL_FLOAT_VEC4, GL_SAMPLER_2D, ...)
    int unit = -1;       ///< texture unit for samplers
    int builtin = 0;     ///< non-zero for the renderer-supplied names above
    float initial[16] = {};
    int initialInt = 0;
  };

  /// Largest shader file read, in bytes.
  static constexpr size_t kMaxFileBytes = 1u << 20;

  /// Compiles and links the file at `path`. Never fails loudly: a missing file or a compile or link
  /// error is reported through LogError with the path and the driver's log, and the returned shader
  /// is invalid (it draws nothing; `Error()` says why).
  static std::shared_ptr<Shader> Load(const std::string& path, std::string name);
  /// The same from source text; `label` stands for the path in messages.
  static std::shared_ptr<Shader> FromSource(std::string_view source, const std::string& label, std::string name);
  /// The part of Load that needs no GL context: reads the file (a regular file of at most
  /// kMaxFileBytes, opened so that a FIFO cannot block) and splits it into its stages. False with
  /// `error` set to the message Load would log.
  static bool ReadSource(const std::string& path, std::string* vertex, std::string* fragment, std::string* error);
  ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  bool Valid() const { return program_ != 0; }
  /// Why the shader is not valid (what was logged); empty when it is.
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  unsigned Program() const { return program_; }

  /// Makes the program current and uploads every uniform from `material` (may be null), then
  /// `globals`, then the source's initial values; binds textures to their units. Allocates nothing.
  /// Must not be called on an invalid shader.
  void Bind(const Material* material, const Material& globals, const ShaderBuiltins& builtins) const;

private:
  Shader() = default;
  void Reflect();
  unsigned program_ = 0;
  std::string name_;
  std::string error_;
  std::vector<Uniform> uniforms_;
  uint64_t context_ = 0;
};
using ShaderPtr = std::shared_ptr<Shader>;

/// Loads each shader once, by file stem, from a folder. A failed shader is remembered too, so its
/// error is logged once, not every frame.
class ShaderLibrary {
public:
  /// `directory`: the folder holding <name>.glsl files (content/shaders).
  explicit ShaderLibrary(std::string directory) : directory_(std::move(directory)) {}
  /// Never null; check Valid(). Lookups of a loaded name allocate nothing.
  const ShaderPtr& Get(std::string_view name);
  const std::string& Directory() const { return directory_; }

private:
  std::string directory_;
  std::map<std::string, ShaderPtr, std::less<>> shaders_;
};

/// The property of `material` called `name`, or null. Linear in the number of properties.
const MaterialProperty* FindProperty(const Material& material, std::string_view name);

}  // namespace sky::gfx
