/*
 * Reads a set of placed mesh parts from a chunked block, binds their meshes and textures, builds
 * the per-placement states and tests segments against the result. MeshSet::resolve comes first and
 * fills the parts; MeshSetIsLoaded is then polled until meshes and materials are ready, and the
 * segment query reports no hit before that. setupInstance makes one state for each part, and the
 * query pairs the two lists by index, so their order must stay the same.
 */
#include "render/mesh/mesh_set.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "render/chunked/chunked_block.h"
#include "render/mesh/block_reading.h"
#include "world/navigation/collision/collision_tree.h"

using namespace mesh_reading;

namespace {

Mat4f identity() {
  Mat4f m;
  m.setUniform(1);
  return m;
}

// An absent chunk is no error and leaves the part's default, such as the identity matrix; a chunk
// that is present but unreadable fails the part.
bool readPart(ChunkedBlock& b, MeshPart& part) {
  if (b.findChunk(0) && !readHeader(b, part.value)) return false;
  if (b.findChunk(1) && !readText(b, part.meshName)) return false;
  if (b.findChunk(2) && !readFloats(b, &part.matrix.m[0][0], 16)) return false;
  if (b.findChunk(3)) {
    const uint8_t* cursor = b.cursor();
    if (!b.readable() || !LoadMaterialList(cursor, b.chunkEnd(), part.materials)) return false;
  }
  return true;
}

// The segment moved by a matrix (its origin as a point divided by w, its direction as a
// vector) and prepared for box tests.
Ray moveRay(const Ray& ray, const Mat4f& m) {
  const Vect3f origin = m.transformPoint(ray.origin);
  Vec4f d;
  // The zero w keeps the matrix's translation out of the direction. Its length is scaled, not
  // normalised, here: under a placement of scale 2 the inverse turns (10,0,0) into (5,0,0), so
  // halfway along the segment is the same point in both spaces.
  Mat4f::transformVec4(d, m, Vec4f{ray.direction.x, ray.direction.y, ray.direction.z, 0});
  Ray out;
  Ray::prepare(origin, out, Vect3f{d.x, d.y, d.z});
  return out;
}

bool queryTree(const Mesh& mesh, const Ray& ray, float& t) {
  return CollisionTree::intersectRay(mesh.collisionTree().data(), mesh.collisionTree().size(), ray, t);
}

}  // namespace

// ---- MeshInstanceState -----------------------------------------------------------------

MeshInstanceState::MeshInstanceState() : world(identity()), composer(AnimComposer::create()) {}

// Replaces all records, so pointers to the old ones die here. The new records hold plain pointers
// into the mesh, which must outlive them.
void MeshInstanceState::initSubMeshes(Mesh& mesh) {
  subMeshes = std::vector<MeshSubMeshState>(mesh.subMeshes.size());
  for (size_t i = 0; i < mesh.subMeshes.size(); ++i) {
    SubMesh& s = *mesh.subMeshes[i];
    subMeshes[i].subMesh = &s;
    subMeshes[i].queueNode.object = &s;
    if (mesh.animBlock) {
      // A negative count is raised to 0 before the cast, which would otherwise turn -1 into a huge
      // size.
      const size_t animations = static_cast<size_t>(std::max(mesh.animBlock->animationCount(), 0));
      // The boxes belong to the sub-mesh, which other placements share, so they are reset only
      // when their number is wrong; boxes already computed survive another placement's setup.
      if (s.animationBoxes.size() != animations) {
        // Minimum above maximum marks an empty box: growing it by a first point at x = 3 gives 3
        // for both x bounds.
        s.animationBoxes.assign(animations, Aabb{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}});
      }
    }
  }
}

// The composer itself is kept and only loses its block, so the state can be set up again.
void MeshInstanceState::release() {
  clipPlaneCount = 0;
  subMeshes.clear();
  uvParams.clear();
  if (composer) composer->setAnimBlock(nullptr);
}

