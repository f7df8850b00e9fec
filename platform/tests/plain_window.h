// A window of the program's own for the screen tests on a real display: its procedure
// ignores a close (the test ends it), and the pump runs what the window system has queued.
#pragma once
#include <cstdint>

#include "platform/window.h"

namespace orv_test {

inline intptr_t plainProc(plat::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return m == plat::WM_CLOSE ? 0 : plat::defaultWindowProc(w, m, wp, lp);
}

inline void pump() {
  plat::Message m;
  while (plat::peekMessage(m)) plat::dispatchMessage(m);
}

}  // namespace orv_test
