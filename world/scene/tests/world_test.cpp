/*
 * Exercises a World by itself: tile lookup, water and bridge heights, the per-frame update, light
 * collection, and what it hands to the renderer. Time reaches update through the render device's
 * frame delta, which a scoped helper sets and clears. The World publishes pointers to its own data
 * through shared state such as the screen overlay and the scene lighting, so two tests also
 * destroy it and check that those pointers are withdrawn. Global hooks and the cull frustum are
 * reset by the tests that set them.
 */
#include "world/scene/world.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "render/geometry/tests/test_util.h"
#include "world/terrain/terrain.h"

namespace {

// The lowest finite float, which stands for no surface here: water queries return it where there
// is no water, and the fake bridge returns it off its deck.
constexpr float kLowest = -3.4028235e38f;

// Frame time for World::update.
struct FrameTime {
  // Writes the global frame time and zeroes it at scope end, even when a failed assertion leaves
  // the test early. An earlier value is not restored, so these must not be nested.
  explicit FrameTime(float dt) { g_renderDevice.frameDt = dt; }
  ~FrameTime() { g_renderDevice.frameDt = 0; }
};

// A bridge answering one height on its deck (a square of its own frame) and recording
// what it was asked and the loads it received.
class FakeBridge : public WorldBridge {
 public:
  FakeBridge(float height, float deckMin, float deckMax, Vect3f shift = {0, 0, 0})
      : m_height(height), m_min(deckMin), m_max(deckMax) {
    m_inverse.setUniform(1);
    // The shift is stored in the translation row of the inverse, so it is added to a world point:
    // with -32, x 40 is asked for at 8.
    m_inverse.m[3][0] = shift.x;
    m_inverse.m[3][1] = shift.y;
  }
  float surfaceHeightAt(float u, float v) override {
    // Recorded before the deck test, so a query that misses the deck still shows that the bridge
    // was consulted.
    asked.push_back({u, v, 0});
    return u >= m_min && u <= m_max && v >= m_min && v <= m_max ? m_height : kLowest;
  }
  void addLoad(const Vect3f& point) override { loads.push_back(point); }
  const Mat4f& inversePlacement() const override { return m_inverse; }

  std::vector<Vect3f> asked;
  std::vector<Vect3f> loads;

