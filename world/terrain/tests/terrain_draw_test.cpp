// Patches drawn on the reference device, read from its draw log: vertex modes, shader
// options by pass and settings, caustics, the release of device data by distance, at
// device loss and at unload.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/config/applied_settings.h"
#include "platform/tests/scoped_restore.h"
#include "render/device/render_hooks.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_constants.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tests/terrain_device_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"
#include "world/terrain/tiles_tex_cache.h"
#include "world/water/water_params.h"

namespace {

using namespace plat::gfx;
using terrain_test::TerrainScene;
using terrain_test::PixelShaderOf;
using terrain_test::VertexShaderOf;


class TerrainDraw : public terrain_test::TerrainDeviceTest {
 public:
  void SetUp() override {
    TerrainDeviceTest::SetUp();
    lookDownFrom(Vect3f(0, 0, 0));
  }
  void TearDown() override {
    g_terrainCausticsHook = nullptr;
    visibleWater() = VisibleWater{};
    TerrainDeviceTest::TearDown();
  }
  const DrawRecord& lastDraw() const { return ref->currentFrame().draws.back(); }
  size_t drawCount() const { return ref->currentFrame().draws.size(); }
  static const float* vsRegister(int reg) { return VSConstF().deviceCopy[reg]; }
};

TEST_F(TerrainDraw, VertexModesChooseStreamsDeclarationAndConstants) {
  TerrainScene s;
  Terrain::Tile& flat = s.addTile(0, 0);
  flat.flatHeight = 2.5f;
  Terrain::Tile& heights = s.addTile(1, -2, [](int r, int c) { return float(r - c); });
  Terrain::Tile& positions = s.addTile(-3, 0);
  positions.positions.reset(new float[2 * 1089]());
  struct Case {
    Terrain::Tile* tile;
    int mode;
    uint32_t stride;
    float height;
  } cases[] = {{&flat, 0, 0, 2.5f}, {&heights, 1, 8, 0.0f}, {&positions, 2, 16, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(c.tile->vertexMode(), c.mode);
    c.tile->patch->render(0, 0);
    const DrawRecord& d = lastDraw();
    EXPECT_EQ(d.type, prim::TriangleList);
    EXPECT_EQ(d.primitiveCount, 2048u);
    EXPECT_EQ(d.numVertices, 1089u);
    EXPECT_EQ(d.streams[0].stride, c.stride);
    EXPECT_EQ(d.streams[0].buffer, c.mode == 0 ? nullptr : c.tile->patch->vertices.buffer);
    EXPECT_EQ(d.streams[1].stride, 12u);
    EXPECT_EQ(d.streams[1].buffer, Terrain::Tile::Patch::defaultBuffers().stream1.buffer);
    EXPECT_EQ(d.indices, Terrain::Tile::Patch::defaultBuffers().indices.buffer);
    EXPECT_EQ(d.declaration, TerrainVertexDeclaration().get({c.mode, 0, 0, 0, 0}));
    const float* height = vsRegister(5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(height[i], c.height);
    if (c.mode != 2) {
      const float* grid = vsRegister(4);
      EXPECT_EQ(grid[0], 0.5f);
      EXPECT_EQ(grid[2], float(c.tile->tx) * 16.0f);
      EXPECT_EQ(grid[3], float(c.tile->ty) * 16.0f);
    }
    EXPECT_EQ(d.vertexShader, VertexShaderOf(GetShaderVariant(kTerrainVertexRow, 1, 0, c.mode, 0)));
  }
  // The stream-0 content of mode 1: the vertex height and the packed normal.
  std::vector<uint8_t> bytes;
  TerrainPatchVertices(heights, bytes);
  ASSERT_EQ(bytes.size(), 1089u * 8);
  float h = 0;
  std::memcpy(&h, bytes.data() + (3 * 33 + 1) * 8, 4);
  EXPECT_EQ(h, 2.0f);
  // An out-of-range block of the declaration reports and counts nothing.
  EXPECT_EQ(TerrainVertexDeclaration().stride({3, 0, 0, 0, 0}), 0u);
  EXPECT_FALSE(boxes.empty());
}

TEST_F(TerrainDraw, HolesDrawFromTheirOwnIndexBufferAndAFullTileNotAtAll) {
  TerrainScene s;
  Terrain::Tile& one = s.addTile(0, 0);
  one.objectGrid[100] = 0;
  one.patch->render(0, 0);
  EXPECT_EQ(lastDraw().primitiveCount, 2046u);
  ASSERT_NE(one.patch->indices.buffer, nullptr);
  EXPECT_EQ(lastDraw().indices, one.patch->indices.buffer);
  BufferDesc desc{};
  one.patch->indices.buffer->GetDesc(&desc);
  EXPECT_EQ(desc.size, 12276u);
  Terrain::Tile& full = s.addTile(1, 0);
  std::fill(std::begin(full.objectGrid), std::end(full.objectGrid), int16_t(0));
  const size_t before = drawCount();
  full.patch->render(0, 0);
  EXPECT_EQ(drawCount(), before);
  EXPECT_EQ(full.patch->holes, 1024);
}

TEST_F(TerrainDraw, ShaderOptionsFollowShadowsSelfShadowingAndPasses) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0, [](int r, int) { return float(r); });
  struct Case {
    const char* what;
    uint32_t features;
    bool self;
    uint32_t pass;
    int vsShadows, shadowMode, reflection;
    bool mapReady = true;
  } cases[] = {
      {"shadows off", 0xFFFFFFFFu & ~kFeatureShadows, true, 0, 0, 0, 0},
      {"shadows with self-shadowing", 0xFFFFFFFFu, true, 0, 1, 1, 0},
      {"shadows without it", 0xFFFFFFFFu, false, 0, 1, -1, 0},
      {"reflection pass", 0xFFFFFFFFu, true, kPassReflection, 1, 1, 1},
      {"self-shadowing without a shadow map", 0xFFFFFFFFu, true, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    appliedSettings().renderFeatures = c.features;
    appliedSettings().selfShadowing = c.self;
    g_shadowMapReady = c.mapReady;
    t.patch->render(0, c.pass);
    g_shadowMapReady = true;
    const DrawRecord& d = lastDraw();
    EXPECT_EQ(d.vertexShader, VertexShaderOf(GetShaderVariant(kTerrainVertexRow, c.vsShadows, 0, 1, 0)));
    EXPECT_EQ(d.pixelShader, PixelShaderOf(GetShaderVariant(kTerrainPixelRow, c.shadowMode, 0, 0, 0, c.reflection)));
  }
  // The shadow pass binds the depth shader; with the shadow-map bit also the shadow
  // pixel shader and its (1, 1, 1, 1).
  // The shadow pixel shader's options in the meshes' order: not alpha-tested, the
  // "selfShadowing" setting, 0.
  for (const bool self : {false, true}) {
    appliedSettings().selfShadowing = self;
    t.patch->render(0, kPassUnlit | kPassShadowMap);
    EXPECT_EQ(lastDraw().vertexShader, VertexShaderOf(GetShaderVariant(kTerrainDepthVertexRow, 1)));
    EXPECT_EQ(lastDraw().pixelShader, PixelShaderOf(GetShaderVariant(kShadowMapPixelRow, 0, self ? 1 : 0, 0)));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PSConstF().deviceCopy[0][i], 1.0f);
  }
  t.patch->render(0, kPassUnlit);
  EXPECT_EQ(lastDraw().pixelShader, nullptr);
  EXPECT_EQ(lastDraw().textures[0], nullptr);
}

// The patch is placed with the current view-projection: the camera's in the colour
// passes, the casters' light matrix while the shadow map is drawn (a patch placed
// with the camera's would land in the map where the camera sees it, not the light).
TEST_F(TerrainDraw, TheShadowMapPlacesThePatchWithTheCastersMatrix) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0, [](int r, int c) { return float(r + c); });
  Mat4f light;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) light.m[r][k] = float(r * 4 + k) + 0.5f;
  Mat4f* const current = g_renderDevice.viewProjection;
  struct Case {
    const char* what;
    uint32_t pass;
    Mat4f* redirected;  // what the pass makes the current view-projection
    const Mat4f* expected;
  } cases[] = {
      {"colour pass", 0, &g_renderView.viewProjection, &g_renderView.viewProjection},
      {"colour pass, no pass redirecting", 0, nullptr, &g_renderView.viewProjection},
      {"shadow map", kPassUnlit | kPassShadowMap, &light, &light},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float zero[4] = {};
    for (int r = 0; r < 4; ++r) SetVSFloat4Register(r, zero);
    g_renderDevice.passFlags = c.pass;
    g_renderDevice.viewProjection = c.redirected;
    t.patch->render(0, c.pass);
    g_renderDevice.passFlags = 0;
    g_renderDevice.viewProjection = current;
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(vsRegister(r)[k], c.expected->m[r][k]) << r << " " << k;
  }
}

