// servlib::bitmap_c: the library's in-memory image. A bitmap is a handle to a
// reference-counted pixel store; copies share the store until one of them writes.
//
// Pixel formats (rows top to bottom, stride = width x bytes per pixel):
//   8 bits  - one grey or index byte
//   15, 16  - one 16-bit word
//   24      - blue, green, red
//   32      - blue, green, red, alpha (the 32-bit value 0xAARRGGBB)
// A pixel is "opaque" when its alpha byte is not 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace servlib {

struct byte_buffer;

struct bitmap_rect_s {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

class bitmap_c {
 public:
  // Header of a pixel store; the pixel bytes follow it in the same heap block.
  struct bmpcore_s {
    // When the caller holds the only reference, the store is resized to n pixel bytes
    // and returned (bytes already there are kept, new ones are zero). Otherwise one
    // reference is dropped and a new zero-filled store with one reference is returned.
    // Null when the memory cannot be had (the reference is dropped all the same).
    virtual bmpcore_s* core_alloc(size_t n) = 0;
    virtual void core_destroy() = 0;
    virtual uint8_t* core_pixels() = 0;

    int ref_count = 0;
    int width = 0;
    int height = 0;
    int bytes_per_pixel = 0;
    int bits_per_pixel = 0;
    int stride = 0;

   protected:
    ~bmpcore_s() = default;
  };
  struct bmpcore_normal_s;

  bitmap_c();
  bitmap_c(const bitmap_c& other);
  bitmap_c& operator=(const bitmap_c& other);
  ~bitmap_c();

  int width() const { return core_->width; }
  int height() const { return core_->height; }
  int stride() const { return core_->stride; }
  int bytes_per_pixel() const { return core_->bytes_per_pixel; }
  int bits_per_pixel() const { return core_->bits_per_pixel; }
  bool empty() const { return core_->width <= 0 || core_->height <= 0; }
  // Pixels of a shared store: call make_unique before writing through this pointer.
  uint8_t* pixels() { return core_->core_pixels(); }
  const uint8_t* pixels() const { return core_->core_pixels(); }
  uint8_t* row(int y) { return pixels() + static_cast<size_t>(y) * core_->stride; }
  const uint8_t* row(int y) const { return pixels() + static_cast<size_t>(y) * core_->stride; }
  int ref_count() const { return core_->ref_count; }
  bool shares_core_with(const bitmap_c& other) const { return core_ == other.core_; }

  // Drops the store and installs a new empty one.
  void reset();
  // Replace the store with one of w x h pixels in the named format. False (and an
  // empty bitmap) for a negative size, a size whose byte count does not fit, or when
  // the memory cannot be had.
  bool create8(int w, int h);
  bool create15(int w, int h);
  bool create16(int w, int h);
  bool create24(int w, int h);
  bool create32(int w, int h);

  // Gives this bitmap a store of its own (copying the pixels) when it shares one.
  void make_unique();
  // A 24-bit bitmap becomes 32-bit with the same colours and alpha 255; other formats
  // are left as they are.
  void to32();
  // Copies the first three bytes of each pixel of `other` into this bitmap's pixels,
  // pixel index by pixel index. Does nothing unless both have at least 3 bytes per
  // pixel and `other` has at least as many pixels.
  void copy_rgb(const bitmap_c& other);
  // Sets the alpha byte of every pixel of a 32-bit bitmap to 255.
  void set_alpha_opaque();
  // Copies a w x h block from `src` at (sx, sy) to this bitmap at (dx, dy). Nothing
  // happens unless the block lies inside both bitmaps. Equal formats copy bytes;
  // between 24 and 32 bits the colours are copied and alpha becomes 255 when the
  // source has none. Other format pairs are not converted.
  void blit(int sx, int sy, int dx, int dy, int w, int h, const bitmap_c& src);
  // Halves width and height with a 2 x 2 average (rounded down) for 1, 3 and 4 bytes
  // per pixel. An odd last column or row is dropped.
  void half_size();
  // Bounds of the opaque pixels of a 32-bit bitmap. With none (or another format) the
  // result is {width - 1, height - 1, 0, 0}.
  bitmap_rect_s opaque_bounds() const;

  // Decoders. Each resets the bitmap first and leaves it empty on failure. Input that
  // is shorter than its header announces is refused; nothing is read past `size`.
  bool load(const void* data, size_t size);  // DDS, PNG, BMP, TGA in that order
  bool load_dds(const void* data, size_t size);
  bool load_png(const void* data, size_t size);
  bool load_bmp(const void* data, size_t size);
  bool load_tga(const void* data, size_t size);
  // Reads the file through image_env::read_file and decodes it as PNG.
  bool load_png_file(const char* name);

  // Writers. BMP handles 8-, 24- and 32-bit bitmaps and appends to `out` (nothing for
  // other formats); PNG replaces the contents of `out` and is true when it produced
  // data. Both grow the buffer through the library's heap hooks; a buffer whose
  // storage cannot be grown is left holding what it had (BMP) or nothing (PNG).
  void encode_bmp(byte_buffer& out) const;
  bool encode_png(byte_buffer& out) const;
  // Write the file through image_env::write_file; false when nothing was encoded or
  // the file could not be written (an unsupported format still leaves an empty file).
  bool save_bmp(const char* name) const;
  bool save_png(const char* name) const;
  // Writes a 32-bit bitmap as an RGB JPEG to a file opened for binary writing, and
  // closes the file in every case. False when the bitmap is not 32-bit or the
  // encoder failed.
  bool save_jpeg(int quality, std::FILE* file) const;

  // Makes `dst` a 32-bit w x h resampling of the 32-bit `src` with one of eight filter
  // modes (see resampler.h).
  static bool resize(bitmap_c& dst, const bitmap_c& src, int w, int h, int mode);

 private:
  bool create(int w, int h, int bytes_pp, int bits_pp);
  void drop();

  bmpcore_s* core_;
};

}  // namespace servlib
