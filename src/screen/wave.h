#pragma once
// Wave: moves the vertices of its object's mesh up and down along sine waves. Each vertex i has its
// own frequency, i x `period` radians per second of game clock, and a phase from its rest position:
//   y = rest.y + amplitude x sin(t x i x period + rest.x + rest.z).
// The rest shape is captured every time the component is enabled, from the mesh as it is then.
// Needs a MeshRenderer on the same object; the renderer's vertices are that object's own copy.

#include <vector>

#include "platform/component.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/render.h"

class Wave : public sky::Component {
  SKY_COMPONENT(Wave)
public:
  float period = 1;     // frequency factor
  float amplitude = 1;  // height of the wave, mesh units

private:
  std::vector<sky::Vec3> startPos;  // the rest shape, captured when enabled

public:
  void OnEnabled() override;
  void OnFrame() override;

  const std::vector<sky::Vec3>& StartPos() const { return startPos; }

private:
  sky::Ref<sky::MeshRenderer> meshFilter;
};
