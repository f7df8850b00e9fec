#include "net/link/bignum.h"

#include <cstring>

int bnCompare(const uint32_t* a, const uint32_t* b, int n) {
  for (int k = n - 1; k >= 0; --k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

uint32_t bnAdd(uint32_t* out, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t carry = 0;
  for (int k = 0; k < n; ++k) {
    carry += uint64_t(a[k]) + b[k];
    out[k] = uint32_t(carry);
    carry >>= 32;
  }
  return uint32_t(carry);
}

uint32_t bnSub(uint32_t* out, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t borrow = 0;
  for (int k = 0; k < n; ++k) {
    const uint64_t d = uint64_t(a[k]) - b[k] - borrow;
    out[k] = uint32_t(d);
    borrow = (d >> 32) & 1;
  }
  return uint32_t(borrow);
}

void bnDecrement(uint32_t* a, int n) {
  for (int k = 0; k < n; ++k)
    if (a[k]-- != 0) break;
}

uint32_t bnAddWord(uint32_t* a, uint32_t w, int n) {
  uint64_t carry = w;
  for (int k = 0; k < n && carry; ++k) {
    carry += a[k];
    a[k] = uint32_t(carry);
    carry >>= 32;
  }
  return uint32_t(carry);
}

uint32_t bnDivWord(uint32_t* q, const uint32_t* a, uint32_t d, int n) {
  uint64_t rem = 0;
  for (int k = n - 1; k >= 0; --k) {
    const uint64_t cur = (rem << 32) | a[k];
    if (q) q[k] = uint32_t(cur / d);
    rem = cur % d;
  }
  return uint32_t(rem);
}

void bnMul(uint32_t* out, const uint32_t* a, const uint32_t* b, int n) {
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

bool bnIsZero(const uint32_t* a, int n) {
  for (int k = 0; k < n; ++k)
    if (a[k]) return false;
  return true;
}

int bnBitLength(const uint32_t* a, int n) {
  for (int k = n - 1; k >= 0; --k)
    if (a[k]) return 32 * k + 32 - __builtin_clz(a[k]);
  return 0;
}

void bnMod(uint32_t* out, const uint32_t* x, const uint32_t* m, int n) {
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

namespace {

void mulMod(uint32_t* a, const uint32_t* b, const uint32_t* m, int n) {
  uint32_t prod[2 * kBigWords];
  bnMul(prod, a, b, n);
  bnMod(a, prod, m, n);
}

// base reduced modulo m, as n words.
void reduce(uint32_t* out, const uint32_t* base, const uint32_t* m, int n) {
  uint32_t wide[2 * kBigWords] = {};
  std::memcpy(wide, base, sizeof(uint32_t) * size_t(n));
  bnMod(out, wide, m, n);
}

}  // namespace

void bnModExpWord(uint32_t* out, const uint32_t* base, uint32_t e, const uint32_t* m) {
  const int n = kRsaWords;
  uint32_t result[kBigWords] = {};
  uint32_t square[kBigWords] = {};
  result[0] = 1;
  reduce(square, base, m, n);
  // Right to left; the loop ends once the exponent left is below 2.
  while (e >= 2) {
    if (e & 1) mulMod(result, square, m, n);
    mulMod(square, square, m, n);
    e >>= 1;
  }
  if (e) mulMod(result, square, m, n);
  // 1 mod 1 is 0.
  if (bnCompare(result, m, n) >= 0) reduce(result, result, m, n);
  std::memcpy(out, result, sizeof(uint32_t) * size_t(n));
}

void bnModExp(uint32_t* out, const uint32_t* base, const uint32_t* e, const uint32_t* m, int n) {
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

bool bnInverseWord(uint32_t* out, uint32_t e, const uint32_t* m) {
  const int n = kRsaWords;
  if (e == 0) return false;
  // d = (k·m + 1) / e with k = -(m mod e)^-1 mod e.
  const uint32_t r = bnDivWord(nullptr, m, e, n);
  int64_t t0 = 0, t1 = 1, a = e, b = r;
  while (b != 0) {
    const int64_t q = a / b;
    int64_t tmp = a - q * b;
    a = b;
    b = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  if (a != 1) return false;
  int64_t inv = t0 % int64_t(e);
  if (inv < 0) inv += e;
  const uint32_t k = uint32_t((int64_t(e) - inv) % int64_t(e));
  uint32_t km[kRsaWords + 1] = {};
  uint64_t carry = 0;
  for (int x = 0; x < n; ++x) {
    carry += uint64_t(m[x]) * k;
    km[x] = uint32_t(carry);
    carry >>= 32;
  }
  km[n] = uint32_t(carry);
  bnAddWord(km, 1, n + 1);
  uint32_t q[kRsaWords + 1];
  if (bnDivWord(q, km, e, n + 1) != 0) return false;
  std::memcpy(out, q, sizeof(uint32_t) * size_t(n));
  return true;
}

void bnFromBytes(BigNum& out, const uint8_t in[kRsaBytes]) {
  out = BigNum{};
  for (int k = 0; k < kRsaBytes; ++k) out.w[k / 4] |= uint32_t(in[k]) << (8 * (k % 4));
}

void bnToBytes(const BigNum& in, uint8_t out[kRsaBytes]) {
  for (int k = 0; k < kRsaBytes; ++k) out[k] = uint8_t(in.w[k / 4] >> (8 * (k % 4)));
}
