#include "net/link/rc4.h"

#include <cstring>

namespace {

// The byte loop with the indices kept in registers; S stays bytes so the state is the
// exact 264-byte form between calls.
template <bool kXor>
inline void run(Rc4State& st, uint8_t* data, size_t n) {
  uint8_t* s = st.s;
  uint32_t i = st.i & 0xFF;
  uint32_t j = st.j & 0xFF;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) & 0xFF;
    const uint32_t si = s[i];
    j = (j + si) & 0xFF;
    const uint32_t sj = s[j];
    s[i] = uint8_t(sj);
    s[j] = uint8_t(si);
    const uint8_t ks = s[(si + sj) & 0xFF];
    if constexpr (kXor)
      data[k] ^= ks;
    else
      data[k] = ks;
  }
  st.i = i;
  st.j = j;
}

}  // namespace

void rc4SetKey(Rc4State& st, const uint8_t key[256]) {
  for (int x = 0; x < 256; ++x) st.s[x] = uint8_t(x);
  uint32_t j = 0;
  for (int x = 0; x < 256; ++x) {
    j = (j + st.s[x] + key[x]) & 0xFF;
    const uint8_t t = st.s[x];
    st.s[x] = st.s[j];
    st.s[j] = t;
  }
  st.i = 0;
  st.j = 0;
  rc4Skip(st, 1000);
}

void rc4Process(Rc4State& st, uint8_t* data, size_t n) { run<true>(st, data, n); }

void rc4Keystream(Rc4State& st, uint8_t* out, size_t n) { run<false>(st, out, n); }

void rc4Skip(Rc4State& st, size_t n) {
  uint8_t* s = st.s;
  uint32_t i = st.i & 0xFF;
  uint32_t j = st.j & 0xFF;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) & 0xFF;
    const uint8_t si = s[i];
    j = (j + si) & 0xFF;
    s[i] = s[j];
    s[j] = si;
  }
  st.i = i;
  st.j = j;
}

void rc4ToWire(const Rc4State& st, uint8_t out[kRc4WireSize]) {
  std::memcpy(out, st.s, 256);
  for (int b = 0; b < 4; ++b) {
    out[256 + b] = uint8_t(st.i >> (8 * b));
    out[260 + b] = uint8_t(st.j >> (8 * b));
  }
}

void rc4FromWire(Rc4State& st, const uint8_t in[kRc4WireSize]) {
  std::memcpy(st.s, in, 256);
  st.i = st.j = 0;
  for (int b = 0; b < 4; ++b) {
    st.i |= uint32_t(in[256 + b]) << (8 * b);
    st.j |= uint32_t(in[260 + b]) << (8 * b);
  }
}
