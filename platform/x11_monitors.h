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
// when there is no X display or it tells no monitors. The outputs that games now gone
// (killed) left at their modes are given the desktop's modes back first; an output
// another game holds at its mode is a monitor of the desktop's mode's size.
std::vector<X11Monitor> x11Monitors();

// Sets an output's display mode: the size, at the refresh rate nearest `mode.frequency`
// (any when 0), at the place the output has. The process holds the output until
// x11RestoreModes: the hold is noted on the display's root window, in one note shared by
// every game on the display, with the desktop's mode (the mode before any game changed
// it, another game's hold tells it) and the screen's size, for the other games and for
// restoreDisplayModesOf. False when the display has no such mode or refused it.
bool x11SetOutputMode(uint64_t output, const DisplayMode& mode);
// For tests: `hook` runs once, at the next x11SetOutputMode that notes a hold, while
// this process has the note changed and before the mode is set (a test stops or faults
// the game at that moment).
void setModesNotedHook(void (*hook)());
// Whether this process holds an output at a mode it set.
bool x11ModeChanged(uint64_t output);
// Gives back every output this process holds: to the mode of another game that holds it
// still, else to the desktop's mode, and the screen to its size; closes the connection
// the changes were made on.
void x11RestoreModes();

}  // namespace plat
