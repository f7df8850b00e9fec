// Writers of bitmap_c: BMP, PNG (libpng, level 9) and JPEG (libjpeg, RGB).
#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/image/bitmap.h"
#include "core/image/image_env.h"
#include "core/image/png_support.h"
#include "core/memory/pools.h"
#include "core/strings/byte_buffer.h"

namespace servlib {
namespace {

// Byte-by-byte storing gives little-endian output whatever the host order; bits above the low 16
// are dropped, so 0x1234 becomes 34 12.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Makes room for `need` bytes in all; false (buffer unchanged) when the memory cannot
// be had.
bool reserve(byte_buffer& b, uint64_t need) {
  // Growth is exact, without slack, and capacity never shrinks. A successful grow may move the
  // block, so pointers into b.data must be taken again afterwards, as encode_bmp does.
  if (need <= b.capacity) return true;
  // The capacity field has 32 bits, so a larger request is refused before the cast could cut it
  // down.
  if (need > UINT32_MAX) return false;
  void* grown = mem_realloc_hook(b.data, static_cast<size_t>(need));
  if (!grown) return false;
  b.data = static_cast<uint8_t*>(grown);
  b.capacity = static_cast<uint32_t>(need);
  return true;
}

}  // namespace

// ---- BMP ----------------------------------------------------------------------------

void bitmap_c::encode_bmp(byte_buffer& out) const {
  // Appends at out.size and keeps the bytes already there. There is no return value: on failure
  // out.size stays as it was, and save_bmp reads that as the sign of failure.
  const int bpp = bytes_per_pixel();
  if ((bpp != 1 && bpp != 3 && bpp != 4) || bits_per_pixel() != 8 * bpp) return;
  const uint32_t w = static_cast<uint32_t>(width());
  const uint32_t h = static_cast<uint32_t>(height());
  // Rows are padded to a multiple of 4 bytes. With w = 5 and 3 bytes per pixel, 15 + 3 = 18 is
  // masked down to 16, so one padding byte follows the pixels.
  const uint64_t row_size = (uint64_t{w} * bpp + 3) & ~uint64_t{3};
  const uint64_t image_size = h * row_size;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header. The sums run in 64 bits
  // because both the file size field and out.size hold only 32.
  if (image_size + 54 > UINT32_MAX || !reserve(out, out.size + 54 + image_size)) return;
  uint8_t* p = out.data + out.size;
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, static_cast<uint32_t>(image_size + 54));
  put32(p + 6, 0);
  put32(p + 10, 54);
  put32(p + 14, 40);
  put32(p + 18, w);
  // A positive height tells BMP readers that the bottom row comes first, which is why the copy
  // loop below starts at the last row.
  put32(p + 22, h);
  put16(p + 26, 1);
  put16(p + 28, static_cast<uint32_t>(bits_per_pixel()));
  put32(p + 30, 0);
  put32(p + 34, static_cast<uint32_t>(image_size));
  std::memset(p + 38, 0, 16);
  p += 54;
  const size_t data_bytes = size_t{w} * bpp;
  for (int y = height() - 1; w > 0 && y >= 0; --y, p += row_size) {
    std::memcpy(p, row(y), data_bytes);
    // The grown buffer holds indeterminate bytes, so the padding is cleared to keep stray heap
    // contents out of the file.
    std::memset(p + data_bytes, 0, row_size - data_bytes);
  }
  out.size += static_cast<uint32_t>(image_size + 54);
}

bool bitmap_c::save_bmp(const char* name) const {
  byte_buffer bytes;
  byte_buffer_init(bytes);
  encode_bmp(bytes);
  const bool written = name && image_env::write_file(name, bytes.data, bytes.size);
  // The buffer starts empty and a successful encoding adds at least the 54 header bytes, so size
  // zero means that encode_bmp gave up.
  const bool encoded = bytes.size != 0;
  byte_buffer_free(bytes);
  return written && encoded;
}

// ---- PNG ----------------------------------------------------------------------------