// The patch's lights go through the point-light upload every lit renderer shares
// (positions, colours, radii by constants 15 to 17), and the scene light reaches the
// shader once: the material colours are white, as for static objects.
TEST_F(TerrainDraw, PointLightsAndTheSceneLightAsEveryLitRenderer) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0);
  appliedSettings().renderFeatures = 0xFFFFFFFFu & ~kFeatureShadows;
  PointLight lights[2];
  lights[0].centre = Vect3f(4, 4, 1);
  lights[0].radius = 2;
  lights[1].centre = Vect3f(12, 8, 1);
  lights[1].radius = 4;
  for (PointLight& l : lights) l.colour[0] = l.colour[1] = l.colour[2] = 1;
  lights[0].colour[0] = 0.5f;
  VisibleLights().clear();
  for (PointLight& l : lights) VisibleLights().push(&l);
  const SceneLighting saved = sceneLighting();
  sceneLighting().amb = Vect3f(0.3f, 0.3f, 0.3f);
  sceneLighting().dif = Vect3f(0.8f, 0.8f, 0.8f);
  t.patch->render(0, 0);
  VisibleLights().clear();
  sceneLighting() = saved;
  EXPECT_EQ(lastDraw().vertexShader, VertexShaderOf(GetShaderVariant(kTerrainVertexRow, 0, 0, 1, 2)));
  const float expected[][4] = {
      {4, 4, 1, 1}, {12, 8, 1, 1},                  // positions (registers 20, 21)
      {0.5f, 1, 1, 0}, {1, 1, 1, 0},                // colours (32, 33)
      {1.0f / 4, 1.0f / 16, 0, 0},                  // radii (44)
      {0.3f, 0.3f, 0.3f, 1}, {0.5f, 0.5f, 0.5f, 1}  // ambient (9), diffuse - ambient (8)
  };
  const int registers[] = {20, 21, 32, 33, 44, 9, 8};
  for (size_t i = 0; i < std::size(registers); ++i) {
    SCOPED_TRACE(registers[i]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(vsRegister(registers[i])[k], expected[i][k], 1e-6f);
  }
}

