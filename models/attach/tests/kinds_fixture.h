// What the attachment kind tests share: an owner instance with a location and a variant
// memory, poses, curve blobs and a camera, and a fixture that makes kinds from records
// through the factory.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "models/attach/attach_kinds.h"
#include "render/device/render_device.h"

namespace kinds_testing {

using servlib::storage_file_c;
using servlib::storage_folder_c;

// An instance in the location the test gives, with a memory of played variants per key
// when the test asks for one (memoryKey: the key it hands out; -1 keeps none).
class kinds_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return where; }
  location_c* set_location(location_c* l) override { return std::exchange(where, l); }
  Mat4f carrier_matrix() const override { return Mat4f{}; }
  int32_t variant_key(int32_t id) override {
    hashes.push_back(id);
    return memoryKey;
  }
  int32_t exchange_variant(int32_t index, int32_t value) override {
    if (index != memoryKey || memoryKey < 0) return -1;
    return std::exchange(lastVariant, value);
  }
  float sound_volume() override { return volume; }
  float sound_pitch() override { return pitch; }

  location_c* where = nullptr;
  int32_t memoryKey = -1;
  int32_t lastVariant = -1;
  std::vector<int32_t> hashes;  // the ids variant_key was asked for
  float volume = 1.0f;
  float pitch = 1.0f;
};

inline Mat4f At(float x, float y, float z) {
  Mat4f m;
  m.setUniform(1);
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

// A curve blob of range (0, 1) whose value runs from 0 at key 0 to 1 at key 1.
inline void AddRamp(storage_folder_c& f, const char* name) {
  const float ramp[6] = {0, 1, 0, 0, 1, 1};
  auto* blob = new storage_file_c();
  blob->name = name;
  blob->set(ramp, sizeof ramp);
  f.add(blob);
}

// A camera at the origin looking along +y with z up (right is +x).
inline void PlaceCamera() {
  Mat4f c;
  c.setUniform(1);
  c.m[1][1] = 0, c.m[1][2] = 1;   // up
  c.m[2][1] = -1, c.m[2][2] = 0;  // back
  g_renderView.cameraToWorld = c;
}

class AttachKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    g_renderDevice.frameDt = 0.125f;
    PlaceCamera();
    owner.set_placement_matrix(At(0, 0, 0));
  }
  void TearDown() override { g_renderDevice.frameDt = 0; }

  template <class T>
  T* Make(storage_folder_c& record) {
    attachment_c* a = fabrika.create_attachment(&record, &point);
    EXPECT_NE(dynamic_cast<T*>(a), nullptr) << record.name.c_str();
    made.emplace_back(a);
    return static_cast<T*>(a);
  }

  fabrika_c fabrika;
  camshaker_c shaker;
  kinds_instance_c owner;
  attach_point_model_c point{&owner};
  std::vector<std::unique_ptr<attachment_c>> made;
};

}  // namespace kinds_testing
