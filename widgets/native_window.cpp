/*
 * Moves messages between the platform's window system and virtual handlers. create passes the
 * wrapper as the creation parameter, windowProc stores it in the window's user data, and from then
 * on onMessage unpacks each message and calls a handler, whose base version packs the values again
 * for defaultProc. WM_DESTROY cuts that link before onDestroy empties the timer table. Timer
 * callbacks and the open batch of moves point back to the wrapper, so those pointers are cleared
 * when it goes. The remaining functions cover fonts, the message loop, dialog keys and a shared
 * hidden window made on demand.
 */
#include "widgets/native_window.h"

#include <algorithm>

#include "platform/gdi.h"
#include "platform/tooltip.h"
#include "widgets/widget.h"

namespace Win32 {
namespace {

// Zero means not set: create then fills in kProgramModule, but leaves a value given earlier
// through setModuleInstance alone.
uintptr_t g_moduleInstance = 0;

// The module instance a running program has; class registration is process-wide here,
// so any non-zero value serves.
constexpr uintptr_t kProgramModule = 0x00400000;

constexpr uint16_t IDC_ARROW = 32512;

plat::Rect toPlat(const ww::Rect& r) { return {r.minX, r.minY, r.maxX, r.maxY}; }
ww::Rect fromPlat(const plat::Rect& r) { return ww::Rect(r.left, r.top, r.right, r.bottom); }

}  // namespace

// ---- Timers and deferred positions ------------------------------------------------------

DeferredPositions::DeferredPositions(Window32* owner, int count)
    : handle(plat::beginDeferWindowPos(count)), window(owner) {}

DeferredPositions::~DeferredPositions() {
  plat::endDeferWindowPos(handle);
  // The window keeps only a raw pointer to its open batch. Left in place, it would make
  // deferredPositions hand out a freed object.
  if (window && window->deferBatch_ == this) window->deferBatch_ = nullptr;
}

// ---- Window32 ---------------------------------------------------------------------------

Window32::Window32(HWND handle) : handle_(handle) {}

// Virtual calls made from here reach Window32's own versions, since the derived part is already
// gone. The WM_DESTROY caused below therefore runs the base onDestroy; a derived class that needs
// its own handler to run must destroy the window earlier.
Window32::~Window32() {
  // The handle may be stale if the window went away by itself, for example with its parent. A
  // window that was only lent to the wrapper, with ownsWindow_ still false, is left alone.
  if (handle_ && plat::isWindow(handle_) && ownsWindow_) {
    plat::showWindow(handle_, plat::SW_HIDE);
    // WM_DESTROY is handled inside this call, so handle_ must still be set: onMessage clears the
    // user data through it and onDestroy kills the native timers.
    plat::destroyWindow(handle_);
    // Nothing still queued for the window may reach a freed wrapper.
    MSG m;
    while (plat::peekMessage(m, handle_, 0, 0, plat::PM_REMOVE)) {
    }
    handle_ = nullptr;
  }
  // A batch still held elsewhere ends on its own, without this wrapper.
  if (deferBatch_) deferBatch_->window = nullptr;
  // Entries are left here only if onDestroy did not empty the table, as with a window that is not
  // owned. Callbacks can outlive the wrapper through other references, and setTimer would follow a
  // stale window pointer to kill the old timer.
  for (auto& t : timers_)
    if (t) t->window = nullptr;
}

const char16_t* Window32::className() const { return u"ww.Window"; }

bool Window32::registerClass(const char16_t* name) {
  plat::WindowClass cls;
  cls.name = name;
  // Without this style the system sends no WM_LBUTTONDBLCLK, and onLeftButtonDoubleClick would not
  // be called.
  cls.style = plat::CS_DBLCLKS;
  cls.proc = &Window32::windowProc;
  cls.cursor = IDC_ARROW;
  // A system colour is given as its index plus one, so that index 0 is not taken for "no brush".
  cls.background = plat::COLOR_BTNFACE + 1;
  return plat::registerClass(cls);
}

// Messages that arrive before WM_NCCREATE or after WM_DESTROY find no wrapper and go straight to
// the platform's default procedure, so an override of onMessage does not see them.
LRESULT Window32::windowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == plat::WM_NCCREATE) {
    // lParam points to the creation record, whose createParams is the wrapper passed by create.
    // Storing it first lets the lookup below succeed for this same message.
    const auto* cs = reinterpret_cast<const plat::CreateStruct*>(lParam);
    plat::setWindowLong(window, plat::GWLP_USERDATA, reinterpret_cast<intptr_t>(cs->createParams));
  }
  auto* wrapper = reinterpret_cast<Window32*>(plat::getWindowLong(window, plat::GWLP_USERDATA));
  // createWindow has not returned yet, so create has not set handle_. Handlers that run during
  // creation already need it for defaultProc.
  if (message == plat::WM_NCCREATE && wrapper) wrapper->handle_ = window;
  if (wrapper) return wrapper->onMessage(message, wParam, lParam);
  return plat::defaultWindowProc(window, message, wParam, lParam);
}

