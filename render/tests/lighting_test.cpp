/*
 * Sets up scene lighting and a view, calls the functions that turn them into shader constants, and
 * compares the pending registers with values worked out again in double precision. A shader must
 * be bound first, because a constant that the bound shader lacks is not written. The scene
 * lighting and the view are globals, so the fixture resets them around each test. A second
 * fixture, which needs a device but no shader, compares the specular lookup texture with its
 * formula texel by texel.
 */
#include "render/mesh/lighting.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/mesh/material.h"
#include "render/tests/render_core_fixture.h"

namespace render_test {
namespace {

constexpr int32_t kVertexRow = 5;
constexpr int32_t kPixelRow = 4;
const int32_t kConstants[] = {9, 19, 21, 22, 23, 25, 26, 27, 28, 31};

// A vertex and a pixel shader that hold the lighting constants at the registers of their
// numbers; the vertex shader may leave one out.
class LightingConstants : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    sceneLighting() = SceneLighting{};
    g_renderView = RenderView{};
  }
  void TearDown() override {
    // The flat-zone test leaves pointers to its own local arrays in this global, so they have to
    // go before another test reads it.
    sceneLighting() = SceneLighting{};
    RenderCoreTest::TearDown();
  }
  // The default of -1 matches no constant, so both shaders then hold the whole list.
  void bind(int32_t missingInVertex = -1) {
    ShaderFile file;
    for (int32_t row : {kVertexRow, kPixelRow}) {
      RecordFixture& r = file.rows[row];
      r = RecordFixture{};
      r.registerTableSize = kShaderConstants;
      VariantFixture v;
      // 255 stands for "not in this shader"; only the constants listed in kConstants get a real
      // register below.
      v.registers.assign(kShaderConstants, 255);
      for (int32_t c : kConstants) {
        // Index and register both equal the constant's number, so the expectations can use one
        // number for both.
        r.constantIndex[c] = c;
        if (!(row == kVertexRow && c == missingInVertex)) v.registers[c] = static_cast<uint8_t>(c);
      }
      r.variants.push_back(v);
    }
    ASSERT_TRUE(loadShaderBytes(file.bytes()));
    BindShader(GetShaderVariant(kVertexRow));
    BindShader(GetShaderVariant(kPixelRow));
  }
  // Compares only as many components as are listed. The tolerance is absolute plus relative: for 7
  // and 1e-6 it is 8e-6, and near 0 it is still 1e-6.
  static void expectVS(int32_t reg, std::initializer_list<double> v, double tol = 1e-6) {
    SCOPED_TRACE(reg);
    int i = 0;
    for (double e : v) EXPECT_NEAR(VSConstF().pending[reg][i++], e, tol + std::fabs(e) * tol);
  }
  static void expectPS(int32_t reg, std::initializer_list<double> v, double tol = 1e-6) {
    SCOPED_TRACE(reg);
    int i = 0;
    for (double e : v) EXPECT_NEAR(PSConstF().pending[reg][i++], e, tol + std::fabs(e) * tol);
  }
  static bool finite(const float (&r)[4]) {
    for (float v : r)
      if (!std::isfinite(v)) return false;
    return true;
  }
};

// Two zones on a 4-tile terrain: tile = floor(x / 10).
const uint8_t kTileZones[] = {255, 1, 0, 7};
// Each zone is base height, range and strength. Only indices 0 and 1 exist here, so tile 0 (255)
// and tile 3 (7) both fall back to the scene's own height fog.
const FogZone kZones[] = {{5, 20, 0.5f}, {2, 8, 0.25f}};

