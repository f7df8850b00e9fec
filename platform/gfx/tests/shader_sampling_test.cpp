// Shader lookups over whole rows of lanes (eight at a time where the raster threads use
// AVX2: levels picked per lane, cube faces per lane, one level read whole) against the
// same lookups made one lane at a time, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "platform/gfx/draw_pipeline.h"
#include "platform/tests/scoped_restore.h"

namespace plat::gfx::testing {
namespace {

constexpr uint32_t kLanes = 64;

// EightBit: ARGB texels through the texture stages' own lookups (2D only).
enum class Texels { Float, Unorm16x2, Unorm16x4, Argb, EightBit };

const char* nameOf(Texels t) {
  switch (t) {
    case Texels::Float: return "float";
    case Texels::Unorm16x2: return "16-bit, two channels";
    case Texels::Unorm16x4: return "16-bit, four channels";
    case Texels::Argb: return "8-bit";
    case Texels::EightBit: return "8-bit through the texture stages' lookups";
  }
  return "?";
}

// Levels of 16x8 texels (a cube's 16x16) down to 1x1 for each face, rows
// padded past their width, each texel's channels different and spread over their range
// (the 16-bit channels over all 65536 values, the floats negative and above 1 too).
struct Levels {
  static constexpr uint32_t kCount = 5;
  std::vector<uint32_t> words[6][kCount];
  std::vector<float> floats[6][kCount];
  std::vector<uint16_t> halves[6][kCount];

  void fill(ShaderSampler& s, Texels kind, uint32_t faces) {
    s.faces = faces;
    s.levelCount = kCount;
    for (uint32_t f = 0; f < faces; ++f) {
      for (uint32_t l = 0; l < kCount; ++l) {
        const uint32_t w = 16u >> l, h = faces == 6 ? w : std::max(8u >> l, 1u), pitch = w + 3;
        FloatTexelView& t = s.levels[f][l];
        t = FloatTexelView{};
        t.width = w, t.height = h, t.pitch = pitch;
        const uint32_t n = pitch * h;
        auto mix = [&](uint32_t i, uint32_t k) { return (i * 2654435761u + k * 40503u + f * 977u + l * 131u) >> 7; };
        switch (kind) {
          case Texels::Float:
            floats[f][l].resize(4 * n);
            for (uint32_t i = 0; i < 4 * n; ++i)
              floats[f][l][i] = static_cast<float>(mix(i, 0) % 4001) / 1000.0f - 1.5f;
            t.rgba = floats[f][l].data();
            break;
          case Texels::Unorm16x2:
          case Texels::Unorm16x4: {
            const uint32_t channels = kind == Texels::Unorm16x2 ? 2 : 4;
            halves[f][l].resize(channels * n);
            for (uint32_t i = 0; i < channels * n; ++i) halves[f][l][i] = static_cast<uint16_t>(mix(i, 1));
            t.unorm16 = halves[f][l].data(), t.unorm16Channels = channels;
            break;
          }
          case Texels::Argb:
          case Texels::EightBit:
            words[f][l].resize(n);
            for (uint32_t i = 0; i < n; ++i) words[f][l][i] = mix(i, 2) * 2246822519u;
            t.argb = words[f][l].data();
            break;
        }
      }
    }
  }
};

// Where a lane's level of detail comes from.
enum class Lod { Derivatives, Given, Biased };

struct Case {
  const char* what;
  uint32_t faces;
  uint32_t mag, min, mip;
  uint32_t address;
  uint32_t maxMipLevel;
  float lodBias;
  Lod lod;
  float lodLow, lodHigh;  // levels of detail the lanes are spread over
  bool scattered;         // neighbouring lanes far apart in level (eight lanes read many levels)
};

// The lanes' inputs: coordinates (on a cube, directions) and derivatives giving levels
// of detail between lodLow and lodHigh, with coordinates outside the texture, on its
// texel edges, huge and not numbers, and derivatives that are zero, infinite or not
// numbers among them.
struct Lanes {
  alignas(32) float coord[3][kLanes];
  alignas(32) float ddx[3][kLanes], ddy[3][kLanes];
  alignas(32) float lod[kLanes], bias[kLanes];

