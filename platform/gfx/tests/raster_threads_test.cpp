// Draws queued for several raster threads give the same pixels as drawing each call at
// once: a scripted frame with blending, depth, textures changed between draws, a
// render-target texture sampled after it was drawn into, clears, lines and points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"
#include "platform/gfx/tests/raster_fixture.h"
#include "platform/gfx/tests/shader_asm.h"

namespace plat::gfx::testing {
namespace {

using Vertex = TLVertex;
using namespace shader_asm;

struct Result {
  std::vector<uint8_t> colour, depth, rtTexture;
  uint32_t misuse = 0;
};

// A device with the given raster threads on a width x height back buffer, with a
// depth buffer when asked.
Device* createDevice(Factory** factory, uint32_t threads, uint32_t width, uint32_t height, bool depth,
                     Format backFormat = fmt::A8R8G8B8) {
  AdapterConfig config = AdapterConfig::typical();
  config.rasterThreads = threads;
  *factory = createReferenceFactory(config);
  PresentParameters p;
  p.backBufferWidth = width;
  p.backBufferHeight = height;
  p.backBufferFormat = backFormat;
  p.windowed = true;
  p.enableAutoDepthStencil = depth;
  p.autoDepthStencilFormat = fmt::D24S8;
  Device* d = nullptr;
  EXPECT_EQ((*factory)->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p, &d), kOk);
  return d;
}

Result drawFrame(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 200, 150, true);
  ReferenceDevice* ref = asReference(d);
  Result out;
  if (!ref) return out;

  Texture* tex = nullptr;
  d->CreateTexture(16, 16, 1, 0, fmt::X8R8G8B8, pool::Managed, &tex);
  Texture* rtTex = nullptr;
  d->CreateTexture(32, 32, 1, usage::RenderTarget, fmt::X8R8G8B8, pool::Default, &rtTex);
  Surface* rtLevel = nullptr;
  rtTex->GetSurfaceLevel(0, &rtLevel);
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  auto fill = [&](uint32_t seed) {
    LockedRect lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        uint32_t v = (x * 16 + y) * 2654435761u + seed;
        std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &v, 4);
      }
    }
    tex->UnlockRect(0);
  };
  fill(1);

  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto randomQuad = [&](float maxW, float maxH) {
    float l = static_cast<float>(next(220)) - 10, t = static_cast<float>(next(170)) - 10;
    float w = 1 + static_cast<float>(next(static_cast<uint32_t>(maxW)));
    float h = 1 + static_cast<float>(next(static_cast<uint32_t>(maxH)));
    float z = static_cast<float>(next(100)) / 100.0f;
    uint32_t c = next(0x7FFFFFFF) * 2 + next(2);
    std::vector<Vertex> v = {{l - 0.5f, t - 0.5f, z, 1, c, 0, 0}, {l - 0.5f, t + h - 0.5f, z, 1, c, 0, 1.5f},
                             {l + w - 0.5f, t - 0.5f, z, 1, c, 1.5f, 0}, {l + w - 0.3f, t + h, z * 0.5f, 0.5f, c, 1.5f, 1.5f}};
    return v;
  };

  d->BeginScene();
  d->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF202020u, 1.0f, 0);
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetFVF(kTLFormat);
  for (int i = 0; i < 400; ++i) {
    uint32_t what = next(16);
    d->SetRenderState(rs::AlphaBlendEnable, what & 1);
    d->SetRenderState(rs::SrcBlend, what & 2 ? val::BlendSrcAlpha : val::BlendOne);
    d->SetRenderState(rs::DestBlend, what & 2 ? val::BlendInvSrcAlpha : val::BlendOne);
    d->SetRenderState(rs::ZEnable, (what >> 2) & 1);
    d->SetRenderState(rs::ZFunc, 2 + next(6));
    d->SetRenderState(rs::ScissorTestEnable, what == 5);
    Rect sc{static_cast<int32_t>(next(100)), static_cast<int32_t>(next(80)), 150, 140};
    d->SetScissorRect(&sc);
    d->SetTexture(0, next(3) == 0 ? static_cast<BaseTexture*>(rtTex) : tex);
    d->SetSamplerState(0, samp::MagFilter, 1 + next(2));
    d->SetTextureStageState(0, tss::ColorOp, next(2) ? val::TopModulate : val::TopSelectArg2);
    std::vector<Vertex> q = randomQuad(next(10) == 0 ? 150 : 40, next(10) == 0 ? 120 : 40);
    if (what == 9) {
      d->DrawPrimitiveUP(prim::LineStrip, 3, q.data(), sizeof(Vertex));
    } else if (what == 10) {
      d->DrawPrimitiveUP(prim::PointList, 4, q.data(), sizeof(Vertex));
    } else {
      d->DrawPrimitiveUP(prim::TriangleStrip, 2, q.data(), sizeof(Vertex));
    }
    if (i % 97 == 50) fill(static_cast<uint32_t>(i));  // a lock between draws
    if (i % 131 == 60) {
      Rect r{10, 10, 60, 40};
      d->Clear(1, &r, clear::Target, 0xFF0000FFu, 0.5f, 0);
    }
    if (i % 53 == 20) {
      // Draw into the render-target texture, then go on sampling it.
      d->SetRenderTarget(0, rtLevel);
      Surface* depth = nullptr;
      d->GetDepthStencilSurface(&depth);
      d->SetDepthStencilSurface(nullptr);
      d->SetTexture(0, tex);
      std::vector<Vertex> small = randomQuad(30, 30);
      for (Vertex& v : small) v.x *= 0.2f, v.y *= 0.2f;
      d->DrawPrimitiveUP(prim::TriangleStrip, 2, small.data(), sizeof(Vertex));
      d->SetDepthStencilSurface(depth);
      depth->Release();
      d->SetRenderTarget(0, back);
    }
  }
  d->EndScene();

  uint32_t pitch = 0;
  const uint8_t* c = ref->surfaceBytes(back, &pitch);
  out.colour.assign(c, c + static_cast<size_t>(pitch) * 150);
  Surface* depth = nullptr;
  d->GetDepthStencilSurface(&depth);
  const uint8_t* z = ref->surfaceBytes(depth, &pitch);
  out.depth.assign(z, z + static_cast<size_t>(pitch) * 150);
  depth->Release();
  const uint8_t* t = ref->surfaceBytes(rtLevel, &pitch);
  out.rtTexture.assign(t, t + static_cast<size_t>(pitch) * 32);
  out.misuse = ref->misuseCount();
  back->Release();
  rtLevel->Release();
  rtTex->Release();
  tex->Release();
  EXPECT_EQ(d->Release(), 0u);
  factory->Release();
  return out;
}

