#include "net/link/crypto.h"

#include <algorithm>
#include <cstring>
#include <vector>

void CCrypto::reset() {
  m_exchangeCount = 0;
  m_state = kNone;
}

size_t CCrypto::writeHandshake(uint8_t* sendEnd) {
  bnToBytes(clientModulus(), m_exchange);
  const uint32_t e = clientExponent();
  for (int b = 0; b < 4; ++b) m_exchange[kRsaBytes + b] = uint8_t(e >> (8 * b));
  std::memcpy(sendEnd, m_exchange, kHelloSize);
  m_helloPending = kHelloSize;
  return kHelloSize;
}

bool CCrypto::encrypt(uint8_t* sendCursor, uint8_t*& sendEnd) {
  if (m_state == kReset) m_state = kHello;
  if (m_state == kHello) {
    if (m_helloPending == 0) return false;
    m_exchangeCount = uint32_t(sendEnd - sendCursor);
    sendEnd = sendCursor + std::min<size_t>(m_helloPending, size_t(sendEnd - sendCursor));
    return true;
  }
  const uint32_t len = uint32_t(sendEnd - sendCursor);
  if (len > m_sendEncrypted) {
    rc4Process(m_send, sendCursor + m_sendEncrypted, len - m_sendEncrypted);
    m_sendEncrypted = len;
  }
  return true;
}

void CCrypto::afterSend(const uint8_t* sendEnd, const uint8_t* sendCursor) {
  if (m_state == kHello) {
    if (sendEnd > sendCursor) {
      const int64_t written = int64_t(m_exchangeCount) - int64_t(sendEnd - sendCursor);
      m_helloPending = uint32_t(std::max<int64_t>(0, int64_t(m_helloPending) - written));
    } else {
      m_helloPending = 0;
    }
    m_exchangeCount = 0;
    return;
  }
  m_sendEncrypted = uint32_t(sendEnd - sendCursor);
}

size_t CCrypto::readHandshake(const uint8_t* data, size_t n, bool& bad) {
  bad = false;
  const size_t take = std::min<size_t>(n, kReplySize - m_exchangeCount);
  std::memcpy(m_exchange + m_exchangeCount, data, take);
  m_exchangeCount += uint32_t(take);
  if (m_exchangeCount == kReplySize) {
    if (openReply())
      m_state = kEstablished;
    else
      bad = true;
  }
  return take;
}

DecryptResult CCrypto::decrypt(uint8_t*& read, uint8_t*& write, uint8_t* start) {
  size_t u = size_t(write - read);
  DecryptResult result = DecryptResult::Stream;
  if (m_state == kHello) {
    bool bad = false;
    const size_t m = readHandshake(read, u, bad);
    if (bad) return DecryptResult::BadReply;
    if (m == u) {
      read = write = start;
    } else {
      read += m;
    }
    u -= m;
    result = DecryptResult::Exchange;
  }
  if (m_state == kEstablished && u > m_recvDecrypted) {
    rc4Process(m_recv, read + m_recvDecrypted, u - m_recvDecrypted);
    m_recvDecrypted = uint32_t(u);
  }
  return result;
}

CClientCrypto::CClientCrypto() { reset(); }

CClientCrypto::CClientCrypto(const RsaPrivateKey& key) : m_key(key) {
  m_state = kReset;  // the key pair is there: reset must not generate one
  reset();
}

void CClientCrypto::reset() {
  m_helloPending = 0;
  m_sendEncrypted = 0;
  m_recvDecrypted = 0;
  m_exchangeCount = 0;
  if (m_state == kNone) rsaGenerateKey(m_key, int(32 * kRsaWords - m_modulusBits));
  m_state = kReset;
}

namespace {

// Whether the 256 bytes hold every value once: a cipher state can be nothing else.
bool isPermutation(const uint8_t* s) {
  bool seen[256] = {};
  for (int x = 0; x < 256; ++x) {
    if (seen[s[x]]) return false;
    seen[s[x]] = true;
  }
  return true;
}

}  // namespace

bool CClientCrypto::openReply() {
  // Block 0 carries the servers' signature on top of the encryption for our key.
  uint8_t blocks[kReplySize];
  std::memcpy(blocks, m_exchange, kReplySize);
  rsaPublicBlock(serverPublicKey(), m_exchange, blocks);
  std::vector<uint8_t> plain;
  if (!rsaDecryptBlocks(m_key, blocks, kReplySize, plain)) return false;
  if (plain.size() != kReplyStatesSize) return false;
  // A reply signed with another key than the servers' one we hold opens block 0 (the
  // first 126 bytes of the receive state) to noise, which still decodes to 528 bytes
  // whenever its last-block flag byte happens to be 0. Noise is no permutation, while
  // the server that holds the key always sends two.
  if (!isPermutation(plain.data()) || !isPermutation(plain.data() + kRc4WireSize)) return false;
  rc4FromWire(m_recv, plain.data());
  rc4FromWire(m_send, plain.data() + kRc4WireSize);
  return true;
}
