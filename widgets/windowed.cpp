/*
 * Ties widgets to native child windows. The window wrapper receives the messages and hands them to
 * its widget through an owner pointer, which is set once the widget exists and cleared before the
 * window goes. Geometry, visibility and enabling travel the other way, from the widget to a native
 * window placed under the nearest windowed ancestor. Button nests a native push button in its
 * wrapper and subclasses it, so that clicks and Enter both arrive at onPressed. Key presses in
 * these windows are offered to the top window's dispatcher before the default handling.
 */
#include "widgets/windowed.h"

#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/tooltip.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "widgets/key_press.h"
#include "widgets/tooltip.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

constexpr uint16_t kPreviousKeyState = 0x4000;  // bit 30 of lParam: an auto-repeat

// Offers the key, with the modifiers held now, to the top window's dispatcher.
bool offerKey(Widget* owner, uint32_t key) {
  // Without an owner or a dispatcher the answer is false, and the caller handles the key as usual.
  KeyDispatcher* target = owner ? owner->mainWindowTarget() : nullptr;
  return target && target->filterWindowKey(key);
}

// The rectangle inside a widget's position, less its border on every side.
Rect insideBorder(const Rect& r, int border) {
  // With a border of 4, (10, 10, 110, 60) becomes (14, 14, 106, 56).
  return Rect(r.minX + border, r.minY + border, r.maxX - border, r.maxY - border);
}

// Moves a windowed widget's native window under the nearest window of its new parent, at
// the bottom of that window's children; false when there is none.
bool moveUnder(Win32::Window32* own, Widget* parent) {
  Win32::Window32* ancestor = findWindow(parent);
  if (!ancestor) return false;
  // A widget whose native window is missing or gone still gets true, so its caller records the new
  // parent.
  if (own && plat::isWindow(own->handle())) {
    plat::setParent(own->handle(), ancestor->handle());
    // Going to the bottom each time keeps the siblings' z-order, and with it the native Tab order,
    // in the order they were added.
    plat::setWindowPos(own->handle(), plat::hwndBottom(), 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE);
  }
  return true;
}

void showNative(Win32::Window32* own, bool shown) {
  // Showing does not activate, so a widget that appears takes no activation from the window in
  // use.
  if (own) plat::showWindow(own->handle(), shown ? plat::SW_SHOWNOACTIVATE : plat::SW_HIDE);
}

}  // namespace

// ---- Native windows ------------------------------------------------------------------------

void subclassNative(Win32::Window32* wrapper, plat::WindowProc& saved) {
  // Routes the native control's messages through the wrappers' common procedure and keeps the
  // control's own one for the caller to chain to.
  const auto previous = reinterpret_cast<plat::WindowProc>(plat::setWindowLong(
      wrapper->handle(), plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&Win32::Window32::windowProc)));
  // On a second subclassing the previous procedure is the common one. Saving it would make the
  // chain call itself without end, so the first saved value is kept.
  if (previous != &Win32::Window32::windowProc) saved = previous;
  wrapper->setUserData(reinterpret_cast<intptr_t>(wrapper));
}

void unsubclassNative(Win32::Window32* wrapper, plat::WindowProc saved) {
  // Does nothing when the window is gone, no procedure was saved, or the user data names another
  // wrapper, whose hook must not be torn out.
  if (!plat::isWindow(wrapper->handle()) || !saved || wrapper->userData() != reinterpret_cast<intptr_t>(wrapper)) return;
  wrapper->setUserData(0);
  wrapper->setWindowLong(plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(saved));
}

Win32::LRESULT _WidgetWindow::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  // Null without an owner or a tooltip; the message then goes straight to the base, which gets it
  // in the other cases too.
  WidgetTooltip* tooltip = owner ? owner->tooltip() : nullptr;
  if (message == plat::WM_MOUSELEAVE && tooltip) {
    tooltip->hide();
  } else if (message == plat::WM_NOTIFY && tooltip) {
    auto* request = reinterpret_cast<plat::TooltipTextRequest*>(lParam);
    if (request && request->header.code == plat::TTN_NEEDTEXTW) {
      // Setting a maximum width is what lets a native tooltip break its text into lines; the
      // screen width leaves wrapping to very long texts.
      plat::sendMessage(request->header.from, plat::TTM_SETMAXTIPWIDTH, 0,
                        plat::systemMetric(plat::SM_CXSCREEN));
      // The reply carries its own copy of the text, so nothing here must outlive it.
      request->text = toWideString(tooltip->text.c_str());
    }
  }
  return Win32::Window32::onMessage(message, wParam, lParam);
}

