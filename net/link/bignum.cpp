/*
 * Does fixed-width unsigned arithmetic on arrays of 32-bit words, lowest word first. Sums,
 * differences and division by one word are plain carry loops; products, remainders and powers copy
 * their operands into OpenSSL numbers borrowed from a per-thread context and write the result back
 * padded to full width. The inverse by a small exponent is built from the word loops alone, and
 * the byte conversions keep the same little-endian order.
 */
#include "net/link/bignum.h"

#include <openssl/bn.h>

#include <bit>
#include <cstring>
#include <new>

int bnCompare(const uint32_t* a, const uint32_t* b, int n) {
  for (int k = n - 1; k >= 0; --k)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

// Each word pair is read before its result is written, so out may be a or b itself. The result is
// the carry out of the top word, 0 or 1.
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
    // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 stores 0xFFFFFFFF and borrows
    // 1.
    borrow = (d >> 32) & 1;
  }
  return uint32_t(borrow);
}

void bnDecrement(uint32_t* a, int n) {
  // The test sees the old value: a zero word wraps to 0xFFFFFFFF and passes the borrow on, so {0,
  // 5} becomes {0xFFFFFFFF, 4}. Zero itself wraps to all ones.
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

// Long division from the top word down; d must not be 0. The remainder stays below d, so each
// quotient digit fits 32 bits. A null q asks for the remainder only, and q may be a itself.
uint32_t bnDivWord(uint32_t* q, const uint32_t* a, uint32_t d, int n) {
  uint64_t rem = 0;
  for (int k = n - 1; k >= 0; --k) {
    const uint64_t cur = (rem << 32) | a[k];
    if (q) q[k] = uint32_t(cur / d);
    rem = cur % d;
  }
  return uint32_t(rem);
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

// --- products, remainders and powers on OpenSSL's BIGNUM ------------------------------

namespace {

// Word arrays are little-endian in memory, so they convert as little-endian bytes.
static_assert(std::endian::native == std::endian::little);

// With a non-zero modulus these operations fail only when memory runs out.
void need(bool ok) {
  if (!ok) throw std::bad_alloc();
}

// The thread's scratch context; its numbers are taken and given back per operation.
class Scratch {
 public:
  Scratch() : m_ctx(context()) { BN_CTX_start(m_ctx); }
  ~Scratch() { BN_CTX_end(m_ctx); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  BN_CTX* ctx() const { return m_ctx; }
  // The context owns the number: callers must not free it or use it after this Scratch ends.
  BIGNUM* number() {
    BIGNUM* b = BN_CTX_get(m_ctx);
    need(b != nullptr);
    return b;
  }
  // The low n words as a number.
  BIGNUM* number(const uint32_t* w, int n) {
    BIGNUM* b = number();
    need(BN_lebin2bn(reinterpret_cast<const unsigned char*>(w), 4 * n, b) != nullptr);
    return b;
  }

 private:
  static BN_CTX* context() {
    struct Owner {
      BN_CTX* ctx = BN_CTX_new();
      ~Owner() { BN_CTX_free(ctx); }
    };
    thread_local Owner owner;
    need(owner.ctx != nullptr);
    return owner.ctx;
  }
  BN_CTX* m_ctx;
};

// A number that fits n words into those words, zero-filled above it.
void store(uint32_t* out, const BIGNUM* b, int n) {
  // The conversion returns -1 when the number needs more than n words, so nothing is cut off
  // silently.
  need(BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(out), 4 * n) == 4 * n);
}

// BIGNUM refuses a modulus of 0; the word arithmetic gives 0 for every remainder by it.
bool zeroModulus(uint32_t* out, const uint32_t* m, int n) {
  if (!bnIsZero(m, n)) return false;
  std::memset(out, 0, sizeof(uint32_t) * size_t(n));
  return true;
}

// base^e mod m on n words.
void modExp(uint32_t* out, const uint32_t* base, const BIGNUM* e, const uint32_t* m, int n, Scratch& s) {
  if (zeroModulus(out, m, n)) return;
  BIGNUM* r = s.number();
  need(BN_mod_exp(r, s.number(base, n), e, s.number(m, n), s.ctx()) == 1);
  store(out, r, n);
}

}  // namespace

void bnMul(uint32_t* out, const uint32_t* a, const uint32_t* b, int n) {
  Scratch s;
  BIGNUM* r = s.number();
  need(BN_mul(r, s.number(a, n), s.number(b, n), s.ctx()) == 1);
  store(out, r, 2 * n);
}

// x is 2n words wide, as bnMul leaves it; m and out have n words.
void bnMod(uint32_t* out, const uint32_t* x, const uint32_t* m, int n) {
  if (zeroModulus(out, m, n)) return;
  Scratch s;
  BIGNUM* r = s.number();
  need(BN_mod(r, s.number(x, 2 * n), s.number(m, n), s.ctx()) == 1);
  store(out, r, n);
}

void bnModExpWord(uint32_t* out, const uint32_t* base, uint32_t e, const uint32_t* m) {
  Scratch s;
  BIGNUM* exponent = s.number();
  need(BN_set_word(exponent, e) == 1);
  modExp(out, base, exponent, m, kRsaWords, s);
}

void bnModExp(uint32_t* out, const uint32_t* base, const uint32_t* e, const uint32_t* m, int n) {
  Scratch s;
  modExp(out, base, s.number(e, n), m, n, s);
}

bool bnInverseWord(uint32_t* out, uint32_t e, const uint32_t* m) {
  const int n = kRsaWords;
  if (e == 0) return false;
  // d = (k·m + 1) / e with k = -(m mod e)^-1 mod e.
  const uint32_t r = bnDivWord(nullptr, m, e, n);
  // Euclid's algorithm keeps t0 · r ≡ a and t1 · r ≡ b modulo e, so once a is 1, t0 is the inverse
  // of r.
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
  // A common factor of e and m means that no inverse exists.
  if (a != 1) return false;
  int64_t inv = t0 % int64_t(e);
  if (inv < 0) inv += e;
  // With m = 40 and e = 3, r and inv are 1 and k is 2; (2 · 40 + 1) / 3 = 27, and 27 · 3 = 81
  // leaves 1 modulo 40.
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
  // k is below e, so for a non-zero m the quotient is at most m and its top word is 0.
  std::memcpy(out, q, sizeof(uint32_t) * size_t(n));
  return true;
}

void bnFromBytes(BigNum& out, const uint8_t in[kRsaBytes]) {
  // Cleared first because the bytes are ORed in. Byte 5 lands in word 1, bits 8 to 15.
  out = BigNum{};
  for (int k = 0; k < kRsaBytes; ++k) out.w[k / 4] |= uint32_t(in[k]) << (8 * (k % 4));
}

void bnToBytes(const BigNum& in, uint8_t out[kRsaBytes]) {
  for (int k = 0; k < kRsaBytes; ++k) out[k] = uint8_t(in.w[k / 4] >> (8 * (k % 4)));
}