int g_causticsCalls = 0;

TEST_F(TerrainDraw, CausticsNeedWaterAboveTheBottomAndEnoughInstructionSlots) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0, nullptr, 0, 5);
  appliedSettings().renderFeatures = 0xFFFFFFFFu & ~kFeatureShadows;
  WaterParams params;
  params.caustics.frameCount = 8;
  WaterQuad quad{0, 0, 16, 16, 2.0f, &params};
  VisibleWaterQuad visible{{0, 0, 16, 16}, 1, &quad};
  visibleWater().quads = &visible;
  visibleWater().count = 1;
  g_terrainCausticsHook = [](const WaterQuad&) { ++g_causticsCalls; };
  struct Case {
    const char* what;
    float level;
    int32_t slots;
    int frames;
    bool caustics;
  } cases[] = {
      {"under water, 128 slots", 2.0f, 128, 8, true},
      {"under water, 96 slots", 2.0f, 96, 8, false},
      {"bottom above the water", -1.0f, 512, 8, false},
      {"no caustics frames", 2.0f, 512, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_causticsCalls = 0;
    quad.level = c.level;
    params.caustics.frameCount = c.frames;
    g_renderDevice.caps.ps20Caps.numInstructionSlots = c.slots;
    t.patch->render(0, 0);
    EXPECT_EQ(g_causticsCalls, c.caustics ? 1 : 0);
    EXPECT_EQ(lastDraw().pixelShader, PixelShaderOf(GetShaderVariant(kTerrainPixelRow, 0, 0, 0, c.caustics ? 1 : 0, 0)));
  }
  // Without the water renderer's hook the caustics stay off.
  g_terrainCausticsHook = nullptr;
  quad.level = 2;
  params.caustics.frameCount = 8;
  t.patch->render(0, 0);
  EXPECT_EQ(lastDraw().pixelShader, PixelShaderOf(GetShaderVariant(kTerrainPixelRow, 0, 0, 0, 0, 0)));
}

TEST_F(TerrainDraw, SubmitQueuesKindOneInTheFrustumOnly) {
  TerrainScene s;
  Terrain::Tile& t = s.addTile(0, 0);
  test_support::Restore cullFrustum(g_worldCullFrustum, &g_renderView.frustum);
  RenderOps().clear();
  // Looking down from 20 above the origin.
  lookDownFrom(Vect3f(0, 0, 20));
  t.patch->bounds.box = Aabb{{-1, -1, -1}, {1, 1, 1}};
  t.patch->bounds.sphereFromBox();
  t.patch->submit();
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].kind, 1);
  EXPECT_EQ(RenderOps()[0].sortKey, 0.0f);
  t.patch->submit();
  EXPECT_EQ(RenderOps()[1].sortKey, 1.0f);
  // Outside the frustum, without the static-geometry feature, or all holes: nothing.
  t.patch->bounds.sphere.centre = Vect3f(0, 0, 500);
  t.patch->submit();
  EXPECT_EQ(RenderOps().count(), 2);
  t.patch->bounds.sphereFromBox();
  appliedSettings().renderFeatures &= ~kFeatureStaticGeometry;
  t.patch->submit();
  EXPECT_EQ(RenderOps().count(), 2);
  appliedSettings().renderFeatures = 0xFFFFFFFFu;
  t.patch->holes = 1024;
  t.patch->submit();
  EXPECT_EQ(RenderOps().count(), 2);
  // The immediate pass draws at once.
  t.patch->holes = -1;
  g_renderDevice.passFlags = kPassImmediate;
  const size_t before = drawCount();
  t.patch->submit();
  EXPECT_EQ(drawCount(), before + 1);
  EXPECT_EQ(RenderOps().count(), 2);
  RenderOps().clear();
}

