#pragma once
// The renderer behind `sky::Graphics` and `sky::SceneLighting`. With no renderer installed (logic-only
// runs and tests), render textures and captures are plain records of their size and passes do nothing.

#include <string>

#include "platform/material.h"
#include "platform/render.h"

namespace sky::engine {

class RenderBackend {
public:
  virtual ~RenderBackend() = default;
  virtual void FullScreenPass(Texture& source, RenderTexture* destination, Material* material) = 0;
  virtual RenderTexturePtr CreateRenderTexture(int width, int height, int depthBits, std::string name) = 0;
  virtual TexturePtr CaptureScreen() = 0;
};

/// Installs the renderer (null: none). The caller keeps it alive while installed.
void SetRenderBackend(RenderBackend* backend);
RenderBackend* GetRenderBackend();

/// A texture with a size and a name and no pixels, used when no renderer is installed.
class PlainRenderTexture : public RenderTexture {
public:
  PlainRenderTexture(int w, int h, int depth, std::string name) : w_(w), h_(h), depth_(depth), name_(std::move(name)) {}
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  const std::string& Name() const override { return name_; }
  int DepthBits() const override { return depth_; }

private:
  int w_, h_, depth_;
  std::string name_;
};

/// A material texture that names a sprite: the renderer draws the sprite's raster.
class SpriteTexture : public Texture {
public:
  explicit SpriteTexture(SpritePtr s) : sprite(std::move(s)) {}
  int Width() const override { return static_cast<int>(sprite->pixelSize.x); }
  int Height() const override { return static_cast<int>(sprite->pixelSize.y); }
  const std::string& Name() const override { return sprite->name; }
  SpritePtr sprite;
};

}  // namespace sky::engine
