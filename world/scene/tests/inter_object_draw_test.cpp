// Static objects drawn on the reference device, read from its draw log: drawn once
// inside one tile or over tiles of one single-layer material, tile by tile with the
// tile-local constants otherwise, a "_" part with its own texture, and the shadow pass.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "app/config/applied_settings.h"
#include "platform/tests/scoped_restore.h"
#include "render/shaders/shader_constants.h"
#include "world/scene/shadows.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tests/terrain_device_fixture.h"

namespace {

using namespace plat::gfx;
using static_test::AddObject;
using static_test::Attach;
using static_test::MeshOf;
using static_test::TestPart;
using terrain_test::TerrainScene;
using terrain_test::PixelShaderOf;
using terrain_test::VertexShaderOf;


// A flat grid of n x n quads from the mesh origin.
TestPart Quads(int n, uint32_t material = 0) {
  // Vertices are stored row by row, n + 1 to a row, so vertex (x, y) has index y * (n + 1) + x.
  // The index arithmetic in the second loop relies on this order.
  TestPart part;
  part.material = material;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) part.vertices.push_back({float(x), float(y), 0});
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The corners of one quad: a and b on the lower row, c and d above them. With n = 4, x = 1
      // and y = 2 they are 11, 12, 16 and 17. The two triangles share the edge b-c and wind the
      // same way, and their centroids lie a third and two thirds into the cell, so none falls on a
      // grid line.
      const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      part.triangles.insert(part.triangles.end(), {a, b, c, b, d, c});
    }
  }
  return part;
}

// Renders one object at a time and compares what the reference device logged. Tests call draw for
// the register state at each new draw, then drawAt for the matching records, and check the number
// of draws first because drawAt has no bounds check of its own.
class InTerObjectDraw : public terrain_test::TerrainDeviceTest {
 public:
  using Registers = std::array<std::array<float, 4>, 64>;

  void SetUp() override {
    TerrainDeviceTest::SetUp();
    // x = 16 is the border between tiles 0 and 1 (cell 32, at half a unit per cell), so objects on
    // either side of it are near the middle of the view.
    lookDownFrom(Vect3f(16, 8, 30));
    other.name = "sand";
  }
  void TearDown() override {
    // The pass flags are global and the submit test ends with the immediate pass still set;
    // clearing them here keeps that from reaching the next test.
    g_renderDevice.passFlags = 0;
    TerrainDeviceTest::TearDown();
  }
  // Renders in the pass and returns the vertex registers 0 to 63 as each new draw saw.
  std::vector<Registers> draw(InTerObject& o, uint32_t pass) {
    // The log may already hold draws from earlier calls in the same test, so only those past this
    // count belong to this render.
    const FrameLog& log = ref->currentFrame();
    const size_t first = log.draws.size();
    Registers state{};
    // The log lists writes, not whole register files. Starting from the device's copy gives
    // registers that this render leaves alone the value they already had.
    for (int r = 0; r < 64; ++r) std::memcpy(state[size_t(r)].data(), VSConstF().deviceCopy[r], 16);
    g_renderDevice.passFlags = pass;
    o.render(0, 0);
    g_renderDevice.passFlags = 0;
    std::vector<Registers> out;
    for (size_t i = first; i < log.draws.size(); ++i) {
      // state is not reset between draws: a constant written for the first draw still holds at the
      // second unless written again, as on the device.
      for (const ConstWrite& w : log.constWritesOf(log.draws[i])) {
        if (w.file != ConstFile::VertexF) continue;
        const auto words = log.wordsOf(w);
        // One write may cover several registers, four words each, and may run past the 64 kept
        // here: a write of 4 from register 62 copies just 62 and 63.
        for (uint32_t k = 0; k < w.count && w.start + k < 64; ++k) {
          std::memcpy(state[w.start + k].data(), &words[4 * k], 16);
        }
      }
      out.push_back(state);
    }
    return out;
  }
  // Counts back from the newest draw: 0 is the last, and after three draws 2 is the first of them.
  // fromEnd must be below the number of logged draws, or the unsigned subtraction wraps.
  const DrawRecord& drawAt(size_t fromEnd) const {
    const auto& d = ref->currentFrame().draws;
    return d[d.size() - 1 - fromEnd];
  }
  static void expectRow(const std::array<float, 4>& row, std::array<float, 4> want) {
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(row[size_t(k)], want[size_t(k)]) << k;
  }
  // A tile with one layer per material.
  static void layers(Terrain::Tile& t, std::vector<const Terrain::Tile::Material*> materials) {
    for (const auto* m : materials) t.layers.push({nullptr, m, 0});
  }

