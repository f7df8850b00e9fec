// The real display, where the machine has one.
//
// The window system (window.h) and the graphics device (gfx/) are headless. When the
// screen service is open, the first top-level captioned window that is shown becomes the
// main window and gets a real window on the display: its caption, client size, position
// and show state follow the window system both ways, each Present of the device to it
// puts the front buffer into the real window, and the display's keyboard, mouse, focus
// and close events become the window system's inject calls and messages. Every other
// window stays headless. When the service is closed (no display, the headless switch,
// ORV_HEADLESS=1, or nobody started it) every function here does nothing.
//
// The program may name its main window beforehand: that window becomes the real one when
// it is shown, with a caption or without (a game that starts in full screen shows a
// frameless window covering its monitor). While the main window has no frame and covers
// its monitor whole (the window system's), the real window covers the display: the
// display's own full screen under a window manager, above its panels, in the monitor's
// display mode where the window system changed it and the display has that mode;
// placed on the display's rectangle where no window manager runs. A picture whose size
// differs from the real window's is scaled into it keeping its shape.
//
// The real window belongs to the thread that owns the main window: its events are read
// when that thread reads its message queue (peek, get, wait).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace plat {

// Whether the client should open the real display: the environment has one (DISPLAY,
// WAYLAND_DISPLAY, or a video driver named in SDL_VIDEODRIVER), the command line has no
// "-headless" switch and ORV_HEADLESS is not "1". `env` reads an environment variable
// (null when unset).
bool wantsScreen(std::u16string_view commandLine, const char* (*env)(const char* name));

// Whether the client's display is a desktop a person sees: wantsScreen, and no video
// driver named that needs no display ("offscreen", "dummy"). The client's message boxes
// are real ones then (msgbox.h), from before the display opens.
bool wantsDesktop(std::u16string_view commandLine, const char* (*env)(const char* name));
// The same for the open display: false when it is closed or such a driver runs it.
bool screenOnDesktop();

// Before the client reads its settings: the window system's monitors become the X
// desktop's (its RandR monitors, read on a connection of their own) when the client will
// open that display, so the window rectangle read is fitted to the monitors the player
// has, and the window manager's frame widths of a plain window are asked for
// (screenPlainFrame). The display's own layout is taken again when it opens. Nothing
// otherwise.
void readDesktopLayout(std::u16string_view commandLine);

