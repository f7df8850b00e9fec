// The rasteriser's shader draws on their own: a pixel program of the test's (its colour
// from its first input, its runs counted) over small targets of every colour format the
// shader draws write, with and without a depth buffer of each format. The depth test
// that runs before the program spares it the chunks of quads it hides whole, inputs the
// same over a draw follow each draw, the pixel loops write the same bytes four
// pixels wide and eight, and the depth written before the program (where it cannot
// kill) is the depth written after it. A shader that only moves its inputs and
// constants into its colour is told apart when it is made for a draw, and drawn without
// running it into the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/raster.h"
#include "platform/gfx/tests/shader_asm.h"

namespace plat::gfx::testing {
namespace {

using raster::ShaderVertex;

// Colour (r, g, b, a) from input 0; where `poison`, every seventh lane's alpha is not a
// number (the write holds it to zero). Counts its runs.
class InputColour : public raster::PixelProgram {
 public:
  explicit InputColour(bool poison = false) : poison_(poison) {
    inputs = 1;
    for (uint8_t& c : inputComponents) c = 0;
    inputComponents[0] = 0xF;
    fogged = false;
  }
  void run(raster::QuadChunk& q) const override {
    ++runs;
    bool any = false;
    for (int l = 0; l < q.lanes; ++l) {
      any |= q.covered[l] != 0;
      if (q.covered[l] && q.x[l] < 32.0f) ++leftLanes;
    }
    if (!any) ++emptyRuns;
    for (int k = 0; k < 4; ++k) {
      for (int l = 0; l < q.lanes; ++l) q.colour[k][l] = q.in[0][k][l];
    }
    for (int l = 0; l < q.lanes; ++l) {
      if (poison_ && l % 7 == 3) q.colour[3][l] = NAN;
    }
  }
  mutable int runs = 0;
  mutable int emptyRuns = 0;  // runs with no lane covered
  mutable int leftLanes = 0;  // lanes covered left of column 32

 private:
  bool poison_;
};

uint32_t bytesOf(Format f) {
  if (f == fmt::A16B16G16R16) return 8;
  if (f == fmt::D16) return 2;
  return 4;
}

// A colour target and a depth buffer (none where depthFormat is Unknown), rows packed
// with no room after them, filled with bytes of a fixed pattern.
struct Surfaces {
  uint32_t width, height;
  Format colourFormat, depthFormat;
  std::vector<uint8_t> colour, depth;

