// The window system's own controls: the push button ("BUTTON") and the text field
// ("EDIT"). Each is a window class of the platform, registered the first time a window
// of that class is created or the class is looked up, and behaves through messages
// only, so that callers can subclass it (replace GWLP_WNDPROC and pass on to the saved
// procedure) as they would on the original platform. Input reaches them through the
// injected keyboard and mouse of platform/window.h; they paint through the recording
// device contexts of platform/gdi.h. Main thread only.
//
// What the controls do, and what relies on it:
// - "BUTTON" (push buttons: BS_PUSHBUTTON, BS_DEFPUSHBUTTON; BS_NOTIFY):
//   - WM_SETFONT / WM_GETFONT keep the font the text is measured and drawn in (the
//     toolkit measures its buttons' text in it);
//   - WM_SETTEXT keeps the caption; WM_ENABLE repaints (a disabled window gets no input);
//   - BM_SETSTYLE replaces the button type (the default frame of a dialog's button);
//   - a left press takes the focus and the capture; releasing it inside the button sends
//     WM_COMMAND (id, BN_CLICKED) to the parent; Space pressed and released on the
//     focused button does the same (a click presses the toolkit's button);
//   - BS_NOTIFY: gaining the focus sends BN_SETFOCUS (the toolkit's button then becomes
//     its window's focused widget); BS_USERBUTTON buttons send BN_HILITE when pressed,
//     as on the original platform (push buttons do not, so a click is reported once);
//   - WM_GETDLGCODE: DLGC_BUTTON plus DLGC_DEFPUSHBUTTON or DLGC_UNDEFPUSHBUTTON;
//   - painting: the push frame (pushed while held, inactive when disabled), a black
//     frame around a default button, the caption centred, a focus rectangle while
//     focused.
// - "EDIT" (single line, ES_MULTILINE; ES_AUTOHSCROLL and ES_AUTOVSCROLL are accepted):
//   - the text is the window text (UTF-16); every change, by WM_SETTEXT, typing or
//     EM_REPLACESEL, sends WM_COMMAND (id, EN_CHANGE) to the parent (the toolkit's
//     entry follows its text through it);
//   - a caret and a selection: EM_SETSEL (start, end; start -1 removes the selection,
//     end -1 means the end of the text), EM_GETSEL (start in the low and end in the high
//     16 bits of the result, and through the two pointers when given), EM_REPLACESEL
//     (the selection replaced by the text, the caret after it);
//   - WM_CHAR inserts printable characters over the selection, Backspace deletes the
//     selection or the character before the caret, Enter breaks the line when
//     multi-line; other control characters are ignored;
//   - WM_KEYDOWN: Left, Right, Home and End move the caret (Shift extends the
//     selection); Up and Down move it as Left and Right on one line and by a line when
//     multi-line;
//   - gaining and losing the focus send EN_SETFOCUS and EN_KILLFOCUS; a left press
//     takes the focus;
//   - WM_GETDLGCODE: DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS, plus
//     DLGC_WANTALLKEYS when multi-line;
//   - the style is read at every message, so style changes after creation are kept;
//   - painting: the sunken edge (WS_EX_CLIENTEDGE) or the thin border (WS_BORDER), the
//     selection's highlight, the text.
// - "COMBOBOX" (drop-down lists: CBS_DROPDOWNLIST; CBS_HASSTRINGS; CBS_OWNERDRAWVARIABLE):
//   - items with a text and a data word: CB_INSERTSTRING (index, text; -1 appends),
//     CB_ADDSTRING, CB_RESETCONTENT, CB_GETCOUNT, CB_SETCURSEL (out of range: no
//     selection and CB_ERR), CB_GETCURSEL, CB_SETITEMDATA, CB_GETITEMDATA,
//     CB_GETLBTEXTLEN, CB_GETLBTEXT (the text and a terminating zero), CB_GETDROPPEDSTATE,
//     CB_SHOWDROPDOWN (TRUE opens the list, FALSE closes it as a cancel);
//   - the window keeps the height of its selection field: the height it is given is
//     remembered as the extent of field and dropped list together, so the height a caller
//     gives bounds how tall the list drops (at least one item, at most all of them);
//   - owner-draw variable items are measured with WM_MEASUREITEM (item -1 for the
//     selection field when the font is set, each item when inserted) and painted with
//     WM_DRAWITEM (DRAWITEMSTRUCT: itemID, itemState ODS_SELECTED / ODS_FOCUS, plus
//     ODS_COMBOBOXEDIT for the selection field; the list's DC and rectangle). These, and
//     WM_CTLCOLORLISTBOX, are sent to the control's own window procedure first, so that a
//     subclass answers them; what reaches the control's procedure goes on to the parent;
//   - the selection field shows the item the list box names as current (LB_GETCURSEL of
//     the list once there is one, so a subclassed list that answers -1 leaves the field to
//     item -1), else the control's own current item;
//   - opening (a left press on the field, F4, Alt+Down, CB_SHOWDROPDOWN): CBN_DROPDOWN,
//     then the "ComboLBox" list box (made on the first opening, kept hidden between
//     openings) is announced with WM_CTLCOLORLISTBOX (lParam the list) and shown below the
//     field as a top-most popup owned by the control (so that it is neither clipped by the
//     control's parents nor covers the widgets below while closed); it holds the capture
//     while open and the control keeps the focus, passing keys and characters on to it;
//   - choosing (a click released on an item, Enter): CBN_SELCHANGE, CBN_SELENDOK, then
//     CBN_CLOSEUP; the choice is the item the list answers to LB_GETCURSEL, and without
//     one (-1) the current item stays and CBN_SELCHANGE is left out; cancelling (Escape, a press outside the list, CB_SHOWDROPDOWN FALSE,
//     losing the focus while open): CBN_SELENDCANCEL, then CBN_CLOSEUP;
//   - closed, Up / Left and Down / Right move the current item (CBN_SELCHANGE);
//   - gaining and losing the focus send CBN_SETFOCUS and CBN_KILLFOCUS (after the close);
//   - WM_GETDLGCODE: DLGC_WANTARROWS | DLGC_WANTCHARS, plus DLGC_WANTALLKEYS while open.
// - "ComboLBox" (the dropped list of a "COMBOBOX"; GWL_ID 1000): LB_GETCURSEL,
//   LB_SETCURSEL, LB_GETCOUNT, LB_GETITEMHEIGHT (item), LB_GETTOPINDEX, LB_GETITEMRECT
//   (item, Rect*; client coordinates); a left press or a move over an item makes it
//   current, Up, Down, Home and End move the current item, keeping it in view.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace plat {

