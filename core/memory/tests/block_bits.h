// What the allocator tests read of a block they were given: the header the allocator
// keeps in the four bytes before it, and its alignment.
#pragma once
#include <cstdint>
#include <cstring>

namespace memory_test {

inline std::uint32_t headerOf(const void* p) {
  std::uint32_t h;
  std::memcpy(&h, static_cast<const char*>(p) - 4, 4);
  return h;
}

inline bool aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

}  // namespace memory_test
