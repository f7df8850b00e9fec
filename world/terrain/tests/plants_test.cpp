// Plants: the cell hash against values computed apart (plant_hash_golden.py), the
// weighted choice, the placement of a tile's plants in its batch, the sway table, the
// atlas layout and its block copy, and the draw on the reference device.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/config/applied_settings.h"
#include "render/device/state_cache.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/shader_file.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/scene/tests/static_object_fixture.h"
#include "world/scene/world_render.h"
#include "world/terrain/plants.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/tests/terrain_device_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using namespace plat::gfx;
using terrain_test::TerrainScene;

// Cell coordinates go in as unsigned 32-bit values, so negative cells arrive in two's complement:
// 0xFFFFFFFF is -1 and 0xFFFFF800 is -2048. The rows also cover both sides of a tile's edge (31
// and 32). Plants are never stored singly here, so a changed hash would move, turn and rescale the
// plants of existing maps.
TEST(PlantCellHash, MatchesTheValuesComputedApart) {
  // a, b, h1, h2 from plant_hash_golden.py.
  const std::uint32_t golden[][4] = {
      {0x00000000u, 0x00000000u, 0xEC170847u, 0xE38A9631u},
      {0x00000001u, 0x00000000u, 0xEC1D7148u, 0xFB2D63EAu},
      {0x00000000u, 0x00000001u, 0x068FE579u, 0x24F5A002u},
      {0x0000001Fu, 0x0000001Fu, 0xF1FF709Fu, 0xEAB998ECu},
      {0x00000020u, 0x00000007u, 0xA0E43284u, 0xEB5247F3u},
      {0x000007FFu, 0x000007FFu, 0xE7C2EEF0u, 0x8A353C00u},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0x71F2C39Au, 0xE38A9626u},
      {0xFFFFF800u, 0x00000005u, 0x4421B570u, 0x1D91292Fu},
      {0x0001E240u, 0x0009FBF1u, 0xF3940E87u, 0x28618C2Du},
      {0x7FFFFFFFu, 0x80000000u, 0x3FB7E4C9u, 0x0142F9B8u},
  };
  for (const auto& g : golden) {
    std::uint32_t h1 = 0, h2 = 0;
    PlantCellHash(g[0], g[1], h1, h2);
    EXPECT_EQ(h1, g[2]) << g[0] << " " << g[1];
    EXPECT_EQ(h2, g[3]) << g[0] << " " << g[1];
  }
}

// Sets the weights and leaves the plants' other fields at their defaults, without a mesh; the
// choice is tested on weights alone.
PlantsGroup GroupOfWeights(std::vector<float> weights) {
  PlantsGroup group;
  for (float w : weights) group.plants.emplace_back().weight = w;
  return group;
}

// Counts how often the first plant wins over 400 x 250 = 100,000 cells. Its weight is 1 of a total
// of 4, so about 25,000 cells are expected, and the tolerance of 0.01 allows 1,000 either way.
TEST(PlantChoice, WeightsShareTheCellsOfAGroup) {
  const PlantsGroup group = GroupOfWeights({1, 3});
  int first = 0;
  for (std::uint32_t a = 0; a < 400; ++a) {
    for (std::uint32_t b = 0; b < 250; ++b) {
      std::uint32_t h1, h2;
      PlantCellHash(a, b, h1, h2);
      first += ChoosePlant(group, h1) == 0;
    }
  }
  EXPECT_NEAR(first / 100000.0, 0.25, 0.01);
  // Weights of 0: the first plant; no plants: none.
  std::uint32_t h1, h2;
  PlantCellHash(7, 9, h1, h2);
  EXPECT_EQ(ChoosePlant(GroupOfWeights({0, 0}), h1), 0);
  EXPECT_EQ(ChoosePlant(GroupOfWeights({}), h1), -1);
  // As a share of the full 32-bit range 65535 is almost 0, yet it must pick the last plant, so the
  // choice cannot scale the whole of h1. The upper half of h1 becomes the sway phase in
  // PlacementFollowsTheCellHash.
  EXPECT_EQ(ChoosePlant(GroupOfWeights({1, 1}), 65535u), 1);
  EXPECT_EQ(ChoosePlant(GroupOfWeights({1, 1}), 0u), 0);
}

TEST(PlantsConfig, TheSwayTableSkipsBlankLinesAndKeeps64Values) {
  EXPECT_EQ(PlantsConfig::loadAnimation("0.5\n1.25\n-2\n"), 0);
  const std::vector<float> plain = PlantsConfig::animation();
  // The same three numbers with empty lines, a line holding only a carriage return, CRLF endings
  // and no newline at the end. The result 0 shows that blank lines are not counted as bad ones.
  EXPECT_EQ(PlantsConfig::loadAnimation("\n0.5\n\n\r\n1.25\r\n\n-2"), 0);
  EXPECT_EQ(PlantsConfig::animation(), plain);
  EXPECT_EQ(plain, (std::vector<float>{0.5f, 1.25f, -2.0f}));
  std::string many;
  // Writes 0 to 69, one a line. The first 64 are kept and the last six dropped, so the last value
  // kept is 63.
  for (int i = 0; i < 70; ++i) many += std::to_string(i) + "\n";
  PlantsConfig::loadAnimation(many);
  ASSERT_EQ(PlantsConfig::animation().size(), 64u);
  EXPECT_EQ(PlantsConfig::animation().back(), 63.0f);
  PlantsConfig::loadAnimation("");
  EXPECT_TRUE(PlantsConfig::animation().empty());
  // Lines that are no numbers (a damaged file) are counted.
  EXPECT_EQ(PlantsConfig::loadAnimation("0.5\n\x93q\x07\n1.25x\n-2"), 2);
  // The two bad lines still take a place in the table, 4 values for 4 lines, so a damaged line
  // does not shift the values after it.
  EXPECT_EQ(PlantsConfig::animation().size(), 4u);
}