 private:
  float m_height, m_min, m_max;
  Mat4f m_inverse;
};

TEST(World, StartsEmptyWithEveryTileMapEntryFree) {
  World w;
  for (int i = 0; i < World::kTileMapSize; ++i) {
    ASSERT_EQ(w.fogZoneMap[i], 255);
    ASSERT_EQ(w.heightLevelMap[i], 255);
    ASSERT_EQ(w.bridgeMap[i], 255);
  }
  EXPECT_EQ(w.staticHead, nullptr);
  EXPECT_EQ(w.looseHead, nullptr);
  EXPECT_EQ(w.tree.size(), 0u);
  EXPECT_EQ(w.terrain, nullptr);
  EXPECT_EQ(w.skyMesh, nullptr);
  EXPECT_EQ(w.effectDispatcher, nullptr);
  EXPECT_EQ(w.horizonHazeHeight, 0.0f);
  // The default quad points at the parameters inside the same World.
  EXPECT_EQ(w.defaultWaterQuad.params, &w.defaultWater);
  EXPECT_EQ(w.defaultWater.baseSpeed, 0.7f);
  EXPECT_EQ(w.heatHaze.y0, 0.1f);
  EXPECT_EQ(w.heatHaze.d, 0.003f);
}

// Tiles are 16 units wide and the index is row times 128 plus column, each taken modulo 128.
// Coordinates are floored and not truncated, so x = -0.001 lies in tile -1, which wraps to 127.
// For (2065, 2080) the tiles are 129 and 130, which wrap to 1 and 2 and give 257.
TEST(World, TileIndexWrapsEvery128Tiles) {
  struct Case {
    float x, y;
    int index;
  } cases[] = {
      {0, 0, 0},          {15.99f, 15.99f, 0},      {16, 0, 1},           {0, 16, 128},
      {-1, -1, 127 * 128 + 127}, {-0.001f, 5, 127}, {2048, 0, 0},         {2048 + 17, 16 * 130, 2 * 128 + 1},
      {-2048, -16, 127 * 128},
  };
  for (const Case& c : cases) EXPECT_EQ(Terrain::tileIndexAt(c.x, c.y), c.index) << c.x << ", " << c.y;
}

TEST(World, SceneEdgeCases) {
  World w;
  // Two water quads sharing the edge x = 10.
  w.waterQuads.push(WaterQuad{0, 0, 10, 10, 1.5f, nullptr});
  w.waterQuads.push(WaterQuad{10, 0, 20, 10, 2.5f, nullptr});
  // The point lies on the edge of both quads; bounds are inclusive and the quad pushed first wins.
  EXPECT_EQ(w.waterLevelAt(10, 5), 1.5f);
  EXPECT_EQ(w.waterLevelAt(15, 10), 2.5f);
  EXPECT_EQ(w.waterLevelAt(25, 5), kLowest);
  // The default level fills in only where no quad covers the point, so (0, 0) still answers 1.5.
  w.hasDefaultWater = true;
  w.defaultWaterQuad.level = -4;
  EXPECT_EQ(w.waterLevelAt(25, 5), -4.0f);
  EXPECT_EQ(w.waterLevelAt(0, 0), 1.5f);

  // Bridge map 254 at tile (2, 0): the first bridge is off its deck, the second answers.
  w.terrain = new Terrain();
  // The terrain owns its bridges.
  auto& off = *new FakeBridge(9, 100, 101);
  auto& on = *new FakeBridge(7.5f, -1000, 1000, {-32, 0, 0});
  w.terrain->bridges.push(&off);
  w.terrain->bridges.push(&on);
  w.bridgeMap[Terrain::tileIndexAt(40, 3)] = World::kSeveralBridges;
  EXPECT_EQ(w.bridgeHeightAt(40, 3, 1), 7.5f);
  ASSERT_EQ(on.asked.size(), 1u);
  EXPECT_EQ(on.asked[0].x, 8.0f);  // through the inverse placement
  EXPECT_EQ(off.asked.size(), 1u);
  // A single bridge by index, and no bridge at all.
  w.bridgeMap[Terrain::tileIndexAt(60, 3)] = 0;
  // The tile names bridge 0, whose deck does not reach this point, so the height passed in comes
  // back. The next query meets a free tile entry and likewise returns its own argument.
  EXPECT_EQ(w.bridgeHeightAt(60, 3, 1), 1.0f);
  EXPECT_EQ(w.bridgeHeightAt(90, 3, 2), 2.0f);
  // Loads follow the tile map and not the deck: the first goes to both bridges, the second to
  // bridge 0 alone, the third to none. That makes two for one bridge and one for the other.
  w.applyBridgeLoad({40, 3, 1});
  w.applyBridgeLoad({60, 3, 1});
  w.applyBridgeLoad({90, 3, 1});
  EXPECT_EQ(off.loads.size(), 2u);
  EXPECT_EQ(on.loads.size(), 1u);

  // A height level with period 2, base 1, amplitude 2 on tile (0, 0); a following light
  // there and one over a tile without level.
  w.heightLevels.push(HeightLevel{2, 1, 2, 0, 0});
  // The map entry is an index into heightLevels; the other tiles keep 255 and have no level.
  w.heightLevelMap[0] = 0;
  PointLight levelled, plain;
  levelled.followsLevel = plain.followsLevel = true;
  levelled.baseHeight = plain.baseHeight = 5;
  levelled.centre = {3, 3, 0};
  plain.centre = {20, 3, 0};
  // The lights form an intrusive list of locals that are destroyed before the World, so its head
  // is cleared at the end of the test.
  levelled.next = &plain;
  w.lights = &levelled;
  FrameTime frame(0.25f);
  w.update();
  w.update();
  // Two steps of 0.25 s are a quarter of the period of 2, where the offset is base plus full
  // amplitude, 1 + 2 = 3. The light on that tile rises to 5 + 3 = 8, and the height query adds the
  // same 3 to its argument.
  EXPECT_NEAR(w.heightLevels[0].phase, 0.25f, 1e-6f);
  EXPECT_NEAR(w.heightLevels[0].offset, 3.0f, 1e-5f);
  EXPECT_NEAR(levelled.centre.z, 8.0f, 1e-5f);
  EXPECT_EQ(plain.centre.z, 5.0f);
  EXPECT_NEAR(w.bridgeHeightAt(3, 3, 1), 4.0f, 1e-5f);
  // Eight steps in all make 2 s, one whole period, so the phase wraps to 0 and the offset returns
  // to the base.
  for (int i = 0; i < 6; ++i) w.update();
  EXPECT_NEAR(w.heightLevels[0].phase, 0.0f, 1e-6f);
  EXPECT_NEAR(w.heightLevels[0].offset, 1.0f, 1e-5f);
  w.lights = nullptr;
}

TEST(World, LevelWithoutPeriodKeepsItsPhase) {
  World w;
  w.heightLevels.push(HeightLevel{0, 1, 2, 0.25f, 0});
  w.heightLevels.push(HeightLevel{0, -1, 2, 0, 0});
  FrameTime frame(0.5f);
  // With period 0 the phase stands still, but the offset is still worked out from it: phase 0.25
  // gives 1 + 2 = 3, and phase 0 gives the base, -1.
  for (int i = 0; i < 3; ++i) w.update();
  EXPECT_EQ(w.heightLevels[0].phase, 0.25f);
  EXPECT_NEAR(w.heightLevels[0].offset, 3.0f, 1e-5f);
  EXPECT_EQ(w.heightLevels[1].phase, 0.0f);
  EXPECT_EQ(w.heightLevels[1].offset, -1.0f);
}

TEST(World, UpdateAdvancesDefaultWaterHeatHazeAndTerrain) {
  // Static storage lets the lambda count without a capture, which a plain function pointer could
  // not hold.
  static int terrainSteps = 0;
  g_terrainUpdateHook = [](Terrain&) { ++terrainSteps; };
  FrameTime frame(0.25f);
  {
    // The inner scope destroys the World before the overlay is looked at again below.
    World w;
    w.update();
    EXPECT_EQ(w.defaultWater.layerPhase[0], 0.0f);  // no water of its own
    EXPECT_EQ(w.heatHaze.phase, 0.0f);              // no textures
    EXPECT_EQ(terrainSteps, 0);
    w.hasDefaultWater = true;
    w.terrain = new Terrain();
    w.heatHaze.first = SharedTexture::create();
    w.heatHaze.first->addRef();
    w.heatHaze.second = SharedTexture::create();
    w.heatHaze.second->addRef();
    w.update();
    EXPECT_EQ(w.heatHaze.phase, 0.0f);  // not loaded yet
    w.heatHaze.first->deliver();
    w.heatHaze.second->deliver();
    w.update();
    // The first step with both textures delivered moves the phase by a tenth of the frame time.
    // The earlier updates must have added nothing.
    EXPECT_NEAR(w.heatHaze.phase, 0.025f, 1e-7f);
    // The render core's overlay draws this haze.
    const ScreenOverlay& overlay = screenOverlay();
    EXPECT_TRUE(overlay.active());
    EXPECT_EQ(overlay.textures[0], w.heatHaze.first);
    EXPECT_EQ(overlay.textures[1], w.heatHaze.second);
    // The middle entries are the haze's default y0 and d; the last factor is the phase as just
    // advanced, so the overlay has to be refreshed after the step.
    const float band[3] = {0, 0.1f, 1.0f}, factors[3] = {1.0f, 0.003f, w.heatHaze.phase};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(overlay.rect[i], band[i]);
      EXPECT_EQ(overlay.factors[i], factors[i]);
    }
    EXPECT_EQ(overlay.count, 1.0f);
    // Zero stops the haze and turns the overlay off, while the water and the terrain go on
    // advancing in the same update.
    w.heatHaze.a = 0;
    w.update();
    EXPECT_NEAR(w.heatHaze.phase, 0.025f, 1e-7f);
    EXPECT_EQ(terrainSteps, 3);
    // Three updates have run since the default water was enabled: 3 x 0.7 x 0.25 = 0.525.
    EXPECT_NEAR(w.defaultWater.layerPhase[0], 3 * 0.7f * 0.25f, 1e-6f);
    EXPECT_TRUE(w.defaultWater.dirty);
    EXPECT_FALSE(screenOverlay().active());  // amount 0
  }
  // The World's textures are gone with it: the overlay no longer names them.
  EXPECT_EQ(screenOverlay().textures[0], nullptr);
  g_terrainUpdateHook = nullptr;
}

