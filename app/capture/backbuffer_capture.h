// Capture of the back buffer through the graphics device, for screenshots and the
// bug-report picture. The render core's device is reached through a function, so the
// capture always uses the device of the moment (none before it is created).
#pragma once
#include "core/image/screenshot.h"
#include "platform/gfx/gfx.h"

namespace app {

using device_getter_fn = plat::gfx::Device* (*)();

class gfx_backbuffer_source_c final : public servlib::backbuffer_source_i {
 public:
  explicit gfx_backbuffer_source_c(device_getter_fn device) : device_(device) {}
  ~gfx_backbuffer_source_c() override;

  // Copies render target 0 into a lockable surface and locks it: a multisampled target
  // is resolved into a lockable render target (or, when that cannot be made, the front
  // buffer is read); any other target is read back into system memory. Only 32-bit
  // formats are copied.
  bool acquire(servlib::captured_surface_s& out) override;
  void release() override;

 private:
  device_getter_fn device_;
  plat::gfx::Surface* copy_ = nullptr;
};

}  // namespace app
