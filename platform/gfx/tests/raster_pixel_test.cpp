// What happens to a covered pixel: the texture-stage operations, the alpha and depth
// tests, blending and the colour write mask, as tables over fixed colours whose
// expected 8-bit results are computed here from the formulas. Also which draws are not
// rasterised (shaders, floating-point targets) and what the log counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/tests/raster_fixture.h"

// In a namespace of the file's own: its texture-argument constants (C, S, T ...) would
// hide the shader assembler's registers from the sources after it in the program's batch
// (cmake/unity.cmake).
namespace plat::gfx::testing::raster_pixel {
namespace {

using PixelOps = RasterTest;

// Byte i of a packed colour counted from the low end, so 0 is blue, 1 green, 2 red and 3 alpha:
// ch(0x40FF8010, 2) is 0xFF.
uint32_t ch(uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }
// Halves round up, and the clamp comes before the cast because converting a negative or oversized
// double to an unsigned integer is undefined. Subtracting blends do pass negative values here, and
// they come out as 0.
uint32_t round255(double v) { return static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// A pre-transformed vertex with a specular colour as well.
struct SpecVertex {
  // The fields follow the order the FVF flags imply (position, diffuse, specular, one coordinate
  // pair), and sizeof, 32 bytes, is handed to the draw as the stride. Reordering or adding a field
  // breaks both.
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};

// The four colours have different alphas (64, 128, 48 and 192), so a blend that takes its weight
// from the wrong source gives a different result wherever its two arguments differ.
constexpr uint32_t kTexel = 0x40FF8010u;
constexpr uint32_t kDiffuse = 0x80C04020u;
constexpr uint32_t kSpecular = 0x30107FE0u;
constexpr uint32_t kFactor = 0xC0204080u;

// D3DTA values.
constexpr uint32_t D = 0, C = 1, T = 2, F = 3, S = 4, Cm = 0x10, Ar = 0x20;

// Filled by position in the case tables, so the field order matters. The values are the raw
// stage-state numbers, given to the device and to the expected-value code alike.
struct StageSet {
  uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};

// One channel of one operation, from its definition.
uint32_t opChannel(uint32_t op, uint32_t x, uint32_t y, uint32_t diffuseA, uint32_t texA,
                   uint32_t factorA, uint32_t currentA) {
  // A weight of 255 gives x and 0 gives y. For the red of texture over diffuse by the diffuse
  // alpha: (255 * 128 + 192 * 127) / 255 = 223.6, so 224.
  auto blend = [&](uint32_t a) { return round255((x * a + y * (255.0 - a)) / 255.0); };
  switch (op) {
    case 2: return x;
    case 3: return y;
    case 4: return round255(x * y / 255.0);
    case 5: return round255(2.0 * x * y / 255.0);
    // Scaling happens before the one rounding. For green, 4 * 128 * 64 / 255 is 128.502 and gives
    // 129, whereas rounding the plain product to 32 first would give 128.
    case 6: return round255(4.0 * x * y / 255.0);
    case 7: return std::min(255u, x + y);
    // The sum becomes signed before 128 is taken off, as an unsigned difference would wrap to a
    // huge value. Blue 16 + 32 - 128 = -80 gives 0, red 255 + 192 - 128 = 319 gives 255.
    case 8: return static_cast<uint32_t>(std::clamp(static_cast<int>(x + y) - 128, 0, 255));
    case 10: return x > y ? x - y : 0;
    case 12: return blend(diffuseA);
    case 13: return blend(texA);
    case 14: return blend(factorA);
    // The weight is the alpha that entered the stage, the same one for each channel, not the
    // channel's own current value.
    case 16: return blend(currentA);
  }
  // Operations without a case come out as 0. That includes 1 (disable), which the caller handles
  // itself for alpha, so a listed stage must not use it as its colour operation.
  return 0;
}

// The low four bits choose the source and the higher bits modify it; a source without a case reads
// as 0.
uint32_t argValue(uint32_t sel, uint32_t current) {
  uint32_t v = 0;
  switch (sel & 0xF) {
    case D: v = kDiffuse; break;
    case C: v = current; break;
    case T: v = kTexel; break;
    case F: v = kFactor; break;
    case S: v = kSpecular; break;
  }
  if (sel & Cm) v = ~v;
  // The multiplication copies the alpha byte into all four. With both modifiers the diffuse colour
  // goes from 0x80C04020 to 0x7F3FBFDF to 0x7F7F7F7F.
  if (sel & Ar) v = (v >> 24) * 0x01010101u;
  return v;
}

// Runs the stages in order, each one's result becoming the next one's current colour. Before the
// first stage, current is the diffuse colour.
uint32_t expectedStages(const std::vector<StageSet>& stages) {
  uint32_t current = kDiffuse;
  for (const StageSet& s : stages) {
    uint32_t a = argValue(s.colorArg1, current), b = argValue(s.colorArg2, current);
    // Only the top byte of these is used, and replicating alpha leaves that byte as it was, so the
    // flag can be dropped. The complement flag does change it and stays.
    uint32_t aa = argValue(s.alphaArg1 & ~Ar, current), ab = argValue(s.alphaArg2 & ~Ar, current);
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
      out |= opChannel(s.colorOp, ch(a, i), ch(b, i), kDiffuse >> 24, kTexel >> 24, kFactor >> 24,
                       current >> 24) << (8 * i);
    }
    // A disabled alpha operation passes on the alpha that entered the stage. In the last case the
    // first stage leaves 0x40FF8010, and the second replaces only the colour: 0x40107FE0.
    uint32_t alpha = s.alphaOp == 1 ? current >> 24
                                    : opChannel(s.alphaOp, aa >> 24, ab >> 24, kDiffuse >> 24,
                                                kTexel >> 24, kFactor >> 24, current >> 24);
    // Assigned only once both halves are computed: the alpha operation must see the current colour
    // from before this stage, not the colour just worked out.
    current = out | alpha << 24;
  }
  return current;
}

// Each case sets the stages, draws one pixel and compares it with expectedStages, which works from
// the same StageSet list.
TEST_F(PixelOps, TextureStageOperations) {
  uint32_t texel = kTexel;
  Texture* tex = texture(fmt::A8R8G8B8, 1, 1, &texel, 4, 1);
  // A stage's texture argument reads the texture bound to that same stage, and some second stages
  // use it, so both stages need the texture.
  device->SetTexture(0, tex);
  device->SetTexture(1, tex);
  device->SetRenderState(rs::TextureFactor, kFactor);
  device->SetFVF(fvf::XYZRHW | fvf::Diffuse | fvf::Specular | fvf::Tex1);
  // Pixel centres lie on whole coordinates, so a square from -0.5 to 0.5 covers pixel (0, 0)
  // alone. The texture is a single texel, so the interpolated coordinates do not affect the
  // colour.
  const SpecVertex v[4] = {{-0.5f, -0.5f, 0, 1, kDiffuse, kSpecular, 0, 0},
                           {-0.5f, 0.5f, 0, 1, kDiffuse, kSpecular, 0, 1},
                           {0.5f, -0.5f, 0, 1, kDiffuse, kSpecular, 1, 0},
                           {0.5f, 0.5f, 0, 1, kDiffuse, kSpecular, 1, 1}};
  struct Case {
    const char* what;
    std::vector<StageSet> stages;
  };
  std::vector<Case> cases;
  // Every operation the client sets on the texture and the diffuse colour.
  for (uint32_t op : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 13u, 14u, 16u}) {
    cases.push_back({"op on texture, diffuse", {{op, T, D, op, T, D}}});
  }
  // The arguments become 0xBF007FEF and 0xC0C0C0C0, whose product is 0x900060B4. Green, for one,
  // is 127 * 192 / 255 = 95.6, so 96.
  cases.push_back({"modifiers", {{4, T | Cm, F | Ar, 4, T | Cm, F}}});
  cases.push_back({"complement and replicate together", {{7, D | Cm | Ar, S, 3, D, S}}});
  cases.push_back({"specular and factor", {{7, S, F, 10, F, S}}});
  cases.push_back({"current at stage 0 is the diffuse colour", {{4, C, T, 2, C, T}}});
  cases.push_back({"colour and alpha ops differ", {{5, T, D, 3, T, D}}});
  // The first stage gives 0x20C02002. The second adds the factor's colour and blends alphas 48 and
  // 32 by the current 32: 34.008, so 34, and 0x22E06082 in all.
  cases.push_back({"two stages", {{4, T, D, 4, T, D}, {7, C, F, 16, S, C}}});
  // The first stage leaves the texture's alpha, 64, over the diffuse colour. Red then blends to
  // 152; weighting by the diffuse alpha of 128 would give 112 instead.
  cases.push_back({"second stage blends by the current alpha", {{3, T, D, 2, T, D}, {16, F, C, 2, C, D}}});
  cases.push_back({"alpha op disabled keeps the current alpha", {{2, T, D, 2, T, D}, {3, T, S, 1, T, D}}});
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < 3; ++i) {
      const bool used = i < c.stages.size();
      // Stage states persist between draws, so the stages past the case's own are disabled each
      // time. Otherwise a one-stage case would still run the second stage of the case before it.
      const StageSet s = used ? c.stages[i] : StageSet{1, T, C, 1, T, C};
      device->SetTextureStageState(i, tss::ColorOp, s.colorOp);
      device->SetTextureStageState(i, tss::ColorArg1, s.colorArg1);
      device->SetTextureStageState(i, tss::ColorArg2, s.colorArg2);
      device->SetTextureStageState(i, tss::AlphaOp, s.alphaOp);
      device->SetTextureStageState(i, tss::AlphaArg1, s.alphaArg1);
      device->SetTextureStageState(i, tss::AlphaArg2, s.alphaArg2);
      // By default a stage reads the coordinate set of its own index, but these vertices carry
      // only set 0, so the second stage has to be pointed at it.
      device->SetTextureStageState(i, tss::TexCoordIndex, 0);
    }
    clearTarget(kClearColour);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, v, sizeof(SpecVertex)), kOk);
    EXPECT_EQ(pixel(0, 0), expectedStages(c.stages))
        << c.what << ": op " << c.stages[0].colorOp << std::hex << " got " << pixel(0, 0);
  }
  // The device replaces operations and arguments it does not know and counts such draws; zero
  // shows that the results above came from the operations asked for.
  EXPECT_EQ(ref->currentFrame().substitutedStageDraws, 0u);
}

