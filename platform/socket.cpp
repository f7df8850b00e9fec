/*
 * Thin layer over the system's IPv4 stream sockets that turns errno values into the numbers
 * callers compare. Failures go through failWithErrno() or set t_lastError directly, so the reason
 * sits in thread-local state while the return value only says that a call failed. A handle is
 * entered in a lock-free table by openTcpSocket() and leaves it in closeSocket(), which lets
 * shutDownOpenSockets() reach live connections without a lock. Timed work runs through waitFor():
 * connectWithTimeout() makes the socket non-blocking, starts the connect, waits for writability
 * and then asks connectResult() for the outcome.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

// Success does not reset this, so it means something only right after a call reported failure. A
// connectWithTimeout() that had to wait and then succeeded leaves kErrWouldBlock here.
thread_local int t_lastError = 0;
std::atomic<int> g_startupDepth{0};

std::mutex g_lookupMutex;
HostLookup g_lookup;  // empty: the system's resolver

// The open sockets, each slot the handle + 1 (0: free), so that a crash can end the
// connections without a lock or an allocation.
std::atomic<int> g_openSockets[kMaxTrackedSockets];

// Claims the first free slot by compare-and-swap, so threads opening sockets together cannot take
// the same one. Handle 0 is stored as 1 and handle 7 as 8, which keeps 0 for "free". With the
// table full the socket still works but is not recorded.
void track(int s) {
  for (std::atomic<int>& slot : g_openSockets) {
    // Set afresh for each slot, because a failed exchange overwrites it with the slot's content.
    int free = 0;
    if (slot.compare_exchange_strong(free, s + 1)) return;
  }
}

void untrack(int s) {
  for (std::atomic<int>& slot : g_openSockets) {
    int mine = s + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// Must run straight after the failed call, before anything else can change errno. Functions
// returning bool use it with a comma: "return failWithErrno(), false".
int failWithErrno() {
  t_lastError = socketErrorFromErrno(errno);
  return kSocketError;
}

uint32_t systemLookup(std::string_view name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A string_view need not end in a null character, which getaddrinfo requires.
  std::string host(name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    return kAddrNone;
  }
  uint32_t address = kAddrNone;
  for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
    if (it->ai_family == AF_INET && it->ai_addr != nullptr) {
      address = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(list);
  return address;
}

sockaddr_in makeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  // Only the port is swapped; the address is already in network order.
  sa.sin_port = htons(port);
  return sa;
}

// Gives 1 when ready, 0 on time-out, kSocketError on failure. An error or hang-up on the socket
// counts as ready too, so after a connect the caller still has to ask for the outcome.
int waitFor(SocketHandle s, short events, uint32_t timeoutMs) {
  pollfd p{};
  p.fd = s;
  p.events = events;
  // Poll in slices that fit an int and restart after signals, keeping the deadline.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int slice = -1;
    if (timeoutMs != kWaitForever) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      const int64_t left = static_cast<int64_t>(timeoutMs) - spent;
      // A wait of 2,500,000 ms polls for about 1,000,000, 1,000,000 and 500,000 ms, then once more
      // with 0. Only that last, non-waiting poll may report the time-out.
      slice = left > 0 ? static_cast<int>(left < 1000000 ? left : 1000000) : 0;
    }
    const int r = ::poll(&p, 1, slice);
    if (r > 0) {
      // poll reports a handle that is not open as an event, not as a failure, so it needs its own
      // test.
      if (p.revents & POLLNVAL) {
        t_lastError = kErrNotSocket;
        return kSocketError;
      }
      return 1;
    }
    if (r == 0) {
      if (slice == 0 || timeoutMs == kWaitForever) return 0;
      continue;  // a slice ended before the deadline
    }
    if (errno != EINTR) return failWithErrno();
  }
}

}  // namespace

int lastSocketError() { return t_lastError; }
void setLastSocketError(int error) { t_lastError = error; }

int socketErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kErrInterrupted;
    case EBADF: return kErrBadHandle;
    case EACCES:
    case EPERM: return kErrAccess;
    case EFAULT: return kErrFault;
    case EINVAL: return kErrInvalid;
    case EMFILE:
    case ENFILE: return kErrTooManySockets;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, a second case label would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK:
    case EINPROGRESS: return kErrWouldBlock;  // a non-blocking connect under way
    case EALREADY: return kErrAlready;
    case ENOTSOCK: return kErrNotSocket;
    case EMSGSIZE: return kErrMessageSize;
    case EADDRINUSE: return kErrAddrInUse;
    case EADDRNOTAVAIL: return kErrAddrNotAvail;
    case ENETDOWN: return kErrNetDown;
    case ENETUNREACH: return kErrNetUnreach;
    case ECONNABORTED: return kErrConnAborted;
    case ECONNRESET:
    case EPIPE: return kErrConnReset;
    case ENOBUFS:
    case ENOMEM: return kErrNoBuffers;
    case EISCONN: return kErrIsConnected;
    case ENOTCONN: return kErrNotConnected;
    case ESHUTDOWN: return kErrShutdown;
    case ETIMEDOUT: return kErrTimedOut;
    case ECONNREFUSED: return kErrConnRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN: return kErrHostUnreach;
    default: return kErrInvalid;
  }
}

bool startupNetwork() {
  g_startupDepth.fetch_add(1);
  return true;
}

void cleanupNetwork() {
  int depth = g_startupDepth.load();
  // A failed exchange reloads depth, so the loop retries with the current count and stops at 0. A
  // cleanup without a startup leaves the count at 0 and records an error.
  while (depth > 0 && !g_startupDepth.compare_exchange_weak(depth, depth - 1)) {
  }
  if (depth <= 0) t_lastError = kErrNotInitialised;
}

int networkStartupDepth() { return g_startupDepth.load(); }

uint32_t parseIPv4(std::string_view text) {
  // inet_aton accepts the same forms as inet_addr ("a.b.c.d", "a.b.c", octal, hex).
  std::string copy(text);
  in_addr a{};
  if (copy.empty() || inet_aton(copy.c_str(), &a) == 0) return kAddrNone;
  return a.s_addr;
}

std::string ipv4ToText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

uint32_t lookupHost(std::string_view name) {
  HostLookup lookup;
  {
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    // Copied so that the lookup runs without the lock: a slow one does not hold up
    // setHostLookup(), and a replacement may call that itself. One already running can therefore
    // outlast its removal.
    lookup = g_lookup;
  }
  const uint32_t address = lookup ? lookup(name) : systemLookup(name);
  if (address == kAddrNone) t_lastError = kErrHostNotFound;
  return address;
}

HostLookup setHostLookup(HostLookup lookup) {
  std::lock_guard<std::mutex> lock(g_lookupMutex);
  HostLookup previous = std::move(g_lookup);
  g_lookup = std::move(lookup);
  return previous;
}

SocketHandle openTcpSocket() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    failWithErrno();
    return kInvalidSocket;
  }
  track(s);
  return s;
}

bool closeSocket(SocketHandle s) {
  // Forgotten before the handle goes: a number the system hands out again is not ours.
  untrack(s);
  // On Linux the handle is already released when close is interrupted. Trying again could close a
  // socket another thread has just been given the same number for.
  if (::close(s) != 0 && errno != EINTR) return failWithErrno(), false;
  return true;
}

void shutDownOpenSockets() {
  for (std::atomic<int>& slot : g_openSockets) {
    const int s = slot.load() - 1;
    // A free slot gives -1 here and is passed over. Results are ignored, so one failure does not
    // stop the rest.
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
  }
}

bool setNonBlocking(SocketHandle s, bool nonBlocking) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return failWithErrno(), false;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(s, F_SETFL, wanted) != 0) return failWithErrno(), false;
  return true;
}

bool connectSocket(SocketHandle s, uint32_t address, uint16_t port) {
  const sockaddr_in sa = makeAddress(address, port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno == EINTR) {
    // The connection goes on in the background; wait for it like a blocking call would.
    const int flags = ::fcntl(s, F_GETFL, 0);
    // Reported like a connect under way, so a non-blocking caller polls on as usual.
    if (flags >= 0 && (flags & O_NONBLOCK)) {
      t_lastError = kErrWouldBlock;
      return false;
    }
    if (waitFor(s, POLLOUT, kWaitForever) != 1) return false;
    return connectResult(s);
  }
  return failWithErrno(), false;
}

bool connectResult(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a failed connect tells its reason only once.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return failWithErrno(), false;
  if (err != 0) {
    t_lastError = socketErrorFromErrno(err);
    return false;
  }
  return true;
}

// Only a connect still under way is waited for; an immediate refusal returns at once with its own
// error. On failure, time-out included, the handle stays open and the caller has to close it.
bool connectWithTimeout(SocketHandle s, uint32_t address, uint16_t port, uint32_t timeoutMs) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return failWithErrno(), false;
  const bool wasNonBlocking = (flags & O_NONBLOCK) != 0;
  if (!wasNonBlocking && !setNonBlocking(s, true)) return false;

  bool ok = connectSocket(s, address, port);
  if (!ok && t_lastError == kErrWouldBlock) {
    const int r = waitFor(s, POLLOUT, timeoutMs);
    if (r == 1) {
      ok = connectResult(s);
    } else if (r == 0) {
      t_lastError = kErrTimedOut;
    }
  }
  if (!wasNonBlocking) {
    // Kept because setNonBlocking() could put its own error over the connect's.
    const int error = t_lastError;
    setNonBlocking(s, false);
    t_lastError = error;
  }
  return ok;
}

// May send fewer bytes than asked, so a caller with more to send goes on from the count returned.
// An interrupted call is repeated, since no bytes had gone out.
int sendSome(SocketHandle s, const void* data, int length) {
  if (length < 0) {
    t_lastError = kErrInvalid;
    return kSocketError;
  }
  for (;;) {
    const ssize_t r = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int>(r);
    if (errno != EINTR) return failWithErrno();
  }
}

int receiveSome(SocketHandle s, void* buffer, int length) {
  // A negative length would turn into a huge size_t in the call below.
  if (length < 0) {
    t_lastError = kErrInvalid;
    return kSocketError;
  }
  for (;;) {
    const ssize_t r = ::recv(s, buffer, static_cast<size_t>(length), 0);
    if (r >= 0) return static_cast<int>(r);
    if (errno != EINTR) return failWithErrno();
  }
}

bool shutdownSocket(SocketHandle s, ShutdownHow how) {
  const int h = how == ShutdownHow::Receive ? SHUT_RD
              : how == ShutdownHow::Send   ? SHUT_WR
                                           : SHUT_RDWR;
  if (::shutdown(s, h) != 0) return failWithErrno(), false;
  return true;
}

int waitReadable(SocketHandle s, uint32_t timeoutMs) { return waitFor(s, POLLIN, timeoutMs); }
int waitWritable(SocketHandle s, uint32_t timeoutMs) { return waitFor(s, POLLOUT, timeoutMs); }

// An unconnected socket fails in getpeername, which records kErrNotConnected.
uint32_t peerAddress(SocketHandle s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    failWithErrno();
    return kAddrNone;
  }
  if (sa.sin_family != AF_INET) {
    t_lastError = kErrInvalid;
    return kAddrNone;
  }
  return sa.sin_addr.s_addr;
}

}  // namespace plat