  Surfaces(uint32_t w, uint32_t h, Format c, Format d) : width(w), height(h), colourFormat(c), depthFormat(d) {
    colour.resize(static_cast<size_t>(w) * h * bytesOf(c));
    if (d != fmt::Unknown) depth.resize(static_cast<size_t>(w) * h * bytesOf(d));
    uint32_t seed = 7;
    for (uint8_t& b : colour) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (uint8_t& b : depth) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  raster::Target target() {
    raster::Target t;
    t.colour = colour.data();
    t.pitch = width * bytesOf(colourFormat);
    t.colourFormat = colourFormat;
    if (!depth.empty()) {
      t.depth = depth.data();
      t.depthPitch = width * bytesOf(depthFormat);
      t.depthFormat = depthFormat;
    }
    t.clip = Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return t;
  }
};

ShaderVertex vertex(float x, float y, float z, float r, float g, float b, float a) {
  ShaderVertex v{};
  v.x = x, v.y = y, v.z = z, v.rhw = 1.0f;
  v.attr[0] = r, v.attr[1] = g, v.attr[2] = b, v.attr[3] = a;
  return v;
}

// Draws with the pixel loops the given width, then puts the default back.
struct WithLanes {
  raster::Lanes was = raster::lanes();
  explicit WithLanes(raster::Lanes l) { raster::setLanes(l); }
  ~WithLanes() { raster::setLanes(was); }
};

// A triangle over most of a 45 x 13 target whose colour runs out of 0 .. 1 and whose
// depth runs past 0 .. 1, its edges cutting chunks and rows off any vector's edge.
void drawSlanted(raster::Rasterizer& r) {
  r.shaderTriangle(vertex(1.3f, -0.5f, -0.2f, -0.5f, 0.2f, 1.5f, 0.9f), vertex(44.5f, 5.2f, 1.3f, 1.5f, 0.7f, -0.4f, 0.3f),
                   vertex(-0.5f, 12.5f, 0.6f, 0.5f, 1.2f, 0.3f, 1.4f), 1);
}

// The pixels of a 45 x 13 target of this format that differ from the untouched one's.
size_t changedPixels(Format colourFormat, Format depthFormat, const std::vector<uint8_t>& colour) {
  const Surfaces untouched(45, 13, colourFormat, depthFormat);
  size_t changed = 0;
  for (size_t i = 0; i < untouched.colour.size(); i += bytesOf(colourFormat)) {
    changed += std::memcmp(&untouched.colour[i], &colour[i], bytesOf(colourFormat)) != 0;
  }
  return changed;
}

TEST(RasterQuads, ChunksTheDepthTestHidesWholeRunNoProgram) {
  // 64 x 8 pixels: two chunks of sixteen quads across, four rows of quads. The left
  // half's depth is nearer than the quad drawn, the right half's farther.
  for (Format depthFormat : {fmt::D16, fmt::D24X8, fmt::D32}) {
    for (raster::Lanes lanes : {raster::Lanes::Four, raster::Lanes::Eight}) {
      SCOPED_TRACE(::testing::Message() << "depth format " << depthFormat << " lanes " << static_cast<int>(lanes));
      WithLanes width(lanes);
      for (bool writesDepth : {false, true}) {
        Surfaces s(64, 8, fmt::A8R8G8B8, depthFormat);
        const uint32_t depthBytes = bytesOf(depthFormat);
        for (uint32_t y = 0; y < 8; ++y) {
          for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t v = x < 32 ? 0u : 0xFFFFFFFFu;
            std::memcpy(&s.depth[(static_cast<size_t>(y) * 64 + x) * depthBytes], &v, depthBytes);
          }
        }
        const std::vector<uint8_t> before = s.colour;
        raster::PixelState state;
        state.depthTest = true;
        state.depthFunc = 2;  // less
        InputColour program;
        program.writesDepth = writesDepth;
        raster::Rasterizer r;
        const raster::Target t = s.target();
        r.beginShader(t, state, &program);
        const ShaderVertex a = vertex(-0.5f, -0.5f, 0.5f, 1, 0, 0, 1), b = vertex(63.5f, -0.5f, 0.5f, 1, 0, 0, 1);
        const ShaderVertex c = vertex(-0.5f, 7.5f, 0.5f, 1, 0, 0, 1), d = vertex(63.5f, 7.5f, 0.5f, 1, 0, 0, 1);
        r.shaderTriangle(a, b, c, 1);
        r.shaderTriangle(b, d, c, 1);
        // Where the program writes its own depth nothing is known before it runs: every
        // pixel is its lane. Otherwise the hidden half reaches it in no lane, and no
        // chunk runs for nothing.
        EXPECT_EQ(program.leftLanes, writesDepth ? 32 * 8 : 0) << "writes depth " << writesDepth;
        EXPECT_EQ(program.emptyRuns, 0) << "writes depth " << writesDepth;
        EXPECT_GT(program.runs, 0);
        for (uint32_t y = 0; y < 8; ++y) {
          for (uint32_t x = 0; x < 64; ++x) {
            uint32_t p;
            std::memcpy(&p, &s.colour[(static_cast<size_t>(y) * 64 + x) * 4], 4);
            uint32_t was;
            std::memcpy(&was, &before[(static_cast<size_t>(y) * 64 + x) * 4], 4);
            ASSERT_EQ(p, x < 32 ? was : 0xFFFF0000u) << x << ", " << y;
          }
        }
      }
    }
  }
}

// The pixels a triangle covers, worked out here pixel by pixel in 128-bit integers: the
// corners at 1/256 of a pixel (rounded to the nearest, a half to the even one), put
// clockwise; a centre is in where each edge's function is positive, or zero on a top or
// left edge.
std::vector<uint8_t> coveredCentres(const float x[3], const float y[3], uint32_t width, uint32_t height) {
  std::vector<uint8_t> in(static_cast<size_t>(width) * height, 0);
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = static_cast<int64_t>(std::nearbyint(static_cast<double>(x[i]) * 256.0));
    Y[i] = static_cast<int64_t>(std::nearbyint(static_cast<double>(y[i]) * 256.0));
  }
  const __int128 area = static_cast<__int128>(X[1] - X[0]) * (Y[2] - Y[0]) - static_cast<__int128>(X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return in;
  if (area < 0) std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
  for (uint32_t py = 0; py < height; ++py) {
    for (uint32_t px = 0; px < width; ++px) {
      bool inside = true;
      for (int i = 0; i < 3 && inside; ++i) {
        const int j = (i + 1) % 3;
        const int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        const __int128 e = static_cast<__int128>(dx) * (int64_t{py} * 256 - Y[i]) -
                           static_cast<__int128>(dy) * (int64_t{px} * 256 - X[i]);
        inside = e >= (topLeft ? 0 : 1);
      }
      in[static_cast<size_t>(py) * width + px] = inside;
    }
  }
  return in;
}

// Each row's span from the edges' crossings, stepped down the rows from the first one's
// (worked out by division), against the edge functions at every centre: triangles of
// every size up to the largest drawn (far corners make crossings whose quotients need
// more than 53 bits), slivers, edges through centres in both windings (the top-left rule
// decides each tie), horizontal and vertical edges, corners above and left of the target.
// Each drawn by a program that runs, and by one that only copies its depth into a G16R16
// target over a 16-bit depth buffer (its rows written straight from the spans).
TEST(RasterQuads, RowSpansMatchTheEdgeFunctions) {
  using namespace shader_asm;
  const std::vector<uint32_t> code = Asm(kPs3).def(1, 0.5f, 0, 0, 1).dcl(5, 0, dst(V, 0))
                                         .ins(Mov, {dst(R, 1), src(V, 0, "z")}).ins(Mov, {dst(R, 1, "w"), src(C, 1, "w")})
                                         .ins(Mov, {dst(OC, 0), src(R, 1)}).end();
  std::string error;
  const auto decoded = shader::decode(code.data(), code.size() * 4, error);
  ASSERT_TRUE(decoded) << error;
  const std::vector<float> floats(4 * 256, 0.0f);
  const uint32_t ints[4 * 16] = {}, bools[16] = {};
  ShadedPixels copying(decoded, reinterpret_cast<const uint32_t*>(floats.data()), ints, bools);
  ASSERT_TRUE(copying.copies);
  struct Case {
    const char* what;
    float x[3], y[3];
  };
  const Case cases[] = {
      {"edges through centres", {1, 30, 1}, {1, 1, 20}},
      {"the other winding", {1, 1, 30}, {1, 20, 1}},
      {"a shared diagonal through centres, right half", {30, 30, 1}, {1, 20, 20}},
      {"slopes of one in three through centres", {0, 39, 3}, {0, 13, 30}},
      {"a sliver along a row of centres", {0.5f, 40.0f, 0.5f}, {7.0f, 7.0f, 7.004f}},
      {"a sliver along a column of centres", {12.0f, 12.004f, 12.0f}, {-3.0f, 20.0f, 40.0f}},
      {"a tiny triangle around a centre", {4.9f, 5.1f, 5.0f}, {4.95f, 4.95f, 5.1f}},
      {"a tiny triangle between centres", {4.1f, 4.9f, 4.1f}, {4.1f, 4.1f, 4.9f}},
      {"corners above and left", {-20.3f, 50.7f, -3.1f}, {-9.6f, 10.2f, 37.9f}},
      {"hundreds of pixels across", {-700.25f, 520.5f, 31.75f}, {-300.5f, 12.25f, 410.125f}},
      {"thousands", {-9000.3f, 8000.1f, 23.7f}, {-4000.9f, 25.3f, 6000.2f}},
      {"a hundred thousand", {-1.0e5f, 2.0e5f, 20.5f}, {-3.0e5f, 13.25f, 1.5e5f}},
      {"a million", {-1.1e6f, 1.3e6f, 7.3f}, {-2.9e6f, 29.1f, 1.7e6f}},
      {"the largest drawn", {-4194304.0f, 4194304.0f, 40.0f}, {-4194304.0f, 17.5f, 4194304.0f}},
      {"the largest drawn, long edges a pixel apart at the far end", {-4194304.0f, 4194284.0f, 4194284.0f},
       {-4194284.0f, 4194304.0f, 4194303.0f}},
      {"steep and far", {20.2f, 20.7f, -4.0e6f}, {-4.0e6f, 4.0e6f, 3.9e6f}},
  };
  // Taller than a batch of rows walked at once, twice over.
  constexpr uint32_t kWidth = 45, kHeight = 75;
  for (const Case& k : cases) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool winding = variant & 1, copy = variant >= 2;
      SCOPED_TRACE(::testing::Message() << k.what << (winding ? ", other winding" : "") << (copy ? ", copied" : ""));
      const int b = winding ? 2 : 1, c = winding ? 1 : 2;
      Surfaces s(kWidth, kHeight, copy ? fmt::G16R16 : fmt::A8R8G8B8, copy ? fmt::D16 : fmt::Unknown);
      std::fill(s.colour.begin(), s.colour.end(), uint8_t{0});
      std::fill(s.depth.begin(), s.depth.end(), uint8_t{0xFF});
      InputColour program;
      raster::PixelState state;
      state.depthTest = copy, state.depthWrite = copy, state.depthFunc = 4;  // less or equal
      raster::Rasterizer r;
      const raster::Target t = s.target();
      r.beginShader(t, state, copy ? static_cast<const raster::PixelProgram*>(&copying) : &program);
      // Input 0's z is the copy's red and green (0.5: 0x8000 each once written).
      r.shaderTriangle(vertex(k.x[0], k.y[0], 0.5f, 1, 1, 0.5f, 1), vertex(k.x[b], k.y[b], 0.5f, 1, 1, 0.5f, 1),
                       vertex(k.x[c], k.y[c], 0.5f, 1, 1, 0.5f, 1), 1);
      const std::vector<uint8_t> want = coveredCentres(k.x, k.y, kWidth, kHeight);
      size_t wrong = 0, covered = 0;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          uint32_t p;
          std::memcpy(&p, &s.colour[(static_cast<size_t>(y) * kWidth + x) * 4], 4);
          const bool drawn = p == (copy ? 0x80008000u : 0xFFFFFF80u);
          covered += drawn;
          if (drawn != (want[static_cast<size_t>(y) * kWidth + x] != 0) && wrong++ < 5) {
            ADD_FAILURE() << "pixel " << x << ", " << y << (drawn ? " drawn" : " not drawn");
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
      // None of them misses the target whole (the tiny one between centres aside).
      if (std::string(k.what) != "a tiny triangle between centres") EXPECT_GT(covered, 0u);
    }
  }
}

// Draws one after another on one rasteriser: a colour that is the same over a whole
// draw is not written into every chunk's lanes again while they hold it, so a narrow
// draw, a wider one of the same colour, a draw whose colour varies and the first colour
// again each show their own colour in every pixel.
TEST(RasterQuads, FlatInputsFollowEachDraw) {
  for (raster::Lanes lanes : {raster::Lanes::Four, raster::Lanes::Eight}) {
    SCOPED_TRACE(::testing::Message() << "lanes " << static_cast<int>(lanes));
    WithLanes width(lanes);
    Surfaces s(40, 4, fmt::A8R8G8B8, fmt::Unknown);
    raster::PixelState state;
    InputColour program;
    raster::Rasterizer r;
    const raster::Target t = s.target();
    r.beginShader(t, state, &program);
    // Columns from .. to - 1 of every row, red and blue from the left edge to the right.
    auto draw = [&](float from, float to, float redLeft, float redRight, float blueLeft, float blueRight) {
      const ShaderVertex a = vertex(from - 0.5f, -0.5f, 0.5f, redLeft, 0, blueLeft, 1);
      const ShaderVertex b = vertex(to - 0.5f, -0.5f, 0.5f, redRight, 0, blueRight, 1);
      const ShaderVertex c = vertex(from - 0.5f, 3.5f, 0.5f, redLeft, 0, blueLeft, 1);
      const ShaderVertex d = vertex(to - 0.5f, 3.5f, 0.5f, redRight, 0, blueRight, 1);
      r.shaderTriangle(a, b, c, 1);
      r.shaderTriangle(b, d, c, 1);
    };
    auto pixel = [&](uint32_t x, uint32_t y) {
      uint32_t p;
      std::memcpy(&p, &s.colour[(static_cast<size_t>(y) * 40 + x) * 4], 4);
      return p;
    };
    auto expectAll = [&](uint32_t from, uint32_t to, uint32_t argb, const char* step) {
      for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = from; x < to; ++x) ASSERT_EQ(pixel(x, y), argb) << step << ": " << x << ", " << y;
      }
    };
    draw(0, 4, 1, 1, 0, 0);
    expectAll(0, 4, 0xFFFF0000u, "narrow red");
    draw(0, 40, 1, 1, 0, 0);
    expectAll(0, 40, 0xFFFF0000u, "wide red");
    draw(0, 40, 0, 1, 1, 1);
    for (uint32_t x = 1; x < 40; ++x) EXPECT_NE(pixel(x, 2), 0xFFFF00FFu) << "red rising, x " << x;
    draw(0, 40, 1, 1, 0, 0);
    expectAll(0, 40, 0xFFFF0000u, "red again");
    draw(0, 40, 0, 0, 1, 1);
    expectAll(0, 40, 0xFF0000FFu, "blue");
  }
}