void setLocation(SceneLighting& l) {
  l.direction = {1, 2, -2};
  l.dif = {0.9f, 0.8f, 0.7f};
  l.amb = {0.2f, 0.3f, 0.4f};
  l.inc = {0.5f, 0.6f, 0.1f};
  l.fogColour = {0.1f, 0.2f, 0.3f};
  // The distance fog spans 200, which gives the slope -1/200 and the offset 300/200 = 1.5: 1 at
  // distance 100 and 0 at 300.
  l.fogStart = 100;
  l.fogEnd = 300;
  l.heightFogBase = 1;
  l.heightFogRange = 4;
  l.heightFogStrength = 0.75f;
  l.tileFogZones = kTileZones;
  l.tileCount = 4;
  l.fogZones = kZones;
  l.fogZoneCount = 2;
  // floor, not a plain cast: x = -5 has to give tile -1, outside the terrain, where truncation
  // would give tile 0.
  l.tileIndexAt = [](const Vect3f& p) { return static_cast<int32_t>(std::floor(p.x / 10)); };
}

TEST_F(LightingConstants, LitColoursDirectionCameraAndFog) {
  bind();
  SceneLighting& l = sceneLighting();
  setLocation(l);
  g_renderView.cameraToWorld.m[3][0] = 7;
  g_renderView.cameraToWorld.m[3][1] = 8;
  g_renderView.cameraToWorld.m[3][2] = 9;
  // Fills the third column with 0.5, 1, 1.5, 2, which is what constant 19 must hold.
  for (int r = 0; r < 4; ++r) g_renderView.view.m[r][2] = static_cast<float>(r + 1) * 0.5f;

  const double A[3] = {0.5, 1, 0.25}, D[3] = {1, 0.5, 2}, E[3] = {0.01, 0.02, 0.03};
  const double M[3] = {2, 1, 0.5}, S[4] = {0.3, 0.6, 0.9, 0.25};
  SetLightingShaderConstants({15, 0, 0}, {0.5f, 1, 0.25f}, {1, 0.5f, 2}, {0.01f, 0.02f, 0.03f},
                             0.6f, {2, 1, 0.5f}, {0.3f, 0.6f, 0.9f, 0.25f});
  expectVS(9, {7, 8, 9, 0});
  expectPS(9, {7, 8, 9, 0});
  // |(1, 2, -2)| = 3; the refined estimate is good to about 1e-5.
  expectVS(25, {1 / 3.0, 2 / 3.0, -2 / 3.0, 0}, 1e-5);
  expectPS(25, {1 / 3.0, 2 / 3.0, -2 / 3.0, 0}, 1e-5);
  // The direction without its z part, normalised anew: (1, 2) has length sqrt(5).
  expectVS(26, {1 / std::sqrt(5.0), 2 / std::sqrt(5.0), 0, 0}, 1e-5);
  const double amb[3] = {0.2, 0.3, 0.4}, dif[3] = {0.9, 0.8, 0.7}, inc[3] = {0.5, 0.6, 0.1};
  double lit[3], self[3], ambVS[3], difVS[3];
  // For i = 0: a = 0.5 * 0.2 = 0.1 and s = 0.3 * 0.5 = 0.15, so lit = 2 * (0.1 + 0.05 * 0.25) +
  // 0.01 = 0.235, self = 0.085, ambVS = 0.2 and difVS = (0.9 - 0.1) * 2 = 1.6. The ambient part is
  // taken off the diffuse one, so the two add up to the full diffuse colour, 1.8.
  for (int i = 0; i < 3; ++i) {
    const double a = A[i] * amb[i], s = S[i] * inc[i];
    lit[i] = M[i] * (a + (s - a) * S[3]) + E[i];
    self[i] = s * S[3] * M[i] + E[i];
    ambVS[i] = a * M[i];
    difVS[i] = (D[i] * dif[i] - a) * M[i];
  }
  expectPS(28, {lit[0], lit[1], lit[2], 1});
  expectVS(31, {self[0], self[1], self[2], 0.75});
  expectVS(28, {ambVS[0], ambVS[1], ambVS[2], 1});
  expectVS(27, {difVS[0], difVS[1], difVS[2], 0.6});
  // Tile 1 has zone 1: (2, 8, 0.25).
  expectVS(21, {-1 / 200.0, 0.25 / 8, 1 - 0.25 - 2 * 0.25 / 8, 300 / 200.0});
  expectVS(22, {0, 0.75, 0, 0});
  expectPS(22, {0, 0.75, 0, 0});
  expectPS(23, {0.1, 0.2, 0.3, 0});
  expectVS(19, {0.5, 1, 1.5, 2});
}

