/*
 * Creates, fills, binds and releases textures, buffers, render targets and depth surfaces on
 * g_device, which must exist first. Default-pool textures are written through a system-memory
 * copy: lock makes it, then unlock or upload sends it and drops it. Render targets and depth
 * surfaces are made on demand by their bind methods, which share one cache of bound surfaces in
 * g_renderDevice. onLost releases what cannot outlive a reset, and the next create or bind starts
 * afresh.
 */
#include "render/device/resources.h"

#include <cstring>
#include <new>

#include "render/device/render_device.h"

namespace gfx = plat::gfx;

namespace {

template <class T>
void releaseInto(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Locks the new buffer whole, copies and unlocks; on failure releases it.
template <class T>
bool fillCreated(T*& made, uint32_t bytes, const void* data) {
  void* locked = nullptr;
  // made is the caller's pointer by reference, so a failed lock leaves it null and the unfilled
  // buffer is not leaked.
  if (gfx::failed(made->Lock(0, 0, &locked, 0)) || locked == nullptr) {
    releaseInto(made);
    return false;
  }
  std::memcpy(locked, data, bytes);
  made->Unlock();
  return true;
}

}  // namespace

void BindRenderTarget0(gfx::Surface* surface) {
  // The comparison is by address against the last bind made here, so a target set straight on the
  // device would leave the cache stale and a needed bind could be skipped.
  if (g_renderDevice.boundRenderTargets[0] == surface) return;
  g_renderDevice.boundRenderTargets[0] = surface;
  g_device->SetRenderTarget(0, surface);
}

void BindDepthStencilSurface(gfx::Surface* surface) {
  if (g_renderDevice.boundDepthStencil == surface) return;
  g_renderDevice.boundDepthStencil = surface;
  g_device->SetDepthStencilSurface(surface);
}

// ---- Texture -----------------------------------------------------------------------------

Texture::Texture() noexcept = default;

Texture::~Texture() { releaseAll(); }

void Texture::releaseAll() {
  releaseInto(texture);
  releaseInto(staging);
}

bool Texture::create(bool managedPool, int16_t levelCount, uint16_t w, uint16_t h,
                     gfx::Format textureFormat) {
  // Callers empty the object first (ResetTexture); a texture still held is released
  // rather than lost, since a lost default-pool texture would make every reset fail.
  releaseAll();
  // The description is stored before the device is asked, because lock later builds the
  // system-memory copy from these same fields; it must match the texture in size, format and level
  // count for the upload.
  managed = managedPool;
  levels = levelCount;
  width = w;
  height = h;
  format = textureFormat;
  gfx::Texture* made = nullptr;
  if (gfx::failed(g_device->CreateTexture(w, h, static_cast<uint32_t>(levelCount), 0,
                                          textureFormat,
                                          managedPool ? gfx::pool::Managed : gfx::pool::Default,
                                          &made))) {
    return false;
  }
  texture = made;
  return texture != nullptr;
}

bool Texture::lock(int16_t level, gfx::LockedRect* locked) {
  lockedLevel = level;
  gfx::Texture* target = texture;
  // A default-pool texture of usage 0 cannot be locked, so the copy stands in. It is kept from one
  // lock to the next until upload, which lets several levels be filled in turn: lock 0, unlock,
  // lock 1, unlock, then a single upload.
  if (!managed) {
    if (!staging &&
        gfx::failed(g_device->CreateTexture(static_cast<uint32_t>(width),
                                            static_cast<uint32_t>(height),
                                            static_cast<uint32_t>(levels), 0, format,
                                            gfx::pool::SystemMem, &staging))) {
      staging = nullptr;
    }
    target = staging;
  }
  if (!target || gfx::failed(target->LockRect(static_cast<uint32_t>(level), locked, nullptr, 0))) {
    lockedLevel = -1;
    return false;
  }
  return true;
}

void Texture::unlock() {
  gfx::Texture* target = managed ? texture : staging;
  if (target && lockedLevel >= 0) target->UnlockRect(static_cast<uint32_t>(lockedLevel));
  lockedLevel = -1;
  // The level count is read from the copy since levels may be 0 for a full chain. A managed
  // texture has no copy to send; with several levels the copy waits for upload.
  if (staging && staging->GetLevelCount() == 1) upload();
}

void Texture::upload() {
  if (!staging) return;
  if (texture) g_device->UpdateTexture(staging, texture);
  releaseInto(staging);
}

void Texture::onLost() {
  // Managed textures survive the reset; the system-memory copy is not the device's.
  if (!managed) releaseInto(texture);
}

void ResetTexture(Texture& texture) {
  // The object must be exactly a Texture: the destructor is virtual, but only a Texture is built
  // again in its place. The address does not change, so existing references stay usable.
  texture.~Texture();
  new (&texture) Texture();
}

// ---- Buffers -----------------------------------------------------------------------------

VertexBuffer::~VertexBuffer() { releaseInto(buffer); }

// The device refuses to reset while a default-pool resource is alive.
void VertexBuffer::onLost() {
  if (!managed) releaseInto(buffer);
}

bool VertexBuffer::createAndFill(VertexBuffer& target, uint32_t bytes, const void* data) {
  releaseInto(target.buffer);
  target.managed = false;
  gfx::VertexBuffer* made = nullptr;
  if (gfx::failed(g_device->CreateVertexBuffer(bytes, gfx::usage::WriteOnly, 0, gfx::pool::Default,
                                               &made)) ||
      made == nullptr || !fillCreated(made, bytes, data)) {
    return false;
  }
  target.buffer = made;
  return true;
}

IndexBuffer::~IndexBuffer() { releaseInto(buffer); }

bool IndexBuffer::createAndFill(IndexBuffer& target, uint32_t bytes, const void* data) {
  releaseInto(target.buffer);
  target.managed = false;
  gfx::IndexBuffer* made = nullptr;
  if (gfx::failed(g_device->CreateIndexBuffer(bytes, gfx::usage::WriteOnly, gfx::fmt::Index16,
                                              gfx::pool::Default, &made)) ||
      made == nullptr || !fillCreated(made, bytes, data)) {
    return false;
  }
  target.buffer = made;
  return true;
}

void IndexBuffer::onLost() {
  if (!managed) releaseInto(buffer);
}

// ---- Render targets ----------------------------------------------------------------------

namespace {
bool backBufferMultisampled() { return g_renderDevice.presentParameters.multiSampleType != 0; }
}  // namespace

RenderTarget::~RenderTarget() { onLost(); }

void RenderTarget::onLost() {
  releaseInto(texture);
  releaseInto(surface);
  releaseInto(multisampledSurface);
}

bool RenderTarget::create(uint16_t w, uint16_t h, gfx::Format targetFormat, bool autoMips) {
  if (texture && format == targetFormat && width == w && height == h) return false;
  // A bound surface stays alive while the device holds it, so the new one never gets its
  // address and the bound-surface cache sees the change.
  releaseInto(texture);
  releaseInto(surface);
  width = w;
  height = h;
  format = targetFormat;
  const uint32_t usage = gfx::usage::RenderTarget | (autoMips ? gfx::usage::AutoGenMipMap : 0);
  gfx::Texture* made = nullptr;
  // A level count of 0 asks the device for the full chain, whose lower levels it then generates
  // from level 0.
  if (gfx::failed(g_device->CreateTexture(w, h, autoMips ? 0 : 1, usage, targetFormat,
                                          gfx::pool::Default, &made)) ||
      !made) {
    return false;
  }
  texture = made;
  if (gfx::failed(texture->GetSurfaceLevel(0, &surface))) {
    surface = nullptr;
    // The early exit at the top looks at texture alone; keeping it without its surface would block
    // later attempts to create this size.
    releaseInto(texture);
    return false;
  }
  return true;
}

bool RenderTarget::bind(uint16_t w, uint16_t h, gfx::Format targetFormat, bool autoMips) {
  const bool created = create(w, h, targetFormat, autoMips);
  // Binds an existing target as well as a new one. If creation failed, surface is null and the
  // previous target stays bound, so drawing would go there.
  if (surface) BindRenderTarget0(surface);
  return created;
}

bool RenderTarget::createMultisampled(uint16_t w, uint16_t h) {
  if (!backBufferMultisampled()) return create(w, h, gfx::fmt::A8R8G8B8, false);
  if (multisampledSurface && format == gfx::fmt::A8R8G8B8 && width == w && height == h) {
    return false;
  }
  // Released and nulled before the attempt, so after a failure the next call tries again rather
  // than taking the early exit.
  releaseInto(multisampledSurface);
  width = w;
  height = h;
  format = gfx::fmt::A8R8G8B8;
  const gfx::PresentParameters& pp = g_renderDevice.presentParameters;
  gfx::Surface* made = nullptr;
  if (gfx::failed(g_device->CreateRenderTarget(w, h, gfx::fmt::A8R8G8B8, pp.multiSampleType,
                                               pp.multiSampleQuality, false, &made))) {
    return false;
  }
  multisampledSurface = made;
  return made != nullptr;
}

bool RenderTarget::bindMultisampled(uint16_t w, uint16_t h) {
  const bool created = createMultisampled(w, h);
  gfx::Surface* target = backBufferMultisampled() ? multisampledSurface : surface;
  if (target) BindRenderTarget0(target);
  return created;
}

gfx::Texture* RenderTarget::resolve(const gfx::Rect* rect) {
  // With multisampling, drawing went to the separate surface and the plain texture is first needed
  // here; without it, drawing already went into the texture itself.
  if (backBufferMultisampled()) {
    if (!texture) create(width, height, format, false);
    if (multisampledSurface && surface) {
      g_device->StretchRect(multisampledSurface, rect, surface, rect, gfx::filter::None);
    }
  }
  return texture;
}

// ---- Depth-stencil surfaces --------------------------------------------------------------

DepthStencilSurface::~DepthStencilSurface() { releaseInto(surface); }

void DepthStencilSurface::onLost() { releaseInto(surface); }

bool DepthStencilSurface::bind(uint16_t w, uint16_t h) {
  if (surface && format == gfx::fmt::D16 && width == w && height == h) {
    BindDepthStencilSurface(surface);
    return false;
  }
  releaseInto(surface);
  width = w;
  height = h;
  format = gfx::fmt::D16;
  gfx::Surface* made = nullptr;
  if (gfx::failed(g_device->CreateDepthStencilSurface(w, h, gfx::fmt::D16, 0, 0, true, &made))) {
    made = nullptr;
  }
  surface = made;
  BindDepthStencilSurface(surface);
  // True also after a failed creation; surface is then null and no depth buffer is bound.
  return true;
}

// ---- Vertex declarations -----------------------------------------------------------------

void CreateVertexDeclarationFromElements(gfx::VertexElement* elements, gfx::VertexElement* end,
                                         gfx::VertexDeclaration**& slotCursor) {
  *end = gfx::kDeclEnd;
  if (gfx::failed(g_device->CreateVertexDeclaration(elements, slotCursor))) *slotCursor = nullptr;
  // Moves on after a failure too, so later declarations still land in their own slots.
  ++slotCursor;
}
