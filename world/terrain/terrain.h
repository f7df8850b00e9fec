// The location's terrain: a sparse 128 x 128 grid of 16-unit tiles, each with a 33 x 33
// height field, up to five blended material layers, per-cell levels and object numbers,
// the patch that draws it and an optional plant batch; the lists of static scenery the
// terrain file holds; the geometry rules every user of the ground shares (vertex heights,
// positions and normals, bilinear height, holes, the triangulation); the release of
// device data by distance, at unload and at device loss; and the bridge map of tiles.
//
// Tile coordinates run from -64 to 63; the terrain's own tile table is indexed
// ((ty + 64) x 128) + (tx + 64), while the World's per-tile maps wrap with & 127
// (tileIndexAt): the two are not interchangeable. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/archive/loader.h"
#include "core/math/vec.h"
#include "core/strings/array.h"
#include "core/strings/tstring.h"
#include "render/device/resources.h"
#include "render/draw/render_queue.h"
#include "render/geometry/bounds.h"
#include "world/navigation/collision/collision_tree.h"
#include "world/scene/world_object.h"

class World;
class WorldBridge;
class SharedTexture;
struct PointLight;
class InTerObject;
class Decal;
class Road;
class WaterRoad;
class PlantsBatch;

inline constexpr float kTerrainNotFlat = 3.4028235e38f;
inline constexpr std::int32_t kNoHoleLevel = INT32_MIN;

// A box with its bounding sphere, stored and held alike by patches, plant batches, tiles,
// static objects and road segments.
struct TerrainBounds {
  Aabb box{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
  BoundingSphere sphere;
  // The sphere around the box: its centre and half its diagonal.
  void sphereFromBox();
};

class Terrain {
 public:
  static constexpr int kGridSide = 128;
  static constexpr int kGridSize = kGridSide * kGridSide;
  static constexpr int kTileCells = 32;
  static constexpr int kTileVertices = 33;
  static constexpr int kVerticesPerTile = kTileVertices * kTileVertices;  // 1,089
  static constexpr int kMaxLayers = 5;
  static constexpr int kWeightTexels = 128 * 128;
  static constexpr int kMaxLights = 12;

  class Tile;

  explicit Terrain(World* scene = nullptr);
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
  virtual ~Terrain();

  // The entry of a World's 128 x 128 per-tile maps for a world position: tiles of 16
  // units, coordinates wrapping every 128 tiles, ((floor(y / 16) & 127) << 7) |
  // (floor(x / 16) & 127).
  static std::int32_t tileIndexAt(float x, float y);
  // The terrain's own table entry of tile (tx, ty): ((ty + 64) x 128) + (tx + 64); -1
  // outside -64 .. 63.
  static std::int32_t gridIndex(int tx, int ty);
  // The tile stored at (tx, ty); null outside the grid or where none is stored.
  Tile* tileAt(int tx, int ty) const;

  // ---- Geometry -------------------------------------------------------------------------
  // The height of vertex (row, column) of a tile as the vertex buffer and the collision
  // data hold it: the raw height plus half the smallest level of the cells touching the
  // vertex, across tile borders.
  float vertexHeight(const Tile& tile, int row, int column) const;
  // The position of global vertex (gx, gy): the tile holding it (or its left, lower or
  // lower-left neighbour for a border vertex) gives x, y from its positions table or
  // the regular grid, and z its raw height; a vertex of no tile is (gx / 2, gy / 2, 0).
  Vect3f vertexPosition(int gx, int gy) const;
  // The raw heights of the cell under (x, y) blended by the fractional parts; 0 outside
  // every tile.
  float bilinearHeight(float x, float y) const;
  // The normal of global vertex (gx, gy): the height gradient where an object stands on
  // a touching cell, else the sum of the cross products of the four neighbour
  // differences; normalised.
  Vect3f vertexNormal(int gx, int gy) const;
  // The four vertex positions around (x, y) blended bilinearly in all three coordinates.
  Vect3f surfacePointAt(float x, float y) const;
  // The smallest and largest cell level x 0.5 over cells x0 .. x1, y0 .. y1 (upper bounds
  // exclusive) sampled every step cells; cells of missing tiles count as level 0.
  void cellLevelRange(int x0, int y0, int x1, int y1, int step, float& low, float& high) const;
  // The cell level of global cell (gx, gy); 0 without a tile.
  int cellLevel(int gx, int gy) const;
  // The object number on global cell (gx, gy); -1 without a tile or object.
  int objectAt(int gx, int gy) const;

  // ---- Scene ------------------------------------------------------------------------------
  // The visible point lights (VisibleLights()) whose sphere reaches the sphere and whose
  // centre lies within its own radius of the box on every axis, in list order, at most
  // kMaxLights. Returns the count.
  int lightsInBox(const BoundingSphere& sphere, const Aabb& box, PointLight* out[kMaxLights]) const;
  // Once per frame: the rivers' step, then the release by distance from the camera.
  void update();
  // The World's bridge byte of every tile a bridge's footprint overlaps: the bridge's
  // index, or 254 where several meet.
  void buildBridgeMap();
  // Location unload: every tile's device data and collision trees, and the tile texture
  // cache's keys.
  void releaseDeviceData();

  // The atlas layout of the plant textures of every group the plant-group map names,
  // and the plants' atlas texture coordinates; the atlas texture is made on first draw.
  void buildPlantsAtlas();
  // The atlas texture: made with its levels when missing; false when it cannot be.
  bool ensurePlantsAtlas();
  // One level of the atlas at the texture quality: zeros, then the blocks of every placed
  // texture (size bytes of block rows pitch bytes long).
  void fillPlantsAtlasLevel(int level, int quality, std::uint8_t* out, std::size_t pitch, std::size_t size) const;
  // The plant group of a plant byte: null for a byte beyond the map, an entry of 65535
  // or a group that does not exist.
  const struct PlantsGroup* plantGroupOf(std::uint8_t plantByte) const;

