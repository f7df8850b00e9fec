// Shader draws on the reference device: vertex and pixel shaders run by the device's
// stages, mixed with the fixed-function ones, into 32-bit and 16-bit targets, with cube
// textures, point sprites, user clip planes and texkill.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/format.h"
#include "platform/gfx/reference_resources.h"
#include "platform/gfx/tests/raster_fixture.h"
#include "platform/gfx/tests/shader_asm.h"

namespace plat::gfx::testing {
namespace {

using namespace shader_asm;

// A vertex of the lit, textured draws: position, colour, coordinates.
struct LitVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

int channelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int k = 0; k < 4; ++k) {
    int d = static_cast<int>((a >> (8 * k)) & 0xFF) - static_cast<int>((b >> (8 * k)) & 0xFF);
    most = std::max(most, std::abs(d));
  }
  return most;
}

class ShaderDrawTest : public RasterTest {
 protected:
  // A new device drawing on `threads` raster threads, set up as SetUp sets it.
  void restart(uint32_t threads) {
    for (Object* o : owned) o->Release();
    owned.clear();
    EXPECT_EQ(device->EndScene(), kOk);
    EXPECT_EQ(ref->misuseCount(), 0u);
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = threads;
    create(config, kSize, kSize);
    ASSERT_EQ(device->BeginScene(), kOk);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);
    device->SetFVF(kTLFormat);
    clearTarget(kClearColour);
  }

  VertexShader* vertexShader(const std::vector<uint32_t>& code) {
    VertexShader* s = nullptr;
    EXPECT_EQ(device->CreateVertexShader(code.data(), code.size() * 4, &s), kOk);
    if (s) owned.push_back(s);
    return s;
  }
  PixelShader* pixelShader(const std::vector<uint32_t>& code) {
    PixelShader* s = nullptr;
    EXPECT_EQ(device->CreatePixelShader(code.data(), code.size() * 4, &s), kOk);
    if (s) owned.push_back(s);
    return s;
  }
  VertexDeclaration* declaration(std::initializer_list<VertexElement> elements) {
    std::vector<VertexElement> list(elements);
    list.push_back(kDeclEnd);
    VertexDeclaration* d = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(list.data(), &d), kOk);
    if (d) owned.push_back(d);
    return d;
  }
  // Column i of m in constant i, as m4x4 reads a row-vector transform.
  void setTransformConstants(uint32_t start, const Matrix& m) {
    float cols[16];
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) cols[4 * i + j] = m.m[j][i];
    }
    ASSERT_EQ(device->SetVertexShaderConstantF(start, cols, 4), kOk);
  }
  void shadowPassAndReadBack();
  void cubeLookups();
  std::vector<uint32_t> pixels() {
    ref->flushDraws();
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) out.push_back(pixel(x, y));
    }
    return out;
  }
};

// vs_2_0: the position through c0..c3, the colour and coordinates passed on, and the
// linear fog factor of the eye distance (the position's z) by c4: z * c4.x + c4.y.
std::vector<uint32_t> passThroughVs2() {
  return Asm(kVs2)
      .dcl(0, 0, dst(V, 0))
      .dcl(10, 0, dst(V, 1))
      .dcl(5, 0, dst(V, 2))
      .ins(M4x4, {dst(RastOut, 0), src(V, 0), src(C, 0)})
      .ins(Mov, {dst(AttrOut, 0), src(V, 1)})
      .ins(Mov, {dst(OT, 0), src(V, 2)})
      .ins(Mad, {dst(RastOut, 1, "x"), src(V, 0, "z"), src(C, 4, "x"), src(C, 4, "y")})
      .end();
}

// ps_2_0: the texture modulated by the colour.
std::vector<uint32_t> modulatePs2() {
  return Asm(kPs2)
      .dcl(0, 0, dst(T, 0, "xy"))
      .dcl(0, 0, dst(V, 0))
      .dclSampler(2, 0)
      .ins(Tex, {dst(R, 0), src(T, 0), src(S, 0)})
      .ins(Mul, {dst(OC, 0), src(R, 0), src(V, 0)})
      .end();
}

// ps_2_0: the texture of sampler s at the first coordinates, as it is.
std::vector<uint32_t> samplerPs2(uint32_t s) {
  return Asm(kPs2)
      .dcl(0, 0, dst(T, 0, "xy"))
      .dclSampler(2, s)
      .ins(Tex, {dst(R, 0), src(T, 0), src(S, s)})
      .ins(Mov, {dst(OC, 0), src(R, 0)})
      .end();
}

Matrix perspective() {
  Matrix p{};
  p.m[0][0] = 1.0f, p.m[1][1] = 1.0f;
  p.m[2][2] = 10.0f / 9.0f, p.m[2][3] = 1.0f;
  p.m[3][2] = -10.0f / 9.0f;
  return p;
}

// A textured quad lit by its vertex colours, tilted away in perspective, fogged, put on
// the target or blended over it by its alpha, drawn by every mix of fixed-function and
// shader stages and on one thread or four: the same pixels within one step of rounding
// (two where blended: the blend weighs a colour within one step by an alpha within
// one step). Fog: none; linear vertex fog (worked out by the device, or the vertex
// shader's oFog); exp2 table fog of the eye distance.
TEST_F(ShaderDrawTest, FixedFunctionAndShadersDrawTheSameLitTexturedFoggedQuad) {
  struct Case {
    bool vs, ps;
    uint32_t threads;
  };
  const Case cases[] = {{false, false, 1}, {true, false, 1}, {false, true, 1}, {true, true, 1}, {true, true, 4}};
  enum class Fog { None, VertexLinear, TableExp2 };
  constexpr float kFogStart = 1.5f, kFogEnd = 5.0f;
  std::vector<uint32_t> unfogged[2];
  for (Fog fog : {Fog::None, Fog::VertexLinear, Fog::TableExp2})
  for (bool blend : {false, true}) {
    std::vector<uint32_t> reference;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "vs " << c.vs << " ps " << c.ps << " threads " << c.threads << " blend "
                                        << blend << " fog " << static_cast<int>(fog));
      restart(c.threads);
      device->SetRenderState(rs::FogEnable, fog != Fog::None);
      device->SetRenderState(rs::FogColor, 0xFF336699u);
      device->SetRenderState(rs::FogStart, std::bit_cast<uint32_t>(kFogStart));
      device->SetRenderState(rs::FogEnd, std::bit_cast<uint32_t>(kFogEnd));
      device->SetRenderState(rs::FogDensity, std::bit_cast<uint32_t>(0.3f));
      device->SetRenderState(rs::FogVertexMode, fog == Fog::VertexLinear ? 3u : 0u);
      device->SetRenderState(rs::FogTableMode, fog == Fog::TableExp2 ? 2u : 0u);

      uint32_t texels[8 * 8];
      for (uint32_t i = 0; i < 64; ++i)
        texels[i] = (255 - i) << 24 | (i * 37 % 256) << 16 | (i * 11 % 256) << 8 | (255 - i * 3);
      Texture* t = texture(fmt::A8R8G8B8, 8, 8, texels, 32, 8);
      device->SetTexture(0, t);
      device->SetSamplerState(0, samp::MagFilter, 2);
      device->SetSamplerState(0, samp::MinFilter, 2);
      device->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
      device->SetTextureStageState(0, tss::ColorArg1, val::TaTexture);
      device->SetTextureStageState(0, tss::ColorArg2, 0u);
      device->SetTextureStageState(0, tss::AlphaOp, val::TopModulate);
      device->SetTextureStageState(0, tss::AlphaArg1, val::TaTexture);
      device->SetTextureStageState(0, tss::AlphaArg2, 0u);
      device->SetRenderState(rs::AlphaBlendEnable, blend);
      device->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
      device->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
      const Matrix p = perspective();
      device->SetTransform(xform::Projection, &p);
      device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0},
                                                {0, 12, decltype_::Color, 0, declusage::Color, 0},
                                                {0, 16, decltype_::Float2, 0, declusage::TexCoord, 0}}));
      if (c.vs) {
        device->SetVertexShader(vertexShader(passThroughVs2()));
        setTransformConstants(0, p);
        const float linear[4] = {-1.0f / (kFogEnd - kFogStart), kFogEnd / (kFogEnd - kFogStart), 0, 0};
        ASSERT_EQ(device->SetVertexShaderConstantF(4, linear, 1), kOk);
      }
      if (c.ps) device->SetPixelShader(pixelShader(modulatePs2()));
      const LitVertex quad[] = {{-1.5f, -1.5f, 2.0f, 0xFFFF8040u, 0, 0},
                                {1.5f, -1.5f, 2.0f, 0xFF40FF80u, 2, 0},
                                {-1.5f, 1.5f, 4.0f, 0xC08040FFu, 0, 2},
                                {1.5f, 1.5f, 4.0f, 0xFFFFFFFFu, 2, 2}};
      ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, quad, sizeof(LitVertex)), kOk);
      std::vector<uint32_t> got = pixels();
      if (reference.empty()) {
        reference = got;
        int drawn = 0;
        for (uint32_t v : got) drawn += v != kClearColour;
        ASSERT_GT(drawn, 200);
        if (fog == Fog::None) {
          unfogged[blend] = got;
        } else {
          // The fog shows: most drawn pixels move well towards the fog colour.
          int moved = 0;
          for (uint32_t i = 0; i < got.size(); ++i) moved += channelDistance(got[i], unfogged[blend][i]) > 12;
          EXPECT_GT(moved, drawn / 2);
        }
        continue;
      }
      for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_LE(channelDistance(got[i], reference[i]), blend ? 2 : 1)
            << "pixel " << i % kSize << ", " << i / kSize << ": " << std::hex << got[i] << " against " << reference[i];
      }
    }
  }
}

