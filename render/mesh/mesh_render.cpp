/*
 * Culls mesh instances, queues their sub-meshes for the passes and draws them. MeshSet::submit
 * places each part and hands it to SubMesh::submit, which tests the bounds, fills a queue node and
 * lets MeshMaterial::queue choose the list; SubMesh::render later gets the state back through the
 * entry's argument and issues the draw. The instance state carries results between the stages: the
 * world boxes found while culling serve again for lights and glow, and the water area chosen at
 * submission shapes the shader variant and the clipping. Queue entries hold plain addresses, so a
 * state and its records must stay in place until they are drawn.
 */
#include "render/mesh/mesh_render.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/config/applied_settings.h"
#include "core/math/float_math.h"
#include "core/math/simd.h"
#include "core/strings/scratch_array.h"
#include "core/strings/static_object.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/geometry/helpers.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"
#include "render/mesh/mesh_set.h"
#include "render/shaders/shader_constants.h"

namespace rs = plat::gfx::rs;
namespace val = plat::gfx::val;
using namespace mesh_pass;

// Each of its functions is tested for null before it is called, so meshes still draw without them:
// no light is selected and no shadow caster is reported.
MeshWorldSeams g_meshWorldSeams;

namespace {

constexpr uint32_t kBlendFactorBlend = 14;  // source blend from the blend factor
constexpr uint32_t kCmpEqual = 3;
// Bit 5, the enable bit of clip plane 5 below; the two constants must change together.
constexpr uint32_t kWaterClipPlaneBit = 0x20;
constexpr int32_t kWaterClipPlane = 5;
constexpr float kUVScale = 1.0f / 16383.0f;

// Inverted, with min above max, so the first point grown into it sets both ends. boxEmpty needs
// only the x axis to tell that nothing has been added yet.
constexpr Aabb kEmptyBox{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};

bool boxEmpty(const Aabb& b) { return b.min.x > b.max.x; }

Mat4f identityMatrix() {
  Mat4f m;
  m.setUniform(1);
  return m;
}

// A frustum set on the device takes precedence over the view's. The two matrices below follow the
// same rule, so a pass that overrides one must override all three, or culling, projection and clip
// planes would belong to different views.
const Frustum& currentFrustum() {
  return g_renderDevice.frustum ? *g_renderDevice.frustum : g_renderView.frustum;
}
const Mat4f& currentViewProjection() {
  return g_renderDevice.viewProjection ? *g_renderDevice.viewProjection : g_renderView.viewProjection;
}
const Mat4f& currentInverseViewProjection() {
  return g_renderDevice.inverseViewProjection ? *g_renderDevice.inverseViewProjection
                                              : g_renderView.inverseViewProjection;
}

// All eight corners are transformed, because a rotation can make a different corner the extreme
// one. The result encloses the turned box and can be larger than what lies inside it.
void growByCorners(Aabb& box, const Aabb& local, const Mat4f& m) {
  Vect3f c[8];
  TransformBoxCorners(local, c, m);
  for (const Vect3f& p : c) GrowBoxByPoint(box, p);
}

Vect3f boxCentre(const Aabb& b) {
  return {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
}

MeshMaterial* meshMaterialOf(const SubMesh& s, const MeshInstanceState& state) {
  // The index comes from the mesh file, the array from the model core.
  if (!state.materials || s.materialIndex >= state.materials->size()) return nullptr;
  // Null also for an empty slot or a material of another class; the callers then skip the
  // sub-mesh.
  return dynamic_cast<MeshMaterial*>((*state.materials)[s.materialIndex].get());
}

// Searches by address. Null means that the state has no record for the sub-mesh, and render then
// falls back on the static box and sphere.
MeshSubMeshState* recordOf(MeshInstanceState& state, const SubMesh& s) {
  for (MeshSubMeshState& r : state.subMeshes) {
    if (r.subMesh == &s) return &r;
  }
  return nullptr;
}

// The plane (a, b, c, d) of world space in the clip space of the current view.
void clipSpacePlane(const float plane[4], float out[4]) {
  // With row vectors a world point is its clip position times the inverse matrix, so its product
  // with the plane equals the clip position times (inverse x plane). Each output is therefore one
  // row of the inverse dotted with the plane, and the sign that decides the clipped side is kept.
  const Mat4f& inv = currentInverseViewProjection();
  for (int j = 0; j < 4; ++j) {
    out[j] = inv.m[j][0] * plane[0] + inv.m[j][1] * plane[1] + inv.m[j][2] * plane[2] +
             inv.m[j][3] * plane[3];
  }
}

// The first visible water area, flagged, whose rectangle holds the square; else the
// location's own water. None in the shadow-map, unlit and immediate passes.
const WaterQuad* waterAreaFor(const BoundingSphere& sphere) {
  if (g_renderDevice.passFlags & (kPassImmediate | kPassUnlit | kPassShadowMap)) return nullptr;
  const float x0 = sphere.centre.x - sphere.radius, x1 = sphere.centre.x + sphere.radius;
  const float y0 = sphere.centre.y - sphere.radius, y1 = sphere.centre.y + sphere.radius;
  const VisibleWater& water = visibleWater();
  for (int32_t i = 0; i < water.count; ++i) {
    const VisibleWaterQuad& q = water.quads[i];
    // The whole square must fit, edges included: a centre at x = 10 with radius 2 needs a
    // rectangle reaching from 8 or less to 12 or more. A square lying across two areas fits
    // neither and gets the location's water.
    if (q.flags && q.quad && q.rect[0] <= x0 && x1 <= q.rect[2] && q.rect[1] <= y0 &&
        y1 <= q.rect[3]) {
      return q.quad;
    }
  }
  return water.locationWater;
}

// Where a skinned sub-mesh draws this frame: its bones' boxes under the pose it is drawn
// with (SubMesh::render's), placed by the world matrix; without a usable pose it draws
// unskinned, within its own box. The animations' boxes that cull it are built from their
// keys alone, without the rest pose of the bones they leave unkeyed or the composer's
// corrections, and may lie beside it.
Aabb drawnSkinnedBox(const SubMesh& s, MeshInstanceState& state) {
  Aabb out = kEmptyBox;
  const DualQuat* pose = UsablePose(s, state);
  if (!pose) {
    growByCorners(out, s.box, state.world);
    return out;
  }
  // UsablePose has checked the map's size and every index in it, so the pose can be read here
  // without further tests.
  for (size_t j = 0; j < s.bones.size(); ++j) {
    Mat4f bone, m;
    DualQuatToMatrix(pose[s.boneMap[j]], bone);
    Mat4f::multiply(m, state.world, bone);
    growByCorners(out, s.bones[j].box, m);
  }
  return out;
}

// One vector reused by every call, so that its capacity is kept from frame to frame. Its contents
// last only until the next user clears it.
std::vector<int32_t>& runningScratch() {
  static std::vector<int32_t> running;
  return running;
}

}  // namespace

// ---- Lists -------------------------------------------------------------------------------

Array<ReflObject>& ReflectedObjects() {
  static StaticObject<Array<ReflObject>> list;
  return list.get();
}

// The caller can write to the result in every case. When the list cannot grow, the write lands in
// a shared spare that is on no list, so that reflection is dropped.
ReflObject& NewReflObject() {
  Array<ReflObject>& list = ReflectedObjects();
  if (list.push(ReflObject{nullptr, nullptr})) return list[list.count() - 1];
  static StaticObject<ReflObject> spare;
  return spare.get();
}

Array<RenderOp>& RefractionQueue() {
  static StaticObject<Array<RenderOp>> queue;
  return queue.get();
}

// Shared scratch: render fills it and uploads it within one call, and the next sub-mesh with
// several bones overwrites it. Nothing may keep the pointer as the pose of a particular object.
DualQuat* BonePalette() {
  static DualQuat palette[kBonePaletteSize];
  return palette;
}

bool TintDiffers(const float a[3][4], const float b[3][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Differences up to 0.001 count as equal, so 1.0005 against 1 does not switch on the tint
      // variant.
      if (std::fabs(a[r][c] - b[r][c]) > 0.001f) return true;
    }
  }
  return false;
}