AnimComposer* GetPoseSource(MeshInstanceState& state) {
  return state.externalComposer ? state.externalComposer : state.composer.get();
}

// ---- MeshPart --------------------------------------------------------------------------

MeshPart::MeshPart() : matrix(identity()) {}

// A part without a mesh counts as not loaded, while an empty material list holds nothing up.
bool MeshPart::isLoaded() const {
  const Mesh* m = mesh.get();
  if (m == nullptr || !m->ready()) return false;
  for (const std::unique_ptr<Material>& material : materials) {
    if (!material->isReady()) return false;
  }
  return true;
}

bool MeshPart::intersectRay(MeshInstanceState* state, float& t, const Ray& ray,
                            const Mat4f& placement) const {
  const Mesh* m = mesh.get();
  if (m == nullptr) return false;
  Mat4f inverse;
  Mat4f::inverse(placement, inverse);
  // The collision tree is in the mesh's own space, hence the inverse placement. Skinned meshes
  // with collision triangles also take this path, without regard to their pose.
  if (m->animBlock == nullptr || !m->collisionTriangles.empty() || state == nullptr) {
    return queryTree(*m, moveRay(ray, inverse), t);
  }
  // Skinned: the part's current box first, then every bone's box in the bone's space.
  Ray world;
  // The state's box is in world space, so the segment is tested unmoved; a miss spares the work
  // for each bone.
  Ray::prepare(ray.origin, world, ray.direction);
  if (!RayIntersectsBox(world, state->box, t)) return false;
  const AnimComposer* source = GetPoseSource(*state);
  const DualQuat* pose = source ? source->pose() : nullptr;
  const int32_t poseCount = source ? source->poseCount() : 0;
  for (const std::unique_ptr<SubMesh>& s : m->subMeshes) {
    // The map holds indices of the mesh's own skeleton; a pose of another skeleton, or
    // a map never built, gives this sub-mesh no hit.
    if (pose == nullptr || s->boneMap.size() != s->bones.size()) continue;
    if (std::any_of(s->boneMap.begin(), s->boneMap.end(),
                    [&](uint16_t b) { return b >= poseCount; })) {
      continue;
    }
    for (size_t i = 0; i < s->bones.size(); ++i) {
      // Negating the vector parts of both halves and keeping the w parts inverts a unit dual
      // quaternion. A pure shift by 2 along x has dx = 1; with dx = -1 it shifts back by 2.
      DualQuat conjugate = pose[s->boneMap[i]];
      conjugate.rx = -conjugate.rx;
      conjugate.ry = -conjugate.ry;
      conjugate.rz = -conjugate.rz;
      conjugate.dx = -conjugate.dx;
      conjugate.dy = -conjugate.dy;
      conjugate.dz = -conjugate.dz;
      Mat4f unpose, toBone;
      DualQuatToMatrix(conjugate, unpose);
      Mat4f::multiply(toBone, unpose, inverse);  // out of the world first, then the pose
      if (RayIntersectsBox(moveRay(ray, toBone), s->bones[i].box, t)) return true;
    }
  }
  return false;
}

// ---- MeshSet ---------------------------------------------------------------------------

bool MeshSet::read(const uint8_t*& cursor, const uint8_t* end, MeshSet& set) {
  // Parts read before a failure stay in the set, and fields whose chunk is absent keep their
  // earlier values.
  set.parts.clear();
  ChunkedBlock block;
  block.open(cursor, end);
  if (block.base() == nullptr) return false;
  if (block.findChunk(0) && !readHeader(block, set.value)) return false;
  if (block.findChunk(1) && !readBox(block, set.box)) return false;
  if (block.findChunk(2)) {
    uint32_t count = 0;
    if (!readU32(block, count)) return false;
    // Checked before the reserve so that a corrupt count cannot ask for huge memory: with 80 bytes
    // left, at most 10 parts pass.
    if (count > remaining(block) / 8) return false;  // a part block takes at least 8 bytes
    set.parts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      ChunkedBlock partBlock;
      partBlock.openIn(block);
      MeshPart part;
      if (partBlock.base() == nullptr || !readPart(partBlock, part)) return false;
      set.parts.push_back(std::move(part));
    }
  }
  if (block.findChunk(3) && !readText(block, set.collisionMeshName)) return false;
  return true;
}