// A triangle whose colour runs out of 0 .. 1 (and, in every seventh lane, is not a
// number) and whose depth runs past 0 .. 1, over a depth buffer of noise, into each
// target format, with each depth format and test: four lanes and eight give the same
// bytes, and the draw both passes and fails the test somewhere.
TEST(RasterQuads, FourAndEightLanesWriteTheSameBytes) {
  {
    // Whether the processor has the eight-lane loops, whatever width is chosen now.
    WithLanes probe(raster::Lanes::Eight);
    if (raster::lanes() != raster::Lanes::Eight) GTEST_SKIP() << "the processor has no AVX2: no eight-lane loops to compare";
  }
  struct Case {
    Format colour, depth;
    uint32_t func;
    bool write, blend, test;
  };
  const Case cases[] = {
      {fmt::A8R8G8B8, fmt::Unknown, 8, false, false, false},
      {fmt::A8R8G8B8, fmt::D24X8, 2, true, false, true},
      {fmt::A8R8G8B8, fmt::D24X8, 5, false, true, true},
      {fmt::A8R8G8B8, fmt::D16, 4, true, true, true},
      {fmt::A8R8G8B8, fmt::D16, 3, true, false, false},  // written, never tested
      {fmt::A8R8G8B8, fmt::D32, 7, true, false, true},
      {fmt::X8R8G8B8, fmt::D24X8, 6, true, true, true},
      {fmt::G16R16, fmt::Unknown, 8, false, false, false},
      {fmt::G16R16, fmt::D16, 2, true, false, true},
      {fmt::G16R16, fmt::D24X8, 7, true, true, true},
      {fmt::A16B16G16R16, fmt::D24X8, 4, true, false, true},
      {fmt::A16B16G16R16, fmt::D16, 5, false, true, true},
      {fmt::A16B16G16R16, fmt::D32, 2, true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "colour " << k.colour << " depth " << k.depth << " func " << k.func
                                      << " write " << k.write << " blend " << k.blend);
    raster::PixelState state;
    state.depthTest = k.test;
    state.depthWrite = k.write;
    state.depthFunc = k.func;
    state.blend = k.blend;
    state.srcBlend = 5, state.destBlend = 6;  // source alpha over
    InputColour program(true);
    std::vector<uint8_t> colour[2], depth[2];
    for (int pass = 0; pass < 2; ++pass) {
      WithLanes width(pass == 0 ? raster::Lanes::Four : raster::Lanes::Eight);
      // 45 x 13: rows end off any vector's edge; the triangle's edges cut chunks.
      Surfaces s(45, 13, k.colour, k.depth);
      raster::Rasterizer r;
      const raster::Target t = s.target();
      r.beginShader(t, state, &program);
      drawSlanted(r);
      colour[pass] = s.colour, depth[pass] = s.depth;
    }
    EXPECT_TRUE(colour[0] == colour[1]) << "the colour target";
    EXPECT_TRUE(depth[0] == depth[1]) << "the depth buffer";
    // Something was drawn, and (tested) something was not.
    const size_t changed = changedPixels(k.colour, k.depth, colour[0]);
    EXPECT_GT(changed, 100u);
    if (k.test) EXPECT_LT(changed, 400u);
  }
}