constexpr char16_t kButtonClass[] = u"BUTTON";
constexpr char16_t kEditClass[] = u"EDIT";

// Button styles, messages and notifications.
constexpr uint32_t BS_PUSHBUTTON = 0x0000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
constexpr uint32_t BS_USERBUTTON = 0x0008;
constexpr uint32_t BS_TYPEMASK = 0x000F;
constexpr uint32_t BS_NOTIFY = 0x4000;
constexpr uint32_t BM_SETSTYLE = 0x00F4;
constexpr uint16_t BN_HILITE = 2;
constexpr uint16_t BN_SETFOCUS = 6;
constexpr intptr_t DLGC_DEFPUSHBUTTON = 0x0010;
constexpr intptr_t DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr intptr_t DLGC_BUTTON = 0x2000;

// Edit styles, messages and notifications.
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
constexpr uint32_t EM_GETSEL = 0x00B0;
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_REPLACESEL = 0x00C2;
constexpr uint16_t EN_SETFOCUS = 0x0100;
constexpr uint16_t EN_KILLFOCUS = 0x0200;
constexpr uint16_t EN_CHANGE = 0x0300;
constexpr intptr_t DLGC_HASSETSEL = 0x0008;

// Combo box styles, messages and notifications.
constexpr char16_t kComboBoxClass[] = u"COMBOBOX";
constexpr char16_t kComboListClass[] = u"ComboLBox";
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr uint32_t CBS_OWNERDRAWVARIABLE = 0x0020;
constexpr uint32_t CBS_HASSTRINGS = 0x0200;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_EX_CONTROLPARENT = 0x00010000;
constexpr uint32_t CB_ADDSTRING = 0x0143;
constexpr uint32_t CB_GETCOUNT = 0x0146;
constexpr uint32_t CB_GETCURSEL = 0x0147;
constexpr uint32_t CB_GETLBTEXT = 0x0148;
constexpr uint32_t CB_GETLBTEXTLEN = 0x0149;
constexpr uint32_t CB_INSERTSTRING = 0x014A;
constexpr uint32_t CB_RESETCONTENT = 0x014B;
constexpr uint32_t CB_SETCURSEL = 0x014E;
constexpr uint32_t CB_SHOWDROPDOWN = 0x014F;
constexpr uint32_t CB_GETITEMDATA = 0x0150;
constexpr uint32_t CB_SETITEMDATA = 0x0151;
constexpr uint32_t CB_GETDROPPEDSTATE = 0x0157;
constexpr intptr_t CB_ERR = -1;
constexpr uint16_t CBN_SELCHANGE = 1;
constexpr uint16_t CBN_SETFOCUS = 3;
constexpr uint16_t CBN_KILLFOCUS = 4;
constexpr uint16_t CBN_DROPDOWN = 7;
constexpr uint16_t CBN_CLOSEUP = 8;
constexpr uint16_t CBN_SELENDOK = 9;
constexpr uint16_t CBN_SELENDCANCEL = 10;
constexpr uint32_t WM_CTLCOLORLISTBOX = 0x0134;
constexpr uint32_t ODT_COMBOBOX = 3;
constexpr uint32_t ODA_DRAWENTIRE = 1;
constexpr uint32_t ODS_SELECTED = 0x0001;
constexpr uint32_t ODS_FOCUS = 0x0010;
constexpr uint32_t ODS_COMBOBOXEDIT = 0x1000;
constexpr int kComboListId = 1000;