TEST_F(TerrainDraw, ReleasedByDistanceLossAndUnloadThenRebuilt) {
  TerrainMaterials::table().clear();
  TerrainScene s;
  // Tiles at distances beyond their radius of 1.3 R and 1.6 R, R = 100, and one near.
  auto place = [&](int tx, float distance) -> Terrain::Tile& {
    Terrain::Tile& t = s.addTile(tx, 0, [](int r, int c) { return float(r * c) * 0.01f; });
    t.layers.push({nullptr, &TerrainMaterials::neutral(), 0});
    t.layers.push({nullptr, &TerrainMaterials::neutral(), 0});
    t.weights.assign(16384, 9);
    t.bounds.sphere.centre = Vect3f(distance + 10, 0, 0);
    t.bounds.sphere.radius = 10;
    return t;
  };
  Terrain::Tile& near = place(0, 20);
  Terrain::Tile& mid = place(1, 130);
  Terrain::Tile& far = place(2, 160);
  // The declarations and the shared buffers live as long as the render core.
  TerrainVertexDeclaration().get({0, 0, 0, 0, 0});
  ASSERT_TRUE(Terrain::Tile::Patch::defaultBuffers().ensure());
  const uint32_t withoutTiles = ref->liveResourceCount();
  for (Terrain::Tile* t : {&near, &mid, &far}) t->patch->render(0, 0);
  for (Terrain::Tile* t : {&near, &mid, &far}) {
    ASSERT_NE(t->weightTexture.texture, nullptr);
    ASSERT_NE(t->patch->vertices.buffer, nullptr);
  }
  EXPECT_EQ(lastDraw().textures[kWeightStage], far.weightTexture.texture);
  s.terrain.update();
  EXPECT_NE(near.weightTexture.texture, nullptr);
  EXPECT_NE(near.patch->vertices.buffer, nullptr);
  EXPECT_EQ(mid.weightTexture.texture, nullptr);
  EXPECT_NE(mid.patch->vertices.buffer, nullptr);
  EXPECT_EQ(far.weightTexture.texture, nullptr);
  EXPECT_EQ(far.patch->vertices.buffer, nullptr);
  // The next draw builds them again.
  far.patch->render(0, 0);
  EXPECT_NE(far.weightTexture.texture, nullptr);
  EXPECT_NE(far.patch->vertices.buffer, nullptr);
  EXPECT_EQ(lastDraw().streams[0].buffer, far.patch->vertices.buffer);

  // A device loss and reset drop the default-pool buffers; the next draw rebuilds.
  ASSERT_NO_FATAL_FAILURE(loseAndReset());
  EXPECT_EQ(near.patch->vertices.buffer, nullptr);
  EXPECT_EQ(Terrain::Tile::Patch::defaultBuffers().indices.buffer, nullptr);
  near.objectGrid[0] = 0;  // a hole, so the own index buffer is needed too
  near.patch->holes = -1;
  near.patch->render(0, 0);
  EXPECT_NE(near.patch->vertices.buffer, nullptr);
  EXPECT_NE(near.patch->indices.buffer, nullptr);
  EXPECT_EQ(lastDraw().primitiveCount, 2046u);

  // Unload: none of the terrain's buffers or textures stay on the device.
  Ray ray;
  Ray::prepare(Vect3f(8, 8, 10), ray, Vect3f(0, 0, -20));
  float hit = 1;
  EXPECT_TRUE(near.patch->intersectRay(ray, hit));
  s.terrain.releaseDeviceData();
  for (Terrain::Tile* t : {&near, &mid, &far}) {
    EXPECT_EQ(t->weightTexture.texture, nullptr);
    EXPECT_EQ(t->patch->vertices.buffer, nullptr);
    EXPECT_EQ(t->patch->indices.buffer, nullptr);
    EXPECT_EQ(t->patch->holes, -1);
    EXPECT_TRUE(t->patch->collision.empty());
  }
  // The device's own bindings of the last draw hold references until they change.
  g_device->SetStreamSource(0, nullptr, 0, 0);
  g_device->SetIndices(nullptr);
  g_device->SetTexture(kWeightStage, nullptr);
  EXPECT_EQ(ref->liveResourceCount(), withoutTiles);
}

}  // namespace
