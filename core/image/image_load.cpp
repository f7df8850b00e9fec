// Decoders of DDS, PNG, BMP and TGA file images into a bitmap_c.
#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

#include "core/image/bitmap.h"
#include "core/image/dds.h"
#include "core/image/image_env.h"
#include "core/image/png_support.h"

namespace servlib {
namespace {

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Assembles the bytes explicitly, so unaligned fields and big-endian machines work too; each byte
// is widened before its shift to keep p[3] << 24 out of a signed int's sign bit.
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr size_t kDdsDataOffset = 128;

}  // namespace

// ---- DDS ----------------------------------------------------------------------------

dds_decompressor_s* dds_decompressor_s::create(const uint8_t* data, size_t size) {
  const uint32_t height = rd32(data + 12);
  const uint32_t width = rd32(data + 16);
  const uint32_t flags = rd32(data + 80);
  const uint32_t bits = rd32(data + 88);
  // The width limit keeps the later stride, width * 4, within an int, and both limits keep the
  // 64-bit products below from overflowing.
  if (width > INT_MAX / 4 || height > INT_MAX) return nullptr;
  // Does not wrap because the caller has already checked size against 128, as load_dds does.
  const uint64_t available = size - kDdsDataOffset;
  dds_decompressor_s* dec = nullptr;
  if (flags & 4) {
    if (std::memcmp(data + 84, "DXT1", 4) != 0) return nullptr;
    // Sides are rounded up to whole 4 x 4 blocks of 8 bytes: a 5 x 3 image needs 2 x 1 blocks, 16
    // bytes.
    const uint64_t blocks = ((uint64_t{width} + 3) / 4) * ((uint64_t{height} + 3) / 4);
    if (blocks * 8 > available) return nullptr;
    dec = new (std::nothrow) dds_decompressor_dxt1_s();
  } else {
    if (bits != 32) return nullptr;
    if (uint64_t{width} * height * 4 > available) return nullptr;
    dec = new (std::nothrow) dds_decompressor_uncompressed_32_s();
  }
  if (!dec) return nullptr;
  // The decoder keeps a pointer into the caller's data, not a copy, so that data must stay valid
  // until decode has run.
  dec->file = data;
  dec->width = static_cast<int>(width);
  dec->height = static_cast<int>(height);
  return dec;
}

// Each 8-byte block holds two 5-6-5 colours and sixteen 2-bit indices into a palette of four.
// Blocks run left to right, then down, without padding between rows.
bool dds_decompressor_dxt1_s::decode(uint8_t* dst, int dst_stride) {
  const uint8_t* block = file + kDdsDataOffset;
  const int bw = (width + 3) / 4;
  const int bh = (height + 3) / 4;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx, block += 8) {
      const unsigned c0 = rd16(block);
      const unsigned c1 = rd16(block + 2);
      const uint32_t index = rd32(block + 4);
      // Palette in blue, green, red, alpha order; colours expand without replicating bits.
      uint8_t pal[4][4];
      const unsigned cs[2] = {c0, c1};
      for (int i = 0; i < 2; ++i) {
        pal[i][0] = static_cast<uint8_t>((cs[i] & 31) << 3);
        pal[i][1] = static_cast<uint8_t>(((cs[i] >> 5) & 63) << 2);
        pal[i][2] = static_cast<uint8_t>((cs[i] >> 11) << 3);
        pal[i][3] = 255;
      }
      for (int c = 0; c < 3; ++c) {
        // The order of the two colours selects the mode. With c0 greater, entries 2 and 3 are
        // mixes at one and two thirds: channel values 248 and 0 give (496 + 1) / 3 = 165 and (248
        // + 1) / 3 = 83. Otherwise entry 2 is the midpoint, 124, and entry 3 gets alpha 0.
        if (c0 > c1) {
          pal[2][c] = static_cast<uint8_t>((2 * pal[0][c] + pal[1][c] + 1) / 3);
        } else {
          pal[2][c] = static_cast<uint8_t>((pal[0][c] + pal[1][c]) / 2);
        }
        pal[3][c] = static_cast<uint8_t>((pal[0][c] + 2 * pal[1][c] + 1) / 3);
      }
      pal[2][3] = 255;
      pal[3][3] = c0 > c1 ? 255 : 0;
      for (int y = 0; y < 4; ++y) {
        const int py = by * 4 + y;
        // Edge blocks reach beyond an image whose sides are not multiples of 4; dst has no room
        // for those pixels.
        if (py >= height) break;
        for (int x = 0; x < 4; ++x) {
          const int px = bx * 4 + x;
          if (px >= width) break;
          // The pixel at x = 1, y = 2 of a block uses bits 18 and 19, as 2 * (4 * 2 + 1) = 18.
          const unsigned e = (index >> (2 * (4 * y + x))) & 3;
          std::memcpy(dst + static_cast<size_t>(py) * dst_stride + static_cast<size_t>(px) * 4,
                      pal[e], 4);
        }
      }
    }
  }
  return true;
}

