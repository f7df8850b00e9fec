/*
 * Supplies the default behaviour of widgets. Plain setters store a value, while focus, the key
 * target and relayout requests travel up the parent pointers until an override answers them or the
 * chain ends. Whether a relayout request runs now or waits depends on isShownOnScreen; a waiting
 * one is kept in relayoutPending_ and picked up by _updateVisibility, so show() must set visible_
 * before calling it.
 */
#include "widgets/widget.h"

#include <algorithm>

#include "refl/Archive.h"
#include "platform/window.h"
#include "widgets/native_window.h"

namespace ww {

void ShowAllVisitor::visit(Widget& widget) { widget.showAll(); }

Widget::Widget() = default;

Widget::~Widget() {
  signalDestroyed.emit();
  // Derived parts are already destroyed here, so the virtual calls run the base versions and ask
  // the parent, which must still be alive if it is set.
  if (focusedWidget() == this) setFocusedWidget(nullptr);
}

void Widget::show() {
  if (visible_) return;
  visible_ = true;
  _updateVisibility();
}

void Widget::showAll() {
  ShowAllVisitor visitor;
  visitChildren(visitor);
  show();
}

void Widget::hide() {
  visible_ = false;
  _updateVisibility();
}

void Widget::visitChildren(WidgetVisitor&) {}
void Widget::setSensitive(bool sensitive) { sensitive_ = sensitive; }
void Widget::setBorder(int border) { border_ = border; }
void Widget::setRequestSize(const Vect2& size) { requestSize_ = size; }

void Widget::setFocus() {
  if (Win32::Window32* window = _window()) plat::setFocus(window->handle());
}

void Widget::serialize(refl::Archive& ar) {
  (void)ar.filter(1);  // the definition fields: the base has none
}

void Widget::_setParent(Widget* parent) { parent_ = parent; }
void Widget::_setPosition(const Rect& position) { position_ = position; }

void Widget::_relayoutParents() {
  relayoutPending_ = false;
  if (!parent_) return;
  // A parent on screen passes the request on at once; a hidden one marks itself and its hidden
  // ancestors for later.
  if (parent_->isShownOnScreen())
    parent_->_relayoutParents();
  else
    parent_->_queueRelayout();
}

void Widget::_queueRelayout() {
  if (isShownOnScreen()) {
    _relayoutParents();
    return;
  }
  relayoutPending_ = true;
  if (parent_) parent_->_queueRelayout();
}

void Widget::_setMinimalSize(const Vect2& size) { minimalSize_ = size; }
Win32::Window32* Widget::_window() const { return nullptr; }
Widget* Widget::focusedWidget() { return parent_ ? parent_->focusedWidget() : nullptr; }

void Widget::setFocusedWidget(Widget* widget) {
  if (parent_) parent_->setFocusedWidget(widget);
}

void Widget::ensureFocus() {
  if (focusedWidget() != this) setFocusedWidget(this);
}

bool Widget::canBeDefault() const { return false; }
void Widget::setDefaultFrame(bool) {}

void Widget::_updateVisibility() {
  if (visible_ && relayoutPending_) _relayoutParents();
}

void Widget::setShownByParent(bool shown) {
  if (shown == shownByParent_) return;
  shownByParent_ = shown;
  _updateVisibility();
}

KeyDispatcher* Widget::mainWindowTarget() { return parent_ ? parent_->mainWindowTarget() : nullptr; }

void Widget::setVisible(bool visible) {
  if (visible)
    show();
  else
    hide();
}

void Widget::setRequestSize(int width, int height) { requestSize_ = Vect2(width, height); }
void Widget::_setMinimalSize(int width, int height) { _setMinimalSize(Vect2(width, height)); }

Vect2 Widget::_minimalSize() const {
  // A minimal size of (10, 30) with a requested size of (20, 5) gives (20, 30).
  return Vect2(std::max(minimalSize_.x, requestSize_.x), std::max(minimalSize_.y, requestSize_.y));
}

bool Widget::isFocused() { return focusedWidget() == this; }

// visible_ plays no part here: a container without a parent counts as off screen, so a top-level
// one has to override this.
bool Container::isShownOnScreen() const { return parent_ ? parent_->isShownOnScreen() : false; }

void Container::setBorder(int border) {
  border_ = border;
  _arrangeChildren();
}

void Container::_arrangeChildren() {}

Win32::Window32* findWindow(const Widget* widget) {
  // The search starts at the widget itself; a null widget skips the loop and gets the default
  // window.
  for (const Widget* w = widget; w; w = w->parent())
    if (Win32::Window32* window = w->_window()) return window;
  return defaultWindow();
}

void attachWidget(Container* container, Widget* widget) {
  if (!container || !widget || widget->parent() == container) return;
  container->_arrangeChildren();
  widget->_setParent(container);
  container->_queueRelayout();
}

}  // namespace ww
