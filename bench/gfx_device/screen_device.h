// A reference device for benchmarks, on a windowed back buffer of the size asked.
#pragma once

#include "platform/gfx/gfx.h"

namespace plat::gfx {

// A windowed device with a 32-bit back buffer of that size and a depth surface.
inline Device* createDevice(Factory* factory, uint32_t width, uint32_t height, Format depthFormat) {
  PresentParameters p;
  p.backBufferWidth = width;
  p.backBufferHeight = height;
  p.backBufferFormat = fmt::A8R8G8B8;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = depthFormat;
  Device* device = nullptr;
  factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p, &device);
  return device;
}

}  // namespace plat::gfx
