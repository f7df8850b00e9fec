// Threads, critical sections and events on pthreads and the standard library.
#include "platform/thread.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace plat {

namespace detail {
uint32_t fetchThreadId() {
  // Kernel thread ids are small positive numbers, unique among live threads.
  t_threadId = static_cast<uint32_t>(gettid());
  return t_threadId;
}
}  // namespace detail

uint32_t currentThreadId() { return detail::threadId(); }

namespace {

// Lower priorities map onto a higher nice value of the thread, which needs no
// privilege; raising a thread above normal would, so those hints are only recorded.
void applyPriority(ThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Idle: nice = 19; break;
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    default: return;
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

cpu_set_t g_processAffinity;
std::atomic<bool> g_haveProcessAffinity{false};

}  // namespace

void recordProcessAffinity() {
  if (g_haveProcessAffinity.load()) return;
  if (sched_getaffinity(0, sizeof g_processAffinity, &g_processAffinity) == 0)
    g_haveProcessAffinity.store(true);
}

void useProcessAffinity() {
  if (g_haveProcessAffinity.load()) sched_setaffinity(0, sizeof g_processAffinity, &g_processAffinity);
}

int processProcessorCount() {
  cpu_set_t allowed;
  if (g_haveProcessAffinity.load())
    allowed = g_processAffinity;
  else if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// Large enough for the crash report's handler; the pages are only touched when used.
constexpr size_t kSignalStackSize = 256 * 1024;

int parkSignal() { return SIGRTMAX - 3; }

#if !defined(ORV_SANITIZE)
void findSystemSignalFunctions();
#endif

void acceptParkSignal() {
#if !defined(ORV_SANITIZE)
  // The crash handler's installation accepts the park signal first of all: the C
  // library's functions behind the program's own are found then, before any signal
  // handler may set a mask (nothing may be looked up there).
  findSystemSignalFunctions();
#endif
  sigset_t park;
  sigemptyset(&park);
  sigaddset(&park, parkSignal());
  pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
}

void nameThisThread(const char* name) {
  if (!name) return;
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

namespace {
std::atomic<bool> g_failThreadStarts{false};
}  // namespace

void failThreadStarts(bool on) { g_failThreadStarts = on; }

namespace {

bool hasSignalStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// An alternate signal stack for the calling thread; its memory, or null when none could
// be made.
void* giveSignalStack() {
  void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, nullptr) == 0) return memory;
  munmap(memory, kSignalStackSize);
  return nullptr;
}

void takeSignalStack(void* memory) {
  if (!memory) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, kSignalStackSize);
}

// What adoptThisThread() gave the thread, taken back when the thread ends.
struct Adopted {
  void* stack = nullptr;
  ~Adopted() { takeSignalStack(stack); }
};
thread_local bool t_adopted = false;

}  // namespace

WorkerThreadScope::WorkerThreadScope(const char* name) {
  useProcessAffinity();
  nameThisThread(name);
  acceptParkSignal();
  // Every thread of the program has one from its start (see pthread_create below); one
  // of its own where it has not.
  if (!hasSignalStack()) stack_ = giveSignalStack();
}

WorkerThreadScope::~WorkerThreadScope() { takeSignalStack(stack_); }

void runAsWorkerThread(const char* name, const std::function<void()>& body) {
  const WorkerThreadScope worker(name);
  body();
}

void adoptThisThread() {
  if (t_adopted) return;
  t_adopted = true;
  acceptParkSignal();
  // A thread that has an alternate stack already keeps it.
  if (hasSignalStack()) return;
  thread_local Adopted adopted;
  adopted.stack = giveSignalStack();
}