// Handlers that return a result decide the reply themselves. For the void ones the reply is fixed
// here: 1 for the owner-drawn item messages, 0 for the others.
LRESULT Window32::onMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Mouse coordinates can be negative, for instance while the mouse is captured and left of the
  // window. A low word of 0xFFFB must be read as -5, not as 65531.
  const auto x = static_cast<int>(plat::signedLoWord(lParam));
  const auto y = static_cast<int>(plat::signedHiWord(lParam));
  const auto keys = static_cast<uint32_t>(wParam);
  // For key messages these are the repeat count and the scan code with its state bits.
  // WM_SETCURSOR uses the same two words as hit-test code and mouse message.
  const uint16_t count = plat::loWord(static_cast<uintptr_t>(lParam));
  const uint16_t flags = plat::hiWord(static_cast<uintptr_t>(lParam));
  switch (message) {
    case plat::WM_CREATE:
      return 1;
    case plat::WM_DESTROY:
      setUserData(0);  // nothing after this reaches the wrapper
      return onDestroy();
    case plat::WM_SIZE:
      return onSize(static_cast<uint32_t>(wParam), plat::loWord(static_cast<uintptr_t>(lParam)),
                    plat::hiWord(static_cast<uintptr_t>(lParam)));
    case plat::WM_SETFOCUS:
      return onSetFocus(reinterpret_cast<HWND>(wParam));
    case plat::WM_KILLFOCUS:
      return onKillFocus(reinterpret_cast<HWND>(wParam));
    case plat::WM_ERASEBKGND:
      return onEraseBackground(static_cast<HDC>(wParam));
    case plat::WM_SETCURSOR:
      return onSetCursor(reinterpret_cast<HWND>(wParam), count, flags);
    case plat::WM_DRAWITEM:
      onDrawItem(static_cast<uint32_t>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
      return 1;
    case plat::WM_MEASUREITEM:
      onMeasureItem(static_cast<uint32_t>(wParam), reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      return 1;
    case plat::WM_WINDOWPOSCHANGED:
      return onWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam));
    case plat::WM_GETDLGCODE:
      return onGetDialogCode(static_cast<uint32_t>(wParam), reinterpret_cast<MSG*>(lParam));
    case plat::WM_KEYDOWN:
      return onKeyDown(static_cast<uint32_t>(wParam), count, flags);
    case plat::WM_KEYUP:
      return onKeyUp(static_cast<uint32_t>(wParam), count, flags);
    case plat::WM_CHAR:
      return onChar(static_cast<uint32_t>(wParam), count, flags);
    case plat::WM_SYSKEYDOWN:
      return onSysKeyDown(static_cast<uint32_t>(wParam), count, flags);
    case plat::WM_SYSKEYUP:
      return onSysKeyUp(static_cast<uint32_t>(wParam), count, flags);
    case plat::WM_PAINT:
      onPaint();
      return 0;
    case plat::WM_SHOWWINDOW:
      onShowWindow(wParam != 0, static_cast<int>(lParam));
      return 0;
    case plat::WM_TIMER:
      onTimer(wParam);
      return 0;
    case plat::WM_MOUSEMOVE:
      onMouseMove(keys, x, y);
      return 0;
    case plat::WM_MOUSEWHEEL:
      // The high word is a signed rotation: 0xFF88 becomes -120, a turn towards the user.
      onMouseWheel(static_cast<int16_t>(plat::hiWord(wParam)));
      return 0;
    case plat::WM_LBUTTONDBLCLK:
      onLeftButtonDoubleClick(x, y);
      return 0;
    case plat::WM_LBUTTONDOWN:
      onLeftButtonDown(keys, x, y);
      return 0;
    case plat::WM_LBUTTONUP:
      onLeftButtonUp(keys, x, y);
      return 0;
    case plat::WM_MBUTTONDOWN:
      onMiddleButtonDown(keys, x, y);
      return 0;
    case plat::WM_MBUTTONUP:
      onMiddleButtonUp(keys, x, y);
      return 0;
    case plat::WM_RBUTTONDOWN:
      onRightButtonDown(keys, x, y);
      return 0;
    case plat::WM_RBUTTONUP:
      onRightButtonUp(keys, x, y);
      return 0;
    case plat::WM_COMMAND: {
      const auto control = reinterpret_cast<HWND>(lParam);
      // Controls get their own notifications first; the control sees its own handle
      // and does not send the message on again.
      if (control && control != handle_) plat::sendMessage(control, message, wParam, lParam);
      // A menu command has no control handle, so it skips the send above. The reply is that of
      // onCommand; whatever the control answered is dropped.
      return onCommand(plat::hiWord(wParam), plat::loWord(wParam), control);
    }
    // WM_NCCREATE ends here too. The default procedure's non-zero reply lets creation go on, so an
    // override of onMessage must pass that message down.
    default:
      return defaultProc(message, wParam, lParam);
  }
}

