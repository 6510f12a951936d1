#pragma once
// 2D colliders: what a tap can hit. A tap goes to the collider under the pointer that is nearest to
// the camera (smallest z), the later one in scene order on a tie, among the colliders that an enabled
// camera shows (their object's layer is in its culling mask).

#include "platform/component.h"
#include "platform/math.h"

namespace sky {

class Collider2D : public Component {
  SKY_COMPONENT(Collider2D)
public:
  Vec2 offset{};
  /// True when the world point lies inside the collider (in its object's transform).
  virtual bool ContainsWorldPoint(Vec2 p) const = 0;
  /// World position of the collider's centre: where a scripted tap presses.
  Vec3 WorldCenter() const;
};

class BoxCollider2D : public Collider2D {
  SKY_COMPONENT(BoxCollider2D)
public:
  Vec2 size{1, 1};
  bool ContainsWorldPoint(Vec2 p) const override;
};

class CircleCollider2D : public Collider2D {
  SKY_COMPONENT(CircleCollider2D)
public:
  float radius = 0.5f;
  bool ContainsWorldPoint(Vec2 p) const override;
};

}  // namespace sky
