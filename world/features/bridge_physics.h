#pragma once

// The physics settings of bridges, copied from the game parameters' "bridge" section
// (BridgePhysicsFromPrm, in its own file because the parameters name their section type
// after the bridge class).
struct BridgePhysics {
  float gravity = 9.8f;
  float stiffness = 1.0f;
  float linkDamping = 0.1f;
  float damping = 0.01f;
  float damping2 = 0.01f;
  float dtMax = 0.1f;
  float relaxTime = 0.0f;
  int iterations = 1;
  float mass = 1.0f;
};
BridgePhysics BridgePhysicsFromPrm();
