// Attachment kinds that need nothing above the model layer: the camera shake ('q'), the
// clip plane ('c') and the texture animation ('t'). RegisterAttachmentKinds puts their create functions into the
// factory's slots. Main thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "core/math/quat.h"
#include "models/attach/attachment.h"
#include "models/update/camshaker.h"
#include "world/location/location_lights.h"

// Fills the factory's slots of the kinds built here.
void RegisterAttachmentKinds(fabrika_c& factory);

// Shakes the camera for a while when started: a small turn of the camera's direction
// (plain mode) or a rotation that aims it at a point wobbling around the pose (aim mode).
class attmnt_camshaker_c final : public attachment_c, public shaker_c {
 public:
  // Bits of the packed "d" word.
  static constexpr uint32_t kDurationMask = 0xFFFF;
  static constexpr uint32_t kRollRowShift = 16;
  static constexpr uint32_t kAim = 0x40000;
  static constexpr uint32_t kCaptureOnce = 0x80000;
  static constexpr uint32_t kCaptured = 0x100000;
  static constexpr float kDefaultMagnitude = 0.17453294f;  // 10 degrees

  explicit attmnt_camshaker_c(attach_point_c* point);

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t bind() override { return 1; }
  uint32_t stop() override;
  const char* type_letter() const override { return "q"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;
  uint32_t sample(Vect3f& angles, Quat4f& slot) override;

  uint32_t d = 500;
  float a = 0;
  float m = kDefaultMagnitude;
  CurveData y, p, r;
  float countdown = -1;
  Vect3f output{0, 0, 0};
  float roll = 0;
  Quat4f rotation;
  std::unique_ptr<Mat4f> reference;  // the pose captured once in aim mode

 private:
  void aim(const Mat4f& pose, float magnitude, float ty, float tp, float tr);
};

// Cuts one model part on the front side of a plane through the pose (normal: the pose's
// Z axis) and optionally a second part on the back side. The planes sit in the parts'
// clip lists under the attachment's uid.
class attmnt_clipplane_c final : public attachment_c {
 public:
  static constexpr uint32_t kPlaneOnFirst = 0x800;
  static constexpr uint32_t kPlaneOnSecond = 0x1000;

  using attachment_c::attachment_c;

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t bind() override;
  uint32_t stop() override;
  const char* type_letter() const override { return "c"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  int32_t part1 = -1;
  int32_t part2 = -1;
  servlib::string_c msh;
  servlib::string_c msh2;

 private:
  int32_t resolve(const servlib::string_c& name) const;
  void remove_plane(int32_t part) const;
  // Sets the plane on the part, or takes this uid off it (once set) while it is unresolved.
  bool place(int32_t& part, const servlib::string_c& name, uint32_t bit, const float plane[4]);
};

// Moves and scales the texture coordinates of one model part (all its materials, or the
// one the path names) along curves over a period: uv' = (uv - c) x scale + c + offset.
class attmnt_animateuv_c final : public attachment_c {
 public:
  static constexpr uint32_t kStopAtEnd = 0x20000;
  static constexpr uint32_t kLoop = 0x40000;
  static constexpr uint32_t kPingPong = 0x80000;
  static constexpr uint32_t kReversed = 0x800;

  explicit attmnt_animateuv_c(attach_point_c* point);

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t show(bool on) override;
  uint32_t bind() override;
  uint32_t stop() override { return 1; }
  const char* type_letter() const override { return "t"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  // Part and material of "mem": "part?letters" with the letters 'A' = 0 .. 'P' = 15 as
  // base-16 digits, most significant first; a bare part name means all its materials
  // (-1). Anything that is no material of the part also means all of them.
  void resolve_path();

  float countdown = -1;
  int32_t part = -1;
  int32_t material = -1;
  servlib::string_c mem;
  uint32_t period = 500;
  CurveData u, v, su, sv;
  float centre[2] = {0.5f, 0.5f};

 private:
  void restart();
};