void MeshSet::resolve(MeshSet& set, const uint8_t* block, uint32_t size) {
  const uint8_t* cursor = block;
  read(cursor, block ? block + size : nullptr, set);
  for (MeshPart& part : set.parts) {
    part.mesh.reset();
    Mesh* mesh = Mesh::get(part.meshName.c_str());
    // The part must take its reference before the release below: the count rises by one and falls
    // back, whereas releasing first could destroy a mesh nobody else holds.
    part.mesh = mesh;
    mesh->SharedObject::release();  // the part's reference replaces the one get gave
    for (const std::unique_ptr<Material>& material : part.materials) material->loadTextures();
  }
  set.collisionMesh.reset();
  if (!set.collisionMeshName.empty()) {
    Mesh* mesh = Mesh::get(set.collisionMeshName.c_str());
    set.collisionMesh = mesh;
    mesh->SharedObject::release();
  }
}

bool MeshSetIsLoaded(MeshSet& set) {
  // A positive answer is remembered, so later calls skip the walk over the parts. A set without
  // parts is loaded at once.
  if (set.loaded) return true;
  for (const MeshPart& part : set.parts) {
    if (!part.isLoaded()) return false;
  }
  set.loaded = true;
  return true;
}

void MeshSet::setupInstance(MeshSet& set, std::vector<MeshInstanceState>& states,
                            const Mat4f* matrix, const MeshPartValues* values) {
  // States that already exist survive the resize, so values not overwritten below carry over from
  // an earlier setup.
  states.resize(set.parts.size());
  for (size_t i = 0; i < set.parts.size(); ++i) {
    MeshPart& part = set.parts[i];
    MeshInstanceState& state = states[i];
    if (matrix) Mat4f::multiply(state.world, *matrix, part.matrix);  // the part's first
    if (Mesh* mesh = part.mesh.get()) {
      if (mesh->animBlock) state.composer->setAnimBlock(mesh->animBlock);
      state.initSubMeshes(*mesh);
    }
  }
  if (values) {
    auto copy = [&](std::span<const float> from, float MeshInstanceState::*field) {
      // Stops at the shorter list: two alphas for three parts leave the third part's alpha as it
      // was.
      for (size_t i = 0; i < from.size() && i < states.size(); ++i) states[i].*field = from[i];
    };
    copy(values->alpha, &MeshInstanceState::alpha);
    copy(values->refractionStrength, &MeshInstanceState::refractionStrength);
    copy(values->refractionScale, &MeshInstanceState::refractionScale);
  }
}

bool MeshSet::intersectRay(MeshSet& set, float& t, const Ray& ray, const Mat4f& matrix,
                           std::vector<MeshInstanceState>* states) {
  // 1 is the segment's end, set before any early return so that t is defined even when the set is
  // not loaded.
  t = 1;
  if (!MeshSetIsLoaded(set)) return false;
  // A collision mesh stands in for all the parts: when it is missed, they are not tried.
  if (const Mesh* collision = set.collisionMesh.get()) {
    Mat4f inverse;
    Mat4f::inverse(matrix, inverse);
    return queryTree(*collision, moveRay(ray, inverse), t);
  }
  if (states == nullptr) return false;
  for (size_t i = 0; i < set.parts.size() && i < states->size(); ++i) {
    Mat4f placement;
    Mat4f::multiply(placement, matrix, set.parts[i].matrix);
    // The first part hit in list order ends the search, without comparing distances with later
    // parts.
    if (set.parts[i].intersectRay(&(*states)[i], t, ray, placement)) return true;
  }
  return false;
}
