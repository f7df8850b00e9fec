// The toolkit's message pump.
//
// Win32::MessageLoop has two loops. The main loop (run) polls the thread's queue,
// offers each message to every filter, dispatches what no filter consumed and then runs
// the per-message hook (the profiler's check, filled in by the program at start-up);
// on an empty queue it emits the process-wide idle signal and sleeps 10 ms. The modal
// loop (runModal) waits for messages, gives each to the dialog's keyboard navigation
// and dispatches the rest, until finishModal or a WM_QUIT (posted again, so that every
// enclosing loop ends too) stops it.
//
// ww::Application is the library's application object: a main loop and the idle and
// quit signals an application would hook. Nothing here runs before main: the idle
// signal and the "ww.Finish" number are made on first use.
#pragma once
#include <vector>

#include "refl/SharedPtr.h"
#include "widgets/native_window.h"
#include "widgets/signals.h"

namespace Win32 {

// Runs once for every message the main loop takes (never for WM_QUIT, never in the
// modal loop or processPending). Does nothing until the program sets it.
using PerMessageHook = void (*)();
// Sets the hook (null: the do-nothing default); returns the previous one.
PerMessageHook setPerMessageHook(PerMessageHook hook);

class MessageLoop : public sig::has_slots {
 public:
  MessageLoop();
  ~MessageLoop() override;

  // Returns the wParam of the WM_QUIT that ends it.
  int run();
  // 0 when a finish (or a failing read of the queue) ended it, the quit code when a
  // WM_QUIT did.
  int runModal(HWND window);
  // Ends the running modal loop after its next message: sets the finish flag and posts
  // WM_NULL to the modal window so that a waiting loop wakes up.
  void finishModal();
  // Emits signalQuit, then posts WM_QUIT with the code.
  void quit(int exitCode = 0);
  // Dispatches every waiting message until the queue is empty (0) or a WM_QUIT was
  // taken (non-zero; the WM_QUIT is dropped). No filters, no per-message hook.
  int processPending();
  void addFilter(MessageFilter* filter);
  // Removes every entry holding the filter; a stranger changes nothing.
  void removeFilter(MessageFilter* filter);

  // The idle signal every loop emits on an empty poll.
  static sig::signal0& signalIdle();
  sig::signal0& signalQuit() { return signalQuit_; }

  // The message the main loop is dispatching after its filters saw it; null while none
  // is, and while a modal loop or processPending dispatches one of its own.
  static const MSG* filteredMessage();

  // A process-wide loop, made on first use.
  static MessageLoop& instance();

  HWND modalWindow() const { return modalWindow_; }
  bool finishRequested() const { return finishRequested_; }
  size_t filterCount() const { return filters_.size(); }

 private:
  sig::signal0 signalQuit_;
  HWND modalWindow_ = nullptr;
  bool finishRequested_ = false;
  std::vector<refl::SharedPtr<MessageFilter>> filters_;
};

// How long the main loop sleeps on an empty queue.
constexpr uint32_t kIdleSleepMs = 10;

}  // namespace Win32

namespace ww {

// The registered message "ww.Finish" (the combo box posts it to itself to end an edit
// after the control's own handling). Registered on first use.
uint32_t finishMessage();

class Application : public sig::has_slots {
 public:
  explicit Application(uintptr_t instance = 0);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  int run();
  void quit(int exitCode = 0);
  void processEvents();
  Win32::MessageLoop* loop() const { return loop_; }

  // The current application, null when there is none.
  static Application* instance();

  sig::signal0 signalIdle;
  sig::signal0 signalQuit;

 private:
  void onIdle() { signalIdle.emit(); }
  void onQuit() { signalQuit.emit(); }

  Win32::MessageLoop* loop_ = nullptr;
};

}  // namespace ww
