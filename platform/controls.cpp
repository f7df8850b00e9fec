/*
 * Implements the push button, the edit field and the combo box with its drop-down list as window
 * procedures. A message enters controlProc, which keeps the ControlState, and goes on to the
 * handler of the class; combo and list hold further data in two maps of their own and refer to
 * each other by handle. Input changes that state, asks for a repaint and tells the parent through
 * WM_COMMAND; painting reads it. Sending a message can run outside code that destroys the control,
 * so a pointer into the maps has to be looked up again after such a call.
 */
#include "platform/controls.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"

namespace plat {

namespace {

// Created on first use and never freed, so it outlasts the destructors of static objects. A
// std::map keeps its elements in place: a ControlState pointer survives the creation and
// destruction of other controls and dies only with its own entry.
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
  // The parent's handler runs before sendMessage returns and may destroy the control. Callers
  // therefore notify last, look their state up again, or go on with the handle alone.
  const WindowHandle parent = getParent(control);
  if (!parent) return;
  const auto id = static_cast<int32_t>(getWindowLong(control, GWL_ID));
  sendMessage(parent, WM_COMMAND, static_cast<uintptr_t>(makeLParam(id, code)),
              reinterpret_cast<intptr_t>(control));
}

void repaint(WindowHandle window) { invalidateRect(window, nullptr, true); }

// With the mouse captured, messages arrive for points outside the window too. The words of lParam
// are read as signed so that 0xFFFF means -1, just left of or above the client area, and not
// 65535.
bool pointInClient(WindowHandle window, intptr_t lParam) {
  Rect client;
  getClientRect(window, client);
  return client.contains(Point{signedLoWord(lParam), signedHiWord(lParam)});
}

// Returns the font selected before, or 0 when the control has no font of its own and the device
// context keeps its current one. Callers put the old font back only for a non-zero result.
HFONT selectFont(HDC dc, uintptr_t font) {
  return font ? selectObject(dc, font) : 0;
}

// ---- BUTTON --------------------------------------------------------------------------

bool isDefaultButton(WindowHandle button) { return (styleOf(button) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

void click(WindowHandle button) { notifyParent(button, BN_CLICKED); }

// Draws from the outside in: the default button's extra frame, the push frame, the caption, then
// the focus rectangle. For a default button the face loses one pixel a side, so a client area of
// 80 by 24 leaves a face of 78 by 22.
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

// Turns a press and a release, by mouse or Space, into one BN_CLICKED. The pressed flag links the
// two halves: a release counts only while it is set, and disabling the button or losing the focus
// clears it.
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
      // The flag is read and cleared before the notification, because the parent's handler may
      // destroy the button and st with it. A release outside the client area ends the press
      // without a click.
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
      // Ends a press under way: the later release of Space or the mouse button finds the flag
      // clear and does not click.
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

// The anchor is the fixed end of the selection and the caret the moving one, so either may be
// larger. Anchor 5 and caret 2 select units 2 to 4; equal values mean no selection.
int selectionStart(const ControlState& st) { return std::min(st.anchor, st.caret); }
int selectionEnd(const ControlState& st) { return std::max(st.anchor, st.caret); }

// Replaces the selection with the text; the caret after it. EN_CHANGE when the text
// changed.
void replaceSelection(WindowHandle edit, std::u16string_view with) {
  ControlState* st = stateOf(edit);
  if (!st) return;
  std::u16string text = windowText(edit);
  const int size = static_cast<int>(text.size());
  // The stored positions may lie past the end of a text that was shortened by setWindowText, and
  // replace throws for a start beyond the size. In "hello" with anchor 1 and caret 4, inserting
  // "XY" gives "hXYo" and the caret 1 + 2 = 3.
  const int from = std::clamp(selectionStart(*st), 0, size);
  const int to = std::clamp(selectionEnd(*st), 0, size);
  const std::u16string before = text;
  text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), with);
  st->anchor = st->caret = from + static_cast<int>(with.size());
  setWindowText(edit, text);
  repaint(edit);
  // Sent last, with text and caret already in place, so the parent reads the new contents.
  // Replacing a selection with an equal string sends nothing.
  if (text != before) notifyParent(edit, EN_CHANGE);
}

// The start of the line that holds position `at` and that line's length.
void lineAround(const std::u16string& text, int at, int& start, int& length) {
  // The search begins one before `at`, so a position on a newline belongs to the line that newline
  // ends, and the one behind it starts the next line. In "ab\r\ncd" position 5 finds the newline
  // at 3, giving start 4 and length 2.
  const size_t found = at > 0 ? text.rfind(u'\n', static_cast<size_t>(at - 1)) : std::u16string::npos;
  start = found == std::u16string::npos ? 0 : static_cast<int>(found) + 1;
  size_t end = text.find(u'\r', static_cast<size_t>(start));
  const size_t newline = text.find(u'\n', static_cast<size_t>(start));
  if (end == std::u16string::npos || (newline != std::u16string::npos && newline < end)) end = newline;
  length = (end == std::u16string::npos ? static_cast<int>(text.size()) : static_cast<int>(end)) - start;
}

// Works out the new caret without storing it; editProc decides whether the anchor follows. A
// single-line edit counts as one line over the whole text, so Home and End reach its ends, and Up
// and Down act as Left and Right.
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
        // start - 1 is the newline that ends the previous line, which lineAround counts as part of
        // that line.
        lineAround(text, start - 1, prevStart, prevLength);
        return prevStart + std::min(column, prevLength);
      }
      const size_t newline = text.find(u'\n', static_cast<size_t>(start));
      if (newline == std::u16string::npos) return st.caret;
      int nextStart = 0, nextLength = 0;
      // From column 3 of the first line in "abcd\r\nxy" the newline is at 5 and the next line
      // starts at 6 with length 2, so the caret lands at 6 + min(3, 2) = 8.
      lineAround(text, static_cast<int>(newline) + 1, nextStart, nextLength);
      return nextStart + std::min(column, nextLength);
    }
    default:
      return st.caret;
  }
}