TEST(PlantsConfig, GroupsAndPlantsWithTheirDefaults) {
  PlantsConfig::loadFromText(
      "meadow {\n  grass_a {\n    scale = 0.5, 1.5\n    w = 3\n    amplitude = 0.2\n    castshadows = 1\n  }\n"
      "  grass_b {\n  }\n}\nbare {\n}\n",
      "");
  const std::vector<PlantsGroup>& g = PlantsConfig::groups();
  // The block "bare" has no plants but still makes a group. Groups are addressed by index, so
  // dropping an empty one would renumber those after it.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_STREQ(g[0].name.c_str(), "meadow");
  ASSERT_EQ(g[0].plants.size(), 2u);
  const PlantsGroup::Plant& a = g[0].plants[0];
  EXPECT_STREQ(a.name.c_str(), "grass_a");
  EXPECT_FLOAT_EQ(a.scale[0], 0.5f);
  EXPECT_FLOAT_EQ(a.scale[1], 1.5f);
  EXPECT_FLOAT_EQ(a.weight, 3.0f);
  EXPECT_FLOAT_EQ(a.amplitude, 0.2f);
  EXPECT_EQ(a.castShadows, 1);
  EXPECT_NE(a.mesh, nullptr);  // asked of the cache, even when its file is missing
  // grass_b is an empty block, so each value checked from here on is a default. The placement and
  // drawing tests rely on several of them: weight 1, transparent 1 and castShadows 0.
  const PlantsGroup::Plant& b = g[0].plants[1];
  EXPECT_FLOAT_EQ(b.scale[0], 1.0f);
  EXPECT_FLOAT_EQ(b.scale[1], 1.0f);
  EXPECT_FLOAT_EQ(b.weight, 1.0f);
  EXPECT_FLOAT_EQ(b.animSpeed, 1.0f);
  EXPECT_FLOAT_EQ(b.amplitude, 0.0f);
  EXPECT_EQ(b.twoSided, 0);
  EXPECT_EQ(b.transparent, 1);
  EXPECT_EQ(b.castShadows, 0);
  EXPECT_TRUE(g[1].plants.empty());
  // The groups are process-wide, so they are emptied here to keep them out of the tests that
  // follow.
  PlantsConfig::groups().clear();
}

// ---- Batches --------------------------------------------------------------------------

// A plant mesh of the given vertices (one triangle a three), with its normals decoded.
void SetPlantMesh(PlantsGroup::Plant& plant, const std::vector<static_test::TestVertex>& vertices) {
  static_test::TestPart part;
  part.vertices = vertices;
  // Takes the vertices three at a time as separate triangles; one or two left over at the end get
  // no triangle. With 4 vertices, i = 0 passes (2 < 4) and i = 3 stops the loop (5 < 4 is false).
  for (std::uint16_t i = 0; std::size_t(i) + 2 < vertices.size(); i += 3) part.triangles.insert(part.triangles.end(), {i, std::uint16_t(i + 1), std::uint16_t(i + 2)});
  auto* mesh = new Mesh();
  // The plant holds this reference. The reference to the mesh it had before is given up below,
  // just before the pointer is replaced.
  mesh->addRef();
  const render_test::Bytes bytes = static_test::MeshOf({part}).bytes();
  // The mesh is filled straight from bytes in memory, so the tests need no mesh file on disk.
  mesh->onLoaded(bytes.data(), uint32_t(bytes.size()));
  if (plant.mesh) plant.mesh->release();
  plant.mesh = mesh;
  // Must follow the assignment of plant.mesh, since the decoded vertices are made from that mesh;
  // decoding earlier would leave the plant with those of its former one.
  PlantsConfig::decodePlantVertices(plant);
}

struct PlantScene {
  // Declared before tile, because members are initialised in the order of declaration and tile
  // refers to a tile that s has to create.
  TerrainScene s;
  Terrain::Tile& tile;
  PlantsBatch* batch;
  // The ground is a sloping plane, 0.1 x (row + column). Blending the corners of a cell therefore
  // gives the plane's exact height at any point, which lets the tests compute the expected height
  // directly.
  explicit PlantScene(int tx = 0, int ty = 0) : tile(s.addTile(tx, ty, [](int r, int c) { return 0.1f * float(r + c); })) {
    batch = new PlantsBatch(&s.world);
    batch->tile = &tile;
    tile.plants = batch;
    batch->bounds = tile.bounds;
    batch->box = tile.bounds.box;
    // Emptied at both ends of the scene's life, so that the group added by onePlant has index 0,
    // whatever ran before.
    PlantsConfig::groups().clear();
  }
  ~PlantScene() { PlantsConfig::groups().clear(); }
  // One group of one plant: a triangle whose corners are (1, 0, z0), (0, 1, 0), (0, 0, 1).
  PlantsGroup::Plant& onePlant(float z0 = 0) {
    // Expects the group list to be empty: the terrain's map is set to the single entry 0, so a
    // plant byte of 0 stands for group 0. The reference returned points into vectors and is lost
    // when another group, or another plant of this group, is added.
    PlantsGroup& g = PlantsConfig::groups().emplace_back();
    PlantsGroup::Plant& p = g.plants.emplace_back();
    SetPlantMesh(p, {{1, 0, z0}, {0, 1, 0}, {0, 0, 1}});
    s.terrain.plantGroups.clear();
    s.terrain.plantGroups.push(0);
    return p;
  }
  // Runs only the geometry step, into plain vectors and without device buffers. The batch's counts
  // and flags are set as well, and several tests read them after this call.
  std::vector<PBVert> build(std::vector<std::uint16_t>* indices = nullptr) {
    std::vector<PBVert> v;
    std::vector<std::uint16_t> i;
    batch->buildGeometry(v, i);
    if (indices) *indices = i;
    return v;
  }
};

TEST(PlantsBatchBuild, AllEmptyBytesAndUnknownGroupsPlantNothing) {
  PlantScene p;
  p.onePlant();
  // No plant byte has been set yet, so a new tile's cells are all without plants even though group
  // 0 exists.
  EXPECT_TRUE(p.build().empty());
  // The full build of an empty tile must make no vertex buffer, rather than one of size 0.
  p.batch->build();
  EXPECT_EQ(p.batch->totalTriangles, 0);
  EXPECT_EQ(p.batch->vertexBuffer.buffer, nullptr);
  // A byte beyond the map, a map entry of 65535 and one naming no group are skipped.
  p.s.terrain.plantGroups.push(65535);
  p.s.terrain.plantGroups.push(7);
  // The map is now {0, 65535, 7}. Byte 1 finds 65535, byte 2 finds 7, a group that does not exist,
  // and byte 200 lies past the three entries.
  p.tile.plantBytes[0] = 1;
  p.tile.plantBytes[1] = 2;
  p.tile.plantBytes[2] = 200;
  EXPECT_TRUE(p.build().empty());
  // The fourth cell is valid and yields the one triangle, so the three skipped cells before it do
  // not end the walk over the tile.
  p.tile.plantBytes[3] = 0;
  EXPECT_EQ(p.build().size(), 3u);
}

