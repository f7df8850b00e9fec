// Roads and decals drawn on the reference device, read from its draw log: their shader
// options, mapping and level constants, blend and sampler states, and the wait for their
// textures, which the loader thread delivers from files written into data/.
#include <gtest/gtest.h>

#include <string>

#include "app/config/applied_settings.h"
#include "platform/fs.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/loader_fixture.h"
#include "render/tests/texture_fixture.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/features/decal_geometry.h"
#include "world/features/surface_features.h"
#include "world/scene/world_render.h"
#include "world/terrain/tests/terrain_device_fixture.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace {

using namespace plat::gfx;
using terrain_test::TerrainScene;
using terrain_test::PixelShaderOf;
using terrain_test::VertexShaderOf;


// Each test gets a fresh device, a started archive file system and a view from above. The road and
// decal helpers only fetch textures by name, and the loader thread delivers them later, so a test
// writes its files and calls DrainLoader before it expects a textured draw. Results are read back
// from the reference device's log of the current frame.
class SurfaceDraw : public terrain_test::TerrainDeviceTest {
 public:
  static void SetUpTestSuite() { render_test::WriteTestArchiveSet(); }
  void SetUp() override {
    TerrainDeviceTest::SetUp();
    plat::createDirectories("data");
    ASSERT_TRUE(StartArchiveFS());
    lookDownFrom(Vect3f(4, 4, 20));
  }
  void TearDown() override {
    // The loader is drained first so that no load is still under way when the file system shuts
    // down. Several tests reuse names such as "road", so clearing the shared cache makes the next
    // test fetch its own textures.
    render_test::DrainLoader();
    ShutdownArchiveFS();
    GetSharedTextureCache().clear();
    g_renderDevice.passFlags = 0;
    TerrainDeviceTest::TearDown();
  }
  // A road of one segment: a triangle over (0, 0) .. (2, 2), its textures as named.
  Road& road(TerrainScene& s, const char* texture, const char* detail = "") {
    auto* r = new Road(&s.world);
    r->textureName = texture;
    r->detailTextureName = detail;
    r->fetchTextures();
    auto* segment = new Road::Segment(*r);
    // Six floats per vertex, the position first, so 18 floats make three vertices of 24 bytes. The
    // mapping test expects that stride and vertex count in the draw log.
    segment->vertices = {0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0};
    segment->indices = {0, 1, 2};
    segment->box = Aabb{{0, 0, 0}, {2, 2, 0}};
    segment->bounds.box = segment->box;
    segment->bounds.sphereFromBox();
    r->segments.push(segment);
    s.terrain.roads.push(r);
    return *r;
  }
  // A decal over cell (2, 2) of a tile at (0, 0).
  Decal& decal(TerrainScene& s, const char* texture) {
    auto* d = new Decal(&s.world);
    // The corners run counter-clockwise seen from above, as x, y pairs.
    const float corners[8] = {1.1f, 1.1f, 1.4f, 1.1f, 1.4f, 1.4f, 1.1f, 1.4f};
    std::copy(corners, corners + 8, d->corners);
    // The widest box floats can hold, so the decal is not taken for an empty one. The submission
    // test swaps the two extremes to get that case.
    d->box = Aabb{{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}, {3.4028235e38f, 3.4028235e38f, 3.4028235e38f}};
    d->textureName = texture;
    d->fetchTexture();
    s.terrain.decals.push(d);
    s.world.rebuildTree();
    return *d;
  }
  // The file name carries the suffix that the fetch adds: a road or decal naming "road" looks for
  // "road_dxt5.dds". A failed ASSERT here leaves only this helper, and the calling test runs on.
  static void writeTexture(const std::string& file) {
    const render_test::Bytes bytes = render_test::writeDds({4, 4, 1, fmt::DXT5});
    ASSERT_TRUE(plat::writeWholeFile("data/" + file, bytes.data(), bytes.size()));
  }
  size_t drawCount() const { return ref->currentFrame().draws.size(); }
  // Needs at least one draw in the current frame.
  const DrawRecord& lastDraw() const { return ref->currentFrame().draws.back(); }
  static const float* vs(int reg) { return VSConstF().deviceCopy[reg]; }
  static const float* ps(int reg) { return PSConstF().deviceCopy[reg]; }
};

