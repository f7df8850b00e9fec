// A box that stays above another program's window on an X display: the crash box (its
// own process) above the crashed game's window, which may cover the whole screen and no
// longer answers the display.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace plat {

// The X window of a real window the display opened (an SDL_Window*); 0 when the display
// is not an X display. The display connection it is on is noted for releaseDisplayGrabs.
uint64_t x11WindowOf(void* nativeWindow);

// Ends every grab of the pointer and the keyboard that this process's display connection
// holds (SDL's capture of the pointer while a button is held, the Windows keys held on
// the window in full screen, a pointer confined to the window, a press's own grab), so
// that the rest of the desktop answers again. For a crashed process whose threads are
// all parked: it writes the display protocol's requests straight to the connection's
// socket (noted by x11WindowOf) and is async-signal-safe; the display library is not
// used. Call it only while the window x11WindowOf named exists (the connection is then
// open).
void releaseDisplayGrabs();
// The same for the display connection whose socket is `socket`; the keys it holds on
// `keysWindow` (an X window; 0 for none) are let go as well.
void releaseDisplayGrabsOn(int socket, uint64_t keysWindow = 0);

// While it lives, a process of its own (forked when made, so make it while the process
// has one thread: the display library's locks are then free to copy; SDL shows its box
// from a forked child too), on a display connection of its own, finds the top-level
// window titled `caption` that `owner` (this process) shows and keeps it above `under`
// (an X window of any process; 0 for none): the box is put in the middle of the monitor
// that window is on (the primary one without it), made transient for that window and
// modal, asked to stay above, and brought back on top and focused whenever that
// window comes above it (a click on it; a window manager puts a focused window that fills
// the screen above every other). The box is given the keyboard's focus once it shows,
// with or without a window manager. The keeper ends with its owner, however that ends.
// Nothing happens without an X display.
class BoxAboveKeeper {
 public:
  BoxAboveKeeper(const std::string& caption, uint64_t under);
  ~BoxAboveKeeper();
  BoxAboveKeeper(const BoxAboveKeeper&) = delete;
  BoxAboveKeeper& operator=(const BoxAboveKeeper&) = delete;

 private:
  int keeper_ = -1;  // the keeper's process id
};

// While it lives, a thread of its own, on a display connection of its own, waits for
// the top-level window titled `caption` that this process (or a child of it: SDL draws
// its boxes in one) shows, and gives it the keyboard's focus once it is shown, as a
// window manager gives a new box the focus. Without one the focus would stay on the
// game's window, whose process waits for the box's answer: Enter would reach nobody.
// The box is put in the middle of the monitor that `over` (the game's X window) is on;
// without one (0) it stays where it shows (the crash box's process places its box with
// BoxAboveKeeper). Nothing happens without an X display.
class BoxFocus {
 public:
  explicit BoxFocus(const std::string& caption, uint64_t over = 0);
  ~BoxFocus();
  BoxFocus(const BoxFocus&) = delete;
  BoxFocus& operator=(const BoxFocus&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plat

namespace plat {

// In the crash box's process: puts the display modes the crashed process `pid` changed
// back to those the desktop had (as that process noted them on the X display), so the
// desktop has its own mode again while the box shows. Nothing without an X display or a
// note.
void restoreDisplayModesOf(int pid);

}  // namespace plat
