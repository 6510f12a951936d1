/*
 * Keeps a material's values as a list of named properties, searched from the front. Setters go
 * through Slot, which finds or adds the entry, sets its kind and raises the version; getters go
 * through Find and return the fallback, or null for a texture, when the name is absent.
 */
#include "platform/material.h"

namespace sky {

const MaterialProperty* Material::Find(std::string_view name) const {
  for (const auto& p : props_)
    if (p.name == name) return &p;
  return nullptr;
}

MaterialProperty& Material::Slot(std::string_view name, MaterialProperty::Kind kind) {
  // Raised on every set, even when the value stays the same.
  ++version_;
  for (auto& p : props_)
    if (p.name == name) {
      // Only the kind changes here. SetFloat then writes just value[0], so a former colour keeps
      // its other three components.
      p.kind = kind;
      return p;
    }
  auto& p = props_.emplace_back();
  p.name = std::string(name);
  p.kind = kind;
  return p;
}

void Material::SetFloat(std::string_view name, float v) {
  auto& p = Slot(name, MaterialProperty::Kind::Float);
  p.value[0] = v;
}

void Material::SetColor(std::string_view name, Color c) {
  auto& p = Slot(name, MaterialProperty::Kind::Color);
  p.value[0] = c.r, p.value[1] = c.g, p.value[2] = c.b, p.value[3] = c.a;
}

void Material::SetVector(std::string_view name, Vec4 v) {
  auto& p = Slot(name, MaterialProperty::Kind::Vector);
  p.value[0] = v.x, p.value[1] = v.y, p.value[2] = v.z, p.value[3] = v.w;
}

void Material::SetTexture(std::string_view name, TexturePtr t) {
  auto& p = Slot(name, MaterialProperty::Kind::Texture);
  p.texture = std::move(t);
}

void Material::SetTextureScaleOffset(std::string_view name, Vec4 st) {
  std::string key(name);
  // The name "Main" is stored as the vector "Main_ST", so GetVector must be given the full key.
  key += "_ST";
  SetVector(key, st);
}

float Material::GetFloat(std::string_view name, float fallback) const {
  const auto* p = Find(name);
  // The kind is not checked: for a colour this returns its red component.
  return p ? p->value[0] : fallback;
}

Color Material::GetColor(std::string_view name, Color fallback) const {
  const auto* p = Find(name);
  return p ? Color{p->value[0], p->value[1], p->value[2], p->value[3]} : fallback;
}

Vec4 Material::GetVector(std::string_view name, Vec4 fallback) const {
  const auto* p = Find(name);
  return p ? Vec4{p->value[0], p->value[1], p->value[2], p->value[3]} : fallback;
}

TexturePtr Material::GetTexture(std::string_view name) const {
  const auto* p = Find(name);
  return p ? p->texture : nullptr;
}

}  // namespace sky