uint32_t MeshOutlineColour(const RenderOp& op) {
  // The argument is read as an instance state only once the object is known to be a sub-mesh; for
  // other objects it may mean something else.
  if (dynamic_cast<SubMesh*>(op.object) == nullptr || op.argument == 0) return 0;
  return reinterpret_cast<const MeshInstanceState*>(op.argument)->unlitColour;
}

// The gate for all skinning here. A null result means no composer, skeleton, bones or pose, a bone
// map not filled yet, or a mapped index outside the pose: with 30 poses, index 30 is refused.
// After a non-null result, callers may read pose[boneMap[j]] for every bone j.
const DualQuat* UsablePose(const SubMesh& s, MeshInstanceState& state) {
  const AnimComposer* source = GetPoseSource(state);
  if (!source || !source->animBlock() || s.bones.empty()) return nullptr;
  const DualQuat* pose = source->pose();
  if (!pose || s.boneMap.size() != s.bones.size()) return nullptr;
  const int32_t count = source->poseCount();
  for (uint16_t b : s.boneMap) {
    if (b >= count) return nullptr;
  }
  return pose;
}

// ---- Bounds ------------------------------------------------------------------------------

Aabb SubMesh::animationBox(int32_t animation, AnimBlock& skeleton) {
  // An empty box in the list means not computed yet. An index outside the list is still answered,
  // but the result is not kept.
  const bool cacheable = animation >= 0 && static_cast<size_t>(animation) < animationBoxes.size();
  if (cacheable && !boxEmpty(animationBoxes[static_cast<size_t>(animation)])) {
    return animationBoxes[static_cast<size_t>(animation)];
  }
  const int32_t boneCount = skeleton.boneCount();
  // all_of is true for an empty range, so a sub-mesh without bones has to be ruled out separately.
  const bool mapped = boneMap.size() == bones.size() && !bones.empty() &&
                      std::all_of(boneMap.begin(), boneMap.end(),
                                  [&](uint16_t b) { return b < boneCount; });
  // Without the animation's data (the skeleton not loaded, or no such animation) the
  // static box stands in, kept like a computed one.
  if (!skeleton.loaded() || animation < 0 || animation >= skeleton.animationCount() || !mapped) {
    if (cacheable) animationBoxes[static_cast<size_t>(animation)] = box;
    return box;
  }
  skeleton.decompressAnimation(animation);
  ScratchArray<Mat4f> global;
  // Returned without being stored, so a later call can try the full computation again.
  if (!global.resize(boneCount)) return box;
  Aabb out = kEmptyBox;
  const int32_t frames = skeleton.animationFrame(animation);
  // The last frame is included: a value of 10 evaluates keys 0 to 10, eleven poses. The walk over
  // every frame and bone is costly, which is why the result is kept.
  for (int32_t f = 0; f <= frames; ++f) {
    for (int32_t b = 0; b < boneCount; ++b) {
      const AnimTrack* track = skeleton.track(animation, b);
      Mat4f local;
      DualQuatToMatrix(track ? track->keyDualQuat(f) : DualQuat{}, local);
      const int32_t parent = skeleton.boneParent(b);
      // The parent's matrix can be used only when this frame's loop has already filled it, hence
      // parent < b. Bone 0, and a bone whose parent does not come before it, is treated as a root.
      if (b > 0 && parent >= 0 && parent < b) {
        Mat4f::multiply(global[b], global[parent], local);  // the bone's own first
      } else {
        global[b] = local;
      }
    }
    for (size_t j = 0; j < bones.size(); ++j) {
      const int32_t b = boneMap[j];
      Mat4f bind, skin;
      DualQuatToMatrix(skeleton.inverseBindPose(b), bind);
      // The inverse bind pose is applied first, then the bone's placement in this frame.
      Mat4f::multiply(skin, global[b], bind);
      growByCorners(out, bones[j].box, skin);
    }
  }
  if (cacheable) animationBoxes[static_cast<size_t>(animation)] = out;
  return out;
}

