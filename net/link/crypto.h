// The link cipher: the key exchange at the start of every connection and the two RC4
// streams after it.
//
// On each connection the client sends its RSA public key (the 132-byte hello); the
// server answers with 640 bytes: five RSA blocks for the client's key holding the
// client's receive and send RC4 states, the first block also signed with the servers'
// key. From then on every byte sent is encrypted with the send state and every byte
// received is decrypted with the receive state, in stream order.
//
// The connection consults the cipher at four points: after opening (reset, then the
// hello), before each send (encrypt), after each send (afterSend) and after each
// receive (decrypt). Counts are relative to the connection's cursors, so the
// connection may move its unsent or unread bytes between calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/link/rc4.h"
#include "net/link/rsa.h"

constexpr size_t kHelloSize = 132;
constexpr size_t kReplySize = 640;
constexpr size_t kReplyStatesSize = 2 * kRc4WireSize;  // 528

enum class DecryptResult {
  Stream,     // decrypted what was new (or nothing to do yet)
  Exchange,   // bytes went to the key-exchange reply; the connection flushes at once
  BadReply,   // the reply does not decode to two cipher states (each a permutation of
              // 0..255): the servers' key does not fit; the link must close
};

class CCrypto {
 public:
  enum HandshakeState : uint32_t { kNone = 0, kReset = 1, kHello = 2, kEstablished = 4 };

  CCrypto() = default;
  virtual ~CCrypto() = default;
  CCrypto(const CCrypto&) = delete;
  CCrypto& operator=(const CCrypto&) = delete;

  // Base form: exchange count and handshake state to 0.
  virtual void reset();

  // Builds the hello (client modulus, 128 bytes, then e) at `sendEnd`; returns its size.
  // The caller advances its send end by it.
  size_t writeHandshake(uint8_t* sendEnd);
  // Prepares the unsent range [sendCursor, sendEnd): false when nothing may leave yet;
  // during the exchange it shortens sendEnd to the hello.
  bool encrypt(uint8_t* sendCursor, uint8_t*& sendEnd);
  // Bookkeeping after the write loop.
  void afterSend(const uint8_t* sendEnd, const uint8_t* sendCursor);
  // Bytes at the start of the unread range that are already decrypted.
  void setReceiveDecrypted(uint32_t count) { m_recvDecrypted = count; }
  // Processes the unread range [read, write) of a buffer starting at `start`.
  DecryptResult decrypt(uint8_t*& read, uint8_t*& write, uint8_t* start);

  uint32_t handshakeState() const { return m_state; }
  uint32_t helloPending() const { return m_helloPending; }
  uint32_t sendEncrypted() const { return m_sendEncrypted; }
  const Rc4State& sendState() const { return m_send; }
  const Rc4State& receiveState() const { return m_recv; }

 protected:
  // Collects reply bytes; returns how many were taken (at most what the reply still
  // lacks). Sets `bad` when the completed reply cannot be opened.
  size_t readHandshake(const uint8_t* data, size_t n, bool& bad);
  // Opens the complete reply in the exchange buffer into the two states; false when it
  // does not decode to exactly two states that are each a permutation of 0..255.
  virtual bool openReply() = 0;
  virtual const BigNum& clientModulus() const = 0;
  virtual uint32_t clientExponent() const = 0;

  uint32_t m_exchangeCount = 0;
  uint8_t m_exchange[kReplySize] = {};
  Rc4State m_send{};
  Rc4State m_recv{};
  uint32_t m_state = kNone;
  uint32_t m_helloPending = 0;
  uint32_t m_sendEncrypted = 0;
  uint32_t m_recvDecrypted = 0;
};

class CClientCrypto : public CCrypto {
 public:
  static constexpr uint32_t kModulusBits = 1015;

  // Generates the client's key pair (slow: two primes with 100 witness tests each).
  CClientCrypto();
  // Takes a ready key pair instead (tools and tests that reuse one).
  explicit CClientCrypto(const RsaPrivateKey& key);

  void reset() override;

  const RsaPrivateKey& key() const { return m_key; }

 protected:
  bool openReply() override;
  const BigNum& clientModulus() const override { return m_key.n; }
  uint32_t clientExponent() const override { return m_key.e; }

 private:
  uint32_t m_modulusBits = kModulusBits;
  RsaPrivateKey m_key;
};