namespace {

// State of one encoding, shared with the libpng callbacks: png_write_memory receives the whole
// struct as its I/O pointer, while the error and warning callbacks receive only the guard. It must
// therefore outlive the png struct.
struct png_writer_s {
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* storage = nullptr;
  size_t capacity = 0;
  size_t pos = 0;
  png_bytep* rows = nullptr;
  png_guard_s guard;
};

// Keeps what fits in the storage; the position counts every byte, so the caller
// learns the full length and can encode again with room for it.
void png_write_memory(png_structp png, png_bytep data, size_t n) {
  auto* w = static_cast<png_writer_s*>(png_get_io_ptr(png));
  // Testing n against the capacity first keeps capacity - n from wrapping. A chunk is kept whole
  // or dropped: with capacity 100, pos 90 and n 20, nothing is copied and pos becomes 110, after
  // which later chunks fail the test too.
  if (n <= w->capacity && w->pos <= w->capacity - n) std::memcpy(w->storage + w->pos, data, n);
  w->pos += n;
}

// Runs under the setjmp in png_encode. An error jumps straight out of this frame, so it must not
// hold objects that need a destructor.
void png_write_rows(png_writer_s& w, int colour, int width, int height) {
  // The pixels are stored blue first while PNG wants red first; libpng swaps them on the way out,
  // and grey images are unaffected.
  png_set_bgr(w.png);
  png_set_write_fn(w.png, &w, &png_write_memory, nullptr);
  png_set_compression_level(w.png, 9);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  png_write_image(w.png, w.rows);
  png_write_end(w.png, nullptr);
}

}  // namespace

// Encodes into `storage` (at most `capacity` bytes kept) and returns the full length
// of the encoding, 0 on failure.
size_t png_encode(int bytes_pp, int height, uint8_t* storage, size_t capacity,
                  const uint8_t* pixels, int stride, int width) {
  int colour;
  // An unsupported pixel size throws here, before anything is allocated, so there is nothing to
  // release.
  switch (bytes_pp) {
    case 1: colour = PNG_COLOR_TYPE_GRAY; break;
    case 2: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case 3: colour = PNG_COLOR_TYPE_RGB; break;
    case 4: colour = PNG_COLOR_TYPE_RGB_ALPHA; break;
    default: throw std::invalid_argument("Error");
  }
  png_writer_s w;
  w.storage = storage;
  w.capacity = capacity;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &w.guard, &png_error_flag,
                                    &png_warning_flag, nullptr, &png_alloc_hook,
                                    &png_free_hook);
  if (!w.png) return 0;
  w.info = png_create_info_struct(w.png);
  w.rows = static_cast<png_bytep*>(image_env::mem_alloc(sizeof(png_bytep) * height));
  bool ok = false;
  if (w.info && w.rows && !w.guard.error) {
    for (int y = 0; y < height; ++y) {
      // libpng takes an array of row pointers, so the pixels are not copied and stride may include
      // padding. The const_cast only fits libpng's signature.
      w.rows[y] = const_cast<png_bytep>(pixels) + static_cast<size_t>(y) * stride;
    }
    // png_error_flag jumps back here, so the jump point must be set before the writing calls. The
    // failure branch falls through to the same cleanup as success.
    if (setjmp(png_jmpbuf(w.png)) == 0) {
      png_write_rows(w, colour, width, height);
      ok = !w.guard.error;
    } else {
      ok = false;
    }
  }
  png_destroy_write_struct(&w.png, w.info ? &w.info : nullptr);
  if (w.rows) image_env::mem_free(w.rows);
  // The length may exceed the capacity; the storage then holds only part of the PNG and must not
  // be used as one.
  return ok ? w.pos : 0;
}

bool bitmap_c::encode_png(byte_buffer& out) const {
  out.size = 0;
  if (width() < 1 || height() < 1) return false;
  const uint64_t raw = static_cast<uint64_t>(stride()) * height();
  // The first guess is the raw size plus some slack, since PNG data is rarely larger. For 400 raw
  // bytes, a capacity of 500 is accepted as it is, while a smaller one grows to 1524.
  if (out.capacity < raw + 100 && !reserve(out, raw + 1124)) return false;
  size_t length = png_encode(bytes_per_pixel(), height(), out.data, out.capacity, pixels(),
                             stride(), width());
  if (length > out.capacity) {
    // The first guess was short: make room for the whole encoding and encode again.
    if (!reserve(out, uint64_t{length} + 1024)) return false;
    length = png_encode(bytes_per_pixel(), height(), out.data, out.capacity, pixels(), stride(),
                        width());
    // A second overrun counts as failure, so a truncated PNG is never reported as complete. It
    // also keeps length within the 32-bit capacity for the cast below.
    if (length > out.capacity) length = 0;
  }
  out.size = static_cast<uint32_t>(length);
  return length != 0;
}

