// Device loss and reset, resource pools across a reset, reference counting, and the
// adapter the factory describes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gfx/tests/device_fixture.h"
#include "platform/window.h"

namespace plat::gfx::testing {
namespace {

using LifecycleTest = DeviceTest;

// Follows devices and resources through loss, reset and release, and factories through description
// and device creation. Loss is driven by hand with loseDevice and regainDevice: a device goes from
// working to lost, then to not reset, and a successful Reset brings it back. The caller must give
// up default-pool objects before that, while managed ones live through it. Along the way
// misuseCount separates wrong calls from plain device loss. The factory tests need no fixture:
// they build factories from an edited AdapterConfig and release them themselves.
TEST_F(LifecycleTest, LostThenNotResetUntilResetSucceeds) {
  EXPECT_EQ(device->TestCooperativeLevel(), kOk);
  ref->loseDevice();
  EXPECT_EQ(device->TestCooperativeLevel(), kDeviceLost);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr), kDeviceLost);
  PresentParameters p = params;
  EXPECT_EQ(device->Reset(&p), kDeviceLost);  // not possible while the device is lost

  ref->regainDevice();
  EXPECT_EQ(device->TestCooperativeLevel(), kDeviceNotReset);
  // Present keeps answering kDeviceLost even when a reset is due; TestCooperativeLevel is what
  // tells the two apart.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr), kDeviceLost);
  EXPECT_EQ(device->Reset(&p), kOk);
  EXPECT_EQ(device->TestCooperativeLevel(), kOk);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr), kOk);
  // Losing the device is no fault of the caller, so the refusals above do not count.
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(LifecycleTest, DefaultPoolRefusedAtResetManagedContentsKept) {
  Texture* managed = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &managed), kOk);
  LockedRect lr;
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), kOk);
  // The pitch is bytes per row, so four rows cover the whole 4 by 4 level.
  std::memset(lr.bits, 0x5A, static_cast<size_t>(lr.pitch) * 4);
  ASSERT_EQ(managed->UnlockRect(0), kOk);

  Texture* target = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default,
                                  &target),
            kOk);
  VertexBuffer* dynamicVb = positions(4, usage::Dynamic | usage::WriteOnly, pool::Default);
  Surface* level = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &level), kOk);
  // The device's own bindings do not block a reset: target stays bound here, and Reset succeeds
  // once the caller's references are gone.
  ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
  ASSERT_EQ(device->SetTexture(0, managed), kOk);

  ref->loseDevice();
  ref->regainDevice();
  PresentParameters p = params;
  p.backBufferWidth = 32;
  // Each default-pool object the caller still holds makes the reset fail.
  EXPECT_EQ(device->Reset(&p), kInvalidCall);
  EXPECT_EQ(device->TestCooperativeLevel(), kDeviceNotReset);
  target->Release();
  EXPECT_EQ(device->Reset(&p), kInvalidCall);  // its level surface is still referenced
  level->Release();
  EXPECT_EQ(device->Reset(&p), kInvalidCall);  // the dynamic buffer
  dynamicVb->Release();
  // One for each refused Reset; cleared next so that the check at the end covers only what
  // follows.
  EXPECT_EQ(ref->misuseCount(), 3u);
  ref->clearMisuse();

  ASSERT_EQ(device->Reset(&p), kOk);
  EXPECT_EQ(device->TestCooperativeLevel(), kOk);
  // The bound target went away with the reset; the back buffer of the new size is bound.
  Surface* rt = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &rt), kOk);
  SurfaceDesc d;
  rt->GetDesc(&d);
  // The new width from p, where the fixture made 16; the 8 by 8 target would give 8.
  EXPECT_EQ(d.width, 32u);
  rt->Release();
  BaseTexture* bound = nullptr;
  ASSERT_EQ(device->GetTexture(0, &bound), kOk);
  EXPECT_EQ(bound, nullptr);  // a reset unbinds everything

  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, lock::ReadOnly), kOk);
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[0], 0x5A);
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[15], 0x5A);
  managed->UnlockRect(0);
  managed->Release();
  EXPECT_EQ(ref->liveResourceCount(), 0u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// GetRenderTarget hands out a counted reference to the back buffer. Reset is refused, and counted
// as misuse, until that reference is returned.
TEST_F(LifecycleTest, HeldBackBufferBlocksReset) {
  Surface* bb = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &bb), kOk);
  PresentParameters p = params;
  EXPECT_EQ(device->Reset(&p), kInvalidCall);
  bb->Release();
  EXPECT_EQ(device->Reset(&p), kOk);
  EXPECT_EQ(ref->misuseCount(), 1u);
}

