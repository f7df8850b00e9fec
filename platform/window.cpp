// The headless window system: classes, windows, per-thread message queues, activation,
// focus, capture, cursor, key state and injected input.
#include "platform/window.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <utility>

#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/display.h"
#include "platform/screen.h"
#include "platform/sys_alloc.h"
#include "platform/thread.h"

namespace plat {
namespace {

// Guards the narrowing of an edge computed in 64 bits back to a 32-bit Rect field.
bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A rectangle's width and height; false when its edges are crossed or too far apart for a
// 32-bit size (a rectangle read from a file can hold any edges).
bool sizesOf(const Rect& r, int32_t& width, int32_t& height) {
  // The subtraction is done in 64 bits because two valid edges can lie further apart than 32 bits
  // hold: left -2000000000 and right 2000000000 give 4000000000, which is refused, where a 32-bit
  // difference would overflow. A width or height of zero is accepted, and the outputs stay
  // untouched when the answer is false.
  const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// The window system's state lives until the process ends; it is kept on the C library's
// heap (sys_allocator), outside the program's allocator and its exit-time leak check.
template <class T>
using sys_vector = std::vector<T, sys_allocator<T>>;
template <class T>
using sys_deque = std::deque<T, sys_allocator<T>>;
// Hashes the characters through a view, so that keys with the custom allocator need no std::hash
// of their own. Equal text gives an equal hash, which the maps need to find a key again.
struct sys_string_hash {
  size_t operator()(const sys_u16string& s) const noexcept {
    return std::hash<std::u16string_view>()(std::u16string_view(s.data(), s.size()));
  }
};
template <class K, class V, class H = std::hash<K>>
using sys_map = std::unordered_map<K, V, H, std::equal_to<K>, sys_allocator<std::pair<const K, V>>>;

// Builds the object in memory from sys_allocator. It must be released with sys_delete, which runs
// the destructor and returns the block to the same allocator; a plain delete would hand it to the
// wrong heap.
template <class T, class... A>
T* sys_new(A&&... args) {
  return new (sys_allocator<T>().allocate(1)) T(std::forward<A>(args)...);
}
template <class T>
void sys_delete(T* p) {
  if (!p) return;
  p->~T();
  sys_allocator<T>().deallocate(p, 1);
}

sys_u16string sysString(std::u16string_view v) { return sys_u16string(v.data(), v.size()); }
std::u16string stdString(const sys_u16string& s) { return std::u16string(s.data(), s.size()); }

// One window's record, kept in Registry::windows under its handle value and used with the registry
// mutex held. Parent, owner and children are handle values and not pointers, so a relative is
// looked up again each time it is needed. At most one of parent and owner is set: createWindow
// picks one, and setParent clears the owner when it gives the window a parent.
struct WindowData {
  uint32_t thread = 0;
  sys_u16string className;
  sys_u16string title;
  Rect rect;
  Rect restoreRect;  // the normal placement while minimised or maximised
  WindowProc proc = nullptr;
  void* userData = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint32_t classStyle = 0;
  uint32_t redraws = 0;
  uint32_t lastRedrawFlags = 0;
  // Set on the whole subtree before the first WM_DESTROY goes out. It makes a nested destroyWindow
  // on the same window return false, and keeps the window out of painting, hit tests, new timers
  // and the focus while its handlers run.
  bool destroying = false;
  bool afterDestroy = false;  // WM_DESTROY was delivered: the procedure gets nothing more
  bool needsPaint = false;
  // Set by an invalidation that asks for erasing and cleared by the next beginPaint, which then
  // sends WM_ERASEBKGND. A later invalidation without erasing leaves it set.
  bool eraseNeeded = false;
  Rect update;                // the update region's bounding rectangle, client coordinates
  // Recorded when the window is minimised, so that restoring it goes back to the maximised state
  // and not straight to restoreRect.
  bool maximizedBeforeMinimize = false;
  uintptr_t parent = 0;       // a child window's parent
  uintptr_t owner = 0;        // a top-level window's owner
  bool messageOnly = false;
  sys_vector<uintptr_t> children;  // creation order
  sys_vector<uintptr_t> stacked;   // the same children in z order, top first
  intptr_t id = 0;
  // Indexed by SB_HORZ and SB_VERT; barOf lets no other index through.
  ScrollInfo scroll[2];
  LayeredAttributes layered;
};

// A timer is known by its window and id together. The thread is copied from the window, so that a
// search for due timers needs no look at the window table.
struct TimerData {
  uintptr_t window = 0;
  uint32_t thread = 0;
  uintptr_t id = 0;
  uint32_t period = 0;
  uint32_t last = 0;  // tickCount() when started or last fired
};

// A message sent from another thread, waiting for the owner to run it.
struct SentMessage {
  // The record is shared by the waiting sender and the receiving queue, so it stays valid
  // whichever of them lets go first. `done` and `result` are written under the registry mutex, and
  // sentDone is notified once `done` is true.
  Message msg;
  bool done = false;
  intptr_t result = 0;
};

// The key state as of an injected key message or character (Message::keyState names it):
// getKeyState answers it while that message is taken and dispatched.
using KeyStates = std::bitset<256>;

// One thread's queue. Sent messages are run by runSent before the posted ones are looked at.
// `quit` is a flag and not a posted message, so that WM_QUIT can come after the posted messages
// the filter selects. `cv` is waited on with the registry mutex, which leaves the window system
// free while the thread sleeps.
struct Queue {
  sys_deque<Message> posted;
  sys_deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::condition_variable cv;
};

// The press that a double click would complete. A button of -1 equals no button that can be
// injected, so resetting this record makes the next press count as a first click.
struct LastClick {
  int button = -1;
  uintptr_t window = 0;
  uint32_t time = 0;
  Point pt;
};

// The window table, the queues and the input state. Allocated once and never freed, so
// that threads ending during process exit can still clean up after themselves.
struct Registry {
  // One lock guards the tables, the queues and the input state. It is not recursive, and a window
  // procedure may call back into the functions below, so the lock has to be released before a
  // procedure is called.
  std::mutex mutex;
  // Shared by the threads that wait in sendMessage: each one wakes when some sent message is
  // finished and checks the `done` flag of its own.
  std::condition_variable sentDone;
  struct ClassData {
    sys_u16string name;
    uint32_t style = 0;
    WindowProc proc = nullptr;
    uintptr_t icon = 0;
    uintptr_t cursor = 0;
    uintptr_t background = 0;
  };
  // Queues are made with sys_new, so the default deleter of unique_ptr would give them to the
  // wrong allocator.
  struct QueueDeleter {
    void operator()(Queue* q) const { sys_delete(q); }
  };
  sys_map<uintptr_t, WindowData> windows;
  sys_map<uint32_t, std::unique_ptr<Queue, QueueDeleter>> queues;
  sys_map<sys_u16string, ClassData, sys_string_hash> classes;
  sys_vector<uintptr_t> zorder;  // top first
  // Handle values only grow, so a stale handle never names a newer window.
  uintptr_t nextHandle = 0x10010;

  // Handle values, 0 for none. forgetWindow clears active, focus and capture together with the
  // window they name, and the input functions rely on it: they index the window table by these
  // values without checking first.
  uintptr_t active = 0;
  uintptr_t focus = 0;
  uintptr_t capture = 0;
  bool appActive = false;
  Point cursor;
  uintptr_t cursorShape = 0;
  int cursorCount = 0;
  sys_map<uintptr_t, sys_vector<uint8_t>> cursors;  // made by createCursor
  uintptr_t nextCursor = 0x20010;
  bool keyDown[256] = {};
  // Feeds the low bit of getAsyncKeyState: set by a press and cleared by the query, not by the
  // release, so a key tapped between two queries is still seen.
  bool pressedSinceQuery[256] = {};
  // The key state as of the last injected key input taken from a queue or dispatched
  // (getKeyState), and the number of injected key inputs still waiting in the queues:
  // while none waits it is the current state. The states the key inputs carry are kept
  // for the last kKeyStatesKept of them, by their number (Message::keyState).
  KeyStates keySync;
  int keyMessagesWaiting = 0;
  static constexpr uint32_t kKeyStatesKept = 1024;
  // A slot of a ring indexed by the number modulo 1024: number 1025 overwrites the slot of number
  // 1. The stored id tells whether the slot still belongs to the message that asks.
  struct KeptKeyState {
    uint32_t id = 0;
    KeyStates keys;
  };
  KeptKeyState keyStates[kKeyStatesKept];
  uint32_t lastKeyState = 0;
  LastClick lastClick;
  uintptr_t leaveTracked = 0;  // the window waiting for WM_MOUSELEAVE

  sys_vector<TimerData> timers;
  sys_map<sys_u16string, uint32_t, sys_string_hash> registeredMessages;
  uint32_t nextRegistered = 0xC000;
  uint32_t sysColors[kSysColorCount] = {};
  bool sysColorsSet = false;
};

Registry& registry() {
  static Registry* r = sys_new<Registry>();
  return *r;
}

KeyStates currentKeys(const Registry& r) {
  KeyStates keys;
  for (size_t vk = 0; vk < 256; ++vk) keys[vk] = r.keyDown[vk];
  return keys;
}

// The current key state kept under a new number, for an injected key input.
uint32_t keepKeyState(Registry& r) {
  // Number 0 marks a message that carries no key state, so the counter steps over it when it wraps
  // around.
  if (++r.lastKeyState == 0) r.lastKeyState = 1;
  Registry::KeptKeyState& kept = r.keyStates[r.lastKeyState % Registry::kKeyStatesKept];
  kept.id = r.lastKeyState;
  kept.keys = currentKeys(r);
  return kept.id;
}

// getKeyState answers as of that key input (while its state is still kept).
void answerKeyStateOf(Registry& r, uint32_t id) {
  // When the slot has been taken over by a later key input the ids differ and keySync stays as it
  // was, so a very old message cannot bring in the keys of another one.
  const Registry::KeptKeyState& kept = r.keyStates[id % Registry::kKeyStatesKept];
  if (id != 0 && kept.id == id) r.keySync = kept.keys;
}

// An injected key input leaves the queues (taken, or dropped with its window): the key
// state follows a taken one, and is the current one once no other waits.
void keyMessageGone(Registry& r, const Message& m, bool taken) {
  // Example: Shift down, A down and Shift up are injected before the window takes any of them.
  // Three messages wait and keyDown already shows Shift as up. Taking the A message sets keySync
  // to the state with Shift held, so the handler sees a capital letter. Taking the third brings
  // the count to 0, and keySync catches up with keyDown.
  if (m.keyState == 0) return;
  if (taken) answerKeyStateOf(r, m.keyState);
  if (r.keyMessagesWaiting > 0) --r.keyMessagesWaiting;
  if (r.keyMessagesWaiting == 0) r.keySync = currentKeys(r);
}

uintptr_t key(WindowHandle w) { return reinterpret_cast<uintptr_t>(w); }
WindowHandle handleOf(uintptr_t k) { return reinterpret_cast<WindowHandle>(k); }

// A message for a window procedure, collected under the lock and delivered after it.
struct Note {
  // A handle value and not a record pointer: the procedure called for one note may destroy the
  // window that the next note names, and deliver finds that out by looking it up.
  uintptr_t window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
using Notes = std::vector<Note>;

void dropThread(uint32_t thread);

// Removes a thread's queue and windows when the thread ends.
struct ThreadQueueGuard {
  uint32_t thread = 0;
  ~ThreadQueueGuard() {
    if (thread != 0) dropThread(thread);
  }
};

// A child of the parent in both its orders: last by creation, on top of its siblings.
void linkChild(WindowData& parent, uintptr_t k) {
  parent.children.push_back(k);
  parent.stacked.insert(parent.stacked.begin(), k);
}

void unlinkChild(WindowData& parent, uintptr_t k) {
  std::erase(parent.children, k);
  std::erase(parent.stacked, k);
}

// Removes the record and the references to it in the parent's lists, the z order, the timers and
// the input state. The parent is read first, because it is known only from the record. Children,
// posted messages and the owner field of other windows are left alone: forgetSubtree deals with
// the first two, and getOwner checks that the owner still exists.
void forgetWindow(Registry& r, uintptr_t k) {
  auto it = r.windows.find(k);
  if (it != r.windows.end() && it->second.parent) {
    auto p = r.windows.find(it->second.parent);
    if (p != r.windows.end()) unlinkChild(p->second, k);
  }
  r.windows.erase(k);
  std::erase(r.zorder, k);
  std::erase_if(r.timers, [&](const TimerData& t) { return t.window == k; });
  if (r.leaveTracked == k) r.leaveTracked = 0;
  if (r.active == k) r.active = 0;
  if (r.focus == k) r.focus = 0;
  if (r.capture == k) r.capture = 0;
  if (r.lastClick.window == k) r.lastClick = LastClick{};
}

// Runs on the ending thread, from the destructor of its guard. Senders blocked in sendMessage are
// released before the queue goes and get the default result 0. The windows are removed without a
// WM_DESTROY.
void dropThread(uint32_t thread) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto q = r.queues.find(thread);
  if (q != r.queues.end()) {
    // Nobody will run these any more: release their senders.
    for (auto& s : q->second->sent) s->done = true;
    r.sentDone.notify_all();
    // Counted out as dropped: these messages can no longer be taken, and while they stayed in the
    // count keySync would not return to the current keys.
    for (const Message& m : q->second->posted) keyMessageGone(r, m, false);
    r.queues.erase(q);
  }
  // The handles are collected first because forgetWindow erases from the table, which would
  // invalidate the loop's iterator.
  std::vector<uintptr_t> owned;
  for (auto& [k, w] : r.windows)
    if (w.thread == thread) owned.push_back(k);
  for (uintptr_t k : owned) forgetWindow(r, k);
}

// The calling thread's queue, created on first use. Called with the registry locked.
Queue& ownQueue(Registry& r) {
  const uint32_t self = currentThreadId();
  auto it = r.queues.find(self);
  if (it != r.queues.end()) return *it->second;
  // Constructed when the thread first gets a queue. Its destructor runs as the thread ends and
  // calls dropThread, so a thread needs no explicit clean-up of its windows.
  thread_local ThreadQueueGuard guard;
  guard.thread = self;
  return *r.queues.emplace(self, std::unique_ptr<Queue, Registry::QueueDeleter>(sys_new<Queue>()))
              .first->second;
}

// The pointer stays good when other windows are added, because an unordered_map does not move its
// elements. It is lost when this window is erased, which can happen once the mutex is released, so
// look the window up again after each unlock.
WindowData* find(Registry& r, WindowHandle w) {
  auto it = r.windows.find(key(w));
  return it == r.windows.end() ? nullptr : &it->second;
}
WindowData* find(Registry& r, uintptr_t k) { return find(r, handleOf(k)); }

// Time and cursor position are those of the posting, not of the taking. Key input also gets the
// number of a kept key state and is counted as waiting. Each such message must leave the queue
// through keyMessageGone, or the count goes wrong and keySync falls behind.
void push(Registry& r, Queue& q, WindowHandle w, uint32_t message, uintptr_t wParam,
          intptr_t lParam, bool keyInput = false) {
  Message m;
  m.window = w;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = tickCount();
  m.pt = r.cursor;
  if (keyInput) {
    m.keyState = keepKeyState(r);
    ++r.keyMessagesWaiting;
  }
  q.posted.push_back(m);
  q.cv.notify_all();
}

// Fails for an unknown window and for a thread without a queue. A key input is then neither
// numbered nor counted; injectKey uses the answer to decide whether it must update keySync itself.
bool postLocked(Registry& r, uintptr_t k, uint32_t message, uintptr_t wParam, intptr_t lParam,
                bool keyInput = false) {
  const WindowData* w = find(r, k);
  if (!w) return false;
  auto q = r.queues.find(w->thread);
  if (q == r.queues.end()) return false;
  push(r, *q->second, handleOf(k), message, wParam, lParam, keyInput);
  return true;
}

// A null filter accepts messages of any window as well as thread messages, threadMessagesOnly()
// accepts just those without a window, and a window accepts its own but not its children's. A
// range of 0 to 0 means no range; otherwise both ends are included.
bool selects(const Message& m, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  if (filter == threadMessagesOnly()) {
    if (m.window != nullptr) return false;
  } else if (filter != nullptr && m.window != filter) {
    return false;
  }
  if (minMessage == 0 && maxMessage == 0) return true;
  return m.message >= minMessage && m.message <= maxMessage;
}

// A window of the calling thread that waits for painting and that the filter selects.
uintptr_t paintCandidate(Registry& r, WindowHandle filter, uint32_t minMessage,
                         uint32_t maxMessage) {
  if (filter == threadMessagesOnly()) return 0;
  if (!(minMessage == 0 && maxMessage == 0) && (WM_PAINT < minMessage || WM_PAINT > maxMessage))
    return 0;
  const uint32_t self = currentThreadId();
  // Windows in z order (top-level windows, then each one's children among themselves),
  // each before its children.
  std::vector<uintptr_t> pending(r.zorder.rbegin(), r.zorder.rend());
  // `pending` is a stack. The top-level order and each child list are pushed in reverse, so that
  // the topmost window is popped first. With top-level windows A and B, where A has the children C
  // above D, the windows are visited as A, C, D, B.
  while (!pending.empty()) {
    const uintptr_t k = pending.back();
    pending.pop_back();
    const WindowData* w = find(r, k);
    if (!w) continue;
    for (auto c = w->stacked.rbegin(); c != w->stacked.rend(); ++c) pending.push_back(*c);
    // Passes over this window alone. Its children are already on the stack, since a child can need
    // painting, or be the filter's window, when its parent is not.
    if (w->thread != self || !w->needsPaint || w->destroying) continue;
    if (filter != nullptr && key(filter) != k) continue;
    return k;
  }
  return 0;
}

bool selectsTimers(WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  if (filter == threadMessagesOnly()) return false;
  return (minMessage == 0 && maxMessage == 0) || (WM_TIMER >= minMessage && WM_TIMER <= maxMessage);
}

// The first timer of the calling thread that is due and that the filter selects.
TimerData* dueTimer(Registry& r, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  if (!selectsTimers(filter, minMessage, maxMessage)) return nullptr;
  const uint32_t self = currentThreadId();
  const uint32_t now = tickCount();
  for (TimerData& t : r.timers) {
    if (t.thread != self) continue;
    if (filter != nullptr && key(filter) != t.window) continue;
    // The unsigned difference stays right when the tick count wraps: last 0xFFFFFFF0 and now 0x10
    // give 32. A period of 0 is due at each look.
    if (now - t.last >= t.period) return &t;
  }
  return nullptr;
}

bool hasTimers(Registry& r) {
  const uint32_t self = currentThreadId();
  return std::any_of(r.timers.begin(), r.timers.end(),
                     [&](const TimerData& t) { return t.thread == self; });
}

// Takes (or copies) the first selected message; WM_QUIT once no selected message is
// left; then WM_PAINT for a window that needs painting (it stays until validated).
bool takeMessage(Registry& r, Queue& q, Message& out, WindowHandle filter, uint32_t minMessage,
                 uint32_t maxMessage, bool remove) {
  // The order of the steps below is the priority of the message kinds: posted messages, quit,
  // painting, timers. A later kind is looked at only when the earlier ones have nothing to give.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!selects(*it, filter, minMessage, maxMessage)) continue;
    out = *it;
    if (remove) {
      // Must come before the erase, which ends the message the iterator points at. A message that
      // is only looked at keeps its place in the count, and the key state does not follow it.
      keyMessageGone(r, *it, true);
      q.posted.erase(it);
    }
    return true;
  }
  // The filter is not applied to quit: a caller that asks for one window or one range still gets
  // WM_QUIT once no posted message passes its filter. The exit code is sign-extended, so a
  // negative one survives the trip through wParam.
  if (q.quit) {
    out = Message{};
    out.message = WM_QUIT;
    out.wParam = static_cast<uintptr_t>(static_cast<intptr_t>(q.quitCode));
    out.time = tickCount();
    if (remove) q.quit = false;
    return true;
  }
  // Made up on the spot and not stored, so several invalidations lead to one WM_PAINT. The window
  // is left marked even when the caller removes messages; beginPaint clears the mark.
  if (uintptr_t k = paintCandidate(r, filter, minMessage, maxMessage)) {
    out = Message{};
    out.window = handleOf(k);
    out.message = WM_PAINT;
    out.time = tickCount();
    out.pt = r.cursor;
    return true;
  }
  // A selected window that keeps asking for painting holds back the timers. Taking a timer
  // restarts its period from now, so missed periods are not made up: with a period of 10 and 35
  // ticks gone by, one WM_TIMER comes and not three.
  if (TimerData* t = dueTimer(r, filter, minMessage, maxMessage)) {
    out = Message{};
    out.window = handleOf(t->window);
    out.message = WM_TIMER;
    out.wParam = t->id;
    out.time = tickCount();
    out.pt = r.cursor;
    if (remove) t->last = out.time;
    return true;
  }
  return false;
}

// Runs the messages other threads sent to the calling thread. Called with the lock held
// (through `lock`); releases it around each procedure call.
void runSent(Registry& r, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    Queue& q = ownQueue(r);
    if (q.sent.empty()) return;
    std::shared_ptr<SentMessage> s = q.sent.front();
    // Taken off the queue before the call: the procedure may itself call peekMessage or
    // getMessage, and a nested runSent must not run the same message again.
    q.sent.pop_front();
    const WindowData* w = find(r, s->msg.window);
    // A window that went away while the message waited leaves no procedure to call. The sender is
    // still answered, with 0, so that it does not wait for ever.
    WindowProc proc = w && !w->afterDestroy ? (w->proc ? w->proc : defaultWindowProc) : nullptr;
    lock.unlock();
    intptr_t result = proc ? proc(s->msg.window, s->msg.message, s->msg.wParam, s->msg.lParam) : 0;
    lock.lock();
    s->result = result;
    s->done = true;
    r.sentDone.notify_all();
  }
}

// Delivers collected notes: a direct call on the owner thread, a post otherwise.
// Waits on the calling thread's queue until `ready` holds or the deadline passes (none:
// no deadline). Timers fall due without a notification, and the thread that reads the
// display's events must turn them into input since they do not signal the queue: while
// either is there the wait wakes every few milliseconds to look again.
constexpr auto kTimerPoll = std::chrono::milliseconds(2);

template <class Ready>
bool waitQueue(Registry& r, Queue& q, std::unique_lock<std::mutex>& lock,
               std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
  constexpr auto kScreenPoll = std::chrono::milliseconds(5);
  // `ready` is checked under the lock before each sleep, so a change made before the wait began is
  // not missed and a spurious wake just goes round again. It is also checked ahead of the
  // deadline, so something that became ready at the last moment still counts as success.
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return false;
    const bool screen = screenEventsHere();
    const bool timers = hasTimers(r);
    if (!screen && !timers) {
      if (deadline) q.cv.wait_until(lock, *deadline);
      else q.cv.wait(lock);
      continue;
    }
    // Timers need the finer step, so their 2 ms win over the 5 ms of the display when both are
    // there. An earlier deadline shortens either.
    auto until = now + (timers ? kTimerPoll : kScreenPoll);
    if (deadline) until = std::min(until, *deadline);
    q.cv.wait_until(lock, until);
    if (screen) {
      // Released because the functions that inject input lock this mutex themselves.
      lock.unlock();
      pumpScreen();
      lock.lock();
    }
  }
  return true;
}