  // Tile layers keep a pointer to this material, so it belongs to the fixture, which outlives the
  // scene local to each test.
  Terrain::Tile::Material other;
};

TEST_F(InTerObjectDraw, OneTileOrOneSingleLayerMaterialDrawsOnce) {
  const auto* neutral = &TerrainMaterials::neutral();
  struct Case {
    const char* what;
    int x0;
    std::vector<const Terrain::Tile::Material*> left, right;
    int layerMode;
  } cases[] = {
      {"inside one tile of two layers", 4, {neutral, &other}, {neutral}, 2},
      {"over two tiles of one material", 28, {neutral}, {neutral}, 1},
  };
  // Cells 4 to 12 stay inside tile 0, whose two layers give layer mode 2. Cells 28 to 36 cross
  // into tile 1, but both tiles have the same single material, so one draw in mode 1 is enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerrainScene s;
    layers(s.addTile(0, 0), c.left);
    layers(s.addTile(1, 0), c.right);
    InTerObject& o = AddObject(s, c.x0, 4, c.x0 + 8, 12);
    o.bounds.box = Aabb{{float(c.x0) * 0.5f, 2, 0}, {float(c.x0) * 0.5f + 4, 6, 1}};
    o.bounds.sphereFromBox();
    Mesh* mesh = Attach(o, MeshOf({Quads(4)}));
    const SubMesh& sub = *mesh->subMeshes[0];
    const auto regs = draw(o, 0);
    ASSERT_EQ(regs.size(), 1u);
    const DrawRecord& d = drawAt(0);
    // 4 x 4 quads of two triangles make 32, over 5 x 5 = 25 shared vertices.
    EXPECT_EQ(d.primitiveCount, 32u);
    EXPECT_EQ(d.numVertices, 25u);
    EXPECT_EQ(d.indices, sub.indexBuffer.buffer);
    EXPECT_EQ(d.streams[1].buffer, sub.vertexBuffer.buffer);
    EXPECT_EQ(d.streams[1].stride, 20u);
    EXPECT_EQ(d.declaration, StaticObjectVertexDeclaration().get({0, 0, 0, 0, 0}));
    EXPECT_EQ(d.vertexShader, VertexShaderOf(GetShaderVariant(kStaticObjectVertexRow, 1, 0, 0, 0)));
    EXPECT_EQ(d.pixelShader, PixelShaderOf(GetShaderVariant(kStaticObjectPixelRow, 1, 0, 0, c.layerMode, 0)));
    EXPECT_TRUE(o.parts.empty()) << "a rigid object drawn once keeps no placed vertices";
    // The rigid placement in registers 5 to 7: the matrix's columns.
    expectRow(regs[0][5], {1, 0, 0, float(c.x0) * 0.5f});
    expectRow(regs[0][6], {0, 1, 0, 2});
    expectRow(regs[0][7], {0, 0, 1, 0});
  }
}