TEST(RasterThreads, QueuedDrawsMatchDrawingAtOnce) {
  Result once = drawFrame(1);
  EXPECT_EQ(once.misuse, 0u);
  for (uint32_t threads : {2u, 5u}) {
    Result queued = drawFrame(threads);
    EXPECT_EQ(queued.misuse, 0u);
    EXPECT_TRUE(queued.colour == once.colour) << threads << " threads";
    EXPECT_TRUE(queued.depth == once.depth) << threads << " threads";
    EXPECT_TRUE(queued.rtTexture == once.rtTexture) << threads << " threads";
  }
  // The frame drew something in every one of these.
  EXPECT_NE(std::count(once.colour.begin(), once.colour.end(), 0x20), static_cast<long>(once.colour.size()));
}

// Ends the scene and returns the back buffer's bytes; releases the device and factory.
std::vector<uint8_t> finish(Device* d, Factory* factory) {
  d->EndScene();
  ReferenceDevice* ref = asReference(d);
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  SurfaceDesc desc{};
  back->GetDesc(&desc);
  uint32_t pitch = 0;
  const uint8_t* c = ref->surfaceBytes(back, &pitch);
  std::vector<uint8_t> out(c, c + static_cast<size_t>(pitch) * desc.height);
  EXPECT_EQ(ref->misuseCount(), 0u);
  back->Release();
  EXPECT_EQ(d->Release(), 0u);
  factory->Release();
  return out;
}

// A triangle of the tests of edges between pieces of rows: a sliver one row high on the
// row just above or below `edge` (`width` wide), or else one with corners anywhere over
// a 96x70 target and a little beyond.
template <class Next, class Colour>
void edgeTriangle(Vertex (&v)[3], bool sliver, float edge, float width, Next& next, Colour& colour) {
  if (sliver) {
    const float y = edge - (next(2) ? 1.0f : 0.0f), l = static_cast<float>(next(40));
    v[0] = {l, y - 0.01f, 0, 1, colour(), 0, 0};
    v[1] = {l + width, y + 0.01f, 0, 1, colour(), 0, 0};
    v[2] = {l + 5, y + 0.02f, 0, 1, colour(), 0, 0};
  } else {
    for (Vertex& x : v) x = {static_cast<float>(next(120)) - 12, static_cast<float>(next(90)) - 10, 0, 1, colour(), 0, 0};
  }
}

// Blended primitives whose order shows in the pixels, crossing rows 16, 32, 48 and 64
// (where the bands the queue cuts the target into meet): large triangles over many
// bands, slivers one row high on either side of such a row, lines down across them,
// and in one draw thousands of points on the nine pixels around row 32.
std::vector<uint8_t> drawOverlaps(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 96, 70, false);
  if (!asReference(d)) return {};
  uint32_t seed = 11;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto colour = [&] { return (32 + next(200)) << 24 | next(0x1000000); };
  d->BeginScene();
  d->Clear(0, nullptr, clear::Target, 0xFF404040u, 1.0f, 0);
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetRenderState(rs::ZEnable, 0);
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  d->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
  d->SetFVF(kTLFormat);
  auto blend = [&](bool add) {
    d->SetRenderState(rs::SrcBlend, add ? val::BlendOne : val::BlendSrcAlpha);
    d->SetRenderState(rs::DestBlend, add ? val::BlendOne : val::BlendInvSrcAlpha);
  };
  for (int i = 0; i < 120; ++i) {
    blend(i % 7 == 3);
    const float edge = static_cast<float>(16 * (1 + next(4)));
    Vertex v[3];
    edgeTriangle(v, i % 3 == 0, edge, 60, next, colour);  // slivers at band edges
    d->DrawPrimitiveUP(prim::TriangleList, 1, v, sizeof(Vertex));
    if (i % 10 == 5) {
      Vertex line[2] = {{static_cast<float>(next(96)), edge - 3, 0, 1, colour(), 0, 0},
                        {static_cast<float>(next(96)), edge + 3, 0, 1, colour(), 0, 0}};
      d->DrawPrimitiveUP(prim::LineList, 1, line, sizeof(Vertex));
    }
  }
  blend(false);
  std::vector<Vertex> points;
  for (int i = 0; i < 17000; ++i) {
    points.push_back({static_cast<float>(40 + i % 3), static_cast<float>(31 + (i / 3) % 3), 0, 1, colour(), 0, 0});
  }
  d->DrawPrimitiveUP(prim::PointList, static_cast<uint32_t>(points.size()), points.data(), sizeof(Vertex));
  return finish(d, factory);
}