// Delivers collected notes in order: a window of the calling thread has its procedure called
// directly, a window of another thread gets a posted message. Each note looks its window up again,
// and the lock ends before the call so that the procedure can use the window functions. A note
// must carry plain values and no pointers to locals, since a posted one is read after the caller
// has gone on.
void deliver(const Notes& notes) {
  Registry& r = registry();
  const uint32_t self = currentThreadId();
  for (const Note& n : notes) {
    WindowProc proc = nullptr;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      WindowData* w = find(r, n.window);
      if (!w || w->afterDestroy) continue;
      if (w->thread != self) {
        postLocked(r, n.window, n.message, n.wParam, n.lParam);
        continue;
      }
      proc = w->proc ? w->proc : defaultWindowProc;
    }
    proc(handleOf(n.window), n.message, n.wParam, n.lParam);
  }
}

// Given in the coordinates of the window's own rectangle: the parent's client area for a child,
// the screen otherwise. A minimised window keeps its rectangle but has an empty client area at its
// top left corner.
Rect clientOf(const WindowData& w) {
  Rect c = clientRectFor(w.rect, w.style);
  if (w.style & WS_MINIMIZE) c = {c.left, c.top, c.left, c.top};
  return c;
}

// Screen position of the origin of the coordinates a window's rectangle is given in: the
// parent's client area for a child window, the screen otherwise.
Point parentOrigin(Registry& r, const WindowData& w) {
  // Adds up the client origins along the parents. If the parent's client area starts at (100, 50)
  // inside a top-level client area that starts at (10, 20) on the screen, the origin is (110, 70).
  // A missing parent counts as the screen's origin.
  if (!w.parent) return {};
  const WindowData* p = find(r, w.parent);
  if (!p) return {};
  const Point o = parentOrigin(r, *p);
  const Rect c = clientOf(*p);
  return {o.x + c.left, o.y + c.top};
}

Rect offset(const Rect& rect, Point o) {
  return {rect.left + o.x, rect.top + o.y, rect.right + o.x, rect.bottom + o.y};
}

// The client rectangle in screen coordinates.
Rect screenClient(Registry& r, const WindowData& w) { return offset(clientOf(w), parentOrigin(r, w)); }

// An owned window counts as top-level. A message-only window does not, although it has no parent
// either.
bool isTopLevel(const WindowData& w) { return !w.parent && !w.messageOnly; }

// Climbs until a window has no parent. The result can be a message-only window, which setFocus
// checks for, or 0 when the window or one on the way up is unknown.
uintptr_t topLevelOf(Registry& r, uintptr_t k) {
  for (;;) {
    const WindowData* w = find(r, k);
    if (!w) return 0;
    if (!w->parent) return k;
    k = w->parent;
  }
}

// Strictly below: a window is not its own descendant, so callers that also accept the window
// itself compare the handles separately.
bool isDescendant(Registry& r, uintptr_t ancestor, uintptr_t k) {
  const WindowData* w = find(r, k);
  while (w && w->parent) {
    if (w->parent == ancestor) return true;
    w = find(r, w->parent);
  }
  return false;
}

// Shown on screen: WS_VISIBLE on the window and every ancestor, none message-only.
bool visibleChain(Registry& r, uintptr_t k) {
  for (const WindowData* w = find(r, k); w; w = w->parent ? find(r, w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE) || w->messageOnly) return false;
  }
  // An unknown window ends the loop before its first round, and without this check it would count
  // as visible.
  return find(r, k) != nullptr;
}

