// The real display through SDL2: the main window, its pictures and its input.
#include "platform/screen.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/box_above.h"
#include "platform/cursor_file.h"
#include "platform/display.h"
#include "platform/process.h"
#include "platform/screen_wayland.h"
#include "platform/screen_x11.h"
#include "platform/x11_errors.h"
#include "platform/x11_monitors.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "platform/windows_keys.h"

namespace plat {
namespace {

// A cursor of the window system made into the display's cursors: one per frame of its
// file (null for a frame the file did not give), and the steps that play them.
struct DisplayCursor {
  std::vector<SDL_Cursor*> frames;
  std::vector<CursorStep> steps;
  float duration = 1;  // sixtieths of a second
};

// The window system's cursor as the display shows it.
struct CursorState {
  bool taken = false;  // a shape was set since the display opened
  uintptr_t shape = 0;
  int displayCount = 0;
  std::chrono::steady_clock::time_point since{};  // the shape's animation starts here
  std::map<uintptr_t, DisplayCursor> made;        // read when first shown
  int frame = -1;                                 // the frame shown, -1: the display's arrow
};

struct Screen {
  std::recursive_mutex mutex;
  std::atomic<bool> open{false};
  SDL_Window* window = nullptr;
  bool bordered = true;  // what the window was given (drivers without borders keep no flag)
  bool managed = false;  // a window manager frames and places the window
  WindowHandle main = nullptr;
  WindowHandle named = nullptr;  // the program's main window, shown for real with or without a caption
  // How the real window covers its display while the main window is full screen: the
  // display's desktop full screen, full screen in another display mode, or (no window
  // manager to ask) placed on the display's rectangle by the screen itself.
  enum class Full { No, Desktop, Mode, Placed } full = Full::No;
  DisplayMode fullMode{};  // the mode of Full::Mode
  uint32_t keysHeldFor = 0;  // the real window (SDL's id) the Windows keys are held for
  bool leftToDesktop = false;  // minimised on losing the focus, its monitor at the desktop's mode
  // The client size the game last asked of the real window, and whether the display has
  // shown it since: a size told after that came from elsewhere (the manager, the player).
  Point asked{0, 0};
  bool askSeen = true;
  Point askedAt{0, 0};  // the client area's place asked with it
  // Back from full screen the display tells the window's way back before the rectangle
  // it ends at: events from before, the display library's own idea of the windowed
  // window, and the window manager's steps (openbox sizes the window at the full-screen
  // frame's corner and moves it after, or moves it first at the full-screen size, and may
  // pass the rectangle asked on the way). None of those is the player's: until the
  // display shows a rectangle of another size and place, or for a while after it showed
  // the one asked, the window system keeps the one it asked. (On X: a Wayland
  // compositor tells a window no place.)
  bool wayBack = false;
  SDL_Rect fullRect{0, 0, 0, 0};  // the monitor the window covered
  SDL_Rect leftRect{0, 0, 0, 0};  // the real window as the display had it when it left full screen
  uint32_t askShownAt = 0;        // when the display first showed the rectangle asked (0: not yet)
  // The X window manager's frame widths (left, top) of the plain real window, once it
  // published them (noteFrame).
  Point frame{0, 0};
  bool frameKnown = false;
  std::vector<std::u16string> devices;  // the window system's device of each display, in SDL's order
  // The X output of each device the desktop's RandR monitors gave (one shown whole, whose
  // modes are set here; none for a part of a screen).
  std::map<std::u16string, uint64_t> outputs;
  std::atomic<uint32_t> thread{0};  // the main window's owner, once the real window exists
  std::chrono::steady_clock::time_point lastPresent{};
  CursorState cursor;
  std::optional<FrameWidths> plainFrame;  // the manager's, as readDesktopLayout learnt them
  // Each key that is down (by display scancode): a mark of the command modifiers held when
  // it went down (keepsItsPress); 0 while it is up. And whether the key event just applied
  // was a repeat left out, whose text (the display sends a key's text right after its key
  // event) is left out with it.
  std::array<uint8_t, SDL_NUM_SCANCODES> pressedWith{};
  bool repeatLeftOut = false;
};

Screen& screen() {
  static Screen s;
  return s;
}

bool onWayland();

std::atomic<uint64_t> g_x11Window{0};

// Set while a display event is being applied to the window system, so the change it
// makes is not sent back to the display.
thread_local bool t_applying = false;

thread_local bool t_pumping = false;

// Every size the display tells of the real window, as SDL reads it: SDL keeps only the
// newest of a window's pending resizes, so a size asked that the display showed and then
// changed within one read (the manager's resize right after its maximise) is seen here
// only. Only while the screen's thread pumps, which holds the screen.
int watchSizes(void* data, SDL_Event* e) {
  if (!t_pumping || e->type != SDL_WINDOWEVENT ||
      (e->window.event != SDL_WINDOWEVENT_RESIZED && e->window.event != SDL_WINDOWEVENT_SIZE_CHANGED))
    return 1;
  Screen& s = *static_cast<Screen*>(data);
  if (s.window && e->window.windowID == SDL_GetWindowID(s.window) && e->window.data1 == s.asked.x &&
      e->window.data2 == s.asked.y)
    s.askSeen = true;
  return 1;
}

std::string utf8Of(std::u16string_view text) { return utf16ToUtf8(text); }

Rect clientOnScreen(WindowHandle w) {
  Rect c;
  getClientRect(w, c);
  Point origin{0, 0};
  clientToScreen(w, origin);
  return {origin.x, origin.y, origin.x + c.width(), origin.y + c.height()};
}

bool isMainCandidate(Screen& s, WindowHandle w) {
  const uint32_t style = windowStyle(w);
  return (style & WS_VISIBLE) && !(style & WS_CHILD) && ((style & WS_CAPTION) == WS_CAPTION || w == s.named);
}

// The monitor a frameless main window covers whole (full screen), as the window system
// has it; none for a window with a frame or one that leaves part of its monitor free.
std::optional<MonitorInfo> coveredMonitor(WindowHandle w, uint32_t style) {
  if ((style & WS_CAPTION) == WS_CAPTION || (style & (WS_MINIMIZE | WS_MAXIMIZE | WS_CHILD))) return std::nullopt;
  Rect wr, cr;
  getWindowRect(w, wr);
  getClientRect(w, cr);
  if (wr.width() != cr.width() || wr.height() != cr.height()) return std::nullopt;
  auto m = monitorFromRect(wr, MonitorFallback::None);
  if (!m || !(m->rect == wr)) return std::nullopt;
  return m;
}

int displayIndexOf(Screen& s, const std::u16string& device) {
  const auto at = std::find(s.devices.begin(), s.devices.end(), device);
  return at == s.devices.end() ? 0 : static_cast<int>(at - s.devices.begin());
}

// While the window is full screen the display keeps the two Windows keys from the
// desktop for it, as long as it has the keyboard's focus (the desktop's shortcuts that
// start with them do not fire over the game); the rest of the keyboard stays the
// desktop's: Alt+Tab leaves the game, a box the game shows takes Enter, and a game that
// stops answering holds nothing another program needs.
//
// On Wayland the compositor keeps its own shortcuts unless it offers to inhibit them for
// a window: SDL's keyboard grab asks for that (the keyboard-shortcuts inhibitor) while the
// window has the focus. A compositor without it (weston) keeps every shortcut, and the
// keys are not held.
void holdKeyboard(Screen& s) {
  const uint32_t id = s.window ? SDL_GetWindowID(s.window) : 0;
  const bool hold = id != 0 && s.full != Screen::Full::No;
  if (hold == (s.keysHeldFor == id && id != 0)) return;
  if (!onWayland()) {
    holdWindowsKeys(s.window, hold);
    s.keysHeldFor = hold ? id : 0;
    return;
  }
  const bool held = hold && waylandInhibitsShortcuts();
  SDL_SetWindowKeyboardGrab(s.window, held ? SDL_TRUE : SDL_FALSE);
  s.keysHeldFor = held ? id : 0;
}

// Without a window manager to ask, the real window is put over the display's rectangle
// itself (out of a display-library full screen first) and raised once.
void placeOver(Screen& s, const SDL_Rect& r) {
  if (s.full == Screen::Full::Desktop || s.full == Screen::Full::Mode) SDL_SetWindowFullscreen(s.window, 0);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(s.window, &x, &y);
  SDL_GetWindowSize(s.window, &w, &h);
  if (w != r.w || h != r.h) SDL_SetWindowSize(s.window, r.w, r.h);
  if ((x != r.x || y != r.y) && !x11MoveClient(s.window, r.x, r.y)) SDL_SetWindowPosition(s.window, r.x, r.y);
  if (s.full != Screen::Full::Placed) SDL_RaiseWindow(s.window);
  s.full = Screen::Full::Placed;
}

// Full screen asked of the window manager, at the desktop's mode of the monitor.
void askFullScreen(Screen& s) {
  if (SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) s.full = Screen::Full::Desktop;
}

// On an X display whose monitors RandR gave, the mode is set on the monitor's own output
// here (the display library's mode change only knows the first output's place), and the
// window then covers the monitor as it is: full screen asked of the window manager, or
// placed on it where none runs. False when the monitor is not such a one.
bool coverX11Monitor(Screen& s, const MonitorInfo& m) {
  const auto known = s.outputs.find(m.deviceName);
  if (known == s.outputs.end()) return false;
  const uint64_t output = known->second;
  const auto mode = currentDisplayMode(m.deviceName);
  const auto desktop = desktopDisplayMode(m.deviceName);
  // The monitor's rectangle as the display shows it: the window system's (its new mode's
  // size) where the mode was set, else the desktop's own size.
  Rect shown = m.rect;
  if (mode && desktop && (mode->width != desktop->width || mode->height != desktop->height)) {
    if (!output || !x11SetOutputMode(output, *mode)) {
      shown.right = shown.left + static_cast<int32_t>(desktop->width);
      shown.bottom = shown.top + static_cast<int32_t>(desktop->height);
    }
  } else {
    x11RestoreModes();  // another monitor's mode, or this one's from before
  }
  if (!windowManagerRuns(s.window)) {
    placeOver(s, {shown.left, shown.top, shown.width(), shown.height()});
    return true;
  }
  if (s.full == Screen::Full::Desktop) return true;
  if (s.full == Screen::Full::Placed) s.full = Screen::Full::No;
  // The window manager makes a window full screen on the monitor it is on: one on
  // another monitor is moved there first. (One already there stays: the manager gives
  // back the place it had before full screen.)
  if (s.full == Screen::Full::No) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(s.window, &x, &y);
    SDL_GetWindowSize(s.window, &w, &h);
    const Point centre{x + w / 2, y + h / 2};
    if (centre.x < shown.left || centre.x >= shown.right || centre.y < shown.top || centre.y >= shown.bottom)
      SDL_SetWindowPosition(s.window, shown.left, shown.top);
  }
  askFullScreen(s);
  return true;
}

// The real window covers the display of the monitor: in the monitor's display mode when
// the window system changed it and the display has that mode, else in the desktop's
// mode (a picture of another size is scaled to it, keeping its shape). Without a window
// manager, which full screen is asked of, the window is put on the display's rectangle
// itself (there is no panel to cover then).
void coverMonitor(Screen& s, const MonitorInfo& m) {
  if (coverX11Monitor(s, m)) return;
  const int index = displayIndexOf(s, m.deviceName);
  if (!windowManagerRuns(s.window)) {
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(index, &b) != 0) b = {m.rect.left, m.rect.top, m.rect.width(), m.rect.height()};
    placeOver(s, b);
    return;
  }
  const auto mode = currentDisplayMode(m.deviceName);
  const auto desktop = desktopDisplayMode(m.deviceName);
  if (mode && desktop && (mode->width != desktop->width || mode->height != desktop->height)) {
    if (s.full == Screen::Full::Mode && s.fullMode == *mode) return;
    const SDL_DisplayMode want{SDL_PIXELFORMAT_UNKNOWN, static_cast<int>(mode->width),
                               static_cast<int>(mode->height), static_cast<int>(mode->frequency), nullptr};
    SDL_DisplayMode closest{};
    if (SDL_GetClosestDisplayMode(index, &want, &closest) && closest.w == want.w && closest.h == want.h &&
        SDL_SetWindowDisplayMode(s.window, &closest) == 0 &&
        SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN) == 0) {
      s.full = Screen::Full::Mode;
      s.fullMode = *mode;
      return;
    }
  }
  if (s.full == Screen::Full::Desktop) return;
  askFullScreen(s);
}