  explicit Lanes(const Case& c) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      const uint32_t at = c.scattered ? (l * 37) % kLanes : l;
      const float t = static_cast<float>(at) / static_cast<float>(kLanes - 1);
      const float level = c.lodLow + (c.lodHigh - c.lodLow) * t;
      if (c.faces == 6) {
        // Directions round every face, some on the edges and corners between faces.
        const float a = 0.41f * static_cast<float>(l), b = 0.23f * static_cast<float>(l) + 0.5f;
        coord[0][l] = std::cos(a) * std::cos(b), coord[1][l] = std::sin(b), coord[2][l] = std::sin(a) * std::cos(b);
      } else {
        coord[0][l] = -1.3f + 0.0573f * static_cast<float>(l) + 0.002f * static_cast<float>(l % 5);
        coord[1][l] = 2.2f - 0.0611f * static_cast<float>(l);
        coord[2][l] = 0.0f;
      }
      // A screen step of 2^level texels of the top level (16 wide) along u.
      const float step = std::exp2(level) / 16.0f;
      ddx[0][l] = step, ddx[1][l] = 0.25f * step, ddx[2][l] = -0.5f * step;
      ddy[0][l] = -0.125f * step, ddy[1][l] = 0.5f * step, ddy[2][l] = 0.0f;
      // The longer step across in even lanes, down in odd ones.
      if (l % 2) ddx[0][l] = 0.25f * step, ddy[1][l] = 2.0f * step;
      lod[l] = level;
      bias[l] = 0.25f * static_cast<float>(l % 3) - 0.25f;
    }
    // Texel edges and centres, the texture's own edges, far outside.
    coord[0][4] = 0.0f, coord[1][4] = 1.0f, coord[0][6] = 0.5f, coord[1][6] = 0.5f + 1.0f / 16.0f;
    coord[0][12] = 1.0f / 32.0f, coord[0][17] = 3e9f, coord[1][30] = -3e9f;
    // Cube edges and corners: two or three axes of the same length.
    coord[0][20] = 1.0f, coord[1][20] = 1.0f, coord[2][20] = 0.25f;
    coord[0][21] = -1.0f, coord[1][21] = 0.5f, coord[2][21] = -1.0f;
    coord[0][22] = 0.7f, coord[1][22] = -0.7f, coord[2][22] = 0.7f;
    coord[0][23] = 0.0f, coord[1][23] = 0.0f, coord[2][23] = 0.0f;
    // Not numbers and infinities in coordinates, derivatives and given levels.
    coord[0][9] = std::nanf(""), coord[1][33] = std::nanf(""), coord[2][34] = std::nanf("");
    ddx[0][40] = 0.0f, ddx[1][40] = 0.0f, ddx[2][40] = 0.0f, ddy[0][40] = 0.0f, ddy[1][40] = 0.0f, ddy[2][40] = 0.0f;
    ddx[0][41] = INFINITY, ddy[1][42] = std::nanf(""), lod[43] = std::nanf(""), lod[44] = INFINITY;
    lod[45] = -INFINITY, bias[46] = std::nanf("");
    // A screen step of exactly one texel of the top level (level of detail 0: magnified)
    // and of the least float more (minified, just above 0).
    for (uint32_t l : {47u, 48u}) {
      for (int k = 0; k < 3; ++k) ddx[k][l] = ddy[k][l] = 0.0f;
      ddx[0][l] = l == 47 ? 1.0f / 16.0f : std::nextafter(1.0f / 16.0f, 1.0f);
    }
  }

  shader::SampleRequest request(const Case& c, uint32_t from, uint32_t lanes, uint64_t active) const {
    shader::SampleRequest r;
    r.lanes = lanes, r.active = active;
    for (int k = 0; k < (c.faces == 6 ? 3 : 2); ++k) {
      r.coord[k] = coord[k] + from;
      r.ddx[k] = ddx[k] + from;
      r.ddy[k] = ddy[k] + from;
    }
    if (c.lod == Lod::Given) r.lod = lod + from;
    if (c.lod == Lod::Biased) r.bias = bias + from;
    return r;
  }
};

constexpr Case kCases[] = {
    // 2D, a level of detail per lane from the derivatives.
    {"linear mips, linear filters, wrapped", 1, 2, 2, 2, 1, 0, 0.0f, Lod::Derivatives, -2.0f, 6.0f, false},
    {"linear mips, point filters, clamped", 1, 1, 1, 2, 3, 0, 0.0f, Lod::Derivatives, -1.0f, 5.0f, false},
    {"linear mips, magnified by points, minified linearly", 1, 1, 2, 2, 4, 0, 0.0f, Lod::Derivatives, -1.5f, 3.5f,
     false},
    {"linear mips, magnified linearly, minified by points", 1, 2, 1, 2, 1, 0, 0.0f, Lod::Derivatives, -1.5f, 3.5f,
     false},
    {"point mips, linear filters, border", 1, 2, 2, 1, 4, 0, 0.0f, Lod::Derivatives, -2.0f, 9.0f, false},
    {"anisotropic minifying filter read as linear", 1, 2, 3, 2, 1, 0, 0.0f, Lod::Derivatives, -0.5f, 4.0f, false},
    {"one level, different filters", 1, 1, 2, 0, 1, 0, 0.0f, Lod::Derivatives, -3.0f, 3.0f, false},
    {"levels far apart within eight lanes", 1, 2, 2, 2, 1, 0, 0.0f, Lod::Derivatives, -3.0f, 8.0f, true},
    {"top level below the first, a bias", 1, 2, 2, 2, 3, 2, 0.75f, Lod::Derivatives, -2.0f, 4.0f, false},
    {"past the last level", 1, 2, 2, 2, 1, 0, 0.0f, Lod::Derivatives, 3.5f, 20.0f, false},
    {"levels of detail given", 1, 2, 2, 2, 1, 0, 0.0f, Lod::Given, -1.0f, 5.0f, false},
    {"levels of detail biased", 1, 2, 2, 1, 3, 0, -0.5f, Lod::Biased, -1.0f, 5.0f, false},
    {"mirrored: one lane at a time", 1, 2, 2, 2, 2, 0, 0.0f, Lod::Derivatives, -1.0f, 4.0f, false},
    // Cubes: a face per lane, clamped at the face's edges.
    {"cube, one level", 6, 2, 2, 0, 3, 0, 0.0f, Lod::Derivatives, 0.0f, 0.0f, false},
    {"cube, linear mips", 6, 2, 2, 2, 3, 0, 0.0f, Lod::Derivatives, -1.0f, 4.0f, false},
    {"cube, point mips and point filters", 6, 1, 1, 1, 3, 0, 0.0f, Lod::Derivatives, -1.0f, 5.0f, false},
    {"cube, levels given", 6, 1, 2, 2, 3, 0, 0.0f, Lod::Given, -1.0f, 5.0f, true},
};