// A program that cannot kill a lane has its depth written by the test before it runs;
// one that may kill has it written after. Two triangles that cross (the second tested
// against what the first wrote) over a depth buffer of noise give the same bytes both
// ways, in each target and depth format, with and without the alpha test (which drops
// lanes after the program, so their depth must not be written early), four lanes wide
// and eight.
TEST(RasterQuads, EarlyDepthWriteMatchesTheLateOne) {
  struct Case {
    Format colour, depth;
    uint32_t func;
    bool write, alphaTest;
  };
  const Case cases[] = {
      {fmt::G16R16, fmt::D24X8, 4, true, false},       {fmt::G16R16, fmt::D16, 2, true, false},
      {fmt::G16R16, fmt::D32, 7, true, false},         {fmt::G16R16, fmt::D24X8, 4, false, false},
      {fmt::A16B16G16R16, fmt::D24X8, 5, true, false}, {fmt::A8R8G8B8, fmt::D24X8, 4, true, false},
      {fmt::A8R8G8B8, fmt::D16, 6, true, false},       {fmt::X8R8G8B8, fmt::D32, 2, true, false},
      {fmt::G16R16, fmt::D24X8, 4, true, true},        {fmt::A8R8G8B8, fmt::D24X8, 4, true, true},
  };
  for (const Case& k : cases) {
    for (raster::Lanes lanes : {raster::Lanes::Four, raster::Lanes::Eight}) {
      SCOPED_TRACE(::testing::Message() << "colour " << k.colour << " depth " << k.depth << " func " << k.func
                                        << " write " << k.write << " alpha test " << k.alphaTest << " lanes "
                                        << static_cast<int>(lanes));
      WithLanes width(lanes);
      raster::PixelState state;
      state.depthTest = true;
      state.depthWrite = k.write;
      state.depthFunc = k.func;
      state.alphaTest = k.alphaTest;
      state.alphaFunc = 7, state.alphaRef = 0x80;  // greater or equal: the alpha ramp's upper half
      std::vector<uint8_t> colour[2], depth[2];
      for (int kills = 0; kills < 2; ++kills) {
        InputColour program(true);
        program.kills = kills != 0;
        Surfaces s(45, 13, k.colour, k.depth);
        raster::Rasterizer r;
        const raster::Target t = s.target();
        r.beginShader(t, state, &program);
        drawSlanted(r);
        r.shaderTriangle(vertex(40.2f, -0.5f, 0.1f, 0.3f, 0.9f, 0.1f, 0.1f),
                         vertex(44.5f, 12.5f, 0.9f, 0.8f, 0.1f, 0.6f, 1.0f),
                         vertex(0.5f, 8.5f, 0.5f, 0.1f, 0.4f, 0.9f, 0.7f), 1);
        colour[kills] = s.colour, depth[kills] = s.depth;
      }
      EXPECT_TRUE(colour[0] == colour[1]) << "the colour target";
      EXPECT_TRUE(depth[0] == depth[1]) << "the depth buffer";
      // Something was drawn and something was not.
      const size_t changed = changedPixels(k.colour, k.depth, colour[0]);
      EXPECT_GT(changed, 50u);
      EXPECT_LT(changed, 45u * 13u);
    }
  }
}