// The fog factor of each pixel from the vertices' specular alpha (opaque without one),
// or from the table's formula of the depth; a model 2 pixel shader's colour is fogged,
// a model 3 one's is not. White quads over black fog: each channel is 255 times the
// factor; alpha is kept.
TEST_F(ShaderDrawTest, FogFactorsFromSpecularAlphaAndTableNotForModelThree) {
  struct SpecVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
  };
  struct Case {
    const char* name;
    bool enable;
    uint32_t table;  // FOGTABLEMODE
    float density, z;
    int specularAlpha;  // -1: no specular colour
    uint32_t shader;    // 0, or the pixel shader's major version
    uint32_t want;
  };
  const Case cases[] = {
      {"fog off", false, 0, 1, 0, 0x00, 0, 0x80FFFFFFu},
      {"vertex fog: specular alpha", true, 0, 1, 0, 0x80, 0, 0x80808080u},
      {"vertex fog: no specular colour", true, 0, 1, 0, -1, 0, 0x80FFFFFFu},
      {"table linear of z", true, 3, 1, 0.25f, 0x00, 0, 0x80BFBFBFu},
      {"table exp", true, 1, 2, 0.5f, 0x00, 0, 0x805E5E5Eu},
      {"table exp2", true, 2, 1, 0.5f, 0x00, 0, 0x80C7C7C7u},
      {"ps_2_0 fogged", true, 3, 1, 0.25f, -1, 2, 0x80BFBFBFu},
      {"ps_3_0 not fogged", true, 3, 1, 0.25f, -1, 3, 0x80FFFFFFu},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clearTarget(kClearColour);
    device->SetRenderState(rs::FogEnable, k.enable);
    device->SetRenderState(rs::FogColor, 0xFF000000u);
    device->SetRenderState(rs::FogTableMode, k.table);
    device->SetRenderState(rs::FogStart, std::bit_cast<uint32_t>(0.0f));
    device->SetRenderState(rs::FogEnd, std::bit_cast<uint32_t>(1.0f));
    device->SetRenderState(rs::FogDensity, std::bit_cast<uint32_t>(k.density));
    PixelShader* ps = nullptr;
    if (k.shader) {
      ps = pixelShader(Asm(k.shader == 3 ? kPs3 : kPs2)
                           .def(0, 1, 1, 1, 128.0f / 255.0f)
                           .ins(Mov, {dst(OC, 0), src(C, 0)})
                           .end());
    }
    device->SetPixelShader(ps);
    const float e = kSize - 0.5f;
    const uint32_t spec = static_cast<uint32_t>(std::max(k.specularAlpha, 0)) << 24;
    const SpecVertex v[4] = {{-0.5f, -0.5f, k.z, 1, 0x80FFFFFFu, spec},
                             {-0.5f, e, k.z, 1, 0x80FFFFFFu, spec},
                             {e, -0.5f, k.z, 1, 0x80FFFFFFu, spec},
                             {e, e, k.z, 1, 0x80FFFFFFu, spec}};
    device->SetFVF(fvf::XYZRHW | fvf::Diffuse | (k.specularAlpha >= 0 ? fvf::Specular : 0u));
    if (k.specularAlpha >= 0) {
      ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, v, sizeof(SpecVertex)), kOk);
    } else {
      // The same quad without the specular colour.
      const struct {
        float x, y, z, rhw;
        uint32_t diffuse;
      } plain[4] = {{v[0].x, v[0].y, k.z, 1, v[0].diffuse}, {v[1].x, v[1].y, k.z, 1, v[1].diffuse},
                    {v[2].x, v[2].y, k.z, 1, v[2].diffuse}, {v[3].x, v[3].y, k.z, 1, v[3].diffuse}};
      ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, plain, sizeof plain[0]), kOk);
    }
    ref->flushDraws();
    EXPECT_EQ(pixel(3, 5), k.want) << std::hex << pixel(3, 5);
    EXPECT_EQ(pixel(kSize - 2, kSize - 3), k.want);
    device->SetPixelShader(nullptr);
  }
  device->SetRenderState(rs::FogEnable, 0);
}

// vs_3_0: the position through c0..c3, and the position again in o1 (a coordinate).
std::vector<uint32_t> positionVs3() {
  return Asm(kVs3)
      .dcl(0, 0, dst(V, 0))
      .dcl(0, 0, dst(O, 0))
      .dcl(5, 0, dst(O, 1))
      .ins(M4x4, {dst(O, 0), src(V, 0), src(C, 0)})
      .ins(M4x4, {dst(O, 1), src(V, 0), src(C, 0)})
      .end();
}

Matrix identity() {
  Matrix m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A depth pass as shadow maps are made: depth and its square into G16R16, with the
// depth test; then the map sampled by a second pass into A16B16G16R16 keeps its 16 bits
// (with four raster threads the second pass waits for the first).
TEST_F(ShaderDrawTest, ShadowDepthPassIntoG16R16AndReadBack) {
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    restart(threads);
    shadowPassAndReadBack();
  }
}

void ShaderDrawTest::shadowPassAndReadBack() {
  Texture* map = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, usage::RenderTarget, fmt::G16R16, pool::Default, &map), kOk);
  owned.push_back(map);
  Surface* level = nullptr;
  ASSERT_EQ(map->GetSurfaceLevel(0, &level), kOk);
  owned.push_back(level);
  ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0, 1.0f, 0), kOk);
  device->SetRenderState(rs::ZEnable, 1);
  device->SetRenderState(rs::ZWriteEnable, 1);
  device->SetRenderState(rs::ZFunc, 4);  // less or equal
  device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0}}));
  device->SetVertexShader(vertexShader(positionVs3()));
  setTransformConstants(0, identity());
  // ps_3_0: (z, z * z, 0, 1).
  device->SetPixelShader(pixelShader(Asm(kPs3)
                                         .dcl(5, 0, dst(V, 0))
                                         .def(0, 0, 0, 0, 1)
                                         .ins(Mov, {dst(R, 0), src(C, 0)})
                                         .ins(Mov, {dst(R, 0, "x"), src(V, 0, "z")})
                                         .ins(Mul, {dst(R, 0, "y"), src(V, 0, "z"), src(V, 0, "z")})
                                         .ins(Mov, {dst(OC, 0), src(R, 0)})
                                         .end()));
  // Depth 0.2 at the left edge to 0.8 at the right.
  const float left[3] = {-1, -1, 0.2f}, right[3] = {1, 1, 0.8f};
  const float tilted[4][3] = {
      {left[0], -1, left[2]}, {left[0], 1, left[2]}, {right[0], -1, right[2]}, {right[0], 1, right[2]}};
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, tilted, 12), kOk);
  // A flat quad at 0.5 passes the depth test only where the first was deeper.
  const float flat[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, flat, 12), kOk);

  // The second pass is queued behind the first, which it samples.
  Surface* wide = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, fmt::A16B16G16R16, 0, 0, true, &wide), kOk);
  owned.push_back(wide);
  ASSERT_EQ(device->SetRenderTarget(0, wide), kOk);
  device->SetRenderState(rs::ZEnable, 0);
  device->SetVertexShader(nullptr);
  device->SetFVF(kTLFormat);
  device->SetTexture(0, map);
  device->SetPixelShader(pixelShader(samplerPs2(0)));
  quad(0, 0, kSize, kSize, 0xFFFFFFFFu);
  device->SetTexture(0, nullptr);
  ref->flushDraws();

  uint32_t pitch = 0;
  const uint8_t* bytes = ref->levelBytes(map, 0, 0, &pitch);
  for (uint32_t x = 0; x < kSize; ++x) {
    const float ndc = static_cast<float>(x) / 16.0f - 1.0f;  // pixel centres at whole coordinates
    const float z = std::min(0.5f + 0.3f * ndc, 0.5f);
    const uint8_t* p = bytes + static_cast<size_t>(9) * pitch + x * 4;
    EXPECT_NEAR(load16(p), z * 65535.0f, 2.0f) << "column " << x;
    EXPECT_NEAR(load16(p + 2), z * z * 65535.0f, 2.0f) << "column " << x;
  }

  // The map read back through a sampler into 16 bits a channel: the same values.
  uint32_t widePitch = 0;
  const uint8_t* read = ref->surfaceBytes(wide, &widePitch);
  for (uint32_t y : {0u, 9u, 31u}) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint8_t* from = bytes + static_cast<size_t>(y) * pitch + x * 4;
      const uint8_t* to = read + static_cast<size_t>(y) * widePitch + x * 8;
      ASSERT_EQ(load16(to), load16(from)) << x << ", " << y;
      ASSERT_EQ(load16(to + 2), load16(from + 2)) << x << ", " << y;
      ASSERT_EQ(load16(to + 6), 65535) << x << ", " << y;
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  device->SetPixelShader(nullptr);
}

