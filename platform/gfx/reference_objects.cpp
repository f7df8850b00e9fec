// Textures, buffers, declarations and shaders of the reference device, and their
// creation calls.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/gfx/reference_resources.h"
#include "platform/gfx/shader/shader.h"

namespace plat::gfx {
namespace {

// Counts the levels from the full size down to 1x1. Each side is halved, rounded down and held at
// 1, so 8x2 gives 8x2, 4x1, 2x1 and 1x1, which is 4 levels.
uint32_t fullChain(uint32_t width, uint32_t height) {
  uint32_t n = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++n;
  }
  return n;
}

// Sums the rows of each level without the pitch alignment that buildStore passes to allocate. With
// 4 bytes per pixel and one stored row per pixel row, a 4x4 texture of 3 levels takes 64 + 16 + 4
// = 84 bytes, or 504 for six faces. The sum is 64-bit so that large textures do not wrap.
uint64_t storeBytes(Format format, uint32_t width, uint32_t height, uint32_t levels,
                    uint32_t faces) {
  uint64_t total = 0;
  for (uint32_t l = 0; l < levels; ++l) {
    total += static_cast<uint64_t>(rowBytes(format, width)) * rowCount(format, height);
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
  }
  return total * faces;
}

// The format and level count of s must be set before this call. The surfaces stay empty slots that
// levelSurface fills on demand. Running out of memory surfaces as std::bad_alloc, which
// createTextureStore turns into a result code.
void buildStore(TexStore& s, const AdapterConfig& config, uint32_t width, uint32_t height,
                uint32_t faces) {
  s.faces = faces;
  s.images.resize(static_cast<size_t>(faces) * s.levels);
  s.surfaces.resize(s.images.size());
  for (uint32_t f = 0; f < faces; ++f) {
    uint32_t w = width, h = height;
    for (uint32_t l = 0; l < s.levels; ++l) {
      s.at(f, l).allocate(s.format, w, h, config.pitchAlignment);
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
  }
}

// The size comes from the image, so each level reports its own width and height, while format,
// usage and pool are shared by the whole store. Levels are never multisampled, hence the two
// zeros.
SurfaceDesc levelDesc(const TexStore& s, const Image& im) {
  return SurfaceDesc{s.format, rtype::Surface, s.usage, s.pool, 0, 0, im.width, im.height};
}

// Creates the surface of a level on first request and returns the same object afterwards. The
// surface keeps raw pointers to the container, the store and the image, so s must already sit at
// its final address inside the texture, and its images must not be resized from then on. Face and
// level must have been range-checked by the caller.
SurfaceImpl* levelSurface(ReferenceDevice* device, Object* container, TexStore& s,
                          uint32_t face, uint32_t level) {
  // Slots run face by face: with 4 levels, level 1 of face 2 is slot 2 * 4 + 1 = 9.
  auto& slot = s.surfaces[face * s.levels + level];
  if (!slot) {
    Image& im = s.at(face, level);
    slot = std::make_unique<SurfaceImpl>(device, SurfaceImpl::Kind::Level, levelDesc(s, im),
                                         s.lockable());
    // The slot owns the surface, not a caller. The reference handed to a caller is added
    // separately, in surfaceAt.
    ObjectAccess::startUnreferenced(slot.get());
    slot->container_ = container;
    slot->store_ = &s;
    slot->face_ = face;
    slot->level_ = level;
    slot->image_ = &im;
  }
  return slot.get();
}

// Shared body of the 2D and cube textures. Both keep their images in one TexStore indexed by face
// and level, and the derived classes only translate their interface's arguments into a face
// number. Ranges are checked against the visible levels, not the stored ones.
template <typename Iface>
class TextureCommon : public Iface, public ResourceBase {
 public:
  // The base is initialised before the members, so store.pool is read before the store is moved
  // into store_. No level surface exists yet at this point, so the move leaves no pointer to the
  // old store behind.
  TextureCommon(ReferenceDevice* device, TexStore&& store, uint64_t bytes)
      : ResourceBase(device, store.pool, bytes, true), store_(std::move(store)), device_(device) {}
  ~TextureCommon() override {
    // The level surfaces point at the device, at this texture and at images in store_, so they are
    // destroyed first, before the device is let go and before store_ itself goes away.
    store_.surfaces.clear();
    releaseDevice();
  }

  ResourceType GetType() const override {
    return std::is_same_v<Iface, CubeTexture> ? rtype::CubeTexture : rtype::Texture;
  }
  Pool GetPool() const override { return store_.pool; }
  // With automatic mip levels this is 1, although the store holds the whole chain.
  uint32_t GetLevelCount() override { return store_.visibleLevels; }
  void GenerateMipSubLevels() override {
    // autoGen is also false when automatic levels were asked for but the format cannot have them,
    // so the call does nothing for such a texture.
    if (!store_.autoGen) return;
    // Draws still waiting are carried out first, so that they do not meet levels rewritten by the
    // regeneration below, and level 0 holds their results before it is read.
    device_->flushDraws();
    for (uint32_t f = 0; f < store_.faces; ++f) store_.regenerate(f);
  }
  HResult GetLevelDesc(uint32_t level, SurfaceDesc* desc) override {
    // Level sizes are the same on all faces, so face 0 answers for a cube texture too.
    if (!desc || level >= store_.visibleLevels) return device_->misuse("GetLevelDesc out of range");
    *desc = levelDesc(store_, store_.at(0, level));
    return kOk;
  }
  // A caller may have released the texture and still hold one of its level surfaces, so the
  // texture's own count is not enough to tell.
  bool referencedByCaller() const override { return this->refCount() > 0 || store_.callerHoldsLevel(); }
  const char* kindName() const override {
    return std::is_same_v<Iface, CubeTexture> ? "cube texture" : "texture";
  }

  TexStore& store() { return store_; }

 protected:
  // The object deletes itself here, so it must be created with new and never owned by a smart
  // pointer or placed on the stack.
  void onAlive(bool alive) override {
    if (!alive) delete this;
  }
  void onReleaseWithoutReference() override { releasedWithoutReference(); }
  // On success the caller receives a reference of its own and must release it. On failure the
  // output is left untouched.
  HResult surfaceAt(uint32_t face, uint32_t level, Surface** out) {
    if (!out) return device_->misuse("surface query without an output");
    if (face >= store_.faces || level >= store_.visibleLevels) {
      return device_->misuse("surface level out of range");
    }
    SurfaceImpl* s = levelSurface(device_, this, store_, face, level);
    s->AddRef();
    *out = s;
    return kOk;
  }
  HResult lockAt(uint32_t face, uint32_t level, LockedRect* locked, const Rect* rect,
                 uint32_t flags) {
    if (face >= store_.faces || level >= store_.visibleLevels) {
      return device_->misuse("lock of a level out of range");
    }
    // The store goes along with the image, and this texture is named as the owner of the lock. The
    // rectangle, the flags and the output pointer are passed on without a check here.
    return lockImage(device_, store_.at(face, level), store_.usage, store_.lockable(), locked,
                     rect, flags, this, nullptr, &store_);
  }
  HResult unlockAt(uint32_t face, uint32_t level) {
    if (face >= store_.faces || level >= store_.visibleLevels) {
      return device_->misuse("unlock of a level out of range");
    }
    HResult r = unlockImage(device_, store_.at(face, level));
    // The lower levels derive from level 0, so they are rebuilt once its new contents are
    // complete. Only the face that was unlocked is rebuilt; the others have not changed. A failed
    // unlock changes nothing.
    if (succeeded(r) && level == 0 && store_.autoGen) store_.regenerate(face);
    return r;
  }

  TexStore store_;
  ReferenceDevice* device_;
};

// A plain texture is a store with a single face, so face 0 is passed throughout.
class TextureImpl final : public TextureCommon<Texture> {
 public:
  using TextureCommon::TextureCommon;
  HResult GetSurfaceLevel(uint32_t level, Surface** surface) override {
    return surfaceAt(0, level, surface);
  }
  HResult LockRect(uint32_t level, LockedRect* locked, const Rect* rect, uint32_t flags) override {
    return lockAt(0, level, locked, rect, flags);
  }
  HResult UnlockRect(uint32_t level) override { return unlockAt(0, level); }
};

// The face is cast to an unsigned number and checked in TextureCommon. A negative value becomes a
// very large one and fails the same comparison as a face of 6 or more.
class CubeTextureImpl final : public TextureCommon<CubeTexture> {
 public:
  using TextureCommon::TextureCommon;
  HResult GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) override {
    return surfaceAt(static_cast<uint32_t>(face), level, surface);
  }
  HResult LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect,
                   uint32_t flags) override {
    return lockAt(static_cast<uint32_t>(face), level, locked, rect, flags);
  }
  HResult UnlockRect(CubeFace face, uint32_t level) override {
    return unlockAt(static_cast<uint32_t>(face), level);
  }
};

