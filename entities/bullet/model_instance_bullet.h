// A projectile flying from its shooter to a target entity's hit point, or without one to
// a ground point, optionally along an arc; it leaves its location on arrival.
#pragma once
#include <cstdint>

#include "entities/dynamic/model_instance_dynamic.h"

class model_instance_bullet_c : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindBullet = 0x104;

  // The model, the entity it flies to (or null), the ground point it flies to otherwise
  // and that point's layer, logic values 11 and 5, and the launch placement. The flight
  // speed is the model description's velocity; a nonzero heightMax h lifts the flight
  // into an arc of h x distance x 0.1, at most h.
  model_instance_bullet_c(std::uint32_t model, SessionEntity* target, float x, float y, std::int32_t layer,
                          std::int32_t value11, std::int32_t value5, const Mat4f& launch);

  // Flies toward the aim point; once there, releases the target and marks the bullet
  // for removal (motionFlags bit 6), after which it does nothing.
  void tick(float dt) override;

  // ---- fields, in their order --------------------------------------------------------
  Vect2f destination{0, 0};
  std::int32_t destinationLayer = 0;
  float speed = 0;
  float arcOffset = 0;
  float arcVelocity = 0;
  float arcGravity = 0;

 private:
  Vect3f aimPoint();
};

// The flight speed of a projectile model (its description's velocity); 0 when the store
// has no such model.
float ProjectileSpeed(std::uint32_t model);
// The projectile model a weapon type fires by default (the model parameters' bullet
// list); 0 outside the list.
std::uint32_t WeaponProjectile(std::int32_t weaponType);
