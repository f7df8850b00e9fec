// The sample shader table that scripts/make-shaders assembles from render/shaders/data:
// the script's own tests (instruction tokens, the file's layout), then the written file
// loaded by the table's reader on the reference device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/render_core_fixture.h"
#include "render/shaders/shader_table.h"

namespace render_test {
namespace {

TEST(ShaderAssembler, ScriptTestsPass) {
  const std::string command =
      "python3 " ORV_SOURCE_DIR "/render/shaders/tests/make_shaders_test.py 2> make_shaders_test.log";
  EXPECT_EQ(std::system(command.c_str()), 0) << "see make_shaders_test.log in the test's folder";
}

class SampleShaderTable : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    const std::string file = "compiled_shaders.bin";
    std::filesystem::remove(file);
    ASSERT_EQ(std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-shaders " + file).c_str()), 0);
    ASSERT_TRUE(plat::readWholeFile(file, bytes));
    std::filesystem::remove(file);
  }
  std::vector<uint8_t> bytes;
};

// The rows a frame of the sample location and the interface bind, each with every variant made by the
// device; the rest are empty.
TEST_F(SampleShaderTable, LoadsWithEveryWrittenVariantMadeByTheDevice) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  const std::vector<int32_t> written = {0,  3,  4,  5,  10, 11, 12, 14, 16, 17, 18, 20,
                                        21, 22, 23, 26, 28, 29, 30, 31, 33, 34, 40};
  for (int32_t r = 0; r < kShaderRows; ++r) {
    SCOPED_TRACE(r);
    const ShaderRow& row = ShaderRows()[r];
    const bool expected = std::find(written.begin(), written.end(), r) != written.end();
    ASSERT_GE(row.variantCount, 1u);
    for (uint32_t v = 0; v < row.variantCount; ++v) {
      ASSERT_EQ(row.shaderOf(v) != nullptr, expected) << "variant " << v;
    }
  }
}

// Variants and registers as the renderers ask for them: a skinned mesh with three point
// lights, an unlit mesh pass, the terrain's modes, static objects and plants.
TEST_F(SampleShaderTable, RenderersFindTheirVariantsAndConstants) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  struct Case {
    ShaderVariantRef ref;
    int32_t constant;
    int32_t reg;  // in the bound vertex or pixel shader
  } cases[] = {
      {GetShaderVariant(5, 0, 0, 2, 3), 13, 50},   // bone palette
      {GetShaderVariant(5, 0, 0, 0, -1), 12, 0},   // world x view-projection
      {GetShaderVariant(5, 1, 1, 4, 12), 15, 20},  // point-light positions
      {GetShaderVariant(11, 1, 1, 2, 5), 17, 44},  // point-light radii
      {GetShaderVariant(11, 0, 0, 0, 0), 13, 4},   // the grid
      {GetShaderVariant(28, 1, 1, 0), 27, 0},      // the caster's shadow colour
      {GetShaderVariant(10, -1, 0, 2, 0, 0), 23, 23},
      // Static objects and plants keep the view-projection past the registers their
      // renderers write directly.
      {GetShaderVariant(18, 0, 0, 1, -1), 12, 8},   // a conforming object's unlit pass
      {GetShaderVariant(18, 1, 0, 0, 3), 15, 20},   // a rigid one lit by three lights
      {GetShaderVariant(17, 0, 0, 0, 0, 1), 23, 23},
      {GetShaderVariant(20, 1, 0, 2), 12, 66},
      {GetShaderVariant(16, 1), 12, 66},
      {GetShaderVariant(14, -1), 23, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref.row << "/" << c.ref.variant);
    ASSERT_GE(c.ref.variant, 0);
    ASSERT_NE(ShaderRows()[c.ref.row].shaderOf(static_cast<uint32_t>(c.ref.variant)), nullptr);
    BindShader(c.ref);
    const bool vertex = ShaderRowKind(c.ref.row) == kVertexShaderKind;
    EXPECT_EQ(vertex ? ShaderConstRegisterVS(c.constant) : ShaderConstRegisterPS(c.constant), c.reg);
  }
  // The mesh row's variants differ by bones and lights: skinned and unlit are other code.
  EXPECT_NE(GetShaderVariant(5, 0, 0, 2, 3).variant, GetShaderVariant(5, 0, 0, 0, 3).variant);
  EXPECT_NE(GetShaderVariant(5, 0, 0, 2, 3).variant, GetShaderVariant(5, 0, 0, 2, -1).variant);
}