// Byte pattern written over discarded buffer contents, so that code relying on what a
// DISCARD lock threw away reads garbage here as it would on hardware.
constexpr uint8_t kDiscardFill = 0xCD;

// Vertex and index buffers differ only in their interface and description. The contents start as
// zeros in a vector that is never resized, so the pointers given out by Lock and the references
// from bufferBytes stay valid as long as the buffer lives.
template <typename Iface>
class BufferImpl final : public Iface, public ResourceBase {
 public:
  BufferImpl(ReferenceDevice* device, const BufferDesc& desc)
      : ResourceBase(device, desc.pool, desc.size, true),
        device_(device),
        desc_(desc),
        data_(desc.size, 0) {}
  ~BufferImpl() override { releaseDevice(); }

  ResourceType GetType() const override { return desc_.type; }
  Pool GetPool() const override { return desc_.pool; }
  bool referencedByCaller() const override { return this->refCount() > 0; }
  const char* kindName() const override {
    return desc_.type == rtype::VertexBuffer ? "vertex buffer" : "index buffer";
  }

  // Gives a pointer straight into the contents, so writes take effect at once and Unlock has
  // nothing to copy back. One lock at a time is allowed. A refused lock changes neither the
  // contents nor the output.
  HResult Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
    if (!data) return device_->misuse("buffer lock without an output");
    if (locked_) return device_->misuse("locking a locked buffer");
    if ((flags & (lock::Discard | lock::NoOverwrite)) && !(desc_.usage & usage::Dynamic)) {
      return device_->misuse("DISCARD or NOOVERWRITE lock of a buffer that is not dynamic");
    }
    if ((flags & lock::Discard) && (flags & lock::NoOverwrite)) {
      return device_->misuse("DISCARD and NOOVERWRITE in one lock");
    }
    // Offset 0 with size 0 means the whole buffer. A size of 0 at another offset is kept as it is
    // and accepted while the offset lies inside the buffer.
    if (size == 0 && offset == 0) size = desc_.size;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass as a small range.
    if (static_cast<uint64_t>(offset) + size > desc_.size || (size == 0 && offset >= desc_.size)) {
      return device_->misuse("buffer lock outside the buffer");
    }
    // Discarding covers the whole buffer, not just the locked range: a lock of 16 bytes in a
    // buffer of 1024 overwrites all 1024. This comes after the checks so that a refused lock
    // destroys nothing.
    if (flags & lock::Discard) std::fill(data_.begin(), data_.end(), kDiscardFill);
    locked_ = true;
    *data = data_.data() + offset;
    return kOk;
  }
  HResult Unlock() override {
    if (!locked_) return device_->misuse("unlocking a buffer that is not locked");
    locked_ = false;
    return kOk;
  }
  HResult GetDesc(BufferDesc* desc) override {
    if (!desc) return device_->misuse("GetDesc without an output");
    *desc = desc_;
    return kOk;
  }

  const BufferDesc& desc() const { return desc_; }
  const std::vector<uint8_t>& bytes() const { return data_; }
  bool locked() const { return locked_; }

 private:
  void onAlive(bool alive) override {
    if (!alive) delete this;
  }
  void onReleaseWithoutReference() override { releasedWithoutReference(); }

  ReferenceDevice* device_;
  BufferDesc desc_;
  std::vector<uint8_t> data_;
  bool locked_ = false;
};

}  // namespace

