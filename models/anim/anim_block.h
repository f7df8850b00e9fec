// Skeletons with their animations, read from ".ab" files under "animblocks/".
//
// A block is shared by name: the cache keeps a weak handle per file name, a request for a
// live block adds a reference, any other request makes a new empty block and queues its
// file on the loader. The file is parsed on the main thread when the loader delivers it;
// a file that does not hold together (a count or a string running past its chunk) gives
// a loaded block without bones or animations, so that meshes waiting for it draw
// unskinned. Rotation keys stay packed (three 16-bit values a key) until an animation is
// first played. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/loader.h"
#include "core/math/quat.h"
#include "core/math/vec.h"
#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"
#include "render/mesh/anim_seams.h"

namespace models {

class AnimBlock final : public ::AnimBlock, public AsyncLoadable, public SafeObject {
 public:
  using Cache = HashMap<TString<char>, SafePtr<AnimBlock>>;

  // One bone's keys in one animation.
  struct Track final : AnimTrack {
    float base[3] = {0, 0, 0};   // smallest magnitude of the rotation's x, y, z
    float range[3] = {0, 0, 0};  // span of those magnitudes
    std::vector<int16_t> packedRotations;  // three values a key; emptied by unpacking
    std::vector<Quat> rotations;           // (x, y, z, w), filled by unpacking
    std::vector<Vect3f> translations;

    // The key of a frame as a rigid transform. A frame outside the keys reads the
    // nearest one; a kind without keys gives the identity for it.
    DualQuat keyDualQuat(int32_t frame) const override;
  };

  struct Animation {
    uint32_t id = 0;
    std::string name;
    float framesPerSecond = 0;  // the base speed of layers playing it
    int32_t frameCount = 0;     // the length of those layers
    uint8_t additive = 0;       // composed onto the current pose before blending
    uint8_t needsDecompression = 0;
    uint32_t extraValue = 0;
    std::vector<Track> tracks;         // track i drives bone i
    std::vector<int16_t> keyedTracks;  // tracks with a translation key, ascending
  };

  struct BoneSet {
    std::string name;
    std::vector<int16_t> bones;
  };

  // The block of that name with one reference for the caller: the live one from the
  // cache, else a new one whose file starts loading.
  static AnimBlock* get(const char* name);
  static Cache& cache();

  AnimBlock() = default;

  using ::AnimBlock::loaded;

  // Parses the delivered file, then marks the block loaded and calls its waiters.
  void onLoaded(const uint8_t* data, uint32_t size) override;
  void onNotFound() override;
  // The same parse without the loaded mark; false (everything left empty) when the bytes
  // do not hold together.
  bool parse(const uint8_t* data, uint32_t size);

  // The animation with exactly that name (bytes compared); -1 when there is none.
  int32_t findAnimation(std::string_view name) const;
  // Unpacks every track's rotation keys of the animation when that is still to do.
  void decompressAnimation(int32_t animation) override;
  static void decompressTrack(Track& track);

  // The render core's view of the skeleton.
  int32_t boneCount() const override { return static_cast<int32_t>(restPose.size()); }
  int32_t findBone(std::string_view name) const override;
  int32_t boneParent(int32_t bone) const override;
  DualQuat inverseBindPose(int32_t bone) const override;
  int32_t animationCount() const override { return static_cast<int32_t>(animations.size()); }
  int32_t animationFrame(int32_t animation) const override;
  const AnimTrack* track(int32_t animation, int32_t bone) const override;

  const Animation* animation(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < animations.size() ? &animations[static_cast<size_t>(index)]
                                                                         : nullptr;
  }
  DualQuat restPoseOf(int32_t bone) const {
    return bone >= 0 && static_cast<size_t>(bone) < restPose.size() ? restPose[static_cast<size_t>(bone)]
                                                                    : DualQuat{};
  }

  uint32_t flags = 0;            // bit 0: the cloth binder has prepared the bones
  std::vector<int32_t> parents;  // low 16 bits: the parent's index
  std::vector<std::string> boneNames;
  HashMap<TString<char>, int32_t> boneIndex;  // a later bone of a repeated name wins
  std::vector<DualQuat> restPose;             // local transforms at rest
  std::vector<DualQuat> bindInverse;          // inverse model transforms at bind time
  std::vector<BoneSet> boneSets;
  std::vector<Animation> animations;

 private:
  void clear();
};

}  // namespace models
