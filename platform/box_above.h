// A box that stays above another program's window on an X display: the crash box (its
// own process) above the crashed game's window, which may cover the whole screen and no
// longer answers the display.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// The X window of a real window the display opened (an SDL_Window*); 0 when the display
// is not an X display.
uint64_t x11WindowOf(void* nativeWindow);

// While it lives, a process of its own (forked when made, so make it while the process
// has one thread: the display library's locks are then free to copy; SDL shows its box
// from a forked child too), on a display connection of its own, finds the top-level
// window titled `caption` that `owner` (this process) shows and keeps it above `under`
// (an X window of any process; 0 for none): the box is made transient for that window
// and modal, asked to stay above, and brought back on top and focused whenever that
// window comes above it (a click on it; a window manager puts a focused window that fills
// the screen above every other). The keeper ends with its owner, however that ends.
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