bool bitmap_c::save_png(const char* name) const {
  byte_buffer bytes;
  byte_buffer_init(bytes);
  const bool encoded = encode_png(bytes);
  const bool written = name && image_env::write_file(name, bytes.data, bytes.size);
  byte_buffer_free(bytes);
  return encoded && written;
}

// ---- JPEG ---------------------------------------------------------------------------

namespace {

// mgr must stay the first member: cinfo->err points at it, and jpeg_guard_exit casts that pointer
// back to the whole struct to find the jump buffer.
struct jpeg_guard_s {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process; this one returns to save_jpeg instead.
[[noreturn]] void jpeg_guard_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<jpeg_guard_s*>(cinfo->err)->jump, 1);
}

void jpeg_quiet_message(j_common_ptr) {}

// save_jpeg places this on the heap, not in its own frame, so fields changed after setjmp still
// have defined values when the cleanup reads them after a longjmp.
struct jpeg_job_s {
  jpeg_compress_struct cinfo;
  jpeg_guard_s err;
  uint8_t* row = nullptr;
  const bitmap_c* bitmap = nullptr;
  int quality = 0;
  std::FILE* file = nullptr;
};

void jpeg_write_all(jpeg_job_s& j) {
  jpeg_compress_struct& c = j.cinfo;
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  // The defaults depend on in_color_space, so that is set first. This call also resets the colour
  // space, coding and quality settings, so the choices below have to follow it.
  jpeg_set_defaults(&c);
  // Keep R, G, B as they are (no YCbCr, no subsampling); an Adobe marker says so.
  jpeg_set_colorspace(&c, JCS_RGB);
  c.image_width = static_cast<JDIMENSION>(j.bitmap->width());
  c.image_height = static_cast<JDIMENSION>(j.bitmap->height());
  c.optimize_coding = TRUE;
  jpeg_set_quality(&c, j.quality, TRUE);
  jpeg_stdio_dest(&c, j.file);
  jpeg_start_compress(&c, TRUE);
  const int w = j.bitmap->width();
  for (int y = 0; y < j.bitmap->height(); ++y) {
    const uint8_t* s = j.bitmap->row(y);
    // Source pixels are four bytes, blue first; the fourth is dropped and the other three are
    // reversed into j.row, which needs width * 3 bytes.
    for (int x = 0; x < w; ++x, s += 4) {
      j.row[x * 3 + 0] = s[2];
      j.row[x * 3 + 1] = s[1];
      j.row[x * 3 + 2] = s[0];
    }
    JSAMPROW rows[1] = {j.row};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
}

}  // namespace

// Takes over the file: it is closed on each return path after the null check, including failures,
// so the caller must not close it again.
bool bitmap_c::save_jpeg(int quality, std::FILE* file) const {
  if (!file) return false;
  if (bytes_per_pixel() != 4 || bits_per_pixel() != 32) {
    std::fclose(file);
    return false;
  }
  void* block = image_env::mem_alloc(sizeof(jpeg_job_s));
  if (!block) {
    std::fclose(file);
    return false;
  }
  auto* j = new (block) jpeg_job_s();  // value-initialised: libjpeg's records start zeroed
  j->bitmap = this;
  j->quality = quality;
  j->file = file;
  // The extra byte keeps the request above zero when the width is 0.
  j->row = static_cast<uint8_t*>(image_env::mem_alloc(static_cast<size_t>(width()) * 3 + 1));
  bool ok = false;
  if (j->row) {
    j->cinfo.err = jpeg_std_error(&j->err.mgr);
    j->err.mgr.error_exit = &jpeg_guard_exit;
    j->err.mgr.output_message = &jpeg_quiet_message;
    if (setjmp(j->err.jump) == 0) {
      jpeg_write_all(*j);
      ok = true;
    } else {
      ok = false;
    }
    // Reached after success and after a jump alike. Because the record started zeroed, this works
    // even if the error came before libjpeg had set up its memory manager.
    jpeg_destroy_compress(&j->cinfo);
    image_env::mem_free(j->row);
  }
  image_env::mem_free(j);
  // Data still buffered in the stream must reach the file too.
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  return ok && flushed && closed;
}

}  // namespace servlib