// Takes input: neither the window nor an ancestor is disabled.
bool enabledChain(Registry& r, uintptr_t k) {
  for (const WindowData* w = find(r, k); w; w = w->parent ? find(r, w->parent) : nullptr) {
    if (w->style & WS_DISABLED) return false;
  }
  return find(r, k) != nullptr;
}

// The window and its descendants, each before its children.
void collectSubtree(Registry& r, uintptr_t k, std::vector<uintptr_t>& out) {
  const WindowData* w = find(r, k);
  if (!w) return;
  // The order matters to the callers: sendDestroy walks the list as it is, forgetSubtree walks it
  // backwards, and nextTabStop uses it as the tab order.
  out.push_back(k);
  const sys_vector<uintptr_t> children = w->children;
  for (uintptr_t c : children) collectSubtree(r, c, out);
}

// Replaces a smaller pending region with the whole client area. The region is in client
// coordinates, so it starts at (0, 0) wherever the window stands.
void markWholeForPaint(WindowData& w) {
  w.needsPaint = true;
  const Rect c = clientOf(w);
  w.update = {0, 0, c.width(), c.height()};
}

// The siblings' z order a window is in: its parent's children, or the top-level order.
sys_vector<uintptr_t>& orderOf(Registry& r, const WindowData& w) {
  return w.parent && find(r, w.parent) ? r.windows[w.parent].stacked : r.zorder;
}

// On top of its siblings: a child among its parent's children, a top-level window in
// its band.
void raise(Registry& r, uintptr_t k) {
  if (r.windows[k].messageOnly) return;  // in no order
  if (!isTopLevel(r.windows[k])) {
    sys_vector<uintptr_t>& siblings = orderOf(r, r.windows[k]);
    std::erase(siblings, k);
    siblings.insert(siblings.begin(), k);
    return;
  }
  std::erase(r.zorder, k);
  const bool topmost = (r.windows[k].exStyle & WS_EX_TOPMOST) != 0;
  // A window without WS_EX_TOPMOST goes in below the topmost ones: in the order T1, T2, A, B,
  // raising B gives T1, T2, B, A. A topmost window goes to the very front.
  auto at = r.zorder.begin();
  if (!topmost) {
    while (at != r.zorder.end() && (r.windows[*at].exStyle & WS_EX_TOPMOST)) ++at;
  }
  r.zorder.insert(at, k);
}

// stateChanged: the window was maximised or restored, which WM_SIZE tells (its kind)
// also when the client size stays.
void noteSizeMove(const WindowData& w, uintptr_t k, const Rect& oldClient, Notes& notes, bool stateChanged = false) {
  // `oldClient` has to be read before the change, as the messages come from the difference. Size
  // and position are compared separately, so a pure move notes WM_MOVE alone. A minimised window
  // gets WM_SIZE on each call, with a size of 0 by 0 because clientOf gives it an empty area.
  const Rect c = clientOf(w);
  if (c.width() != oldClient.width() || c.height() != oldClient.height() ||
      (w.style & WS_MINIMIZE) || stateChanged) {
    const uintptr_t kind = (w.style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                           : (w.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                     : SIZE_RESTORED;
    notes.push_back({k, WM_SIZE, kind, makeLParam(c.width(), c.height())});
  }
  if (c.left != oldClient.left || c.top != oldClient.top)
    notes.push_back({k, WM_MOVE, 0, makeLParam(c.left, c.top)});
}

// Notes the end of the activation of the current window; `next` is told to it as the window that
// follows. WM_KILLFOCUS is noted only when the focus lies in the old window's own tree, but the
// focus is cleared in either case, so a caller that wants one must set it afterwards.
void noteDeactivate(Registry& r, uintptr_t next, Notes& notes) {
  const uintptr_t prev = r.active;
  if (prev == 0) return;
  const WindowData* p = find(r, prev);
  const uintptr_t minimized = p && (p->style & WS_MINIMIZE) ? 1 : 0;
  notes.push_back({prev, WM_ACTIVATE, WA_INACTIVE | minimized << 16, static_cast<intptr_t>(next)});
  if (r.focus && topLevelOf(r, r.focus) == prev) notes.push_back({r.focus, WM_KILLFOCUS, next, 0});
  r.active = 0;
  r.focus = 0;
}

// For a window that is already active this only repairs the focus: when it lies outside the
// window's tree, it goes to the window itself. Otherwise the old window hears of its loss first,
// then the new one gets WM_ACTIVATEAPP if the application was inactive, WM_ACTIVATE and
// WM_SETFOCUS. The state changes here under the lock while the messages go out later, so the first
// handler already sees the new active window.
void noteActivate(Registry& r, uintptr_t k, Notes& notes) {
  const uintptr_t prev = r.active;
  if (prev == k) {
    if (r.focus == 0 || topLevelOf(r, r.focus) != k) {
      r.focus = k;
      notes.push_back({k, WM_SETFOCUS, 0, 0});
    }
    return;
  }
  noteDeactivate(r, k, notes);
  if (!r.appActive) {
    r.appActive = true;
    notes.push_back({k, WM_ACTIVATEAPP, 1, 0});
  }
  const uintptr_t minimized = (r.windows[k].style & WS_MINIMIZE) ? 1 : 0;
  notes.push_back({k, WM_ACTIVATE, WA_ACTIVE | minimized << 16, static_cast<intptr_t>(prev)});
  r.active = k;
  r.focus = k;
  notes.push_back({k, WM_SETFOCUS, prev, 0});
  raise(r, k);
}

// The application loses its last active window.
void noteDeactivateApp(Registry& r, Notes& notes) {
  // Read first because noteDeactivate clears r.active. The application's message goes to the
  // window that was active; when none was, only the flag changes.
  const uintptr_t prev = r.active;
  noteDeactivate(r, 0, notes);
  if (r.appActive && prev != 0) notes.push_back({prev, WM_ACTIVATEAPP, 0, 0});
  r.appActive = false;
}

Rect workAreaFor(const Rect& rect) {
  if (auto m = monitorFromRect(rect, MonitorFallback::Nearest)) return m->workArea;
  return primaryWorkArea();
}

// The deepest visible child under a screen point, the window itself when none is.
uintptr_t childAt(Registry& r, uintptr_t k, Point p) {
  const WindowData& w = r.windows[k];
  // Children are tried from the top, and the first hit is final: siblings under it are not looked
  // at. Their rectangles are relative to the parent's client area, hence the offset before the
  // test. A disabled child is hit too, and callers that deliver input check for that themselves.
  for (uintptr_t c : w.stacked) {
    const WindowData* cw = find(r, c);
    if (!cw || !(cw->style & WS_VISIBLE) || cw->destroying) continue;
    if (offset(cw->rect, parentOrigin(r, *cw)).contains(p)) return childAt(r, c, p);
  }
  return k;
}

uintptr_t windowAt(Registry& r, Point p) {
  for (uintptr_t k : r.zorder) {
    const WindowData& w = r.windows[k];
    // A minimised window keeps its old rectangle, so it has to be left out by its style or it
    // would catch clicks at the place where it used to be.
    if (!(w.style & WS_VISIBLE) || (w.style & WS_MINIMIZE) || w.destroying) continue;
    if (w.rect.contains(p)) return childAt(r, k, p);
  }
  return 0;
}

uintptr_t mouseKeys(const Registry& r) {
  uintptr_t mk = 0;
  if (r.keyDown[VK_LBUTTON]) mk |= MK_LBUTTON;
  if (r.keyDown[VK_RBUTTON]) mk |= MK_RBUTTON;
  if (r.keyDown[VK_SHIFT]) mk |= MK_SHIFT;
  if (r.keyDown[VK_CONTROL]) mk |= MK_CONTROL;
  if (r.keyDown[VK_MBUTTON]) mk |= MK_MBUTTON;
  if (r.keyDown[VK_XBUTTON1]) mk |= MK_XBUTTON1;
  if (r.keyDown[VK_XBUTTON2]) mk |= MK_XBUTTON2;
  return mk;
}

// While the mouse is captured the point may lie outside the window, so the differences can be
// negative.
intptr_t clientPointLParam(Registry& r, uintptr_t k, Point screen) {
  const Rect c = screenClient(r, r.windows[k]);
  return makeLParam(screen.x - c.left, screen.y - c.top);
}

}  // namespace

// ---- Classes -------------------------------------------------------------------------

bool registerClass(const WindowClass& cls) {
  if (cls.name.empty()) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Registry::ClassData d{sysString(cls.name), cls.style, cls.proc, cls.icon, cls.cursor, cls.background};
  // The first registration of a name wins: emplace leaves an existing entry alone, and the answer
  // is then false.
  return r.classes.emplace(d.name, d).second;
}

// Windows already made from the class go on working, because createWindow copied the procedure and
// the style into their records.
bool unregisterClass(std::u16string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.classes.erase(sysString(name)) != 0;
}

bool isClassRegistered(std::u16string_view name) {
  // Called before the lock is taken, since registering a class locks the same mutex.
  registerControlClass(name);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.classes.count(sysString(name)) != 0;
}

// Returns the previous icon. A result of 0 means either that the class had none or that there is
// no such class.
uintptr_t setClassIcon(std::u16string_view name, uintptr_t icon) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(sysString(name));
  if (it == r.classes.end()) return 0;
  return std::exchange(it->second.icon, icon);
}

uintptr_t classIcon(std::u16string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(sysString(name));
  return it == r.classes.end() ? 0 : it->second.icon;
}

uint32_t classStyle(std::u16string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(sysString(name));
  return it == r.classes.end() ? 0 : it->second.style;
}

// ---- Windows -------------------------------------------------------------------------

Rect clientRectFor(const Rect& rect, uint32_t style) {
  // The whole mask is compared because WS_CAPTION is a combination of two style bits in Windows,
  // and one of them alone is no caption. Without a caption the client area is the full window
  // rectangle.
  if ((style & WS_CAPTION) != WS_CAPTION) return rect;
  // Computed wide: a window may stand anywhere in the 32-bit range, its frame past the end.
  auto edge = [](int32_t e, int64_t inset) {
    return static_cast<int32_t>(std::clamp<int64_t>(e + inset, INT32_MIN, INT32_MAX));
  };
  Rect c{edge(rect.left, kFrameBorder), edge(rect.top, int64_t{kFrameBorder} + kCaptionHeight),
         edge(rect.right, -int64_t{kFrameBorder}), edge(rect.bottom, -int64_t{kFrameBorder})};
  // A window smaller than its frame gets an empty client area and not crossed edges. With a border
  // of 3, for example, a window 4 wide would have its left client edge at 3 and its right one at
  // 1; the right one is moved to 3.
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  return c;
}

namespace {

// Calls a window's procedure on the calling thread unless WM_DESTROY already reached it.
intptr_t callOwn(uintptr_t k, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Returns only when the procedure is done, so lParam may point at the caller's locals, which a
  // note's must not. A window that is gone gives 0, and createWindow takes that for a refusal
  // after WM_NCCREATE.
  Registry& r = registry();
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const WindowData* w = find(r, k);
    if (!w || w->afterDestroy) return 0;
    proc = w->proc ? w->proc : defaultWindowProc;
  }
  return proc(handleOf(k), message, wParam, lParam);
}

// Removes the windows of a subtree (children first) with their queued messages.
void forgetSubtree(Registry& r, const std::vector<uintptr_t>& subtree) {
  // Going backwards removes a child before its parent, so no record is left for a moment with a
  // parent that no longer exists. Windows that the handlers have removed already are passed over.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    const WindowData* w = find(r, *it);
    if (!w) continue;
    auto q = r.queues.find(w->thread);
    if (q != r.queues.end()) {
      // Without this, messages for a handle that names nothing would stay in the queue. Key
      // messages are counted out as dropped, so that keySync does not wait for input nobody will
      // take.
      std::erase_if(q->second->posted, [&](const Message& m) {
        if (m.window != handleOf(*it)) return false;
        keyMessageGone(r, m, false);
        return true;
      });
    }
    forgetWindow(r, *it);
  }
}

// WM_DESTROY to each window of a subtree, the parent before its children; from then on
// nothing reaches that window's procedure.
void sendDestroy(const std::vector<uintptr_t>& subtree) {
  Registry& r = registry();
  for (uintptr_t k : subtree) {
    // The flag is set after the call and not before, so that the WM_DESTROY handler can still send
    // messages to its own window. The window is looked up again because the handler may have
    // removed it.
    callOwn(k, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (WindowData* w = find(r, k)) w->afterDestroy = true;
  }
}

}  // namespace

