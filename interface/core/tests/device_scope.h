// A render device on the reference graphics device, created through the render core on a
// window of the given client size, and released with everything the render core kept of
// it. For the interface's drawing tests and benchmarks.
#pragma once
#include <cstdint>

#include "platform/gfx/reference_device.h"
#include "platform/window.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace ui_test {

class DeviceScope {
 public:
  DeviceScope(int32_t width, int32_t height) {
    InitStateCaches();
    window_ = plat::createWindow({u"ui", u"ui", plat::Rect{0, 0, width, height}});
    if (window_ && g_renderDevice.create(window_, true, 0, 0, 0, 0))
      reference = dynamic_cast<plat::gfx::ReferenceDevice*>(g_device);
  }
  ~DeviceScope() {
    if (g_device) {
      if (g_renderDevice.defaultRenderTarget) g_renderDevice.defaultRenderTarget->Release();
      if (g_renderDevice.defaultDepthStencil) g_renderDevice.defaultDepthStencil->Release();
      g_device->Release();
      g_device = nullptr;
    }
    if (g_d3d) g_d3d->Release();
    g_d3d = nullptr;
    g_renderDevice = RenderDevice{};
    InitStateCaches();
    if (window_) plat::destroyWindow(window_);
  }
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;

  // The device behind g_device; null when it could not be created.
  plat::gfx::ReferenceDevice* reference = nullptr;

 private:
  plat::WindowHandle window_ = nullptr;
};

}  // namespace ui_test