// A mesh file may be a placed object and a model at once: the object draws from the
// mesh's own vertex buffer at the file's stride, the buffer the mesh renderer also uses.
TEST_F(InTerObjectDraw, WiderVerticesAreReadFromTheMeshBufferAtTheirOwnStride) {
  TerrainScene s;
  layers(s.addTile(0, 0), {&TerrainMaterials::neutral()});
  InTerObject& o = AddObject(s, 4, 4, 12, 12);
  o.bounds.box = Aabb{{2, 2, 0}, {6, 6, 1}};
  o.bounds.sphereFromBox();
  Mesh* mesh = Attach(o, MeshOf({Quads(4)}, {{u"rock", "rock"}}, 28));
  const SubMesh& sub = *mesh->subMeshes[0];
  // Confirms that the fixture built the wide part; otherwise the stride checks below would prove
  // nothing.
  ASSERT_EQ(sub.vertexStride, 28u);
  ASSERT_EQ(draw(o, 0).size(), 1u);
  const DrawRecord& d = drawAt(0);
  EXPECT_EQ(d.streams[1].buffer, sub.vertexBuffer.buffer);
  EXPECT_EQ(d.streams[1].stride, 28u);
  ASSERT_NE(sub.vertexBuffer.buffer, nullptr);
  plat::gfx::BufferDesc desc{};
  sub.vertexBuffer.buffer->GetDesc(&desc);
  // 25 vertices of 28 bytes, 700 in all: the buffer holds the vertices at full width, not a
  // narrowed copy.
  EXPECT_EQ(desc.size, sub.vertexCount * 28u);
}

TEST_F(InTerObjectDraw, APartOverTilesOfDifferentMaterialsDrawsTileByTile) {
  TerrainScene s;
  layers(s.addTile(0, 0), {&TerrainMaterials::neutral()});
  layers(s.addTile(1, 0), {&other});
  // Cells 28 .. 36 across the tile border at 32; a second part named "_moss" has its own
  // texture and is drawn once.
  InTerObject& o = AddObject(s, 28, 4, 36, 12, 0, true);
  o.bounds.box = Aabb{{14, 2, 0}, {18, 6, 1}};
  o.bounds.sphereFromBox();
  Mesh* mesh = Attach(o, MeshOf({Quads(4), Quads(1, 1)}, {{u"rock", "rock"}, {u"_moss", "moss"}}));
  const auto regs = draw(o, 0);
  // Two tile draws for the first part, then one for the "_moss" part. The checks on counts stop
  // the test before the references below could index an empty list.
  ASSERT_EQ(regs.size(), 3u);
  ASSERT_EQ(o.parts.size(), 2u);
  ASSERT_EQ(o.parts[0]->tiles.size(), 2u);
  const InTerObject::VB::IB& left = *o.parts[0]->tiles[0];
  const InTerObject::VB::IB& right = *o.parts[0]->tiles[1];
  // Centroids left of cell 32 (x < 2 in the mesh) on the first tile.
  EXPECT_EQ(left.triangleCount, 16);
  // The border at cell 32 is x = 2 in the mesh, which splits each of the 4 rows into two quads a
  // side: 4 x 2 x 2 = 16 triangles.
  EXPECT_EQ(right.triangleCount, 16);
  EXPECT_FLOAT_EQ(left.box.min.x, 14);
  EXPECT_FLOAT_EQ(left.box.max.x, 16);
  EXPECT_FLOAT_EQ(right.box.min.x, 16);
  struct Expect {
    const plat::gfx::IndexBuffer* indices;
    float offsetX;
    float notFirst;
    std::array<float, 4> next;
  } expect[] = {
      {left.buffer.buffer, 28, 0, {-1.0f / 32, 1, 0, 0}},
      {right.buffer.buffer, -4, 1, {0, 0, 0, 0}},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The newest draw is the "_moss" part, so the tiles are at 2 and 1 from the end, in tile
    // order.
    const DrawRecord& d = drawAt(2 - i);
    EXPECT_EQ(d.indices, expect[i].indices);
    EXPECT_EQ(d.primitiveCount, 16u);
    EXPECT_EQ(d.streams[0].buffer, o.parts[0]->buffer.buffer);
    EXPECT_EQ(d.streams[0].stride, 16u);
    EXPECT_EQ(d.declaration, StaticObjectVertexDeclaration().get({1, 0, 0, 0, 0}));
    EXPECT_EQ(d.pixelShader, PixelShaderOf(GetShaderVariant(kStaticObjectPixelRow, 1, 0, 0, 1, 0)));
    expectRow(regs[i][0], {0.031005859375f, 0.00390625f, 0, 0});
    // The row turns a mesh x into a cell of the tile being drawn: the border x = 2 gives 2 * 2 +
    // 28 = 32 on the left tile and 2 * 2 - 4 = 0 on the right one.
    expectRow(regs[i][1], {2, 0, expect[i].offsetX, 0});
    expectRow(regs[i][2], {0, 2, 4, 0});
    expectRow(regs[i][3], {expect[i].notFirst, 0, 0, 0});
    expectRow(regs[i][4], expect[i].next);
  }
  // The "_" part: once, with the mesh part's own indices and layer mode 0.
  const DrawRecord& own = drawAt(0);
  EXPECT_EQ(own.indices, mesh->subMeshes[1]->indexBuffer.buffer);
  EXPECT_EQ(own.primitiveCount, 2u);
  EXPECT_EQ(own.pixelShader, PixelShaderOf(GetShaderVariant(kStaticObjectPixelRow, 1, 0, 0, 0, 0)));
  EXPECT_TRUE(o.parts[1]->tiles.empty());

  // Device loss drops the tile index buffers; the next draw makes them again.
  loseAndReset();
  // The entries that left and right refer to have gone from the list, so from here on the tiles
  // must be read from the part again.
  EXPECT_TRUE(o.parts[0]->tiles.empty());
  EXPECT_EQ(draw(o, 0).size(), 3u);
  EXPECT_NE(o.parts[0]->tiles[0]->buffer.buffer, nullptr);
}

