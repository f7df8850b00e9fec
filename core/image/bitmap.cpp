/*
 * Manages pixel stores that several bitmap_c handles can share, copying one only when a handle is
 * about to write. The accessors read core_ without a null check, so a method that gives up its
 * store must install another before it returns, if only a zero-byte one from new_core. Size
 * changes go through core_alloc, which returns the store to use next. copy_rgb and blit take a
 * temporary handle on their source and then call make_unique: the extra reference forces a fresh
 * store when source and destination are the same, and keeps the source pixels alive meanwhile.
 */
#include "core/image/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/image/image_env.h"

namespace servlib {

// The only kind of store: header, the pixel capacity, then the pixel bytes in the
// same block from image_env::mem_alloc.
struct bitmap_c::bmpcore_normal_s final : bitmap_c::bmpcore_s {
  size_t capacity = 0;

  static bmpcore_normal_s* make(size_t n);
  // Rounds up to a multiple of 16 so that the pixels start at a 16-byte step from the block's
  // beginning; a header of 40 bytes, for instance, would put them at offset 48.
  static size_t header_size() {
    return (sizeof(bmpcore_normal_s) + 15) & ~static_cast<size_t>(15);
  }

  bmpcore_s* core_alloc(size_t n) override;
  void core_destroy() override;
  uint8_t* core_pixels() override { return reinterpret_cast<uint8_t*>(this) + header_size(); }
};

bitmap_c::bmpcore_normal_s* bitmap_c::bmpcore_normal_s::make(size_t n) {
  // Without this check the sum below could wrap and yield a block far smaller than n.
  if (n > SIZE_MAX - header_size()) return nullptr;
  void* block = image_env::mem_alloc(header_size() + n);
  if (!block) return nullptr;
  auto* core = new (block) bmpcore_normal_s();
  core->ref_count = 1;
  core->capacity = n;
  std::memset(core->core_pixels(), 0, n);
  return core;
}

bitmap_c::bmpcore_s* bitmap_c::bmpcore_normal_s::core_alloc(size_t n) {
  // Reuse keeps the block and the bytes in it: shrinking and later regrowing within capacity
  // allocates nothing and clears nothing.
  if (ref_count == 1 && n <= capacity) return this;
  bmpcore_normal_s* fresh = make(n);
  if (ref_count == 1) {
    if (fresh) {
      fresh->width = width;
      fresh->height = height;
      fresh->bytes_per_pixel = bytes_per_pixel;
      fresh->bits_per_pixel = bits_per_pixel;
      fresh->stride = stride;
      std::memcpy(fresh->core_pixels(), core_pixels(), capacity);
    }
    // Runs even when make failed, because callers treat their reference as spent either way. No
    // member may be touched after it.
    core_destroy();
  } else {
    --ref_count;
  }
  return fresh;
}

void bitmap_c::bmpcore_normal_s::core_destroy() {
  // Placement new built the object inside a block from mem_alloc, so destruction and release are
  // separate steps; delete would hand the block to the wrong heap.
  this->~bmpcore_normal_s();
  image_env::mem_free(this);
}

namespace {

bitmap_c::bmpcore_s* new_core() {
  bitmap_c::bmpcore_s* core = bitmap_c::bmpcore_normal_s::make(0);
  if (!core) throw std::bad_alloc();
  return core;
}

}  // namespace

bitmap_c::bitmap_c() : core_(new_core()) {}

bitmap_c::bitmap_c(const bitmap_c& other) : core_(other.core_) { ++core_->ref_count; }

bitmap_c& bitmap_c::operator=(const bitmap_c& other) {
  if (core_ != other.core_) {
    ++other.core_->ref_count;
    drop();
    core_ = other.core_;
  }
  return *this;
}

bitmap_c::~bitmap_c() { drop(); }

// Leaves core_ null, so the caller must assign a store before anything else uses the bitmap.
void bitmap_c::drop() {
  if (--core_->ref_count == 0) core_->core_destroy();
  core_ = nullptr;
}

void bitmap_c::reset() {
  // Allocated before the drop: if new_core throws, the bitmap still holds its old store.
  bmpcore_s* fresh = new_core();
  drop();
  core_ = fresh;
}

bool bitmap_c::create(int w, int h, int bytes_pp, int bits_pp) {
  // Computed in 64 bits so the range test sees the true product: w = 1,000,000,000 at 4 bytes
  // gives 4,000,000,000, above INT_MAX, and is refused.
  const int64_t stride = static_cast<int64_t>(w) * bytes_pp;
  if (w < 0 || h < 0 || stride > INT_MAX) {
    reset();
    return false;
  }
  const uint64_t n = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h);
  bmpcore_s* core = n > SIZE_MAX / 2 ? nullptr : core_->core_alloc(static_cast<size_t>(n));
  if (!core) {
    // core_alloc has dropped our reference already.
    core_ = new_core();
    return false;
  }
  core_ = core;
  core_->width = w;
  core_->height = h;
  core_->bytes_per_pixel = bytes_pp;
  core_->bits_per_pixel = bits_pp;
  core_->stride = static_cast<int>(stride);
  return true;
}

bool bitmap_c::create8(int w, int h) { return create(w, h, 1, 8); }
bool bitmap_c::create15(int w, int h) { return create(w, h, 2, 15); }
bool bitmap_c::create16(int w, int h) { return create(w, h, 2, 16); }
bool bitmap_c::create24(int w, int h) { return create(w, h, 3, 24); }
bool bitmap_c::create32(int w, int h) { return create(w, h, 4, 32); }

