// A recording stand-in for the location's scene lights and water level: every add and
// remove in order, and every water-level question with the answer it gave. The tests of
// the light attachments and of the world's later callers install it.
#pragma once
#include <string>
#include <vector>

#include "world/scene/scene_seams.h"

namespace scene_test {

class RecordingScene {
 public:
  struct WaterQuery {
    const location_c* location;
    Vect3f position;
  };

  RecordingScene() {
    s_current = this;
    g_sceneSeams.addLight = [](PointLight* l) { s_current->log.push_back({"add", l}); };
    g_sceneSeams.removeLight = [](PointLight* l) { s_current->log.push_back({"remove", l}); };
    g_sceneSeams.waterLevelAt = [](const location_c* location, const Vect3f& p) {
      s_current->waterQueries.push_back({location, p});
      return s_current->waterLevel;
    };
  }
  ~RecordingScene() {
    g_sceneSeams = SceneSeams{};
    s_current = nullptr;
  }
  RecordingScene(const RecordingScene&) = delete;
  RecordingScene& operator=(const RecordingScene&) = delete;

  struct Entry {
    std::string op;
    PointLight* light;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> log;
  std::vector<WaterQuery> waterQueries;
  float waterLevel = kNoWaterLevel;

 private:
  static inline RecordingScene* s_current = nullptr;
};

}  // namespace scene_test
