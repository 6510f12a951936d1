/*
 * Keeps vertices in a CPU array and copies the whole array to a GL buffer after each change, while
 * indices go straight to their own buffer with only their count kept. The constructor records the
 * vertex layout and index buffer in a vertex array object, so drawing binds just that object. Both
 * buffers grow but never shrink, and each change takes a new stamp from one counter shared by all
 * meshes.
 */
#include "engine/gfx/gl_mesh.h"

#include "engine/gfx/gl.h"

#include <cstddef>

#include "engine/gfx/device.h"

namespace sky::gfx {

void SetVertexLayout() {
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, u)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, r)));
}

void GlMesh::Changed() {
  // Counting before use makes the first stamp 1, so 0 is never handed out.
  static uint64_t next = 0;  // main thread only
  stamp_ = ++next;
}

GlMesh::GlMesh() : context_(Device::CurrentContextId()) {
  Changed();
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ibo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  SetVertexLayout();
  // The index buffer binding is part of the vertex array's state, so it is made while `vao_` is
  // bound and not undone before `vao_` is released.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

GlMesh::~GlMesh() {
  // Under another context these names could belong to someone else's objects.
  if (context_ != Device::CurrentContextId()) return;
  glDeleteBuffers(1, &ibo_);
  glDeleteBuffers(1, &vbo_);
  glDeleteVertexArrays(1, &vao_);
}

void GlMesh::SetVertices(std::span<const Vec3> positions, std::span<const Vec2> uvs, std::span<const Color> colors) {
  vertices_.resize(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    Vertex& v = vertices_[i];
    v.x = positions[i].x, v.y = positions[i].y, v.z = positions[i].z;
    if (i < uvs.size()) v.u = uvs[i].x, v.v = uvs[i].y;
    else v.u = v.v = 0;
    if (i < colors.size()) v.r = colors[i].r, v.g = colors[i].g, v.b = colors[i].b, v.a = colors[i].a;
    else v.r = v.g = v.b = v.a = 1;
  }
  Upload();
}

void GlMesh::SetPositions(std::span<const Vec3> positions) {
  const size_t n = positions.size() < vertices_.size() ? positions.size() : vertices_.size();
  for (size_t i = 0; i < n; ++i) {
    vertices_[i].x = positions[i].x;
    vertices_[i].y = positions[i].y;
    vertices_[i].z = positions[i].z;
  }
  Upload();
}

void GlMesh::Upload() {
  const size_t bytes = vertices_.size() * sizeof(Vertex);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  // Capacity is in bytes: at 36 per vertex, going from 4 vertices to 3 overwrites 108 of 144 bytes
  // and leaves the stale tail, which the new indices should not reach.
  if (bytes > vboCapacity_) {
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), vertices_.data(), GL_DYNAMIC_DRAW);
    vboCapacity_ = bytes;
  } else if (bytes > 0) {
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), vertices_.data());
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  Changed();
}

void GlMesh::SetIndices(std::span<const uint16_t> indices) {
  const size_t bytes = indices.size() * sizeof(uint16_t);
  // Binding `vao_` brings `ibo_` back as the element buffer that the calls below write to.
  glBindVertexArray(vao_);
  if (bytes > iboCapacity_) {
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), indices.data(), GL_DYNAMIC_DRAW);
    iboCapacity_ = bytes;
  } else if (bytes > 0) {
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), indices.data());
  }
  glBindVertexArray(0);
  indexCount_ = static_cast<int>(indices.size());
  Changed();
}

void GlMesh::Draw() const {
  if (indexCount_ == 0 || vertices_.empty()) return;
  glBindVertexArray(vao_);
  // The null pointer means byte offset 0 in `ibo_`.
  glDrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_SHORT, nullptr);
  glBindVertexArray(0);
}

}  // namespace sky::gfx