// The same textured, blended quad drawn again after each of a row of single state
// changes: a queued draw that took the state of the draw before it shows.
std::vector<uint8_t> drawStateSteps(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 64, 48, false);
  if (!asReference(d)) return {};
  Texture* tex[2] = {};
  for (uint32_t k = 0; k < 2; ++k) {
    d->CreateTexture(8, 8, 1, 0, fmt::A8R8G8B8, pool::Managed, &tex[k]);
    LockedRect lr;
    tex[k]->LockRect(0, &lr, nullptr, 0);
    for (uint32_t i = 0; i < 64; ++i) {
      uint32_t v = (i * 37 + k * 101) * 0x01030507u;
      std::memcpy(static_cast<uint8_t*>(lr.bits) + (i / 8) * lr.pitch + (i % 8) * 4, &v, 4);
    }
    tex[k]->UnlockRect(0);
  }
  d->BeginScene();
  d->Clear(0, nullptr, clear::Target, 0xFF406080u, 1.0f, 0);
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetRenderState(rs::ZEnable, 0);
  d->SetFVF(kTLFormat);
  d->SetTexture(0, tex[0]);
  Rect scissor{5, 3, 50, 40};
  d->SetScissorRect(&scissor);
  const std::vector<std::function<void()>> steps = {
      [] {},  // the first draw, with the device's states
      [&] { d->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha); },  // shows once blending is on
      [&] { d->SetRenderState(rs::AlphaBlendEnable, 1); },
      [&] { d->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha); },
      [&] { d->SetRenderState(rs::ColorWriteEnable, 0x5); },
      [&] { d->SetRenderState(rs::ColorWriteEnable, 0xF); },
      [&] { d->SetRenderState(rs::AlphaFunc, val::CmpGreaterEqual); },
      [&] { d->SetRenderState(rs::AlphaTestEnable, 1); },
      [&] { d->SetRenderState(rs::AlphaRef, 0x90); },
      [&] { d->SetRenderState(rs::AlphaTestEnable, 0); },
      [&] { d->SetSamplerState(0, samp::MagFilter, 2); },
      [&] { d->SetSamplerState(0, samp::AddressU, val::AddressClamp); },
      [&] { d->SetTexture(0, tex[1]); },
      [&] { d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg1); },
      [&] { d->SetTextureStageState(0, tss::ColorArg1, 3); },  // the texture factor
      [&] { d->SetRenderState(rs::TextureFactor, 0x80C06020u); },
      [&] { d->SetRenderState(rs::ScissorTestEnable, 1); },
  };
  uint32_t c = 0x9060A0C0u;
  for (const std::function<void()>& step : steps) {
    step();
    c = c * 1664525u + 1013904223u;
    const uint32_t c2 = c ^ 0x5A3C0000u;
    Vertex q[4] = {{2, 1, 0, 1, c, 0, 0}, {2, 46, 0, 1, c2, 0, 2}, {61, 1, 0, 1, c2, 2, 0}, {61, 46, 0, 1, c, 2, 2}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
  }
  for (Texture* t : tex) t->Release();
  return finish(d, factory);
}

// The tests' pseudo-random numbers: next(n) is one of 0 .. n - 1.
struct Random {
  uint32_t seed;
  uint32_t operator()(uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  }
};

// A scene of pre-transformed vertices, unlit, none culled, without depth.
void beginFlatScene(Device* d) {
  d->BeginScene();
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetRenderState(rs::ZEnable, 0);
  d->SetFVF(kTLFormat);
}

// Two render-target textures (sampled where they lie, not decoded) drawn in turn, each
// from the other: the queue is handed to the raster threads without waiting while the
// next draws are queued, so a draw that samples a target must still come after every
// queued draw into it, and a draw into a target after every queued draw that samples
// it. The first pass queues more primitives than the queue holds at once. 16-bit
// targets are drawn by pixel shaders; the back buffer's draws sample them through the
// texture stages, which decode them first.
std::vector<uint8_t> drawPingPong(uint32_t threads, Format format) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 80, 72, false);
  if (!asReference(d)) return {};
  Texture* rt[2] = {};
  Surface* level[2] = {};
  for (uint32_t k = 0; k < 2; ++k) {
    d->CreateTexture(64, 64, 1, usage::RenderTarget, format, pool::Default, &rt[k]);
    rt[k]->GetSurfaceLevel(0, &level[k]);
  }
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  // ps_2_0: the diffuse colour; the texture times the diffuse colour.
  PixelShader* shaders[2] = {};
  if (format != fmt::A8R8G8B8) {
    const std::vector<uint32_t> code[2] = {
        Asm(kPs2).dcl(0, 0, dst(V, 0)).ins(Mov, {dst(OC, 0), src(V, 0)}).end(),
        Asm(kPs2)
            .dcl(0, 0, dst(T, 0, "xy"))
            .dcl(0, 0, dst(V, 0))
            .dclSampler(2, 0)
            .ins(Tex, {dst(R, 0), src(T, 0), src(S, 0)})
            .ins(Mul, {dst(OC, 0), src(R, 0), src(V, 0)})
            .end()};
    for (uint32_t k = 0; k < 2; ++k) d->CreatePixelShader(code[k].data(), code[k].size() * 4, &shaders[k]);
  }
  Random next{5};
  beginFlatScene(d);
  d->SetRenderTarget(0, level[0]);
  d->Clear(0, nullptr, clear::Target, 0xFF102030u, 1.0f, 0);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  d->SetPixelShader(shaders[0]);
  std::vector<Vertex> tiny;
  for (int i = 0; i < 3 * 17000; ++i) {
    tiny.push_back({static_cast<float>(next(64)), static_cast<float>(next(64)), 0, 1, next(0x1000000) | 0xFF000000u, 0, 0});
  }
  d->DrawPrimitiveUP(prim::TriangleList, 17000, tiny.data(), sizeof(Vertex));
  for (int pass = 0; pass < 24; ++pass) {
    const uint32_t from = pass % 2, to = 1 - from;
    // A few rectangles into the target, whose last contents a queued draw still
    // samples; then the other target, shifted and tinted, over its left three quarters.
    d->SetRenderTarget(0, level[to]);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    d->SetPixelShader(shaders[0]);
    d->SetRenderState(rs::AlphaBlendEnable, 1);
    d->SetRenderState(rs::SrcBlend, val::BlendOne);
    d->SetRenderState(rs::DestBlend, val::BlendOne);
    for (int k = 0; k < 3; ++k) {
      const float l = static_cast<float>(next(56)), t = static_cast<float>(next(56));
      const uint32_t c = 0xFF000000u | next(0x404040);
      Vertex r[4] = {{l, t, 0, 1, c, 0, 0}, {l, t + 8, 0, 1, c, 0, 0}, {l + 8, t, 0, 1, c, 0, 0}, {l + 8, t + 8, 0, 1, c, 0, 0}};
      d->DrawPrimitiveUP(prim::TriangleStrip, 2, r, sizeof(Vertex));
    }
    d->SetTexture(0, rt[from]);
    d->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
    d->SetPixelShader(shaders[1]);
    d->SetRenderState(rs::AlphaBlendEnable, 0);
    const float s = static_cast<float>(next(7)) / 64.0f;
    const uint32_t tint = 0xFF000000u | (0x808080u + next(0x7F7F7F));
    Vertex q[4] = {{-0.5f, -0.5f, 0, 1, tint, s, s}, {-0.5f, 63.5f, 0, 1, tint, s, 1 + s},
                   {47.5f, -0.5f, 0, 1, tint, 0.75f + s, s}, {47.5f, 63.5f, 0, 1, tint, 0.75f + s, 1 + s}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
    // And into the back buffer, where the two are seen.
    d->SetRenderTarget(0, back);
    d->SetPixelShader(nullptr);
    const float x = static_cast<float>(pass % 4) * 20, y = static_cast<float>(pass / 4) * 12;
    Vertex b[4] = {{x, y, 0, 1, 0xFFFFFFFFu, 0, 0}, {x, y + 12, 0, 1, 0xFFFFFFFFu, 0, 1},
                   {x + 20, y, 0, 1, 0xFFFFFFFFu, 1, 0}, {x + 20, y + 12, 0, 1, 0xFFFFFFFFu, 1, 1}};
    d->SetTexture(0, rt[to]);
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, b, sizeof(Vertex));
  }
  d->SetTexture(0, nullptr);
  for (PixelShader* ps : shaders) {
    if (ps) ps->Release();
  }
  for (uint32_t k = 0; k < 2; ++k) level[k]->Release(), rt[k]->Release();
  back->Release();
  return finish(d, factory);
}