// Builds the record under the lock, then sends WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE
// and WM_MOVE without it, and shows the window last. The record is in the table before the first
// message, so handlers can use the handle. WM_NCCREATE answered with 0 or WM_CREATE answered with
// -1 cancels the creation. A handler may also destroy the window, so it is looked up again before
// it is used or returned. An unregistered class name is accepted.
WindowHandle createWindow(const WindowCreateParams& params) {
  if (params.rect.width() < 0 || params.rect.height() < 0) return nullptr;
  registerControlClass(params.className);
  Registry& r = registry();
  uintptr_t k;
  bool visible;
  CreateStruct cs;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool messageOnly = params.parent == hwndMessage();
    // A parent makes this a child window only together with WS_CHILD. Without that style the given
    // window becomes the owner, and the new window is a top-level one.
    const bool child = !messageOnly && params.parent && (params.style & WS_CHILD);
    if (params.parent && !messageOnly && !find(r, params.parent)) return nullptr;
    // The thread needs a queue from now on: posting and sending to the window find the queue by
    // the window's thread and fail when there is none.
    ownQueue(r);
    k = r.nextHandle;
    // Steps of 2 keep the handles even, as the first one is. beginPaint sets the low bit of a
    // handle to make its paint value, which therefore equals no window handle.
    r.nextHandle += 2;
    WindowData& w = r.windows[k];
    w.thread = currentThreadId();
    w.className = sysString(params.className);
    w.title = sysString(params.title);
    w.rect = params.rect;
    w.restoreRect = params.rect;
    w.proc = params.proc;
    w.userData = params.userData;
    // The show state is left out here. Visibility is applied by showWindow after WM_CREATE has
    // succeeded, with the messages that belong to it. The procedure can still read the requested
    // bits in cs.style.
    w.style = params.style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w.exStyle = params.exStyle;
    w.id = params.id;
    w.messageOnly = messageOnly;
    if (child) {
      w.parent = key(params.parent);
      linkChild(r.windows[w.parent], k);
    } else if (params.parent && !messageOnly) {
      w.owner = key(params.parent);
    }
    auto cls = r.classes.find(w.className);
    if (cls != r.classes.end()) {
      w.classStyle = cls->second.style;
      // The class procedure is used only when the caller gave none. If both are null the field
      // stays null, and the places that call a procedure fall back to defaultWindowProc.
      if (!w.proc) w.proc = cls->second.proc;
    }
    // For a top-level window this is also what first puts it into the z order. A child has been
    // linked to its parent above, and a message-only window enters no order.
    raise(r, k);
    visible = (params.style & WS_VISIBLE) != 0 && !messageOnly;
    cs.createParams = params.createParam;
    cs.parent = params.parent;
    cs.style = params.style;
    cs.exStyle = params.exStyle;
    cs.rect = params.rect;
    // These pointers lead into `params` and are good only during this call, so a procedure that
    // needs the strings later must copy them.
    cs.title = params.title.c_str();
    cs.className = params.className.c_str();
  }
  MinMaxInfo mmi;
  const Rect screen = primaryWorkArea();
  mmi.maxSize = {screen.width(), screen.height()};
  mmi.maxTrackSize = mmi.maxSize;
  callOwn(k, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&mmi));
  bool created = callOwn(k, WM_NCCREATE, 0, reinterpret_cast<intptr_t>(&cs)) != 0;
  if (created && callOwn(k, WM_CREATE, 0, reinterpret_cast<intptr_t>(&cs)) == -1) {
    // The procedure accepted WM_NCCREATE, so it gets WM_DESTROY to undo what it set up. A window
    // refused at WM_NCCREATE is removed without one.
    sendDestroy({k});
    created = false;
  }
  if (!created) {
    std::lock_guard<std::mutex> lock(r.mutex);
    forgetSubtree(r, {k});
    return nullptr;
  }
  Rect client;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const WindowData* w = find(r, k);
    if (!w) return nullptr;  // destroyed during its creation
    client = clientOf(*w);
  }
  callOwn(k, WM_SIZE, SIZE_RESTORED, makeLParam(client.width(), client.height()));
  callOwn(k, WM_MOVE, 0, makeLParam(client.left, client.top));
  if (visible) showWindow(handleOf(k), SW_SHOW);
  // Showing the window runs its procedure again, which may have destroyed it.
  return isWindow(handleOf(k)) ? handleOf(k) : nullptr;
}

// Works in a fixed order: owned windows first, then the subtree is marked, the losses of
// activation and focus are delivered, WM_DESTROY is sent and at last the records are erased. Only
// the thread that owns the window may call it. A second call from inside one of the handlers finds
// `destroying` set and returns false.
bool destroyWindow(WindowHandle window) {
  Registry& r = registry();
  Notes notes;
  std::vector<uintptr_t> owned;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w || w->thread != currentThreadId() || w->destroying) return false;
    for (auto& [k, o] : r.windows)
      if (o.owner == key(window) && !o.destroying) owned.push_back(k);
  }
  // Handles grow with each creation, so sorting them destroys the owned windows in the order they
  // were made. The walk over the hash table gives no dependable order.
  std::sort(owned.begin(), owned.end());
  for (uintptr_t o : owned) destroyWindow(handleOf(o));
  std::vector<uintptr_t> subtree;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!find(r, window)) return true;  // an owned window's handler destroyed it
    collectSubtree(r, key(window), subtree);
    for (uintptr_t k : subtree) r.windows[k].destroying = true;
    if (r.active == key(window)) noteDeactivateApp(r, notes);
    // Covers a focus that is still in the subtree. When the destroyed window was the active one,
    // noteDeactivateApp has already cleared the focus and this does nothing.
    if (r.focus && std::find(subtree.begin(), subtree.end(), r.focus) != subtree.end()) {
      notes.push_back({r.focus, WM_KILLFOCUS, 0, 0});
      r.focus = 0;
    }
  }
  // Has to come before sendDestroy: once a window has had its WM_DESTROY, deliver skips its notes.
  deliver(notes);
  // The windows are still valid while their procedures handle WM_DESTROY.
  sendDestroy(subtree);
  screenWindowDestroyed(window);
  std::lock_guard<std::mutex> lock(r.mutex);
  forgetSubtree(r, subtree);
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
  const Rect c = clientOf(*w);
  out = {0, 0, c.width(), c.height()};
  return true;
}

bool getWindowRect(WindowHandle window, Rect& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  // A child's rectangle is stored relative to its parent's client area, while this function
  // answers in screen coordinates for both kinds of window.
  out = offset(w->rect, parentOrigin(r, *w));
  return true;
}

bool moveWindow(WindowHandle window, const Rect& windowRect) {
  int32_t width = 0, height = 0;
  if (!sizesOf(windowRect, width, height)) return false;
  return setWindowPos(window, nullptr, windowRect.left, windowRect.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool clientToScreen(WindowHandle window, Point& p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  const Rect c = screenClient(r, *w);
  p.x += c.left;
  p.y += c.top;
  return true;
}

bool screenToClient(WindowHandle window, Point& p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  const Rect c = screenClient(r, *w);
  p.x -= c.left;
  p.y -= c.top;
  return true;
}

std::u16string windowText(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? stdString(w->title) : std::u16string();
}

// Changes the title without sending WM_SETTEXT. The default procedure answers WM_SETTEXT by
// calling this function, so sending one from here would recurse without end.
bool setWindowText(WindowHandle window, std::u16string_view text) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return false;
    w->title = sysString(text);
  }
  screenWindowChanged(window);
  return true;
}

std::u16string windowClassName(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? stdString(w->className) : std::u16string();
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

// Returns the procedure that was in force, with defaultWindowProc standing in for a null one, so
// the caller can pass what it does not handle on through callWindowProc. Setting null brings the
// default procedure back. A null result means that the window does not exist.
WindowProc setWindowProc(WindowHandle window, WindowProc proc) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return nullptr;
  WindowProc previous = w->proc ? w->proc : defaultWindowProc;
  w->proc = proc;
  return previous;
}

intptr_t defaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    // Nonzero lets createWindow go on; a procedure that handles WM_NCCREATE itself must give a
    // nonzero answer too.
    case WM_NCCREATE:
      return 1;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      return setWindowText(window, text ? std::u16string_view(text) : std::u16string_view()) ? 1 : 0;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<intptr_t>(windowText(window).size());
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (!buffer || wParam == 0) return 0;
      const std::u16string text = windowText(window);
      // wParam counts the terminating zero as well: with a buffer of 5 and the title "Options" the
      // caller gets "Opti", a zero and the result 4.
      const size_t n = std::min<size_t>(text.size(), wParam - 1);
      std::copy_n(text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<intptr_t>(n);
    }
    case WM_CLOSE:
      destroyWindow(window);
      return 0;
    case WM_PAINT:
      // Validates the window even though nothing is drawn. If the mark stayed, takeMessage would
      // offer the same WM_PAINT again and the timers behind it would not get their turn.
      beginPaint(window);
      endPaint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSKEYDOWN:
      // Posted and not sent, so that the window is not destroyed while it is still handling the
      // key.
      if (wParam == VK_F4) postMessage(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

intptr_t dispatchMessage(const Message& msg) {
  if (msg.window == nullptr) return 0;
  WindowProc proc;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const WindowData* w = find(r, msg.window);
    if (!w || w->afterDestroy) return 0;
    proc = w->proc ? w->proc : defaultWindowProc;
    // Applied again here because taking the last waiting key message sets keySync to the current
    // keys, which may be newer than this message. A message without a key state leaves keySync
    // alone.
    answerKeyStateOf(r, msg.keyState);
  }
  return proc(msg.window, msg.message, msg.wParam, msg.lParam);
}

// A window of the calling thread has its procedure called at once, past the queue. For another
// thread's window the message waits in that thread's `sent` list, and this call blocks until
// runSent has answered it, so the owner has to reach peekMessage or getMessage. If that thread
// ends first, dropThread releases the sender and the result is 0. While it waits, the sender runs
// no messages sent to its own windows.
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w || w->afterDestroy) return 0;
  if (w->thread == currentThreadId()) {
    WindowProc proc = w->proc ? w->proc : defaultWindowProc;
    lock.unlock();
    return proc(window, message, wParam, lParam);
  }
  auto q = r.queues.find(w->thread);
  if (q == r.queues.end()) return 0;
  auto s = std::make_shared<SentMessage>();
  s->msg.window = window;
  s->msg.message = message;
  s->msg.wParam = wParam;
  s->msg.lParam = lParam;
  q->second->sent.push_back(s);
  q->second->cv.notify_all();
  // The wait gives up the mutex, without which the owner could not take the message.
  r.sentDone.wait(lock, [&] { return s->done; });
  return s->result;
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (window == nullptr) {
    // No window means a message to the calling thread itself, and its queue is made if need be.
    push(r, ownQueue(r), nullptr, message, wParam, lParam);
    return true;
  }
  return postLocked(r, key(window), message, wParam, lParam);
}

bool postThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam,
                       intptr_t lParam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only ownQueue makes queues, so posting to a thread that has not yet used the window system
  // fails and creates nothing.
  auto q = r.queues.find(threadId);
  if (q == r.queues.end()) return false;
  push(r, *q->second, nullptr, message, wParam, lParam);
  return true;
}

// Sets a flag on the calling thread's queue. A second call before WM_QUIT is taken just replaces
// the exit code.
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
  // Comes before the lock because input that is injected takes the mutex. Messages sent by other
  // threads are run next, even when nothing is posted, so a loop that only peeks still answers
  // them.
  pumpScreen();
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  runSent(r, lock);
  return takeMessage(r, ownQueue(r), out, filter, minMessage, maxMessage,
                     (removeFlags & PM_REMOVE) != 0);
}

namespace {
// One pending failure per thread. getMessage clears it as it reports it, so a single call fails
// and the next one works normally.
thread_local bool t_failNextGet = false;
}  // namespace

void injectGetMessageFailure() { t_failNextGet = true; }

// Returns 1 for a message, 0 for WM_QUIT and -1 for an injected failure or a filter window that is
// unknown or belongs to another thread. A loop must therefore not treat each nonzero result as a
// message.
int getMessage(Message& out, WindowHandle filter, uint32_t minMessage, uint32_t maxMessage) {
  if (std::exchange(t_failNextGet, false)) return -1;
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (filter != nullptr && filter != threadMessagesOnly()) {
    const WindowData* w = find(r, filter);
    if (!w || w->thread != currentThreadId()) return -1;
  }
  for (;;) {
    runSent(r, lock);
    Queue& q = ownQueue(r);
    if (takeMessage(r, q, out, filter, minMessage, maxMessage, true)) break;
    // The sizes are remembered, and not just tested for being empty, because the queue may hold
    // messages that the filter leaves out. With three of those waiting, a test for emptiness would
    // end each wait at once and the loop would spin; this way it sleeps until the count is no
    // longer three.
    const size_t posted = q.posted.size(), sent = q.sent.size();
    const bool quit = q.quit;
    waitQueue(r, q, lock, std::nullopt, [&] {
      return q.posted.size() != posted || q.sent.size() != sent || q.quit != quit ||
             paintCandidate(r, filter, minMessage, maxMessage) != 0 ||
             dueTimer(r, filter, minMessage, maxMessage) != nullptr;
    });
  }
  return out.message == WM_QUIT ? 0 : 1;
}

// Takes and runs nothing: it only tells whether something is there before the time is up, and the
// next peekMessage or getMessage fetches it. Messages already in the queue count as well, so the
// caller should empty the queue before it waits again.
bool waitMessage(uint32_t timeoutMs) {
  pumpScreen();
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  Queue& q = ownQueue(r);
  const auto ready = [&] {
    return q.quit || !q.posted.empty() || !q.sent.empty() ||
           paintCandidate(r, nullptr, 0, 0) != 0 || dueTimer(r, nullptr, 0, 0) != nullptr;
  };
  if (timeoutMs == kInfinite) return waitQueue(r, q, lock, std::nullopt, ready);
  return waitQueue(r, q, lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                   ready);
}

// ---- Styles, show state and placement ------------------------------------------------

