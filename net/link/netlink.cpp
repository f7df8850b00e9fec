/*
 * Runs one TCP connection through two linear buffers, each with a cursor pair: equal cursors mean
 * empty, and waiting bytes move to the front when room at the end gets short. open resets the
 * cipher and puts the hello at the head of the send buffer; frames appended behind it wait until
 * receive has collected the server's reply, then leave encrypted. Socket notifications set the
 * writable flag and start receive or flushSend. The cipher counts from the cursors, so both must
 * change together under the lock.
 */
#include "net/link/netlink.h"

#include <cstring>

#include "net/link/link_random.h"
#include "net/link/message_ids.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace {

// Holds the link constructed last. The destructor clears it only if it still points to the link
// being destroyed, so a newer link stays reachable.
NetLink* g_link = nullptr;

uint16_t frameLength(const uint8_t* frame) {
  // Copied because a frame may start at an odd address; two bytes must be readable. The bytes 0C
  // 00 give 12 on a little-endian machine.
  uint16_t len;
  std::memcpy(&len, frame, 2);
  return len;
}

}  // namespace

NetLink* netLink() { return g_link; }

NetLink::NetLink(plat::WindowHandle window) : m_window(window) {
  init();
  m_crypto = std::make_unique<CClientCrypto>();
  g_link = this;
}

NetLink::NetLink(plat::WindowHandle window, const RsaPrivateKey& key) : m_window(window) {
  init();
  m_crypto = std::make_unique<CClientCrypto>(key);
  g_link = this;
}

void NetLink::init() {
  if (!plat::startupNetwork()) m_lastError = plat::lastSocketError();
  m_recvStart = std::make_unique<uint8_t[]>(m_recvCapacity);
  m_sendStart = std::make_unique<uint8_t[]>(m_sendCapacity);
  m_recvRead = m_recvWrite = m_recvStart.get();
  m_sendCursor = m_sendEnd = m_sendStart.get();
  m_clock = [] { return plat::tickCount(); };
}

NetLink::~NetLink() {
  // The socket has to be closed while the network library is still up.
  close(true, 0);
  plat::cleanupNetwork();
  if (g_link == this) g_link = nullptr;
}

int NetLink::lastError() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_lastError;
}
void NetLink::setLastError(int error) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_lastError = error;
}
plat::SocketHandle NetLink::socket() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_socket;
}
bool NetLink::writable() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_writable != 0;
}
bool NetLink::connected() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_connected != 0;
}
bool NetLink::connectionLost() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_connected && m_socket == plat::kInvalidSocket;
}
LinkCloseReason NetLink::closeReason() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_closeReason;
}
size_t NetLink::lagQueueSize() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_lagQueue.size();
}
uint8_t* NetLink::receiveRead() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_recvRead;
}
uint8_t* NetLink::receiveWrite() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_recvWrite;
}
uint8_t* NetLink::sendCursor() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_sendCursor;
}
uint8_t* NetLink::sendEnd() const {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_sendEnd;
}

void NetLink::setFrameClock(FrameClock clock) {
  m_clock = clock ? std::move(clock) : FrameClock([] { return plat::tickCount(); });
}

uint32_t NetLink::resolve(std::string_view host) {
  const uint32_t dotted = plat::parseIPv4(host);
  if (dotted != plat::kAddrNone) return dotted;
  // The lookup may take long: the link is not held meanwhile.
  const uint32_t address = plat::lookupHost(host);
  if (address == plat::kAddrNone) setLastError(plat::lastSocketError());
  return address;
}

bool NetLink::connect(std::string_view host, uint16_t port) {
  // Cleared first because the check after resolve takes any non-zero error for a failed lookup.
  setLastError(0);
  const uint32_t address = resolve(host);
  if (lastError() != 0) return false;
  return open(address, port);
}

// The error comes in as an argument, read before the socket calls in tearDownSocket can replace
// it.
bool NetLink::failOpen(int error) {
  // The new socket is not left half set up: the caller sees a link without a socket.
  m_lastError = error;
  tearDownSocket();
  return false;
}