TEST(WaterParams, AdvanceWrapsLayersAndPhases) {
  WaterParams p;
  // Cleared first, so the check below proves that advance sets it.
  p.dirty = false;
  p.advance(400);
  EXPECT_TRUE(p.dirty);
  // The first layer travels 0.7 x 400 = 280, which wraps to 24. Each following layer runs 1.27
  // times as fast, so the second travels 355.6 and wraps to 99.6.
  float s = 0.7f * 400;
  for (float phase : p.layerPhase) {
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, 256.0f);
    EXPECT_NEAR(phase, std::fmod(s, 256.0f), 1e-2f);
    s *= 1.27f;
  }
  EXPECT_NEAR(p.flowPhase, 0.0f, 1e-3f);       // 0.3 x 400 = 120 cycles
  EXPECT_NEAR(p.causticsPhase, 0.0f, 1e-3f);   // 200 cycles
  // A further step starts from the wrapped phases: 0.3 x 0.5 = 0.15 and 0.5 x 0.5 = 0.25.
  p.advance(0.5f);
  EXPECT_NEAR(p.flowPhase, 0.15f, 1e-3f);
  EXPECT_NEAR(p.causticsPhase, 0.25f, 1e-3f);
}

TEST(World, CollectsVisibleLitLightsInTheFrustum) {
  CameraFrustum cam({0, 0, 0}, {0, 0, -1});
  // Points at a local camera, so it must be reset before the test returns.
  g_worldCullFrustum = &cam.frustum;
  struct Case {
    Vect3f centre;
    float radius;
    float colour[3];
    bool visible;
  } cases[] = {
      {{0, 0, -10}, 1, {1, 0, 0}, true},
      {{0, 0, 10}, 1, {1, 1, 1}, false},            // behind the camera
      {{0, 0, -10}, 0, {1, 1, 1}, false},           // no radius
      {{0, 0, -10}, 1, {0.0009f, 0, -0.0009f}, false},  // black
      {{0, 0, -10}, 1, {0, 0, -0.5f}, true},        // a negative colour lights too
      {{0, 0, -50.5f}, 1, {0, 1, 0}, true},         // reaching in over the far plane
  };
  // Sized once and never grown, because the list links and the expected result hold addresses of
  // its elements.
  std::vector<PointLight> lights(std::size(cases));
  World w;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    lights[i].centre = cases[i].centre;
    lights[i].radius = cases[i].radius;
    for (int c = 0; c < 3; ++c) lights[i].colour[c] = cases[i].colour[c];
    lights[i].next = i + 1 < lights.size() ? &lights[i + 1] : nullptr;
  }
  w.lights = &lights[0];
  VisibleLights().push(&lights[1]);  // stale content is dropped
  w.collectVisibleLights();
  std::vector<PointLight*> expected;
  for (std::size_t i = 0; i < lights.size(); ++i)
    if (cases[i].visible) expected.push_back(&lights[i]);
  // Compares the sequence as well as the members: the lights must come out in list order.
  EXPECT_EQ(std::vector<PointLight*>(VisibleLights().begin(), VisibleLights().end()), expected);
  g_worldCullFrustum = nullptr;
  // Without a cull frustum nothing is collected, and the result of the previous call is dropped
  // too.
  w.collectVisibleLights();
  EXPECT_TRUE(VisibleLights().empty());
}

