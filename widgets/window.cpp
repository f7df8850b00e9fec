/*
 * Runs top-level windows and modal dialogs over the native windowing layer. Native messages enter
 * WindowImpl, which turns closing, focus, commands and size changes into calls on its Window for
 * as long as its owner pointer is set. Layout starts from the child: _relayoutParents takes its
 * minimal size and grows the native window if needed, and a size change comes back as
 * _arrangeChildren. In a Dialog, button presses, closing and key codes end in onResponse, which
 * stores the code and stops the loop that showModal is blocked in. Running dialogs share one
 * stack, which also supplies an owner for a dialog made without one.
 */
#include "widgets/window.h"

#include <algorithm>
#include <vector>

#include "platform/controls.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "widgets/drawing.h"
#include "widgets/key_press.h"
#include "widgets/message_loop.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

// The key handlers get only the upper 16 bits of lParam as flags, so bit 30 is bit 30 - 16 = 14
// here, which is 0x4000.
constexpr uint16_t kPreviousKeyState = 0x4000;  // bit 30 of lParam: an auto-repeat

Rect fromPlat(const plat::Rect& r) { return Rect(r.left, r.top, r.right, r.bottom); }
plat::Rect toPlat(const Rect& r) { return plat::Rect{r.minX, r.minY, r.maxX, r.maxY}; }

// Window rectangle size less client rectangle size for the window's style, measured on
// a rectangle large enough to hold the frame (a window smaller than its frame, or
// minimized, has an empty client whatever the frame).
Vect2 frameSize(plat::WindowHandle window) {
  const plat::Rect probe{0, 0, 4096, 4096};
  const plat::Rect client = plat::clientRectFor(probe, plat::windowStyle(window));
  return Vect2(probe.width() - client.width(), probe.height() - client.height());
}

// Built on first use and shared by the whole program; showModal pushes and removes the entries, so
// the last one is the innermost running dialog.
std::vector<Dialog*>& modalDialogs() {
  static std::vector<Dialog*> stack;
  return stack;
}

// The top-level ancestor of a given handle; without one, the window of the innermost
// running dialog while that window takes input.
Win32::HWND resolveOwner(Win32::HWND owner) {
  // A native modal owner has to be a top-level window, so a child's handle is climbed parent by
  // parent until there is none above it.
  if (owner) {
    while (plat::WindowHandle up = plat::getParent(owner)) owner = up;
    return owner;
  }
  if (modalDialogs().empty()) return nullptr;
  Dialog* active = modalDialogs().back();
  Win32::Window32* window = findWindow(active);
  // A disabled window is refused as owner, and the new dialog then has none.
  if (window && !plat::isWindowEnabled(window->handle())) return nullptr;
  return window ? window->handle() : nullptr;
}

// A null widget gives a null handle, which resolveOwner then replaces with the innermost running
// dialog.
Win32::HWND ownerOfWidget(Widget* owner) {
  return owner ? findWindow(owner)->handle() : nullptr;
}

}  // namespace

// ---- WindowImpl ----------------------------------------------------------------------------

WindowImpl::~WindowImpl() {
  // The filter is taken off the loop before this reference to it is dropped. Without an
  // Application there is no loop to take it from.
  if (Application* application = Application::instance(); application && messageFilter)
    application->loop()->removeFilter(messageFilter.get());
  messageFilter.reset();
  if (menuHandle) plat::destroyMenu(menuHandle);
  menuHandle = 0;
}

