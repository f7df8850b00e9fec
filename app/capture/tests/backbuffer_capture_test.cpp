/*
 * Runs the back buffer capture against the reference device, which is small (5 by 3 pixels) so
 * that every pixel can be checked. Each parameter case creates a device with its own format and
 * multisampling, draws or clears, registers a source and reads the picture through
 * CaptureBackBuffer. The device lives in g_testDevice, because the source takes a plain function
 * pointer and cannot carry the fixture with it. TearDown unregisters the source and checks that
 * the device has no references left.
 */
#include "app/capture/backbuffer_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"

namespace {

namespace gfx = plat::gfx;

gfx::Device* g_testDevice = nullptr;
gfx::Device* testDevice() { return g_testDevice; }

struct DeviceCase {
  const char* name;
  gfx::Format format;
  gfx::MultisampleType multisample;
  // False for a format the source refuses; the bitmap must then keep its old contents.
  bool captured;
};

class CaptureTest : public testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    gfx::AdapterConfig config = gfx::AdapterConfig::typical();
    // The typical adapter is extended with four-sample multisampling and a 16-bit render target,
    // which the "multisampled" and "sixteen_bit" cases ask for.
    config.multisampleQualities[4] = 1;
    config.formatUsages[gfx::fmt::R5G6B5] |= gfx::usage::RenderTarget;
    factory_ = gfx::createReferenceFactory(config);
    gfx::PresentParameters p;
    p.backBufferWidth = 5;
    p.backBufferHeight = 3;
    p.backBufferFormat = GetParam().format;
    p.backBufferCount = 1;
    p.multiSampleType = GetParam().multisample;
    p.windowed = true;
    p.presentationInterval = gfx::present::IntervalImmediate;
    ASSERT_EQ(factory_->CreateDevice(0, gfx::devtype::Hal, nullptr,
                                     gfx::create::HardwareVertexProcessing, &p, &g_testDevice),
              gfx::kOk);
  }
  void TearDown() override {
    // The registered source is a local of the test body and is gone by now, so the pointer to it
    // must not outlast the test.
    servlib::set_backbuffer_source(nullptr);
    if (g_testDevice) {
      // Release returns the references that remain: zero shows that the capture gave back what it
      // took from the device.
      EXPECT_EQ(g_testDevice->Release(), 0u);
    }
    g_testDevice = nullptr;
    factory_->Release();
  }
  gfx::Factory* factory_ = nullptr;
};

TEST_P(CaptureTest, CopiesThirtyTwoBitTargetsInMemoryOrder) {
  // The four bytes of the colour all differ, so a swapped channel shows. In little-endian memory
  // 0x80FF2010 lies as 10 20 FF 80, that is blue, green, red, alpha.
  ASSERT_EQ(g_testDevice->Clear(0, nullptr, gfx::clear::Target, 0x80FF2010u, 1.0f, 0), gfx::kOk);
  app::gfx_backbuffer_source_c source(testDevice);
  servlib::set_backbuffer_source(&source);

  servlib::bitmap_c picture;
  ASSERT_TRUE(picture.create32(1, 1));
  // A marker in a one-pixel bitmap: if the capture is refused, both the size and this byte must
  // survive.
  picture.row(0)[0] = 0x77;
  servlib::CaptureBackBuffer(picture);
  if (!GetParam().captured) {
    // Left as it was.
    ASSERT_EQ(picture.width(), 1);
    EXPECT_EQ(picture.row(0)[0], 0x77);
    return;
  }
  ASSERT_EQ(picture.width(), 5);
  ASSERT_EQ(picture.height(), 3);
  ASSERT_EQ(picture.bytes_per_pixel(), 4);
  for (int y = 0; y < 3; ++y) {
    const uint8_t* row = picture.row(y);
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(row[x * 4 + 0], 0x10);
      EXPECT_EQ(row[x * 4 + 1], 0x20);
      EXPECT_EQ(row[x * 4 + 2], 0xFF);
      EXPECT_EQ(row[x * 4 + 3], 0x80);
    }
  }
  // The copy surface went back to the device: capturing again works the same way.
  servlib::bitmap_c again;
  servlib::CaptureBackBuffer(again);
  EXPECT_EQ(again.width(), 5);
}

