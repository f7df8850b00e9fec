// Windows and their message queues.
//
// A window belongs to the thread that created it. Each such thread has one message
// queue: any thread may post to a window (the message lands in its owner's queue) or
// to a thread; only the owner reads its queue (peek, get, wait). Messages carry
// message, wParam and lParam with the widths and meanings Windows gives them.
//
// There is no screen: a window is a rectangle in virtual-screen coordinates with a
// client area inside it. A window with a caption has a frame (kFrameBorder on the left,
// right and bottom, kFrameBorder + kCaptionHeight at the top); any other window's client
// area is the whole window.
//
// Windows of a registered class take the class's procedure and style. A window has a
// show state (hidden, normal, minimised, maximised), a place in the z order (topmost
// windows first), and the window system keeps the active window, the focus, the mouse
// capture, the cursor and the state of every virtual key. Input is injected through
// the inject* functions (there is no keyboard or mouse): they update the key state and
// post the messages a real input device would cause, with the Windows wParam/lParam
// layouts, to the window that would get them.
//
// There is no low-level keyboard hook, no desktop toggle and no modal size/move loop:
// the hook calls accept and forget the hook, toggleDesktop does nothing.
//
// A handle stays unique for the life of the process, so a handle kept after its window
// was destroyed is simply invalid and never names a newer window.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "platform/types.h"