Win32::LRESULT _WidgetWindow::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  // A key that the dispatcher takes ends here. Auto-repeats are not offered and go to the default
  // handling.
  if (!(flags & kPreviousKeyState) && offerKey(owner, key)) return 0;
  return Win32::Window32::onKeyDown(key, count, flags);
}

Win32::LRESULT _WidgetWindow::onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  // Alt combinations are offered when they repeat as well.
  if (offerKey(owner, key)) return 0;
  return Win32::Window32::onSysKeyDown(key, count, flags);
}

Win32::LRESULT _WidgetWindow::onSetFocus(Win32::HWND losing) {
  // The base runs first and its result is what is returned; the owner is told once the native side
  // is done.
  const Win32::LRESULT result = Win32::Window32::onSetFocus(losing);
  if (owner) owner->ensureFocus();
  return result;
}

Win32::LRESULT _ContainerWindow::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (!(flags & kPreviousKeyState) && offerKey(owner, key)) return 0;
  return Win32::Window32::onKeyDown(key, count, flags);
}

// ---- Windowed widgets ----------------------------------------------------------------------

_WidgetWithWindow::_WidgetWithWindow(_WidgetWindow* window, int border) : window_(window) {
  // Only now is there a widget to answer the window's messages.
  if (window_) window_->owner = this;
  setBorder(border);
}

_WidgetWithWindow::~_WidgetWithWindow() {
  // Moved to a local first, so that window_ is already empty while the native window is being
  // released.
  refl::SharedPtr<_WidgetWindow> window = std::move(window_);
  if (window) window->owner = nullptr;  // the messages of its destruction find no widget
  window.reset();
}

bool _WidgetWithWindow::isShownOnScreen() const { return window_ && window_->isVisible(); }

void _WidgetWithWindow::setSensitive(bool sensitive) {
  sensitive_ = sensitive;
  if (window_) window_->enable(sensitive);
}

void _WidgetWithWindow::_setParent(Widget* parent) {
  // Without a native ancestor nothing changes, parent_ included.
  if (!moveUnder(window_.get(), parent)) return;
  parent_ = parent;
  // Child coordinates are relative to the parent window, so the stored position is applied again
  // under the new one.
  if (window_ && plat::isWindow(window_->handle())) _setPosition(position_);
}

void _WidgetWithWindow::_setPosition(const Rect& position) {
  // Stored even without a window, so that it is there for later use.
  position_ = position;
  if (!window_) return;
  // With a native window present, parent_ has to lead to a window: the move is queued in that
  // ancestor's batch, not made directly. This is why _setParent comes before the first
  // positioning.
  Win32::Window32* ancestor = findWindow(parent_);
  refl::SharedPtr<Win32::DeferredPositions> batch = ancestor->deferredPositions(1);
  ancestor->deferMove(batch, window_->handle(), insideBorder(position, border_));
}

Win32::Window32* _WidgetWithWindow::_window() const { return window_.get(); }

bool _WidgetWithWindow::canBeDefault() const { return false; }

void _WidgetWithWindow::_updateVisibility() {
  Widget::_updateVisibility();
  // On screen only when both the widget itself and its parent are shown; turning one on is not
  // enough.
  showNative(window_.get(), visible_ && shownByParent_);
}

// Sets no owner on the window, unlike the widget constructor above.
_ContainerWithWindow::_ContainerWithWindow(Win32::Window32* window, int border) : window_(window) {
  border_ = border;
}

_ContainerWithWindow::~_ContainerWithWindow() {
  refl::SharedPtr<Win32::Window32> window = std::move(window_);
  window.reset();
}

bool _ContainerWithWindow::isShownOnScreen() const { return window_ && window_->isVisible(); }

void _ContainerWithWindow::setSensitive(bool sensitive) {
  sensitive_ = sensitive;
  if (window_) window_->enable(sensitive);
}

void _ContainerWithWindow::_setParent(Widget* parent) {
  if (!moveUnder(window_.get(), parent)) return;
  parent_ = parent;
  if (window_ && plat::isWindow(window_->handle())) _setPosition(position_);
}

void _ContainerWithWindow::_setPosition(const Rect& position) {
  position_ = position;
  // Moved directly, not through a batch, so the container already has its new size when its
  // children are arranged on the next line.
  if (window_ && plat::isWindow(window_->handle())) window_->move(insideBorder(position, border_), false);
  _arrangeChildren();
}

Win32::Window32* _ContainerWithWindow::_window() const { return window_.get(); }

void _ContainerWithWindow::_updateVisibility() {
  Widget::_updateVisibility();
  showNative(window_.get(), visible_ && shownByParent_);
}