struct Thread::Impl {
  std::thread thread;
  std::atomic<uint32_t> id{0};
  ThreadPriority priority = ThreadPriority::Normal;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() { join(); }

bool Thread::start(std::function<void()> body, ThreadPriority priority, const char* name) {
  if (impl_->thread.joinable() || !body || g_failThreadStarts.load()) return false;
  impl_->priority = priority;
  impl_->id = 0;
  // The new thread publishes its id before it runs the body, so id() is valid as soon
  // as start() returns.
  std::promise<void> published;
  std::future<void> ready = published.get_future();
  Impl* impl = impl_.get();
  try {
    impl_->thread = std::thread(
        [impl, priority, name, published = std::move(published), body = std::move(body)]() mutable {
          WorkerThreadScope worker(name);
          applyPriority(priority);
          impl->id = currentThreadId();
          published.set_value();
          body();
        });
  } catch (const std::system_error&) {
    return false;
  }
  ready.wait();
  return true;
}

void Thread::join() {
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

bool Thread::joinable() const { return impl_->thread.joinable(); }
uint32_t Thread::id() const { return impl_->id; }
ThreadPriority Thread::priority() const { return impl_->priority; }

CriticalSection::CriticalSection(uint32_t spinCount) : spinCount_(spinCount) {}

CriticalSection::~CriticalSection() = default;

void CriticalSection::acquire(uint32_t self) {
  bool locked = false;
  for (uint32_t i = 0; i < spinCount_ && !locked; ++i) locked = mutex_.try_lock();
  if (!locked) mutex_.lock();
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

bool CriticalSection::tryEnter() {
  const uint32_t self = detail::threadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void CriticalSection::release() {
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

Event::Event(bool manualReset, bool initiallySet)
    : manualReset_(manualReset), signalled_(initiallySet) {}

Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  if (manualReset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return signalled_; };
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!manualReset_) signalled_ = false;
  return true;
}

namespace {
std::mutex g_sleepHookMutex;
SleepHook g_sleepHook;
std::atomic<bool> g_sleepHooked{false};
}  // namespace

SleepHook setSleepHook(SleepHook hook) {
  std::lock_guard<std::mutex> lock(g_sleepHookMutex);
  SleepHook previous = std::move(g_sleepHook);
  g_sleepHook = std::move(hook);
  g_sleepHooked = static_cast<bool>(g_sleepHook);
  return previous;
}

void sleepMs(uint32_t ms) {
  if (g_sleepHooked.load()) {
    SleepHook hook;
    {
      std::lock_guard<std::mutex> lock(g_sleepHookMutex);
      hook = g_sleepHook;
    }
    if (hook) {
      hook(ms);
      return;
    }
  }
  if (ms == 0) {
    sched_yield();  // a zero sleep gives up the rest of the time slice
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void yieldThread() { sched_yield(); }

}  // namespace plat

// Every thread started in this program, by whichever library (SDL's audio and device
// threads, the sound server's client library, the toolkit, the C++ library's threads),
// starts with an alternate signal stack of its own and parkSignal() accepted, before any
// of its own code runs: a fault on it with its stack broken (a stack pointer past the
// stack's end, or wild) still reaches the crash handler, which could not otherwise be
// entered on that thread, and it stops with the others after a crash. The program's own
// definition of pthread_create comes before the C library's for every library loaded
// into it; it calls the C library's with a start of its own. The stack goes with the
// thread. Likewise no thread blocks the faults or parkSignal(), though it asks to block
// every signal (the sound server library's threads do): a blocked fault ends the
// process at once, with no report. Not in the sanitizers' trees: their runtimes start
// every thread themselves (with a signal stack of theirs) and watch the signal masks.
#if !defined(ORV_SANITIZE)
namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using SetSignalMask = int (*)(int, const sigset_t*, sigset_t*);

// The C library's functions, found when the crash handler is installed (acceptParkSignal:
// the signal masks are set from signal handlers too, where nothing may be looked up), or
// at their first call when a library calls them before that.
std::atomic<CreateThread> g_systemCreateThread{nullptr};
std::atomic<SetSignalMask> g_systemThreadMask{nullptr}, g_systemProcessMask{nullptr};

template <typename Function>
Function systemFunction(std::atomic<Function>& found, const char* name) {
  Function function = found.load(std::memory_order_acquire);
  if (!function) {
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    found.store(function, std::memory_order_release);
  }
  return function;
}

}  // namespace

void plat::findSystemSignalFunctions() {
  systemFunction(g_systemCreateThread, "pthread_create");
  systemFunction(g_systemThreadMask, "pthread_sigmask");
  systemFunction(g_systemProcessMask, "sigprocmask");
}

namespace {

// Sets the calling thread's mask as asked, except that the faults the crash handler
// reports and the park signal stay open.
int setSignalMask(SetSignalMask system, int how, const sigset_t* set, sigset_t* previous) {
  if (!set || how == SIG_UNBLOCK) return system(how, set, previous);
  sigset_t kept = *set;
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, plat::parkSignal()}) sigdelset(&kept, s);
  return system(how, &kept, previous);
}

// What the new thread runs, kept at the bottom of its signal stack's memory until it has
// started.
struct ThreadStart {
  void* (*body)(void*);
  void* argument;
};
constexpr size_t kThreadStartRoom = 64;
static_assert(sizeof(ThreadStart) <= kThreadStartRoom);

void* startWithSignalStack(void* memory) {
  ThreadStart start;
  std::memcpy(&start, memory, sizeof start);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + kThreadStartRoom;
  stack.ss_size = plat::kSignalStackSize - kThreadStartRoom;
  sigaltstack(&stack, nullptr);
  plat::acceptParkSignal();
  // Given back however the thread ends: by returning, or by pthread_exit or a
  // cancellation, which unwind this frame too.
  struct Given {
    void* memory;
    ~Given() {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      munmap(memory, plat::kSignalStackSize);
    }
  } given{memory};
  return start.body(start.argument);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* __restrict thread,
                                                                     const pthread_attr_t* __restrict attributes,
                                                                     void* (*body)(void*),
                                                                     void* __restrict argument) noexcept {
  const CreateThread create = systemFunction(g_systemCreateThread, "pthread_create");
  if (!create) return EAGAIN;
  void* memory = mmap(nullptr, plat::kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return create(thread, attributes, body, argument);
  const ThreadStart start{body, argument};
  std::memcpy(memory, &start, sizeof start);
  const int result = create(thread, attributes, &startWithSignalStack, memory);
  if (result != 0) munmap(memory, plat::kSignalStackSize);
  return result;
}

extern "C" __attribute__((visibility("default"))) int pthread_sigmask(int how, const sigset_t* __restrict set,
                                                                      sigset_t* __restrict previous) noexcept {
  const SetSignalMask system = systemFunction(g_systemThreadMask, "pthread_sigmask");
  return system ? setSignalMask(system, how, set, previous) : EINVAL;
}

extern "C" __attribute__((visibility("default"))) int sigprocmask(int how, const sigset_t* __restrict set,
                                                                  sigset_t* __restrict previous) noexcept {
  const SetSignalMask system = systemFunction(g_systemProcessMask, "sigprocmask");
  if (!system) {
    errno = EINVAL;
    return -1;
  }
  return setSignalMask(system, how, set, previous);
}
#endif