bool NetLink::open(uint32_t address, uint16_t port) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_lastError = 0;
  // A socket of an earlier attempt (a login attempt that timed out) goes first.
  tearDownSocket();
  m_socket = plat::openTcpSocket();
  if (m_socket == plat::kInvalidSocket) {
    m_lastError = plat::lastSocketError();
    return false;
  }
  if (!plat::setNoDelay(m_socket, true) ||
      !plat::setReceiveBufferSize(m_socket, kReceiveSocketBuffer))
    return failOpen(plat::lastSocketError());
  if (!plat::asyncSelect(m_socket, m_window, m_notifyMessage, kSocketEvents))
    return failOpen(plat::lastSocketError());
  // Nothing is written until FD_CONNECT or FD_WRITE sets this again, so the hello queued below
  // waits in the send buffer.
  m_writable = 0;
  // A non-blocking connect normally reports would-block, meaning it is under way; another error
  // ends the attempt.
  if (!plat::asyncConnect(m_socket, address, port) &&
      plat::lastSocketError() != plat::kErrWouldBlock)
    return failOpen(plat::lastSocketError());

  m_recvRead = m_recvWrite = m_recvStart.get();
  m_sendCursor = m_sendEnd = m_sendStart.get();
  m_readPending = false;
  m_lastError = 0;

  // reset zeroes the hello count that writeHandshake then sets to 132, so the order matters. The
  // hello must also come first in the emptied buffer, because the cipher lets that many leading
  // bytes out unencrypted.
  m_crypto->reset();
  m_sendEnd += m_crypto->writeHandshake(m_sendEnd);
  m_connected = 1;
  m_closeReason = LinkCloseReason::None;
  return true;
}

void NetLink::tearDownSocket() {
  if (m_socket == plat::kInvalidSocket) return;
  plat::asyncSelect(m_socket, m_window, m_notifyMessage, 0);
  plat::closeSocket(m_socket);
  m_socket = plat::kInvalidSocket;
}

void NetLink::close(bool clearReceived, uint32_t pauseMs) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (clearReceived) m_recvRead = m_recvWrite = m_recvStart.get();
  m_connected = 0;
  m_lagQueue.clear();
  m_readPending = false;
  // Without a socket the close reason is left alone, so closing after a drop still tells why the
  // connection ended.
  if (m_socket != plat::kInvalidSocket) {
    tearDownSocket();
    m_closeReason = LinkCloseReason::Requested;
    if (pauseMs) plat::sleepMs(pauseMs);
  }
  m_lastError = 0;
}

void NetLink::drop(LinkCloseReason reason, bool clearReceived) {
  // close clears the flag and may set its own reason, so the flag is saved here and both are
  // written afterwards.
  const uint8_t wasConnected = m_connected;
  close(clearReceived, 0);
  m_connected = wasConnected;
  m_closeReason = reason;
}

bool NetLink::testAppendReceived(const uint8_t* data, size_t size) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (size > size_t(m_recvStart.get() + m_recvCapacity - m_recvWrite)) return false;
  // The size test keeps an empty append from passing a null pointer to memcpy. A later receive
  // counts these bytes as decrypted, as it does everything unread when it starts.
  if (size) std::memcpy(m_recvWrite, data, size);
  m_recvWrite += size;
  return true;
}

void NetLink::testLoseConnection(LinkCloseReason reason) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  drop(reason, false);
  m_connected = 1;
}

bool NetLink::appendToSend(const uint8_t* frame, uint16_t length) {
  uint8_t* const start = m_sendStart.get();
  // With 48000 bytes unsent and 576 free at the end, a frame of 600 does not fit; after the move
  // 1000576 bytes are free.
  if (size_t(start + m_sendCapacity - m_sendEnd) < length && m_sendCursor > start) {
    // Move the unsent bytes to the front; the cipher counts from the send cursor, so
    // what it already encrypted stays accounted for.
    const size_t unsent = size_t(m_sendEnd - m_sendCursor);
    std::memmove(start, m_sendCursor, unsent);
    m_sendCursor = start;
    m_sendEnd = start + unsent;
  }
  if (size_t(start + m_sendCapacity - m_sendEnd) < length) {
    // A megabyte the server has not taken: the connection cannot keep up.
    if (m_socket != plat::kInvalidSocket) drop(LinkCloseReason::SendOverflow, false);
    return false;
  }
  std::memcpy(m_sendEnd, frame, length);
  m_sendEnd += length;
  return true;
}

