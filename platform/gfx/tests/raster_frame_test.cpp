// A frame of 2,000 mixed quads keeps its pixels: colour and depth of the frame hash to
// the values recorded from the rasteriser as it stood before this test. The quads mix
// sizes (clipped ones and single pixels), straight and turned quads, perspective, point
// and linear filtering, mip levels, every addressing mode, textures of odd sizes and of
// a 16-bit format, stage operations, blend modes, alpha and depth tests and write
// masks. Drawn one call at a time and queued for three raster threads, with the pixel
// loops four and (where the processor has AVX2) eight pixels wide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/raster.h"
#include "platform/gfx/tests/raster_fixture.h"

namespace plat::gfx::testing {
namespace {

using Vertex = TLVertex;

constexpr uint32_t kWidth = 320, kHeight = 240;

// FNV-1a over the rows of a surface of 4-byte pixels.
uint64_t hashRows(const uint8_t* rows, uint32_t pitch) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t i = 0; i < kWidth * 4; ++i) h = (h ^ rows[static_cast<size_t>(y) * pitch + i]) * 1099511628211ull;
  }
  return h;
}

class MixedFrame : public DeviceTest {
 protected:
  struct Hashes {
    uint64_t colour, depth;
  };

  Texture* makeTexture(uint32_t w, uint32_t h, uint32_t levels, Format format, uint32_t seed) {
    Texture* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, levels, 0, format, pool::Managed, &t), kOk);
    const uint32_t bytes = format == fmt::R5G6B5 ? 2 : 4;
    for (uint32_t level = 0; level < levels; ++level) {
      LockedRect lr;
      EXPECT_EQ(t->LockRect(level, &lr, nullptr, 0), kOk);
      const uint32_t lw = std::max(1u, w >> level), lh = std::max(1u, h >> level);
      for (uint32_t y = 0; y < lh; ++y) {
        for (uint32_t x = 0; x < lw; ++x) {
          uint32_t v = (x * 131u + y * 7919u + level * 65537u) * 2654435761u + seed;
          std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * bytes, &v, bytes);
        }
      }
      EXPECT_EQ(t->UnlockRect(level), kOk);
    }
    return t;
  }

  // The frames' own random numbers: 0 .. n - 1, and 0 .. 1 in steps of 1/65536.
  uint32_t state = 0;
  uint32_t next(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }
  float unit() { return static_cast<float>(next(1 << 16)) / 65536.0f; }

  void createDevice(uint32_t threads) {
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = threads;
    create(config, kWidth, kHeight);
  }
  // A cleared frame of pre-transformed, unlit vertices; the random numbers from seed.
  void beginFrame(uint32_t seed) {
    state = seed;
    EXPECT_EQ(device->BeginScene(), kOk);
    device->Clear(0, nullptr, clear::Target | clear::ZBuffer, 0xFF203040u, 1.0f, 0);
    device->SetRenderState(rs::Lighting, 0);
    device->SetFVF(kTLFormat);
  }
  // Turns the vertices by a random angle about (cx, cy).
  void turn(Vertex* begin, Vertex* end, float cx, float cy) {
    const float a = unit() * 6.2831853f, c = std::cos(a), s = std::sin(a);
    for (Vertex* v = begin; v != end; ++v) {
      const float dx = v->x - cx, dy = v->y - cy;
      v->x = cx + dx * c - dy * s;
      v->y = cy + dx * s + dy * c;
    }
  }

  // The colour and depth of the frame as they stand after the draws.
  Hashes frameHashes() {
    Surface* back = backBuffer();
    Surface* depth = nullptr;
    EXPECT_EQ(device->GetDepthStencilSurface(&depth), kOk);
    uint32_t pitch = 0;
    const uint8_t* c = ref->surfaceBytes(back, &pitch);
    Hashes out{};
    out.colour = hashRows(c, pitch);
    const uint8_t* d = ref->surfaceBytes(depth, &pitch);
    out.depth = hashRows(d, pitch);
    depth->Release();
    EXPECT_EQ(ref->misuseCount(), 0u);
    return out;
  }

  Hashes drawFrame(uint32_t threads) {
    createDevice(threads);
    Texture* textures[] = {makeTexture(64, 64, 1, fmt::A8R8G8B8, 1), makeTexture(48, 20, 1, fmt::A8R8G8B8, 2),
                           makeTexture(32, 32, 6, fmt::A8R8G8B8, 3), makeTexture(16, 16, 1, fmt::R5G6B5, 4),
                           makeTexture(1, 1, 1, fmt::A8R8G8B8, 5)};
    beginFrame(144);
    device->SetRenderState(rs::CullMode, val::CullNone);
    const Rect scissor{40, 30, 280, 200};
    device->SetScissorRect(&scissor);
    static constexpr uint32_t kColourOps[] = {4, 4, 4, 2, 3, 5, 6, 7, 8, 10, 12, 13, 14, 16};
    static constexpr uint32_t kAlphaOps[] = {4, 4, 2, 3, 7, 13};
    static constexpr uint32_t kArgs[] = {2, 2, 0, 1, 3, 0x12, 0x22};
    static constexpr uint32_t kBlends[][3] = {
        {5, 6, 1}, {5, 6, 1}, {2, 2, 1}, {2, 1, 1}, {9, 1, 1}, {3, 4, 1}, {2, 2, 2}, {2, 2, 3}, {2, 2, 4}, {12, 1, 5},
    };
    for (int i = 0; i < 2000; ++i) {
      // The states of this quad: mostly the blended, modulated quads of the interface,
      // now and then something else.
      const uint32_t kind = next(8);
      const bool plain = kind < 4;
      device->SetTexture(0, next(12) == 0 ? nullptr : textures[plain ? 0 : next(5)]);
      const uint32_t filterBits = next(4);
      device->SetSamplerState(0, samp::MagFilter, 1 + (filterBits & 1));
      device->SetSamplerState(0, samp::MinFilter, 1 + (plain ? filterBits & 1 : filterBits >> 1));
      device->SetSamplerState(0, samp::MipFilter, next(3));
      device->SetSamplerState(0, samp::AddressU, plain ? 1 : 1 + next(4));
      device->SetSamplerState(0, samp::AddressV, plain ? 1 : 1 + next(4));
      device->SetSamplerState(0, samp::BorderColor, 0x80FF8040u);
      device->SetTextureStageState(0, tss::ColorOp, plain ? 4 : kColourOps[next(std::size(kColourOps))]);
      device->SetTextureStageState(0, tss::ColorArg1, plain ? 2 : kArgs[next(std::size(kArgs))]);
      device->SetTextureStageState(0, tss::ColorArg2, plain ? 0 : kArgs[next(std::size(kArgs))]);
      device->SetTextureStageState(0, tss::AlphaOp, plain ? 4 : kAlphaOps[next(std::size(kAlphaOps))]);
      device->SetTextureStageState(0, tss::AlphaArg1, plain ? 2 : kArgs[next(5)]);
      device->SetTextureStageState(0, tss::AlphaArg2, 0);
      const bool second = !plain && next(3) == 0;
      device->SetTextureStageState(1, tss::ColorOp, second ? 4 : 1);
      device->SetTextureStageState(1, tss::ColorArg1, 1);
      device->SetTextureStageState(1, tss::ColorArg2, 3);
      device->SetTextureStageState(1, tss::AlphaOp, second ? 2 : 1);
      device->SetTextureStageState(1, tss::AlphaArg1, 1);
      device->SetRenderState(rs::TextureFactor, 0x90C08040u);
      const uint32_t* blend = kBlends[plain ? 0 : next(std::size(kBlends))];
      device->SetRenderState(rs::AlphaBlendEnable, plain || next(5) != 0);
      device->SetRenderState(rs::SrcBlend, blend[0]);
      device->SetRenderState(rs::DestBlend, blend[1]);
      device->SetRenderState(rs::BlendOp, blend[2]);
      device->SetRenderState(rs::AlphaTestEnable, !plain && next(4) == 0);
      device->SetRenderState(rs::AlphaRef, next(256));
      device->SetRenderState(rs::AlphaFunc, 2 + next(7));
      device->SetRenderState(rs::ZEnable, !plain && next(3) == 0);
      device->SetRenderState(rs::ZWriteEnable, next(2));
      device->SetRenderState(rs::ZFunc, val::CmpLessEqual);
      device->SetRenderState(rs::ColorWriteEnable, !plain && next(6) == 0 ? 1 + next(15) : 0xF);
      device->SetRenderState(rs::ScissorTestEnable, !plain && next(6) == 0);

      // The quad: 1 to 120 pixels a side, partly off the screen now and then, at pixel
      // corners or anywhere, turned or perspective in some.
      const float w = static_cast<float>(1 + next(next(4) == 0 ? 120 : 60));
      const float h = static_cast<float>(1 + next(next(4) == 0 ? 120 : 60));
      float l = static_cast<float>(next(kWidth + 40)) - 20, t = static_cast<float>(next(kHeight + 40)) - 20;
      if (!plain && next(2)) l += unit(), t += unit();
      const float z = unit();
      const uint32_t colour = next(0x10000) << 16 | next(0x10000);
      const bool gradient = !plain && next(3) == 0;
      float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
      if (!plain) {
        u0 = unit() * 4 - 2, v0 = unit() * 4 - 2;
        u1 = u0 + unit() * 6 - 3, v1 = v0 + unit() * 6 - 3;
      }
      Vertex q[4] = {{l - 0.5f, t - 0.5f, z, 1, colour, u0, v0},
                     {l - 0.5f, t + h - 0.5f, z, 1, gradient ? ~colour : colour, u0, v1},
                     {l + w - 0.5f, t - 0.5f, z, 1, gradient ? colour ^ 0x00FF00FFu : colour, u1, v0},
                     {l + w - 0.5f, t + h - 0.5f, z, 1, gradient ? colour ^ 0x80FFFF00u : colour, u1, v1}};
      if (!plain && next(4) == 0) {
        turn(q, q + 4, l + w / 2, t + h / 2);  // about its centre
      }
      if (!plain && next(4) == 0) {
        // Perspective: the far edge at a quarter of the near one's w.
        q[1].rhw = q[3].rhw = 0.25f;
        q[1].z = q[3].z = z * 0.5f;
      }
      EXPECT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, q, sizeof(Vertex)), kOk);
    }
    EXPECT_EQ(device->EndScene(), kOk);
    const Hashes out = frameHashes();
    for (Texture* t : textures) t->Release();
    return out;
  }

  // Only the interface's state (a texture modulated by one flat colour, blended over,
  // added or put), on the shapes that reach the edges of its pixel loops: spans of one
  // pixel up to several hundred, shared and crossing edges of a strip's triangles
  // (turned quads, bow ties whose triangles overlap, strips of four triangles), culled
  // ones, the clip edges, and texture coordinates from small to past 2^30 texels.
  // widened: also the rest of what the interface draws with (the texture alone in its
  // colour or alpha, either argument order, the premultiplied and the alpha-weighted
  // additive blends, an alpha test of any function).
  Hashes drawInterfaceFrame(uint32_t threads, bool widened = false) {
    createDevice(threads);
    Texture* textures[] = {makeTexture(64, 64, 1, fmt::A8R8G8B8, 6), makeTexture(32, 8, 1, fmt::A8R8G8B8, 7),
                           makeTexture(48, 20, 1, fmt::A8R8G8B8, 8)};
    beginFrame(1441);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetTextureStageState(0, tss::ColorOp, 4);
    device->SetTextureStageState(0, tss::AlphaOp, 4);
    static constexpr uint32_t kBlends[][3] = {{1, 5, 6}, {1, 5, 6}, {1, 2, 2}, {0, 5, 6}, {1, 12, 1}};
    static constexpr float kScales[] = {1, 1, 1, 100, 3e4f, 1e6f, 1.6e7f, 3e7f, 1e9f};
    for (int i = 0; i < 1500; ++i) {
      const uint32_t which = next(3);
      device->SetTexture(0, textures[which]);
      const uint32_t filter = 1 + next(2);
      device->SetSamplerState(0, samp::MagFilter, filter);
      device->SetSamplerState(0, samp::MinFilter, filter);
      device->SetSamplerState(0, samp::AddressU, which == 2 || next(3) == 0 ? 3 : 1);
      device->SetSamplerState(0, samp::AddressV, which == 2 || next(3) == 0 ? 3 : 1);
      const uint32_t* blend = kBlends[next(std::size(kBlends))];
      device->SetRenderState(rs::AlphaBlendEnable, blend[0]);
      device->SetRenderState(rs::SrcBlend, blend[1]);
      device->SetRenderState(rs::DestBlend, blend[2]);
      device->SetRenderState(rs::CullMode, next(4) == 0 ? 2 + next(2) : val::CullNone);
      if (widened) {
        // Operation, first and second argument: the texture times the colour, or the
        // texture alone.
        static constexpr uint32_t kOps[][3] = {{4, 2, 0}, {4, 1, 2}, {4, 2, 1}, {2, 2, 0}, {3, 0, 2}};
        static constexpr uint32_t kWiderBlends[][2] = {{5, 6}, {2, 6}, {5, 2}, {2, 2}, {2, 1}};
        const uint32_t* colourOp = kOps[next(std::size(kOps))];
        const uint32_t* alphaOp = kOps[next(std::size(kOps))];
        device->SetTextureStageState(0, tss::ColorOp, colourOp[0]);
        device->SetTextureStageState(0, tss::ColorArg1, colourOp[1]);
        device->SetTextureStageState(0, tss::ColorArg2, colourOp[2]);
        device->SetTextureStageState(0, tss::AlphaOp, alphaOp[0]);
        device->SetTextureStageState(0, tss::AlphaArg1, alphaOp[1]);
        device->SetTextureStageState(0, tss::AlphaArg2, alphaOp[2]);
        const uint32_t* wider = kWiderBlends[next(std::size(kWiderBlends))];
        device->SetRenderState(rs::AlphaBlendEnable, next(6) != 0);
        device->SetRenderState(rs::SrcBlend, wider[0]);
        device->SetRenderState(rs::DestBlend, wider[1]);
        device->SetRenderState(rs::AlphaTestEnable, next(3) == 0);
        device->SetRenderState(rs::AlphaFunc, 1 + next(8));
        device->SetRenderState(rs::AlphaRef, next(256));
      }

      const uint32_t shape = next(8);
      const uint32_t big = next(5) == 0 ? 400 : next(2) ? 90 : 6;
      const float w = static_cast<float>(1 + next(big)), h = static_cast<float>(1 + next(big / 2 + 1));
      float l = static_cast<float>(next(kWidth + 40)) - 20, t = static_cast<float>(next(kHeight + 40)) - 20;
      if (next(2)) l += unit(), t += unit();
      const uint32_t colour = next(0x10000) << 16 | next(0x10000);
      const float scale = kScales[next(std::size(kScales))];
      const float u0 = (unit() * 4 - 2) * scale, v0 = (unit() * 4 - 2) * scale;
      const float u1 = u0 + (unit() * 6 - 3) * scale, v1 = shape == 1 ? v0 : v0 + (unit() * 6 - 3) * scale;
      // Two quads side by side as one strip of four triangles.
      Vertex q[6] = {{l - 0.5f, t - 0.5f, 0, 1, colour, u0, v0},
                     {l - 0.5f, t + h - 0.5f, 0, 1, colour, u0, v1},
                     {l + w - 0.5f, t - 0.5f, 0, 1, colour, u1, v0},
                     {l + w - 0.5f, t + h - 0.5f, 0, 1, colour, u1, v1},
                     {l + 2 * w - 0.5f, t - 0.5f, 0, 1, colour, u0, v0},
                     {l + 2 * w - 0.5f, t + h - 0.5f, 0, 1, colour, u0, v1}};
      if (shape == 2) std::swap(q[2], q[3]);  // a bow tie
      if (shape == 3) q[3].x += w * unit();   // not a parallelogram
      if (shape == 4) q[3].y -= h * 2;        // folded over its first triangle
      if (shape == 5 || shape == 6) turn(q, q + 6, l + w / 2, t + h / 2);
      const uint32_t triangles = shape == 7 ? 4 : shape == 6 ? 1 + next(3) : 2;
      EXPECT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, triangles, q, sizeof(Vertex)), kOk);
    }
    EXPECT_EQ(device->EndScene(), kOk);
    const Hashes out = frameHashes();
    for (Texture* t : textures) t->Release();
    return out;
  }

  // Draws the frame at four and eight lanes, one and three raster threads, and checks
  // its hashes.
  template <typename Draw>
  void expectEveryWay(Draw draw, Hashes expected) {
    const raster::Lanes lanes = raster::lanes();
    for (raster::Lanes width : {raster::Lanes::Four, raster::Lanes::Eight}) {
      raster::setLanes(width);
      for (uint32_t threads : {1u, 3u}) {
        const Hashes h = draw(threads);
        const int wide = static_cast<int>(raster::lanes());
        EXPECT_EQ(h.colour, expected.colour) << threads << " threads, " << wide << " lanes: 0x" << std::hex << h.colour;
        EXPECT_EQ(h.depth, expected.depth) << threads << " threads, " << wide << " lanes: 0x" << std::hex << h.depth;
      }
    }
    raster::setLanes(lanes);
  }
};

TEST_F(MixedFrame, PixelsAsRecorded) {
  expectEveryWay([this](uint32_t threads) { return drawFrame(threads); }, {0x2d977dc8a5b37a57, 0x1fe308754576047b});
}

TEST_F(MixedFrame, InterfaceQuadsAsRecorded) {
  expectEveryWay([this](uint32_t threads) { return drawInterfaceFrame(threads); }, {0x885b7c2511bb2d38, 0xf8c93d7f65cd4325});
}

TEST_F(MixedFrame, WidenedInterfaceQuadsAsRecorded) {
  expectEveryWay([this](uint32_t threads) { return drawInterfaceFrame(threads, true); }, {0xee661fdc3609764f, 0xf8c93d7f65cd4325});
}

}  // namespace
}  // namespace plat::gfx::testing