TEST_F(SurfaceDraw, RoadMappingFollowsRepeatScalesAndDistance) {
  TerrainScene s;
  s.addTile(0, 0);
  writeTexture("road_dxt5.dds");
  Road& r = road(s, "road");
  render_test::DrainLoader();
  Road::Segment& segment = *r.segments[0];
  ASSERT_TRUE(r.texture->loaded());
  // The wanted register is (repeat / length, -distance * repeat / length, -repeat / width, (repeat
  // * distance + offset) / width). In the first case that is 10 / 5 = 2, -3 * 2 = -6, -10 / 2 = -5
  // and (30 + 0.5) / 2 = 15.25. The last case shows that a negative width also counts as 0.01: -4
  // / 0.01 = -400 and 1 / 0.01 = 100.
  struct Case {
    float repeat, length, width, distance, offset;
    float want[4];
  } cases[] = {
      {10, 5, 2, 3, 0.5f, {2, -6, -5, 15.25f}},
      {10, 0, 0, 1, 0, {1000, -1000, -1000, 1000}},  // scales of 0 count as 0.01
      {4, 2, -3, 0, 1, {2, 0, -400, 100}},
  };
  for (const Case& c : cases) {
    r.repeat = c.repeat;
    r.lengthScale = c.length;
    r.widthScale = c.width;
    segment.distance = c.distance;
    r.mappingOffset = c.offset;
    segment.render(0, 0);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(vs(0)[k], c.want[k]) << c.repeat << " " << k;
  }
  // The level offset of the tile raises the road: register 1.
  s.world.heightLevels.push(HeightLevel{});
  s.world.heightLevels[0].offset = 0.75f;
  // The map holds an index into heightLevels, so 0 names the level pushed just above. The
  // segment's triangle lies on this tile.
  s.world.heightLevelMap[Terrain::tileIndexAt(0, 0)] = 0;
  segment.render(0, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(vs(1)[k], 0.75f);

  const DrawRecord& d = lastDraw();
  EXPECT_EQ(d.primitiveCount, 1u);
  EXPECT_EQ(d.numVertices, 3u);
  EXPECT_EQ(d.streams[0].buffer, segment.vertexBuffer.buffer);
  EXPECT_EQ(d.streams[0].stride, 24u);
  EXPECT_EQ(d.indices, segment.indexBuffer.buffer);
  EXPECT_EQ(d.declaration, SurfaceVertexDeclaration().get({0, 0, 0, 0, 0}));
  const FrameLog& log = ref->currentFrame();
  EXPECT_EQ(log.renderState(d, rs::ZWriteEnable), 0u);
  EXPECT_EQ(log.renderState(d, rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(log.renderState(d, rs::SeparateAlphaBlendEnable), 1u);
  // A source factor of zero and a destination factor of one leave the target's alpha as it was,
  // while the colour is blended.
  EXPECT_EQ(log.renderState(d, rs::SrcBlendAlpha), val::BlendZero);
  EXPECT_EQ(log.renderState(d, rs::DestBlendAlpha), val::BlendOne);
  // The texture repeats along U only. Across V it ends at the border instead of starting again.
  EXPECT_EQ(log.samplerState(d, 0, samp::AddressU), val::AddressWrap);
  EXPECT_EQ(log.samplerState(d, 0, samp::AddressV), val::AddressBorder);
}

TEST_F(SurfaceDraw, RoadShaderOptionsFollowShadowsAndTheDetailLayer) {
  TerrainScene s;
  s.addTile(0, 0);
  writeTexture("road_dxt5.dds");
  // The detail layer is looked up under another suffix than the base texture, "_gray.png", so it
  // needs a PNG file.
  const render_test::Bytes grain = render_test::pngOf(render_test::patternBitmap(4, 4, 1));
  ASSERT_TRUE(plat::writeWholeFile("data/grain_gray.png", grain.data(), grain.size()));
  Road& plain = road(s, "road");
  Road& detailed = road(s, "road", "grain");
  render_test::DrainLoader();
  ASSERT_NE(plain.texture->texture, nullptr);
  struct Case {
    const char* what;
    Road* road;
    uint32_t features;
    bool self;
    float detail[4];
    // The shadow mode has three values: 0 with shadows off, 1 with self-shadowing and -1 for
    // shadows without it. The vertex shader only tells shadows on from off. The detail layer needs
    // both its texture and a noticeable value among the first three components: 0.0005 counts as
    // nothing, 0.5 turns it on, and the fourth component alone does not.
    int vsShadows, shadowMode, detailOn;
  } cases[] = {
      {"shadows off", &plain, 0xFFFFFFFFu & ~kFeatureShadows, true, {0, 0, 0, 10}, 0, 0, 0},
      {"self-shadowing", &plain, 0xFFFFFFFFu, true, {0, 0, 0, 10}, 1, 1, 0},
      {"shadows without self-shadowing", &plain, 0xFFFFFFFFu, false, {0, 0, 0, 10}, 1, -1, 0},
      {"detail (0, 0, 0, x) unused", &detailed, 0xFFFFFFFFu, true, {0, 0.0005f, 0, 4}, 1, 1, 0},
      {"detail used", &detailed, 0xFFFFFFFFu, true, {0.5f, 0, 0, 4}, 1, 1, 1},
      {"no detail texture", &plain, 0xFFFFFFFFu, true, {0.5f, 0, 0, 4}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    appliedSettings().renderFeatures = c.features;
    appliedSettings().selfShadowing = c.self;
    std::copy(c.detail, c.detail + 4, c.road->detail);
    c.road->segments[0]->render(0, 0);
    const DrawRecord& d = lastDraw();
    EXPECT_EQ(d.vertexShader, VertexShaderOf(GetShaderVariant(kRoadVertexRow, c.vsShadows, c.detailOn, 0)));
    EXPECT_EQ(d.pixelShader, PixelShaderOf(GetShaderVariant(kRoadPixelRow, c.shadowMode, c.detailOn)));
    // Both roads name "road" and share one cached texture, so the plain road's texture is the
    // right one for the detailed road too.
    EXPECT_EQ(d.textures[0], plain.texture->texture);
    if (c.detailOn) {
      EXPECT_EQ(d.textures[1], c.road->detailTexture->texture);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(ps(1)[k], c.detail[k]);
      EXPECT_EQ(ref->currentFrame().samplerState(d, 1, samp::AddressV), val::AddressBorder);
    }
  }
}

TEST_F(SurfaceDraw, RoadsAndDecalsWaitForTheirTextures) {
  TerrainScene s;
  s.addTile(0, 0);
  // No file: the loader never delivers these textures, and nothing is drawn.
  Road& r = road(s, "pending");
  Decal& d = decal(s, "pending");
  // Draining returns although the file is missing, so the textures are unloaded here for good and
  // not merely late.
  render_test::DrainLoader();
  ASSERT_FALSE(r.texture->loaded());
  const size_t before = drawCount();
  r.segments[0]->render(0, 0);
  d.render(0, 0);
  EXPECT_EQ(drawCount(), before);
  // Once a delivered texture takes their place, both draw with it.
  writeTexture("stripe_dxt5.dds");
  r.textureName = "stripe";
  // A changed name has no effect on the texture held until it is fetched again, and the new one
  // needs another drain to arrive.
  r.fetchTextures();
  d.textureName = "stripe";
  d.fetchTexture();
  render_test::DrainLoader();
  ASSERT_NE(r.texture->texture, nullptr);
  r.segments[0]->render(0, 0);
  EXPECT_EQ(lastDraw().textures[0], r.texture->texture);
  d.render(0, 0);
  EXPECT_EQ(lastDraw().textures[0], d.texture->texture);
  EXPECT_EQ(drawCount(), before + 2);
}

TEST_F(SurfaceDraw, DecalStatesForAlphaAndAdditiveBlending) {
  TerrainScene s;
  s.addTile(0, 0);
  writeTexture("decal_dxt5.dds");
  Decal& d = decal(s, "decal");
  render_test::DrainLoader();
  d.alpha = 0.25f;
  // The fog must not be black here, or the additive decal's zero could not be told from the
  // ordinary fog colour checked below.
  sceneLighting().fogColour = Vect3f(0.5f, 0.5f, 0.5f);
  for (bool additive : {false, true}) {
    SCOPED_TRACE(additive);
    d.additive = additive;
    d.render(0, 0);
    const DrawRecord& dr = lastDraw();
    const FrameLog& log = ref->currentFrame();
    EXPECT_EQ(dr.primitiveCount, 2u);
    EXPECT_EQ(dr.numVertices, 4u);
    EXPECT_EQ(dr.streams[0].stride, 24u);
    EXPECT_EQ(dr.declaration, SurfaceVertexDeclaration().get({0, 0, 0, 0, 0}));
    EXPECT_EQ(dr.vertexShader, VertexShaderOf(GetShaderVariant(kDecalVertexRow, 1, 0)));
    EXPECT_EQ(dr.pixelShader, PixelShaderOf(GetShaderVariant(kDecalPixelRow, 1)));
    EXPECT_EQ(log.renderState(dr, rs::ZWriteEnable), 0u);
    EXPECT_EQ(log.renderState(dr, rs::AlphaBlendEnable), 1u);
    if (additive) {
      EXPECT_EQ(log.renderState(dr, rs::DestBlend), val::BlendOne);
    } else {
      EXPECT_NE(log.renderState(dr, rs::DestBlend), val::BlendOne);
    }
    EXPECT_EQ(log.samplerState(dr, 0, samp::AddressU), val::AddressBorder);
    EXPECT_EQ(log.samplerState(dr, 0, samp::AddressV), val::AddressBorder);
    // Border colour 0 is transparent black, which is what the sampler returns outside the decal's
    // texture.
    EXPECT_EQ(log.samplerState(dr, 0, samp::BorderColor), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ps(0)[k], 0.25f);
    // Fog brightens no additive decal.
    EXPECT_EQ(ps(5)[0], additive ? 0.0f : 0.5f);
  }
  // The lighting is shared state that outlives this scene, so the fog goes back to black.
  sceneLighting().fogColour = Vect3f(0, 0, 0);
}

TEST_F(SurfaceDraw, SubmissionByClassFeatureShadowPassAndEmptyBox) {
  TerrainScene s;
  s.addTile(0, 0);
  Road& r = road(s, "road");
  Decal& d = decal(s, "decal");
  Array<RenderOp>& ops = RenderOps();
  // The list is shared, so it is emptied first to make entries 0 and 1 this test's own.
  ops.clear();
  // No texture file was written, yet both are queued: submitting does not wait for textures, only
  // rendering does.
  r.segments[0]->submit();
  d.submit();
  ASSERT_EQ(ops.count(), 2);
  EXPECT_EQ(ops[0].kind, 2);
  EXPECT_EQ(ops[0].sortKey, 1.0f);
  EXPECT_EQ(ops[1].kind, 3);
  EXPECT_EQ(ops[1].sortKey, 2.0f);
  EXPECT_EQ(ops[1].object, static_cast<RenderObject*>(&d));
  g_renderDevice.passFlags = kPassUnlit | kPassShadowMap;
  r.segments[0]->submit();
  d.submit();
  // Each condition is undone before the next is tried, so that every refusal has a single cause.
  g_renderDevice.passFlags = 0;
  appliedSettings().renderFeatures &= ~kFeatureStaticGeometry;
  r.segments[0]->submit();
  d.submit();
  appliedSettings().renderFeatures |= kFeatureStaticGeometry;
  d.box = Aabb{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
  d.submit();
  // One check covers all five refused submissions, since any of them would have raised the count
  // above 2.
  EXPECT_EQ(ops.count(), 2);
  // The queued entries point at objects of this scene, so they are dropped before it goes away.
  ops.clear();
}

}  // namespace
