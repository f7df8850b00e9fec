// A render device made by RenderDevice::create on a platform window, from state caches
// that match a new device, with a small managed vertex buffer bound as stream 0 for XYZ
// draws: what the render core's benchmarks of whole draws run on. The counting wrapper
// a benchmark puts in front of the device goes before this is destroyed.
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"
#include "platform/window.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace render_test {

struct DeviceScene {
  plat::WindowHandle window = nullptr;
  plat::gfx::VertexBuffer* vertices = nullptr;
  plat::gfx::Device* real = nullptr;  // the device itself, behind any wrapper

  explicit DeviceScene(uint32_t vertexCount) {
    using namespace plat::gfx;
    window = plat::createWindow({u"bench", u"bench", plat::Rect{0, 0, 320, 200}});
    // Every run starts from caches that match a new device, not from what the previous
    // run's device was left holding.
    InitStateCaches();
    g_renderDevice.create(window, true, 0, 0, 0, 0);
    real = g_device;
    g_device->CreateVertexBuffer(vertexCount * 12, usage::WriteOnly, 0, pool::Managed, &vertices);
    g_device->SetFVF(fvf::XYZ);
    g_device->SetStreamSource(0, vertices, 0, 12);
  }
  DeviceScene(const DeviceScene&) = delete;
  DeviceScene& operator=(const DeviceScene&) = delete;

  ~DeviceScene() {
    g_device = real;
    vertices->Release();
    g_renderDevice.defaultRenderTarget->Release();
    g_renderDevice.defaultDepthStencil->Release();
    g_renderDevice.defaultRenderTarget = g_renderDevice.defaultDepthStencil = nullptr;
    g_device->Release();
    g_device = nullptr;
    g_d3d->Release();
    g_d3d = nullptr;
    plat::destroyWindow(window);
  }
};

}  // namespace render_test
