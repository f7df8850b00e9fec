// Shared by the toolkit's tests: a native window that records what reaches it, the
// recording fake of the main loop's per-message hook, injected keys and clicks, and
// queue drains.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi.h"

#include "platform/window.h"
#include "widgets/message_loop.h"
#include "widgets/native_window.h"
#include "widgets/window.h"

namespace ww_test {

// Counts the signals connected to count().
class Counter : public sig::has_slots {
 public:
  void count() { ++calls; }
  int calls = 0;
};

struct Got {
  Win32::HWND window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Got&) const = default;
};

// Every message the wrappers' onMessage saw, in order (shared by all RecordingWindows).
inline std::vector<Got>& received() {
  static std::vector<Got> all;
  return all;
}

// Records each message, and whether the wrapper's handle was already set, then handles
// it as the base does.
class RecordingWindow : public Win32::Window32 {
 public:
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    received().push_back({handle(), message, wParam, lParam});
    return Win32::Window32::onMessage(message, wParam, lParam);
  }
  bool makeTopLevel(uint32_t style = plat::WS_POPUP) {
    return create(u"test", style, ww::Rect(0, 0, 200, 100), nullptr);
  }
  bool makeChild(Win32::HWND parent, int id, uint32_t style = plat::WS_CHILD | plat::WS_VISIBLE) {
    if (!create(u"child", style, ww::Rect(0, 0, 20, 10), parent)) return false;
    plat::setWindowLong(handle(), plat::GWL_ID, id);
    return true;
  }
};

// Counts the per-message hook's calls while it is installed.
class RecordingPerMessageHook {
 public:
  RecordingPerMessageHook() {
    calls() = 0;
    previous_ = Win32::setPerMessageHook(&record);
  }
  ~RecordingPerMessageHook() { Win32::setPerMessageHook(previous_); }
  int count() const { return calls(); }

 private:
  static int& calls() {
    static int n = 0;
    return n;
  }
  static void record() { ++calls(); }
  Win32::PerMessageHook previous_;
};

// Dispatches every waiting message, as a loop would.
inline void pump() {
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
}

// A key pressed and released on the focus window; the messages wait for a loop.
inline void injectPress(uint32_t vk) {
  plat::injectKey(vk, 0, false, true);
  plat::injectKey(vk, 0, false, false);
}

// The same, and the messages dispatched here (without a dialog's navigation).
inline void pressKey(uint32_t vk) {
  injectPress(vk);
  pump();
}

// A left click at the middle of a window.
inline void clickOn(plat::WindowHandle window) {
  plat::Rect r;
  plat::getClientRect(window, r);
  plat::Point p{r.width() / 2, r.height() / 2};
  plat::clientToScreen(window, p);
  plat::injectMouseMove(p);
  plat::injectMouseButton(0, true);
  plat::injectMouseButton(0, false);
  pump();
}

// Takes every waiting message (validating paints) without dispatching.
inline void dropQueue() {
  plat::Message m;
  while (plat::peekMessage(m)) {
    if (m.message == plat::WM_PAINT) plat::beginPaint(m.window);
  }
}

// A shown top-level window without a border that holds the widget under test, with
// exact text measures and fresh input state.
class HostedWidgetTest : public testing::Test {
 protected:
  void SetUp() override { plat::resetInputState(); }
  void TearDown() override {
    window.reset();
    dropQueue();
    plat::resetInputState();
  }
  void host(ww::Widget* widget) {
    window = new ww::Window(0);
    window->add(widget);
    window->showAll();
    pump();
  }
  plat::FixedTextMeasurerScope measurer;
  refl::SharedPtr<ww::Window> window;
};

// Runs a step inside a loop that will run later (a dialog's modal loop): the step waits
// behind a posted message of its own window.
class Stepper : public Win32::Window32 {
 public:
  Stepper() { create(u"stepper", plat::WS_POPUP, ww::Rect(0, 0, 10, 10), nullptr); }
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    if (message == plat::WM_USER && step) {
      std::function<void()> run = std::move(step);
      step = nullptr;
      run();
      return 0;
    }
    return Win32::Window32::onMessage(message, wParam, lParam);
  }
  void then(std::function<void()> next) {
    step = std::move(next);
    plat::postMessage(handle(), plat::WM_USER, 0, 0);
  }
  std::function<void()> step;
};

}  // namespace ww_test
