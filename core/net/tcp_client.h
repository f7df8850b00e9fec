// A small TCP client for short outgoing exchanges, separate from the game connection.
//
// Each connection gets its own worker thread, which runs the client's connection
// routine on it and then closes it. All state shared between the caller and the
// workers sits behind servlib::locked_c.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/locked.h"
#include "platform/socket.h"

namespace servlib {

// Process-wide start-up of the socket service, counted: the first acquire starts it,
// the last release stops it.
bool winsock_acquire();
void winsock_release();
int winsock_ref_count();

// A dotted IPv4 number as it is, else the first address of a name lookup; plat::kAddrNone
// when neither gives one.
uint32_t resolve_host(std::string_view host);

class serv_client_c {
 public:
  // What a connection routine talks to its peer through.
  class interaction_c {
   public:
    // Given the bytes buffered so far, the length of one complete message at their
    // front, or 0 when none is complete yet.
    using frame_fn = int (*)(const uint8_t* data, int length);

    virtual ~interaction_c() = default;
    // Up to |n| bytes into buffer (see serv_client_tcp_c::out_connection_c::read).
    virtual int read(void* buffer, int n, frame_fn frame) = 0;
    virtual bool send(const void* data, int length) = 0;
    virtual bool is_closed() = 0;
    virtual void close() = 0;
  };

  virtual ~serv_client_c() = default;
  // address: host and port joined by a colon.
  virtual bool connect(const char* address, void* user) = 0;
};

class serv_client_tcp_c : public serv_client_c {
 public:
  class out_connection_c;
  // Runs on a connection's worker thread.
  using routine_fn = void (*)(interaction_c* connection, void* user);
  // Runs on the worker thread of connect_in_worker when resolving or connecting fails.
  using failed_fn = void (*)(void* user);

  static constexpr uint32_t kDefaultConnectTimeoutMs = 10000;

  explicit serv_client_tcp_c(routine_fn routine, failed_fn on_connect_failed = nullptr);
  ~serv_client_tcp_c() override;
  serv_client_tcp_c(const serv_client_tcp_c&) = delete;
  serv_client_tcp_c& operator=(const serv_client_tcp_c&) = delete;

  // Resolves and connects on the calling thread (within the connect time-out), then
  // hands the connection to a new worker. False when the address does not resolve, the
  // connection fails or no worker can be started.
  bool connect(const char* address, void* user) override;
  // Starts a worker that resolves and connects by itself, so the caller never waits
  // for the network. True once the worker runs; when resolving or connecting fails
  // there, the failure routine runs on the worker instead of the connection routine.
  bool connect_in_worker(const char* address, void* user);

  // Closes every connection (a worker blocked in a read returns), waits for all
  // workers to finish and releases the socket service. Later connects fail.
  void destroy();

  void set_connect_timeout(uint32_t ms) { connect_timeout_ms_.store(ms); }
  int connection_count();

  // Removes the pointer by moving the last element into its place; returns the index
  // searched to (the array's count when absent).
  static int remove_connection(std::vector<out_connection_c*>& array, out_connection_c* connection);

 private:
  struct target_s {
    std::string host;
    int port = 0;
  };
  struct state_s {
    bool closing = false;
    bool network_started = false;
  };

  bool start_network();
  bool start_worker(out_connection_c* connection, bool connect_first);
  void wait_connections();
  bool is_closing();

  routine_fn connection_routine_;
  failed_fn connect_failed_routine_;
  locked_c<std::vector<out_connection_c*>> connections_;
  locked_c<target_s> target_;
  locked_c<state_s> state_;
  std::atomic<uint32_t> connect_timeout_ms_{kDefaultConnectTimeoutMs};
  bool destroyed_ = false;

  friend class out_connection_c;
};

class serv_client_tcp_c::out_connection_c : public serv_client_c::interaction_c {
 public:
  out_connection_c(serv_client_tcp_c* owner, void* user, plat::SocketHandle socket);
  ~out_connection_c() override;

  // Reads up to |n| bytes. With a frame function, returns one complete message as soon
  // as the function finds one. Otherwise returns n bytes once that many are buffered;
  // a negative n also accepts fewer, once anything is buffered. When the peer closes
  // or fails, returns what is buffered up to |n| bytes (0 when nothing is).
  int read(void* buffer, int n, frame_fn frame) override;
  // Sends every byte; false on a socket error.
  bool send(const void* data, int length) override;
  // True once the client is closing, or when the socket can no longer be polled.
  bool is_closed() override;
  // Shuts the socket down in both directions, which wakes a worker blocked on it. The
  // handle itself is closed by the worker when the connection ends, so it is never
  // closed while another thread may still use it.
  void close() override;

  // Fills the receive buffer until it holds n bytes or nothing more is ready; with
  // blocking_first, first waits for one receive. False when the peer closed or failed.
  bool receive_more(bool blocking_first, int n);

  const std::string& peer_address() const { return peer_address_; }

 private:
  friend class serv_client_tcp_c;

  void run(bool connect_first);
  bool connect_now();
  void consume(size_t n);

  void* user_;
  std::atomic<plat::SocketHandle> socket_;
  std::string peer_address_;
  serv_client_tcp_c* owner_;
  std::vector<uint8_t> receive_buffer_;
  std::atomic<bool> shut_{false};
  // Address for a worker that connects by itself.
  std::string host_;
  int port_ = 0;
};

}  // namespace servlib