void uncoverMonitor(Screen& s) {
  if (s.full == Screen::Full::Desktop || s.full == Screen::Full::Mode) SDL_SetWindowFullscreen(s.window, 0);
  // The desktop's mode is back before the window takes its place on it.
  x11RestoreModes();
  s.full = Screen::Full::No;
  s.leftToDesktop = false;
}

// Where the client area's picture lies in a real window of another size: the largest
// rectangle of the client area's shape, centred; the whole window when the sizes agree.
SDL_Rect pictureArea(int32_t clientW, int32_t clientH, int targetW, int targetH) {
  if (clientW <= 0 || clientH <= 0 || targetW <= 0 || targetH <= 0 || (clientW == targetW && clientH == targetH))
    return {0, 0, targetW, targetH};
  int64_t w = targetW, h = int64_t{targetW} * clientH / clientW;
  if (h > targetH) {
    h = targetH;
    w = int64_t{targetH} * clientW / clientH;
  }
  return {static_cast<int>((targetW - w) / 2), static_cast<int>((targetH - h) / 2), static_cast<int>(w),
          static_cast<int>(h)};
}

// The real frame's widths (left, top) where the display reports them; 0, 0 otherwise
// (no window manager, or a window without a frame).
Point realFrame(Screen& s) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!s.window || !s.bordered || SDL_GetWindowBordersSize(s.window, &top, &left, &bottom, &right) != 0)
    return {0, 0};
  return {left, top};
}

bool onX11(Screen& s) { return s.window && x11Window(s.window); }

// Keeps the X window manager's frame widths of the real window as a plain window has
// them: framed, neither full screen nor maximised (the manager gives those others, and a
// window just back from either has its plain widths only a moment later). They are taken
// once, from the first plain reading (the manager's answer before the window shows, where
// it gives one), and kept: a manager may mark the window plain before it takes its
// maximised frame down (openbox writes the state first, the widths after), and a reading
// between the two would put the restored window off by the difference.
void noteFrame(Screen& s) {
  if (!s.window || !s.bordered || s.full != Screen::Full::No || s.frameKnown) return;
  bool minimised = false, maximised = false;
  if (x11WindowState(s.window, minimised, maximised) && maximised) return;
  int left = 0, top = 0;
  if (!x11FrameExtents(s.window, left, top) || (left <= 0 && top <= 0)) return;
  s.frame = {left, top};
  s.frameKnown = true;
}

// Where the real client area lies from the window system's window corner. On X the
// window asks for static gravity, so the client area goes where it is asked for under
// every window manager: it lies the manager's frame widths inside the corner where the
// manager publishes them (the frame's corner is then the window system's), else the
// window system's own frame widths (a manager's frame of up to that size, its title bar
// with it, stays inside the window system's rectangle). Without a window manager the
// client area is where the window system has its own. Other displays: the frame widths
// the display reports. The window's moves come back through the same rule
// (windowCornerOf), so a place kept and asked for again puts the window where it was,
// however many times.
Point clientOffset(Screen& s) {
  Rect wr;
  getWindowRect(s.main, wr);
  const Rect c = clientOnScreen(s.main);
  const Point own{c.left - wr.left, c.top - wr.top};
  if (!s.managed || !s.bordered) return own;
  if (!onX11(s)) return realFrame(s);
  noteFrame(s);
  return s.frameKnown ? s.frame : own;
}

// The window system's window corner for the real client area at (x, y): the inverse of
// clientOffset.
Point windowCornerOf(Screen& s, int x, int y) {
  const Point offset = clientOffset(s);
  return {x - offset.x, y - offset.y};
}

// The rectangle the real window has when it is not maximised: the window system's, or
// its restored one while the window system has the window maximised and a window
// manager maximises the real one (the manager's restore gives this rectangle back).
Rect windowedRect(Screen& s) {
  Rect wr;
  getWindowRect(s.main, wr);
  if (!s.managed || !isZoomed(s.main)) return wr;
  WindowPlacement placement;
  if (!getWindowPlacement(s.main, placement) || placement.normalPosition.width() <= 0 ||
      placement.normalPosition.height() <= 0)
    return wr;
  return placement.normalPosition;
}

// Puts the real window's client area at the windowed rectangle's (windowedRect,
// clientOffset): when the display has it elsewhere or of another size, or always
// (`force`: the display's own idea of the place is not to be trusted, as after full
// screen, where the window manager puts the window back where it remembers it). True
// when it asked for another size.
bool placeReal(Screen& s, bool force) {
  Rect wr, cr;
  getWindowRect(s.main, wr);
  getClientRect(s.main, cr);
  const Rect normal = windowedRect(s);
  const int width = normal.width() - (wr.width() - cr.width());
  const int height = normal.height() - (wr.height() - cr.height());
  const Point offset = clientOffset(s);
  const Point at{normal.left + offset.x, normal.top + offset.y};
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(s.window, &w, &h);
  SDL_GetWindowPosition(s.window, &x, &y);
  const bool sized = width > 0 && height > 0;
  const bool resize = sized && (w != width || h != height);
  const bool move = x != at.x || y != at.y;
  if (!force && !resize && !move) return false;
  if (sized) {
    s.asked = {width, height};
    s.askSeen = !resize;
  }
  s.askedAt = at;
  if (onX11(s)) {
    // A window of a fixed size carries its size in its hints: the display library sets
    // both. Its own move afterwards counts without the static gravity: the place is
    // asked for again here.
    if (resize && !(SDL_GetWindowFlags(s.window) & SDL_WINDOW_RESIZABLE)) SDL_SetWindowSize(s.window, width, height);
    if (sized) x11PlaceClient(s.window, at.x, at.y, width, height);
    else x11MoveClient(s.window, at.x, at.y);
    return resize;
  }
  if (resize) SDL_SetWindowSize(s.window, width, height);
  if (move || force) SDL_SetWindowPosition(s.window, at.x, at.y);
  return resize;
}

// The real window's client area as the display has it.
SDL_Rect realRect(Screen& s) {
  SDL_Rect r{0, 0, 0, 0};
  if (!s.window) return r;
  SDL_GetWindowPosition(s.window, &r.x, &r.y);
  SDL_GetWindowSize(s.window, &r.w, &r.h);
  return r;
}

// How long the way back lasts once the display showed the rectangle asked: the window
// manager's steps come at once; the player's first move may be there afterwards.
constexpr uint32_t kWayBackAfterAskMs = 2000;

// Whether the display still has the real window on its way back from full screen
// (Screen::wayBack): at the rectangle asked (for a while), at a size it had full screen,
// or at the full-screen window's corner (its client area's or its frame's).
bool onWayBack(Screen& s, const SDL_Rect& real) {
  if (!s.wayBack) return false;
  const uint32_t now = SDL_GetTicks();
  if (real.w == s.asked.x && real.h == s.asked.y && real.x == s.askedAt.x && real.y == s.askedAt.y) {
    if (s.askShownAt == 0) s.askShownAt = now | 1;
    if (now - s.askShownAt <= kWayBackAfterAskMs) return true;
    s.wayBack = false;
    return false;
  }
  const auto sized = [&](const SDL_Rect& r) { return real.w == r.w && real.h == r.h; };
  const Point corner = windowCornerOf(s, real.x, real.y);
  const SDL_Rect& f = s.fullRect;
  if (sized(f) || sized(s.leftRect) || (real.x == f.x && real.y == f.y) || (corner.x == f.x && corner.y == f.y))
    return true;
  s.wayBack = false;
  return false;
}

