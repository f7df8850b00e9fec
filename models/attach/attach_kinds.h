// The attachment kinds of the model layer: the omni light ('o'), the sound ('s'), the
// camera shake ('q'), the clip plane ('c'), the distortion ('d'), the texture animation
// ('t') and the collision capsule ('k'). RegisterAttachmentKinds puts their create
// functions into the factory's slots; the particle and model kinds live above. Main
// thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sounds.h"
#include "core/math/quat.h"
#include "core/strings/safe_ptr.h"
#include "models/attach/attachment.h"
#include "models/update/camshaker.h"
#include "render/draw/post_effects.h"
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
  // A clip plane removed without a stop takes its planes off the parts all the same.
  ~attmnt_clipplane_c() override {
    remove_plane(part1);
    remove_plane(part2);
  }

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

// A timed kind that puts something into a list of the scene while it is shown and
// running: the light into its location's lights, the distortion onto the drawer.
class listed_attachment_c : public attachment_c {
 public:
  static constexpr uint32_t kStopAtEnd = 0x20000;

  using attachment_c::attachment_c;

  // On: into the list when running, asking to stay updated with the default option.
  // Off: out of the list.
  uint32_t show(bool on) override;
  // Stop at the end lets a listed one finish its period (3); else out and not running.
  uint32_t stop() override;

 protected:
  // Into the list and registered; false when there is no list.
  virtual bool link() = 0;
  // Out of the list, not registered.
  virtual void unlink() = 0;
  // Listed exactly while shown and running; true when it was taken out for not running
  // (the update then ends).
  bool sync_registration();
};

// A point light of the scene at the pose, animated over a period by its curves (amplitude,
// radius, colour) with an optional flicker. It sits in the light list of the owner's
// location while it is shown and running.
class attmnt_omni_c final : public listed_attachment_c {
 public:
  static constexpr uint32_t kLoop = 0x40000;

  using listed_attachment_c::listed_attachment_c;
  ~attmnt_omni_c() override { attmnt_omni_c::unlink(); }

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t bind() override;
  const char* type_letter() const override { return "o"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  // Clears the light's flag byte (its height following the level), as when the owner
  // enters a location.
  void reset_light() { light.followsLevel = false; }
  // The light's radius, colour and position for the pose at the current progress.
  void evaluate(const Mat4f& pose);

  OmniLight light;  // the light record with its animation (countdown, period, curves)

 private:
  // The owner location's light list.
  bool link() override;
  void unlink() override;

  SafePtr<location_c> scene_;  // the location whose list holds the light
};

// A sound at the pose: a one-shot of one of its weighted files each start, or (flag
// 0x10000) a looping sound that plays while the listener is near.
class attmnt_sound_c final : public attachment_c {
 public:
  static constexpr uint32_t kLooping = 0x10000;
  static constexpr uint32_t kRandomPitch = 0x20000;
  static constexpr uint32_t kPrepared = 0x800;
  static constexpr uint32_t kRequested = 0x1000;
  static constexpr float kDefaultVolume = 0.6f;
  static constexpr float kDefaultRadius = 25.0f;

  struct file_s {
    servlib::string_c name;
    uint32_t weight = 0;
  };

  using attachment_c::attachment_c;

  bool is_persistent() override { return !files.empty(); }
  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t bind() override;
  uint32_t stop() override;
  const char* type_letter() const override { return "s"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  // The file to play: 0 the main reference, i the variant i - 1; -1 none (no file has a
  // weight). Avoids repeating the last one when the owner keeps a memory.
  int32_t choose_variant();
  // The memory id of a list of variant names: over all their characters in turn,
  // h = rotate_left(h, 6) + (n ^ code), n counting the characters.
  static int32_t variant_hash(const std::vector<file_s>& files, size_t first);
  // The reference of a file index; null when there is none.
  SoundRef* reference(int32_t index) const;
  // The reference of the first file: the looping sound or the one-shot reference.
  SoundRef* main_reference() const { return loop ? static_cast<SoundRef*>(loop.get()) : once.get(); }

  std::unique_ptr<PositionalSound> loop;  // with kLooping
  std::unique_ptr<SoundRef> once;         // without it
  std::vector<std::unique_ptr<SoundRef>> variants;
  int32_t memory = -1;
  float volume = kDefaultVolume;
  float pitch = 1.0f;
  float fade = 1.0f;
  float radius = kDefaultRadius;
  std::vector<file_s> files;
  uint64_t weightTotal = 0;  // wide enough that no list of weights wraps it

 private:
  void prepare();
  void request_files();
  // An index drawn by weight.
  int32_t pick() const;
};

// A quad at the pose that bends the screen behind it through its normal-map texture, its
// size and strength following curves over a period.
class attmnt_distortion_c final : public listed_attachment_c, public drawable_c {
 public:
  static constexpr uint32_t kLoop = 0x40000;
  static constexpr uint32_t kPingPong = 0x80000;
  static constexpr uint32_t kNoDepthTest = 0x100000;
  static constexpr uint32_t kBillboard = 0x200000;
  static constexpr uint32_t kPlaced = 0x400000;
  static constexpr uint32_t kReversed = 0x800;

  using listed_attachment_c::listed_attachment_c;
  ~attmnt_distortion_c() override { attmnt_distortion_c::unlink(); }

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t bind() override;
  const char* type_letter() const override { return "d"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;
  // Queues the quad for the distortion pass once its texture has loaded.
  void draw(location_c& location) override;
  // The quad for the pose at the current progress.
  void place(const Mat4f& pose);

  DistortingQuad quad;
  float countdown = -1;
  float elp = 0;
  uint32_t period = 500;
  servlib::string_c tex;
  CurveData siz, str;

 private:
  // The drawer's list.
  bool link() override;
  void unlink() override;
};

// A capsule along the pose's Z axis that the owner's ray test asks; always in the owner's
// list when the default option is set, else from start to stop.
class attmnt_ccapsule_c final : public attachment_c, public ray_capsule_c {
 public:
  static constexpr uint32_t kInList = 0x800;

  using attachment_c::attachment_c;
  ~attmnt_ccapsule_c() override;

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override { return (void)pose, 1; }
  uint32_t bind() override;
  uint32_t stop() override;
  const char* type_letter() const override { return "k"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;
  // The capsule at the current pose against the ray; t the distance to the hit.
  bool intersect_ray(const Vect3f& origin, const Vect3f& unitDirection, float& t) override;
  // The same against a given pose.
  bool intersect_at(const Mat4f& pose, const Vect3f& origin, const Vect3f& unitDirection, float& t) const;

  float le = 1.0f;
  float ra = 0.5f;
};
