// The mesh file reader and the mesh-set block reader (with the material lists inside its
// parts) on arbitrary bytes: the input is read as a mesh file, then as a sequence of
// mesh-set blocks. A mesh the reader accepts has every vertex of every sub-mesh skinned
// on the CPU under a loaded skeleton that knows each bone name it is asked for and a
// pose made from the input bytes. The input is copied to a buffer of its exact length
// so that any read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "render/mesh/mesh.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"

namespace {
volatile uint64_t g_sink;

// A loaded skeleton that gives every new bone name the next index.
class NamingSkeleton final : public AnimBlock {
 public:
  NamingSkeleton() { markLoaded(); }
  int32_t boneCount() const override { return static_cast<int32_t>(names_.size()); }
  int32_t findBone(std::string_view name) const override {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int32_t>(i);
    }
    names_.emplace_back(name);
    return static_cast<int32_t>(names_.size() - 1);
  }

 private:
  mutable std::vector<std::string> names_;
};

// The pose source: the skeleton and one dual quaternion per bone from the input.
class BytePose final : public AnimComposer {
 public:
  BytePose(AnimBlock* block, const uint8_t* data, size_t size) : block_(block) {
    poses_.resize(static_cast<size_t>(block->boneCount()));
    size_t at = 0;
    for (DualQuat& q : poses_) {
      for (float* f : {&q.rx, &q.ry, &q.rz, &q.rw, &q.dx, &q.dy, &q.dz, &q.dw}) {
        *f = size ? (static_cast<float>(data[at++ % size]) - 128.0f) / 64.0f : 0.0f;
      }
    }
  }
  AnimBlock* animBlock() const override { return block_; }
  int32_t poseCount() const override { return static_cast<int32_t>(poses_.size()); }
  const DualQuat* pose() const override { return poses_.empty() ? nullptr : poses_.data(); }

 private:
  AnimBlock* block_;
  std::vector<DualQuat> poses_;
};

void skinEveryVertex(Mesh& mesh, const uint8_t* data, size_t size) {
  if (!mesh.animBlock) return;
  BytePose pose(mesh.animBlock, data, size);
  MeshInstanceState state;
  state.externalComposer = &pose;
  state.initSubMeshes(mesh);
  SkinnedVertexCache cache;
  SkinnedVertexCache::prepare(cache, mesh, state);
  float sum = 0;
  for (size_t i = 0; i < mesh.subMeshes.size(); ++i) {
    const SubMesh& s = *mesh.subMeshes[i];
    for (uint32_t k = 0; k < s.vertexCount; ++k) {
      Vect3f out;
      SkinnedVertexCache::position(static_cast<int32_t>(i), static_cast<int32_t>(k), cache, out, s);
      sum += out.x + out.y + out.z;
    }
  }
  g_sink = g_sink + (sum == sum ? 1 : 0);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  g_animSeams.getAnimBlock = [](const char*) -> AnimBlock* {
    AnimBlock* block = new NamingSkeleton();
    block->addRef();
    return block;
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  {
    Mesh mesh;
    if (mesh.load(copy.get(), static_cast<uint32_t>(size))) skinEveryVertex(mesh, copy.get(), size);
    uint64_t sum = mesh.collisionTree().size() + mesh.texturePairs.size();
    for (const auto& s : mesh.subMeshes) sum += s->vertexData.size() + s->triangles.size() + s->bones.size();
    g_sink = g_sink + sum;
  }
  const uint8_t* cursor = copy.get();
  const uint8_t* end = copy.get() + size;
  while (cursor < end) {
    const uint8_t* before = cursor;
    MeshSet set;
    const bool whole = MeshSet::read(cursor, end, set);
    for (const MeshPart& part : set.parts) g_sink = g_sink + part.materials.size() + part.meshName.size();
    if (!whole || cursor == before) break;
  }
  return 0;
}