// ---- Declarations and shaders ---------------------------------------------------------

uint32_t declTypeSize(uint8_t type) {
  // Bytes taken by an element, indexed by its type code. The table has 17 entries, so code 16
  // gives 8 and code 17 or above gives 0.
  static constexpr uint8_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

// Adds up the parts named by the flags. A position of type XYZ with a normal, a diffuse colour and
// one texture coordinate set of size code 0 makes 12 + 12 + 4 + 8 = 36 bytes. Position bits that
// match no case add nothing.
uint32_t fvfVertexSize(uint32_t fvf) {
  uint32_t size = 0;
  switch (fvf & fvf::PositionMask) {
    case fvf::XYZ: size = 12; break;
    case fvf::XYZRHW:
    case fvf::XYZW: size = 16; break;
    case fvf::XYZB1: size = 16; break;
    case fvf::XYZB2: size = 20; break;
    case fvf::XYZB3: size = 24; break;
    case fvf::XYZB4: size = 28; break;
    case fvf::XYZB5: size = 32; break;
    default: break;
  }
  if (fvf & fvf::Normal) size += 12;
  if (fvf & fvf::PSize) size += 4;
  if (fvf & fvf::Diffuse) size += 4;
  if (fvf & fvf::Specular) size += 4;
  uint32_t texCount = (fvf & fvf::TexCountMask) >> fvf::TexCountShift;
  // Each set has a 2-bit size code starting at bit 16, so the eighth uses bits 30 and 31. A ninth
  // would shift by 32, which is undefined for a 32-bit value, hence the limit of 8.
  for (uint32_t i = 0; i < texCount && i < 8; ++i) {
    // The size codes are not in order of size: 0 means two floats, 1 three, 2 four and 3 a single
    // one.
    static constexpr uint32_t kTexSize[] = {8, 12, 16, 4};
    size += kTexSize[(fvf >> (16 + 2 * i)) & 3];
  }
  return size;
}

// Keeps the elements together with two summaries worked out once: which streams are read and how
// many bytes of each stream a vertex needs. The constructor uses the stream number as an index
// unchecked, so the list must have passed the checks in CreateVertexDeclaration.
class DeclarationImpl final : public VertexDeclaration, public ResourceBase {
 public:
  DeclarationImpl(ReferenceDevice* device, std::vector<VertexElement> elements)
      : ResourceBase(device, pool::Managed, 0, true), elements_(std::move(elements)) {
    for (const VertexElement& e : elements_) {
      if (isDeclEnd(e)) break;
      streamMask_ |= 1u << e.stream;
      // Elements may come in any order, so the furthest end counts, not the last one. A 12-byte
      // element at offset 0 and a 4-byte one at offset 12 give 16, whichever is listed first.
      streamSize_[e.stream] = std::max(streamSize_[e.stream], e.offset + declTypeSize(e.type));
    }
  }
  ~DeclarationImpl() override { releaseDevice(); }
  HResult GetDeclaration(VertexElement* elements, uint32_t* count) override {
    if (!count) return device()->misuse("GetDeclaration without a count");
    // A caller can pass null elements to learn the count, then call again with an array. The count
    // includes the end marker, and the value passed in through count is not read, so the array
    // must have room for the whole list.
    if (elements) std::copy(elements_.begin(), elements_.end(), elements);
    *count = static_cast<uint32_t>(elements_.size());
    return kOk;
  }
  bool referencedByCaller() const override { return refCount() > 0; }
  const char* kindName() const override { return "vertex declaration"; }

  // Bit n is set when an element reads stream n: streams 0 and 2 give 5.
  uint32_t streamMask_ = 0;
  uint32_t streamSize_[kStreams] = {};
  const std::vector<VertexElement>& elements() const { return elements_; }

 private:
  void onAlive(bool alive) override {
    if (!alive) delete this;
  }
  void onReleaseWithoutReference() override { releasedWithoutReference(); }
  std::vector<VertexElement> elements_;
};

// Holds the decoded program by shared pointer. Code that took a copy through shaderProgram can go
// on using the program after the shader object has been deleted.
template <typename Iface>
class ShaderImpl final : public Iface, public ResourceBase {
 public:
  ShaderImpl(ReferenceDevice* device, std::shared_ptr<const shader::Program> program)
      : ResourceBase(device, pool::Managed, 0, true), program_(std::move(program)) {}
  const std::shared_ptr<const shader::Program>& program() const { return program_; }
  ~ShaderImpl() override { releaseDevice(); }
  bool referencedByCaller() const override { return this->refCount() > 0; }
  const char* kindName() const override { return "shader"; }

 private:
  void onAlive(bool alive) override {
    if (!alive) delete this;
  }
  void onReleaseWithoutReference() override { releasedWithoutReference(); }
  std::shared_ptr<const shader::Program> program_;  // decoded and checked once
};

// ---- Inspection helpers used by the device -------------------------------------------

std::shared_ptr<const shader::Program> shaderProgram(const VertexShader* s) {
  return static_cast<const ShaderImpl<VertexShader>*>(s)->program();
}
std::shared_ptr<const shader::Program> shaderProgram(const PixelShader* s) {
  return static_cast<const ShaderImpl<PixelShader>*>(s)->program();
}

// The cast must go to the exact class, so the type is asked first. The returned store belongs to
// the texture and lives no longer than it does. Null gives null.
TexStore* storeOf(BaseTexture* t) {
  if (!t) return nullptr;
  if (t->GetType() == rtype::CubeTexture) return &static_cast<CubeTextureImpl*>(t)->store();
  return &static_cast<TextureImpl*>(t)->store();
}

uint32_t declStreamMask(const VertexDeclaration* d) {
  return static_cast<const DeclarationImpl*>(d)->streamMask_;
}
const std::vector<VertexElement>& declElements(const VertexDeclaration* d) {
  return static_cast<const DeclarationImpl*>(d)->elements();
}
// The stream number must be below kStreams. A stream that no element reads gives 0.
uint32_t declStreamSize(const VertexDeclaration* d, uint32_t stream) {
  return static_cast<const DeclarationImpl*>(d)->streamSize_[stream];
}
// Returns the live contents, not a copy, so later locks show through the reference.
const std::vector<uint8_t>& bufferBytes(const VertexBuffer* b) {
  return static_cast<const BufferImpl<VertexBuffer>*>(b)->bytes();
}
const std::vector<uint8_t>& bufferBytes(const IndexBuffer* b) {
  return static_cast<const BufferImpl<IndexBuffer>*>(b)->bytes();
}
Format indexFormat(const IndexBuffer* b) {
  return static_cast<const BufferImpl<IndexBuffer>*>(b)->desc().format;
}
Pool bufferPool(const VertexBuffer* b) { return static_cast<const BufferImpl<VertexBuffer>*>(b)->desc().pool; }

// ---- Creation ------------------------------------------------------------------------

namespace {

// Only the render-target, depth-stencil and automatic-mip bits are compared; others, such as
// Dynamic, are ignored. With none of the three set, it is enough that the format is listed at all.
bool formatSupports(const AdapterConfig& config, Format format, uint32_t usageBits) {
  auto it = config.formatUsages.find(format);
  if (it == config.formatUsages.end()) return false;
  uint32_t needed = usageBits & (usage::RenderTarget | usage::DepthStencil | usage::AutoGenMipMap);
  return (it->second & needed) == needed;
}

}  // namespace

// Checks a request and builds the images for both kinds of texture. The store may be partly filled
// when the result is a failure, so callers must then drop it.
HResult createTextureStore(ReferenceDevice* device, uint32_t width, uint32_t height,
                           uint32_t levels, uint32_t usageBits, Format format, Pool pl,
                           uint32_t faces, TexStore* out, uint64_t* bytes) {
  const AdapterConfig& config = device->config();
  if (width == 0 || height == 0) return device->misuse("texture of size 0");
  if (pl > pool::SystemMem) return device->misuse("texture in an unknown pool");
  if ((usageBits & (usage::RenderTarget | usage::DepthStencil)) && pl != pool::Default) {
    return device->misuse("render-target or depth texture outside the default pool");
  }
  if ((usageBits & usage::Dynamic) && pl == pool::Managed) {
    return device->misuse("dynamic texture in the managed pool");
  }
  if ((usageBits & usage::AutoGenMipMap) && pl == pool::SystemMem) {
    return device->misuse("automatic mip levels in system memory");
  }
  // What depends on the adapter's limits fails with a plain result, whereas the mistakes above are
  // reported through misuse.
  if (width > config.caps.maxTextureWidth || height > config.caps.maxTextureHeight) {
    return kInvalidCall;
  }
  FormatInfo info = formatInfo(format);
  // The automatic-mip bit is masked out here because a format that lacks it is no reason to refuse
  // the texture.
  if (!info.known || !formatSupports(config, format, usageBits & ~usage::AutoGenMipMap)) {
    return kInvalidCall;
  }
  uint32_t chain = fullChain(width, height);
  if (levels > chain) return device->misuse("more mip levels than the size allows");
  bool wantsAutoGen = (usageBits & usage::AutoGenMipMap) != 0;
  if (wantsAutoGen && levels > 1) return device->misuse("automatic mip levels with a level count");
  TexStore& s = *out;
  s.format = format;
  s.usage = usageBits;
  s.pool = pl;
  // A format without automatic mips still gets its texture; the lower levels are then
  // never filled, and the caller is told so by the result.
  s.autoGen = wantsAutoGen && formatSupports(config, format, usage::AutoGenMipMap);
  // A level count of 0 asks for the full chain. For 256x256 that is 9 levels, all visible; with
  // automatic mips 9 are stored but only 1 is visible; a count of 3 gives 3 and 3.
  s.levels = levels == 0 || wantsAutoGen ? chain : levels;
  s.visibleLevels = wantsAutoGen ? 1 : s.levels;
  *bytes = storeBytes(format, width, height, s.levels, faces);
  // Only the default pool counts against the adapter's memory. The check comes before the images
  // are allocated, and a request that fills the memory exactly still succeeds.
  if (pl == pool::Default &&
      device->defaultBytes() + static_cast<int64_t>(*bytes) > config.textureMemoryBytes) {
    return kOutOfVideoMemory;
  }
  try {
    buildStore(s, config, width, height, faces);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // kOkNoAutoGen has to count as a success: the callers go on to create the texture and hand this
  // code back unchanged.
  return wantsAutoGen && !s.autoGen ? kOkNoAutoGen : kOk;
}

// The output is cleared before any other check, so a caller finds null after a later failure. The
// other creation calls do the same.
HResult ReferenceDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels,
                                       uint32_t usageBits, Format format, Pool pl,
                                       Texture** texture) {
  if (!texture) return misuse("CreateTexture without an output");
  *texture = nullptr;
  TexStore s;
  uint64_t bytes = 0;
  HResult r = createTextureStore(this, width, height, levels, usageBits, format, pl, 1, &s, &bytes);
  if (failed(r)) return r;
  *texture = new TextureImpl(this, std::move(s), bytes);
  // Returns r rather than kOk so that the notice about missing automatic mips reaches the caller.
  return r;
}

HResult ReferenceDevice::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usageBits,
                                           Format format, Pool pl, CubeTexture** texture) {
  if (!texture) return misuse("CreateCubeTexture without an output");
  *texture = nullptr;
  TexStore s;
  uint64_t bytes = 0;
  // A cube is square, so the edge serves as both width and height, and the byte count covers all
  // six faces.
  HResult r = createTextureStore(this, edge, edge, levels, usageBits, format, pl, 6, &s, &bytes);
  if (failed(r)) return r;
  *texture = new CubeTextureImpl(this, std::move(s), bytes);
  return r;
}