// The base handlers all end in this virtual call, so a single override changes the default
// treatment for all of them.
LRESULT Window32::defaultProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return plat::defaultWindowProc(handle_, message, wParam, lParam);
}

void Window32::onMeasureItem(uint32_t id, MEASUREITEMSTRUCT* item) {
  defaultProc(plat::WM_MEASUREITEM, id, reinterpret_cast<LPARAM>(item));
}

void Window32::onDrawItem(uint32_t id, DRAWITEMSTRUCT* item) {
  defaultProc(plat::WM_DRAWITEM, id, reinterpret_cast<LPARAM>(item));
}

// killTimer shortens the table itself, so the loop looks at the back again each time instead of
// iterating. Each pass removes at least one entry, which makes it end. An override should call
// this version, or the callbacks stay registered.
LRESULT Window32::onDestroy() {
  while (!timers_.empty()) {
    if (timers_.back())
      killTimer(timers_.back());
    else
      timers_.pop_back();
  }
  return defaultProc(plat::WM_DESTROY, 0, 0);
}

namespace {
// Rebuilds the value that onMessage split: count 1 and flags 0xC01E give 0xC01E0001. The step
// through int32_t turns the top bit into the sign, so a 64-bit LPARAM is sign-extended.
LPARAM keyLParam(uint16_t count, uint16_t flags) {
  return static_cast<LPARAM>(static_cast<int32_t>(uint32_t{flags} << 16 | count));
}
}  // namespace

