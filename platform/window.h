// Windows and their message queues.
//
// A window belongs to the thread that created it. Each such thread has one message
// queue: any thread may post to a window (the message lands in its owner's queue) or
// to a thread; only the owner reads its queue (peek, get, wait). Messages carry
// message, wParam and lParam with the widths and meanings Windows gives them.
//
// There is no screen: a window is a rectangle in virtual-screen coordinates with a
// client area inside it (the whole window for now; frames arrive with window styles).
//
// A handle stays unique for the life of the process, so a handle kept after its window
// was destroyed is simply invalid and never names a newer window.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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

struct WindowCreateParams {
  std::u16string className;  // recorded for the window; classes come with window styles
  std::u16string title;
  Rect rect;                 // window rectangle in virtual-screen coordinates
  WindowProc proc = nullptr; // null: defaultWindowProc
  void* userData = nullptr;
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

// Client rectangle: (0, 0, client width, client height).
bool getClientRect(WindowHandle window, Rect& out);
// Window rectangle in virtual-screen coordinates.
bool getWindowRect(WindowHandle window, Rect& out);
// Moves and sizes the window; the client area follows.
bool moveWindow(WindowHandle window, const Rect& windowRect);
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
// window; everything else answers 0.
intptr_t defaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);
// Calls the procedure of the message's window (on the calling thread); 0 for a thread
// message or an invalid window.
intptr_t dispatchMessage(const Message& msg);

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

}  // namespace plat
