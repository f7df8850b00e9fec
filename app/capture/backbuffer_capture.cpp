/*
 * Gives the screenshot code a locked, readable copy of render target 0. A capture asks the getter
 * for the device, checks the pixel format, copies the target into a new surface and hands out a
 * pointer into its locked memory. The surface stays owned and locked in copy_ until release, the
 * next acquire or the destructor, so the pointer in out is good only until then.
 */
#include "app/capture/backbuffer_capture.h"

namespace app {

namespace gfx = plat::gfx;

namespace {

bool isFourBytePixel(gfx::Format f) {
  return f == gfx::fmt::A8R8G8B8 || f == gfx::fmt::X8R8G8B8 || f == gfx::fmt::A8B8G8R8 ||
         f == gfx::fmt::X8B8G8R8;
}

}  // namespace

gfx_backbuffer_source_c::~gfx_backbuffer_source_c() { release(); }

bool gfx_backbuffer_source_c::acquire(servlib::captured_surface_s& out) {
  release();
  gfx::Device* device = device_ ? device_() : nullptr;
  if (!device) return false;
  gfx::Surface* back = nullptr;
  if (gfx::failed(device->GetRenderTarget(0, &back)) || !back) return false;
  gfx::SurfaceDesc desc{};
  if (gfx::failed(back->GetDesc(&desc)) || !isFourBytePixel(desc.format)) {
    // The copy below takes four bytes per pixel; other formats are not captured.
    back->Release();
    return false;
  }
  gfx::Surface* copy = nullptr;
  // GetRenderTargetData does not accept a multisampled target, so this branch resolves it with
  // StretchRect first. Each failed copy leaves copy null, and the one check after the branches
  // covers them all.
  if (desc.multiSampleType != 0) {
    if (gfx::succeeded(device->CreateRenderTarget(desc.width, desc.height, desc.format, 0, 0,
                                                  true, &copy))) {
      if (gfx::failed(device->StretchRect(back, nullptr, copy, nullptr, gfx::filter::None))) {
        copy->Release();
        copy = nullptr;
      }
    } else if (gfx::succeeded(device->CreateOffscreenPlainSurface(
                   desc.width, desc.height, desc.format, gfx::pool::SystemMem, &copy))) {
      if (gfx::failed(device->GetFrontBufferData(0, copy))) {
        copy->Release();
        copy = nullptr;
      }
    }
  } else if (gfx::succeeded(device->CreateOffscreenPlainSurface(
                 desc.width, desc.height, desc.format, gfx::pool::SystemMem, &copy))) {
    if (gfx::failed(device->GetRenderTargetData(back, copy))) {
      copy->Release();
      copy = nullptr;
    }
  }
  // GetRenderTarget added a reference, which is given back whether or not the copy worked.
  back->Release();
  if (!copy) return false;
  gfx::LockedRect locked{};
  if (gfx::failed(copy->LockRect(&locked, nullptr, gfx::lock::ReadOnly))) {
    copy->Release();
    return false;
  }
  // Stored only once the lock holds, so release can unlock any non-null copy_ without asking.
  copy_ = copy;
  out.bits = static_cast<const uint8_t*>(locked.bits);
  out.width = static_cast<int>(desc.width);
  out.height = static_cast<int>(desc.height);
  out.pitch = locked.pitch;
  return true;
}

void gfx_backbuffer_source_c::release() {
  if (!copy_) return;
  copy_->UnlockRect();
  copy_->Release();
  copy_ = nullptr;
}

}  // namespace app
