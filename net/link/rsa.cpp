/*
 * Does the link's RSA work: parsing keys from hex, generating key pairs, and turning data into
 * encrypted blocks and back. Key generation takes candidates from randomPrime, which tries
 * division by smallPrimes before the costlier isProbablePrime, and keeps a pair only after
 * rsaSelfTest has passed a text through both block functions. The servers' key is held as a text
 * and a parsed record; the record follows the text only when rsaSetPublicKey runs, so that call
 * must come before serverPublicKey is used.
 */
#include "net/link/rsa.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/link/link_random.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int digitOrZero(char c) {
  const int d = hexDigit(c);
  return d < 0 ? 0 : d;
}

// ORs the value in, so the target byte must still be 0. Index 5 lands in word 1, shifted by 8
// bits.
void setByte(BigNum& b, int index, uint8_t v) {
  b.w[index / 4] |= uint32_t(v) << (8 * (index % 4));
}

// The fixed text of the self-test: 99 characters and the terminating 0.
constexpr char kSelfTestText[] =
    "The link key pair checks itself with this sentence of ninety-nine characters before use"
    " on any link";
static_assert(sizeof kSelfTestText == 100);

}  // namespace

BigNum rsaParseHex(std::string_view text) {
  BigNum out;
  std::string_view digits = text.size() > 2 ? text.substr(2) : std::string_view();
  int byte = 0;
  size_t end = digits.size();
  // Stops at the number's capacity, so surplus leading digits are ignored. "0xABC" gives byte 0 =
  // 0xBC and byte 1 = 0x0A.
  while (end > 0 && byte < kBigWords * 4) {
    if (end >= 2) {
      setByte(out, byte, uint8_t(digitOrZero(digits[end - 2]) * 16 + digitOrZero(digits[end - 1])));
      end -= 2;
    } else {
      setByte(out, byte, uint8_t(digitOrZero(digits[0])));
      end = 0;
    }
    ++byte;
  }
  return out;
}

const std::vector<uint32_t>& smallPrimes() {
  static const std::vector<uint32_t> primes = [] {
    std::vector<uint32_t> v;
    std::vector<bool> composite(10000, false);
    for (uint32_t k = 2; k < 10000; ++k) {
      if (composite[k]) continue;
      v.push_back(k);
      // Multiples below k * k have a smaller prime factor and are already marked. The largest
      // square, 9999 * 9999, still fits 32 bits.
      for (uint32_t m = k * k; m < 10000; m += k) composite[m] = true;
    }
    return v;
  }();
  return primes;
}

bool isProbablePrime(const BigNum& n) {
  const int words = kPrimeWords;
  const std::vector<uint32_t>& table = smallPrimes();
  // The bit length shows that the higher words are 0 before the lowest word is compared alone.
  // Past this point n exceeds every witness, so no witness is 0 modulo n.
  if (bnBitLength(n.w, kBigWords) <= 14 && n.w[0] < 10000) {
    // Below the witnesses: the table answers.
    return std::binary_search(table.begin(), table.end(), n.w[0]);
  }
  if ((n.w[0] & 1) == 0) return false;
  BigNum nMinus1 = n;
  bnDecrement(nMinus1.w, words);
  // n - 1 = 2^s · t with t odd.
  int s = 0;
  while (((nMinus1.w[s / 32] >> (s % 32)) & 1) == 0) ++s;
  // t is n - 1 shifted right by s bits: n = 10001 gives 10000 = 2^4 · 625, so s = 4 and t = 625.
  BigNum t;
  for (int bit = s; bit < 32 * words; ++bit)
    if ((nMinus1.w[bit / 32] >> (bit % 32)) & 1) t.w[(bit - s) / 32] |= 1u << ((bit - s) % 32);

  BigNum one;
  one.w[0] = 1;
  for (int round = 0; round < 100; ++round) {
    BigNum a;
    // The index starts at 1 to leave out the prime 2.
    a.w[0] = table[1 + size_t(std::rand()) % (table.size() - 1)];
    BigNum x;
    bnModExp(x.w, a.w, t.w, n.w, words);
    if (bnCompare(x.w, one.w, words) == 0 || bnCompare(x.w, nMinus1.w, words) == 0) continue;
    bool passed = false;
    // Squares x up to s - 1 times, looking for n - 1, which a prime must reach if a^t was neither
    // 1 nor n - 1.
    for (int r = 0; r < s - 1; ++r) {
      uint32_t prod[2 * kBigWords];
      bnMul(prod, x.w, x.w, words);
      bnMod(x.w, prod, n.w, words);
      if (bnCompare(x.w, nMinus1.w, words) == 0) {
        passed = true;
        break;
      }
      // Once x is 1 further squares stay 1, so n - 1 can no longer appear.
      if (bnCompare(x.w, one.w, words) == 0) break;
    }
    if (!passed) return false;
  }
  return true;
}