// A cube texture whose faces have one colour each, looked up in the six directions
// (each draw's constants kept with it when the draws are queued).
TEST_F(ShaderDrawTest, CubeMapLookupPicksTheFace) {
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    restart(threads);
    cubeLookups();
  }
}

void ShaderDrawTest::cubeLookups() {
  CubeTexture* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, fmt::A8R8G8B8, pool::Managed, &cube), kOk);
  owned.push_back(cube);
  const uint32_t colours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  for (uint32_t f = 0; f < 6; ++f) {
    LockedRect lr;
    ASSERT_EQ(cube->LockRect(static_cast<CubeFace>(f), 0, &lr, nullptr, 0), kOk);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 2; ++x) {
        std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &colours[f], 4);
      }
    }
    ASSERT_EQ(cube->UnlockRect(static_cast<CubeFace>(f), 0), kOk);
  }
  device->SetTexture(0, cube);
  // ps_2_0: the cube looked up at t0 (its three components from c0, set per draw).
  device->SetPixelShader(pixelShader(
      Asm(kPs2).dclSampler(3, 0).ins(Tex, {dst(R, 0), src(C, 0), src(S, 0)}).ins(Mov, {dst(OC, 0), src(R, 0)}).end()));
  const float directions[6][4] = {{1, 0.2f, -0.3f, 0},  {-1, 0.1f, 0.4f, 0}, {0.3f, 1, 0.2f, 0},
                                  {-0.2f, -1, 0.1f, 0}, {0.1f, -0.3f, 1, 0}, {0.2f, 0.4f, -1, 0}};
  for (uint32_t f = 0; f < 6; ++f) {
    ASSERT_EQ(device->SetPixelShaderConstantF(0, directions[f], 1), kOk);
    quad(static_cast<float>(4 * f), 0, static_cast<float>(4 * f + 4), 4, 0xFFFFFFFFu);
  }
  ref->flushDraws();
  for (uint32_t f = 0; f < 6; ++f) EXPECT_EQ(pixel(4 * f + 1, 1), colours[f]) << "face " << f;
  device->SetTexture(0, nullptr);
  device->SetPixelShader(nullptr);
}

// ps_2_0: the first coordinate set as the colour (s, t, 0, 1).
std::vector<uint32_t> coordinatesPs2() {
  return Asm(kPs2).dcl(0, 0, dst(T, 0)).ins(Mov, {dst(OC, 0), src(T, 0)}).end();
}

// Point sprites: a square of the point size (from the render state, or the vertex
// shader's oPts) with coordinates from 0 at its top left to 1 at its bottom right.
TEST_F(ShaderDrawTest, PointSpritesSpreadCoordinatesAcrossTheirSquare) {
  device->SetRenderState(rs::PointSpriteEnable, 1);
  device->SetRenderState(rs::PointSize, detail::floatBits(8.0f));
  device->SetRenderState(rs::PointSizeMax, detail::floatBits(64.0f));
  device->SetPixelShader(pixelShader(coordinatesPs2()));
  // From the render state: 8 pixels around (12, 12).
  draw(prim::PointList, {{12.0f, 12.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0, 0}});
  ref->flushDraws();
  std::vector<std::string> square(8, std::string(8, '#'));
  EXPECT_EQ(coverage(8, 8, 8, 8), square);
  EXPECT_EQ(coverage(7, 7, 10, 1), std::vector<std::string>{".........."});
  // Pixel centres lie at whole coordinates: the first on the sprite's edge.
  EXPECT_EQ(pixel(8, 8), 0xFF000000u);
  EXPECT_NEAR((pixel(15, 8) >> 16) & 0xFF, 255.0 * 7 / 8, 1.0);
  EXPECT_NEAR((pixel(8, 15) >> 8) & 0xFF, 255.0 * 7 / 8, 1.0);
  EXPECT_NEAR((pixel(11, 13) >> 16) & 0xFF, 255.0 * 3 / 8, 1.0);
  EXPECT_NEAR((pixel(11, 13) >> 8) & 0xFF, 255.0 * 5 / 8, 1.0);

  // From oPts: 4 pixels around the clip-space origin (the target's centre).
  clearTarget(kClearColour);
  device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0}}));
  device->SetVertexShader(vertexShader(Asm(kVs2)
                                           .dcl(0, 0, dst(V, 0))
                                           .def(0, 4, 0, 0, 0)
                                           .ins(Mov, {dst(RastOut, 0), src(V, 0)})
                                           .ins(Mov, {dst(RastOut, 2, "x"), src(C, 0, "x")})
                                           .end()));
  const float origin[4] = {0, 0, 0.5f, 1};
  ASSERT_EQ(device->DrawPrimitiveUP(prim::PointList, 1, origin, 12), kOk);
  ref->flushDraws();
  EXPECT_EQ(coverage(13, 13, 6, 6),
            (std::vector<std::string>{"......", ".####.", ".####.", ".####.", ".####.", "......"}));
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
}

// Targets of 16-bit channels blend: a colour put there, then another blended over it,
// read back within one step of the float blend (G16R16 reads blue and alpha as 1).
TEST_F(ShaderDrawTest, SixteenBitTargetsBlend) {
  struct Case {
    Format format;
    uint32_t src, dest, op;
    float want[4];
  };
  const float first[4] = {0.2f, 0.4f, 0.6f, 0.8f}, second[4] = {1.0f, 0.0f, 0.5f, 0.25f};
  const Case cases[] = {
      // Source alpha over: 0.25 s + 0.75 d.
      {fmt::A16B16G16R16, val::BlendSrcAlpha, val::BlendInvSrcAlpha, 1, {0.4f, 0.3f, 0.575f, 0.6625f}},
      // Reverse subtract, d * 1 - s * (1 - ad): G16R16's alpha reads 1, d stays.
      {fmt::G16R16, 8, 2, 3, {0.2f, 0.4f, 0, 0}},
      // Reverse subtract, d - s held to 0 .. 1.
      {fmt::G16R16, 2, 2, 3, {0.0f, 0.4f, 0, 0}},
      // max ignores the factors.
      {fmt::A16B16G16R16, 1, 1, 5, {1.0f, 0.4f, 0.6f, 0.8f}},
  };
  device->SetPixelShader(pixelShader(Asm(kPs2).ins(Mov, {dst(OC, 0), src(C, 0)}).end()));
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << k.format << " op " << k.op);
    Surface* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, k.format, 0, 0, true, &target), kOk);
    owned.push_back(target);
    ASSERT_EQ(device->SetRenderTarget(0, target), kOk);
    device->SetRenderState(rs::AlphaBlendEnable, 0);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, first, 1), kOk);
    quad(0, 0, kSize, kSize, 0xFFFFFFFFu);
    device->SetRenderState(rs::AlphaBlendEnable, 1);
    device->SetRenderState(rs::SrcBlend, k.src);
    device->SetRenderState(rs::DestBlend, k.dest);
    device->SetRenderState(rs::BlendOp, k.op);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, second, 1), kOk);
    quad(4, 4, 12, 12, 0xFFFFFFFFu);
    ref->flushDraws();
    uint32_t pitch = 0;
    const uint8_t* bytes = ref->surfaceBytes(target, &pitch);
    const bool four = k.format == fmt::A16B16G16R16;
    const uint8_t* inside = bytes + static_cast<size_t>(6) * pitch + 6 * (four ? 8 : 4);
    const uint8_t* outside = bytes + static_cast<size_t>(20) * pitch + 20 * (four ? 8 : 4);
    for (int c = 0; c < (four ? 4 : 2); ++c) {
      EXPECT_NEAR(load16(inside + 2 * c), k.want[c] * 65535.0f, 1.5f) << "channel " << c;
      EXPECT_NEAR(load16(outside + 2 * c), first[c] * 65535.0f, 0.5f) << "channel " << c;
    }
  }
  device->SetRenderState(rs::AlphaBlendEnable, 0);
  device->SetRenderState(rs::BlendOp, 1);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  device->SetPixelShader(nullptr);
}

