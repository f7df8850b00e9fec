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
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SYSCOLORCHANGE = 0x0015;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_MEASUREITEM = 0x002C;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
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
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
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
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_ENTERSIZEMOVE = 0x0231;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

// Window styles and extended styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_GROUP = 0x00020000;    // same bit as WS_MINIMIZEBOX, for child windows
constexpr uint32_t WS_TABSTOP = 0x00010000;  // same bit as WS_MAXIMIZEBOX, for child windows
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;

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
constexpr int SW_SHOWNOACTIVATE = 4;  // shows without activating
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
inline WindowHandle hwndBottom() { return reinterpret_cast<WindowHandle>(intptr_t{1}); }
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
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_SNAPSHOT = 0x2C;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_F4 = 0x73;
constexpr uint32_t VK_F6 = 0x75;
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
  // Injected key input (key messages and characters): names the key state as of this
  // message, which getKeyState answers from when the message is taken from the queue and
  // while it is dispatched, however many messages were taken after it; 0 for none.
  uint32_t keyState = 0;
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
// The platform's controls (platform/controls.h) register themselves when first named.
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
  // With WS_CHILD: the parent, whose client area holds `rect`. Without: the owner of a
  // top-level window. hwndMessage() makes a message-only window.
  WindowHandle parent = nullptr;
  intptr_t id = 0;                 // GWL_ID of a child window
  void* createParam = nullptr;     // CreateStruct::createParams of WM_NCCREATE and WM_CREATE
};

// The parent of message-only windows: such windows are never shown, never in the z
// order and never under a point; they only receive messages.
inline WindowHandle hwndMessage() { return reinterpret_cast<WindowHandle>(intptr_t{-3}); }

// lParam of WM_NCCREATE and WM_CREATE.
struct CreateStruct {
  void* createParams = nullptr;
  WindowHandle parent = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  Rect rect;
  const char16_t* title = nullptr;
  const char16_t* className = nullptr;
};
// lParam of WM_GETMINMAXINFO.
struct MinMaxInfo {
  Point reserved;
  Point maxSize;
  Point maxPosition;
  Point minTrackSize;
  Point maxTrackSize;
};

// Creates a window owned by the calling thread (which gets a message queue if it had
// none). Inside the call the procedure receives WM_GETMINMAXINFO, WM_NCCREATE (an answer
// of 0 fails the creation), WM_CREATE (-1 fails it, after a WM_DESTROY), WM_SIZE and
// WM_MOVE, then the messages of showing when WS_VISIBLE is given. Returns null for a
// rectangle of negative size, an invalid parent or a failed creation.
WindowHandle createWindow(const WindowCreateParams& params);
// Destroys a window of the calling thread with everything it owns: owned windows first,
// then WM_DESTROY reaches the window, then its children (each before its own children).
// A window's procedure gets nothing after its WM_DESTROY; the queued messages of every
// destroyed window are discarded and the handles become invalid. False for an invalid
// handle or a window of another thread.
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

// What a window does with a message its procedure passes on: WM_NCCREATE answers 1;
// WM_CLOSE destroys the window; WM_PAINT validates it; WM_ERASEBKGND answers 1;
// WM_SYSKEYDOWN with Alt+F4 posts WM_CLOSE; WM_SETTEXT, WM_GETTEXTLENGTH and WM_GETTEXT
// (platform/controls.h) set and read the window text; everything else answers 0.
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

// Moves, sizes and orders the window, then sends WM_WINDOWPOSCHANGED (the flags as given,
// the window's new rectangle in its parent's client coordinates) before WM_SIZE and
// WM_MOVE. insertAfter: hwndTopmost() / hwndNoTopmost() set
// or clear WS_EX_TOPMOST; hwndTop() or a window orders it in its band; hwndBottom() puts
// it under all others (a topmost window loses WS_EX_TOPMOST). A child window is ordered
// the same way among its siblings (the insert-after window then is a sibling).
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
// A copy of the bytes of a live cursor made by createCursor; false for any other handle.
bool cursorBytes(uintptr_t cursor, std::vector<uint8_t>& bytes);