uint32_t windowStyle(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->style : 0;
}

uint32_t windowExStyle(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w ? w->exStyle : 0;
}

uint32_t setWindowStyle(WindowHandle window, uint32_t style) {
  Registry& r = registry();
  uint32_t previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return 0;
    // These bits keep their present value whatever the caller passes. They change through
    // showWindow and setWindowPos, which also send the messages that go with a change of state.
    const uint32_t state = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
    previous = std::exchange(w->style, (style & ~state) | (w->style & state));
  }
  screenWindowChanged(window);
  return previous;
}

uint32_t setWindowExStyle(WindowHandle window, uint32_t exStyle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return 0;
  const uint32_t previous = std::exchange(w->exStyle, exStyle);
  // The exclusive or is nonzero when the topmost bit changed in either direction. The window then
  // moves to the top of its new band; otherwise its place in the order stays.
  if ((previous ^ exStyle) & WS_EX_TOPMOST) raise(r, key(window));
  return previous;
}

// Returns whether the window's own WS_VISIBLE was set before the call, not whether the command
// worked. State and notes are made together under the lock and the messages are delivered
// afterwards, so a handler may call showWindow again.
bool showWindow(WindowHandle window, int command) {
  Registry& r = registry();
  Notes notes;
  bool wasVisible;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w || w->messageOnly) return false;
    const uintptr_t k = key(window);
    const bool topLevel = isTopLevel(*w);
    wasVisible = (w->style & WS_VISIBLE) != 0;
    // A hidden window is given an empty old client area at (-1, -1). The comparison in
    // noteSizeMove then finds a difference in general, and a window being shown reports size and
    // position although neither changed.
    const Rect oldClient = wasVisible ? clientOf(*w) : Rect{-1, -1, -1, -1};
    const bool wasMin = (w->style & WS_MINIMIZE) != 0;
    const bool wasMax = (w->style & WS_MAXIMIZE) != 0;
    switch (command) {
      case SW_HIDE:
        if (!wasVisible) return false;
        w->style &= ~WS_VISIBLE;
        notes.push_back({k, WM_SHOWWINDOW, 0, 0});
        if (r.active == k) noteDeactivateApp(r, notes);
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        if (!wasVisible) notes.push_back({k, WM_SHOWWINDOW, 1, 0});
        w->style |= WS_VISIBLE;
        // Minimising leaves rect and restoreRect as they are; the empty client area comes from the
        // style bit. Minimising a second time must not get here, since wasMax would be false and
        // overwrite the remembered maximised state.
        if (!wasMin) {
          w->maximizedBeforeMinimize = wasMax;
          w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
          noteSizeMove(*w, k, oldClient, notes);
        }
        if (r.active == k) noteDeactivateApp(r, notes);
        break;
      case SW_MAXIMIZE:
        if (!wasVisible) notes.push_back({k, WM_SHOWWINDOW, 1, 0});
        w->style |= WS_VISIBLE;
        if (topLevel) noteActivate(r, k, notes);
        if (!wasMax) {
          // A minimised window may have been maximised before, and then rect holds the work area.
          // restoreRect has the normal placement already and must not be overwritten with it.
          if (!wasMin) w->restoreRect = w->rect;
          w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
          // The monitor is chosen by the normal placement, so the window is maximised on the
          // screen where it stood.
          w->rect = workAreaFor(w->restoreRect);
          markWholeForPaint(*w);
          noteSizeMove(*w, k, oldClient, notes, true);
        }
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
      case SW_SHOW:
      default:
        if (!wasVisible) notes.push_back({k, WM_SHOWWINDOW, 1, 0});
        w->style |= WS_VISIBLE;
        if (command != SW_SHOW && (wasMin || wasMax)) {
          // Example: a maximised window is minimised and then restored. The first restore finds
          // wasMin with the remembered flag and goes back to maximised; a second restore finds
          // wasMin false and goes to restoreRect.
          const bool backToMax = wasMin && w->maximizedBeforeMinimize;
          w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
          if (backToMax) {
            w->style |= WS_MAXIMIZE;
            w->rect = workAreaFor(w->restoreRect);
          } else {
            w->rect = w->restoreRect;
          }
        }
        // A child window is shown without any change of activation. For a top-level window this
        // runs after the state bits are settled, so that WM_ACTIVATE carries the right minimised
        // flag.
        if (topLevel && command != SW_SHOWNOACTIVATE) noteActivate(r, k, notes);
        w = find(r, window);
        markWholeForPaint(*w);
        if (!wasVisible || wasMin || wasMax) noteSizeMove(*w, k, oldClient, notes, command != SW_SHOW && wasMax);
        break;
    }
  }
  deliver(notes);
  screenWindowChanged(window);
  return wasVisible;
}

bool isWindowVisible(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return visibleChain(r, key(window));
}
bool isIconic(WindowHandle window) { return (windowStyle(window) & WS_MINIMIZE) != 0; }
bool isZoomed(WindowHandle window) { return (windowStyle(window) & WS_MAXIMIZE) != 0; }

namespace {

// setWindowPos under the lock: places the window and collects the messages it causes.
bool placeLocked(Registry& r, WindowHandle window, WindowHandle insertAfter, int32_t x,
                 int32_t y, int32_t width, int32_t height, uint32_t flags, Notes& notes) {
  {
    WindowData* w = find(r, window);
    if (!w) return false;
    const uintptr_t k = key(window);
    const Rect oldClient = clientOf(*w);
    const bool move = !(flags & SWP_NOMOVE), size = !(flags & SWP_NOSIZE);
    if (size && (width < 0 || height < 0)) return false;
    const Rect& old = w->rect;
    // Example for the 64-bit sums: x = 2147483000 with a width of 1000 puts the right edge at
    // 2147484000, past the largest 32-bit value 2147483647, and the call is refused before
    // anything has changed. With SWP_NOSIZE the old extent moves along with the new corner.
    const int64_t left = move ? x : old.left, top = move ? y : old.top;
    const int64_t right = left + (size ? width : int64_t{old.right} - old.left);
    const int64_t bottom = top + (size ? height : int64_t{old.bottom} - old.top);
    // Edges past what a 32-bit rectangle holds (a place read from a file can be anything)
    // are refused like a negative size: the window stays where it was.
    if (!fits32(right) || !fits32(bottom)) return false;
    const Rect rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                    static_cast<int32_t>(bottom)};
    w->rect = rect;
    // restoreRect follows only in the normal state. Moving a maximised or minimised window must
    // not lose the place it is to be restored to.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->restoreRect = rect;
    if (!(flags & SWP_NOZORDER)) {
      if (insertAfter == hwndTopmost()) {
        w->exStyle |= WS_EX_TOPMOST;
        raise(r, k);
      } else if (insertAfter == hwndNoTopmost()) {
        w->exStyle &= ~WS_EX_TOPMOST;
        raise(r, k);
      } else if (insertAfter == hwndTop()) {
        raise(r, k);
      } else if (insertAfter == hwndBottom() && !w->messageOnly) {
        // The bottom of the order lies outside the topmost band, so the flag has to go with the
        // move, or the topmost windows would no longer stand together at the front.
        w->exStyle &= ~WS_EX_TOPMOST;
        sys_vector<uintptr_t>& siblings = orderOf(r, *w);
        std::erase(siblings, k);
        siblings.push_back(k);
      } else if (const WindowData* after = find(r, insertAfter);
                 after && key(insertAfter) != k && after->parent == w->parent && !w->messageOnly) {
        // Places the window directly below insertAfter: in the order A, B, C, putting C after A
        // gives A, C, B. The window is erased before the search because its removal shifts the
        // positions behind it. Both windows must have the same parent, otherwise they are in
        // different orders.
        sys_vector<uintptr_t>& siblings = orderOf(r, *w);
        std::erase(siblings, k);
        auto at = std::find(siblings.begin(), siblings.end(), key(insertAfter));
        siblings.insert(at == siblings.end() ? at : at + 1, k);
      }
    }
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE) && !w->messageOnly) {
      w->style |= WS_VISIBLE;
      markWholeForPaint(*w);
      notes.push_back({k, WM_SHOWWINDOW, 1, 0});
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      notes.push_back({k, WM_SHOWWINDOW, 0, 0});
      if (r.active == k) noteDeactivateApp(r, notes);
    }
    if (!(flags & SWP_NOACTIVATE) && (w->style & WS_VISIBLE) && isTopLevel(*w))
      noteActivate(r, k, notes);
    w = find(r, window);
    // Compared against the client area read at the start, so WM_SIZE and WM_MOVE follow the
    // messages about showing and activation.
    noteSizeMove(*w, k, oldClient, notes);
    if (!(flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE)) markWholeForPaint(*w);
  }
  return true;
}

}  // namespace

bool setWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y,
                  int32_t width, int32_t height, uint32_t flags) {
  Registry& r = registry();
  Notes notes;
  WindowPos record{window, insertAfter, x, y, width, height, flags};
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!placeLocked(r, window, insertAfter, x, y, width, height, flags, notes)) return false;
    if (const WindowData* w = find(r, window)) {
      // The caller's numbers are replaced with the placement in force, because with SWP_NOMOVE or
      // SWP_NOSIZE some of them were ignored.
      record.x = w->rect.left;
      record.y = w->rect.top;
      record.cx = w->rect.width();
      record.cy = w->rect.height();
    }
  }
  // The record lives on this stack: only the owner thread is told.
  if (windowThreadId(window) == currentThreadId())
    callOwn(key(window), WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&record));
  // Goes out after WM_WINDOWPOSCHANGED, so the procedure learns the new placement before the
  // WM_SIZE and WM_MOVE that result from it.
  deliver(notes);
  screenWindowChanged(window);
  return true;
}

std::vector<WindowHandle> zOrder() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<WindowHandle> out;
  for (uintptr_t k : r.zorder) out.push_back(handleOf(k));
  return out;
}

WindowHandle windowFromPoint(Point p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return handleOf(windowAt(r, p));
}

// ---- Activation, focus, capture, cursor ----------------------------------------------

WindowHandle setActiveWindow(WindowHandle window) {
  Registry& r = registry();
  Notes notes;
  uintptr_t prev;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    prev = r.active;
    // An unknown window changes nothing, and the result is the window that stays active.
    if (!find(r, window)) return handleOf(prev);
    noteActivate(r, key(window), notes);
  }
  deliver(notes);
  return handleOf(prev);
}

WindowHandle activeWindow() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return handleOf(r.active);
}

WindowHandle focusWindow() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return handleOf(r.focus);
}

void deactivateApplication() {
  Registry& r = registry();
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    noteDeactivateApp(r, notes);
  }
  deliver(notes);
}

WindowHandle setCapture(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uintptr_t prev = r.capture;
  // A null or unknown window leaves the capture where it is; releaseCapture is the call that gives
  // it up.
  if (find(r, window)) r.capture = key(window);
  return handleOf(prev);
}

bool releaseCapture() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.capture = 0;
  return true;
}

WindowHandle captureWindow() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return handleOf(r.capture);
}

Point cursorPos() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.cursor;
}

bool setCursorPos(Point p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only the recorded position changes. No WM_MOUSEMOVE or WM_MOUSELEAVE follows, unlike
  // injectMouseMove.
  r.cursor = p;
  return true;
}

uintptr_t setCursor(uintptr_t cursor) {
  Registry& r = registry();
  uintptr_t previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = std::exchange(r.cursorShape, cursor);
  }
  screenCursorShapeChanged(cursor);
  return previous;
}

uintptr_t currentCursor() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.cursorShape;
}

uintptr_t createCursor(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Numbers only go up, so the handle of a destroyed cursor is not given to a new one.
  const uintptr_t handle = r.nextCursor++;
  r.cursors[handle].assign(bytes, bytes + size);
  return handle;
}

bool destroyCursor(uintptr_t cursor) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Only handles made by createCursor are in this table; another value gives false and the
    // screen side is not told.
    if (r.cursors.erase(cursor) == 0) return false;
  }
  screenCursorDestroyed(cursor);
  return true;
}

bool cursorBytes(uintptr_t cursor, std::vector<uint8_t>& bytes) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.cursors.find(cursor);
  if (it == r.cursors.end()) return false;
  bytes.assign(it->second.begin(), it->second.end());
  return true;
}

bool cursorExists(uintptr_t cursor, size_t* size) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.cursors.find(cursor);
  if (it == r.cursors.end()) return false;
  if (size) *size = it->second.size();
  return true;
}

int showCursor(bool show) {
  Registry& r = registry();
  int count;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // A count and not a switch: calls nest, so two hides need two shows to get back to the earlier
    // value.
    count = show ? ++r.cursorCount : --r.cursorCount;
  }
  screenCursorChanged(count);
  return count;
}

int16_t getKeyState(uint32_t vk) {
  if (vk > 255) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Mouse buttons are answered from the live state, because keySync follows keyboard messages only
  // and a button message carries no key state of its own.
  const bool button = vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 ||
                      vk == VK_XBUTTON2;
  const bool down = button ? r.keyDown[vk] : r.keySync[vk];
  // 0x8000 makes the 16-bit result negative, so callers may test the bit or the sign. The toggle
  // state of lock keys is not reported.
  return down ? static_cast<int16_t>(0x8000) : 0;
}

bool asyncKeyDown(uint32_t vk) {
  if (vk > 255) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.keyDown[vk];
}

