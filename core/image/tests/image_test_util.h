// Helpers shared by the image tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image/bitmap.h"

namespace image_test {

inline std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(ORV_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixel bytes of (x, y) as a vector, for readable comparisons.
inline std::vector<int> px(const servlib::bitmap_c& b, int x, int y) {
  const uint8_t* p = b.row(y) + x * b.bytes_per_pixel();
  return std::vector<int>(p, p + b.bytes_per_pixel());
}

inline servlib::bitmap_c make32(int w, int h, uint32_t (*f)(int x, int y)) {
  servlib::bitmap_c b;
  b.create32(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = f(x, y);
      std::memcpy(b.row(y) + x * 4, &v, 4);
    }
  }
  return b;
}

}  // namespace image_test