// With point scale on, a transformed sprite's size is the viewport height times the
// point size times sqrt(1 / (A + B De + C De^2)), De its distance from the eye, then
// held to the maximum; pre-transformed points keep the point size.
TEST_F(ShaderDrawTest, PointScaleSizesSpritesByTheirDistance) {
  device->SetRenderState(rs::PointSpriteEnable, 1);
  device->SetRenderState(rs::PointScaleEnable, 1);
  device->SetRenderState(rs::PointSize, detail::floatBits(0.25f));
  device->SetRenderState(rs::PointSizeMin, detail::floatBits(1.0f));
  device->SetRenderState(rs::PointSizeMax, detail::floatBits(6.0f));
  device->SetRenderState(rs::PointScaleA, detail::floatBits(0.0f));
  device->SetRenderState(rs::PointScaleB, detail::floatBits(0.0f));
  device->SetRenderState(rs::PointScaleC, detail::floatBits(1.0f));
  const Matrix p = perspective();
  device->SetTransform(xform::Projection, &p);
  device->SetFVF(fvf::XYZ | fvf::Diffuse);
  struct Point {
    float x, y, z;
    uint32_t colour;
  };
  struct Case {
    float distance;
    std::vector<std::string> want;  // rows 12 .. 19, columns 12 .. 19
  };
  const Case cases[] = {
      {4.0f, {"........", "........", "........", "...##...", "...##...", "........", "........", "........"}},
      {2.0f, {"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"}},
      // 32 * 0.25 / 1 = 8: held to the maximum of 6.
      {1.0f, {"........", ".######.", ".######.", ".######.", ".######.", ".######.", ".######.", "........"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.distance);
    clearTarget(kClearColour);
    const Point point{0, 0, k.distance, 0xFFFFFFFFu};
    ASSERT_EQ(device->DrawPrimitiveUP(prim::PointList, 1, &point, sizeof point), kOk);
    ref->flushDraws();
    EXPECT_EQ(coverage(12, 12, 8, 8), k.want);
  }
  // Pre-transformed: the point size as it is (0.25, held to the minimum of 1).
  clearTarget(kClearColour);
  device->SetFVF(kTLFormat);
  draw(prim::PointList, {{16.0f, 16.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0, 0}});
  ref->flushDraws();
  EXPECT_EQ(coverage(15, 15, 3, 3), (std::vector<std::string>{"...", ".#.", "..."}));
  device->SetRenderState(rs::PointScaleEnable, 0);
  device->SetRenderState(rs::PointSpriteEnable, 0);
}

// A shader that declares only s2 reads the texture bound there, not stage 0's, from an
// 8-bit texture (the texture stages' lookups) and from a 16-bit one (the float path).
TEST_F(ShaderDrawTest, ShaderReadsTheSamplerItNames) {
  const uint32_t red = 0xFFFF0000u;
  device->SetTexture(0, texture(fmt::A8R8G8B8, 1, 1, &red, 4, 1));
  const uint32_t green8 = 0xFF00FF00u;
  const uint16_t green16[4] = {0, 0xFFFF, 0, 0xFFFF};  // r, g, b, a
  const struct {
    Format format;
    const void* texel;
    uint32_t bytes;
  } cases[] = {{fmt::A8R8G8B8, &green8, 4}, {fmt::A16B16G16R16, green16, 8}};
  device->SetPixelShader(pixelShader(samplerPs2(2)));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format);
    device->SetTexture(2, texture(c.format, 1, 1, c.texel, c.bytes, 1));
    quad(4, 4, 12, 12, 0xFFFFFFFFu);
    ref->flushDraws();
    EXPECT_EQ(pixel(8, 8), 0xFF00FF00u);
  }
  device->SetTexture(0, nullptr);
  device->SetTexture(2, nullptr);
  device->SetPixelShader(nullptr);
}

// A user clip plane, in clip space for shader draws, cuts where it is enabled.
TEST_F(ShaderDrawTest, UserClipPlaneCutsShaderDraws) {
  device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0}}));
  device->SetVertexShader(vertexShader(positionVs3()));
  setTransformConstants(0, identity());
  device->SetPixelShader(pixelShader(Asm(kPs2).def(0, 1, 1, 1, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end()));
  const float plane[4] = {1, 0, 0, 0};  // x >= 0
  ASSERT_EQ(device->SetClipPlane(0, plane), kOk);
  const float quad[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  for (uint32_t enabled : {0u, 1u}) {
    clearTarget(kClearColour);
    device->SetRenderState(rs::ClipPlaneEnable, enabled);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, quad, 12), kOk);
    ref->flushDraws();
    const std::string row = enabled ? std::string(16, '.') + std::string(16, '#') : std::string(32, '#');
    EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, row)) << "enabled " << enabled;
  }
  device->SetRenderState(rs::ClipPlaneEnable, 0);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
}

// The fixed-function vertices' clip planes are in world space: the view moving the
// scene right by a quarter of the screen moves the cut with it.
TEST_F(ShaderDrawTest, UserClipPlaneOfFixedFunctionDrawsIsInWorldSpace) {
  device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0}}));
  device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg1);
  device->SetTextureStageState(0, tss::ColorArg1, val::TaTexture);
  Matrix view = identity();
  view.m[3][0] = 0.5f;
  device->SetTransform(xform::View, &view);
  const float plane[4] = {1, 0, 0, 0};  // world x >= 0: clip x >= 0.5, column 24 on
  ASSERT_EQ(device->SetClipPlane(0, plane), kOk);
  device->SetRenderState(rs::ClipPlaneEnable, 1);
  const float quad[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, quad, 12), kOk);
  ref->flushDraws();
  EXPECT_EQ(coverage(0, 0, kSize, kSize), std::vector<std::string>(kSize, std::string(24, '.') + std::string(8, '#')));
  device->SetRenderState(rs::ClipPlaneEnable, 0);
}

// texkill discards the pixels where a component is negative: u - 0.5 on the left half.
TEST_F(ShaderDrawTest, TexkillDiscardsPixels) {
  device->SetPixelShader(pixelShader(Asm(kPs2)
                                         .dcl(0, 0, dst(T, 0))
                                         .def(0, -0.5f, 0, 0, 0)
                                         .def(1, 1, 1, 1, 1)
                                         .ins(Add, {dst(R, 0), src(T, 0), src(C, 0)})
                                         .ins(TexKill, {dst(R, 0)})
                                         .ins(Mov, {dst(OC, 0), src(C, 1)})
                                         .end()));
  quad(0, 0, kSize, 4, 0xFFFFFFFFu);
  ref->flushDraws();
  EXPECT_EQ(coverage(0, 0, kSize, 4), std::vector<std::string>(4, std::string(16, '.') + std::string(16, '#')));
  EXPECT_EQ(pixel(20, 1), 0xFFFFFFFFu);
  device->SetPixelShader(nullptr);
}

// A pixel shader's oDepth replaces the interpolated depth in the test and the write;
// without it the test runs on the interpolated depth before the program.
TEST_F(ShaderDrawTest, ShaderDepthIsTestedAndWritten) {
  device->SetRenderState(rs::ZEnable, 1);
  device->SetRenderState(rs::ZWriteEnable, 1);
  device->SetRenderState(rs::ZFunc, 4);  // less or equal
  ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 1.0f, 0), kOk);
  const std::vector<uint32_t> white = Asm(kPs2).def(0, 1, 1, 1, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end();
  // Drawn at 0.9 with oDepth 0.25 on the left half.
  device->SetPixelShader(pixelShader(Asm(kPs2)
                                         .def(0, 0.25f, 0, 0, 0)
                                         .def(1, 0, 0, 1, 1)
                                         .ins(Mov, {dst(ODepth, 0), src(C, 0, "x")})
                                         .ins(Mov, {dst(OC, 0), src(C, 1)})
                                         .end()));
  quad(0, 0, 16, 4, 0xFFFFFFFFu, 0, 0, 1, 1, 0.9f);
  // Without oDepth: 0.5 passes only where nothing nearer was written.
  device->SetPixelShader(pixelShader(white));
  quad(0, 0, kSize, 4, 0xFFFFFFFFu, 0, 0, 1, 1, 0.5f);
  ref->flushDraws();
  EXPECT_EQ(pixel(3, 1), 0xFF0000FFu);
  EXPECT_EQ(pixel(20, 1), 0xFFFFFFFFu);
  Surface* depth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), kOk);
  depth->Release();
  uint32_t pitch = 0;
  const uint8_t* bytes = ref->surfaceBytes(depth, &pitch);
  uint32_t left, right;
  std::memcpy(&left, bytes + pitch + 3 * 4, 4);
  std::memcpy(&right, bytes + pitch + 20 * 4, 4);
  EXPECT_EQ(left >> 8, static_cast<uint32_t>(0.25 * 16777215.0 + 0.5));
  EXPECT_EQ(right >> 8, static_cast<uint32_t>(0.5 * 16777215.0 + 0.5));
  device->SetPixelShader(nullptr);
}

// ps_3_0's vPos is the pixel's position and vFace the side of the triangle it sees:
// blue x / 32, red for the front (clockwise on the screen), green for the back.
TEST_F(ShaderDrawTest, PixelPositionAndFace) {
  device->SetPixelShader(pixelShader(Asm(kPs3)
                                         .dcl(0, 0, dst(Misc, 0, "xy"))
                                         .dcl(0, 0, dst(Misc, 1))
                                         .def(0, 1.0f / 32.0f, 0, 0, 1)
                                         .def(1, 1, 0, 0, 1)
                                         .def(2, 0, 1, 0, 1)
                                         .ins(Cmp, {dst(R, 1), src(Misc, 1, "x"), src(C, 1), src(C, 2)})
                                         .ins(Mul, {dst(R, 1, "z"), src(Misc, 0, "x"), src(C, 0, "x")})
                                         .ins(Mov, {dst(OC, 0), src(R, 1)})
                                         .end()));
  // Clockwise on the left, counter-clockwise on the right.
  draw(prim::TriangleList, {{0, 0, 0, 1, 0, 0, 0},
                            {16, 0, 0, 1, 0, 0, 0},
                            {0, 16, 0, 1, 0, 0, 0},
                            {16, 0, 0, 1, 0, 0, 0},
                            {16, 16, 0, 1, 0, 0, 0},
                            {32, 0, 0, 1, 0, 0, 0}});
  ref->flushDraws();
  EXPECT_EQ(pixel(2, 2), 0xFFFF0000u | static_cast<uint32_t>(std::nearbyint(2.0 / 32 * 255)));
  EXPECT_EQ(pixel(24, 2), 0xFF00FF00u | static_cast<uint32_t>(std::nearbyint(24.0 / 32 * 255)));
  device->SetPixelShader(nullptr);
}