// One blend factor of channel i from its definition (0 blue .. 3 alpha).
double factor(uint32_t f, uint32_t src, uint32_t dst, uint32_t constant, int i) {
  // Factors stay on the 0 to 255 scale, so one multiplied by a channel reaches 65025 and the
  // caller divides by 255 once at the end.
  double as = src >> 24, ad = dst >> 24;
  switch (f) {
    case 1: return 0;
    case 2: return 255;
    case 3: return ch(src, i);
    case 4: return 255 - ch(src, i);
    case 5: return as;
    case 6: return 255 - as;
    case 7: return ad;
    case 8: return 255 - ad;
    case 9: return ch(dst, i);
    case 10: return 255 - ch(dst, i);
    // Source alpha saturated: for colour the smaller of the source alpha and the inverse
    // destination alpha, min(144, 159) = 144 with the test's colours, and for alpha always one.
    case 11: return i == 3 ? 255 : std::min(as, 255 - ad);
    case 14: return ch(constant, i);
    case 15: return 255 - ch(constant, i);
  }
  return 0;
}

uint32_t expectedBlend(uint32_t sf, uint32_t df, uint32_t op, uint32_t sfa, uint32_t dfa, uint32_t opa,
                       uint32_t src, uint32_t dst, uint32_t constant) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t f1 = i == 3 ? sfa : sf, f2 = i == 3 ? dfa : df, o = i == 3 ? opa : op;
    // A "both" source factor sets the destination factor as well, overriding whatever was given.
    // The comma keeps the two assignments under the one condition.
    if (f1 == 12) f1 = 5, f2 = 6;
    if (f1 == 13) f1 = 6, f2 = 5;
    // For source alpha over, red is 192 * 144 + 48 * 111 = 32976, and dividing by 255 gives 129.3,
    // so 129.
    double s = ch(src, i) * factor(f1, src, dst, constant, i);
    double d = ch(dst, i) * factor(f2, src, dst, constant, i);
    double r = o == 2 ? s - d : o == 3 ? d - s : s + d;
    // Minimum and maximum compare the unscaled channels and ignore both factors. The other
    // operations go through round255, which holds sums above 255 and differences below 0 in range.
    uint32_t v = o == 4 ? std::min(ch(src, i), ch(dst, i))
                 : o == 5 ? std::max(ch(src, i), ch(dst, i))
                          : round255(r / 255.0);
    out |= v << (8 * i);
  }
  return out;
}

