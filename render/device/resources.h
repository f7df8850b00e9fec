// The device resources of the render core: textures filled through a system-memory
// copy, vertex and index buffers, render targets (plain, with mips, multisampled) and
// depth-stencil surfaces, and the creation of vertex declarations. Every class is a
// DeviceLostNotifier: a device reset makes it drop what lives in the default pool, and
// the owner creates it again the next time it needs it (a null interface means "not
// created"); nothing is re-created in onReset.
//
// Binding a render target at index 0 or a depth-stencil surface goes through the
// device record's caches of the bound surfaces, so an unchanged bind costs nothing.
// Main thread only.
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"
#include "render/device/device_lost.h"

// Binds the surface at render-target index 0 unless it is bound there already. Every
// pass that binds a target (the back buffer again included) goes through this.
void BindRenderTarget0(plat::gfx::Surface* surface);
// The same for the depth-stencil surface; null binds none.
void BindDepthStencilSurface(plat::gfx::Surface* surface);

class Texture : public DeviceLostNotifier {
 public:
  Texture() noexcept;
  ~Texture() override;

  // Creates the texture (usage 0) in the managed or the default pool. Callers empty the
  // object first with ResetTexture; a texture still held is released. False when the
  // device refuses; the object stays empty then.
  bool create(bool managedPool, int16_t levelCount, uint16_t w, uint16_t h,
              plat::gfx::Format textureFormat);
  // Locks one level whole: of the managed texture itself, or of the system-memory copy
  // of a default-pool texture (made on first use). False when that cannot be had.
  bool lock(int16_t level, plat::gfx::LockedRect* locked);
  // Unlocks the locked level; a one-level default-pool texture is uploaded at once and
  // its system-memory copy released.
  void unlock();
  // Uploads every filled level of a default-pool texture of several levels and releases
  // the system-memory copy.
  void upload();

  void onLost() override;
  void onReset() override {}

  plat::gfx::Texture* texture = nullptr;  // the one bound for drawing
  plat::gfx::Texture* staging = nullptr;  // system-memory copy while being filled
  plat::gfx::Format format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int16_t lockedLevel = -1;
  int16_t levels = 0;  // as created; 0 = the full chain
  bool managed = false;

 private:
  void releaseAll();
};

// Empties a Texture in place: destroyed (its textures released, unlinked) and built
// again (linked at the head, fields cleared).
void ResetTexture(Texture& texture);

class VertexBuffer : public DeviceLostNotifier {
 public:
  VertexBuffer() noexcept = default;
  ~VertexBuffer() override;
  void onLost() override;
  void onReset() override {}

  // Creates a write-only default-pool buffer of bytes bytes and copies data into it
  // through one lock of the whole buffer. False, with the buffer left null, when the
  // creation or the lock fails; a buffer still held is released first.
  static bool createAndFill(VertexBuffer& target, uint32_t bytes, const void* data);

  plat::gfx::VertexBuffer* buffer = nullptr;
  bool managed = false;
};

class IndexBuffer : public DeviceLostNotifier {
 public:
  IndexBuffer() noexcept = default;
  ~IndexBuffer() override;
  void onLost() override;
  void onReset() override {}

  // The same for 16-bit indices.
  static bool createAndFill(IndexBuffer& target, uint32_t bytes, const void* data);

  plat::gfx::IndexBuffer* buffer = nullptr;
  bool managed = false;
};

class RenderTarget : public DeviceLostNotifier {
 public:
  RenderTarget() noexcept = default;
  ~RenderTarget() override;

  // Creates the render-target texture (a full automatic mip chain when autoMips, else
  // one level) and takes its level 0. False when a texture of this size and format
  // exists already, or when creation fails; true when it was just created.
  bool create(uint16_t w, uint16_t h, plat::gfx::Format targetFormat, bool autoMips);
  // create, then binds level 0 at index 0. Returns create's result: true means the
  // contents are undefined.
  bool bind(uint16_t w, uint16_t h, plat::gfx::Format targetFormat, bool autoMips);
  // With a multisampled back buffer: an A8R8G8B8 render-target surface of the back
  // buffer's multisampling (true when just created); otherwise create(size, A8R8G8B8,
  // no mips).
  bool createMultisampled(uint16_t w, uint16_t h);
  // createMultisampled, then binds the multisampled surface (multisampled back buffer)
  // or level 0 at index 0.
  bool bindMultisampled(uint16_t w, uint16_t h);
  // With a multisampled back buffer, copies the rectangle of the multisampled surface
  // into level 0 (creating the texture when missing). Returns the texture.
  plat::gfx::Texture* resolve(const plat::gfx::Rect* rect);

  void onLost() override;
  void onReset() override {}

  plat::gfx::Texture* texture = nullptr;
  plat::gfx::Surface* multisampledSurface = nullptr;
  plat::gfx::Surface* surface = nullptr;  // level 0 of texture
  plat::gfx::Format format = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

class DepthStencilSurface : public DeviceLostNotifier {
 public:
  DepthStencilSurface() noexcept = default;
  ~DepthStencilSurface() override;

  // Binds a D16 surface of this size, never multisampled, creating it when missing or
  // of another size (true then). A surface that cannot be created leaves none bound.
  bool bind(uint16_t w, uint16_t h);

  void onLost() override;
  void onReset() override {}

  plat::gfx::Surface* surface = nullptr;
  plat::gfx::Format format = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

// Writes the end marker at end, creates the declaration of elements .. end into the slot
// slotCursor points at and moves slotCursor to the next slot. A failed creation leaves
// the slot null.
void CreateVertexDeclarationFromElements(plat::gfx::VertexElement* elements,
                                         plat::gfx::VertexElement* end,
                                         plat::gfx::VertexDeclaration**& slotCursor);
