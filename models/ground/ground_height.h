// The ground height under a point, as the models, the cloth, the particles and the effect
// dispatcher ask for it: one process-wide query {object, function} (x, y, z) -> height,
// the lowest float when nothing is under the point. The application installs the
// session's ground lookup at start-up; until then every point reads 0. Main thread only.
#pragma once

struct GroundHeightQuery {
  void* object = nullptr;
  float (*function)(void* object, float x, float y, float z) = nullptr;
};

// Installs the query (an empty one restores the default) and returns the previous one.
GroundHeightQuery SetGroundHeightQuery(GroundHeightQuery query);
const GroundHeightQuery& CurrentGroundHeightQuery();

// The installed query's answer for (x, y) near the height z; 0 while none is installed.
float GroundHeightAt(float x, float y, float z);