// Does nothing by default; a container that lays out children in its native window overrides it.
void _ContainerWithWindow::_arrangeChildren() {}

// ---- Button --------------------------------------------------------------------------------

namespace {

// The native push button's own procedure, saved when the first button is subclassed
// (every button shares it).
plat::WindowProc g_buttonProc = nullptr;

bool wantsAllKeys(const Win32::MSG* message) {
  // No message means a general question about keys, which is answered yes. Otherwise only a press
  // of Enter is claimed, so Tab and the arrows stay with the dialog navigation.
  return !message || (message->message == plat::WM_KEYDOWN && message->wParam == plat::VK_RETURN);
}

// The push button keeps Enter from the dialog navigation and shows every key press to
// its wrapper first, which presses the button on Enter.
intptr_t buttonSubclassProc(plat::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == plat::WM_GETDLGCODE)
    return wantsAllKeys(reinterpret_cast<const Win32::MSG*>(lParam)) ? plat::DLGC_WANTALLKEYS : 0;
  // Sent, not posted, so the wrapper has finished with the key before the native procedure sees
  // it.
  if (message == plat::WM_KEYDOWN) plat::sendMessage(plat::getParent(window), message, wParam, lParam);
  return plat::callWindowProc(g_buttonProc, window, message, wParam, lParam);
}

}  // namespace

// The wrapper starts with a null owner because the Button is still under construction; the
// _WidgetWithWindow constructor sets it later. Until _setParent runs, the window sits under the
// default window, and the 42 by 42 size is provisional.
ButtonImpl::ButtonImpl(Button* owner) : _WidgetWindow(nullptr), button(owner) {
  create(u"", plat::WS_CHILD | plat::WS_CLIPCHILDREN | plat::WS_TABSTOP, Rect(0, 0, 42, 42),
         defaultWindowHandle());
  plat::WindowCreateParams p;
  p.className = plat::kButtonClass;
  p.title = u"Unnamed";
  // The inner button is always visible inside a wrapper that starts hidden, so showing the wrapper
  // is enough. BS_NOTIFY makes it report the focus, which the BN_SETFOCUS case below relies on.
  p.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::BS_NOTIFY;
  p.rect = plat::Rect{0, 0, 42, 42};
  p.parent = handle();
  control = plat::createWindow(p);
  // Without the control the wrapper stays usable but empty; the methods below test the control
  // before using it.
  if (!control) return;
  const auto previous = reinterpret_cast<plat::WindowProc>(
      plat::setWindowLong(control, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&buttonSubclassProc)));
  // Saving this very procedure would make callWindowProc call it again without end.
  if (previous != &buttonSubclassProc) g_buttonProc = previous;
  plat::setWindowLong(control, plat::GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
  plat::sendMessage(control, plat::WM_SETFONT, Win32::defaultFont(), 0);
}

ButtonImpl::~ButtonImpl() {
  if (plat::isWindow(control)) plat::setWindowLong(control, plat::GWLP_USERDATA, 0);
}

Win32::LRESULT ButtonImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  switch (message) {
    // The control fills the wrapper: the low word of lParam is the new width, the high word the
    // new height.
    case plat::WM_SIZE:
      if (plat::isWindow(control))
        plat::moveWindow(control, plat::Rect{0, 0, plat::loWord(static_cast<uintptr_t>(lParam)),
                                             plat::hiWord(static_cast<uintptr_t>(lParam))});
      return 1;
    case plat::WM_SETFOCUS:
      // The wrapper passes the focus on, so the keyboard always works on the real push button.
      if (plat::isWindow(control)) plat::setFocus(control);
      return _WidgetWindow::onMessage(message, wParam, lParam);
    case plat::WM_ENABLE:
      // Disabling the wrapper does not grey the child by itself, so the state is copied to it.
      if (plat::isWindow(control)) plat::enableWindow(control, wParam != 0);
      return 1;
    case plat::WM_KEYDOWN:
      // Enter arrives here from buttonSubclassProc, which sends the control's key presses to the
      // wrapper. The base then still offers the key to the dispatcher.
      if (wParam == plat::VK_RETURN && button) button->onPressed();
      return _WidgetWindow::onMessage(message, wParam, lParam);
    case plat::WM_COMMAND:
      // Only notifications from the inner control count; other commands go to the base.
      if (control && reinterpret_cast<Win32::HWND>(lParam) == control && button) {
        const uint16_t code = plat::hiWord(wParam);
        if (code == plat::BN_CLICKED || code == plat::BN_HILITE) {
          button->onPressed();
          return 1;
        }
        if (code == plat::BN_SETFOCUS) {
          button->ensureFocus();
          return 1;
        }
      }
      return _WidgetWindow::onMessage(message, wParam, lParam);
    default:
      return _WidgetWindow::onMessage(message, wParam, lParam);
  }
}