// Key state of a virtual key (0..255): bit 0x8000 while down. getKeyState answers as of
// the key input being handled: the state that the injected key message or character
// last taken from a queue or dispatched carries (Message::keyState), so a key pressed or
// released after it does not count yet: a Ctrl+C typed quicker than its messages are
// handled, even when they are read in one batch and dispatched after, reads Ctrl down at
// the C and at its character. Once no injected key message waits, and for the mouse
// buttons, it is the current state. The asynchronous form answers the current state and
// also reports bit 0x0001 when the key was pressed since the previous asynchronous query
// of that key; asyncKeyDown reads the current state without touching that bit.
int16_t getKeyState(uint32_t vk);
int16_t getAsyncKeyState(uint32_t vk);
bool asyncKeyDown(uint32_t vk);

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
// generic key; the generic key with a scan code sets the left or right one as well (the
// right Shift by its scan code 0x36, the right Control and Alt by the extended flag).
void injectKey(uint32_t vk, uint32_t scanCode, bool extended, bool down);
// A character: WM_CHAR (WM_SYSCHAR while Alt is held) to the focus window, with the key
// state of its moment.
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

// ---- Parents, window words, enabling ---------------------------------------------------

// The parent of a child window; null for a top-level or message-only window.
WindowHandle getParent(WindowHandle window);
// The owner given at the creation of a top-level window; null otherwise.
WindowHandle getOwner(WindowHandle window);
// Makes the window a child of newParent (hwndMessage(): a message-only window; null: a
// top-level window) and returns the previous parent. The rectangle keeps its numbers,
// now in the new parent's client coordinates. Null and nothing changed for an invalid
// window or parent, or a parent inside the window itself.
WindowHandle setParent(WindowHandle window, WindowHandle newParent);
// Whether window is a descendant of parent through child windows.
bool isChild(WindowHandle parent, WindowHandle window);
// The top-level ancestor (the window itself when it has no parent); null when invalid.
WindowHandle rootWindow(WindowHandle window);
// Child windows in creation order (the tab order).
std::vector<WindowHandle> childWindows(WindowHandle parent);
// Child windows in z order among themselves, the top first: painting and the hit tests
// take them in this order. A new child and a child given a new parent go on top.
std::vector<WindowHandle> childZOrder(WindowHandle parent);

constexpr int GWLP_WNDPROC = -4;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
// The window words; 0 for an invalid window or index. setWindowLong returns the previous
// value (GWLP_WNDPROC as setWindowProc, the styles as setWindowStyle/setWindowExStyle).
intptr_t getWindowLong(WindowHandle window, int index);
intptr_t setWindowLong(WindowHandle window, int index, intptr_t value);
// Calls a procedure taken from GWLP_WNDPROC; 0 for a null procedure.
intptr_t callWindowProc(WindowProc proc, WindowHandle window, uint32_t message,
                        uintptr_t wParam, intptr_t lParam);

// Enables or disables a window (WS_DISABLED) and sends WM_ENABLE when that changed;
// disabling the window that holds the focus, or one of its ancestors, takes the focus
// away. Returns whether the window was disabled before. A disabled window and its
// children get no injected input and cannot take the focus.
bool enableWindow(WindowHandle window, bool enable);
bool isWindowEnabled(WindowHandle window);

// Gives the keyboard focus to a window (null: to none): WM_KILLFOCUS to the window that
// loses it, WM_SETFOCUS to the one that gets it; the window's top-level ancestor is
// activated first. Returns the previous focus; null and nothing changed for an invalid,
// disabled or message-only window.
WindowHandle setFocus(WindowHandle window);

// ---- Timers ----------------------------------------------------------------------------

// Starts (or restarts) the timer `id` of a window: WM_TIMER (wParam = id, lParam 0)
// comes when the owner thread reads its queue, nothing else is waiting and `ms` passed
// on the platform clock since the timer started or last fired. At most one WM_TIMER of
// a timer is pending. Returns id, 0 for an invalid window.
uintptr_t setTimer(WindowHandle window, uintptr_t id, uint32_t ms);
bool killTimer(WindowHandle window, uintptr_t id);

// ---- Registered messages -----------------------------------------------------------------

// The same number in 0xC000..0xFFFF for the same name for the life of the process; 0 for
// an empty name or when the range is used up. Clipboard formats take their numbers here.
uint32_t registerWindowMessage(std::u16string_view name);

// ---- Deferred positions ------------------------------------------------------------------

