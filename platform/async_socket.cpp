#include "platform/async_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/window.h"

namespace plat {
namespace {

enum class Phase { Idle, Connecting, Connected, Done };

struct Entry {
  WindowHandle window = nullptr;
  uint32_t message = 0;
  uint32_t events = 0;
  uint64_t generation = 0;
  Phase phase = Phase::Idle;
  bool readOn = false;   // a read event may be posted
  bool writeOn = false;  // a write event may be posted
};

// One thread polls every selected socket and posts the notifications. The table is
// guarded by one mutex; posting happens under it, so after a cancel returns nothing
// more is posted for that socket. The thread runs only while some socket is selected:
// the cancel of the last one ends it and waits for it, so that nothing the thread
// allocated is still held when the program checks its memory at exit.
class Service {
 public:
  Service() { m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

  // Starting and ending the thread, and selecting, run one at a time under this lock;
  // the thread itself never takes it.
  std::mutex lifecycle;

  // Starts the thread when it is not running (lifecycle held).
  void start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
      WorkerThreadScope worker("orv-sockets");
      run();
    });
  }
  // Ends the thread once no socket is selected (lifecycle held).
  void stopWhenIdle() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (!entries.empty() || !m_thread.joinable()) return;
      m_stop = true;
    }
    wake();
    m_thread.join();
    m_stop = false;
  }

  std::mutex mutex;
  std::map<SocketHandle, Entry> entries;
  uint64_t nextGeneration = 1;

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wake, &one, sizeof one);
  }

  static void post(SocketHandle s, const Entry& e, uint32_t event, uint32_t error) {
    if (e.events & event)
      postMessage(e.window, e.message, uintptr_t(s), makeSelectParam(event, error));
  }

  // The connection came up: connect, then the first write event.
  static void connected(SocketHandle s, Entry& e) {
    e.phase = Phase::Connected;
    post(s, e, FD_CONNECT, 0);
    post(s, e, FD_WRITE, 0);
    e.writeOn = false;
  }

 private:
  struct Polled {
    SocketHandle s;
    uint64_t generation;
  };

  void run() {
    std::vector<pollfd> fds;
    std::vector<Polled> polled;
    for (;;) {
      fds.clear();
      polled.clear();
      fds.push_back(pollfd{m_wake, POLLIN, 0});
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (m_stop) return;
        for (auto& [s, e] : entries) {
          short want = 0;
          if (e.phase == Phase::Connecting) want = POLLOUT;
          if (e.phase == Phase::Connected) {
            if (e.readOn) want |= POLLIN;
            if (e.writeOn) want |= POLLOUT;
          }
          if (!want) continue;
          fds.push_back(pollfd{s, want, 0});
          polled.push_back(Polled{s, e.generation});
        }
      }
      const int r = ::poll(fds.data(), fds.size(), -1);
      if (r < 0) continue;  // EINTR
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(m_wake, &v, sizeof v);
      }
      std::lock_guard<std::mutex> hold(mutex);
      for (size_t k = 1; k < fds.size(); ++k) {
        const short rev = fds[k].revents;
        if (!rev) continue;
        auto it = entries.find(polled[k - 1].s);
        if (it == entries.end() || it->second.generation != polled[k - 1].generation) continue;
        handle(it->first, it->second, rev);
      }
    }
  }

  static void handle(SocketHandle s, Entry& e, short rev) {
    if (rev & POLLNVAL) {
      e.phase = Phase::Done;
      return;
    }
    if (e.phase == Phase::Connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) {
        connected(s, e);
      } else {
        e.phase = Phase::Done;
        post(s, e, FD_CONNECT, uint32_t(socketErrorFromErrno(err)));
      }
      return;
    }
    if (e.phase != Phase::Connected) return;
    if (e.readOn && (rev & (POLLIN | POLLHUP | POLLERR))) {
      char c;
      const ssize_t n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        post(s, e, FD_READ, 0);
        e.readOn = false;
      } else if (n == 0) {
        e.phase = Phase::Done;
        post(s, e, FD_CLOSE, 0);
        return;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        e.phase = Phase::Done;
        post(s, e, FD_CLOSE, uint32_t(socketErrorFromErrno(errno)));
        return;
      }
    }
    if (e.writeOn && (rev & (POLLOUT | POLLHUP | POLLERR))) {
      post(s, e, FD_WRITE, 0);
      e.writeOn = false;
    }
  }

  int m_wake = -1;
  bool m_stop = false;  // guarded by mutex
  std::thread m_thread;
};

Service& service() {
  // Made on first use in storage of its own and never destroyed: it holds no memory of
  // the program's allocator while no socket is selected.
  alignas(Service) static unsigned char storage[sizeof(Service)];
  static Service* s = new (storage) Service();
  return *s;
}

// Removes this socket's notifications from the calling thread's queue for the window,
// keeping every other message in its order.
void dropQueued(SocketHandle s, WindowHandle window, uint32_t message) {
  if (!isWindow(window) || windowThreadId(window) != currentThreadId()) return;
  std::vector<Message> keep;
  Message m;
  while (peekMessage(m, window, message, message, PM_REMOVE))
    if (m.wParam != uintptr_t(s)) keep.push_back(m);
  for (const Message& k : keep) postMessage(k.window, k.message, k.wParam, k.lParam);
}

}  // namespace

