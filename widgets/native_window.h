// The native window layer of the toolkit: Win32::Window32 wraps one window of the
// platform's window system and turns its messages into one virtual handler per message
// kind. Every window of the toolkit shares the class "ww.Window" and one window
// procedure; the wrapper is linked to its window through the window's user data from
// WM_NCCREATE until WM_DESTROY. The layer also keeps per-window timers, batches of
// deferred moves, the hidden default window and a few thin wrappers.
//
// Main thread only: the thread that created the windows runs every handler.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/window.h"
#include "refl/SharedPtr.h"
#include "widgets/geometry.h"

namespace ww {
class Widget;
}

namespace Win32 {

using HWND = plat::WindowHandle;
using LRESULT = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HDC = uintptr_t;
using HFONT = uintptr_t;
using MSG = plat::Message;
using WINDOWPOS = plat::WindowPos;

// Owner-drawn items: the records of the platform's controls.
using MEASUREITEMSTRUCT = plat::MeasureItem;
using DRAWITEMSTRUCT = plat::DrawItem;

class Window32;

// A callback of a window timer. Registered with at most one window at a time; `window`
// names it while it is.
class TimerCallback : public refl::RefCounter {
 public:
  virtual ~TimerCallback() = default;
  virtual void onTimer() = 0;

  Window32* window = nullptr;
};

// A batch of deferred moves of a window's children. The moves happen together when the
// last shared pointer to the batch lets go; the batch then forgets it was the window's.
class DeferredPositions : public refl::RefCounter {
 public:
  DeferredPositions(Window32* window, int count);
  ~DeferredPositions();

  plat::DeferHandle handle = nullptr;
  Window32* window = nullptr;  // null once the window's wrapper is gone
};

class Window32 : public refl::RefCounter {
 public:
  explicit Window32(HWND handle = nullptr);
  virtual ~Window32();
  Window32(const Window32&) = delete;
  Window32& operator=(const Window32&) = delete;

  virtual const char16_t* className() const;
  virtual bool registerClass(const char16_t* name);
  virtual LRESULT onMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT defaultProc(uint32_t message, WPARAM wParam, LPARAM lParam);
  virtual void onMeasureItem(uint32_t id, MEASUREITEMSTRUCT* item);
  virtual void onDrawItem(uint32_t id, DRAWITEMSTRUCT* item);
  virtual LRESULT onDestroy();
  virtual LRESULT onChar(uint32_t code, uint16_t count, uint16_t flags);
  virtual LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags);
  virtual LRESULT onKeyUp(uint32_t key, uint16_t count, uint16_t flags);
  virtual LRESULT onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags);
  virtual LRESULT onSysKeyUp(uint32_t key, uint16_t count, uint16_t flags);
  virtual LRESULT onEraseBackground(HDC dc);
  virtual void onShowWindow(bool show, int status);
  virtual LRESULT onSize(uint32_t type, uint16_t width, uint16_t height);
  virtual LRESULT onWindowPosChanged(WINDOWPOS* position);
  virtual LRESULT onCommand(uint16_t code, uint16_t id, HWND control);
  virtual LRESULT onKillFocus(HWND gaining);
  virtual LRESULT onSetFocus(HWND losing);
  virtual LRESULT onSetCursor(HWND window, uint16_t hitTest, uint16_t mouseMessage);
  virtual void onMouseMove(uint32_t keys, int x, int y);
  virtual void onMouseWheel(int delta);
  virtual void onLeftButtonDoubleClick(int x, int y);
  virtual void onLeftButtonDown(uint32_t keys, int x, int y);
  virtual void onLeftButtonUp(uint32_t keys, int x, int y);
  virtual void onMiddleButtonDown(uint32_t keys, int x, int y);
  virtual void onMiddleButtonUp(uint32_t keys, int x, int y);
  virtual void onRightButtonDown(uint32_t keys, int x, int y);
  virtual void onRightButtonUp(uint32_t keys, int x, int y);
  virtual void onPaint();
  virtual void onTimer(uintptr_t id);
  virtual LRESULT onGetDialogCode(uint32_t key, MSG* message);

  // Creates the native window of class className() (registered on first use) with this
  // wrapper as the creation parameter; the wrapper then owns the window.
  bool create(const char16_t* title, uint32_t style, const ww::Rect& rect, HWND parent,
              uint32_t exStyle = 0);
  bool destroyWindow();

  HWND handle() const { return handle_; }
  HWND setHandle(HWND handle);
  ww::Rect windowRect() const;
  void move(const ww::Rect& rect, bool repaint);
  // The wrapper of the parent window (its user data); null without a parent.
  Window32* parentWrapper() const;
  intptr_t userData() const;
  void setUserData(intptr_t value);
  intptr_t windowLong(int index) const;
  void setWindowLong(int index, intptr_t value);
  uint32_t style() const;
  // The new style, the frame recomputed, and the window redrawn at once when visible.
  void setStyle(uint32_t style);
  void setText(const char16_t* text);
  void setParentWidget(ww::Widget* widget);
  void enable(bool enabled);
  void showWindow(int command);
  void update();
  bool isVisible() const;
  ww::Rect clientToScreen(const ww::Rect& rect) const;
  ww::Rect screenToClient(const ww::Rect& rect) const;

  // Native timer 100 + i for the callback at index i of the timer table.
  void setTimer(TimerCallback* callback, uint32_t ms);
  void killTimer(TimerCallback* callback);

  // The open batch, made for `count` windows on first use.
  refl::SharedPtr<DeferredPositions> deferredPositions(int count);
  void deferMove(const refl::SharedPtr<DeferredPositions>& batch, HWND child, const ww::Rect& rect);

  // The procedure of every window of the toolkit's classes.
  static LRESULT windowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

  static constexpr uintptr_t kFirstTimerId = 100;

 protected:
  std::vector<refl::SharedPtr<TimerCallback>> timers_;
  DeferredPositions* deferBatch_ = nullptr;
  bool ownsWindow_ = false;
  bool creating_ = false;
  HWND handle_ = nullptr;

  friend class DeferredPositions;
};

// Decides whether a message read by a loop is consumed before it is dispatched.
class MessageFilter : public refl::RefCounter {
 public:
  virtual ~MessageFilter() = default;
  virtual bool filter(MSG* message) = 0;
};

// Process-wide operations.
void setModuleInstance(uintptr_t instance);
uintptr_t moduleInstance();
bool isKeyDown(uint32_t vk);
bool isClassRegistered(const char16_t* name);
// Text size in pixels through the drawing layer's measurer (an unknown font measures
// as the message font).
ww::Vect2 textExtent(HWND window, HFONT font, std::u16string_view text);
// The GDI fonts of the native controls: the message font and its bold form.
HFONT defaultFont();
HFONT defaultBoldFont();
// GetMessage until WM_QUIT, each message through the accelerator table (none is ever
// taken here), then dispatched; returns the quit code.
int pumpMessages(uintptr_t acceleratorTable);

}  // namespace Win32

namespace ww {

// Gives a top-level window's descendants keyboard navigation: messages of the window's
// children go to plat::isDialogMessage; the window's own messages and messages without
// a window are never consumed.
class WindowMessageFilter : public Win32::MessageFilter {
 public:
  explicit WindowMessageFilter(Win32::HWND window) : window(window) {}
  bool filter(Win32::MSG* message) override;

  Win32::HWND window = nullptr;
};

// The hidden "Default Dummy Window": a message-only window, built on first use, that
// holds widgets which have no window yet. Lives until the process ends.
Win32::Window32* defaultWindow();
Win32::HWND defaultWindowHandle();

}  // namespace ww