TEST(PlantsBatchBuild, PlacementFollowsTheCellHash) {
  // The cell of the tile range whose fourth hash byte is 255: the largest scale.
  int ca = 0, cb = 0;
  bool found = false;
  // Tries up to 4096 x 64 = 262,144 cells. A given value of one byte is expected about once in 256
  // cells, so the search normally ends early. Negative columns are included, so the cell found may
  // lie in a tile of negative index.
  for (int a = -2048; a < 2048 && !found; ++a) {
    for (int b = 0; b < 64 && !found; ++b) {
      std::uint32_t h1, h2;
      PlantCellHash(std::uint32_t(a), std::uint32_t(b), h1, h2);
      if ((h2 >> 24) == 255) ca = a, cb = b, found = true;
    }
  }
  ASSERT_TRUE(found);
  // Splits a world cell into its tile and its place in the tile, 32 cells a side. The shift rounds
  // down and the mask stays positive, so they agree for negative cells: -1 is column 31 of tile
  // -1, and -2048 is column 0 of tile -64.
  const int tx = ca >> 5, ty = cb >> 5, column = ca & 31, row = cb & 31;
  PlantScene p(tx, ty);
  // The first corner is put below the base, at z = -0.5, to show that its sway weight stops at 0
  // and does not become negative.
  PlantsGroup::Plant& plant = p.onePlant(-0.5f);
  // Byte 255 must reach the upper end of this range exactly: the expected size is 2.0, not a
  // little less as it would be with 255 / 256.
  plant.scale[0] = 0.5f;
  plant.scale[1] = 2.0f;
  plant.amplitude = 2.0f;
  plant.animSpeed = 1.5f;
  p.tile.plantBytes[row * 32 + column] = 0;
  const std::vector<PBVert> v = p.build();
  ASSERT_EQ(v.size(), 3u);
  std::uint32_t h1, h2;
  PlantCellHash(std::uint32_t(ca), std::uint32_t(cb), h1, h2);
  // The ground point: the cell's corners blended by the jitter bytes.
  const float jx = float(h2 & 255u) / 256, jy = float((h2 >> 8) & 255u) / 256;
  // A cell is 0.5 wide and a jitter byte counts in 256ths of it, so byte 128 moves the plant by
  // 0.25. A byte is at most 255, so the point stays inside its cell.
  const Vect3f ground(float(ca) * 0.5f + 0.5f * jx, float(cb) * 0.5f + 0.5f * jy,
                      0.1f * (float(row + column) + jx + jy));
  // The third vertex stands on the axis: the ground point raised by the largest scale.
  EXPECT_NEAR(v[2].position[0], ground.x, 1e-4f);
  EXPECT_NEAR(v[2].position[1], ground.y, 1e-4f);
  EXPECT_NEAR(v[2].position[2], ground.z + 2.0f, 1e-4f);
  // The first is turned by the third byte about z, twice as far out.
  const float angle = float((h2 >> 16) & 255u) * 0.024543693f;
  // The factor makes 256 steps a full turn: byte 64 gives 64 x 0.024543693 = 1.5708, a quarter
  // turn. The corner (1, 0) then lies at (cos, sin) times the scale of 2.
  EXPECT_NEAR(v[0].position[0], ground.x + 2.0f * std::cos(angle), 1e-4f);
  EXPECT_NEAR(v[0].position[1], ground.y + 2.0f * std::sin(angle), 1e-4f);
  // Sway weight 0 at or below the base, amplitude x z x 3276.7 above it.
  EXPECT_EQ(v[0].normal[3], 0);
  EXPECT_EQ(v[1].normal[3], 0);
  // 2.0 x 1 x 3276.7 = 6553.4, cut to 6553. The height is the mesh's own z of 1; the scaled height
  // of 2 would give 13106.
  EXPECT_EQ(v[2].normal[3], 6553);
  // 32767 is the packed form of 1. A normal pointing straight up is left unchanged by the turn
  // about z.
  EXPECT_EQ(v[2].normal[2], 32767);
  // The phase is the upper half of h1. Both sides are cast to 16 bits so that a value above 32767
  // compares equal whatever its sign.
  EXPECT_EQ(std::uint16_t(v[2].phase[0]), std::uint16_t(h1 >> 16));
  // The speed uses the same packing: 1.5 x 3276.7 = 4915.05, cut to 4915.
  EXPECT_EQ(v[2].phase[1], 4915);
  EXPECT_TRUE(p.batch->animated);
  EXPECT_TRUE(p.batch->transparent);
  EXPECT_FALSE(p.batch->twoSided);
}

TEST(PlantsBatchBuild, StoredHeightsGoToObjectCellsInCellOrder) {
  PlantScene p;
  p.onePlant();
  // Cells are numbered row x 32 + column: 5 is in row 0, while 40 and 41 are neighbours in row 1.
  // Only 5 and 41 get an object below, leaving a plain cell between the two.
  for (int cell : {5, 40, 41}) p.tile.plantBytes[cell] = 0;
  p.tile.objectGrid[5] = 3;
  p.tile.objectGrid[41] = 3;
  // Without stored heights the plants keep the terrain height.
  const std::vector<PBVert> terrain = p.build();
  ASSERT_EQ(terrain.size(), 9u);
  // The stored heights carry no cell number and are matched by order alone: 7 goes to cell 5 and 9
  // to cell 41. Cell 40 must take none, or cell 41 would be left without its height.
  p.batch->heights.push(7.0f);
  p.batch->heights.push(9.0f);
  const std::vector<PBVert> v = p.build();
  // The third vertex of each plant stands 1 above its ground point (scale 1).
  EXPECT_FLOAT_EQ(v[2].position[2], 8.0f);
  EXPECT_FLOAT_EQ(v[5].position[2], terrain[5].position[2]);
  EXPECT_FLOAT_EQ(v[8].position[2], 10.0f);
  // Makes sure the plant did not stand at 8 already; otherwise the check of the stored height
  // would prove nothing.
  EXPECT_NE(terrain[2].position[2], 8.0f);
}

