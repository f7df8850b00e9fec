// Meshes: the triangle geometry of models. A Mesh is loaded by name in the background,
// shared and reference counted; its file is one chunked block holding the bounds, the
// name pairs the world reads, the sub-meshes (vertices, 16-bit triangles, material
// index, bones), the skeleton name and the collision geometry with its prebuilt tree.
// Every count, size, stride, index and offset of the file is checked against its chunk:
// a damaged file is refused whole (reported on standard error with its name) and the
// mesh ends loaded and empty, so nothing is drawn or hit. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "render/device/resources.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "render/mesh/anim_seams.h"

class ChunkedBlock;
class Mesh;
class MeshInstanceState;

// A name pair of the mesh file with its flag byte, kept for the world.
struct MeshTexturePair {
  std::u16string name;
  std::string textureName;
  uint8_t flags = 0;
};

// A bone a sub-mesh is skinned to: its name in the skeleton and the box, in the bone's
// space, of the vertices it moves.
struct SubMeshBone {
  std::string name;
  Aabb box;
};

class SubMesh : public RenderObject {
 public:
  // Flag bits.
  static constexpr uint32_t kTangents = 0x2;
  static constexpr uint32_t kWrap = 0x4;

  SubMesh() noexcept = default;
  // The render queue's call: argument is the MeshInstanceState the node was linked to.
  void render(uintptr_t argument, uint32_t flags) override;
  // Draws the sub-mesh for the state with the pass word: the low byte is the first pass,
  // a non-zero second byte a second pass; 0x10000 and 0x20000 clip at the water level.
  void render(MeshInstanceState& state, uint32_t passWord);

  // Culls the mesh placed by the state, then each sub-mesh, and queues the visible ones
  // (or draws them at once in the immediate pass). False when the mesh is culled.
  static bool submit(Mesh& mesh, MeshInstanceState& state);

  // The box, in model space, that the sub-mesh's bones sweep over every frame of the
  // animation of the skeleton; computed once and kept in animationBoxes.
  Aabb animationBox(int32_t animation, AnimBlock& skeleton);

  // Fills the skeleton bone index of every bone once: the bone of the same name in the
  // skeleton, 0 for a name it does not know.
  void mapBones(const AnimBlock& skeleton);

  bool tangents() const { return (flags & kTangents) != 0; }
  // No vertices or no triangles: no buffers are made and nothing is drawn.
  bool empty() const { return vertexCount == 0 || triangleCount == 0; }

  ::VertexBuffer vertexBuffer;
  ::IndexBuffer indexBuffer;
  Mesh* owner = nullptr;
  uint32_t materialIndex = 0;
  uint32_t flags = 0;
  Aabb box;
  BoundingSphere sphere;
  uint32_t vertexCount = 0;
  uint32_t vertexStride = 0;
  std::vector<uint8_t> vertexData;  // vertexCount x vertexStride bytes as in the file
  uint32_t triangleCount = 0;
  std::vector<uint16_t> triangles;  // three vertex indices a triangle
  std::vector<SubMeshBone> bones;
  uint32_t maxInfluences = 0;  // 0 to 4
  int32_t boneClass = 0;
  std::vector<uint16_t> boneMap;  // skeleton bone index per bone; empty until mapped
  plat::gfx::VertexDeclaration* declaration = nullptr;
  std::vector<Aabb> animationBoxes;  // one per skeleton animation, for the renderer
};

// An entry of a mesh's list of load callbacks: called back once when the mesh's file has
// been read. A waiter that goes away first leaves the list.
class MeshLoadWaiter {
 public:
  MeshLoadWaiter() noexcept = default;
  MeshLoadWaiter(const MeshLoadWaiter&) = delete;
  MeshLoadWaiter& operator=(const MeshLoadWaiter&) = delete;
  virtual ~MeshLoadWaiter() { cancel(); }

  virtual void onMeshLoaded(Mesh& mesh) = 0;
  // Leaves the list it is on; nothing when it waits for nothing.
  void cancel() noexcept;
  bool waiting() const noexcept { return mesh_ != nullptr; }

 private:
  friend class Mesh;
  Mesh* mesh_ = nullptr;
  MeshLoadWaiter* prev_ = nullptr;
  MeshLoadWaiter* next_ = nullptr;
};

class Mesh : public SharedResource<Mesh> {
 public:
  // The mesh of that file name with one reference for the caller: the live one from the
  // cache, else a new one whose file starts loading.
  static Mesh* get(const char* name);

  Mesh();
  // Leaves the skeleton's waiting list before it drops the skeleton, and the cache.
  ~Mesh() override;

  // Reads the file, then calls back the load waiters.
  void onLoaded(const uint8_t* data, uint32_t size) override;
  // A mesh file that is not there is named once; the mesh stays empty and unread.
  void onNotFound() override;
  // Calls the waiter back when the file has been read: at once when it has, else from
  // the list of load callbacks (leaving any list it was on first).
  void wait(MeshLoadWaiter& waiter);
  // Reads the file's bytes (replacing what the mesh held), sets up the sub-meshes'
  // vertex formats, requests the skeleton and checks the collision tree. False when the
  // file is refused: the mesh is left empty, and the file is named once (the
  // damaged-input warning) with the reason.
  bool load(const uint8_t* data, uint32_t size);

  // Loaded, and its skeleton (when it names one) loaded too.
  bool ready() const { return loaded() && (animBlock == nullptr || animBlock->loaded()); }

  uint32_t meshValue = 0;
  Aabb box;
  BoundingSphere sphere;
  std::vector<MeshTexturePair> texturePairs;
  std::vector<std::unique_ptr<SubMesh>> subMeshes;
  std::string skeletonName;
  AnimBlock* animBlock = nullptr;  // one reference; null for a static mesh
  std::vector<Vect3f> collisionPoints;
  std::vector<uint16_t> collisionTriangles;  // three point indices a triangle
  std::vector<uint8_t> serializedTree;       // chunk 5's bytes
  // The CollisionTree buffer (collision_tree.h) of the stored tree, made on first use.
  const std::vector<uint8_t>& collisionTree() const;

 private:
  struct SkeletonWaiter final : AnimBlockWaiter {
    Mesh* mesh = nullptr;
    void onAnimBlockLoaded(AnimBlock& block) override;
  };

  void clear();
  const char* parse(const uint8_t* data, uint32_t size);
  const char* readSubMeshes(ChunkedBlock& block);
  const char* walkCollisionTree(std::vector<uint8_t>* into) const;
  void requestAnimBlock();
  void onAnimBlockLoaded(AnimBlock& block);

  friend class MeshLoadWaiter;

  SkeletonWaiter skeletonWaiter_;
  MeshLoadWaiter* loadWaiters_ = nullptr;
  bool read_ = false;  // the file has been read (refused or not)
  mutable std::vector<uint8_t> collisionTree_;
  mutable bool collisionBuilt_ = false;
};