// Triangles whose centroid lies off the rectangle go to the nearest entry of the range,
// and tiles beyond the grid's edge are never looked at.
TEST_F(InTerObjectDraw, OffRangeCentroidsAreClampedAndTilesOffTheGridSkipped) {
  TerrainScene s;
  layers(s.addTile(63, 0), {&TerrainMaterials::neutral(), &other});
  InTerObject& o = AddObject(s, 2024, 4, 2056, 12, 0, true);  // tiles 63 and 64
  o.bounds.box = Aabb{{1012, 2, 0}, {1028, 6, 1}};
  o.bounds.sphereFromBox();
  lookDownFrom(Vect3f(1016, 4, 30));
  // Nine grid vertices, 0 to 8, so the three added ones are 9, 10 and 11. The added triangles have
  // centroids at x of about -267 and 301, far off either side of the object's two tiles.
  TestPart part = Quads(2);
  part.vertices.push_back({-400, 0, 0});
  part.vertices.push_back({-400, 1, 0});
  part.vertices.push_back({900, 0, 0});
  part.triangles.insert(part.triangles.end(), {9, 10, 0, 11, 2, 5});
  // Attaching works out the origin offset from the mesh's extent, so the override below has to
  // come after it.
  Attach(o, MeshOf({part}));
  // The far vertices widen the mesh's box; the origin stays at the corner.
  o.originOffset[0] = o.originOffset[1] = 0;
  const auto regs = draw(o, 0);
  ASSERT_EQ(o.parts[0]->tiles.size(), 2u);
  // The 8 grid triangles lie in cells 2024 to 2028 of tile 63, and the far left one is clamped to
  // it: 9. The far right one goes to the entry for tile 64, which exists but is not drawn.
  EXPECT_EQ(o.parts[0]->tiles[0]->triangleCount, 9);
  EXPECT_EQ(o.parts[0]->tiles[1]->triangleCount, 1);
  ASSERT_EQ(regs.size(), 1u) << "tile 64 lies off the grid";
  EXPECT_EQ(drawAt(0).primitiveCount, 9u);
}