// The receivers' shadow variants: a terrain or mesh quad over the whole view, lit from
// straight above, with a 2 x 2 map on sampler 15 whose top right texel occludes and whose
// others do not. The top right quarter loses the strength's share of the direct light
// (never more than all of it), the rest draws as the variant without shadows.
class ShadowReceivers : public SampleShaderTable {
 public:
  // The quad in clip space (the view-projection is the identity) at depth 0.5, with the
  // packed normal straight up in the last four floats; the terrain reads x, y as its
  // column and row (grid scale 1) and as its weight coordinate.
  struct Vertex {
    float x, y, z, n[4];
  };

  void SetUp() override {
    SampleShaderTable::SetUp();
    ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
    const Vertex quad[6] = {{-1, -1, 0.5f, {0, 16383.5f, 0, 1}}, {-1, 1, 0.5f, {0, 16383.5f, 0, 1}},
                            {1, 1, 0.5f, {0, 16383.5f, 0, 1}},   {-1, -1, 0.5f, {0, 16383.5f, 0, 1}},
                            {1, 1, 0.5f, {0, 16383.5f, 0, 1}},   {1, -1, 0.5f, {0, 16383.5f, 0, 1}}};
    ASSERT_EQ(g_device->CreateVertexBuffer(sizeof quad, usage::WriteOnly, 0, pool::Managed, &vertices), kOk);
    void* at = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &at, 0), kOk);
    std::memcpy(at, quad, sizeof quad);
    vertices->Unlock();
    const VertexElement terrain[] = {{0, 0, decltype_::Float2, 0, declusage::TexCoord, 0},
                                     {0, 0, decltype_::Float2, 0, declusage::TexCoord, 1}, kDeclEnd};
    const VertexElement mesh[] = {{0, 0, decltype_::Float3, 0, declusage::Position, 0},
                                  {0, 0, decltype_::Float2, 0, declusage::TexCoord, 0},
                                  {0, 12, decltype_::Float4, 0, declusage::Normal, 0}, kDeclEnd};
    ASSERT_EQ(g_device->CreateVertexDeclaration(terrain, &terrainDecl), kOk);
    ASSERT_EQ(g_device->CreateVertexDeclaration(mesh, &meshDecl), kOk);
    ASSERT_EQ(g_device->CreateTexture(1, 1, 1, 0, fmt::A8R8G8B8, pool::Managed, &white), kOk);
    LockedRect r;
    ASSERT_EQ(white->LockRect(0, &r, nullptr, 0), kOk);
    *static_cast<uint32_t*>(r.bits) = 0xFFFFFFFFu;
    white->UnlockRect(0);
  }
  void TearDown() override {
    for (Object* o : std::initializer_list<Object*>{vertices, terrainDecl, meshDecl, white}) {
      if (o) o->Release();
    }
    SampleShaderTable::TearDown();
  }

  // A 2 x 2 map of a 4-byte format: the top right texel `occluding`, the others `clear`.
  plat::gfx::Texture* shadowMap(Format format, uint32_t occluding, uint32_t clear) {
    plat::gfx::Texture* map = nullptr;
    EXPECT_EQ(g_device->CreateTexture(2, 2, 1, 0, format, pool::Managed, &map), kOk);
    LockedRect r;
    EXPECT_EQ(map->LockRect(0, &r, nullptr, 0), kOk);
    for (int y = 0; y < 2; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch);
      row[0] = clear;
      row[1] = y == 0 ? occluding : clear;
    }
    map->UnlockRect(0);
    return map;
  }

  // Draws the quad with the mesh rows (self-shadowing only) or the terrain rows in the
  // shadow mode (0 none, 1 self-shadowing, -1 without), the lighting below and the
  // published shadow registers, and gives the back buffer's pixels at the middle of its
  // quarters: top left, top right, bottom left, bottom right. The mesh's lit colour is
  // weighted by selfWeight and the self-illumination 0.1 added.
  void drawQuad(bool mesh, int shadowMode, float strength, float selfWeight, uint32_t out[4]) {
    const bool shadows = shadowMode != 0;
    if (mesh) {
      BindShader(GetShaderVariant(5, shadows, 0, 0, 0));
      BindShader(GetShaderVariant(4, shadows, 0, 0, 0, 0, 0, 0, 0));
    } else {
      BindShader(GetShaderVariant(11, shadows, 0, 0, 0));
      BindShader(GetShaderVariant(10, shadowMode, 0, 1, 0, 0));
    }
    const float registers[][5] = {
        // vertex: identity (world x) view-projection rows; the mesh's identity world
        // columns, or the terrain's grid (scale 1) and height 0.5; the normal rows
        {0, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {2, 0, 0, 1, 0}, {3, 0, 0, 0, 1},
        {4, 1, mesh ? 0.0f : 1.0f, 0, 0}, {5, mesh ? 0.0f : 0.5f, mesh ? 1.0f : 0.0f, 0, 0}, {6, 0, 0, 1, 0},
        {7, 1, 0, 0, 0}, {8, 0, 1, 0, 0}, {9, 0, 0, 1, 0},
        // no view depth, no fog; the light from above; diffuse - ambient, opacity;
        // ambient; self-illumination; texture coordinates as stored
        {14, 0, 0, 0, 0}, {15, 0, 0, 1, 1}, {16, 0, 0, 1, 0}, {17, 0.6f, 0.4f, 0.2f, 1},
        {18, 0.2f, 0.2f, 0.2f, 0}, {19, 0.1f, 0.1f, 0.1f, selfWeight}, {49, 1, 1, 0, 0},
        // the shadow matrix: x, y onto the map's u, v; the receiver's scaled depth 2
        {253, 0.5f, 0, 0, 0.5f}, {254, 0, -0.5f, 0, 0.5f}, {255, 0, 0, 0, 2},
    };
    for (const auto& r : registers) SetVSFloat4Register(static_cast<int32_t>(r[0]), r + 1);
    const float strength4[4] = {strength, strength, strength, strength};
    SetVSFloat4Register(252, strength4);
    // Pixel: the terrain layer's record (texture coordinate 0, diffuse 1, no emissive),
    // the mesh's emissive colour 0, the fog colour, the shadow parameters (depth scale 4).
    const float zero[4] = {}, one[4] = {1, 1, 1, 1}, fog[4] = {1, 0, 1, 1};
    const float params[4] = {strength, 1 - strength, 4, 4};
    if (mesh) {
      SetPSFloat4Register(29, zero);
    } else {
      SetPSFloat4Register(0, zero);
      SetPSFloat4Register(1, one);
      SetPSFloat4Register(2, zero);
      SetPSFloat4Register(20, zero);
    }
    SetPSFloat4Register(23, fog);
    SetPSFloat4Register(31, params);
    g_device->SetTexture(0, white);
    for (uint32_t state : {samp::MinFilter, samp::MagFilter}) g_device->SetSamplerState(15, state, filter::Point);
    g_device->SetSamplerState(15, samp::MipFilter, filter::None);
    g_device->SetRenderState(rs::CullMode, val::CullNone);
    g_device->SetVertexDeclaration(mesh ? meshDecl : terrainDecl);
    g_device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
    g_device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF000000u, 1.0f, 0);
    g_device->BeginScene();
    EXPECT_EQ(DrawPrimitiveFlushed(prim::TriangleList, 0, 2), kOk);
    g_device->EndScene();
    Surface* bb = nullptr;
    ASSERT_EQ(ref->GetBackBuffer(0, 0, kBackBufferMono, &bb), kOk);
    SurfaceDesc desc;
    bb->GetDesc(&desc);
    for (uint32_t i = 0; i < 4; ++i) {
      out[i] = ref->pixel32(bb, desc.width * (1 + 2 * (i % 2)) / 4, desc.height * (1 + 2 * (i / 2)) / 4) & 0xFFFFFFu;
    }
    bb->Release();
  }

  plat::gfx::VertexBuffer* vertices = nullptr;
  VertexDeclaration* terrainDecl = nullptr;
  VertexDeclaration* meshDecl = nullptr;
  plat::gfx::Texture* white = nullptr;
};

