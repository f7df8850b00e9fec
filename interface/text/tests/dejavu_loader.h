// For the text benchmarks: the DejaVu face of the system, served by a text file loader
// as every file under "ui/fonts/"; and square pictures of one byte value as PNG bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "interface/text/fonts.h"
#include "platform/fs.h"

inline std::vector<std::uint8_t>& DejaVuFaceBytes() {
  static std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b;
    plat::readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", b);
    return b;
  }();
  return bytes;
}

inline SharedFileBuffer LoadDejaVuAsAnyFont(const char* name) {
  if (std::strncmp(name, "ui/fonts/", 9) != 0) return {};
  const std::vector<std::uint8_t>& face = DejaVuFaceBytes();
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(face.size()));
  std::memcpy(b.core()->data, face.data(), face.size());
  return b;
}

// A side x side 32-bit picture, every byte fill, as PNG bytes.
inline std::vector<std::uint8_t> SolidPng(int side, std::uint8_t fill) {
  servlib::bitmap_c b;
  b.create32(side, side);
  for (int y = 0; y < side; ++y) std::memset(b.row(y), fill, std::size_t(b.stride()));
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  b.encode_png(out);
  std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
  servlib::byte_buffer_free(out);
  return bytes;
}
