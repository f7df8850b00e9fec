// Which pixels a draw covers: pixel centres at integer coordinates, the top-left fill
// rule, scissor and viewport, culling, clipping, lines and points. The expected pixels
// are written out or computed here from the geometry, never by the device.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gfx/tests/raster_fixture.h"

namespace plat::gfx::testing {
namespace {

// Draws small known shapes in one flat colour on the fixture's 32 x 32 target and compares the
// pixels read back with patterns worked out from the geometry. Each test starts from the fixture's
// SetUp: pre-transformed vertex format, culling off, target cleared. Within a test, states and
// pixels carry over from case to case, so the loops clear before each draw and set again whatever
// state they vary. Shapes reach the device through the fixture's draw and quad, or straight
// through DrawPrimitiveUP where transformed vertices are wanted. The fixture's TearDown also fails
// a test whose calls the reference device counted as misuse.
constexpr uint32_t kInk = 0xFFFFFFFFu;

using Coverage = RasterTest;

// In the first case a centre is covered when x >= 1, y >= 1 and x + y < 6: row 1 holds columns 1
// to 4, row 2 columns 1 to 3. The second case keeps x + y >= 6 with x < 5 and y < 5, so the two
// patterns meet along the diagonal without a gap or an overlap.
TEST_F(Coverage, SmallTrianglesOnPixelCentres) {
  struct Case {
    const char* what;
    float x[3], y[3];
    std::vector<std::string> rows;  // rows 0..6, columns 0..6
  };
  const Case cases[] = {
      {"edges through centres: top and left edges in, the long edge out",
       {1, 5, 1},
       {1, 1, 5},
       {".......", ".####..", ".###...", ".##....", ".#.....", ".......", "......."}},
      {"the other half of that square: right and bottom edges out, the long edge in",
       {5, 5, 1},
       {1, 5, 5},
       {".......", ".......", "....#..", "...##..", "..###..", ".......", "......."}},
      {"a top edge through a row of centres, a vertex on a centre",
       {2, 6, 4},
       {2, 2, 4},
       {".......", ".......", "..####.", "...##..", ".......", ".......", "......."}},
      {"a sliver between centres covers nothing",
       {1.2f, 1.8f, 1.2f},
       {1.2f, 1.2f, 1.8f},
       {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {"a small triangle around one centre",
       {2.6f, 3.4f, 3.0f},
       {2.6f, 2.6f, 3.4f},
       {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
  };
  // An ASSERT inside clearTarget or draw leaves only that helper, so after a failed call the loop
  // goes on and the coverage check fails as well.
  for (const Case& c : cases) {
    clearTarget(kClearColour);
    draw(prim::TriangleList, {{c.x[0], c.y[0], 0, 1, kInk, 0, 0},
                              {c.x[1], c.y[1], 0, 1, kInk, 0, 0},
                              {c.x[2], c.y[2], 0, 1, kInk, 0, 0}});
    EXPECT_EQ(coverage(0, 0, 7, 7), c.rows) << c.what;
    // The same triangle in the other winding covers the same pixels.
    clearTarget(kClearColour);
    // Swapping the last two vertices reverses the winding. Both orders draw only because the
    // fixture turns culling off.
    draw(prim::TriangleList, {{c.x[0], c.y[0], 0, 1, kInk, 0, 0},
                              {c.x[2], c.y[2], 0, 1, kInk, 0, 0},
                              {c.x[1], c.y[1], 0, 1, kInk, 0, 0}});
    EXPECT_EQ(coverage(0, 0, 7, 7), c.rows) << c.what << " (other winding)";
  }
}

// Centre (px, py) strictly inside the convex polygon (clockwise or not).
bool strictlyInside(const std::vector<TLVertex>& poly, double px, double py) {
  // The sign of the first edge seen; 0 until then. Requiring the same sign from every edge,
  // whichever it is, makes the test work for both windings.
  int sign = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const TLVertex& a = poly[i];
    const TLVertex& b = poly[(i + 1) % poly.size()];
    // Cross product of the edge and the vector from its start to the centre. One operand of each
    // difference is a double, so the subtractions are not rounded to float.
    double e = (double{b.x} - a.x) * (py - a.y) - (double{b.y} - a.y) * (px - a.x);
    // On the line of an edge the fill rule decides, so such a centre is not counted as strictly
    // inside.
    if (e == 0) return false;
    int s = e > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

// A count of 0 inside the outline is a gap between neighbouring triangles, a count of 2 an edge
// that both of them claimed.
TEST_F(Coverage, SharedEdgesCoverEveryPixelOnce) {
  // Additive blending of 1 per draw: each pixel counts how often it was covered.
  device->SetRenderState(rs::AlphaBlendEnable, 1);
  // With both factors one, the tiny source alpha does not scale the sum: the target gains exactly
  // 1 per channel for each covering triangle.
  device->SetRenderState(rs::SrcBlend, val::BlendOne);
  device->SetRenderState(rs::DestBlend, val::BlendOne);
  auto v = [](float x, float y) { return TLVertex{x, y, 0, 1, 0x01010101u, 0, 0}; };
  struct Mesh {
    const char* what;
    PrimitiveType type;
    std::vector<TLVertex> vertices;
    std::vector<TLVertex> outline;  // the convex shape the mesh fills
    bool exactOnCentres;            // the outline's edges pass through pixel centres
  };
  const Mesh meshes[] = {
      {"square split along a diagonal through centres", prim::TriangleStrip,
       {v(2, 2), v(2, 10), v(10, 2), v(10, 10)},
       {v(2, 2), v(10, 2), v(10, 10), v(2, 10)}, true},
      {"fan of eight triangles around a centre", prim::TriangleFan,
       {v(16, 16), v(11, 11), v(16, 11), v(21, 11), v(21, 16), v(21, 21), v(16, 21), v(11, 21),
        v(11, 16), v(11, 11)},
       {v(11, 11), v(21, 11), v(21, 21), v(11, 21)}, true},
      {"quad with corners between centres", prim::TriangleList,
       {v(3.3f, 20.7f), v(9.9f, 19.1f), v(8.4f, 27.6f), v(3.3f, 20.7f), v(8.4f, 27.6f),
        v(2.2f, 26.3f)},
       {v(3.3f, 20.7f), v(9.9f, 19.1f), v(8.4f, 27.6f), v(2.2f, 26.3f)}, false},
  };
  for (const Mesh& m : meshes) {
    // Cleared to 0 rather than kClearColour, so that the low byte starts as a plain counter.
    clearTarget(0);
    draw(m.type, m.vertices);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        uint32_t count = pixel(x, y) & 0xFF;
        // Checked for every pixel, also those outside or on the outline.
        ASSERT_LE(count, 1u) << m.what << " at " << x << "," << y;
        if (m.exactOnCentres) {
          // The outline is an axis-aligned square: its top and left edges are in.
          float l = m.outline[0].x, t = m.outline[0].y, r = m.outline[2].x, b = m.outline[2].y;
          uint32_t want = x >= l && x < r && y >= t && y < b ? 1 : 0;
          EXPECT_EQ(count, want) << m.what << " at " << x << "," << y;
        } else if (strictlyInside(m.outline, x, y)) {
          EXPECT_EQ(count, 1u) << m.what << " at " << x << "," << y;
        }
      }
    }
  }
}

// quad(10, 20, 14, 23) sends corners at 9.5, 19.5 and 13.5, 22.5. No centre lies on an edge, so
// the fill rule has nothing to decide here.
TEST_F(Coverage, QuadsCoverTheirPixelRectangle) {
  // drawQuad's corners half a pixel up and left: exactly the pixels of the rectangle.
  quad(10, 20, 14, 23, kInk);
  quad(0, 0, 1, 1, kInk);  // a single pixel
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      bool inside = (x >= 10 && x < 14 && y >= 20 && y < 23) || (x == 0 && y == 0);
      EXPECT_EQ(pixel(x, y), inside ? kInk : kClearColour) << x << "," << y;
    }
  }
  // A full-screen quad, pre-transformed and transformed.
  clearTarget(kClearColour);
  quad(0, 0, kSize, kSize, kInk);
  EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, std::string(kSize, '#')));