struct DeferBatch;
using DeferHandle = DeferBatch*;
// lParam of WM_WINDOWPOSCHANGED.
struct WindowPos {
  WindowHandle window = nullptr;
  WindowHandle insertAfter = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  uint32_t flags = 0;
};
// A batch of moves applied together by endDeferWindowPos: every window is placed first,
// then each gets WM_WINDOWPOSCHANGED with its WindowPos, then WM_SIZE / WM_MOVE when its
// client size or place changed. deferWindowPos returns the batch, or null (the batch
// freed, as Windows does) for an invalid window. Only windows of the calling thread.
DeferHandle beginDeferWindowPos(int count);
DeferHandle deferWindowPos(DeferHandle batch, WindowHandle window, WindowHandle insertAfter,
                           int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool endDeferWindowPos(DeferHandle batch);

// ---- Painting (regions) ------------------------------------------------------------------

// Adds a client rectangle (null: the whole client area) to the window's update region
// (kept as its bounding rectangle); erase asks for WM_ERASEBKGND at the next beginPaint.
bool invalidateRect(WindowHandle window, const Rect* rect, bool erase);
// The update rectangle in client coordinates; false when nothing waits for painting.
bool getUpdateRect(WindowHandle window, Rect& out);
constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_NOERASE = 0x0020;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;
constexpr uint32_t RDW_FRAME = 0x0400;
// RDW_INVALIDATE (with RDW_ERASE unless RDW_NOERASE) invalidates the rectangle (null:
// the whole window), RDW_ALLCHILDREN the descendants too; RDW_UPDATENOW then sends
// WM_PAINT at once to each of them that waits for painting, the parent before its
// children. RDW_FRAME has nothing to do here (no frame is drawn).
bool redrawWindow(WindowHandle window, const Rect* rect, uint32_t flags);
// Tests: how many redrawWindow calls the window had and the flags of the last (a call
// without RDW_INVALIDATE changes nothing else that could be seen).
uint32_t redrawCount(WindowHandle window, uint32_t* lastFlags = nullptr);
// Sends WM_PAINT at once when the window waits for painting.
bool updateWindow(WindowHandle window);

// ---- Placement, sizing drag, scroll bars, mouse leave, layered windows --------------------

constexpr int SW_SHOWMAXIMIZED = 3;
struct WindowPlacement {
  uint32_t flags = 0;
  int showCmd = SW_SHOWNORMAL;
  Point minPosition{-1, -1};
  Point maxPosition{-1, -1};
  Rect normalPosition;  // the restored rectangle
};
bool getWindowPlacement(WindowHandle window, WindowPlacement& out);
// Sets the restored rectangle (the window moves there when it is neither minimised nor
// maximised), then applies showCmd.
bool setWindowPlacement(WindowHandle window, const WindowPlacement& placement);

// Edges of WM_SIZING's wParam.
constexpr int WMSZ_LEFT = 1;
constexpr int WMSZ_BOTTOMRIGHT = 8;
// A sizing drag on an edge (WMSZ_LEFT..WMSZ_BOTTOMRIGHT): sends WM_SIZING with the
// proposed window rectangle, then places the window at the rectangle the procedure left
// there. False for an invalid window or edge.
bool injectSizing(WindowHandle window, int edge, Rect proposed);

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr uint32_t SIF_RANGE = 0x01;
constexpr uint32_t SIF_PAGE = 0x02;
constexpr uint32_t SIF_POS = 0x04;
constexpr uint32_t SIF_TRACKPOS = 0x10;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;
struct ScrollInfo {
  uint32_t mask = 0;  // SIF_*
  int32_t min = 0;
  int32_t max = 0;
  uint32_t page = 0;
  int32_t pos = 0;
  int32_t trackPos = 0;
};
// Sets the parts of a bar the mask names; the page is clamped to the range and the
// position to min .. max - max(page, 1) + 1. Returns the position; 0 for an invalid window.
int32_t setScrollInfo(WindowHandle window, int bar, const ScrollInfo& info);
// Fills the parts the mask of `info` names.
bool getScrollInfo(WindowHandle window, int bar, ScrollInfo& info);
// The user works a scroll bar: WM_HSCROLL / WM_VSCROLL with LOWORD(wParam) = code and
// HIWORD(wParam) = position (the tracking position for SB_THUMBTRACK and
// SB_THUMBPOSITION), lParam 0, posted to the window.
bool injectScroll(WindowHandle window, int bar, int code, int32_t position);

constexpr uint32_t TME_LEAVE = 0x00000002;
constexpr uint32_t TME_CANCEL = 0x80000000;
// TME_LEAVE: WM_MOUSELEAVE is posted once, when the cursor next leaves the window (at
// once when it is not over it); TME_CANCEL with TME_LEAVE stops the tracking.
bool trackMouseEvent(WindowHandle window, uint32_t flags);

constexpr uint32_t LWA_COLORKEY = 0x1;
constexpr uint32_t LWA_ALPHA = 0x2;
constexpr uint32_t ULW_ALPHA = 0x2;
struct LayeredAttributes {
  uint32_t colorKey = 0;
  uint8_t alpha = 255;
  uint32_t flags = 0;
  uint32_t updates = 0;  // updateLayeredWindow calls so far
};
// Recorded only: there is no screen to compose. Both fail without WS_EX_LAYERED.
bool setLayeredWindowAttributes(WindowHandle window, uint32_t colorKey, uint8_t alpha,
                                uint32_t flags);
// Moves and sizes the window when a position or size is given, and records the alpha.
bool updateLayeredWindow(WindowHandle window, const Point* position, const Point* size,
                         uint8_t alpha, uint32_t flags);
bool layeredAttributes(WindowHandle window, LayeredAttributes& out);

// ---- Keyboard navigation in dialogs ------------------------------------------------------

constexpr intptr_t DLGC_WANTARROWS = 0x0001;
constexpr intptr_t DLGC_WANTTAB = 0x0002;
constexpr intptr_t DLGC_WANTALLKEYS = 0x0004;
constexpr intptr_t DLGC_WANTCHARS = 0x0080;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr uint16_t BN_CLICKED = 0;
constexpr uint32_t DM_GETDEFID = WM_USER + 0;
constexpr uint16_t DC_HASDEFID = 0x534B;
// The dialog keys, for messages of the dialog or its descendants (anything else is left
// to the caller: false):
// - WM_KEYDOWN and WM_CHAR of Tab, Enter, Escape and (key down only) the arrows first ask
//   the message's window with WM_GETDLGCODE (wParam = key, lParam = the Message*); a
//   window that wants the key (DLGC_WANTALLKEYS, DLGC_WANTTAB for Tab, DLGC_WANTARROWS
//   for the arrows) keeps it: false.
// - Tab / Shift+Tab, Down / Right and Up / Left move the focus to the next or previous
//   visible, enabled WS_TABSTOP descendant in creation order, wrapping around.
// - Escape sends WM_COMMAND (IDCANCEL, BN_CLICKED) to the dialog with lParam = its
//   descendant of id IDCANCEL, or null.
// - Enter sends WM_COMMAND (default id, BN_CLICKED) with that descendant or null; the
//   default id is the dialog's answer to DM_GETDEFID when its high word is DC_HASDEFID,
//   else IDOK.
// - WM_CHAR of Tab, Enter and Escape is eaten.
// Returns true when the message was consumed.
bool isDialogMessage(WindowHandle dialog, const Message& msg);

// ---- System metrics and colours ----------------------------------------------------------

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXMINSPACING = 47;
constexpr int SM_CXFOCUSBORDER = 83;
constexpr int SM_CYFOCUSBORDER = 84;
// Fixed values (the screen from the display's primary monitor); 0 for other indices.
int systemMetric(int index);

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int kSysColorCount = 31;
// A COLORREF (0x00BBGGRR): the classic defaults until changed; 0 for other indices.
uint32_t sysColor(int index);
// Changes one colour and sends WM_SYSCOLORCHANGE to every top-level window (tests);
// resetSysColors brings back the defaults without a message.
void setSysColor(int index, uint32_t color);
void resetSysColors();

// The calling thread's next getMessage fails with -1, as a failing GetMessage does
// (tests of loops that must survive it).
void injectGetMessageFailure();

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

// SIGINT, SIGTERM and SIGHUP post WM_CLOSE to the window (null stops forwarding; the signals
// then keep their default action). A watcher thread does the posting, so the handler
// itself only wakes it. onSignal, when given, runs on that thread first: what must stop
// at once rather than when the window's thread comes to the message.
// From the first call on, once the program ends through exit() the signals end it by
// their default action.
void closeWindowOnSignals(WindowHandle window, void (*onSignal)() = nullptr);
// The last of those signals taken (0: none was). After a fault no main loop carries out
// a close any more: the fault road reads it, and a close asked for before the fault or
// while it is handled ends the crashed game there rather than waiting with its box.
int closeSignalTaken();

}  // namespace plat
