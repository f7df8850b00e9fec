#include "net/link/rc4.h"

#include <cstring>

namespace {

// One keystream step on a table of bytes or of 32-bit entries; the indices stay in
// registers.
#define ORV_RC4_STEP(out)        \
  do {                           \
    i = (i + 1) & 0xFF;          \
    const uint32_t si = s[i];    \
    j = (j + si) & 0xFF;         \
    const uint32_t sj = s[j];    \
    s[i] = sj;                   \
    s[j] = si;                   \
    (out) = s[(si + sj) & 0xFF]; \
  } while (0)

// Eight keystream bytes are gathered into one word and applied with one 8-byte XOR.
template <bool kXor, class Entry>
inline void runOn(Entry* s, uint32_t& iRef, uint32_t& jRef, uint8_t* data, size_t n) {
  uint32_t i = iRef & 0xFF;
  uint32_t j = jRef & 0xFF;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) {
      uint32_t ks;
      ORV_RC4_STEP(ks);
      word |= uint64_t(uint8_t(ks)) << (8 * b);
    }
    uint64_t cur = 0;
    if constexpr (kXor) std::memcpy(&cur, data + k, 8);
    cur ^= word;
    std::memcpy(data + k, &cur, 8);
  }
  for (; k < n; ++k) {
    uint32_t ks;
    ORV_RC4_STEP(ks);
    if constexpr (kXor)
      data[k] ^= uint8_t(ks);
    else
      data[k] = uint8_t(ks);
  }
  iRef = i;
  jRef = j;
}

#undef ORV_RC4_STEP

// The state keeps its exact byte form between calls. Long runs work on a copy with
// 32-bit entries, which the processor updates faster than single bytes; the copy costs
// about as much as a few hundred bytes of keystream.
template <bool kXor>
void run(Rc4State& st, uint8_t* data, size_t n) {
  if (n < 512) {
    runOn<kXor>(st.s, st.i, st.j, data, n);
    return;
  }
  uint32_t table[256];
  for (int x = 0; x < 256; ++x) table[x] = st.s[x];
  runOn<kXor>(table, st.i, st.j, data, n);
  for (int x = 0; x < 256; ++x) st.s[x] = uint8_t(table[x]);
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
