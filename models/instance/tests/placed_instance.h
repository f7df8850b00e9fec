// An instance standing in a location of the test's choosing, and what the tests of the
// effects and attached models ask of the scene it stands in.
#pragma once
#include "models/instance/model_instance.h"
#include "world/location/location.h"

namespace models_test {

class placed_instance_c : public model_instance_c {
 public:
  location_c* location() override { return where; }
  location_c* set_location(location_c* l) override {
    location_c* before = where;
    where = l;
    return before;
  }
  location_c* where = nullptr;
};

// A placement at a point, without turn or scale.
inline Mat4f At(float x, float y, float z) {
  Mat4f m;
  m.setUniform(1);
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

// Whether the object is on the location's list of loose scene objects.
inline bool InLooseList(const location_c& l, const WorldObject* o) {
  for (const WorldObject* w = l.looseHead; w; w = w->next)
    if (w == o) return true;
  return false;
}

}  // namespace models_test
