// A reference device on a small windowed back buffer, for the device's own tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"

namespace plat::gfx::testing {

// Gives each test a fresh factory and device through SetUp and takes both away in TearDown. Misuse
// and the frame log are read through ref, a second pointer to the same device that is not released
// separately. A test can call create again for another configuration. The two code arrays differ
// in their first word, which lets a test offer one kind where the other is expected.
inline constexpr uint32_t kVsCode[] = {0xFFFE0200u, 0x0000FFFFu};
inline constexpr uint32_t kPsCode[] = {0xFFFF0200u, 0x0000FFFFu};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { create(AdapterConfig::typical()); }
  void TearDown() override { destroy(); }

  void create(const AdapterConfig& config, uint32_t width = 16, uint32_t height = 8) {
    // Lets create replace an existing device, as SetUp has already made one.
    destroy();
    factory = createReferenceFactory(config);
    params = PresentParameters{};
    params.backBufferWidth = width;
    params.backBufferHeight = height;
    params.backBufferFormat = fmt::A8R8G8B8;
    params.backBufferCount = 1;
    params.windowed = true;
    params.enableAutoDepthStencil = true;
    params.autoDepthStencilFormat = fmt::D24X8;
    params.presentationInterval = present::IntervalImmediate;
    Device* d = nullptr;
    ASSERT_EQ(factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing,
                                    &params, &d),
              kOk);
    device = d;
    ref = asReference(d);
    ASSERT_NE(ref, nullptr);
  }

  void destroy() {
    if (device) {
      // Zero means that no caller reference to the device is left over.
      EXPECT_EQ(device->Release(), 0u);
    }
    if (factory) factory->Release();
    // Cleared so that a second destroy finds nothing to release; a test that gave up its device
    // does the same.
    device = nullptr;
    ref = nullptr;
    factory = nullptr;
  }

  Surface* backBuffer() {
    Surface* s = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, kBackBufferMono, &s), kOk);
    // The result is borrowed; a further Release by the caller would count as misuse.
    s->Release();  // the device keeps it
    return s;
  }

  // A vertex buffer of `count` float3 positions, and the declaration for it.
  VertexBuffer* positions(uint32_t count, uint32_t usageBits = usage::WriteOnly,
                          Pool pl = pool::Managed) {
    VertexBuffer* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(count * 12, usageBits, 0, pl, &vb), kOk);
    return vb;
  }
  VertexDeclaration* positionDecl() {
    const VertexElement elements[] = {{0, 0, decltype_::Float3, 0, declusage::Position, 0},
                                      kDeclEnd};
    VertexDeclaration* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(elements, &decl), kOk);
    return decl;
  }

  Factory* factory = nullptr;
  Device* device = nullptr;
  ReferenceDevice* ref = nullptr;
  PresentParameters params;
};

}  // namespace plat::gfx::testing