HResult ReferenceDevice::CreateRenderTarget(uint32_t width, uint32_t height, Format format,
                                            MultisampleType multiSample, uint32_t quality,
                                            bool lockable, Surface** surface) {
  if (!surface) return misuse("CreateRenderTarget without an output");
  *surface = nullptr;
  if (width == 0 || height == 0) return misuse("render target of size 0");
  if (!formatSupports(config_, format, usage::RenderTarget)) return kInvalidCall;
  if (multiSample != 0) {
    auto it = config_.multisampleQualities.find(multiSample);
    // The table holds the number of quality levels for each sample type, so valid values run from
    // 0 to one less: an entry of 2 allows 0 and 1. Without multisampling the quality is not
    // checked.
    if (it == config_.multisampleQualities.end() || quality >= it->second) return kInvalidCall;
    if (lockable) return misuse("lockable multisampled render target");
  }
  uint64_t bytes = static_cast<uint64_t>(rowBytes(format, width)) * height;
  if (defaultBytes_ + static_cast<int64_t>(bytes) > config_.textureMemoryBytes) {
    return kOutOfVideoMemory;
  }
  SurfaceDesc d{format, rtype::Surface, usage::RenderTarget, pool::Default, multiSample, quality,
                width, height};
  try {
    *surface = new SurfaceImpl(this, SurfaceImpl::Kind::Standalone, d, lockable);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

HResult ReferenceDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                                   MultisampleType multiSample, uint32_t quality,
                                                   bool /*discard*/, Surface** surface) {
  if (!surface) return misuse("CreateDepthStencilSurface without an output");
  *surface = nullptr;
  if (width == 0 || height == 0) return misuse("depth-stencil surface of size 0");
  // Both tests are needed: the format must be a depth format by nature, and the adapter must offer
  // it as a depth-stencil target.
  if (!formatInfo(format).depth || !formatSupports(config_, format, usage::DepthStencil)) {
    return kInvalidCall;
  }
  if (multiSample != 0) {
    auto it = config_.multisampleQualities.find(multiSample);
    if (it == config_.multisampleQualities.end() || quality >= it->second) return kInvalidCall;
  }
  SurfaceDesc d{format, rtype::Surface, usage::DepthStencil, pool::Default, multiSample, quality,
                width, height};
  try {
    *surface = new SurfaceImpl(this, SurfaceImpl::Kind::Standalone, d, false);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

// Creates a lockable surface with no usage bits. The adapter's table of format usages is not
// consulted; any known format other than a depth format will do.
HResult ReferenceDevice::CreateOffscreenPlainSurface(uint32_t width, uint32_t height,
                                                     Format format, Pool pl, Surface** surface) {
  if (!surface) return misuse("CreateOffscreenPlainSurface without an output");
  *surface = nullptr;
  if (width == 0 || height == 0) return misuse("offscreen surface of size 0");
  if (pl == pool::Managed || pl > pool::Scratch) return misuse("offscreen surface in the managed pool");
  FormatInfo info = formatInfo(format);
  if (!info.known || info.depth) return kInvalidCall;
  SurfaceDesc d{format, rtype::Surface, 0, pl, 0, 0, width, height};
  try {
    *surface = new SurfaceImpl(this, SurfaceImpl::Kind::Standalone, d, true);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

HResult ReferenceDevice::CreateVertexBuffer(uint32_t length, uint32_t usageBits, uint32_t fvf,
                                            Pool pl, VertexBuffer** buffer) {
  if (!buffer) return misuse("CreateVertexBuffer without an output");
  *buffer = nullptr;
  if (length == 0) return misuse("vertex buffer of length 0");
  if (pl > pool::SystemMem) return misuse("vertex buffer in an unknown pool");
  if ((usageBits & usage::Dynamic) && pl == pool::Managed) {
    return misuse("dynamic vertex buffer in the managed pool");
  }
  // An fvf of 0 means the layout is not stated, so there is nothing to compare. Otherwise one
  // whole vertex must fit: a position of type XYZ with a diffuse colour needs 16 bytes, so a
  // length of 12 is refused.
  if (fvf != 0 && length < fvfVertexSize(fvf)) return misuse("vertex buffer smaller than a vertex");
  if (pl == pool::Default && defaultBytes_ + length > config_.textureMemoryBytes) {
    return kOutOfVideoMemory;
  }
  BufferDesc d{fmt::Unknown, rtype::VertexBuffer, usageBits, pl, length, fvf};
  try {
    *buffer = new BufferImpl<VertexBuffer>(this, d);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

HResult ReferenceDevice::CreateIndexBuffer(uint32_t length, uint32_t usageBits, Format format,
                                           Pool pl, IndexBuffer** buffer) {
  if (!buffer) return misuse("CreateIndexBuffer without an output");
  *buffer = nullptr;
  if (length == 0) return misuse("index buffer of length 0");
  if (format != fmt::Index16 && format != fmt::Index32) return misuse("index buffer format");
  if (pl > pool::SystemMem) return misuse("index buffer in an unknown pool");
  if ((usageBits & usage::Dynamic) && pl == pool::Managed) {
    return misuse("dynamic index buffer in the managed pool");
  }
  if (pl == pool::Default && defaultBytes_ + length > config_.textureMemoryBytes) {
    return kOutOfVideoMemory;
  }
  // The index format is kept in the description, where indexFormat finds it later.
  BufferDesc d{format, rtype::IndexBuffer, usageBits, pl, length, 0};
  try {
    *buffer = new BufferImpl<IndexBuffer>(this, d);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

HResult ReferenceDevice::CreateVertexDeclaration(const VertexElement* elements,
                                                 VertexDeclaration** decl) {
  if (!decl) return misuse("CreateVertexDeclaration without an output");
  *decl = nullptr;
  if (!elements) return misuse("vertex declaration without elements");
  std::vector<VertexElement> list;
  // The caller gives no length, so the list is read until its end marker. Each element is appended
  // before it is examined, which is how the marker itself ends up in the stored list.
  for (uint32_t i = 0;; ++i) {
    const VertexElement& e = elements[i];
    list.push_back(e);
    // The marker must be recognised before the checks below, because its type, Unused, would be
    // refused by them as unknown.
    if (isDeclEnd(e)) {
      if (e.type != decltype_::Unused) return misuse("declaration end marker of a wrong type");
      break;
    }
    // This bounds the reading. Up to kMaxDeclElements real elements are allowed, at indices from
    // 0, and the marker may then stand at index kMaxDeclElements.
    if (i >= kMaxDeclElements) return misuse("vertex declaration without an end marker");
    // DeclarationImpl relies on this check when it indexes its sizes by stream.
    if (e.stream >= kStreams) return misuse("declaration element of an unknown stream");
    if (e.type >= decltype_::Unused) return misuse("declaration element of an unknown type");
    if (e.usage > declusage::Sample) return misuse("declaration element of an unknown usage");
    if (e.method > declmethod::LookupPresampled) return misuse("declaration element method");
    if (e.offset % 4) return misuse("declaration element offset not a multiple of 4");
    // The new element is already the last in the list, so the loop stops one short to avoid
    // comparing it with itself. The same usage may appear again under another index.
    for (size_t j = 0; j + 1 < list.size(); ++j) {
      if (list[j].usage == e.usage && list[j].usageIndex == e.usageIndex) {
        return misuse("two declaration elements of the same usage and index");
      }
    }
  }
  *decl = new DeclarationImpl(this, std::move(list));
  return kOk;
}

namespace {

// Decodes and checks compiled shader tokens: a program of the right stage, of a model
// the adapter supports.
std::shared_ptr<const shader::Program> checkedShader(const void* code, size_t size, shader::Stage stage,
                                                     uint32_t maxVersion, std::string* error) {
  if (!code) {
    *error = "no code";
    return nullptr;
  }
  std::shared_ptr<const shader::Program> p = shader::decode(code, size, *error);
  if (!p) return nullptr;
  // Packs the version so that plain comparison orders models: 2.1 becomes 0x201 and 3.0 becomes
  // 0x300.
  const uint32_t version = p->major << 8 | p->minor;
  if (p->stage != stage) {
    *error = p->stage == shader::Stage::Vertex ? "a vertex shader's code" : "a pixel shader's code";
    return nullptr;
  }
  // The version in the caps carries more than the model number, so only its low 16 bits, packed in
  // the same way, are compared.
  if (version > (maxVersion & 0xFFFF)) {
    *error = "a model the adapter does not support";
    return nullptr;
  }
  return p;
}

// One text per thread, so shader creation on one thread does not overwrite the reason another is
// about to read. The reference from lastShaderRefusal follows the calling thread's string and
// changes with its next creation call.
thread_local std::string t_lastShaderRefusal;
std::atomic<bool> g_programsStopped{false};

}  // namespace

// Relaxed ordering suffices for a flag that stands alone. It must not be used to tell another
// thread that other data is ready.
void setShaderProgramsStopped(bool stopped) { g_programsStopped.store(stopped, std::memory_order_relaxed); }
bool shaderProgramsStopped() { return g_programsStopped.load(std::memory_order_relaxed); }

const std::string& lastShaderRefusal() { return t_lastShaderRefusal; }

// The mark belongs to the program, not to the shader object. A null shader gives false.
bool shaderRanPastBudget(const VertexShader* shader) {
  return shader && static_cast<const ShaderImpl<VertexShader>*>(shader)->program()->ranPastBudget();
}
bool shaderRanPastBudget(const PixelShader* shader) {
  return shader && static_cast<const ShaderImpl<PixelShader>*>(shader)->program()->ranPastBudget();
}

HResult ReferenceDevice::CreateVertexShader(const void* code, size_t size, VertexShader** shader) {
  if (!shader) return misuse("CreateVertexShader without an output");
  *shader = nullptr;
  // The helper writes its reason straight into the thread's text, which therefore remains readable
  // after a refusal. Success clears it, so an old reason does not outlive a later valid shader.
  std::string& error = t_lastShaderRefusal;
  auto program = checkedShader(code, size, shader::Stage::Vertex, config_.caps.vertexShaderVersion, &error);
  if (!program) return misuse(("vertex shader code not valid for this adapter: " + error).c_str());
  error.clear();
  *shader = new ShaderImpl<VertexShader>(this, std::move(program));
  return kOk;
}

HResult ReferenceDevice::CreatePixelShader(const void* code, size_t size, PixelShader** shader) {
  if (!shader) return misuse("CreatePixelShader without an output");
  *shader = nullptr;
  std::string& error = t_lastShaderRefusal;
  // Works like CreateVertexShader, but against the pixel stage and its own version limit, since an
  // adapter states the two separately. Both share one text, so a pixel shader's result replaces
  // that of an earlier vertex shader.
  auto program = checkedShader(code, size, shader::Stage::Pixel, config_.caps.pixelShaderVersion, &error);
  if (!program) return misuse(("pixel shader code not valid for this adapter: " + error).c_str());
  error.clear();
  *shader = new ShaderImpl<PixelShader>(this, std::move(program));
  return kOk;
}

}  // namespace plat::gfx