// Fills the whole client area itself, which is why editProc answers WM_ERASEBKGND with 1. The text
// has to come after the highlight, or the highlight would cover it.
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

// Keeps caret and anchor beside the text, which the window itself stores. Typing, Backspace and
// EM_REPLACESEL change the text through replaceSelection; WM_SETTEXT goes through the default
// procedure and puts both positions back to 0.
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
      // A negative end stands for the end of the text, so 0 and -1 select everything. Start 5 with
      // end 2 keeps its direction: anchor 5, caret 2. Positions past the end are cut to the size.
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
        // Without a selection, Backspace selects the one unit before the caret and deletes it like
        // any other selection; at position 0 there is nothing to delete.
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
      // getKeyState is negative while the key is down. With Shift only the caret moves and the
      // selection stretches from the anchor. Without it, Left on a selection of units 2 to 4 goes
      // to 2 and Right to 5, with no further step.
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

// ---- COMBOBOX and its list -------------------------------------------------------------

struct ComboItem {
  std::u16string text;
  uintptr_t data = 0;
  int height = 0;  // owner-draw variable items: as measured
};

// One combo box. current is the choice, -1 for none; list is the popup, created at the first drop
// and reused afterwards. resizing marks fitField's own size change, so that it is not taken for a
// new extent.
struct ComboData {
  std::vector<ComboItem> items;
  int current = -1;
  bool dropped = false;
  WindowHandle list = nullptr;
  int extent = 0;       // the height the control was given: field and dropped list
  int fieldHeight = 0;  // 0 until measured
  bool resizing = false;
};

// The popup's view of items that live in the ComboData of combo. current is the highlighted row
// and may differ from the combo's choice until chooseFromList takes it over; top is the index of
// the first row shown.
struct ListData {
  WindowHandle combo = nullptr;
  int current = -1;
  int top = 0;
  bool tracking = false;  // a left press began on an item
};

std::map<WindowHandle, ComboData>& combos() {
  static auto* c = new std::map<WindowHandle, ComboData>;
  return *c;
}

std::map<WindowHandle, ListData>& lists() {
  static auto* l = new std::map<WindowHandle, ListData>;
  return *l;
}

// Null once the combo is destroyed. Asking again after a call that may run a handler shows whether
// the data is still there.
ComboData* comboOf(WindowHandle window) {
  auto it = combos().find(window);
  return it == combos().end() ? nullptr : &it->second;
}

ListData* listOf(WindowHandle window) {
  auto it = lists().find(window);
  return it == lists().end() ? nullptr : &it->second;
}

constexpr int kComboEdge = 3;  // the field's edge and margin, above and below the text

bool isOwnerDraw(WindowHandle combo) { return (styleOf(combo) & CBS_OWNERDRAWVARIABLE) != 0; }
bool keepsStrings(WindowHandle combo) { return !isOwnerDraw(combo) || (styleOf(combo) & CBS_HASSTRINGS); }

// The height of one line of text in the control's font.
int fontLineHeight(WindowHandle window, uintptr_t font) {
  const HDC dc = getDC(window);
  const HFONT previous = selectFont(dc, font);
  TextMetric tm;
  getTextMetrics(dc, &tm);
  if (previous) selectObject(dc, previous);
  releaseDC(window, dc);
  return tm.tmHeight + tm.tmExternalLeading;
}

