// The bridge physics of the game parameters, in a file of its own: the parameters name
// their section type after the bridge class, so the two cannot meet in one file.
#include "app/config/prm.h"
#include "world/features/bridge_physics.h"

BridgePhysics BridgePhysicsFromPrm() {
  const PBridge::PhysicsPrm& p = prm().bridge;
  BridgePhysics out;
  out.gravity = p.gravity;
  out.stiffness = p.stiffness;
  out.linkDamping = p.linkDamping;
  out.damping = p.damping;
  out.damping2 = p.damping2;
  out.dtMax = p.dtMax;
  out.relaxTime = p.relaxTime;
  out.iterations = p.iterations;
  out.mass = p.mass;
  return out;
}
