// The pose composer: turns the animations of one anim block into a skinning pose, one
// dual quaternion per bone.
//
// Blend layers form a stack: the bottom one is sampled as it is, each upper one fades in
// over it and, once at full weight, drops the layers below it. Over layers play on top
// with their own fade-in, fade-out and lifetime. Every layer maps each bone to the
// animation that drives it. Layers are advanced at most once per frame stamp; the pose
// is recomputed, from the rest pose, only when marked dirty. Main thread only.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "core/math/quat.h"
#include "core/math/vec.h"
#include "models/anim/anim_block.h"
#include "render/geometry/dual_quat.h"
#include "render/mesh/anim_seams.h"

// The rigid transform rotation q, then translation t: (q, 1/2 t q).
DualQuat DualQuatFromRotationTranslation(const Quat& q, const Vect3f& t);
// out = b after a (b.real x a.real, b.real x a.dual + b.dual x a.real); out may be a or b.
void DualQuatMultiply(const DualQuat& a, const DualQuat& b, DualQuat& out);
// a + (b - a) w componentwise, towards -b when the real parts point apart; the real part
// is normalised and the dual part scaled by the same factor. out may be a or b.
void DualQuatBlend(const DualQuat& a, const DualQuat& b, float weight, DualQuat& out);
// The normalised linear blend, the short way round.
Quat QuatNlerp(const Quat& a, const Quat& b, float t);

namespace models {

class AnimComposer final : public ::AnimComposer {
 public:
  static constexpr uint32_t kPoseDirty = 1;
  static constexpr uint32_t kFrozen = 2;
  static constexpr uint16_t kNoAnimation = 0xFFFF;

  // Which animation drives each bone of a layer.
  struct BoneMap {
    std::vector<uint16_t> bones;          // per bone: the animation's index, kNoAnimation for none
    std::vector<int32_t> animationsUsed;  // without repeats
    float baseSpeed = 0;                  // frames per second of the first animation
    int32_t length = 0;                   // its frame count
  };
  struct BlendLayer : BoneMap {
    float time = 0;  // frames
    float weight = 0;
    float fadeInRate = 0;  // weight per second
    float speed = 0;       // frames per second
    uint8_t hold = 0;      // stop at the end instead of looping
    int32_t id = 0;
  };
  struct OverLayer : BoneMap {
    float time = 0;
    float fadeOutStart = 0;  // frames
    float weight = 0;
    float speed = 0;
    float fadeInRate = 0;
    float fadeOutRate = 0;
    float lifetime = 0;  // seconds left; -1: unlimited
    int32_t id = 0;
  };
  struct BoneInterpositions {
    int32_t bone = 0;
    float rate = 0;                     // sub-steps wanted per second; 0: none this frame
    std::vector<DualQuat> transforms;  // skinning transforms at the intermediate sub-steps
  };

  using EndCallback = void (*)(void* context, AnimComposer& composer, float time);
  using PostProcess = void (*)(void* context, AnimComposer& composer);

  AnimComposer() = default;
  ~AnimComposer() override;

  // The composer the render core's factory makes.
  static std::unique_ptr<::AnimComposer> create();

  // Holds the block (dropping the previous one) and starts from its rest pose.
  void setAnimBlock(::AnimBlock* block) override;
  ::AnimBlock* animBlock() const override { return block_; }
  models::AnimBlock* block() const { return real_; }

  BlendLayer& startBlend(int32_t animation, float seconds, EndCallback callback = nullptr,
                         void* context = nullptr);
  OverLayer& startOver(int32_t animation, float fadeInSeconds, float fadeOutSeconds);
  BlendLayer& setBlendSpeed(int32_t id, float factor);
  OverLayer& setOverSpeed(int32_t id, float factor);
  void setLayerSpeed(BlendLayer& layer, float factor) { layer.speed = layer.baseSpeed * factor; }
  void pauseTopBlend();
  void fadeOutOver(float seconds);
  void fadeOutOverById(int32_t id, float seconds);

  // Advances the layers once per frame stamp: the render device's stamp and frame time,
  // or the ones given.
  void update();
  void update(int32_t stamp, float frameSeconds);
  void advance(float seconds);
  // The skinning pose, recomputed when dirty.
  const std::vector<DualQuat>& getPose();
  // The bone's model transform at the current times; the stored poses stay as they are.
  void boneModelTransform(DualQuat& out, int32_t bone) const;
  // The bone's sub-step transforms, asked for at that rate this frame; the reference
  // stays valid as long as the composer.
  std::vector<DualQuat>& setBoneInterposition(int32_t bone, float rate);
  // The animations used by every blend layer, then by every over layer (repeats kept).
  void collectAnimations(std::vector<int32_t>& out) const;

  static DualQuat sampleTrack(int32_t frame, float fraction, const AnimBlock::Track& track);
  void blendLayer(const BoneMap& layer, float time, float weight);

  // The render core's view.
  int32_t poseCount() const override;
  const DualQuat* pose() const override;
  void runningAnimations(std::vector<int32_t>& out) const override;
  bool hasPoseModifier() const override { return postProcessContext || postProcess; }
  uint32_t flagsWord() const override { return flags; }

  int32_t boneCount = 0;
  std::vector<DualQuat> localPose;
  std::vector<DualQuat> modelPose;
  std::vector<DualQuat> skinningPose;
  int32_t lastUpdateStamp = 0;
  std::vector<BlendLayer> blendLayers;  // bottom first
  void* endContext = nullptr;
  EndCallback endCallback = nullptr;
  std::vector<OverLayer> overLayers;
  std::deque<BoneInterpositions> interpositions;  // a deque: entries never move
  uint32_t flags = kPoseDirty;
  void* postProcessContext = nullptr;  // called after layering, before the hierarchy
  PostProcess postProcess = nullptr;

 private:
  void buildBoneMap(BoneMap& map, int32_t animation);
  // The bone's local transform at the current times, as the pose computation gives it.
  DualQuat boneLocal(int32_t bone) const;
  // Picks up the rest pose of a block that loaded after it was set.
  void syncRestPose();

  ::AnimBlock* block_ = nullptr;  // one reference
  models::AnimBlock* real_ = nullptr;
};

// The process-wide layer id counter: the id the next layer gets.
int32_t NextLayerId();

}  // namespace models

// Fills the render core's skeleton and pose-source seams with the anim blocks and
// composers above; RemoveAnimSeams puts the render core's defaults back.
void InstallAnimSeams();
void RemoveAnimSeams();
