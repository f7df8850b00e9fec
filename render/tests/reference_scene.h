// A reference graphics device made directly (no window, no render device record) as the
// process-wide device, with the render core's constant flush installed in the draw
// wrappers and a small managed vertex buffer for draws: what the render core's
// benchmarks draw on.
#pragma once
#include "core/strings/static_object.h"
#include "platform/gfx/reference_device.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/shaders/shader_constants.h"

namespace render_test {

struct ReferenceScene {
  plat::gfx::Factory* factory = nullptr;
  plat::gfx::ReferenceDevice* ref = nullptr;
  plat::gfx::VertexBuffer* triangle = nullptr;  // three XYZ vertices

  // drawLog: whether the device keeps its per-frame draw log (the running client's does
  // not).
  explicit ReferenceScene(bool drawLog = true) {
    using namespace plat::gfx;
    AdapterConfig config = AdapterConfig::typical();
    config.drawLog = drawLog;
    factory = createReferenceFactory(config);
    PresentParameters p;
    p.backBufferWidth = 320;
    p.backBufferHeight = 200;
    p.backBufferFormat = fmt::A8R8G8B8;
    p.windowed = true;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = fmt::D24X8;
    factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p,
                          &g_device);
    g_d3d = factory;
    ref = asReference(g_device);
    g_device->CreateVertexBuffer(3 * 12, usage::WriteOnly, fvf::XYZ, pool::Managed, &triangle);
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
  }
  ~ReferenceScene() {
    StaticObjectBase::resetAll();  // the render core's objects go before the device
    triangle->Release();
    g_device->Release();
    g_device = nullptr;
    factory->Release();
    g_d3d = nullptr;
    g_renderHooks = RenderHooks{};
  }
  // Binds the triangle as stream 0 for DrawPrimitiveFlushed.
  void bindTriangle() {
    g_device->SetFVF(plat::gfx::fvf::XYZ);
    g_device->SetStreamSource(0, triangle, 0, 12);
  }
};

}  // namespace render_test