// Malformed streams are refused with the invalid-call result and counted as misuse;
// the reason is kept for the caller to tell.
TEST_F(ShaderDrawTest, MalformedShadersAreRefused) {
  std::vector<uint32_t> good = modulatePs2();
  const std::vector<uint32_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint32_t> unknown = good;
  unknown.insert(unknown.end() - 1, 0x000000EEu);
  const std::vector<uint32_t> modelOne = {0xFFFF0104u, kEnd};
  const std::vector<uint32_t> vertexAsPixel = passThroughVs2();
  const struct {
    const std::vector<uint32_t>* code;
    const char* reason;
  } cases[] = {
      {&truncated, "stream ends without the end token"},
      {&unknown, "unknown opcode"},
      {&modelOne, "shader model 1 is not supported"},
      {&vertexAsPixel, "a vertex shader's code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const uint32_t before = ref->misuseCount();
    PixelShader* s = reinterpret_cast<PixelShader*>(1);
    EXPECT_EQ(device->CreatePixelShader(c.code->data(), c.code->size() * 4, &s), kInvalidCall);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ref->misuseCount(), before + 1);
    EXPECT_NE(lastShaderRefusal().find(c.reason), std::string::npos) << lastShaderRefusal();
  }
  EXPECT_NE(pixelShader(good), nullptr);
  EXPECT_EQ(lastShaderRefusal(), "");
  ref->clearMisuse();
}

// Four nested loops of 255 would run for billions of steps: a program whose batch runs
// past the instruction budget writes none of that batch's pixels (neither colour nor
// depth), and its later draws are skipped whole; other programs draw as before. The
// same from the vertex stage: the draw is dropped. On one raster thread and on four.
TEST_F(ShaderDrawTest, ProgramPastTheBudgetDrawsNothing) {
  auto runaway = [](uint32_t version) {
    Asm a(version);
    if (version == kVs3) a.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(O, 0));
    a.defi(0, 255, 0, 0, 0).def(0, 1, 1, 1, 1);
    for (int i = 0; i < 4; ++i) a.ins(Rep, {src(I, 0)});
    a.ins(Add, {dst(R, 0), src(R, 0), src(C, 0)});
    for (int i = 0; i < 4; ++i) a.ins(EndRep, {});
    a.ins(Mov, version == kVs3 ? std::initializer_list<Param>{dst(O, 0), src(V, 0)}
                               : std::initializer_list<Param>{dst(OC, 0), src(R, 0)});
    return a.end();
  };
  const std::vector<uint32_t> white = Asm(kPs3).def(0, 1, 1, 1, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end();
  const std::vector<uint32_t> position = Asm(kVs3)
                                             .dcl(0, 0, dst(V, 0))
                                             .dcl(0, 0, dst(O, 0))
                                             .ins(Mov, {dst(O, 0), src(V, 0)})
                                             .end();
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    restart(threads);
    device->SetRenderState(rs::ZEnable, 1);
    device->SetRenderState(rs::ZWriteEnable, 1);
    ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 1.0f, 0), kOk);
    PixelShader* looping = pixelShader(runaway(kPs3));
    PixelShader* plain = pixelShader(white);
    device->SetPixelShader(looping);
    quad(0, 0, kSize, 8, 0xFFFFFFFFu, 0, 0, 1, 1, 0.5f);
    quad(0, 8, kSize, 16, 0xFFFFFFFFu, 0, 0, 1, 1, 0.5f);
    ref->flushDraws();
    EXPECT_TRUE(shaderRanPastBudget(looping));
    EXPECT_FALSE(shaderRanPastBudget(plain));
    EXPECT_EQ(coverage(0, 0, kSize, 16), std::vector<std::string>(16, std::string(kSize, '.')));
    // The depth was not written: a draw behind where the looping one stood still shows.
    device->SetPixelShader(plain);
    quad(0, 0, kSize, 16, 0xFFFFFFFFu, 0, 0, 1, 1, 0.75f);
    ref->flushDraws();
    EXPECT_EQ(pixel(5, 5), 0xFFFFFFFFu);

    VertexShader* loopingVs = vertexShader(runaway(kVs3));
    VertexDeclaration* decl = declaration({{0, 0, decltype_::Float4, 0, declusage::Position, 0}});
    device->SetVertexDeclaration(decl);
    device->SetRenderState(rs::ZEnable, 0);
    const float clipQuad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, 0, 0.5f, 1}, {1, 0, 0.5f, 1}};
    device->SetVertexShader(loopingVs);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, clipQuad, sizeof clipQuad[0]), kOk);
    EXPECT_TRUE(shaderRanPastBudget(loopingVs));
    device->SetVertexShader(vertexShader(position));
    clearTarget(kClearColour);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, clipQuad, sizeof clipQuad[0]), kOk);
    ref->flushDraws();
    EXPECT_EQ(pixel(5, 5), 0xFFFFFFFFu);  // the plain vertex shader draws the quad
    device->SetVertexShader(loopingVs);
    clearTarget(kClearColour);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, clipQuad, sizeof clipQuad[0]), kOk);
    ref->flushDraws();
    EXPECT_EQ(pixel(5, 5), kClearColour);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(kTLFormat);
  }
}

// While shader programs are stopped (an ending program), draws through them write
// nothing, fixed-function draws go on, and once let run again they draw as before.
TEST_F(ShaderDrawTest, StoppedProgramsDrawNothing) {
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    restart(threads);
    PixelShader* white = pixelShader(Asm(kPs3).def(0, 1, 1, 1, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end());
    setShaderProgramsStopped(true);
    device->SetPixelShader(white);
    quad(0, 0, kSize, 8, 0xFFFFFFFFu);
    device->SetPixelShader(nullptr);
    quad(0, 8, kSize, 16, 0xFF00FF00u);
    ref->flushDraws();
    EXPECT_EQ(pixel(5, 5), kClearColour);
    EXPECT_EQ(pixel(5, 12), 0xFF00FF00u);
    setShaderProgramsStopped(false);
    device->SetPixelShader(white);
    quad(0, 0, kSize, 8, 0xFFFFFFFFu);
    ref->flushDraws();
    EXPECT_EQ(pixel(5, 5), 0xFFFFFFFFu);
    device->SetPixelShader(nullptr);
  }
}

