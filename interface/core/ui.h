// The interface root: the one root control every window hangs under, the controls that
// hold the mouse capture, the keyboard focus, the modal role and the hover role (weak
// handles: a destroyed control silently leaves its role), the UI scale and the last
// cursor position.
//
// It is a static object: the interface start-up step builds it and links it into the
// static-object list before the interface's caches are, so the engine shut-down's reset
// (most recently linked first) empties those caches before it destroys the windows.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/static_object.h"
#include "interface/core/control.h"

class UI {
 public:
  // Hit everywhere, no size of its own: top-level windows place themselves.
  class RootControl final : public Control {
   public:
    bool hitTest(Tvec<short, 2>) override { return true; }
  };

  UI();

  // Hands the mouse capture to control (or none). The previous holder is told with
  // "captureLost" through its mouseEvent (not fired); with sendMove the new holder gets a
  // move at the cursor.
  void setCapture(Control* control, bool sendMove);

  // (v * scale + 50 * sign(v)) / 100 per component, truncating: half away from zero,
  // wrapped to 16 bits.
  Tvec<short, 2> scaleByPercent(Tvec<short, 2> v) const;

  RootControl root;
  SafePtr<Control> capture;
  SafePtr<Control> modal;
  SafePtr<Control> hover;
  SafePtr<Control> focus;
  std::int32_t scale = 100;  // percent
  Tvec<short, 2> mousePos;   // client pixels
};

// The interface's start-up step, run where the program starts its static objects: builds
// the interface root and links it into the static-object list.
void InterfaceStaticStartup();
// The interface root (built on first use when the start-up step has not run).
UI& ui();
StaticObject<UI>& uiStaticObject();

// The UI scale applied to one value: half away from zero, computed in 64 bits and wrapped
// to 16 bits (scaleUi) or 32 bits (scaleUiInt).
short scaleUi(short v);
int scaleUiInt(int v);
