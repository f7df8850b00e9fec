// The boxes on an X display: each placed in the middle of the game's monitor before it
// shows, and the crash box (its own process) kept above the crashed game's window, which
// may cover the whole screen and no longer answers the display.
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

// Where the boxes of this process stand. A box on an X display is drawn by a child that
// SDL forks (a copy of the thread that shows it), which makes its window and maps it: in
// that child, right after the fork, placeBoxOver names the X window the box goes over (an
// X window of any process: the game's; 0 for none), and the box's window is then put in
// the middle of the monitor that shows the most of that window (the primary one without
// it) before it is first mapped, its centre kept there under a window manager's frame. A
// box is never moved once it shows: a game that waits for the box, or has crashed, paints
// nothing meanwhile, and a box moved after it showed would leave a picture of itself on
// the game's window. Nothing happens in a process that shows no box.
void placeBoxOver(uint64_t over);

// Whether the X display DISPLAY names takes a connection now (false once its server
// has ended).
bool x11DisplayAnswers();

// The X window the boxes of this process go over when it has no real window of its own
// (the crash box's process: the crashed game's window); 0 for none.
void setBoxesOver(uint64_t window);
uint64_t boxesOver();

// While it lives, a process of its own (forked when made, so make it while the process
// has one thread: the display library's locks are then free to copy; SDL shows its box
// from a forked child too), on a display connection of its own, finds the top-level
// window titled `caption` that `owner` (this process) shows and keeps it above `under`
// (an X window of any process; 0 for none): the box is made transient for that window
// and modal, asked to stay above, and brought back on top and focused whenever that window
// comes above it or takes the keyboard's focus (a click on it; a window manager puts a
// focused window that fills the screen above every other, or focuses the game on a click
// and keeps the box, its transient, above it). The box is given the keyboard's focus
// once it shows, with or without a window manager. It is never moved (placeBoxOver
// placed it). The keeper ends with its owner, however that ends. Nothing happens without
// an X display.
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
// Nothing happens without an X display.
class BoxFocus {
 public:
  explicit BoxFocus(const std::string& caption);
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