// A captioned window is sizable (maximise, resize) as its style says, also one that was
// made without a frame (a start in full screen). Not while the display has it full
// screen. True when it changed.
bool giveSizable(Screen& s, uint32_t style) {
  const uint32_t flags = SDL_GetWindowFlags(s.window);
  if ((style & WS_CAPTION) != WS_CAPTION || (flags & SDL_WINDOW_FULLSCREEN) ||
      ((style & WS_THICKFRAME) != 0) == ((flags & SDL_WINDOW_RESIZABLE) != 0))
    return false;
  SDL_SetWindowResizable(s.window, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  return true;
}

// The real window's frame as the window system's caption asks. The display changes no
// frame of a full-screen window: one asked for then is given once the window is back.
// A window given its frame is given its sizing first: a window manager may take what it
// offers for the window (its allowed actions) only from a frame's change.
void giveBorder(Screen& s, uint32_t style) {
  const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
  if (captioned == s.bordered || (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN)) return;
  if (captioned) giveSizable(s, style);
  SDL_SetWindowBordered(s.window, captioned ? SDL_TRUE : SDL_FALSE);
  s.bordered = captioned;
}

// Brings the real window to the window system's state. Called with the screen locked.
void syncWindow(Screen& s) {
  const uint32_t style = windowStyle(s.main);
  const Rect client = clientOnScreen(s.main);
  const std::string title = utf8Of(windowText(s.main));
  bool force = false;  // the real window is to be placed whatever the display says of it
  bool leftFull = false;
  if (!s.window) {
    uint32_t flags = SDL_WINDOW_HIDDEN;
    // A window without a frame (a start in full screen) is made sizable as well: it is
    // given its frame back as a sizable window, and a window manager may read what it
    // offers for a window (maximise, resize) only when the window first shows.
    if ((style & WS_THICKFRAME) || (style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_RESIZABLE;
    s.window = SDL_CreateWindow(title.c_str(), client.left, client.top,
                                std::max(1, client.width()), std::max(1, client.height()), flags);
    s.bordered = true;
    s.frameKnown = false;
    // A new real window has no way back from full screen (an earlier window's, ended
    // before its display showed another rectangle, would hold this one's sizes).
    s.wayBack = false;
    s.askShownAt = 0;
    s.asked = {0, 0};
    s.askSeen = true;
    if (!s.window) {
      std::fprintf(stderr, "orvessa: the main window could not open on the display: %s\n",
                   SDL_GetError());
      return;
    }
    g_x11Window = x11WindowOf(s.window);
    watchWaylandDisplay(s.window);
    s.managed = windowManagerRuns(s.window);
    x11UseStaticGravity(s.window);
    // The frame's widths before the window shows, where the manager tells them: the
    // window opens where it stays.
    if (s.managed && x11AskFrameExtents(s.window)) noteFrame(s);
    force = true;
  } else if (!s.managed && windowManagerRuns(s.window)) {
    // A window manager that came after the window: it frames and places the window from
    // now on, at the windowed rectangle.
    s.managed = true;
    force = true;
  }
  if (title != SDL_GetWindowTitle(s.window)) SDL_SetWindowTitle(s.window, title.c_str());
  giveBorder(s, style);
  uint32_t flags = SDL_GetWindowFlags(s.window);
  if (!(style & WS_VISIBLE)) {
    if (flags & SDL_WINDOW_SHOWN) SDL_HideWindow(s.window);
    return;
  }
  if (style & WS_MINIMIZE) {
    if (!(flags & SDL_WINDOW_MINIMIZED)) SDL_MinimizeWindow(s.window);
    return;
  }
  if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(s.window);
  if (const auto monitor = coveredMonitor(s.main, style)) {
    s.wayBack = false;
    s.fullRect = {monitor->rect.left, monitor->rect.top, monitor->rect.width(), monitor->rect.height()};
    coverMonitor(s, *monitor);
    holdKeyboard(s);
    if (!(flags & SDL_WINDOW_SHOWN)) SDL_ShowWindow(s.window);
    return;
  }
  if (s.full != Screen::Full::No) {
    // The frame is asked for before the window leaves full screen: a manager that takes
    // an undecorated window covering its monitor for a full-screen one (metacity) would
    // otherwise find the window just out of full screen so and hold it there again (a
    // window that started in full screen has the monitor's rectangle to go back to).
    if ((style & WS_CAPTION) == WS_CAPTION && !s.bordered) x11Decorate(s.window, true);
    s.leftRect = realRect(s);
    s.wayBack = onX11(s);
    s.askShownAt = 0;
    uncoverMonitor(s);
    holdKeyboard(s);
    giveBorder(s, style);
    force = true;
    leftFull = true;
  }
  if (giveSizable(s, style)) force = true;
  flags = SDL_GetWindowFlags(s.window);
  const bool maximized = (style & WS_MAXIMIZE) != 0;
  bool realMax = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  bool realMin = false;
  x11WindowState(s.window, realMin, realMax);
  // Leaving full screen the display library takes the maximised mark off a window it did
  // not maximise itself, after the manager gave back the one it had: a maximised window
  // is placed at its restored rectangle and maximised again after that.
  if (leftFull && maximized) realMax = false;
  // A maximised window is maximised by the display's window manager, under its own frame
  // and beside its own panels; the size it gives comes back as a resize. Until then the
  // real window has the rectangle the window manager's restore gives back (windowedRect).
  // Without a window manager the window system's size and place stand.
  if (!(maximized && realMax)) {
    if (!maximized && realMax) SDL_RestoreWindow(s.window);
    placeReal(s, force);
  }
  if (!(flags & SDL_WINDOW_SHOWN)) {
    const Point before = clientOffset(s);
    // A window shown maximised is marked so before it shows: the X window manager maps
    // it maximised, with no plain step between, and keeps the rectangle it has now for
    // its restore. (A Wayland compositor tells a window nothing of its place and gives
    // the maximised size itself once the window shows; a size set before that answer
    // would break its protocol.)
    if (maximized && !realMax && s.managed && x11WindowOf(s.window)) {
      SDL_MaximizeWindow(s.window);
      realMax = true;
    }
    SDL_ShowWindow(s.window);
    // A window manager that was taking the display as the window was made may not have
    // announced itself whole then (the root window names its check window, which does not
    // name itself yet), and the window was placed as the screen places it where none
    // runs: a maximised one at the window system's maximised rectangle, which the manager,
    // maximising it next, would keep for its restore (and the window system then take for
    // the player's windowed rectangle). The manager that mapped the window runs: it is
    // asked for its frame's widths and the window goes to its windowed rectangle first.
    const bool lateManager = !s.managed && windowManagerRuns(s.window);
    if (lateManager) {
      s.managed = true;
      if (x11AskFrameExtents(s.window)) noteFrame(s);
    }
    // A manager that told its frame's widths only when it framed the window: the window
    // goes where they put it.
    if ((lateManager || !(clientOffset(s) == before)) && !realMax) placeReal(s, true);
  }
  if (maximized && !realMax) SDL_MaximizeWindow(s.window);
}

// A point of the real window in the window system's screen coordinates: the client
// area's origin plus the point, scaled when the two sizes differ.
void realSize(Screen& s, int* w, int* h) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.window) SDL_GetWindowSize(s.window, w, h);
}

Point toScreen(Screen& s, int32_t x, int32_t y) {
  const Rect c = clientOnScreen(s.main);
  int w = 0, h = 0;
  realSize(s, &w, &h);
  const SDL_Rect area = pictureArea(c.width(), c.height(), w, h);
  if (area.w > 0 && area.h > 0 && (area.w != c.width() || area.h != c.height())) {
    x = static_cast<int32_t>(int64_t{x - area.x} * c.width() / area.w);
    y = static_cast<int32_t>(int64_t{y - area.y} * c.height() / area.h);
  }
  return {c.left + x, c.top + y};
}

// The window system's client area takes the real window's size: the display (its window
// manager, a player's drag) sized it. Never from a minimised window, nor while the
// window is full screen, where the window system's size stands and the picture is
// scaled to the display when the two differ.
//
// Under an X window manager that keeps no maximised state (twm) a maximised window is the
// game's own, sized to the work area: one the manager sizes otherwise afterwards (the
// player's resize) is a plain window from then on, at the rectangle it has.
void takeRealSize(Screen& s, WindowHandle main) {
  int w = 0, h = 0;
  bool resizedElsewhere = false, plainOnly = false;
  Point corner{0, 0};
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.full != Screen::Full::No || !s.window) return;
    const SDL_Rect real = realRect(s);
    if (onWayBack(s, real)) return;
    w = real.w;
    h = real.h;
    if (w == s.asked.x && h == s.asked.y) s.askSeen = true;
    else resizedElsewhere = s.askSeen;
    if (onX11(s) && !x11ManagerMaximises(s.window)) {
      plainOnly = true;
      corner = windowCornerOf(s, real.x, real.y);
    }
  }
  Rect wr, cr;
  getWindowRect(main, wr);
  getClientRect(main, cr);
  if (isIconic(main) || w <= 0 || h <= 0 || (cr.width() == w && cr.height() == h)) return;
  const int width = w + wr.width() - cr.width(), height = h + wr.height() - cr.height();
  if (isZoomed(main) && plainOnly && resizedElsewhere) {
    WindowPlacement plain;
    getWindowPlacement(main, plain);
    plain.showCmd = SW_SHOWNORMAL;
    plain.normalPosition = {corner.x, corner.y, corner.x + width, corner.y + height};
    setWindowPlacement(main, plain);
    return;
  }
  setWindowPos(main, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Minimised and maximised, as the display has the real window; read: from the display
// itself, not from an event.
struct RealState {
  bool minimised = false, maximised = false;
  bool read = false;
};

// The state the display has the real window in: on X as its window manager keeps it,
// read now (an event of the display library may be older than the state, or wrong: a
// maximised window un-minimised is told restored after it is told maximised); on other
// displays the state the event told (`told`).
RealState realState(Screen& s, RealState told) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.window) told.read = x11WindowState(s.window, told.minimised, told.maximised);
  return told;
}

