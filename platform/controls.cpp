#include "platform/controls.h"

#include <algorithm>
#include <map>

#include "platform/gdi.h"
#include "platform/window.h"

namespace plat {

namespace {

std::map<WindowHandle, ControlState>& states() {
  static auto* s = new std::map<WindowHandle, ControlState>;
  return *s;
}

ControlState* stateOf(WindowHandle window) {
  auto it = states().find(window);
  return it == states().end() ? nullptr : &it->second;
}

uint32_t styleOf(WindowHandle window) { return windowStyle(window); }

// WM_COMMAND (id, code) from the control to its parent.
void notifyParent(WindowHandle control, uint16_t code) {
  const WindowHandle parent = getParent(control);
  if (!parent) return;
  const auto id = static_cast<int32_t>(getWindowLong(control, GWL_ID));
  sendMessage(parent, WM_COMMAND, static_cast<uintptr_t>(makeLParam(id, code)),
              reinterpret_cast<intptr_t>(control));
}

void repaint(WindowHandle window) { invalidateRect(window, nullptr, true); }

bool pointInClient(WindowHandle window, intptr_t lParam) {
  Rect client;
  getClientRect(window, client);
  return client.contains(Point{signedLoWord(lParam), signedHiWord(lParam)});
}

HFONT selectFont(HDC dc, uintptr_t font) {
  return font ? selectObject(dc, font) : 0;
}

// ---- BUTTON --------------------------------------------------------------------------

bool isDefaultButton(WindowHandle button) { return (styleOf(button) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

void click(WindowHandle button) { notifyParent(button, BN_CLICKED); }

void paintButton(WindowHandle button, const ControlState& st) {
  PaintStruct ps;
  const HDC dc = beginPaint(button, ps);
  Rect client;
  getClientRect(button, client);
  const bool enabled = isWindowEnabled(button);
  Rect face = client;
  if (isDefaultButton(button)) {
    // The default button is framed once more, outside its push frame.
    frameRect(dc, client, sysColorBrush(COLOR_3DDKSHADOW));
    face = Rect{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  }
  drawFrameControl(dc, face, DFC_BUTTON,
                   DFCS_BUTTONPUSH | (st.pressed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
  const HFONT previous = selectFont(dc, st.font);
  setBkMode(dc, TRANSPARENT);
  setTextColor(dc, sysColor(enabled ? COLOR_BTNTEXT : COLOR_BTNSHADOW));
  Rect text = face;
  drawText(dc, windowText(button), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (previous) selectObject(dc, previous);
  if (st.focused) {
    const Rect focus{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3};
    drawFocusRect(dc, focus);
  }
  endPaint(button, ps);
}

intptr_t buttonProc(WindowHandle window, ControlState* st, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_SETTEXT:
      defaultWindowProc(window, message, wParam, lParam);
      repaint(window);
      return 1;
    case WM_ENABLE:
      if (!wParam) st->pressed = false;
      repaint(window);
      return 0;
    case BM_SETSTYLE:
      setWindowStyle(window, (styleOf(window) & ~BS_TYPEMASK) | (static_cast<uint32_t>(wParam) & BS_TYPEMASK));
      if (lParam) repaint(window);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      setFocus(window);
      setCapture(window);
      st = stateOf(window);  // the focus notification may have run anything
      if (!st) return 0;
      st->pressed = true;
      repaint(window);
      if ((styleOf(window) & BS_TYPEMASK) == BS_USERBUTTON) notifyParent(window, BN_HILITE);
      return 0;
    case WM_LBUTTONUP: {
      const bool was = st->pressed;
      st->pressed = false;
      if (captureWindow() == window) releaseCapture();
      repaint(window);
      if (was && pointInClient(window, lParam)) click(window);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !st->pressed) {
        st->pressed = true;
        repaint(window);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && st->pressed) {
        st->pressed = false;
        repaint(window);
        click(window);
      }
      return 0;
    case WM_SETFOCUS:
      st->focused = true;
      repaint(window);
      if (styleOf(window) & BS_NOTIFY) notifyParent(window, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      st->focused = false;
      st->pressed = false;
      repaint(window);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_BUTTON | (isDefaultButton(window) ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case WM_PAINT:
      paintButton(window, *st);
      return 0;
    default:
      return defaultWindowProc(window, message, wParam, lParam);
  }
}

// ---- EDIT ----------------------------------------------------------------------------

bool isMultiline(WindowHandle edit) { return (styleOf(edit) & ES_MULTILINE) != 0; }

int selectionStart(const ControlState& st) { return std::min(st.anchor, st.caret); }
int selectionEnd(const ControlState& st) { return std::max(st.anchor, st.caret); }

// Replaces the selection with the text; the caret after it. EN_CHANGE when the text
// changed.
void replaceSelection(WindowHandle edit, std::u16string_view with) {
  ControlState* st = stateOf(edit);
  if (!st) return;
  std::u16string text = windowText(edit);
  const int size = static_cast<int>(text.size());
  const int from = std::clamp(selectionStart(*st), 0, size);
  const int to = std::clamp(selectionEnd(*st), 0, size);
  const std::u16string before = text;
  text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), with);
  st->anchor = st->caret = from + static_cast<int>(with.size());
  setWindowText(edit, text);
  repaint(edit);
  if (text != before) notifyParent(edit, EN_CHANGE);
}

// The start of the line that holds position `at` and that line's length.
void lineAround(const std::u16string& text, int at, int& start, int& length) {
  const size_t found = at > 0 ? text.rfind(u'\n', static_cast<size_t>(at - 1)) : std::u16string::npos;
  start = found == std::u16string::npos ? 0 : static_cast<int>(found) + 1;
  size_t end = text.find(u'\r', static_cast<size_t>(start));
  const size_t newline = text.find(u'\n', static_cast<size_t>(start));
  if (end == std::u16string::npos || (newline != std::u16string::npos && newline < end)) end = newline;
  length = (end == std::u16string::npos ? static_cast<int>(text.size()) : static_cast<int>(end)) - start;
}

int caretForKey(WindowHandle edit, const ControlState& st, uint32_t vk) {
  const std::u16string text = windowText(edit);
  const int size = static_cast<int>(text.size());
  const bool lines = isMultiline(edit);
  int start = 0, length = size;
  if (lines) lineAround(text, st.caret, start, length);
  switch (vk) {
    case VK_LEFT:
      return std::max(0, st.caret - 1);
    case VK_RIGHT:
      return std::min(size, st.caret + 1);
    case VK_HOME:
      return start;
    case VK_END:
      return start + length;
    case VK_UP:
    case VK_DOWN: {
      if (!lines) return vk == VK_UP ? std::max(0, st.caret - 1) : std::min(size, st.caret + 1);
      const int column = st.caret - start;
      if (vk == VK_UP) {
        if (start == 0) return st.caret;
        int prevStart = 0, prevLength = 0;
        lineAround(text, start - 1, prevStart, prevLength);
        return prevStart + std::min(column, prevLength);
      }
      const size_t newline = text.find(u'\n', static_cast<size_t>(start));
      if (newline == std::u16string::npos) return st.caret;
      int nextStart = 0, nextLength = 0;
      lineAround(text, static_cast<int>(newline) + 1, nextStart, nextLength);
      return nextStart + std::min(column, nextLength);
    }
    default:
      return st.caret;
  }
}

void paintEdit(WindowHandle edit, const ControlState& st) {
  PaintStruct ps;
  const HDC dc = beginPaint(edit, ps);
  Rect client;
  getClientRect(edit, client);
  fillRect(dc, client, sysColorBrush(COLOR_WINDOW));
  if (windowExStyle(edit) & WS_EX_CLIENTEDGE)
    drawEdge(dc, client, EDGE_SUNKEN, BF_RECT);
  else if (styleOf(edit) & WS_BORDER)
    frameRect(dc, client, sysColorBrush(COLOR_WINDOWTEXT));
  const HFONT previous = selectFont(dc, st.font);
  const std::u16string text = windowText(edit);
  constexpr int kMargin = 3;
  // The text may have been shortened behind the control's back (setWindowText sends no
  // message), so the selection is kept within it.
  const int length = static_cast<int>(text.size());
  const int from = std::min(selectionStart(st), length), to = std::min(selectionEnd(st), length);
  if (st.focused && from < to && !isMultiline(edit)) {
    // The highlight spans the selected characters of the single line.
    Point lead, span;
    getTextExtentPoint32(dc, std::u16string_view(text).substr(0, static_cast<size_t>(from)), &lead);
    getTextExtentPoint32(dc, std::u16string_view(text).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)),
                         &span);
    const Rect highlight{kMargin + lead.x, kMargin, kMargin + lead.x + span.x, client.bottom - kMargin};
    fillRect(dc, highlight, sysColorBrush(COLOR_HIGHLIGHT));
  }
  setBkMode(dc, TRANSPARENT);
  setTextColor(dc, sysColor(COLOR_WINDOWTEXT));
  textOut(dc, kMargin, kMargin, text);
  if (previous) selectObject(dc, previous);
  endPaint(edit, ps);
}

intptr_t editProc(WindowHandle window, ControlState* st, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const int size = static_cast<int>(windowText(window).size());
  switch (message) {
    case WM_SETTEXT:
      defaultWindowProc(window, message, wParam, lParam);
      st->anchor = st->caret = 0;
      repaint(window);
      notifyParent(window, EN_CHANGE);
      return 1;
    case EM_SETSEL: {
      const auto start = static_cast<int32_t>(wParam);
      const auto end = static_cast<int32_t>(lParam);
      if (start < 0) {
        st->anchor = st->caret;  // no selection, the caret stays
      } else {
        st->anchor = std::min(start, size);
        st->caret = end < 0 ? size : std::min(end, size);
      }
      repaint(window);
      return 0;
    }
    case EM_GETSEL: {
      const int from = selectionStart(*st), to = selectionEnd(*st);
      if (wParam) *reinterpret_cast<uint32_t*>(wParam) = static_cast<uint32_t>(from);
      if (lParam) *reinterpret_cast<uint32_t*>(lParam) = static_cast<uint32_t>(to);
      return makeLParam(from, to);
    }
    case EM_REPLACESEL: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      replaceSelection(window, text ? std::u16string_view(text) : std::u16string_view());
      return 0;
    }
    case WM_CHAR: {
      const auto ch = static_cast<char16_t>(wParam);
      if (ch == u'\b') {
        if (selectionStart(*st) == selectionEnd(*st)) {
          if (st->caret == 0) return 0;
          st->anchor = st->caret - 1;
        }
        replaceSelection(window, u"");
      } else if (ch == u'\r') {
        if (isMultiline(window)) replaceSelection(window, u"\r\n");
      } else if (ch >= 0x20 && ch != 0x7F) {
        replaceSelection(window, std::u16string_view(&ch, 1));
      }
      return 0;
    }
    case WM_KEYDOWN: {
      const auto vk = static_cast<uint32_t>(wParam);
      if (vk != VK_LEFT && vk != VK_RIGHT && vk != VK_UP && vk != VK_DOWN && vk != VK_HOME && vk != VK_END)
        return 0;
      const bool extend = getKeyState(VK_SHIFT) < 0;
      if (!extend && selectionStart(*st) != selectionEnd(*st) && (vk == VK_LEFT || vk == VK_RIGHT)) {
        // An arrow collapses a selection to its side.
        st->caret = st->anchor = vk == VK_LEFT ? selectionStart(*st) : selectionEnd(*st);
      } else {
        st->caret = caretForKey(window, *st, vk);
        if (!extend) st->anchor = st->caret;
      }
      repaint(window);
      return 0;
    }
    case WM_LBUTTONDOWN:
      setFocus(window);
      return 0;
    case WM_SETFOCUS:
      st->focused = true;
      repaint(window);
      notifyParent(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      st->focused = false;
      repaint(window);
      notifyParent(window, EN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (isMultiline(window) ? DLGC_WANTALLKEYS : 0);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paintEdit(window, *st);
      return 0;
    default:
      return defaultWindowProc(window, message, wParam, lParam);
  }
}

using ControlHandler = intptr_t (*)(WindowHandle window, ControlState* st, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);

// The procedure of a control class: its state lives from WM_NCCREATE to WM_DESTROY, the
// font is kept alike, and everything else goes to the class's handler.
template <ControlHandler handler>
intptr_t controlProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_NCCREATE) {
    states()[window] = ControlState{};
    return defaultWindowProc(window, message, wParam, lParam);
  }
  ControlState* st = stateOf(window);
  if (!st) return defaultWindowProc(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      states().erase(window);
      return 0;
    case WM_SETFONT:
      st->font = wParam;
      if (lParam) repaint(window);
      return 0;
    case WM_GETFONT:
      return static_cast<intptr_t>(st->font);
    default:
      return handler(window, st, message, wParam, lParam);
  }
}

}  // namespace

void registerControlClass(std::u16string_view name) {
  WindowProc proc = nullptr;
  if (name == kButtonClass)
    proc = &controlProc<&buttonProc>;
  else if (name == kEditClass)
    proc = &controlProc<&editProc>;
  else
    return;
  WindowClass cls;  // a second registration is refused, which is all that is needed
  cls.name = std::u16string(name);
  cls.style = CS_DBLCLKS;
  cls.proc = proc;
  cls.background = COLOR_BTNFACE + 1;
  registerClass(cls);
}

int getWindowTextLength(WindowHandle window) {
  return static_cast<int>(sendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

int getWindowText(WindowHandle window, char16_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  return static_cast<int>(sendMessage(window, WM_GETTEXT, static_cast<uintptr_t>(size),
                                      reinterpret_cast<intptr_t>(buffer)));
}

bool controlState(WindowHandle control, ControlState* out) {
  const ControlState* st = stateOf(control);
  if (!st) return false;
  if (out) *out = *st;
  return true;
}

}  // namespace plat
