// The particle vertex writers on a stream of their own (no device: the batches stay far
// below a flush), read back from the staging buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/draw/particle_vertices.h"

namespace {

// Runs the writers against a bare stream and reads the result by vertex number and byte offset, so
// the tests fix the exact position of each field.
class WriterTest : public ::testing::Test {
 public:
  // Each call makes a new stream, so a loop over cases starts again at byte 0. The stride has to
  // come from the layout under test, because the readers below use it to find a vertex.
  void start(int32_t mode, int32_t stride) {
    s = std::make_unique<VertexStream>();
    s->mode = mode;
    s->stride = stride;
  }
  float f(int32_t vertex, int32_t byte) const {
    float v;
    // Copying the bytes avoids reading a float through a pointer to raw staging memory.
    std::memcpy(&v, s->staging + vertex * s->stride + byte, 4);
    return v;
  }
  uint32_t u(int32_t vertex, int32_t byte) const {
    uint32_t v;
    std::memcpy(&v, s->staging + vertex * s->stride + byte, 4);
    return v;
  }
  // Integer division hides a partly written vertex, so the quad test also checks the remainder.
  int32_t vertices() const { return s->writeOffset / s->stride; }

  std::unique_ptr<VertexStream> s;
};

TEST_F(WriterTest, OpacityAndColourBytes) {
  EXPECT_EQ(ParticleOpacityFactor(0.5f, 2, 1), 0.25f);
  // With nothing left to fade, only the emitter's alpha of 0.5 remains.
  EXPECT_EQ(ParticleOpacityFactor(0, 2, 0.5f), 0.5f);  // not fading
  struct Case {
    Color4f colour;
    float alpha, birthAlpha, factor;
    uint8_t b, g, r, a;
  };
  const Case cases[] = {
      {{1, 0.5f, 0, 0.2f}, 1, 1, 1, 0, 127, 255, 255},  // the curve's own alpha is not used
      {{1, 1, 1, 1}, 1, 1, 0.25f, 255, 255, 255, 63},
      {{0.25f, 0, 1, 1}, 0.5f, 0.5f, 1, 255, 0, 63, 63},
  };
  for (const Case& c : cases) {
    const uint32_t argb = ParticleColour(c.colour, c.alpha, c.birthAlpha, c.factor);
    // In memory the lowest byte of the packed word comes first, so the order is blue, green, red,
    // alpha. Fractions are cut, not rounded: 0.25 x 255 = 63.75 gives 63.
    const uint8_t bytes[4] = {c.b, c.g, c.r, c.a};
    uint8_t got[4];
    std::memcpy(got, &argb, 4);
    EXPECT_EQ(std::memcmp(got, bytes, 4), 0) << std::hex << argb;
  }
}

TEST_F(WriterTest, PointVertexWithFrames) {
  const PointLayout layout{true};
  start(VertexStream::kPointList, layout.stride());
  WritePointVertex(*s, layout, PointVertex{{1, 2, 3}, 0.5f, 0xFF102030u, 2.0f});
  // 12 bytes of position, 4 of size, 4 of colour and 4 for the frame, which is present because the
  // layout asks for it.
  ASSERT_EQ(s->writeOffset, 24);
  EXPECT_EQ(f(0, 0), 1.0f);
  EXPECT_EQ(f(0, 8), 3.0f);
  EXPECT_EQ(f(0, 12), 0.5f);
  EXPECT_EQ(u(0, 16), 0xFF102030u);
  EXPECT_EQ(f(0, 20), 2.0f);
}

// Rotation, frames and distortion are all on, so every case carries the same 16 trailing bytes and
// only the orientation block in front of them changes length.
TEST_F(WriterTest, QuadVerticesFollowTheCornerTableWithTheChosenBlocks) {
  QuadVertex v;
  v.position = Vect3f{4, 5, 6};
  v.colour = 0x80FFFFFFu;
  v.size = 2;
  v.ratio = 0.5f;
  v.velocity = Vect3f{7, 8, 9};
  v.angleX = 10;
  v.angleY = 11;
  // The constructor takes w first, whereas the vertex stores it last; the four distinct values
  // would reveal a mix-up.
  v.birthRotation = Quat4f(0.5f, 0.1f, 0.2f, 0.3f);
  v.angle = 45;
  v.frame = 3;
  v.distortionFactor = 0.75f;
  v.distortionAlpha = 0.25f;
  struct Case {
    int32_t block;
    std::vector<float> orientationFloats;
  };
  const Case cases[] = {
      {0, {}},
      {1, {7, 8, 9}},
      {2, {10, 11}},
      {3, {0.1f, 0.2f, 0.3f, 0.5f}},  // x, y, z, w
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const QuadLayout layout{c.block, true, true, true};
    start(VertexStream::kQuads, layout.stride());
    WriteQuadVertices(*s, layout, v);
    ASSERT_EQ(vertices(), 4);
    ASSERT_EQ(s->writeOffset % layout.stride(), 0);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(f(k, 0), 4.0f);
      EXPECT_EQ(u(k, 12), 0x80FFFFFFu);
      EXPECT_EQ(f(k, 16), kQuadCorners[k][0]);
      EXPECT_EQ(f(k, 20), kQuadCorners[k][1]);
      EXPECT_EQ(f(k, 24), 2.0f);
      EXPECT_EQ(f(k, 28), 0.5f);
      // The fixed part ends at 32. From there the offset moves past the case's orientation floats,
      // so the later fields are looked for where the block really ends.
      int32_t at = 32;
      for (float x : c.orientationFloats) {
        EXPECT_EQ(f(k, at), x);
        at += 4;
      }
      EXPECT_EQ(f(k, at), 45.0f);
      EXPECT_EQ(f(k, at + 4), 3.0f);
      EXPECT_EQ(f(k, at + 8), 0.75f);
      EXPECT_EQ(f(k, at + 12), 0.25f);
      // The stride is computed apart from the writer, so this ties the two together. For block 3
      // it is 32 + 16 + 16 = 64.
      EXPECT_EQ(at + 16, layout.stride());
    }
  }
  // (0, 1), (1, 1), (0, 0), (1, 0)
  EXPECT_EQ(kQuadCorners[0][1], 1.0f);
  EXPECT_EQ(kQuadCorners[1][0], 1.0f);
  EXPECT_EQ(kQuadCorners[2][1], 0.0f);
  EXPECT_EQ(kQuadCorners[3][0], 1.0f);
  // Orientations and their blocks; PARENT_Z, which quads do not offer, as FLAT.
  EXPECT_EQ(QuadOrientationBlock(EmitterData::VECTOR_Z), 1);
  EXPECT_EQ(QuadOrientationBlock(EmitterData::GROUND), 0);
  EXPECT_EQ(QuadOrientationBlock(EmitterData::PARENT_Z), 0);
}

