/*
 * Opens outgoing TCP connections and runs a supplied routine on a detached thread for each.
 * connect() has the socket ready before the worker starts, while connect_in_worker() leaves
 * resolving and connecting to the worker. Either way start_worker() lists the connection, and the
 * worker's run() calls a routine, closes the socket, unlists the connection and deletes it. The
 * list is therefore what destroy() waits on: it sets the closing flag, shuts the listed sockets
 * down and goes on only when the list is empty.
 */
#include "core/net/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/net/net_seams.h"
#include "platform/thread.h"

namespace servlib {
namespace {

constexpr int kReceiveBlock = 2048;
// How often a worker that is still connecting looks whether the client is closing.
constexpr uint32_t kConnectPollMs = 50;

std::mutex g_winsockMutex;
int g_winsockCount = 0;  // 0: the socket service is not started by us

// Splits "host:port" at the first colon; the port is 0 when missing or not a number.
// Pieces after a second colon are ignored.
void split_address(const char* address, std::string& host, int& port) {
  const std::string_view text = address ? address : "";
  const size_t colon = text.find(':');
  host = std::string(text.substr(0, colon));
  port = 0;
  if (colon == std::string_view::npos) return;
  std::string_view rest = text.substr(colon + 1);
  // For "srv:80:x" the rest is "80:x", cut here to "80"; without a second colon the whole rest is
  // kept.
  rest = rest.substr(0, rest.find(':'));
  int value = 0;
  if (net_seam::parse_int(rest, value)) port = value;
}

}  // namespace

bool winsock_acquire() {
  std::lock_guard<std::mutex> lock(g_winsockMutex);
  if (g_winsockCount > 0) {
    ++g_winsockCount;
    return true;
  }
  if (!plat::startupNetwork()) {
    // The count stays 0 after a failed start, so a later acquire tries again.
    plat::cleanupNetwork();
    return false;
  }
  g_winsockCount = 1;
  return true;
}

void winsock_release() {
  std::lock_guard<std::mutex> lock(g_winsockMutex);
  if (g_winsockCount <= 0) return;
  if (--g_winsockCount == 0) plat::cleanupNetwork();
}

int winsock_ref_count() {
  std::lock_guard<std::mutex> lock(g_winsockMutex);
  return g_winsockCount;
}

uint32_t resolve_host(std::string_view host) {
  const uint32_t address = plat::parseIPv4(host);
  if (address != plat::kAddrNone) return address;
  return plat::lookupHost(host);
}

// --- serv_client_tcp_c --------------------------------------------------------------

serv_client_tcp_c::serv_client_tcp_c(routine_fn routine, failed_fn on_connect_failed)
    : connection_routine_(routine), connect_failed_routine_(on_connect_failed) {
  connections_.write()->reserve(1);
  // A failure here is not final: start_network() tries again at the next connect.
  if (winsock_acquire()) state_.write()->network_started = true;
}

serv_client_tcp_c::~serv_client_tcp_c() { destroy(); }

bool serv_client_tcp_c::start_network() {
  // Write access covers both the check and the acquire, so two connecting threads cannot each take
  // a count. network_started stands for the one count this client holds, which destroy() gives
  // back.
  auto state = state_.write();
  if (state->closing) return false;
  if (!state->network_started) {
    if (!winsock_acquire()) return false;
    state->network_started = true;
  }
  return true;
}

bool serv_client_tcp_c::is_closing() { return state_.read()->closing; }

bool serv_client_tcp_c::connect(const char* address, void* user) {
  if (!start_network()) return false;

  std::string host;
  int port = 0;
  uint32_t ip = plat::kAddrNone;
  {
    // Held during the name lookup too, so other connects on this client wait for it.
    auto target = target_.write();
    split_address(address, host, port);
    target->host = host;
    target->port = port;
    ip = resolve_host(host);
    if (ip == plat::kAddrNone) return false;
  }

  const plat::SocketHandle s = plat::openTcpSocket();
  if (s == plat::kInvalidSocket) return false;
  if (!plat::connectWithTimeout(s, ip, static_cast<uint16_t>(port), connect_timeout_ms_.load())) {
    plat::closeSocket(s);
    return false;
  }
  auto* connection = new out_connection_c(this, user, s);
  return start_worker(connection, false);
}

bool serv_client_tcp_c::connect_in_worker(const char* address, void* user) {
  if (!start_network()) return false;
  auto* connection = new out_connection_c(this, user, plat::kInvalidSocket);
  {
    auto target = target_.write();
    split_address(address, target->host, target->port);
    // The connection gets its own copy, because another call may overwrite the shared target
    // before the worker reads it.
    connection->host_ = target->host;
    connection->port_ = target->port;
  }
  return start_worker(connection, true);
}

bool serv_client_tcp_c::start_worker(out_connection_c* connection, bool connect_first) {
  // The connection is listed before its worker starts, so destroy() always sees it.
  {
    auto list = connections_.write();
    list->push_back(connection);
  }
  try {
    std::thread worker([connection, connect_first] {
      plat::WorkerThreadScope worker("orv-tcp");
      connection->run(connect_first);
    });
    // Nothing joins the thread; its end is seen only by the connection leaving the list.
    worker.detach();
  } catch (const std::system_error&) {
    {
      auto list = connections_.write();
      // Unlisted before it is deleted, so destroy() cannot call close() on a dead connection.
      remove_connection(*list, connection);
    }
    delete connection;
    return false;
  }
  return true;
}

int serv_client_tcp_c::remove_connection(std::vector<out_connection_c*>& array,
                                         out_connection_c* connection) {
  const int count = static_cast<int>(array.size());
  int i = 0;
  for (; i < count; ++i) {
    if (array[static_cast<size_t>(i)] == connection) {
      // The order is not kept: removing a from [a, b, c] leaves [c, b] and returns 0, while a
      // pointer that is absent returns 3.
      array[static_cast<size_t>(i)] = array.back();
      array.pop_back();
      break;
    }
  }
  return i;
}

int serv_client_tcp_c::connection_count() {
  return static_cast<int>(connections_.read()->size());
}

void serv_client_tcp_c::wait_connections() {
  for (;;) {
    // The read access ends with this condition, so workers can take the list to unlist themselves.
    // A connection routine must not get here through destroy(): its own connection stays listed
    // until it returns, and the wait would never end.
    if (connections_.read()->empty()) return;
    plat::yieldThread();
  }
}

void serv_client_tcp_c::destroy() {
  // A second call does nothing, which lets a derived class destroy the client early and the base
  // destructor call this again.
  if (destroyed_) return;
  destroyed_ = true;
  bool started = false;
  {
    auto state = state_.write();
    // Set before the sockets are shut down, so that new connects are refused and a worker still
    // polling for its connection gives up.
    state->closing = true;
    started = state->network_started;
    state->network_started = false;
  }
  {
    auto list = connections_.write();
    // Workers unlist themselves under this same lock before deleting, so each pointer here is
    // still valid.
    for (out_connection_c* c : *list) c->close();
  }
  wait_connections();
  // Comes after the wait, because workers use the socket service until they are unlisted.
  if (started) winsock_release();
}

// --- out_connection_c ---------------------------------------------------------------

serv_client_tcp_c::out_connection_c::out_connection_c(serv_client_tcp_c* owner, void* user,
                                                      plat::SocketHandle socket)
    : user_(user), socket_(socket), owner_(owner) {
  receive_buffer_.reserve(1024);
  if (socket != plat::kInvalidSocket) {
    const uint32_t peer = plat::peerAddress(socket);
    if (peer != plat::kAddrNone) peer_address_ = plat::ipv4ToText(peer);
  }
}

serv_client_tcp_c::out_connection_c::~out_connection_c() {
  // The exchange lets the handle be closed once. After run() it is already invalid; this matters
  // when no worker could be started.
  const plat::SocketHandle s = socket_.exchange(plat::kInvalidSocket);
  if (s != plat::kInvalidSocket) plat::closeSocket(s);
}

bool serv_client_tcp_c::out_connection_c::connect_now() {
  const uint32_t ip = resolve_host(host_);
  if (ip == plat::kAddrNone) return false;
  const plat::SocketHandle s = plat::openTcpSocket();
  if (s == plat::kInvalidSocket) return false;
  // Stored before connecting, so close() can reach the socket and run() closes it after any of the
  // failure returns below.
  socket_.store(s);
  if (!plat::setNonBlocking(s, true)) return false;

  bool connected = plat::connectSocket(s, ip, static_cast<uint16_t>(port_));
  if (!connected && plat::lastSocketError() == plat::kErrWouldBlock) {
    // Wait in short slices so that a client being destroyed does not wait for the
    // whole time-out.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(owner_->connect_timeout_ms_.load());
    for (;;) {
      if (owner_->is_closing() || shut_.load()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        plat::setLastSocketError(plat::kErrTimedOut);
        return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // With 10000 ms left this waits 50 ms and checks again; with 30 ms left it waits 30, so the
      // deadline is not overrun by a whole slice.
      const int r = plat::waitWritable(
          s, static_cast<uint32_t>(std::min<int64_t>(left, kConnectPollMs)));
      if (r == plat::kSocketError) return false;
      if (r == 1) {
        connected = plat::connectResult(s);
        break;
      }
    }
  }
  // Back to blocking mode, since receive_more() relies on a receive that waits.
  if (!connected || !plat::setNonBlocking(s, false)) return false;
  // A close() that came while the socket was still connecting had nothing to shut down.
  if (shut_.load()) return false;
  const uint32_t peer = plat::peerAddress(s);
  if (peer != plat::kAddrNone) peer_address_ = plat::ipv4ToText(peer);
  return true;
}

void serv_client_tcp_c::out_connection_c::run(bool connect_first) {
  serv_client_tcp_c* owner = owner_;
  if (connect_first && !connect_now()) {
    if (owner->connect_failed_routine_) owner->connect_failed_routine_(user_);
  } else {
    if (owner->connection_routine_) owner->connection_routine_(this, user_);
    // The routine has returned, but the connection stays open and listed for these 100 ms, so
    // destroy() may wait that much longer.
    plat::sleepMs(100);
  }
  // Close before unlisting: once the list is empty the client may be gone.
  const plat::SocketHandle s = socket_.exchange(plat::kInvalidSocket);
  if (s != plat::kInvalidSocket) plat::closeSocket(s);
  {
    auto list = owner->connections_.write();
    remove_connection(*list, this);
  }
  delete this;
}

bool serv_client_tcp_c::out_connection_c::send(const void* data, int length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    const int r = plat::sendSome(socket_.load(), bytes + sent, length - sent);
    if (r == plat::kSocketError) return false;
    // A send may take only part of the data: of 5000 bytes, 3000 may go first and the loop offers
    // the remaining 2000.
    sent += r;
  }
  return true;
}

bool serv_client_tcp_c::out_connection_c::is_closed() {
  if (owner_->is_closing()) return true;
  return plat::waitReadable(socket_.load(), 0) == plat::kSocketError;
}

void serv_client_tcp_c::out_connection_c::close() {
  // The flag is set before the socket is looked at, so a close() that finds no socket yet is still
  // noticed by connect_now().
  if (shut_.exchange(true)) return;
  const plat::SocketHandle s = socket_.load();
  if (s != plat::kInvalidSocket) plat::shutdownSocket(s, plat::ShutdownHow::Both);
}

void serv_client_tcp_c::out_connection_c::consume(size_t n) {
  if (n < receive_buffer_.size()) {
    receive_buffer_.erase(receive_buffer_.begin(), receive_buffer_.begin() + static_cast<ptrdiff_t>(n));
  } else {
    receive_buffer_.clear();
  }
}

bool serv_client_tcp_c::out_connection_c::receive_more(bool blocking_first, int n) {
  if (receive_buffer_.size() >= static_cast<size_t>(n)) return true;
  uint8_t block[kReceiveBlock];
  const plat::SocketHandle s = socket_.load();
  if (blocking_first) {
    const int r = plat::receiveSome(s, block, kReceiveBlock);
    if (r <= 0) return false;
    receive_buffer_.insert(receive_buffer_.end(), block, block + r);
  }
  while (receive_buffer_.size() < static_cast<size_t>(n)) {
    // Returning true here does not promise n bytes, only that the connection has not been seen to
    // end; read() decides whether what is buffered will do.
    if (plat::waitReadable(s, 0) != 1) return true;
    const int r = plat::receiveSome(s, block, kReceiveBlock);
    if (r <= 0) return false;
    receive_buffer_.insert(receive_buffer_.end(), block, block + r);
  }
  return true;
}

int serv_client_tcp_c::out_connection_c::read(void* buffer, int n, frame_fn frame) {
  // |INT_MIN| does not fit an int: treat it as the largest count.
  const int want = n == INT32_MIN ? INT32_MAX : (n < 0 ? -n : n);
  auto* out = static_cast<uint8_t*>(buffer);
  bool first = true;
  // The first pass takes only what is buffered or ready. Later passes block for one receive, which
  // keeps the loop from spinning while the peer is silent.
  while (receive_more(!first, want)) {
    first = false;
    const int buffered = static_cast<int>(receive_buffer_.size());
    if (frame) {
      const int k = frame(receive_buffer_.data(), buffered);
      // A length beyond the buffered bytes or the caller's count is not a message
      // that can be delivered here.
      if (k > 0 && k <= buffered && k <= want) {
        std::memcpy(out, receive_buffer_.data(), static_cast<size_t>(k));
        consume(static_cast<size_t>(k));
        return k;
      }
    }
    // For n = 100 with 30 bytes buffered the loop waits; if 90 more arrive, 100 are returned and
    // 20 stay for the next call. With n = -100 the first 30 are returned at once.
    if (buffered >= want) {
      std::memcpy(out, receive_buffer_.data(), static_cast<size_t>(want));
      consume(static_cast<size_t>(want));
      return want;
    }
    if (n < 0 && buffered > 0) {
      std::memcpy(out, receive_buffer_.data(), static_cast<size_t>(buffered));
      receive_buffer_.clear();
      return buffered;
    }
  }
  // The peer has closed or failed: the rest is handed out without asking the frame function, and
  // once it is used up further reads return 0.
  const int buffered = static_cast<int>(receive_buffer_.size());
  const int take = std::min(want, buffered);
  if (take > 0) {
    std::memcpy(out, receive_buffer_.data(), static_cast<size_t>(take));
    consume(static_cast<size_t>(take));
  }
  return take;
}

}  // namespace servlib
