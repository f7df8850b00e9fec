// Seeded integer draw on a caller-owned state.
#pragma once

#include <cstdint>

// Advances *state (linear congruential, x 1664525 + 1013904223) and returns a value in
// [0, n) from the hashed new state: the high 32 bits of hash x n. n = 2^32 gives the whole
// hash; n = 0 and n = 1 give 0 (the state still advances). The product is taken in 128
// bits, so a count above 2^32 still gives a value below it.
uint64_t RandomBelow(uint32_t* state, uint64_t n);