LRESULT Window32::onChar(uint32_t code, uint16_t count, uint16_t flags) {
  return defaultProc(plat::WM_CHAR, code, keyLParam(count, flags));
}
LRESULT Window32::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  return defaultProc(plat::WM_KEYDOWN, key, keyLParam(count, flags));
}
LRESULT Window32::onKeyUp(uint32_t key, uint16_t count, uint16_t flags) {
  return defaultProc(plat::WM_KEYUP, key, keyLParam(count, flags));
}
LRESULT Window32::onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  return defaultProc(plat::WM_SYSKEYDOWN, key, keyLParam(count, flags));
}
LRESULT Window32::onSysKeyUp(uint32_t key, uint16_t count, uint16_t flags) {
  return defaultProc(plat::WM_SYSKEYUP, key, keyLParam(count, flags));
}
LRESULT Window32::onEraseBackground(HDC dc) { return defaultProc(plat::WM_ERASEBKGND, dc, 0); }
void Window32::onShowWindow(bool show, int status) {
  defaultProc(plat::WM_SHOWWINDOW, show ? 1 : 0, status);
}
LRESULT Window32::onSize(uint32_t type, uint16_t width, uint16_t height) {
  return defaultProc(plat::WM_SIZE, type, plat::makeLParam(width, height));
}
LRESULT Window32::onWindowPosChanged(WINDOWPOS* position) {
  return defaultProc(plat::WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(position));
}
// The id goes into the low word and the code into the high word, the reverse of the parameter
// order: code 1 and id 5 give 0x00010005.
LRESULT Window32::onCommand(uint16_t code, uint16_t id, HWND control) {
  return defaultProc(plat::WM_COMMAND, static_cast<WPARAM>(plat::makeLParam(id, code)),
                     reinterpret_cast<LPARAM>(control));
}
LRESULT Window32::onKillFocus(HWND gaining) {
  return defaultProc(plat::WM_KILLFOCUS, reinterpret_cast<WPARAM>(gaining), 0);
}
LRESULT Window32::onSetFocus(HWND losing) {
  return defaultProc(plat::WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
}
LRESULT Window32::onSetCursor(HWND window, uint16_t hitTest, uint16_t mouseMessage) {
  return defaultProc(plat::WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                     plat::makeLParam(hitTest, mouseMessage));
}
void Window32::onMouseMove(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_MOUSEMOVE, keys, plat::makeLParam(x, y));
}
void Window32::onMouseWheel(int delta) {
  // The cast to 16 bits comes before the shift so that a negative delta does not fill the bits
  // above the high word: -120 becomes 0xFF88, then 0xFF880000.
  defaultProc(plat::WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16, 0);
}
void Window32::onLeftButtonDoubleClick(int x, int y) {
  defaultProc(plat::WM_LBUTTONDBLCLK, 0, plat::makeLParam(x, y));
}
void Window32::onLeftButtonDown(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_LBUTTONDOWN, keys, plat::makeLParam(x, y));
}
void Window32::onLeftButtonUp(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_LBUTTONUP, keys, plat::makeLParam(x, y));
}
void Window32::onMiddleButtonDown(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_MBUTTONDOWN, keys, plat::makeLParam(x, y));
}
void Window32::onMiddleButtonUp(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_MBUTTONUP, keys, plat::makeLParam(x, y));
}
void Window32::onRightButtonDown(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_RBUTTONDOWN, keys, plat::makeLParam(x, y));
}
void Window32::onRightButtonUp(uint32_t keys, int x, int y) {
  defaultProc(plat::WM_RBUTTONUP, keys, plat::makeLParam(x, y));
}
// The default procedure marks the window as painted. An override that neither does this itself nor
// calls this version gets WM_PAINT again and again.
void Window32::onPaint() { defaultProc(plat::WM_PAINT, 0, 0); }

void Window32::onTimer(uintptr_t id) {
  // Native id 102 belongs to slot 2. An id below 100 wraps to a huge number and is rejected by the
  // test of id itself. The slot can also be empty, when a WM_TIMER was still queued as its timer
  // was killed.
  const uintptr_t index = id - kFirstTimerId;
  if (id >= kFirstTimerId && index < timers_.size() && timers_[index]) {
    refl::SharedPtr<TimerCallback> callback = timers_[index];  // may kill its own timer
    callback->onTimer();
  }
  defaultProc(plat::WM_TIMER, id, 0);
}

LRESULT Window32::onGetDialogCode(uint32_t key, MSG* message) {
  return defaultProc(plat::WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(message));
}

bool Window32::create(const char16_t* title, uint32_t style, const ww::Rect& rect, HWND parent,
                      uint32_t exStyle) {
  if (!g_moduleInstance) g_moduleInstance = kProgramModule;
  creating_ = true;
  // Both functions are virtual, so a derived class can bring its own window class. A class shared
  // by several wrappers is registered once.
  if (!isClassRegistered(className())) registerClass(className());
  plat::WindowCreateParams p;
  p.className = className();
  p.title = title ? title : u"";
  p.rect = toPlat(rect);
  p.style = style;
  p.exStyle = exStyle;
  p.parent = parent;
  p.createParam = this;
  HWND made = plat::createWindow(p);
  // WM_NCCREATE has normally stored this value already; after a failed creation the assignment
  // resets handle_ to null.
  handle_ = made;
  ownsWindow_ = true;
  creating_ = false;
  return made != nullptr;
}

bool Window32::destroyWindow() {
  const bool done = plat::destroyWindow(handle_);
  // Cleared only after the call, because handling WM_DESTROY still uses it. The null also makes
  // the destructor skip its own destroy step.
  handle_ = nullptr;
  return done;
}

// Returns the previous handle and changes nothing else. No user data is written, so messages of
// the new window are not routed here, and ownsWindow_ keeps its value, which decides whether the
// destructor destroys the new window.
HWND Window32::setHandle(HWND handle) { return std::exchange(handle_, handle); }

