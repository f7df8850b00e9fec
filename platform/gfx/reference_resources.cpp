#include "platform/gfx/reference_resources.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace plat::gfx {

void Image::allocate(Format f, uint32_t w, uint32_t h, uint32_t alignment) {
  format = f;
  width = w;
  height = h;
  rows = rowCount(f, h);
  uint32_t bytesPerRow = rowBytes(f, w);
  if (!isCompressed(f) && alignment > 1) {
    bytesPerRow = (bytesPerRow + alignment - 1) / alignment * alignment;
  }
  pitch = bytesPerRow;
  bytes.assign(static_cast<size_t>(pitch) * rows, 0);
  touched();
}

ResourceBase::ResourceBase(ReferenceDevice* device, Pool pool, uint64_t bytes, bool registered)
    : device_(device), pool_(pool), bytes_(bytes), registered_(registered) {
  if (!registered_) return;
  ObjectAccess::hold(device_);
  device_->registerResource(this);
  if (pool_ == pool::Default) device_->addDefaultBytes(static_cast<int64_t>(bytes_));
}

// Also reached when a resource's constructor throws after this base was built.
ResourceBase::~ResourceBase() { releaseDevice(); }

void ResourceBase::releaseDevice() {
  if (!registered_) return;
  registered_ = false;
  if (pool_ == pool::Default) device_->addDefaultBytes(-static_cast<int64_t>(bytes_));
  device_->unregisterResource(this);
  ObjectAccess::drop(device_);  // may destroy the device
}

// ---- Surfaces ------------------------------------------------------------------------

SurfaceImpl::SurfaceImpl(ReferenceDevice* device, Kind kind, const SurfaceDesc& desc,
                         bool lockable)
    : ResourceBase(device, desc.pool,
                   kind == Kind::Standalone
                       ? static_cast<uint64_t>(rowBytes(desc.format, desc.width)) *
                             rowCount(desc.format, desc.height)
                       : 0,
                   kind == Kind::Standalone),
      device_(device),
      kind_(kind),
      desc_(desc),
      lockable_(lockable) {
  if (kind != Kind::Level) {
    own_.allocate(desc.format, desc.width, desc.height, device->config().pitchAlignment);
    image_ = &own_;
  }
}

SurfaceImpl::~SurfaceImpl() { releaseDevice(); }

void SurfaceImpl::onAlive(bool alive) {
  switch (kind_) {
    case Kind::Standalone:
      if (!alive) delete this;
      break;
    case Kind::Level:
      // A level in use keeps its texture; the texture destroys its levels.
      if (alive) {
        ObjectAccess::hold(container_);
      } else {
        ObjectAccess::drop(container_);  // may destroy this surface
      }
      break;
    case Kind::Implicit: device_->implicitSurfaceAlive(alive); break;
  }
}

HResult SurfaceImpl::GetDesc(SurfaceDesc* desc) {
  if (!desc) return device_->misuse("GetDesc without an output");
  *desc = desc_;
  return kOk;
}

namespace {

bool rectInside(const Rect& r, uint32_t width, uint32_t height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<uint32_t>(r.right) <= width && static_cast<uint32_t>(r.bottom) <= height;
}

}  // namespace

HResult lockImage(ReferenceDevice* device, Image& image, uint32_t usageBits, bool lockable,
                  LockedRect* locked, const Rect* rect, uint32_t flags, const Object* owner,
                  const Object* container, const TexStore* store) {
  if (!locked) return device->misuse("LockRect without an output");
  if (!lockable) return device->misuse("locking a resource that cannot be locked");
  if (image.locked) return device->misuse("locking a locked resource");
  // Queued draws that use it (or its texture, or another level of that, which may be
  // rebuilt from it) are drawn first; the others go on drawing meanwhile.
  bool used = device->queuedDrawsHold(owner) || (container && device->queuedDrawsHold(container));
  if (store) {
    for (const auto& level : store->surfaces) used = used || (level && device->queuedDrawsHold(level.get()));
  }
  if (used) device->flushDraws();
  if ((flags & lock::Discard) && !(usageBits & usage::Dynamic)) {
    return device->misuse("DISCARD lock of a resource that is not dynamic");
  }
  Rect r{0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)};
  if (rect) {
    if (!rectInside(*rect, image.width, image.height)) {
      return device->misuse("lock rectangle outside the resource");
    }
    r = *rect;
  }
  size_t offset;
  if (isCompressed(image.format)) {
    if (r.left % 4 || r.top % 4) return device->misuse("lock rectangle not on 4x4 blocks");
    offset = static_cast<size_t>(r.top / 4) * image.pitch +
             static_cast<size_t>(r.left / 4) * formatInfo(image.format).blockBytes;
  } else {
    offset = static_cast<size_t>(r.top) * image.pitch +
             static_cast<size_t>(r.left) * formatInfo(image.format).bytesPerPixel;
  }
  image.locked = true;
  locked->pitch = static_cast<int32_t>(image.pitch);
  locked->bits = image.bytes.data() + offset;
  return kOk;
}

