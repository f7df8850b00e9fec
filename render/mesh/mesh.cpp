#include "render/mesh/mesh.h"

#include <cstdio>
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "render/chunked/chunked_block.h"
#include "render/mesh/block_reading.h"
#include "render/mesh/vertex_declaration.h"
#include "refl/DamagedInput.h"
#include "world/navigation/collision/collision_tree.h"

namespace {

using namespace mesh_reading;

uint32_t u32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whether every index is below count: sixteen bytes at a time, no early exit (a bad
// index is rare; the caller only needs to know whether there is one).
bool indicesBelow(const std::vector<uint16_t>& indices, uint64_t count) {
  if (indices.empty() || count > 0xFFFF) return true;
  if (count == 0) return false;
  const __m128i last = _mm_set1_epi16(static_cast<short>(count - 1));
  __m128i over = _mm_setzero_si128();  // index - (count - 1), saturated at 0
  const uint16_t* p = indices.data();
  const size_t n = indices.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    over = _mm_or_si128(over, _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), last));
  uint16_t rest = 0;
  for (; i < n; ++i) rest |= p[i] >= count ? 1 : 0;
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) == 0xFFFF;
}

// Whether each of n little-endian 32-bit words at p is below limit (1 <= limit <= 2^31).
bool wordsBelow(const uint8_t* p, uint32_t n, uint32_t limit) {
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i top = _mm_set1_epi32(static_cast<int>((limit - 1) ^ 0x80000000u));
  __m128i over = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t{4} * i)), flip);
    over = _mm_or_si128(over, _mm_cmpgt_epi32(v, top));
  }
  bool bad = _mm_movemask_epi8(over) != 0;
  for (; i < n; ++i) bad |= u32At(p + size_t{4} * i) >= limit;
  return !bad;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// A UTF-16 text ending with a zero unit; false when the chunk ends first.
bool readText16(ChunkedBlock& b, std::u16string& out) {
  out.clear();
  while (remaining(b) >= 2) {
    char16_t unit = 0;
    b.read(unit);
    if (unit == 0) return true;
    out.push_back(unit);
  }
  return false;
}

bool readSphere(ChunkedBlock& b, BoundingSphere& sphere) {
  float f[4];
  if (!readFloats(b, f, 4)) return false;
  sphere.centre = {f[0], f[1], f[2]};
  sphere.radius = f[3];
  return true;
}

const char* readSubMesh(ChunkedBlock& b, SubMesh& s) {
  if (b.findChunk(0) && !readHeader(b, s.materialIndex, s.flags)) return "sub-mesh chunk 0 is short";
  if (b.findChunk(1) && !readBox(b, s.box)) return "sub-mesh box is short";
  if (b.findChunk(-1) && !readSphere(b, s.sphere)) return "sub-mesh sphere is short";
  if (b.findChunk(2)) {
    uint32_t count = 0, stride = 0;
    if (!readU32(b, count) || !readU32(b, stride)) return "vertex chunk is short";
    const uint64_t bytes = uint64_t{count} * stride;
    if (bytes > remaining(b)) return "vertex data runs past its chunk";
    const uint8_t* vertices = b.take(static_cast<size_t>(bytes));
    if (vertices) s.vertexData.assign(vertices, vertices + bytes);
    uint32_t triangles = 0;
    if (!readU32(b, triangles)) return "triangle count is missing";
    if (uint64_t{triangles} * 6 > remaining(b)) return "triangles run past their chunk";
    s.triangles.resize(size_t{triangles} * 3);
    b.read(s.triangles.data(), s.triangles.size() * 2);
    if (!indicesBelow(s.triangles, count)) return "a triangle names a vertex past the vertex count";
    s.vertexCount = count;
    s.vertexStride = stride;
    s.triangleCount = triangles;
  }
  if (b.findChunk(4)) {
    uint32_t count = 0;
    if (!readU32(b, count)) return "bone chunk is short";
    // A bone takes at least its terminator and its box.
    if (count > remaining(b) / 25) return "bone count exceeds its chunk";
    s.bones.resize(count);
    for (SubMeshBone& bone : s.bones) {
      if (!readText(b, bone.name) || !readBox(b, bone.box)) return "a bone runs past its chunk";
    }
    if (!readU32(b, s.maxInfluences)) return "maximum influences missing";
    if (s.maxInfluences > 4) return "more than four influences per vertex";
  }
  return nullptr;
}

}  // namespace

// ---- SubMesh ---------------------------------------------------------------------------