  // Fills the object grids under cells x0 .. x1, y0 .. y1 (upper bounds exclusive) with
  // the object number; tiles outside the grid or not stored are skipped.
  void markObjectCells(int x0, int y0, int x1, int y1, std::int16_t number);
  // Every tile's box from its patch and the objects on its cells, and its sphere.
  void recomputeTileBounds();

  std::int32_t size = 128;
  std::int32_t holeLevel = kNoHoleLevel;
  Array<std::uint16_t> plantGroups;
  // A placed plant texture of the atlas.
  struct PlantTex {
    std::int32_t x = 0, y = 0;
    SharedFileBuffer file;
  };
  Array<PlantTex> plantTextures;
  std::int32_t plantAtlasWidth = 0, plantAtlasHeight = 0;
  Texture plantAtlas;
  Tile* grid[kGridSize] = {};
  Array<Tile*> tiles;  // owned, in stored order
  Array<InTerObject*> objects;  // owned; the index is the object number
  Array<Decal*> decals;         // owned
  Array<Road*> roads;           // owned
  Array<WaterRoad*> rivers;     // owned
  // The bridges; the World's bridge map holds indices into it. Owned.
  Array<WorldBridge*> bridges;
  World* scene = nullptr;
  // Set by a tile block without bounds of its own: the file reader recomputes every
  // tile's bounds once the objects are known.
  bool tileBoundsMissing = false;
};

class Terrain::Tile {
 public:
  class Patch;
  struct Material;

  // One blended material layer. The material is the table's entry, or the neutral
  // material for a name the table lacks.
  struct Layer {
    SharedTexture* texture = nullptr;  // counted; null: drawn without texture
    const Material* material = nullptr;
    float rotation = 0;  // radians
  };

  explicit Tile(Terrain& owner);
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;
  ~Tile();

  // 0: flat (height from a constant), 1: heights, 2: positions with heights.
  int vertexMode() const;
  // Whether cell (row, column) draws nothing: an object stands there or its level is
  // the terrain's hole level.
  bool isHole(int row, int column) const;
  int countHoles() const;
  // Drops every layer's texture reference and the layer list.
  void clearLayers();
  // Releases the weight texture.
  void releaseWeightTexture();

  // Texturing. The layer records (four float4 per layer) and packed rows (one float4 per
  // two layers) that bindLayer fills and bindTextures uploads.
  struct LayerConstants {
    float records[kMaxLayers * 4][4];
    float rows[(kMaxLayers + 1) / 2][4];
  };
  static LayerConstants& layerConstants();
  // Layer i on stage i with the filter preset, wrapping; its texture-coordinate matrix
  // and colours into layerConstants().
  void bindLayer(int i, int filter) const;
  // The weight texture, made and filled on first use; false for a tile of fewer than
  // two layers or when the device refuses it.
  bool ensureWeightTexture();
  // What a patch or object draw needs: the cached texture of the slot, or the layers
  // with the weights and their constants; measures the tile for the cache first.
  void bindTextures(int slot, std::uint32_t passFlags);
  // Twice the projected area of the tile's two triangles inside the view (8 for a tile
  // covering the screen).
  float measureScreenArea() const;

  Terrain* terrain;
  std::int16_t tx = 0, ty = 0;
  float heights[kVerticesPerTile] = {};
  float flatHeight = kTerrainNotFlat;
  std::unique_ptr<float[]> positions;  // 33 x 33 (x, y) pairs; null: the regular grid
  std::int16_t objectGrid[kTileCells * kTileCells];
  std::int8_t cellLevels[kTileCells * kTileCells] = {};
  TerrainBounds bounds;
  std::int32_t frameStamp = -1;
  float screenArea = 0;
  Array<Layer> layers;
  Texture weightTexture;
  std::vector<std::uint8_t> weights;  // (layers - 1) bytes per texel of a 128 x 128 map
  Patch* patch = nullptr;             // owned
  std::uint8_t plantBytes[kTileCells * kTileCells];
  PlantsBatch* plants = nullptr;  // owned
};

// A tile's terrain patch: a static scene object that draws the tile's grid and answers
// ray tests with a collision tree built on first use.
class Terrain::Tile::Patch : public StaticWorldObject, public RenderObject {
 public:
  // The shared stream-1 buffer (column, row, u, v per vertex) and index buffer of a tile
  // without holes.
  struct DefaultBuffers {
    VertexBuffer stream1;
    IndexBuffer indices;
    // Creates what is missing; false when either cannot be had.
    bool ensure();
  };
  static DefaultBuffers& defaultBuffers();

  explicit Patch(Tile& tile);

  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override;
  void render(std::uintptr_t argument, std::uint32_t flags) override;

  // Drops the vertex and index buffers and forgets the hole count.
  void releaseBuffers();
  // Builds the collision tree from the tile's current geometry.
  void buildCollision();

  Tile& tile;
  TerrainBounds bounds;
  VertexBuffer vertices;
  IndexBuffer indices;  // only with holes
  std::int32_t holes = -1;
  CollisionTree collision;
};

// The terrain's per-frame step, run by World::update when the World has a terrain;
// null until the start-up fills it with TerrainUpdateStep.
extern void (*g_terrainUpdateHook)(Terrain& terrain);
void TerrainUpdateStep(Terrain& terrain);

// The rivers' per-frame step, which the river renderer fills; unset: nothing.
extern void (*g_terrainRiverUpdateHook)(Terrain& terrain);
