// A box that stays above another program's window on an X display: the crash box (its
// own process) above the crashed game's window, which may cover the whole screen and no
// longer answers the display.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// The X window of a real window the display opened (an SDL_Window*); 0 when the display
// is not an X display. The display connection it is on is noted for releaseDisplayGrabs.
uint64_t x11WindowOf(void* nativeWindow);

// Ends every grab of the pointer and the keyboard that this process's display connection
// holds (SDL's capture of the pointer while a button is held, a keyboard grab in full
// screen, a pointer confined to the window, a press's own grab), so that the rest of the
// desktop answers again. For a crashed process whose threads are all parked: it writes
// the display protocol's two requests straight to the connection's socket (noted by
// x11WindowOf) and is async-signal-safe; the display library is not used. Call it only
// while the window x11WindowOf named exists (the connection is then open).
void releaseDisplayGrabs();
// The same for the display connection whose socket is `socket`.
void releaseDisplayGrabsOn(int socket);

// While it lives, a process of its own (forked when made, so make it while the process
// has one thread: the display library's locks are then free to copy; SDL shows its box
// from a forked child too), on a display connection of its own, finds the top-level
// window titled `caption` that `owner` (this process) shows and keeps it above `under`
// (an X window of any process; 0 for none): the box is made transient for that window
// and modal, asked to stay above, and brought back on top and focused whenever that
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

}  // namespace plat

namespace plat {

// In the crash box's process: puts the display modes the crashed process `pid` changed
// back to those the desktop had (as that process noted them on the X display), so the
// desktop has its own mode again while the box shows. Nothing without an X display or a
// note.
void restoreDisplayModesOf(int pid);

}  // namespace plat