  struct V {
    float x, y, z;
    uint32_t colour;
  };
  // These corners land on screen coordinates 0 and 32, with no half pixel shift. Column 0 lies on
  // the left edge and is in, while 32 would be the first one out, so the fill rule gives the full
  // screen.
  const V ndc[] = {{-1, 1, 0.5f, kInk}, {1, 1, 0.5f, kInk}, {-1, -1, 0.5f, kInk}, {1, -1, 0.5f, kInk}};
  clearTarget(kClearColour);
  // Replaces the fixture's vertex format. Any later quad or draw in this test would have its
  // vertices misread unless kTLFormat were set again.
  device->SetFVF(fvf::XYZ | fvf::Diffuse);
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, ndc, sizeof(V)), kOk);
  EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, std::string(kSize, '#')));
}

TEST_F(Coverage, ScissorAndViewportLimitTheDraw) {
  struct Case {
    const char* what;
    bool scissor;
    Rect scissorRect;
    Viewport viewport;
    Rect expected;
  };
  // Rectangles are left, top, right, bottom, but a viewport gives x, y, width, height: {8, 8, 10,
  // 6} ends at 18, 14. The last case expects the intersection, columns 12 to 17 and rows 8 to 10.
  const Case cases[] = {
      {"scissor on", true, {4, 5, 12, 9}, {0, 0, kSize, kSize, 0, 1}, {4, 5, 12, 9}},
      {"scissor rectangle set but the test off", false, {4, 5, 12, 9}, {0, 0, kSize, kSize, 0, 1},
       {0, 0, 32, 32}},
      {"viewport", false, {0, 0, 32, 32}, {8, 8, 10, 6, 0, 1}, {8, 8, 18, 14}},
      {"both", true, {12, 0, 32, 11}, {8, 8, 10, 6, 0, 1}, {12, 8, 18, 11}},
  };
  for (const Case& c : cases) {
    // Must come before this case's states are set. The previous scissor and viewport are still in
    // force, and they bounded all that the previous case inked, so even a clear limited to them
    // restores the target. After the new viewport was set, such a clear would leave old ink around
    // it.
    clearTarget(kClearColour);
    device->SetRenderState(rs::ScissorTestEnable, c.scissor);
    device->SetScissorRect(&c.scissorRect);
    device->SetViewport(&c.viewport);
    quad(0, 0, kSize, kSize, kInk);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const Rect& e = c.expected;
        bool inside = static_cast<int32_t>(x) >= e.left && static_cast<int32_t>(x) < e.right &&
                      static_cast<int32_t>(y) >= e.top && static_cast<int32_t>(y) < e.bottom;
        ASSERT_EQ(pixel(x, y), inside ? kInk : kClearColour) << c.what << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(Coverage, CullModesDropOneWinding) {
  // On the screen (y down) (2,2) (8,2) (2,8) runs clockwise.
  const std::vector<TLVertex> clockwise = {{2, 2, 0, 1, kInk, 0, 0}, {8, 2, 0, 1, kInk, 0, 0},
                                           {2, 8, 0, 1, kInk, 0, 0}};
  const std::vector<TLVertex> counter = {clockwise[0], clockwise[2], clockwise[1]};
  struct Case {
    uint32_t cull;
    bool drawsClockwise, drawsCounter;
  };
  const Case cases[] = {{val::CullNone, true, true},
                        {val::CullCw, false, true},
                        {val::CullCcw, true, false}};
  for (const Case& c : cases) {
    device->SetRenderState(rs::CullMode, c.cull);
    for (bool cw : {true, false}) {
      clearTarget(kClearColour);
      draw(prim::TriangleList, cw ? clockwise : counter);
      // The pixel lies well inside the triangle in either order, and culling drops a triangle
      // whole, so one pixel is enough.
      bool drawn = pixel(3, 3) == kInk;
      EXPECT_EQ(drawn, cw ? c.drawsClockwise : c.drawsCounter) << "cull " << c.cull << " cw " << cw;
    }
  }
  // A strip alternates its winding: both triangles of the 2D path's quad run
  // counter-clockwise, and survive the client's culling of clockwise triangles.
  device->SetRenderState(rs::CullMode, val::CullCw);
  clearTarget(kClearColour);
  // The second triangle's corners, taken in plain vertex order, run clockwise. Without the strip's
  // flip of every other triangle it would be culled and half of the square would be missing.
  quad(4, 4, 8, 8, kInk);
  EXPECT_EQ(coverage(4, 4, 4, 4), std::vector<std::string>(4, "####"));
}

TEST_F(Coverage, LinesAndPoints) {
  struct Case {
    const char* what;
    PrimitiveType type;
    std::vector<TLVertex> v;
    bool lastPixel;
    std::vector<std::string> rows;  // rows 0..5, columns 0..7
  };
  auto p = [](float x, float y) { return TLVertex{x, y, 0, 1, kInk, 0, 0}; };
  // From (1,1) to (6,3) y rises 0.4 per column: 1, 1.4, 1.8, 2.2, 2.6, 3, rounded to rows 1, 1, 2,
  // 2, 3, 3. Without the last pixel, column 6 is missing. The upward line leaves out (3,1), its
  // end in drawing order, not its lowest point. The point at (-3,2) is off the target and leaves
  // no mark.
  const Case cases[] = {
      {"x-major line without its last pixel", prim::LineList, {p(1, 1), p(6, 3)}, false,
       {"........", ".##.....", "...##...", ".....#..", "........", "........"}},
      {"x-major line with its last pixel", prim::LineList, {p(1, 1), p(6, 3)}, true,
       {"........", ".##.....", "...##...", ".....##.", "........", "........"}},
      {"y-major line, drawn upwards", prim::LineList, {p(3, 5), p(3, 1)}, false,
       {"........", "........", "...#....", "...#....", "...#....", "...#...."}},
      {"strip: the joint once, the last pixel only at the end", prim::LineStrip,
       {p(1, 1), p(4, 1), p(4, 4)}, true,
       {"........", ".####...", "....#...", "....#...", "....#...", "........"}},
      {"points: nearest centre, a half to the lower pixel", prim::PointList,
       {p(3.2f, 4.7f), p(6.5f, 2.5f), p(-3, 2)}, false,
       {"........", "........", "......#.", "........", "........", "...#...."}},
  };
  for (const Case& c : cases) {
    clearTarget(kClearColour);
    device->SetRenderState(rs::LastPixel, c.lastPixel);
    draw(c.type, c.v);
    EXPECT_EQ(coverage(0, 0, 8, 6), c.rows) << c.what;
  }
}

// Position, then colour, as the format XYZ | Diffuse lays them out; its size is the stride of the
// draws.
struct XyzColour {
  float x, y, z;
  uint32_t colour;
};

TEST_F(Coverage, TransformedGeometryIsClippedAtTheNearAndFarPlanes) {
  device->SetFVF(fvf::XYZ | fvf::Diffuse);
  // A full-screen quad whose depth runs along x: from -1 to 1 (near plane at the
  // middle), or from 0 to 2 (far plane at the middle).
  for (float zLeft : {-1.0f, 0.0f}) {
    clearTarget(kClearColour);
    const XyzColour q[] = {{-1, 1, zLeft, kInk}, {1, 1, zLeft + 2, kInk}, {-1, -1, zLeft, kInk},
                           {1, -1, zLeft + 2, kInk}};
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(XyzColour)), kOk);
    std::string row;
    // Depth at column x is zLeft + x / 16. From -1 it reaches 0 at column 16, which is kept as a
    // left edge; from 0 it reaches 1 there, and column 16 is dropped as a right edge.
    for (uint32_t x = 0; x < kSize; ++x) row += (x >= 16) == (zLeft < 0) ? '#' : '.';
    EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, row)) << zLeft;
  }
  // World, view and projection apply in that order: a quad of half the screen moved
  // right by the world matrix and scaled by the projection.
  Matrix world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}}};
  Matrix proj{{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  device->SetTransform(xform::World, &world);
  device->SetTransform(xform::Projection, &proj);
  clearTarget(kClearColour);
  const XyzColour q[] = {{-1, 1, 0.5f, kInk}, {1, 1, 0.5f, kInk}, {-1, -1, 0.5f, kInk}, {1, -1, 0.5f, kInk}};
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(XyzColour)), kOk);
  // x in (-1 .. 1) + 0.5, halved: NDC -0.25 .. 0.75, pixels 12 .. 28; y: -0.5 .. 0.5, pixels 8 .. 24.
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      bool inside = x >= 12 && x < 28 && y >= 8 && y < 24;
      ASSERT_EQ(pixel(x, y), inside ? kInk : kClearColour) << x << "," << y;
    }
  }
}

