// The game camera: the camera module with its current controller, the passive and the
// follow-player controllers, and the interface through which the camera follows an
// entity.
//
// The module turns the camera state that the controller computes into the projection
// and view transforms of the render device. What the camera needs of the render core,
// the input module, the world and the camera shaker it reaches through camera_links_s,
// which their owners fill at start-up; an empty entry means the service does not exist
// (no device: nothing is built; no location: no rays and a camera scale of 1).
#pragma once
#include <cstdint>

#include "app/config/camera_prm.h"
#include "app/events/system_events.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"

// The camera state the controllers write (world units, radians; z is up).
struct camera_s {
  Vect3f position{0, 0, 0};
  Vect3f direction{1, 0, 0};  // unit forward vector
  Vect3f up{0, 0, 1};
  float fov = 1.0471976f;  // vertical field of view
  float znear = 0.1f;
  float zfar = 100.0f;
};

// What a camera ray may hit, as the world describes its objects to the camera's filter.
struct camera_blocker_s {
  enum kind_e { entity, attachment, static_model, other } kind = other;
  bool static_blocks_camera = false;  // a static model's description flag
};

// Services of other subsystems.
struct camera_links_s {
  // Render core.
  float (*frameDt)() = nullptr;  // frame time in seconds
  bool (*deviceExists)() = nullptr;
  bool (*clientSize)(int& width, int& height) = nullptr;  // main window's client area
  void (*setProjection)(float fov, float aspect, float znear, float zfar) = nullptr;
  void (*setView)(const Mat4f& view) = nullptr;
  Vect3f (*cameraBackward)() = nullptr;  // backward axis of the view last set
  // Camera shaker: true while it has active shakes; transforms direction and up.
  bool (*shakerActive)() = nullptr;
  void (*shake)(Vect3f& direction, Vect3f& up) = nullptr;
  // Input module: the rotate action and the mouse delta of the frame.
  bool (*rotateActive)() = nullptr;
  void (*mouseDelta)(int& dx, int& dy) = nullptr;
  // World: the current location.
  bool (*locationLoaded)() = nullptr;
  float (*locationCameraScale)() = nullptr;
  bool (*locationLevelled)() = nullptr;
  // Nearest hit of start .. start + ray among the objects the filter accepts; fraction
  // 0..1 along the ray.
  bool (*rayCast)(const Vect3f& ray, const Vect3f& start, float& fraction, bool levelled,
                  bool (*filter)(const camera_blocker_s&)) = nullptr;
  // Where the camera publishes the look-at point for the plants and the shadows' focus,
  // and the sound listener point for the render device (null: not published). The focus
  // goes through a call, so that linking the camera does not build the shadow renderer.
  Vect3f* plantsLookAt = nullptr;
  void (*setShadowFocus)(const Vect3f& focus) = nullptr;
  Vect3f* soundListener = nullptr;
  // The global camera settings (null: the defaults).
  CameraPrm* globalPrm = nullptr;
};

camera_links_s& cameraLinks();
const CameraPrm& GlobalCameraPrm();
// A cameraPrm block was read: its field of view (radians) becomes the camera's and the
// projection is rebuilt.
void CameraFovRead(float fovRadians);

// The interface of a followed entity. It is a SafeObject, so the camera's weak handle
// becomes null when the entity dies.
class camera_target_c : public SafeObject {
 public:
  virtual ~camera_target_c() = default;
  virtual void moveDirection(float& x, float& y) = 0;
  virtual bool isMoving() = 0;
  virtual void position(Vect3f& out) = 0;
  // True once for a pending camera preset (the preset is cleared either way).
  virtual bool takeCameraPreset(float& yaw, float& pitchBlend, float& distance) = 0;
  virtual float clampYaw(float yaw) = 0;
  virtual float scalePitchRange(float halfRange) = 0;
  virtual float maxDistance(float distanceMax) = 0;
  virtual float adjustFov(float fov) = 0;
};

// Bus message 8 (get the player): the player's entity writes its target here and
// answers kGetPlayerFound.
constexpr std::uint32_t kGetPlayerFound = 0x20;
struct get_player_s {
  camera_target_c* target = nullptr;
};

class camctl_c {
 public:
  camctl_c() = default;
  camctl_c(const camctl_c&) = delete;
  camctl_c& operator=(const camctl_c&) = delete;
  // A controller to restore when this one is destroyed (owned).
  virtual void setPrevious(camctl_c* controller) { previous_ = controller; }
  // Clears the module's current pointer when this is the current controller; then
  // restores the previous controller (module started) or deletes it.
  virtual ~camctl_c();
  // Computes the camera; true when the projection and view must be rebuilt.
  virtual bool update(camera_s* state, bool force) = 0;
  virtual void activate(camera_s*) {}