// Computes the boxes once per frame and returns the stored result for the rest of it, so the world
// matrix must be set before the frame's first call. Besides the returned box it fills worldBox of
// each record, which submit uses to cull and sort the sub-meshes and render to select lights and
// place the glow.
const Aabb& MeshInstanceState::animatedBounds(Mesh& mesh) {
  const int32_t frame = static_cast<int32_t>(g_renderDevice.frameCounter);
  if (boundsFrame == frame) return box;
  boundsFrame = frame;
  box = kEmptyBox;
  AnimComposer* source = GetPoseSource(*this);
  const bool modifier = source && source->hasPoseModifier();
  std::vector<int32_t>& running = runningScratch();
  running.clear();
  // A pose modifier can move bones away from what the animations' keys describe, so their boxes
  // are not used then and the pose itself is measured below.
  if (source && !modifier) source->runningAnimations(running);
  AnimBlock* skeleton = source ? source->animBlock() : nullptr;
  const size_t count = std::min(subMeshes.size(), mesh.subMeshes.size());
  for (size_t i = 0; i < count; ++i) {
    SubMesh& s = *mesh.subMeshes[i];
    Aabb& out = subMeshes[i].worldBox;
    out = kEmptyBox;
    const DualQuat* pose = UsablePose(s, *this);
    if (pose && modifier) {
      for (size_t j = 0; j < s.bones.size(); ++j) {
        Mat4f bone, m;
        DualQuatToMatrix(pose[s.boneMap[j]], bone);
        Mat4f::multiply(m, world, bone);
        growByCorners(out, s.bones[j].box, m);
      }
    } else if (pose && skeleton && !running.empty()) {
      // Several running animations can contribute to one pose, so the boxes of all of them are
      // united. They are in model space and are placed by the world matrix here.
      for (int32_t a : running) growByCorners(out, s.animationBox(a, *skeleton), world);
    } else {
      // Reached without a usable pose, and also when a pose exists but no animation is running.
      growByCorners(out, s.box, world);
    }
    box.merge(out);
  }
  return box;
}

// The key identifies a plane: setting it again replaces the old values in the same slot. A new key
// takes the next slot, and is ignored when the table is full. The slot number becomes the device's
// clip plane index in render.
void MeshInstanceState::setClipPlane(uint32_t key, const float plane[4]) {
  for (int32_t i = 0; i < clipPlaneCount; ++i) {
    if (clipPlanes[i].key == key) {
      std::memcpy(clipPlanes[i].plane, plane, sizeof clipPlanes[i].plane);
      return;
    }
  }
  if (clipPlaneCount >= kMaxClipPlanes) return;
  clipPlanes[clipPlaneCount].key = key;
  std::memcpy(clipPlanes[clipPlaneCount].plane, plane, sizeof clipPlanes[clipPlaneCount].plane);
  ++clipPlaneCount;
}

// ---- Queueing ----------------------------------------------------------------------------

bool MeshMaterial::queue(RenderQueueNode& node, MeshInstanceState& state) const {
  // The result tells submit whether to go on with the screen rectangle and the split at the water.
  // It is false when nothing was queued, and also for shadow, refraction, opaque and coverage
  // entries, which are finished here.
  const float b = opacity * state.alpha;
  Array<RenderOp>& ops = RenderOps();
  if (g_renderDevice.passFlags & kPassShadowMap) {
    // The larger of the two alphas counts, so an instance faded to alpha 0 with shadowAlpha 0.5
    // still casts. The sort key is the number of entries already queued, which keeps submission
    // order: 0, 1, 2 and so on.
    if (opacity * std::max(state.alpha, state.shadowAlpha) >= 0.01f) {
      const float sequence = static_cast<float>(ops.count());
      NewRenderOp(ops) = RenderOp{kRenderOpOpaque, node.argument, sequence, node.object, 1};
    }
    return false;
  }
  if (b < 0.01f) return false;
  const bool sorted = g_renderDevice.sortedSubmission;
  // The low byte of a pass word. Word 2 has a bit in the 0x06 mask by which render chooses the
  // alpha variants; word 1 has none.
  const uint32_t litWord = alphaMode != 0 ? 2u : 1u;
  if (sorted && b > 0.5f) {
    AdvancedEdgeDetector& detector = GetAdvancedEdgeDetector();
    const RenderOp entry{kRenderOpOpaque, node.argument, node.depth, node.object, litWord};
    // These lists are additional: the object goes on to its normal queue as well, and can be on
    // both.
    if (state.flags & MeshInstanceState::kFirstReflectionList) NewRenderOp(detector.outlined) = entry;
    if (state.flags & MeshInstanceState::kSecondReflectionList) NewRenderOp(detector.masked) = entry;
  }
  if (sorted && state.refractionStrength > 0) {
    uint32_t word = alphaMode == 3 ? 0x10u : litWord;
    // Adds a second pass for a translucent object: word 1 becomes 0x1009, which render splits into
    // pass 0x09 and then pass 0x10.
    if (alphaMode != 3 && b <= 0.98f) word += 0x1008;
    NewRenderOp(RefractionQueue()) = RenderOp{kRenderOpOpaque, node.argument, node.depth, node.object, word};
    return false;
  }
  auto glow = [&](uint32_t passBits) {
    Glower& glower = GetGlower();
    if (glowIntensity == 0 || !sorted || !glower.enabled) return;
    // The object itself is already queued as an opaque entry, so its node is given a word with
    // kNoDraw: render then sets everything up, leaves out the ordinary draw and makes only the
    // glow draw. The node's flags change only if the push succeeded, and the listed bit is
    // preserved.
    if (glower.nodes.push(&node)) node.flags = (node.flags & kRenderQueueListed) | passBits;
  };
  const int32_t quality = appliedSettings().ptransparencyQuality;
  if (alphaMode == 3) {
    SubmitRenderOp(node, kBlended);
    return true;
  }
  // Above 0.98 the object counts as opaque. Alpha mode 2 joins this group only at transparency
  // quality 0; at higher quality it takes one of the two routes below.
  if (b > 0.98f && (alphaMode <= 1 || (alphaMode == 2 && quality == 0))) {
    NewRenderOp(ops) = RenderOp{kRenderOpOpaque, node.argument, node.depth, node.object, litWord};
    glow(litWord | kNoDraw);
    return false;
  }
  if (b > 0.98f && alphaMode == 2) {
    if (IsAlphaToCoverageUsable()) {
      NewRenderOp(ops) = RenderOp{kRenderOpCoverage, node.argument, node.depth, node.object, kAlphaToCoverage};
      glow(kAlphaToCoverage | kNoDraw);
      return false;
    }
    // The negated depth reverses the order of the opaque entries: a squared distance of 400 gives
    // -400, which sorts below -100. Word 0x100C is pass 0x0C followed by pass 0x10.
    NewRenderOp(ops) = RenderOp{kRenderOpObject, node.argument, -node.depth, node.object, 0x100C};
    return true;
  }
  // Modes 0 to 2 arrive here with an opacity of 0.98 or less. Each word holds two passes, for
  // example 0x500A is 0x0A and then 0x50; the first passes of modes 1 and 2 have a bit in the 0x06
  // mask, that of mode 0 has none.
  SubmitRenderOp(node, alphaMode == 0 ? 0x5008u : alphaMode == 1 ? 0x500Au : 0x100Cu);
  return true;
}