Win32::LRESULT WindowImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  switch (message) {
    case plat::WM_CREATE: {
      // The base handles creation first, and the filter made afterwards is bound to handle().
      const Win32::LRESULT result = Win32::Window32::onMessage(message, wParam, lParam);
      messageFilter = new WindowMessageFilter(handle());
      if (Application* application = Application::instance()) application->loop()->addFilter(messageFilter.get());
      return result;
    }
    // The base is not called, because the default handling of this message destroys the native
    // window. The owner decides instead: a Window hides, a Dialog gives its cancel response.
    case plat::WM_CLOSE:
      if (owner) owner->onClose();
      return 0;
    case plat::WM_ACTIVATE:
      // The low word is 0 when the window is being deactivated, so the signal reports activation
      // only.
      if (plat::loWord(wParam) != 0 && owner) owner->signalActivate.emit();
      return 0;
    case plat::WM_SETFOCUS:
      if (owner) {
        // The native focus lands on the frame itself, so it is passed on to the widget that had it
        // before onFocusRestored is told.
        if (Widget* focused = owner->focusedWidget()) focused->setFocus();
        owner->onFocusRestored();
      }
      return Win32::Window32::onMessage(message, wParam, lParam);
    case plat::WM_SYSCOLORCHANGE:
      DrawingResources::instance().clearIconCache();
      return Win32::Window32::onMessage(message, wParam, lParam);
    // Keeps a drag from making the client smaller than the child's needs. The side being dragged
    // is the one corrected, so the opposite side stays put. With a minimal width of 200, a frame
    // of 16 and a proposed span of 300 to 400, dragging edge 1 moves left to 400 - 200 - 16 = 184;
    // dragging edge 2 moves right to 300 + 216 = 516.
    case plat::WM_SIZING: {
      auto* proposed = reinterpret_cast<plat::Rect*>(lParam);
      if (!owner || !proposed) return 1;
      const Vect2 frame = frameSize(handle());
      const Vect2 minimal = owner->_minimalSize();
      const int edge = static_cast<int>(wParam);
      if (proposed->width() < minimal.x + frame.x) {
        if (edge == 1 || edge == 4 || edge == 7) proposed->left = proposed->right - minimal.x - frame.x;
        if (edge == 2 || edge == 5 || edge == 8) proposed->right = proposed->left + minimal.x + frame.x;
      }
      if (proposed->height() < minimal.y + frame.y) {
        if (edge == 6 || edge == 7 || edge == 8) proposed->bottom = proposed->top + minimal.y + frame.y;
        if (edge == 3 || edge == 4 || edge == 5) proposed->top = proposed->bottom - minimal.y - frame.y;
      }
      return 1;
    }
    default:
      return Win32::Window32::onMessage(message, wParam, lParam);
  }
}

Win32::LRESULT WindowImpl::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  // A held key is offered once, on its first press. The dispatcher's answer is ignored here, so
  // the base sees the key either way, unlike in the child windows, where a key that was taken
  // stops.
  if (!(flags & kPreviousKeyState) && owner) {
    if (KeyDispatcher* target = owner->mainWindowTarget()) target->filterWindowKey(key);
  }
  return Win32::Window32::onKeyDown(key, count, flags);
}

Win32::LRESULT WindowImpl::onCommand(uint16_t code, uint16_t id, Win32::HWND control) {
  if (owner) {
    // Code 0 without a control is a menu choice, looked up by id. The rest goes to onKey with its
    // code: code 1 without a control reaches Dialog::onKey(1) and gives the default response.
    if (code == 0 && !control) {
      if (menuHandle && owner->menu()) {
        if (PopupMenuItem* item = owner->menu()->findById(id)) item->activate();
      }
    } else {
      owner->onKey(code);
    }
  }
  return Win32::Window32::onCommand(code, id, control);
}

Win32::LRESULT WindowImpl::onWindowPosChanged(Win32::WINDOWPOS* position) {
  // A pure move leaves the client size alone, so only a real size change pays for a new layout and
  // a full repaint.
  if (owner && position && !(position->flags & plat::SWP_NOSIZE)) {
    owner->_arrangeChildren();
    plat::redrawWindow(handle(), nullptr,
                       plat::RDW_INVALIDATE | plat::RDW_ERASE | plat::RDW_ALLCHILDREN | plat::RDW_FRAME);
  }
  return 1;
}

void WindowImpl::setMenu(PopupMenu* menu) {
  if (menuHandle) plat::destroyMenu(menuHandle);
  // The menu handle belongs to this object until the next setMenu or the destructor destroys it. A
  // null menu gives 0, which takes the bar off the window.
  menuHandle = menu ? menu->createMenuBar() : 0;
  plat::setMenu(handle(), menuHandle);
}