// List box messages.
constexpr uint32_t LB_SETCURSEL = 0x0186;
constexpr uint32_t LB_GETCURSEL = 0x0188;
constexpr uint32_t LB_GETCOUNT = 0x018B;
constexpr uint32_t LB_GETTOPINDEX = 0x018E;
constexpr uint32_t LB_GETITEMRECT = 0x0198;
constexpr uint32_t LB_GETITEMHEIGHT = 0x01A1;
constexpr intptr_t LB_ERR = -1;

// Owner-drawn items: the records of WM_MEASUREITEM and WM_DRAWITEM.
struct MeasureItem {
  uint32_t ctlType = 0;
  uint32_t ctlId = 0;
  uint32_t itemId = 0;
  uint32_t itemWidth = 0;
  uint32_t itemHeight = 0;
  uintptr_t itemData = 0;
};
struct DrawItem {
  uint32_t ctlType = 0;
  uint32_t ctlId = 0;
  uint32_t itemId = 0;
  uint32_t itemAction = 0;
  uint32_t itemState = 0;
  WindowHandle hwndItem = nullptr;
  uintptr_t hdc = 0;
  Rect rcItem;
  uintptr_t itemData = 0;
};

// Text and font messages (any window: the default procedure keeps the window text).
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_GETFONT = 0x0031;

// Virtual keys the controls handle.
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;

// Registers "BUTTON", "EDIT", "COMBOBOX" and "ComboLBox" when the name is one of them and they are not yet
// registered; the window system calls it before it looks a class up.
void registerControlClass(std::u16string_view name);

// The window text through the window's own procedure (WM_GETTEXTLENGTH, WM_GETTEXT),
// as a subclassed control answers it. getWindowText copies at most size - 1 units and a
// terminating zero, and returns the units copied.
int getWindowTextLength(WindowHandle window);
int getWindowText(WindowHandle window, char16_t* buffer, int size);

// What a control holds (tests): the caret, the selection's anchor, the font, and
// whether a button is held down.
struct ControlState {
  int anchor = 0;
  int caret = 0;
  uintptr_t font = 0;
  bool pressed = false;
  bool focused = false;
};
bool controlState(WindowHandle control, ControlState* out);

// What a combo box holds besides (tests): its dropped state, its list box (null before
// the first opening), the extent it was given and the height of its selection field.
struct ComboState {
  bool dropped = false;
  WindowHandle list = nullptr;
  int extent = 0;
  int fieldHeight = 0;
};
bool comboState(WindowHandle combo, ComboState* out);

}  // namespace plat