TEST(PlantsBatchBuild, ShadowCastersComeFirstAndARebuildIsTheSame) {
  PlantScene p;
  PlantsGroup& g = PlantsConfig::groups().emplace_back();
  // The two plants have different vertex counts, 3 here and 6 for the caster, so the counts
  // checked below tell which kind fills the first part. Their weights are equal, so both should
  // occur.
  SetPlantMesh(g.plants.emplace_back(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  PlantsGroup::Plant& caster = g.plants.emplace_back();
  SetPlantMesh(caster, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}});
  caster.castShadows = 1;
  p.s.terrain.plantGroups.push(0);
  // Every seventh cell from 0 to 1022 is planted, 147 cells in all.
  for (int cell = 0; cell < 1024; cell += 7) p.tile.plantBytes[cell] = 0;
  std::vector<std::uint16_t> indices;
  const std::vector<PBVert> v = p.build(&indices);
  const int casters = p.batch->shadowVertices;
  ASSERT_GT(casters, 0);
  // Both kinds must be present, or the checks on the split would pass without testing anything.
  ASSERT_LT(casters, int(v.size()));
  EXPECT_EQ(casters % 6, 0);
  // Each caster has 6 vertices and 2 triangles, hence a third as many triangles as vertices.
  EXPECT_EQ(p.batch->shadowTriangles, casters / 3);
  // The shadow part's triangles use its own vertices, the rest the others.
  for (size_t i = 0; i < indices.size(); ++i) {
    // With casters first in both vertices and indices, the shadow map can draw them by taking
    // smaller counts from the same buffers, as TransparencyModesAndTheShadowPart checks.
    if (i < size_t(p.batch->shadowTriangles) * 3) {
      EXPECT_LT(indices[i], casters);
    } else {
      EXPECT_GE(indices[i], casters);
      EXPECT_LT(indices[i], v.size());
    }
  }
  // Released and built again: the same bytes.
  p.batch->release();
  std::vector<std::uint16_t> again;
  const std::vector<PBVert> v2 = p.build(&again);
  ASSERT_EQ(v2.size(), v.size());
  // Compares bytes rather than values, so even a difference in the last bit of a float fails.
  EXPECT_EQ(std::memcmp(v2.data(), v.data(), v.size() * sizeof(PBVert)), 0);
  EXPECT_EQ(again, indices);
}

// ---- Atlas ----------------------------------------------------------------------------

// A DXT5 file of w x h with every level down to 4 texels a side, each byte telling its
// level, place and file apart.
render_test::Bytes PlantDds(int w, int h, std::uint8_t seed) {
  render_test::Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  // A DDS file holds its height at byte 12 and its width at byte 16, in that order. The rest of
  // the header stays 0.
  const std::uint32_t fields[2] = {std::uint32_t(h), std::uint32_t(w)};
  std::memcpy(b.data() + 12, fields, 8);
  // DXT5 takes 16 bytes for 4 x 4 texels, thus one byte a texel. A 16 x 8 file has levels of 128
  // and 32 bytes and ends there, since the next would be 2 high: 288 bytes with the header.
  for (int s = 0; (std::min(w, h) >> s) > 3; ++s) {
    const int n = (w >> s) * (h >> s);
    // The term i >> 8 is needed because i x 13 repeats every 256 bytes; without it, blocks 256
    // bytes apart would look the same and a wrong source could pass.
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(seed * 31 + s * 7 + i * 13 + (i >> 8)));
  }
  return b;
}

SharedFileBuffer FileOf(const render_test::Bytes& bytes) {
  SharedFileBuffer file = SharedFileBuffer::allocate(std::uint32_t(bytes.size()));
  std::memcpy(file.core()->data, bytes.data(), bytes.size());
  return file;
}

TEST(PlantAtlas, PackingPropertiesOverRandomTextureSets) {
  // The seed is fixed so that a failing set comes up again on the next run; the messages print the
  // set and the texture indices.
  std::mt19937 random(5);
  for (int set = 0; set < 200; ++set) {
    std::vector<std::pair<int, int>> sizes;
    const int count = 1 + int(random() % 40);
    // Sides are 4 shifted by 0 to 6, so powers of two from 4 to 256.
    for (int i = 0; i < count; ++i) sizes.emplace_back(4 << (random() % 7), 4 << (random() % 7));
    const PlantAtlasLayout layout = LayoutPlantAtlas(sizes);
    ASSERT_EQ(layout.rects.size(), sizes.size());
    // A power of two has a single bit set, so ANDing it with the number below it gives 0: 64 & 63
    // = 0, but 96 & 95 = 64.
    EXPECT_EQ(layout.width & (layout.width - 1), 0);
    EXPECT_EQ(layout.height & (layout.height - 1), 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const PlantAtlasLayout::Rect& r = layout.rects[i];
      // Power-of-two textures of at most 256 a side all fit.
      ASSERT_TRUE(r.placed) << set << " " << i;
      EXPECT_EQ(r.w, sizes[i].first);
      EXPECT_EQ(r.h, sizes[i].second);
      EXPECT_LE(r.x + r.w, layout.width);
      EXPECT_LE(r.y + r.h, layout.height);
      for (size_t j = 0; j < i; ++j) {
        const PlantAtlasLayout::Rect& o = layout.rects[j];
        // The rectangles exclude their far edges, so two that touch count as apart. One of the
        // four conditions is enough.
        const bool apart = r.x + r.w <= o.x || o.x + o.w <= r.x || r.y + r.h <= o.y || o.y + o.h <= r.y;
        ASSERT_TRUE(apart) << set << " " << i << " " << j;
      }
    }
  }
  // Taller than the root: left out. A wide texture widens the root.
  const PlantAtlasLayout tall = LayoutPlantAtlas({{4, 8192}, {8, 8}});
  EXPECT_FALSE(tall.rects[0].placed);
  // A texture left out does not stop the next from being placed, nor does it affect the size: the
  // atlas is 8 wide, the width of the second alone.
  EXPECT_TRUE(tall.rects[1].placed);
  EXPECT_EQ(tall.width, 8);
  const PlantAtlasLayout wide = LayoutPlantAtlas({{256, 4}});
  EXPECT_TRUE(wide.rects[0].placed);
  EXPECT_EQ(wide.width, 256);
  EXPECT_EQ(wide.height, 4);
}