// Reset also works on a device that was never lost, and puts changed states and constants back to
// their start.
TEST_F(LifecycleTest, ResetRestoresDefaultStatesAndZeroesConstants) {
  ASSERT_EQ(device->SetRenderState(rs::CullMode, val::CullNone), kOk);
  const float c[4] = {1, 2, 3, 4};
  ASSERT_EQ(device->SetVertexShaderConstantF(10, c, 1), kOk);
  PresentParameters p = params;
  ASSERT_EQ(device->Reset(&p), kOk);
  uint32_t v = 0;
  device->GetRenderState(rs::CullMode, &v);
  EXPECT_EQ(v, val::CullCcw);
  // Nonzero filler, so a getter that wrote nothing would be noticed.
  float back[4] = {9, 9, 9, 9};
  device->GetVertexShaderConstantF(10, back, 1);
  EXPECT_EQ(back[0], 0.0f);
  EXPECT_EQ(back[3], 0.0f);
}

TEST_F(LifecycleTest, ObjectsOutliveReleasesWhileBoundOrReferenced) {
  Texture* tex = nullptr;
  // Zero levels asks for the full chain: 4, 2 and 1 pixels wide, three levels.
  ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, fmt::A8R8G8B8, pool::Managed, &tex), kOk);
  EXPECT_EQ(tex->GetLevelCount(), 3u);
  ASSERT_EQ(device->SetTexture(2, tex), kOk);
  // Release returns the references of the caller, not those of the device, so 0 does not mean that
  // the object is gone.
  EXPECT_EQ(tex->Release(), 0u);
  EXPECT_EQ(ref->liveResourceCount(), 1u);  // still bound
  ASSERT_EQ(device->SetTexture(2, nullptr), kOk);
  EXPECT_EQ(ref->liveResourceCount(), 0u);

  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &tex), kOk);
  Surface* level = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &level), kOk);
  // The surface shares the life of its texture; both go when level is released.
  tex->Release();
  LockedRect lr;
  EXPECT_EQ(level->LockRect(&lr, nullptr, 0), kOk);  // the level keeps its texture
  EXPECT_EQ(level->UnlockRect(), kOk);
  level->Release();
  EXPECT_EQ(ref->liveResourceCount(), 0u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// Releasing more references than were taken hides no fault here: the object lives on
// only because the device holds it, so the extra Release is counted as misuse.
TEST_F(LifecycleTest, ReleaseBeyondTheReferencesIsMisuse) {
  Texture* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &tex), kOk);
  ASSERT_EQ(device->SetTexture(0, tex), kOk);
  EXPECT_EQ(tex->Release(), 0u);
  EXPECT_EQ(ref->misuseCount(), 0u);
  EXPECT_EQ(tex->Release(), 0u);  // bound, so still there
  EXPECT_EQ(ref->misuseCount(), 1u);

  Surface* bb = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, kBackBufferMono, &bb), kOk);
  EXPECT_EQ(bb->Release(), 0u);
  EXPECT_EQ(bb->Release(), 0u);  // the device keeps its back buffer
  EXPECT_EQ(ref->misuseCount(), 2u);

  ASSERT_EQ(device->SetTexture(0, nullptr), kOk);
  EXPECT_EQ(ref->liveResourceCount(), 0u);
  ref->clearMisuse();
}

// A live resource holds its device. The texture is still bound when the device is released, and
// that binding must not keep the pair alive after the last Release.
TEST_F(LifecycleTest, DeviceLastsUntilItsObjectsAreReleased) {
  Texture* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::L8, pool::Managed, &tex), kOk);
  ASSERT_EQ(device->SetTexture(0, tex), kOk);
  EXPECT_EQ(device->Release(), 0u);
  // Stops the fixture from releasing the device again.
  device = nullptr;
  LockedRect lr;
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), kOk);
  EXPECT_EQ(tex->UnlockRect(0), kOk);
  EXPECT_EQ(tex->Release(), 0u);  // the device goes with it (the sanitizer checks)
}

