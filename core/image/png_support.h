// libpng glue shared by the PNG reader and writer: the library heap and an error
// handler that records the failure and jumps back to the caller's setjmp.
#pragma once
#include <png.h>

#include <cstddef>
#include <cstdint>

namespace servlib {

struct png_guard_s {
  bool error = false;
  bool warning = false;
};

// Error callback: sets the error flag and does not return (longjmp to png_jmpbuf).
[[noreturn]] void png_error_flag(png_structp png, png_const_charp message);
void png_warning_flag(png_structp png, png_const_charp message);
png_voidp png_alloc_hook(png_structp png, png_alloc_size_t size);
void png_free_hook(png_structp png, png_voidp block);

// Encodes rows of 1 (grey), 2 (grey, alpha), 3 (blue, green, red) or 4 (blue, green,
// red, alpha) bytes per pixel as an 8-bit PNG at compression level 9 into `storage`.
// Keeps at most `capacity` bytes but returns the full length of the encoding, so a
// caller whose storage was too small learns how much to provide; 0 on failure.
// Another pixel size throws std::invalid_argument("Error").
size_t png_encode(int bytes_pp, int height, uint8_t* storage, size_t capacity,
                  const uint8_t* pixels, int stride, int width);

}  // namespace servlib