bool asyncSelect(SocketHandle s, WindowHandle window, uint32_t message, uint32_t events) {
  Service& svc = service();
  std::lock_guard<std::mutex> selecting(svc.lifecycle);
  if (events == 0) {
    WindowHandle oldWindow = nullptr;
    uint32_t oldMessage = 0;
    {
      std::lock_guard<std::mutex> hold(svc.mutex);
      auto it = svc.entries.find(s);
      if (it != svc.entries.end()) {
        oldWindow = it->second.window;
        oldMessage = it->second.message;
        svc.entries.erase(it);
      }
    }
    if (oldWindow) dropQueued(s, oldWindow, oldMessage);
    svc.wake();
    svc.stopWhenIdle();
    return true;
  }
  if (!isWindow(window)) {
    setLastSocketError(kErrInvalid);
    return false;
  }
  if (!setNonBlocking(s, true)) return false;
  const int savedError = lastSocketError();
  const bool isConnected = peerAddress(s) != kAddrNone;
  setLastSocketError(savedError);
  svc.start();
  {
    std::lock_guard<std::mutex> hold(svc.mutex);
    Entry& e = svc.entries[s];
    e = Entry{};
    e.window = window;
    e.message = message;
    e.events = events;
    e.generation = svc.nextGeneration++;
    e.readOn = true;
    if (isConnected) {
      e.phase = Phase::Connected;
      e.writeOn = true;  // a connected socket gets its write event at once
    }
  }
  svc.wake();
  return true;
}

bool asyncConnect(SocketHandle s, uint32_t address, uint16_t port) {
  Service& svc = service();
  const bool ok = connectSocket(s, address, port);
  const int error = lastSocketError();
  if (ok || error == kErrWouldBlock) {
    std::lock_guard<std::mutex> hold(svc.mutex);
    auto it = svc.entries.find(s);
    if (it != svc.entries.end()) {
      if (ok)
        Service::connected(s, it->second);
      else
        it->second.phase = Phase::Connecting;
    }
  }
  svc.wake();
  setLastSocketError(error);
  return ok;
}

int asyncSend(SocketHandle s, const void* data, int length) {
  const int n = sendSome(s, data, length);
  if (n < 0 && lastSocketError() == kErrWouldBlock) {
    Service& svc = service();
    const int error = lastSocketError();
    bool enabled = false;
    {
      std::lock_guard<std::mutex> hold(svc.mutex);
      auto it = svc.entries.find(s);
      if (it != svc.entries.end() && it->second.phase == Phase::Connected && !it->second.writeOn) {
        it->second.writeOn = true;
        enabled = true;
      }
    }
    if (enabled) svc.wake();
    setLastSocketError(error);
  }
  return n;
}

int asyncReceive(SocketHandle s, void* buffer, int length) {
  const int n = receiveSome(s, buffer, length);
  const int error = lastSocketError();
  Service& svc = service();
  bool enabled = false;
  {
    std::lock_guard<std::mutex> hold(svc.mutex);
    auto it = svc.entries.find(s);
    if (it != svc.entries.end() && it->second.phase == Phase::Connected && !it->second.readOn) {
      it->second.readOn = true;
      enabled = true;
    }
  }
  if (enabled) svc.wake();
  setLastSocketError(error);
  return n;
}

bool setNoDelay(SocketHandle s, bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
    setLastSocketError(socketErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool setReceiveBufferSize(SocketHandle s, int bytes) {
  if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    setLastSocketError(socketErrorFromErrno(errno));
    return false;
  }
  return true;
}

std::string socketErrorDescription(int error) {
  int err = 0;
  switch (error) {
    case kErrInterrupted: err = EINTR; break;
    case kErrBadHandle: err = EBADF; break;
    case kErrAccess: err = EACCES; break;
    case kErrFault: err = EFAULT; break;
    case kErrInvalid: err = EINVAL; break;
    case kErrTooManySockets: err = EMFILE; break;
    case kErrWouldBlock: err = EWOULDBLOCK; break;
    case kErrInProgress: err = EINPROGRESS; break;
    case kErrAlready: err = EALREADY; break;
    case kErrNotSocket: err = ENOTSOCK; break;
    case kErrMessageSize: err = EMSGSIZE; break;
    case kErrAddrInUse: err = EADDRINUSE; break;
    case kErrAddrNotAvail: err = EADDRNOTAVAIL; break;
    case kErrNetDown: err = ENETDOWN; break;
    case kErrNetUnreach: err = ENETUNREACH; break;
    case kErrConnAborted: err = ECONNABORTED; break;
    case kErrConnReset: err = ECONNRESET; break;
    case kErrNoBuffers: err = ENOBUFS; break;
    case kErrIsConnected: err = EISCONN; break;
    case kErrNotConnected: err = ENOTCONN; break;
    case kErrShutdown: err = ESHUTDOWN; break;
    case kErrTimedOut: err = ETIMEDOUT; break;
    case kErrConnRefused: err = ECONNREFUSED; break;
    case kErrHostUnreach: err = EHOSTUNREACH; break;
    case kErrHostNotFound: return gai_strerror(EAI_NONAME);
    default: return {};
  }
  char buf[256];
  // The GNU form returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

}  // namespace plat
