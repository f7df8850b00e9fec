/*
 * Edits a fraction in 0..1 by mouse drag or keyboard and paints it through an off-screen buffer.
 * The native window turns input into a value, writes it straight into the owning widget, emits
 * that widget's signal and requests a redraw. A value set from code is stored and redrawn without
 * an emit, so a slot may write back to the slider without being called again. The input handlers
 * test their pointer to the owner first, because the owner's destructor clears it.
 */
#include "widgets/slider.h"

#include <algorithm>

#include "platform/gdi.h"
#include "platform/window.h"
#include "widgets/drawing.h"
#include "widgets/tooltip.h"

namespace ww {

SliderImpl::SliderImpl(Slider* owner) : _WidgetWindow(nullptr), slider(owner) {
  create(u"", plat::WS_CHILD | plat::WS_TABSTOP, Rect(0, 0, 20, 20), defaultWindowHandle());
}

void SliderImpl::onPaint() {
  plat::PaintStruct ps;
  const plat::HDC dc = plat::beginPaint(handle(), ps);
  BufferedPaint buffer;
  buffer.begin(dc);
  plat::Rect client;
  plat::getClientRect(handle(), client);
  plat::fillRect(buffer.memoryDC, client, plat::sysColorBrush(plat::COLOR_BTNFACE));
  const bool focused = plat::focusWindow() == handle();
  if (focused) plat::drawFocusRect(buffer.memoryDC, client);
  const plat::Rect bar{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  drawSliderBar(buffer.memoryDC, bar, slider ? slider->value_ : 0.0f, focused);
  buffer.end();
  plat::endPaint(handle(), ps);
}

// onPaint fills the whole client area itself, so erasing first would only add flicker.
Win32::LRESULT SliderImpl::onEraseBackground(Win32::HDC) { return 0; }

Win32::LRESULT SliderImpl::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (slider) {
    // A negative key state means Ctrl is down. The repeat count scales the step: a count of 3
    // without Ctrl moves by 0.03.
    const float step = (plat::getKeyState(plat::VK_CONTROL) < 0 ? 0.1f : 0.01f) * float(count);
    float wanted = slider->value_;
    switch (key) {
      case plat::VK_LEFT:
        wanted = slider->value_ - step;
        break;
      case plat::VK_RIGHT:
        wanted = slider->value_ + step;
        break;
      case plat::VK_HOME:
        wanted = 0.0f;
        break;
      case plat::VK_END:
        wanted = 1.0f;
        break;
      default:
        break;
    }
    if (wanted != slider->value_) {
      // A step beyond an end still counts as a move (the value stays clamped).
      slider->value_ = ClampToRange(wanted, 0.0f, 1.0f);
      slider->signalChanged.emit();
      plat::redrawWindow(handle(), nullptr, plat::RDW_INVALIDATE);
    }
  }
  return _WidgetWindow::onKeyDown(key, count, flags);
}

Win32::LRESULT SliderImpl::onGetDialogCode(uint32_t key, Win32::MSG* message) {
  if (!message) return plat::DLGC_WANTALLKEYS;
  if (message->message == plat::WM_KEYDOWN && (key == plat::VK_LEFT || key == plat::VK_RIGHT))
    return plat::DLGC_WANTALLKEYS;
  return 0;
}

float SliderImpl::valueAt(int x) const {
  plat::Rect client;
  plat::getClientRect(handle(), client);
  // A slider narrower than its margins still gives a value within 0..1.
  const int span = std::max(client.width() - 6, 1);
  // In a client 106 wide the span is 100, so x = 52 gives 0.5, x = 2 gives 0 and x = 102 gives 1.
  return ClampToRange(float(x - 2) / float(span), 0.0f, 1.0f);
}

void SliderImpl::drag(int x, uint32_t redraw) {
  slider->value_ = valueAt(x);
  slider->signalChanged.emit();
  plat::redrawWindow(handle(), nullptr, redraw);
}

void SliderImpl::onLeftButtonDown(uint32_t keys, int x, int y) {
  if (slider) {
    refl::SharedPtr<Slider> hold;
    // The reference keeps the slider alive if a slot run by drag drops the last other one. With a
    // count of zero, releasing this temporary reference would itself end the slider.
    if (slider->refCount() > 0) hold = slider;
    drag(x, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
    dragging = true;
    plat::setFocus(handle());
    slider->ensureFocus();
    // With the capture held, moves outside the window still arrive, and valueAt clamps them to an
    // end.
    plat::setCapture(handle());
  }
  _WidgetWindow::onLeftButtonDown(keys, x, y);
}

void SliderImpl::onMouseMove(uint32_t keys, int x, int y) {
  // A move without the left button ends a drag whose button-up never arrived here.
  if (slider && (keys & plat::MK_LBUTTON) && dragging)
    drag(x, plat::RDW_INVALIDATE | plat::RDW_NOERASE | plat::RDW_ALLCHILDREN | plat::RDW_UPDATENOW);
  else
    dragging = false;
  _WidgetWindow::onMouseMove(keys, x, y);
}

void SliderImpl::onLeftButtonUp(uint32_t, int, int) {
  dragging = false;
  if (plat::captureWindow() == handle()) plat::releaseCapture();
}

Win32::LRESULT SliderImpl::onSetFocus(Win32::HWND losing) {
  plat::invalidateRect(handle(), nullptr, true);
  return _WidgetWindow::onSetFocus(losing);
}

Win32::LRESULT SliderImpl::onKillFocus(Win32::HWND gaining) {
  plat::invalidateRect(handle(), nullptr, true);
  return _WidgetWindow::onKillFocus(gaining);
}

Slider::Slider(int border) : _WidgetWithWindow(new SliderImpl(this), border) { _setMinimalSize(20, 20); }

Slider::~Slider() {
  if (SliderImpl* native = impl()) native->slider = nullptr;
}

SliderImpl* Slider::impl() const { return static_cast<SliderImpl*>(window_.get()); }

void Slider::setValue(float value) {
  value_ = value;
  plat::redrawWindow(impl()->handle(), nullptr, plat::RDW_INVALIDATE);
}

}  // namespace ww
