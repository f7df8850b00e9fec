// A reference device on a 32 x 32 back buffer set up as the 2D path sets it (no
// lighting, no culling, no depth test, stage 0 passing the vertex colour), and helpers
// that draw pre-transformed vertices and read the pixels back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/tests/device_fixture.h"

namespace plat::gfx::testing {

// The pre-transformed vertex of the 2D path: XYZRHW | DIFFUSE | TEX1.
struct TLVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
inline constexpr uint32_t kTLFormat = fvf::XYZRHW | fvf::Diffuse | fvf::Tex1;

inline constexpr uint32_t kClearColour = 0xFF102030u;

class RasterTest : public DeviceTest {
 protected:
  static constexpr uint32_t kSize = 32;

  void SetUp() override {
    create(AdapterConfig::typical(), kSize, kSize);
    ASSERT_EQ(device->BeginScene(), kOk);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);
    device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
    device->SetFVF(kTLFormat);
    clearTarget(kClearColour);
  }
  void TearDown() override {
    for (Object* o : owned) o->Release();
    owned.clear();
    if (device) {
      EXPECT_EQ(device->EndScene(), kOk);
      EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses().front());
    }
    DeviceTest::TearDown();
  }

  void clearTarget(uint32_t colour) {
    ASSERT_EQ(device->Clear(0, nullptr, clear::Target, colour, 1.0f, 0), kOk);
  }

  void draw(PrimitiveType type, const std::vector<TLVertex>& v) {
    uint32_t n = static_cast<uint32_t>(v.size());
    uint32_t count = type == prim::TriangleList ? n / 3
                     : type == prim::TriangleStrip || type == prim::TriangleFan ? n - 2
                     : type == prim::LineList ? n / 2
                     : type == prim::LineStrip ? n - 1
                                               : n;
    ASSERT_EQ(device->DrawPrimitiveUP(type, count, v.data(), sizeof(TLVertex)), kOk);
  }

  // The pixel rectangle [left, right) x [top, bottom) as the 2D path draws it: a strip
  // whose corners lie half a pixel up and left, texture coordinates at the corners.
  void quad(float left, float top, float right, float bottom, uint32_t colour, float u0 = 0,
            float v0 = 0, float u1 = 1, float v1 = 1, float z = 0) {
    draw(prim::TriangleStrip, {{left - 0.5f, top - 0.5f, z, 1, colour, u0, v0},
                               {left - 0.5f, bottom - 0.5f, z, 1, colour, u0, v1},
                               {right - 0.5f, top - 0.5f, z, 1, colour, u1, v0},
                               {right - 0.5f, bottom - 0.5f, z, 1, colour, u1, v1}});
  }

  uint32_t pixel(uint32_t x, uint32_t y) { return ref->pixel32(backBuffer(), x, y); }

  // The rows [top, top + rows) and columns [left, left + cols): '#' where the pixel is
  // not the clear colour, '.' where it is.
  std::vector<std::string> coverage(uint32_t left, uint32_t top, uint32_t cols, uint32_t rows) {
    std::vector<std::string> out;
    for (uint32_t y = top; y < top + rows; ++y) {
      std::string line;
      for (uint32_t x = left; x < left + cols; ++x) line += pixel(x, y) == kClearColour ? '.' : '#';
      out.push_back(line);
    }
    return out;
  }

  // A managed texture of one level whose rows are `rowBytes` bytes of `data` each.
  Texture* texture(Format format, uint32_t width, uint32_t height, const void* data,
                   uint32_t rowBytes, uint32_t rows) {
    Texture* t = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, pool::Managed, &t), kOk);
    if (!t) return nullptr;
    write(t, 0, data, rowBytes, rows);
    owned.push_back(t);
    return t;
  }
  void write(Texture* t, uint32_t level, const void* data, uint32_t rowBytes, uint32_t rows) {
    LockedRect lr;
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), kOk);
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(static_cast<uint8_t*>(lr.bits) + static_cast<size_t>(r) * lr.pitch,
                  static_cast<const uint8_t*>(data) + static_cast<size_t>(r) * rowBytes, rowBytes);
    }
    ASSERT_EQ(t->UnlockRect(level), kOk);
  }

  // Stage 0 showing the texture alone.
  void showTexture(Texture* t) {
    device->SetTexture(0, t);
    device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg1);
    device->SetTextureStageState(0, tss::ColorArg1, val::TaTexture);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg1);
    device->SetTextureStageState(0, tss::AlphaArg1, val::TaTexture);
  }

  std::vector<Object*> owned;
};

}  // namespace plat::gfx::testing
