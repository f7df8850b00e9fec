/*
 * Steps the caller's 32-bit state, scrambles a copy of it, and scales the scrambled value into the
 * range.
 */
#include "core/math/random.h"

uint64_t RandomBelow(uint32_t* state, uint64_t n) {
    uint32_t s = *state * 1664525u + 1013904223u;
    *state = s;
    uint32_t h = s + ~(s << 16);
    h ^= h >> 5;
    h *= 9u;
    h ^= h >> 13;
    h += ~(h << 9);
    h ^= h >> 17;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * n) >> 32);
}
