// What the screen asks of an X display that SDL does not tell.
#pragma once

namespace plat {

// Whether a window manager runs on the display of a real window (an SDL_Window*): one
// that announces itself on the root window. True on displays other than X (their own
// compositor places windows); false on an X display nobody manages, where requests for
// full screen, maximising or minimising reach nobody and the window is placed by its
// owner alone.
bool windowManagerRuns(void* nativeWindow);

// The state the display has a real window in, as its window manager keeps it: minimised
// (iconified, or not shown at all) and maximised (both ways). The display library's own
// flags lag behind on X (a window un-minimised is told restored after it is told
// maximised). False, nothing read, on displays other than X.
bool x11WindowState(void* nativeWindow, bool& minimised, bool& maximised);
// Whether the X window manager keeps the maximised state at all (it names both maximised
// states among those it supports). Under one that does not (twm) no window is ever marked
// maximised, so a window's plain mark tells nothing of what its owner made of it.
bool x11ManagerMaximises(void* nativeWindow);

// The real window's place under a window manager (X only; each false, nothing done, on
// other displays). The window asks for the ICCCM's static gravity: a place asked for is
// its client area's, whatever frame the manager puts around it, so a place read back
// and asked for again puts it where it was under every manager, one that publishes its
// frame's widths or not.
bool x11UseStaticGravity(void* nativeWindow);
// Whether the real window is an X window.
bool x11Window(void* nativeWindow);
// The manager's frame widths (_NET_FRAME_EXTENTS: left, top) where it publishes them.
bool x11FrameExtents(void* nativeWindow, int& left, int& top);
// Before the window is first shown: asks a manager that offers it for the frame widths
// it will give (_NET_REQUEST_FRAME_EXTENTS) and waits a little for them. False when none
// came.
bool x11AskFrameExtents(void* nativeWindow);
// Moves (and, with a size, sizes) the real window's client area to a display point.
bool x11MoveClient(void* nativeWindow, int x, int y);
bool x11PlaceClient(void* nativeWindow, int x, int y, int width, int height);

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
// Ends the process so at once (the line, kDisplayLostStatus), from any thread: a display
// found gone some other way (a Wayland compositor's connection closed).
[[noreturn]] void endForLostDisplay();

}  // namespace plat
