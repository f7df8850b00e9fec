#include "app/capture/backbuffer_capture.h"

#include <gtest/gtest.h>

#include "platform/gfx/reference_device.h"

namespace {

namespace gfx = plat::gfx;

gfx::Device* g_testDevice = nullptr;
gfx::Device* testDevice() { return g_testDevice; }

struct DeviceCase {
  const char* name;
  gfx::Format format;
  gfx::MultisampleType multisample;
  bool captured;
};

class CaptureTest : public testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    gfx::AdapterConfig config = gfx::AdapterConfig::typical();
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
    servlib::set_backbuffer_source(nullptr);
    if (g_testDevice) {
      EXPECT_EQ(g_testDevice->Release(), 0u);
    }
    g_testDevice = nullptr;
    factory_->Release();
  }
  gfx::Factory* factory_ = nullptr;
};

TEST_P(CaptureTest, CopiesThirtyTwoBitTargetsInMemoryOrder) {
  ASSERT_EQ(g_testDevice->Clear(0, nullptr, gfx::clear::Target, 0x80FF2010u, 1.0f, 0), gfx::kOk);
  app::gfx_backbuffer_source_c source(testDevice);
  servlib::set_backbuffer_source(&source);

  servlib::bitmap_c picture;
  ASSERT_TRUE(picture.create32(1, 1));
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

INSTANTIATE_TEST_SUITE_P(
    BackBuffers, CaptureTest,
    testing::Values(DeviceCase{"plain", gfx::fmt::A8R8G8B8, 0, true},
                    DeviceCase{"multisampled", gfx::fmt::A8R8G8B8, 4, true},
                    DeviceCase{"sixteen_bit", gfx::fmt::R5G6B5, 0, false}),
    [](const testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

TEST(CaptureWithoutDevice, LeavesTheBitmapEmpty) {
  app::gfx_backbuffer_source_c source(testDevice);
  servlib::set_backbuffer_source(&source);
  servlib::bitmap_c picture;
  servlib::CaptureBackBuffer(picture);
  EXPECT_EQ(picture.width(), 0);
  servlib::set_backbuffer_source(nullptr);
}

}  // namespace
