// Fixed-size unsigned big numbers for the key exchange: 64 words of 32 bits, least
// significant word first. RSA values use the low 32 words (1024 bits); products of two
// such values need all 64. The primality test works on 16 words (512 bits).
//
// Products, remainders and powers run on OpenSSL's BIGNUM (Montgomery exponentiation
// for odd moduli); the results are those of schoolbook arithmetic on the words.
//
// On the wire a 1024-bit value is its low 32 words, each little-endian: 128 bytes,
// least significant byte first.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kBigWords = 64;
constexpr int kRsaWords = 32;
constexpr int kRsaBytes = 128;
constexpr int kPrimeWords = 16;

struct BigNum {
  uint32_t w[kBigWords] = {};
};

// Word-array primitives over n words.
int bnCompare(const uint32_t* a, const uint32_t* b, int n);
uint32_t bnAdd(uint32_t* out, const uint32_t* a, const uint32_t* b, int n);  // carry out
uint32_t bnSub(uint32_t* out, const uint32_t* a, const uint32_t* b, int n);  // borrow out
void bnDecrement(uint32_t* a, int n);
uint32_t bnAddWord(uint32_t* a, uint32_t w, int n);  // carry out
// q = a / d (q may alias a or be null); returns a % d. d must not be 0.
uint32_t bnDivWord(uint32_t* q, const uint32_t* a, uint32_t d, int n);
// out[2n] = a[n] * b[n]; out must not alias the inputs.
void bnMul(uint32_t* out, const uint32_t* a, const uint32_t* b, int n);
// out[n] = x[2n] mod m[n]; 0 when m is 0.
void bnMod(uint32_t* out, const uint32_t* x, const uint32_t* m, int n);
bool bnIsZero(const uint32_t* a, int n);
int bnBitLength(const uint32_t* a, int n);

// base^e mod m on 32 words, with a 32-bit exponent (the public operation). Modulo 0
// every power is 0.
void bnModExpWord(uint32_t* out, const uint32_t* base, uint32_t e, const uint32_t* m);
// base^e mod m on n words with an n-word exponent.
void bnModExp(uint32_t* out, const uint32_t* base, const uint32_t* e, const uint32_t* m, int n);
// The inverse of e modulo m (32 words); false when they share a factor.
bool bnInverseWord(uint32_t* out, uint32_t e, const uint32_t* m);

// 128 little-endian bytes <-> the low 32 words.
void bnFromBytes(BigNum& out, const uint8_t in[kRsaBytes]);
void bnToBytes(const BigNum& in, uint8_t out[kRsaBytes]);