 protected:
  camctl_c* previous_ = nullptr;
};

// Holds the camera where it is.
class camctl_passive_c final : public camctl_c {
 public:
  bool update(camera_s*, bool) override { return true; }
};

class module_camera_processor_c : public basemodule_c {
 public:
  static constexpr int module_id = 3;
  static constexpr std::uint32_t flag_rebuild = 2;

  module_camera_processor_c();
  ~module_camera_processor_c() override;
  static module_camera_processor_c* instance();

  // Runs the controller and rebuilds the projection and view when it changed something
  // or a rebuild was asked for, once a device and a client area exist.
  void update(camctl_c* controller, bool force);
  // The frame's step: the current controller, not forced.
  void update() { update(current_, false); }
  // Makes a controller current (deleting the old one) and updates with force.
  void setController(camctl_c* controller);
  // Installs a fresh follow-player controller when the player's entity exists.
  bool followPlayer();

  camctl_c* controller() const { return current_; }
  camera_s& state() { return state_; }
  void markRebuild() { flags_ |= flag_rebuild; }
  bool rebuildPending() const { return (flags_ & flag_rebuild) != 0; }

  // Published by the follow-player controller every frame.
  Vect3f lookAt{0, 0, 0};
  float yaw = 0;

 private:
  friend class camctl_c;
  // Deletes the current controller. One that restores its previous controller when it
  // ends makes that one current again; it goes too, since something else takes the place.
  void dropCurrent();
  class rwresizeclazz244 final : public gmessage_receiver_c {
   public:
    explicit rwresizeclazz244(module_camera_processor_c* owner)
        : gmessage_receiver_c(gmsg_render_resized), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s&) override {
      owner_->markRebuild();
      return 0;
    }
    // The receiver never asks to be removed; the module belongs to the singleton table.
    void removed() override {}

   private:
    module_camera_processor_c* owner_;
  };

  rwresizeclazz244 resize_{this};
  camera_s state_;
  camctl_c* current_ = nullptr;
};

// The follow-player camera.
class camctl_lookatplayer_c final : public camctl_c {
 public:
  struct triple_s {
    float distance = 20;
    float pitch = 0;
    float yaw = 0;
  };

  camctl_lookatplayer_c();
  ~camctl_lookatplayer_c() override;

  // Asks the bus for the player's entity and follows it; nothing changes without one.
  void acquirePlayer();
  bool update(camera_s* state, bool force) override;
  std::uint32_t onAction(int action, bool pressed);
  std::uint32_t onMouse(const sevt_mouse_s& mouse);

  static Vect3f OrbitDirection(const triple_s& t);
  static Vect3f OrbitPosition(const triple_s& t, const Vect3f& lookAt);
  static bool blocksCamera(const camera_blocker_s& object);
  // Moves current towards aim with separate factors; angles take the shorter way.
  static void approach(triple_s& current, const triple_s& aim, float distanceFactor,
                       float pitchFactor, float yawFactor);
  // Casts the three rays from the look-at point; on a hit shortens t's distance.
  bool collide(const Vect3f& lookAt, triple_s& t) const;

  // State, open for tests and the map windows.
  float yawCarry = 0;
  float pendingDistance = 0;
  float pitchBlend = 0;
  triple_s target;
  triple_s current;
  Vect3f lookAtPoint{0, 0, 0};
  SafePtr<camera_target_c> followed;
  float smoothDir[2] = {0, 0};
  float swingUrge = 0;
  float swingRemaining = 0;
  float swingRate = 0;
  CameraPrm* unlimited = nullptr;  // owned; replaces the global record while present

  const CameraPrm& settings() const { return unlimited ? *unlimited : GlobalCameraPrm(); }

 private:
  class kbdevclazz175 final : public gmessage_receiver_c {
   public:
    explicit kbdevclazz175(camctl_lookatplayer_c* owner)
        : gmessage_receiver_c(gmsg_input), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s& p) override;
    // Removing the action receiver ends the controller.
    void removed() override { delete owner_; }

   private:
    camctl_lookatplayer_c* owner_;
  };
  class mouseclazz178 final : public system_event_receiver_c {
   public:
    explicit mouseclazz178(camctl_lookatplayer_c* owner)
        : system_event_receiver_c(sevt_mouse), owner_(owner) {}
    std::uint32_t handle(const void* record) override {
      return owner_->onMouse(*static_cast<const sevt_mouse_s*>(record));
    }
    void removed() override {}

   private:
    camctl_lookatplayer_c* owner_;
  };

  kbdevclazz175 actions_{this};
  mouseclazz178 mouse_{this};
};
