#include "interface/core/ui.h"

namespace {

std::int64_t scaled(std::int64_t v, std::int64_t scale) {
  const std::int64_t sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
  return (v * scale + 50 * sign) / 100;
}

}  // namespace

UI::UI() {
  // The root is part of this object: its own reference keeps routing and firing through
  // it from ever freeing it.
  root.addRef();
}

void UI::setCapture(Control* control, bool sendMove) {
  Control* previous = capture.get();
  if (previous == control) return;
  if (previous) {
    SharedRef<Control> hold(previous);
    previous->mouseEvent(MouseEventType::captureLost, {0, 0}, true);
  }
  capture = control;
  if (sendMove && control) {
    SharedRef<Control> hold(control);
    control->mouseEvent(MouseEventType::mouseMove, mousePos - control->getAbsolutePos(), false);
  }
}

Tvec<short, 2> UI::scaleByPercent(Tvec<short, 2> v) const {
  return {static_cast<short>(scaled(v.x, scale)), static_cast<short>(scaled(v.y, scale))};
}

StaticObject<UI>& uiStaticObject() {
  static StaticObject<UI> object;
  return object;
}

void InterfaceStaticStartup() { uiStaticObject(); }

UI& ui() { return uiStaticObject().get(); }

short scaleUi(short v) { return static_cast<short>(scaled(v, ui().scale)); }

int scaleUiInt(int v) { return static_cast<int>(static_cast<std::uint32_t>(scaled(v, ui().scale))); }