// Draws each factor pair with addition, then the other operations and separate alpha over a few
// pairs. Each case starts from a target cleared to the destination colour.
TEST_F(PixelOps, BlendEquations) {
  const uint32_t src = 0x90C04020u, dst = 0x60306090u, constant = 0x5080A0C0u;
  device->SetRenderState(rs::AlphaBlendEnable, 1);
  device->SetRenderState(rs::BlendFactor, constant);
  struct Case {
    uint32_t sf, df, op, sfa, dfa, opa;
  };
  std::vector<Case> cases;
  for (uint32_t sf = 1; sf <= 15; ++sf) {
    for (uint32_t df = 1; df <= 15; ++df) {
      if (df == 12 || df == 13) continue;  // the "both" factors name a source only
      cases.push_back({sf, df, 1, sf, df, 1});
    }
  }
  for (uint32_t op = 2; op <= 5; ++op) {
    cases.push_back({5, 6, op, 5, 6, op});
    // Both factors are one, so the raw operation shows: subtracting gives red 192 - 48 = 144 and
    // blue 32 - 144, held at 0, and the reverse operation the opposite.
    cases.push_back({2, 2, op, 2, 2, op});
    cases.push_back({9, 3, op, 9, 3, op});
  }
  cases.push_back({5, 6, 1, 2, 1, 1});   // separate alpha: the alpha copied
  // The alpha operation is destination minus source with factors of destination alpha and zero: 96
  // * 96 / 255 = 36.1, so the result is 0x24F0A0B0.
  cases.push_back({2, 2, 1, 1, 7, 3});
  for (const Case& c : cases) {
    // Without the flag the colour settings apply to alpha too, so it is raised only for cases
    // whose alpha settings differ.
    bool separate = c.sfa != c.sf || c.dfa != c.df || c.opa != c.op;
    device->SetRenderState(rs::SrcBlend, c.sf);
    device->SetRenderState(rs::DestBlend, c.df);
    device->SetRenderState(rs::BlendOp, c.op);
    device->SetRenderState(rs::SeparateAlphaBlendEnable, separate);
    device->SetRenderState(rs::SrcBlendAlpha, c.sfa);
    device->SetRenderState(rs::DestBlendAlpha, c.dfa);
    device->SetRenderState(rs::BlendOpAlpha, c.opa);
    clearTarget(dst);
    quad(0, 0, 5, 1, src);  // five pixels: the four-at-a-time path and the single one
    uint32_t want = expectedBlend(c.sf, c.df, c.op, c.sfa, c.dfa, c.opa, src, dst, constant);
    for (uint32_t x = 0; x < 5; ++x) {
      ASSERT_EQ(pixel(x, 0), want) << "src " << c.sf << " dest " << c.df << " op " << c.op << " alpha "
                                   << c.sfa << "/" << c.dfa << "/" << c.opa << " pixel " << x;
    }
  }
}