// With K = 3 the first push leaves two entries from the reset: (3 + 3 + 6) / 3 = 4. Two more sixes
// drive those out, and a zero then gives (6 + 6 + 0) / 3 = 4. The comparison allows for rounding,
// as the mean is updated by adding and subtracting.
TEST_F(WriterTest, MovingAverageKeepsTheMeanOfTheLastK) {
  MovingAverage a(3, 1);
  const float three = 3, six = 6, zero = 0;
  a.reset(&three);
  EXPECT_FLOAT_EQ(a.mean()[0], 3);
  a.push(&six);
  EXPECT_FLOAT_EQ(a.mean()[0], 4);
  a.push(&six);
  a.push(&six);
  EXPECT_FLOAT_EQ(a.mean()[0], 6);
  a.push(&zero);
  EXPECT_FLOAT_EQ(a.mean()[0], 4);
}

// Points one unit apart along x, each with a half width of 2 and a texture offset equal to its
// index. Tangent, width and v can therefore be worked out by hand.
std::vector<RibbonPoint> straightRibbon(int32_t n) {
  std::vector<RibbonPoint> points(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    RibbonPoint& p = points[static_cast<size_t>(i)];
    p.position = Vect3f{static_cast<float>(i), 0, 0};
    p.size = 2;
    p.visible = true;
    p.colour = 0xFFFFFFFFu;
    p.textureOffset = static_cast<float>(i);
    p.distortionFactor = 0.5f;
    p.distortionAlpha = 0.25f;
  }
  return points;
}