// Asks the control's procedure chain to measure an item (-1: the selection field).
int measureItem(WindowHandle combo, int item, uintptr_t data) {
  // The height is preset to the font's line height, which stands if nobody answers. The message
  // goes to the combo itself, so a subclass sees it first, and comboProc then passes it to the
  // parent.
  MeasureItem mi;
  mi.ctlType = ODT_COMBOBOX;
  mi.ctlId = static_cast<uint32_t>(getWindowLong(combo, GWL_ID));
  mi.itemId = static_cast<uint32_t>(item);
  Rect r;
  getClientRect(combo, r);
  mi.itemWidth = static_cast<uint32_t>(r.width());
  ControlState* st = stateOf(combo);
  mi.itemHeight = static_cast<uint32_t>(fontLineHeight(combo, st ? st->font : 0));
  mi.itemData = data;
  sendMessage(combo, WM_MEASUREITEM, mi.ctlId, reinterpret_cast<intptr_t>(&mi));
  return static_cast<int>(mi.itemHeight);
}

// Owner-draw items answer with the height measured when they were added. Other items, and an index
// out of range such as -1 for the field, get the font's line height.
int itemHeight(WindowHandle combo, const ComboData& cd, int item) {
  if (isOwnerDraw(combo) && item >= 0 && item < static_cast<int>(cd.items.size()))
    return cd.items[static_cast<size_t>(item)].height;
  ControlState* st = stateOf(combo);
  return fontLineHeight(combo, st ? st->font : 0);
}

int fieldHeight(WindowHandle combo) {
  ComboData* cd = comboOf(combo);
  if (!cd) return 0;
  if (cd->fieldHeight == 0) {
    const int height = (isOwnerDraw(combo) ? measureItem(combo, -1, 0) : itemHeight(combo, *cd, -1)) + 2 * kComboEdge;
    if (!(cd = comboOf(combo))) return height;  // the measure may have run anything
    cd->fieldHeight = height;
  }
  return cd->fieldHeight;
}

