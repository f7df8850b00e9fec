/*
 * Turns window messages into mouse, wheel and key events for a tree of controls, and steps and
 * draws that tree each frame. Mouse events go to the capture, else to the modal control, else
 * through the root's windows from the front back; keys start at the focus. mouseButtonOwned
 * remembers whether the interface took a press, which decides who gets the drag, the wheel and the
 * release. Handlers may remove controls while they run, so routing holds references across its
 * calls and looks at the parent again afterwards.
 */
#include "interface/core/ui.h"

#include <cmath>

#include "app/config/applied_settings.h"
#include "app/events/input_services.h"
#include "interface/core/cursors.h"
#include "interface/core/form.h"
#include "platform/clock.h"
#include "render/device/render_device.h"

namespace {

// Rounds halves away from zero, the same on both sides: 5 at 150 percent is (750 + 50) / 100 = 8,
// and -5 gives -8. Without the sign, -5 would give -7.
std::int64_t scaled(std::int64_t v, std::int64_t scale) {
  const std::int64_t sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
  return (v * scale + 50 * sign) / 100;
}

// Alt was held (the context bit of a key message).
constexpr std::intptr_t kAltContext = std::intptr_t(1) << 29;
// Either Ctrl key (the generic virtual key).
constexpr int kVkControl = 0x11;
constexpr std::uintptr_t kButtonsHeld = plat::MK_LBUTTON | plat::MK_RBUTTON | plat::MK_MBUTTON;
// A still cursor repeats its move this often, so hover follows controls moving under it.
constexpr std::uint32_t kHoverRefreshMs = 100;

Tvec<short, 2> pointOf(std::intptr_t lParam) { return {plat::signedLoWord(lParam), plat::signedHiWord(lParam)}; }

// Double clicks are left out: their down event was sent first and has already done the raising and
// the focus work.
bool isPress(MouseEventType t) {
  return t == MouseEventType::lbDown || t == MouseEventType::rbDown || t == MouseEventType::mbDown;
}

}  // namespace

UI::UI() {
  // The root is part of this object: its own reference keeps routing and firing through
  // it from ever freeing it.
  root.addRef();
}

// The body runs before the members are destroyed, so the windows go while capture, focus and hover
// still exist.
UI::~UI() { root.removeChildren(); }

// ---- messages --------------------------------------------------------------------------

bool UI::processMessage(plat::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  using T = MouseEventType;
  // Left is the default; the right and middle cases overwrite these and fall through to the shared
  // code.
  T down = T::lbDown, doubleClick = T::lbDblClick, up = T::lbUp;
  switch (message) {
    case plat::WM_SETCURSOR:
      cursorInClient = plat::loWord(static_cast<std::uintptr_t>(lParam)) == plat::HTCLIENT;
      if (!cursorInClient) requestedCursor.clear();
      return false;
    case plat::WM_KEYDOWN:
      if (lParam & kAltContext) return false;
      return keyEvent(0, static_cast<int>(wParam));
    case plat::WM_KEYUP:
      return keyEvent(1, static_cast<int>(wParam));
    case plat::WM_CHAR:
      // Ctrl with a letter is a command, not a character; Ctrl and Alt together (AltGr)
      // type one. Ctrl as it was at this character's key, not as it is now: a quick chord
      // may be released before its messages are handled.
      if (input_services().key_held_at_message(kVkControl) && !(lParam & kAltContext)) return false;
      return keyEvent(2, static_cast<int>(wParam));
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONDBLCLK:
      down = T::rbDown, doubleClick = T::rbDblClick;
      [[fallthrough]];
    case plat::WM_MBUTTONDOWN:
    case plat::WM_MBUTTONDBLCLK:
      // Right-button messages fall through here too, so this test keeps them from becoming middle
      // ones.
      if (message == plat::WM_MBUTTONDOWN || message == plat::WM_MBUTTONDBLCLK)
        down = T::mbDown, doubleClick = T::mbDblClick;
      [[fallthrough]];
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONDBLCLK: {
      // Keeps moves and the release coming while the cursor is outside the window.
      plat::setCapture(window);
      mouseButtonOwned = mouseEvent(down, pointOf(lParam));
      const bool isDouble = message == plat::WM_LBUTTONDBLCLK || message == plat::WM_RBUTTONDBLCLK ||
                            message == plat::WM_MBUTTONDBLCLK;
      // A double click message comes in place of the second down, so the down was sent above.
      // Ownership follows the down, the result follows the double click.
      if (!isDouble) return mouseButtonOwned;
      return mouseEvent(doubleClick, pointOf(lParam));
    }
    case plat::WM_RBUTTONUP:
    case plat::WM_MBUTTONUP:
    case plat::WM_LBUTTONUP:
      if (message == plat::WM_RBUTTONUP) up = T::rbUp;
      if (message == plat::WM_MBUTTONUP) up = T::mbUp;
      // Released before the closing move, as mouseEvent restores the old cursor name while a
      // window capture exists.
      plat::releaseCapture();
      if (mouseButtonOwned) {
        mouseEvent(up, pointOf(lParam));
        mouseButtonOwned = false;
      }
      [[fallthrough]];
    case plat::WM_MOUSEMOVE: {
      // Stored even for the world's drag: the wheel, the hover refresh and the drawn cursor use
      // it.
      mousePos = pointOf(lParam);
      if ((wParam & kButtonsHeld) && !mouseButtonOwned) return false;  // the world's drag
      const bool consumed = mouseEvent(T::mouseMove, mousePos);
      mouseOverUi = consumed || mouseButtonOwned;
      return message == plat::WM_MOUSEMOVE && mouseOverUi;
    }
    case plat::WM_MOUSEWHEEL: {
      if ((wParam & kButtonsHeld) && !mouseButtonOwned) return false;
      // The high word is signed: 120 gives -1, and 0xFF88, which is -120, gives 1.
      const float delta = static_cast<float>(static_cast<std::int16_t>(plat::hiWord(wParam))) * (-1.0f / 120.0f);
      // A wheel message carries its point in screen coordinates, so the last move's position is
      // used.
      const bool consumed = root.dispatchWheel(delta, mousePos);
      return consumed || mouseButtonOwned;
    }
    default:
      return false;
  }
}