void SubMesh::mapBones(const AnimBlock& skeleton) {
  if (!boneMap.empty() || bones.empty()) return;
  boneMap.reserve(bones.size());
  for (const SubMeshBone& bone : bones) {
    const int32_t index = skeleton.findBone(bone.name);
    boneMap.push_back(index < 0 || index > 0xFFFF ? 0 : static_cast<uint16_t>(index));
  }
}

// ---- Mesh ------------------------------------------------------------------------------

Mesh* Mesh::get(const char* name) {
  Cache& c = cache();
  auto* node = c.findOrInsert(TString<char>(name));
  if (Mesh* live = node->value.get()) {
    live->addRef();
    return live;
  }
  auto* mesh = new Mesh();
  mesh->addRef();
  node->value = mesh;
  mesh->AsyncLoadable::load(Delegate(), name);
  return mesh;
}

Mesh::Mesh() { skeletonWaiter_.mesh = this; }

void MeshLoadWaiter::cancel() noexcept {
  if (!mesh_) return;
  if (prev_) {
    prev_->next_ = next_;
  } else {
    mesh_->loadWaiters_ = next_;
  }
  if (next_) next_->prev_ = prev_;
  mesh_ = nullptr;
  prev_ = next_ = nullptr;
}

void Mesh::wait(MeshLoadWaiter& waiter) {
  waiter.cancel();
  if (read_) {
    waiter.onMeshLoaded(*this);
    return;
  }
  waiter.mesh_ = this;
  waiter.next_ = loadWaiters_;
  if (loadWaiters_) loadWaiters_->prev_ = &waiter;
  loadWaiters_ = &waiter;
}

void Mesh::onLoaded(const uint8_t* data, uint32_t size) {
  load(data, size);
  read_ = true;
  // A callback may cancel other waiters; each leaves the list before it is called.
  while (MeshLoadWaiter* w = loadWaiters_) {
    w->cancel();
    w->onMeshLoaded(*this);
  }
}

void Mesh::onNotFound() { refl::reportDamagedFileOnce(name().c_str(), "missing, nothing of it is drawn"); }

Mesh::~Mesh() {
  while (loadWaiters_) loadWaiters_->cancel();
  clear();
  Cache& c = cache();
  if (auto* node = c.find(name()); node && (node->value.get() == this || !node->value)) {
    c.erase(name());
  }
}

void Mesh::SkeletonWaiter::onAnimBlockLoaded(AnimBlock& block) { mesh->onAnimBlockLoaded(block); }

void Mesh::clear() {
  // Off the skeleton's waiting list first: another holder may keep the block alive and
  // load it after this mesh has gone.
  skeletonWaiter_.cancel();
  AnimBlock::release(animBlock);
  meshValue = 0;
  box = Aabb{};
  sphere = BoundingSphere{};
  texturePairs.clear();
  subMeshes.clear();
  skeletonName.clear();
  collisionPoints.clear();
  collisionTriangles.clear();
  collisionTree_.clear();
  collisionBuilt_ = false;
  serializedTree.clear();
}

bool Mesh::load(const uint8_t* data, uint32_t size) {
  clear();
  const char* fault = parse(data, size);
  if (!fault) fault = walkCollisionTree(nullptr);
  if (fault) {
    clear();
    refl::reportDamagedFileOnce(name().c_str(), (std::string("mesh refused: ") + fault).c_str());
    return false;
  }
  if (!skeletonName.empty()) requestAnimBlock();
  return true;
}