HResult unlockImage(ReferenceDevice* device, Image& image) {
  if (!image.locked) return device->misuse("unlocking a resource that is not locked");
  image.locked = false;
  image.touched();
  return kOk;
}

HResult SurfaceImpl::LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) {
  return lockImage(device_, *image_, desc_.usage, lockable_, locked, rect, flags, this, container_, store_);
}

HResult SurfaceImpl::UnlockRect() {
  HResult r = unlockImage(device_, *image_);
  if (succeeded(r)) written();
  return r;
}

void SurfaceImpl::written() {
  if (store_ && store_->autoGen && level_ == 0) store_->regenerate(face_);
}

// ---- Textures ------------------------------------------------------------------------

bool TexStore::lockable() const {
  if (usage & (usage::RenderTarget | usage::DepthStencil)) return false;
  return pool != pool::Default || (usage & usage::Dynamic);
}

bool TexStore::callerHoldsLevel() const {
  for (const auto& s : surfaces) {
    if (s && s->refCount() > 0) return true;
  }
  return false;
}

namespace {

// The four 8-bit channels of a 32-bit pixel as 32-bit lanes, byte 0 in lane 0.
inline __m128i channels(uint32_t pixel) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixel)), zero), zero);
}

// The box filter of four 32-bit pixels of 8-bit channels as the float path gives it, the
// four channels side by side: each the mean of four values, rounded half away from zero.
// The float sums stay within far less than a quarter of the integer sum / 4, so only a
// mean ending in exactly .5 can come out either way; there the float mean is computed as
// the float path does (each byte / 255, summed in the same order, times 0.25) and compared
// with the half (the exact tie rounds up, as lround does). An X8 format's unused byte
// becomes 255, as the float path's opaque alpha does.
inline uint32_t boxPixel(uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool opaque) {
  const __m128i ca = channels(a), cb = channels(b), cc = channels(c), cd = channels(d);
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(ca, cb), _mm_add_epi32(cc, cd));
  __m128i mean = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1)), 2);
  const __m128i tie = _mm_cmpeq_epi32(_mm_and_si128(sum, _mm_set1_epi32(3)), _mm_set1_epi32(2));
  if (_mm_movemask_epi8(tie)) {
    const __m128 k255 = _mm_set1_ps(255.0f);
    const __m128 m = _mm_mul_ps(
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_div_ps(_mm_cvtepi32_ps(ca), k255), _mm_div_ps(_mm_cvtepi32_ps(cb), k255)),
                              _mm_div_ps(_mm_cvtepi32_ps(cc), k255)),
                   _mm_div_ps(_mm_cvtepi32_ps(cd), k255)),
        _mm_set1_ps(0.25f));
    const __m128i k = _mm_srli_epi32(sum, 2);
    const __m128 half = _mm_add_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(0.5f));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(_mm_mul_ps(m, k255), half));
    const __m128i decided = _mm_sub_epi32(k, up);  // up is all ones: k + 1
    mean = _mm_or_si128(_mm_and_si128(tie, decided), _mm_andnot_si128(tie, mean));
  }
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(mean, mean), mean);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  return opaque ? out | 0xFF000000u : out;
}

// The four 16-bit channels of an A16B16G16R16 texel at p as floats, each v / 65535 as
// decodePixel gives it.
inline __m128 unorm16Texel(const uint8_t* p) {
  const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())), _mm_set1_ps(65535.0f));
}

// Four floats as encodePixel stores them in A16B16G16R16: 0 where not above 0 (a number
// that is not one too), 65535 from 1 up, else v * 65535 rounded half away from zero. The
// product is a float below 65535 whose sum with 0.5 is exact in double, truncated there.
inline void storeUnorm16Texel(__m128 v, uint8_t* p) {
  const __m128 product = _mm_mul_ps(v, _mm_set1_ps(65535.0f));
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(product), half));
  const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(product, product)), half));
  __m128i rounded = _mm_unpacklo_epi64(low, high);
  // Not above 0 (or not a number): 0; from 1 up: 65535 (the masks' lanes are exclusive).
  const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_setzero_ps()));
  const __m128i full = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(1.0f)));
  rounded = _mm_or_si128(_mm_andnot_si128(full, _mm_and_si128(rounded, positive)),
                         _mm_and_si128(full, _mm_set1_epi32(65535)));
  // 0 .. 65535 into 16 bits: moved to the signed range for the saturating pack and back.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed =
      _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(rounded, bias), _mm_setzero_si128()), _mm_set1_epi16(-32768));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
}

}  // namespace