bool outgrowsFrame(Screen& s) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.window && x11OutgrowsFrame(s.window);
}

// Asks the display for the windowed rectangle where the real window has another size or
// place (placeReal); true when a size was asked.
bool askWindowedRect(Screen& s) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.window || s.full != Screen::Full::No) return false;
  return placeReal(s, false);
}

// Whether the real window's maximised mark, read from the display, says anything: an X
// window manager may keep no maximised state (twm), and then the window system's own
// state stands.
bool maximisedMarkTells(Screen& s, const RealState& real) {
  if (!real.read) return true;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.window && x11ManagerMaximises(s.window);
}

// The window system's window takes the real window's state: minimised, and back from it
// to what it was; maximised, and back from it. No step between (a maximised window is
// never restored on its way back from minimised), so that its owner, which keeps the
// window's placement, never sees a state the player did not give it. In full screen the
// window manager's maximised mark means nothing (it may set it as well), nor does it on the
// way back from full screen (the manager maximises the window again only at its end), nor
// under a manager that keeps no such mark (the window system's maximised window is the
// game's own there, sized to the work area by its owner). restoredOnly:
// the event told no more than "restored"; where the state cannot be read, a window back
// from minimised is then what it was before (the display library tells a window restored
// from minimised that it is not maximised).
void takeRealState(Screen& s, WindowHandle main, RealState told, bool restoredOnly = false) {
  const RealState real = realState(s, told);
  const uint32_t style = windowStyle(main);
  if (!(style & WS_VISIBLE)) return;
  if (real.minimised) {
    if (!(style & WS_MINIMIZE)) showWindow(main, SW_MINIMIZE);
    return;
  }
  const bool wasMinimised = (style & WS_MINIMIZE) != 0;
  if (wasMinimised) showWindow(main, SW_RESTORE);
  bool full = false, back = false;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    full = s.full != Screen::Full::No;
    back = s.wayBack;
  }
  if (!full && !back && (real.read || !wasMinimised || !restoredOnly) && maximisedMarkTells(s, real)) {
    if (real.maximised && !isZoomed(main)) {
      showWindow(main, SW_MAXIMIZE);
    } else if (!real.maximised && isZoomed(main)) {
      showWindow(main, SW_RESTORE);
      // A window manager that restores a window without giving it a size (weston's manager
      // of X windows, for a window it mapped maximised) leaves it at its maximised size in
      // a frame shrunk to nothing: the windowed rectangle is asked of the display then,
      // and the size the window still has is not taken for the player's.
      if (real.read && outgrowsFrame(s) && askWindowedRect(s)) return;
    }
  } else if (!full && back && real.read && !real.maximised && isZoomed(main) && maximisedMarkTells(s, real)) {
    // The window was asked back maximised: a mark the way back takes off (the display
    // library's own leaving of full screen unmarks a window it did not maximise itself)
    // is asked for again.
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.window) SDL_MaximizeWindow(s.window);
  }
  // The window system's size of a maximised or restored window is its own idea (its
  // work area less its frame); the real window has the size the display gave it.
  takeRealSize(s, main);
}

// A window manager may size and move a window it maximises before it marks it
// maximised: a size or place the display tells while it has the real window maximised
// and the window system has it not is the maximised one, never one the player gave the
// plain window (the window's owner keeps that one). True when it took the state.
bool takeRealMaximise(Screen& s, WindowHandle main) {
  const RealState real = realState(s, {});
  const uint32_t style = windowStyle(main);
  if (!real.read || !real.maximised || real.minimised || (style & (WS_MAXIMIZE | WS_MINIMIZE)) ||
      !(style & WS_VISIBLE))
    return false;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.full != Screen::Full::No) return false;
  }
  takeRealState(s, main, real);
  return true;
}

// The display library tells a restore only where its own mark of the window is set, and it
// takes that mark off by itself as the window is mapped (a window marked maximised before it
// shows is told restored there; the manager's mark that follows is taken from a move or a
// resize, not told). The manager's restore of such a window is told as a resize and a move
// alone: a size or place the display tells while the window system has the window
// maximised, the display library has it plain and the manager's mark is off is that
// restore. True when it took the state.
bool takeRealRestore(Screen& s, WindowHandle main) {
  const uint32_t style = windowStyle(main);
  if (!(style & WS_MAXIMIZE) || (style & WS_MINIMIZE) || !(style & WS_VISIBLE)) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.window || s.full != Screen::Full::No || s.wayBack ||
        (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MAXIMIZED))
      return false;
  }
  const RealState real = realState(s, {});
  if (!real.read || real.maximised || real.minimised || !maximisedMarkTells(s, real)) return false;
  takeRealState(s, main, real);
  return true;
}

void moveCursorTo(Point p) {
  if (!(cursorPos() == p)) injectMouseMove(p);
}

int buttonOf(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

uint8_t sdlButtonOf(int button) {
  static constexpr uint8_t kButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE,
                                         SDL_BUTTON_X1, SDL_BUTTON_X2};
  return button >= 0 && button < 5 ? kButtons[button] : 0;
}

// A full-screen window at a mode the game set holds that mode only while the player is in
// the game: when another program's window takes the focus the monitor has the desktop's
// mode again and the window is minimised, leaving the monitor to the desktop (the mode
// is set again when the window is restored: syncWindow covers the monitor anew). A focus
// already back (a box of the game's own closed since) changes nothing. Without a window
// manager there is nothing to minimise to: when another program took the keyboard's focus
// the monitor has the desktop's mode, and the window goes under the other windows until
// the focus comes back to it.
void leaveMonitorToDesktop(Screen& s) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.window || s.full == Screen::Full::No || SDL_GetKeyboardFocus() == s.window) return;
  if (!s.managed && !x11FocusWithAnotherProgram(s.window)) return;
  const bool held = std::any_of(s.outputs.begin(), s.outputs.end(),
                                [](const auto& device) { return device.second && x11ModeChanged(device.second); });
  if (!held) return;
  x11RestoreModes();
  if (s.managed) SDL_MinimizeWindow(s.window);
  else x11LowerWindow(s.window);
  s.leftToDesktop = true;
}

// The window restored after it left its monitor to the desktop: full screen at the game's
// mode again.
void retakeMonitor(Screen& s) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.leftToDesktop || !s.window || !s.main || (windowStyle(s.main) & WS_MINIMIZE) ||
      (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MINIMIZED))
    return;
  s.leftToDesktop = false;
  syncWindow(s);
  if (!s.managed) SDL_RaiseWindow(s.window);
}

void applyWindowEvent(Screen& s, const SDL_WindowEvent& e) {
  WindowHandle main = s.main;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      postMessage(main, WM_CLOSE, 0, 0);
      break;
    // The real window's size and place are read when the event is applied, not taken
    // from the event: an event the window system's own change caused may arrive after a
    // newer change, and must not undo it.
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (takeRealMaximise(s, main) || takeRealRestore(s, main)) break;
      takeRealSize(s, main);
      break;
    case SDL_WINDOWEVENT_MOVED: {
      if (!takeRealMaximise(s, main)) takeRealRestore(s, main);
      Point to{0, 0};
      {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (!s.window || s.full != Screen::Full::No) break;
        const SDL_Rect real = realRect(s);
        if (onWayBack(s, real)) break;
        to = windowCornerOf(s, real.x, real.y);
      }
      Rect wr;
      getWindowRect(main, wr);
      if (isIconic(main) || (wr.left == to.x && wr.top == to.y)) break;
      setWindowPos(main, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case SDL_WINDOWEVENT_MAXIMIZED:
      takeRealState(s, main, {false, true});
      retakeMonitor(s);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      takeRealState(s, main, {true, false});
      break;
    case SDL_WINDOWEVENT_RESTORED: {
      bool maximised = false;
      {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        maximised = s.window && (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MAXIMIZED);
      }
      takeRealState(s, main, {false, maximised}, true);
      retakeMonitor(s);
      break;
    }
    case SDL_WINDOWEVENT_ENTER: {
      // The pointer comes in: the window learns where it is before it next moves. (The
      // window system has no message for the pointer leaving.)
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      moveCursorTo(toScreen(s, x, y));
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (activeWindow() != main) setActiveWindow(main);
      retakeMonitor(s);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (activeWindow() == main) deactivateApplication();
      leaveMonitorToDesktop(s);
      break;
    default:
      break;
  }
}

// The display's cursors of one of the window system's cursors, made from its file's
// pictures the first time it is shown; null for a shape no cursor file made.
DisplayCursor* displayCursorOf(Screen& s, uintptr_t shape) {
  auto it = s.cursor.made.find(shape);
  if (it != s.cursor.made.end()) return &it->second;
  std::vector<uint8_t> bytes;
  if (!cursorBytes(shape, bytes)) return nullptr;
  const CursorPictures pictures = readCursorPictures(bytes.data(), bytes.size());
  // X keeps cursor pictures with their colours premultiplied by alpha, and SDL gives it
  // the surface's pixels as they are.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool premultiply = driver && SDL_strcmp(driver, "x11") == 0;
  DisplayCursor made;
  made.steps = pictures.steps;
  made.duration = pictures.duration > 0 ? pictures.duration : 1;
  for (const CursorPictures::Frame& f : pictures.frames) {
    SDL_Cursor* cursor = nullptr;
    if (!f.pixels.empty()) {
      SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, f.width, f.height, 32, SDL_PIXELFORMAT_ARGB8888);
      if (image) {
        for (int y = 0; y < f.height; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) +
                                                  static_cast<size_t>(y) * image->pitch);
          for (int x = 0; x < f.width; ++x) {
            uint32_t p = f.pixels[static_cast<size_t>(y) * f.width + x];
            if (premultiply) {
              const uint32_t a = p >> 24;
              const auto times = [a](uint32_t c) { return (c * a + 127) / 255; };
              p = a << 24 | times(p >> 16 & 255) << 16 | times(p >> 8 & 255) << 8 | times(p & 255);
            }
            row[x] = p;
          }
        }
        // The display takes a hotspot only inside the picture.
        cursor = SDL_CreateColorCursor(image, std::clamp<int>(f.hotspotX, 0, f.width - 1),
                                       std::clamp<int>(f.hotspotY, 0, f.height - 1));
        SDL_FreeSurface(image);
      }
    }
    made.frames.push_back(cursor);
  }
  return &s.cursor.made.emplace(shape, std::move(made)).first->second;
}