// ---- Window --------------------------------------------------------------------------------

Window::Window(Application* application, int border) { init(nullptr, border, application); }
Window::Window(int border) { init(nullptr, border, nullptr); }
Window::Window(Win32::HWND owner, int border) { init(owner, border, nullptr); }

// Shared by the constructors. The flags have to be set before the native window is created,
// because computedStyle reads them for the creation call.
void Window::init(Win32::HWND owner, int border, Application* application) {
  resizeable_ = minimizeable_ = showTitleBar_ = true;
  positionMode_ = 0;
  placed_ = false;
  defaultSize_ = Vect2(0, 0);
  defaultWidget_ = focusedWidget_ = nullptr;
  application_ = application;
  keyDispatcher_ = new KeyDispatcher;
  // Attached only when an application was given; the destructor detaches under the same condition.
  if (application_) keyDispatcher_->attach(*application_);
  nativeWindow_ = new WindowImpl(this);
  // This reference is the one the destructor gives back with release.
  nativeWindow_->acquire();
  // The 400 by 400 rectangle is provisional: place works out the real size and position later, at
  // the latest when the window is first shown.
  nativeWindow_->create(toWideString(title_.c_str()).c_str(), computedStyle(), Rect(0, 0, 400, 400), owner);
  if (keyDispatcher_->filter) keyDispatcher_->filter->window = nativeWindow_->handle();
  setBorder(border);
}

Window::~Window() {
  // These are plain pointers to widgets that may be freed a few lines below, so they are cleared
  // first.
  focusedWidget_ = defaultWidget_ = nullptr;
  if (application_ && keyDispatcher_) keyDispatcher_->detach(*application_);
  if (widget_) widget_->_setParent(nullptr);
  widget_.reset();
  menu_.reset();
  keyDispatcher_.reset();
  // Destroying the native window can still send messages. With owner null, WindowImpl's handlers
  // no longer call into this half-destroyed object.
  nativeWindow_->owner = nullptr;
  // Gives back the reference taken in init; the object is deleted here only if nothing else holds
  // one.
  if (nativeWindow_->release() == 0) delete nativeWindow_;
  nativeWindow_ = nullptr;
}

Win32::HWND Window::handle() const { return nativeWindow_ ? nativeWindow_->handle() : nullptr; }

bool Window::isShownOnScreen() const { return plat::isWindowVisible(handle()); }

void Window::showAll() {
  Widget::showAll();
  // A window shown with no focused widget yet asks for focus, while an earlier choice is left
  // alone.
  if (!focusedWidget_) ensureFocus();
}

void Window::visitChildren(WidgetVisitor& visitor) {
  if (widget_) visitor.visit(*widget_);
}

void Window::serialize(refl::Archive& ar) {
  if (ar.filter(1)) {
    // Title and size go through copies so that, on reading, a changed value passes through its
    // setter and reaches the native window, and an unchanged one costs nothing.
    std::string title = title_;
    ar(title, "title", "Title");
    if (ar.isInput() && title != title_) setTitle(title.c_str());
    Vect2 size = defaultSize_;
    ar(size, "defaultSize", "Default Size");
    if (ar.isInput() && size != defaultSize_) setDefaultSize(size.x, size.y);
    ar(resizeable_, "resizeable", "Resizeable");
    // Depends on resizeable_ having just been read. A fixed-size window stores neither flag and
    // keeps its current values on reading.
    if (resizeable_) {
      ar(minimizeable_, "minimizeable", "Minimizeable");
      ar(showTitleBar_, "showTitleBar", "Show Title Bar");
    }
    ar(widget_, "widget", "Widget");
    // Reading may put a new child straight into widget_ without going through add, so a child that
    // does not know this window as parent is attached here.
    if (ar.isInput() && widget_ && widget_->parent() != this) attachWidget(this, widget_.get());
  } else if (ar.filter(2)) {
    Rect restored = restoredPosition();
    ar(restored, "restoredPosition", "Restored Position");
    bool maximized = isMaximized();
    ar(maximized, "maximized", "Maximized");
    if (ar.isInput()) {
      // The restored rectangle goes in first, so a window maximized on the next line already knows
      // where to return to.
      setRestoredPosition(restored);
      setMaximized(maximized);
    }
    // Passes the existing child by reference: only its state is read or written, and the child is
    // not replaced.
    if (widget_) ar(*widget_, "widget", "Widget");
  }
}

