// The link's big-number arithmetic as it was written by hand before it moved onto
// OpenSSL's BIGNUM: 32-bit words, schoolbook products and long-division remainders,
// right-to-left square-and-multiply over every exponent bit. Kept only as the yardstick
// for the exponentiation that replaced it.
#include "schoolbook.h"

#include <cstring>

#include "net/link/bignum.h"

namespace schoolbook {

namespace {

void mul(uint32_t* out, const uint32_t* a, const uint32_t* b, int n) {
  std::memset(out, 0, sizeof(uint32_t) * 2 * size_t(n));
  int na = n, nb = n;
  while (na > 0 && a[na - 1] == 0) --na;
  while (nb > 0 && b[nb - 1] == 0) --nb;
  for (int x = 0; x < na; ++x) {
    uint64_t carry = 0;
    const uint64_t ax = a[x];
    uint32_t* o = out + x;
    for (int y = 0; y < nb; ++y) {
      carry += ax * b[y] + o[y];
      o[y] = uint32_t(carry);
      carry >>= 32;
    }
    o[nb] = uint32_t(carry);
  }
}

void mod(uint32_t* out, const uint32_t* x, const uint32_t* m, int n) {
  int t = n;  // significant words of the modulus
  while (t > 0 && m[t - 1] == 0) --t;
  int lx = 2 * n;  // significant words of x
  while (lx > 0 && x[lx - 1] == 0) --lx;
  std::memset(out, 0, sizeof(uint32_t) * size_t(n));
  if (t == 0) return;
  if (t == 1) {
    out[0] = bnDivWord(nullptr, x, m[0], lx);
    return;
  }
  if (lx < t) {
    std::memcpy(out, x, sizeof(uint32_t) * size_t(lx));
    return;
  }
  // Long division on 32-bit digits with a normalised divisor; only the remainder is
  // kept.
  uint32_t v[kBigWords];
  uint32_t u[2 * kBigWords + 1];
  const int s = __builtin_clz(m[t - 1]);
  for (int k = t - 1; k > 0; --k)
    v[k] = s ? (m[k] << s) | (m[k - 1] >> (32 - s)) : m[k];
  v[0] = m[0] << s;
  u[lx] = s ? x[lx - 1] >> (32 - s) : 0;
  for (int k = lx - 1; k > 0; --k)
    u[k] = s ? (x[k] << s) | (x[k - 1] >> (32 - s)) : x[k];
  u[0] = x[0] << s;

  const uint64_t base = uint64_t(1) << 32;
  const uint64_t vTop = v[t - 1];
  const uint64_t vNext = v[t - 2];
  for (int j = lx - t; j >= 0; --j) {
    const uint64_t num = (uint64_t(u[j + t]) << 32) | u[j + t - 1];
    uint64_t qhat = num / vTop;
    uint64_t rhat = num % vTop;
    while (qhat >= base || qhat * vNext > ((rhat << 32) | u[j + t - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat >= base) break;
    }
    // u[j .. j+t] -= qhat * v
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int k = 0; k < t; ++k) {
      const uint64_t p = qhat * v[k] + carry;
      carry = p >> 32;
      const int64_t d = int64_t(u[j + k]) - int64_t(uint32_t(p)) + borrow;
      u[j + k] = uint32_t(d);
      borrow = d >> 32;
    }
    const int64_t d = int64_t(u[j + t]) - int64_t(carry) + borrow;
    u[j + t] = uint32_t(d);
    if (d < 0) {
      // qhat was one too large: add the divisor back.
      uint64_t c = 0;
      for (int k = 0; k < t; ++k) {
        c += uint64_t(u[j + k]) + v[k];
        u[j + k] = uint32_t(c);
        c >>= 32;
      }
      u[j + t] = uint32_t(uint64_t(u[j + t]) + c);
    }
  }
  for (int k = 0; k < t; ++k)
    out[k] = s ? (u[k] >> s) | (u[k + 1] << (32 - s)) : u[k];
}

void mulMod(uint32_t* a, const uint32_t* b, const uint32_t* m, int n) {
  uint32_t prod[2 * kBigWords];
  mul(prod, a, b, n);
  mod(a, prod, m, n);
}

// base reduced modulo m, as n words.
void reduce(uint32_t* out, const uint32_t* base, const uint32_t* m, int n) {
  uint32_t wide[2 * kBigWords] = {};
  std::memcpy(wide, base, sizeof(uint32_t) * size_t(n));
  mod(out, wide, m, n);
}

}  // namespace

void modExp(uint32_t* out, const uint32_t* base, const uint32_t* e, const uint32_t* m, int n) {
  uint32_t result[kBigWords] = {};
  uint32_t square[kBigWords] = {};
  result[0] = 1;
  reduce(square, base, m, n);
  for (int bit = 0; bit < 32 * n; ++bit) {
    if ((e[bit / 32] >> (bit % 32)) & 1) mulMod(result, square, m, n);
    mulMod(square, square, m, n);
  }
  if (bnCompare(result, m, n) >= 0) reduce(result, result, m, n);
  std::memcpy(out, result, sizeof(uint32_t) * size_t(n));
}

}  // namespace schoolbook