// Gives the display the cursor the window system holds: the frame of the shape's file
// that the clock has reached, the display's arrow, or none. Only on the thread that reads
// the display's events (any thread before the real window exists); pumpScreen brings it
// up to date otherwise. Called with the screen locked.
void applyCursor(Screen& s) {
  if (s.thread != 0 && s.thread != currentThreadId()) return;
  CursorState& c = s.cursor;
  const bool hidden = c.displayCount < 0 || (c.taken && c.shape == 0);
  SDL_Cursor* wanted = nullptr;
  int frame = -1;
  if (!hidden && c.taken) {
    if (DisplayCursor* d = displayCursorOf(s, c.shape)) {
      const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.since).count();
      const int step = CursorStepAt(d->steps, static_cast<float>(std::fmod(elapsed * 60.0, d->duration)));
      const int32_t index = step >= 0 ? d->steps[static_cast<size_t>(step)].frame : -1;
      if (index >= 0 && static_cast<size_t>(index) < d->frames.size() && d->frames[static_cast<size_t>(index)]) {
        wanted = d->frames[static_cast<size_t>(index)];
        frame = index;
      }
    }
  }
  if (!wanted) wanted = SDL_GetDefaultCursor();
  if (wanted && SDL_GetCursor() != wanted) SDL_SetCursor(wanted);
  const int show = hidden ? SDL_DISABLE : SDL_ENABLE;
  if (SDL_ShowCursor(SDL_QUERY) != show) SDL_ShowCursor(show);
  c.frame = frame;
}

// Frees the display's cursors made from the window system's and forgets its shape (the
// display closes).
void releaseCursors(Screen& s) {
  if (!s.cursor.made.empty()) SDL_SetCursor(SDL_GetDefaultCursor());
  for (auto& [shape, made] : s.cursor.made)
    for (SDL_Cursor* frame : made.frames)
      if (frame) SDL_FreeCursor(frame);
  s.cursor = CursorState{};
}

}  // namespace

char16_t controlCharOf(uint32_t vk, bool ctrl, bool alt) {
  switch (vk) {
    case 0x08: return ctrl ? 0x7F : 0x08;  // Backspace
    case 0x09: return ctrl ? 0 : 0x09;     // Tab
    case 0x0D: return ctrl ? 0x0A : 0x0D;  // Enter
    case 0x1B: return 0x1B;                // Escape
    default: break;
  }
  // Ctrl with a letter gives its control code; with Alt as well (AltGr) it gives the
  // layout's character, which comes as text.
  if (ctrl && !alt && vk >= 'A' && vk <= 'Z') return char16_t(vk - 'A' + 1);
  return 0;
}

namespace {

// The display gives key and text events only to the window that holds the keyboard: one
// that comes for the real window while the main window is not active (the focus went to
// a box that has since closed, and no window manager gave it back) activates the main
// window first, so the key reaches the game instead of being dropped.
void takeKeyboard(Screen& s, uint32_t windowId) {
  WindowHandle main = s.main;
  uint32_t ours = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    ours = s.window ? SDL_GetWindowID(s.window) : 0;
  }
  if (main && ours != 0 && windowId == ours && activeWindow() != main && !isIconic(main)) setActiveWindow(main);
}

// Whether a key event of the display goes on to the window system. A key held down
// repeats its press, and a repeat stands for that press: it comes while Ctrl and Alt are
// as they were when the key went down, and is left out once they changed. Alt+Enter held
// past Alt's release is no Enter (the press switched full screen), nor is Ctrl+A held past
// Ctrl's release an A typed. (The modifiers' own repeats always go on.) The key's release
// always goes on.
bool keepsItsPress(Screen& s, const SDL_KeyboardEvent& key, const ScreenKey& k) {
  constexpr uint8_t kPressed = 1, kWithCtrl = 2, kWithAlt = 4;
  const auto code = static_cast<size_t>(key.keysym.scancode);
  if (code >= s.pressedWith.size()) return true;
  uint8_t& with = s.pressedWith[code];
  if (key.type == SDL_KEYUP) {
    with = 0;
    return true;
  }
  const uint8_t now = kPressed | (asyncKeyDown(VK_CONTROL) ? kWithCtrl : 0) | (asyncKeyDown(VK_MENU) ? kWithAlt : 0);
  const bool modifier = k.vk == VK_SHIFT || k.vk == VK_CONTROL || k.vk == VK_MENU || k.vk == VK_LWIN || k.vk == VK_RWIN;
  if (key.repeat && with != 0 && with != now && !modifier) return false;
  if (!key.repeat || with == 0) with = now;
  return true;
}