namespace plat {

// Window messages (the Windows numbers).
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_DEADCHAR = 0x0103;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_ENTERMENULOOP = 0x0211;
constexpr uint32_t WM_EXITMENULOOP = 0x0212;
constexpr uint32_t WM_ENTERSIZEMOVE = 0x0231;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

// Window styles and extended styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;

// Class styles.
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// The frame of a captioned window.
constexpr int32_t kFrameBorder = 8;
constexpr int32_t kCaptionHeight = 23;

// showWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// WM_SIZE wParam.
constexpr uintptr_t SIZE_RESTORED = 0;
constexpr uintptr_t SIZE_MINIMIZED = 1;
constexpr uintptr_t SIZE_MAXIMIZED = 2;

// WM_ACTIVATE LOWORD(wParam).
constexpr uintptr_t WA_INACTIVE = 0;
constexpr uintptr_t WA_ACTIVE = 1;
constexpr uintptr_t WA_CLICKACTIVE = 2;

// setWindowPos: the insert-after values and flags.
inline WindowHandle hwndTop() { return nullptr; }
inline WindowHandle hwndTopmost() { return reinterpret_cast<WindowHandle>(intptr_t{-1}); }
inline WindowHandle hwndNoTopmost() { return reinterpret_cast<WindowHandle>(intptr_t{-2}); }
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;
constexpr uint32_t SWP_NOOWNERZORDER = 0x0200;

// Mouse-key bits of mouse messages' wParam.
constexpr uintptr_t MK_LBUTTON = 0x0001;
constexpr uintptr_t MK_RBUTTON = 0x0002;
constexpr uintptr_t MK_SHIFT = 0x0004;
constexpr uintptr_t MK_CONTROL = 0x0008;
constexpr uintptr_t MK_MBUTTON = 0x0010;
constexpr uintptr_t MK_XBUTTON1 = 0x0020;
constexpr uintptr_t MK_XBUTTON2 = 0x0040;
constexpr int WHEEL_DELTA = 120;
constexpr uint32_t kDoubleClickTimeMs = 500;
constexpr int32_t kDoubleClickDistance = 4;  // pixels either way

// Hit-test code of WM_SETCURSOR's lParam.
constexpr uint16_t HTCLIENT = 1;

// Virtual keys used by the window system itself.
constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_XBUTTON1 = 0x05;
constexpr uint32_t VK_XBUTTON2 = 0x06;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_SNAPSHOT = 0x2C;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_F4 = 0x73;
constexpr uint32_t VK_F10 = 0x79;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;

// Word helpers with the Windows meanings.
constexpr uint16_t loWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t hiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr intptr_t makeLParam(int32_t lo, int32_t hi) {
  return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                               static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
constexpr int16_t signedLoWord(intptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int16_t signedHiWord(intptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// peekMessage: leave the message in the queue, or take it out.
constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

// A filter window that selects only thread messages (those posted without a window).
inline WindowHandle threadMessagesOnly() { return reinterpret_cast<WindowHandle>(intptr_t{-1}); }

struct Message {
  WindowHandle window = nullptr;  // null for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;  // tickCount() when posted
  Point pt;           // cursor position when posted (0, 0 until there is a cursor)
};

// The window procedure: handles one message for one window and returns its result.
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

struct WindowClass {
  std::u16string name;
  uint32_t style = 0;         // CS_*
  WindowProc proc = nullptr;  // null: defaultWindowProc
  uintptr_t icon = 0;         // opaque icon id
  uintptr_t cursor = 0;       // opaque cursor id, 0 for none
  uintptr_t background = 0;   // opaque brush id
};

// Registers a class for the process. False when the name is empty or already taken.
bool registerClass(const WindowClass& cls);
bool unregisterClass(std::u16string_view name);
bool isClassRegistered(std::u16string_view name);
// The class icon (SetClassLong with the icon index); returns the previous icon, 0 for an
// unknown class.
uintptr_t setClassIcon(std::u16string_view name, uintptr_t icon);
uintptr_t classIcon(std::u16string_view name);
uint32_t classStyle(std::u16string_view name);

struct WindowCreateParams {
  std::u16string className;  // a registered class gives its procedure and class style
  std::u16string title;
  Rect rect;                 // window rectangle in virtual-screen coordinates
  WindowProc proc = nullptr; // null: the class's procedure, else defaultWindowProc
  void* userData = nullptr;
  uint32_t style = 0;        // WS_*; WS_VISIBLE shows the window at once
  uint32_t exStyle = 0;      // WS_EX_*
};

// Creates a window owned by the calling thread (which gets a message queue if it had
// none). Returns null for a rectangle of negative size.
WindowHandle createWindow(const WindowCreateParams& params);
// Destroys a window of the calling thread: its procedure receives WM_DESTROY, its queued
// messages are discarded and the handle becomes invalid. False for an invalid handle or
// a window of another thread.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
uint32_t windowThreadId(WindowHandle window);  // 0 for an invalid handle

// Client rectangle: (0, 0, client width, client height); empty while minimised.
bool getClientRect(WindowHandle window, Rect& out);
// Window rectangle in virtual-screen coordinates.
bool getWindowRect(WindowHandle window, Rect& out);
// Moves and sizes the window; the client area follows. A change sends WM_MOVE and
// WM_SIZE as setWindowPos does.
bool moveWindow(WindowHandle window, const Rect& windowRect);
// The client rectangle of a window rectangle for a style, in the same coordinates.
Rect clientRectFor(const Rect& windowRect, uint32_t style);
bool clientToScreen(WindowHandle window, Point& p);
bool screenToClient(WindowHandle window, Point& p);

std::u16string windowText(WindowHandle window);
bool setWindowText(WindowHandle window, std::u16string_view text);
std::u16string windowClassName(WindowHandle window);
void* windowUserData(WindowHandle window);
bool setWindowUserData(WindowHandle window, void* data);
WindowProc windowProc(WindowHandle window);
// Replaces the procedure (null selects defaultWindowProc); returns the previous one.
WindowProc setWindowProc(WindowHandle window, WindowProc proc);

// What a window does with a message its procedure passes on: WM_CLOSE destroys the
// window; WM_PAINT validates it; WM_ERASEBKGND answers 1; WM_SYSKEYDOWN with Alt+F4
// posts WM_CLOSE; everything else answers 0.
intptr_t defaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);
// Calls the procedure of the message's window (on the calling thread); 0 for a thread
// message or an invalid window.
intptr_t dispatchMessage(const Message& msg);

// Calls the window's procedure and returns its answer. On the owner thread it is a
// direct call; from another thread the message waits in the owner's queue until the
// owner reads its queue (peek, get or wait), and the caller blocks until then. 0 for an
// invalid window.
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Posts to the window's owner thread; returns at once. A null window posts a thread
// message to the calling thread. False for an invalid window.
bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts a thread message; false when that thread has no message queue.
bool postThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam,
                       intptr_t lParam);
// Asks the calling thread's loop to end: WM_QUIT (wParam = exitCode) is delivered once
// no posted message that the reader selects is left, whatever the filter.
void postQuitMessage(int exitCode);

// Reads the calling thread's queue. filter: null = every message of the thread, a window
// = that window's messages, threadMessagesOnly() = messages posted without a window.
// minMessage = maxMessage = 0 selects every message number. Messages come in the order
// they were posted.
bool peekMessage(Message& out, WindowHandle filter = nullptr, uint32_t minMessage = 0,
                 uint32_t maxMessage = 0, uint32_t removeFlags = PM_REMOVE);
// Waits for a message matching the filter and removes it: > 0 for a message, 0 for
// WM_QUIT, -1 when the filter window is invalid or not the calling thread's.
int getMessage(Message& out, WindowHandle filter = nullptr, uint32_t minMessage = 0,
               uint32_t maxMessage = 0);
// Waits until the calling thread's queue holds a message (or a quit request); false when
// timeoutMs passed first.
bool waitMessage(uint32_t timeoutMs = kInfinite);
// Key messages are already complete here; kept so the loop reads as a Windows loop.
inline bool translateMessage(const Message&) { return false; }

// ---- Styles, show state and placement ------------------------------------------------

uint32_t windowStyle(WindowHandle window);
uint32_t windowExStyle(WindowHandle window);
// Set the style words; return the previous value (0 for an invalid window). The frame
// follows the new style at the next setWindowPos with SWP_FRAMECHANGED, or at once when
// the window is not captioned any more.
uint32_t setWindowStyle(WindowHandle window, uint32_t style);
uint32_t setWindowExStyle(WindowHandle window, uint32_t exStyle);

// Shows, hides, minimises, maximises or restores; true when the window was visible
// before. Sends WM_SHOWWINDOW, WM_MOVE and WM_SIZE (SIZE_MINIMIZED, SIZE_MAXIMIZED or
// SIZE_RESTORED with the client size), and activates the window (or deactivates it when
// it is minimised or hidden). Maximising fills the work area of the window's monitor.
bool showWindow(WindowHandle window, int command);
bool isWindowVisible(WindowHandle window);
bool isIconic(WindowHandle window);
bool isZoomed(WindowHandle window);

// Moves, sizes and orders the window. insertAfter: hwndTopmost() / hwndNoTopmost() set
// or clear WS_EX_TOPMOST; hwndTop() or a window orders it in its band.
bool setWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y,
                  int32_t width, int32_t height, uint32_t flags);
// Windows in z order, the top first (topmost windows before the others).
std::vector<WindowHandle> zOrder();
// The visible, not minimised window whose rectangle holds the point, top first; null
// when there is none.
WindowHandle windowFromPoint(Point p);

// ---- Activation, focus, capture, cursor ----------------------------------------------

// Makes the window the active one and gives it the focus: WM_ACTIVATEAPP(1) when the
// application was not active, WM_ACTIVATE(WA_ACTIVE), WM_SETFOCUS; the window that loses
// activation gets WM_ACTIVATE(WA_INACTIVE) and WM_KILLFOCUS. Returns the previously
// active window.
WindowHandle setActiveWindow(WindowHandle window);
inline bool setForegroundWindow(WindowHandle window) {
  setActiveWindow(window);
  return true;
}
WindowHandle activeWindow();
WindowHandle focusWindow();
// Another application comes to the front (as Alt+Tab): the active window gets
// WM_ACTIVATE(WA_INACTIVE), WM_KILLFOCUS and WM_ACTIVATEAPP(0); nothing is active after.
void deactivateApplication();

WindowHandle setCapture(WindowHandle window);  // returns the previous capture
bool releaseCapture();
WindowHandle captureWindow();

// The cursor: its position in screen coordinates, its shape (an opaque id) and its
// display counter (shown while >= 0).
Point cursorPos();
bool setCursorPos(Point p);  // moves the cursor; no message (as a real SetCursorPos)
uintptr_t setCursor(uintptr_t cursor);
uintptr_t currentCursor();
int showCursor(bool show);
// A cursor made from the bytes of a cursor resource (the bytes are kept); 0 for no bytes.
// Handles are never reused. Destroying an unknown handle answers false.
uintptr_t createCursor(const uint8_t* bytes, size_t size);
bool destroyCursor(uintptr_t cursor);
// Whether the handle names a live cursor made by createCursor, and its bytes' count.
bool cursorExists(uintptr_t cursor, size_t* size = nullptr);

// Key state of a virtual key (0..255): bit 0x8000 while down. The asynchronous form also
// reports bit 0x0001 when the key was pressed since the previous asynchronous query of
// that key.
int16_t getKeyState(uint32_t vk);
int16_t getAsyncKeyState(uint32_t vk);

// ---- Painting ------------------------------------------------------------------------

// Marks the window for painting: WM_PAINT comes when no other message is waiting.
bool invalidateWindow(WindowHandle window);
// Validates the window; the returned device-context id is the window's own.
uintptr_t beginPaint(WindowHandle window);
void endPaint(WindowHandle window);
bool needsPaint(WindowHandle window);

// ---- Injected input ------------------------------------------------------------------

// A key press or release. The message goes to the focus window (nothing happens without
// one): WM_KEYDOWN / WM_KEYUP, or WM_SYSKEYDOWN / WM_SYSKEYUP for Alt, F10 and keys
// while Alt is held. lParam: repeat count 1, the scan code in bits 16..23, the extended
// flag in bit 24, the context (Alt held) in bit 29, the previous state in bit 30, the
// transition (release) in bit 31. Alt, Shift and Control also set the state of their
// generic key.
void injectKey(uint32_t vk, uint32_t scanCode, bool extended, bool down);
// A character: WM_CHAR (WM_SYSCHAR while Alt is held) to the focus window.
void injectChar(char16_t ch);
// The cursor moves to a screen point: WM_SETCURSOR then WM_MOUSEMOVE (client
// coordinates, MK_* bits) to the capture window or the window under the point.
void injectMouseMove(Point screen);
// Buttons: 0 left, 1 right, 2 middle, 3 X1, 4 X2, at the current cursor position. A
// second press of the same button within kDoubleClickTimeMs and kDoubleClickDistance
// becomes WM_*BUTTONDBLCLK when the window's class has CS_DBLCLKS.
void injectMouseButton(int button, bool down);
// Wheel: WM_MOUSEWHEEL to the focus window with the delta in HIWORD(wParam) and the
// cursor's screen position in lParam.
void injectMouseWheel(int delta);
// Forgets every key and button state, the double-click memory, the active window, the
// focus, the capture and the cursor (tests).
void resetInputState();

// ---- What this window system does not have -------------------------------------------

using HookHandle = void*;
using HookProc = intptr_t (*)(int code, uintptr_t wParam, intptr_t lParam);
constexpr int WH_KEYBOARD_LL = 13;
constexpr int HC_ACTION = 0;
// Accepts a hook and returns a handle for it; the hook is never called.
HookHandle setWindowsHook(int kind, HookProc proc);
bool unhookWindowsHook(HookHandle hook);
inline intptr_t callNextHook(HookHandle, int, uintptr_t, intptr_t) { return 0; }
// The shell's "show the desktop": nothing to do here. Returns false.
bool toggleDesktop();

// ---- Signals -------------------------------------------------------------------------

// SIGINT and SIGTERM post WM_CLOSE to the window (null stops forwarding; the signals
// then keep their default action). A watcher thread does the posting, so the handler
// itself only wakes it.
void closeWindowOnSignals(WindowHandle window);

}  // namespace plat
