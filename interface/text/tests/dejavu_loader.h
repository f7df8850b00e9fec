// For the text benchmarks: the DejaVu face of the system, served by a text file loader
// as every file under "ui/fonts/".
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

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