namespace {

// Turns a channel's bit mask into a shift and a bit count. Mask 0x7C00 gives shift 10 and width 5,
// so a field of 31 becomes 31 << 3 = 248.
struct channel_mask_s {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;

  explicit channel_mask_s(uint32_t m) : mask(m) {
    // A mask without set bits would give the search below nothing to stop at. shift and width stay
    // 0, and get answers 0.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (width < 8 && shift + width < 32 && ((m >> (shift + width)) & 1)) ++width;
  }
  uint8_t get(uint32_t px) const {
    if (!mask) return 0;
    return static_cast<uint8_t>(((px & mask) >> shift) << (8 - width));
  }
};

}  // namespace

bool dds_decompressor_uncompressed_32_s::decode(uint8_t* dst, int dst_stride) {
  const channel_mask_s r(rd32(file + 92)), g(rd32(file + 96)), b(rd32(file + 100)),
      a(rd32(file + 104));
  const uint8_t* src = file + kDdsDataOffset;
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<size_t>(y) * dst_stride;
    for (int x = 0; x < width; ++x, src += 4, d += 4) {
      const uint32_t px = rd32(src);
      d[0] = b.get(px);
      d[1] = g.get(px);
      d[2] = r.get(px);
      d[3] = a.get(px);
    }
  }
  return true;
}

bool bitmap_c::load_dds(const void* data, size_t size) {
  reset();
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < kDdsDataOffset || std::memcmp(p, "DDS ", 4) != 0) return false;
  dds_decompressor_s* dec = dds_decompressor_s::create(p, size);
  if (!dec) return false;
  // An image without pixels has nothing to decode (and its other side may be huge).
  bool ok = create32(dec->width, dec->height) &&
            (empty() || dec->decode(pixels(), stride()));
  delete dec;
  if (!ok) reset();
  return ok;
}

// ---- PNG ----------------------------------------------------------------------------

namespace {

// Everything the reader touches after setjmp lives here, outside the guarded frame's
// registers.
struct png_reader_s {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  // Allocated in png_decode_rows but freed by load_png, which still runs after a longjmp has
  // skipped the rest of that function.
  png_bytep* rows = nullptr;
  bitmap_c* out = nullptr;
  png_guard_s guard;
};

void png_read_memory(png_structp png, png_bytep dst, size_t n) {
  auto* r = static_cast<png_reader_s*>(png_get_io_ptr(png));
  // pos never exceeds size, so the subtraction cannot wrap. png_error does not return, which means
  // the copy below runs only when all n bytes are there.
  if (n > r->size - r->pos) {
    r->guard.error = true;
    png_error(png, "read past the end of the data");
  }
  std::memcpy(dst, r->data + r->pos, n);
  r->pos += n;
}

// Runs inside the setjmp guard: only C calls and plain data, so that a longjmp out of
// libpng skips nothing that needs destroying. False on an unsupported image.
bool png_decode_rows(png_reader_s& r) {
  png_structp png = r.png;
  png_infop info = r.info;
  png_set_bgr(png);
  png_set_read_fn(png, &r, &png_read_memory);
  // The signature test in load_png consumed nothing, so libpng reads the signature itself from pos
  // 0.
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  // Transformations must be set before png_read_update_info, which works them into the info that
  // the queries below see. Packing widens 1-, 2- and 4-bit pixels to a byte each; interlace
  // handling lets png_read_image run every pass itself.
  png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  int bpp;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY: bpp = 1; break;
    case PNG_COLOR_TYPE_RGB: bpp = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: bpp = 4; break;
    case PNG_COLOR_TYPE_PALETTE:
      image_env::report_error("unsupported png format");
      return false;
    default: return false;
  }
  if (w > INT_MAX / 4 || h > INT_MAX) return false;
  const size_t rowbytes = png_get_rowbytes(png, info);
  // Ten RGB pixels at 16 bits per channel give a rowbytes of 60 against 30; letting that through
  // would overrun the rows of the 24-bit bitmap.
  if (rowbytes > size_t{w} * bpp) return false;  // 16 bits per channel
  // A deflate stream expands at most about 1032 times: data too short for the pixels
  // the header announces is truncated, and is refused before any pixel memory is
  // taken for it.
  if (uint64_t{h} * rowbytes > uint64_t{r.size} * 1032 + 4096) return false;

  const bool made = bpp == 1   ? r.out->create8(static_cast<int>(w), static_cast<int>(h))
                    : bpp == 3 ? r.out->create24(static_cast<int>(w), static_cast<int>(h))
                               : r.out->create32(static_cast<int>(w), static_cast<int>(h));
  if (!made) return false;
  r.rows = static_cast<png_bytep*>(image_env::mem_alloc(sizeof(png_bytep) * (h ? h : 1)));
  if (!r.rows) return false;
  // From here the table points into the bitmap's store, so nothing may resize or replace that
  // store until png_read_image is done.
  for (png_uint_32 y = 0; y < h; ++y) r.rows[y] = r.out->row(static_cast<int>(y));
  png_read_image(png, r.rows);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool bitmap_c::load_png(const void* data, size_t size) {
  reset();
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < 8 || png_sig_cmp(p, 0, 8) != 0) return false;