TEST(PlantAtlas, FilesTooShortOrNotOfBlocksAreRefused) {
  const render_test::Bytes good = PlantDds(16, 8, 1);
  int w = 0, h = 0;
  ASSERT_TRUE(PlantTextureSize(good.data(), good.size(), w, h));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  // The size is checked against the levels expected: the complete file has 288 bytes, and 287 is
  // refused. 127 bytes are not even a whole header.
  EXPECT_FALSE(PlantTextureSize(good.data(), good.size() - 1, w, h));
  EXPECT_FALSE(PlantTextureSize(good.data(), 127, w, h));
  render_test::Bytes odd = PlantDds(16, 8, 1);
  const std::uint32_t six = 6;
  // Overwrites the width, at byte 16, with 6, which is not a whole number of 4-texel blocks.
  std::memcpy(odd.data() + 16, &six, 4);
  EXPECT_FALSE(PlantTextureSize(odd.data(), odd.size(), w, h));
  EXPECT_FALSE(PlantTextureSize(nullptr, 0, w, h));
}

TEST(PlantAtlas, EveryBlockOfEveryLevelComesFromItsFile) {
  const int sizes[][2] = {{64, 32}, {32, 32}, {16, 64}, {8, 8}, {4, 16}};
  std::vector<render_test::Bytes> files;
  std::vector<std::pair<int, int>> dims;
  for (int i = 0; i < 5; ++i) {
    files.push_back(PlantDds(sizes[i][0], sizes[i][1], std::uint8_t(i + 1)));
    dims.emplace_back(sizes[i][0], sizes[i][1]);
  }
  const PlantAtlasLayout layout = LayoutPlantAtlas(dims);
  // The quality is the number of top levels left out, so atlas level 0 at quality 1 comes from
  // level 1 of each file.
  for (int quality : {0, 1}) {
    const int levels = PlantAtlasLevels(layout.width, layout.height, quality);
    ASSERT_GT(levels, 0);
    for (int level = 0; level < levels; ++level) {
      const int s = level + quality;
      // A row of blocks takes (width / 4) x 16 = width x 4 bytes and covers four rows of texels.
      const size_t pitch = size_t(layout.width >> s) * 4, rows = size_t(std::max(1, (layout.height >> s) / 4));
      std::vector<std::uint8_t> out(pitch * rows, 0xEE);
      for (size_t i = 0; i < files.size(); ++i) {
        const auto& r = layout.rects[i];
        CopyPlantAtlasBlocks(files[i].data(), files[i].size(), r.x, r.y, r.w, r.h, level, quality, out.data(), pitch,
                             out.size());
      }
      // Checking starts only after every file is copied, so a copy that spills over a neighbour's
      // rectangle is caught, even when the neighbour was written first.
      for (size_t i = 0; i < files.size(); ++i) {
        const auto& r = layout.rects[i];
        // The files hold no level whose smaller side is under 4 texels, so there is nothing to
        // compare with: the 4 x 16 texture has level 0 only.
        if ((std::min(r.w, r.h) >> s) <= 3) continue;
        const size_t area = size_t(r.w) * size_t(r.h);
        // Sums the sizes of the levels before s, each a quarter of the one above. For 64 x 32 and
        // s = 2: (2048 - 128) x 4 / 3 = 2560, which is 2048 + 512.
        const size_t offset = 128 + (area - (area >> (2 * s))) * 4 / 3;
        for (int br = 0; br < (r.h >> s) / 4; ++br) {
          for (int bc = 0; bc < (r.w >> s) / 4; ++bc) {
            const std::uint8_t* from = files[i].data() + offset + size_t(br) * size_t(r.w >> s) * 4 + size_t(bc) * 16;
            const std::uint8_t* to = out.data() + (size_t((r.y >> s) / 4 + br)) * pitch + size_t(r.x >> s) * 4 + size_t(bc) * 16;
            ASSERT_EQ(std::memcmp(from, to, 16), 0) << "file " << i << " level " << level << " block " << br << "," << bc;
          }
        }
      }
    }
  }
  // The coordinates: (2 w c + 32767 x) / size.
  EXPECT_EQ(PlantAtlasCoordinate(16384, 0, 64, 128), 16384);
  // (2 x 64 x 16384 + 32767 x 64) / 128 = 32767.5, cut to 32767. The next check likewise cuts
  // 8191.75 to 8191.
  EXPECT_EQ(PlantAtlasCoordinate(16384, 64, 64, 128), 32767);
  EXPECT_EQ(PlantAtlasCoordinate(0, 32, 32, 128), 8191);
  // The smaller side goes 64, 32, 16, 8, 4, which makes five levels; quality 1 drops the first.
  EXPECT_EQ(PlantAtlasLevels(128, 64, 0), 5);
  EXPECT_EQ(PlantAtlasLevels(128, 64, 1), 4);
}

