// Off-screen painting of a window's contents, and tracking tooltips attached to
// widgets.
#pragma once
#include <string>

#include "platform/gdi.h"
#include "platform/types.h"
#include "widgets/geometry.h"

namespace ww {

class Widget;

// Draws into a screen-sized bitmap and copies it to the window in one step. The whole
// screen-sized area is copied back whatever the clip box; the drawing layer keeps big
// bitmaps that nobody draws on cheap.
class BufferedPaint {
 public:
  // All drawing then goes to memoryDC.
  void begin(plat::HDC target);
  // Copies to the target, restores the previous bitmap, deletes the context and bitmap.
  void end();

  plat::HDC targetDC = 0;
  plat::Rect clipBox;
  plat::HDC memoryDC = 0;
  plat::HBITMAP bitmap = 0;
  plat::HGDIOBJ previousBitmap = 0;
};

// A tracking tooltip ("tooltips_class32") on a widget's window; its text is handed over
// when the control asks for it (the widget's window answers TTN_NEEDTEXTW).
class WidgetTooltip {
 public:
  static constexpr uintptr_t kToolId = 12345;

  WidgetTooltip(std::string text = std::string(), bool balloon = false);
  ~WidgetTooltip();
  WidgetTooltip(const WidgetTooltip&) = delete;
  WidgetTooltip& operator=(const WidgetTooltip&) = delete;

  // Makes the widget point to this tooltip, creates the control on first use and
  // registers the widget's window as its tracked tool.
  void attach(Widget* widget);
  // Attaches again when attached; a non-empty text asks for WM_MOUSELEAVE of the
  // widget's window.
  void setText(const std::string& text);
  void hide();
  // The control goes to the cursor plus `offset`.
  void showAtCursor();
  // Takes effect when the control is next created.
  void setBalloon(bool balloon) { this->balloon = balloon; }

  std::string text;
  bool balloon = false;
  Widget* widget = nullptr;
  plat::WindowHandle window = nullptr;
  Vect2 offset{15, 15};

 private:
  plat::WindowHandle widgetWindow() const;
};

}  // namespace ww