TEST(RasterThreads, TargetsDrawnFromEachOtherKeepTheirOrder) {
  for (Format format : {fmt::A8R8G8B8, fmt::G16R16}) {
    const std::vector<uint8_t> once = drawPingPong(1, format);
    ASSERT_FALSE(once.empty());
    for (uint32_t threads : {2u, 4u}) {
      EXPECT_TRUE(drawPingPong(threads, format) == once) << threads << " threads, format " << format;
    }
  }
}

// Clears and copies among the draws (queued with raster threads, done band by band):
// clears of the colour, the depth, the stencil alone, rectangles, a scissor and a
// viewport that cut them, a render-target texture that queued draws sample where it
// lies (cleared after them) and draws sample after it is cleared, a 16-bit target
// decoded for sampling; copies of the back buffer onto the same rows of a texture the
// next draws sample (whole, in part, and onto other rows); and a texture locked and
// written between the draws, by turns sampled by the queued draws and not.
struct Cleared {
  std::vector<uint8_t> colour, depth, rtTexture, copy;
  bool operator==(const Cleared&) const = default;
};

Cleared drawClears(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 90, 100, true);
  ReferenceDevice* ref = asReference(d);
  if (!ref) return {};
  Texture* rt = nullptr;
  d->CreateTexture(64, 64, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default, &rt);
  Texture* wide = nullptr;
  d->CreateTexture(16, 16, 1, usage::RenderTarget, fmt::G16R16, pool::Default, &wide);
  Texture* copyTex = nullptr;
  d->CreateTexture(90, 100, 1, usage::RenderTarget, fmt::X8R8G8B8, pool::Default, &copyTex);
  Texture* painted = nullptr;
  d->CreateTexture(8, 8, 1, 0, fmt::X8R8G8B8, pool::Managed, &painted);
  Surface *level = nullptr, *wideLevel = nullptr, *back = nullptr, *depth = nullptr, *copyLevel = nullptr;
  rt->GetSurfaceLevel(0, &level);
  copyTex->GetSurfaceLevel(0, &copyLevel);
  wide->GetSurfaceLevel(0, &wideLevel);
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  d->GetDepthStencilSurface(&depth);
  uint32_t seed = 3;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto quad = [&](float l, float t, float w, float h, float z) {
    const uint32_t c = 0x80000000u | next(0x1000000);
    Vertex q[4] = {{l, t, z, 1, c, 0, 0}, {l, t + h, z, 1, c, 0, 1}, {l + w, t, z, 1, c, 1, 0}, {l + w, t + h, z, 1, c, 1, 1}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
  };
  const Viewport full{0, 0, 90, 100, 0.0f, 1.0f};
  d->BeginScene();
  d->Clear(0, nullptr, clear::Target | clear::ZBuffer | clear::Stencil, 0xFF203040u, 1.0f, 0x5A);
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  d->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
  d->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
  d->SetFVF(kTLFormat);
  for (int pass = 0; pass < 12; ++pass) {
    // Into the texture, cleared first in part: the back buffer's draws of the pass
    // before sample it.
    d->SetRenderTarget(0, level);
    d->SetDepthStencilSurface(nullptr);
    d->SetTexture(0, nullptr);
    Rect part{static_cast<int32_t>(next(40)), static_cast<int32_t>(next(40)), 64, 60};
    d->Clear(1, &part, clear::Target, 0xFF000000u | next(0x1000000), 1.0f, 0);
    quad(static_cast<float>(next(50)), static_cast<float>(next(50)), 20, 20, 0);
    d->SetRenderTarget(0, back);
    d->SetDepthStencilSurface(depth);
    d->SetRenderState(rs::ZEnable, 1);
    LockedRect lr;
    painted->LockRect(0, &lr, nullptr, 0);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t v = (i + static_cast<uint32_t>(pass) * 64) * 2654435761u;
      std::memcpy(static_cast<uint8_t*>(lr.bits) + (i / 8) * lr.pitch + (i % 8) * 4, &v, 4);
    }
    painted->UnlockRect(0);
    BaseTexture* const sampled[3] = {pass % 6 == 0 ? static_cast<BaseTexture*>(painted) : rt, copyTex, wide};
    d->SetTexture(0, sampled[pass % 3]);
    for (int k = 0; k < 6; ++k) {
      quad(static_cast<float>(next(80)) - 5, static_cast<float>(next(90)) - 5, 10 + static_cast<float>(next(40)),
           10 + static_cast<float>(next(40)), static_cast<float>(next(100)) / 100.0f);
    }
    // The back buffer and its depth, cleared in parts between draws.
    Rect rects[2] = {{static_cast<int32_t>(next(60)), static_cast<int32_t>(next(70)), 70, 95},
                     {5, static_cast<int32_t>(next(30)), 30, 40 + static_cast<int32_t>(next(40))}};
    d->SetRenderState(rs::ScissorTestEnable, pass % 2);
    Rect scissor{0, static_cast<int32_t>(next(50)), 80, 90};
    d->SetScissorRect(&scissor);
    d->Clear(2, rects, clear::Target, 0xFF000000u | next(0x1000000), 1.0f, 0);
    d->Clear(1, &rects[1], clear::ZBuffer, 0, static_cast<float>(next(100)) / 100.0f, 0);
    d->Clear(0, nullptr, clear::Stencil, 0, 1.0f, next(256));
    d->SetRenderState(rs::ScissorTestEnable, 0);
    const Viewport corner{static_cast<uint32_t>(next(40)), static_cast<uint32_t>(next(40)), 30, 45, 0.0f, 1.0f};
    d->SetViewport(&corner);
    d->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF000000u | next(0x1000000), 0.5f, 0);
    d->SetViewport(&full);
    if (pass % 4 == 0) {
      d->StretchRect(back, nullptr, copyLevel, nullptr, filter::None);
    } else {
      const int32_t top = static_cast<int32_t>(next(50)), left = static_cast<int32_t>(next(30));
      Rect from{left, top, left + 40, top + 45}, to{left + 10 - pass % 2 * 10, top + pass % 2 * 5, left + 50 - pass % 2 * 10, top + 45 + pass % 2 * 5};
      d->StretchRect(back, &from, copyLevel, &to, filter::None);
    }
    if (pass % 3 == 1) {
      // The 16-bit target, sampled (decoded) by the next pass's draws.
      d->SetRenderTarget(0, wideLevel);
      d->SetDepthStencilSurface(nullptr);
      d->Clear(0, nullptr, clear::Target, next(0x7FFFFFFF) * 2, 1.0f, 0);
      d->SetRenderTarget(0, back);
      d->SetDepthStencilSurface(depth);
    }
  }
  d->SetTexture(0, nullptr);
  d->EndScene();
  const auto bytes = [&](Surface* s) {
    SurfaceDesc desc{};
    s->GetDesc(&desc);
    uint32_t pitch = 0;
    const uint8_t* b = ref->surfaceBytes(s, &pitch);
    return std::vector<uint8_t>(b, b + static_cast<size_t>(pitch) * desc.height);
  };
  const Cleared out{bytes(back), bytes(depth), bytes(level), bytes(copyLevel)};
  EXPECT_EQ(ref->misuseCount(), 0u);
  for (Surface* s : {level, wideLevel, back, depth, copyLevel}) s->Release();
  for (Texture* t : {copyTex, rt, wide, painted}) t->Release();
  EXPECT_EQ(d->Release(), 0u);
  factory->Release();
  return out;
}

