/*
 * Forwards light and water-level calls to the installed functions, tolerating unset ones.
 */
#include "world/scene/scene_seams.h"

SceneSeams g_sceneSeams;

void AddSceneLight(PointLight* light) {
  // A null light stops here, before the installed function.
  if (light && g_sceneSeams.addLight) g_sceneSeams.addLight(light);
}

void RemoveSceneLight(PointLight* light) {
  if (light && g_sceneSeams.removeLight) g_sceneSeams.removeLight(light);
}

float SceneWaterLevelAt(const location_c* location, const Vect3f& position) {
  return g_sceneSeams.waterLevelAt ? g_sceneSeams.waterLevelAt(location, position) : kNoWaterLevel;
}
