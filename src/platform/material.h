#pragma once
// Materials: a shader (a GLSL file in content/shaders/) and a bag of named properties. The property
// names that game code writes ("_Blur", "_LerpVal", ...) are the shader's uniform names.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"

namespace sky {

/// A GPU texture owned by the engine. Game code only passes it around.
class Texture {
public:
  virtual ~Texture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  /// Name given by the scene data or the creator ("_LastFrame", "GlitchRT", ...), for logs and dumps.
  virtual const std::string& Name() const = 0;
};
using TexturePtr = std::shared_ptr<Texture>;

/// A render texture: a texture that cameras and full-screen passes draw into.
class RenderTexture : public Texture {
public:
  virtual int DepthBits() const = 0;
};
using RenderTexturePtr = std::shared_ptr<RenderTexture>;

/// One named property of a material.
struct MaterialProperty {
  enum class Kind : uint8_t { Float, Color, Vector, Texture };
  std::string name;
  Kind kind = Kind::Float;
  float value[4] = {0, 0, 0, 0};  // Float uses value[0]; Color is r,g,b,a; Vector is x,y,z,w
  TexturePtr texture;
};

/// A shader with its properties. Renderers own instances (see `Instantiate`), so changing one
/// renderer's material does not change another's. Setting a property allocates only the first time a
/// name is set; later writes reuse the slot.
class Material {
public:
  Material() = default;
  Material(std::string name, std::string shader) : name_(std::move(name)), shader_(std::move(shader)) {}

  const std::string& Name() const { return name_; }
  /// Shader file stem in content/shaders/ ("vhs" for vhs.glsl).
  const std::string& Shader() const { return shader_; }

  void SetFloat(std::string_view name, float v);
  void SetColor(std::string_view name, Color c);
  void SetVector(std::string_view name, Vec4 v);
  void SetTexture(std::string_view name, TexturePtr t);
  /// Texture scale (x, y) and offset (z, w) of a texture property, stored as "<name>_ST".
  void SetTextureScaleOffset(std::string_view name, Vec4 st);

  float GetFloat(std::string_view name, float fallback = 0) const;
  Color GetColor(std::string_view name, Color fallback = {}) const;
  Vec4 GetVector(std::string_view name, Vec4 fallback = {}) const;
  TexturePtr GetTexture(std::string_view name) const;
  bool HasProperty(std::string_view name) const { return Find(name) != nullptr; }

  const std::vector<MaterialProperty>& Properties() const { return props_; }
  /// Bumped on every write; renderers use it to skip re-uploading unchanged uniforms.
  uint64_t Version() const { return version_; }

  /// A copy that can be changed independently (a renderer's own instance).
  std::shared_ptr<Material> Instantiate() const { return std::make_shared<Material>(*this); }

private:
  const MaterialProperty* Find(std::string_view name) const;
  MaterialProperty& Slot(std::string_view name, MaterialProperty::Kind kind);

  std::string name_;
  std::string shader_;
  std::vector<MaterialProperty> props_;
  uint64_t version_ = 0;
};
using MaterialPtr = std::shared_ptr<Material>;

}  // namespace sky
