/*
 * Tests immediate drawing by comparing three views of the same work: the fields of ImmediateMode,
 * the draws recorded by the reference device, and the vertex bytes read back from the buffers. The
 * fixture opens a scene on a hooked device and logs buffer locks and creation calls. Tests that
 * need a known buffer position call resetAll first, then use fillBuffer to move to it. Most finish
 * by checking that the device counted no misuse.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "render/draw/immediate_mode.h"
#include "render/tests/render_core_fixture.h"

namespace render_test {
namespace {

class ImmediateModeTest : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    // Wrapped buffers let the fixture log locks. Draw records hold the inner buffer, so
    // comparisons with im().buffers go through innerBuffer.
    device->wrapVertexBuffers = true;
    g_device->BeginScene();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and then there may be no device.
    if (g_device) g_device->EndScene();
    RenderCoreTest::TearDown();
  }

  ImmediateMode& im() { return GetImmediateMode(); }

  // The first n vertices of a buffer as the device holds them.
  std::vector<ImmediateVertex> bufferVertices(plat::gfx::VertexBuffer* buffer, int n) {
    std::vector<ImmediateVertex> out(static_cast<size_t>(n));
    void* data = nullptr;
    plat::gfx::VertexBuffer* inner = innerBuffer(buffer);
    EXPECT_EQ(inner->Lock(0, 0, &data, 0), kOk);
    std::memcpy(out.data(), data, sizeof(ImmediateVertex) * static_cast<size_t>(n));
    inner->Unlock();
    return out;
  }

  // A drawn batch of points that leaves `count` vertices in the current buffer.
  void fillBuffer(int count) {
    // Points are used because any number of them makes whole primitives, so nothing is left to
    // carry over.
    im().begin(prim::PointList, true);
    for (int i = 0; i < count; ++i) im().addVertices(0, 0, 0, 1);
    im().flush();
    im().primitive = 0;
  }

  const std::vector<DrawRecord>& draws() { return ref->currentFrame().draws; }
};

TEST_F(ImmediateModeTest, APrimitiveCarriesOverIntoTheOtherBuffer) {
  struct Case {
    const char* name;
    PrimitiveType type;
    // Also fixes where the batch starts: that many vertices before the end of the buffer, so the
    // next vertex added overflows.
    int batch;  // vertices of the batch when the buffer is full
    uint32_t firstPrimitives;
    std::vector<float> carried;  // positions in the batch of the vertices carried over
    int more;                    // vertices added after the overflow
    uint32_t secondPrimitives;
  };
  // A list carries its unfinished primitive: 9 line vertices draw 4 lines and leave vertex 8. A
  // strip carries the vertices its next primitive shares, and a fan its hub 0 and last vertex 9.
  // The odd triangle strip repeats vertex 9: triangle 9, 10, 11 had an odd place in the old strip
  // and so reversed winding, and the extra degenerate triangle gives it an odd place in the new
  // one. That is why one more vertex yields 2 primitives.
  const Case cases[] = {
      {"line list, odd", prim::LineList, 9, 4, {8}, 1, 1},
      {"line list, even", prim::LineList, 10, 5, {}, 2, 1},
      {"line strip", prim::LineStrip, 10, 9, {9}, 2, 2},
      {"triangle list, none left", prim::TriangleList, 12, 4, {}, 3, 1},
      {"triangle list, one left", prim::TriangleList, 13, 4, {12}, 2, 1},
      {"triangle list, two left", prim::TriangleList, 14, 4, {12, 13}, 1, 1},
      {"triangle strip, odd", prim::TriangleStrip, 11, 9, {9, 9, 10}, 1, 2},
      {"triangle strip, even", prim::TriangleStrip, 10, 8, {8, 9}, 1, 1},
      {"triangle fan", prim::TriangleFan, 10, 8, {0, 9}, 1, 1},
      {"point list", prim::PointList, 10, 10, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaticObjectBase::resetAll();  // a fresh instance
    fillBuffer(kImmediateVertices - c.batch);
    const size_t before = draws().size();
    im().begin(static_cast<int32_t>(c.type), true);
    ASSERT_EQ(im().batchStart, kImmediateVertices - c.batch);
    // x holds the vertex's number in the batch, so the read-back below can tell which vertices
    // were carried over.
    for (int i = 0; i < c.batch + c.more; ++i) im().addVertices(static_cast<float>(i), 0, 0, 1);
    im().flush();
    im().primitive = 0;
    // One draw comes from the overflow and one from the flush.
    ASSERT_EQ(draws().size(), before + 2);
    const DrawRecord& first = draws()[before];
    const DrawRecord& second = draws()[before + 1];
    EXPECT_EQ(first.type, c.type);
    EXPECT_EQ(first.startVertex, static_cast<uint32_t>(kImmediateVertices - c.batch));
    EXPECT_EQ(first.primitiveCount, c.firstPrimitives);
    EXPECT_EQ(second.type, c.type);
    EXPECT_EQ(second.startVertex, 0u);
    EXPECT_EQ(second.primitiveCount, c.secondPrimitives);
    EXPECT_EQ(first.streams[0].buffer, innerBuffer(im().buffers[0]));
    EXPECT_EQ(second.streams[0].buffer, innerBuffer(im().buffers[1]));
    // The second buffer holds the carried vertices first, then the added ones. For the odd
    // triangle strip that is 3 + 1 = 4 vertices, with x values 9, 9, 10 and 11.
    const int opened = static_cast<int>(c.carried.size()) + c.more;
    EXPECT_EQ(im().count, opened);
    const std::vector<ImmediateVertex> v = bufferVertices(im().buffers[1], opened);
    for (size_t i = 0; i < c.carried.size(); ++i) EXPECT_EQ(v[i].x, c.carried[i]) << i;
    for (int i = 0; i < c.more; ++i) {
      EXPECT_EQ(v[c.carried.size() + static_cast<size_t>(i)].x, static_cast<float>(c.batch + i));
    }
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(ImmediateModeTest, BufferSwitchAtBeginAndLockFlags) {
  const struct {
    int filled;
    // The two cases sit on either side of the limit: a buffer filled to exactly kImmediateSwitchAt
    // makes begin move to the other one, while one vertex less lets the batch append.
    int32_t buffer, batchStart;
  } cases[] = {{kImmediateSwitchAt, 1, 0}, {kImmediateSwitchAt - 1, 0, kImmediateSwitchAt - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filled);
    StaticObjectBase::resetAll();
    fillBuffer(c.filled);
    im().begin(prim::TriangleList, true);
    EXPECT_EQ(im().currentBuffer, c.buffer);
    EXPECT_EQ(im().batchStart, c.batchStart);
    EXPECT_EQ(im().count, c.batchStart);
  }

  // A batch at the start of a buffer discards it; later ones append behind.
  StaticObjectBase::resetAll();
  // Cleared so that the four batches below account for every logged lock.
  device->bufferLocks.clear();
  fillBuffer(5);
  fillBuffer(3);
  fillBuffer(kImmediateSwitchAt - 8);  // up to the switch
  fillBuffer(2);                       // in the other buffer
  const uint32_t discard = lock::Discard | lock::NoSysLock;
  const uint32_t append = lock::NoOverwrite | lock::NoSysLock;
  const uint32_t vertex = sizeof(ImmediateVertex);
  ASSERT_EQ(device->bufferLocks.size(), 4u);
  // Offsets and sizes are in bytes and cover just the batch. The third batch starts at vertex 5 +
  // 3 = 8 and ends at the switch point, so the fourth starts at 0 in the other buffer and discards
  // again.
  const BufferLock expected[] = {{0, 5 * vertex, discard},
                                 {5 * vertex, 3 * vertex, append},
                                 {8 * vertex, (kImmediateSwitchAt - 8) * vertex, append},
                                 {0, 2 * vertex, discard}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(device->bufferLocks[i].offset, expected[i].offset) << i;
    EXPECT_EQ(device->bufferLocks[i].size, expected[i].size) << i;
    EXPECT_EQ(device->bufferLocks[i].flags, expected[i].flags) << i;
  }
  EXPECT_EQ(draws().back().streams[0].buffer, innerBuffer(im().buffers[1]));
  EXPECT_EQ(draws().back().streams[0].stride, vertex);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(ImmediateModeTest, QuadsAndImageRectanglesSitAtPixelCentres) {
  im().colour = 0x80FF0000u;
  // drawQuad takes the right and bottom edges, and the texture coordinates of that far corner
  // before those of the near one. DrawImageRect takes the near coordinates first and a width and
  // height, so 10 + 20 gives the same right edge, 30.
  im().drawQuad(10, 20, 30, 40, 0.75f, 0.5f, 0.25f, 0.125f);
  const float uv0[2] = {0.25f, 0.125f}, uv1[2] = {0.75f, 0.5f};
  DrawImageRect(uv0, uv1, 10, 20, 20, 20);  // the same rectangle
  ASSERT_EQ(draws().size(), 2u);
  const std::vector<ImmediateVertex> v = bufferVertices(im().buffers[0], 8);
  // Corners run top left, bottom left, top right, bottom right, as a strip of two triangles needs.
  // Each position is half a pixel less than asked: 10 becomes 9.5 and 30 becomes 29.5.
  const ImmediateVertex corners[4] = {{9.5f, 19.5f, 0, 1, 0x80FF0000u, 0.25f, 0.125f},
                                      {9.5f, 39.5f, 0, 1, 0x80FF0000u, 0.25f, 0.5f},
                                      {29.5f, 19.5f, 0, 1, 0x80FF0000u, 0.75f, 0.125f},
                                      {29.5f, 39.5f, 0, 1, 0x80FF0000u, 0.75f, 0.5f}};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(std::memcmp(&v[i], &corners[i % 4], sizeof(ImmediateVertex)), 0) << i;
  }
  for (size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(draws()[d].type, prim::TriangleStrip);
    EXPECT_EQ(draws()[d].primitiveCount, 2u);
    // Both quads share the buffer, the second starting behind the first one's four vertices.
    EXPECT_EQ(draws()[d].startVertex, 4 * d);
    EXPECT_EQ(draws()[d].fvf, kImmediateFvf);
    EXPECT_EQ(draws()[d].declaration, nullptr);
  }
  EXPECT_EQ(im().primitive, 0);
  EXPECT_EQ(kImmediateFvf, 0x144u);
}

TEST(SetArgbColor, TruncatesAndKeepsTheLowByte) {
  // SetArgbColor accepts different types with a colour member: this one here and ImmediateMode at
  // the end of the test.
  struct Record {
    uint32_t colour = 0;
  };
  // Each channel is multiplied by 255, truncated toward zero and cut to its low byte, without
  // clamping. For 0.5 that is 127.5, then 127, or 0x7F.
  const struct {
    float r, g, b, a;
    uint32_t colour;
  } cases[] = {
      {1, 0, 0, 1, 0xFFFF0000u},
      {0, 0.999f, 0, 0, 0x0000FE00u},   // 254.7 truncated
      {0, 0, 1.5f, 0, 0x0000007Eu},     // 382 wraps to 0x7E
      {-0.5f, 0, 0, 0, 0x00810000u},    // -127: low byte 0x81
      {0, 0, 0, 1e10f, 0x00000000u},    // beyond int: the low byte of INT_MIN
      {0.5f, 0.5f, 0.5f, 0.5f, 0x7F7F7F7Fu},
  };
  for (const auto& c : cases) {
    Record record;
    SetArgbColor(record, c.r, c.g, c.b, c.a);
    EXPECT_EQ(record.colour, c.colour) << c.r << " " << c.g << " " << c.b << " " << c.a;
  }
  SetArgbColor(GetImmediateMode(), 1, 0, 0, 1);
  EXPECT_EQ(GetImmediateMode().colour, 0xFFFF0000u);
}

TEST_F(ImmediateModeTest, LinesAndWireSpheres) {
  // Swaps the x and y axes, so a world matrix that DrawLine3D failed to replace would show in the
  // checks below.
  Matrix turned{};
  turned.m[0][1] = turned.m[1][0] = turned.m[2][2] = turned.m[3][3] = 1;
  g_device->SetTransform(xform::World, &turned);
  // Cleared after the test's own SetTransform, so only the calls of DrawLine3D are counted.
  device->clearLog();
  DrawLine3D({1, 2, 3}, {4, 5, 6}, Color4f(0, 1, 0, 1));
  EXPECT_EQ(device->calls.setWorldTransform, 2u);  // identity before the draw and after
  ASSERT_EQ(draws().size(), 1u);
  const DrawRecord& line = draws()[0];
  EXPECT_EQ(line.type, prim::LineList);
  EXPECT_EQ(line.primitiveCount, 1u);
  EXPECT_EQ(line.fvf, 0u);
  ASSERT_NE(line.declaration, nullptr);
  // Render states are 32-bit words, so the bias is compared by the float's bits.
  EXPECT_EQ(ref->currentFrame().renderState(line, rs::DepthBias), std::bit_cast<uint32_t>(0.0001f));
  EXPECT_EQ(ref->currentFrame().stageState(line, 0, tss::ColorOp), val::TopSelectArg2);
  // The world matrix is left as identity; the one set before the call is not restored.
  Matrix world{};
  ref->GetTransform(xform::World, &world);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(world.m[i][j], i == j ? 1.0f : 0.0f);
  std::vector<ImmediateVertex> v = bufferVertices(im().buffers[0], 2);
  const ImmediateVertex ends[2] = {{1, 2, 3, 1, 0xFF00FF00u, 0, 0}, {4, 5, 6, 1, 0xFF00FF00u, 0, 0}};
  EXPECT_EQ(std::memcmp(v.data(), ends, sizeof ends), 0);
  // The declaration: position, w as the eighth texture coordinate, colour, texture.
  VertexElement elements[8] = {};
  uint32_t count = 0;
  const_cast<VertexDeclaration*>(line.declaration)->GetDeclaration(elements, &count);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(elements[1].offset, 12u);
  EXPECT_EQ(elements[1].usage, declusage::TexCoord);
  EXPECT_EQ(elements[1].usageIndex, 7u);
  EXPECT_EQ(elements[2].offset, 16u);
  EXPECT_EQ(elements[2].type, decltype_::Color);
  EXPECT_EQ(elements[3].offset, 20u);

  // A fresh instance puts the sphere at vertex 0 of the first buffer, which the fixed indices
  // below rely on.
  StaticObjectBase::resetAll();
  DrawWireSphere({10, 20, 30}, 2);
  ASSERT_EQ(draws().size(), 2u);
  const DrawRecord& sphere = draws()[1];
  EXPECT_EQ(sphere.type, prim::LineList);
  // 400 separate lines of two vertices each give the 800 vertices counted next.
  EXPECT_EQ(sphere.primitiveCount, 400u);
  EXPECT_EQ(im().count, 800);
  v = bufferVertices(im().buffers[0], 800);
  // The first ring is the pole at -radius on the third axis; every vertex is white and
  // at the radius from the centre.
  for (int i : {0, 1, 2, 4, 5, 6}) {
    EXPECT_EQ(v[static_cast<size_t>(i)].x, 10.0f);
    EXPECT_EQ(v[static_cast<size_t>(i)].y, 20.0f);
    EXPECT_EQ(v[static_cast<size_t>(i)].z, 28.0f);
  }
  for (const ImmediateVertex& p : v) {
    EXPECT_EQ(p.colour, 0xFFFFFFFFu);
    EXPECT_NEAR(std::hypot(p.x - 10, p.y - 20, p.z - 30), 2.0f, 1e-5f);
  }
  // Vertices 2 and 3 form a line from the pole to the next ring, a tenth of a half turn away: 30 -
  // 2 * 0.951 is about 28.098.
  EXPECT_NEAR(v[3].z, 30 - 2 * std::cos(0.31415927f), 1e-5f);  // ring 1
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(ImmediateModeTest, ABufferThatCannotBeMadeDrawsNothingAndIsMadeAtTheNextBegin) {
  device->clearLog();
  // Enough failures for one attempt at each of the two buffers, so the first quad gets neither and
  // the second quad's attempts succeed.
  device->failCreations = 2;
  im().drawQuad(0, 0, 8, 8, 1, 1, 0, 0);
  EXPECT_EQ(im().buffers[0], nullptr);
  EXPECT_EQ(im().buffers[1], nullptr);
  EXPECT_TRUE(draws().empty());
  EXPECT_TRUE(device->bufferLocks.empty());
  EXPECT_EQ(device->calls.createVertexBuffer, 2u);
  im().drawQuad(0, 0, 8, 8, 1, 1, 0, 0);
  // Two failed attempts plus two new ones: the earlier failure is not remembered as final.
  EXPECT_EQ(device->calls.createVertexBuffer, 4u);
  ASSERT_NE(im().buffers[0], nullptr);
  EXPECT_EQ(draws().size(), 1u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

}  // namespace
}  // namespace render_test