void applyEvent(Screen& s, const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      applyWindowEvent(s, e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      s.repeatLeftOut = false;
      if (auto k = screenKeyFor(e.key.keysym.scancode)) {
        const bool down = e.type == SDL_KEYDOWN;
        if (!keepsItsPress(s, e.key, *k)) {
          s.repeatLeftOut = true;
          break;
        }
        if (down) takeKeyboard(s, e.key.windowID);
        injectKey(k->vk, k->scanCode, k->extended, down);
        // The display's text events never carry control characters: the keys that give
        // one give it here, once per press (and per repeat), as the key translation of
        // the window system does. The modifiers are those of this key's own moment (the
        // key state of the messages still waiting is older).
        if (down) {
          if (const char16_t c = controlCharOf(k->vk, asyncKeyDown(VK_CONTROL), asyncKeyDown(VK_MENU)))
            injectChar(c);
        }
      }
      break;
    case SDL_TEXTINPUT: {
      if (std::exchange(s.repeatLeftOut, false)) break;
      takeKeyboard(s, e.text.windowID);
      std::u16string text;
      if (!utf8ToUtf16(e.text.text, text)) break;
      for (char16_t c : text) injectChar(c);
      break;
    }
    case SDL_MOUSEMOTION:
      injectMouseMove(toScreen(s, e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int button = buttonOf(e.button.button);
      if (button < 0) break;
      moveCursorTo(toScreen(s, e.button.x, e.button.y));
      injectMouseButton(button, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_MOUSEWHEEL: {
      const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (notches != 0) injectMouseWheel(notches * WHEEL_DELTA);
      break;
    }
    default:
      break;
  }
}

void pushEvent(SDL_Event& e) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.open || !s.window) return;
  e.common.timestamp = SDL_GetTicks();
  SDL_PushEvent(&e);
}

uint32_t windowId() { return screen().window ? SDL_GetWindowID(screen().window) : 0; }

// The keyboard: each display scancode with the Windows virtual key, set-1 scan code and
// extended flag of the same key on a US layout. Modifiers carry the generic virtual key
// (as Windows key messages do); left and right differ by scan code and extended flag.
struct KeyRow {
  SDL_Scancode code;
  ScreenKey key;
};
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_A, {'A', 0x1E, false}}, {SDL_SCANCODE_B, {'B', 0x30, false}},
    {SDL_SCANCODE_C, {'C', 0x2E, false}}, {SDL_SCANCODE_D, {'D', 0x20, false}},
    {SDL_SCANCODE_E, {'E', 0x12, false}}, {SDL_SCANCODE_F, {'F', 0x21, false}},
    {SDL_SCANCODE_G, {'G', 0x22, false}}, {SDL_SCANCODE_H, {'H', 0x23, false}},
    {SDL_SCANCODE_I, {'I', 0x17, false}}, {SDL_SCANCODE_J, {'J', 0x24, false}},
    {SDL_SCANCODE_K, {'K', 0x25, false}}, {SDL_SCANCODE_L, {'L', 0x26, false}},
    {SDL_SCANCODE_M, {'M', 0x32, false}}, {SDL_SCANCODE_N, {'N', 0x31, false}},
    {SDL_SCANCODE_O, {'O', 0x18, false}}, {SDL_SCANCODE_P, {'P', 0x19, false}},
    {SDL_SCANCODE_Q, {'Q', 0x10, false}}, {SDL_SCANCODE_R, {'R', 0x13, false}},
    {SDL_SCANCODE_S, {'S', 0x1F, false}}, {SDL_SCANCODE_T, {'T', 0x14, false}},
    {SDL_SCANCODE_U, {'U', 0x16, false}}, {SDL_SCANCODE_V, {'V', 0x2F, false}},
    {SDL_SCANCODE_W, {'W', 0x11, false}}, {SDL_SCANCODE_X, {'X', 0x2D, false}},
    {SDL_SCANCODE_Y, {'Y', 0x15, false}}, {SDL_SCANCODE_Z, {'Z', 0x2C, false}},
    {SDL_SCANCODE_1, {'1', 0x02, false}}, {SDL_SCANCODE_2, {'2', 0x03, false}},
    {SDL_SCANCODE_3, {'3', 0x04, false}}, {SDL_SCANCODE_4, {'4', 0x05, false}},
    {SDL_SCANCODE_5, {'5', 0x06, false}}, {SDL_SCANCODE_6, {'6', 0x07, false}},
    {SDL_SCANCODE_7, {'7', 0x08, false}}, {SDL_SCANCODE_8, {'8', 0x09, false}},
    {SDL_SCANCODE_9, {'9', 0x0A, false}}, {SDL_SCANCODE_0, {'0', 0x0B, false}},
    {SDL_SCANCODE_RETURN, {0x0D, 0x1C, false}}, {SDL_SCANCODE_ESCAPE, {0x1B, 0x01, false}},
    {SDL_SCANCODE_BACKSPACE, {0x08, 0x0E, false}}, {SDL_SCANCODE_TAB, {0x09, 0x0F, false}},
    {SDL_SCANCODE_SPACE, {0x20, 0x39, false}}, {SDL_SCANCODE_MINUS, {0xBD, 0x0C, false}},
    {SDL_SCANCODE_EQUALS, {0xBB, 0x0D, false}}, {SDL_SCANCODE_LEFTBRACKET, {0xDB, 0x1A, false}},
    {SDL_SCANCODE_RIGHTBRACKET, {0xDD, 0x1B, false}}, {SDL_SCANCODE_BACKSLASH, {0xDC, 0x2B, false}},
    {SDL_SCANCODE_NONUSHASH, {0xDC, 0x2B, false}}, {SDL_SCANCODE_SEMICOLON, {0xBA, 0x27, false}},
    {SDL_SCANCODE_APOSTROPHE, {0xDE, 0x28, false}}, {SDL_SCANCODE_GRAVE, {0xC0, 0x29, false}},
    {SDL_SCANCODE_COMMA, {0xBC, 0x33, false}}, {SDL_SCANCODE_PERIOD, {0xBE, 0x34, false}},
    {SDL_SCANCODE_SLASH, {0xBF, 0x35, false}}, {SDL_SCANCODE_CAPSLOCK, {0x14, 0x3A, false}},
    {SDL_SCANCODE_F1, {0x70, 0x3B, false}}, {SDL_SCANCODE_F2, {0x71, 0x3C, false}},
    {SDL_SCANCODE_F3, {0x72, 0x3D, false}}, {SDL_SCANCODE_F4, {0x73, 0x3E, false}},
    {SDL_SCANCODE_F5, {0x74, 0x3F, false}}, {SDL_SCANCODE_F6, {0x75, 0x40, false}},
    {SDL_SCANCODE_F7, {0x76, 0x41, false}}, {SDL_SCANCODE_F8, {0x77, 0x42, false}},
    {SDL_SCANCODE_F9, {0x78, 0x43, false}}, {SDL_SCANCODE_F10, {0x79, 0x44, false}},
    {SDL_SCANCODE_F11, {0x7A, 0x57, false}}, {SDL_SCANCODE_F12, {0x7B, 0x58, false}},
    {SDL_SCANCODE_PRINTSCREEN, {0x2C, 0x37, true}}, {SDL_SCANCODE_SCROLLLOCK, {0x91, 0x46, false}},
    {SDL_SCANCODE_PAUSE, {0x13, 0x45, false}}, {SDL_SCANCODE_INSERT, {0x2D, 0x52, true}},
    {SDL_SCANCODE_HOME, {0x24, 0x47, true}}, {SDL_SCANCODE_PAGEUP, {0x21, 0x49, true}},
    {SDL_SCANCODE_DELETE, {0x2E, 0x53, true}}, {SDL_SCANCODE_END, {0x23, 0x4F, true}},
    {SDL_SCANCODE_PAGEDOWN, {0x22, 0x51, true}}, {SDL_SCANCODE_RIGHT, {0x27, 0x4D, true}},
    {SDL_SCANCODE_LEFT, {0x25, 0x4B, true}}, {SDL_SCANCODE_DOWN, {0x28, 0x50, true}},
    {SDL_SCANCODE_UP, {0x26, 0x48, true}}, {SDL_SCANCODE_NUMLOCKCLEAR, {0x90, 0x45, true}},
    {SDL_SCANCODE_KP_DIVIDE, {0x6F, 0x35, true}}, {SDL_SCANCODE_KP_MULTIPLY, {0x6A, 0x37, false}},
    {SDL_SCANCODE_KP_MINUS, {0x6D, 0x4A, false}}, {SDL_SCANCODE_KP_PLUS, {0x6B, 0x4E, false}},
    {SDL_SCANCODE_KP_ENTER, {0x0D, 0x1C, true}}, {SDL_SCANCODE_KP_1, {0x61, 0x4F, false}},
    {SDL_SCANCODE_KP_2, {0x62, 0x50, false}}, {SDL_SCANCODE_KP_3, {0x63, 0x51, false}},
    {SDL_SCANCODE_KP_4, {0x64, 0x4B, false}}, {SDL_SCANCODE_KP_5, {0x65, 0x4C, false}},
    {SDL_SCANCODE_KP_6, {0x66, 0x4D, false}}, {SDL_SCANCODE_KP_7, {0x67, 0x47, false}},
    {SDL_SCANCODE_KP_8, {0x68, 0x48, false}}, {SDL_SCANCODE_KP_9, {0x69, 0x49, false}},
    {SDL_SCANCODE_KP_0, {0x60, 0x52, false}}, {SDL_SCANCODE_KP_PERIOD, {0x6E, 0x53, false}},
    {SDL_SCANCODE_NONUSBACKSLASH, {0xE2, 0x56, false}}, {SDL_SCANCODE_APPLICATION, {0x5D, 0x5D, true}},
    {SDL_SCANCODE_LCTRL, {VK_CONTROL, 0x1D, false}}, {SDL_SCANCODE_LSHIFT, {VK_SHIFT, 0x2A, false}},
    {SDL_SCANCODE_LALT, {VK_MENU, 0x38, false}}, {SDL_SCANCODE_LGUI, {VK_LWIN, 0x5B, true}},
    {SDL_SCANCODE_RCTRL, {VK_CONTROL, 0x1D, true}}, {SDL_SCANCODE_RSHIFT, {VK_SHIFT, 0x36, false}},
    {SDL_SCANCODE_RALT, {VK_MENU, 0x38, true}}, {SDL_SCANCODE_RGUI, {VK_RWIN, 0x5C, true}},
};

// The window system's monitors from the desktop's RandR monitors, primary first, with
// the display modes of the output each shows whole; false when there are none.
bool takeX11Layout(Screen& s) {
  std::vector<X11Monitor> found = x11Monitors();
  if (found.empty()) return false;
  std::stable_partition(found.begin(), found.end(), [](const X11Monitor& m) { return m.primary; });
  std::vector<MonitorInfo> layout;
  std::map<std::u16string, uint64_t> outputs;
  for (const X11Monitor& x : found) {
    MonitorInfo m;
    m.rect = x.rect;
    m.workArea = x.workArea;
    m.primary = layout.empty();
    m.deviceName = u"\\\\.\\DISPLAY" + utf8ToUtf16(std::to_string(layout.size() + 1));
    outputs[m.deviceName] = x.output;
    layout.push_back(m);
  }
  s.outputs = outputs;
  setMonitors(layout);
  for (size_t i = 0; i < layout.size(); ++i) {
    std::vector<DisplayMode> list = found[i].modes;
    std::sort(list.begin(), list.end(), [](const DisplayMode& a, const DisplayMode& b) {
      return std::tie(a.width, a.height, a.frequency) < std::tie(b.width, b.height, b.frequency);
    });
    setDisplayModes(layout[i].deviceName, list);
  }
  return true;
}

// The display service takes the real displays: on X the desktop's RandR monitors
// (takeX11Layout); elsewhere SDL's displays, their rectangles, work areas and modes (32
// bits each; a display that lists none has its desktop size as its one mode, never the
// headless default list, whose larger modes it could not show).
void takeDisplayLayout() {
  const char* driver = SDL_GetCurrentVideoDriver();
  screen().outputs.clear();
  if (driver && SDL_strcmp(driver, "x11") == 0 && takeX11Layout(screen())) return;
  const int count = SDL_GetNumVideoDisplays();
  if (count <= 0) return;
  std::vector<MonitorInfo> layout;
  std::vector<std::vector<DisplayMode>> modes;
  std::vector<std::u16string> devices;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds{}, usable{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    MonitorInfo m;
    m.rect = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    m.workArea = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    m.primary = layout.empty();
    m.deviceName = u"\\\\.\\DISPLAY" + utf8ToUtf16(std::to_string(layout.size() + 1));
    std::vector<DisplayMode> list;
    for (int k = 0, n = SDL_GetNumDisplayModes(i); k < n; ++k) {
      SDL_DisplayMode dm{};
      if (SDL_GetDisplayMode(i, k, &dm) != 0 || dm.w <= 0 || dm.h <= 0) continue;
      const DisplayMode mode{static_cast<uint32_t>(dm.w), static_cast<uint32_t>(dm.h), 32,
                             static_cast<uint32_t>(dm.refresh_rate > 0 ? dm.refresh_rate : 60)};
      if (std::find(list.begin(), list.end(), mode) == list.end()) list.push_back(mode);
    }
    if (list.empty()) {
      SDL_DisplayMode desktop{};
      const bool known = SDL_GetDesktopDisplayMode(i, &desktop) == 0 && desktop.w > 0 && desktop.h > 0;
      list.push_back({static_cast<uint32_t>(known ? desktop.w : bounds.w), static_cast<uint32_t>(known ? desktop.h : bounds.h),
                      32, static_cast<uint32_t>(known && desktop.refresh_rate > 0 ? desktop.refresh_rate : 60)});
    }
    std::sort(list.begin(), list.end(), [](const DisplayMode& a, const DisplayMode& b) {
      return std::tie(a.width, a.height, a.frequency) < std::tie(b.width, b.height, b.frequency);
    });
    layout.push_back(m);
    modes.push_back(std::move(list));
    devices.resize(static_cast<size_t>(i) + 1);
    devices[static_cast<size_t>(i)] = m.deviceName;
  }
  if (layout.empty()) return;
  screen().devices = devices;
  setMonitors(layout);
  for (size_t i = 0; i < layout.size(); ++i) setDisplayModes(layout[i].deviceName, modes[i]);
}

}  // namespace

std::optional<ScreenKey> screenKeyFor(int scancode) {
  for (const KeyRow& row : kKeys)
    if (row.code == scancode) return row.key;
  return std::nullopt;
}

bool wantsScreen(std::u16string_view commandLine, const char* (*env)(const char* name)) {
  const char* headless = env("ORV_HEADLESS");
  if (headless && std::strcmp(headless, "1") == 0) return false;
  for (const std::u16string& arg : splitCommandLine(commandLine)) {
    if (arg.size() == 9 && std::equal(arg.begin(), arg.end(), u"-headless", [](char16_t a, char16_t b) {
          return (a >= u'A' && a <= u'Z' ? char16_t(a + 32) : a) == b;
        }))
      return false;
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* v = env(name);
    if (v && *v) return true;
  }
  return false;
}