  png_reader_s r;
  r.data = p;
  r.size = size;
  r.out = this;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r.guard, &png_error_flag,
                                   &png_warning_flag, nullptr, &png_alloc_hook,
                                   &png_free_hook);
  if (!r.png) return false;
  r.info = png_create_info_struct(r.png);
  bool ok = false;
  if (r.info && !r.guard.error) {
    // setjmp returns 0 on the direct call and non-zero when a libpng error jumps back from inside
    // png_decode_rows. It must come before the first read, as libpng needs a valid place to jump
    // to.
    if (setjmp(png_jmpbuf(r.png)) == 0) {
      ok = png_decode_rows(r) && !r.guard.error;
    } else {
      ok = false;
    }
  }
  // Reached on success, refusal and error alike, so the libpng structs and the row table are
  // released on each of these paths.
  png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
  if (r.rows) image_env::mem_free(r.rows);
  if (!ok) reset();
  return ok;
}

bool bitmap_c::load_png_file(const char* name) {
  reset();
  std::vector<uint8_t> bytes;
  if (!name || !image_env::read_file(name, bytes)) return false;
  return load_png(bytes.data(), bytes.size());
}

// ---- BMP ----------------------------------------------------------------------------

bool bitmap_c::load_bmp(const void* data, size_t size) {
  reset();
  const auto* p = static_cast<const uint8_t*>(data);
  // 34 bytes is just enough for the last field read, the 4-byte compression value at offset 30,
  // where only 0, uncompressed, is accepted.
  if (!p || size < 34 || rd16(p) != 0x4D42) return false;
  if (rd32(p + 30) != 0) return false;
  const int bits = rd16(p + 28);
  if (bits != 24 && bits != 32) return false;
  const int32_t w = static_cast<int32_t>(rd32(p + 18));
  const int32_t h = static_cast<int32_t>(rd32(p + 22));
  const uint32_t offset = rd32(p + 10);
  // Top-down files (negative height) are not handled; neither is a negative width.
  if (w < 0 || h <= 0) return false;
  const int bpp = bits / 8;
  // File rows are padded to 4 bytes: 5 pixels of 3 bytes take (15 + 3) & ~3 = 16.
  const uint64_t row_bytes = (uint64_t{static_cast<uint32_t>(w)} * bpp + 3) & ~uint64_t{3};
  // The offset is compared first so that size - offset cannot wrap.
  if (offset > size || row_bytes * static_cast<uint32_t>(h) > size - offset) return false;
  if (!(bpp == 3 ? create24(w, h) : create32(w, h))) return false;
  if (w == 0) return true;  // no pixels; do not walk a possibly huge height
  const uint8_t* src = p + offset;
  // The file stores the bottom row first, so y counts down while src moves forward; only w * bpp
  // bytes are copied, leaving out the padding.
  for (int y = h - 1; y >= 0; --y, src += row_bytes) {
    std::memcpy(row(y), src, static_cast<size_t>(w) * bpp);
  }
  return true;
}

// ---- TGA ----------------------------------------------------------------------------

bool bitmap_c::load_tga(const void* data, size_t size) {
  reset();
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < 18) return false;
  const int type = p[2];
  // Types 2 and 3 are the uncompressed true-colour and grey kinds; run-length and colour-mapped
  // files are refused.
  if (type != 2 && type != 3) return false;
  const int w = rd16(p + 12);
  const int h = rd16(p + 14);
  const int bits = p[16];
  if (bits != 8 && bits != 24 && bits != 32) return false;
  const int bpp = bits / 8;
  // The first byte gives the length of an identification field between the 18-byte header and the
  // pixels.
  const size_t offset = 18 + size_t{p[0]};
  const uint64_t need = uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * bpp;
  if (offset > size || need > size - offset) return false;
  const bool made = bpp == 1 ? create8(w, h) : bpp == 3 ? create24(w, h) : create32(w, h);
  if (!made) return false;
  if (w == 0) return true;
  const bool top_first = (p[17] & 0x20) != 0;
  const uint8_t* src = p + offset;
  const size_t row_bytes = static_cast<size_t>(w) * bpp;
  for (int i = 0; i < h; ++i, src += row_bytes) {
    // Without the top-first bit the file begins with the bottom row: for h = 3, i = 0 goes to row
    // 2.
    std::memcpy(row(top_first ? i : h - 1 - i), src, row_bytes);
  }
  return true;
}

// ---- any of them ----------------------------------------------------------------------

bool bitmap_c::load(const void* data, size_t size) {
  if (size == 0 || !data) {
    reset();
    return false;
  }
  // TGA has no signature to test and so comes last; tried earlier, it could accept another
  // format's bytes. A decoder that fails leaves the bitmap empty for the next, and
  // short-circuiting stops at the first success.
  return load_dds(data, size) || load_png(data, size) || load_bmp(data, size) ||
         load_tga(data, size);
}

}  // namespace servlib
