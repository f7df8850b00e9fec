// Emitters queued and rendered on the reference device, read from the render queue, the
// distortion list and the draw log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/archive/loader.h"
#include "effects/draw/particle_vertices.h"
#include "effects/draw/emitter_drawing.h"
#include "effects/draw/tests/particle_draw_fixture.h"
#include "render/draw/render_queue.h"
#include "render/shaders/shader_table.h"

namespace particle_test {
namespace {

namespace rs = plat::gfx::rs;
namespace val = plat::gfx::val;

// A texture that has been delivered, as opposed to the bare create() that the tests use for one
// still loading.
SharedTexture* loadedTexture() {
  SharedTexture* t = SharedTexture::create();
  t->deliver();
  return t;
}

// Fills the slot just behind the last used one, wrapping with the mask, and does not check that a
// slot is free. The particle is opaque white with a size of 0.5 x 1; the returned reference lets a
// test change single values before queueing.
Particle& addParticle(Emitter& e, const Vect3f& position, bool visible = true) {
  Particle& p = e.store[static_cast<size_t>((e.head + e.count) & e.mask)];
  ++e.count;
  p.position = position;
  p.visible = visible;
  p.alive = true;
  p.scale.value = 0.5f;
  p.birthScale = 1;
  p.color.value = Color4f(1, 1, 1, 1);
  p.alpha.value = 1;
  p.birthAlpha = 1;
  p.ratio.value = 1;
  return p;
}

// Helpers to queue an emitter and find out where it went. The two list searches compare object
// addresses, so they answer for this very emitter and not for its children.
class EmitterDrawTest : public ParticleDrawTest {
 public:
  // Queues the emitter; true when it passed the culling.
  bool queue(Emitter& e) {
    bool drawn = false;
    DrawEmitter(e, drawn);
    return drawn;
  }
  bool inRenderOps(const Emitter& e) const {
    for (int i = 0; i < RenderOps().count(); ++i) {
      if (RenderOps()[i].object == &e) return true;
    }
    return false;
  }
  bool inDistortionList(const Emitter& e) const {
    for (int i = 0; i < DistortionQueue().count(); ++i) {
      if (DistortionQueue()[i].object == &e) return true;
    }
    return false;
  }
  // Resolves a variant to its shader object, so that a test can compare it with the pointer
  // recorded in a draw.
  const gfx::VertexShader* vertexShaderOf(const ShaderVariantRef& r) const {
    return static_cast<gfx::VertexShader*>(ShaderRows()[r.row].shaderOf(static_cast<uint32_t>(r.variant)));
  }
  // The bytes of the first vertex the draw read.
  std::vector<uint8_t> firstVertex(const gfx::DrawRecord& d) const {
    // The buffer starts as zeros and stays so if the lock fails, in which case the caller's byte
    // comparison fails rather than reading garbage.
    std::vector<uint8_t> out(d.streams[0].stride);
    auto* buffer = const_cast<gfx::VertexBuffer*>(d.streams[0].buffer);
    void* bytes = nullptr;
    if (buffer->Lock(d.streams[0].offset, d.streams[0].stride, &bytes, 0) == gfx::kOk) {
      std::memcpy(out.data(), bytes, out.size());
      buffer->Unlock();
    }
    return out;
  }
};

// Every row after the first changes one condition of the emitter that is in view, so a failing row
// names the test responsible. The distorting row is the odd one: it counts as drawn but goes to
// the other list.
TEST_F(EmitterDrawTest, WhatKeepsAnEmitterOutOfTheFrame) {
  struct Case {
    const char* what;
    bool textureLoaded;
    bool visible;
    bool particleVisible;
    Vect3f position;
    bool distortion;
    bool drawn, listed, distorting;
  };
  const Case cases[] = {
      {"in view", true, true, true, {0, 0, 0}, false, true, true, false},
      {"texture still loading", false, true, true, {0, 0, 0}, false, false, false, false},
      {"switched invisible", true, false, true, {0, 0, 0}, false, false, false, false},
      {"no visible particle", true, true, false, {0, 0, 0}, false, false, false, false},
      {"behind the camera", true, true, true, {0, -100, 0}, false, false, false, false},
      {"distorting", true, true, true, {0, 0, 0}, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are emptied each round because they refer to emitters by address, and this
    // round's emitter may sit where the last one did.
    RenderOps().clear();
    DistortionQueue().clear();
    EmitterData d;
    d.textureResource = c.textureLoaded ? loadedTexture() : SharedTexture::create();
    d.visible = c.visible;
    d.distortion = c.distortion;
    if (c.distortion) d.distortionTextureResource = loadedTexture();
    Emitter e(&d, nullptr, 0);
    addParticle(e, c.position, c.particleVisible);
    // A value no squared distance can have, so an untouched depth is recognisable afterwards.
    e.queueNode.depth = -1;
    EXPECT_EQ(queue(e), c.drawn);
    EXPECT_EQ(inRenderOps(e), c.listed);
    EXPECT_EQ(inDistortionList(e), c.distorting);
    // A distorting emitter gets no sort key.
    if (!c.listed) {
      // This covers the culled rows as well: depth may be written only for an emitter that enters
      // the render queue.
      EXPECT_EQ(e.queueNode.depth, -1.0f);
    }
  }
}

// The parent is switched invisible, yet both children must reach the queue. Together with the
// loading texture at the end this pins the order: texture test first, then the children, then the
// parent's own visibility.
TEST_F(EmitterDrawTest, ChildrenAreQueuedBeforeTheParentsOwnTests) {
  EmitterData d;
  d.visible = false;
  d.spawnEmitter = new EmitterData(true);
  d.impactEmitter = new EmitterData(true);
  Emitter e(&d, nullptr, 0);
  // The children come from the two data blocks set before construction, and both are dereferenced
  // next, so the test stops here if one is absent.
  ASSERT_TRUE(e.spawnChild && e.impactChild);
  addParticle(*e.spawnChild.get(), {0, 0, 0});
  addParticle(*e.impactChild.get(), {1, 0, 0});
  // True although the parent itself is not listed, since the flag also reports children that were
  // drawn.
  EXPECT_TRUE(queue(e));
  EXPECT_FALSE(inRenderOps(e));
  EXPECT_TRUE(inRenderOps(*e.spawnChild.get()));
  EXPECT_TRUE(inRenderOps(*e.impactChild.get()));
  // A texture still loading keeps the children out too.
  RenderOps().clear();
  d.textureResource = SharedTexture::create();
  EXPECT_FALSE(queue(e));
  EXPECT_EQ(RenderOps().count(), 0);
}

// The depth is a squared length, and its negative is the sort key, so a farther emitter gets a
// smaller key. A landed emitter swaps the camera distance for its height measured down from
// 100000.
TEST_F(EmitterDrawTest, SortKeyIsTheDistanceOrTheHeightBelow100000) {
  EmitterData d;
  Emitter e(&d, nullptr, 0);
  // Size 10 at height 10 makes the box reach from z = 0 upwards and to 10 along x, which the
  // bounds checks below rely on.
  addParticle(e, {0, 0, 10}).scale.value = 10;
  ASSERT_TRUE(queue(e));
  EXPECT_FLOAT_EQ(e.queueNode.depth, 50.0f * 50.0f + 10.0f * 10.0f);  // the camera at (0, -50, 0)
  ASSERT_TRUE(inRenderOps(e));
  EXPECT_EQ(RenderOps()[0].sortKey, -e.queueNode.depth);
  // The box around the particle, in the emitter's frame.
  EXPECT_EQ(e.boundsMin.z, 0.0f);
  EXPECT_EQ(e.boundsMax.x, 10.0f);
  // On screen around the middle of the viewport.
  const Rect16 r = e.queueNode.screenRect;
  // Only x is compared with the middle of the screen. The box begins at the camera's height and
  // extends upwards, so it is not centred vertically.
  const int16_t w = static_cast<int16_t>(g_renderDevice.viewportWidth);
  EXPECT_LT(r.x0, w / 2);
  EXPECT_GT(r.x1, w / 2);
  EXPECT_LT(r.x0, r.x1);
  EXPECT_LT(r.y0, r.y1);

  d.landed = true;
  ASSERT_TRUE(queue(e));
  // The 10 is the particle's height. The depth becomes 99990 squared, against 2600 before, and a
  // landed emitter lying higher would get a smaller depth than a lower one.
  const float below = 100000.0f - 10.0f;
  EXPECT_EQ(e.queueNode.depth, below * below);
}

// Renders the same emitter twice, first still and then rotating, and checks the stride, variant
// and declaration that follow from its data. Four texture frames add one float per vertex, so the
// first stride is 32 + 4 = 36.
TEST_F(EmitterDrawTest, QuadsRenderWithTheirStatesShadersAndFrameConstants) {
  EmitterData d;
  d.spriteType = EmitterData::QUAD;
  d.textureFrames = 4;
  d.textureResource = loadedTexture();
  Emitter e(&d, nullptr, 0);
  addParticle(e, {0, 0, 0});
  ASSERT_TRUE(queue(e));
  e.render(0, 0);
  ASSERT_EQ(frame().draws.size(), 1u);
  const gfx::DrawRecord& draw = frame().draws[0];
  EXPECT_EQ(draw.kind, gfx::DrawKind::IndexedPrimitive);
  EXPECT_EQ(draw.numVertices, 4u);
  // A single key 0 on angle and rotation: not rotating, so no slot-2 block.
  EXPECT_EQ(draw.streams[0].stride, 36u);
  EXPECT_EQ(draw.vertexShader, vertexShaderOf(GetShaderVariant(kQuadVertexRow, 0, 0, 1, 0, 0)));
  EXPECT_EQ(draw.declaration, QuadVertexDeclarations().get(QuadLayout{0, false, true, false}.blocks()));
  const gfx::FrameLog& log = frame();
  EXPECT_EQ(log.renderState(draw, rs::CullMode), val::CullNone);
  EXPECT_EQ(log.renderState(draw, rs::ZEnable), 1u);
  // Depth is tested but not written, so solid geometry hides the quads while blended quads do not
  // cut holes into each other.
  EXPECT_EQ(log.renderState(draw, rs::ZWriteEnable), 0u);
  EXPECT_EQ(log.renderState(draw, rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(log.renderState(draw, rs::SrcBlend), val::BlendSrcAlpha);
  EXPECT_EQ(log.renderState(draw, rs::DestBlend), val::BlendInvSrcAlpha);
  EXPECT_EQ(log.renderState(draw, rs::PointSpriteEnable), 0u);
  float v[4];
  // The array v is reused for each register, so a failed read has to end the test before old
  // values are compared.
  ASSERT_TRUE(registerAt(draw, gfx::ConstFile::VertexF, kConstFrameScale, v));
  for (float x : v) EXPECT_EQ(x, 0.0625f);
  ASSERT_TRUE(registerAt(draw, gfx::ConstFile::PixelF, kConstFrames, v));
  EXPECT_EQ(v[0], 0.25f);
  EXPECT_EQ(v[1], 4.000001f);
  EXPECT_EQ(v[2], 0.0f);
  // FLAT quads get the camera's x and y axes; the camera looks along +y, so its x axis
  // is the world's x.
  ASSERT_TRUE(registerAt(draw, gfx::ConstFile::VertexF, kConstQuadAxisX, v));
  EXPECT_NEAR(v[0], 1.0f, 1e-5f);
  // The frame x view-projection rows, here the view-projection itself.
  ASSERT_TRUE(registerAt(draw, gfx::ConstFile::VertexF, kConstParticleTransform + 1, v));
  EXPECT_EQ(v[1], g_renderView.viewProjection.m[1][1]);

  // With a second angle key the quads rotate: one more float and the rotating variants.
  d.angle.keys.push_back({1, 90});
  e.render(0, 0);
  // The frame log keeps the earlier draw, so the new one is at index 1.
  ASSERT_EQ(frame().draws.size(), 2u);
  EXPECT_EQ(frame().draws[1].streams[0].stride, 40u);
  EXPECT_EQ(frame().draws[1].vertexShader, vertexShaderOf(GetShaderVariant(kQuadVertexRow, 0, 1, 1, 0, 0)));
}

// The fade is 0.5 of 2, a factor of 0.25, and must arrive in the alpha byte of the vertex: 0.25 x
// 255 = 63.75, cut to 63. The green of 0.5 becomes 127 in the same way.
TEST_F(EmitterDrawTest, PointSpritesBlendAddedWithTheFadeInTheirColour) {
  EmitterData d;
  d.blendType = EmitterData::BLEND_ADD;
  d.fadeTime = 2;
  Emitter e(&d, nullptr, 0);
  e.fadeRemaining = 0.5f;
  Particle& p = addParticle(e, {0, 0, 0});
  p.color.value = Color4f(1, 0.5f, 0, 1);
  ASSERT_TRUE(queue(e));
  e.render(0, 0);
  ASSERT_EQ(frame().draws.size(), 1u);
  const gfx::DrawRecord& draw = frame().draws[0];
  EXPECT_EQ(draw.type, gfx::prim::PointList);
  EXPECT_EQ(draw.streams[0].stride, 20u);
  EXPECT_EQ(frame().renderState(draw, rs::PointSpriteEnable), 1u);
  EXPECT_EQ(frame().renderState(draw, rs::DestBlend), val::BlendOne);
  float v[4];
  ASSERT_TRUE(registerAt(draw, gfx::ConstFile::VertexF, kConstPointScale, v));
  EXPECT_EQ(v[2], static_cast<float>(g_renderDevice.viewportHeight) * g_renderView.projection.m[1][1]);
  const std::vector<uint8_t> vertex = firstVertex(draw);
  ASSERT_EQ(vertex.size(), 20u);
  const uint8_t colour[4] = {0, 127, 255, 63};  // blue, green, red, alpha x F = 0.25
  // The colour follows 12 bytes of position and 4 of size, hence byte 16.
  EXPECT_EQ(std::memcmp(vertex.data() + 16, colour, 4), 0);
}

TEST_F(EmitterDrawTest, RibbonsAndDistortion) {
  EmitterData d;
  d.spriteType = EmitterData::RIBBON;
  Emitter e(&d, nullptr, 0);
  addParticle(e, {0, 0, 0});
  // A lone point passes the culling; it is the ribbon writer's minimum that leaves the draw out.
  ASSERT_TRUE(queue(e));
  e.render(0, 0);
  EXPECT_TRUE(frame().draws.empty());  // one point makes no ribbon
  addParticle(e, {1, 0, 0});
  e.render(0, 0);
  ASSERT_EQ(frame().draws.size(), 1u);
  EXPECT_EQ(frame().draws[0].type, gfx::prim::TriangleStrip);
  // Two points give four strip vertices, and a strip has two triangles fewer than vertices.
  EXPECT_EQ(frame().draws[0].primitiveCount, 2u);

  // A distorting quad samples the scene copy through linear samplers 1 and 2.
  EmitterData q;
  q.spriteType = EmitterData::QUAD;
  q.distortion = true;
  q.distortionTextureResource = loadedTexture();
  Emitter dq(&q, nullptr, 0);
  addParticle(dq, {0, 0, 0});
  ASSERT_TRUE(queue(dq));
  ASSERT_TRUE(inDistortionList(dq));
  dq.render(0, 0);
  ASSERT_EQ(frame().draws.size(), 2u);
  const gfx::DrawRecord& draw = frame().draws[1];
  // The base of 32 plus two distortion floats; this quad has neither frames nor rotation.
  EXPECT_EQ(draw.streams[0].stride, 40u);
  for (uint32_t s = 1; s <= 2; ++s) {
    EXPECT_EQ(frame().samplerState(draw, s, gfx::samp::MinFilter), gfx::filter::Linear);
    EXPECT_EQ(frame().samplerState(draw, s, gfx::samp::MipFilter), gfx::filter::None);
  }
  float v[4];
  // Only the presence of the constant on the pixel side is checked, not its values.
  EXPECT_TRUE(registerAt(draw, gfx::ConstFile::PixelF, kConstParticleTransform, v));
}

}  // namespace
}  // namespace particle_test