namespace {
bool driverNeedsNoDisplay(const char* driver) {
  return driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}
bool onWayland() {
  const char* current = SDL_GetCurrentVideoDriver();
  return current && SDL_strcmp(current, "wayland") == 0;
}
}  // namespace

bool wantsDesktop(std::u16string_view commandLine, const char* (*env)(const char* name)) {
  return wantsScreen(commandLine, env) && !driverNeedsNoDisplay(env("SDL_VIDEODRIVER"));
}

bool screenOnDesktop() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.open && !driverNeedsNoDisplay(SDL_GetCurrentVideoDriver());
}

uint64_t screenX11Window() { return g_x11Window.load(); }

bool screenKnowsWindowPlaces() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return !(s.open && onWayland());
}

void* screenNativeWindow() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.open ? s.window : nullptr;
}

bool setScreenClipboardText(const std::string& utf8) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.open && SDL_SetClipboardText(utf8.c_str()) == 0;
}

bool screenClipboardText(std::optional<std::string>& text) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.open) return false;
  text.reset();
  // Reading another program's text waits for its answer, taking the display's events
  // meanwhile; they stay queued for the next pump.
  if (char* got = SDL_GetClipboardText()) {
    if (*got) text = std::string(got);
    SDL_free(got);
  }
  return true;
}

void readDesktopLayout(std::u16string_view commandLine) {
  const auto env = [](const char* name) -> const char* { return std::getenv(name); };
  if (!wantsScreen(commandLine, env)) return;
  // The X display is the one SDL takes: DISPLAY set, and no other driver named; or the
  // one the window falls back to when the Wayland display named cannot show it (where it
  // can, the X display beside it shows the same monitors).
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && *driver && std::strcmp(driver, "x11") != 0 && SDL_strcasecmp(driver, "wayland") != 0) return;
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.open) return;
  takeX11Layout(s);
  FrameWidths f;
  if (x11PlainFrameWidths(f.left, f.top, f.right, f.bottom)) s.plainFrame = f;
}

std::optional<FrameWidths> screenPlainFrame() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.plainFrame;
}

namespace {

std::atomic<bool> g_refused{false};
std::atomic<bool> g_libraryBlocks{false};

bool setIn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Whether the display the environment names is a Wayland one: the Wayland driver asked
// for, or a Wayland display without an X display.
bool waylandNamed() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && *driver) return SDL_strcasecmp(driver, "wayland") == 0;
  return setIn("WAYLAND_DISPLAY") && !setIn("DISPLAY");
}

// Whether the open display is one of SDL's drivers that need none (offscreen, dummy)
// although the environment named none of them: SDL takes one by itself when the display
// the environment names does not open, and a window there is seen by no one.
bool showsNothing() {
  return driverNeedsNoDisplay(SDL_GetCurrentVideoDriver()) && !driverNeedsNoDisplay(std::getenv("SDL_VIDEODRIVER"));
}

void closeAtExit() {
  // The display is given back at exit, after the program's own shut-down.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(closeScreen); });
}

}  // namespace

bool screenRefused() { return g_refused; }
bool screenKeepsLibraryBlocks() { return g_libraryBlocks; }

bool startScreen(std::u16string_view commandLine) {
  if (!wantsScreen(commandLine, [](const char* name) -> const char* { return std::getenv(name); })) {
    std::fprintf(stderr, "orvessa: no display in use, running headless\n");
    return false;
  }
  // SDL's Wayland driver starts in this process only on a compositor where a window showed
  // in the try, which runs in a process of its own: on a compositor it cannot use, the
  // driver may end the process that starts it (it does on one without a seat). Where the
  // Wayland display is the one named, the try comes first. Where SDL would come to it by
  // itself (no driver named, and the X display beside it does not open), the X display is
  // asked for by name, and the Wayland one after it, once tried.
  const bool wayland = waylandNamed();
  const bool waylandAfterX = !wayland && !setIn("SDL_VIDEODRIVER") && setIn("WAYLAND_DISPLAY");
  std::string why;
  bool opened = false;
  if (!wayland || waylandShowsPictures(why)) {
    opened = openScreen(waylandAfterX ? "x11" : nullptr);
    if (!opened && waylandAfterX) {
      why = std::string("it could not open: ") + SDL_GetError();
      std::string waylandWhy;
      opened = waylandShowsPictures(waylandWhy) && openScreen("wayland");
    }
    if (!opened && why.empty()) why = std::string("it could not open: ") + SDL_GetError();
  }
  if (opened) {
    if (!showsNothing()) {
      // A Wayland display that shows the window loads the system's graphics library into
      // this process with its first window.
      if (onWayland()) g_libraryBlocks = true;
      closeAtExit();
      return true;
    }
    closeScreen();
  }
  // SDL went on to a driver that shows nothing (its offscreen one) when the display the
  // environment names would not open: that display's own error says why.
  if (why.empty()) {
    if (openScreen(waylandNamed() ? "wayland" : "x11")) closeScreen();
    why = std::string("it could not open: ") + SDL_GetError();
  }
  if (!waylandNamed()) {
    // A game no one sees is no game: the player who wants one without a display says so
    // (-headless, ORV_HEADLESS=1).
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && *driver && SDL_strcasecmp(driver, "x11") != 0)
      std::fprintf(stderr, "orvessa: the display of SDL's %s driver cannot show the window (%s); ending\n", driver,
                   why.c_str());
    else
      std::fprintf(stderr, "orvessa: the X display %s cannot show the window (%s); ending\n",
                   setIn("DISPLAY") ? std::getenv("DISPLAY") : "(none)", why.c_str());
    g_refused = true;
    return false;
  }
  // A Wayland display that shows no window leaves the player nothing: the window goes to
  // the X display when there is one, else the client ends saying why.
  if (setIn("DISPLAY")) {
    if (openScreen("x11")) {
      std::fprintf(stderr, "orvessa: the Wayland display cannot show the window (%s); it opens on the X display %s\n",
                   why.c_str(), std::getenv("DISPLAY"));
      closeAtExit();
      return true;
    }
    std::fprintf(stderr, "orvessa: the Wayland display cannot show the window (%s), nor can the X display %s (%s); "
                 "ending\n", why.c_str(), std::getenv("DISPLAY"), SDL_GetError());
  } else {
    std::fprintf(stderr, "orvessa: the Wayland display cannot show the window (%s) and there is no X display to "
                 "show it on; ending\n", why.c_str());
  }
  g_refused = true;
  return false;
}

namespace {

// An X error reported to the client is logged and passed over. The display's default
// handler ends the process, and an error can come from another program: one that asked
// for the clipboard's text and went away before the answer (while a box held the client
// up) makes the answer's target window unknown.
int passXError(void* /*display*/, void* event) {
  // XErrorEvent: type, display, resource id, serial, then the error, request and minor
  // codes as bytes.
  struct Head {
    int type;
    void* display;
    unsigned long resource;
    unsigned long serial;
    unsigned char error, request, minor;
  };
  const Head* e = static_cast<const Head*>(event);
  std::fprintf(stderr, "orvessa: the display reported error %d on request %d (passed over)\n", e->error, e->request);
  return 0;
}

}  // namespace

void passXErrors() {
  const char* current = SDL_GetCurrentVideoDriver();
  if (!current || SDL_strcmp(current, "x11") != 0) return;
  endOnLostDisplay();
  setXErrorHandler(&passXError);
}

bool openScreen(const char* driver) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.open) return true;
  // Interrupts keep reaching the main window as WM_CLOSE through the window system.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_VideoInit(driver) != 0) return false;
  // Pictures are copied into the window's own framebuffer; no renderer is set up for it.
  // SDL's Wayland driver has no framebuffer of its own: there the window's framebuffer is
  // a renderer's texture, the one way a picture reaches its surface. (Read when a
  // window's framebuffer is first made.)
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, onWayland() ? "1" : "0");
  passXErrors();
  SDL_AddEventWatch(&watchSizes, &s);
  s.open = true;
  takeDisplayLayout();
  return true;
}

void closeScreen() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.open) return;
  x11RestoreModes();
  watchWaylandDisplay(nullptr);
  s.outputs.clear();
  // Nothing of a display given back stays allocated: a display that could not show the
  // window and was closed again leaves the leak check at exit nothing to find.
  std::vector<std::u16string>().swap(s.devices);
  resetDisplay();
  releaseCursors(s);
  g_x11Window = 0;
  if (s.window) SDL_DestroyWindow(s.window);
  s.window = nullptr;
  s.full = Screen::Full::No;
  s.leftToDesktop = false;
  s.main = nullptr;
  s.thread = 0;
  s.open = false;
  SDL_Quit();
}

bool screenOpen() { return screen().open; }

WindowHandle screenWindow() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.window ? s.main : nullptr;
}

ScreenWindowState screenWindowState() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  ScreenWindowState st;
  if (!s.open || !s.window) return st;
  const uint32_t flags = SDL_GetWindowFlags(s.window);
  st.exists = true;
  st.shown = (flags & SDL_WINDOW_SHOWN) != 0;
  st.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  st.bordered = s.bordered;
  SDL_GetWindowPosition(s.window, &st.x, &st.y);
  SDL_GetWindowSize(s.window, &st.width, &st.height);
  utf8ToUtf16(SDL_GetWindowTitle(s.window), st.title);
  st.cursorShown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  st.fullScreen = s.full != Screen::Full::No;
  st.windowsKeysHeld = s.keysHeldFor != 0 && s.keysHeldFor == SDL_GetWindowID(s.window);
  st.cursorFrame = st.cursorShown ? s.cursor.frame : -1;
  return st;
}