const char* Mesh::parse(const uint8_t* data, uint32_t size) {
  ChunkedBlock block;
  const uint8_t* position = data;
  block.open(position, data ? data + size : nullptr);
  if (block.base() == nullptr) return "not a whole block";

  if (block.findChunk(0) && !readHeader(block, meshValue)) return "chunk 0 is short";
  if (block.findChunk(1) && !readBox(block, box)) return "box is short";
  if (block.findChunk(-1) && !readSphere(block, sphere)) return "sphere is short";
  if (block.findChunk(2)) {
    uint32_t count = 0;
    if (!readU32(block, count)) return "name pair count missing";
    if (count > remaining(block) / 3) return "name pair count exceeds its chunk";
    texturePairs.resize(count);
    for (MeshTexturePair& pair : texturePairs) {
      if (!readText16(block, pair.name) || !readText(block, pair.textureName)) {
        return "a name pair runs past its chunk";
      }
    }
  }
  if (!texturePairs.empty() && block.findChunk(-2)) {
    if (remaining(block) < texturePairs.size()) return "name pair flags are short";
    for (MeshTexturePair& pair : texturePairs) block.read(pair.flags);
  }
  if (block.findChunk(3)) {
    if (const char* fault = readSubMeshes(block)) return fault;
  }
  if (block.findChunk(6) && !readText(block, skeletonName)) return "skeleton name has no end";
  if (block.findChunk(4)) {
    uint32_t points = 0, triangles = 0;
    if (!readU32(block, points)) return "collision point count missing";
    if (uint64_t{points} * 12 > remaining(block)) return "collision points run past their chunk";
    collisionPoints.resize(points);
    block.read(collisionPoints.data(), size_t{points} * 12);
    if (!readU32(block, triangles)) return "collision triangle count missing";
    if (uint64_t{triangles} * 6 > remaining(block)) return "collision triangles run past their chunk";
    collisionTriangles.resize(size_t{triangles} * 3);
    block.read(collisionTriangles.data(), collisionTriangles.size() * 2);
    if (!indicesBelow(collisionTriangles, points)) return "a collision triangle names a missing point";
  }
  // A chunk 5 of no bytes at all is no tree, as a missing one is.
  if (block.findChunk(5) && block.moreInChunk()) {
    uint32_t bytes = 0;
    if (!readU32(block, bytes)) return "collision tree size missing";
    if (bytes > remaining(block)) return "collision tree runs past its chunk";
    serializedTree.resize(bytes);
    block.read(serializedTree.data(), bytes);
  }
  return nullptr;
}

const char* Mesh::readSubMeshes(ChunkedBlock& block) {
  uint32_t count = 0;
  if (!readU32(block, count)) return "sub-mesh count missing";
  if (count > remaining(block) / 8) return "sub-mesh count exceeds its chunk";
  subMeshes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ChunkedBlock sub;
    sub.openIn(block);
    if (sub.base() == nullptr) return "a sub-mesh is not a whole block";
    auto s = std::make_unique<SubMesh>();
    if (const char* fault = readSubMesh(sub, *s)) return fault;
    s->owner = this;
    s->boneClass = MeshBoneClass(static_cast<uint32_t>(s->bones.size()), s->maxInfluences);
    if (s->vertexCount > 0 && s->vertexStride < MeshVertexSize(s->tangents(), s->boneClass)) {
      return "a vertex stride is smaller than its vertex format";
    }
    s->declaration = GetMeshVertexDeclaration(s->tangents(), s->boneClass);
    subMeshes.push_back(std::move(s));
  }
  return nullptr;
}