TEST_F(Coverage, HugeAndBrokenCoordinates) {
  struct Case {
    const char* what;
    std::vector<TLVertex> v;
    uint32_t rowsCovered;  // rows 0 .. rowsCovered-1 fully, none below
  };
  const float inf = INFINITY, nan = NAN;
  auto p = [](float x, float y, float rhw = 1) { return TLVertex{x, y, 0, rhw, kInk, 0, 0}; };
  // In the first case row 15 still reaches x = 625,000, so rows 0 to 15 are full and row 16, at
  // the lowest vertex, is empty. One unusable vertex drops the whole triangle. The three points on
  // a line pass through pixel centres, yet enclose no area and cover none.
  const Case cases[] = {
      {"a vertex far beyond the guard band", {p(0, 0), p(1e7f, 0), p(0, 16)}, 16},
      {"all three far away", {p(-1e8f, -1e8f), p(1e8f, -1e8f), p(0, 1e8f)}, kSize},
      {"an infinite vertex", {p(0, 0), p(inf, 0), p(0, 16)}, 0},
      {"a NaN vertex", {p(0, 0), p(nan, 0), p(0, 16)}, 0},
      {"a reciprocal w of 0", {p(0, 0), p(40, 0, 0), p(0, 16)}, 0},
      {"degenerate: three points on a line", {p(0, 0), p(10, 10), p(20, 20)}, 0},
  };
  for (const Case& c : cases) {
    clearTarget(kClearColour);
    // draw expects kOk, so the device has to accept infinite or NaN vertices and discard the
    // triangle, not refuse the call.
    draw(prim::TriangleList, c.v);
    for (uint32_t y = 0; y < kSize; ++y) {
      std::string want(kSize, y < c.rowsCovered ? '#' : '.');
      ASSERT_EQ(coverage(0, y, kSize, 1)[0], want) << c.what << " row " << y;
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