std::vector<uint32_t> screenPixels(int32_t* width, int32_t* height) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  *width = *height = 0;
  if (!s.open || !s.window) return {};
  SDL_Surface* surface = SDL_GetWindowSurface(s.window);
  if (!surface) return {};
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!argb) return {};
  std::vector<uint32_t> out(static_cast<size_t>(argb->w) * argb->h);
  SDL_LockSurface(argb);
  for (int y = 0; y < argb->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                        static_cast<size_t>(y) * argb->pitch);
    for (int x = 0; x < argb->w; ++x) out[static_cast<size_t>(y) * argb->w + x] = row[x] & 0xFFFFFF;
  }
  SDL_UnlockSurface(argb);
  *width = argb->w;
  *height = argb->h;
  SDL_FreeSurface(argb);
  return out;
}

void presentToScreen(WindowHandle window, const uint8_t* pixels, uint32_t pitch, uint32_t width,
                     uint32_t height, const Rect* source, const Rect* dest, bool waitVBlank,
                     bool waitWithoutDisplay) {
  Screen& s = screen();
  // Whatever becomes of the picture (shown, the window minimised, another window's), a
  // Present that waits for the vertical blank is held back to one picture per refresh of
  // the display: the window's framebuffer has no wait of its own, and nothing else paces
  // the frame. Without a display only when asked for (60 per second).
  if (waitVBlank && (s.open || waitWithoutDisplay)) {
    const auto period = std::chrono::microseconds(1000000 / screenRefreshRate());
    std::chrono::steady_clock::time_point due;
    {
      std::lock_guard<std::recursive_mutex> lock(s.mutex);
      due = std::max(std::chrono::steady_clock::now(), s.lastPresent + period);
      s.lastPresent = due;
    }
    std::this_thread::sleep_until(due);
  }
  if (!s.open || !pixels || width == 0 || height == 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.window || window != s.main) return;
    if (SDL_GetWindowFlags(s.window) & SDL_WINDOW_MINIMIZED) return;
    SDL_Surface* target = SDL_GetWindowSurface(s.window);
    if (!target) return;
    Rect client;
    getClientRect(window, client);
    const Rect full{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    const Rect src = source ? *source : full;
    Rect dst = dest ? *dest : Rect{0, 0, client.width(), client.height()};
    // A client area of another size than the real window (a display mode the display
    // has not, a resize on its way) is scaled keeping its shape, black beside it.
    const SDL_Rect area = pictureArea(client.width(), client.height(), target->w, target->h);
    if (client.width() > 0 && client.height() > 0 && (area.w != client.width() || area.h != client.height())) {
      dst = {area.x + static_cast<int32_t>(int64_t{dst.left} * area.w / client.width()),
             area.y + static_cast<int32_t>(int64_t{dst.top} * area.h / client.height()),
             area.x + static_cast<int32_t>(int64_t{dst.right} * area.w / client.width()),
             area.y + static_cast<int32_t>(int64_t{dst.bottom} * area.h / client.height())};
      const SDL_Rect bars[] = {{0, 0, target->w, area.y},
                               {0, area.y + area.h, target->w, target->h - area.y - area.h},
                               {0, area.y, area.x, area.h},
                               {area.x + area.w, area.y, target->w - area.x - area.w, area.h}};
      for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(target, &bar, 0);
    }
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
    if (src.left < 0 || src.top < 0 || src.right > full.right || src.bottom > full.bottom) return;
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(pixels), static_cast<int>(width), static_cast<int>(height), 32,
        static_cast<int>(pitch), SDL_PIXELFORMAT_ARGB8888);
    if (!picture) return;
    SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
    SDL_Rect from{src.left, src.top, src.width(), src.height()};
    SDL_Rect to{dst.left, dst.top, dst.width(), dst.height()};
    if (from.w == to.w && from.h == to.h)
      SDL_BlitSurface(picture, &from, target, &to);
    else
      SDL_BlitScaled(picture, &from, target, &to);
    SDL_FreeSurface(picture);
    SDL_UpdateWindowSurface(s.window);
  }
}

int32_t screenRefreshRate() {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  SDL_DisplayMode mode{};
  if (s.open && s.window && SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0)
    return mode.refresh_rate;
  return 60;
}

void pumpScreen() {
  Screen& s = screen();
  if (!s.open || t_applying) return;
  std::vector<SDL_Event> events;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.window || s.thread != currentThreadId()) return;
    applyCursor(s);  // an animated cursor's next frame, a shape set on another thread
    // A Wayland compositor that went away ends the game as a lost X display does (SDL
    // only stops reading, and the game would play on unseen). Asked before the pump too:
    // where the connection broke outside it (a present read the hang-up) with events
    // still queued, the decorations library's dispatch in the pump spins for ever.
    if (waylandDisplayLost()) endForLostDisplay();
    t_pumping = true;
    SDL_PumpEvents();
    t_pumping = false;
    if (waylandDisplayLost()) endForLostDisplay();
    SDL_Event batch[64];
    for (;;) {
      const int n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      if (n <= 0) break;
      events.insert(events.end(), batch, batch + n);
    }
  }
  t_applying = true;
  for (const SDL_Event& e : events) {
    if (!screenWindow()) break;
    applyEvent(s, e);
  }
  t_applying = false;
}

void pushScreenKey(int scancode, bool down, bool repeat) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = windowId();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = down && repeat ? 1 : 0;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
  pushEvent(e);
}

void pushScreenText(std::string_view utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = windowId();
  const size_t n = std::min(utf8.size(), sizeof(e.text.text) - 1);
  std::memcpy(e.text.text, utf8.data(), n);
  pushEvent(e);
}

void pushScreenMouseMove(int32_t x, int32_t y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = windowId();
  e.motion.x = x;
  e.motion.y = y;
  pushEvent(e);
}

void pushScreenMouseButton(int button, bool down, int32_t x, int32_t y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = windowId();
  e.button.button = sdlButtonOf(button);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  pushEvent(e);
}

void pushScreenWheel(int notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = windowId();
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  pushEvent(e);
}

namespace {
void pushWindowEvent(uint8_t event, int32_t data1 = 0, int32_t data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowId();
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  pushEvent(e);
}
}  // namespace

void pushScreenResize(int32_t width, int32_t height) {
  // The real window really changes size; the display reports it as its own devices would.
  {
    Screen& s = screen();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.open || !s.window) return;
    SDL_SetWindowSize(s.window, width, height);
  }
  pushWindowEvent(SDL_WINDOWEVENT_RESIZED, width, height);
}
void pushScreenMove(int32_t x, int32_t y) {
  {
    Screen& s = screen();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.open || !s.window) return;
    SDL_SetWindowPosition(s.window, x, y);
  }
  pushWindowEvent(SDL_WINDOWEVENT_MOVED, x, y);
}
void pushScreenMinimize(bool minimized) {
  // The real window is minimised or restored as well, where a window manager does it: on
  // X the window system takes the state the display has, not the one an event tells.
  {
    Screen& s = screen();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.open || !s.window) return;
    if (minimized) SDL_MinimizeWindow(s.window);
    else SDL_RestoreWindow(s.window);
  }
  pushWindowEvent(minimized ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED);
}
void pushScreenFocus(bool gained) {
  pushWindowEvent(gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}
void pushScreenClose() { pushWindowEvent(SDL_WINDOWEVENT_CLOSE); }

namespace {
// The holds of this thread and the windows changed under them, in the order changed.
thread_local int t_holds = 0;
thread_local std::vector<WindowHandle> t_held;
}  // namespace

ScreenWindowHold::ScreenWindowHold() { ++t_holds; }

ScreenWindowHold::~ScreenWindowHold() {
  if (--t_holds > 0) return;
  const std::vector<WindowHandle> changed = std::exchange(t_held, {});
  for (WindowHandle window : changed) screenWindowChanged(window);
}

void screenWindowChanged(WindowHandle window) {
  Screen& s = screen();
  if (!s.open || t_applying) return;
  if (t_holds > 0) {
    if (std::find(t_held.begin(), t_held.end(), window) == t_held.end()) t_held.push_back(window);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.main) {
    if (!isMainCandidate(s, window)) return;
    s.main = window;
    s.thread = windowThreadId(window);
  }
  if (window != s.main || s.thread != currentThreadId()) return;
  syncWindow(s);
}

void nameScreenMainWindow(WindowHandle window) {
  Screen& s = screen();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.named = window;
}

void screenWindowDestroyed(WindowHandle window) {
  Screen& s = screen();
  if (!s.open) return;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (window == s.named) s.named = nullptr;
  if (window != s.main) return;
  g_x11Window = 0;
  if (s.window) SDL_DestroyWindow(s.window);
  s.window = nullptr;
  s.full = Screen::Full::No;
  s.leftToDesktop = false;
  s.main = nullptr;
  s.thread = 0;
}

void screenCursorChanged(int displayCount) {
  Screen& s = screen();
  if (!s.open) return;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.cursor.displayCount = displayCount;
  applyCursor(s);
}

void screenCursorShapeChanged(uintptr_t cursor) {
  Screen& s = screen();
  if (!s.open) return;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  CursorState& c = s.cursor;
  if (!c.taken || c.shape != cursor) {
    c.taken = true;
    c.shape = cursor;
    c.since = std::chrono::steady_clock::now();
  }
  applyCursor(s);
}

void screenCursorDestroyed(uintptr_t cursor) {
  Screen& s = screen();
  if (!s.open) return;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  const auto it = s.cursor.made.find(cursor);
  if (it == s.cursor.made.end()) return;
  // The display must not keep showing a cursor that is freed.
  const SDL_Cursor* current = SDL_GetCursor();
  for (SDL_Cursor* frame : it->second.frames)
    if (frame && frame == current) SDL_SetCursor(SDL_GetDefaultCursor());
  for (SDL_Cursor* frame : it->second.frames)
    if (frame) SDL_FreeCursor(frame);
  s.cursor.made.erase(it);
  if (s.cursor.shape == cursor) s.cursor.frame = -1;
}

// Lock-free: the window system asks with its own lock held.
bool screenEventsHere() {
  const uint32_t t = screen().thread;
  return t != 0 && t == currentThreadId();
}

}  // namespace plat