// Grows the native window when the child needs more room, but never shrinks it, so a larger size
// chosen by the user survives.
void Window::_relayoutParents() {
  // The border lies on both sides, so a border of 4 adds 8 to the width and to the height.
  const Vect2 borders(2 * border_, 2 * border_);
  _setMinimalSize(widget_ ? widget_->_minimalSize() + borders : borders);
  const Vect2 minimal = _minimalSize();
  const plat::WindowHandle native = handle();
  plat::Rect outer, client;
  plat::getWindowRect(native, outer);
  plat::getClientRect(native, client);
  const Vect2 frame = frameSize(native);
  plat::Rect grown = outer;
  // The left and top edges stay where they are. With outer.left 100, a minimal width of 300 and a
  // frame of 16, a client only 200 wide moves the right edge to 100 + 300 + 16 = 416.
  if (client.width() < minimal.x) grown.right = outer.left + minimal.x + frame.x;
  if (client.height() < minimal.y) grown.bottom = outer.top + minimal.y + frame.y;
  // A new size comes back through onWindowPosChanged, which arranges the children; with the size
  // unchanged a repaint is enough here.
  if (!(grown == outer)) {
    nativeWindow_->move(fromPlat(grown), false);
    plat::updateWindow(native);
  } else {
    plat::redrawWindow(native, nullptr, plat::RDW_INVALIDATE | plat::RDW_ALLCHILDREN);
  }
  Widget::_relayoutParents();
}

Win32::Window32* Window::_window() const { return nativeWindow_; }

Widget* Window::focusedWidget() { return focusedWidget_; }

void Window::setFocusedWidget(Widget* widget) {
  focusedWidget_ = widget;
  // The default follows the focus only onto widgets that can be default. Focusing another kind of
  // widget keeps the previous default, while null clears both.
  setDefaultWidget(widget);
}

void Window::_updateVisibility() {
  Widget::_updateVisibility();
  if (!visible_) {
    plat::showWindow(handle(), plat::SW_HIDE);
    return;
  }
  // Placement waits for the first showing unless a setter has already done it, and a later showing
  // leaves the window where it was. Children are arranged before SW_SHOW so that the window
  // appears laid out.
  if (!placed_) place();
  _arrangeChildren();
  plat::showWindow(handle(), plat::SW_SHOW);
}

KeyDispatcher* Window::mainWindowTarget() { return keyDispatcher_.get(); }

void Window::_arrangeChildren() {
  if (!widget_) return;
  plat::Rect client;
  plat::getClientRect(handle(), client);
  // A client of 400 by 300 with a border of 4 gives the child the rectangle (4, 4, 396, 296).
  widget_->_setPosition(Rect(client.left + border_, client.top + border_, client.right - border_,
                             client.bottom - border_));
}

void Window::onClose() {
  // The window is hidden and not destroyed, so it can be shown again afterwards.
  hide();
  signalClose.emit();
}

void Window::onFocusRestored() {}
void Window::onKey(int) {}

void Window::setTitle(const char* title) {
  title_ = title ? title : "";
  nativeWindow_->setText(toWideString(title_.c_str()).c_str());
}

void Window::setDefaultSize(int width, int height) {
  defaultSize_ = Vect2(width, height);
  // Takes effect at once, even on a visible window: one that the user has moved goes back to the
  // spot of the position mode.
  placed_ = false;
  place();
}

void Window::setPosition(int mode) {
  positionMode_ = mode;
  placed_ = false;
  place();
}

void Window::setResizeable(bool resizeable) {
  resizeable_ = resizeable;
  nativeWindow_->setStyle(computedStyle());
}