bool NetLink::queuePacket(const uint8_t* frame) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  const uint16_t length = frameLength(frame);
  if (length < kFrameHeaderSize) return false;
  if (m_queuedObserver) m_queuedObserver(frame, length);
  if (m_lag == 0) return appendToSend(frame, length);
  Delayed d{std::make_unique<uint8_t[]>(length), m_clock() + uint32_t(m_lag)};
  std::memcpy(d.frame.get(), frame, length);
  m_lagQueue.push_back(std::move(d));
  return true;
}

bool NetLink::queuePacket(const PacketWriter& writer) {
  if (writer.failed()) return false;
  return queuePacket(writer.start());
}

void NetLink::flushSend() {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_lag != 0) {
    const uint32_t now = m_clock();
    while (!m_lagQueue.empty()) {
      Delayed& d = m_lagQueue.front();
      // The signed difference survives the wrap of the 32-bit clock: a frame queued at 0xFFFFFFF0
      // with a lag of 32 is due at 0x10, which is 32 ahead at first and 0 when it leaves. A frame
      // not yet due holds back those behind it.
      if (int32_t(d.due - now) > 0) break;
      // An overflow on an open socket drops the connection, which empties m_lagQueue and frees the
      // frame behind d, so d must not be used after a failure.
      const bool ok = appendToSend(d.frame.get(), frameLength(d.frame.get()));
      if (!ok) {
        if (m_socket == plat::kInvalidSocket) return;  // the overflow ended the link
        break;
      }
      m_lagQueue.pop_front();
    }
  }
  if (m_readPending && m_socket != plat::kInvalidSocket) receive();
  writeOut(true);
}

bool NetLink::sendNow(const PacketWriter& writer) {
  if (writer.failed()) return false;
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  const uint8_t* frame = writer.start();
  const uint16_t length = frameLength(frame);
  if (length < kFrameHeaderSize) return false;
  if (m_queuedObserver) m_queuedObserver(frame, length);
  if (!appendToSend(frame, length)) return false;
  writeOut(false);
  return true;
}

void NetLink::writeOut(bool clearReceivedOnFailure) {
  if (!m_writable || m_sendEnd == m_sendCursor || m_socket == plat::kInvalidSocket) return;
  uint8_t* end = m_sendEnd;
  // encrypt may pull end back before m_sendEnd. With the 132-byte hello and a 50-byte frame
  // queued, end stops after 132 bytes; once they are sent, afterSend sees 50 of 182 bytes left and
  // counts the hello as done. encrypt then refuses until the reply is in.
  if (!m_crypto->encrypt(m_sendCursor, end)) return;
  uint8_t* const start = m_sendStart.get();
  for (;;) {
    const int n = plat::asyncSend(m_socket, m_sendCursor, int(end - m_sendCursor));
    if (n < 0) {
      m_lastError = plat::lastSocketError();
      // Would-block leaves m_writable set, so the next flush tries again; a result of 0 clears it
      // until a notification sets it.
      if (m_lastError == plat::kErrWouldBlock) break;
      drop(LinkCloseReason::SendFailed, clearReceivedOnFailure);
      return;
    }
    if (n == 0) {
      m_writable = 0;
      break;
    }
    m_sendCursor += n;
    if (m_sendCursor == end) {
      if (m_sendCursor == m_sendEnd) m_sendCursor = m_sendEnd = start;
      break;
    }
    // The move leaves end pointing into the old layout, so the loop must stop; the rest goes out
    // with a later flush.
    if (size_t(start + m_sendCapacity - m_sendEnd) < kCompactRoom && m_sendCursor > start) {
      const size_t unsent = size_t(m_sendEnd - m_sendCursor);
      std::memmove(start, m_sendCursor, unsent);
      m_sendCursor = start;
      m_sendEnd = start + unsent;
      break;
    }
  }
  // After the exchange this records the unsent rest as already encrypted. A second pass through
  // RC4 would garble it and shift the stream.
  m_crypto->afterSend(m_sendEnd, m_sendCursor);
}