TEST_F(LightingConstants, FogZonesAndViewDepth) {
  bind();
  setLocation(sceneLighting());
  struct Case {
    const char* what;
    float x;
    double h0, r, s;
  } cases[] = {
      {"tile without a zone", 5, 1, 4, 0.75},
      {"zone 0", 25, 5, 20, 0.5},
      {"zone index beyond the table", 35, 1, 4, 0.75},
      {"outside the terrain", 95, 1, 4, 0.75},
      {"before the terrain", -5, 1, 4, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VSConstF().pending[19][0] = 42;
    SetFogShaderConstants({c.x, 0, 0}, false);
    // For zone 0 the slope is 0.5 / 20 = 0.025 and the offset 1 - 0.5 - 5 * 0.025 = 0.375. That
    // line gives 0.5 at the base height 5 and reaches 1 at height 25.
    expectVS(21, {-1 / 200.0, c.s / c.r, 1 - c.s - c.h0 * c.s / c.r, 1.5});
    expectPS(22, {0, 1 - c.s, 0, 0});
    EXPECT_EQ(VSConstF().pending[19][0], 42);  // no view depth asked for
  }
}

TEST_F(LightingConstants, EmptyRangesAndVerticalLightGiveFiniteConstants) {
  bind();
  SceneLighting& l = sceneLighting();
  // What the lighting reader leaves without "fds", "fde" and "fht": all 0.
  l.direction = {0, 0, -1};
  l.heightFogStrength = 0.5f;
  SetLightingShaderConstants({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 1, {1, 1, 1},
                             {0, 0, 0, 0});
  // An empty range gives slope 0 and offset 1 instead of a division by 0, even though the height
  // fog strength is 0.5.
  expectVS(21, {0, 0, 1, 1});
  // A vertical light has no horizontal part to normalise, so the constant stays 0.
  expectVS(26, {0, 0, 0, 0});
  expectVS(25, {0, 0, -1, 0}, 1e-5);
  for (int32_t c : kConstants) {
    EXPECT_TRUE(finite(VSConstF().pending[c])) << c;
    EXPECT_TRUE(finite(PSConstF().pending[c])) << c;
  }
  // A zone of range 0, and no light direction at all.
  l.direction = {0, 0, 0};
  const FogZone flat[] = {{3, 0, 0.5f}};
  const uint8_t tiles[] = {0};
  l.tileFogZones = tiles;
  l.tileCount = 1;
  l.fogZones = flat;
  l.fogZoneCount = 1;
  l.tileIndexAt = [](const Vect3f&) { return 0; };
  l.fogStart = 10;
  l.fogEnd = 20;
  SetLightingShaderConstants({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 1, {1, 1, 1},
                             {0, 0, 0, 0});
  // The distance fog, 10 to 20, works as usual (-1/10 and 20/10), while the zone of range 0 turns
  // only the height part flat.
  expectVS(21, {-0.1, 0, 1, 2});
  expectVS(25, {0, 0, 0, 0});
  expectPS(25, {0, 0, 0, 0});
}

// Constant 9 is missing from the vertex shader only, so the same call must skip it there and still
// write 7 for the pixel shader. The pixel shader does have registers for 26 and 31; they stay 0
// because the lighting code does not send them there.
TEST_F(LightingConstants, ConstantsTheShaderLacksAreNotWritten) {
  bind(9);
  setLocation(sceneLighting());
  g_renderView.cameraToWorld.m[3][0] = 7;
  SetLightingShaderConstants({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 1, {1, 1, 1},
                             {0, 0, 0, 0});
  EXPECT_EQ(VSConstF().pending[9][0], 0);
  EXPECT_EQ(PSConstF().pending[9][0], 7);
  // Vertex-only constants never reach the pixel shader.
  EXPECT_EQ(PSConstF().pending[26][0], 0);
  EXPECT_EQ(PSConstF().pending[31][3], 0);
}

TEST_F(LightingConstants, MaterialFrameConstant) {
  bind();
  setLocation(sceneLighting());
  MeshMaterial m;
  m.diffuse[0] = 2;
  m.ambient[1] = 0.5f;
  m.opacity = 0.8f;
  m.setFrameConstants(0.5f);
  // Diffuse times light minus ambient times light, for x 1.8 - 0.2 = 1.6. The last component is
  // the opacity times the argument, 0.8 * 0.5.
  expectVS(27, {2 * 0.9 - 0.2, 0.8 - 0.5 * 0.3, 0.7 - 0.4, 0.4});
  TerrainMaterial t;
  // A marker value: a terrain material must leave the register as it is.
  VSConstF().pending[27][0] = 5;
  t.setFrameConstants(1);
  EXPECT_EQ(VSConstF().pending[27][0], 5);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

class SpecularTable : public RenderCoreTest {};

TEST_F(SpecularTable, OneManagedL16LevelMatchingTheFormula) {
  ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
  SpecularLookup& lookup = SpecularLookupTexture();
  ASSERT_NE(lookup.texture.texture, nullptr);
  EXPECT_EQ(lookup.texture.format, plat::gfx::fmt::L16);
  EXPECT_EQ(lookup.texture.width, 1024);
  EXPECT_EQ(lookup.texture.height, 128);
  EXPECT_EQ(lookup.texture.levels, 1);
  EXPECT_TRUE(lookup.texture.managed);
  EXPECT_EQ(lookup.texture.texture->GetLevelCount(), 1u);
  // k = 0 is set to 0 because the formula would divide by 0 there. The peak is at j = 0, k = 1023:
  // a = 1, b = 0.04, so 1 / 0.16 = 6.25.
  auto value = [](int j, int k) {
    const double t = k / 1023.0, m = 0.2 + 0.5 * j / 127.0, a = t * t, b = m * m * a;
    return k == 0 ? 0.0 : std::exp((a - 1) / b) / (4 * a * b);
  };
  double lo = 1e300, hi = -1e300;
  for (int j = 0; j < 128; ++j)
    for (int k = 0; k < 1024; ++k) {
      lo = std::min(lo, value(j, k));
      hi = std::max(hi, value(j, k));
    }
  EXPECT_NEAR(lookup.range, hi - lo, 1e-5 * (hi - lo));
  plat::gfx::LockedRect locked{};
  ASSERT_TRUE(plat::gfx::succeeded(lookup.texture.texture->LockRect(0, &locked, nullptr, 0)));
  int worst = 0;
  for (int j = 0; j < 128; ++j) {
    // The pitch is in bytes and may exceed the 2048 bytes of a row's texels, so rows are stepped
    // in bytes before the cast.
    const auto* row = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + j * locked.pitch);
    for (int k = 0; k < 1024; ++k) {
      const int expected = static_cast<int>((value(j, k) - lo) * 65535 / (hi - lo));
      // Keeps the largest error, so that one check covers all 131072 texels; an error of 1 allows
      // for values that truncate differently.
      worst = std::max(worst, std::abs(row[k] - expected));
    }
  }
  lookup.texture.texture->UnlockRect(0);
  EXPECT_LE(worst, 1);
  // Built once.
  plat::gfx::Texture* first = lookup.texture.texture;
  EXPECT_EQ(SpecularLookupTexture().texture.texture, first);
}

}  // namespace
}  // namespace render_test