Win32::LRESULT ButtonImpl::onWindowPosChanged(Win32::WINDOWPOS* position) {
  if (plat::isWindow(control) && position)
    plat::setWindowPos(control, plat::hwndTop(), 0, 0, position->cx, position->cy, 0);
  return 0;
}

Win32::LRESULT ButtonImpl::onGetDialogCode(uint32_t key, Win32::MSG* message) {
  // The same rule as wantsAllKeys, for a wrapper asked directly and with the key passed
  // separately.
  return (!message || (message->message == plat::WM_KEYDOWN && key == plat::VK_RETURN)) ? plat::DLGC_WANTALLKEYS : 0;
}

void ButtonImpl::setText(const std::u16string& text) {
  if (!plat::isWindow(control)) return;
  plat::sendMessage(control, plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
  const auto font = static_cast<Win32::HFONT>(plat::sendMessage(control, plat::WM_GETFONT, 0, 0));
  const Vect2 extent = Win32::textExtent(control, font, text);
  const int border = button ? button->border() : 0;
  // Text of 50 by 16 with no border and border metrics of 1 gives 50 + 2 + 8 = 60 by 16 + 2 + 8 =
  // 26. The widget's border is counted in because insideBorder takes it off again when the window
  // is positioned.
  const Vect2 minimal(extent.x + 2 * border + 2 * plat::systemMetric(plat::SM_CXBORDER) + 8,
                      extent.y + 2 * border + 2 * plat::systemMetric(plat::SM_CYBORDER) + 8);
  if (!button) return;
  button->_setMinimalSize(minimal);
  // The new minimal size reaches the parents through this queued relayout.
  button->_queueRelayout();
}

Button::Button(const char* text, int border) : _WidgetWithWindow(new ButtonImpl(this), border) {
  // A fallback: setText replaces it with the measured size when the native control exists.
  _setMinimalSize(24, 24);
  setText(text);
}

// The cast holds because the constructor always installs a ButtonImpl; the result is null once the
// window has been released.
ButtonImpl* Button::impl() const { return static_cast<ButtonImpl*>(window_.get()); }

void Button::setText(const char* text) {
  text_ = text ? text : "";
  if (ButtonImpl* native = impl()) native->setText(toWideString(text_.c_str()));
}

void Button::serialize(refl::Archive& ar) {
  if (ar.filter(1)) ar(text_, "text", "&Текст");
  Widget::serialize(ar);
}

bool Button::canBeDefault() const { return true; }

void Button::setDefaultFrame(bool enabled) {
  isDefault_ = enabled;
  // The final 1 asks the control to repaint itself with the new style at once.
  if (ButtonImpl* native = impl())
    plat::sendMessage(native->control, plat::BM_SETSTYLE, enabled ? plat::BS_DEFPUSHBUTTON : plat::BS_PUSHBUTTON, 1);
}

void Button::onPressed() { signalPressed.emit(); }

// ---- HLine ---------------------------------------------------------------------------------

HLineImpl::HLineImpl(HLine* owner) : _WidgetWindow(nullptr), line(owner) {
  create(u"", plat::WS_CHILD, Rect(0, 0, 42, 42), defaultWindowHandle());
}

// Erasing is skipped because onPaint fills the whole client itself; doing both would flicker.
Win32::LRESULT HLineImpl::onEraseBackground(Win32::HDC) { return 0; }

void HLineImpl::onPaint() {
  plat::PaintStruct ps;
  // The begin and end calls have to pair up: they validate the painted area, without which the
  // system would keep asking for a repaint.
  const plat::HDC dc = plat::beginPaint(handle(), ps);
  plat::Rect client;
  plat::getClientRect(handle(), client);
  // The background goes first, as it would otherwise cover the etched line, which is drawn along
  // the top edge only.
  plat::fillRect(dc, client, plat::sysColorBrush(plat::COLOR_BTNFACE));
  plat::drawEdge(dc, client, plat::EDGE_ETCHED, plat::BF_TOP);
  plat::endPaint(handle(), ps);
}

HLine::HLine(int border) : _WidgetWithWindow(new HLineImpl(this), border) {
  // The height needed is just the thickness of a system edge; a box stretches the line to its own
  // width.
  _setMinimalSize(plat::systemMetric(plat::SM_CXEDGE), plat::systemMetric(plat::SM_CYEDGE));
}

}  // namespace ww