// Each case and format: rows of lanes (every lane active, or every third inactive; whole
// rows of eight and rows ending in fewer) give the floats of the same lookups one lane
// at a time, to the bit.
TEST(ShaderSampling, RowsOfLevelsAndFacesMatchLaneByLane) {
  constexpr float kBorder[4] = {0.25f, 0.5f, 0.75f, 2.0f};
  for (const Case& c : kCases) {
    for (Texels kind : {Texels::Float, Texels::Unorm16x2, Texels::Unorm16x4, Texels::Argb, Texels::EightBit}) {
      if (kind == Texels::EightBit && c.faces == 6) continue;
      SCOPED_TRACE(::testing::Message() << c.what << ", " << nameOf(kind));
      Levels levels;
      ShaderSampler s;
      levels.fill(s, kind, c.faces);
      s.addressU = s.addressV = c.address;
      std::copy_n(kBorder, 4, s.border);
      s.magFilter = c.mag, s.minFilter = c.min, s.mipFilter = c.mip;
      s.maxMipLevel = c.maxMipLevel, s.lodBias = c.lodBias;
      if (kind == Texels::EightBit) {
        raster::Sampler& e = s.eightBitSampler;
        s.eightBit = true;
        e.levelCount = s.levelCount;
        for (uint32_t l = 0; l < s.levelCount; ++l) {
          const FloatTexelView& t = s.levels[0][l];
          e.levels[l] = TexelView{t.argb, t.pitch, t.width, t.height};
        }
        e.addressU = e.addressV = c.address, e.border = 0x80402010u;
        e.magFilter = c.mag, e.minFilter = c.min, e.mipFilter = c.mip;
        e.maxMipLevel = c.maxMipLevel, e.lodBias = c.lodBias;
      }
      const Lanes in(c);
      // Whole rows of eight, and rows that end in fewer than eight.
      for (auto [lanes, active] : {std::pair{kLanes, ~0ull}, std::pair{kLanes, 0xB6DB6DB6DB6DB6DBull},
                                   std::pair{60u, ~0ull}, std::pair{13u, 0x1B6Dull}, std::pair{3u, 0x5ull}}) {
        SCOPED_TRACE(::testing::Message() << lanes << " lanes");
        alignas(32) float row[4][kLanes];
        for (auto& k : row) std::fill(std::begin(k), std::end(k), -7.0f);
        float* const rgba[4] = {row[0], row[1], row[2], row[3]};
        sampleLanes(s, in.request(c, 0, lanes, active), rgba);
        for (uint32_t l = 0; l < lanes; ++l) {
          if (!((active >> l) & 1)) continue;
          float lane[4][1];
          float* const one[4] = {lane[0], lane[1], lane[2], lane[3]};
          sampleLanes(s, in.request(c, l, 1, 1), one);
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(row[k][l]), std::bit_cast<uint32_t>(lane[k][0]))
                << "lane " << l << " channel " << k << ": " << row[k][l] << " against " << lane[k][0];
          }
        }
      }
    }
  }
}

