// Drawing one World's frame: the per-frame lists the scene walk fills, the hooks through
// which later parts of the world join the frame, the sort of the draw operations, the
// reordering of the depth-ordered list, the horizon-haze polygon and the render
// environment that lets an offscreen World (the portrait) draw with its own camera and
// operation list. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "core/strings/array.h"
#include "platform/gfx/gfx.h"
#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "world/scene/shadows.h"

class World;
class Mesh;
class Terrain;
class BaseDispatcher;
class MeshMaterial;
struct WaterQuad;

// Bits of the render feature flags (appliedSettings().renderFeatures).
inline constexpr uint32_t kFeatureShadows = 0x1;
inline constexpr uint32_t kFeatureStaticGeometry = 0x2;
inline constexpr uint32_t kFeaturePlants = 0x4;
inline constexpr uint32_t kFeatureWater = 0x10;

// Later parts of the world that the frame calls; an unset hook does nothing.
struct WorldRenderHooks {
  // The shadow pass: begin empties the operation list and makes the light's frustum
  // current; render draws the map and restores the camera's frustum and pass mode 0.
  void (*beginShadows)() = nullptr;
  void (*renderShadows)() = nullptr;
  // Draws every sub-mesh of the sky mesh with the world matrix and materials.
  void (*drawSky)(Mesh& mesh, const Mat4f& world, const Array<MeshMaterial*>& materials) = nullptr;
  // The effects of the location, submitted through the shared submit path.
  void (*drawEffects)(BaseDispatcher& dispatcher) = nullptr;
  // The water pass over list B (which it empties).
  void (*renderWater)() = nullptr;
  // Draws the rivers that queued themselves this frame and empties that queue.
  void (*drawRivers)() = nullptr;
  // Empties the reflected-object list the mesh code fills for the water pass.
  void (*clearReflectedObjects)() = nullptr;
  // The terrain's tile texture cache, once per frame.
  void (*updateTilesTexCache)(Terrain& terrain) = nullptr;
};
extern WorldRenderHooks g_worldRenderHooks;

// The World being drawn; null outside World::render.
extern World* g_currentWorld;

// The frame's visible water: list A holds the quads whose water volume is visible (the
// underwater lookups read it through visibleWater() while the frame draws), list B those
// whose surface is visible (the water pass reads and empties it).
Array<VisibleWaterQuad>& VisibleWaterListA();
Array<const WaterQuad*>& VisibleWaterListB();

// The render target and depth-stencil surface the frame draws into; null: the device's
// own back buffer and depth surface.
struct RequestedSurfaces {
  plat::gfx::Surface* target = nullptr;
  plat::gfx::Surface* depthStencil = nullptr;
};
extern RequestedSurfaces g_requestedSurfaces;

// Sorts ops[first .. last) by class ascending, then sort key ascending. Entries of equal
// class and key end in no particular order.
void sortRenderOps(Array<RenderOp>& ops, int first, int last);

// The depth-ordered list for one frame: entries listed but not submitted in this frame
// (frame stamp) leave it; then one pass moves an entry behind its successor when the
// successor is deeper and their screen rectangles are disjoint.
void PruneRenderList(uint32_t frame);
void ReorderRenderList();

// The horizon haze over the far-plane corners (in the order (-1,-1), (1,-1), (1,1),
// (-1,1)) for water level L and haze height h: the part at or below L + h, split at L,
// returned from the first vertex within 0.001 of L (vertex 0 when none) and wrapping
// around, with alpha clamp(1 - (z - L) / h, 0, 1). Fewer than 3 vertices: nothing to draw.
struct HazeVertex {
  Vect3f position;
  float alpha;
};
int BuildHorizonHaze(const Vect3f corners[4], float level, float height, HazeVertex* out,
                     int capacity);

// An offscreen drawing's own camera, shadow state, operation list and stored surfaces.
struct RenderEnvironment {
  RenderView view;
  Shadows shadows;
  Array<RenderOp> ops;
  plat::gfx::Surface* storedTarget = nullptr;
  plat::gfx::Surface* storedDepthStencil = nullptr;
};

// Point-light shader constants: light i puts (centre, 1) in positions[i], (colour x scale,
// 0) in colours[i] and 1 / radius^2 in component i % 4 of radii[i / 4]; the upload writes
// the first count of each array (ceil(count / 4) radius registers) to the registers the
// bound vertex shader maps the three constants to, skipping those it does not use.
inline constexpr int32_t kConstPointLightPositions = 15;
inline constexpr int32_t kConstPointLightColours = 16;
inline constexpr int32_t kConstPointLightRadii = 17;
inline constexpr int kMaxPointLights = 12;
struct PointLight;
struct PointLightConstants {
  float positions[kMaxPointLights][4];
  float colours[kMaxPointLights][4];
  float radii[kMaxPointLights / 4][4];
};
void PackPointLightConstants(const float scale[3], int count, PointLight* const* lights,
                             PointLightConstants& out);
void SetPointLightConstants(const float scale[3], int count, PointLight* const* lights);

// The mesh renderer's light selection over the current World: the lights its terrain
// finds for the sphere and box (the sphere alone without a box), at most max of them and
// at most kMaxPointLights, kept for UploadSelectedMeshLights. No current World or no
// terrain: none.
int32_t SelectMeshLights(const BoundingSphere& sphere, const Aabb* box, int32_t max);
// Uploads the first count lights of the last selection with a white colour scale.
void UploadSelectedMeshLights(int32_t count);
