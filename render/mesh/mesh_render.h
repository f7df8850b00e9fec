// Drawing placed meshes: culling each placed part and its sub-meshes, queueing them
// through their material for the frame's passes, and the sub-mesh draw itself (vertex
// stream, bones, lights, shader variant, constants, render states, one or two passes
// and the glow). Skinning is dual-quaternion skinning in the vertex shader; the same
// blend runs on the CPU for the few vertices effects emit from. Skinned parts are culled
// with boxes computed once per animation. Main thread only.
//
// The world sits above the render core: the lights, the shadow casters and the water it
// owns are reached through g_meshWorldSeams and the water seam of visibleWater(); the
// reflected objects and the refraction queue are lists here that the world renderer
// drains.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/array.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "render/geometry/dual_quat.h"

class Mesh;
class MeshInstanceState;
class MeshMaterial;
class SubMesh;
struct MeshSet;

// The most lights one draw uses.
inline constexpr int32_t kMeshMaxLights = 12;
// The bones one sub-mesh is drawn with.
inline constexpr int32_t kBonePaletteSize = 100;

// The named shader constants the mesh draw writes.
inline constexpr int32_t kConstMeshBones = 13;
inline constexpr int32_t kConstMeshWorldColumns = 10;
inline constexpr int32_t kConstMeshNormalRows = 11;
inline constexpr int32_t kConstMeshWorldViewProjection = 12;
inline constexpr int32_t kConstMeshUV = 35;
inline constexpr int32_t kConstMeshWaterFade = 33;
inline constexpr int32_t kConstMeshWaterColour = 34;
inline constexpr int32_t kConstMeshEmissive = 29;
inline constexpr int32_t kConstMeshSpecular = 30;
inline constexpr int32_t kConstMeshShadowAlpha = 27;
inline constexpr int32_t kConstMeshRefraction = 11;  // pixel
inline constexpr int32_t kConstMeshGlowColour = 23;  // pixel

// Pass-byte bits of the word the queue hands to SubMesh::render.
namespace mesh_pass {
inline constexpr uint32_t kMaterialAlphaTest = 0x02;
inline constexpr uint32_t kAlphaTest230 = 0x04;
inline constexpr uint32_t kDepthOnly = 0x08;
inline constexpr uint32_t kBlended = 0x10;
inline constexpr uint32_t kNoDraw = 0x20;
inline constexpr uint32_t kDepthEqual = 0x40;
inline constexpr uint32_t kAlphaToCoverage = 0x80;
// Bits of the whole word: the half of an object that crosses the water.
inline constexpr uint32_t kUnderWaterHalf = 0x10000;
inline constexpr uint32_t kAboveWaterHalf = 0x20000;
}  // namespace mesh_pass

// Render-op kinds the mesh code appends.
inline constexpr int32_t kRenderOpOpaque = 0;
inline constexpr int32_t kRenderOpCoverage = 5;
inline constexpr int32_t kRenderOpWaterHalf = 6;

// The world's services the mesh renderer calls; unset ones do nothing.
struct MeshWorldSeams {
  // The location's lights overlapping the sphere (and the box when given): selects at
  // most max of them for the next upload and returns how many.
  int32_t (*selectLights)(const BoundingSphere& sphere, const Aabb* box, int32_t max) = nullptr;
  // Writes the first count selected lights into the shader constants.
  void (*uploadLights)(int32_t count) = nullptr;
  // A sub-mesh casting into the shadow map: its eight world corners.
  void (*addShadowCaster)(const Vect3f corners[8]) = nullptr;
};
extern MeshWorldSeams g_meshWorldSeams;

// An object drawn into the water's reflection.
struct ReflObject {
  const MeshMaterial* material;
  RenderQueueNode* object;
};
// The frame's reflected objects, emptied by the world renderer after the water pass.
Array<ReflObject>& ReflectedObjects();
// The next element; a static spare when the list cannot grow.
ReflObject& NewReflObject();
// The frame's refracting objects {kind 0, argument, depth, object, pass word}, drawn
// and emptied by the world renderer.
Array<RenderOp>& RefractionQueue();

// Draws every sub-mesh of the mesh at once (pass word 1) placed by world, with the
// materials by the sub-meshes' material indices; the materials stay the caller's. The
// sky is drawn so, outside the frame's queues.
void DrawMeshNow(Mesh& mesh, const Mat4f& world, const Array<MeshMaterial*>& materials);

// The palette the bones of one sub-mesh are copied into before their upload.
DualQuat* BonePalette();

// Whether two 3x4 tint matrices differ by more than 0.001 in some element.
bool TintDiffers(const float a[3][4], const float b[3][4]);

// The packed ARGB colour of the state an op of a sub-mesh draws; alpha 0 for other ops.
uint32_t MeshOutlineColour(const RenderOp& op);

// The pose a sub-mesh is skinned by: the pose source's pose when it has a skeleton,
// the sub-mesh's bone map is built and every entry names a bone of the pose; else null
// and the sub-mesh is drawn and bounded rigidly with its part.
const DualQuat* UsablePose(const SubMesh& subMesh, MeshInstanceState& state);

// World positions of a placed mesh's vertices for effects, skinned on the CPU and
// cached per frame in the state's sub-mesh records.
struct SkinnedVertexCache {
  Mesh* mesh = nullptr;
  MeshInstanceState* state = nullptr;
  uint32_t frame = 0;

  // Binds the cache to the placed mesh for this frame.
  static void prepare(SkinnedVertexCache& cache, Mesh& mesh, MeshInstanceState& state);
  // The world position of vertex k of sub-mesh i; out receives it too.
  static Vect3f position(int32_t i, int32_t k, SkinnedVertexCache& cache, Vect3f& out,
                         const SubMesh& subMesh);
};
