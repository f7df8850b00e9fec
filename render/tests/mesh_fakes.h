// Meshes handed their bytes by the test, and recording fakes of the seams the meshes
// reach: skeletons that load when the test says so and composers with a pose the test
// builds. SeamFakes installs them and puts the do-nothing defaults back when it goes.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "render/mesh/anim_seams.h"
#include "render/mesh/mesh.h"

namespace render_test {

class FakeAnimBlock : public AnimBlock {
 public:
  using AnimBlock::markLoaded;
  int32_t boneCount() const override { return static_cast<int32_t>(bones.size()); }
  int32_t findBone(std::string_view name) const override {
    ++lookups;
    for (size_t i = 0; i < bones.size(); ++i) {
      if (bones[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
  }
  int32_t animationCount() const override { return animations; }

  std::vector<std::string> bones;
  int32_t animations = 0;
  mutable int32_t lookups = 0;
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

  AnimBlock* block = nullptr;
  std::vector<DualQuat> poseData;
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
