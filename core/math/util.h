// Small helpers of the math library.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

// Byte-for-byte equality of two 16-byte or 8-byte values.
inline bool Equal16(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }
inline bool Equal8(const void* a, const void* b) { return std::memcmp(a, b, 8) == 0; }

// The value slot of key in a vector of (key, value) pairs kept sorted by key; a missing key
// is inserted with value 0 at its sorted place.
int& sorted_pair_map_at(std::vector<std::pair<int, int>>& map, int key);