uint32_t floatWord(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A vertex program's input of each declaration type, read from a second stream with
// its own stride, reaches the program as widenElement gives it: its pixels are those of
// the same points with the widened values given as four floats. 150 points, so that the
// vertices run over several batches and end in a part of one, indexed with a base vertex
// and a smallest index, on one raster thread and on four.
TEST_F(ShaderDrawTest, VertexInputsOfEveryBatchReadAsWidened) {
  constexpr uint32_t kPoints = 150, kBase = 5, kMin = 3, kStride = 20, kOffset = 4;
  constexpr uint32_t kVertices = kBase + kMin + kPoints;
  struct Case {
    uint8_t type;
    uint32_t bytes;
  };
  const Case cases[] = {{decltype_::Float1, 4},   {decltype_::Float2, 8},    {decltype_::Float3, 12},
                        {decltype_::Float4, 16},  {decltype_::Color, 4},     {decltype_::UByte4N, 4},
                        {decltype_::Short2N, 4},  {decltype_::UShort4N, 8}};
  // Element bytes of vertex n: floats of n / 255 steps, other types' bytes as they come.
  auto element = [](uint8_t type, uint32_t n, uint8_t* out) {
    if (type <= decltype_::Float4) {
      for (uint32_t c = 0; c <= type; ++c) {
        const float f = static_cast<float>((n * 7 + c * 61) % 256) / 255.0f;
        std::memcpy(out + 4 * c, &f, 4);
      }
      return;
    }
    for (uint32_t b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(n * 13 + b * 57 + (b & 1) * 100);
    if (type == decltype_::Short2N) out[1] &= 0x7F, out[3] &= 0x7F;  // not negative
  };
  // The element in texture coordinate 0, passed on as the diffuse colour.
  const std::vector<uint32_t> code = Asm(kVs2)
                                         .dcl(0, 0, dst(V, 0))
                                         .dcl(5, 0, dst(V, 1))
                                         .ins(Mov, {dst(RastOut, 0), src(V, 0)})
                                         .ins(Mov, {dst(AttrOut, 0), src(V, 1)})
                                         .end();
  for (uint32_t threads : {1u, 4u}) {
    restart(threads);
    device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
    device->SetVertexShader(vertexShader(code));
    // Point n on pixel (n % 32, n / 32) of the first rows, or 16 rows lower.
    VertexBuffer *upper = nullptr, *lower = nullptr, *elements = nullptr, *widened = nullptr;
    IndexBuffer* indices = nullptr;
    for (VertexBuffer** vb : {&upper, &lower, &elements, &widened}) {
      ASSERT_EQ(device->CreateVertexBuffer(kVertices * kStride, 0, 0, pool::Managed, vb), kOk);
      owned.push_back(*vb);
    }
    ASSERT_EQ(device->CreateIndexBuffer(kPoints * 2, 0, fmt::Index16, pool::Managed, &indices), kOk);
    owned.push_back(indices);
    void* at = nullptr;
    for (uint32_t half = 0; half < 2; ++half) {
      ASSERT_EQ((half ? lower : upper)->Lock(0, 0, &at, 0), kOk);
      auto* pos = static_cast<float*>(at);
      for (uint32_t n = 0; n < kPoints; ++n) {
        float* p = pos + 4 * (kBase + kMin + n);
        p[0] = (static_cast<float>(n % 32) + 0.5f) / 16.0f - 1.0f;
        p[1] = 1.0f - (static_cast<float>(n / 32 + 16 * half) + 0.5f) / 16.0f;
        p[2] = 0.5f, p[3] = 1.0f;
      }
      (half ? lower : upper)->Unlock();
    }
    ASSERT_EQ(indices->Lock(0, 0, &at, 0), kOk);
    for (uint32_t n = 0; n < kPoints; ++n) static_cast<uint16_t*>(at)[n] = static_cast<uint16_t>(kMin + n);
    indices->Unlock();
    device->SetIndices(indices);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << ", " << threads << " threads");
      clearTarget(kClearColour);
      void *e = nullptr, *w = nullptr;
      ASSERT_EQ(elements->Lock(0, 0, &e, 0), kOk);
      ASSERT_EQ(widened->Lock(0, 0, &w, 0), kOk);
      std::memset(e, 0xAB, kVertices * kStride);  // bytes beside the element are not read
      for (uint32_t v = 0; v < kVertices; ++v) {
        uint8_t bytes[16] = {};
        element(c.type, v, bytes);
        std::memcpy(static_cast<uint8_t*>(e) + v * kStride + kOffset, bytes, c.bytes);
        float four[4];
        widenElement(bytes, c.type, four);
        std::memcpy(static_cast<uint8_t*>(w) + v * kStride + kOffset, four, 16);
      }
      elements->Unlock();
      widened->Unlock();
      for (uint32_t half = 0; half < 2; ++half) {
        device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float4, 0, declusage::Position, 0},
                                                  {1, kOffset, half ? decltype_::Float4 : c.type, 0,
                                                   declusage::TexCoord, 0}}));
        device->SetStreamSource(0, half ? lower : upper, 0, 16);
        device->SetStreamSource(1, half ? widened : elements, 0, kStride);
        ASSERT_EQ(device->DrawIndexedPrimitive(prim::PointList, kBase, kMin, kPoints, 0, kPoints), kOk);
      }
      ref->flushDraws();
      uint32_t drawn = 0;
      for (uint32_t n = 0; n < kPoints; ++n) {
        const uint32_t x = n % 32, y = n / 32;
        drawn += pixel(x, y) != kClearColour;
        ASSERT_EQ(pixel(x, y), pixel(x, y + 16)) << "point " << n;
      }
      EXPECT_GT(drawn, kPoints * 9 / 10);
    }
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexShader(nullptr);
  }
}

// The vertex stage clears, checks and copies only the attributes that draws of the
// device have written (those past them are 0 already): a draw gives the same pixels on a
// fresh device, where few are, as on one whose earlier draws wrote every attribute (a
// shader draw whose pixels read all ten inputs, a fixed-function draw with a pixel
// shader, which writes the fog attribute too), the arrays then holding other values in
// the attributes this draw leaves. Triangles over a grid that runs past the screen and
// past the near and far planes, so that some are clipped, and lines and points over the
// same vertices; a NaN where the pixels read it drops its vertex's triangles, where
// they do not, nothing; a coordinate the vertex program leaves reads 0. On one raster
// thread, where the screen vertices are kept packed, and on four, where they are kept
// whole.
TEST_F(ShaderDrawTest, FewAttributesDrawAsAfterDrawsOfAll) {
  constexpr uint32_t kSide = 6, kVertices = kSide * kSide, kTriangles = 2 * (kSide - 1) * (kSide - 1);
  // v0 the position in clip space, v1 and v2 four floats each.
  auto vertexProgram = [](const std::function<void(Asm&)>& body) {
    Asm a(kVs2);
    a.dcl(0, 0, dst(V, 0)).dcl(5, 0, dst(V, 1)).dcl(5, 1, dst(V, 2));
    a.ins(Mov, {dst(RastOut, 0), src(V, 0)});
    body(a);
    return a.end();
  };
  struct Case {
    const char* name;
    std::function<void(Asm&)> vs;  // after oPos = v0
    std::vector<uint32_t> ps;
    bool nan;   // v2.x of vertex 14 is NaN
    bool hole;  // its triangles are dropped: pixel (11, 18) beside it is left clear
  };
  const Case cases[] = {
      {"one coordinate", [](Asm& a) { a.ins(Mov, {dst(OT, 0), src(V, 1)}); },
       Asm(kPs2).dcl(0, 0, dst(T, 0)).ins(Mov, {dst(OC, 0), src(T, 0)}).end(), false, false},
      {"a colour and a later coordinate",
       [](Asm& a) { a.ins(Mov, {dst(AttrOut, 0), src(V, 2)}).ins(Mov, {dst(OT, 5), src(V, 1)}); },
       Asm(kPs2).dcl(0, 0, dst(V, 0)).dcl(0, 5, dst(T, 5)).ins(Mul, {dst(OC, 0), src(V, 0), src(T, 5)}).end(),
       false, false},
      {"a NaN the pixels read", [](Asm& a) { a.ins(Mov, {dst(OT, 0), src(V, 2)}); },
       Asm(kPs2).dcl(0, 0, dst(T, 0)).ins(Mov, {dst(OC, 0), src(T, 0)}).end(), true, true},
      {"a NaN the pixels do not read",
       [](Asm& a) { a.ins(Mov, {dst(OT, 0), src(V, 1)}).ins(Mov, {dst(OT, 3), src(V, 2)}); },
       Asm(kPs2).dcl(0, 0, dst(T, 0)).ins(Mov, {dst(OC, 0), src(T, 0)}).end(), true, false},
      {"no inputs", [](Asm&) {}, Asm(kPs2).def(0, 1, 0.5f, 0.25f, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end(), true,
       false},
      {"a coordinate left unwritten", [](Asm& a) { a.ins(Mov, {dst(OT, 1), src(V, 1)}); },
       Asm(kPs2).dcl(0, 0, dst(T, 0)).def(0, 0.5f, 0.5f, 0.5f, 1).ins(Add, {dst(OC, 0), src(T, 0), src(C, 0)}).end(),
       false, false},
  };
  // Every input a pixel program can read, written: t0..t7, the two colours.
  const std::vector<uint32_t> allVs = vertexProgram([](Asm& a) {
    for (uint32_t t = 0; t < 8; ++t) a.ins(Mad, {dst(OT, t), src(V, 1), src(V, 2), src(V, 1, "wzyx")});
    a.ins(Mov, {dst(AttrOut, 0), src(V, 2)}).ins(Mov, {dst(AttrOut, 1), src(V, 1)});
  });
  Asm all(kPs2);
  for (uint32_t t = 0; t < 8; ++t) all.dcl(0, 0, dst(T, t));
  all.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(V, 1));
  all.ins(Add, {dst(R, 0), src(T, 0), src(V, 0)}).ins(Add, {dst(R, 0), src(R, 0), src(V, 1)});
  for (uint32_t t = 1; t < 8; ++t) all.ins(Add, {dst(R, 0), src(R, 0), src(T, t)});
  all.ins(Mov, {dst(OC, 0), src(R, 0)});
  const std::vector<uint32_t> allPs = all.end();

  struct Vertex {
    float pos[4], a[4], b[4];
  };
  auto vertices = [&](bool nan) {
    std::vector<Vertex> v(kVertices);
    for (uint32_t n = 0; n < kVertices; ++n) {
      const float x = static_cast<float>(n % kSide), y = static_cast<float>(n / kSide);
      // Column 4 lies beyond the far plane and row 3 before the near one: clipped.
      const float z = n % kSide == 4 ? 1.6f : n / kSide == 3 ? -0.3f : 0.5f;
      v[n] = {{x * 0.56f - 1.4f, y * 0.56f - 1.4f + 0.05f * x, z, 1.0f},
              {x / 5.0f, y / 5.0f, 0.25f, 1.0f},
              {0.9f - y / 6.0f, x / 7.0f, 0.3f + x * y / 50.0f, 0.75f}};
    }
    if (nan) v[14].b[0] = std::nanf("");
    return v;
  };
  enum Prime { kNone, kAllInputs, kFixedFunction };
  struct Primitives {
    PrimitiveType type;
    uint32_t count;  // over the 3 * kTriangles indices
  };
  const Primitives kinds[] = {{prim::TriangleList, kTriangles}, {prim::LineStrip, 3 * kTriangles - 1},
                              {prim::PointList, 3 * kTriangles}};
  for (const Case& c : cases) {
    for (const Primitives& kind : kinds) {
      std::vector<uint32_t> want;
      for (const uint32_t threads : {1u, 4u}) {
        for (const Prime prime : {kNone, kAllInputs, kFixedFunction}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", primitives " << kind.type << ", " << threads
                                            << " threads, prime " << prime);
          restart(threads);
          VertexBuffer* vb = nullptr;
          IndexBuffer* ib = nullptr;
          ASSERT_EQ(device->CreateVertexBuffer(kVertices * sizeof(Vertex), 0, 0, pool::Managed, &vb), kOk);
          owned.push_back(vb);
          ASSERT_EQ(device->CreateIndexBuffer(kTriangles * 3 * 2, 0, fmt::Index16, pool::Managed, &ib), kOk);
          owned.push_back(ib);
          void* at = nullptr;
          ASSERT_EQ(ib->Lock(0, 0, &at, 0), kOk);
          auto* index = static_cast<uint16_t*>(at);
          for (uint32_t y = 0; y + 1 < kSide; ++y) {
            for (uint32_t x = 0; x + 1 < kSide; ++x) {
              const uint16_t q = static_cast<uint16_t>(y * kSide + x);
              for (const uint16_t corner : {q, static_cast<uint16_t>(q + 1), static_cast<uint16_t>(q + kSide),
                                            static_cast<uint16_t>(q + 1), static_cast<uint16_t>(q + kSide + 1),
                                            static_cast<uint16_t>(q + kSide)}) {
                *index++ = corner;
              }
            }
          }
          ib->Unlock();
          device->SetIndices(ib);
          device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float4, 0, declusage::Position, 0},
                                                    {0, 16, decltype_::Float4, 0, declusage::TexCoord, 0},
                                                    {0, 32, decltype_::Float4, 0, declusage::TexCoord, 1}}));
          device->SetStreamSource(0, vb, 0, sizeof(Vertex));
          auto fill = [&](bool nan) {
            const std::vector<Vertex> v = vertices(nan);
            ASSERT_EQ(vb->Lock(0, 0, &at, 0), kOk);
            std::memcpy(at, v.data(), v.size() * sizeof(Vertex));
            vb->Unlock();
          };
          // The earlier draw over the same vertices, its pixels cleared afterwards.
          fill(false);
          if (prime == kAllInputs) {
            device->SetVertexShader(vertexShader(allVs));
            device->SetPixelShader(pixelShader(allPs));
          } else if (prime == kFixedFunction) {
            device->SetVertexShader(nullptr);
            device->SetPixelShader(pixelShader(allPs));
          }
          if (prime != kNone) {
            ASSERT_EQ(device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kVertices, 0, kTriangles), kOk);
            ref->flushDraws();
            EXPECT_NE(std::vector<uint32_t>(kSize * kSize, kClearColour), pixels()) << "the earlier draw drew";
            clearTarget(kClearColour);
          }
          fill(c.nan);
          device->SetVertexShader(vertexShader(vertexProgram(c.vs)));
          device->SetPixelShader(pixelShader(c.ps));
          ASSERT_EQ(device->DrawIndexedPrimitive(kind.type, 0, 0, kVertices, 0, kind.count), kOk);
          const std::vector<uint32_t> got = pixels();
          device->SetVertexShader(nullptr);
          device->SetPixelShader(nullptr);
          device->SetIndices(nullptr);
          device->SetStreamSource(0, nullptr, 0, 0);
          if (want.empty()) {
            want = got;
            const auto drawn = std::count_if(got.begin(), got.end(), [](uint32_t p) { return p != kClearColour; });
            if (kind.type == prim::TriangleList) {
              EXPECT_GT(drawn, static_cast<long>(kSize * kSize / 3));
              EXPECT_EQ(c.hole, got[18 * kSize + 11] == kClearColour);
            } else {
              EXPECT_GT(drawn, 4);
            }
            continue;
          }
          EXPECT_EQ(want, got);
        }
      }
    }
  }
}

