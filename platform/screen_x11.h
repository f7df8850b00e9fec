// What the screen asks of an X display that SDL does not tell.
#pragma once

namespace plat {

// Whether a window manager runs on the display of a real window (an SDL_Window*): one
// that announces itself on the root window. True on displays other than X (their own
// compositor places windows); false on an X display nobody manages, where requests for
// full screen, maximising or minimising reach nobody and the window is placed by its
// owner alone.
bool windowManagerRuns(void* nativeWindow);

// The status a process of the game ends with when its display went away (the server
// ended, the desktop's session closed, a forwarded display dropped).
constexpr int kDisplayLostStatus = 74;

// From now on a lost connection to an X display, on any connection of this process and
// of the children it forks, ends the process at once with kDisplayLostStatus and a line
// on standard error. The display library's own answer calls exit(), whose exit handlers
// would give the display back over the dead connection and wait on it for ever. Nothing
// is saved on that road: the thread that found the loss may be anywhere in the game, and
// the settings and logs keep their last whole save.
void endOnLostDisplay();

}  // namespace plat

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"

namespace plat {

// A monitor of an X display as RandR tells it (the desktop's own monitors: an output, or
// a part of the screen a monitor was defined for). `output` is the one output it shows
// whole, whose display modes can be set; 0 for a monitor that is part of an output or
// spans several, which has only its own size as a mode.
struct X11Monitor {
  Rect rect;
  Rect workArea;
  bool primary = false;
  uint64_t output = 0;
  std::vector<DisplayMode> modes;
};

// The RandR monitors of the X display DISPLAY names, on a connection of their own; empty
// when there is no X display or it tells no monitors.
std::vector<X11Monitor> x11Monitors();

// Sets an output's display mode: the size, at the refresh rate nearest `mode.frequency`
// (any when 0), at the place the output has. The mode the output had before the first
// change is kept, here and on the display (for restoreDisplayModesOf), until
// x11RestoreModes. False when the display has no such mode or refused it.
bool x11SetOutputMode(uint64_t output, const DisplayMode& mode);
// Whether an output runs in a mode this process set.
bool x11ModeChanged(uint64_t output);
// Puts every output this process changed back into the mode it had, and closes the
// connection the changes were made on.
void x11RestoreModes();

}  // namespace plat
