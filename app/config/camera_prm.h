// The camera settings, the "cameraPrm" block of the game parameters. Angles in degrees
// unless noted, times in seconds, distances in world units.
#pragma once
#include "refl/Archive.h"

struct CameraPrm {
  float Fov = 45;
  float distanceMin = 4;
  float distanceMax = 20;
  float pitchMinUp = 35;
  float pitchMinDown = 15;
  float pitchMaxUp = 80;
  float pitchMaxDown = 80;
  float pitchSens = 0.011f;
  float yawSens = 0.011f;
  bool clip = false;
  float castDeltaXY = 0.2f;
  float castDeltaZ = 0.1f;
  float castOffset = 1;
  float inertia = 0.1f;
  float inertiaZ = 0.1f;
  float inertiaReturn = 1;
  float anglePrecision = 0.05f;
  float positionPrecision = 0.05f;
  float distancePrecision = 1;
  bool yawByPlayer = true;
  float yawDeltaMin = 10;
  float forwardSector = 110;
  float minAngleDelay = 5;
  float maxAngleDelay = 3;
  float yawStiffness = 1;
  float inertiaVelocity = 0.1f;
  float treeDistance = 5;
  float treeFadeIn = 0.5f;
  float treeFadeOut = 0.5f;
  float treeAlpha = 0;

  // On input the camera's field of view becomes Fov in radians and its projection is
  // marked for rebuilding.
  void serialize(refl::Archive& ar);

  // Degrees to radians as the camera takes Fov.
  static constexpr double kDegreesToRadians = 0.017453293005625408;
  float fovRadians() const { return float(double(Fov) * kDegreesToRadians); }
};