bool TexStore::filtersLevels() const { return formatInfo(format).convertible; }

void TexStore::regenerate(uint32_t face) {
  if (!filtersLevels()) return;  // compressed and depth data are not filtered
  for (uint32_t level = 1; level < levels; ++level) {
    regenerateRows(face, level, 0, at(face, level).height);
    at(face, level).touched();
  }
}

void TexStore::regenerateRows(uint32_t face, uint32_t level, uint32_t top, uint32_t bottom) {
  FormatInfo info = formatInfo(format);
  const bool packed8 = format == fmt::A8R8G8B8 || format == fmt::X8R8G8B8 || format == fmt::A8B8G8R8 ||
                       format == fmt::X8B8G8R8;
  const bool opaque = format == fmt::X8R8G8B8 || format == fmt::X8B8G8R8;
  Image& src = at(face, level - 1);
  Image& dst = at(face, level);
  uint32_t bpp = info.bytesPerPixel;
  if (packed8) {
    for (uint32_t y = top; y < bottom; ++y) {
      uint32_t y0 = std::min(y * 2, src.height - 1), y1 = std::min(y * 2 + 1, src.height - 1);
      const uint8_t* r0 = src.row(y0);
      const uint8_t* r1 = src.row(y1);
      uint8_t* out = dst.row(y);
      for (uint32_t x = 0; x < dst.width; ++x) {
        uint32_t x0 = std::min(x * 2, src.width - 1), x1 = std::min(x * 2 + 1, src.width - 1);
        uint32_t p[4];
        std::memcpy(&p[0], r0 + x0 * 4, 4);
        std::memcpy(&p[1], r0 + x1 * 4, 4);
        std::memcpy(&p[2], r1 + x0 * 4, 4);
        std::memcpy(&p[3], r1 + x1 * 4, 4);
        const uint32_t m = boxPixel(p[0], p[1], p[2], p[3], opaque);
        std::memcpy(out + x * 4, &m, 4);
      }
    }
    return;
  }
  if (format == fmt::A16B16G16R16) {
    // The four channels of a texel at once, with the float path's divisions, sums in the
    // same order, product and rounding (the water's normals are made in it every frame).
    const __m128 quarter = _mm_set1_ps(0.25f);
    for (uint32_t y = top; y < bottom; ++y) {
      const uint32_t y0 = std::min(y * 2, src.height - 1), y1 = std::min(y * 2 + 1, src.height - 1);
      const uint8_t* r0 = src.row(y0);
      const uint8_t* r1 = src.row(y1);
      uint8_t* out = dst.row(y);
      for (uint32_t x = 0; x < dst.width; ++x) {
        const uint32_t x0 = std::min(x * 2, src.width - 1) * 8, x1 = std::min(x * 2 + 1, src.width - 1) * 8;
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(unorm16Texel(r0 + x0), unorm16Texel(r0 + x1)),
                                                 unorm16Texel(r1 + x0)),
                                      unorm16Texel(r1 + x1));
        storeUnorm16Texel(_mm_mul_ps(sum, quarter), out + x * 8);
      }
    }
    return;
  }
  for (uint32_t y = top; y < bottom; ++y) {
    uint32_t y0 = std::min(y * 2, src.height - 1), y1 = std::min(y * 2 + 1, src.height - 1);
    for (uint32_t x = 0; x < dst.width; ++x) {
      uint32_t x0 = std::min(x * 2, src.width - 1), x1 = std::min(x * 2 + 1, src.width - 1);
      Float4 a = decodePixel(format, src.row(y0) + x0 * bpp);
      Float4 b = decodePixel(format, src.row(y0) + x1 * bpp);
      Float4 c = decodePixel(format, src.row(y1) + x0 * bpp);
      Float4 d = decodePixel(format, src.row(y1) + x1 * bpp);
      Float4 m{(a.r + b.r + c.r + d.r) * 0.25f, (a.g + b.g + c.g + d.g) * 0.25f,
               (a.b + b.b + c.b + d.b) * 0.25f, (a.a + b.a + c.a + d.a) * 0.25f};
      encodePixel(format, m, dst.row(y) + x * bpp);
    }
  }
}

}  // namespace plat::gfx