TEST(RasterThreads, ClearsAndCopiesKeepTheirPlaceAmongTheDraws) {
  const Cleared once = drawClears(1);
  ASSERT_FALSE(once.colour.empty());
  for (uint32_t threads : {2u, 4u}) EXPECT_TRUE(drawClears(threads) == once) << threads << " threads";
}

TEST(RasterThreads, EachStateChangeBetweenQueuedDrawsTakes) {
  const std::vector<uint8_t> once = drawStateSteps(1);
  ASSERT_FALSE(once.empty());
  EXPECT_TRUE(drawStateSteps(2) == once);
}

TEST(RasterThreads, OverlapsAcrossBandEdgesKeepTheirOrder) {
  const std::vector<uint8_t> once = drawOverlaps(1);
  ASSERT_FALSE(once.empty());
  for (uint32_t threads : {2u, 3u, 4u}) EXPECT_TRUE(drawOverlaps(threads) == once) << threads << " threads";
}

// A band of few primitives is handed out in quarters of its rows: blended triangles, a
// cleared rectangle and slivers one row high on either side of the rows where quarters
// meet (8, 16, 24 in each band), a dozen primitives in a band at most.
std::vector<uint8_t> drawLightBands(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 96, 70, false);
  if (!asReference(d)) return {};
  Random next{23};
  auto colour = [&] { return (32 + next(200)) << 24 | next(0x1000000); };
  beginFlatScene(d);
  d->Clear(0, nullptr, clear::Target, 0xFF404040u, 1.0f, 0);
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  d->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  d->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
  for (int i = 0; i < 8; ++i) {
    const float edge = static_cast<float>(8 * (1 + next(8)));
    Vertex v[3];
    edgeTriangle(v, i % 2 == 0, edge, 50, next, colour);  // slivers at quarters' edges
    d->DrawPrimitiveUP(prim::TriangleList, 1, v, sizeof(Vertex));
    if (i == 4) {
      const Rect r{10, 13, 70, 45};
      d->Clear(1, &r, clear::Target, colour(), 1.0f, 0);
    }
  }
  return finish(d, factory);
}

TEST(RasterThreads, LightBandsCutInQuartersKeepTheirOrder) {
  const std::vector<uint8_t> once = drawLightBands(1);
  ASSERT_FALSE(once.empty());
  for (uint32_t threads : {2u, 4u, 8u}) EXPECT_TRUE(drawLightBands(threads) == once) << threads << " threads";
}

// Meshes whose vertices are transformed here: a ground grid seen in perspective, its near
// rows behind the eye and its sides far outside, so that the queue holds triangles that
// name the mesh's vertices kept once beside triangles clipped into new vertices, in the
// order the draw gives them; with depth, fixed-function pixels and then a pixel shader
// (wider vertices), an indexed list and a strip; and an indexed draw of a few triangles
// of many vertices. Then a run of draws each sampling the target the one before drew,
// each handed to the raster threads on its own.
struct Vertex3 {
  float x, y, z;
  uint32_t colour;
};