// Every declaration type widened to four floats as a vertex shader reads it.
TEST(VertexDeclarationTypes, WidenedToFourFloats) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> bytes;
    float expect[4];
  };
  auto words = [](std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> out;
    for (uint32_t v : w) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
  };
  const Case cases[] = {
      {decltype_::Float1, words({floatWord(2.5f)}), {2.5f, 0, 0, 1}},
      {decltype_::Float2, words({floatWord(1), floatWord(-2)}), {1, -2, 0, 1}},
      {decltype_::Float3, words({floatWord(1), floatWord(2), floatWord(3)}), {1, 2, 3, 1}},
      {decltype_::Float4, words({floatWord(1), floatWord(2), floatWord(3), floatWord(4)}), {1, 2, 3, 4}},
      // Bytes b, g, r, a in memory.
      {decltype_::Color, {0x00, 0x33, 0xFF, 0x66}, {1.0f, 0.2f, 0.0f, 0.4f}},
      {decltype_::UByte4, {1, 2, 250, 255}, {1, 2, 250, 255}},
      {decltype_::UByte4N, {0, 51, 255, 102}, {0, 0.2f, 1, 0.4f}},
      {decltype_::Short2, {0xFF, 0xFF, 0x10, 0x00}, {-1, 16, 0, 1}},
      {decltype_::Short4, {0x00, 0x80, 0xFF, 0x7F, 3, 0, 4, 0}, {-32768, 32767, 3, 4}},
      {decltype_::Short2N, {0x00, 0x80, 0xFF, 0x7F}, {-1, 1, 0, 1}},
      {decltype_::Short4N, {0x01, 0x80, 0, 0, 0xFF, 0x3F, 0xFF, 0x7F}, {-1, 0, 16383.0f / 32767.0f, 1}},
      {decltype_::UShort2N, {0xFF, 0xFF, 0, 0}, {1, 0, 0, 1}},
      {decltype_::UShort4N, {0xFF, 0xFF, 0, 0, 0xFF, 0x7F, 0, 0}, {1, 0, 32767.0f / 65535.0f, 0}},
      // x = 1023, y = 0, z = 512 (UDEC3); x = 511, y = -511 (0x201), z = -512 (DEC3N).
      {decltype_::UDec3, words({1023u | 0u << 10 | 512u << 20}), {1023, 0, 512, 1}},
      {decltype_::Dec3N, words({511u | 0x201u << 10 | 0x200u << 20}), {1, -1, -1, 1}},
      {decltype_::Float16_2, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 0, 1}},
      {decltype_::Float16_4, {0x00, 0x38, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x3C}, {0.5f, 0, INFINITY, 1}},
  };
  for (const Case& c : cases) {
    float out[4];
    widenElement(c.bytes.data(), c.type, out);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k], c.expect[k]) << "type " << int{c.type} << " component " << k;
  }
}

// The fetch of a batch's element over its vertices gives each lane what widenElement
// gives that vertex, bit for bit: the float types read in place (Float4 four vertices at
// a time, the rest one by one), colours through their table, the others widened; for
// lane counts around the groups of four, strides that pack elements tight or leave
// bytes between them, and float bits a conversion would change (NaN payloads, -0,
// denormals, infinities).
TEST(VertexDeclarationTypes, FetchedLanesMatchWidenedElements) {
  const uint8_t types[] = {decltype_::Float1, decltype_::Float2, decltype_::Float3, decltype_::Float4,
                           decltype_::Color,  decltype_::UByte4N, decltype_::Short4N, decltype_::Float16_4};
  const uint32_t oddBits[] = {0x7FC00001u, 0xFF800000u, 0x80000000u, 0x00000001u,
                              0x7F800000u, 0xFFBFFFFFu, 0x3F800000u, 0xC1234567u};
  for (const uint8_t type : types) {
    for (const uint32_t stride : {16u, 20u, 52u}) {
      for (const uint32_t lanes : {1u, 3u, 4u, 5u, 8u, 11u, 63u, 64u}) {
        SCOPED_TRACE(::testing::Message() << "type " << int{type} << ", stride " << stride << ", " << lanes
                                          << " lanes");
        std::vector<uint8_t> bytes(static_cast<size_t>(stride) * lanes);
        for (size_t b = 0; b < bytes.size(); ++b) {
          const uint32_t word = oddBits[(b / 4 + b / stride) % std::size(oddBits)];
          bytes[b] = static_cast<uint8_t>(word >> (8 * (b % 4)));
        }
        std::vector<float> out(4 * 64, -7.0f);
        float* const dst[4] = {&out[0], &out[64], &out[128], &out[192]};
        fetchLanes(bytes.data(), stride, type, lanes, dst);
        for (uint32_t l = 0; l < lanes; ++l) {
          float want[4];
          widenElement(bytes.data() + static_cast<size_t>(l) * stride, type, want);
          for (uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(want[k]), std::bit_cast<uint32_t>(dst[k][l]))
                << "lane " << l << " component " << k;
          }
        }
        for (uint32_t k = 0; k < 4 && lanes < 64; ++k) EXPECT_EQ(-7.0f, dst[k][lanes]) << "written past the lanes";
      }
    }
  }
}