// Converts the stored tree into the run-time layout: the same nodes in depth-first order
// with each 4-byte triangle reference replaced by its 44-byte record. Every node must
// lie inside the stored bytes, every child after its parent's own triangles, and no
// node may be reached twice, so the conversion fills exactly the stored size plus 40
// bytes per triangle, which is reserved at once. An explicit stack replaces recursion.
// Without `into` the walk only checks the tree (loading refuses a mesh whose tree fails);
// the records are made the first time the tree is asked for.
const char* Mesh::walkCollisionTree(std::vector<uint8_t>* into) const {
  if (into) into->clear();
  const uint64_t size = serializedTree.size();
  if (size == 0) return nullptr;
  constexpr uint64_t kNodeMin = 32;  // box, child count, triangle count
  if (size < 4 + kNodeMin) return "collision tree is short";
  const uint8_t* in = serializedTree.data();
  const uint32_t stored = u32At(in);
  if (stored > (size - 4 - kNodeMin) / 4) return "collision tree count exceeds its bytes";
  const uint64_t reservation = size + uint64_t{sizeof(CollisionTriangle) - 4} * stored;
  std::vector<uint8_t> unused;
  std::vector<uint8_t>& out = into ? *into : unused;
  uint64_t written = 4;  // what the conversion has written, checked or not
  if (into) {
    out.reserve(static_cast<size_t>(reservation));
    putU32(out, stored);
  }

  const bool ownTriangles = !collisionTriangles.empty();
  const uint64_t ownCount = collisionTriangles.size() / 3;
  auto corner = [&](const SubMesh& s, uint16_t vertex) {
    Vect3f p;
    std::memcpy(&p, s.vertexData.data() + size_t{vertex} * s.vertexStride, 12);
    return p;
  };

  struct Pending {
    uint64_t at;    // the node's position in the stored bytes
    uint64_t slot;  // the parent's table entry in the output; none for the root
    uint64_t base;  // the end of the parent's table in the output
  };
  constexpr uint64_t kNoSlot = std::numeric_limits<uint64_t>::max();
  std::vector<Pending> stack{{4, kNoSlot, 0}};
  std::vector<bool> visited(static_cast<size_t>(size), false);
  uint64_t references = 0;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (visited[static_cast<size_t>(p.at)]) return "two collision tree entries name one node";
    visited[static_cast<size_t>(p.at)] = true;
    const uint32_t children = u32At(in + p.at + 24);
    if (children > (size - p.at - kNodeMin) / 4) return "a collision node's children run past the tree";
    const uint64_t countAt = p.at + 28 + uint64_t{4} * children;
    const uint32_t triangles = u32At(in + countAt);
    if (triangles > (size - countAt - 4) / 4) return "a collision node's triangles run past the tree";
    const uint64_t nodeEnd = countAt + 4 + uint64_t{4} * triangles;
    const uint64_t outBytes =
        28 + uint64_t{4} * children + 4 + uint64_t{sizeof(CollisionTriangle)} * triangles;
    if (written + outBytes > reservation) return "collision tree converts past its reservation";

    const uint64_t start = written;
    const uint64_t table = start + 28;
    const uint64_t tableEnd = table + uint64_t{4} * children;
    written += outBytes;
    if (into) {
      if (p.slot != kNoSlot) {
        const uint32_t rel = static_cast<uint32_t>(start - p.base);
        std::memcpy(out.data() + p.slot, &rel, 4);
      }
      out.insert(out.end(), in + p.at, in + p.at + 28);  // box and child count
      out.resize(out.size() + size_t{4} * children);  // filled as the children are written
      putU32(out, triangles);
    }

    // Only checking: when every reference of the node is sound (one wide pass over them),
    // the walk below, which names the first bad one, is not needed.
    const uint8_t* refs = in + countAt + 4;
    bool sound = false;
    if (!into) {
      // Below 0x10000 a reference is its own low half and names sub-mesh 0.
      const uint64_t limit = ownTriangles ? ownCount : (subMeshes.size() == 1 ? subMeshes[0]->triangleCount : 0);
      sound = limit > 0 && wordsBelow(refs, triangles, static_cast<uint32_t>(std::min<uint64_t>(limit, 0x10000)));
    }
    for (uint32_t t = 0; t < triangles && !sound; ++t) {
      const uint32_t ref = u32At(in + countAt + 4 + uint64_t{4} * t);
      const uint16_t low = static_cast<uint16_t>(ref & 0xFFFF);
      Vect3f v[3];
      if (ownTriangles) {
        if (low >= ownCount) return "a collision reference names a missing triangle";
        if (!into) continue;
        for (int k = 0; k < 3; ++k) v[k] = collisionPoints[collisionTriangles[size_t{low} * 3 + k]];
      } else {
        const uint32_t sub = ref >> 16;
        if (sub >= subMeshes.size()) return "a collision reference names a missing sub-mesh";
        const SubMesh& s = *subMeshes[sub];
        if (low >= s.triangleCount) return "a collision reference names a missing triangle";
        if (!into) continue;
        for (int k = 0; k < 3; ++k) v[k] = corner(s, s.triangles[size_t{low} * 3 + k]);
      }
      const CollisionTriangle record =
          CollisionTree::makeTriangle(v[0], v[1], v[2], static_cast<int32_t>(ref));
      const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
      out.insert(out.end(), bytes, bytes + sizeof record);
    }
    references += triangles;

    for (uint32_t i = children; i-- > 0;) {
      const uint32_t offset = u32At(in + p.at + 28 + uint64_t{4} * i);
      const uint64_t child = countAt + offset;
      if (child < nodeEnd || child + kNodeMin > size) return "a collision child lies outside the tree";
      stack.push_back({child, table + uint64_t{4} * i, tableEnd});
    }
  }
  if (references != stored) return "collision tree count disagrees with its references";
  return nullptr;
}

const std::vector<uint8_t>& Mesh::collisionTree() const {
  if (!collisionBuilt_) {
    collisionBuilt_ = true;
    // The tree was checked when the mesh loaded.
    if (walkCollisionTree(&collisionTree_)) collisionTree_.clear();
  }
  return collisionTree_;
}

void Mesh::requestAnimBlock() {
  animBlock = AnimBlock::get(skeletonName.c_str());
  if (animBlock) animBlock->wait(skeletonWaiter_);
}

void Mesh::onAnimBlockLoaded(AnimBlock& block) {
  for (const std::unique_ptr<SubMesh>& s : subMeshes) s->mapBones(block);
}