// Each visible point yields two vertices, so 2 points give 4 and 3 give 6. WORLD needs a point on
// both sides of the bend and writes nothing for 2.
TEST_F(WriterTest, RibbonNeedsTwoPointsOrThreeForWorld) {
  struct Case {
    EmitterData::Orientation orientation;
    int32_t points;
    int32_t vertices;
  };
  const Case cases[] = {
      {EmitterData::FLAT, 1, 0}, {EmitterData::FLAT, 2, 4},   {EmitterData::WORLD, 2, 0},
      {EmitterData::WORLD, 3, 6}, {EmitterData::PARENT, 1, 0}, {EmitterData::PARENT_Z, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const RibbonLayout layout;
    start(VertexStream::kStrip, layout.stride());
    RibbonSettings settings;
    settings.orientation = c.orientation;
    WriteRibbonVertices(*s, layout, settings, straightRibbon(c.points));
    EXPECT_EQ(vertices(), c.vertices);
  }
}

TEST_F(WriterTest, FlatRibbonSidesFaceAcrossTheViewAndSkipInvisiblePoints) {
  const RibbonLayout layout{true, true};
  start(VertexStream::kStrip, layout.stride());
  RibbonSettings settings;
  settings.viewAxis = Vect3f{0, 0, 1};
  settings.frame = 2.5f;
  settings.textureScroll = 10;
  std::vector<RibbonPoint> points = straightRibbon(3);
  // Hiding the middle point makes vertices 2 and 3 belong to the third point.
  points[1].visible = false;
  WriteRibbonVertices(*s, layout, settings, points);
  ASSERT_EQ(vertices(), 4);
  // T = (1, 0, 0), S = T x V = (0, -1, 0): left = p + (0, 2, 0), right = p - (0, 2, 0).
  const float tolerance = 1e-5f;
  EXPECT_NEAR(f(0, 4), 2.0f, tolerance);
  EXPECT_NEAR(f(1, 4), -2.0f, tolerance);
  EXPECT_NEAR(f(2, 0), 2.0f, tolerance);  // the third point
  EXPECT_EQ(f(0, 16), 0.0f);  // u
  EXPECT_EQ(f(1, 16), 1.0f);
  EXPECT_EQ(f(0, 20), 10.0f);  // scroll - offset
  // The third point has offset 2, so v is 10 - 2; the hidden point leaves no trace in it.
  EXPECT_EQ(f(2, 20), 8.0f);
  EXPECT_NEAR(f(0, 24), 4.0f, tolerance);  // width
  EXPECT_NEAR(f(2, 28), 1.0f, tolerance);  // q: equal steps on both sides
  EXPECT_EQ(f(3, 28), 1.0f);
  EXPECT_EQ(f(0, 32), 2.5f);  // the ribbon's frame, not truncated
  // The mean side and tangent, then the distortion values.
  EXPECT_NEAR(f(0, 40), -1.0f, tolerance);
  EXPECT_NEAR(f(0, 48), 1.0f, tolerance);
  EXPECT_EQ(f(0, 60), 0.5f);
  EXPECT_EQ(f(0, 64), 0.25f);
}

// The left edge is the point minus the side times the size of 2, so it lies opposite to S: a side
// of (0, 1, 0) puts it at (0, -2, 0).
TEST_F(WriterTest, RibbonSidesByOrientation) {
  const float tolerance = 1e-4f;
  struct Case {
    const char* what;
    EmitterData::Orientation orientation;
    bool rotating;
    Vect3f left;  // of the first point, which sits at the origin
  };
  const Case cases[] = {
      // S = (0, -1, 0) turned 90 degrees about T = (1, 0, 0): (0, 0, -1).
      {"flat, rotating", EmitterData::FLAT, true, {0, 0, 2}},
      // (0, 1, 0) by the identity birth rotation.
      {"parent", EmitterData::PARENT, false, {0, -2, 0}},
      // (0, 0, 1) x T = (0, 1, 0).
      {"parent z", EmitterData::PARENT_Z, false, {0, -2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RibbonLayout layout;
    start(VertexStream::kStrip, layout.stride());
    RibbonSettings settings;
    settings.orientation = c.orientation;
    settings.rotating = c.rotating;
    std::vector<RibbonPoint> points = straightRibbon(2);
    // Given in degrees, and used only by the case that rotates.
    points[0].angle = 90;
    WriteRibbonVertices(*s, layout, settings, points);
    ASSERT_EQ(vertices(), 4);
    EXPECT_NEAR(f(0, 0), c.left.x, tolerance);
    EXPECT_NEAR(f(0, 4), c.left.y, tolerance);
    EXPECT_NEAR(f(0, 8), c.left.z, tolerance);
  }
  // WORLD: every point takes the bend at the clamped middle, so all three share a side.
  const RibbonLayout layout;
  start(VertexStream::kStrip, layout.stride());
  RibbonSettings settings;
  settings.orientation = EmitterData::WORLD;
  std::vector<RibbonPoint> points = straightRibbon(3);
  // Moving the last point makes a right-angled corner: f = (0, 1, 0) and b = (1, 0, 0), so the
  // side points roughly along (-1, 1, 0).
  points[2].position = Vect3f{1, 1, 0};
  WriteRibbonVertices(*s, layout, settings, points);
  ASSERT_EQ(vertices(), 6);
  const auto side = [&](int32_t i) {
    const Vect3f& p = points[static_cast<size_t>(i)].position;
    // Vertex 2 * i is the left one of point i, which holds only while no point is hidden.
    return Vect3f{f(2 * i, 0) - p.x, f(2 * i, 4) - p.y, f(2 * i, 8) - p.z};
  };
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_NEAR(side(i).x, side(0).x, tolerance) << i;
    EXPECT_NEAR(side(i).y, side(0).y, tolerance) << i;
    EXPECT_NEAR(side(i).z, side(0).z, tolerance) << i;
  }
  // Three sides of zero length would also pass the comparisons above, so the length is checked as
  // well.
  EXPECT_GT(side(0).length(), 1.0f);
}

}  // namespace