bool UI::mouseEvent(MouseEventType type, Tvec<short, 2> position) {
  if (root.flags & Control::hidden) return false;
  const AString rememberedCursor = requestedCursor;
  const bool move = type == MouseEventType::mouseMove;
  // Turns null if the control dies during routing, and then no mouseOut is sent.
  SafePtr<Control> previousHover;
  if (move) {
    previousHover = hover.get();
    hover = nullptr;
    requestedCursor = "ui";
    lastMoveTime = plat::multimediaTime();
  }

  bool consumed = false;
  if (Control* c = capture.get() ? capture.get() : modal.get()) {
    const SharedRef<Control> hold(c);
    consumed = c->dispatchMouse(type, position - c->getAbsolutePos());
  } else {
    // Kept to see whether a handler of this press moved the focus; if so, the new focus must not
    // be cleared below.
    Control* focusBefore = focus.get();
    Control* child = root.lastChild();
    while (child) {
      const SharedRef<Control> hold(child);
      if (child->dispatchMouse(type, position - child->pos)) {
        consumed = true;
        // A window its own handler took out has no parent and must not be raised.
        if (isPress(type) && child->parent() && !modal.get()) {
          if (auto* form = dynamic_cast<Form*>(child); form && (form->flags & Form::setForegroundOnLB))
            child->bringToFront();
          // Hover comes from the last move, so a focused control under the cursor keeps the focus.
          if (focus.get() && focus.get() == focusBefore && hover.get() != focus.get()) setFocus(nullptr, false);
        }
        break;
      }
      if (child->parent() != &root) break;  // taken out: the walk ends
      child = child->prevSibling();
    }
  }

  if (move) {
    Control* now = hover.get();
    if (now != previousHover.get()) {
      if (Control* old = previousHover.get()) {
        const SharedRef<Control> hold(old);
        old->fireEvent(MouseEventType::mouseOut, position - old->getAbsolutePos());
      }
      // Read again, since the mouseOut handler may have changed hover or destroyed the control.
      if (Control* over = hover.get()) {
        const SharedRef<Control> hold(over);
        over->fireEvent(MouseEventType::mouseOver, position - over->getAbsolutePos());
      }
    }
    // A cursor chosen during routing stands only when the interface took the move.
    if (!consumed || plat::captureWindow() != nullptr) requestedCursor = rememberedCursor;
  }
  return consumed;
}

bool UI::keyEvent(int kind, int code) {
  if (Control* f = focus.get()) {
    SharedRef<Control> current(f);
    while (current.get() != &root) {
      if (current->keyEvent(kind, code)) break;
      Control* up = current->parent();
      if (!up) break;  // taken out of the tree: the walk ends
      current = up;
    }
    // Consumed even when nobody on the way took the key: with a focus set, the modal control, the
    // root and the default button are not asked.
    return true;
  }
  if (Control* m = modal.get()) {
    const SharedRef<Control> hold(m);
    if (m->keyEvent(kind, code)) return true;
  }
  if (root.keyEvent(kind, code)) return true;
  if (kind == 0 && code == 13) {
    // Only the topmost window counts; if it is hidden, the next one is not tried.
    Control* top = root.lastChild();
    if (top && !(top->flags & Control::hidden)) {
      const SharedRef<Control> hold(top);
      return top->clickDefaultButton();
    }
  }
  return false;
}

bool Control::clickDefaultButton() { return g_clickDefaultButton ? g_clickDefaultButton(this) : false; }

// ---- roles -----------------------------------------------------------------------------