std::vector<uint8_t> drawMeshes(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 160, 120, true);
  if (!asReference(d)) return {};
  constexpr uint32_t kSide = 40;  // vertices along each side of the grid
  std::vector<Vertex3> grid;
  for (uint32_t j = 0; j < kSide; ++j) {
    for (uint32_t i = 0; i < kSide; ++i) {
      const float x = (static_cast<float>(i) - 19.5f) * 2.5f, z = static_cast<float>(j) * 1.6f - 6.0f;
      const float y = -2.0f + 0.6f * std::sin(0.7f * static_cast<float>(i)) * std::cos(0.5f * static_cast<float>(j));
      grid.push_back({x, y, z, 0xFF000000u | ((i * 6) << 16) | ((j * 6) << 8) | ((i * j) & 0xFF)});
    }
  }
  // After the grid: a strip along its middle, zigzagging between two of its rows.
  for (uint32_t i = 0; i < kSide; ++i) {
    for (uint32_t j : {20u, 22u}) {
      Vertex3 v = grid[j * kSide + i];
      v.y += 1.5f, v.colour = 0xFF000000u | (i * 0x060301u);
      grid.push_back(v);
    }
  }
  std::vector<uint16_t> indices;
  for (uint32_t j = 0; j + 1 < kSide; ++j) {
    for (uint32_t i = 0; i + 1 < kSide; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * kSide + i), b = static_cast<uint16_t>(a + 1);
      const uint16_t c = static_cast<uint16_t>(a + kSide), e = static_cast<uint16_t>(c + 1);
      indices.insert(indices.end(), {a, c, b, b, c, e});
    }
  }
  constexpr uint32_t kFvf = fvf::XYZ | fvf::Diffuse;
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  d->CreateVertexBuffer(static_cast<uint32_t>(grid.size() * sizeof(Vertex3)), 0, kFvf, pool::Managed, &vb);
  d->CreateIndexBuffer(static_cast<uint32_t>(indices.size() * 2), 0, fmt::Index16, pool::Managed, &ib);
  void* at = nullptr;
  vb->Lock(0, 0, &at, 0);
  std::memcpy(at, grid.data(), grid.size() * sizeof(Vertex3));
  vb->Unlock();
  ib->Lock(0, 0, &at, 0);
  std::memcpy(at, indices.data(), indices.size() * 2);
  ib->Unlock();
  PixelShader* ps = nullptr;
  const std::vector<uint32_t> code = Asm(kPs2).dcl(0, 0, dst(V, 0)).ins(Mov, {dst(OC, 0), src(V, 0)}).end();
  d->CreatePixelShader(code.data(), code.size() * 4, &ps);

  Matrix world{}, proj{};
  for (int i = 0; i < 4; ++i) world.m[i][i] = 1.0f;
  const float zn = 0.5f, zf = 100.0f;
  proj.m[0][0] = 1.2f, proj.m[1][1] = 1.6f, proj.m[2][2] = zf / (zf - zn), proj.m[2][3] = 1.0f;
  proj.m[3][2] = -zn * zf / (zf - zn);
  d->SetTransform(xform::World, &world);
  d->SetTransform(xform::View, &world);
  d->SetTransform(xform::Projection, &proj);
  d->BeginScene();
  d->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF203040u, 1.0f, 0);
  d->SetRenderState(rs::Lighting, 0);
  d->SetRenderState(rs::CullMode, val::CullNone);
  d->SetRenderState(rs::ZEnable, 1);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  d->SetFVF(kFvf);
  d->SetStreamSource(0, vb, 0, sizeof(Vertex3));
  d->SetIndices(ib);
  const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);
  d->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kSide * kSide, 0, triangles);
  // The grid lifted and turned, through the pixel shader, over the first.
  world.m[3][1] = 1.1f, world.m[0][0] = 0.8f, world.m[2][0] = 0.6f, world.m[0][2] = -0.6f, world.m[2][2] = 0.8f;
  d->SetTransform(xform::World, &world);
  d->SetPixelShader(ps);
  d->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kSide * kSide, 0, triangles);
  // The strip, without indices, and blended.
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetRenderState(rs::SrcBlend, val::BlendOne);
  d->SetRenderState(rs::DestBlend, val::BlendOne);
  d->SetRenderState(rs::ZFunc, val::CmpAlways);
  d->DrawPrimitive(prim::TriangleStrip, kSide * kSide, 2 * kSide - 2);
  // Two triangles of all the grid's vertices.
  d->SetPixelShader(nullptr);
  d->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kSide * kSide, 3 * 700, 2);
  d->SetRenderState(rs::AlphaBlendEnable, 0);
  d->SetRenderState(rs::ZFunc, val::CmpLessEqual);
  d->SetPixelShader(nullptr);
  ps->Release();
  vb->Release();
  ib->Release();
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetIndices(nullptr);

  // Render-target textures drawn in a chain, each pass sampling the one before: every
  // draw waits for the queue before it and is handed out alone.
  Texture* rt[2] = {};
  Surface* level[2] = {};
  for (uint32_t k = 0; k < 2; ++k) {
    d->CreateTexture(64, 64, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default, &rt[k]);
    rt[k]->GetSurfaceLevel(0, &level[k]);
  }
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  Surface* depth = nullptr;
  d->GetDepthStencilSurface(&depth);
  d->SetDepthStencilSurface(nullptr);
  d->SetRenderState(rs::ZEnable, 0);
  d->SetFVF(kTLFormat);
  for (int pass = 0; pass < 40; ++pass) {
    const uint32_t from = pass % 2, to = 1 - from;
    d->SetRenderTarget(0, level[to]);
    d->SetTexture(0, pass == 0 ? nullptr : rt[from]);
    d->SetTextureStageState(0, tss::ColorOp, pass == 0 ? val::TopSelectArg2 : val::TopModulate);
    const float s = static_cast<float>(pass % 5) / 64.0f;
    const uint32_t tint = 0xFF000000u | (0x9A9A9Au + static_cast<uint32_t>(pass) * 0x010203u);
    Vertex q[4] = {{-0.5f, -0.5f, 0, 1, tint, s, s}, {-0.5f, 63.5f, 0, 1, tint, s, 1 + s},
                   {63.5f, -0.5f, 0, 1, tint, 1 + s, s}, {63.5f, 63.5f, 0, 1, tint, 1 + s, 1 + s}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
  }
  d->SetRenderTarget(0, back);
  d->SetTexture(0, rt[0]);
  Vertex b[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0}, {0, 48, 0, 1, 0xFFFFFFFFu, 0, 1},
                 {48, 0, 0, 1, 0xFFFFFFFFu, 1, 0}, {48, 48, 0, 1, 0xFFFFFFFFu, 1, 1}};
  d->DrawPrimitiveUP(prim::TriangleStrip, 2, b, sizeof(Vertex));
  d->SetTexture(0, nullptr);
  d->SetDepthStencilSurface(depth);
  depth->Release();
  for (uint32_t k = 0; k < 2; ++k) level[k]->Release(), rt[k]->Release();
  back->Release();
  return finish(d, factory);
}

