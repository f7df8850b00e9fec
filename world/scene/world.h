// The three-dimensional scene of one location: the lists of scene objects with the
// spatial tree over the static ones, the terrain, the default water and the water quads,
// the sky materials, the per-tile maps of fog zones, height levels and bridges, the plane
// layers and the heat haze. It answers the scene queries: visible objects and lights,
// ray casts, rectangles, bridge heights and water levels. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/matrix.h"
#include "core/strings/array.h"
#include "core/strings/tstring.h"
#include "render/geometry/frustum.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"
#include "world/navigation/collision/byte_arena.h"
#include "world/scene/world_object.h"
#include "world/water/water_params.h"

class BaseDispatcher;
namespace servlib {
class storage_folder_c;
}
struct RenderEnvironment;
struct ScreenOverlay;
class Mesh;
class Terrain;

// A bridge as the World reaches it: its surface height at a point of its own frame
// (-3.4028235e38 off the deck), the load of a walker at a world point, and its stored
// inverse placement.
class WorldBridge {
 public:
  virtual ~WorldBridge() = default;
  virtual float surfaceHeightAt(float u, float v) = 0;
  virtual void addLoad(const Vect3f& point) = 0;
  virtual const Mat4f& inversePlacement() const = 0;
  // The bridge's oriented footprint on the ground plane, four corners in order; false
  // while it has none (the bridge map then leaves it out).
  virtual bool footprint(float /*corners*/[4][2]) const { return false; }
};

class World;

// The next light's sequence number: the order in which lights are made, modulo 256. A
// light's flicker takes its phase step from it, so the flicker is the same in every run.
std::uint8_t NextPointLightSequence();
// Starts the sequence again at 0 (tests that compare two runs).
void ResetPointLightSequence();

// A point light of the scene, owned by whoever emits it.
struct PointLight {
  PointLight* next = nullptr;
  float baseHeight = 0;
  Vect3f centre{0, 0, 0};
  float radius = 0;
  bool followsLevel = false;
  float colour[3] = {0, 0, 0};
  float w = 0;  // fourth component of the colour constant
  std::uint8_t sequence = NextPointLightSequence();

  // The centre, with the base height following it.
  void setPosition(const Vect3f& position) {
    centre = position;
    baseHeight = position.z;
  }
  // Appends the light to the World's light list; takes it out of the list.
  void link(World& world);
  void unlink(World& world);
  static void stopCountdown(float& countdown) { countdown = -1.0f; }
};

// An oscillating height offset: offset = base + amplitude x sin(2 pi x phase).
struct HeightLevel {
  float period = 0;  // seconds per cycle
  float base = 0;
  float amplitude = 0;
  float phase = 0;   // [0, 1)
  float offset = 0;
};

// A flat textured plane drawn across the view.
struct PlaneLayer {
  TextureSlot texture;  // with its name; loaded as a DXT5 file
  float height = 0;
  float scale = 16;     // world units per texture repeat
  float rotation = 0;   // radians
  float colour[4] = {1, 1, 1, 1};
};

// The heat haze of the scene: two textures, the band and strength of the distortion,
// and the phase the World advances.
struct HeatHaze {
  HeatHaze() = default;
  HeatHaze(const HeatHaze&) = delete;
  HeatHaze& operator=(const HeatHaze&) = delete;
  ~HeatHaze() { release(); }
  // Drops both textures.
  void release();
  // The keys of a location's "heat" folder (missing keys 0; names become shared textures,
  // empty names release them); without the folder, reset.
  void read(const servlib::storage_folder_c* heat);
  // The initial values, without textures.
  void reset();
  // The render core's screen overlay drawing this haze: the band (x, y0, y1), the
  // factors (t, d, phase) and the amount; it holds no references of its own.
  void fillOverlay(ScreenOverlay& overlay) const;

  TString<char> firstName;   // "m"
  SharedTexture* first = nullptr;
  TString<char> secondName;  // "f"
  SharedTexture* second = nullptr;
  float x = 0;
  float y0 = 0.1f;
  float y1 = 1.0f;
  float t = 1.0f;
  float s = 0.1f;  // phase speed per second
  float a = 1.0f;  // amount
  float d = 0.003f;
  float phase = 0;
};

// Filter of a ray cast: a false answer skips the candidate; both null accept everything.
struct RayFilter {
  void* object = nullptr;
  bool (*accept)(void* object, WorldObject* candidate) = nullptr;
};

// Callback of a rectangle query: a true answer ends the query.
struct RectCallback {
  void* object = nullptr;
  bool (*call)(void* object, StaticWorldObject* found) = nullptr;
};

// The frustum the visibility walk culls against: the camera's, or the light's during the
// shadow pass. Null: nothing is submitted.
extern const Frustum* g_worldCullFrustum;

// The tile of a position in the per-tile maps (Terrain::tileIndexAt), as the render
// core's fog lookup asks for it.
std::int32_t WorldTileIndexOf(const Vect3f& position);

// The lights World::collectVisibleLights found, for the light selection of the drawn
// objects.
Array<PointLight*>& VisibleLights();