TEST_F(LifecycleTest, TextureMemoryFollowsDefaultPoolUse) {
  uint32_t before = device->GetAvailableTextureMem();
  EXPECT_EQ(before % (1u << 20), 0u);
  Texture* big = nullptr;
  ASSERT_EQ(device->CreateTexture(1024, 1024, 1, usage::RenderTarget, fmt::A8R8G8B8,
                                  pool::Default, &big),
            kOk);
  // 1024 * 1024 * 4 bytes = 4 MiB, given back in full on release.
  EXPECT_EQ(device->GetAvailableTextureMem(), before - (4u << 20));
  big->Release();
  EXPECT_EQ(device->GetAvailableTextureMem(), before);
}

TEST(GfxFactory, DescribesTheConfiguredAdapter) {
  AdapterConfig config = AdapterConfig::typical();
  config.adapterCount = 2;
  config.identifier.vendorId = 0x10DE;
  config.caps.pixelShaderVersion = pixelShaderVersion(2, 0);
  config.caps.ps20Caps.numInstructionSlots = 96;
  // Pairs of sample type and number of quality levels: type 4 has five, type 8 has four, type 2 is
  // left out.
  config.multisampleQualities = {{4, 5}, {8, 4}};
  // An entry with no usage bits makes the format available for plain use; INTZ, checked below,
  // gets no such entry here and is not available.
  config.formatUsages[makeFourCC('A', 'T', 'O', 'C')] = 0;
  config.videoMemoryBytes = 128u << 20;
  Factory* f = createReferenceFactory(config);

  EXPECT_EQ(f->GetAdapterCount(), 2u);
  AdapterIdentifier id;
  ASSERT_EQ(f->GetAdapterIdentifier(1, 0, &id), kOk);
  EXPECT_EQ(id.vendorId, 0x10DEu);
  Caps caps;
  ASSERT_EQ(f->GetDeviceCaps(0, devtype::Hal, &caps), kOk);
  EXPECT_EQ(shaderVersionMajor(caps.pixelShaderVersion), 2u);
  EXPECT_EQ(caps.ps20Caps.numInstructionSlots, 96);
  EXPECT_TRUE(caps.devCaps & devcaps::HwTransformAndLight);
  DisplayMode mode;
  EXPECT_EQ(f->GetAdapterDisplayMode(2, &mode), kInvalidCall);

  // Starts at 99 to show that the call writes it, even on failure, when it becomes 0.
  uint32_t levels = 99;
  EXPECT_EQ(f->CheckDeviceMultiSampleType(0, devtype::Hal, fmt::A8R8G8B8, true, 4, &levels), kOk);
  EXPECT_EQ(levels, 5u);
  EXPECT_EQ(f->CheckDeviceMultiSampleType(0, devtype::Hal, fmt::A8R8G8B8, true, 2, &levels),
            kNotAvailable);
  EXPECT_EQ(levels, 0u);
  EXPECT_EQ(f->CheckDeviceMultiSampleType(0, devtype::Hal, fmt::A8R8G8B8, true, 0, &levels), kOk);
  // Type 0, no multisampling, counts as one quality level though it is not in the list above.
  EXPECT_EQ(levels, 1u);

  struct FormatCase {
    uint32_t usageBits;
    ResourceType type;
    Format format;
    HResult expected;
  };
  // Usage bits are judged together: R32F can be a render target, but not with filtering as well.
  const FormatCase formats[] = {
      {0, rtype::Surface, makeFourCC('A', 'T', 'O', 'C'), kOk},
      {0, rtype::Surface, makeFourCC('I', 'N', 'T', 'Z'), kNotAvailable},
      {usage::RenderTarget | usage::QueryFilter, rtype::Texture, fmt::R32F, kNotAvailable},
      {usage::RenderTarget, rtype::Texture, fmt::R32F, kOk},
      {usage::RenderTarget | usage::QueryFilter, rtype::Texture, fmt::G16R16, kOk},
      {usage::RenderTarget | usage::QueryFilter | usage::AutoGenMipMap, rtype::Texture,
       fmt::A16B16G16R16F, kOk},
      {usage::RenderTarget | usage::QueryFilter | usage::AutoGenMipMap, rtype::Texture,
       fmt::G16R16F, kNotAvailable},
      {0, rtype::Texture, fmt::DXT5, kOk},
      {usage::RenderTarget, rtype::Texture, fmt::DXT1, kNotAvailable},
      {usage::DepthStencil, rtype::Surface, fmt::D24X8, kOk},
  };
  for (const FormatCase& c : formats) {
    EXPECT_EQ(f->CheckDeviceFormat(0, devtype::Hal, fmt::X8R8G8B8, c.usageBits, c.type, c.format),
              c.expected)
        << c.format << " usage " << c.usageBits;
  }

  uint32_t total = 0;
  ASSERT_EQ(f->GetAvailableVidMem(&total, nullptr), kOk);
  EXPECT_EQ(total, 128u << 20);
  f->Release();

  config.videoMemoryQueryAvailable = false;
  f = createReferenceFactory(config);
  EXPECT_EQ(f->GetAvailableVidMem(&total, nullptr), kNotAvailable);
  f->Release();
}

