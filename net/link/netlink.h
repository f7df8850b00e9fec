// NetLink: the client's one TCP connection to the game servers.
//
// The socket is non-blocking; its notifications arrive as window message 1987 on the
// main window, which hands them to onSocketEvent between frames. Outgoing frames are
// copied into a 1 MiB send buffer (after an optional artificial delay), encrypted just
// before they are written and written whenever the socket is writable. Incoming bytes
// are read into a 1 MiB receive buffer and decrypted in place; the session takes whole
// frames out of it with takeFrame once per frame.
//
// There is one link per process, reached through netLink().
//
// The link is used from the main thread and from the session's keep-alive thread, which
// sends its ping through sendNow while the main loop is held up: every entry point and
// every accessor of the link's state takes the link's lock.
//
// When the connection ends on its own (the server closes it, a send fails, the server
// sends bytes that cannot be a frame or a reply that cannot be opened, or the send
// buffer overflows) the socket is dropped but `connected` stays set: the session sees a
// connected link without a socket and tells the player that the connection closed.
// closeReason() says why. close() is the session's own close and clears the flag.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "net/link/crypto.h"
#include "net/link/packet.h"
#include "platform/socket.h"
#include "platform/types.h"

enum class LinkCloseReason {
  None,           // open, or never opened
  Requested,      // close() was called
  Peer,           // the server closed the connection
  SendFailed,     // a send failed with an error other than would-block
  ProtocolError,  // a received frame length below 4
  BadReply,       // the key-exchange reply did not open to two cipher states
  SendOverflow,   // a message did not fit into the send buffer
};

class NetLink {
 public:
  static constexpr uint32_t kBufferSize = 1u << 20;
  static constexpr uint32_t kSocketMessage = 1987;
  static constexpr uint32_t kSocketEvents = 0x33;  // read, write, connect, close
  static constexpr int kReceiveSocketBuffer = 0x80000;
  static constexpr uint32_t kCompactRoom = 0x10000;

  using FrameClock = std::function<uint32_t()>;

  // Generates the client's key pair (slow).
  explicit NetLink(plat::WindowHandle window);
  // With a ready key pair.
  NetLink(plat::WindowHandle window, const RsaPrivateKey& key);
  ~NetLink();
  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;

  // A dotted IPv4 text as it is, else a name lookup; 255.255.255.255 on failure (a
  // failed lookup records its error).
  uint32_t resolve(std::string_view host);
  bool connect(std::string_view host, uint16_t port);
  // Starts a non-blocking connection and queues the hello; true means under way.
  bool open(uint32_t address, uint16_t port);
  void close(bool clearReceived, uint32_t pauseMs);

  // Appends one frame (its first 16 bits are its length). False when the frame is not
  // taken: a length below 4, or no room even after moving the unsent bytes to the front
  // (with a socket that ends the connection, see SendOverflow).
  bool queuePacket(const uint8_t* frame);
  // A failed writer (a write did not fit) is refused.
  bool queuePacket(const PacketWriter& writer);
  // Appends the frame behind what is queued and writes what the socket takes at once,
  // past the artificial delay (whose clock may stand still): the keep-alive thread's send.
  bool sendNow(const PacketWriter& writer);
  void flushSend();
  void receive();
  // One socket notification (wParam: socket; lParam: event, error in the high word).
  // Notifications of any other socket than the link's are ignored. A non-zero error
  // is recorded as the last error and nothing else happens. Returns 0.
  intptr_t onSocketEvent(uintptr_t wParam, intptr_t lParam);

  // Cuts the next whole frame from the received bytes. When nothing is left the cursors
  // go back to the buffer start. A length below 4 drops the connection (ProtocolError).
  FrameStatus takeFrame(PacketReader& out);

  // Set by the session while it handles a received message.
  bool busy() const { return m_busy; }
  void setBusy(bool busy) { m_busy = busy; }

  int lastError() const;
  void setLastError(int error);
  plat::SocketHandle socket() const;
  bool writable() const;
  bool connected() const;
  // Connected but without a socket: the connection ended on its own.
  bool connectionLost() const;
  LinkCloseReason closeReason() const;

  int32_t lag() const { return m_lag; }
  void setLag(int32_t ms) { m_lag = ms; }
  // The frame clock the lag queue reads (default: the system tick count).
  void setFrameClock(FrameClock clock);
  size_t lagQueueSize() const;

  uint8_t* receiveStart() const { return m_recvStart.get(); }
  uint8_t* receiveRead() const;
  uint8_t* receiveWrite() const;
  uint8_t* sendStart() const { return m_sendStart.get(); }
  uint8_t* sendCursor() const;
  uint8_t* sendEnd() const;
  CClientCrypto& crypto() { return *m_crypto; }

  // Test entries. Appends bytes to the receive buffer as if they had been received and
  // decrypted (false when they do not fit).
  bool testAppendReceived(const uint8_t* data, size_t size);
  // Leaves the link connected without a socket, as a connection that ended on its own
  // does, with that close reason.
  void testLoseConnection(LinkCloseReason reason);

 private:
  // Tests observe the frames queued (net/link/tests/netlink_access.h).
  friend struct NetLinkTestAccess;
  std::function<void(const uint8_t*, uint16_t)> m_queuedObserver;
  struct Delayed {
    std::unique_ptr<uint8_t[]> frame;
    uint32_t due;
  };

  void init();
  bool appendToSend(const uint8_t* frame, uint16_t length);
  // Encrypts what is queued and writes what the socket takes. A failed send drops the
  // connection, with the received bytes when asked: the keep-alive thread leaves them to
  // the main thread, which may be reading them.
  void writeOut(bool clearReceivedOnFailure);
  void tearDownSocket();
  // Ends the connection without clearing `connected`.
  void drop(LinkCloseReason reason, bool clearReceived);
  bool failOpen(int error);

  const uint32_t m_recvCapacity = kBufferSize;
  uint8_t* m_recvRead = nullptr;
  uint8_t* m_recvWrite = nullptr;
  std::unique_ptr<uint8_t[]> m_recvStart;
  const uint32_t m_sendCapacity = kBufferSize;
  uint8_t* m_sendCursor = nullptr;
  uint8_t* m_sendEnd = nullptr;
  std::unique_ptr<uint8_t[]> m_sendStart;
  std::unique_ptr<CClientCrypto> m_crypto;
  plat::WindowHandle m_window = nullptr;
  uint32_t m_notifyMessage = kSocketMessage;
  plat::SocketHandle m_socket = plat::kInvalidSocket;
  uint8_t m_writable = 1;
  int32_t m_lag = 0;
  uint8_t m_connected = 0;
  int m_lastError = 0;
  std::deque<Delayed> m_lagQueue;

  FrameClock m_clock;
  LinkCloseReason m_closeReason = LinkCloseReason::None;
  // The receive buffer was full when data was waiting: read again at the next flush,
  // since no new read notification comes until the socket is read.
  bool m_readPending = false;
  bool m_busy = false;
  // Recursive: a receive that completes the key exchange flushes what waited for it.
  mutable std::recursive_mutex m_lock;
};

// The link of the process, or null.
NetLink* netLink();

// Text for a socket error number, at most 2047 characters, in one static buffer that
// each call overwrites: the C library's text, or "Unknown error.".
const char16_t* socketErrorText(int error);

// The start-up of this group, in order: the message-name table, the servers' public
// key, the random generator. linkShutdown undoes what can be undone.
void linkStartup();
void linkShutdown();
