// The static scenery records of a location's terrain datum: placed objects, decals,
// roads with their segments, rivers, physics bridges and the plant batches of tiles.
// Each holds its stored fields with the defaults of its constructor, links itself into
// the terrain's World when it is made, and reads its own nested block. Placed objects,
// road segments and decals draw themselves (world/scene/inter_object.cpp and
// world/features/), as do rivers, bridges and plant batches; placed objects and bridges
// are hit by rays.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/math/matrix.h"
#include "core/strings/array.h"
#include "core/strings/tstring.h"
#include "render/device/device_lost.h"
#include "render/device/resources.h"
#include "render/geometry/dual_quat.h"
#include "world/scene/mesh_handle.h"
#include "world/scene/world.h"
#include "world/features/bridge_physics.h"
#include "world/water/water_params.h"
#include "world/terrain/terrain.h"

class ChunkedBlock;

// Reads the box (six floats) and then, when asked, the sphere (four floats).
void ReadTerrainBounds(ChunkedBlock& block, TerrainBounds& bounds, bool withSphere);

// A piece of static scenery on a rectangle of terrain cells: a shared mesh turned by
// quarter turns, standing rigid at a base height or bent onto the terrain surface
// (conforming), drawn with the terrain's material layers of the tiles it covers.
class InTerObject : public StaticWorldObject, public RenderObject, public DeviceLostNotifier {
 public:
  // A placed vertex: world position and the packed normal.
  struct PlacedVertex {
    float x, y, z;
    std::int16_t normal[2];
  };
  // One mesh part: its placed vertices with their buffer, and in split mode one entry
  // per tile of the rectangle's tile range (row-major).
  struct VB {
    struct IB {
      IndexBuffer buffer;
      int triangleCount = 0;
      std::vector<std::uint16_t> triangles;  // three indices a triangle, while gathered
      Aabb box{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f},
               {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
    };
    VertexBuffer buffer;
    std::vector<PlacedVertex> vertices;
    std::vector<std::unique_ptr<IB>> tiles;
  };
  // Direction (cos, sin) of each quarter turn.
  static constexpr float kRotation[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

  explicit InTerObject(Terrain& terrain);
  ~InTerObject() override;

  bool carriesWalkers() const override { return true; }

  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override;
  void render(std::uintptr_t argument, std::uint32_t flags) override;
  // Device loss: the tiles' index buffers go; everything is made again when drawn.
  void onLost() override;
  void onReset() override {}

  // Opens the record's block at the outer reader's cursor, reads it and binds the mesh
  // named by the second name.
  void readBlock(ChunkedBlock& outer);
  // The mesh has been read: footprint, origin offset and the part textures.
  void onMeshLoaded(Mesh& mesh);

  // The rotation's direction, the rotation taken modulo 4.
  float cosine() const { return kRotation[rotation & 3][0]; }
  float sine() const { return kRotation[rotation & 3][1]; }
  // The rectangle corner the rotation selects plus the origin offset, in cells.
  void originCell(int& x, int& y) const;
  // The largest cell level over the rectangle minus the height offset; a rigid object
  // adds the terrain vertex height at (x0, y0).
  float baseHeight() const;
  // The object-to-world matrix of a rigid object raised by extraHeight.
  Mat4f matrix(float extraHeight) const;
  // The parts with their placed vertices, when they are missing and the mesh has loaded.
  void buildVertices();
  // Creates the device buffers that are missing.
  void prepareBuffers();
  Mesh* mesh() const { return meshHandle.mesh(); }
  // Whether a blending part is drawn tile by tile in this pass.
  bool splitsPart(const SubMesh& part, std::uint32_t passFlags) const;
  // The part's tile entries: each triangle goes to the tile of its centroid.
  void buildSplit(std::size_t part);

  Terrain& terrain;
  TerrainBounds bounds;
  std::vector<SharedTexture*> partTextures;  // one counted texture per mesh material
  MeshHandle meshHandle;
  std::vector<std::unique_ptr<VB>> parts;
  std::int16_t footprint[2] = {0, 0};     // cells
  std::int16_t originOffset[2] = {0, 0};  // cells, rotated
  CollisionTree collision;                // conforming objects: built on the first ray
  std::int8_t rotation = 0;  // quarter turns 0..3
  std::uint32_t value = 0;
  bool conforming = false;
  std::int16_t cellStep = 1;
  std::int16_t cellRect[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in global cells; upper exclusive
  float heightOffset = 0;
  TString<char> name;
  TString<char> meshName;
};

// A textured quadrilateral laid onto the ground (and, when marked, onto static objects):
// the terrain and object triangles under it, copied on the first draw with the quad's
// texture coordinates, drawn blended in class 3.
class Decal : public StaticWorldObject, public RenderObject {
 public:
  explicit Decal(World* scene);
  ~Decal() override;
  // Queues a class-3 operation outside the shadow pass when the box is not empty.
  void submit() override;
  void render(std::uintptr_t argument, std::uint32_t flags) override;
  // False when the record lacks its corners: such a decal is dropped. Fetches the
  // texture of a kept one.
  bool readBlock(ChunkedBlock& outer);
  // The texture by its name with format index 4, replacing the one held.
  void fetchTexture();

  VertexBuffer vertexBuffer;
  IndexBuffer indexBuffer;
  int vertexCount = 0;
  int triangleCount = 0;
  bool built = false;  // the geometry has been gathered (buffers may be lost since)
  bool floating = false;
  bool onObjects = false;
  bool additive = false;
  SharedTexture* texture = nullptr;  // counted
  TString<char> textureName;  // loaded with format index 4
  float corners[8] = {};      // four (x, y)
  float alpha = 1.0f;
  float colourA[3] = {1, 1, 1};
  float colourB[3] = {1, 1, 1};
};

// A textured strip over the terrain: its textures, colours and mapping values, and the
// ready-made mesh pieces (segments) that draw it.
class Road {
 public:
  // A piece of the road's mesh: 24-byte vertices (position, texture coordinate, packed
  // normal) and 16-bit triangles as stored, drawn blended over the terrain in class 2.
  class Segment : public StaticWorldObject, public RenderObject {
   public:
    explicit Segment(Road& road);
    // Queues a class-2 operation outside the shadow pass.
    void submit() override;
    void render(std::uintptr_t argument, std::uint32_t flags) override;
    void readBlock(ChunkedBlock& outer);
    // Vertex-shader register 0: the texture mapping along and across the road.
    void mappingConstant(float out[4]) const;

    Road& road;
    TerrainBounds bounds;
    float distance = 0;
    std::vector<float> vertices;  // six floats a vertex
    std::vector<std::uint16_t> indices;
    VertexBuffer vertexBuffer;  // made on the first draw
    IndexBuffer indexBuffer;
  };

  explicit Road(World* scene) : scene(scene) {}
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  ~Road();
  // Reads the road's block, then fetches its textures.
  void readBlock(ChunkedBlock& outer);
  // The road texture (format index 4, fetched even for an empty name) and the detail
  // texture (format index 0, only for a name), replacing the ones held.
  void fetchTextures();
  // The detail layer draws: a detail texture and detail values off (0, 0, 0).
  bool detailLayer() const;

  World* scene;
  std::vector<float> controlPoints;  // four floats a point
  std::vector<float> pointPairs;     // two floats a pair
  float value = 0;
  float secondValue = 1.0f;
  float lengthScale = 0;
  float widthScale = 0;
  float repeat = 10.0f;
  TString<char> textureName;        // format index 4
  float colour1[3] = {1, 1, 1};
  float colour2[3] = {1, 1, 1};
  TString<char> detailTextureName;  // format index 0; empty: none
  float detail[4] = {0, 0, 0, 10};
  Array<Segment*> segments;  // owned
  float mappingOffset = 0;
  SharedTexture* texture = nullptr;        // counted
  SharedTexture* detailTexture = nullptr;  // counted; null without a name
};

// A river: a band of animated water along a smooth curve, built into quads on its first
// draw and drawn with the water after the other surfaces. Never hit by rays.
class WaterRoad : public StaticWorldObject {
 public:
  explicit WaterRoad(World* scene);
  ~WaterRoad() override;
  // Queues the river for the water pass (not in the shadow pass, nor without water).
  void submit() override;
  // Reads the river's block, loading both texture sequences after their chunk.
  void readBlock(ChunkedBlock& outer);
  // One frame: the sequence phases and flow offsets move on, keeping their fractions.
  void advance(float dt);
  // Builds the quads when the buffer is missing, then draws them.
  void render();

  VertexBuffer vertexBuffer;  // 112 bytes a quad; made on the first draw
  std::int32_t quadCount = 0;
  float totalLength = 0;
  std::vector<float> edgePoints;    // left x, left y, right x, right y
  std::vector<float> centrePoints;  // two floats a point
  float halfWidth = 0;
  float tension = 1.0f;
  float fadeIn = 1.0f;
  float fadeOut = 1.0f;
  float detailScale = 0.1f;
  float lengthPerRepeat = 5.0f;
  float surfaceHeight = 0;
  float colour[4] = {1, 1, 1, 1};
  float specular[4] = {1, 1, 1, 10};
  float blendA = 0;
  float blendB = 1.0f;
  TextureSequence sequences[2];  // format index 4, then 2
  float startFrames[2] = {0, 0};
  float phases[2] = {0, 0};  // start frame / max(1, frame count)
  float speeds[2] = {0.1f, 0.1f};  // cycles per second
  float flowOffsets[4] = {0, 0, 0, 0};
  float flowSpeeds[4] = {0, 0, 0, 0};
  float flowScales[4] = {1, 1, 1, 1};
};

struct BridgeModel;
class MeshInstanceState;
class PlankPose;

// A rope bridge of planks between two ground points: a chain of joints simulated in the
// vertical plane through its ends (x along the span, z up), each joint carrying a plank
// mesh whose three bones follow the joint and its neighbours. It answers height, load
// and ray queries from the positions published after each update.
class PBridge : public StaticWorldObject, public WorldBridge {
 public:
  struct Joint {
    Joint();
    Joint(Joint&&) noexcept;
    Joint& operator=(Joint&&) noexcept;
    ~Joint();
    std::unique_ptr<MeshInstanceState> plank;  // null without a plank mesh
    std::unique_ptr<PlankPose> pose;
    Mesh* mesh = nullptr;  // the part's, not counted (the model holds it)
    int part = -1;
    int bones[3] = {-1, -1, -1};
    Vect3f bindPositions[3];  // of the three bone nodes, read once from the skeleton
    Vec2 pos{0, 0};  // (x, z) in bridge space
    Vec2 vel{0, 0};
    Vec2 prevPos{0, 0};
    Vec2 linkDir{0, 0};
    Vec2 queryPos{0, 0};
    float segmentPlane[4] = {0, 0, 0, 0};  // (nx, 0, nz, d) of the segment from the previous joint
    float invDx = 1.0f;
    float slope = 1.0f;
    float load = 0;
    bool free = false;
  };

  explicit PBridge(World* scene);
  ~PBridge() override;
  void readBlock(ChunkedBlock& outer);

  // Binds the model (null: none, the bridge is not built): the parts named "start" and
  // "end" and their lifts.
  void setModel(const BridgeModel* model);
  // One frame with the ground heights under the two end points: built on the first
  // call, then laid straight when asked, pinned, stepped, guarded, published and posed.
  void update(float startGround, float endGround, float dt, const BridgePhysics& physics);
  // A walker's weight at a world point, shared by the two joints around it.
  void addLoad(const Vect3f& point) override;
  // The deck height at a bridge-space point; -3.4028235e38 off the deck.
  float heightAt(float x, float y) const;
  float surfaceHeightAt(float u, float v) override { return heightAt(u, v); }
  const Mat4f& inversePlacement() const override { return localFromWorld; }
  bool footprint(float corners[4][2]) const override;
  // Queues every plank's mesh instance.
  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override;

  // Advances the chain by t seconds in sub-steps of at most dtMax.
  void step(float t, const BridgePhysics& physics);
  // The world matrix of the bridge space.
  const Mat4f& worldFromLocal() const { return worldMatrix; }
  // The model was bound but cannot make a bridge: reported once, nothing is built.
  bool unusable() const { return m_unusable; }

  const BridgeModel* model = nullptr;  // not owned
  int startPart = -1;
  int endPart = -1;
  float startLift = 0;
  float endLift = 0;
  std::vector<Joint> joints;
  float linkLength = 0;
  float linkLength2 = 0;
  Vec2 anchorA{0, 0};
  Vec2 anchorB{0, 0};
  float span = 0;
  float plankWidth = 0;  // the override until the plank mesh gives one
  float halfWidth = 0;
  Mat4f localFromWorld;
  Mat4f worldMatrix;
  float minZ = -100.0f;
  float maxZ = 100.0f;
  bool needsReset = true;
  float loadCount = 0;
  float startPoint[2] = {0, 0};
  float endPoint[2] = {0, 0};
  float anchorInset = 1.0f;
  float slack = 1.1f;
  std::uint32_t modelRef = 0;
  float widthOverride = 0;

 private:
  // B1: false when the model cannot make a bridge (or its meshes are not loaded yet).
  bool build();
  void reportUnusable(const char* why);
  void layStraight(float hStart, float hEnd);
  void publish();
  void posePlanks();
  void subStep(float t, const BridgePhysics& physics);

  bool m_unusable = false;
  std::vector<DualQuat> m_poses;  // the joints' transforms, kept between frames
};

// The plant vertex: world position, atlas coordinates (32767 = 1.0), the rotated normal
// x 32767 with the sway weight, and the phase with the animation speed x 3276.7.
struct PBVert {
  float position[3];
  std::int16_t uv[2];
  std::int16_t normal[4];
  std::int16_t phase[2];
};
static_assert(sizeof(PBVert) == 28);

// The plants of one tile, baked into one vertex and one index buffer (the plants that
// cast shadows first) on first submit and rebuilt at will from the cell hash; drawn
// near the view focus, fading with distance and swaying with the animation table.
class PlantsBatch : public StaticWorldObject, public RenderObject {
 public:
  explicit PlantsBatch(World* scene);
  ~PlantsBatch() override;

  void submit() override;
  void render(std::uintptr_t argument, std::uint32_t flags) override;

  // The tile's plants: list 0 (shadow casters) then list 1, the indices of list 1 offset
  // by list 0's vertex count; sets the animated, two-sided and transparent flags and the
  // shadow-part counts.
  void buildGeometry(std::vector<PBVert>& vertices, std::vector<std::uint16_t>& indices);
  // The buffers from buildGeometry; empty when nothing is planted or a buffer fails.
  void build();
  // Drops the buffers (rebuilt on the next submit).
  void release();
  // The current offset of the height level of the batch's tile; 0 without one.
  float tileOffset() const;

  Terrain::Tile* tile = nullptr;
  TerrainBounds bounds;
  Array<float> heights;  // heights of plants on object cells, in cell order
  VertexBuffer vertexBuffer;
  IndexBuffer indexBuffer;
  int totalVertices = 0;
  int totalTriangles = 0;
  int shadowVertices = 0;
  int shadowTriangles = 0;
  // The largest sway weight of the shadow part as its vertices carry it (the stored
  // weight / 3276.7: amplitude x height); 0 when the shadow part stands still.
  float shadowSway = 0;
  float animationTime = 0;
  std::uint32_t lastFrame = 0xFFFFFFFFu;
  bool built = false;
  bool animated = false;
  bool twoSided = false;
  bool transparent = false;
};