// ---- Submission --------------------------------------------------------------------------

bool MeshSet::submit(MeshSet& set, const Mat4f& matrix, std::vector<MeshInstanceState>& states,
                     float dz) {
  bool visible = false;
  // Parts and states are paired by index, and a part without a state, or a state without a part,
  // is passed over.
  for (size_t i = 0; i < set.parts.size() && i < states.size(); ++i) {
    MeshPart& part = set.parts[i];
    MeshInstanceState& state = states[i];
    if (state.flags & MeshInstanceState::kHidden) continue;
    Mesh* mesh = part.mesh.get();
    if (!mesh) continue;
    Mat4f::multiply(state.world, matrix, part.matrix);  // the part's first
    // Row 3 holds the translation, so this raises the placed part along the world's z axis
    // whatever its rotation.
    state.world.m[3][2] += dz;
    // Only the address is stored, and render looks the material up through it again, so the set
    // must outlive the queued draws.
    state.materials = &part.materials;
    // The |= evaluates the call every time; a short-circuiting || would stop submitting after the
    // first visible part.
    visible |= SubMesh::submit(*mesh, state);
  }
  return visible;
}

// True means that the mesh as a whole passed the frustum test, even if each of its sub-meshes is
// then culled or skipped.
bool SubMesh::submit(Mesh& mesh, MeshInstanceState& state) {
  const Frustum& frustum = currentFrustum();
  const uint32_t pass = g_renderDevice.passFlags;
  const BoundingSphere sphere = TransformSphere(state.world, mesh.sphere);
  const bool skinned = mesh.animBlock != nullptr;
  // The frustum tests return true for what lies outside. A skinned mesh can leave its static
  // sphere, so its animated box is tested instead; that call also fills the record boxes read in
  // the loop below.
  if (skinned ? frustum.testBox(state.animatedBounds(mesh), false) : frustum.testSphere(sphere)) {
    return false;
  }
  // With the skip flag the water area already in the state is kept as it is.
  if (!(state.flags & MeshInstanceState::kSkipWaterLookup)) state.waterArea = waterAreaFor(sphere);
  const WaterSurface water = state.waterArea ? DescribeWater(*state.waterArea) : WaterSurface{};
  const bool shadowPass = pass & kPassShadowMap;
  const bool sorted = g_renderDevice.sortedSubmission;
  const size_t count = std::min(state.subMeshes.size(), mesh.subMeshes.size());
  for (size_t i = 0; i < count; ++i) {
    SubMesh& s = *mesh.subMeshes[i];
    MeshSubMeshState& record = state.subMeshes[i];
    if (s.empty()) continue;
    Vect3f corners[8];
    if (skinned) {
      if (frustum.testBox(record.worldBox, false)) continue;
      Aabb::corners(corners, record.worldBox);
    } else {
      TransformBoxCorners(s.box, corners, state.world);
      if (frustum.testPoints(corners, 8)) continue;
    }
    if (pass & kPassImmediate) {
      s.render(state, 1);
      continue;
    }
    const MeshMaterial* material = meshMaterialOf(s, state);
    if (!material) continue;
    // The node lives in the state's record and its address goes into the lists, so the record
    // array must not be reallocated before the queue has been drawn.
    RenderQueueNode& node = record.queueNode;
    node.object = &s;
    node.argument = reinterpret_cast<uintptr_t>(&state);
    if (shadowPass) {
      if (material->flags & MeshMaterial::kCastsNoShadow) continue;
      if (g_meshWorldSeams.addShadowCaster) {
        // The shadow map is drawn again only where casters are or were, so a caster
        // reports the box it draws within: a skinned one, that of its current pose.
        if (skinned) Aabb::corners(corners, drawnSkinnedBox(s, state));
        g_meshWorldSeams.addShadowCaster(corners);
      }
      material->queue(node, state);
      continue;
    }
    const Vect3f centre = skinned ? boxCentre(record.worldBox)
                                  : state.world.transformPoint(boxCentre(s.box));
    if (material->flags & MeshMaterial::kSortByHeight) {
      // Orders by height instead of distance: z = 50 gives 99950 squared and z = 60 gives 99940
      // squared, so the higher object counts as nearer. Squaring matches the squared distances of
      // the other branch; the order holds for heights below 100000.
      const float d = 100000.0f - centre.z;
      node.depth = d * d;
    } else {
      const Vect3f eye = GetCameraPosition();
      const float dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
      node.depth = dx * dx + dy * dy + dz * dz;
    }
    // Part of the sphere must rise above the surface: centre z 3 and radius 2 reach 5, enough for
    // a level of 4 but not for 5.
    if ((appliedSettings().renderFeatures & 0x20) && state.waterArea && water.reflective &&
        (state.flags & MeshInstanceState::kReflectionCandidate) &&
        sphere.centre.z + sphere.radius > water.level) {
      NewReflObject() = ReflObject{material, &node};
    }
    if (!material->queue(node, state) || !sorted) continue;
    float* rect = record.screenRect;
    rect[0] = rect[1] = FLT_MAX;
    rect[2] = rect[3] = -FLT_MAX;
    // The rectangle is measured only for a listed node; otherwise it stays inverted, that is
    // empty.
    const bool listed = node.flags & kRenderQueueListed;
    if (listed) {
      const Mat4f& vp = currentViewProjection();
      for (const Vect3f& c : corners) {
        const Vect3f p = vp.transformPoint(c);
        GrowRectByPoint(rect, p.x, p.y);
      }
    }
    float lowest = corners[0].z;
    for (const Vect3f& c : corners) lowest = std::min(lowest, c.z);
    if (!state.waterArea || !(lowest < water.level)) continue;
    // Crossing the water: drawn in two halves clipped at the surface, the first above.
    Array<RenderOp>& ops = RenderOps();
    // queue may have appended an entry for this object directly or put the node on the list.
    // Comparing the last entry tells which of the two has to be split.
    if (ops.count() > 0 && ops[ops.count() - 1].object == node.object &&
        ops[ops.count() - 1].argument == node.argument) {
      RenderOp& last = ops[ops.count() - 1];
      // The copy is made before the above-water bit is set, so each half gets only its own bit.
      // Appending comes last because it can move the array and leave the reference to the old
      // entry dangling.
      const RenderOp under{kRenderOpWaterHalf, last.argument, last.sortKey, last.object,
                           last.flags | kUnderWaterHalf};
      last.flags |= kAboveWaterHalf;
      NewRenderOp(ops) = under;
    } else if (listed) {
      // Here the node keeps the upper half and the lower one becomes an entry of its own. The
      // listed bit describes the node, not a pass, so it is removed from the copied word.
      NewRenderOp(ops) = RenderOp{kRenderOpWaterHalf, node.argument, -node.depth, node.object,
                                  (node.flags & ~kRenderQueueListed) | kUnderWaterHalf};
      node.flags |= kAboveWaterHalf;
    }
  }
  return true;
}

