// The camera shaker and the model layer's random source, two small process singletons.
//
// camshaker_c sums the shakes of its sources (camera-shaker attachments) and applies them
// to the camera's direction and up once per frame. Sources are held through weak links,
// so a source that dies drops out by itself. randomer_c holds the state that the model
// layer's random choices draw from. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/quat.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "core/util/singleton.h"

// A source of camera shake.
class shaker_c : public SafeObject {
 public:
  static constexpr uint32_t kFinished = 1;
  static constexpr uint32_t kQuaternion = 2;

  virtual ~shaker_c() = default;
  // May add yaw, pitch and roll (radians) to angles and write one rotation into slot;
  // returns kFinished (remove me) and kQuaternion (slot written).
  virtual uint32_t sample(Vect3f& angles, Quat4f& slot) = 0;
};

class camshaker_c : public servlib::singleton_c {
 public:
  camshaker_c();
  ~camshaker_c() override;
  camshaker_c(const camshaker_c&) = delete;
  camshaker_c& operator=(const camshaker_c&) = delete;

  static camshaker_c* instance();

  // Links the source unless a link already points at it; the free link with the lowest
  // index is reused first.
  void add(shaker_c* source);
  // Applies the sum of the shakes to forward and up.
  void apply(Vect3f& forward, Vect3f& up);
  // Some link is held (it may have gone null since).
  bool active() const { return !links_.empty(); }
  int32_t linkCount() const { return static_cast<int32_t>(links_.size()); }

 private:
  void removeLink(size_t i);

  std::vector<SafePtr<shaker_c>> links_;
};

class randomer_c : public servlib::singleton_c {
 public:
  // Seeded with the low 32 bits of the performance counter.
  randomer_c();
  ~randomer_c() override;
  randomer_c(const randomer_c&) = delete;
  randomer_c& operator=(const randomer_c&) = delete;

  static randomer_c* instance();

  uint32_t state = 0;
};