int16_t getAsyncKeyState(uint32_t vk) {
  if (vk > 255) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  int16_t v = r.keyDown[vk] ? static_cast<int16_t>(0x8000) : 0;
  // Bit 0 tells of a press since the last query even if the key is up again: a quick tap between
  // two calls gives 1, and the call after that gives 0.
  if (r.pressedSinceQuery[vk]) v = static_cast<int16_t>(v | 1);
  r.pressedSinceQuery[vk] = false;
  return v;
}

// ---- Painting ------------------------------------------------------------------------

bool invalidateWindow(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return false;
  markWholeForPaint(*w);
  auto q = r.queues.find(w->thread);
  // Painting is not a posted message, so a thread asleep in getMessage has to be woken to look for
  // it.
  if (q != r.queues.end()) q->second->cv.notify_all();
  return true;
}

uintptr_t beginPaint(WindowHandle window) {
  Registry& r = registry();
  bool erase;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return 0;
    // The window is validated before WM_ERASEBKGND goes out, so that an invalidation made by that
    // handler counts for the next paint and is not wiped out.
    w->needsPaint = false;
    w->update = {};
    erase = std::exchange(w->eraseNeeded, false);
  }
  const uintptr_t dc = key(window) | 1;
  if (erase) callOwn(key(window), WM_ERASEBKGND, dc, 0);
  return dc;
}

// Nothing is left to do, since beginPaint has already cleared the update region. The call is kept
// so that paint code can be written in pairs.
void endPaint(WindowHandle) {}

bool needsPaint(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  return w && w->needsPaint;
}

// ---- Injected input ------------------------------------------------------------------

void injectKey(uint32_t vk, uint32_t scanCode, bool extended, bool down) {
  if (vk > 255) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const bool wasDown = r.keyDown[vk];
  // Read before the keys change, because the message is chosen by whether Alt was held when this
  // key event came.
  const bool altBefore = r.keyDown[VK_MENU];
  const bool isAlt = vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
  auto setKey = [&](uint32_t k) {
    r.keyDown[k] = down;
    if (down) r.pressedSinceQuery[k] = true;
  };
  setKey(vk);
  // A key of one side also sets the generic key, so code that asks for VK_MENU, VK_SHIFT or
  // VK_CONTROL need not know the side.
  if (isAlt) setKey(VK_MENU);
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) setKey(VK_SHIFT);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) setKey(VK_CONTROL);
  // A generic modifier with its scan code also sets the side it was pressed on.
  if (scanCode != 0) {
    if (vk == VK_SHIFT) setKey(scanCode == 0x36 ? VK_RSHIFT : VK_LSHIFT);
    if (vk == VK_CONTROL) setKey(extended ? VK_RCONTROL : VK_LCONTROL);
    if (vk == VK_MENU) setKey(extended ? VK_RMENU : VK_LMENU);
  }

  // Alt's own release still counts as made with Alt held, although keyDown already says it is up.
  const bool context = isAlt ? (down || altBefore) : altBefore;
  // Alt+F4 goes out as WM_SYSKEYDOWN, which the default procedure turns into a close. With Control
  // held as well, a letter typed with Alt stays an ordinary WM_KEYDOWN.
  const bool sys = isAlt || vk == VK_F10 || (altBefore && !r.keyDown[VK_CONTROL]);
  const uint32_t message = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low word is the repeat count 1, bits 16 to 23 hold the scan code, bit 24 the extended
  // flag, bit 29 Alt, bit 30 that the key was down before and bit 31 the release. For scan code
  // 0x1E the first press gives 0x001E0001, a repeat 0x401E0001 and the release 0xC01E0001.
  uint32_t lp = 1u | (scanCode & 0xFF) << 16;
  if (extended) lp |= 1u << 24;
  if (context) lp |= 1u << 29;
  if (wasDown || !down) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  const bool posted = r.focus && enabledChain(r, r.focus) &&
                      postLocked(r, r.focus, message, vk, static_cast<intptr_t>(static_cast<int32_t>(lp)), true);
  // If no window took the key and no earlier key message waits, no later taking would bring
  // keySync up to date, so it is done here. If some do wait, the last of them does it.
  if (!posted && r.keyMessagesWaiting == 0) r.keySync = currentKeys(r);
}

void injectChar(char16_t ch) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.focus || !enabledChain(r, r.focus)) return;
  const bool alt = r.keyDown[VK_MENU];
  // A character counts as key input and carries the key state of its injection, so its handler
  // sees the modifiers as they were then. With Alt held it becomes WM_SYSCHAR, with the Alt bit 29
  // set in lParam.
  postLocked(r, r.focus, alt ? WM_SYSCHAR : WM_CHAR, ch, alt ? (1 | 1 << 29) : 1, true);
}

void injectMouseMove(Point screen) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.cursor = screen;
  // A captured window gets the move wherever the cursor is. Otherwise the topmost visible window
  // or child under the point does.
  const uintptr_t target = r.capture ? r.capture : windowAt(r, screen);
  if (r.leaveTracked && r.leaveTracked != target) {
    postLocked(r, r.leaveTracked, WM_MOUSELEAVE, 0, 0);
    // Tracking ends with one WM_MOUSELEAVE; the window must call trackMouseEvent again to hear of
    // the next one. This comes before the check of the target, so leaving for empty space or a
    // disabled window is told as well.
    r.leaveTracked = 0;
  }
  if (!target || !enabledChain(r, target)) return;
  // Posted ahead of the move, so the window can set its cursor shape first. While the mouse is
  // captured the question is left out and the shape stays.
  if (!r.capture) postLocked(r, target, WM_SETCURSOR, target, makeLParam(HTCLIENT, WM_MOUSEMOVE));
  postLocked(r, target, WM_MOUSEMOVE, mouseKeys(r), clientPointLParam(r, target, screen));
}

void injectMouseButton(int button, bool down) {
  // The four tables share one index: 0 left, 1 right, 2 middle, 3 and 4 the two extra buttons,
  // which have the same messages and are told apart in wParam.
  static constexpr uint32_t kVk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
  static constexpr uint32_t kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN,
                                       WM_XBUTTONDOWN, WM_XBUTTONDOWN};
  static constexpr uint32_t kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP, WM_XBUTTONUP,
                                     WM_XBUTTONUP};
  static constexpr uint32_t kDbl[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK,
                                      0x020D /* WM_XBUTTONDBLCLK */, 0x020D};
  if (button < 0 || button > 4) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Recorded before the target is known, so the button state is right even when the press hits no
  // window or a disabled one.
  r.keyDown[kVk[button]] = down;
  if (down) r.pressedSinceQuery[kVk[button]] = true;
  const uintptr_t target = r.capture ? r.capture : windowAt(r, r.cursor);
  if (!target || !enabledChain(r, target)) return;
  uint32_t message = down ? kDown[button] : kUp[button];
  if (down) {
    const uint32_t now = tickCount();
    const LastClick& last = r.lastClick;
    // The second press must be of the same button on the same window, and within both the time and
    // the distance limits on each axis. The unsigned time difference stays right when the tick
    // count wraps.
    const bool twice = last.button == button && last.window == target &&
                       now - last.time <= kDoubleClickTimeMs &&
                       std::abs(r.cursor.x - last.pt.x) <= kDoubleClickDistance &&
                       std::abs(r.cursor.y - last.pt.y) <= kDoubleClickDistance;
    if (twice && (r.windows[target].classStyle & CS_DBLCLKS)) {
      message = kDbl[button];
      // Forgotten after a double click, so that the third quick press starts a new pair: four
      // quick presses give down, double, down, double. Without CS_DBLCLKS on the window's class
      // each press stays a plain down.
      r.lastClick = LastClick{};
    } else {
      r.lastClick = {button, target, now, r.cursor};
    }
  }
  uintptr_t wp = mouseKeys(r);
  // The high word names the extra button: index 3 gives 1 and index 4 gives 2.
  if (button >= 3) wp |= static_cast<uintptr_t>(button - 2) << 16;
  postLocked(r, target, message, wp, clientPointLParam(r, target, r.cursor));
}

void injectMouseWheel(int delta) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.focus || !enabledChain(r, r.focus)) return;
  // The wheel goes to the focus window, not the one under the cursor, and its position is in
  // screen coordinates. Cutting the delta to 16 bits first keeps the sign bits of a negative one
  // out of the upper part of wParam: -120 becomes 0xFF88 in the high word.
  const uintptr_t wp = mouseKeys(r) | static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16;
  postLocked(r, r.focus, WM_MOUSEWHEEL, wp, makeLParam(r.cursor.x, r.cursor.y));
}

// Puts the input state back without telling any window. The queues are not touched, and so
// keyMessagesWaiting is left as it is: the messages it counts can still be taken.
void resetInputState() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::fill(std::begin(r.keyDown), std::end(r.keyDown), false);
  std::fill(std::begin(r.pressedSinceQuery), std::end(r.pressedSinceQuery), false);
  r.keySync.reset();
  r.lastClick = LastClick{};
  r.active = r.focus = r.capture = 0;
  r.appActive = false;
  r.cursor = Point{};
  r.cursorShape = 0;
  r.cursorCount = 0;
  r.leaveTracked = 0;
}

// ---- Parents, window words, enabling ---------------------------------------------------

WindowHandle getParent(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  // Only a real parent is reported. For an owned window the result is null, and getOwner gives the
  // owner.
  return w ? handleOf(w->parent) : nullptr;
}

WindowHandle getOwner(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  // The owner field keeps its value when the owner is removed, so the handle is checked before it
  // is given out.
  return w && find(r, w->owner) ? handleOf(w->owner) : nullptr;
}

WindowHandle setParent(WindowHandle window, WindowHandle newParent) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return nullptr;
  const uintptr_t k = key(window);
  const bool toMessage = newParent == hwndMessage();
  if (newParent && !toMessage) {
    // Refusing the window itself and its descendants keeps the tree free of cycles, which
    // topLevelOf and isDescendant would follow without end.
    if (!find(r, newParent) || key(newParent) == k || isDescendant(r, k, key(newParent)))
      return nullptr;
  }
  const uintptr_t previous = w->parent;
  if (previous) {
    if (WindowData* p = find(r, previous)) unlinkChild(*p, k);
  }
  // Taken out of the top-level order in any case. Only a window that becomes top-level is put
  // back, by raise below; a child is found through its parent and a message-only window is in no
  // order.
  std::erase(r.zorder, k);
  w->parent = 0;
  w->messageOnly = toMessage;
  if (newParent && !toMessage) {
    w->parent = key(newParent);
    w->owner = 0;
    linkChild(r.windows[w->parent], k);
  } else if (!toMessage) {
    raise(r, k);
  }
  // Null can mean a refusal, or success for a window that had no parent before. The rectangle is
  // not converted, so its numbers now count from the new parent's client area.
  return handleOf(previous);
}

bool isChild(WindowHandle parent, WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return find(r, parent) && isDescendant(r, key(parent), key(window));
}

WindowHandle rootWindow(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return handleOf(topLevelOf(r, key(window)));
}

namespace {

// The handles of one of the parent's child lists.
std::vector<WindowHandle> childList(WindowHandle parent, sys_vector<uintptr_t> WindowData::*list) {
  // The member pointer chooses between creation order and z order. The handles are copied out
  // under the lock, so the caller may create or destroy children while it walks the result.
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<WindowHandle> out;
  if (const WindowData* w = find(r, parent))
    for (uintptr_t c : w->*list) out.push_back(handleOf(c));
  return out;
}

}  // namespace

std::vector<WindowHandle> childWindows(WindowHandle parent) { return childList(parent, &WindowData::children); }

std::vector<WindowHandle> childZOrder(WindowHandle parent) { return childList(parent, &WindowData::stacked); }

intptr_t getWindowLong(WindowHandle window, int index) {
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<intptr_t>(windowProc(window));
    case GWL_STYLE:
      return static_cast<intptr_t>(windowStyle(window));
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(windowExStyle(window));
    case GWLP_USERDATA:
      return reinterpret_cast<intptr_t>(windowUserData(window));
    case GWL_ID: {
      Registry& r = registry();
      std::lock_guard<std::mutex> lock(r.mutex);
      const WindowData* w = find(r, window);
      return w ? w->id : 0;
    }
    default:
      return 0;
  }
}

intptr_t setWindowLong(WindowHandle window, int index, intptr_t value) {
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<intptr_t>(setWindowProc(window, reinterpret_cast<WindowProc>(value)));
    case GWL_STYLE:
      return static_cast<intptr_t>(setWindowStyle(window, static_cast<uint32_t>(value)));
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(setWindowExStyle(window, static_cast<uint32_t>(value)));
    case GWLP_USERDATA: {
      void* previous = windowUserData(window);
      setWindowUserData(window, reinterpret_cast<void*>(value));
      return reinterpret_cast<intptr_t>(previous);
    }
    case GWL_ID: {
      Registry& r = registry();
      std::lock_guard<std::mutex> lock(r.mutex);
      WindowData* w = find(r, window);
      return w ? std::exchange(w->id, value) : 0;
    }
    default:
      return 0;
  }
}

