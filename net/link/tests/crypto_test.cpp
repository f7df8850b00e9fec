/*
 * Checks the link's cryptography from RC4 and big-number arithmetic up to the whole key exchange,
 * mostly against outside answers: published vectors, values from Python and openssl, and recorded
 * key pairs. The exchange tests play the server: they pack two RC4 states into 126-byte chunks,
 * encrypt them for the client's key, sign the first block and expect a CClientCrypto to open the
 * result. The tests share process-wide state, namely the random generator and the server public
 * key text. Tests that generate primes or keys seed the generator first, and those that change the
 * key text put it back, because replies are built from the key in force.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "net/link/bignum.h"
#include "net/link/crypto.h"
#include "net/link/link_random.h"
#include "net/link/rc4.h"
#include "net/link/rsa.h"
#include "net/link/tests/python.h"
#include "recorded_keys.h"
#include "test_keys.h"

namespace {

// Words are stored least significant first, so the loop runs down from words - 1. Leading zero
// words are skipped, the first non-zero word prints without padding and the later ones with eight
// digits: w = {5, 1} gives "100000005". Words at or above the given count are not looked at, so a
// caller who wants to prove them zero must pass kBigWords.
std::string toHex(const BigNum& b, int words) {
  std::string s;
  char buf[9];
  bool started = false;
  for (int k = words - 1; k >= 0; --k) {
    if (!started && b.w[k] == 0) continue;
    std::snprintf(buf, sizeof buf, started ? "%08x" : "%x", b.w[k]);
    s += buf;
    started = true;
  }
  return started ? s : "0";
}

// RC4 with the textbook key schedule on a short key (no dropped bytes): the published
// test vectors use it.
Rc4State plainRc4(const std::string& key) {
  Rc4State st{};
  for (int x = 0; x < 256; ++x) st.s[x] = uint8_t(x);
  uint32_t j = 0;
  for (int x = 0; x < 256; ++x) {
    // The key repeats over the 256 steps through the modulo, so it must not be empty: a size of 0
    // would divide by zero.
    j = (j + st.s[x] + uint8_t(key[x % key.size()])) & 0xFF;
    std::swap(st.s[x], st.s[j]);
  }
  st.i = st.j = 0;
  return st;
}

std::string hexBytes(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t k = 0; k < n; ++k) {
    // Two digits per byte keep leading zeros, so the string is always 2·n characters long and
    // lines up with the expected vectors.
    std::snprintf(buf, sizeof buf, "%02x", p[k]);
    s += buf;
  }
  return s;
}

TEST(Rc4, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh state, because rc4Process advances the state it is given as well as
    // changing the data in place.
    Rc4State st = plainRc4(c.key);
    std::string data = c.plain;
    rc4Process(st, reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(hexBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()), c.cipher) << c.key;
  }
}

TEST(Rc4, KeyScheduleDropsThousandBytes) {
  // A 16-byte key repeated to 256 bytes schedules like the 16-byte key itself; bytes
  // 1000..1015 of its keystream come from the openssl command line tool.
  uint8_t key[256];
  for (int k = 0; k < 256; ++k) key[k] = uint8_t(k % 16);
  Rc4State st;
  // No bytes are discarded here, so the expected value, which starts at keystream byte 1000,
  // matches only if rc4SetKey has already run the generator that far.
  rc4SetKey(st, key);
  uint8_t out[16];
  rc4Keystream(st, out, sizeof out);
  EXPECT_EQ(hexBytes(out, 16), "e246883e0684c2677ea358bd2c3d0772");
}

TEST(Rc4, WireFormAndSplitProcessing) {
  Rc4State a = plainRc4("split");
  a.i = 0x1234500 | 7;  // only the low 8 bits count
  a.j = 0xFFFFFF00 | 9;
  uint8_t wire[kRc4WireSize];
  rc4ToWire(a, wire);
  EXPECT_EQ(0, std::memcmp(wire, a.s, 256));
  EXPECT_EQ(wire[256], 7);
  // Both counters travel as four little-endian bytes after the 256 state bytes, upper bits
  // included. i = 0x01234507 becomes 07 45 23 01 at 256..259, and j = 0xFFFFFF09 becomes 09 FF FF
  // FF at 260..263.
  EXPECT_EQ(wire[259], 0x01);
  EXPECT_EQ(wire[263], 0xFF);
  Rc4State b;
  rc4FromWire(b, wire);
  // One run and the same bytes in uneven pieces give the same output.
  std::vector<uint8_t> x(1000, 0x5A), y = x;
  rc4Process(a, x.data(), x.size());
  size_t pos = 0;
  // The pieces must add up to the size of y: 1 + 2 + 97 + 300 + 600 = 1000. As b was read back
  // from the wire form, a match also shows that the round trip lost nothing that affects the
  // keystream.
  for (size_t piece : {1u, 2u, 97u, 300u, 600u}) {
    rc4Process(b, y.data() + pos, piece);
    pos += piece;
  }
  EXPECT_EQ(x, y);
}

TEST(BigNum, ModExpAgainstPython) {
  struct Case {
    int words;
    const char* base;
    const char* exp;
    const char* mod;
    const char* result;
  } cases[] = {
    {32, "98f135d25f557203301850c5a38fd547923a736994e3bf911a61dbe22e44158bae97ba94d0eda82f8f6d05584ef8aa38922766581e27a1c08a6a63ec24ede6a46b4cb2424a23d5962217beaddbc496cb8e81973e0becd7b03898d190f9ebdacc0cb1e29c658cda1495e60af593bd04cf0fd630f1f29d0da9953f48f1a09f76b5",
     "57ee05cde00902c77ebff206867347214cdd2055930d6eaf14f4733f3e7d1bfbc7a2ea20b2f14c942e05319acb5c74273f98e2774cbd87ad5c90a9587403e430ec66a78795e761d17731af10506bf2efc6f877186d76b07e881ed162ae2eb1547f15052434b9b5df9e7769b10f4205b4907a70c31012f037b64ce4228c38fb29",
     "a170b33839263059f28c105d1fb17c2390c192cfd3ac94af0f21ddb66cad4a268d116ece1738f7d93d9c172411e20b8f6b0d549b6f03675a1600a35a099950d836f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902bd23f0824128b2f330c5c7fd0a6a3a4506513270e269e0d37f2a74de452e6b439",
     "690b398aa821ec683ec9c6c61e82664081c36202e6f32ca45d5d54e43190d5a9ba4e004ed7002436dc5511d6a3d310a08f31a4a0109eee88efa1ff23125acbcab424d10730f642ad5ac1ca6f66e320221d56d336b05be88a6261b510cfc1b7e1dfc716c9faad7d0f67e18f8ecc7a362f3a2ab671462a2ca2ed1332aae9af7bb6"},
    {32, "daffb2297631a992f0ce583505c6af0758d5563dab2cd31ee315128862c33a4fb774eb5248db40af72158370d269a9a5ae658f33fe3b890b93f448b3a5aa3c814f426dcbb394fb36bb2d420f0f88080b10a3d6b2aa05e11ab2715945795e8229451abd81f1d69ed617f5e837d70820fe119a72d174c9df6acc011cdd9474031b",
     "fc891b4a6a50df4db4d66a3a47469a4d8cdb305fdd2e16096e36aab0d1bc52d9230d977ee22571594720771f8ca8181166d2287672fdf2022a96fb1a14a0f9e77f1b103cdf1582b0eab477d26415479c65dc9f503f63af83bd0561e6211c70cf49952399c4aaeac137dc76fb0f17a3007e62aa0a1df9fd789c6539382b0537e6",
     "ff26144b98289fcd59a54a7bb1fee08f571242425051c1ccd17f9acae01f5057ca02135e92b1d3f28ede0d7ac3baea9e13deef86ab1031d0f646e1f40a097c976bf46c697d2caf82eeeacbe226e875555790f82ec1d3fcff2a3af4d46b0a18e8830e07bc1e398f1012bd4acefaecbd389be4bcfc49b64a0872e6cc3ababced21",
     "89115172c13e8a3a2eb1cfce0a09df3efdcf7f96bcbd575545dff0178f99edb45d5380565ac320335aa12e262a8c37a0ee3cf88da92ce768879c405428590b7317344dc161b4d60186838ae5b183e28bed6fab15a999a63b5e25d6754f7ceab1daac896d24d5b4b7b8f971829537ee72f023e44937b6ea09e56e6d79a7bfc9de"},
    {16, "dbf4a8b2b0c4312d20203626f3fe39c0519088f590fbbd119c1caaf75e8766ed88daf4016b4013ef254b0c4e010c4759482c9cbc43435cc52eae05cf96d0cc5f",
     "8f2c6ec8cc4169a3ae3a2b7fdfe01893f3aed0b6c7ac1491def88334e647cb8f74e69a5d0dd27a65bd628881ad1b72dba7abe1c29e1a8ef4f341e07a83f73f16",
     "d4c28c2e7c26847f0316909e3bbbe9eaa8948c893b61867626bb7dbd2d1c9af0153e7c2a26a2c0bd3b1287fff52ddf5d616499c9e25a7605aec6f0245bd86d41",
     "8c0a690baf4b567b3c33b6c71f0dd6e6b2361d7680796a4dc4d313153d3a3f952edb5080bd3f511e6498f08c294c989451abe036dafc6cb4abdec049fa30146a"},
  };
  for (const Case& c : cases) {
    const BigNum base = rsaParseHex(std::string("0x") + c.base);
    const BigNum e = rsaParseHex(std::string("0x") + c.exp);
    const BigNum m = rsaParseHex(std::string("0x") + c.mod);
    BigNum r;
    // The same function serves 32-word (1024-bit) and 16-word (512-bit) numbers; the last argument
    // sets how many words of each operand take part.
    bnModExp(r.w, base.w, e.w, m.w, c.words);
    EXPECT_EQ(toHex(r, c.words), c.result) << c.words;
  }
  // The 32-bit exponent form.
  const BigNum base = rsaParseHex(std::string("0x") + cases[0].base);
  const BigNum m = rsaParseHex(std::string("0x") + cases[0].mod);
  BigNum r1, r2, e;
  // Only the lowest word is set, so this relies on a new BigNum being all zero: the full-width
  // call below reads kRsaWords words of the exponent.
  e.w[0] = 65537;
  bnModExpWord(r1.w, base.w, 65537, m.w);
  bnModExp(r2.w, base.w, e.w, m.w, kRsaWords);
  EXPECT_EQ(toHex(r1, 32), toHex(r2, 32));
}

TEST(BigNum, ModExpEdges) {
  // Degenerate and even moduli, bases above the modulus, and bits above the n words
  // (ignored): the results the word arithmetic has always given.
  const std::string zeros249(249, '0');
  struct Case {
    int words;
    std::string mod, base;
    uint32_t e;
    const char* result;
  } cases[] = {
      {32, "0x0", "0x5", 3, "0"},
      {32, "0x0", "0x5", 0, "0"},
      {32, "0x1", "0x5", 3, "0"},
      {16, "0x1", "0x5", 0, "0"},
      {32, "0x10000000000000000", "0x10000000000000003", 0, "1"},
      {32, "0xA", "0x7", 65537, "7"},
      {16, "0x10000000000000000", "0x10000000000000003", 65537, "cba2490badc0003"},
      {32, "0x3" + zeros249 + "1", "0x8" + std::string(251, '0') + "3039", 65537,
       "235b22b303bb7d14dca52934cdf5e4dcf6d7c614c7e77496729ac6d8d732dddb02c4ec10a674c485302ef061ad1957bc853b724"
       "a1411a65c0aa0a825f1c6b41e925bd62c4a3b49eeb3eeacc40c7e5e4804bf83b3dceea582a56cb391028f80043f3df6468fb91f76"
       "0354cbbc6928c5b85aa15f79ad2871477c21f285713"},
      {16, "0x3" + std::string(124, '0') + "1", "0x1" + std::string(146, '0') + "3039", 65537,
       "a8e3bdfc4bb96e060b55a0e22b5e45a84a3946f4f993dc138487b1fb3215d98e1943c7137b47497f4de7b28d0c3ff4e60d7e0111"
       "477ea5bb5999e1112acd2"},
  };
  // Some results by hand: modulo 0 and modulo 1 give 0 even for exponent 0. 7^65537 mod 10 is 7,
  // because 7^4 = 2401 ≡ 1 and 65537 = 4·16384 + 1. In the last 16-word case the base's leading 1
  // stands at bit 600, above the 512 bits in use, so the base counts as 0x3039.
  for (const Case& c : cases) {
    const BigNum m = rsaParseHex(c.mod), base = rsaParseHex(c.base);
    BigNum e, r;
    e.w[0] = c.e;
    bnModExp(r.w, base.w, e.w, m.w, c.words);
    // Printing kBigWords words instead of c.words also requires the words above the operand size
    // to be zero.
    EXPECT_EQ(toHex(r, kBigWords), c.result) << c.mod << " " << c.base;
    // bnModExpWord takes no word count and is compared only at the full RSA size, so the 16-word
    // cases skip it.
    if (c.words == kRsaWords) {
      bnModExpWord(r.w, base.w, c.e, m.w);
      EXPECT_EQ(toHex(r, kBigWords), c.result) << c.mod << " " << c.base;
    }
  }
  // Remainders modulo 0 are 0 too.
  uint32_t wide[2 * kRsaWords] = {5, 6, 7};
  const uint32_t zero[kRsaWords] = {};
  BigNum r;
  // A non-zero start value makes sure the 0 expected below was written by bnMod and was not there
  // beforehand.
  r.w[0] = 9;
  bnMod(r.w, wide, zero, kRsaWords);
  EXPECT_EQ(toHex(r, kBigWords), "0");
}

TEST(BigNum, ArithmeticEdges) {
  uint32_t a[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0};
  // The carry runs through both full words and stops in the third, giving {0, 0, 1}, so nothing is
  // carried out and the call returns 0. The decrement then borrows all the way back.
  EXPECT_EQ(bnAddWord(a, 1, 3), 0u);
  EXPECT_EQ(a[2], 1u);
  bnDecrement(a, 3);
  EXPECT_EQ(a[0], 0xFFFFFFFFu);
  EXPECT_EQ(a[2], 0u);
  uint32_t q[3];
  const uint32_t x[3] = {5, 0, 7};  // 7·2^64 + 5
  // The return value is the remainder: 7·6 + 5 = 47, which leaves 7 modulo 10.
  EXPECT_EQ(bnDivWord(q, x, 10, 3), uint32_t(((7 % 10) * 6 + 5) % 10));  // 2^64 ≡ 6 (mod 10)
  // d·e ≡ 1 (mod m)
  BigNum m = rsaParseHex("0xF123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  BigNum d;
  ASSERT_TRUE(bnInverseWord(d.w, 65537, m.w));
  uint32_t prod[2 * kBigWords];
  BigNum e;
  e.w[0] = 65537;
  bnMul(prod, d.w, e.w, kRsaWords);
  BigNum r;
  bnMod(r.w, prod, m.w, kRsaWords);
  EXPECT_EQ(toHex(r, 32), "1");
  BigNum shared;  // 65537 · 3
  // An inverse exists only when the two numbers have no common factor. This modulus is a multiple
  // of 65537, so the call has to report failure.
  shared.w[0] = 65537 * 3;
  EXPECT_FALSE(bnInverseWord(d.w, 65537, shared.w));
}

TEST(RsaHex, DigitsPairFromTheEnd) {
  struct Case {
    const char* text;
    uint32_t w0;
    uint32_t w1;
  } cases[] = {
      {"0x0102", 0x0102, 0},
      {"0x123", 0x0123, 0},  // the lone first digit is the top byte
      {"0xabcDEF", 0xABCDEF, 0},
      {"0x1G", 0x10, 0},  // not a digit: 0
      {"0x123456789", 0x23456789, 0x1},
      {"0x", 0, 0},
  };
  // Pairing from the end decides where digits land when their number is odd: "0x123456789" splits
  // into 1 23 45 67 89, so the low four bytes fill w[0] and the lone 1 goes to w[1].
  for (const Case& c : cases) {
    const BigNum b = rsaParseHex(c.text);
    EXPECT_EQ(b.w[0], c.w0) << c.text;
    EXPECT_EQ(b.w[1], c.w1) << c.text;
  }
  const BigNum key = rsaParseHex(kDefaultServerPublicKeyText);
  EXPECT_EQ(bnBitLength(key.w, kBigWords), 1024);
  EXPECT_EQ(key.w[0], 0x2C6E5975u);
}

TEST(RsaKeySetting, AcceptsOnlyHexText) {
  // This holds only if every test that ran earlier in the process left the default key in place.
  EXPECT_EQ(serverPublicKeyText(), kDefaultServerPublicKeyText);
  EXPECT_FALSE(setServerPublicKeyText("CE9F"));
  EXPECT_FALSE(setServerPublicKeyText("0xCE9Z"));
  // 256 digits make exactly 1024 bits, so 257 is the first length that is too long.
  EXPECT_FALSE(setServerPublicKeyText(std::string("0x") + std::string(257, 'A')));
  EXPECT_TRUE(setServerPublicKeyText("0xABCDEF"));
  EXPECT_EQ(serverPublicKey().n.w[0], 0xABCDEFu);
  // The key is process-wide; without this the exchange tests would sign with the modulus 0xABCDEF.
  EXPECT_TRUE(setServerPublicKeyText(kDefaultServerPublicKeyText));
  EXPECT_EQ(bnBitLength(serverPublicKey().n.w, kBigWords), 1024);
}

TEST(Primes, KnownPrimesAndComposites) {
  struct Case {
    const char* hex;
    bool prime;
  } cases[] = {
      {"0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true},      // 2^127 - 1
      {"0x1FFFFFFFFFFFFFFFFFFFFFF", true},                // 2^89 - 1
      {"0x2717", true},                                   // 10007, above the table
      {"0xA051", false},                                  // 41041, a Carmichael number
      {"0xC97B1", false},                                 // 825265, a Carmichael number
      {"0x3FFFFFFFFFFFFFFDFFFFFFE000000000000001", false},  // (2^61-1)(2^89-1)
      {"0x26F5", true},                                   // 9973, from the table
      {"0x26F7", false},                                  // 9975
  };
  // The composites are chosen to be hard. A Carmichael number passes the plain Fermat test for
  // every base that shares no factor with it. The product (2^61-1)(2^89-1) has no small factor, so
  // trial division by the table cannot settle it.
  for (const Case& c : cases) EXPECT_EQ(isProbablePrime(rsaParseHex(c.hex)), c.prime) << c.hex;
  // 1229 is the number of primes below 10000 and 9973 is the largest of them, so these two lines
  // pin both ends of the table's range.
  EXPECT_EQ(smallPrimes().size(), 1229u);
  EXPECT_EQ(smallPrimes().back(), 9973u);
}

// Whether the openssl tool calls the number prime.
bool opensslSaysPrime(const BigNum& n) {
  const std::string cmd = "openssl prime -hex " + toHex(n, kPrimeWords) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return got && std::strstr(line, "is prime") != nullptr && std::strstr(line, "not") == nullptr;
}

TEST(Primes, GeneratedPrimesPassOpenssl) {
  uint8_t key[256] = {42};
  randomInitWithKey(key);
  // 512 and 503 are the lengths of p and q in a generated key pair. The bit length must be met
  // exactly, as the size of the modulus depends on it.
  for (int bits : {512, 503, 64}) {
    const BigNum p = randomPrime(bits);
    EXPECT_EQ(bnBitLength(p.w, kBigWords), bits);
    EXPECT_TRUE(opensslSaysPrime(p)) << toHex(p, kPrimeWords);
  }
}

// The pair is generated on the first call and then shared, because generation is slow compared
// with the tests that use it. That first call reseeds the global generator, so a test that depends
// on the generator's position must seed it after any call to this function.
const RsaPrivateKey& clientKey() {
  static const RsaPrivateKey key = [] {
    uint8_t seed[256] = {7, 7, 7};
    randomInitWithKey(seed);
    RsaPrivateKey k;
    rsaGenerateKey(k, 9);
    return k;
  }();
  return key;
}

TEST(RsaKey, GeneratedPairHasTheLinkShape) {
  const RsaPrivateKey& k = clientKey();
  EXPECT_EQ(k.e, 65537u);
  // A block carries 126 bytes, or 1008 bits, and the shortest modulus has 1014 bits, which leaves
  // room for the flag byte above the data while the block's value stays below n.
  EXPECT_EQ(k.blockSize, 126u);
  EXPECT_EQ(bnBitLength(k.p.w, kBigWords), 512);
  EXPECT_EQ(bnBitLength(k.q.w, kBigWords), 503);
  const int nBits = bnBitLength(k.n.w, kBigWords);
  // The product of a 512-bit and a 503-bit number is at least 2^511·2^502 = 2^1013 and less than
  // 2^1015, so it has 1014 or 1015 bits.
  EXPECT_TRUE(nBits == 1014 || nBits == 1015) << nBits;
  EXPECT_TRUE(opensslSaysPrime(k.p));
  EXPECT_TRUE(opensslSaysPrime(k.q));
  // n = p·q and e·d ≡ 1 modulo (p-1)(q-1), checked by Python.
  const std::string cmd = linktest::PythonInterpreter() + " -c \"p=0x" + toHex(k.p, 16) + ";q=0x" + toHex(k.q, 16) +
                          ";n=0x" + toHex(k.n, 32) + ";d=0x" + toHex(k.d, 32) +
                          ";print(int(n==p*q and (d*65537)%((p-1)*(q-1))==1))\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  pclose(p);
  EXPECT_STREQ(line, "1\n");
  EXPECT_TRUE(rsaSelfTest(k));
}

TEST(RsaKey, SeedsGiveTheRecordedKeys) {
  // The same generator key and rand() seed give the same pair, and the generation draws
  // exactly as many generator bytes and witnesses as it always did.
  for (const recordedkeys::Recorded& r : recordedkeys::kKeys) {
    uint8_t key[256];
    // The generator key is derived from the seed, cut to a byte: seed 1 gives 31, 38, 45 and so
    // on. Changing this formula would invalidate every recorded pair.
    for (int k = 0; k < 256; ++k) key[k] = uint8_t(r.seed * 31 + k * 7);
    randomInitWithKey(key);
    // Both sources are seeded right before the generation; a draw from either in between would
    // shift the sequence and change the primes.
    std::srand(unsigned(r.seed));
    RsaPrivateKey pair;
    rsaGenerateKey(pair, 9);
    EXPECT_EQ(toHex(pair.p, kPrimeWords), r.p) << r.seed;
    EXPECT_EQ(toHex(pair.q, kPrimeWords), r.q) << r.seed;
    EXPECT_EQ(toHex(pair.n, kRsaWords), r.n) << r.seed;
    EXPECT_EQ(toHex(pair.d, kRsaWords), r.d) << r.seed;
    uint8_t next[8];
    // The values that come next show where both sequences stand after the generation: one draw
    // more or less would shift them even if the key pair were right. The rand() value also depends
    // on the C library, whose sequence is not fixed by the standard.
    randomBytes(next, sizeof next);
    EXPECT_EQ(hexBytes(next, sizeof next), r.nextBytes) << r.seed;
    EXPECT_EQ(std::rand(), r.nextRand) << r.seed;
  }
}

TEST(RsaBlocks, LayoutOfShortAndFullChunks) {
  const RsaPrivateKey& k = clientKey();
  struct Case {
    size_t length;
    size_t blocks;
    // Only a partly filled chunk is flagged. 126 bytes fill one block and need no flag; 127 leave
    // 1 byte for a second block; 528 = 4·126 + 24 gives five blocks, the last with count 24.
    bool flagInLast;
  } cases[] = {{100, 1, true}, {126, 1, false}, {127, 2, true}, {252, 2, false}, {528, 5, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.length);
    for (size_t x = 0; x < data.size(); ++x) data[x] = uint8_t(x * 7 + 1);
    const std::vector<uint8_t> enc = rsaEncryptBlocks(k.publicKey(), data.data(), data.size());
    ASSERT_EQ(enc.size(), c.blocks * 128) << c.length;
    // The raw last block: its length byte and flag.
    BigNum cb, mb;
    bnFromBytes(cb, enc.data() + enc.size() - 128);
    // Opens the block with the bare private exponent, bypassing rsaDecryptBlocks, so that the
    // padding itself can be seen.
    bnModExp(mb.w, cb.w, k.d.w, k.n.w, kRsaWords);
    uint8_t raw[128];
    bnToBytes(mb, raw);
    // Byte 125 has two uses: the last data byte of a full chunk, or the count of a short one. The
    // flag in byte 126 tells them apart.
    EXPECT_EQ(raw[126], c.flagInLast ? 1 : 0) << c.length;
    if (c.flagInLast) {
      EXPECT_EQ(raw[125], c.length % 126) << c.length;
    }
    std::vector<uint8_t> dec;
    EXPECT_TRUE(rsaDecryptBlocks(k, enc.data(), enc.size(), dec));
    EXPECT_EQ(dec, data) << c.length;
  }
}

// A server's side of the exchange for a client key: the 640-byte reply carrying the
// given plain bytes (normally the two states), block 0 signed with the server key
// (modulus n, private exponent d).
std::vector<uint8_t> signedReply(const RsaPrivateKey& client, const std::vector<uint8_t>& plain, const BigNum& n,
                                 const BigNum& d, int lastCount = -1) {
  std::vector<uint8_t> out;
  // 528 plain bytes make five chunks and so the 640-byte reply. The plain text must not be empty,
  // because block 0 is signed after the loop.
  for (size_t pos = 0; pos < plain.size(); pos += 126) {
    const size_t chunk = std::min<size_t>(126, plain.size() - pos);
    // Zeroing matters: a full chunk must leave the flag at 0, and the gap between a short chunk
    // and its count stays zero.
    uint8_t block[128] = {};
    std::memcpy(block, plain.data() + pos, chunk);
    if (chunk < 126) {
      // A lastCount of 0 or more replaces the true count, which lets a test forge a malformed last
      // block; it has no effect when the last chunk is full.
      block[125] = uint8_t(lastCount >= 0 ? lastCount : int(chunk));
      block[126] = 1;
    }
    BigNum m, c;
    bnFromBytes(m, block);
    bnModExpWord(c.w, m.w, 65537, client.n.w);
    uint8_t enc[128];
    bnToBytes(c, enc);
    out.insert(out.end(), enc, enc + 128);
  }
  BigNum c0, s0;
  bnFromBytes(c0, out.data());
  // Signing comes after encryption, so the client must undo it first, with the server's public
  // key. Nothing is lost because block 0 is below the client's modulus of at most 1015 bits, and
  // the server's has 1024.
  bnModExp(s0.w, c0.w, d.w, n.w, kRsaWords);
  bnToBytes(s0, out.data());
  return out;
}

// The reply of the server that holds the servers' key the client knows (the test key).
std::vector<uint8_t> serverReply(const RsaPrivateKey& client, const std::vector<uint8_t>& plain,
                                 int lastCount = -1) {
  // The modulus is read at the time of the call while the exponent is fixed, so replies must be
  // built while the test key is in force.
  return signedReply(client, plain, serverPublicKey().n, rsaParseHex(testkeys::kServerPrivateExponent), lastCount);
}

// Sets up the two RC4 states a server would hand out, named from the client's view: the server
// encrypts with recvPlain and decrypts with sendPlain. On the wire the receive state comes first
// and the send state follows at 264, which is 256 state bytes plus two 4-byte counters.
struct ExchangeFixture : ::testing::Test {
  void SetUp() override {
    rsaSetPublicKey();
    for (int k = 0; k < 256; ++k) {
      recvPlain.s[k] = uint8_t(255 - k);
      // 5 is odd, so k·5 + 3 takes each byte value exactly once, as an RC4 state must; the
      // reversed table above does too.
      sendPlain.s[k] = uint8_t((k * 5 + 3) & 0xFF);
    }
    recvPlain.i = 3;
    recvPlain.j = 200;
    sendPlain.i = 17;
    sendPlain.j = 9;
    states.resize(528);
    rc4ToWire(recvPlain, states.data());
    rc4ToWire(sendPlain, states.data() + 264);
  }
  Rc4State recvPlain{}, sendPlain{};
  std::vector<uint8_t> states;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
};

TEST_F(ExchangeFixture, SplitReplyEstablishesAndDecryptsTail) {
  CClientCrypto c(clientKey());
  std::vector<uint8_t> send(512);
  uint8_t* end = send.data();
  end += c.writeHandshake(end);
  EXPECT_EQ(end - send.data(), 132);
  uint8_t* sendEnd = end;
  ASSERT_TRUE(c.encrypt(send.data(), sendEnd));
  EXPECT_EQ(c.handshakeState(), uint32_t(CCrypto::kHello));
  // The arguments are the end of the queued bytes and the first unsent one; equal pointers mean
  // the queue is empty.
  c.afterSend(send.data(), send.data());  // everything left

  const std::vector<uint8_t> reply = serverReply(clientKey(), states);
  uint8_t* start = buffer.data();
  // 600 bytes first.
  std::memcpy(start, reply.data(), 600);
  uint8_t* read = start;
  uint8_t* write = start + 600;
  c.setReceiveDecrypted(0);
  EXPECT_EQ(c.decrypt(read, write, start), DecryptResult::Exchange);
  // Both pointers return to the start although 40 bytes are still due: the cipher has taken the
  // partial reply out of the buffer, and the next bytes are placed at the start again.
  EXPECT_EQ(read, start);
  EXPECT_EQ(write, start);
  EXPECT_EQ(c.handshakeState(), uint32_t(CCrypto::kHello));
  // Then 40 bytes and a 10-byte frame encrypted with the new receive state.
  uint8_t tail[10] = {10, 0, 0x34, 0x12, 1, 2, 3, 4, 5, 6};
  uint8_t wire[10];
  std::memcpy(wire, tail, 10);
  // A copy is used because rc4Process advances the state, and the fixture's own state should stay
  // as it was sent.
  Rc4State server = recvPlain;
  rc4Process(server, wire, 10);
  std::memcpy(start, reply.data() + 600, 40);
  std::memcpy(start + 40, wire, 10);
  write = start + 50;
  c.setReceiveDecrypted(0);
  EXPECT_EQ(c.decrypt(read, write, start), DecryptResult::Exchange);
  EXPECT_EQ(c.handshakeState(), uint32_t(CCrypto::kEstablished));
  // One call both completes the reply and decrypts what follows it: of the 50 bytes, the first 40
  // belong to the exchange and only the 10-byte frame is left between read and write.
  ASSERT_EQ(write - read, 10);
  EXPECT_EQ(0, std::memcmp(read, tail, 10));
}

TEST_F(ExchangeFixture, MalformedRepliesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> plain;
    int lastCount;
  } cases[] = {
      {"count above the block size", states, 200},
      {"count 126", states, 126},
      {"decodes short", std::vector<uint8_t>(states.begin(), states.begin() + 500), -1},
  };
  // Each case needs its own client that has sent its hello. A count of 126 is refused because a
  // full chunk carries no flag, so a flagged count can be at most 125.
  for (Case& c : cases) {
    CClientCrypto crypto(clientKey());
    uint8_t* end = buffer.data() + crypto.writeHandshake(buffer.data());
    ASSERT_TRUE(crypto.encrypt(buffer.data(), end));
    crypto.afterSend(buffer.data(), buffer.data());
    std::vector<uint8_t> reply = serverReply(clientKey(), c.plain, c.lastCount);
    // 500 bytes fill only four blocks, or 512 bytes, while the client waits for 640.
    reply.resize(640);  // a short plain text makes fewer blocks: pad with zero blocks
    uint8_t* start = buffer.data();
    std::memcpy(start, reply.data(), 640);
    uint8_t* read = start;
    uint8_t* write = start + 640;
    EXPECT_EQ(crypto.decrypt(read, write, start), DecryptResult::BadReply) << c.what;
    EXPECT_NE(crypto.handshakeState(), uint32_t(CCrypto::kEstablished)) << c.what;
  }
}

// A client that holds another servers' key than the one its server signs with: block 0
// then opens to noise, which decodes to the right length about once in a hundred. 100
// replies (fresh states each, i and j of any 32 bits) meet 100 held keys, each the
// servers' key with one digit changed: 10,000 pairs, every one refused; under the key
// that fits, every reply is accepted with its states as sent. A refused reply leaves
// the exchange unfinished: the account message queued behind the hello stays in the
// buffer as it was, and nothing may leave.
TEST_F(ExchangeFixture, RepliesUnderWrongKeysAreRefusedAndUnderTheRightKeyAccepted) {
  const std::string kept = serverPublicKeyText();
  struct Restore {
    std::string text;
    // The destructor restores the key even when a failed ASSERT leaves the test early, so later
    // tests still find the right one.
    ~Restore() { setServerPublicKeyText(text); }
  } restore{kept};
  std::vector<std::string> wrongKeys;
  for (size_t k = 0; k < 100; ++k) {
    std::string text = kept;
    // The 2 skips "0x". As 37 is odd, k·37 mod 256 gives a different position for each of the 100
    // keys. The shift below is 1 + k % 15, from 1 to 15, so the digit always changes; 'F' shifted
    // by 1 wraps to '0'. The lookup knows capital digits only.
    char& digit = text[2 + (k * 37) % 256];
    digit = "0123456789ABCDEF"[(std::string_view("0123456789ABCDEF").find(digit) + 1 + k % 15) % 16];
    wrongKeys.push_back(text);
  }

  // A fixed seed makes a failing reply come up again on the next run.
  std::mt19937 rng(175);
  std::vector<std::vector<uint8_t>> plains, replies;
  for (int r = 0; r < 100; ++r) {
    std::vector<uint8_t> plain(kReplyStatesSize);
    for (size_t base : {size_t(0), kRc4WireSize}) {
      Rc4State st{};
      for (int x = 0; x < 256; ++x) st.s[x] = uint8_t(x);
      std::shuffle(st.s, st.s + 256, rng);
      st.i = uint32_t(rng());
      st.j = uint32_t(rng());
      rc4ToWire(st, plain.data() + base);
    }
    // The replies are built here, before any wrong key is set, because serverReply takes the
    // modulus from the key in force.
    replies.push_back(serverReply(clientKey(), plain));
    plains.push_back(std::move(plain));
  }
  const std::vector<uint8_t> account = {12, 0, 0x21, 0x00, 'p', 'l', 'a', 'y', 'e', 'r', 0x5E, 0xC7};

  // Opens one reply; true when the link was established.
  const auto open = [&](const std::vector<uint8_t>& reply, CClientCrypto& crypto) {
    uint8_t send[256];
    uint8_t* sendEnd = send + crypto.writeHandshake(send);
    EXPECT_TRUE(crypto.encrypt(send, sendEnd));
    crypto.afterSend(send, send);  // the hello left; the account message is queued
    std::memcpy(send, account.data(), account.size());
    uint8_t rx[kReplySize];
    // Works on a copy, since the same reply is opened again under every other key.
    std::memcpy(rx, reply.data(), kReplySize);
    uint8_t* read = rx;
    uint8_t* write = rx + kReplySize;
    crypto.setReceiveDecrypted(0);
    const DecryptResult result = crypto.decrypt(read, write, rx);
    const bool established = crypto.handshakeState() == uint32_t(CCrypto::kEstablished);
    EXPECT_EQ(result, established ? DecryptResult::Exchange : DecryptResult::BadReply);
    if (!established) {
      sendEnd = send + account.size();
      // Without an established state there is no send key, so encrypt must refuse, and the bytes
      // must stay readable for a later attempt.
      EXPECT_FALSE(crypto.encrypt(send, sendEnd));
      EXPECT_EQ(0, std::memcmp(send, account.data(), account.size()));
    }
    return established;
  };

  int accepted = 0;
  for (const std::string& key : wrongKeys) {
    ASSERT_TRUE(setServerPublicKeyText(key));
    for (const std::vector<uint8_t>& reply : replies) {
      CClientCrypto crypto(clientKey());
      accepted += open(reply, crypto);
    }
  }
  EXPECT_EQ(accepted, 0);

  ASSERT_TRUE(setServerPublicKeyText(kept));
  for (size_t r = 0; r < replies.size(); ++r) {
    CClientCrypto crypto(clientKey());
    ASSERT_TRUE(open(replies[r], crypto)) << r;
    uint8_t got[kReplyStatesSize];
    // The states are written in the order of the reply, receive first. Comparing all 528 bytes
    // also shows that no keystream has been used yet and that all 32 bits of i and j were kept.
    rc4ToWire(crypto.receiveState(), got);
    rc4ToWire(crypto.sendState(), got + kRc4WireSize);
    EXPECT_EQ(0, std::memcmp(got, plains[r].data(), kReplyStatesSize)) << r;
  }
}

TEST_F(ExchangeFixture, WouldBlockSendEncryptsEachByteOnce) {
  CClientCrypto c(clientKey());
  // Bring the cipher to the established state.
  uint8_t* end = buffer.data() + c.writeHandshake(buffer.data());
  ASSERT_TRUE(c.encrypt(buffer.data(), end));
  c.afterSend(buffer.data(), buffer.data());
  const std::vector<uint8_t> reply = serverReply(clientKey(), states);
  std::vector<uint8_t> rx(reply);
  uint8_t* read = rx.data();
  uint8_t* write = rx.data() + rx.size();
  ASSERT_EQ(c.decrypt(read, write, rx.data()), DecryptResult::Exchange);
  ASSERT_EQ(c.handshakeState(), uint32_t(CCrypto::kEstablished));

  // A send buffer: 300 bytes queued, 100 leave, the rest would block; 200 more queued;
  // then everything leaves. The receiver decrypts the bytes in the order they left.
  std::vector<uint8_t> plain(500);
  for (size_t k = 0; k < plain.size(); ++k) plain[k] = uint8_t(k * 13);
  std::vector<uint8_t> sendBuf(plain.begin(), plain.begin() + 300);
  sendBuf.resize(1000);
  uint8_t* cursor = sendBuf.data();
  uint8_t* sendEnd = sendBuf.data() + 300;
  // encrypt gets a copy of the end pointer, so sendEnd keeps marking the end of the queue whatever
  // the call does to its argument.
  uint8_t* e = sendEnd;
  ASSERT_TRUE(c.encrypt(cursor, e));
  std::vector<uint8_t> wire(cursor, cursor + 100);
  cursor += 100;
  // 200 bytes stay queued that are already encrypted. This call tells the cipher how many, so that
  // the next encrypt can step over them.
  c.afterSend(sendEnd, cursor);
  std::memcpy(sendEnd, plain.data() + 300, 200);
  sendEnd += 200;
  e = sendEnd;
  // The range now holds 400 bytes: 200 encrypted earlier and 200 new. Only the new ones may be
  // processed; a second pass over the old ones would garble them and put the keystream out of step
  // with the receiver.
  ASSERT_TRUE(c.encrypt(cursor, e));
  wire.insert(wire.end(), cursor, sendEnd);
  // The server starts from the send state it handed out and decrypts all 500 bytes in one run,
  // which works only if each byte used exactly one keystream byte, in order.
  Rc4State server = sendPlain;
  rc4Process(server, wire.data(), wire.size());
  EXPECT_EQ(wire, plain);
}

}  // namespace