TEST(World, RenderStatePointsAtTheWorldUntilItGoes) {
  // On the heap, so that the test can destroy it midway and then look at the shared state it
  // leaves.
  auto* w = new World();
  w->fogZones.push(FogZone{1, 2, 3});
  w->fogZoneMap[Terrain::tileIndexAt(20, 40)] = 0;
  w->hasDefaultWater = true;
  w->installRenderState();
  sceneLighting().tileIndexAt = WorldTileIndexOf;
  SceneLighting& l = sceneLighting();
  // The lighting refers to the World's own map and not to a copy. A failure must stop here, since
  // the lookup below reads through this pointer.
  ASSERT_EQ(l.tileFogZones, w->fogZoneMap);
  EXPECT_EQ(l.fogZoneCount, 1);
  // The lookup chain goes from position to tile index, from there to the zone number in the map,
  // and then to the zone, whose third value is the strength.
  EXPECT_EQ(l.fogZones[l.tileFogZones[l.tileIndexAt({20, 40, 7})]].strength, 3.0f);
  EXPECT_EQ(visibleWater().locationWater, &w->defaultWaterQuad);
  // The destructor must withdraw its pointers, or the renderer would go on reading freed memory.
  delete w;
  EXPECT_EQ(l.tileFogZones, nullptr);
  EXPECT_EQ(l.fogZoneCount, 0);
  EXPECT_EQ(visibleWater().locationWater, nullptr);
  sceneLighting().tileIndexAt = nullptr;
}

}  // namespace