// The clear gives alpha as 0, but the format stores none and it must read as one. Then white times
// 0 plus the old colour times 1 leaves 0x336699; reading 0 would turn the pixel white.
TEST_F(PixelOps, BlendingOnATargetWithoutAlphaReadsDestinationAlphaAsOne) {
  Surface* rt = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, fmt::X8R8G8B8, 0, 0, true, &rt), kOk);
  owned.push_back(rt);
  ASSERT_EQ(device->SetRenderTarget(0, rt), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0x00336699u, 1.0f, 0), kOk);
  device->SetRenderState(rs::AlphaBlendEnable, 1);
  device->SetRenderState(rs::SrcBlend, 8);   // inverse destination alpha: 0
  device->SetRenderState(rs::DestBlend, 7);  // destination alpha: 1
  quad(0, 0, 1, 1, 0xFFFFFFFFu);
  // The top byte of this format holds no defined value, so it is masked off.
  EXPECT_EQ(ref->pixel32(rt, 0, 0) & 0xFFFFFF, 0x336699u);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
}

TEST_F(PixelOps, AlphaTestComparesWithTheReference) {
  device->SetRenderState(rs::AlphaTestEnable, 1);
  device->SetRenderState(rs::AlphaRef, 0x80);
  for (uint32_t func = 1; func <= 8; ++func) {
    device->SetRenderState(rs::AlphaFunc, func);
    for (uint32_t alpha : {0x7Fu, 0x80u, 0x81u}) {
      clearTarget(kClearColour);
      quad(0, 0, 1, 1, alpha << 24 | 0xABCDEF);
      // The term for 1 (never) is missing on purpose of the table: no term matches, so want stays
      // false.
      bool want = func == 8 || (func == 2 && alpha < 0x80) || (func == 3 && alpha == 0x80) ||
                  (func == 4 && alpha <= 0x80) || (func == 5 && alpha > 0x80) ||
                  (func == 6 && alpha != 0x80) || (func == 7 && alpha >= 0x80);
      // A pixel still at the clear colour counts as dropped, so the colour drawn must differ from
      // it at each alpha used.
      EXPECT_EQ(pixel(0, 0) != kClearColour, want) << "func " << func << " alpha " << alpha;
    }
  }
}

