// The particle vertex stream on the reference device: batch sizes, lock flags, the
// strip that goes on across batches, dropped batches and the glow's second draw.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/draw/particle_vertices.h"
#include "effects/draw/tests/particle_draw_fixture.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"

namespace particle_test {
namespace {

using render_test::BufferLock;

// The helpers here start a batch and write vertices but do not end it, so a test can look at the
// staged offsets, or add a device loss, before it calls stream().end().
class VertexStreamTest : public ParticleDrawTest {
 public:
  VertexStream& stream() { return GetVertexStream(); }

  void points(int32_t n) {
    const PointLayout layout;
    stream().begin(PointVertexDeclarations().get(layout.blocks()), VertexStream::kPointList, layout.stride());
    for (int32_t i = 0; i < n; ++i) {
      PointVertex v;
      v.position = Vect3f{static_cast<float>(i), 0, 0};
      WritePointVertex(stream(), layout, v);
    }
  }
  // One call of WriteQuadVertices adds the four corners of a quad, so n quads stage 4n vertices of
  // 32 bytes with the default layout.
  void quads(int32_t n) {
    const QuadLayout layout;
    stream().begin(QuadVertexDeclarations().get(layout.blocks()), VertexStream::kQuads, layout.stride());
    for (int32_t i = 0; i < n; ++i) {
      QuadVertex v;
      v.position = Vect3f{static_cast<float>(i), 0, 0};
      WriteQuadVertices(stream(), layout, v);
    }
  }
  const std::vector<gfx::DrawRecord>& draws() const { return frame().draws; }
};

// The block choices read as digits of one number, the last slot counting fastest. For quads the
// digits weigh 8, 4, 2 and 1, so orientation 2 with rotation gives 2 * 8 + 4 = 20. The stride is
// the sum of the chosen blocks: 32 + 8 + 4 = 44 for that case.
TEST_F(VertexStreamTest, DeclarationSetsHoldEveryCombinationWithItsStride) {
  EXPECT_EQ(PointVertexDeclarations().combinations(), 2);
  EXPECT_EQ(QuadVertexDeclarations().combinations(), 32);
  EXPECT_EQ(RibbonVertexDeclarations().combinations(), 4);
  struct Case {
    MultiVertexDeclaration* set;
    std::array<int32_t, 5> blocks;
    int32_t index;
    uint32_t stride;
  };
  const Case cases[] = {
      {&PointVertexDeclarations(), PointLayout{false}.blocks(), 0, 20},
      {&PointVertexDeclarations(), PointLayout{true}.blocks(), 1, 24},
      {&QuadVertexDeclarations(), QuadLayout{0, false, false, false}.blocks(), 0, 32},
      {&QuadVertexDeclarations(), QuadLayout{1, false, false, false}.blocks(), 8, 44},
      {&QuadVertexDeclarations(), QuadLayout{2, true, false, false}.blocks(), 20, 44},
      {&QuadVertexDeclarations(), QuadLayout{3, true, true, true}.blocks(), 31, 64},
      {&QuadVertexDeclarations(), QuadLayout{0, false, true, true}.blocks(), 3, 44},
      {&RibbonVertexDeclarations(), RibbonLayout{true, false}.blocks(), 2, 36},
      {&RibbonVertexDeclarations(), RibbonLayout{true, true}.blocks(), 3, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.set->index(c.blocks), c.index);
    EXPECT_EQ(c.set->stride(c.blocks), c.stride);
    EXPECT_NE(c.set->get(c.blocks), nullptr);
  }
  // The layouts' own strides agree with the sets'.
  for (int32_t block = 0; block < 4; ++block) {
    // The three bits stand for rotation, frames and distortion; with four orientations this walks
    // through the 32 quad layouts.
    for (int32_t bits = 0; bits < 8; ++bits) {
      const QuadLayout q{block, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      EXPECT_EQ(static_cast<uint32_t>(q.stride()), QuadVertexDeclarations().stride(q.blocks()));
    }
  }
  // Every element in stream 0 at running offsets: the ribbon with frames and distortion.
  const std::vector<gfx::VertexElement> e = RibbonVertexDeclarations().elements(RibbonLayout{true, true}.blocks());
  // Each offset is the previous one plus the previous element's size: 12 bytes of position, 4 of
  // colour, 16 of texture coordinates, 4 for the frame, then 12, 12 and 8 for distortion, 68 in
  // total.
  const uint16_t offsets[] = {0, 12, 16, 32, 36, 48, 60};
  const uint8_t usageIndices[] = {0, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(e.size(), 7u);
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].stream, 0);
    EXPECT_EQ(e[i].offset, offsets[i]);
    EXPECT_EQ(e[i].usageIndex, usageIndices[i]);
  }
}

// At 32 bytes a vertex, 1024 quads take 131072 bytes, half of the buffer. It is therefore the
// vertex limit that splits the batch here and not the size, and the last quad is left for end() to
// draw.
TEST_F(VertexStreamTest, QuadsAreDrawnInBatchesOf1024OverTheStaticIndices) {
  quads(1025);
  stream().end();
  ASSERT_EQ(draws().size(), 2u);
  EXPECT_EQ(draws()[0].kind, gfx::DrawKind::IndexedPrimitive);
  EXPECT_EQ(draws()[0].numVertices, 4096u);
  EXPECT_EQ(draws()[0].primitiveCount, 2048u);
  EXPECT_EQ(draws()[1].numVertices, 4u);
  EXPECT_EQ(draws()[1].primitiveCount, 2u);
  EXPECT_EQ(draws()[1].streams[0].stride, 32u);
  EXPECT_NE(draws()[0].indices, nullptr);
  EXPECT_EQ(stream().mode, VertexStream::kIdle);
  // The full batch switched buffers, so both locks start at 0 and discard.
  ASSERT_EQ(device->bufferLocks.size(), 2u);
  for (const BufferLock& l : device->bufferLocks) {
    EXPECT_EQ(l.offset, 0u);
    EXPECT_EQ(l.flags, gfx::lock::Discard | gfx::lock::NoSysLock);
  }
  // The first lock covers the whole full batch, so the upload is made once per batch and not once
  // per quad.
  EXPECT_EQ(device->bufferLocks[0].size, 4096u * 32);
  EXPECT_EQ(draws()[0].streams[0].buffer != draws()[1].streams[0].buffer, true);

  // The index buffer holds k, k+1, k+2, k+1, k+3, k+2 per quad.
  uint16_t expected[12];
  FillQuadIndices(expected, 2);
  const uint16_t table[12] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
  EXPECT_EQ(std::memcmp(expected, table, sizeof table), 0);
}

TEST_F(VertexStreamTest, PointsFlushWhenTheNextWouldNotFitAndLaterBatchesAppend) {
  points(13107);  // 13107 x 20 = 262140 bytes: the next would pass 0x40000
  // No end() has been called yet: the last vertexDone drew the batch itself and moved the write
  // offset back to 0.
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].type, gfx::prim::PointList);
  EXPECT_EQ(draws()[0].primitiveCount, 13107u);
  EXPECT_EQ(stream().writeOffset, 0);
  points(1);
  stream().end();
  // A second emitter appends to the same buffer without overwriting.
  points(2);
  stream().end();
  ASSERT_EQ(draws().size(), 3u);
  EXPECT_EQ(draws()[1].primitiveCount, 1u);
  EXPECT_EQ(draws()[2].primitiveCount, 2u);
  // The single point before it took bytes 0 to 19 of the same buffer, so this batch of two starts
  // at 20 and locks 40 bytes.
  EXPECT_EQ(draws()[2].streams[0].offset, 20u);
  const std::vector<BufferLock>& locks = device->bufferLocks;
  ASSERT_EQ(locks.size(), 3u);
  // The full batch switched buffers, so the lone point opens the second buffer at offset 0 and may
  // discard its old contents. The batch after it must not, because the point drawn just before
  // still lies there.
  EXPECT_EQ(locks[1].flags, gfx::lock::Discard | gfx::lock::NoSysLock);
  EXPECT_EQ(locks[2].offset, 20u);
  EXPECT_EQ(locks[2].size, 40u);
  EXPECT_EQ(locks[2].flags, gfx::lock::NoOverwrite | gfx::lock::NoSysLock);
}