// The frame widths the display's window manager gives a plain window, where
// readDesktopLayout learnt them (an X manager that tells them before a window shows);
// none otherwise. The window's corner is that frame's corner and the frame lies around
// the client area, so the window the player sees is this frame around the window system's
// client area, not the window system's own frame: a rectangle kept is fitted on the
// screen as that.
struct FrameWidths {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<FrameWidths> screenPlainFrame();

// The client's start-up, before its main window: opens the real display when
// wantsScreen says so (with the process environment), and says so on standard error when
// the client runs headless. True when the display is open; it closes at process exit.
// A display SDL opens by itself in place of the one named (its offscreen driver, which
// shows nothing) is no display the player sees: it is closed again.
bool startScreen(std::u16string_view commandLine);
// True after startScreen found that the display the environment names cannot show the
// client's window: an X display that does not open, or a Wayland display with no X
// display to show it on instead. It said why on standard error, and the client ends with
// a failure status.
bool screenRefused();
// True once the display opened on Wayland: the display library loads the system's
// graphics library there, which keeps blocks of the program's operator new for the
// whole process, so the allocator's leak check at exit cannot tell the program's leaks.
bool screenKeepsLibraryBlocks();
// Opens the real display through the named video driver ("offscreen" or "dummy" need
// no display; null takes the platform's choice). False when the driver cannot start.
bool openScreen(const char* driver);
// Closes the real window and the display; the window system carries on headless.
void closeScreen();
bool screenOpen();
// Makes the client's X error handler the display library's again: an X error (of any
// display connection of the process) is logged on standard error and passed over. The
// screen installs it when it opens on X11; the desktop's toolkit replaces it with its
// own when it starts, and calls this afterwards (the toolkit's error traps install its
// handler for their own time and put back the one they found). A lost connection ends
// the process (endOnLostDisplay), whichever handler the toolkit had set for that.
void passXErrors();

// The window system's window shown for real (null when none).
WindowHandle screenWindow();

// The real window as the display's own handle (an SDL_Window*), for a box it owns; null
// when there is none.
void* screenNativeWindow();
// The real window's X window while it exists; 0 when there is none or the display is not
// X11. Read without a lock, so a signal handler may read it (the crash box stays above
// it).
uint64_t screenX11Window();
// Whether the display tells where the real window is and leaves its size to the player:
// false on Wayland, where a window knows nothing of its place and the compositor gives
// it its size (a tiling one its tile, others their own), so the window system's place and
// size are none the player gave it, and are not kept.
bool screenKnowsWindowPlaces();

// The display's clipboard text (UTF-8), while the display is open. Each is false when the
// display is closed (the caller keeps the text itself); `text` is nothing when the
// clipboard holds no text.
bool setScreenClipboardText(const std::string& utf8);
bool screenClipboardText(std::optional<std::string>& text);

// The real window as the display has it (tests and diagnostics).
struct ScreenWindowState {
  bool exists = false;
  bool shown = false;
  bool minimized = false;
  bool bordered = false;
  int32_t x = 0, y = 0;           // the client area's origin on the display
  int32_t width = 0, height = 0;  // the client area's size
  std::u16string title;
  bool cursorShown = false;
  bool fullScreen = false;    // it covers its display (full screen, or placed on it)
  // It keeps the two Windows keys from the desktop while it has the focus (on an X
  // display, by a grab of those keys alone; the rest of the keyboard stays free).
  bool windowsKeysHeld = false;
  // The frame of the window system's cursor shape that the display shows over the real
  // window (its index in the cursor file), or -1 for the display's own arrow.
  int cursorFrame = -1;
};
ScreenWindowState screenWindowState();
// The real window's pixels as 0x00RRGGBB, row by row; empty when there is no window.
std::vector<uint32_t> screenPixels(int32_t* width, int32_t* height);

// Puts a presented picture into the real window when `window` is the main window: the
// source rectangle of the 32-bit front buffer (null: all of it) goes to the destination
// rectangle of the client area (null: all of it), scaled to the real window's size
// keeping the client area's shape (centred, black beside it) when it differs from the
// client size. With waitVBlank, the call returns no sooner than one
// refresh of the display after the previous such Present, whether or not the picture is
// shown (another window's, the window minimised); while no display is open only with
// waitWithoutDisplay as well, at 60 per second.
void presentToScreen(WindowHandle window, const uint8_t* pixels, uint32_t pitch,
                     uint32_t width, uint32_t height, const Rect* source, const Rect* dest,
                     bool waitVBlank, bool waitWithoutDisplay = false);

// The refresh rate of the real window's display in Hz (60 when it does not say).
int32_t screenRefreshRate();

// Reads the display's waiting events and turns them into window-system input. Called by
// the queue reads of the window system on the main window's thread; a no-op elsewhere.
void pumpScreen();

// The Windows key of a display scancode (USB usage numbers, as SDL numbers them): the
// virtual key a key message carries, its scan code and its extended flag. Keys with no
// counterpart have none.
struct ScreenKey {
  uint32_t vk = 0;
  uint32_t scanCode = 0;
  bool extended = false;
  friend bool operator==(const ScreenKey&, const ScreenKey&) = default;
};
std::optional<ScreenKey> screenKeyFor(int scancode);
// The character a key press of that virtual key gives besides the display's text (which
// never holds control characters), with Ctrl and Alt as held: Backspace 8 (Ctrl: 127),
// Tab 9, Enter 13 (Ctrl: 10), Escape 27, Ctrl with a letter its control code 1 to 26;
// 0 for none.
char16_t controlCharOf(uint32_t vk, bool ctrl, bool alt);

// Puts events on the display's queue as its own devices would (tests and the scripted
// client): a key by scancode (down, up, or a held key's repeat), typed text in UTF-8, the
// mouse at a point of the real window, a button (0 left, 1 right, 2 middle, 3 X1, 4 X2),
// wheel notches, a resize or a move of the real window (its client area to a display
// point), minimising and restoring, focus, and a close request.
void pushScreenKey(int scancode, bool down, bool repeat = false);
void pushScreenText(std::string_view utf8);
void pushScreenMouseMove(int32_t x, int32_t y);
void pushScreenMouseButton(int button, bool down, int32_t x, int32_t y);
void pushScreenWheel(int notches);
void pushScreenResize(int32_t width, int32_t height);
void pushScreenMove(int32_t x, int32_t y);
void pushScreenMinimize(bool minimized);
void pushScreenFocus(bool gained);
void pushScreenClose();

// Hooks of the window system: a window's placement, show state, style or caption
// changed; a window is being destroyed; the cursor's display counter changed; the
// cursor's shape was set; a cursor made by createCursor was destroyed.
//
// The cursor over the real window is the window system's: hidden while the display
// counter is below 0 or once the shape was set to none (0); a shape made by createCursor
// shows that file's pictures with their hotspots, an animated one playing its steps by
// the clock (sixtieths of a second per unit); any other shape, or none set yet since the
// display opened, is the display's own arrow.
void screenWindowChanged(WindowHandle window);
// Holds the real window while the main window is changed in several steps (its style,
// then its place and show state), on the thread that changes it: the real window takes
// the main window as it stands when the outermost hold ends, never a step between (a
// frame around the old rectangle, the new style's size at the old place), which the
// display would show for a moment and a window manager would keep, to give back later.
class ScreenWindowHold {
 public:
  ScreenWindowHold();
  ~ScreenWindowHold();
  ScreenWindowHold(const ScreenWindowHold&) = delete;
  ScreenWindowHold& operator=(const ScreenWindowHold&) = delete;
};
// Names the program's main window (null: none; then the first captioned one shown).
void nameScreenMainWindow(WindowHandle window);
void screenWindowDestroyed(WindowHandle window);
void screenCursorChanged(int displayCount);
void screenCursorShapeChanged(uintptr_t cursor);
void screenCursorDestroyed(uintptr_t cursor);
// Whether the calling thread reads the display's events (it owns the real window).
bool screenEventsHere();

}  // namespace plat