// Lookups in float texels: addressing of coordinates left of the texture (the index
// rounds down), the border, bilinear weights, and mip levels picked from the
// derivatives only where the sampler uses them.
TEST(ShaderSampling, FloatTexelsAddressedFilteredAndLevelled) {
  // Level 0: four texels whose red is 0, 1, 2, 3; level 1: two of red 10 and 11.
  const float top[16] = {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1};
  const float next[8] = {10, 0, 0, 1, 11, 0, 0, 1};
  struct Case {
    const char* what;
    uint32_t address, mag, min, mip, levels;
    float u, step;  // coordinate; its screen derivative
    float red;
  };
  const Case cases[] = {
      {"wrap left of the texture", 1, 1, 1, 0, 1, -0.1f, 0, 3},
      {"mirror left of the texture", 2, 1, 1, 0, 1, -0.1f, 0, 0},
      {"clamp left of the texture", 3, 1, 1, 0, 1, -0.6f, 0, 0},
      {"border", 4, 1, 1, 0, 1, -0.1f, 0, 0.5f},
      {"point inside", 1, 1, 1, 0, 1, 0.6f, 0, 2},
      {"linear between texels", 3, 2, 2, 0, 1, 0.5f, 0, 1.5f},
      {"linear wrapped across the edge", 1, 2, 2, 0, 1, 0.0f, 0, 1.5f},
      {"a long step, no mip filter", 3, 1, 1, 0, 2, 0.6f, 0.5f, 2},
      {"a long step, point mips", 3, 1, 1, 1, 2, 0.6f, 0.5f, 11},
      {"a short step, point mips", 3, 1, 1, 1, 2, 0.6f, 0.25f, 2},
      {"a long step minifies linearly", 3, 1, 2, 0, 1, 0.5f, 0.5f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShaderSampler s;
    s.levelCount = c.levels;
    s.levels[0][0] = FloatTexelView{nullptr, top, 4, 4, 1};
    s.levels[0][1] = FloatTexelView{nullptr, next, 2, 2, 1};
    s.addressU = s.addressV = c.address;
    s.border[0] = 0.5f;
    s.magFilter = c.mag, s.minFilter = c.min, s.mipFilter = c.mip;
    const float u[4] = {c.u, c.u, c.u, c.u}, v[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float step[4] = {c.step, c.step, c.step, c.step}, none[4] = {};
    shader::SampleRequest r;
    r.lanes = 4, r.active = 0xF;
    r.coord[0] = u, r.coord[1] = v;
    r.ddx[0] = step, r.ddx[1] = none, r.ddy[0] = none, r.ddy[1] = none;
    float out[4][4];
    float* const rgba[4] = {out[0], out[1], out[2], out[3]};
    sampleLanes(s, r, rgba);
    for (int l = 0; l < 4; ++l) EXPECT_FLOAT_EQ(out[0][l], c.red) << "lane " << l;
    EXPECT_FLOAT_EQ(out[3][0], c.address == 4 && c.red == 0.5f ? 0.0f : 1.0f);
  }
}

// A border colour no texel has, one value a channel.
constexpr float kBorder[4] = {0.25f, 0.5f, 0.75f, 2.0f};

// One lookup over 64 lanes at coordinates (u, v), as a pixel shader's batch asks it.
void sampleRow64(const ShaderSampler& s, const float* u, const float* v, float out[4][64]) {
  shader::SampleRequest whole;
  whole.lanes = 64, whole.active = ~0ull;
  whole.coord[0] = u, whole.coord[1] = v;
  float* const rgba[4] = {out[0], out[1], out[2], out[3]};
  sampleLanes(s, whole, rgba);
}

// The same lookup at lane l alone.
void sampleOneLane(const ShaderSampler& s, const float* u, const float* v, uint32_t l, float out[4]) {
  shader::SampleRequest one;
  one.lanes = 1, one.active = 1;
  one.coord[0] = u + l, one.coord[1] = v + l;
  float lane[4][1];
  float* const single[4] = {lane[0], lane[1], lane[2], lane[3]};
  sampleLanes(s, one, single);
  for (int k = 0; k < 4; ++k) out[k] = lane[k][0];
}

// Whole rows of float lookups (eight lanes at a time where the raster threads use AVX2)
// give the same floats as the same lookups one lane at a time, for clamp, border and
// wrap, point and linear, coordinates outside the texture, huge and not numbers among
// them.
TEST(ShaderSampling, FloatRowsMatchLaneByLane) {
  float texels[8 * 4 * 4];
  for (uint32_t i = 0; i < std::size(texels); ++i) texels[i] = static_cast<float>((i * 37) % 101) / 7.0f;
  alignas(32) float u[64], v[64];
  for (uint32_t l = 0; l < 64; ++l) {
    u[l] = -1.5f + 0.0625f * static_cast<float>(l) + 0.003f * static_cast<float>(l % 7);
    v[l] = 2.5f - 0.07f * static_cast<float>(l);
  }
  u[5] = std::nanf(""), v[9] = std::nanf(""), u[17] = 3e9f, v[30] = -3e9f, u[40] = 0.0f, v[40] = 1.0f;
  for (uint32_t address : {1u, 3u, 4u}) {
    for (uint32_t filter : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "address " << address << " filter " << filter);
      ShaderSampler s;
      s.levelCount = 1;
      s.levels[0][0] = FloatTexelView{nullptr, texels, 8, 8, 4};
      s.addressU = s.addressV = address;
      std::copy_n(kBorder, 4, s.border);
      s.magFilter = s.minFilter = filter;
      alignas(32) float out[4][64];
      sampleRow64(s, u, v, out);
      for (uint32_t l = 0; l < 64; ++l) {
        float lane[4];
        sampleOneLane(s, u, v, l, lane);
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(std::bit_cast<uint32_t>(out[k][l]), std::bit_cast<uint32_t>(lane[k])) << "lane " << l << " channel " << k;
      }
    }
  }
}

// G16R16 and A16B16G16R16 levels (what shader draws render into) are read in place:
// their lookups, whole rows and lane by lane, give the same floats as the lookups of
// the same texels decoded to (r, g, b, a) floats, for clamp, border and wrap, point and
// linear, with rows padded past the level's width.
TEST(ShaderSampling, SixteenBitTexelsReadInPlaceMatchDecodedFloats) {
  alignas(32) float u[64], v[64];
  for (uint32_t l = 0; l < 64; ++l) {
    u[l] = -1.3f + 0.057f * static_cast<float>(l) + 0.002f * static_cast<float>(l % 5);
    v[l] = 2.2f - 0.061f * static_cast<float>(l);
  }
  u[3] = std::nanf(""), v[11] = std::nanf(""), u[20] = 3e9f, v[33] = -3e9f;
  for (Format format : {fmt::G16R16, fmt::A16B16G16R16}) {
    Image im;
    im.allocate(format, 8, 4, 128);  // rows of 128 bytes: padded past the 32 or 64 of texels
    for (size_t i = 0; i < im.bytes.size(); ++i) im.bytes[i] = static_cast<uint8_t>((i * 181 + 7) % 256);
    const FloatTexelView inPlace = floatTexelsOf(im);
    ASSERT_NE(inPlace.unorm16, nullptr);
    ASSERT_EQ(inPlace.rgba, nullptr);
    std::vector<float> decoded;
    for (uint32_t y = 0; y < im.height; ++y) {
      for (uint32_t x = 0; x < im.width; ++x) {
        const Float4 c = decodePixel(format, im.row(y) + x * formatInfo(format).bytesPerPixel);
        decoded.insert(decoded.end(), {c.r, c.g, c.b, c.a});
      }
    }
    for (uint32_t address : {1u, 3u, 4u}) {
      for (uint32_t filter : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "format " << format << " address " << address << " filter " << filter);
        ShaderSampler a, b;
        a.levelCount = b.levelCount = 1;
        a.levels[0][0] = inPlace;
        b.levels[0][0] = FloatTexelView{nullptr, decoded.data(), im.width, im.width, im.height};
        a.addressU = a.addressV = b.addressU = b.addressV = address;
        std::copy_n(kBorder, 4, a.border);
        std::copy_n(kBorder, 4, b.border);
        a.magFilter = a.minFilter = b.magFilter = b.minFilter = filter;
        alignas(32) float out[2][4][64];
        sampleRow64(a, u, v, out[0]);
        sampleRow64(b, u, v, out[1]);
        for (uint32_t l = 0; l < 64; ++l) {
          float lane[4];
          sampleOneLane(a, u, v, l, lane);
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[0][k][l]), std::bit_cast<uint32_t>(out[1][k][l]))
                << "row, lane " << l << " channel " << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(lane[k]), std::bit_cast<uint32_t>(out[1][k][l]))
                << "one lane, lane " << l << " channel " << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