// Reads a depth value back as the integer stored. Anything but D16 is taken to be four bytes with
// the depth in the upper 24 bits, so a full 32-bit depth format would lose its low byte here.
uint32_t storedDepth(ReferenceDevice* ref, Surface* s, uint32_t x, uint32_t y) {
  SurfaceDesc d;
  s->GetDesc(&d);
  uint32_t pitch = 0;
  const uint8_t* p = ref->surfaceBytes(s, &pitch) + static_cast<size_t>(y) * pitch;
  if (d.format == fmt::D16) return static_cast<uint32_t>(p[2 * x] | p[2 * x + 1] << 8);
  uint32_t v;
  std::memcpy(&v, p + 4 * x, 4);
  return v >> 8;  // 24 bits of depth over 8 of stencil
}

// Crosses each comparison with writing on and off, and depths nearer than, equal to and beyond the
// stored one, over a 24-bit and a 16-bit buffer.
TEST_F(PixelOps, DepthTestAndWrite) {
  Surface* d16 = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, fmt::D16, 0, 0, false, &d16), kOk);
  owned.push_back(d16);
  Surface* autoDepth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&autoDepth), kOk);
  autoDepth->Release();  // the device keeps it
  device->SetRenderState(rs::ZEnable, 1);
  for (Surface* depth : {autoDepth, d16}) {
    ASSERT_EQ(device->SetDepthStencilSurface(depth), kOk);
    const double scale = depth == d16 ? 65535.0 : 16777215.0;
    // Comparisons are made on the stored integers, so the expected values are rounded the same
    // way: 0.5 becomes 32768 of 65535 and 8388608 of 16777215.
    auto quantise = [&](double z) { return static_cast<uint32_t>(std::floor(z * scale + 0.5)); };
    for (uint32_t func = 1; func <= 8; ++func) {
      device->SetRenderState(rs::ZFunc, func);
      for (bool write : {true, false}) {
        device->SetRenderState(rs::ZWriteEnable, write);
        for (float z : {0.25f, 0.5f, 0.75f}) {
          // Both buffers are reset before each draw, because an earlier pass may have written its
          // own depth and colour.
          ASSERT_EQ(device->Clear(0, nullptr, clear::Target | clear::ZBuffer, kClearColour, 0.5f, 0), kOk);
          quad(0, 0, 2, 1, 0xFFFFFFFFu, 0, 0, 1, 1, z);
          uint32_t zq = quantise(z), stored = quantise(0.5);
          bool pass = func == 8 || (func == 2 && zq < stored) || (func == 3 && zq == stored) ||
                      (func == 4 && zq <= stored) || (func == 5 && zq > stored) ||
                      (func == 6 && zq != stored) || (func == 7 && zq >= stored);
          EXPECT_EQ(pixel(1, 0) != kClearColour, pass) << "func " << func << " z " << z;
          // The new depth lands only if the test passes and writing is on; in the other
          // combinations the cleared value must survive.
          EXPECT_EQ(storedDepth(ref, depth, 1, 0), pass && write ? zq : stored)
              << "func " << func << " z " << z << " write " << write;
        }
      }
    }
  }
  // A pixel the alpha test drops writes no depth.
  ASSERT_EQ(device->SetDepthStencilSurface(autoDepth), kOk);
  // The loops end with depth writes off, so the states are set again: here only the alpha test may
  // keep the depth from being written.
  device->SetRenderState(rs::ZFunc, val::CmpAlways);
  device->SetRenderState(rs::ZWriteEnable, 1);
  device->SetRenderState(rs::AlphaTestEnable, 1);
  device->SetRenderState(rs::AlphaFunc, val::CmpGreaterEqual);
  device->SetRenderState(rs::AlphaRef, 0x80);
  ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 0.5f, 0), kOk);
  quad(0, 0, 1, 1, 0x10FFFFFFu, 0, 0, 1, 1, 0.25f);
  // 8388608 is the cleared 0.5; had the dropped pixel written its depth, 0.25 would read back as
  // 4194304.
  EXPECT_EQ(storedDepth(ref, autoDepth, 0, 0), 8388608u);
  // With the depth test off nothing is compared and nothing written.
  device->SetRenderState(rs::AlphaTestEnable, 0);
  device->SetRenderState(rs::ZEnable, 0);
  device->SetRenderState(rs::ZFunc, 1);  // never
  quad(0, 0, 1, 1, 0xFF00FF00u, 0, 0, 1, 1, 0.25f);
  EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(storedDepth(ref, autoDepth, 0, 0), 8388608u);
}

