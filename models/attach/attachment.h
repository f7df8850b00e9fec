// Attachments: what hangs on a model instance (lights, sounds, effects, capsules, other
// models). An instance owns one attachments_c set; the set owns its attach points, each
// point owns its attachments. Attachments follow their point's pose every frame while
// they are on the owner's updatables list, are switched by condition programs, frame
// actions and the owner entering or leaving the location, and are saved back into the
// record form they are read from. The kinds derive from attachment_c and register their
// create function with fabrika_c by letter. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/matrix.h"
#include "core/storage/storage.h"
#include "core/strings/safe_ptr.h"
#include "core/util/singleton.h"
#include "app/config/prm_records.h"
#include "models/anim/condition.h"
#include "models/instance/model_instance.h"

class attach_point_c;
class location_c;

// The form a stored matrix takes, by its last element: 0 none, above 0 an ordinary
// matrix, below 0 axis-scale (rows 0-2 a unit axis and its length, row 3 the position).
enum class matrix_form_e { none, ordinary, axis_scale };
inline matrix_form_e MatrixForm(const Mat4f& m) {
  return m.m[3][3] == 0.0f ? matrix_form_e::none
         : m.m[3][3] > 0.0f ? matrix_form_e::ordinary
                            : matrix_form_e::axis_scale;
}
// The axis-scale form expanded: each axis times its length, the position, m33 = 1.
Mat4f ExpandAxisScale(const Mat4f& m);
// Each axis row of m normalised and multiplied by the length stored in row i of form.
void RescaleAxes(Mat4f& m, const Mat4f& form);
// The row-vector product: a point goes through first, then through second.
Mat4f ThenMatrix(const Mat4f& first, const Mat4f& second);

class attachment_c : public updatable_c, public SafeObject {
 public:
  // Stored flags.
  static constexpr uint32_t kOwnOrientation = 0x1;
  static constexpr uint32_t kSecondOnInstanceState = 0x2;
  static constexpr uint32_t kCarrier = 0x4;
  // Run-time flags (bits 8-15 are never stored).
  static constexpr uint32_t kRegistered = 0x100;
  static constexpr uint32_t kRunning = 0x200;
  static constexpr uint32_t kShown = 0x400;
  static constexpr uint32_t kRunTime = 0x4000;
  static constexpr uint32_t kRunTimeMask = 0xFF00;
  static constexpr uint32_t kOptionDefault = 0x10000;
  // The bit of a returned flag set that keeps the attachment updating.
  static constexpr uint32_t kKeepUpdating = 2;

  explicit attachment_c(attach_point_c* point) : point(point) {}
  ~attachment_c() override;

  bool update(model_instance_c& owner) override;
  void released(model_instance_c& owner) override { (void)owner; }
  virtual uint32_t start() = 0;
  virtual bool is_persistent() { return !(flags & kRunTime); }
  virtual void suspend() {}
  virtual uint32_t update_pose(const Mat4f& pose) = 0;
  virtual uint32_t show(bool on);
  virtual uint32_t bind() = 0;
  virtual uint32_t stop() = 0;
  virtual const char* type_letter() const = 0;
  virtual void save(servlib::storage_folder_c& folder);
  virtual void load(const servlib::storage_folder_c& folder);

  // The owner instance of the attach point; null without one.
  model_instance_c* owner() const;
  // The pose of the attachment in the world at that sample (0: the current pose).
  Mat4f world_pose(int32_t sample) const;
  // Starts it when its conditions pass (0 when one fails).
  uint32_t try_start();
  // Starts or stops it by "cnd" and enrols it with the owner by the answer.
  void reevaluate();
  // Puts it on (bit 1 set) or takes it off its owner's updatables list.
  void enrol(uint32_t answer);

  attach_point_c* point;
  uint32_t uid = 0;
  uint32_t flags = 0;
  uint32_t label = 0;
  std::unique_ptr<Mat4f> atr;
  std::unique_ptr<condition_s> cnd;
  std::unique_ptr<condition_s> scd;
};

class attach_point_c {
 public:
  static constexpr int32_t kUnnamedKind = 28;  // one past the last named kind

  explicit attach_point_c(model_instance_c* owner);
  virtual ~attach_point_c();
  virtual void pose(Mat4f& out, int32_t sample) = 0;
  virtual void set_matrix(const Mat4f& matrix);
  virtual void clear_matrix();
  virtual void save(servlib::storage_folder_c& folder);
  virtual void load(const servlib::storage_folder_c& folder);

  void show_all();
  void hide_all();
  void bind_all();
  // Takes every attachment off the owner's list and deletes it, last first.
  void detachAll();
  // Takes the attachment at the index off the owner's list and deletes it.
  void remove_attachment(size_t index);
  void append(attachment_c* a) { attachments.push_back(a); }

  uint32_t uid = 0;
  Mat4f mat;
  std::vector<attachment_c*> attachments;  // owned
  model_instance_c* owner;
  int32_t type = 0;

 protected:
  // The pose the local matrix applies to: the holding model attachment's world pose for a
  // sample of an attached model, else the owner's placement.
  Mat4f base_pose(int32_t sample) const;
  // The local matrix applied to base by its form.
  Mat4f apply_local(const Mat4f& base) const;
  void save_common(servlib::storage_folder_c& folder);
};

