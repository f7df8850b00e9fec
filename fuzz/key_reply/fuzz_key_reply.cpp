// The key-exchange reply as the client collects and opens it.
//
// Input: byte 0 picks the form, byte 1 how the reply is cut into receives, the rest is
// the reply. Form 0 takes the rest as the 640 wire bytes (mostly not a reply at all).
// Form 1 takes it as the five plain 128-byte blocks, encrypts them for the client key
// and signs block 0 with the test server key, so the fuzzer steers the block layout
// (length bytes, last-block flags). Either way the reply must be refused unless it
// decodes to exactly two cipher states, each a permutation of 0..255, and an accepted
// reply installs exactly those.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/link/crypto.h"
#include "net/link/link_random.h"
#include "net/link/rsa.h"

namespace {

void checkAt(bool ok, int line) {
  if (!ok) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}
#define check(ok) checkAt((ok), __LINE__)

// The private exponent of the test server key (its public half is the built-in key).
constexpr char kServerD[] =
    "0xb1f39b31c22460079e761444e8bde1064f77f39bed2553a76a8cf310d22d7c2493df7e47067795"
    "adf44c3e9f97b2321ca69d0b5188b6aa2211756bbd03d1112d4d72c565e1ec81580937c63400d4ed"
    "ccd578f770742c41d17b30e90fc76f15afdd8022b6180be09e46f29dcfe35a854a51d0922361a1c1"
    "13df33d80bf057d4a1";

const RsaPrivateKey& clientKey() {
  static const RsaPrivateKey key = [] {
    uint8_t seed[256] = {1, 2, 3};
    randomInitWithKey(seed);
    rsaSetPublicKey();
    RsaPrivateKey k;
    rsaGenerateKey(k, 9);
    return k;
  }();
  return key;
}

// What the plain blocks decode to, by the block layout; false when a length byte is
// out of range.
bool decodePlain(const uint8_t* blocks, std::vector<uint8_t>& out) {
  for (int b = 0; b < 5; ++b) {
    const uint8_t* blk = blocks + 128 * b;
    if (blk[126] != 0) {
      if (blk[125] > 125) return false;
      out.insert(out.end(), blk, blk + blk[125]);
      return true;
    }
    out.insert(out.end(), blk, blk + 126);
  }
  return true;
}

// Whether the 256 bytes hold every value once.
bool isPermutation(const uint8_t* s) {
  bool seen[256] = {};
  for (int x = 0; x < 256; ++x) {
    if (seen[s[x]]) return false;
    seen[s[x]] = true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const RsaPrivateKey& key = clientKey();
  const bool structured = data[0] & 1;
  const uint8_t cut = data[1];
  uint8_t body[kReplySize] = {};
  std::memcpy(body, data + 2, std::min(size - 2, kReplySize));

  uint8_t wire[kReplySize];
  bool expectOk = false;
  std::vector<uint8_t> expectPlain;
  if (structured) {
    for (int b = 0; b < 5; ++b) {
      uint8_t* blk = body + 128 * b;
      blk[126] &= 1;  // keeps each block below the client modulus
      blk[127] = 0;
      BigNum m, c;
      bnFromBytes(m, blk);
      bnModExpWord(c.w, m.w, 65537, key.n.w);
      bnToBytes(c, wire + 128 * b);
    }
    BigNum c0, s0;
    bnFromBytes(c0, wire);
    const BigNum d = rsaParseHex(kServerD);
    bnModExp(s0.w, c0.w, d.w, serverPublicKey().n.w, kRsaWords);
    bnToBytes(s0, wire);
    expectOk = decodePlain(body, expectPlain) && expectPlain.size() == kReplyStatesSize &&
               isPermutation(expectPlain.data()) && isPermutation(expectPlain.data() + kRc4WireSize);
  } else {
    std::memcpy(wire, body, kReplySize);
  }

  CClientCrypto crypto(key);
  std::vector<uint8_t> buf(kReplySize + 16);
  uint8_t* const start = buf.data();
  uint8_t* end = start + crypto.writeHandshake(start);
  check(crypto.encrypt(start, end));
  crypto.afterSend(start, start);

  // Feed the reply in pieces of 1..256 bytes, 16 trailing stream bytes with the last.
  size_t fed = 0;
  DecryptResult last = DecryptResult::Exchange;
  const size_t piece = size_t(cut) + 1;
  uint8_t* read = start;
  uint8_t* write = start;
  while (fed < kReplySize && last != DecryptResult::BadReply) {
    const size_t n = std::min(piece, kReplySize - fed);
    std::memcpy(write, wire + fed, n);
    write += n;
    fed += n;
    if (fed == kReplySize) {
      std::memset(write, 0xA5, 16);
      write += 16;
    }
    crypto.setReceiveDecrypted(uint32_t(0));
    last = crypto.decrypt(read, write, start);
    check(last != DecryptResult::Stream);
    if (last == DecryptResult::Exchange && crypto.handshakeState() != CCrypto::kEstablished)
      check(read == start && write == start);  // every byte went into the reply
  }
  const bool established = crypto.handshakeState() == CCrypto::kEstablished;
  check(established == (last != DecryptResult::BadReply));
  if (structured) check(established == expectOk);
  if (established) {
    check(write - read == 16);
    // The states are the decoded bytes as they came; the receive state has already
    // decrypted the 16 bytes behind the reply.
    if (structured) {
      Rc4State expectRecv;
      rc4FromWire(expectRecv, expectPlain.data());
      uint8_t tail[16];
      std::memset(tail, 0xA5, sizeof tail);
      rc4Process(expectRecv, tail, sizeof tail);
      check(std::memcmp(read, tail, sizeof tail) == 0);
      uint8_t st[kRc4WireSize], want[kRc4WireSize];
      rc4ToWire(crypto.receiveState(), st);
      rc4ToWire(expectRecv, want);
      check(std::memcmp(st, want, kRc4WireSize) == 0);
      rc4ToWire(crypto.sendState(), st);
      check(std::memcmp(st, expectPlain.data() + kRc4WireSize, kRc4WireSize) == 0);
    }
  }
  return 0;
}
