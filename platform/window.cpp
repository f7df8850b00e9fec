// Windows and per-thread message queues.
#include "platform/window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"

namespace plat {
namespace {

struct WindowData {
  uint32_t thread = 0;
  std::u16string className;
  std::u16string title;
  Rect rect;
  WindowProc proc = nullptr;
  void* userData = nullptr;
  bool destroying = false;
};

struct Queue {
  std::deque<Message> posted;
  bool quit = false;
  int quitCode = 0;
  std::condition_variable cv;
};

// The window table and the queues. Allocated once and never freed, so that threads
// ending during process exit can still clean up after themselves.
struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, WindowData> windows;
  std::unordered_map<uint32_t, std::unique_ptr<Queue>> queues;
  // Handle values only grow, so a stale handle never names a newer window.
  uintptr_t nextHandle = 0x10010;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

uintptr_t key(WindowHandle w) { return reinterpret_cast<uintptr_t>(w); }
WindowHandle handleOf(uintptr_t k) { return reinterpret_cast<WindowHandle>(k); }

void dropThread(uint32_t thread);

// Removes a thread's queue and windows when the thread ends.
struct ThreadQueueGuard {
  uint32_t thread = 0;
  ~ThreadQueueGuard() {
    if (thread != 0) dropThread(thread);
  }
};

void dropThread(uint32_t thread) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.queues.erase(thread);
  for (auto it = r.windows.begin(); it != r.windows.end();) {
    it = it->second.thread == thread ? r.windows.erase(it) : std::next(it);
  }
}

// The calling thread's queue, created on first use. Called with the registry locked.
Queue& ownQueue(Registry& r) {
  const uint32_t self = currentThreadId();
  auto it = r.queues.find(self);
  if (it != r.queues.end()) return *it->second;
  thread_local ThreadQueueGuard guard;
  guard.thread = self;
  return *r.queues.emplace(self, std::make_unique<Queue>()).first->second;
}

WindowData* find(Registry& r, WindowHandle w) {
  auto it = r.windows.find(key(w));
  return it == r.windows.end() ? nullptr : &it->second;
}

void push(Queue& q, WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Message m;
  m.window = w;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = tickCount();
  q.posted.push_back(m);
  q.cv.notify_all();
}

bool selects(const Message& m, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  if (filter == threadMessagesOnly()) {
    if (m.window != nullptr) return false;
  } else if (filter != nullptr && m.window != filter) {
    return false;
  }
  if (minMessage == 0 && maxMessage == 0) return true;
  return m.message >= minMessage && m.message <= maxMessage;
}

// Takes (or copies) the first selected message; WM_QUIT once no selected message is left.
bool takeMessage(Queue& q, Message& out, WindowHandle filter, uint32_t minMessage,
                 uint32_t maxMessage, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!selects(*it, filter, minMessage, maxMessage)) continue;
    out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    out = Message{};
    out.message = WM_QUIT;
    out.wParam = static_cast<uintptr_t>(static_cast<intptr_t>(q.quitCode));
    out.time = tickCount();
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

}  // namespace

WindowHandle createWindow(const WindowCreateParams& params) {
  if (params.rect.width() < 0 || params.rect.height() < 0) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ownQueue(r);
  const uintptr_t k = r.nextHandle;
  r.nextHandle += 2;
  WindowData& w = r.windows[k];
  w.thread = currentThreadId();
  w.className = params.className;
  w.title = params.title;
  w.rect = params.rect;
  w.proc = params.proc;
  w.userData = params.userData;
  return handleOf(k);
}

bool destroyWindow(WindowHandle window) {
  Registry& r = registry();
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w || w->thread != currentThreadId() || w->destroying) return false;
    w->destroying = true;
    proc = w->proc ? w->proc : defaultWindowProc;
  }
  // The window is still valid while its procedure handles WM_DESTROY.
  proc(window, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.windows.erase(key(window));
  auto q = r.queues.find(currentThreadId());
  if (q != r.queues.end()) {
    std::erase_if(q->second->posted, [&](const Message& m) { return m.window == window; });
  }
  return true;
}

bool isWindow(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return find(r, window) != nullptr;
}

uint32_t windowThreadId(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->thread : 0;
}

bool getClientRect(WindowHandle window, Rect& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  out = {0, 0, w->rect.width(), w->rect.height()};
  return true;
}

bool getWindowRect(WindowHandle window, Rect& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  out = w->rect;
  return true;
}

bool moveWindow(WindowHandle window, const Rect& windowRect) {
  if (windowRect.width() < 0 || windowRect.height() < 0) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return false;
  w->rect = windowRect;
  return true;
}

bool clientToScreen(WindowHandle window, Point& p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  p.x += w->rect.left;
  p.y += w->rect.top;
  return true;
}

bool screenToClient(WindowHandle window, Point& p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  p.x -= w->rect.left;
  p.y -= w->rect.top;
  return true;
}

std::u16string windowText(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->title : std::u16string();
}

bool setWindowText(WindowHandle window, std::u16string_view text) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return false;
  w->title = std::u16string(text);
  return true;
}

std::u16string windowClassName(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->className : std::u16string();
}

void* windowUserData(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->userData : nullptr;
}

bool setWindowUserData(WindowHandle window, void* data) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return false;
  w->userData = data;
  return true;
}

WindowProc windowProc(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return nullptr;
  return w->proc ? w->proc : defaultWindowProc;
}

WindowProc setWindowProc(WindowHandle window, WindowProc proc) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return nullptr;
  WindowProc previous = w->proc ? w->proc : defaultWindowProc;
  w->proc = proc;
  return previous;
}

intptr_t defaultWindowProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
  if (message == WM_CLOSE) destroyWindow(window);
  return 0;
}

intptr_t dispatchMessage(const Message& msg) {
  if (msg.window == nullptr) return 0;
  const WindowProc proc = windowProc(msg.window);
  return proc ? proc(msg.window, msg.message, msg.wParam, msg.lParam) : 0;
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (window == nullptr) {
    push(ownQueue(r), nullptr, message, wParam, lParam);
    return true;
  }
  const WindowData* w = find(r, window);
  if (!w) return false;
  auto q = r.queues.find(w->thread);
  if (q == r.queues.end()) return false;
  push(*q->second, window, message, wParam, lParam);
  return true;
}

bool postThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam,
                       intptr_t lParam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto q = r.queues.find(threadId);
  if (q == r.queues.end()) return false;
  push(*q->second, nullptr, message, wParam, lParam);
  return true;
}

void postQuitMessage(int exitCode) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Queue& q = ownQueue(r);
  q.quit = true;
  q.quitCode = exitCode;
  q.cv.notify_all();
}

bool peekMessage(Message& out, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage,
                 uint32_t removeFlags) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return takeMessage(ownQueue(r), out, filter, minMessage, maxMessage,
                     (removeFlags & PM_REMOVE) != 0);
}

int getMessage(Message& out, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (filter != nullptr && filter != threadMessagesOnly()) {
    const WindowData* w = find(r, filter);
    if (!w || w->thread != currentThreadId()) return -1;
  }
  Queue& q = ownQueue(r);
  while (!takeMessage(q, out, filter, minMessage, maxMessage, true)) q.cv.wait(lock);
  return out.message == WM_QUIT ? 0 : 1;
}

bool waitMessage(uint32_t timeoutMs) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  Queue& q = ownQueue(r);
  const auto ready = [&q] { return q.quit || !q.posted.empty(); };
  if (timeoutMs == kInfinite) {
    q.cv.wait(lock, ready);
    return true;
  }
  return q.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace plat
