// Two kinds of draw of a shaded frame that do little work a pixel, so that what a draw,
// a triangle and a chunk of pixels cost around the program shows:
//
// BM_ShadowMapPatches: the shadow map's depth pass of terrain, twelve patches of 32 x 32
// cells (2,048 triangles each, 0.2 to 0.4 million pixels a patch) through a vs_3_0
// program that transforms the position and hands its depth on, and a ps_3_0 program of
// three instructions that stores the depth, into a 2048 x 2048 G16R16 target with a
// 24-bit depth buffer, or (client) the 16-bit one the client's map has, cleared first
// (depth test less-or-equal, depth written).
//
// BM_FullScreenVertexColour: two flat-coloured quads in perspective over the whole of a
// 1280 x 800 target, positioned by a vs_3_0 program, their pixels through the fixed-function stage that
// selects the vertex colour (no texture read), one drawn as it is and one blended by its
// alpha over what is there.
//
// BM_SmallTriangles: a mesh of small triangles (cells of 6 x 6 pixels, 18 pixels a
// triangle) over a 1280 x 800 target with a 24-bit depth buffer (less-or-equal, written),
// as models and plants are drawn: a vs_3_0 program positions them, a ps_3_0 program of
// one instruction multiplies the vertex colour by a constant, so that the set-up of each
// triangle and of its rows and chunks shows more than its pixels.
//
// All on the device as the client uses it (threads: its raster threads); Mpix_per_s
// counts the pixels the draws cover.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/gfx_device/screen_device.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "platform/gfx/tests/shader_asm.h"

namespace {

using namespace plat::gfx;
using namespace shader_asm;

constexpr uint32_t kMapSize = 2048;
constexpr uint32_t kCells = 32;  // a patch's cells a side
constexpr uint32_t kPatches = 12;

// The adapter as the client has it, drawn by that many raster threads.
AdapterConfig rasterThreads(uint32_t threads) {
  AdapterConfig config = AdapterConfig::typical();
  config.rasterThreads = threads;
  return config;
}

struct Position {
  float x, y, z;
};

// c0 .. c3: the rows of the transform (dp4 with the position); o1 = (0, 0, depth, 1).
std::vector<uint32_t> depthVertexProgram() {
  Asm a(kVs3);
  a.def(10, 0.0f, 1.0f, 0.0f, 0.0f);
  a.dcl(0, 0, dst(V, 0));  // position
  a.dcl(0, 0, dst(O, 0));  // position
  a.dcl(5, 0, dst(O, 1));  // texture coordinate 0
  for (uint32_t row = 0; row < 4; ++row) a.ins(Dp4, {dst(R, 0, row == 0 ? "x" : row == 1 ? "y" : row == 2 ? "z" : "w"), src(V, 0), src(C, row)});
  a.ins(Mov, {dst(O, 0), src(R, 0)});
  a.ins(Mov, {dst(O, 1), src(C, 10, "xxxy")});
  a.ins(Mov, {dst(O, 1, "z"), src(R, 0, "z")});
  return a.end();
}

// The depth the vertex program hands on, as (depth, depth, depth, 1).
std::vector<uint32_t> depthPixelProgram() {
  Asm a(kPs3);
  a.def(1, 0.5f, 0.0f, 0.0f, 1.0f);
  a.dcl(5, 0, dst(V, 0));
  a.ins(Mov, {dst(R, 1), src(V, 0, "z")});
  a.ins(Mov, {dst(R, 1, "w"), src(C, 1, "w")});
  a.ins(Mov, {dst(OC, 0), src(R, 1)});
  return a.end();
}

// The light's transform (rows for dp4): x and y of the world to the map's -1 .. 1, the
// height to depth, tilted a little so that depth runs across, and w growing with y (a
// light in perspective, as a spot's or the sun's fitted to the view is).
constexpr float kLight[16] = {1.0f / 160.0f, 0, 0, 0, 0, -1.0f / 160.0f, 0, 0, 0.0008f, 0.0005f, 0.02f, 0.3f,
                              0, 0.002f, 0, 1};

// A world position's place in the map, in pixels.
void mapPixel(const Position& p, float* x, float* y) {
  auto row = [&](int r) { return kLight[4 * r] * p.x + kLight[4 * r + 1] * p.y + kLight[4 * r + 2] * p.z + kLight[4 * r + 3]; };
  const float w = row(3);
  *x = (1.0f + row(0) / w) * (kMapSize / 2.0f);
  *y = (1.0f - row(1) / w) * (kMapSize / 2.0f);
}

// The indices of a grid of columns x rows cells (its corners row by row, columns + 1 a
// row), two triangles a cell.
void gridIndices(uint16_t* k, uint32_t columns, uint32_t rows) {
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const auto corner = [&](uint32_t di, uint32_t dj) { return static_cast<uint16_t>((j + dj) * (columns + 1) + i + di); };
      for (uint16_t v : {corner(0, 0), corner(1, 0), corner(0, 1), corner(1, 0), corner(1, 1), corner(0, 1)}) *k++ = v;
    }
  }
}