intptr_t callWindowProc(WindowProc proc, WindowHandle window, uint32_t message,
                        uintptr_t wParam, intptr_t lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

bool enableWindow(WindowHandle window, bool enable) {
  Registry& r = registry();
  Notes notes;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return false;
    const uintptr_t k = key(window);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Already in the wanted state: no message goes out. Enabling a window that is enabled, for
    // instance, compares false with false and returns here.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // A disabled window takes no input, so neither it nor a window inside it may keep the focus.
      // The focus goes to no window, and the caller has to set it again.
      if (r.focus && (r.focus == k || isDescendant(r, k, r.focus))) {
        notes.push_back({r.focus, WM_KILLFOCUS, 0, 0});
        r.focus = 0;
      }
    }
    notes.push_back({k, WM_ENABLE, enable ? 1u : 0u, 0});
  }
  deliver(notes);
  return wasDisabled;
}

bool isWindowEnabled(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  // Looks at the window's own bit alone. Injected input goes by enabledChain, so a window reported
  // as enabled here still gets none while an ancestor is disabled.
  return w && !(w->style & WS_DISABLED);
}

WindowHandle setFocus(WindowHandle window) {
  Registry& r = registry();
  Notes notes;
  uintptr_t previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = r.focus;
    const uintptr_t k = key(window);
    // A null window skips these checks and only takes the focus away. Otherwise the window and its
    // ancestors must be enabled, and its top-level window is activated first if it is not active.
    if (window) {
      const WindowData* w = find(r, window);
      if (!w || w->destroying || !enabledChain(r, k)) return nullptr;
      const uintptr_t top = topLevelOf(r, k);
      const WindowData* tw = find(r, top);
      if (!tw || tw->messageOnly) return nullptr;
      if (r.active != top) noteActivate(r, top, notes);
    }
    // Read after the activation, which gives the focus to the top-level window. WM_KILLFOCUS then
    // goes to the window that holds the focus now, while the function returns the holder from
    // before the call.
    const uintptr_t current = r.focus;
    if (current != k) {
      if (current) notes.push_back({current, WM_KILLFOCUS, k, 0});
      r.focus = k;
      if (k) notes.push_back({k, WM_SETFOCUS, current, 0});
    }
  }
  deliver(notes);
  return handleOf(previous);
}

// ---- Timers ----------------------------------------------------------------------------

uintptr_t setTimer(WindowHandle window, uintptr_t id, uint32_t ms) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w || w->destroying) return 0;
  TimerData t{key(window), w->thread, id, ms, tickCount()};
  // Setting an existing timer again replaces its period and restarts it. No wake is needed: a
  // thread with a timer does not sleep longer than the short poll step in waitQueue.
  for (TimerData& old : r.timers) {
    if (old.window == t.window && old.id == id) {
      old = t;
      return id;
    }
  }
  r.timers.push_back(t);
  // A thread without timers may be asleep with no poll step at all. The notification makes it look
  // again and find that it now has one.
  auto q = r.queues.find(w->thread);
  if (q != r.queues.end()) q->second->cv.notify_all();
  return id;
}

bool killTimer(WindowHandle window, uintptr_t id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // WM_TIMER is made when a timer is found due and is not stored in the queue, so once the timer
  // is erased no message of it is left waiting to be taken.
  return std::erase_if(r.timers, [&](const TimerData& t) {
           return t.window == key(window) && t.id == id;
         }) != 0;
}

// ---- Registered messages -----------------------------------------------------------------

uint32_t registerWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The same name gives the same number for the life of the process, and names are compared
  // exactly, upper and lower case apart.
  const sys_u16string k = sysString(name);
  auto it = r.registeredMessages.find(k);
  if (it != r.registeredMessages.end()) return it->second;
  // The numbers run from 0xC000 to 0xFFFF, which makes room for 16384 names. After that a new name
  // gets 0, while known names are still answered above.
  if (r.nextRegistered > 0xFFFF) return 0;
  const uint32_t number = r.nextRegistered++;
  r.registeredMessages.emplace(k, number);
  return number;
}

// ---- Deferred positions ------------------------------------------------------------------

struct DeferBatch {
  sys_vector<WindowPos> moves;
};

// The batch belongs to the caller until endDeferWindowPos, or a deferWindowPos that fails, frees
// it. The count only reserves room, and more moves than that may be added.
DeferHandle beginDeferWindowPos(int count) {
  if (count < 0) return nullptr;
  DeferBatch* batch = sys_new<DeferBatch>();
  batch->moves.reserve(static_cast<size_t>(count));
  return batch;
}

DeferHandle deferWindowPos(DeferHandle batch, WindowHandle window, WindowHandle insertAfter,
                           int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  if (!batch) return nullptr;
  // One bad window ends the whole batch: the moves collected so far are dropped and the old handle
  // must not be used again. Callers therefore go on with the returned handle and check it for
  // null.
  if (!isWindow(window) || windowThreadId(window) != currentThreadId()) {
    sys_delete(batch);
    return nullptr;
  }
  batch->moves.push_back({window, insertAfter, x, y, cx, cy, flags});
  return batch;
}

bool endDeferWindowPos(DeferHandle batch) {
  if (!batch) return false;
  Registry& r = registry();
  // Stable records for WM_WINDOWPOSCHANGED, and each window's own messages after it.
  std::vector<WindowPos> records(batch->moves.begin(), batch->moves.end());
  sys_delete(batch);
  std::vector<Notes> perWindow(records.size());
  {
    // The windows are placed in one go under the lock and told afterwards, so a handler that looks
    // at its siblings sees the final layout and not a half-moved one.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t i = 0; i < records.size(); ++i) {
      const WindowPos& m = records[i];
      placeLocked(r, m.window, m.insertAfter, m.x, m.y, m.cx, m.cy, m.flags, perWindow[i]);
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    // The pointer leads into `records`, which does not change size in this loop. Each window gets
    // its WM_WINDOWPOSCHANGED before its own size and move messages.
    callOwn(key(records[i].window), WM_WINDOWPOSCHANGED, 0,
            reinterpret_cast<intptr_t>(&records[i]));
    deliver(perWindow[i]);
  }
  return true;
}

// ---- Painting (regions) ------------------------------------------------------------------

namespace {

void invalidateLocked(Registry& r, WindowData& w, const Rect* rect, bool erase) {
  const Rect c = clientOf(w);
  Rect add = rect ? *rect : Rect{0, 0, c.width(), c.height()};
  // The region is a single bounding rectangle, so it can grow past what was asked for: (0, 0, 10,
  // 10) pending and (20, 5, 30, 15) added give (0, 0, 30, 15). A null rectangle stands for the
  // whole client area.
  if (w.needsPaint && !w.update.empty()) {
    add = {std::min(add.left, w.update.left), std::min(add.top, w.update.top),
           std::max(add.right, w.update.right), std::max(add.bottom, w.update.bottom)};
  }
  w.update = add;
  w.needsPaint = true;
  if (erase) w.eraseNeeded = true;
  auto q = r.queues.find(w.thread);
  if (q != r.queues.end()) q->second->cv.notify_all();
}

}  // namespace

bool invalidateRect(WindowHandle window, const Rect* rect, bool erase) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w) return false;
  invalidateLocked(r, *w, rect, erase);
  return true;
}

bool getUpdateRect(WindowHandle window, Rect& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  out = w->needsPaint ? w->update : Rect{};
  // A window can be marked for painting with an empty region, for example when its client area is
  // empty, and the answer is then false.
  return w->needsPaint && !out.empty();
}

bool redrawWindow(WindowHandle window, const Rect* rect, uint32_t flags) {
  Registry& r = registry();
  std::vector<uintptr_t> targets;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return false;
    w->redraws++;
    w->lastRedrawFlags = flags;
    if (flags & RDW_ALLCHILDREN)
      collectSubtree(r, key(window), targets);
    else
      targets.push_back(key(window));
    if (flags & RDW_INVALIDATE) {
      // RDW_NOERASE wins when both flags are given. The caller's rectangle is in the first
      // window's coordinates, so it is applied to that one only and the descendants are
      // invalidated whole.
      const bool erase = (flags & RDW_ERASE) && !(flags & RDW_NOERASE);
      for (size_t i = 0; i < targets.size(); ++i)
        invalidateLocked(r, r.windows[targets[i]], i == 0 ? rect : nullptr, erase);
    }
  }
  // Runs without the lock because updateWindow calls the procedures. A window destroyed while an
  // earlier one painted is noticed there by its handle and skipped.
  if (flags & RDW_UPDATENOW) {
    for (uintptr_t k : targets) updateWindow(handleOf(k));
  }
  return true;
}

uint32_t redrawCount(WindowHandle window, uint32_t* lastFlags) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (lastFlags) *lastFlags = w ? w->lastRedrawFlags : 0;
  return w ? w->redraws : 0;
}

bool updateWindow(WindowHandle window) {
  if (!isWindow(window)) return false;
  // Calls the procedure directly, ahead of anything queued, and only when the window is marked, so
  // calling this twice paints once.
  if (needsPaint(window)) callOwn(key(window), WM_PAINT, 0, 0);
  return true;
}

// ---- Placement, sizing drag, scroll bars, mouse leave, layered windows --------------------

bool getWindowPlacement(WindowHandle window, WindowPlacement& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  out = WindowPlacement{};
  const bool min = (w->style & WS_MINIMIZE) != 0;
  const bool max = (w->style & WS_MAXIMIZE) != 0;
  out.showCmd = min ? SW_SHOWMINIMIZED : max ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  // While the window is minimised or maximised, rect is not necessarily its normal place, so
  // restoreRect is given out.
  out.normalPosition = (min || max) ? w->restoreRect : w->rect;
  return true;
}

bool setWindowPlacement(WindowHandle window, const WindowPlacement& placement) {
  const Rect& n = placement.normalPosition;
  int32_t width = 0, height = 0;
  if (!sizesOf(n, width, height)) return false;
  Registry& r = registry();
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w) return false;
    // Such a window only gets a new place to go back to; the showWindow call below moves it there
    // if showCmd asks for a restore. A window in the normal state is moved right away.
    if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
      w->restoreRect = n;
    } else {
      placeLocked(r, window, nullptr, n.left, n.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE, notes);
    }
  }
  deliver(notes);
  showWindow(window, placement.showCmd);
  return true;
}

bool injectSizing(WindowHandle window, int edge, Rect proposed) {
  if (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT || !isWindow(window)) return false;
  // `proposed` is this function's own copy. The procedure may change it through the pointer, to
  // hold a ratio or a smallest size, and the changed rectangle is what the window is moved to.
  callOwn(key(window), WM_SIZING, static_cast<uintptr_t>(edge), reinterpret_cast<intptr_t>(&proposed));
  return moveWindow(window, proposed);
}

namespace {

ScrollInfo* barOf(Registry& r, WindowHandle window, int bar) {
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  WindowData* w = find(r, window);
  return w ? &w->scroll[bar] : nullptr;
}

void clampScroll(ScrollInfo& s) {
  // Example: range 0 to 99 with a page of 10 has a span of 100 and a last position of 99 - 10 + 1
  // = 90, so position 95 becomes 90. A page of 0 counts as 1 here and lets the position reach 99.
  // A range with max below min has a span of 0, which sets the page to 0 and the position to min.
  // The sums are in 64 bits because the full range does not fit in 32.
  const int64_t span = std::max<int64_t>(int64_t{s.max} - s.min + 1, 0);
  if (s.page > span) s.page = static_cast<uint32_t>(span);
  const int64_t last = int64_t{s.max} - std::max<int64_t>(s.page, 1) + 1;
  s.pos = static_cast<int32_t>(std::clamp<int64_t>(s.pos, s.min, std::max<int64_t>(last, s.min)));
}

}  // namespace

int32_t setScrollInfo(WindowHandle window, int bar, const ScrollInfo& info) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ScrollInfo* s = barOf(r, window, bar);
  if (!s) return 0;
  if (info.mask & SIF_RANGE) {
    s->min = info.min;
    s->max = info.max;
  }
  if (info.mask & SIF_PAGE) s->page = info.page;
  if (info.mask & SIF_POS) s->pos = info.pos;
  if (info.mask & SIF_TRACKPOS) s->trackPos = info.trackPos;
  // Runs once after the masked fields are in, so a new range and a new position given together are
  // checked against each other. The result is the position after this, which may differ from the
  // one asked for.
  clampScroll(*s);
  return s->pos;
}

bool getScrollInfo(WindowHandle window, int bar, ScrollInfo& info) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const ScrollInfo* s = barOf(r, window, bar);
  if (!s) return false;
  if (info.mask & SIF_RANGE) {
    info.min = s->min;
    info.max = s->max;
  }
  if (info.mask & SIF_PAGE) info.page = s->page;
  if (info.mask & SIF_POS) info.pos = s->pos;
  if (info.mask & SIF_TRACKPOS) info.trackPos = s->trackPos;
  return true;
}

bool injectScroll(WindowHandle window, int bar, int code, int32_t position) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ScrollInfo* s = barOf(r, window, bar);
  if (!s) return false;
  // The message has only 16 bits for the position, so 70000 would arrive as 4464. A handler of
  // long ranges reads the full value back with getScrollInfo and SIF_TRACKPOS.
  if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) s->trackPos = position;
  const uintptr_t wp = static_cast<uintptr_t>(makeLParam(code, position));
  return postLocked(r, key(window), bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, wp, 0);
}

bool trackMouseEvent(WindowHandle window, uint32_t flags) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!find(r, window)) return false;
  if (!(flags & TME_LEAVE)) return true;
  if (flags & TME_CANCEL) {
    if (r.leaveTracked == key(window)) r.leaveTracked = 0;
    return true;
  }
  const uintptr_t under = r.capture ? r.capture : windowAt(r, r.cursor);
  // The mouse is elsewhere already, so there is nothing to wait for: the leave message is posted
  // at once and no tracking starts. A captured mouse counts as being over the capturing window.
  if (under != key(window)) return postLocked(r, key(window), WM_MOUSELEAVE, 0, 0);
  r.leaveTracked = key(window);
  return true;
}

