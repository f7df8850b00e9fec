#include "core/strings/murmur.h"

#include <cstring>

std::uint32_t MurmurHash2(const void* data, int len, std::uint32_t seed) {
  constexpr std::uint32_t m = 0x5bd1e995u;
  constexpr int r = 24;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint32_t h = seed ^ static_cast<std::uint32_t>(len);
  while (len >= 4) {
    std::uint32_t k = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {
    case 3:
      h ^= std::uint32_t(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= std::uint32_t(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= std::uint32_t(p[0]);
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}