TEST_F(PixelOps, ColourWriteMasks) {
  const uint32_t src = 0x11223344u, dst = 0xAABBCCDDu;
  for (uint32_t mask = 0; mask <= 15; ++mask) {
    device->SetRenderState(rs::ColorWriteEnable, mask);
    clearTarget(dst);
    quad(0, 0, 6, 1, src);
    // Bits: 1 red, 2 green, 4 blue, 8 alpha.
    uint32_t keep = (mask & 1 ? 0 : 0x00FF0000u) | (mask & 2 ? 0 : 0x0000FF00u) |
                    (mask & 4 ? 0 : 0x000000FFu) | (mask & 8 ? 0 : 0xFF000000u);
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixel(x, 0), (src & ~keep) | (dst & keep)) << mask;
  }
}

TEST_F(PixelOps, FixedFunctionDrawsIntoFloatTargetsAreOnlyRecorded) {
  size_t before = ref->currentFrame().draws.size();
  Surface* fp = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, fmt::A16B16G16R16F, 0, 0, true, &fp), kOk);
  owned.push_back(fp);
  ASSERT_EQ(device->SetRenderTarget(0, fp), kOk);
  quad(0, 0, 8, 8, 0xFFFFFFFFu);
  uint32_t pitch = 0;
  const uint8_t* bytes = ref->surfaceBytes(fp, &pitch);
  // The target is never cleared here, so this relies on a new one starting as zeros as well as on
  // the draw leaving it alone.
  EXPECT_TRUE(std::all_of(bytes, bytes + static_cast<size_t>(pitch) * 8, [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  // The back buffer must be untouched too, which rules out the draw having landed there instead.
  EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, std::string(kSize, '.')));
  EXPECT_EQ(ref->currentFrame().draws.size(), before + 1);
}