TEST(RasterThreads, TransformedMeshesAndChainsOfTargetsMatchDrawingAtOnce) {
  const std::vector<uint8_t> once = drawMeshes(1);
  ASSERT_FALSE(once.empty());
  // The grid covers much of the target and is cut at its near edge and sides.
  uint32_t background = 0, pixels = 0;
  for (size_t i = 0; i + 4 <= once.size(); i += 4, ++pixels) {
    uint32_t v;
    std::memcpy(&v, &once[i], 4);
    background += v == 0xFF203040u;
  }
  EXPECT_GT(background, pixels / 20);
  EXPECT_LT(background, pixels / 2);
  for (uint32_t threads : {4u, 8u}) EXPECT_TRUE(drawMeshes(threads) == once) << threads << " threads";
}

// Queues of a tall target and of a short one in turn: a small render-target texture drawn
// into, then sampled by a draw into a back buffer of eight bands, so that each sampling
// hands the queue out; between them blended slivers and a cleared rectangle in the back
// buffer's lowest bands, where the short target has no rows. A queue must draw in each
// band just what was queued into it since the queue was last drawn, in the order queued.
std::vector<uint8_t> drawTallAndShort(uint32_t threads) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 64, 230, false);
  if (!asReference(d)) return {};
  Texture* rt = nullptr;
  Surface* level = nullptr;
  d->CreateTexture(16, 16, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default, &rt);
  rt->GetSurfaceLevel(0, &level);
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  Random next{23};
  auto colour = [&] { return (32 + next(200)) << 24 | next(0x1000000); };
  beginFlatScene(d);
  d->Clear(0, nullptr, clear::Target, 0xFF304050u, 1.0f, 0);
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  d->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
  for (int pass = 0; pass < 24; ++pass) {
    d->SetRenderTarget(0, level);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    for (int k = 0; k < 1 + pass % 3; ++k) {
      Vertex t[3];
      for (Vertex& x : t) x = {static_cast<float>(next(20)) - 2, static_cast<float>(next(20)) - 2, 0, 1, colour(), 0, 0};
      d->DrawPrimitiveUP(prim::TriangleList, 1, t, sizeof(Vertex));
    }
    d->SetRenderTarget(0, back);
    d->SetTexture(0, rt);
    d->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
    const float y = static_cast<float>(pass * 9), x = static_cast<float>(pass % 4 * 12);
    const uint32_t tint = colour();
    Vertex q[4] = {{x, y, 0, 1, tint, 0, 0}, {x, y + 20, 0, 1, tint, 0, 1},
                   {x + 24, y, 0, 1, tint, 1, 0}, {x + 24, y + 20, 0, 1, tint, 1, 1}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    for (int k = 0; k < 2 + pass % 5; ++k) {
      const float top = static_cast<float>(190 + next(40)), l = static_cast<float>(next(40));
      Vertex t[3] = {{l, top, 0, 1, colour(), 0, 0}, {l + 30, top + 3, 0, 1, colour(), 0, 0},
                     {l + 4, top - 6, 0, 1, colour(), 0, 0}};
      d->DrawPrimitiveUP(prim::TriangleList, 1, t, sizeof(Vertex));
    }
    if (pass % 6 == 4) {
      Rect r{static_cast<int32_t>(next(30)), 200 + static_cast<int32_t>(next(10)), 60, 226};
      d->Clear(1, &r, clear::Target, 0xFF000000u | next(0x1000000), 1.0f, 0);
    }
  }
  d->SetTexture(0, nullptr);
  level->Release();
  rt->Release();
  back->Release();
  return finish(d, factory);
}

TEST(RasterThreads, QueuesOfTallAndShortTargetsInTurnMatchDrawingAtOnce) {
  const std::vector<uint8_t> once = drawTallAndShort(1);
  ASSERT_FALSE(once.empty());
  for (uint32_t threads : {2u, 4u, 8u}) EXPECT_TRUE(drawTallAndShort(threads) == once) << threads << " threads";
}