// What both meshes are drawn with: the depth tested less-or-equal and written, no
// culling, no blend, the declaration and the two programs.
void meshState(Device* device, VertexDeclaration* decl, VertexShader* vs, PixelShader* ps) {
  device->SetRenderState(rs::ZEnable, 1);
  device->SetRenderState(rs::ZWriteEnable, 1);
  device->SetRenderState(rs::ZFunc, val::CmpLessEqual);
  device->SetRenderState(rs::CullMode, val::CullNone);
  device->SetRenderState(rs::AlphaBlendEnable, 0);
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
}

struct ShadowFrame {
  Factory* factory = nullptr;
  Device* device = nullptr;
  Texture* map = nullptr;
  Surface* mapSurface = nullptr;
  Surface* depth = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  VertexDeclaration* decl = nullptr;
  std::vector<VertexBuffer*> patches;
  IndexBuffer* indices = nullptr;
  double pixels = 0;

  ShadowFrame(uint32_t threads, bool client) {
    factory = createReferenceFactory(rasterThreads(threads));
    device = createDevice(factory, 640, 480, fmt::D24S8);
    device->CreateTexture(kMapSize, kMapSize, 1, usage::RenderTarget, fmt::G16R16, pool::Default, &map);
    map->GetSurfaceLevel(0, &mapSurface);
    device->CreateDepthStencilSurface(kMapSize, kMapSize, client ? fmt::D16 : fmt::D24S8, 0, 0, true, &depth);
    const std::vector<uint32_t> vsCode = depthVertexProgram(), psCode = depthPixelProgram();
    device->CreateVertexShader(vsCode.data(), vsCode.size() * 4, &vs);
    device->CreatePixelShader(psCode.data(), psCode.size() * 4, &ps);
    const VertexElement elements[] = {{0, 0, decltype_::Float3, 0, declusage::Position, 0}, kDeclEnd};
    device->CreateVertexDeclaration(elements, &decl);
    // Patches of 64 x 64 world units in a 4 x 3 block, their cells two units (sixteen
    // pixels of the map) a side, the height rolling; each patch's vertices in a buffer
    // of its own, the cells' triangles indexed from one buffer that all share.
    constexpr uint32_t kSide = kCells + 1;
    for (uint32_t n = 0; n < kPatches; ++n) {
      const float left = -64.0f + 32.0f * static_cast<float>(n % 4);
      const float top = -48.0f + 32.0f * static_cast<float>(n / 4);
      VertexBuffer* vb = nullptr;
      device->CreateVertexBuffer(kSide * kSide * sizeof(Position), usage::WriteOnly, 0, pool::Managed, &vb);
      void* at = nullptr;
      vb->Lock(0, 0, &at, 0);
      auto* p = static_cast<Position*>(at);
      for (uint32_t j = 0; j < kSide; ++j) {
        for (uint32_t i = 0; i < kSide; ++i) {
          const float x = left + static_cast<float>(i), y = top + static_cast<float>(j);
          p[j * kSide + i] = Position{x * 2.0f, y * 2.0f, 5.0f + 3.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f)};
        }
      }
      // The patch's pixels: the area its corners span in the map (its cells' edges are
      // straight there).
      float x[4], y[4];
      for (int c = 0; c < 4; ++c) mapPixel(p[(c >> 1) * kCells * kSide + (c & 1) * kCells], &x[c], &y[c]);
      pixels += 0.5 * std::fabs((x[3] - x[0]) * (y[1] - y[2]) - (x[1] - x[2]) * (y[3] - y[0]));
      vb->Unlock();
      patches.push_back(vb);
    }
    device->CreateIndexBuffer(kCells * kCells * 6 * 2, usage::WriteOnly, fmt::Index16, pool::Managed, &indices);
    void* at = nullptr;
    indices->Lock(0, 0, &at, 0);
    gridIndices(static_cast<uint16_t*>(at), kCells, kCells);
    indices->Unlock();
  }
  ~ShadowFrame() {
    for (VertexBuffer* vb : patches) vb->Release();
    indices->Release();
    decl->Release();
    ps->Release();
    vs->Release();
    depth->Release();
    mapSurface->Release();
    map->Release();
    device->Release();
    factory->Release();
  }

  void draw() {
    device->BeginScene();
    device->SetRenderTarget(0, mapSurface);
    device->SetDepthStencilSurface(depth);
    const Viewport v{0, 0, kMapSize, kMapSize, 0.0f, 1.0f};
    device->SetViewport(&v);
    device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFFFFFFFFu, 1.0f, 0);
    meshState(device, decl, vs, ps);
    device->SetVertexShaderConstantF(0, kLight, 4);
    const float one[4] = {1, 1, 1, 1};
    device->SetPixelShaderConstantF(0, one, 1);
    device->SetIndices(indices);
    for (VertexBuffer* vb : patches) {
      device->SetStreamSource(0, vb, 0, sizeof(Position));
      device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, (kCells + 1) * (kCells + 1), 0, 2 * kCells * kCells);
    }
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr);
  }
};