ww::Rect Window32::windowRect() const {
  plat::Rect r;
  plat::getWindowRect(handle_, r);
  return fromPlat(r);
}

void Window32::move(const ww::Rect& rect, bool repaint) {
  if (!plat::isWindow(handle_)) return;
  // SWP_NOZORDER makes the null insert-after handle meaningless, so a move changes neither
  // stacking nor activation.
  plat::setWindowPos(handle_, nullptr, rect.minX, rect.minY, rect.width(), rect.height(),
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE | (repaint ? 0 : plat::SWP_NOREDRAW));
}

// The parent's user data is taken to be a Window32, as it is for windows made by create. A parent
// that has already handled WM_DESTROY yields null.
Window32* Window32::parentWrapper() const {
  HWND parent = plat::getParent(handle_);
  if (!parent) return nullptr;
  return reinterpret_cast<Window32*>(plat::getWindowLong(parent, plat::GWLP_USERDATA));
}

intptr_t Window32::userData() const { return plat::getWindowLong(handle_, plat::GWLP_USERDATA); }
void Window32::setUserData(intptr_t value) { plat::setWindowLong(handle_, plat::GWLP_USERDATA, value); }
intptr_t Window32::windowLong(int index) const { return plat::getWindowLong(handle_, index); }
void Window32::setWindowLong(int index, intptr_t value) { plat::setWindowLong(handle_, index, value); }
uint32_t Window32::style() const {
  return static_cast<uint32_t>(plat::getWindowLong(handle_, plat::GWL_STYLE));
}

void Window32::setStyle(uint32_t style) {
  plat::setWindowLong(handle_, plat::GWL_STYLE, static_cast<intptr_t>(style));
  // A changed frame style shows only once SWP_FRAMECHANGED makes the window recompute its frame.
  // The zero position and size are ignored because of the other flags.
  plat::setWindowPos(handle_, nullptr, 0, 0, 0, 0,
                     plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_FRAMECHANGED);
  if (plat::isWindowVisible(handle_)) {
    plat::redrawWindow(handle_, nullptr,
                       plat::RDW_INVALIDATE | plat::RDW_ERASE | plat::RDW_ALLCHILDREN |
                           plat::RDW_UPDATENOW | plat::RDW_FRAME);
  }
}

void Window32::setText(const char16_t* text) { plat::setWindowText(handle_, text ? text : u""); }

void Window32::setParentWidget(ww::Widget* widget) {
  // A null widget and a widget without a window both lead to a null parent.
  Window32* window = widget ? widget->_window() : nullptr;
  plat::setParent(handle_, window ? window->handle() : nullptr);
}

void Window32::enable(bool enabled) { plat::enableWindow(handle_, enabled); }
void Window32::showWindow(int command) { plat::showWindow(handle_, command); }
void Window32::update() { plat::updateWindow(handle_); }
bool Window32::isVisible() const { return plat::isWindowVisible(handle_); }

ww::Rect Window32::clientToScreen(const ww::Rect& rect) const {
  plat::Point a{rect.minX, rect.minY};
  plat::Point b{rect.maxX, rect.maxY};
  plat::clientToScreen(handle_, a);
  plat::clientToScreen(handle_, b);
  return ww::Rect(a.x, a.y, b.x, b.y);
}

ww::Rect Window32::screenToClient(const ww::Rect& rect) const {
  plat::Point a{rect.minX, rect.minY};
  plat::Point b{rect.maxX, rect.maxY};
  plat::screenToClient(handle_, a);
  plat::screenToClient(handle_, b);
  return ww::Rect(a.x, a.y, b.x, b.y);
}

void Window32::setTimer(TimerCallback* callback, uint32_t ms) {
  // Killing the old registration may drop the last reference to the callback, so this one keeps it
  // alive until it is stored again.
  refl::SharedPtr<TimerCallback> hold(callback);
  // Must come before the search below: killTimer can shorten this same table, which would
  // invalidate the iterator, and the slot it frees can be used again.
  if (callback->window) callback->window->killTimer(callback);
  // Gaps are filled first: in a table of A, empty, C the new callback takes slot 1 and native id
  // 101.
  auto free = std::find(timers_.begin(), timers_.end(), nullptr);
  size_t index;
  if (free != timers_.end()) {
    index = static_cast<size_t>(free - timers_.begin());
    *free = callback;
  } else {
    index = timers_.size();
    timers_.push_back(callback);
  }
  callback->window = this;
  plat::setTimer(handle_, kFirstTimerId + index, ms);
}