void UI::setCapture(Control* control, bool sendMove) {
  Control* previous = capture.get();
  if (previous == control) return;
  if (previous) {
    SharedRef<Control> hold(previous);
    previous->mouseEvent(MouseEventType::captureLost, {0, 0}, true);
  }
  // The old control hears captureLost while it is still the capture.
  capture = control;
  if (sendMove && control) {
    SharedRef<Control> hold(control);
    control->mouseEvent(MouseEventType::mouseMove, mousePos - control->getAbsolutePos(), false);
  }
}

void UI::setFocus(Control* control, bool releaseCaptureWhenCleared) {
  if (control != focus.get()) {
    const SharedRef<Control> previous(focus.get());
    // Set before focusLost fires, so the handler already sees the new focus.
    focus = control;
    if (previous) previous->fireEvent(MouseEventType::focusLost, {0, 0});
  }
  // Happens even if the focus was already null.
  if (!control && releaseCaptureWhenCleared) setCapture(nullptr, false);
}

bool UI::isMouseFree() const { return !mouseOverUi && cursorInClient && !capture.get(); }

// ---- frame -----------------------------------------------------------------------------

void UI::quant() {
  const AppliedSettings& settings = appliedSettings();
  if (!cursorShown && requestedCursor.length() > 0) {
    plat::setCursor(0);
  } else {
    currentCursor = requestedCursor;
    auto* node = currentCursor.length() > 0 ? cursorMap().find(currentCursor) : nullptr;
    if (!node && currentCursor.length() > 0) ReportMissingCursor(currentCursor);
    if (node) {
      CursorContainer& cursor = node->value;
      if (settings.softwareCursor) {
        plat::setCursor(0);
        // Animated-cursor frame durations count sixtieths of a second.
        if (cursor.totalDuration > 0) {
          // Half a second is 30 sixtieths; a cursor lasting 20 goes from 0 to 10. fmod keeps the
          // sign, hence the next line.
          float t = std::fmod(cursor.animTime + g_renderDevice.frameDt * 60.0f, cursor.totalDuration);
          if (t < 0) t += cursor.totalDuration;
          cursor.animTime = t;
        }
      } else {
        plat::setCursor(cursor.systemCursor);
      }
    }
  }

  if (plat::multimediaTime() - lastMoveTime >= kHoverRefreshMs) refreshHover();

  for (Control* c = focus.get(); c; c = c->parent()) {
    if (c->flags & Control::hidden) {
      setFocus(nullptr, true);
      break;
    }
  }

  // Last, so controls step with hover and focus already settled.
  root.quantTree();
}

void UI::refreshHover() {
  const bool consumed = mouseEvent(MouseEventType::mouseMove, mousePos);
  mouseOverUi = consumed || mouseButtonOwned;
}

void UI::renderFrame() {
  RenderControl(&root);
  if (g_interfaceOverlayStep) g_interfaceOverlayStep();
  const AppliedSettings& settings = appliedSettings();
  if (!cursorShown || !settings.softwareCursor || !g_drawCursor) return;
  if (auto* node = cursorMap().find(currentCursor))
    g_drawCursor(node->value, mousePos, static_cast<float>(settings.cursorScale) * 0.01f);
}

void UI::setScale(int percent) {
  const int previous = scale;
  scale = percent;
  SetFontScalePercent(percent);
  if (g_uiScaleHooks.flushFontsAndImages) g_uiScaleHooks.flushFontsAndImages();
  if (g_uiScaleHooks.reloadDefaultFont) g_uiScaleHooks.reloadDefaultFont();
  if (g_uiScaleHooks.reloadSkins) g_uiScaleHooks.reloadSkins();
  if (lastScreenSize == Tvec<short, 2>{0, 0}) lastScreenSize = UiScreenSize();
  root.updatePosition(previous);
  // The root spans the screen: the windows that cover it (the map) and the hints that
  // keep to it take its size.
  root.size = UiScreenSize();
  for (Control* c = root.firstChild(); c; c = c->nextSibling()) c->updatePositions(previous);
  // A second pass, so sizes are worked out after every window has had its position updated.
  for (Control* c = root.firstChild(); c; c = c->nextSibling()) c->updateSizes();
  lastScreenSize = UiScreenSize();
}

Tvec<short, 2> UI::scaleByPercent(Tvec<short, 2> v) const {
  return {static_cast<short>(scaled(v.x, scale)), static_cast<short>(scaled(v.y, scale))};
}

StaticObject<UI>& uiStaticObject() {
  static StaticObject<UI> object;
  return object;
}

// Creates the holder at a chosen moment; static objects finished before it are destroyed after it.
void InterfaceStaticStartup() { uiStaticObject(); }

UI& ui() { return uiStaticObject().get(); }

short scaleUi(short v) { return static_cast<short>(scaled(v, ui().scale)); }

// The unsigned step keeps the low 32 bits when the result is too big: 2000000000 at 150 percent
// comes out as -1294967296.
int scaleUiInt(int v) { return static_cast<int>(static_cast<std::uint32_t>(scaled(v, ui().scale))); }