class World {
 public:
  static constexpr int kTileMapSize = 128 * 128;
  static constexpr std::uint8_t kNoEntry = 255;
  static constexpr std::uint8_t kSeveralBridges = 254;

  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  // Frees what the World owns; the members of the object and light lists belong to
  // others and are only let go.
  virtual ~World();

  // One frame: the default water, the heat-haze phase (and the render core's screen
  // overlay from it), the terrain, the height levels and the lights that follow them.
  virtual void update();
  // Rebuilds the spatial tree from the static list.
  virtual void rebuildTree();

  // Reads the world data block at position (readable bytes end at end) into the fog
  // zones, height levels and plane layers, and moves position behind it.
  void loadWorldData(const std::uint8_t*& position, const std::uint8_t* end);

  // The height of a bridge under (x, y), else the default raised by the tile's level.
  float bridgeHeightAt(float x, float y, float defaultHeight);
  // Hands the point to every bridge registered for its tile.
  void applyBridgeLoad(const Vect3f& point);
  // The level of the first water quad holding (x, y), else the water level when the
  // location has default water, else -3.4028235e38.
  float waterLevelAt(float x, float y) const;
  // Refills VisibleLights() with the lights in the camera frustum that have a radius and
  // a colour.
  void collectVisibleLights();
  // The sky mesh has been read: the sky materials become one per material record of the
  // mesh, at its index, with the record's texture (format index 3) and the sky kind.
  void onSkyMeshLoaded();
  // The current offset of the height level of the tile at (x, y); 0 without one.
  float levelOffsetAt(float x, float y) const;
  // Whether that offset changes from frame to frame: the tile has a level that
  // oscillates (an amplitude and a period).
  bool levelMovesAt(float x, float y) const;

  // Spatial tree queries. The walk submits every static object visible in
  // g_worldCullFrustum (levelled when the World has height levels); the ray casts return
  // the nearest accepted object hit by origin .. origin + vector with its t (null and 1 for
  // none); queryRect calls back for every static object overlapping rect (min x, min y,
  // max x, max y) in x and y and stops at the first true.
  void submitTreeObjects();
  void resubmitScene();
  WorldObject* rayCast(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter, float& t);
  WorldObject* rayCastLevelled(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter,
                               float& t);
  bool queryRect(const float rect[4], const RectCallback& callback);

  // Draws the frame into the requested surfaces: shadow map, sky or clear (when clear),
  // horizon haze, water backdrop, the draw operations by class with the plane layers,
  // water and glow between them, the depth-ordered list and the screen composite.
  void render(bool clear);
  // Swaps the camera record, the shadow state and the operation list with the
  // environment's; twice restores everything.
  static void swapRenderEnvironment(RenderEnvironment& environment);
  // Swaps back, restores the stored surfaces where they differ from the bound ones and
  // turns sorted submission on.
  static void endRenderEnvironment(RenderEnvironment& environment);

  // Points the render core's lighting at this World's fog zones and its water lookup at
  // this World's default water (none when the location has no water of its own).
  void installRenderState();

  // Lists.
  StaticWorldObject* staticHead = nullptr;
  StaticWorldObject* staticTail = nullptr;
  ByteArena tree;
  WorldObject* looseHead = nullptr;
  WorldObject* looseTail = nullptr;
  PointLight* lights = nullptr;
  Array<MeshMaterial*> skyMaterials;
  Terrain* terrain = nullptr;
  BaseDispatcher* effectDispatcher = nullptr;  // not owned
  WaterParams defaultWater;
  bool hasDefaultWater = false;
  WaterQuad defaultWaterQuad;
  Array<WaterQuad> waterQuads;
  Mesh* skyMesh = nullptr;  // shared; null: none
  // Bound to onSkyMeshLoaded; entered in the sky mesh's load callbacks while it loads.
  struct SkyMeshLoadCallback final : MeshLoadWaiter {
    World* world = nullptr;
    void onMeshLoaded(Mesh&) override { world->onSkyMeshLoaded(); }
  };
  SkyMeshLoadCallback skyMeshLoadCallback;
  float horizonHazeHeight = 0;
  HeatHaze heatHaze;
  Array<FogZone> fogZones;
  std::uint8_t fogZoneMap[kTileMapSize];
  Array<HeightLevel> heightLevels;
  std::uint8_t heightLevelMap[kTileMapSize];
  std::uint8_t bridgeMap[kTileMapSize];
  Array<PlaneLayer*> planeLayers;  // owned

 private:
  friend class WorldObject;
  friend class StaticWorldObject;
  template <bool Levelled>
  WorldObject* castRay(const Vect3f& origin, const Vect3f& vector, const RayFilter& filter, float& t);
  // A tree that may hold a destroyed object is rebuilt before it is walked.
  void refreshTree();
  void readFogZones(class ChunkedBlock& block);
  void readHeightLevels(class ChunkedBlock& block);
  void readPlaneLayers(class ChunkedBlock& block);
  WorldBridge* bridgeAt(int index) const;

  bool m_treeStale = false;
};