// An automatic-mip render target drawn into by queued draws: its lower levels are
// filtered once the draws are drawn (the larger ones by the raster threads, in pieces
// of rows), then sampled; every level, and the back buffer that samples them, as when
// drawn at once. 8-bit and 16-bit (drawn by a pixel shader) targets.
std::vector<uint8_t> drawIntoMipTarget(uint32_t threads, Format format) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 64, 48, false);
  ReferenceDevice* ref = asReference(d);
  if (!ref) return {};
  Texture* rt = nullptr;
  if (d->CreateTexture(512, 272, 0, usage::RenderTarget | usage::AutoGenMipMap, format, pool::Default, &rt) != kOk) {
    ADD_FAILURE() << "no automatic-mip target of format " << format;
    return {};
  }
  Surface* top = nullptr;
  rt->GetSurfaceLevel(0, &top);
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  PixelShader* ps = nullptr;
  if (format != fmt::A8R8G8B8) {
    const std::vector<uint32_t> code = Asm(kPs2).dcl(0, 0, dst(V, 0)).ins(Mov, {dst(OC, 0), src(V, 0)}).end();
    d->CreatePixelShader(code.data(), code.size() * 4, &ps);
  }
  Random next{11};
  beginFlatScene(d);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  d->SetRenderTarget(0, top);
  d->SetPixelShader(ps);
  d->Clear(0, nullptr, clear::Target, 0xFF304050u, 1.0f, 0);
  d->SetRenderState(rs::AlphaBlendEnable, 1);
  d->SetRenderState(rs::SrcBlend, val::BlendOne);
  d->SetRenderState(rs::DestBlend, val::BlendOne);
  for (int i = 0; i < 300; ++i) {
    const float l = static_cast<float>(next(540)) - 20, t = static_cast<float>(next(300)) - 20;
    const float w = 1 + static_cast<float>(next(90)), h = 1 + static_cast<float>(next(60));
    const uint32_t c = 0xFF000000u | next(0x303030);
    Vertex q[4] = {{l, t, 0, 1, c, 0, 0}, {l, t + h, 0, 1, c, 0, 0}, {l + w, t, 0, 1, c, 0, 0},
                   {l + w, t + h, 0, 1, c ^ 0x1F1F1Fu, 0, 0}};
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
  }
  // The back buffer, from the levels that a 64x48 picture of it picks.
  d->SetRenderState(rs::AlphaBlendEnable, 0);
  d->SetPixelShader(nullptr);
  d->SetRenderTarget(0, back);
  d->SetTexture(0, rt);
  d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg1);
  d->SetSamplerState(0, samp::MinFilter, 2);
  d->SetSamplerState(0, samp::MipFilter, 2);
  Vertex b[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {-0.5f, 47.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                 {63.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0}, {63.5f, 47.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
  d->DrawPrimitiveUP(prim::TriangleStrip, 2, b, sizeof(Vertex));
  d->SetTexture(0, nullptr);
  std::vector<uint8_t> out;
  for (uint32_t level = 0; level < 10; ++level) {
    uint32_t pitch = 0;
    const uint8_t* bytes = ref->levelBytes(rt, 0, level, &pitch);
    out.insert(out.end(), bytes, bytes + static_cast<size_t>(pitch) * std::max(272u >> level, 1u));
  }
  if (ps) ps->Release();
  top->Release();
  rt->Release();
  back->Release();
  const std::vector<uint8_t> shown = finish(d, factory);
  out.insert(out.end(), shown.begin(), shown.end());
  return out;
}

TEST(RasterThreads, AutomaticMipLevelsOfAQueuedTargetMatchDrawingAtOnce) {
  for (Format format : {fmt::A8R8G8B8, fmt::A16B16G16R16}) {
    const std::vector<uint8_t> once = drawIntoMipTarget(1, format);
    ASSERT_FALSE(once.empty());
    for (uint32_t threads : {4u, 8u}) {
      EXPECT_TRUE(drawIntoMipTarget(threads, format) == once) << threads << " threads, format " << format;
    }
  }
}

// Present's copy of the back buffer into the picture shown, which the raster threads
// share in pieces of rows: two frames presented from a back buffer whose height is no
// whole number of pieces, the second read back as the front buffer. 32-bit blended
// quads over rectangles cleared across the rows where pieces meet, and a 16-bit back
// buffer (converted as it is copied) of cleared rectangles alone.
std::vector<uint8_t> presentFrames(uint32_t threads, Format format) {
  Factory* factory = nullptr;
  Device* d = createDevice(&factory, threads, 120, 77, false, format);
  if (!asReference(d)) return {};
  Random next{5};
  std::vector<uint8_t> out;
  for (int frame = 0; frame < 2; ++frame) {
    beginFlatScene(d);
    d->Clear(0, nullptr, clear::Target, 0xFF000000u | next(0x1000000), 1.0f, 0);
    for (int i = 0; i < 12; ++i) {
      const auto top = static_cast<int32_t>(next(77));
      const Rect r{static_cast<int32_t>(next(100)), top, 120, top + 1 + static_cast<int32_t>(next(20))};
      d->Clear(1, &r, clear::Target, 0xFF000000u | next(0x1000000), 1.0f, 0);
    }
    d->SetRenderState(rs::AlphaBlendEnable, 1);
    d->SetRenderState(rs::SrcBlend, val::BlendOne);
    d->SetRenderState(rs::DestBlend, val::BlendOne);
    d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    for (int i = 0; i < 40; ++i) {
      const float l = static_cast<float>(next(130)) - 5, t = static_cast<float>(next(85)) - 5;
      const float w = 1 + static_cast<float>(next(60)), h = 1 + static_cast<float>(next(40));
      const uint32_t c = 0xFF000000u | next(0x404040);
      Vertex q[4] = {{l, t, 0, 1, c, 0, 0}, {l, t + h, 0, 1, c, 0, 0}, {l + w, t, 0, 1, c, 0, 0},
                     {l + w, t + h, 0, 1, c, 0, 0}};
      d->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex));
    }
    d->EndScene();
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr), kOk);
  }
  Surface* shown = nullptr;
  EXPECT_EQ(d->CreateOffscreenPlainSurface(120, 77, fmt::A8R8G8B8, pool::SystemMem, &shown), kOk);
  EXPECT_EQ(d->GetFrontBufferData(0, shown), kOk);
  LockedRect lr;
  if (shown->LockRect(&lr, nullptr, lock::ReadOnly) == kOk) {
    for (uint32_t y = 0; y < 77; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(lr.bits) + static_cast<size_t>(y) * lr.pitch;
      out.insert(out.end(), row, row + 120 * 4);
    }
    shown->UnlockRect();
  }
  shown->Release();
  EXPECT_EQ(asReference(d)->misuseCount(), 0u);
  EXPECT_EQ(d->Release(), 0u);
  factory->Release();
  return out;
}

TEST(RasterThreads, PresentedPicturesMatchDrawingAtOnce) {
  for (Format format : {fmt::X8R8G8B8, fmt::R5G6B5}) {
    const std::vector<uint8_t> once = presentFrames(1, format);
    ASSERT_EQ(once.size(), 120u * 77u * 4u);
    // Not one colour: the cleared rectangles show in the rows where pieces meet.
    EXPECT_NE(std::memcmp(once.data(), once.data() + 120 * 4 * 40, 120 * 4), 0);
    for (uint32_t threads : {4u, 8u}) {
      EXPECT_TRUE(presentFrames(threads, format) == once) << threads << " threads, format " << format;
    }
  }
}

}  // namespace
}  // namespace plat::gfx::testing
