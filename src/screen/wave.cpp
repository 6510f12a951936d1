#include "screen/wave.h"

#include <algorithm>
#include <cmath>

#include "platform/object.h"
#include "platform/time.h"

SKY_DEFINE_COMPONENT(Wave, sky::Component) {
  t.Field("period", &Wave::period).Field("amplitude", &Wave::amplitude).Private("startPos", &Wave::startPos);
}

void Wave::OnEnabled() {
  meshFilter = GetObject().FindComponent<sky::MeshRenderer>();
  if (sky::MeshRenderer* mesh = meshFilter.Get())
    startPos = mesh->Vertices();  // reuses the capacity of the last capture
  else
    startPos.clear();
}

void Wave::OnFrame() {
  sky::MeshRenderer* mesh = meshFilter.Get();
  if (!mesh) return;
  std::vector<sky::Vec3>& vertices = mesh->Vertices();
  // The rest shape covers the mesh as it was when enabled; vertices added since have none and stay.
  const size_t n = std::min(vertices.size(), startPos.size());
  const double t = sky::Time::GameClock();
  for (size_t i = 0; i < n; ++i) {
    const sky::Vec3& rest = startPos[i];
    const double angle = t * static_cast<double>(i) * period + rest.x + rest.z;
    vertices[i].y = rest.y + amplitude * static_cast<float>(std::sin(angle));
  }
  mesh->MarkVerticesChanged();
}