// With 32-byte vertices exactly 8192 fit into 0x40000 bytes. The first batch gives 8192 - 2 = 8190
// triangles; the second holds 2 + 4 = 6 vertices and gives 4, so no triangle is lost at the seam.
TEST_F(VertexStreamTest, AStripGoesOnFromItsLastTwoVertices) {
  const RibbonLayout layout;
  ASSERT_EQ(layout.stride(), 32);
  stream().begin(RibbonVertexDeclarations().get(layout.blocks()), VertexStream::kStrip, layout.stride());
  const int32_t total = 8192 + 4;  // 8192 fill the buffer
  for (int32_t i = 0; i < total; ++i) {
    stream().put(Vect3f{static_cast<float>(i), 0, 0});
    stream().put(uint32_t{0});
    const float tex[4] = {0, 0, 0, 0};
    stream().put(tex);
    stream().vertexDone();
  }
  stream().end();
  ASSERT_EQ(draws().size(), 2u);
  EXPECT_EQ(draws()[0].type, gfx::prim::TriangleStrip);
  EXPECT_EQ(draws()[0].primitiveCount, 8190u);
  EXPECT_EQ(draws()[1].primitiveCount, 4u);  // two carried over and four new vertices
  EXPECT_EQ(draws()[1].streams[0].offset, 0u);
  // What reached the second buffer starts with vertices 8190 and 8191.
  gfx::VertexBuffer* second = stream().buffers[1].buffer;
  ASSERT_NE(second, nullptr);
  void* bytes = nullptr;
  ASSERT_EQ(second->Lock(0, 64, &bytes, 0), gfx::kOk);
  // The x coordinate is the first float of a vertex and was set to the vertex number, so the
  // floats at bytes 0 and 32 tell which two vertices were carried over.
  float x[2];
  std::memcpy(&x[0], static_cast<uint8_t*>(bytes), 4);
  std::memcpy(&x[1], static_cast<uint8_t*>(bytes) + 32, 4);
  second->Unlock();
  EXPECT_EQ(x[0], 8190.0f);
  EXPECT_EQ(x[1], 8191.0f);
}