void BM_ShadowMapPatches(benchmark::State& state) {
  ShadowFrame f(static_cast<uint32_t>(state.range(0)), state.range(1) != 0);
  if (!f.vs || !f.ps || !f.decl || !f.depth || !f.indices) {
    state.SkipWithError("the device refused a resource");
    return;
  }
  for (auto _ : state) f.draw();
  state.counters["Mpix_per_s"] = benchmark::Counter(f.pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ShadowMapPatches)
    ->ArgNames({"threads", "client"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr uint32_t kDiffuseArg = 0;  // a stage argument: the vertex colour

struct ColourVertex {
  float x, y, z, w;
  uint32_t colour;
};

// The position through c0 .. c3, the colour as it is.
std::vector<uint32_t> colourVertexProgram() {
  Asm a(kVs3);
  a.dcl(0, 0, dst(V, 0));   // position
  a.dcl(10, 0, dst(V, 1));  // colour
  a.dcl(0, 0, dst(O, 0));
  a.dcl(10, 0, dst(O, 1));
  for (uint32_t row = 0; row < 4; ++row) a.ins(Dp4, {dst(O, 0, row == 0 ? "x" : row == 1 ? "y" : row == 2 ? "z" : "w"), src(V, 0), src(C, row)});
  a.ins(Mov, {dst(O, 1), src(V, 1)});
  return a.end();
}

void BM_FullScreenVertexColour(benchmark::State& state) {
  constexpr uint32_t kWidth = 1280, kHeight = 800;
  Factory* factory = createReferenceFactory(rasterThreads(static_cast<uint32_t>(state.range(0))));
  Device* device = createDevice(factory, kWidth, kHeight, fmt::D24S8);
  const std::vector<uint32_t> code = colourVertexProgram();
  VertexShader* vs = nullptr;
  device->CreateVertexShader(code.data(), code.size() * 4, &vs);
  const VertexElement elements[] = {{0, 0, decltype_::Float4, 0, declusage::Position, 0},
                                    {0, 16, decltype_::Color, 0, declusage::Color, 0},
                                    kDeclEnd};
  VertexDeclaration* decl = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  if (!vs || !decl) {
    state.SkipWithError("the device refused a resource");
    return;
  }
  // Clip space straight through.
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The whole screen, in perspective: a plane running away from the eye, its far edge
  // at the top of the screen (w 100) and its near edge at the bottom (w 8).
  auto quad = [](uint32_t colour) {
    std::vector<ColourVertex> q;
    for (const auto& [x, y] : {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f},
                               {-1.0f, -1.0f}}) {
      const float w = y > 0.0f ? 100.0f : 8.0f;
      q.push_back({x * w, y * w, 0.5f * w, w, colour});
    }
    return q;
  };
  const std::vector<ColourVertex> opaque = quad(0xFF336699u), translucent = quad(0x80996633u);
  for (auto _ : state) {
    device->BeginScene();
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);
    device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    device->SetTextureStageState(0, tss::ColorArg2, kDiffuseArg);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
    device->SetTextureStageState(0, tss::AlphaArg2, kDiffuseArg);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetVertexShaderConstantF(0, rows, 4);
    device->SetRenderState(rs::AlphaBlendEnable, 0);
    device->DrawPrimitiveUP(prim::TriangleList, 2, opaque.data(), sizeof(ColourVertex));
    device->SetRenderState(rs::AlphaBlendEnable, 1);
    device->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
    device->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
    device->DrawPrimitiveUP(prim::TriangleList, 2, translucent.data(), sizeof(ColourVertex));
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["Mpix_per_s"] =
      benchmark::Counter(2.0 * kWidth * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  decl->Release();
  vs->Release();
  device->Release();
  factory->Release();
}
BENCHMARK(BM_FullScreenVertexColour)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vertex colour times c0.
std::vector<uint32_t> tintPixelProgram() {
  Asm a(kPs3);
  a.dcl(10, 0, dst(V, 0));
  a.ins(Mul, {dst(OC, 0), src(V, 0), src(C, 0)});
  return a.end();
}

void BM_SmallTriangles(benchmark::State& state) {
  constexpr uint32_t kWidth = 1280, kHeight = 800, kCell = 6;
  constexpr uint32_t kColumns = kWidth / kCell, kRows = kHeight / kCell;  // 213 x 133 cells
  Factory* factory = createReferenceFactory(rasterThreads(static_cast<uint32_t>(state.range(0))));
  Device* device = createDevice(factory, kWidth, kHeight, fmt::D24S8);
  const std::vector<uint32_t> vsCode = colourVertexProgram(), psCode = tintPixelProgram();
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  device->CreateVertexShader(vsCode.data(), vsCode.size() * 4, &vs);
  device->CreatePixelShader(psCode.data(), psCode.size() * 4, &ps);
  const VertexElement elements[] = {{0, 0, decltype_::Float4, 0, declusage::Position, 0},
                                    {0, 16, decltype_::Color, 0, declusage::Color, 0},
                                    kDeclEnd};
  VertexDeclaration* decl = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  // The grid's corners in clip space (w 1), off the pixel centres, the depth and the
  // colour rolling across it.
  constexpr uint32_t kSide = kColumns + 1, kVertices = kSide * (kRows + 1);
  VertexBuffer* vb = nullptr;
  device->CreateVertexBuffer(kVertices * sizeof(ColourVertex), usage::WriteOnly, 0, pool::Managed, &vb);
  IndexBuffer* ib = nullptr;
  device->CreateIndexBuffer(kColumns * kRows * 6 * 2, usage::WriteOnly, fmt::Index16, pool::Managed, &ib);
  if (!vs || !ps || !decl || !vb || !ib) {
    state.SkipWithError("the device refused a resource");
    return;
  }
  void* at = nullptr;
  vb->Lock(0, 0, &at, 0);
  auto* v = static_cast<ColourVertex*>(at);
  for (uint32_t j = 0; j <= kRows; ++j) {
    for (uint32_t i = 0; i <= kColumns; ++i) {
      const float px = static_cast<float>(i * kCell) + 0.3f, py = static_cast<float>(j * kCell) + 0.2f;
      const float x = px / (kWidth / 2.0f) - 1.0f, y = 1.0f - py / (kHeight / 2.0f);
      const float z = 0.5f + 0.2f * std::sin(px * 0.05f) * std::cos(py * 0.04f);
      const uint32_t c = 0xFF000000u | (i * 7 % 256) << 16 | (j * 5 % 256) << 8 | ((i + j) * 3 % 256);
      v[j * kSide + i] = ColourVertex{x, y, z, 1.0f, c};
    }
  }
  vb->Unlock();
  ib->Lock(0, 0, &at, 0);
  gridIndices(static_cast<uint16_t*>(at), kColumns, kRows);
  ib->Unlock();
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float tint[4] = {0.9f, 0.8f, 0.7f, 1.0f};
  for (auto _ : state) {
    device->BeginScene();
    device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF000000u, 1.0f, 0);
    meshState(device, decl, vs, ps);
    device->SetVertexShaderConstantF(0, rows, 4);
    device->SetPixelShaderConstantF(0, tint, 1);
    device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
    device->SetIndices(ib);
    device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kVertices, 0, 2 * kColumns * kRows);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr);
  }
  state.counters["Mpix_per_s"] = benchmark::Counter(static_cast<double>(kColumns * kRows * kCell * kCell) * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  ib->Release();
  vb->Release();
  decl->Release();
  ps->Release();
  vs->Release();
  device->Release();
  factory->Release();
}
BENCHMARK(BM_SmallTriangles)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