// Each channel of an 8-bit colour within one step of the float colour.
testing::AssertionResult ColourNear(uint32_t got, const float (&want)[3]) {
  for (int c = 0; c < 3; ++c) {
    const float v = static_cast<float>((got >> (16 - 8 * c)) & 0xFF);
    if (std::fabs(v - want[c] * 255.0f) > 1.5f) {
      return testing::AssertionFailure() << std::hex << got << " is not near " << want[0] << ", " << want[1] << ", "
                                         << want[2];
    }
  }
  return testing::AssertionSuccess();
}

// The interface's rows as the windows draw through them: a quad over the whole back
// buffer (black, blending the source by its alpha) without a vertex shader, the vertex
// colour white or grey, point sampling on clamped samplers. The tone row greys (tone 0)
// or dims towards a darker grey, after the draw's colour matrix; the talent row cuts the
// picture by its mask's alpha and greys an unlearned talent; the repeat row wraps
// coordinates beyond 1, so a 2 x 1 picture drawn twice across shows its two texels twice
// (clamped, the right half would be its right texel alone).
TEST_F(SampleShaderTable, InterfaceRowsToneCutAndRepeatTheirPictures) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  const auto texture = [&](std::initializer_list<uint32_t> texels) {
    plat::gfx::Texture* t = nullptr;
    EXPECT_EQ(g_device->CreateTexture(static_cast<uint32_t>(texels.size()), 1, 1, 0, fmt::A8R8G8B8, pool::Managed, &t),
              kOk);
    LockedRect r;
    EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), kOk);
    std::memcpy(r.bits, texels.begin(), texels.size() * 4);
    t->UnlockRect(0);
    return t;
  };
  plat::gfx::Texture* red = texture({0xFFFF0000u});
  plat::gfx::Texture* halfMask = texture({0x80FFFFFFu});
  plat::gfx::Texture* redBlue = texture({0xFFFF0000u, 0xFF0000FFu});
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const float swapRedGreen[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  struct Case {
    const char* what;
    ShaderVariantRef shader;
    plat::gfx::Texture *picture, *mask;
    float tone[2];                 // c0 of the tone row
    const float (*matrix)[4];      // c1-c3 of the tone row
    uint32_t colour;               // the vertex colour
    float u1;                      // the quad's right texture coordinate
    float quarters[4][3];          // the colour at the middle of each quarter across
  } cases[] = {
      {"greyed", GetShaderVariant(21), red, nullptr, {0, 1}, identity, 0xFFFFFFFFu, 1, {{0.3f, 0.3f, 0.3f}}},
      {"dimmed half way", GetShaderVariant(21), red, nullptr, {0.5f, 0.4f}, identity, 0xFFFFFFFFu, 1,
       {{0.56f, 0.06f, 0.06f}}},
      {"own colour through the matrix", GetShaderVariant(21), red, nullptr, {1, 0.4f}, swapRedGreen, 0xFFFFFFFFu, 1,
       {{0, 1, 0}}},
      {"greyed, grey vertex colour", GetShaderVariant(21), red, nullptr, {0, 1}, identity, 0xFF808080u, 1,
       {{0.15f, 0.15f, 0.15f}}},
      {"learned talent, half mask", GetShaderVariant(22, 0), red, halfMask, {}, identity, 0xFFFFFFFFu, 1,
       {{0.5f, 0, 0}}},
      {"unlearned talent", GetShaderVariant(22, 1), red, red, {}, identity, 0xFFFFFFFFu, 1, {{0.18f, 0.18f, 0.18f}}},
      {"repeated twice", GetShaderVariant(23), redBlue, nullptr, {}, identity, 0xFFFFFFFFu, 2,
       {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}}},
  };
  g_device->SetRenderState(rs::CullMode, val::CullNone);
  g_device->SetRenderState(rs::AlphaBlendEnable, 1);
  g_device->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  g_device->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
  for (uint32_t stage : {0u, 1u}) {
    for (uint32_t state : {samp::MinFilter, samp::MagFilter}) g_device->SetSamplerState(stage, state, filter::Point);
    g_device->SetSamplerState(stage, samp::MipFilter, filter::None);
    g_device->SetSamplerState(stage, samp::AddressU, val::AddressClamp);
    g_device->SetSamplerState(stage, samp::AddressV, val::AddressClamp);
  }
  Surface* bb = nullptr;
  ASSERT_EQ(ref->GetBackBuffer(0, 0, kBackBufferMono, &bb), kOk);
  SurfaceDesc desc;
  bb->GetDesc(&desc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(ShaderRows()[c.shader.row].shaderOf(static_cast<uint32_t>(c.shader.variant)), nullptr);
    BindNoVertexShader();
    BindShader(c.shader);
    const float tone[4] = {c.tone[0], c.tone[1], 0, 0};
    SetPSFloat4Register(0, tone);
    for (int row = 0; row < 3; ++row) SetPSFloat4Register(1 + row, c.matrix[row]);
    g_device->SetTexture(0, c.picture);
    g_device->SetTexture(1, c.mask);
    g_device->Clear(0, nullptr, clear::Target, 0xFF000000u, 1.0f, 0);
    g_device->BeginScene();
    ImmediateMode& im = GetImmediateMode();
    im.colour = c.colour;
    im.drawQuad(0, 0, static_cast<float>(desc.width), static_cast<float>(desc.height), c.u1, 1, 0, 0);
    g_device->EndScene();
    for (uint32_t q = 0; q < 4; ++q) {
      // A case that gives one colour gives it across.
      const float(&want)[3] = c.quarters[c.u1 > 1 ? q : 0];
      EXPECT_TRUE(ColourNear(ref->pixel32(bb, desc.width * (1 + 2 * q) / 8, desc.height / 2) & 0xFFFFFFu, want))
          << "quarter " << q;
    }
  }
  bb->Release();
  g_device->SetTexture(0, nullptr);
  g_device->SetTexture(1, nullptr);
  for (plat::gfx::Texture* t : {red, halfMask, redBlue}) t->Release();
  EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
}