// A point fixed in the model's frame.
class attach_point_model_c final : public attach_point_c {
 public:
  using attach_point_c::attach_point_c;
  void pose(Mat4f& out, int32_t sample) override;
  void save(servlib::storage_folder_c& folder) override;
};

// A point on a bone of a model part or an anim block, named "source?bone" (a source
// ending in 'b' is an anim block).
class attach_point_ab_c final : public attach_point_c, public SafeObject {
 public:
  static constexpr int32_t kNotFound = 1000000;

  using attach_point_c::attach_point_c;
  void pose(Mat4f& out, int32_t sample) override;
  void set_matrix(const Mat4f& matrix) override;
  void clear_matrix() override;
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  void resolve_bone();
  // Sub-samples the bone at rate per second; the number of transforms kept (0: no bone).
  int32_t sample_bone(float rate);

  servlib::string_c bnd;
  int32_t source = 0;  // 0 unresolved, p + 1 part p, ~b anim block b, kNotFound
  int32_t bone = -1;
  Mat4f cached;
  const std::vector<DualQuat>* samples = nullptr;

 private:
  models::AnimComposer* source_composer() const;
};

// The model attachment kind and the particle kind live above or beside this layer;
// these hooks reach them. Empty hooks: no model attachments, no emitters.
struct attachment_hooks_s {
  // A new model attachment of the uid on the point (not yet appended); null: none.
  attachment_c* (*create_model)(attach_point_c& point, uint32_t uid) = nullptr;
  // The animation a model attachment starts with.
  void (*set_model_animation)(attachment_c& a, int32_t animation) = nullptr;
  // The instance a model attachment holds; null: none.
  model_instance_c* (*model_instance)(const attachment_c& a) = nullptr;
  // The model attachment holding an attached instance; null: a plain instance.
  attachment_c* (*holder)(const model_instance_c& instance) = nullptr;
  // Sets the alpha factor of every emitter of a particle attachment's running effect.
  void (*particle_alpha)(attachment_c& a, float alpha) = nullptr;
};
attachment_hooks_s& AttachmentHooks();
// A model attachment is the one of letter 'm'.
bool IsModelAttachment(const attachment_c& a);
model_instance_c* AttachedInstance(const attachment_c& a);
// The first bone attach point that the instance, or an instance it hangs from in turn,
// hangs on; null when the chain of holders reaches a plain instance first.
attach_point_ab_c* find_bone_attach_point(const model_instance_c& instance);

class attachments_c {
 public:
  explicit attachments_c(model_instance_c* owner) : owner(owner) { points.reserve(4); }
  virtual ~attachments_c();
  attachments_c(const attachments_c&) = delete;
  attachments_c& operator=(const attachments_c&) = delete;

  // Replaces the points by those of the folder's "pts".
  void load_points(const servlib::storage_folder_c& attchs);
  void update_conditions();
  void hide_everything();
  void reset_lights();
  void propagate_alpha(float a);
  void propagate_dk(float v);
  void propagate_dks(float v);
  void remove_point(size_t index);
  attachment_c* find_by_uid(uint32_t uid) const;

  model_instance_c* owner;
  std::vector<attach_point_c*> points;  // owned
};

// The factory of attach points and attachments by the first letter of the record's name.
class fabrika_c : public servlib::singleton_c {
 public:
  using point_fn = attach_point_c* (*)(model_instance_c* owner);
  using attachment_fn = attachment_c* (*)(attach_point_c* owner);
  // Slots of the create functions.
  enum slot_e {
    point_m, point_a, omni_light, particle, sound, clip_plane, distortion, model,
    camera_shake, texture_animation, collision_capsule, slot_count
  };

  fabrika_c();
  ~fabrika_c() override;
  fabrika_c(const fabrika_c&) = delete;
  fabrika_c& operator=(const fabrika_c&) = delete;
  static fabrika_c* instance();

  // Kinds fill their slot once at start-up; null empties it.
  void set_attachment_creator(slot_e slot, attachment_fn fn);
  attachment_c* create_attachment(const servlib::storage_item_base_c* item, attach_point_c* owner) const;
  attach_point_c* create_attach_point(const servlib::storage_item_base_c* item, model_instance_c* owner) const;

 private:
  point_fn points_[2] = {};
  attachment_fn attachments_[slot_count] = {};
};

// Something drawn once per frame before the world.
class drawable_c {
 public:
  virtual ~drawable_c() = default;
  virtual void draw(location_c& location) = 0;
  // Called once it was taken off the list.
  virtual void removed() {}

  drawable_c* prevDrawable = nullptr;
  drawable_c* nextDrawable = nullptr;
};

class drawer_c : public servlib::singleton_c {
 public:
  drawer_c();
  ~drawer_c() override;
  drawer_c(const drawer_c&) = delete;
  drawer_c& operator=(const drawer_c&) = delete;
  static drawer_c* instance();

  void add(drawable_c* d);
  void remove(drawable_c* d);
  bool linked(const drawable_c* d) const { return d == first || d->prevDrawable || d->nextDrawable; }
  // Draws every drawable in list order.
  void draw_all(location_c& location);

  drawable_c* first = nullptr;
  drawable_c* last = nullptr;
};