TEST(PlantAtlas, TheTerrainPlacesTheTexturesOfItsUsedGroups) {
  PlantScene p;
  std::vector<PlantsGroup>& groups = PlantsConfig::groups();
  const char* names[] = {"a_dxt5.dds", "b_dxt5.dds", "short_dxt5.dds"};
  const int w[] = {32, 16, 16};
  for (int g = 0; g < 3; ++g) {
    PlantsGroup& group = groups.emplace_back();
    PlantsGroup::Plant& plant = group.plants.emplace_back();
    SetPlantMesh(plant, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    render_test::Bytes bytes = PlantDds(w[g], 16, std::uint8_t(g));
    if (g == 2) bytes.resize(bytes.size() - 1);  // one byte short of its last level
    plant.textureFile = FileOf(bytes);
    plant.textureName = names[g];
    // The first vertex at (1, 1) of its texture.
    const std::int16_t one[2] = {16384, 16384};
    // Writes u and v into bytes 12 to 15 of the mesh's own first vertex. The decoded copy in
    // plant.vertices is left alone, so the values checked below can only come from the atlas build
    // reading the mesh.
    std::memcpy(plant.mesh->subMeshes[0]->vertexData.data() + 12, one, 4);
  }
  // A second plant with the first texture is placed once.
  PlantsGroup::Plant& twin = groups[0].plants.emplace_back();
  SetPlantMesh(twin, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  twin.textureFile = groups[0].plants[0].textureFile;
  twin.textureName = names[0];
  p.s.terrain.plantGroups.clear();
  for (std::uint16_t g : {std::uint16_t(0), std::uint16_t(65535), std::uint16_t(2), std::uint16_t(9)})
    p.s.terrain.plantGroups.push(g);
  p.s.terrain.buildPlantsAtlas();
  // Group 1 is not used; group 2's file is short: only the first texture is placed.
  ASSERT_EQ(p.s.terrain.plantTextures.count(), 1);
  // The size shows what was placed: 32 x 16 is exactly the first texture, with no room for the
  // second plant's copy or for another group's texture.
  EXPECT_EQ(p.s.terrain.plantAtlasWidth, 32);
  EXPECT_EQ(p.s.terrain.plantAtlasHeight, 16);
  // (1, 1) of a texture filling the atlas: the atlas's corner, kept at 32767.
  EXPECT_EQ(groups[0].plants[0].vertices[0].u, 32767);
  // (2 x 16 x 16384 + 0) / 16 = 32768, one more than a signed 16-bit value holds, so it is held at
  // 32767 instead of wrapping to a negative coordinate.
  EXPECT_EQ(groups[0].plants[0].vertices[0].v, 32767);
  EXPECT_EQ(groups[0].plants[0].vertices[1].u, 0);
  // Built again (the next activation): the same coordinates, from the mesh's own.
  p.s.terrain.buildPlantsAtlas();
  EXPECT_EQ(groups[0].plants[0].vertices[0].u, 32767);
  // The left-out texture's plants get the rectangle (0, 0, 0, 0).
  EXPECT_EQ(groups[2].plants[0].vertices[0].u, 0);
  EXPECT_EQ(groups[2].plants[0].vertices[0].v, 0);
}

// ---- Drawing ----------------------------------------------------------------------------

class PlantsDraw : public terrain_test::TerrainDeviceTest {
 public:
  void SetUp() override {
    // Comes first, because the steps below use the device and camera that the base fixture sets
    // up.
    TerrainDeviceTest::SetUp();
    render_test::ShaderFile file;
    using render_test::optionRecord;
    file.rows[kPlantVertexRow] = optionRecord(
        {2, 2, 13}, {}, {{kConstStaticViewProjection, 8}, {kConstLitDiffuse, 100}, {kConstLitAmbient, 101}}, true);
    file.rows[kPlantPixelRow] = optionRecord({3}, {2}, {}, true);
    file.rows[kPlantShadowVertexRow] = optionRecord({2}, {}, {{kConstStaticViewProjection, 8}}, true);
    file.rows[kShadowMapPixelRow] = optionRecord({2, 2, 1}, {}, {}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    // A tile is 32 cells of 0.5, so 16 wide. Camera and focus both sit over the middle of tile (0,
    // 0), the one PlantScene makes by default.
    lookDownFrom(Vect3f(8, 8, 30));
    PlantsFocusPoint() = Vect3f(8, 8, 0);
  }
  // The settings, queue and clock used here are process-wide, so each is put back before the base
  // fixture takes the device down.
  void TearDown() override {
    PlantsConfig::groups().clear();
    PlantsConfig::animation().clear();
    PlantsFocusPoint() = Vect3f(0, 0, 0);
    g_renderDevice.frameCounter = 0;
    alphaToCoverageMode = kAlphaToCoverageNone;
    RenderOps().clear();
    TerrainDeviceTest::TearDown();
  }
  const FrameLog& frame() const { return ref->currentFrame(); }
  static const float* vs(int reg) { return VSConstF().deviceCopy[reg]; }
};

TEST_F(PlantsDraw, SubmitNearTheFocusAndTheClockRestartsAfterASkippedFrame) {
  PlantScene p;
  PlantsGroup::Plant& plant = p.onePlant();
  plant.amplitude = 1.0f;
  PlantsConfig::loadAnimation("0.25\n0.5\n");
  for (int cell = 0; cell < 1024; cell += 3) p.tile.plantBytes[cell] = 0;
  // No build was called before this: the first submit makes the buffers itself, as the check on
  // the vertex buffer shows.
  p.batch->submit();
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].kind, 4);
  EXPECT_NE(p.batch->vertexBuffer.buffer, nullptr);
  // Far from the focus, or with grass off: not queued.
  RenderOps().clear();
  // The tile spans x from 0 to 16, so a focus at 200 is far from it. The focus is put back before
  // the next submit so that only the feature switch can be what holds the batch out.
  PlantsFocusPoint() = Vect3f(200, 8, 0);
  p.batch->submit();
  PlantsFocusPoint() = Vect3f(8, 8, 0);
  appliedSettings().renderFeatures &= ~kFeaturePlants;
  p.batch->submit();
  EXPECT_EQ(RenderOps().count(), 0);
  appliedSettings().renderFeatures |= kFeaturePlants;

  g_renderDevice.frameDt = 0.5f;
  g_renderDevice.frameCounter = 10;
  // The fourth component of register 0 is the sway clock. It starts at 0 in the first frame drawn,
  // grows by frameDt in the frame directly after, and starts again from 0 once a frame is missed.
  p.batch->render(0, 0);
  EXPECT_FLOAT_EQ(vs(0)[3], 0.0f);
  // The sway values go out one a register from register 2 on. The table holds two, so register 4
  // reads 0.
  EXPECT_FLOAT_EQ(vs(2)[0], 0.25f);
  EXPECT_FLOAT_EQ(vs(3)[0], 0.5f);
  EXPECT_FLOAT_EQ(vs(4)[0], 0.0f);
  g_renderDevice.frameCounter = 11;
  p.batch->render(0, 0);
  EXPECT_FLOAT_EQ(vs(0)[3], 0.5f);
  p.batch->render(0, 0);  // the same frame again: unchanged
  EXPECT_FLOAT_EQ(vs(0)[3], 0.5f);
  g_renderDevice.frameCounter = 13;  // frame 12 skipped
  p.batch->render(0, 0);
  EXPECT_FLOAT_EQ(vs(0)[3], 0.0f);
  // The fade: 1 at near, 0 at far.
  const float near = appliedSettings().grassFadeNear, far = appliedSettings().grassFadeFar;
  // The fade is linear in distance d, register 1 holding factor and offset: x * d + y. With near
  // 10 and far 30 these would be -0.05 and 1.5, giving 1 at 10 and 0 at 30.
  EXPECT_NEAR(vs(1)[0] * near + vs(1)[1], 1.0f, 1e-5f);
  EXPECT_NEAR(vs(1)[0] * far + vs(1)[1], 0.0f, 1e-5f);
}

TEST_F(PlantsDraw, TransparencyModesAndTheShadowPart) {
  PlantScene p;
  PlantsGroup& g = PlantsConfig::groups().emplace_back();
  SetPlantMesh(g.plants.emplace_back(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  PlantsGroup::Plant& caster = g.plants.emplace_back();
  SetPlantMesh(caster, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  caster.castShadows = 1;
  p.s.terrain.plantGroups.push(0);
  for (int cell = 0; cell < 1024; ++cell) p.tile.plantBytes[cell] = 0;
  p.batch->build();
  ASSERT_GT(p.batch->shadowTriangles, 0);
  struct Case {
    int quality;
    int coverageMode;
    size_t draws;
    std::uint32_t alphaRef;
  } cases[] = {
      {0, kAlphaToCoverageNone, 1, 200},
      {2, kAlphaToCoverageCachedState, 1, 0},
      {2, kAlphaToCoverageNone, 2, 230},
      {1, kAlphaToCoverageCachedState, 2, 230},
  };
  for (const Case& c : cases) {
    appliedSettings().ptransparencyQuality = c.quality;
    alphaToCoverageMode = c.coverageMode;
    // Multisampling is on in all four cases, so the number of draws depends only on the quality
    // and the coverage mode. Of these cases, only quality 2 with the coverage mode takes the
    // single coverage draw.
    g_renderDevice.presentParameters.multiSampleType = 4;
    // The log keeps the draws of the earlier cases, so each case looks only at those added after
    // this count.
    const size_t before = frame().draws.size();
    p.batch->render(0, 0);
    ASSERT_EQ(frame().draws.size() - before, c.draws) << c.quality;
    const DrawRecord& first = frame().draws[before];
    EXPECT_EQ(first.primitiveCount, std::uint32_t(p.batch->totalTriangles));
    // An alphaRef of 0 in the table means that the case does not check the reference value.
    if (c.alphaRef) { EXPECT_EQ(frame().renderState(first, rs::AlphaRef), c.alphaRef) << c.quality; }
    if (c.coverageMode == kAlphaToCoverageCachedState && c.draws == 1) {
      // Direct3D 9 has no render state for alpha to coverage; drivers accept this four-character
      // code in AdaptiveTessY instead.
      EXPECT_EQ(frame().renderState(first, rs::AdaptiveTessY), kFourCCAtoc);
    } else {
      EXPECT_NE(frame().renderState(first, rs::AdaptiveTessY), kFourCCAtoc);
    }
    if (c.draws == 2) {
      // With two draws, the first writes no colour and leaves the depth of the nearly opaque
      // texels. The second blends the colour and leaves that depth alone.
      EXPECT_EQ(frame().renderState(first, rs::ColorWriteEnable), 0u);
      const DrawRecord& second = frame().draws[before + 1];
      EXPECT_EQ(frame().renderState(second, rs::ColorWriteEnable), 0xFu);
      EXPECT_EQ(frame().renderState(second, rs::ZWriteEnable), 0u);
      EXPECT_EQ(frame().renderState(second, rs::AlphaBlendEnable), 1u);
    }
  }
  g_renderDevice.presentParameters.multiSampleType = 0;
  // The shadow map draws the shadow part only.
  g_renderDevice.passFlags = kPassShadowMap;
  p.batch->render(0, 0);
  g_renderDevice.passFlags = 0;
  // The counts can be cut to the casters only because buildGeometry puts them at the front of the
  // buffers.
  EXPECT_EQ(frame().draws.back().primitiveCount, std::uint32_t(p.batch->shadowTriangles));
  EXPECT_EQ(frame().draws.back().numVertices, std::uint32_t(p.batch->shadowVertices));
}

// The view-projection reaches the register the plant vertex shaders keep it at, in the
// scene and in the shadow map, whatever vertex shader was bound before (here the static
// objects', which keep it elsewhere): the camera's in the scene, the casters' light matrix
// (the pass's current view-projection) in the shadow map.
TEST_F(PlantsDraw, TheViewProjectionReachesThePlantShadersOwnRegisters) {
  render_test::ShaderFile file;
  using render_test::optionRecord;
  // Replaces the table of SetUp with a different register for each shader, 66, 70 and 8, so a
  // matrix sent to another shader's register cannot pass by chance.
  file.rows[kPlantVertexRow] = optionRecord({2, 2, 13}, {}, {{kConstStaticViewProjection, 66}}, true);
  file.rows[kPlantShadowVertexRow] = optionRecord({2}, {}, {{kConstStaticViewProjection, 70}}, true);
  file.rows[kPlantPixelRow] = optionRecord({3}, {2}, {}, true);
  file.rows[kShadowMapPixelRow] = optionRecord({2, 2, 1}, {}, {}, true);
  file.rows[kStaticObjectVertexRow] = optionRecord({2, 2, 2, 14}, {0, 0, 0, 13}, {{kConstStaticViewProjection, 8}}, true);
  ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
  PlantScene p;
  p.onePlant().castShadows = 1;
  for (int cell = 0; cell < 1024; ++cell) p.tile.plantBytes[cell] = 0;
  p.batch->build();
  ASSERT_GT(p.batch->shadowTriangles, 0);
  Mat4f light;
  // Sixteen different values, 0.5 to 15.5, so a transposed or shifted matrix is noticed.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) light.m[r][k] = float(r * 4 + k) + 0.5f;
  for (const auto& [pass, reg] : {std::pair<std::uint32_t, int>{0, 66}, {kPassShadowMap, 70}}) {
    BindShader(GetShaderVariant(kStaticObjectVertexRow, 0, 0, 0, 0));
    const float zero[4] = {};
    // Clears the four registers first, so that a matrix left from earlier cannot satisfy the
    // check.
    for (int r = 0; r < 4; ++r) SetVSFloat4Register(reg + r, zero);
    Mat4f* const current = g_renderDevice.viewProjection;
    g_renderDevice.passFlags = pass;
    g_renderDevice.viewProjection = pass ? &light : &g_renderView.viewProjection;
    p.batch->render(0, 0);
    g_renderDevice.passFlags = 0;
    // The pointer must be put back before the test ends, since light is a local variable.
    g_renderDevice.viewProjection = current;
    const Mat4f& vp = pass ? light : g_renderView.viewProjection;
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(vs(reg + r)[k], vp.m[r][k]) << pass << " " << r << " " << k;
  }
}

// The plant vertex shaders sit on vertex rows, so binding them sets the vertex shader;
// the shadow map takes the shadow pixel shader in the order every caster uses
// (alpha-tested, self-shadowing, 0); the scene light reaches the shader once (white
// material colours).
TEST_F(PlantsDraw, RowsByKindTheShadowVariantAndTheSceneLightOnce) {
  for (const std::int32_t row : {kPlantVertexRow, kPlantShadowVertexRow}) {
    EXPECT_EQ(ShaderRowKind(row), kVertexShaderKind) << row;
  }
  EXPECT_EQ(ShaderRowKind(kPlantPixelRow), kPixelShaderKind);
  PlantScene p;
  p.onePlant().castShadows = 1;
  for (int cell = 0; cell < 1024; ++cell) p.tile.plantBytes[cell] = 0;
  p.batch->build();
  ASSERT_GT(p.batch->shadowTriangles, 0);
  // The lighting is shared by the whole process, so it is saved here and restored right after the
  // draw, before any check can fail.
  const SceneLighting saved = sceneLighting();
  sceneLighting().amb = Vect3f(0.3f, 0.3f, 0.3f);
  sceneLighting().dif = Vect3f(0.8f, 0.8f, 0.8f);
  p.batch->render(0, 0);
  sceneLighting() = saved;
  EXPECT_EQ(BoundVertexShader().row, kPlantVertexRow);
  EXPECT_EQ(BoundPixelShader().row, kPlantPixelRow);
  EXPECT_NE(frame().draws.back().vertexShader, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(vs(101)[k], 0.3f, 1e-6f);
    // The diffuse constant is sent less the ambient light, 0.8 - 0.3 = 0.5, so a fully lit plant
    // adds up to 0.8 again.
    EXPECT_NEAR(vs(100)[k], 0.5f, 1e-6f);
  }
  struct Case {
    bool transparent, self;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  g_renderDevice.passFlags = kPassShadowMap;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transparent << c.self);
    // The flag is set on the finished batch without a rebuild: render reads it each time to choose
    // the variants.
    p.batch->transparent = c.transparent;
    appliedSettings().selfShadowing = c.self;
    p.batch->render(0, 0);
    EXPECT_EQ(BoundVertexShader(), GetShaderVariant(kPlantShadowVertexRow, c.transparent ? 1 : 0));
    EXPECT_EQ(BoundPixelShader(), GetShaderVariant(kShadowMapPixelRow, c.transparent ? 1 : 0, c.self ? 1 : 0, 0));
  }
  g_renderDevice.passFlags = 0;
}

TEST_F(PlantsDraw, TheAtlasTextureHasItsLevelsAtTheTextureQuality) {
  PlantScene p;
  PlantsGroup& g = PlantsConfig::groups().emplace_back();
  PlantsGroup::Plant& plant = g.plants.emplace_back();
  SetPlantMesh(plant, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const render_test::Bytes bytes = PlantDds(64, 32, 3);
  plant.textureFile = FileOf(bytes);
  plant.textureName = "t";
  p.s.terrain.plantGroups.push(0);
  p.s.terrain.buildPlantsAtlas();
  const std::int32_t quality = g_textureQuality;
  for (int q : {0, 1}) {
    g_textureQuality = q;
    // Drops the texture made at the last quality, so that ensurePlantsAtlas has to make it anew at
    // this one.
    ResetTexture(p.s.terrain.plantAtlas);
    ASSERT_TRUE(p.s.terrain.ensurePlantsAtlas());
    const ::Texture& t = p.s.terrain.plantAtlas;
    EXPECT_EQ(t.width, 64 >> q);
    EXPECT_EQ(t.height, 32 >> q);
    // The smaller side goes 32, 16, 8, 4, so there are four levels, and one fewer at quality 1.
    EXPECT_EQ(t.levels, 4 - q);
    // The first block row of level 0 is the texture's level q.
    LockedRect locked{};
    ASSERT_TRUE(p.s.terrain.plantAtlas.lock(0, &locked));
    // 2048 is 64 x 32, the bytes of the top level. For q = 1 this gives 128 + 1536 x 4 / 3 = 2176,
    // just past that level.
    const size_t offset = 128 + (2048 - (2048 >> (2 * q))) * 4 / 3;
    // The only texture fills the atlas, so a whole block row can be compared at once: 256 bytes at
    // quality 0 and 128 at quality 1.
    EXPECT_EQ(std::memcmp(locked.bits, bytes.data() + offset, size_t(64 >> q) * 4), 0);
    p.s.terrain.plantAtlas.unlock();
  }
  g_textureQuality = quality;
  // Unload releases it.
  p.s.terrain.releaseDeviceData();
  EXPECT_EQ(p.s.terrain.plantAtlas.texture, nullptr);
}

}  // namespace