TEST_F(ShadowReceivers, TheOccludedQuarterLosesTheStrengthsShareOfTheDirectLight) {
  uint32_t r32Near = 0, r32Same = 0;
  const float nearDepth = 0.25f, ownDepth = 0.5f;  // x depth scale 4: 1 and 2, the receiver's 2
  std::memcpy(&r32Near, &nearDepth, 4);
  std::memcpy(&r32Same, &ownDepth, 4);
  struct Case {
    const char* what;
    bool mesh;
    int mode;
    Format format;
    uint32_t occluding, clear;
    float strength;
    float selfWeight;  // the mesh's: its lit colour's weight against the self-illumination
  } cases[] = {
      // Self-shadowing: the map holds the nearest surface's depth; the clear texels are
      // the receiver itself, which does not shadow itself.
      {"terrain, depth map", false, 1, fmt::R32F, r32Near, r32Same, 0.5f, 1},
      {"mesh, depth map", true, 1, fmt::R32F, r32Near, r32Same, 0.75f, 1},
      // The direct part taken back is the one in the mesh's lit colour: weighted too.
      {"mesh, depth map, self-illuminated", true, 1, fmt::R32F, r32Near, r32Same, 0.75f, 0.5f},
      // Without: the map holds the light the casters let through (black: none).
      {"terrain, light map", false, -1, fmt::X8R8G8B8, 0xFF000000u, 0xFFFFFFFFu, 0.5f, 1},
      // The strength used without self-shadowing can pass 1 (x 1.3): all the direct light
      // at most is taken.
      {"terrain, light map, strength over 1", false, -1, fmt::X8R8G8B8, 0xFF000000u, 0xFFFFFFFFu, 1.3f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::gfx::Texture* map = shadowMap(c.format, c.occluding, c.clear);
    uint32_t unshadowed[4], shadowed[4];
    g_device->SetTexture(15, map);
    drawQuad(c.mesh, 0, c.strength, c.selfWeight, unshadowed);
    drawQuad(c.mesh, c.mode, c.strength, c.selfWeight, shadowed);
    g_device->SetTexture(15, nullptr);
    map->Release();
    // Ambient 0.2 and direct (0.6, 0.4, 0.2); the mesh's weighted, plus 0.1.
    const float s = std::min(c.strength, 1.0f);
    float lit[3], dark[3];
    for (int k = 0; k < 3; ++k) {
      const float direct = 0.6f - 0.2f * static_cast<float>(k);
      lit[k] = 0.2f + direct;
      dark[k] = 0.2f + direct * (1 - s);
      if (c.mesh) {
        lit[k] = lit[k] * c.selfWeight + 0.1f;
        dark[k] = dark[k] * c.selfWeight + 0.1f;
      }
    }
    EXPECT_TRUE(ColourNear(unshadowed[0], lit));
    EXPECT_TRUE(ColourNear(shadowed[1], dark)) << "the top right quarter";
    for (int i : {0, 2, 3}) {
      EXPECT_EQ(unshadowed[i], unshadowed[0]) << i;
      EXPECT_EQ(shadowed[i], unshadowed[i]) << i;
    }
    EXPECT_EQ(unshadowed[1], unshadowed[0]);
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// The shadow map's blur row (29) in its two passes, drawn as the shadow map's owner draws
// them: the first across a map of random texels into a target of half its sides, the
// second down that target into another. Each pass's target holds, to within one step of
// its format, the sum the blur stands for: over k = -(n - 1) .. n - 1, w|k| times a
// bilinear lookup at the pixel's texture coordinate plus k steps (one texel of the map
// across; a quarter of the target's texel down), worked out here in double from the
// texels the pass read, with the lookups clamped to the edges. Every tap count, with
// 16-bit texels (self-shadowing: G16R16) and 8-bit ones (X8R8G8B8), both second-pass
// variants; c3 holds no weight below five taps and must not be read then.
class ShadowBlurRow : public SampleShaderTable {
 public:
  static constexpr uint32_t kMapWidth = 40, kMapHeight = 24;
  static constexpr uint32_t kWidth = kMapWidth / 2, kHeight = kMapHeight / 2;

  struct Texels {
    uint32_t width = 0, height = 0, channels = 0, bits = 0;
    std::vector<double> values;  // channels a texel, row by row, 0 .. 1
    double at(int64_t x, int64_t y, uint32_t c) const {
      x = std::clamp<int64_t>(x, 0, width - 1);
      y = std::clamp<int64_t>(y, 0, height - 1);
      return values[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * channels + c];
    }
    // Bilinear at texel position (tu, tv), centres at whole numbers.
    double bilinear(double tu, double tv, uint32_t c) const {
      const double fx = std::floor(tu), fy = std::floor(tv), a = tu - fx, b = tv - fy;
      const auto x = static_cast<int64_t>(fx), y = static_cast<int64_t>(fy);
      return (at(x, y, c) * (1 - a) + at(x + 1, y, c) * a) * (1 - b) +
             (at(x, y + 1, c) * (1 - a) + at(x + 1, y + 1, c) * a) * b;
    }
  };

  // A texel's channels of the 32-bit format: G16R16's red and green, X8R8G8B8's red,
  // green and blue.
  static void unpack(uint32_t texel, bool sixteen, double* out) {
    if (sixteen) {
      out[0] = (texel & 0xFFFF) / 65535.0;
      out[1] = (texel >> 16) / 65535.0;
    } else {
      for (int c = 0; c < 3; ++c) out[c] = ((texel >> (16 - 8 * c)) & 0xFF) / 255.0;
    }
  }

  // The surface's texels as Texels.
  Texels read(Surface* surface, uint32_t width, uint32_t height, bool sixteen) {
    Texels t{width, height, sixteen ? 2u : 3u, sixteen ? 16u : 8u, {}};
    t.values.resize(static_cast<size_t>(width) * height * t.channels);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        unpack(ref->pixel32(surface, x, y), sixteen, &t.values[(static_cast<size_t>(y) * width + x) * t.channels]);
      }
    }
    return t;
  }

  // The pass's target against the sum over the taps of the source at the pixels'
  // texture coordinates (u0 + (x + 1/2) / width, v0 + (y + 1/2) / height), each tap
  // `step` (du, dv) further, in texels of the source.
  static testing::AssertionResult blurred(const Texels& got, const Texels& source, const std::vector<double>& w,
                                          double u0, double v0, double du, double dv) {
    const double steps = (1 << got.bits) - 1.0;
    const int n = static_cast<int>(w.size());
    for (uint32_t y = 0; y < got.height; ++y) {
      for (uint32_t x = 0; x < got.width; ++x) {
        const double u = u0 + (x + 0.5) / got.width, v = v0 + (y + 0.5) / got.height;
        for (uint32_t c = 0; c < got.channels; ++c) {
          double sum = 0;
          for (int k = -(n - 1); k < n; ++k) {
            sum += w[static_cast<size_t>(std::abs(k))] *
                   source.bilinear((u + k * du) * source.width - 0.5, (v + k * dv) * source.height - 0.5, c);
          }
          const double have = got.values[(static_cast<size_t>(y) * got.width + x) * got.channels + c] * steps;
          // 16-bit lookups blend in float; 8-bit ones round their weights to 1/256 and
          // their results to 8 bits.
          if (std::fabs(have - sum * steps) > (got.bits == 16 ? 1.0 : 2.0)) {
            return testing::AssertionFailure() << "pixel " << x << ", " << y << " channel " << c << ": " << have
                                               << " for " << sum * steps;
          }
        }
      }
    }
    return testing::AssertionSuccess();
  }

  // Draws the row's variant across the bound target as the shadow map's owner does.
  void draw(int taps, bool self, int pass, plat::gfx::Texture* source, Surface* target, float u0, float v0, float u1,
            float v1) {
    BindNoVertexShader();
    BindShader(GetShaderVariant(29, taps - 1, self ? 1 : 0, pass));
    g_device->SetTexture(0, source);
    g_device->SetRenderTarget(0, target);
    g_device->BeginScene();
    ImmediateMode& im = GetImmediateMode();
    im.colour = 0xFFFFFFFFu;
    im.drawQuad(0, 0, kWidth, kHeight, u1, v1, u0, v0);
    g_device->EndScene();
  }
};

TEST_F(ShadowBlurRow, EachPassGivesTheWeightedSumOfItsTaps) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  Surface* backBuffer = nullptr;
  ASSERT_EQ(g_device->GetRenderTarget(0, &backBuffer), kOk);
  g_device->SetDepthStencilSurface(nullptr);
  g_device->SetRenderState(rs::CullMode, val::CullNone);
  for (uint32_t state : {samp::MinFilter, samp::MagFilter}) g_device->SetSamplerState(0, state, filter::Linear);
  g_device->SetSamplerState(0, samp::MipFilter, filter::None);
  g_device->SetSamplerState(0, samp::AddressU, val::AddressClamp);
  g_device->SetSamplerState(0, samp::AddressV, val::AddressClamp);
  std::mt19937 random(29);
  for (const bool self : {true, false}) {
    const Format format = self ? fmt::G16R16 : fmt::X8R8G8B8;
    for (int taps = 1; taps <= 5; ++taps) {
      for (int second : {1, 2}) {
        SCOPED_TRACE(testing::Message() << (self ? "G16R16" : "X8R8G8B8") << ", taps " << taps << ", pass "
                                        << second);
        // Weights falling off from the centre, summing to 1 over the 2n - 1 taps.
        std::vector<double> w(static_cast<size_t>(taps));
        float weights[8] = {};
        double total = 0;
        for (int k = 0; k < taps; ++k) {
          w[static_cast<size_t>(k)] = std::exp(-k * k / (0.9 * taps * taps));
          total += (k ? 2 : 1) * w[static_cast<size_t>(k)];
        }
        for (int k = 0; k < taps; ++k) {
          weights[k] = static_cast<float>(w[static_cast<size_t>(k)] / total);
          w[static_cast<size_t>(k)] = weights[k];
        }
        plat::gfx::Texture *map = nullptr, *across = nullptr, *down = nullptr;
        ASSERT_EQ(g_device->CreateTexture(kMapWidth, kMapHeight, 1, 0, format, pool::Managed, &map), kOk);
        ASSERT_EQ(g_device->CreateTexture(kWidth, kHeight, 1, usage::RenderTarget, format, pool::Default, &across),
                  kOk);
        ASSERT_EQ(g_device->CreateTexture(kWidth, kHeight, 1, usage::RenderTarget, format, pool::Default, &down),
                  kOk);
        Texels mapTexels{kMapWidth, kMapHeight, self ? 2u : 3u, self ? 16u : 8u, {}};
        LockedRect r;
        ASSERT_EQ(map->LockRect(0, &r, nullptr, 0), kOk);
        for (uint32_t y = 0; y < kMapHeight; ++y) {
          for (uint32_t x = 0; x < kMapWidth; ++x) {
            const uint32_t texel = random() | (self ? 0 : 0xFF000000u);
            std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &texel, 4);
            double channels[3];
            unpack(texel, self, channels);
            mapTexels.values.insert(mapTexels.values.end(), channels, channels + mapTexels.channels);
          }
        }
        map->UnlockRect(0);
        Surface *acrossSurface = nullptr, *downSurface = nullptr;
        across->GetSurfaceLevel(0, &acrossSurface);
        down->GetSurfaceLevel(0, &downSurface);

        const float fw = kMapWidth, fh = kMapHeight;
        const float stale[4] = {100, 100, 100, 100};
        SetPSFloat4Register(3, stale);
        PSConstF().set(2, (taps + 3) / 4, weights);
        const float texel[4] = {1.0f / fw, 0, 0, 0};
        SetPSFloat4Register(0, texel);
        draw(taps, self, 0, map, acrossSurface, 1.0f / fw, 1.0f / fh, 1.0f + 1.0f / fw, 1.0f + 1.0f / fh);
        const Texels first = read(acrossSurface, kWidth, kHeight, self);
        EXPECT_TRUE(blurred(first, mapTexels, w, 1.0 / fw, 1.0 / fh, 1.0 / fw, 0)) << "across";

        const float rows[4] = {0, 0.5f / fh, 0, 0};
        SetPSFloat4Register(0, rows);
        draw(taps, self, second, across, downSurface, 0, 0, 1, 1);
        const Texels then = read(downSurface, kWidth, kHeight, self);
        EXPECT_TRUE(blurred(then, first, w, 0, 0, 0, 0.5 / fh)) << "down";

        g_device->SetTexture(0, nullptr);
        g_device->SetRenderTarget(0, backBuffer);
        acrossSurface->Release();
        downSurface->Release();
        for (plat::gfx::Texture* t : {map, across, down}) t->Release();
      }
    }
  }
  backBuffer->Release();
  EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
}

}  // namespace
}  // namespace render_test
