#pragma once
// A mesh in GPU buffers: positions, texture coordinates and colours, drawn as indexed triangles.
// Vertices can be rewritten every frame; as long as the count does not grow, the GPU buffer is
// reused (no reallocation on either side).

#include <cstdint>
#include <span>
#include <vector>

#include "platform/math.h"

namespace sky::gfx {

/// The one vertex format of every shader: attribute 0 position, 1 uv, 2 colour (straight alpha).
struct Vertex {
  float x = 0, y = 0, z = 0;
  float u = 0, v = 0;
  float r = 1, g = 1, b = 1, a = 1;
};

/// Describes `Vertex` to the currently bound VAO for the currently bound GL_ARRAY_BUFFER.
void SetVertexLayout();

class GlMesh {
public:
  GlMesh();
  ~GlMesh();
  GlMesh(const GlMesh&) = delete;
  GlMesh& operator=(const GlMesh&) = delete;

  /// Replaces every vertex. `uvs` and `colors` are either empty ((0, 0) and white) or as long as
  /// `positions`. Allocates only when the vertex count grows beyond what was ever stored.
  void SetVertices(std::span<const Vec3> positions, std::span<const Vec2> uvs, std::span<const Color> colors);
  /// Replaces positions only, keeping uvs and colours; `positions` must have one entry per vertex
  /// (extra ones are ignored, missing ones keep their old position). Never allocates.
  void SetPositions(std::span<const Vec3> positions);
  /// Triangle list indices into the vertices.
  void SetIndices(std::span<const uint16_t> indices);

  /// The vertices as last set (CPU copy), so callers can read them back.
  const std::vector<Vertex>& Vertices() const { return vertices_; }

  /// Issues the draw call with whatever program is bound. For the renderer.
  void Draw() const;
  /// Changes whenever the vertices or indices change; never the same for two meshes.
  uint64_t ContentStamp() const { return stamp_; }

private:
  void Upload();
  void Changed();
  uint64_t stamp_ = 0;
  unsigned vao_ = 0, vbo_ = 0, ibo_ = 0;
  size_t vboCapacity_ = 0, iboCapacity_ = 0;
  int indexCount_ = 0;
  std::vector<Vertex> vertices_;
  uint64_t context_ = 0;
};

}  // namespace sky::gfx
