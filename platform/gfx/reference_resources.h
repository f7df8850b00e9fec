// The reference device's resource objects. Internal to the reference device; tests
// reach them only through the interface and ReferenceDevice's inspection calls.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/format.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"

namespace plat::gfx {

namespace shader {
class Program;
}

// Holds and drops on any object, for the device and its resources.
class ObjectAccess {
 public:
  static void hold(Object* o) { o->hold(); }
  static void drop(Object* o) { o->drop(); }
  static uint32_t holds(const Object* o) { return o->holds_; }
  // For objects that exist before anyone references them (levels, implicit surfaces).
  static void startUnreferenced(Object* o) { o->refs_ = 0; }
};

// One level of one face, or the memory of a standalone surface.
struct Image {
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0;  // bytes from one row (of pixels or of 4x4 blocks) to the next
  uint32_t rows = 0;
  Format format = fmt::Unknown;
  std::vector<uint8_t> bytes;
  bool locked = false;
  // Counts changes of the pixels, so that what was derived from them (the texels a
  // draw samples) is made again after a change. Everything that writes pixels calls
  // touched().
  uint64_t version = 0;
  std::vector<uint32_t> texels;  // ARGB texels of formats that are not sampled in place
  uint64_t texelsVersion = ~uint64_t{0};
  // r, g, b, a floats, for shaders, of the formats whose channels have more than 8 bits
  // and are not read in place.
  std::vector<float> floats;
  uint64_t floatsVersion = ~uint64_t{0};
  void touched() { ++version; }

  uint8_t* row(uint32_t r) { return bytes.data() + static_cast<size_t>(r) * pitch; }
  const uint8_t* row(uint32_t r) const { return bytes.data() + static_cast<size_t>(r) * pitch; }
  void allocate(Format f, uint32_t w, uint32_t h, uint32_t alignment);
};

// Registry entry of everything a device creates.
class ResourceBase {
 public:
  // A registered resource is in the device's registry and keeps the device in existence;
  // level and implicit surfaces are not registered (their owner is).
  ResourceBase(ReferenceDevice* device, Pool pool, uint64_t bytes, bool registered);
  virtual ~ResourceBase();
  ResourceBase(const ResourceBase&) = delete;
  ResourceBase& operator=(const ResourceBase&) = delete;

  Pool pool() const { return pool_; }
  ReferenceDevice* device() const { return device_; }
  // The caller still holds a reference (to the object or to one of its level surfaces).
  virtual bool referencedByCaller() const = 0;
  virtual const char* kindName() const = 0;
  // Counts a Release of the object beyond the references the caller had.
  void releasedWithoutReference() { device_->misuse("Release of an object without a reference"); }

 protected:
  // Every resource keeps its device in existence; the most derived destructor calls this
  // as its last step.
  void releaseDevice();

 private:
  ReferenceDevice* device_;
  Pool pool_;
  uint64_t bytes_;
  bool registered_;
};

struct TexStore;

class SurfaceImpl final : public Surface, public ResourceBase {
 public:
  enum class Kind { Standalone, Level, Implicit };

  SurfaceImpl(ReferenceDevice* device, Kind kind, const SurfaceDesc& desc, bool lockable);
  ~SurfaceImpl() override;

  bool referencedByCaller() const override { return refCount() > 0; }
  const char* kindName() const override { return "surface"; }
  ResourceType GetType() const override { return rtype::Surface; }
  Pool GetPool() const override { return desc_.pool; }
  HResult GetDesc(SurfaceDesc* desc) override;
  HResult LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) override;
  HResult UnlockRect() override;

  Image& image() { return *image_; }
  const SurfaceDesc& desc() const { return desc_; }
  Kind kind() const { return kind_; }
  bool lockable() const { return lockable_; }
  // Called after the device wrote pixels: rebuilds the mip levels of an automatic-mip
  // texture whose top level this is.
  void written();

  // Level surfaces.
  Object* container_ = nullptr;
  TexStore* store_ = nullptr;
  uint32_t face_ = 0, level_ = 0;
  Image* image_ = nullptr;

 private:
  void onAlive(bool alive) override;
  void onReleaseWithoutReference() override { releasedWithoutReference(); }

  ReferenceDevice* device_;
  Kind kind_;
  SurfaceDesc desc_;
  bool lockable_;
  Image own_;
};

// Shared by plain and cube textures.
struct TexStore {
  Format format = fmt::Unknown;
  uint32_t usage = 0;
  Pool pool = pool::Default;
  uint32_t faces = 1;
  uint32_t levels = 1;         // levels kept
  uint32_t visibleLevels = 1;  // levels the caller sees (1 with automatic mips)
  bool autoGen = false;
  std::vector<Image> images;  // face * levels + level
  std::vector<std::unique_ptr<SurfaceImpl>> surfaces;

  Image& at(uint32_t face, uint32_t level) { return images[face * levels + level]; }
  bool lockable() const;
  void regenerate(uint32_t face);
  // Whether the levels below the top are filtered from it (regenerate does nothing else).
  bool filtersLevels() const;
  // Rows top up to bottom of one level (not the top), filtered from the level above it:
  // regenerate() does every row of each level in turn.
  void regenerateRows(uint32_t face, uint32_t level, uint32_t top, uint32_t bottom);
  bool callerHoldsLevel() const;
};

// Views into the objects of the reference device for the device's own checks.
TexStore* storeOf(BaseTexture* texture);
std::shared_ptr<const shader::Program> shaderProgram(const VertexShader* shader);
std::shared_ptr<const shader::Program> shaderProgram(const PixelShader* shader);
uint32_t declStreamMask(const VertexDeclaration* decl);
uint32_t declStreamSize(const VertexDeclaration* decl, uint32_t stream);
const std::vector<VertexElement>& declElements(const VertexDeclaration* decl);  // end marker included
const std::vector<uint8_t>& bufferBytes(const VertexBuffer* buffer);
const std::vector<uint8_t>& bufferBytes(const IndexBuffer* buffer);
Format indexFormat(const IndexBuffer* buffer);
Pool bufferPool(const VertexBuffer* buffer);
uint32_t declTypeSize(uint8_t type);
uint32_t fvfVertexSize(uint32_t fvf);
// Vertices a draw of `count` primitives reads; 0 for a type that names no primitive.
uint64_t verticesFor(PrimitiveType type, uint32_t count);

// Locks an image of `owner`: a surface (with the texture it is a level of, if any) or a
// texture (with its store).
HResult lockImage(ReferenceDevice* device, Image& image, uint32_t usageBits, bool lockable,
                  LockedRect* locked, const Rect* rect, uint32_t flags, const Object* owner,
                  const Object* container, const TexStore* store);
HResult unlockImage(ReferenceDevice* device, Image& image);

}  // namespace plat::gfx