// Slots never shift, because a slot's index fixes its native id. Killing B in A, B, C leaves A,
// empty, C, and C keeps id 102; killing C then trims the table to A alone. A callback that is not
// in this table is ignored.
void Window32::killTimer(TimerCallback* callback) {
  auto it = std::find(timers_.begin(), timers_.end(), callback);
  if (it == timers_.end()) return;
  refl::SharedPtr<TimerCallback> hold(callback);  // the table may hold the last reference
  plat::killTimer(handle_, kFirstTimerId + static_cast<uintptr_t>(it - timers_.begin()));
  callback->window = nullptr;
  *it = nullptr;
  while (!timers_.empty() && !timers_.back()) timers_.pop_back();
}

// The caller's shared pointer is what keeps the batch open. While one is open, later calls join it
// and their count is ignored.
refl::SharedPtr<DeferredPositions> Window32::deferredPositions(int count) {
  if (!deferBatch_) deferBatch_ = new DeferredPositions(this, count);
  return refl::SharedPtr<DeferredPositions>(deferBatch_);
}

void Window32::deferMove(const refl::SharedPtr<DeferredPositions>& batch, HWND child,
                         const ww::Rect& rect) {
  if (!batch) return;
  // The platform may return a different handle as the batch grows, so the old one must be replaced
  // after each call.
  batch->handle = plat::deferWindowPos(batch->handle, child, nullptr, rect.minX, rect.minY,
                                       rect.width(), rect.height(), plat::SWP_NOZORDER);
}

// ---- Process-wide operations ------------------------------------------------------------

void setModuleInstance(uintptr_t instance) { g_moduleInstance = instance; }
uintptr_t moduleInstance() { return g_moduleInstance; }

// The top bit of the state means the key is down now, which makes the signed value negative.
bool isKeyDown(uint32_t vk) { return plat::getAsyncKeyState(vk) < 0; }

bool isClassRegistered(const char16_t* name) { return plat::isClassRegistered(name); }

ww::Vect2 textExtent(HWND, HFONT font, std::u16string_view text) {
  plat::LogFont description;
  if (!plat::fontInfo(font, &description)) description = plat::nonClientMetrics().messageFont;
  const plat::Point size = plat::textMeasurer().extent(description, text);
  return ww::Vect2(size.x, size.y);
}

// The message font of the non-client metrics, and the same at weight 700; made on first
// use and kept for the process.
HFONT defaultFont() {
  static const HFONT font = plat::createFontIndirect(plat::nonClientMetrics().messageFont);
  return font;
}

// The font is built on the first call only, so a later change of the system metrics does not reach
// it.
HFONT defaultBoldFont() {
  static const HFONT font = [] {
    plat::LogFont description = plat::nonClientMetrics().messageFont;
    description.weight = plat::FW_BOLD;
    return plat::createFontIndirect(description);
  }();
  return font;
}

int pumpMessages(uintptr_t) {
  MSG m;
  for (;;) {
    const int got = plat::getMessage(m);
    if (got == 0) return static_cast<int>(m.wParam);
    if (got < 0) return 0;  // a failing read would otherwise spin for ever
    // Translation posts WM_CHAR for key presses; without it onChar would get no typed text.
    plat::translateMessage(m);
    plat::dispatchMessage(m);
  }
}

}  // namespace Win32

namespace ww {

bool WindowMessageFilter::filter(Win32::MSG* message) {
  if (!message->window || !plat::isChild(window, message->window)) return false;
  // True means the message has already been processed, so the calling loop must not dispatch it as
  // well.
  return plat::isDialogMessage(window, *message);
}

Win32::Window32* defaultWindow() {
  static Win32::Window32 window;
  // The static flag limits this to the first call. A failed creation is not retried, and the
  // handle then stays null.
  static const bool created = [] {
    window.acquire();  // no shared pointer ever deletes it
    plat::initCommonControls();
    return window.create(u"Default Dummy Window", 0, ww::Rect(0, 0, 100, 100), plat::hwndMessage());
  }();
  (void)created;
  return &window;
}

Win32::HWND defaultWindowHandle() { return defaultWindow()->handle(); }

}  // namespace ww
