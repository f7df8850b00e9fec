// The skeletons and pose sources of skinned meshes as the render core sees them. The
// models subsystem, which sits above the render core, owns the real skeleton blocks and
// animation composers and installs them through g_animSeams at start-up; until then a
// skeleton never loads and a composer holds no block, no pose and no animations.
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "render/geometry/dual_quat.h"

class AnimBlock;

// An entry of a skeleton's waiting list: called back once when the skeleton loads.
// A waiter that goes away first leaves the list.
class AnimBlockWaiter {
 public:
  AnimBlockWaiter() noexcept = default;
  AnimBlockWaiter(const AnimBlockWaiter&) = delete;
  AnimBlockWaiter& operator=(const AnimBlockWaiter&) = delete;
  virtual ~AnimBlockWaiter() { cancel(); }

  virtual void onAnimBlockLoaded(AnimBlock& block) = 0;
  // Leaves the waiting list it is on; nothing when it waits for nothing.
  void cancel() noexcept;
  bool waiting() const noexcept { return block_ != nullptr; }

 private:
  friend class AnimBlock;
  AnimBlock* block_ = nullptr;
  AnimBlockWaiter* prev_ = nullptr;
  AnimBlockWaiter* next_ = nullptr;
};

// One bone's keys in one animation.
class AnimTrack {
 public:
  virtual ~AnimTrack() = default;
  // The bone's local transform at a frame: a track with a single key is constant, a
  // frame past the last key reads the last key, and a track without keys of a kind
  // (rotation or translation) gives the identity for it.
  virtual DualQuat keyDualQuat(int32_t frame) const = 0;
};

// A skeleton with its animations, shared by name and reference counted. The base is the
// block that never loads: no bones and no animations.
class AnimBlock : public SharedObject {
 public:
  // The block of that name with one reference for the caller: the live one, or one
  // whose file starts loading. Through the installed seam; by default a new block that
  // never loads.
  static AnimBlock* get(const char* name);
  // Drops the holder's reference (the last one destroys the block) and nulls it.
  static void release(AnimBlock*& block);

  AnimBlock() noexcept = default;
  // Waiters still listed are let go without a call.
  ~AnimBlock() override;

  bool loaded() const noexcept { return loaded_; }
  // Calls the waiter at once when the block is loaded, else lists it until then. A
  // waiter on another block's list leaves that one first.
  void wait(AnimBlockWaiter& waiter);

  virtual int32_t boneCount() const { return 0; }
  // The index of the bone of that exact name; -1 when there is none.
  virtual int32_t findBone(std::string_view name) const {
    (void)name;
    return -1;
  }
  // The parent bone's index; -1 for a root.
  virtual int32_t boneParent(int32_t bone) const {
    (void)bone;
    return -1;
  }
  // The inverse of the bone's model transform at bind time.
  virtual DualQuat inverseBindPose(int32_t bone) const {
    (void)bone;
    return {};
  }
  virtual int32_t animationCount() const { return 0; }
  // The last frame index the animation stores.
  virtual int32_t animationFrame(int32_t animation) const {
    (void)animation;
    return 0;
  }
  // Unpacks the animation's tracks when that has not been done.
  virtual void decompressAnimation(int32_t animation) { (void)animation; }
  // The track of a bone in an animation; null when it has none.
  virtual const AnimTrack* track(int32_t animation, int32_t bone) const {
    (void)animation;
    (void)bone;
    return nullptr;
  }

 protected:
  // Sets the loaded flag and calls every waiter once, each taken off the list before
  // its call.
  void markLoaded();

 private:
  friend class AnimBlockWaiter;
  AnimBlockWaiter* waiters_ = nullptr;
  bool loaded_ = false;
};

// Bit 0 of a composer's flags word: the pose must be composed before it is read.
inline constexpr uint32_t kComposerPoseDirty = 1;

// The pose source of one model instance part. A new composer holds no block, an empty
// pose, no animations and no pose-modifier callback, and its flags word is
// kComposerPoseDirty alone, so that the first pose request composes. The base keeps that
// state for ever.
class AnimComposer {
 public:
  AnimComposer() noexcept = default;
  AnimComposer(const AnimComposer&) = delete;
  AnimComposer& operator=(const AnimComposer&) = delete;
  virtual ~AnimComposer() = default;

  // A new composer through the installed seam; by default the base.
  static std::unique_ptr<AnimComposer> create();

  // Takes a reference to the block, dropping the previous one.
  virtual void setAnimBlock(AnimBlock* block) { (void)block; }
  virtual AnimBlock* animBlock() const { return nullptr; }
  // The current pose: one dual quaternion per skeleton bone.
  virtual int32_t poseCount() const { return 0; }
  virtual const DualQuat* pose() const { return nullptr; }
  // The indices of the running animations in the block.
  virtual void runningAnimations(std::vector<int32_t>& out) const { out.clear(); }
  // Whether a pose-modifier callback is set.
  virtual bool hasPoseModifier() const { return false; }
  virtual uint32_t flagsWord() const { return kComposerPoseDirty; }
};

struct AnimSeams {
  // Get-or-load of a skeleton by name, one reference for the caller.
  AnimBlock* (*getAnimBlock)(const char* name) = nullptr;
  std::unique_ptr<AnimComposer> (*createComposer)() = nullptr;
};

extern AnimSeams g_animSeams;