bool setLayeredWindowAttributes(WindowHandle window, uint32_t colorKey, uint8_t alpha,
                                uint32_t flags) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  WindowData* w = find(r, window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  w->layered.colorKey = colorKey;
  w->layered.alpha = alpha;
  w->layered.flags = flags;
  return true;
}

bool updateLayeredWindow(WindowHandle window, const Point* position, const Point* size,
                         uint8_t alpha, uint32_t flags) {
  Rect rect;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    WindowData* w = find(r, window);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
    w->layered.alpha = alpha;
    w->layered.flags = flags;
    ++w->layered.updates;
    // Copied while the lock is held, to fill in whichever of position and size the caller leaves
    // out. With neither given the window is not placed again.
    rect = w->rect;
  }
  if (!position && !size) return true;
  const Point at = position ? *position : Point{rect.left, rect.top};
  const Point extent = size ? *size : Point{rect.width(), rect.height()};
  return setWindowPos(window, nullptr, at.x, at.y, extent.x, extent.y,
                      SWP_NOZORDER | SWP_NOACTIVATE);
}

bool layeredAttributes(WindowHandle window, LayeredAttributes& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowData* w = find(r, window);
  if (!w) return false;
  out = w->layered;
  return true;
}

// ---- Keyboard navigation in dialogs ------------------------------------------------------

namespace {

// The next (or previous) visible, enabled WS_TABSTOP descendant of the dialog after
// `from`, in creation order, wrapping around; null when there is none.
uintptr_t nextTabStop(Registry& r, uintptr_t dialog, uintptr_t from, bool forward) {
  std::vector<uintptr_t> all;
  collectSubtree(r, dialog, all);
  all.erase(all.begin());  // the dialog itself
  std::vector<uintptr_t> stops;
  for (uintptr_t k : all) {
    const WindowData& w = r.windows[k];
    if ((w.style & WS_TABSTOP) && visibleChain(r, k) && enabledChain(r, k)) stops.push_back(k);
  }
  if (stops.empty()) return 0;
  // Position of `from` in the full order, so a focus that is not a tab stop still counts.
  const auto at = std::find(all.begin(), all.end(), from);
  // The focus is outside the dialog, or on the dialog itself: start with the first stop going
  // forward and with the last one going back.
  if (at == all.end()) return forward ? stops.front() : stops.back();
  const size_t index = static_cast<size_t>(at - all.begin());
  const size_t n = all.size();
  // Goes once round the whole order. The last step comes back to `from`, so a control that is the
  // only tab stop is found again. Adding n before the subtraction keeps the unsigned index from
  // wrapping: index 0, n 5 and step 1 backwards give 4.
  for (size_t step = 1; step <= n; ++step) {
    const size_t i = forward ? (index + step) % n : (index + n - step) % n;
    if (std::find(stops.begin(), stops.end(), all[i]) != stops.end()) return all[i];
  }
  return 0;
}

uintptr_t descendantWithId(Registry& r, uintptr_t dialog, intptr_t id) {
  std::vector<uintptr_t> all;
  collectSubtree(r, dialog, all);
  // Starts at 1 because entry 0 is the dialog itself. When several controls share an id, the first
  // in subtree order is taken.
  for (size_t i = 1; i < all.size(); ++i)
    if (r.windows[all[i]].id == id) return all[i];
  return 0;
}

}  // namespace

// Returns true when the message was used up here, and the caller must then not dispatch it. Tab
// and arrows move the focus, while Enter and Escape become a WM_COMMAND to the dialog. The control
// that has the message may keep the key for itself by its answer to WM_GETDLGCODE.
bool isDialogMessage(WindowHandle dialog, const Message& msg) {
  const bool keyDown = msg.message == WM_KEYDOWN;
  const bool character = msg.message == WM_CHAR;
  if (!keyDown && !character) return false;
  const uint32_t vk = static_cast<uint32_t>(msg.wParam);
  // Limited to key messages because a WM_CHAR carries a character, and the arrow key codes are
  // also the codes of printable ones: VK_LEFT, 0x25, is the percent sign. Tab, Enter and Escape
  // have the same number in both, so they need no such split.
  const bool arrow = keyDown && (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN);
  if (vk != VK_TAB && vk != VK_RETURN && vk != VK_ESCAPE && !arrow) return false;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!find(r, dialog) || !msg.window) return false;
    if (msg.window != dialog && !isDescendant(r, key(dialog), key(msg.window))) return false;
  }
  // Asked without the lock, since the send runs the control's procedure, which may call window
  // functions.
  const intptr_t code =
      sendMessage(msg.window, WM_GETDLGCODE, vk, reinterpret_cast<intptr_t>(&msg));
  if (code & DLGC_WANTALLKEYS) return false;
  if (vk == VK_TAB && (code & DLGC_WANTTAB)) return false;
  if (arrow && (code & DLGC_WANTARROWS)) return false;
  if (character) return true;  // the character of a dialog key is eaten

  if (vk == VK_TAB || arrow) {
    // getKeyState goes by the key state that was taken with the message, so Shift+Tab goes
    // backwards even if Shift has been released in the meantime.
    const bool forward = vk == VK_TAB ? !(getKeyState(VK_SHIFT) & 0x8000)
                                      : (vk == VK_DOWN || vk == VK_RIGHT);
    uintptr_t next;
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> lock(r.mutex);
      next = nextTabStop(r, key(dialog), r.focus, forward);
    }
    if (next) setFocus(handleOf(next));
    // The key is used up even when the dialog has no tab stop to go to.
    return true;
  }
  intptr_t id = IDCANCEL;
  if (vk == VK_RETURN) {
    const intptr_t answer = sendMessage(dialog, DM_GETDEFID, 0, 0);
    // The dialog answers with DC_HASDEFID in the high word and the id of its default button in the
    // low word. Any other answer makes Enter mean IDOK. Escape does not ask and keeps IDCANCEL.
    id = hiWord(static_cast<uintptr_t>(answer)) == DC_HASDEFID ? loWord(static_cast<uintptr_t>(answer))
                                                               : IDOK;
  }
  uintptr_t control;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    control = descendantWithId(r, key(dialog), id);
  }
  // Sent even when no control has the id, with 0 in place of the control's handle, so a dialog
  // without a Cancel button can still react to Escape.
  sendMessage(dialog, WM_COMMAND, static_cast<uintptr_t>(makeLParam(static_cast<int32_t>(id), BN_CLICKED)),
              static_cast<intptr_t>(control));
  return true;
}

// ---- System metrics and colours ----------------------------------------------------------

int systemMetric(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return screenWidth();
    case SM_CYSCREEN:
      return screenHeight();
    case SM_CXVSCROLL:
      return 17;
    case SM_CYCAPTION:
      return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXMINSPACING:
      return 160;
    default:
      return 0;
  }
}

namespace {

// The colours are in the Windows COLORREF layout, with red in the lowest byte: 0x006A240A is red
// 0x0A, green 0x24 and blue 0x6A. Indexes not named here are black.
void defaultSysColors(uint32_t* colors) {
  std::fill(colors, colors + kSysColorCount, 0u);
  colors[COLOR_WINDOW] = 0x00FFFFFF;
  colors[COLOR_WINDOWTEXT] = 0x00000000;
  colors[COLOR_HIGHLIGHT] = 0x006A240A;
  colors[COLOR_HIGHLIGHTTEXT] = 0x00FFFFFF;
  colors[COLOR_BTNFACE] = 0x00C8D0D4;
  colors[COLOR_BTNSHADOW] = 0x00808080;
  colors[COLOR_BTNTEXT] = 0x00000000;
  colors[COLOR_3DDKSHADOW] = 0x00404040;
}

// The table is filled at first use, so both reading and changing a colour must go through here.
// Otherwise a change made first would be overwritten by the defaults later.
uint32_t* sysColorsLocked(Registry& r) {
  if (!r.sysColorsSet) {
    defaultSysColors(r.sysColors);
    r.sysColorsSet = true;
  }
  return r.sysColors;
}

}  // namespace

uint32_t sysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return sysColorsLocked(r)[index];
}

void setSysColor(int index, uint32_t color) {
  if (index < 0 || index >= kSysColorCount) return;
  Registry& r = registry();
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    sysColorsLocked(r)[index] = color;
    // Only the windows of the top-level order are told. Child and message-only windows are not in
    // it, so a parent has to pass the news on if its children need it.
    for (uintptr_t k : r.zorder) notes.push_back({k, WM_SYSCOLORCHANGE, 0, 0});
  }
  deliver(notes);
}

void resetSysColors() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  defaultSysColors(r.sysColors);
  r.sysColorsSet = true;
}

// ---- What this window system does not have -------------------------------------------

HookHandle setWindowsHook(int, HookProc proc) {
  // The procedure is not stored, so it is not called. The handle only has to be non-null and
  // different from the others, and the atomic counter gives that without the registry lock.
  if (!proc) return nullptr;
  static std::atomic<uintptr_t> next{0x7000};
  return reinterpret_cast<HookHandle>(next.fetch_add(4));
}

bool unhookWindowsHook(HookHandle hook) { return hook != nullptr; }

bool toggleDesktop() { return false; }

// ---- Signals -------------------------------------------------------------------------

namespace {

std::atomic<WindowHandle> g_signalWindow{nullptr};
std::atomic<void (*)()> g_onSignal{nullptr};
sem_t g_signalSem;

void* signalWatcher(void*) {
  WorkerThreadScope worker("orv-signals");
  for (;;) {
    // sem_wait also returns when a signal handler interrupts it, and the empty loop then waits
    // again.
    while (sem_wait(&g_signalSem) != 0) {
    }
    // Null when the program stopped listening after the signal had come in; the wake-up is then
    // dropped.
    WindowHandle w = g_signalWindow.load();
    if (!w) continue;
    // The callback runs on this watcher thread, not on the window's, and finishes before WM_CLOSE
    // is posted.
    if (void (*first)() = g_onSignal.load()) first();
    postMessage(w, WM_CLOSE, 0, 0);
  }
  return nullptr;
}

// The last close signal taken (0: none yet).
std::atomic<int> g_closeSignal{0};

// A terminal's close (SIGHUP) asks the game to close as a logout (SIGTERM) and Ctrl+C
// (SIGINT) do; unless the game was started to outlive its terminal (nohup): a SIGHUP
// ignored from the start stays ignored.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool g_hangUpIgnored = false;

bool handled(int signal) { return signal != SIGHUP || !g_hangUpIgnored; }

// A signal handler may only do what is async-signal-safe, which rules out locks and therefore
// postMessage. It stores the number and posts the semaphore, and signalWatcher does the rest on an
// ordinary thread. The number is stored first, so that the watcher's callback can already read it.
void onCloseSignal(int number) {
  g_closeSignal.store(number);
  sem_post(&g_signalSem);
}

void closeSignalsByDefault() {
  for (int s : kCloseSignals)
    if (handled(s)) signal(s, SIG_DFL);
}

// Once the program is ending through exit(), no main loop takes a close any more: the
// signals end the process by their own default action, whatever the rest of the exit
// does (an exit handler that waits on a display that went away, for one).
void closeSignalsEndTheProcess() {
  // Cleared first, so that a watcher woken by a last signal finds no window and posts nothing.
  g_signalWindow.store(nullptr);
  closeSignalsByDefault();
}

}  // namespace

int closeSignalTaken() { return g_closeSignal.load(); }

void closeWindowOnSignals(WindowHandle window, void (*onSignal)()) {
  static std::once_flag started;
  // Stored before the window: the watcher reads the window first and the callback second, so once
  // it sees a new window the callback that belongs to it is in place.
  g_onSignal.store(window ? onSignal : nullptr);
  g_signalWindow.store(window);
  // Without a window the signals go back to their default action, while the watcher stays asleep
  // on the semaphore and can be used again by a later call.
  if (window == nullptr) {
    closeSignalsByDefault();
    return;
  }
  // Done once, and before the handlers are installed below, because a handler posts to the
  // semaphore and needs it initialised. The state of SIGHUP is also read here, while it is still
  // the one the process was started with.
  std::call_once(started, [] {
    struct sigaction hangUp {};
    g_hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    sem_init(&g_signalSem, 0, 0);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached, as nobody joins the watcher: its loop runs until the process ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, signalWatcher, nullptr);
    pthread_attr_destroy(&attr);
    std::atexit(closeSignalsEndTheProcess);
  });
  // The signal is recorded before anything else can reach the thread: a crash's park
  // signal (parkSignal()) waits until the handler has returned, and a thread parked in
  // the middle of it would take the close with it (the crash path reads it to end the
  // game). The other close signals wait too, so one is never recorded over another
  // half-way.
  struct sigaction sa {};
  sa.sa_handler = onCloseSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, parkSignal());
  for (int s : kCloseSignals) sigaddset(&sa.sa_mask, s);
  // Lets many system calls that the signal interrupts go on, instead of failing with EINTR in code
  // that does not expect it.
  sa.sa_flags = SA_RESTART;
  for (int s : kCloseSignals)
    if (handled(s)) sigaction(s, &sa, nullptr);
}

}  // namespace plat