// ---- Drawing -----------------------------------------------------------------------------

void SubMesh::render(uintptr_t argument, uint32_t flags) {
  if (argument) render(*reinterpret_cast<MeshInstanceState*>(argument), flags);
}

void SubMesh::render(MeshInstanceState& state, uint32_t w) {
  if (empty()) return;
  const MeshMaterial* material = meshMaterialOf(*this, state);
  if (!material) return;
  // Buffers on the first draw and after a device reset; none made: nothing drawn, and
  // the next draw tries again.
  if (!vertexBuffer.buffer &&
      !::VertexBuffer::createAndFill(vertexBuffer, vertexCount * vertexStride, vertexData.data())) {
    return;
  }
  // Three 16-bit indices make 6 bytes a triangle, so 100 triangles need a buffer of 600 bytes.
  if (!indexBuffer.buffer &&
      !::IndexBuffer::createAndFill(indexBuffer, triangleCount * 6, triangles.data())) {
    return;
  }
  const RenderDevice& device = g_renderDevice;
  const uint32_t passFlags = device.passFlags;

  // Bones: one folds into the world matrix, more go through the palette.
  const DualQuat* pose = UsablePose(*this, state);
  Mat4f world = state.world;
  int32_t paletteBones = 0;
  if (pose && bones.size() == 1) {
    Mat4f bone;
    DualQuatToMatrix(pose[boneMap[0]], bone);
    Mat4f::multiply(world, state.world, bone);
  } else if (pose) {
    // Capped so that the copy and the upload stay inside the palette's array.
    paletteBones = static_cast<int32_t>(std::min<size_t>(bones.size(), kBonePaletteSize));
    DualQuat* palette = BonePalette();
    for (int32_t j = 0; j < paletteBones; ++j) palette[j] = pose[boneMap[static_cast<size_t>(j)]];
  }

  MeshSubMeshState* record = recordOf(state, *this);
  // The record's world box can stand for the drawn shape only when the sub-mesh is skinned and
  // belongs to a mesh with a skeleton, because only then does culling fill it.
  const bool animatedBox = pose && owner && owner->animBlock && record;
  int32_t lights = 0;
  if (!(passFlags & kPassUnlit) && g_meshWorldSeams.selectLights) {
    if (animatedBox) {
      const Aabb& b = record->worldBox;
      const Vect3f h{(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f, (b.max.z - b.min.z) * 0.5f};
      // The radius is half the box's diagonal: a box of 2 x 4 x 4 has half sizes 1, 2, 2 and a
      // radius of 3.
      const BoundingSphere around{boxCentre(b), std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z)};
      lights = g_meshWorldSeams.selectLights(around, &b, kMeshMaxLights);
    } else {
      lights = g_meshWorldSeams.selectLights(TransformSphere(world, sphere), nullptr, kMeshMaxLights);
    }
    // The count must not be negative, since -1 marks the unlit variant further down.
    lights = std::clamp(lights, 0, kMeshMaxLights);
  }

  g_device->SetVertexDeclaration(declaration);
  g_device->SetStreamSource(0, vertexBuffer.buffer, 0, vertexStride);
  g_device->SetIndices(indexBuffer.buffer);

  const WaterSurface water = state.waterArea ? DescribeWater(*state.waterArea) : WaterSurface{};
  const MeshRenderData::UVParams* uv =
      materialIndex < state.uvParams.size() ? &state.uvParams[materialIndex] : nullptr;
  static const float kIdentityTint[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const bool tintBit = material->tintable() && TintDiffers(state.tintMatrix, kIdentityTint);
  const Mat4f& viewProjection = currentViewProjection();

  // Runs the low byte and then the second byte: 0x100C draws pass 0x0C and then 0x10, while a zero
  // second byte ends after one pass. The water-half bits lie above both bytes and are read from w,
  // so they apply to both passes.
  for (uint32_t p = w & 0xFF, second = (w >> 8) & 0xFF, passIndex = 0; passIndex < 2;
       ++passIndex, p = second) {
    if (passIndex == 1 && second == 0) break;
    // a. The variant word.
    const int32_t influences = pose ? static_cast<int32_t>(maxInfluences) : 0;
    // -1 selects an unlit variant, which is different from a lit one that happens to have 0
    // lights.
    const int32_t passLights = ((passFlags & kPassUnlit) || (p & kDepthOnly)) ? -1 : lights;
    int32_t waterMode = 0;
    if (p & kAlphaToCoverage) {
      waterMode = -1;
    } else if ((p & (kDepthOnly | kBlended)) == 0 && state.waterArea && !(passFlags & kPassReflection)) {
      // Mode 1 is for opaque passes in water and 2 for those with a bit of 0x06. Depth-only,
      // blended and reflection passes keep 0, and alpha to coverage uses -1.
      waterMode = 1 + ((p & 0x06) != 0);
    }
    uint32_t bits = 0;
    if (p & 0x06) bits |= MaterialVariant::kAlphaDiffuseInUnlit;
    if (state.refractionStrength > 0) bits |= MaterialVariant::kScreenCopy;
    if ((flags & kWrap) || uv) bits |= MaterialVariant::kWrap;
    if (tintBit) bits |= MaterialVariant::kTint;
    const MaterialVariant v = MaterialVariant::make(influences, passLights, waterMode, bits);
    const bool lit = passLights != -1;

    // b. The material.
    material->apply(v);

    // c. The transforms and bones.
    Mat4f wvp;
    Mat4f::multiply(wvp, viewProjection, world);
    SetVSFloat4ArrayById(kConstMeshWorldViewProjection, &wvp.m[0][0], 4);
    float columns[3][4], normals[3][4];
    float rows[3][3];
    for (int r = 0; r < 3; ++r) {
      const float len = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] +
                                  world.m[r][2] * world.m[r][2]);
      // Dividing by the length removes the scale from the axes used for normals: (0, 3, 4) becomes
      // (0, 0.6, 0.8). An axis of zero length gives zeros instead of a division by zero.
      const float inv = len > 0 ? 1.0f / len : 0.0f;
      for (int c = 0; c < 3; ++c) rows[r][c] = world.m[r][c] * inv;
    }
    for (int c = 0; c < 3; ++c) {
      // The matrix is uploaded by columns, with the translation in each fourth component, so three
      // dot products place a vertex.
      for (int r = 0; r < 4; ++r) columns[c][r] = world.m[r][c];
      for (int r = 0; r < 3; ++r) normals[c][r] = rows[r][c];
      normals[c][3] = 0;
    }
    SetVSFloat4ArrayById(kConstMeshWorldColumns, &columns[0][0], 3);
    SetVSFloat4ArrayById(kConstMeshNormalRows, &normals[0][0], 3);
    if (paletteBones >= 2) {
      // A dual quaternion is eight consecutive floats starting at rx, hence two registers a bone:
      // 10 bones fill 20.
      SetVSFloat4ArrayById(kConstMeshBones, &BonePalette()[0].rx, 2 * paletteBones);
    }

    // d. The state's clip planes.
    const int32_t planes = std::clamp(state.clipPlaneCount, 0, MeshInstanceState::kMaxClipPlanes);
    // One bit for each plane in use: 3 planes give binary 111.
    const uint32_t planeMask = planes > 0 ? (1u << planes) - 1 : 0;
    if (planes > 0) {
      // The value replaces the whole enable mask, so the reflection pass has to include the water
      // plane's bit again or that plane would be switched off.
      SetRenderState(rs::ClipPlaneEnable,
                     planeMask | ((passFlags & kPassReflection) ? kWaterClipPlaneBit : 0));
      for (int32_t i = 0; i < planes; ++i) {
        float clip[4];
        clipSpacePlane(state.clipPlanes[i].plane, clip);
        g_device->SetClipPlane(static_cast<uint32_t>(i), clip);
      }
    }

    // e. The texture-coordinate transform.
    const float defaultUV[4] = {kUVScale, kUVScale, 0, 0};
    if (uv) {
      const float value[4] = {uv->uScale * kUVScale, uv->vScale * kUVScale, uv->uOffset, uv->vOffset};
      SetVSFloat4(kConstMeshUV, value);
    } else {
      SetVSFloat4(kConstMeshUV, defaultUV);
    }

    const float unlitReference = (p & kMaterialAlphaTest) ? material->alphaReference : 0.9f;
    if (lit) {
      // f. The material's colours.
      const float emissive[4] = {state.emissiveOffset[0] + material->emissive[0],
                                 state.emissiveOffset[1] + material->emissive[1],
                                 state.emissiveOffset[2] + material->emissive[2], 1};
      SetPSFloat4(kConstMeshEmissive, emissive);
      const bool tintable = material->tintable();
      // The first tint colour scales the additive colour and the multiplier, the second the
      // specular colour. A null pointer leaves the colours of an untintable material unchanged.
      const float* t1 = tintable ? state.tintColours[0] : nullptr;
      const float* t2 = tintable ? state.tintColours[1] : nullptr;
      auto tinted = [](const float* c, const float* t, int k) { return t ? c[k] * t[k] : c[k]; };
      const float specular[4] = {tinted(material->specular, t2, 0), tinted(material->specular, t2, 1),
                                 tinted(material->specular, t2, 2), material->specularPower};
      SetPSFloat4(kConstMeshSpecular, specular);
      const Vect3f position{world.m[3][0], world.m[3][1], world.m[3][2]};
      SetLightingShaderConstants(
          position, Vect3f{material->ambient[0], material->ambient[1], material->ambient[2]},
          Vect3f{material->diffuse[0], material->diffuse[1], material->diffuse[2]},
          Vect3f{tinted(state.additiveColour, t1, 0), tinted(state.additiveColour, t1, 1),
                 tinted(state.additiveColour, t1, 2)},
          material->opacity * std::min(state.alpha, 1.0f),
          Vect3f{tinted(state.colourMultiplier, t1, 0), tinted(state.colourMultiplier, t1, 1),
                 tinted(state.colourMultiplier, t1, 2)},
          Vec4f{material->selfIllumination[0], material->selfIllumination[1],
                material->selfIllumination[2], material->selfIllumination[3]});
      if (material->flags & MeshMaterial::kMaskMode3) {
        // This mode passes the scale and offset to the pixel shader instead, so the vertex shader
        // goes back to the default transform.
        SetVSFloat4(kConstMeshUV, defaultUV);
        const float pixelUV[4] = {uv ? uv->uScale : 1.0f, uv ? uv->vScale : 1.0f,
                                  uv ? uv->vOffset : 0.0f, uv ? uv->uOffset : 0.0f};
        SetPSFloat4(kConstMeshUV, pixelUV);
      }
      // Also uploaded for an identity tint when the material names a tint mask.
      if (!material->tintMask.name.empty() || tintBit) {
        float tint[4][4];
        for (int k = 0; k < 4; ++k) {
          // Transposes the 3 x 4 matrix into four registers and completes it with (0, 0, 0, 1), so
          // the identity tint arrives as a 4 x 4 identity.
          for (int r = 0; r < 3; ++r) tint[k][r] = state.tintMatrix[r][k];
          tint[k][3] = k == 3 ? 1.0f : 0.0f;
        }
        for (int k = 0; k < 4; ++k) SetPSFloat4Register(2 + k, tint[k]);
      }
    } else if (!(passFlags & kPassShadowMap)) {
      // g. The unlit colour and the reference the depth pass tests against.
      const uint32_t c = state.unlitColour;
      // The colour is packed with alpha in the top byte, then red, green and blue: 0x80FF0000 is
      // full red with alpha 128 / 255, about 0.5.
      const float colour[4] = {static_cast<float>((c >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(c & 0xFF) / 255.0f,
                               static_cast<float>(c >> 24) / 255.0f};
      SetPSFloat4Register(0, colour);
      SetPSFloat4RegisterScalar(1, unlitReference);
    } else {
      // The same choice between the alphas as in MeshMaterial::queue, but with alpha limited to 1.
      const float a = std::max(state.shadowAlpha, std::min(state.alpha, 1.0f)) * material->opacity;
      const float shadow[4] = {a, a, a, a};
      SetPSFloat4(kConstMeshShadowAlpha, shadow);
    }

    if (lit) {
      // h. Refraction and the lights.
      if (v.has(MaterialVariant::kScreenCopy)) {
        const Mat4f& view = g_renderView.view;
        float refraction[2][4];
        for (int c = 0; c < 2; ++c) {
          for (int r = 0; r < 4; ++r) refraction[c][r] = view.m[r][c] * state.refractionScale;
        }
        SetPSFloat4ArrayById(kConstMeshRefraction, &refraction[0][0], 2);
        // A strength of 0.25 is passed as 0.75.
        SetPSFloat4RegisterScalar(0, 1.0f - state.refractionStrength);
      }
      if (g_meshWorldSeams.uploadLights) g_meshWorldSeams.uploadLights(lights);
    }

    // i. The pass's render states.
    if (lit && waterMode == 2) {
      // In this variant the reference goes to a shader register, and the fixed alpha test below is
      // left alone.
      SetPSFloat4RegisterScalar(1, unlitReference);
    } else if (lit) {
      if (p & kMaterialAlphaTest) {
        SetRenderState(rs::AlphaTestEnable, 1);
        // The device compares in steps of 0 to 255 and the fraction is cut off: 0.5 becomes 127.
        SetRenderState(rs::AlphaRef,
                       static_cast<uint32_t>(FloatToIntTrunc(material->alphaReference * 255.0f)));
      } else if (p & kAlphaTest230) {
        SetRenderState(rs::AlphaTestEnable, 1);
        SetRenderState(rs::AlphaRef, 230);
      }
    }
    if (p & kDepthOnly) SetRenderState(rs::ColorWriteEnable, 0);
    // Only pixels whose depth equals what is already in the depth buffer pass, so this pass has to
    // use the same geometry and transform as the one that wrote it.
    if (p & kDepthEqual) SetRenderState(rs::ZFunc, kCmpEqual);
    if (p & kBlended) {
      SetRenderState(rs::ZWriteEnable, 0);
      SetRenderState(rs::AlphaBlendEnable, 1);
      SetRenderState(rs::SrcBlend, val::BlendOne);
    }
    if (p & kAlphaToCoverage) EnableAlphaToCoverage();

    // j. The halves of an object crossing the water.
    if ((w & (kUnderWaterHalf | kAboveWaterHalf)) && state.waterArea) {
      // Keeps the state's own planes enabled beside the water plane.
      SetRenderState(rs::ClipPlaneEnable, planeMask | kWaterClipPlaneBit);
      const float s = (w & kAboveWaterHalf) ? 1.0f : -1.0f;
      // Points with a non-negative result are kept. At level 10 the upper half uses z - 10, so z =
      // 12 gives 2 and stays; the lower half uses 10 - z, which gives -2 and cuts it away.
      const float plane[4] = {0, 0, s, -water.level * s};
      float clip[4];
      clipSpacePlane(plane, clip);
      g_device->SetClipPlane(kWaterClipPlane, clip);
    }

    // k. The water's colour and fade under its surface.
    if (lit) {
      if (state.waterArea && !(passFlags & kPassReflection)) {
        const float colour[4] = {water.colour.x, water.colour.y, water.colour.z, 0};
        // Slope and offset of (level - z) / fadeDepth: with level 10 and fade depth 5, the surface
        // gives 0 and z = 5 gives 1.
        const float fade[4] = {-1.0f / water.fadeDepth, water.level / water.fadeDepth, 0, 0};
        SetVSFloat4(kConstMeshWaterColour, colour);
        SetVSFloat4(kConstMeshWaterFade, fade);
      } else {
        const float zero[4] = {0, 0, 0, 0};
        // Clears the fade a previous object in water may have left in the constant.
        SetVSFloat4(kConstMeshWaterFade, zero);
      }
    }

    // l, m. Flush and draw.
    FlushRenderStates();
    FlushTextureStageStates();
    FlushSamplerStates();
    ApplyAlphaToCoverage();
    if (!(p & kNoDraw)) DrawIndexedTrianglesFlushed(0, vertexCount, triangleCount);

    // n. The glow: the sub-mesh again into the glow target.
    Glower& glower = GetGlower();
    // A split object glows with its upper half only, and the depth or opaque passes are left out,
    // so the glow is not added twice.
    if (lit && material->glowIntensity > 0 && device.sortedSubmission && !(w & kUnderWaterHalf) &&
        (p & (kBlended | kNoDraw)) && glower.enabled) {
      // Without the glow's target the back buffer is still bound: drawn again, the
      // sub-mesh would go into the picture a second time.
      const bool collected = animatedBox ? glower.addObject(record->worldBox, identityMatrix())
                                         : glower.addObject(box, world);
      // The record's box is already in world space and goes with the identity matrix; the static
      // box still needs the world matrix.
      if (collected) {
        // Used as the blend factor for the source: intensity 0.5 against the glower's 2 gives
        // 0.25, and ratios above 1 are limited to 1.
        const float k = std::min(material->glowIntensity / glower.intensity, 1.0f);
        SetRenderState(rs::SrcBlend, kBlendFactorBlend);
        SetRenderState(rs::BlendFactor, packColorRGB(Vect3f{k, k, k}));
        const float zero[4] = {0, 0, 0, 0};
        SetPSFloat4(kConstMeshGlowColour, zero);
        FlushRenderStates();
        FlushTextureStageStates();
        FlushSamplerStates();
        ApplyAlphaToCoverage();
        DrawIndexedTrianglesFlushed(0, vertexCount, triangleCount);
      }
    }
  }
}

// ---- Vertices for effects ----------------------------------------------------------------

void SkinnedVertexCache::prepare(SkinnedVertexCache& cache, Mesh& mesh, MeshInstanceState& state) {
  // Computes no vertex yet; position does that on demand. The frame number is taken here, so this
  // must be called again in each frame in which positions are read, or old ones would be returned.
  cache.mesh = &mesh;
  cache.state = &state;
  cache.frame = g_renderDevice.frameCounter;
}

// Gives the world position of vertex k, skinned on the CPU and kept per frame in record i. The
// sub-mesh s must be the one at index i, as the cache is addressed by i alone. Without a valid
// record it still computes, but keeps nothing; a bad vertex index or an unprepared cache gives the
// origin.
Vect3f SkinnedVertexCache::position(int32_t i, int32_t k, SkinnedVertexCache& cache, Vect3f& out,
                                    const SubMesh& s) {
  out = Vect3f{0, 0, 0};
  if (!cache.state || k < 0 || static_cast<uint32_t>(k) >= s.vertexCount) return out;
  MeshInstanceState& state = *cache.state;
  MeshSubMeshState* record =
      i >= 0 && static_cast<size_t>(i) < state.subMeshes.size() ? &state.subMeshes[static_cast<size_t>(i)] : nullptr;
  // Offset by one so that the initial stamp 0 does not pass for a filled entry in frame 0.
  const uint32_t stamp = cache.frame + 1;
  if (record) {
    if (record->vertexCache.size() != s.vertexCount) {
      record->vertexCache.assign(s.vertexCount, Vect3f{0, 0, 0});
      record->vertexStamps.assign(s.vertexCount, 0);
    }
    if (record->vertexStamps[static_cast<size_t>(k)] == stamp) {
      out = record->vertexCache[static_cast<size_t>(k)];
      return out;
    }
  }
  const uint8_t* vertex = s.vertexData.data() + static_cast<size_t>(k) * s.vertexStride;
  Vect3f p;
  // The position is the first 12 bytes of the vertex; copying the bytes avoids any demand on
  // alignment.
  std::memcpy(&p, vertex, 12);
  const DualQuat* pose = UsablePose(s, state);
  if (pose && s.bones.size() == 1) {
    p = DualQuatTransformPoint(pose[s.boneMap[0]], p);
  } else if (pose) {
    // Indices and weights at the end of the vertex; an index past the bones reads bone 0.
    const uint8_t* end = vertex + s.vertexStride;
    uint8_t index[4] = {0, 0, 0, 0}, weight[4] = {0, 0, 0, 0};
    int32_t n = 2;
    if (s.boneClass == 1) {
      // Bone class 1 ends in four bytes, two indices and then two weights; the other classes end
      // in eight, four of each.
      index[0] = end[-4], index[1] = end[-3], weight[0] = end[-2], weight[1] = end[-1];
    } else {
      n = 4;
      std::memcpy(index, end - 8, 4);
      std::memcpy(weight, end - 4, 4);
    }
    auto bone = [&](int32_t j) -> const DualQuat& {
      const size_t at = index[j] < s.bones.size() ? index[j] : 0;
      return pose[s.boneMap[at]];
    };
    const DualQuat& q0 = bone(0);
    const float w0 = static_cast<float>(weight[0]) / 255.0f;
    DualQuat q{q0.rx * w0, q0.ry * w0, q0.rz * w0, q0.rw * w0,
               q0.dx * w0, q0.dy * w0, q0.dz * w0, q0.dw * w0};
    // Stops at the first zero weight, so influences must be packed to the front: weights 200, 0,
    // 55 would use only the first.
    for (int32_t j = 1; j < n && weight[j] != 0; ++j) {
      const DualQuat& qi = bone(j);
      const float dot = q0.rx * qi.rx + q0.ry * qi.ry + q0.rz * qi.rz + q0.rw * qi.rw;
      // q and -q are the same rotation. A bone pointing to the opposite side from bone 0 is
      // negated, since otherwise the two would partly cancel in the sum.
      const float wi = static_cast<float>(weight[j]) / 255.0f * (dot > 0 ? 1.0f : -1.0f);
      q.rx += wi * qi.rx, q.ry += wi * qi.ry, q.rz += wi * qi.rz, q.rw += wi * qi.rw;
      q.dx += wi * qi.dx, q.dy += wi * qi.dy, q.dz += wi * qi.dz, q.dw += wi * qi.dw;
    }
    const float len2 = q.rx * q.rx + q.ry * q.ry + q.rz * q.rz + q.rw * q.rw;
    if (len2 > 0) {
      // The reciprocal square root, refined once by Newton's step.
      float r = orvmath::RsqrtEstimate(len2);
      // For len2 = 4 an estimate of 0.49 becomes about 0.4997, close to the exact 0.5. Both halves
      // are scaled by it, because the blend of unit quaternions is generally shorter than 1.
      r = r * (1.5f - 0.5f * len2 * r * r);
      q.rx *= r, q.ry *= r, q.rz *= r, q.rw *= r;
      q.dx *= r, q.dy *= r, q.dz *= r, q.dw *= r;
    }
    p = DualQuatTransformPoint(q, p);
  }
  Vec4f world;
  Mat4f::transformVec4(world, state.world, Vec4f{p.x, p.y, p.z, 1});
  out = Vect3f{world.x, world.y, world.z};
  if (record) {
    record->vertexCache[static_cast<size_t>(k)] = out;
    record->vertexStamps[static_cast<size_t>(k)] = stamp;
  }
  return out;
}

// Draws at once with pass word 1, without culling or the queue. Position i of the array answers to
// material index i of the sub-meshes, and one with no material there is not drawn.
void DrawMeshNow(Mesh& mesh, const Mat4f& world, const Array<MeshMaterial*>& materials) {
  // A state of the moment lends the materials: its array holds them without owning them
  // and lets go of them before it goes.
  MaterialArray lent;
  lent.reserve(static_cast<size_t>(materials.count()));
  for (int i = 0; i < materials.count(); ++i) lent.emplace_back(materials[i]);
  {
    MeshInstanceState state;
    state.world = world;
    state.materials = &lent;
    state.initSubMeshes(mesh);
    for (const std::unique_ptr<SubMesh>& s : mesh.subMeshes) s->render(state, 1);
    state.release();
  }
  for (std::unique_ptr<Material>& m : lent) static_cast<void>(m.release());
}