// Keeps the window at its field's height; a new size given to the window becomes the
// extent of field and list.
void fitField(WindowHandle combo, bool newExtent) {
  ComboData* cd = comboOf(combo);
  if (!cd || cd->resizing) return;
  Rect r;
  getWindowRect(combo, r);
  const int field = fieldHeight(combo);
  // Returning at the right height also keeps the extent from being overwritten with the bare field
  // height. A combo given a height of 200 with a field of 22 keeps 200 as its extent and shrinks
  // to 22.
  if (!(cd = comboOf(combo)) || r.height() == field) return;
  if (newExtent) cd->extent = r.height();
  // Changing the size can bring WM_SIZE straight back here; the flag makes that inner call return.
  cd->resizing = true;
  setWindowPos(combo, nullptr, 0, 0, r.width(), field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if ((cd = comboOf(combo))) cd->resizing = false;
}

void notifyCombo(WindowHandle combo, uint16_t code) { notifyParent(combo, code); }

// The item rectangles of the list, in its client coordinates.
Rect listItemRect(WindowHandle list, const ListData& ld, int item) {
  ComboData* cd = comboOf(ld.combo);
  Rect client;
  getClientRect(list, client);
  if (!cd || item < 0 || item >= static_cast<int>(cd->items.size())) return Rect{};
  int y = 0;
  // The row at top sits at y 0 and the rows before it get negative positions. With rows 16 high
  // and top 2, item 4 spans 32 to 48 and item 1 spans -16 to 0. Heights are summed singly because
  // owner-draw rows may differ.
  if (item >= ld.top) {
    for (int i = ld.top; i < item; ++i) y += itemHeight(ld.combo, *cd, i);
  } else {
    for (int i = item; i < ld.top; ++i) y -= itemHeight(ld.combo, *cd, i);
  }
  return Rect{0, y, client.right, y + itemHeight(ld.combo, *cd, item)};
}

// Only y is tested; callers check the client area first. A row owns its top edge but not its
// bottom one, so with rows 16 high, y 16 hits the second row shown. Below the last row the answer
// is -1.
int listItemAt(WindowHandle list, const ListData& ld, Point p) {
  ComboData* cd = comboOf(ld.combo);
  if (!cd) return -1;
  for (int i = ld.top; i < static_cast<int>(cd->items.size()); ++i) {
    const Rect r = listItemRect(list, ld, i);
    if (p.y >= r.top && p.y < r.bottom) return i;
    if (r.top > p.y) break;
  }
  return -1;
}

// Scrolls so that the current item is in view.
void keepInView(WindowHandle list, ListData& ld) {
  if (ld.current < 0) return;
  if (ld.current < ld.top) ld.top = ld.current;
  // Scrolling down goes row by row, since heights may differ, and stops at the current row even if
  // that is taller than the list. With a client height of 50, rows of 16 and item 4, the bottom
  // goes 80, 64, 48 as top goes 0, 1, 2.
  Rect client;
  getClientRect(list, client);
  while (ld.top < ld.current && listItemRect(list, ld, ld.current).bottom > client.bottom) ++ld.top;
}

// Moves the highlight only: the combo's choice stays and the parent hears nothing. An index out of
// range clears the highlight with -1.
void setListCurrent(WindowHandle list, int item) {
  ListData* ld = listOf(list);
  if (!ld) return;
  ComboData* cd = comboOf(ld->combo);
  const int count = cd ? static_cast<int>(cd->items.size()) : 0;
  ld->current = item >= 0 && item < count ? item : -1;
  keepInView(list, *ld);
  repaint(list);
}

// chosen only picks the notification; the choice itself was stored by chooseFromList before the
// call. The parent gets CBN_SELENDOK or CBN_SELENDCANCEL, then CBN_CLOSEUP.
void closeList(WindowHandle combo, bool chosen) {
  ComboData* cd = comboOf(combo);
  if (!cd || !cd->dropped) return;
  // Cleared first, so that a second close arriving while the list is hidden or the parent is told
  // returns at once.
  cd->dropped = false;
  const WindowHandle list = cd->list;
  if (ListData* ld = listOf(list)) ld->tracking = false;
  if (captureWindow() == list) releaseCapture();
  showWindow(list, SW_HIDE);
  repaint(combo);
  notifyCombo(combo, chosen ? CBN_SELENDOK : CBN_SELENDCANCEL);
  notifyCombo(combo, CBN_CLOSEUP);
}

// The item the list names as current (as its procedure answers, so a subclassed list
// that answers -1 keeps the control's choice) becomes the control's choice.
void chooseFromList(WindowHandle combo) {
  ComboData* cd = comboOf(combo);
  if (!cd || !cd->dropped) return;
  const auto chosen = static_cast<int>(sendMessage(cd->list, LB_GETCURSEL, 0, 0));
  if (!(cd = comboOf(combo))) return;
  if (chosen >= 0 && chosen < static_cast<int>(cd->items.size())) {
    cd->current = chosen;
    repaint(combo);
    notifyCombo(combo, CBN_SELCHANGE);
  }
  closeList(combo, true);
}

void openList(WindowHandle combo) {
  ComboData* cd = comboOf(combo);
  if (!cd || cd->dropped) return;
  // Sent before the items are counted, so the parent can fill the list in its handler. That
  // handler may also destroy the combo or open the list itself, hence the second check.
  notifyCombo(combo, CBN_DROPDOWN);
  if (!(cd = comboOf(combo)) || cd->dropped) return;
  if (!isWindow(cd->list)) {
    WindowCreateParams p;
    p.className = kComboListClass;
    p.style = WS_POPUP;
    p.exStyle = WS_EX_TOPMOST;
    p.parent = combo;  // the owner
    p.rect = Rect{0, 0, 10, 10};
    const WindowHandle list = createWindow(p);
    if (!(cd = comboOf(combo))) return;
    cd->list = list;
    if (!list) return;
    setWindowLong(list, GWL_ID, kComboListId);
    // From here on listProc knows the window as a list; messages sent while it was being created
    // went to the default procedure.
    lists()[list].combo = combo;
  }
  const WindowHandle list = cd->list;
  // Hands the list's handle to a subclass or the parent before the list is shown; the result is
  // not used.
  sendMessage(combo, WM_CTLCOLORLISTBOX, 0, reinterpret_cast<intptr_t>(list));
  if (!(cd = comboOf(combo)) || !isWindow(list)) return;
  Rect field;
  getWindowRect(combo, field);
  // The field's height first: measuring it may ask the owner, which may drop the combo.
  const int fieldH = fieldHeight(combo);
  if (!(cd = comboOf(combo))) return;
  int content = 0;
  for (int i = 0; i < static_cast<int>(cd->items.size()); ++i) content += itemHeight(combo, *cd, i);
  // The list gets what the extent leaves below the field, but at least one row. With extent 200,
  // field 22 and rows of 16, five items need 80 and make the window 82 high; twenty need 320 and
  // are cut to 178 + 2 = 180.
  const int room = std::max(cd->extent - fieldH, itemHeight(combo, *cd, 0));
  if (!(cd = comboOf(combo))) return;
  const int height = std::min(content, room) + 2;
  moveWindow(list, Rect{field.left, field.bottom, field.right, field.bottom + height});
  if (!(cd = comboOf(combo))) return;
  cd->dropped = true;
  if (ListData* ld = listOf(list)) {
    ld->top = 0;
    ld->tracking = false;
  }
  // Has to follow moveWindow, because keepInView measures against the list's client height.
  setListCurrent(list, cd->current);
  showWindow(list, SW_SHOWNOACTIVATE);
  // With the capture the list also receives presses outside itself, which is how listProc learns
  // that it should close.
  setCapture(list);
  repaint(combo);
}

// item is -1 when nothing is chosen. For an owner-draw combo a subclass or the parent paints in
// answer to WM_DRAWITEM and may run anything, so cd must not be used after that call; paintList
// looks it up again.
void drawComboItem(WindowHandle combo, const ComboData& cd, HDC dc, int item, uint32_t state, const Rect& rect) {
  const uintptr_t data = item >= 0 && item < static_cast<int>(cd.items.size()) ? cd.items[static_cast<size_t>(item)].data : 0;
  if (isOwnerDraw(combo)) {
    DrawItem di;
    di.ctlType = ODT_COMBOBOX;
    di.ctlId = static_cast<uint32_t>(getWindowLong(combo, GWL_ID));
    di.itemId = static_cast<uint32_t>(item);
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = state;
    di.hwndItem = combo;
    di.hdc = dc;
    di.rcItem = rect;
    di.itemData = data;
    sendMessage(combo, WM_DRAWITEM, di.ctlId, reinterpret_cast<intptr_t>(&di));
    return;
  }
  const bool selected = (state & ODS_SELECTED) != 0;
  fillRect(dc, rect, sysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (item < 0 || item >= static_cast<int>(cd.items.size())) return;
  setBkMode(dc, TRANSPARENT);
  setTextColor(dc, sysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  Rect text{rect.left + 2, rect.top, rect.right, rect.bottom};
  drawText(dc, cd.items[static_cast<size_t>(item)].text, text, DT_SINGLELINE | DT_VCENTER);
}

void paintCombo(WindowHandle combo, const ControlState& st) {
  PaintStruct ps;
  const HDC dc = beginPaint(combo, ps);
  Rect client;
  getClientRect(combo, client);
  fillRect(dc, client, sysColorBrush(COLOR_WINDOW));
  if (windowExStyle(combo) & WS_EX_CLIENTEDGE) drawEdge(dc, client, EDGE_SUNKEN, BF_RECT);
  const int arrow = systemMetric(SM_CXVSCROLL);
  const Rect button{client.right - 2 - arrow, client.top + 2, client.right - 2, client.bottom - 2};
  drawFrameControl(dc, button, DFC_BUTTON, DFCS_BUTTONPUSH | (isWindowEnabled(combo) ? 0 : DFCS_INACTIVE));
  ComboData* cd = comboOf(combo);
  if (cd) {
    // The field shows the item the list names as current, as the list answers it.
    int item = cd->current;
    if (isWindow(cd->list)) item = static_cast<int>(sendMessage(cd->list, LB_GETCURSEL, 0, 0));
    if ((cd = comboOf(combo))) {
      const HFONT previous = selectFont(dc, st.font);
      const Rect field{client.left + 2, client.top + 2, button.left, client.bottom - 2};
      // The field is highlighted only while the list is closed; an open list shows the highlight
      // itself.
      const uint32_t state = ODS_COMBOBOXEDIT | (st.focused && !cd->dropped ? ODS_SELECTED | ODS_FOCUS : 0);
      drawComboItem(combo, *cd, dc, item, state, field);
      if (previous) selectObject(dc, previous);
    }
  }
  endPaint(combo, ps);
}

void paintList(WindowHandle list) {
  PaintStruct ps;
  const HDC dc = beginPaint(list, ps);
  Rect client;
  getClientRect(list, client);
  fillRect(dc, client, sysColorBrush(COLOR_WINDOW));
  ListData* ld = listOf(list);
  ComboData* cd = ld ? comboOf(ld->combo) : nullptr;
  if (ld && cd) {
    const WindowHandle combo = ld->combo;
    const ControlState* st = stateOf(combo);
    // The rows use the combo's font, not one set on the list.
    const HFONT previous = selectFont(dc, st ? st->font : 0);
    const int count = static_cast<int>(cd->items.size());
    for (int i = ld->top; i < count; ++i) {
      const Rect r = listItemRect(list, *ld, i);
      if (r.top >= client.bottom) break;
      const uint32_t state = i == ld->current ? ODS_SELECTED | ODS_FOCUS : 0;
      drawComboItem(combo, *cd, dc, i, state, r);
      if (!(ld = listOf(list)) || !(cd = comboOf(combo))) break;
    }
    if (previous) selectObject(dc, previous);
  }
  // Drawn last, because the rows reach the edges of the client area and would cover the frame.
  frameRect(dc, client, sysColorBrush(COLOR_WINDOWTEXT));
  endPaint(list, ps);
}

// Holds the items and the choice, and routes input. While the list is open, keys that neither
// close it nor choose go on to listProc and move only the highlight; while it is closed, the
// arrows, Home and End change the choice directly.
intptr_t comboProc(WindowHandle window, ControlState* st, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ComboData* cd = comboOf(window);
  if (!cd) {
    // The first message to reach this handler makes the entry. WM_DESTROY must not make one, as
    // nothing would erase it again.
    if (message == WM_DESTROY) return 0;
    combos()[window] = ComboData{};
    cd = comboOf(window);
  }
  const int count = static_cast<int>(cd->items.size());
  const auto index = static_cast<int>(static_cast<intptr_t>(wParam));
  switch (message) {
    case WM_DESTROY: {
      const WindowHandle list = cd->list;
      // Erased before the list is destroyed, so the list's own WM_DESTROY finds no combo to
      // update.
      combos().erase(window);
      if (isWindow(list)) destroyWindow(list);
      return 0;
    }
    case WM_SETFONT:
      // controlProc has stored the new font by now, so dropping the cached height makes fitField
      // measure with it. The extent stays as it was.
      cd->fieldHeight = 0;
      fitField(window, false);
      return 0;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      // A negative index appends, as does one equal to count; a larger one is refused.
      const int at = message == CB_ADDSTRING || index < 0 ? count : index;
      if (at > count) return CB_ERR;
      ComboItem item;
      if (keepsStrings(window)) {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        item.text = text ? text : u"";
      } else {
        item.data = static_cast<uintptr_t>(lParam);
      }
      cd->items.insert(cd->items.begin() + at, item);
      // Keeps the choice on the same item: with item 2 chosen, an insert at 1 makes it 3. No
      // choice, -1, is below any position and stays.
      if (cd->current >= at) ++cd->current;
      if (isOwnerDraw(window)) {
        const int height = measureItem(window, at, item.data);
        // The measuring handler may have destroyed the combo or emptied it, so both are checked
        // before the height is stored.
        if ((cd = comboOf(window)) && at < static_cast<int>(cd->items.size()))
          cd->items[static_cast<size_t>(at)].height = height;
      }
      repaint(window);
      return at;
    }
    case CB_RESETCONTENT:
      if (cd->dropped) closeList(window, false);
      if ((cd = comboOf(window))) {
        cd->items.clear();
        cd->current = -1;
        if (ListData* ld = listOf(cd->list)) *ld = ListData{ld->combo};
      }
      repaint(window);
      return 0;
    case CB_GETCOUNT:
      return count;
    case CB_SETCURSEL:
      // No CBN_SELCHANGE goes out for a choice made by this message. An index out of range, -1
      // included, clears the choice and returns CB_ERR.
      cd->current = index >= 0 && index < count ? index : -1;
      if (isWindow(cd->list)) setListCurrent(cd->list, cd->current);
      repaint(window);
      return index >= 0 && index < count ? index : CB_ERR;
    case CB_GETCURSEL:
      return cd->current;
    case CB_SETITEMDATA:
      if (index < 0 || index >= count) return CB_ERR;
      cd->items[static_cast<size_t>(index)].data = static_cast<uintptr_t>(lParam);
      return 1;
    case CB_GETITEMDATA:
      if (index < 0 || index >= count) return CB_ERR;
      return static_cast<intptr_t>(cd->items[static_cast<size_t>(index)].data);
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= count) return CB_ERR;
      return static_cast<intptr_t>(cd->items[static_cast<size_t>(index)].text.size());
    case CB_GETLBTEXT: {
      if (index < 0 || index >= count) return CB_ERR;
      const std::u16string& text = cd->items[static_cast<size_t>(index)].text;
      if (auto* out = reinterpret_cast<char16_t*>(lParam)) {
        // The caller's buffer must have room for the text and its terminator, one unit more than
        // CB_GETLBTEXTLEN reports.
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
      }
      return static_cast<intptr_t>(text.size());
    }
    case CB_GETDROPPEDSTATE:
      return cd->dropped ? 1 : 0;
    case CB_SHOWDROPDOWN:
      if (wParam)
        openList(window);
      else
        closeList(window, false);
      return 1;
    case WM_SIZE:
      fitField(window, true);
      return 0;
    case WM_SETTEXT:
    case WM_ENABLE:
      defaultWindowProc(window, message, wParam, lParam);
      repaint(window);
      return message == WM_SETTEXT ? 1 : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (focusWindow() != window) setFocus(window);
      if (!(cd = comboOf(window))) return 0;
      if (cd->dropped)
        closeList(window, false);
      else
        openList(window);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_DOWN || wParam == VK_UP) {
        // Up or Down as a system key, like F4 below, opens a closed list and takes the highlighted
        // item of an open one; Escape closes it without choosing.
        if (cd->dropped)
          chooseFromList(window);
        else
          openList(window);
        return 0;
      }
      return defaultWindowProc(window, message, wParam, lParam);
    case WM_KEYDOWN: {
      const auto vk = static_cast<uint32_t>(wParam);
      if (vk == VK_F4) {
        if (cd->dropped)
          chooseFromList(window);
        else
          openList(window);
      } else if (cd->dropped) {
        if (vk == VK_RETURN)
          chooseFromList(window);
        else if (vk == VK_ESCAPE)
          closeList(window, false);
        else
          sendMessage(cd->list, message, wParam, lParam);
      } else if (count > 0) {
        int next = cd->current;
        // From no choice, Up gives max(0, -2) = 0 and Down min(count - 1, 0) = 0, so both start at
        // the first item. At either end next equals the current item, and neither a repaint nor a
        // notification follows.
        if (vk == VK_UP || vk == VK_LEFT) next = std::max(0, cd->current - 1);
        if (vk == VK_DOWN || vk == VK_RIGHT) next = std::min(count - 1, cd->current + 1);
        if (vk == VK_HOME) next = 0;
        if (vk == VK_END) next = count - 1;
        if (next != cd->current) {
          cd->current = next;
          if (isWindow(cd->list)) setListCurrent(cd->list, next);
          repaint(window);
          notifyCombo(window, CBN_SELCHANGE);
        }
      }
      return 0;
    }
    case WM_CHAR:
      if (cd->dropped) sendMessage(cd->list, message, wParam, lParam);
      return 0;
    case WM_SETFOCUS:
      st->focused = true;
      repaint(window);
      notifyCombo(window, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      closeList(window, false);
      // closeList may have notified the parent, whose handler can destroy the combo, so the st
      // passed in is not used after it.
      if ((st = stateOf(window))) st->focused = false;
      repaint(window);
      notifyCombo(window, CBN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (cd->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
    case WM_CTLCOLORLISTBOX: {
      // Nothing answered it on the way here: the parent may.
      const WindowHandle parent = getParent(window);
      return parent ? sendMessage(parent, message, wParam, lParam) : 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paintCombo(window, *st);
      return 0;
    default:
      return defaultWindowProc(window, message, wParam, lParam);
  }
}

// Keys come from comboProc, which forwards them while the list is open; the mouse comes through
// the capture taken in openList. Choosing and closing are left to chooseFromList and closeList,
// which work on the combo.
intptr_t listProc(WindowHandle window, ControlState*, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ListData* ld = listOf(window);
  if (!ld) return defaultWindowProc(window, message, wParam, lParam);
  const WindowHandle combo = ld->combo;
  ComboData* cd = comboOf(combo);
  const int count = cd ? static_cast<int>(cd->items.size()) : 0;
  const auto index = static_cast<int>(static_cast<intptr_t>(wParam));
  const Point at{signedLoWord(lParam), signedHiWord(lParam)};
  switch (message) {
    case WM_DESTROY:
      lists().erase(window);
      // If the combo is still alive, it forgets the handle, and openList creates a new list at the
      // next drop.
      if ((cd = comboOf(combo)) && cd->list == window) {
        cd->list = nullptr;
        cd->dropped = false;
      }
      return 0;
    case LB_GETCURSEL:
      return ld->current;
    case LB_SETCURSEL:
      setListCurrent(window, index);
      return index >= 0 && index < count ? index : LB_ERR;
    case LB_GETCOUNT:
      return count;
    case LB_GETTOPINDEX:
      return ld->top;
    case LB_GETITEMHEIGHT:
      // With no items the index is -1, which gives the font's line height. It also avoids
      // std::clamp with an upper bound below the lower one, which is undefined.
      return cd ? itemHeight(combo, *cd, count > 0 ? std::clamp(index, 0, count - 1) : -1) : 0;
    case LB_GETITEMRECT: {
      if (index < 0 || index >= count) return LB_ERR;
      if (auto* out = reinterpret_cast<Rect*>(lParam)) *out = listItemRect(window, *ld, index);
      return 1;
    }
    case WM_MOUSEMOVE:
      if (pointInClient(window, lParam)) {
        const int item = listItemAt(window, *ld, at);
        if (item >= 0 && item != ld->current) setListCurrent(window, item);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (pointInClient(window, lParam)) {
        const int item = listItemAt(window, *ld, at);
        ld->tracking = item >= 0;
        if (item >= 0) setListCurrent(window, item);
        return 0;
      }
      // A press anywhere else (the field included) closes the list unchosen.
      closeList(combo, false);
      return 0;
    }
    case WM_LBUTTONUP: {
      // The press that opens the list from the field is released here too, since the list has the
      // capture by then. tracking is still false for it, so that release chooses nothing.
      const bool chose = ld->tracking && pointInClient(window, lParam) && listItemAt(window, *ld, at) >= 0;
      ld->tracking = false;
      if (chose) chooseFromList(combo);
      return 0;
    }
    case WM_KEYDOWN: {
      int next = ld->current;
      switch (static_cast<uint32_t>(wParam)) {
        case VK_UP:
          next = std::max(0, ld->current - 1);
          break;
        case VK_DOWN:
          next = std::min(count - 1, ld->current + 1);
          break;
        case VK_HOME:
          next = 0;
          break;
        case VK_END:
          next = count - 1;
          break;
        default:
          return 0;
      }
      // With no items Home gives 0 and End gives -1; the test on count drops both.
      if (count > 0 && next != ld->current) setListCurrent(window, next);
      return 0;
    }
    case WM_CHAR:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paintList(window);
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
  // The state must exist before the handler sees its first message. Messages before this one or
  // after WM_DESTROY find no state and go to the default procedure.
  if (message == WM_NCCREATE) {
    states()[window] = ControlState{};
    return defaultWindowProc(window, message, wParam, lParam);
  }
  ControlState* st = stateOf(window);
  if (!st) return defaultWindowProc(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      // The handler cleans up first, while st still points at a live entry.
      handler(window, st, message, wParam, lParam);
      states().erase(window);
      return 0;
    case WM_SETFONT:
      st->font = wParam;
      if (lParam) repaint(window);
      return handler(window, st, message, wParam, lParam);
    case WM_GETFONT:
      return static_cast<intptr_t>(st->font);
    default:
      return handler(window, st, message, wParam, lParam);
  }
}

}  // namespace

// Each of the four class names gets its own instance of controlProc; an unknown name registers
// nothing.
void registerControlClass(std::u16string_view name) {
  WindowProc proc = nullptr;
  if (name == kButtonClass)
    proc = &controlProc<&buttonProc>;
  else if (name == kEditClass)
    proc = &controlProc<&editProc>;
  else if (name == kComboBoxClass)
    proc = &controlProc<&comboProc>;
  else if (name == kComboListClass)
    proc = &controlProc<&listProc>;
  else
    return;
  WindowClass cls;  // a second registration is refused, which is all that is needed
  cls.name = std::u16string(name);
  // With this style the second press of a double click arrives as WM_LBUTTONDBLCLK, which the
  // button, combo and list handlers treat like a first press.
  cls.style = CS_DBLCLKS;
  cls.proc = proc;
  // By the Windows convention a class background is a system colour index plus one, so that index
  // 0 can be told from no background.
  cls.background = COLOR_BTNFACE + 1;
  registerClass(cls);
}

// Asks by message, so a subclassed control can give its own answer.
int getWindowTextLength(WindowHandle window) {
  return static_cast<int>(sendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

int getWindowText(WindowHandle window, char16_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  return static_cast<int>(sendMessage(window, WM_GETTEXT, static_cast<uintptr_t>(size),
                                      reinterpret_cast<intptr_t>(buffer)));
}

// Hands out a copy, so the caller holds no pointer into the map. A null out only asks whether the
// window is a live control; on false, out is left untouched.
bool controlState(WindowHandle control, ControlState* out) {
  const ControlState* st = stateOf(control);
  if (!st) return false;
  if (out) *out = *st;
  return true;
}

// The field height reads 0 until it has been measured, and the list is null until the first drop.
bool comboState(WindowHandle combo, ComboState* out) {
  const ComboData* cd = comboOf(combo);
  if (!cd) return false;
  if (out) *out = ComboState{cd->dropped, cd->list, cd->extent, cd->fieldHeight};
  return true;
}

}  // namespace plat