BigNum randomPrime(int bits) {
  bits = std::clamp(bits, 2, 32 * kPrimeWords);
  const std::vector<uint32_t>& table = smallPrimes();
  for (;;) {
    uint8_t bytes[4 * kPrimeWords] = {};
    randomBytes(bytes, size_t((bits + 7) / 8));
    BigNum c;
    for (int k = 0; k < (bits + 7) / 8; ++k) setByte(c, k, bytes[k]);
    // The lowest bit makes the candidate odd, and the top bit fixes its length.
    c.w[0] |= 1;
    c.w[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
    // Whole bytes were drawn, so surplus bits are cleared: 500 bits take 63 bytes, which leaves 4
    // to clear.
    for (int bit = bits; bit < 32 * kPrimeWords; ++bit) c.w[bit / 32] &= ~(1u << (bit % 32));
    for (int attempt = 0; attempt < 32; ++attempt) {
      bool divisible = false;
      for (uint32_t p : table) {
        if (bnDivWord(nullptr, c.w, p, kPrimeWords) == 0) {
          divisible = true;
          break;
        }
      }
      if (!divisible && isProbablePrime(c)) return c;
      bnAddWord(c.w, 2, kPrimeWords);
    }
  }
}

std::vector<uint8_t> rsaEncryptBlocks(const RsaPublicKey& key, const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  const size_t b = key.blockSize;
  // The limit leaves room for the marker at byte b and keeps the block's top byte 0.
  if (b == 0 || b > kRsaBytes - 2) return out;
  size_t pos = 0;
  while (pos < length) {
    const size_t chunk = std::min(b, length - pos);
    uint8_t block[kRsaBytes] = {};
    std::memcpy(block, data + pos, chunk);
    // A short chunk has at most b - 1 bytes, so its length byte never overlaps data. With b = 126,
    // 127 bytes make two blocks, the second with 1 at bytes 125 and 126. Data that is an exact
    // multiple of b gets no marker.
    if (chunk < b) {
      block[b - 1] = uint8_t(chunk);
      block[b] = 1;
    }
    BigNum m, c;
    bnFromBytes(m, block);
    bnModExpWord(c.w, m.w, key.e, key.n.w);
    uint8_t enc[kRsaBytes];
    bnToBytes(c, enc);
    out.insert(out.end(), enc, enc + kRsaBytes);
    pos += chunk;
  }
  return out;
}

bool rsaDecryptBlocks(const RsaPrivateKey& key, const uint8_t* blocks, size_t length,
                      std::vector<uint8_t>& out) {
  out.clear();
  const size_t b = key.blockSize;
  if (b == 0 || b > kRsaBytes - 2) return false;
  // Trailing bytes that do not fill a block are ignored.
  for (size_t k = 0; k < length / kRsaBytes; ++k) {
    BigNum c, m;
    bnFromBytes(c, blocks + k * kRsaBytes);
    bnModExp(m.w, c.w, key.d.w, key.n.w, kRsaWords);
    uint8_t block[kRsaBytes];
    bnToBytes(m, block);
    // Full chunks leave byte b at 0, so a nonzero value marks the last block; blocks after it are
    // not read.
    if (block[b] != 0) {
      const size_t count = block[b - 1];
      if (count > b - 1) return false;
      out.insert(out.end(), block, block + count);
      return true;
    }
    out.insert(out.end(), block, block + b);
  }
  return true;
}

// Works on the raw block without the chunk layout, so the key's blockSize plays no part.
void rsaPublicBlock(const RsaPublicKey& key, const uint8_t in[kRsaBytes], uint8_t out[kRsaBytes]) {
  BigNum m, c;
  bnFromBytes(m, in);
  bnModExpWord(c.w, m.w, key.e, key.n.w);
  bnToBytes(c, out);
}

bool rsaSelfTest(const RsaPrivateKey& key) {
  const auto* text = reinterpret_cast<const uint8_t*>(kSelfTestText);
  const std::vector<uint8_t> enc = rsaEncryptBlocks(key.publicKey(), text, sizeof kSelfTestText);
  std::vector<uint8_t> dec;
  if (!rsaDecryptBlocks(key, enc.data(), enc.size(), dec)) return false;
  return dec.size() == sizeof kSelfTestText && std::memcmp(dec.data(), text, dec.size()) == 0;
}

void rsaGenerateKey(RsaPrivateKey& key, int bitReduction) {
  key = RsaPrivateKey{};
  key.e = kRsaPublicExponent;
  // A reduction of 8 gives B = 126 and a modulus of at least 2^1014, while a block stays below
  // 2^1009, so decryption gives it back unreduced. The reduction must be at least 8, because the
  // block functions refuse B = 127.
  key.blockSize = uint32_t(127 - bitReduction / 8);
  for (;;) {
    BigNum p, q, pm1, qm1;
    // Redraws while e divides p - 1, since e would then have no inverse modulo phi and no d could
    // exist.
    do {
      p = randomPrime(512);
      pm1 = p;
      bnDecrement(pm1.w, kRsaWords);
    } while (bnDivWord(nullptr, pm1.w, key.e, kRsaWords) == 0);
    do {
      q = randomPrime(512 - bitReduction);
      qm1 = q;
      bnDecrement(qm1.w, kRsaWords);
    } while (bnDivWord(nullptr, qm1.w, key.e, kRsaWords) == 0);
    BigNum phi, n;
    bnMul(phi.w, pm1.w, qm1.w, kRsaWords);
    bnMul(n.w, p.w, q.w, kRsaWords);
    BigNum d;
    if (!bnInverseWord(d.w, key.e, phi.w)) continue;
    key.p = p;
    key.q = q;
    key.d = d;
    key.n = n;
    // Also catches a composite that slipped through the probabilistic prime test, as its d would
    // normally not undo e.
    if (rsaSelfTest(key)) return;
  }
}

// A test key; the operator's own key replaces it through the deployment setting.
const char kDefaultServerPublicKeyText[] =
    "0xCE9F72A90BC536038A3A830BAA5D0394540B7F7AE98A8619F66091B5402F16EB1D2679CA798E3428"
    "1F11C519C242DA664C4E00875BEC418D138F3BC8F902D6D93DB24C75FA4EFA53990E4DFAFDE491924C"
    "462E0393C704E42D8C79D9437284CC4730488AAB3B2DDF197F84DBBDF7E161CE2F8BE8B5689A978A07"
    "EB232C6E5975";
// "0x", 256 digits and the terminating 0.
static_assert(sizeof kDefaultServerPublicKeyText == 259);

namespace {

std::string& keyText() {
  static std::string text = kDefaultServerPublicKeyText;
  return text;
}

RsaPublicKey& serverKey() {
  static RsaPublicKey key;
  return key;
}

}  // namespace

bool isServerPublicKeyText(std::string_view text) {
  // 258 characters are the prefix and 256 digits, a number of at most 1024 bits.
  if (text.size() < 3 || text.size() > 258 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  for (char c : text.substr(2))
    if (hexDigit(c) < 0) return false;
  return true;
}

bool setServerPublicKeyText(std::string_view text) {
  if (!isServerPublicKeyText(text)) return false;
  // The copy is made before the assignment, so a view of the current text may be passed in.
  keyText() = std::string(text);
  rsaSetPublicKey();
  return true;
}

const std::string& serverPublicKeyText() { return keyText(); }

void rsaSetPublicKey() {
  RsaPublicKey& key = serverKey();
  key.n = rsaParseHex(keyText());
  key.e = kRsaPublicExponent;
  // With block size 0 rsaEncryptBlocks returns nothing for this key; rsaPublicBlock still works
  // with it.
  key.blockSize = 0;
}

// The reference stays valid, and its contents change when a new text is installed.
const RsaPublicKey& serverPublicKey() { return serverKey(); }
