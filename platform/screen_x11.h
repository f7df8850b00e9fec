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
// Whether the X window manager keeps the maximised state at all (a manager runs and names
// both maximised states among those it supports). Under one that does not (twm) no window
// is ever marked maximised, so a window's plain mark tells nothing of what its owner made
// of it.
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
// Whether the frame the window manager put around the real window (the parent window it
// was given) is smaller than the window both ways: a frame sized for a size the manager
// never gave the window (weston's, restoring a window it mapped maximised), not one that
// a manager is changing around it (decorations given back, a moment before the window's
// own size). False where no manager frames it, and on other displays.
bool x11OutgrowsFrame(void* nativeWindow);
// Moves (and, with a size, sizes) the real window's client area to a display point.
bool x11MoveClient(void* nativeWindow, int x, int y);
bool x11PlaceClient(void* nativeWindow, int x, int y, int width, int height);
// Asks for the manager's decorations (a title bar and borders) or none, through the Motif
// hints the display library writes as well. A manager may make a window without them that
// covers its monitor full screen by itself (metacity's legacy full screen): a window
// leaving full screen asks for its frame first.
bool x11Decorate(void* nativeWindow, bool decorated);
// The frame widths (left, top, right, bottom) the window manager of the X display DISPLAY
// names gives a plain window, asked of it for a window that is never shown
// (_NET_REQUEST_FRAME_EXTENTS) before the game's own exists. False where no manager runs,
// it does not offer the request or it did not answer within a second.
bool x11PlainFrameWidths(int& left, int& top, int& right, int& bottom);

// Where no window manager runs: whether the keyboard's focus is on a window of another
// program now, neither in the real window (an SDL_Window*) nor in a box of the game's own
// (a window transient for the real window, which another process of the game may show).
// False on displays other than X, and where no window has the focus.
bool x11FocusWithAnotherProgram(void* nativeWindow);
// Puts the real window under every other window of its X display.
bool x11LowerWindow(void* nativeWindow);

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