void Window::setMinimizeable(bool minimizeable) {
  minimizeable_ = minimizeable;
  nativeWindow_->setStyle(computedStyle());
}

void Window::setShowTitleBar(bool show) {
  showTitleBar_ = show;
  nativeWindow_->setStyle(computedStyle());
}

void Window::setStyle(uint32_t style) {
  style_ = style;
  nativeWindow_->setStyle(computedStyle());
}

uint32_t Window::computedStyle() const {
  // An explicit style wins outright: while it is set, changes to the three flags have no effect on
  // the native window.
  if (style_ != 0) return style_;
  uint32_t style = plat::WS_CLIPCHILDREN;
  // A window without a title bar gets WS_DLGFRAME on either path, here when resizeable and below
  // when not. A dialog, with a title bar but neither resizeable nor minimizeable, ends up with
  // WS_CLIPCHILDREN, WS_CAPTION, WS_SYSMENU and WS_POPUP.
  if (showTitleBar_)
    style |= plat::WS_CAPTION | plat::WS_SYSMENU;
  else if (resizeable_)
    style |= plat::WS_DLGFRAME;
  if (resizeable_)
    style |= plat::WS_THICKFRAME | plat::WS_MAXIMIZEBOX;
  else
    style |= plat::WS_POPUP | (showTitleBar_ ? 0 : plat::WS_DLGFRAME);
  if (minimizeable_) style |= plat::WS_MINIMIZEBOX;
  return style;
}

void Window::setIcon(const char*) {
  // The program carries no icon resources: loading one gives no icon.
  plat::setClassIcon(nativeWindow_->className(), 0);
}

void Window::setIconFromFile(const char* path) {
  // An icon is kept as the bytes of its file, as cursors are.
  std::vector<uint8_t> bytes;
  // A file that cannot be opened or is empty leaves bytes empty, and the class icon is then
  // cleared.
  if (std::FILE* file = openFile(path, "rb")) {
    // A file of 10000 bytes arrives as chunks of 4096, 4096 and 1808; the next read gives 0 and
    // ends the loop.
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
  }
  const uintptr_t icon = bytes.empty() ? 0 : plat::createCursor(bytes.data(), bytes.size());
  plat::setClassIcon(nativeWindow_->className(), icon);
}

void Window::add(Widget* widget) {
  // One child at a time: the old one is detached and released before the new one is taken.
  if (widget_) remove();
  widget_ = widget;
  // The parent has to be set before the child is arranged, because a windowed widget positions
  // itself through its parent's native window.
  if (widget) widget->_setParent(this);
  _arrangeChildren();
}

void Window::remove() {
  // The child is told while this reference still keeps it alive.
  if (widget_) widget_->_setParent(nullptr);
  widget_.reset();
}

void Window::setMenu(PopupMenu* menu) {
  // The reference keeps the items alive for onCommand, which looks them up by id when a menu
  // command arrives.
  menu_ = menu;
  nativeWindow_->setMenu(menu);
}

void Window::setDefaultWidget(Widget* widget) {
  // A widget that cannot be default is ignored and the current default stays; null passes and
  // clears it.
  if (widget && !widget->canBeDefault()) return;
  // The old frame is removed first, so at most one widget carries the mark through this method.
  if (defaultWidget_ && defaultWidget_ != widget) defaultWidget_->setDefaultFrame(false);
  if (widget) widget->setDefaultFrame(true);
  defaultWidget_ = widget;
}

Rect Window::restoredPosition() const {
  plat::WindowPlacement placement;
  plat::getWindowPlacement(handle(), placement);
  // The normal position is the rectangle of the unmaximized window, so it holds good while the
  // window is maximized too.
  return fromPlat(placement.normalPosition);
}

void Window::setRestoredPosition(const Rect& position) {
  plat::WindowPlacement placement;
  // Read first so that the fields not changed here go back as they were.
  plat::getWindowPlacement(handle(), placement);
  placement.normalPosition = toPlat(position);
  // A hidden window stays hidden: its state is read before it is shown.
  if (!plat::isWindowVisible(handle())) placement.showCmd = plat::SW_HIDE;
  plat::setWindowPlacement(handle(), placement);
}

