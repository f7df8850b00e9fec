// MurmurHash2, the 32-bit hash of string keys (hash maps, text caches, tooltip keys).
#pragma once
#include <cstdint>

// The published 32-bit MurmurHash2 (m = 0x5bd1e995, r = 24) of len bytes, blocks read
// little-endian. Every caller in this program passes seed 0.
std::uint32_t MurmurHash2(const void* data, int len, std::uint32_t seed = 0);
