// The desktop's monitors and display modes on an X display, through RandR, for the
// screen (platform/screen.cpp); kept apart from screen_x11.h, which files that include the
// display library's own headers include too.
#pragma once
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