void NetLink::receive() {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_socket == plat::kInvalidSocket) return;
  m_readPending = false;
  uint8_t* const start = m_recvStart.get();
  uint8_t* const limit = start + m_recvCapacity;
  if (size_t(limit - m_recvWrite) < kCompactRoom && m_recvRead > start) {
    // A partial frame at the end: move the unread bytes (already decrypted) to the front
    // so the buffer cannot fill up behind it.
    const size_t unread = size_t(m_recvWrite - m_recvRead);
    std::memmove(start, m_recvRead, unread);
    m_recvRead = start;
    m_recvWrite = start + unread;
  }
  // Taken before the reads: what is unread now was decrypted by an earlier call, and decrypt must
  // begin at the first new byte.
  m_crypto->setReceiveDecrypted(uint32_t(m_recvWrite - m_recvRead));
  for (;;) {
    // Going on would ask the socket for zero bytes; the flag makes a later flushSend read again.
    if (m_recvWrite == limit) {
      m_readPending = true;
      break;
    }
    const int n = plat::asyncReceive(m_socket, m_recvWrite, int(limit - m_recvWrite));
    if (n <= 0) break;
    m_recvWrite += n;
  }
  // If 700 bytes arrive at once after the hello, the first 640 complete the reply and the other 60
  // are decrypted with the new state.
  const DecryptResult r = m_crypto->decrypt(m_recvRead, m_recvWrite, start);
  if (r == DecryptResult::BadReply) {
    drop(LinkCloseReason::BadReply, true);
    return;
  }
  // Frames held back during the exchange can leave now; while the reply is still partial, encrypt
  // refuses and nothing is written.
  if (r == DecryptResult::Exchange) flushSend();
}

intptr_t NetLink::onSocketEvent(uintptr_t wParam, intptr_t lParam) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_socket == plat::kInvalidSocket || wParam != uintptr_t(m_socket)) return 0;
  const uint32_t error = plat::selectError(lParam);
  if (error != 0) {
    m_lastError = int(error);
    return 0;
  }
  switch (plat::selectEvent(lParam)) {
    case plat::FD_READ:
      receive();
      break;
    case plat::FD_WRITE:
      m_writable = 1;
      flushSend();
      break;
    case plat::FD_CONNECT:
      m_writable = 1;
      break;
    case plat::FD_CLOSE:
      // The received bytes stay, so whole frames already in the buffer can still be taken.
      drop(LinkCloseReason::Peer, false);
      break;
    default:
      break;
  }
  return 0;
}

FrameStatus NetLink::takeFrame(PacketReader& out) {
  const std::lock_guard<std::recursive_mutex> hold(m_lock);
  const uint8_t* read = m_recvRead;
  // The cursor moves only for a whole frame; a partial one stays and is tried again at the next
  // call.
  const FrameStatus st = ::takeFrame(read, m_recvWrite, out);
  switch (st) {
    case FrameStatus::Frame:
      m_recvRead = const_cast<uint8_t*>(read);
      break;
    case FrameStatus::Incomplete:
      if (m_recvRead == m_recvWrite) m_recvRead = m_recvWrite = m_recvStart.get();
      break;
    case FrameStatus::Corrupt:
      out = PacketReader();
      drop(LinkCloseReason::ProtocolError, true);
      break;
  }
  return st;
}

const char16_t* socketErrorText(int error) {
  static char16_t buffer[2048];
  std::string text = plat::socketErrorDescription(error);
  if (text.empty()) text = "Unknown error.";
  std::u16string wide = plat::utf8ToUtf16(text);
  // Leaves the last of the 2048 units for the terminating zero.
  if (wide.size() > 2047) wide.resize(2047);
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  buffer[wide.size()] = 0;
  return buffer;
}

// Must run before the first reply is opened, since that step uses the servers' key.
void linkStartup() {
  initMessageNames();
  rsaSetPublicKey();
  randomInit();
}

void linkShutdown() { clearMessageNames(); }
