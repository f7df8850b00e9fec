// The link's former hand-written big-number arithmetic (see schoolbook.cpp).
#pragma once
#include <cstdint>

namespace schoolbook {

// base^e mod m on n words (at most 32) with an n-word exponent.
void modExp(uint32_t* out, const uint32_t* base, const uint32_t* e, const uint32_t* m, int n);

}  // namespace schoolbook