// The level of detail from a squared step, eight lanes at a time, against the library's
// log2 one lane at a time, to the bit: whole powers of two, steps a hair from a texel,
// the largest and least doubles, zero, below zero, infinities and not numbers, values
// whose result lies within a hair of the middle between two floats (where the eight-lane
// form hands the lane to the library), and a spread of a million over the range steps
// take.
TEST(ShaderSampling, LevelsOfDetailEightAtATimeMatchTheLibrary) {
  std::vector<double> x = {1.0, 2.0, 4.0, 0.5, 0x1p-40, 0x1p100, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0),
                           1.0 + 0x1p-30, 1.0 - 0x1p-30, 1.4142135623730951, 1.4142135623730949, 0.7071067811865476,
                           3.0, 10.0, 1e-300, 1e300, 0x1p-1022, 0x1p-1060, std::numeric_limits<double>::max(),
                           0.0, -0.0, -1.0, -0x1p-1050, INFINITY, -INFINITY, std::nan(""), -std::nan("")};
  // Values whose result lies near the middle of two floats: 0.5 log2(x) = m, x = 2^(2m).
  for (float f : {0.75f, 1.3f, 2.7f, 5.1f, 9.9f, -0.3f, -7.25f, 0.001f}) {
    const double middle = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    for (int k = -3; k <= 3; ++k) x.push_back(std::exp2(2 * middle) * (1 + k * 0x1p-52));
  }
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 1000000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Squares of steps of 2^-20 .. 2^20 texels.
    x.push_back(std::exp2(static_cast<double>(seed >> 11) * 0x1p-53 * 80.0 - 40.0));
  }
  while (x.size() % 8) x.push_back(1.0);
  const raster::Lanes before = raster::lanes();
  raster::setLanes(raster::Lanes::Eight);
  std::vector<float> out(x.size());
  halfLog2Lanes(x.data(), static_cast<uint32_t>(x.size()), out.data());
  raster::setLanes(before);
  uint32_t mismatches = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const float expected = static_cast<float>(0.5 * std::log2(x[i]));
    if (std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(expected) && ++mismatches <= 10) {
      ADD_FAILURE() << "x = " << x[i] << " (" << std::hexfloat << x[i] << std::defaultfloat << "): " << out[i]
                    << " against " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// One level read whole (no level of detail picks anything) over lanes laid out as a
// chunk's quads: lane 4k + j is pixel (2k + j % 2, j / 2), so eight lanes are four
// pixel columns by two pixel rows. Where their texels lie in a few rows close together
// (a blur at one or two texels a pixel), rows of 16-bit texels are read as windows of
// the row (each lane's from the window of its own rows where those do not follow the
// pixel rows); the cases put them at the level's edges, across rows, askew to the pixel
// rows, too far apart for a window, mirrored and wrapped, on texel columns or rows or
// both (where the texels
// weighed by 0 are not read), and every result must be the lane-by-lane one. Where
// they lie within a texel or two of a magnified level (each lane's columns those of the
// first lane or of the last, and its rows alike), float texels are read once each and
// picked lane by lane: the magnified cases cross texel edges across, down, both, and the
// level's wrapped edge.
struct QuadLayout {
  const char* what;
  float x, y;            // the first pixel's centre in texels of the level
  float stepX, stepY;    // texels a pixel across and down
  float shearX, shearY;  // texels across a pixel down, texels down a pixel across
};

constexpr QuadLayout kQuadLayouts[] = {
    {"one texel a pixel", 2.25f, 3.5f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"two texels a pixel", 1.5f, 0.5f, 2.0f, 2.0f, 0.0f, 0.0f},
    {"two texels a pixel from a texel's centre", 1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 0.0f},
    {"a quarter texel a pixel down", 4.0f, 2.0f, 1.0f, 0.25f, 0.0f, 0.0f},
    // Every lane on a texel column (weighing the column right of it by 0), or on a row.
    {"on texel columns, a quarter texel a pixel down", 3.5f, 2.25f, 1.0f, 0.25f, 0.0f, 0.0f},
    {"on texel rows, between columns", 2.25f, 4.5f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"magnified", 5.3f, 2.7f, 0.3f, 0.3f, 0.0f, 0.0f},
    {"magnified within a texel", 2.6f, 3.6f, 0.05f, 0.05f, 0.0f, 0.0f},
    {"magnified across a column edge", 2.4f, 3.6f, 0.1f, 0.05f, 0.0f, 0.0f},
    {"magnified across a row edge", 2.6f, 3.45f, 0.05f, 0.1f, 0.0f, 0.0f},
    {"magnified across a column and a row edge", 2.4f, 3.45f, 0.1f, 0.1f, 0.0f, 0.0f},
    {"magnified and turned across both edges", 2.45f, 3.45f, 0.1f, 0.1f, -0.05f, 0.05f},
    {"magnified across the level's right end", 16.4f, 7.45f, 0.1f, 0.1f, 0.0f, 0.0f},
    {"magnified over three columns", 2.4f, 3.6f, 0.6f, 0.05f, 0.0f, 0.0f},
    {"past the right end of the rows", 11.75f, 2.25f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"before the left end and above the first row", -3.5f, -1.25f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"below the last row", 3.0f, 7.25f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"past the end of the last row", 11.75f, 7.25f, 1.0f, 1.0f, 0.0f, 0.0f},
    // One lane's right (left) column outside the level, the others' inside.
    {"a lane past the last column", 12.75f, 3.5f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"a lane before the first column", 0.25f, 3.5f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"a pixel row above the first texel row", 4.25f, 0.25f, 1.0f, 1.0f, 0.0f, 0.0f},
    {"a pixel row over two texel rows", 2.5f, 2.5f, 1.0f, 1.0f, 0.0f, 0.4f},
    {"pixel rows a texel row apart and sheared", 2.5f, 2.5f, 1.0f, 1.0f, 0.7f, 0.0f},
    {"columns too far apart for a window", 0.5f, 1.5f, 2.5f, 1.0f, 0.0f, 0.0f},
    // Rows that do not follow the pixel rows: read through each row's window where the
    // upper (lower) texels lie on at most four rows, through gathers past that.
    {"pixel rows two texel rows apart and askew", 2.5f, 1.25f, 1.0f, 2.0f, 0.0f, 0.3f},
    {"a texel row a pixel down, askew across", 5.5f, 1.5f, 0.5f, 1.0f, 0.0f, 0.4f},
    {"a texel row a pixel across and down", 2.5f, 0.75f, 1.0f, 1.0f, 0.0f, 1.0f},
    // Magnified and turned to the screen, as a shadow map's receivers read it: the
    // lanes' rows within four that follow each other (read through those four rows'
    // windows), at the level's first and last rows, and, turned further at a texel a
    // pixel, over more rows.
    {"magnified and turned", 5.3f, 2.7f, 0.53f, 0.53f, -0.29f, 0.29f},
    {"magnified and turned at the last rows", 5.3f, 6.2f, 0.53f, 0.53f, -0.29f, 0.29f},
    {"magnified and turned over the first row", 5.3f, -0.4f, 0.53f, 0.53f, -0.29f, 0.29f},
    {"turned at a texel a pixel", 4.5f, 1.5f, 0.87f, 0.87f, -0.5f, 0.5f},
    {"mirrored across", 14.5f, 2.5f, -1.0f, 1.0f, 0.0f, 0.0f},
    {"mirrored down", 3.5f, 6.5f, 1.0f, -1.0f, 0.0f, 0.0f},
};

// Lanes put among a layout's: coordinates that are not numbers, infinite, huge (floors
// beyond +-2^30, at it, beyond the range of 32-bit integers) and just before a texel's
// centre (whose fraction rounds up to 1), one or two in each group of eight lanes.
struct StrayLane {
  uint32_t lane;
  int axis;
  float coord;
};

constexpr StrayLane kStrayLanes[] = {
    {1, 0, NAN},
    {3, 1, NAN},
    {10, 1, INFINITY},
    {19, 0, -INFINITY},
    {29, 0, 0x1p30f / 16},
    {35, 0, 3e9f},
    {44, 1, -3e9f},
    {45, 0, -0x1p30f / 16},
    {52, 0, 0x1p-5f - 0x1p-29f},
    {53, 1, 0x1p-4f - 0x1p-28f},
    {61, 0, 0x1p31f / 16},
    {62, 1, 0x1.000002p30f / 8},
};

TEST(ShaderSampling, OneLevelOverQuadsMatchesLaneByLane) {
  constexpr float kBorder[4] = {0.25f, 0.5f, 0.75f, 2.0f};
  constexpr uint32_t kWidth = 16, kHeight = 8;  // Levels' top level
  for (const QuadLayout& q : kQuadLayouts) {
    for (bool strays : {false, true}) {
      alignas(32) float coord[2][kLanes];
      for (uint32_t l = 0; l < kLanes; ++l) {
        const float px = static_cast<float>(2 * (l / 4) + l % 2), py = static_cast<float>(l % 4 / 2);
        coord[0][l] = (q.x + px * q.stepX + py * q.shearX) / kWidth;
        coord[1][l] = (q.y + py * q.stepY + px * q.shearY) / kHeight;
      }
      if (strays) {
        for (const StrayLane& stray : kStrayLanes) coord[stray.axis][stray.lane] = stray.coord;
      }
      for (Texels kind : {Texels::Float, Texels::Unorm16x2, Texels::Unorm16x4}) {
        Levels levels;
        ShaderSampler s;
        levels.fill(s, kind, 1);
        std::copy_n(kBorder, 4, s.border);
        // Clamped, wrapped, the border, and the border or a clamp along one axis alone.
        for (auto [addressU, addressV] : {std::pair{3u, 3u}, std::pair{1u, 1u}, std::pair{4u, 4u}, std::pair{3u, 4u},
                                          std::pair{4u, 3u}, std::pair{1u, 3u}}) {
          for (uint32_t filter : {2u, 1u}) {
            SCOPED_TRACE(::testing::Message() << q.what << (strays ? ", stray lanes" : "") << ", " << nameOf(kind)
                                              << ", address modes " << addressU << " and " << addressV << ", filter "
                                              << filter);
            s.addressU = addressU, s.addressV = addressV;
            s.magFilter = s.minFilter = filter, s.mipFilter = 0;
            // A row ending in a half group of eight, every lane of it active and two
            // thirds of them.
            for (auto [lanes, active] : {std::pair{kLanes, ~0ull}, std::pair{44u, (1ull << 44) - 1},
                                         std::pair{44u, 0xB6DB6DB6DB6ull}}) {
              alignas(32) float row[4][kLanes];
              float* const rgba[4] = {row[0], row[1], row[2], row[3]};
              shader::SampleRequest r;
              r.lanes = lanes, r.active = active, r.coord[0] = coord[0], r.coord[1] = coord[1];
              sampleLanes(s, r, rgba);
              for (uint32_t l = 0; l < lanes; ++l) {
                if (!((active >> l) & 1)) continue;
                float lane[4][1];
                float* const one[4] = {lane[0], lane[1], lane[2], lane[3]};
                shader::SampleRequest single;
                single.lanes = 1, single.active = 1, single.coord[0] = coord[0] + l, single.coord[1] = coord[1] + l;
                sampleLanes(s, single, one);
                for (int k = 0; k < 4; ++k) {
                  ASSERT_EQ(std::bit_cast<uint32_t>(row[k][l]), std::bit_cast<uint32_t>(lane[k][0]))
                      << "lane " << l << " channel " << k << ": " << row[k][l] << " against " << lane[k][0];
                }
              }
            }
          }
        }
      }
    }
  }
}

// Every 16-bit value, read at texel centres (where a bilinear lookup gives its first
// texel whole) and by the nearest texel, comes out as v / 65535 to the bit: through row
// windows (lanes laid out as a chunk's quads), through gathers (lanes along one texel
// row) and one lane at a time, in two and four channels.
TEST(ShaderSampling, Unorm16ValuesAreTheirQuotients) {
  constexpr uint32_t kSide = 256;  // kSide * kSide texels: every value once in each channel
  for (uint32_t channels : {2u, 4u}) {
    std::vector<uint16_t> texels(channels * kSide * kSide);
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      for (uint32_t k = 0; k < channels; ++k) texels[channels * i + k] = static_cast<uint16_t>(i * (2 * k + 1) + 7 * k);
    }
    ShaderSampler s;
    s.faces = 1, s.levelCount = 1;
    FloatTexelView& t = s.levels[0][0];
    t.width = t.height = t.pitch = kSide;
    t.unorm16 = texels.data(), t.unorm16Channels = channels;
    s.addressU = s.addressV = 3;
    for (uint32_t filter : {2u, 1u}) {
      for (bool quads : {true, false}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels, filter " << filter
                                          << (quads ? ", lanes as quads" : ", lanes along a row"));
        s.magFilter = s.minFilter = filter, s.mipFilter = 0;
        // Rows of 64 lanes; as quads, each row of lanes is 32 texels of two texel rows.
        constexpr uint32_t kRow = 64;
        for (uint32_t b = 0; b < kSide * kSide / kRow; ++b) {
          alignas(32) float coord[2][kRow], row[4][kRow];
          uint32_t at[kRow];
          for (uint32_t l = 0; l < kRow; ++l) {
            const uint32_t x = b % 8 * 32 + 2 * (l / 4) + l % 2, y = b / 8 * 2 + l % 4 / 2;
            at[l] = quads ? y * kSide + x : b * kRow + l;
            coord[0][l] = (static_cast<float>(at[l] % kSide) + 0.5f) / kSide;
            coord[1][l] = (static_cast<float>(at[l] / kSide) + 0.5f) / kSide;
          }
          float* const rgba[4] = {row[0], row[1], row[2], row[3]};
          shader::SampleRequest r;
          r.lanes = kRow, r.active = ~0ull, r.coord[0] = coord[0], r.coord[1] = coord[1];
          sampleLanes(s, r, rgba);
          for (uint32_t l = 0; l < kRow; ++l) {
            for (uint32_t k = 0; k < channels; ++k) {
              const float expected = static_cast<float>(texels[channels * at[l] + k]) / 65535.0f;
              ASSERT_EQ(std::bit_cast<uint32_t>(row[k][l]), std::bit_cast<uint32_t>(expected))
                  << "texel " << at[l] << " channel " << k << ": " << row[k][l] << " against " << expected;
            }
          }
        }
      }
    }
  }
}

