// The current location's scene lights and water level as the subsystems above the world
// reach them (the models' light attachments, the entities, the effects). The location
// installs them when it is built; until then a light added is lit nowhere and the water
// level is the lowest float. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"

class location_c;
struct PointLight;

// The lowest float: no water at the point.
inline constexpr float kNoWaterLevel = -3.4028235e38f;

struct SceneSeams {
  // Appends the light to the current location's scene lights.
  void (*addLight)(PointLight* light) = nullptr;
  // Takes the light out of the current location's scene lights.
  void (*removeLight)(PointLight* light) = nullptr;
  // The level of the location's first water area holding the position, else the
  // location's global level when it has one, else kNoWaterLevel.
  float (*waterLevelAt)(const location_c* location, const Vect3f& position) = nullptr;
};

// The installed functions; unset ones do nothing (start-up fills them, RemoveSeams
// empties them again).
extern SceneSeams g_sceneSeams;

void AddSceneLight(PointLight* light);
void RemoveSceneLight(PointLight* light);
float SceneWaterLevelAt(const location_c* location, const Vect3f& position);