// A frame of screen quads as the 2D path sends them (pre-transformed, corners half a
// pixel up and left, the vertex colour through stage 0): the capture holds their pixels.
TEST_P(CaptureTest, HoldsTheQuadsDrawnInTheFrame) {
  if (!GetParam().captured) return;
  struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
  };
  // Corners go left-top, left-bottom, right-top, right-bottom, the order of a two-triangle strip.
  // Pixel centres lie at whole coordinates, so quad(1, 0, 3, 2) spans 0.5 to 2.5 across and -0.5
  // to 1.5 down, and covers columns 1 and 2 of rows 0 and 1.
  auto quad = [](float l, float t, float r, float b, uint32_t colour) {
    return std::vector<Vertex>{{l - 0.5f, t - 0.5f, 0, 1, colour, 0, 0},
                               {l - 0.5f, b - 0.5f, 0, 1, colour, 0, 1},
                               {r - 0.5f, t - 0.5f, 0, 1, colour, 1, 0},
                               {r - 0.5f, b - 0.5f, 0, 1, colour, 1, 1}};
  };
  gfx::Device* d = g_testDevice;
  ASSERT_EQ(d->Clear(0, nullptr, gfx::clear::Target, 0xFF000000u, 1.0f, 0), gfx::kOk);
  ASSERT_EQ(d->BeginScene(), gfx::kOk);
  // On screen the strip starts counter-clockwise, so culling clockwise faces keeps it.
  d->SetRenderState(gfx::rs::CullMode, gfx::val::CullCw);
  d->SetTextureStageState(0, gfx::tss::ColorOp, gfx::val::TopSelectArg2);
  d->SetTextureStageState(0, gfx::tss::AlphaOp, gfx::val::TopSelectArg2);
  d->SetFVF(gfx::fvf::XYZRHW | gfx::fvf::Diffuse | gfx::fvf::Tex1);
  std::vector<Vertex> first = quad(1, 0, 3, 2, 0xFFFF0000u), second = quad(3, 1, 5, 3, 0xFF00FF00u);
  ASSERT_EQ(d->DrawPrimitiveUP(gfx::prim::TriangleStrip, 2, first.data(), sizeof(Vertex)), gfx::kOk);
  ASSERT_EQ(d->DrawPrimitiveUP(gfx::prim::TriangleStrip, 2, second.data(), sizeof(Vertex)), gfx::kOk);
  ASSERT_EQ(d->EndScene(), gfx::kOk);

  app::gfx_backbuffer_source_c source(testDevice);
  servlib::set_backbuffer_source(&source);
  servlib::bitmap_c picture;
  servlib::CaptureBackBuffer(picture);
  ASSERT_EQ(picture.width(), 5);
  ASSERT_EQ(picture.height(), 3);
  // The first quad gives R in columns 1 and 2 of rows 0 and 1, the second G in columns 3 and 4 of
  // rows 1 and 2; dots are the black clear colour.
  const char* rows[3] = {".RR..", ".RRGG", "...GG"};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint32_t want = rows[y][x] == 'R' ? 0xFFFF0000u : rows[y][x] == 'G' ? 0xFF00FF00u : 0xFF000000u;
      uint32_t got;
      std::memcpy(&got, picture.row(y) + x * 4, 4);
      EXPECT_EQ(got, want) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BackBuffers, CaptureTest,
    testing::Values(DeviceCase{"plain", gfx::fmt::A8R8G8B8, 0, true},
                    DeviceCase{"multisampled", gfx::fmt::A8R8G8B8, 4, true},
                    DeviceCase{"sixteen_bit", gfx::fmt::R5G6B5, 0, false}),
    [](const testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

// No fixture creates a device here, so the getter returns null and acquire fails before it touches
// any surface.
TEST(CaptureWithoutDevice, LeavesTheBitmapEmpty) {
  app::gfx_backbuffer_source_c source(testDevice);
  servlib::set_backbuffer_source(&source);
  servlib::bitmap_c picture;
  servlib::CaptureBackBuffer(picture);
  EXPECT_EQ(picture.width(), 0);
  servlib::set_backbuffer_source(nullptr);
}

}  // namespace