// 8-bit texels as shaders read them (a row of lookups at a time, eight lanes at a time
// where the raster threads use AVX2) against the same lookups one at a time, to the
// bit. The lanes lie as a pixel shader's chunk has them: lane 4k + i is pixel
// (2k + i % 2, i / 2); each case steps the coordinates from pixel to pixel so that eight
// lanes read one or two texel rows within a few columns (a magnified texture, upright,
// mirrored or turned) or spread wide, and each row of lanes starts further along the
// texture, across its edges (wrapped and clamped) and outside it. Some rows hold
// coordinates that are not numbers, huge, or at the edge of the range the short floor
// takes. A shader's lookups of the same lanes give each texel's channels as floats.
TEST(ShaderSampling, EightBitRowsMatchLaneByLane) {
  struct Step {
    const char* what;
    float dux, duy, dvx, dvy;  // texels a pixel: along u and v, across and down
  };
  constexpr Step kSteps[] = {
      {"magnified 30 times, upright", 1 / 30.0f, 0, 0, 1 / 17.0f},
      {"magnified, mirrored", -1 / 30.0f, 0, 0, -1 / 17.0f},
      {"magnified, turned", 0.03f, 0.02f, -0.02f, 0.03f},
      {"about a texel a pixel", 0.9f, 0, 0, 1.1f},
      {"two texels a pixel: the lanes at the reach of eight texels", 2.2f, 0, 0.1f, 0.4f},
      {"three texels a pixel: sixteen texels", 3.1f, 0, 0, 0.6f},
      {"ten texels a pixel", 10.0f, 0.5f, 0.3f, 7.0f},
      {"rows a texel and a half apart across: several indices held at an edge", 0.2f, 0, 1.5f, 0.5f},
  };
  struct Size {
    uint32_t width, height, pitch;
  };
  constexpr Size kSizes[] = {{64, 64, 64}, {16, 8, 19}, {8, 8, 13}, {4, 4, 4}};
  test_support::AtExit lanesBack([before = raster::lanes()] { raster::setLanes(before); });
  for (const Size& size : kSizes) {
    std::vector<uint32_t> texels(size.pitch * size.height);
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = ((i * 2654435761u + 40503u) >> 7) * 2246822519u;
    // Where the short floor ends: |u| below 2^27 / width (and v alike).
    const float limitU = 134217728.0f / static_cast<float>(size.width);
    const float limitV = 134217728.0f / static_cast<float>(size.height);
    const float kSpecial[][2] = {{std::nanf(""), 0.5f},
                                 {0.5f, std::nanf("")},
                                 {3e9f, 0.25f},
                                 {0.25f, -3e9f},
                                 {INFINITY, -INFINITY},
                                 {limitU, 0.5f},
                                 {std::nextafter(limitU, 0.0f), -std::nextafter(limitV, 0.0f)},
                                 {-limitU, limitV}};
    for (const Step& step : kSteps) {
      for (uint32_t address : {1u, 3u}) {
        for (uint32_t filter : {1u, 2u}) {
          for (raster::Lanes width : {raster::Lanes::Eight, raster::Lanes::Four}) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", " << step.what << ", address "
                                              << address << ", filter " << filter << ", "
                                              << static_cast<int>(width) << " lanes");
            raster::setLanes(width);
            raster::Sampler s;
            s.levelCount = 1;
            s.levels[0] = TexelView{texels.data(), size.pitch, size.width, size.height};
            s.addressU = s.addressV = address;
            s.magFilter = s.minFilter = filter;
            ShaderSampler shaderSampler;
            shaderSampler.levelCount = 1, shaderSampler.eightBit = true, shaderSampler.eightBitSampler = s;
            const float tw = static_cast<float>(size.width), th = static_cast<float>(size.height);
            for (uint32_t start = 0; start < 256; ++start) {
              alignas(32) float u[kLanes], v[kLanes];
              alignas(32) uint32_t row[kLanes];
              const float u0 = -1.1f + 0.01373f * static_cast<float>(start);
              const float v0 = -1.2f + 0.01171f * static_cast<float>(start);
              for (uint32_t l = 0; l < kLanes; ++l) {
                const float x = static_cast<float>(2 * (l / 4) + l % 2), y = static_cast<float>((l / 2) % 2);
                u[l] = u0 + (x * step.dux + y * step.duy) / tw;
                v[l] = v0 + (x * step.dvx + y * step.dvy) / th;
              }
              if (start % 5 == 0) {
                const float* special = kSpecial[(start / 5) % std::size(kSpecial)];
                const uint32_t l = (start * 13) % kLanes;
                u[l] = special[0], v[l] = special[1];
              }
              raster::sampleRow(s, u, v, row, static_cast<int>(kLanes));
              for (uint32_t l = 0; l < kLanes; ++l) {
                ASSERT_EQ(row[l], raster::sample(s, u[l], v[l], 0.0f))
                    << "start " << start << ", lane " << l << " at (" << u[l] << ", " << v[l] << ")";
              }
              // A shader's float rows of the same lookups (whole rows of eight, and rows
              // ending in fewer): each channel times 1 / 255 in r, g, b, a order, nothing
              // written past the lanes asked for. The coordinates lie in arrays of just
              // the lanes asked for (nothing past them may be read).
              for (uint32_t lanes : {kLanes, kLanes - 3, 5u}) {
                alignas(32) float unit[4][kLanes];
                for (auto& k : unit) std::fill(std::begin(k), std::end(k), -7.0f);
                float* const rgba[4] = {unit[0], unit[1], unit[2], unit[3]};
                const std::vector<float> us(u, u + lanes), vs(v, v + lanes);
                shader::SampleRequest r;
                r.lanes = lanes, r.active = ~0ull, r.coord[0] = us.data(), r.coord[1] = vs.data();
                sampleLanes(shaderSampler, r, rgba);
                for (uint32_t l = 0; l < kLanes; ++l) {
                  const uint32_t c = row[l];
                  const float expected[4] = {static_cast<float>((c >> 16) & 0xFF) * (1.0f / 255.0f),
                                             static_cast<float>((c >> 8) & 0xFF) * (1.0f / 255.0f),
                                             static_cast<float>(c & 0xFF) * (1.0f / 255.0f),
                                             static_cast<float>(c >> 24) * (1.0f / 255.0f)};
                  for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(unit[k][l]), std::bit_cast<uint32_t>(l < lanes ? expected[k] : -7.0f))
                        << "start " << start << ", " << lanes << " lanes, lane " << l << " channel " << k;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

// 8-bit lookups with a level of detail each (the texture stages' mip-mapped lookups, a
// row at a time, eight at a time where the raster threads use AVX2) against sample()
// one lane at a time, to the bit: each sampler's filters, mip filter, top level and
// bias, over lanes whose levels of detail lie within a level, across two, scattered
// over all of them, on whole levels (no blend), just below them (a weight that rounds
// to a whole level), and not numbers or infinite; rows of whole eights and rows ending in
// fewer.
TEST(ShaderSampling, EightBitRowsOfLevelsMatchLaneByLane) {
  constexpr uint32_t kLevels = 6;  // 32x16 down to 1x1
  std::vector<uint32_t> texels[kLevels];
  raster::Sampler base;
  base.levelCount = kLevels;
  for (uint32_t l = 0; l < kLevels; ++l) {
    const uint32_t w = 32u >> l, h = std::max(16u >> l, 1u), pitch = w + 2;
    texels[l].resize(pitch * h);
    for (uint32_t i = 0; i < texels[l].size(); ++i) texels[l][i] = ((i * 2654435761u + l * 40503u) >> 5) * 2246822519u;
    base.levels[l] = TexelView{texels[l].data(), pitch, w, h};
  }
  struct States {
    const char* what;
    uint32_t mag, min, mip, address, maxMipLevel;
    float lodBias;
  };
  constexpr States kStates[] = {
      {"linear filters, linear mips, wrapped", 2, 2, 2, 1, 0, 0.0f},
      {"linear filters, linear mips, clamped, biased", 2, 2, 2, 3, 0, 0.625f},
      {"point filters, linear mips", 1, 1, 2, 1, 0, 0.0f},
      {"magnified by points, minified linearly, point mips", 1, 2, 1, 3, 0, 0.0f},
      {"magnified linearly, minified by points, linear mips", 2, 1, 2, 1, 0, -0.5f},
      {"top level below the first, linear mips", 2, 2, 2, 1, 2, 0.0f},
      {"no mips, different filters", 1, 2, 0, 1, 0, 0.0f},
  };
  struct Spread {
    const char* what;
    float low, high;   // levels of detail from low to high over the lanes
    bool scattered;    // neighbouring lanes far apart
  };
  constexpr Spread kSpreads[] = {
      {"within a level", 1.1f, 1.9f, false},
      {"across two levels", 0.6f, 2.4f, false},
      {"magnified and minified", -1.5f, 1.5f, false},
      {"scattered over every level", -2.0f, 9.0f, true},
  };
  constexpr uint32_t kRow = 64;
  test_support::AtExit lanesBack([before = raster::lanes()] { raster::setLanes(before); });
  for (const States& st : kStates) {
    for (const Spread& spread : kSpreads) {
      for (raster::Lanes width : {raster::Lanes::Eight, raster::Lanes::Four}) {
        SCOPED_TRACE(::testing::Message() << st.what << ", " << spread.what << ", " << static_cast<int>(width)
                                          << " lanes");
        raster::setLanes(width);
        raster::Sampler s = base;
        s.magFilter = st.mag, s.minFilter = st.min, s.mipFilter = st.mip;
        s.addressU = s.addressV = st.address;
        s.maxMipLevel = st.maxMipLevel, s.lodBias = st.lodBias;
        alignas(32) float u[kRow], v[kRow], lod[kRow];
        for (uint32_t l = 0; l < kRow; ++l) {
          const uint32_t at = spread.scattered ? (l * 37) % kRow : l;
          lod[l] = spread.low + (spread.high - spread.low) * static_cast<float>(at) / static_cast<float>(kRow - 1);
          u[l] = -0.6f + 0.037f * static_cast<float>(l), v[l] = 1.3f - 0.029f * static_cast<float>(l);
        }
        // Whole levels, a hair below them, not numbers, infinities; coordinates far out.
        lod[3] = 1.0f, lod[10] = std::nextafter(2.0f, 0.0f), lod[11] = 2.0f - 1.0f / 1024.0f, lod[17] = 0.0f;
        lod[20] = std::nanf(""), lod[26] = INFINITY, lod[27] = -INFINITY, lod[33] = 1e30f, lod[40] = 4.5f;
        u[5] = std::nanf(""), v[44] = 3e9f, u[50] = -INFINITY;
        for (int n : {64, 61, 5}) {
          alignas(32) uint32_t row[kRow];
          std::fill(std::begin(row), std::end(row), 0x12345678u);
          raster::sampleRowLevels(s, u, v, lod, row, n);
          for (int l = 0; l < n; ++l) {
            ASSERT_EQ(row[l], raster::sample(s, u[l], v[l], lod[l]))
                << n << " lanes, lane " << l << " at (" << u[l] << ", " << v[l] << "), level of detail " << lod[l];
          }
          for (int l = n; l < static_cast<int>(kRow); ++l) ASSERT_EQ(row[l], 0x12345678u) << "lane " << l;
        }
      }
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