TEST_F(InTerObjectDraw, TheShadowPassDrawsEachPartOnceWithTheDepthShaders) {
  TerrainScene s;
  layers(s.addTile(0, 0), {&TerrainMaterials::neutral()});
  layers(s.addTile(1, 0), {&other});
  // The same two-material footprint that splits into tiles in the lit pass, so a single draw here
  // is due to the pass and not to the ground.
  InTerObject& o = AddObject(s, 28, 4, 36, 12, 0, true);
  Attach(o, MeshOf({Quads(4)}));
  struct Case {
    const char* what;
    uint32_t pass;
    bool self;
    bool map;
  } cases[] = {
      {"shadow map, self-shadowing", kPassUnlit | kPassShadowMap, true, true},
      {"shadow map without it", kPassUnlit | kPassShadowMap, false, true},
      {"depth only", kPassUnlit, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    appliedSettings().selfShadowing = c.self;
    const auto regs = draw(o, c.pass);
    ASSERT_EQ(regs.size(), 1u);
    const DrawRecord& d = drawAt(0);
    EXPECT_EQ(d.primitiveCount, 32u);
    EXPECT_EQ(d.vertexShader, VertexShaderOf(GetShaderVariant(kStaticObjectVertexRow, 0, 0, 1, -1)));
    // Self-shadowing changes only the pixel shader's option; without the shadow map flag no pixel
    // shader is bound, while the vertex shader is the same in all three cases.
    EXPECT_EQ(d.pixelShader, c.map ? PixelShaderOf(GetShaderVariant(kShadowMapPixelRow, 0, c.self ? 1 : 0, 0)) : nullptr);
    if (c.map) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(PSConstF().deviceCopy[0][k], 1.0f);
    }
    EXPECT_EQ(d.textures[0], nullptr);
    expectRow(regs[0][0], {0, 0, 0, 0});
  }
  EXPECT_TRUE(o.parts[0]->tiles.empty()) << "the shadow pass never splits";
}

TEST_F(InTerObjectDraw, SubmitQueuesClassOneOrDrawsInTheImmediatePass) {
  TerrainScene s;
  layers(s.addTile(0, 0), {&TerrainMaterials::neutral()});
  InTerObject& o = AddObject(s, 4, 4, 12, 12);
  o.bounds.box = Aabb{{2, 2, 0}, {6, 6, 1}};
  o.bounds.sphereFromBox();
  Attach(o, MeshOf({Quads(4)}));
  test_support::Restore cullFrustum(g_worldCullFrustum, &g_renderView.frustum);
  Array<RenderOp>& ops = RenderOps();
  ops.clear();
  // A blank entry goes first, so finding the object's operation at index 1 shows that submit
  // appends and leaves earlier entries in place.
  NewRenderOp(ops) = RenderOp{};
  o.submit();
  ASSERT_EQ(ops.count(), 2);
  EXPECT_EQ(ops[1].kind, 1);
  EXPECT_EQ(ops[1].sortKey, 2.0f);
  EXPECT_EQ(ops[1].object, static_cast<RenderObject*>(&o));
  // With the static geometry feature off submit must add nothing. The bit is set again before the
  // immediate case, which would otherwise have the same reason not to queue.
  appliedSettings().renderFeatures &= ~kFeatureStaticGeometry;
  o.submit();
  EXPECT_EQ(ops.count(), 2);
  appliedSettings().renderFeatures |= kFeatureStaticGeometry;
  g_renderDevice.passFlags = kPassImmediate;
  // In the immediate pass the object draws at once: the log grows by one while the queue stays at
  // two.
  const size_t before = ref->currentFrame().draws.size();
  o.submit();
  EXPECT_EQ(ops.count(), 2);
  EXPECT_EQ(ref->currentFrame().draws.size(), before + 1);
  // The queue is shared and its second entry points to the object of this test's scene, so it is
  // emptied before the scene goes.
  ops.clear();
}

}  // namespace
