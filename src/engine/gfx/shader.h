#pragma once
// GLSL programs loaded from content/shaders/<name>.glsl. The file format is documented at the top of
// content/shaders/sprite.glsl. A program's active uniforms are the material properties it reads:
// binding a material uploads each property whose name matches a uniform; uniforms the material does
// not set fall back to the renderer's global properties ("sky_Time", ambient colours, ...) and then to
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

class GlTextureHandle;
class Hasher;

/// Values the renderer supplies itself rather than reading them from a material.
struct ShaderBuiltins {
  const Mat4* viewProj = nullptr;                 ///< "sky_ViewProj"
  const Mat4* model = nullptr;                    ///< "sky_Model"
  const GlTextureHandle* mainTexture = nullptr;   ///< "sky_Source", when set (else the material's, else white)
  Vec4 mainTexelSize;                             ///< "sky_SourceTexel": (1/w, 1/h, w, h) of the main texture
  Vec4 screenParams;                              ///< "sky_Screen": (w, h, 1/w, 1/h) of the render target
  const GlTextureHandle* whiteTexture = nullptr;  ///< "sky_Source" when neither the draw nor the material gives one
  const GlTextureHandle* clearTexture = nullptr;  ///< transparent black: every other sampler nobody set
};

/// Where `Shader::Record` puts the values it resolves.
struct UniformRecord {
  std::vector<uint32_t>* words = nullptr;  ///< the values, appended (floats and ints as 32-bit words, GL texture names)
  Hasher* hash = nullptr;                  ///< receives the values, and each texture's identity instead of its name
  std::vector<TexturePtr>* keepAlive = nullptr;  ///< material textures sampled, held until the draw is done
  /// The identity of a sampled texture for `hash`.
  uint64_t (*identity)(const GlTextureHandle* texture, void* context) = nullptr;
  void* context = nullptr;
};

class Shader {
public:
  struct Uniform {
    std::string name;
    int location = -1;
    unsigned type = 0;  ///< GL type enum (GL_FLOAT, GL_FLOAT_VEC4, GL_SAMPLER_2D, ...)
    int unit = -1;      ///< texture unit for samplers
    int builtin = 0;    ///< non-zero for the renderer-supplied names above
    float initial[16] = {};
    int initialInt = 0;
  };

  /// Largest shader file read, in bytes.
  static constexpr size_t kMaxFileBytes = 64u << 10;  // the shipped shaders are under 3 kB
  /// Bounds on one statement that the GL driver's compiler is trusted with: a driver recurses into
  /// an expression, and one of 20,000 terms crashes it (in `skyloop check` too).
  static constexpr int kMaxNesting = 32;
  static constexpr int kMaxTermsPerStatement = 1000;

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
  /// Whether the file says "#alpha source_times_tint": the fragment's alpha is sky_Source's alpha
  /// times vColor.a and _Color.a, and where that product is 0 the fragment is transparent black. The
  /// renderer then leaves out sprites whose colour's alpha is 0 and draws those whose texture and
  /// colour are fully opaque without blending (the same pixels either way).
  bool AlphaFollowsSourceAndTint() const { return alphaFollowsSourceAndTint_; }
  const std::vector<Uniform>& Uniforms() const { return uniforms_; }
  /// Index into Uniforms() or -1.
  int FindUniform(std::string_view name) const;

  /// Resolves every uniform, from `material` (may be null), then `globals`, then the source's initial
  /// values, and appends them to `out` (for `Apply` later, after the material may have changed).
  /// Returns where they start in `*out.words`. Allocates only when the vectors grow. Must not be
  /// called on an invalid shader.
  uint32_t Record(const Material* material, const Material& globals, const ShaderBuiltins& builtins,
                  UniformRecord& out) const;
  /// Makes the program current, uploads the values `Record` wrote at `words` and binds the textures
  /// to their units.
  void Apply(const uint32_t* words) const;

private:
  Shader() = default;
  void Reflect();
  unsigned program_ = 0;
  std::string name_;
  std::string error_;
  bool alphaFollowsSourceAndTint_ = false;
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

private:
  std::string directory_;
  std::map<std::string, ShaderPtr, std::less<>> shaders_;
};

/// The property of `material` called `name`, or null. Linear in the number of properties.
const MaterialProperty* FindProperty(const Material& material, std::string_view name);

}  // namespace sky::gfx