// Checks the frame's counters for draws that still produce pixels while part of their state is
// replaced or left out. The counts accumulate through the test, so the order of the draws matters.
TEST_F(PixelOps, WhatIsDrawnWithoutIsCounted) {
  struct V {
    float x, y, z;
    uint32_t colour;
  };
  const V tri[] = {{-1, 1, 0.5f, 0xFF00FF00u}, {1, 1, 0.5f, 0xFF00FF00u}, {-1, -1, 0.5f, 0xFF00FF00u}};
  // Lighting on a transformed draw: drawn with the vertex colour, counted.
  device->SetRenderState(rs::Lighting, 1);
  device->SetFVF(fvf::XYZ | fvf::Diffuse);
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleList, 1, tri, sizeof(V)), kOk);
  EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(ref->currentFrame().unlitDraws, 1u);
  // Pre-transformed vertices are never lit.
  device->SetFVF(kTLFormat);
  quad(0, 0, 1, 1, 0xFF0000FFu);
  // Lighting is still on, so a count that stays at 1 shows the pre-transformed draw was left out
  // of it.
  EXPECT_EQ(ref->currentFrame().unlitDraws, 1u);
  // An operation and an argument the device does not know: MODULATE and CURRENT.
  device->SetRenderState(rs::Lighting, 0);
  device->SetTextureStageState(0, tss::ColorOp, 24);  // dot product
  device->SetTextureStageState(0, tss::ColorArg1, 5);  // temporary register
  device->SetTextureStageState(0, tss::ColorArg2, val::TaCurrent);
  quad(2, 0, 3, 1, 0x80804020u);
  // At stage 0 current is the diffuse colour, so it is multiplied by itself: red 128 * 128 / 255 =
  // 64.25, so 0x40.
  EXPECT_EQ(pixel(2, 0), 0x80401004u);  // the diffuse colour times itself, alpha passed
  // Both an operation and an argument were replaced, but the counter counts draws, so it rises by
  // one.
  EXPECT_EQ(ref->currentFrame().substitutedStageDraws, 1u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// The colour lies at a different place in each vertex format; a triangle over pixel
// (1, 1) shows it wherever it is.
TEST_F(PixelOps, VertexFormatsAndDeclarationsFindTheColour) {
  const uint32_t colour = 0xFF336699u;
  struct Case {
    const char* what;
    uint32_t fvf;              // 0: the declaration below
    std::vector<float> head;   // floats before the colour, per vertex, x and y first
    uint32_t floatsAfter;
  };
  // NDC positions for the transformed formats: the pixel (1, 1) of 32 is at -0.90625.
  const Case cases[] = {
      {"pre-transformed", fvf::XYZRHW | fvf::Diffuse, {0, 0, 0, 1}, 0},
      {"two blend weights", fvf::XYZB2 | fvf::Diffuse, {-1, 1, 0.5f, 0.3f, 0.7f}, 0},
      {"five blend weights", fvf::XYZB5 | fvf::Diffuse | fvf::Tex1, {-1, 1, 0.5f, 1, 2, 3, 4, 5}, 2},
      {"normal and point size", fvf::XYZ | fvf::Normal | fvf::PSize | fvf::Diffuse | fvf::Specular,
       {-1, 1, 0.5f, 0, 0, 1, 4}, 1},
  };
  for (const Case& c : cases) {
    bool pre = (c.fvf & fvf::PositionMask) == fvf::XYZRHW;
    // Half a unit of the -1 to 1 range is 8 of the target's 32 pixels, so both kinds of triangle
    // have the same size on screen.
    float span = pre ? 8.0f : 0.5f;  // a triangle well over pixel (1, 1)
    std::vector<float> data;
    for (int v = 0; v < 3; ++v) {
      std::vector<float> head = c.head;
      head[0] += v == 1 ? span : 0;
      // Pixel y grows downwards and clip-space y upwards, so the third corner moves by opposite
      // signs to end up below the first.
      head[1] += v == 2 ? (pre ? span : -span) : 0;
      data.insert(data.end(), head.begin(), head.end());
      float bits;
      // Copies the bits, as a conversion would change the number. This colour's exponent bits are
      // 254, so it is an ordinary float; one with 255 there could be a NaN.
      std::memcpy(&bits, &colour, 4);
      data.push_back(bits);
      for (uint32_t k = 0; k < c.floatsAfter; ++k) data.push_back(0);
    }
    clearTarget(kClearColour);
    device->SetFVF(c.fvf);
    // Bytes per vertex, from the three vertices just built: with two blend weights, 5 floats and
    // the colour make 6 values, or 24 bytes.
    uint32_t stride = static_cast<uint32_t>(data.size() / 3 * 4);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleList, 1, data.data(), stride), kOk) << c.what;
    EXPECT_EQ(pixel(1, 1), colour) << c.what;
  }
  // A declaration over two streams: positions in one, the colour in the other.
  const VertexElement elements[] = {{0, 0, decltype_::Float4, 0, declusage::PositionT, 0},
                                    {1, 4, decltype_::Color, 0, declusage::Color, 0},
                                    kDeclEnd};
  VertexDeclaration* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), kOk);
  owned.push_back(decl);
  const float positions[] = {0, 0, 0, 1, 8, 0, 0, 1, 0, 8, 0, 1};
  // A zero precedes each colour because the declaration puts it at offset 4; a fetch that ignored
  // the offset would read 0.
  const uint32_t colours[] = {0, colour, 0, colour, 0, colour};
  VertexBuffer* vb[2] = {};
  const void* src[2] = {positions, colours};
  const uint32_t sizes[2] = {sizeof positions, sizeof colours};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device->CreateVertexBuffer(sizes[i], 0, 0, pool::Managed, &vb[i]), kOk);
    owned.push_back(vb[i]);
    void* p = nullptr;
    ASSERT_EQ(vb[i]->Lock(0, 0, &p, 0), kOk);
    std::memcpy(p, src[i], sizes[i]);
    ASSERT_EQ(vb[i]->Unlock(), kOk);
  }
  clearTarget(kClearColour);
  device->SetVertexDeclaration(decl);
  // The strides match the arrays above: four floats a position, and the padding plus the colour in
  // the second stream.
  device->SetStreamSource(0, vb[0], 0, 16);
  device->SetStreamSource(1, vb[1], 0, 8);
  ASSERT_EQ(device->DrawPrimitive(prim::TriangleList, 0, 1), kOk);
  EXPECT_EQ(pixel(1, 1), colour);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(1, nullptr, 0, 0);
}

// Draws into a four-sample target, then resolves it onto the back buffer, where the square must
// have hard edges with no partly covered pixels.
TEST_F(PixelOps, MultisampledTargetsGetOneSamplePerPixel) {
  Surface* ms = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, fmt::A8R8G8B8, 4, 0, false, &ms), kOk);
  owned.push_back(ms);
  Surface* depth = nullptr;
  // Getting the surface adds a reference, which keeps it alive while it is unbound and is released
  // after it is bound again. It is taken off because a depth buffer has to match the target's
  // sample count.
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), kOk);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), kOk);
  ASSERT_EQ(device->SetRenderTarget(0, ms), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, kClearColour, 1.0f, 0), kOk);
  quad(2, 2, 4, 4, 0xFF00FF00u);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  ASSERT_EQ(device->SetDepthStencilSurface(depth), kOk);
  depth->Release();
  Rect all{0, 0, 8, 8};
  ASSERT_EQ(device->StretchRect(ms, &all, backBuffer(), &all, filter::None), kOk);
  EXPECT_EQ(coverage(0, 0, 6, 6), (std::vector<std::string>{"......", "......", "..##..", "..##..",
                                                             "......", "......"}));
}

}  // namespace
}  // namespace plat::gfx::testing::raster_pixel
