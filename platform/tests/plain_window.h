// A window of the program's own for the screen tests on a real display: its procedure
// ignores a close (the test ends it), and the pump runs what the window system has queued.
// mainWindow makes one with that caption (also its class), rectangle and style, and names
// it the screen's main window (null when it could not be made). within pumps until a
// condition holds or a time limit passes.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/screen.h"
#include "platform/window.h"

namespace orv_test {

inline intptr_t plainProc(plat::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return m == plat::WM_CLOSE ? 0 : plat::defaultWindowProc(w, m, wp, lp);
}

inline void pump() {
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
}

inline bool within(std::chrono::seconds limit, const std::function<bool()>& holds) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    pump();
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds();
}

// Whether the condition comes true within the limit and stays true for a second after: a
// state the window system keeps, not one it passes through.
inline bool holdsAndStays(std::chrono::seconds limit, const std::function<bool()>& holds) {
  return within(limit, holds) && !within(std::chrono::seconds(1), [&] { return !holds(); });
}

inline plat::WindowHandle mainWindow(const char16_t* caption, plat::Rect rect, uint32_t style) {
  plat::WindowCreateParams p;
  p.className = caption;
  p.title = caption;
  p.rect = rect;
  p.proc = plainProc;
  p.style = style;
  plat::WindowHandle window = plat::createWindow(p);
  if (window) plat::nameScreenMainWindow(window);
  return window;
}

}  // namespace orv_test
