// RSA as the key exchange uses it: textbook RSA on 128-byte blocks with the link's own
// block layout, key generation with Miller-Rabin, and the servers' public key.
//
// Block layout (block size B, 126 for the client key): data is cut into chunks of B
// bytes; a full chunk fills bytes 0..B-1 of a zeroed 128-byte block. A final shorter
// chunk fills bytes 0.., byte B-1 holds its length and byte B holds 1 (last chunk).
// Each block, read as a little-endian number, is raised to the key's exponent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/link/bignum.h"

constexpr uint32_t kRsaPublicExponent = 65537;

struct RsaPublicKey {
  BigNum n;
  uint32_t e = kRsaPublicExponent;
  uint32_t blockSize = 0;
};

struct RsaPrivateKey {
  BigNum p;
  BigNum q;
  BigNum d;
  BigNum n;
  uint32_t e = kRsaPublicExponent;
  uint32_t blockSize = 0;

  RsaPublicKey publicKey() const { return RsaPublicKey{n, e, blockSize}; }
};

// "0x" and hexadecimal digits, most significant first, to a number: the first two
// characters are skipped; digits pair up from the end (the last two are byte 0); a lone
// first digit forms the top byte; a character that is no hex digit counts as 0.
BigNum rsaParseHex(std::string_view text);

// The primes below 10000 (1229 of them, 2 first).
const std::vector<uint32_t>& smallPrimes();

// Miller-Rabin with 100 witnesses drawn from the small primes (other than 2) by the C
// library's rand(); for odd numbers of at most 512 bits.
bool isProbablePrime(const BigNum& n);
// A random odd number of exactly `bits` bits (at most 512) that no small prime divides
// and that passes isProbablePrime.
BigNum randomPrime(int bits);
// Encrypts a fixed 100-byte text with (e, n) and decrypts it with (d, n).
bool rsaSelfTest(const RsaPrivateKey& key);
// The client's key pair: primes of 512 and 512 - bitReduction bits, e = 65537, block
// size 127 - bitReduction / 8. Starts again with new primes until the self-test passes.
void rsaGenerateKey(RsaPrivateKey& key, int bitReduction);

std::vector<uint8_t> rsaEncryptBlocks(const RsaPublicKey& key, const uint8_t* data, size_t length);
// Decrypts length / 128 blocks. False (with `out` holding what was decoded) when a
// last block's length byte exceeds the block size minus one.
bool rsaDecryptBlocks(const RsaPrivateKey& key, const uint8_t* blocks, size_t length,
                      std::vector<uint8_t>& out);
// One 128-byte block raised to a public exponent (removes the servers' signature).
void rsaPublicBlock(const RsaPublicKey& key, const uint8_t in[kRsaBytes], uint8_t out[kRsaBytes]);

// The servers' public key. Its text ("0x" and 256 hex digits) is a deployment setting;
// the built-in text is its default.
extern const char kDefaultServerPublicKeyText[];
// Whether the text is "0x" followed by 1 to 256 hexadecimal digits.
bool isServerPublicKeyText(std::string_view text);
// Replaces the text and installs it; false (nothing changed) unless isServerPublicKeyText.
bool setServerPublicKeyText(std::string_view text);
const std::string& serverPublicKeyText();
// Installs the current text into the key record (start-up).
void rsaSetPublicKey();
const RsaPublicKey& serverPublicKey();
