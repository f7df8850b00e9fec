// A render device created by RenderDevice::create on the reference graphics device, with
// recording wrappers in front of the factory and the device, a platform window for the
// client area, and message boxes captured instead of shown. Tear-down releases the
// device and puts every global of the render core back to its start.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/config/applied_settings.h"
#include "platform/gfx/reference_device.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/tests/recording_gfx.h"

namespace render_test {

class RenderDeviceTest : public ::testing::Test {
 public:
  void SetUp() override {
    InitStateCaches();
    previousBoxHandler_ = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(r);
      return plat::defaultAnswer(r.buttons);
    });
    window = plat::createWindow({u"render", u"render", plat::Rect{0, 0, 64, 48}});
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    destroyDevice();
    plat::destroyWindow(window);
    plat::setMessageBoxHandler(previousBoxHandler_);
    g_renderHooks = RenderHooks{};
    g_renderDevice = RenderDevice{};
    g_renderView = RenderView{};
    alphaToCoverageMode = kAlphaToCoverageNone;
    alphaToCoverageWanted = alphaToCoverageApplied = false;
    appliedSettings() = AppliedSettings{};
    InitStateCaches();
  }

  // Creates the device through the render core. Once it exists, g_device is the
  // recording wrapper and ref the reference device behind it.
  bool createDevice(const AdapterConfig& config, bool windowed = true, uint32_t adapter = 0,
                    uint32_t msType = 0, uint32_t msQuality = 0, int32_t vsyncMode = 0) {
    destroyDevice();
    factory = std::make_unique<RecordingFactory>(createReferenceFactory(config));
    g_d3d = factory.get();
    if (!g_renderDevice.create(window, windowed, adapter, msType, msQuality, vsyncMode)) {
      return false;
    }
    ref = asReference(g_device);
    device = std::make_unique<RecordingDevice>(g_device);
    g_device = device.get();
    return ref != nullptr;
  }

  void destroyDevice() {
    if (device) {
      g_device = device->inner();
      device.reset();
    }
    if (g_device) {
      RenderDevice& d = g_renderDevice;
      if (d.defaultRenderTarget) d.defaultRenderTarget->Release();
      if (d.defaultDepthStencil) d.defaultDepthStencil->Release();
      d.defaultRenderTarget = d.defaultDepthStencil = nullptr;
      if (vertices_) vertices_->Release();
      if (indices_) indices_->Release();
      vertices_ = nullptr;
      indices_ = nullptr;
      EXPECT_EQ(g_device->Release(), 0u);
      g_device = nullptr;
    }
    if (factory) {
      factory->inner()->Release();
      factory.reset();
    }
    g_d3d = nullptr;
    ref = nullptr;
  }

  // One triangle through the draw wrapper, with the states as they are on the device.
  void draw() {
    if (!vertices_) {
      ASSERT_EQ(g_device->CreateVertexBuffer(3 * 12, usage::WriteOnly, 0, pool::Managed,
                                             &vertices_),
                kOk);
    }
    g_device->SetFVF(fvf::XYZ);
    g_device->SetStreamSource(0, vertices_, 0, 12);
    g_device->BeginScene();
    DrawPrimitiveFlushed(prim::TriangleList, 0, 1);
    g_device->EndScene();
  }

  plat::gfx::IndexBuffer* indexBuffer() {
    if (!indices_) {
      EXPECT_EQ(g_device->CreateIndexBuffer(6 * 2, usage::WriteOnly, fmt::Index16, pool::Managed,
                                            &indices_),
                kOk);
    }
    return indices_;
  }

  void flushAll() {
    FlushRenderStates();
    FlushTextureStageStates();
    FlushSamplerStates();
    ApplyAlphaToCoverage();
  }

  uint32_t deviceRenderState(uint32_t state) {
    uint32_t v = 0;
    ref->GetRenderState(state, &v);
    return v;
  }

  std::unique_ptr<RecordingFactory> factory;
  std::unique_ptr<RecordingDevice> device;
  ReferenceDevice* ref = nullptr;
  plat::WindowHandle window = nullptr;
  std::vector<plat::MessageBoxRequest> boxes;

 private:
  plat::MessageBoxHandler previousBoxHandler_;
  plat::gfx::VertexBuffer* vertices_ = nullptr;
  plat::gfx::IndexBuffer* indices_ = nullptr;
};

// The indices of a table's dirty list, head first.
template <class Table>
std::vector<int32_t> listed(const Table& table) {
  std::vector<int32_t> out;
  for (int32_t i = table.dirtyHead; i >= 0 && out.size() <= Table::kEntries;
       i = table.states[i].nextDirty) {
    out.push_back(i);
  }
  return out;
}

}  // namespace render_test
