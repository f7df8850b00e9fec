// Mesh sets: the geometry of a model core. A set places meshes with a matrix and gives
// them materials (its parts), and may name a collision mesh used for picking. Every
// placed instance keeps one MeshInstanceState per part, which the mesh renderer fills
// every frame. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/math/matrix.h"
#include "core/strings/safe_ptr.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "render/geometry/ray.h"
#include "render/mesh/anim_seams.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"

struct WaterQuad;  // the world's record, opaque here

struct MeshRenderData {
  // Texture-coordinate parameters of one material.
  struct UVParams {
    float uScale = 1;
    float vScale = 1;
    float uOffset = 0;
    float vOffset = 0;
  };
};

// A user clip plane of an instance part.
struct MeshClipPlane {
  uint32_t key = 0;
  float plane[4] = {0, 0, 0, 0};
};

// One sub-mesh of an instance part.
struct MeshSubMeshState {
  MeshSubMeshState() noexcept = default;
  MeshSubMeshState(const MeshSubMeshState&) = delete;
  MeshSubMeshState& operator=(const MeshSubMeshState&) = delete;
  // A record that goes away leaves the depth-ordered list.
  ~MeshSubMeshState() { RemoveFromRenderQueue(queueNode); }

  SubMesh* subMesh = nullptr;
  Aabb worldBox;  // this frame's
  RenderQueueNode queueNode;
  float screenRect[4] = {0, 0, 0, 0};  // min x, min y, max x, max y in clip space
  std::vector<Vect3f> vertexCache;      // for effects that emit from the mesh
  std::vector<uint32_t> vertexStamps;   // frame counter + 1 of each cached vertex
};

class MeshInstanceState {
 public:
  // Flag bits.
  static constexpr uint32_t kFirstReflectionList = 0x1;
  static constexpr uint32_t kSecondReflectionList = 0x2;
  static constexpr uint32_t kReflectionCandidate = 0x4;
  static constexpr uint32_t kSkipWaterLookup = 0x8;
  static constexpr uint32_t kHidden = 0x10;
  static constexpr int32_t kMaxClipPlanes = 4;

  // Owns a composer made through the composer seam.
  MeshInstanceState();
  MeshInstanceState(MeshInstanceState&&) noexcept = default;
  MeshInstanceState& operator=(MeshInstanceState&&) noexcept = default;

  // One record per sub-mesh of the mesh, each linked to its sub-mesh; for a skinned
  // mesh every sub-mesh's per-animation box cache is sized to the skeleton's animation
  // count with empty boxes (when its size differs).
  void initSubMeshes(Mesh& mesh);
  // Clears the clip planes and releases the sub-mesh records, the texture-coordinate
  // parameters and the composer's block.
  void release();

  // The world box of every sub-mesh (kept in its record) and their union, computed at
  // most once per frame: from the current pose when a pose modifier runs, else from the
  // running animations' boxes, else from the static boxes.
  const Aabb& animatedBounds(Mesh& mesh);
  // Replaces the plane of that key, or adds it while fewer than four are set; a fifth
  // key is ignored.
  void setClipPlane(uint32_t key, const float plane[4]);

  Mat4f world;
  float alpha = 1;
  float shadowAlpha = 0;  // the shadow-map pass takes the larger of the two alphas
  float refractionStrength = 0;
  float refractionScale = 1;
  const MaterialArray* materials = nullptr;  // the part's, set every frame
  std::unique_ptr<AnimComposer> composer;
  AnimComposer* externalComposer = nullptr;  // used instead of the own one when set
  std::vector<MeshSubMeshState> subMeshes;
  int32_t boundsFrame = -1;  // frame stamp of the last bounds computation
  Aabb box;                  // the union of the sub-mesh boxes
  MeshClipPlane clipPlanes[kMaxClipPlanes];
  int32_t clipPlaneCount = 0;
  std::vector<MeshRenderData::UVParams> uvParams;  // by material index
  const WaterQuad* waterArea = nullptr;
  float emissiveOffset[3] = {0, 0, 0};
  float colourMultiplier[3] = {1, 1, 1};
  float additiveColour[3] = {0, 0, 0};
  float tintColours[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  float tintMatrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  uint32_t flags = 0;
  uint32_t unlitColour = 0xFFFFFFFFu;  // packed ARGB for unlit passes
};

// The pose source of a state: its external composer when set, else its own.
AnimComposer* GetPoseSource(MeshInstanceState& state);

struct MeshPart {
  MeshPart();

  // The mesh is loaded, its skeleton (if any) is loaded, and every material is ready
  // (tested in order; the first failure ends the test).
  bool isLoaded() const;
  // The ray (a segment, in world space) against the part placed by matrix; state gives
  // the pose and the current box of a skinned mesh.
  bool intersectRay(MeshInstanceState* state, float& t, const Ray& ray, const Mat4f& matrix) const;

  SharedRef<Mesh> mesh;
  std::string meshName;
  Mat4f matrix;
  MaterialArray materials;
  uint32_t value = 0;
};

// Per-part values an instance may give its states; each span has one value per part
// (shorter spans leave the remaining states as they are).
struct MeshPartValues {
  std::span<const float> alpha;
  std::span<const float> refractionStrength;
  std::span<const float> refractionScale;
};

struct MeshSet {
  // Reads the block at cursor (bounded by end) and moves the cursor behind it; the set's
  // parts are replaced. False when the block is damaged: the parts read before the
  // damaged one stay.
  static bool read(const uint8_t*& cursor, const uint8_t* end, MeshSet& set);
  // Reads the block, then takes a reference to each part's mesh (loading it when it is
  // not live), requests the materials' textures, and takes the collision mesh.
  static void resolve(MeshSet& set, const uint8_t* block, uint32_t size);
  // Resizes the states to the part count and sets them up for the instance: world =
  // part matrix x instance matrix when a matrix is given, the composer takes the mesh's
  // skeleton, one record per sub-mesh, and the given per-part values.
  static void setupInstance(MeshSet& set, std::vector<MeshInstanceState>& states,
                            const Mat4f* matrix, const MeshPartValues* values = nullptr);
  // The ray (a segment in world space, from its origin along its direction) against the
  // set placed by matrix: the collision mesh's tree when there is one, else each part in
  // turn with the states. False until the set is loaded; t is the hit's parameter.
  static bool intersectRay(MeshSet& set, float& t, const Ray& ray, const Mat4f& matrix,
                           std::vector<MeshInstanceState>* states);
  // Places every part that is not hidden (world = part matrix x matrix, dz added to its
  // height), gives its state the part's materials and submits its mesh. True when any
  // part is visible.
  static bool submit(MeshSet& set, const Mat4f& matrix, std::vector<MeshInstanceState>& states,
                     float dz);

  bool loaded = false;  // cached once true
  std::vector<MeshPart> parts;
  std::string collisionMeshName;
  SharedRef<Mesh> collisionMesh;
  Aabb box;
  uint32_t value = 0;
};

// Whether every part is loaded; once true it stays true without testing again.
bool MeshSetIsLoaded(MeshSet& set);
