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
#include "core/math/color.h"
#include "interface/core/control.h"
#include "interface/text/fonts.h"
#include "platform/window.h"

class UI {
 public:
  // Hit everywhere, no size of its own: top-level windows place themselves.
  class RootControl final : public Control {
   public:
    bool hitTest(Tvec<short, 2>) override { return true; }
  };

  UI();
  // Destroys every window (the root's children).
  ~UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // One main-window message, offered before the shell handles it; true when the
  // interface consumed it.
  bool processMessage(plat::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam);
  // Routes a mouse event at a client position: the capture control, else the modal one,
  // else the windows from the top. True when consumed. Windows call it with "mouseMove"
  // to refresh the hover state after they change.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> position);
  // kind 0 key down, 1 key up, 2 character. A focused interface swallows every key.
  bool keyEvent(int kind, int code);

  // Hands the mouse capture to control (or none). The previous holder is told with
  // "captureLost" through its mouseEvent (not fired); with sendMove the new holder gets a
  // move at the cursor.
  void setCapture(Control* control, bool sendMove);
  // Gives the keyboard focus to control (or none); the previous holder gets "focusLost"
  // fired. Clearing it with releaseCaptureWhenCleared also releases the capture.
  void setFocus(Control* control, bool releaseCaptureWhenCleared);

  // The frame step: the cursor, the hover refresh, the hidden-focus drop, the windows.
  void quant();
  // Draws the whole tree, the overlay step, then the software cursor.
  void renderFrame();
  // Repeats the last mouse move, so hover and cursor follow controls that moved.
  void refreshHover();
  // Takes a new scale percent and lays every window out again.
  void setScale(int percent);
  // The cursor asked for by the control routing the current move.
  void setCursor(const char* cursorName) { requestedCursor = cursorName; }
  // No interface use of the mouse: the last move was not the interface's, the cursor is
  // in the client area, and no control holds the capture.
  bool isMouseFree() const;

  // (v * scale + 50 * sign(v)) / 100 per component, truncating: half away from zero,
  // wrapped to 16 bits.
  Tvec<short, 2> scaleByPercent(Tvec<short, 2> v) const;

  AString currentCursor;
  AString requestedCursor;
  RootControl root;
  SafePtr<Control> capture;
  SafePtr<Control> modal;
  SafePtr<Control> hover;
  SafePtr<Control> focus;
  std::int32_t scale = 100;  // percent
  bool cursorShown = true;
  Tvec<short, 2> mousePos;  // client pixels
  bool mouseOverUi = false;
  Color4c defaultTextColor{255, 255, 255, 255};
  FontRef defaultFont;  // "default,100" once the fonts are loaded
  Tvec<short, 2> lastScreenSize;
  // Shared with the shell: the interface took the last press, so the release and drags
  // are its own; the last cursor-shape query was for the client area; the multimedia
  // clock at the last routed move.
  bool mouseButtonOwned = false;
  bool cursorInClient = false;
  std::uint32_t lastMoveTime = 0;
};

// What a scale change flushes and reloads in the caches built on the interface core: the
// sized fonts and scaled images, the default font, the skins. Each does nothing until its
// cache installs it.
struct UiScaleHooks {
  void (*flushFontsAndImages)() = nullptr;
  void (*reloadDefaultFont)() = nullptr;
  void (*reloadSkins)() = nullptr;
};
inline UiScaleHooks g_uiScaleHooks;

// Runs in the interface's frame after the window tree and before the software cursor:
// what lies above every window (the on-screen info texts). Nothing until installed.
inline void (*g_interfaceOverlayStep)() = nullptr;

// Enter on the topmost window clicks its default button; false (nothing clicked) until
// the buttons install the search.
inline bool (*g_clickDefaultButton)(Control* window) = nullptr;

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