// Each case lets one device call fail, expects that batch to vanish without a draw, and then
// expects an equal batch to draw once the device works again.
TEST_F(VertexStreamTest, ABatchWhoseBufferFailsIsDroppedAndTheNextOneDraws) {
  struct Case {
    const char* what;
    bool quadBatch;
    uint32_t failCreations;
    uint32_t failLocks;
  };
  const Case cases[] = {
      {"vertex buffer creation", false, 1, 0},
      {"vertex buffer lock", false, 0, 1},
      {"index buffer creation", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StaticObjectBase::resetAll();  // a new stream without buffers
    const size_t before = draws().size();
    // A quad batch asks for its index buffer in begin, before flush asks for the vertex buffers,
    // so a single failing creation hits the index buffer there and the first vertex buffer in the
    // point case.
    device->failCreations = c.failCreations;
    device->failLocks = c.failLocks;
    c.quadBatch ? quads(1) : points(1);
    stream().end();
    EXPECT_EQ(draws().size(), before);
    // A dropped batch counts as consumed. If its bytes stayed pending, the next batch would draw
    // them together with its own vertices.
    EXPECT_EQ(stream().writeOffset, stream().flushed);
    c.quadBatch ? quads(1) : points(1);
    stream().end();
    EXPECT_EQ(draws().size(), before + 1);
    EXPECT_NE(stream().buffers[stream().currentBuffer].buffer, nullptr);
    if (c.quadBatch) {
      EXPECT_NE(stream().indices.buffer, nullptr);
    }
  }
}

TEST_F(VertexStreamTest, ADeviceLossEmptiesTheStreamAndTheBuffersComeBack) {
  points(3);
  // Three points of 20 bytes are staged and nothing has been flushed, so the loss strikes in the
  // middle of an open batch.
  EXPECT_EQ(stream().writeOffset, 60);
  DeviceLostNotifier::notifyLost();
  EXPECT_EQ(stream().writeOffset, 0);
  EXPECT_EQ(stream().flushed, 0);
  EXPECT_EQ(stream().buffers[0].buffer, nullptr);
  DeviceLostNotifier::notifyReset();
  stream().end();  // nothing left to draw
  EXPECT_TRUE(draws().empty());
  const uint32_t created = device->calls.createVertexBuffer;
  points(2);
  stream().end();
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].primitiveCount, 2u);
  // One flush makes both missing vertex buffers, although this batch uses just one of them.
  EXPECT_EQ(device->calls.createVertexBuffer, created + 2);
}

// The first draw goes to the main target with colour scale 1, the second to the glow target with
// the glow power divided by the glower's intensity. Afterwards the target and the blend state must
// be what they were.
TEST_F(VertexStreamTest, AGlowingBatchIsDrawnAgainIntoTheGlowTarget) {
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
  FlushStateRequests();
  gfx::Surface* main = g_renderDevice.boundRenderTargets[0];
  stream().glowPower = 3;
  stream().boundsMin = Vect3f{-1, -1, -1};
  stream().boundsMax = Vect3f{1, 1, 1};
  stream().frameMatrix.setUniform(1);
  points(1);
  stream().end();
  ASSERT_EQ(draws().size(), 2u);
  float scale[4];
  ASSERT_TRUE(registerAt(draws()[0], gfx::ConstFile::PixelF, 11, scale));
  EXPECT_EQ(scale[0], 1.0f);
  ASSERT_TRUE(registerAt(draws()[1], gfx::ConstFile::PixelF, 11, scale));
  EXPECT_EQ(scale[3], 3.0f / GetGlower().intensity);
  EXPECT_EQ(draws()[0].renderTargets[0], main);
  EXPECT_NE(draws()[1].renderTargets[0], main);
  EXPECT_EQ(frame().renderState(draws()[1], gfx::rs::DestBlend), gfx::val::BlendOne);
  // Back on the main target, blending as the emitter asked, for its next batch.
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], main);
  uint32_t destBlend = 0;
  // This reads the device and not the state cache, so it proves that the restored blend was really
  // sent and is not still waiting as a request.
  ref->GetRenderState(gfx::rs::DestBlend, &destBlend);
  EXPECT_EQ(destBlend, gfx::val::BlendInvSrcAlpha);

  // Without glow power, one draw.
  stream().glowPower = 0;
  points(1);
  stream().end();
  // Two draws from the glowing batch and one from this batch make three.
  EXPECT_EQ(draws().size(), 3u);
}

}  // namespace
}  // namespace particle_test