bool Window::isMaximized() const { return (plat::windowStyle(handle()) & plat::WS_MAXIMIZE) != 0; }

void Window::setMaximized(bool maximized) {
  if (maximized == isMaximized()) return;
  plat::showWindow(handle(), maximized ? plat::SW_MAXIMIZE : plat::SW_RESTORE);
  plat::redrawWindow(handle(), nullptr, plat::RDW_INVALIDATE | plat::RDW_ERASE | plat::RDW_ALLCHILDREN);
}

// Adds up an outer size from the needs, the default size and the system metrics, then turns the
// position mode into screen coordinates. Visibility is kept as visible_ has it.
void Window::place() {
  const Vect2 minimal = _minimalSize();
  int width = std::max({plat::systemMetric(plat::SM_CXMINSPACING), minimal.x, defaultSize_.x});
  int height = std::max(minimal.y, defaultSize_.y);
  if (resizeable_) {
    width += plat::systemMetric(plat::SM_CXBORDER);
    height += plat::systemMetric(plat::SM_CYBORDER);
  }
  if (showTitleBar_) height += plat::systemMetric(plat::SM_CYCAPTION);
  // The client holds the widget's needs whatever the frame takes.
  const Vect2 frame = frameSize(handle());
  // The metrics added above can be less than the real frame. With a minimal width of 300, no
  // larger default, a border metric of 1 and a frame of 16, 301 is raised to 316.
  width = std::max(width, minimal.x + frame.x);
  height = std::max(height, minimal.y + frame.y);
  const int screenWidth = plat::systemMetric(plat::SM_CXSCREEN);
  const int screenHeight = plat::systemMetric(plat::SM_CYSCREEN);
  // On a screen 1920 wide, a window 640 wide gets centreX 640 and right 1280.
  const int centreX = (screenWidth - width) / 2, centreY = (screenHeight - height) / 2;
  const int right = screenWidth - width, bottom = screenHeight - height;
  // Each case sets only the coordinates that differ from 0, so mode 3 is the middle of the left
  // edge, and a mode without a case means the top left corner.
  int x = 0, y = 0;
  switch (positionMode_) {
    case 1: x = centreX; y = centreY; break;
    case 3: y = centreY; break;
    case 4: y = bottom; break;
    case 5: x = right; break;
    case 6: x = right; y = centreY; break;
    case 7: x = right; y = bottom; break;
    case 8: x = centreX; break;
    case 9: x = centreX; y = bottom; break;
    case 10: {
      const plat::Point cursor = plat::cursorPos();
      x = cursor.x;
      y = cursor.y;
      break;
    }
    default: break;
  }
  plat::setWindowPos(handle(), nullptr, x, y, width, height,
                     plat::SWP_NOZORDER | plat::SWP_NOACTIVATE | (visible_ ? plat::SWP_SHOWWINDOW : plat::SWP_HIDEWINDOW));
  placed_ = true;
}

// ---- ButtonResponse ------------------------------------------------------------------------

ButtonResponse::ButtonResponse(const char* text, int code, int border) : Button(text, border), response(code) {
  // The id goes on the wrapper window, not on the native push button inside it.
  plat::setWindowLong(impl()->handle(), plat::GWL_ID, code);
}

void ButtonResponse::onPressed() { signalResponse.emit(response); }

// ---- Dialog --------------------------------------------------------------------------------

Dialog::Dialog() : Dialog(Win32::HWND(nullptr), 0) {}

Dialog::Dialog(Win32::HWND owner, int border) : Window(resolveOwner(owner), border) { initDialog(); }

Dialog::Dialog(Widget* owner, int border) : Window(resolveOwner(ownerOfWidget(owner)), border) { initDialog(); }

Dialog::~Dialog() = default;

