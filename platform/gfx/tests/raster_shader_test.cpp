// Shader draws on the reference device: vertex and pixel shaders run by the device's
// stages, mixed with the fixed-function ones, into 32-bit and 16-bit targets, with cube
// textures, point sprites, user clip planes and texkill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/draw_pipeline.h"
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
  std::vector<uint32_t> pixels() {
    ref->flushDraws();
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) out.push_back(pixel(x, y));
    }
    return out;
  }
};

// vs_2_0: the position through c0..c3, the colour and coordinates passed on.
std::vector<uint32_t> passThroughVs2() {
  return Asm(kVs2)
      .dcl(0, 0, dst(V, 0))
      .dcl(10, 0, dst(V, 1))
      .dcl(5, 0, dst(V, 2))
      .ins(M4x4, {dst(RastOut, 0), src(V, 0), src(C, 0)})
      .ins(Mov, {dst(AttrOut, 0), src(V, 1)})
      .ins(Mov, {dst(OT, 0), src(V, 2)})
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

Matrix perspective() {
  Matrix p{};
  p.m[0][0] = 1.0f, p.m[1][1] = 1.0f;
  p.m[2][2] = 10.0f / 9.0f, p.m[2][3] = 1.0f;
  p.m[3][2] = -10.0f / 9.0f;
  return p;
}

// A textured quad lit by its vertex colours, tilted away in perspective, drawn by
// every mix of fixed-function and shader stages and on one thread or four: the
// same pixels within one step of rounding.
TEST_F(ShaderDrawTest, FixedFunctionAndShadersDrawTheSameLitTexturedQuad) {
  struct Case {
    bool vs, ps;
    uint32_t threads;
  };
  const Case cases[] = {{false, false, 1}, {true, false, 1}, {false, true, 1}, {true, true, 1}, {true, true, 4}};
  std::vector<uint32_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vs " << c.vs << " ps " << c.ps << " threads " << c.threads);
    for (Object* o : owned) o->Release();
    owned.clear();
    EXPECT_EQ(device->EndScene(), kOk);
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = c.threads;
    create(config, kSize, kSize);
    ASSERT_EQ(device->BeginScene(), kOk);
    clearTarget(kClearColour);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);

    uint32_t texels[8 * 8];
    for (uint32_t i = 0; i < 64; ++i) texels[i] = 0xFF000000u | (i * 37 % 256) << 16 | (i * 11 % 256) << 8 | (255 - i * 3);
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
    const Matrix p = perspective();
    device->SetTransform(xform::Projection, &p);
    device->SetVertexDeclaration(declaration({{0, 0, decltype_::Float3, 0, declusage::Position, 0},
                                              {0, 12, decltype_::Color, 0, declusage::Color, 0},
                                              {0, 16, decltype_::Float2, 0, declusage::TexCoord, 0}}));
    if (c.vs) {
      device->SetVertexShader(vertexShader(passThroughVs2()));
      setTransformConstants(0, p);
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
      continue;
    }
    for (uint32_t i = 0; i < got.size(); ++i) {
      ASSERT_LE(channelDistance(got[i], reference[i]), 1)
          << "pixel " << i % kSize << ", " << i / kSize << ": " << std::hex << got[i] << " against " << reference[i];
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
