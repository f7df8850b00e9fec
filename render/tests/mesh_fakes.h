// Meshes handed their bytes by the test, and recording fakes of the seams the meshes
// reach: skeletons that load when the test says so and composers with a pose the test
// builds. SeamFakes installs them and puts the do-nothing defaults back when it goes.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "render/mesh/anim_seams.h"
#include "render/mesh/mesh.h"

namespace render_test {

// A bone's keys: a frame past the last key reads the last one; no keys: the identity.
class FakeTrack : public AnimTrack {
 public:
  DualQuat keyDualQuat(int32_t frame) const override {
    if (keys.empty()) return {};
    return keys[static_cast<size_t>(std::clamp<int32_t>(frame, 0, static_cast<int32_t>(keys.size()) - 1))];
  }
  std::vector<DualQuat> keys;
};

class FakeAnimBlock : public AnimBlock {
 public:
  using AnimBlock::markLoaded;
  int32_t boneCount() const override {
    return boneTotal >= 0 ? boneTotal : static_cast<int32_t>(bones.size());
  }
  int32_t boneParent(int32_t bone) const override {
    return static_cast<size_t>(bone) < parents.size() ? parents[static_cast<size_t>(bone)] : -1;
  }
  DualQuat inverseBindPose(int32_t bone) const override {
    return static_cast<size_t>(bone) < bind.size() ? bind[static_cast<size_t>(bone)] : DualQuat{};
  }
  int32_t animationFrame(int32_t animation) const override {
    return static_cast<size_t>(animation) < frames.size() ? frames[static_cast<size_t>(animation)] : 0;
  }
  void decompressAnimation(int32_t animation) override { unpacked.push_back(animation); }
  // Tracks answer only once their animation was unpacked.
  const AnimTrack* track(int32_t animation, int32_t bone) const override {
    if (std::find(unpacked.begin(), unpacked.end(), animation) == unpacked.end()) return nullptr;
    auto it = tracks.find({animation, bone});
    return it == tracks.end() ? nullptr : &it->second;
  }
  int32_t findBone(std::string_view name) const override {
    ++lookups;
    for (size_t i = 0; i < bones.size(); ++i) {
      if (bones[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
  }
  int32_t animationCount() const override { return animations; }

  std::vector<std::string> bones;
  int32_t boneTotal = -1;  // the bone count when not the names' count
  int32_t animations = 0;
  mutable int32_t lookups = 0;
  std::vector<int32_t> parents;
  std::vector<DualQuat> bind;
  std::vector<int32_t> frames;
  std::map<std::pair<int32_t, int32_t>, FakeTrack> tracks;  // by animation and bone
  std::vector<int32_t> unpacked;
};

class FakeComposer : public AnimComposer {
 public:
  ~FakeComposer() override { AnimBlock::release(block); }
  void setAnimBlock(AnimBlock* b) override {
    if (b) b->addRef();
    AnimBlock::release(block);
    block = b;
  }
  AnimBlock* animBlock() const override { return block; }
  int32_t poseCount() const override { return static_cast<int32_t>(poseData.size()); }
  const DualQuat* pose() const override { return poseData.empty() ? nullptr : poseData.data(); }
  void runningAnimations(std::vector<int32_t>& out) const override { out = running; }
  bool hasPoseModifier() const override { return modifier; }

  AnimBlock* block = nullptr;
  std::vector<DualQuat> poseData;
  std::vector<int32_t> running;
  bool modifier = false;
};

// The fakes of one test. Skeletons are made on first request and kept (one reference
// held here) until the fakes go; composers are FakeComposers.
class SeamFakes {
 public:
  SeamFakes() {
    current() = this;
    g_animSeams.getAnimBlock = [](const char* name) -> AnimBlock* {
      FakeAnimBlock*& b = current()->blocks[name];
      if (!b) {
        b = new FakeAnimBlock();
        b->addRef();  // the fakes' own
      }
      b->addRef();
      ++current()->requests;
      return b;
    };
    g_animSeams.createComposer = []() -> std::unique_ptr<AnimComposer> {
      return std::make_unique<FakeComposer>();
    };
  }
  ~SeamFakes() {
    g_animSeams = AnimSeams{};
    for (auto& [name, b] : blocks) {
      AnimBlock* a = b;
      AnimBlock::release(a);
    }
    current() = nullptr;
  }
  SeamFakes(const SeamFakes&) = delete;
  SeamFakes& operator=(const SeamFakes&) = delete;

  FakeAnimBlock* block(const std::string& name) { return blocks.count(name) ? blocks[name] : nullptr; }

  std::map<std::string, FakeAnimBlock*> blocks;
  int requests = 0;

 private:
  static SeamFakes*& current() {
    static SeamFakes* fakes = nullptr;
    return fakes;
  }
};

// A mesh handed its file's bytes as the loader hands them (loaded flag first), from a
// block of exactly their size so that a read past them is seen.
class DeliveredMesh : public Mesh {
 public:
  explicit DeliveredMesh(const char* fileName = "test.mesh") { name_ = TString<char>(fileName); }
  void deliverBytes(const std::vector<uint8_t>& bytes) {
    exact_ = bytes;
    exact_.shrink_to_fit();
    buffer_ = SharedFileBuffer::wrap(exact_.data(), static_cast<uint32_t>(exact_.size()));
    deliver();
  }

 private:
  std::vector<uint8_t> exact_;
};

}  // namespace render_test