void bitmap_c::make_unique() {
  if (core_->ref_count == 1) return;
  const int bits = core_->bits_per_pixel;
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return;
  // This handle keeps the old pixels and dimensions alive while create replaces core_. The blit
  // below calls make_unique again, which returns at once because the new store has one reference.
  const bitmap_c shared(*this);
  if (!create(shared.width(), shared.height(), shared.bytes_per_pixel(), bits)) return;
  blit(0, 0, 0, 0, shared.width(), shared.height(), shared);
}

void bitmap_c::to32() {
  if (core_->bits_per_pixel != 24) return;
  const bitmap_c src(*this);
  bitmap_c out;
  if (!out.create32(src.width(), src.height())) return;
  out.copy_rgb(src);
  out.set_alpha_opaque();
  *this = out;
}

void bitmap_c::copy_rgb(const bitmap_c& other) {
  const int64_t count = static_cast<int64_t>(width()) * height();
  const int64_t other_count = static_cast<int64_t>(other.width()) * other.height();
  if (bytes_per_pixel() < 3 || other.bytes_per_pixel() < 3 || other_count < count) return;
  const bitmap_c keep(other);  // other may be this bitmap's own store
  make_unique();
  uint8_t* d = pixels();
  const uint8_t* s = keep.pixels();
  const int dstep = bytes_per_pixel();
  const int sstep = keep.bytes_per_pixel();
  // Each side advances by its own pixel size, so an alpha byte in the destination is left alone.
  // Rows carry no padding, which lets one index run across the entire image.
  for (int64_t i = 0; i < count; ++i, d += dstep, s += sstep) std::memcpy(d, s, 3);
}

void bitmap_c::set_alpha_opaque() {
  if (bytes_per_pixel() != 4) return;
  make_unique();
  uint8_t* p = pixels();
  const int64_t count = static_cast<int64_t>(width()) * height();
  for (int64_t i = 0; i < count; ++i) p[i * 4 + 3] = 255;
}

void bitmap_c::blit(int sx, int sy, int dx, int dy, int w, int h, const bitmap_c& src) {
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || w <= 0 || h <= 0) return;
  // Widened to 64 bits so that sx + w cannot overflow int and slip past the bounds test.
  if (int64_t{sx} + w > src.width() || int64_t{sy} + h > src.height()) return;
  if (int64_t{dx} + w > width() || int64_t{dy} + h > height()) return;
  const int sb = src.bytes_per_pixel();
  const int db = bytes_per_pixel();
  if (sb != db && !((sb == 3 && db == 4) || (sb == 4 && db == 3))) return;
  const bitmap_c keep(src);  // src may share this bitmap's store
  make_unique();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = keep.row(sy + y) + static_cast<size_t>(sx) * sb;
    uint8_t* d = row(dy + y) + static_cast<size_t>(dx) * db;
    if (sb == db) {
      std::memmove(d, s, static_cast<size_t>(w) * sb);
      continue;
    }
    for (int x = 0; x < w; ++x, s += sb, d += db) {
      std::memcpy(d, s, 3);
      if (db == 4) d[3] = 255;
    }
  }
}

void bitmap_c::half_size() {
  const int bpp = bytes_per_pixel();
  if (bpp != 1 && bpp != 3 && bpp != 4) return;
  const int nw = width() / 2;
  const int nh = height() / 2;
  const int nstride = nw * bpp;
  const bitmap_c src(*this);
  uint8_t* out;
  if (core_->ref_count == 2) {
    // Only `src` shares it: write in place. Each output byte lies at or before every
    // input byte still to be read.
    out = pixels();
  } else {
    // Other bitmaps still use the store, so core_alloc gives up this handle's share and returns a
    // separate block; src keeps the old pixels readable.
    bmpcore_s* fresh = core_->core_alloc(static_cast<size_t>(nstride) * nh);
    if (!fresh) {
      core_ = new_core();
      return;
    }
    core_ = fresh;
    out = pixels();
  }
  const uint8_t* in = src.pixels();
  const int istride = src.stride();
  for (int y = 0; nw > 0 && y < nh; ++y) {
    const uint8_t* r0 = in + static_cast<size_t>(2 * y) * istride;
    const uint8_t* r1 = r0 + istride;
    uint8_t* d = out + static_cast<size_t>(y) * nstride;
    for (int x = 0; x < nw; ++x) {
      for (int c = 0; c < bpp; ++c) {
        const int i = 2 * x * bpp + c;
        d[x * bpp + c] = static_cast<uint8_t>((r0[i] + r0[i + bpp] + r1[i] + r1[i + bpp]) / 4);
      }
    }
  }
  core_->width = nw;
  core_->height = nh;
  core_->stride = nstride;
  core_->bytes_per_pixel = bpp;
  core_->bits_per_pixel = src.bits_per_pixel();
}

bitmap_rect_s bitmap_c::opaque_bounds() const {
  // Starts inverted so that the first opaque pixel sets all four sides. In a 4 x 3 image with one
  // such pixel at (2, 1), {3, 2, 0, 0} becomes {2, 1, 2, 1}; right and bottom are inclusive.
  bitmap_rect_s r{width() - 1, height() - 1, 0, 0};
  if (bytes_per_pixel() != 4 || empty()) return r;
  for (int y = 0; y < height(); ++y) {
    const uint8_t* p = row(y);
    for (int x = 0; x < width(); ++x) {
      if (p[x * 4 + 3] == 0) continue;
      r.left = std::min(r.left, x);
      r.right = std::max(r.right, x);
      r.top = std::min(r.top, y);
      r.bottom = std::max(r.bottom, y);
    }
  }
  return r;
}

}  // namespace servlib