TEST(GfxFactory, ProcessFactoryUsesTheConfiguredAdapter) {
  AdapterConfig config = AdapterConfig::typical();
  config.identifier.vendorId = 0x1002;
  // Sets the adapter that createFactory uses from here on; the last line of the test puts the
  // typical one back for tests that follow.
  setReferenceAdapter(config);
  Factory* f = createFactory(kSdkVersion);
  ASSERT_NE(f, nullptr);
  AdapterIdentifier id;
  ASSERT_EQ(f->GetAdapterIdentifier(0, 0, &id), kOk);
  EXPECT_EQ(id.vendorId, 0x1002u);
  f->Release();
  setReferenceAdapter(AdapterConfig::typical());
}

TEST(GfxFactory, CreateDeviceCompletesAndChecksParameters) {
  AdapterConfig config = AdapterConfig::typical();
  config.caps.devCaps = 0;  // no hardware transform
  Factory* f = createReferenceFactory(config);
  WindowCreateParams wp;
  // 740 - 100 = 640 by 410 - 50 = 360, the size the back buffer takes when none is given.
  wp.rect = Rect{100, 50, 740, 410};
  WindowHandle window = createWindow(wp);
  ASSERT_NE(window, nullptr);
  PresentParameters p;
  p.windowed = true;
  p.backBufferFormat = fmt::A8R8G8B8;
  Device* d = nullptr;
  // devCaps is empty, so hardware vertex processing is refused and the software form passes.
  EXPECT_EQ(f->CreateDevice(0, devtype::Hal, window, create::HardwareVertexProcessing, &p, &d),
            kInvalidCall);
  ASSERT_EQ(f->CreateDevice(0, devtype::Hal, window, create::SoftwareVertexProcessing, &p, &d),
            kOk);
  EXPECT_EQ(p.backBufferWidth, 640u);
  EXPECT_EQ(p.backBufferHeight, 360u);
  EXPECT_EQ(p.backBufferCount, 1u);
  EXPECT_EQ(p.deviceWindow, window);
  Surface* depth = nullptr;
  EXPECT_EQ(d->GetDepthStencilSurface(&depth), kNotFound);  // no automatic depth buffer
  d->Release();

  // Copied from the completed p, so the multisample fields alone can be wrong.
  PresentParameters bad = p;
  bad.multiSampleType = 2;
  bad.multiSampleQuality = 1;  // type 2 has one quality level
  EXPECT_EQ(f->CreateDevice(0, devtype::Hal, window, create::SoftwareVertexProcessing, &bad, &d),
            kInvalidCall);
  f->Release();
  destroyWindow(window);
  // An SDK version of 31 yields null instead of a factory, so callers have to test the pointer
  // before use.
  EXPECT_EQ(createFactory(31), nullptr);
}

}  // namespace
}  // namespace plat::gfx::testing