void Dialog::initDialog() {
  // Read back from the created window, so owner_ is the owner the system actually recorded, which
  // is the one showModal has to disable.
  owner_ = plat::getOwner(handle());
  loop_ = nullptr;
  setPosition(1);
  setResizeable(false);
  setMinimizeable(false);
  setBorder(10);
  contentBox_ = new VBox(3, 0);
  // Qualified because Dialog::add inserts into contentBox_ and needs the line and the button row
  // already there.
  Window::add(contentBox_);
  buttonBox_ = new HBox(4, 0);
  // The line and the button row have to stay the last two elements: Dialog::add counts back from
  // the end to find its place above them.
  contentBox_->add(new HLine(0), Box::PACK_COMPACT, 0);
  contentBox_->add(buttonBox_, Box::PACK_COMPACT, 0);
  cancelResponse_ = defaultResponse_ = response_ = 2;
}

const std::vector<Dialog*>& Dialog::modalStack() { return modalDialogs(); }

void Dialog::serialize(refl::Archive& ar) { Window::serialize(ar); }

// Neither hides nor emits signalClose as the base does; showModal hides the dialog once its loop
// has ended.
void Dialog::onClose() { onResponse(cancelResponse_); }

void Dialog::onKey(int code) {
  if (code == 0 || code == 2)
    onResponse(cancelResponse_);
  else if (code == 1)
    onResponse(defaultResponse_);
}

void Dialog::onResponse(int code) {
  response_ = code;
  // With no modal run going on, the code is only recorded.
  if (loop_) loop_->finishModal();
}

void Dialog::respondDefault() { onResponse(defaultResponse_); }
void Dialog::respondCancel() { onResponse(cancelResponse_); }

void Dialog::add(Widget* widget, Box::PackMode packMode) {
  // With just the line and the button row, the index is 2 - 2 = 0; the next widget gets 3 - 2 = 1,
  // so the content keeps the order of the calls.
  contentBox_->insert(widget, static_cast<int>(contentBox_->elements().size()) - 2, packMode, 0);
}

ButtonResponse* Dialog::addButton(const char* text, int code, bool atEnd) {
  auto* button = new ButtonResponse(text, code, 0);
  button->setRequestSize(68, 24);
  button->signalResponse.connect(this, &Dialog::onResponse);
  buttonBox_->add(button, atEnd ? Box::PACK_END : Box::PACK_BEGIN, 0);
  // The last matching button wins: adding codes 1 and then 3 leaves 3 as the default response and
  // its button as the default widget.
  if (code == 3 || code == 1) {
    defaultResponse_ = code;
    setDefaultWidget(button);
  }
  if (code == 2 || code == 0) cancelResponse_ = code;
  return button;
}

int Dialog::showModal() {
  std::vector<Dialog*>& stack = modalDialogs();
  // On the stack before the dialog is shown, so that a dialog opened from this one finds it as its
  // owner.
  stack.push_back(this);
  const auto leave = [&] { std::erase(stack, this); };
  bool disabledOwner = false;
  if (owner_) {
    // The owner may have been destroyed since construction; the dialog is then never shown.
    if (!plat::isWindow(owner_)) {
      leave();
      return 0;
    }
    if (plat::isWindowEnabled(owner_)) {
      plat::setWindowPos(handle(), plat::hwndTop(), 0, 0, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOMOVE);
      // Shown before the owner is disabled, so there is an enabled window to take the activation.
      showAll();
      plat::enableWindow(owner_, false);
      disabledOwner = true;
    } else {
      // An owner disabled by someone else stays as it is, but the dialog must still be
      // seen, or nobody could give the response the loop waits for.
      showAll();
    }
  } else {
    showAll();
  }
  Win32::MessageLoop loop;
  signalClose.connect(this, &Dialog::onClose);
  // The loop lives on this stack frame, so loop_ is valid only during the run and is cleared right
  // after it.
  loop_ = &loop;
  loop.runModal(handle());
  loop_ = nullptr;
  // Undone only if this call did the disabling, and only if the owner outlived the loop. It comes
  // before hide: hiding the active dialog while its owner is still disabled would let the system
  // activate some other window.
  if (disabledOwner && plat::isWindow(owner_)) {
    plat::enableWindow(owner_, true);
    plat::setActiveWindow(owner_);
  }
  hide();
  leave();
  return response_;
}

}  // namespace ww