// The sky materials follow the sky mesh's material records: one each, at its index, with
// the record's texture fetched as format 3 and the sky kind; a second load replaces them
// and a World without a sky mesh keeps none. The callback is bound at construction.
TEST(WorldSky, MaterialsFollowTheSkyMeshRecords) {
  World w;
  Mesh sky;
  sky.texturePairs = {{u"dome", "sky_day", 0}, {u"clouds", "", 1}};
  w.skyMesh = &sky;
  // The World's skyMesh has to be set before this call, because the rebuild takes its records from
  // that pointer.
  w.skyMeshLoadCallback.onMeshLoaded(sky);
  ASSERT_EQ(w.skyMaterials.count(), 2);
  EXPECT_EQ(w.skyMaterials[0]->kind, MeshMaterial::kSkyKind);
  // The literal pins the number behind kSkyKind, so changing the constant would fail here.
  EXPECT_EQ(w.skyMaterials[1]->kind, 6);
  EXPECT_STREQ(w.skyMaterials[0]->diffuseMap.name.c_str(), "sky_day");
  ASSERT_NE(w.skyMaterials[0]->diffuseMap.texture, nullptr);
  // The texture's name is built from the record's name plus a suffix, while the map keeps the
  // plain name.
  EXPECT_STREQ(w.skyMaterials[0]->diffuseMap.texture->name().c_str(), "sky_day_dxt1.dds");
  EXPECT_EQ(w.skyMaterials[1]->diffuseMap.texture, nullptr);

  sky.texturePairs.resize(1);
  // A count of 1 and not 3 shows that a reload replaces the materials instead of adding to them.
  w.onSkyMeshLoaded();
  EXPECT_EQ(w.skyMaterials.count(), 1);
  w.skyMesh = nullptr;
  w.onSkyMeshLoaded();
  EXPECT_TRUE(w.skyMaterials.empty());
}