// A pixel shader that only moves interpolated inputs and constants (through temporaries,
// swizzled) into its colour is recognised as one when it is made for a draw, with where
// each component of its colour comes from; the rasteriser then writes that colour
// without running it, into the same bytes as the program run gives, in each target
// format, fogged (model 2) or not, in perspective or not, triangles, lines and points,
// four lanes wide and eight.
// Anything more than plain moves runs.
TEST(RasterQuads, ProgramsThatOnlyMoveTheirInputsAreDrawnWithoutRunning) {
  using namespace shader_asm;
  constexpr uint8_t K = raster::PixelProgram::kCopyConstant;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    bool copies;
    uint8_t input[4];  // 4 * input + component, or K: value
    float value[4];
  };
  const Case cases[] = {
      {"the shadow map's depth",
       Asm(kPs3).def(1, 0.5f, 0, 0, 1).dcl(5, 0, dst(V, 0)).ins(Mov, {dst(R, 1), src(V, 0, "z")})
           .ins(Mov, {dst(R, 1, "w"), src(C, 1, "w")}).ins(Mov, {dst(OC, 0), src(R, 1)}).end(),
       true, {2, 2, 2, K}, {0, 0, 0, 1}},
      // The draw's c0 is (0.25, 0.5, NaN, 1); c2 is defined twice, the last one holds.
      {"constants of the draw's and the program's",
       Asm(kPs3).def(2, 3, 3, 3, 3).def(2, 0.75f, -2, 0, 0).ins(Mov, {dst(R, 0), src(C, 0, "yxwz")})
           .ins(Mov, {dst(R, 0, "w"), src(C, 2, "y")}).ins(Mov, {dst(OC, 0), src(R, 0)}).end(),
       true, {K, K, K, K}, {0.5f, 0.25f, 1.0f, -2.0f}},
      {"a colour input swizzled within a register, the colour's alpha left out",
       Asm(kPs3).dcl(5, 0, dst(V, 0)).dcl(10, 0, dst(V, 1)).ins(Mov, {dst(R, 0), src(V, 1, "wzyx")})
           .ins(Mov, {dst(R, 0, "xy"), src(R, 0, "yx")}).ins(Mov, {dst(OC, 0, "xyz"), src(R, 0)}).end(),
       true, {4 + 2, 4 + 3, 4 + 1, K}, {0, 0, 0, 1}},
      {"a constant with a not-a-number", Asm(kPs3).ins(Mov, {dst(OC, 0), src(C, 0, "zzxy")}).end(), true, {K, K, K, K},
       {nan, nan, 0.25f, 0.5f}},
      {"model 2 coordinates, fogged", Asm(kPs2).dcl(0, 0, dst(T, 0)).ins(Mov, {dst(OC, 0), src(T, 0, "yxwz")}).end(),
       true, {9, 8, 11, 10}, {}},
      {"negated", Asm(kPs3).dcl(5, 0, dst(V, 0)).ins(Mov, {dst(OC, 0), src(V, 0, "xyzw", kNeg)}).end(), false, {}, {}},
      {"saturated", Asm(kPs3).dcl(5, 0, dst(V, 0)).ins(Mov, {dst(OC, 0, "xyzw", kSat), src(V, 0)}).end(), false, {}, {}},
      {"an addition",
       Asm(kPs3).dcl(5, 0, dst(V, 0)).ins(Mov, {dst(R, 0), src(V, 0)}).ins(Add, {dst(OC, 0), src(R, 0), src(C, 0)}).end(),
       false, {}, {}},
      {"the pixel's position", Asm(kPs3).dcl(0, 0, dst(Misc, 0, "xy")).ins(Mov, {dst(OC, 0), src(Misc, 0, "xyxy")}).end(),
       false, {}, {}},
      {"a temporary never written", Asm(kPs3).ins(Mov, {dst(OC, 0), src(R, 3)}).end(), false, {}, {}},
      {"a lookup",
       Asm(kPs3).dcl(5, 0, dst(V, 0)).dclSampler(2, 0).ins(Tex, {dst(R, 0), src(V, 0), src(S, 0)})
           .ins(Mov, {dst(OC, 0), src(R, 0)}).end(),
       false, {}, {}},
  };
  std::vector<float> floats(4 * 256, 0.0f);
  floats[0] = 0.25f, floats[1] = 0.5f, floats[2] = nan, floats[3] = 1.0f;
  const uint32_t ints[4 * 16] = {}, bools[16] = {};
  struct Target {
    Format colour, depth;
    uint32_t func;
    bool write;
  };
  // Every depth function on the direct rows of a G16R16 target, each depth format.
  const Target targets[] = {{fmt::G16R16, fmt::D24X8, 4, true}, {fmt::G16R16, fmt::D24S8, 2, false},
                            {fmt::G16R16, fmt::D24S8, 6, true}, {fmt::G16R16, fmt::D24X8, 1, true},
                            {fmt::G16R16, fmt::D16, 4, true},   {fmt::G16R16, fmt::D16, 7, false},
                            {fmt::G16R16, fmt::D16, 3, true},   {fmt::G16R16, fmt::D16, 5, true},
                            {fmt::G16R16, fmt::D16, 6, true},   {fmt::G16R16, fmt::D16, 8, true},
                            {fmt::G16R16, fmt::D32, 2, true},   {fmt::G16R16, fmt::Unknown, 4, true},
                            {fmt::A8R8G8B8, fmt::D16, 7, true}, {fmt::A16B16G16R16, fmt::Unknown, 4, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string error;
    const auto program = shader::decode(k.code.data(), k.code.size() * 4, error);
    ASSERT_TRUE(program) << error;
    ShadedPixels copying(program, reinterpret_cast<const uint32_t*>(floats.data()), ints, bools);
    ASSERT_EQ(copying.copies, k.copies);
    if (!k.copies) continue;
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(copying.copyInput[c], k.input[c]) << "component " << c;
      if (k.input[c] == K) EXPECT_EQ(std::memcmp(&copying.copyValue[c], &k.value[c], 4), 0) << "component " << c;
    }
    ShadedPixels running(program, reinterpret_cast<const uint32_t*>(floats.data()), ints, bools);
    running.copies = false;
    for (const Target& t : targets) {
      for (int variant = 0; variant < 4; ++variant) {
        const raster::Lanes lanes = variant & 1 ? raster::Lanes::Eight : raster::Lanes::Four;
        const bool perspective = variant >= 2;
        SCOPED_TRACE(::testing::Message() << "colour " << t.colour << " depth " << t.depth << " func " << t.func
                                          << " write " << t.write << " lanes " << static_cast<int>(lanes)
                                          << " perspective " << perspective);
        // Inputs 0 .. 2 running out of 0 .. 1 across the triangle; in perspective, w
        // from 0.7 to 1.7 or so.
        auto corner = [&](float x, float y, float z, float seed) {
          ShaderVertex v = vertex(x, y, z, 0, 0, 0, 0);
          for (uint32_t a = 0; a < 12; ++a) v.attr[a] = seed * static_cast<float>(a % 5) - 0.3f * static_cast<float>(a % 3);
          if (perspective) v.rhw = 1.0f / (1.2f + seed);
          return v;
        };
        WithLanes width(lanes);
        raster::PixelState state;
        state.depthTest = true;
        state.depthWrite = t.write;
        state.depthFunc = t.func;
        state.fog = raster::kFogTable, state.fogTable = 3, state.fogStart = 0.2f, state.fogEnd = 0.9f;
        state.fogColour = 0x336699;
        std::vector<uint8_t> colour[2], depth[2];
        for (int pass = 0; pass < 2; ++pass) {
          Surfaces s(45, 13, t.colour, t.depth);
          raster::Rasterizer r;
          const raster::Target target = s.target();
          r.beginShader(target, state, pass == 0 ? &running : &copying);
          r.shaderTriangle(corner(1.3f, -0.5f, 0.1f, 0.4f), corner(44.5f, 5.2f, 0.9f, -0.2f),
                           corner(-0.5f, 12.5f, 0.6f, 0.3f), 1);
          r.shaderTriangle(corner(40.2f, -0.5f, 0.2f, 0.1f), corner(44.5f, 12.5f, 0.7f, 0.35f),
                           corner(0.5f, 8.5f, 0.5f, -0.1f), 1);
          // The first again in other colours: its depths tie with those it wrote.
          r.shaderTriangle(corner(1.3f, -0.5f, 0.1f, 0.15f), corner(44.5f, 5.2f, 0.9f, 0.25f),
                           corner(-0.5f, 12.5f, 0.6f, -0.3f), 1);
          r.shaderLine(corner(2.5f, 11.0f, 0.05f, 0.2f), corner(40.5f, 1.0f, 0.3f, 0.5f), true);
          r.shaderPoint(corner(43.0f, 12.0f, 0.0f, 0.6f));
          colour[pass] = s.colour, depth[pass] = s.depth;
        }
        EXPECT_TRUE(colour[0] == colour[1]) << "the colour target";
        EXPECT_TRUE(depth[0] == depth[1]) << "the depth buffer";
        // Never passing (1) and equal to what the buffer holds (3) draw few pixels, if any.
        if (t.func != 1 && t.func != 3) EXPECT_GT(changedPixels(t.colour, t.depth, colour[0]), 100u);
      }
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
