// A recording ground: installed for its lifetime, it answers every point with its
// height and keeps the points asked, in order.
#pragma once
#include <vector>

#include "core/math/vec.h"
#include "models/ground/ground_height.h"

namespace ground_test {

class RecordingGround {
 public:
  explicit RecordingGround(float height = 0.0f) : height(height) {
    previous_ = SetGroundHeightQuery({this, [](void* self, float x, float y, float z) {
                                        auto* g = static_cast<RecordingGround*>(self);
                                        g->asked.push_back(Vect3f(x, y, z));
                                        return g->height;
                                      }});
  }
  ~RecordingGround() { SetGroundHeightQuery(previous_); }
  RecordingGround(const RecordingGround&) = delete;
  RecordingGround& operator=(const RecordingGround&) = delete;

  float height;
  std::vector<Vect3f> asked;

 private:
  GroundHeightQuery previous_;
};

}  // namespace ground_test
