// Writers of small texture files for the shared-texture tests, fuzz target and
// benchmark: DDS files of the four kinds the loader lays out (DXT1, DXT5, A8L8, V8U8),
// plain or cube, with any number of levels whose bytes tell face, level and position
// apart; and PNG files of a grey, colour or colour-with-alpha bitmap.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "platform/gfx/gfx.h"

namespace render_test {

using Bytes = std::vector<uint8_t>;

struct DdsFixture {
  uint32_t width = 4;
  uint32_t height = 4;
  uint32_t levels = 1;
  plat::gfx::Format kind = plat::gfx::fmt::DXT1;  // DXT1, DXT5, A8L8 or V8U8
  bool mipCountFlag = true;
  bool cube = false;
};

// Rows and row bytes of one level as the file lays it out.
inline void ddsLevelLayout(const DdsFixture& f, uint32_t w, uint32_t h, uint32_t& rows,
                           uint32_t& rowBytes) {
  using namespace plat::gfx;
  if (f.kind == fmt::A8L8 || f.kind == fmt::V8U8) {
    rows = h ? h : 1;
    rowBytes = (w ? w : 1) * 2;
  } else {
    rows = h / 4 ? h / 4 : 1;
    rowBytes = (w / 4 ? w / 4 : 1) * (f.kind == fmt::DXT1 ? 8 : 16);
  }
}

// The byte at position i of a face's level.
inline uint8_t ddsByte(uint32_t face, uint32_t level, size_t i) {
  return static_cast<uint8_t>(face * 61 + level * 17 + i * 3 + (i >> 7));
}

// The bytes of one level of a face as written.
inline Bytes ddsLevel(const DdsFixture& f, uint32_t face, uint32_t level) {
  uint32_t rows = 0, rowBytes = 0;
  ddsLevelLayout(f, f.width >> level, f.height >> level, rows, rowBytes);
  Bytes out(static_cast<size_t>(rows) * rowBytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = ddsByte(face, level, i);
  return out;
}

inline Bytes writeDds(const DdsFixture& f) {
  using namespace plat::gfx;
  Bytes out(128, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put(0, 0x20534444);
  put(4, 124);
  put(8, 0x1007 | (f.mipCountFlag ? 0x20000u : 0u));
  put(12, f.height);
  put(16, f.width);
  put(28, f.levels);
  put(76, 32);
  if (f.kind == fmt::A8L8) {
    put(80, 0x20000 | 0x1);  // luminance with alpha
    put(88, 16);
  } else if (f.kind == fmt::V8U8) {
    put(80, 0x80000);  // a signed pair
    put(88, 16);
  } else {
    put(80, 0x4);
    put(84, f.kind);
  }
  put(108, 0x1000);
  put(112, f.cube ? 0xFE00u : 0u);
  for (uint32_t face = 0; face < (f.cube ? 6u : 1u); ++face) {
    // A count of 0 still stands for one level.
    for (uint32_t level = 0; level < (f.levels ? f.levels : 1u); ++level) {
      const Bytes l = ddsLevel(f, face, level);
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  return out;
}

// A w x h bitmap of 1, 3 or 4 bytes per pixel whose bytes follow the position.
inline servlib::bitmap_c patternBitmap(int w, int h, int bytesPerPixel) {
  servlib::bitmap_c b;
  if (bytesPerPixel == 1) b.create8(w, h);
  if (bytesPerPixel == 3) b.create24(w, h);
  if (bytesPerPixel == 4) b.create32(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.row(y);
    for (int x = 0; x < w * bytesPerPixel; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 3);
  }
  return b;
}

inline Bytes pngOf(const servlib::bitmap_c& b) {
  servlib::byte_buffer buf;
  servlib::byte_buffer_init(buf);
  b.encode_png(buf);
  Bytes v(buf.data, buf.data + buf.size);
  servlib::byte_buffer_free(buf);
  return v;
}

}  // namespace render_test
