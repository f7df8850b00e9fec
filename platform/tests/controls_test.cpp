// The platform's push button and text field, driven by injected input through a real
// message loop, with a recording parent that sees their notifications.
#include "platform/controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/tests/seen_messages.h"
#include "platform/window.h"

namespace {

using plat_test::seen;

// Owner-draw records the parent was asked with: (message, item id, item state).
struct OwnerDraw {
  uint32_t message;
  uint32_t item;
  // Stays 0 for WM_MEASUREITEM, where parentProc has no state to record.
  uint32_t state;
  bool operator==(const OwnerDraw&) const = default;
};
// The window procedure is a plain function without access to the fixture, so its records go
// through this static list. It outlives a single test, which is why SetUp empties it.
std::vector<OwnerDraw>& ownerDraws() {
  static std::vector<OwnerDraw> all;
  return all;
}

// Records what the controls tell their parent. WM_COMMAND and WM_CTLCOLORLISTBOX are noted and
// still get the default handling, while the two owner-draw messages are answered here with 1 and
// go no further.
intptr_t parentProc(plat::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == plat::WM_COMMAND || m == plat::WM_CTLCOLORLISTBOX) seen().push_back({w, m, wp, lp});
  if (m == plat::WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<plat::MeasureItem*>(lp);
    ownerDraws().push_back({m, mi->itemId, 0});
    // Item 0xFFFFFFFF is -1 as an unsigned number and stands for the combo's field, which gets 20
    // pixels. List items get a height that depends on their index, 10 for item 0 and 11 for item
    // 1, so that a mix-up of items shows in the geometry.
    mi->itemHeight = mi->itemId == 0xFFFFFFFFu ? 20 : 10 + mi->itemId;
    return 1;
  }
  if (m == plat::WM_DRAWITEM) {
    const auto* di = reinterpret_cast<const plat::DrawItem*>(lp);
    ownerDraws().push_back({m, di->itemId, di->itemState});
    return 1;
  }
  return plat::defaultWindowProc(w, m, wp, lp);
}

// A visible, active top-level parent at (100, 100) without a frame, and a way to drive
// the queue.
class ControlsTest : public testing::Test {
 protected:
  // The parent has no frame, so a control at (x, y) in it is at (100 + x, 100 + y) on the screen.
  // The default control rectangle {10, 10, 110, 40} therefore covers 110 to 210 across and 110 to
  // 140 down, and the point (150, 120) used by the tests hits it.
  void SetUp() override {
    plat::resetInputState();
    plat::WindowCreateParams p;
    p.className = u"controlsparent";
    p.rect = {100, 100, 500, 300};
    p.proc = parentProc;
    p.style = plat::WS_POPUP | plat::WS_VISIBLE;
    parent = plat::createWindow(p);
    ASSERT_NE(parent, nullptr);
    // Creating the parent can leave records of its own, and an earlier test may have left some
    // too. Both lists start empty so that the tests can compare whole sequences.
    seen().clear();
    ownerDraws().clear();
  }
  void TearDown() override {
    plat::destroyWindow(parent);
    // Messages still queued are handled before the input state is reset, so that they do not reach
    // the next test.
    pump();
    plat::resetInputState();
  }
  // Makes a visible child of the parent. The id comes back in the low word of the WM_COMMAND
  // notifications; a test that needs two controls passes a different one for the second.
  plat::WindowHandle make(const char16_t* cls, uint32_t style, const char16_t* text = u"", int id = 9,
                          plat::Rect rect = {10, 10, 110, 40}) {
    plat::WindowCreateParams p;
    p.className = cls;
    p.title = text;
    p.rect = rect;
    p.style = plat::WS_CHILD | plat::WS_VISIBLE | style;
    p.parent = parent;
    p.id = id;
    return plat::createWindow(p);
  }
  // Dispatches until the queue is empty and then returns without waiting. Injected input has its
  // effect on a control during this call, whereas sendMessage and setFocus act at once.
  static void pump() {
    plat::Message m;
    while (plat::peekMessage(m)) plat::dispatchMessage(m);
  }
  // WM_COMMAND codes the parent got from the control, in order.
  std::vector<uint16_t> codesFrom(plat::WindowHandle control) const {
    // A WM_COMMAND carries the control's handle in lParam and the notification code in the high
    // word of wParam. Recorded WM_CTLCOLORLISTBOX messages carry the list's handle instead, so
    // asking for the combo's codes leaves them out.
    std::vector<uint16_t> out;
    for (const auto& s : seen())
      if (reinterpret_cast<plat::WindowHandle>(s.lParam) == control) out.push_back(plat::hiWord(s.wParam));
    return out;
  }
  // Presses and releases the key before pumping, so a control has handled both halves when this
  // returns. To hold a key such as Shift, a test injects its two halves itself around this call.
  void key(uint32_t vk) {
    plat::injectKey(vk, 0, false, true);
    plat::injectKey(vk, 0, false, false);
    pump();
  }
  // A left click at a screen point.
  void clickAt(plat::Point p) {
    // The button events carry no position, so the mouse has to be moved first.
    plat::injectMouseMove(p);
    plat::injectMouseButton(0, true);
    plat::injectMouseButton(0, false);
    pump();
  }
  // A drop-down list at (10, 10) in the parent, 100 wide, given `extent` pixels for the
  // field and the list, holding the items.
  plat::WindowHandle makeCombo(std::initializer_list<const char16_t*> items, int extent = 100, uint32_t style = 0) {
    // The height passed here is that of the field and the dropped list together; the combo shrinks
    // its own window to the field and keeps the rest as room for the list.
    const plat::WindowHandle combo =
        make(plat::kComboBoxClass, plat::CBS_DROPDOWNLIST | plat::WS_TABSTOP | style, u"", 9, {10, 10, 110, 10 + extent});
    // Index -1 appends, so the items end up in the order given.
    for (const char16_t* item : items)
      plat::sendMessage(combo, plat::CB_INSERTSTRING, static_cast<uintptr_t>(-1), reinterpret_cast<intptr_t>(item));
    return combo;
  }
  // The screen point at the middle of an item of the combo's dropped list.
  static plat::Point onItem(plat::WindowHandle combo, int item) {
    // Needs the list to exist and the item to be scrolled into view if the point is to be clicked.
    // The rectangle is in the list's client coordinates: with 13-pixel lines and the list at (110,
    // 129), item 2 takes rows 26 to 39, its middle is (50, 32), and the result is (160, 161).
    plat::ComboState cs;
    plat::comboState(combo, &cs);
    plat::Rect r;
    plat::sendMessage(cs.list, plat::LB_GETITEMRECT, static_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(&r));
    plat::Point p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    plat::clientToScreen(cs.list, p);
    return p;
  }
  static bool dropped(plat::WindowHandle combo) {
    return plat::sendMessage(combo, plat::CB_GETDROPPEDSTATE, 0, 0) != 0;
  }
  // Injects characters without key presses, so this drives the character handling of the focused
  // control; keys such as Home or the arrows go through key().
  void type(std::u16string_view text) {
    for (char16_t c : text) plat::injectChar(c);
    pump();
  }
  plat::WindowHandle parent = nullptr;
  // As a fixture member this is in place before SetUp creates a window and lasts until after
  // TearDown. The pixel heights expected below rest on it instead of on the fonts of the machine.
  plat::FixedTextMeasurerScope measurer;  // lines of 13 pixels
};

TEST_F(ControlsTest, ClassesRegisterWhenFirstNamedAndControlsAnswerTheirTextThroughMessages) {
  // Asked before this test makes a control, so the answer cannot depend on one.
  EXPECT_TRUE(plat::isClassRegistered(plat::kButtonClass));
  EXPECT_TRUE(plat::isClassRegistered(plat::kEditClass));
  const plat::WindowHandle edit = make(plat::kEditClass, 0, u"start");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(plat::getWindowTextLength(edit), 5);
  char16_t small[4];
  // The size counts the terminator: a buffer of 4 takes "sta" and a null, and the result 3 leaves
  // the null out.
  EXPECT_EQ(plat::getWindowText(edit, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"sta");
  // Any window keeps its text through the same messages.
  EXPECT_EQ(plat::sendMessage(parent, plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"Окно")), 1);
  EXPECT_EQ(plat::getWindowTextLength(parent), 4);
}

TEST_F(ControlsTest, AClickInsideAndSpaceClickTheButtonOnceAndAReleaseOutsideDoesNot) {
  const plat::WindowHandle button = make(plat::kButtonClass, plat::BS_NOTIFY, u"OK");
  ASSERT_NE(button, nullptr);
  plat::injectMouseMove({150, 120});
  plat::injectMouseButton(0, true);
  // Pumped while the button is still down, so that the focus and the pressed state can be looked
  // at before the release.
  pump();
  EXPECT_EQ(plat::focusWindow(), button);
  plat::ControlState st;
  ASSERT_TRUE(plat::controlState(button, &st));
  EXPECT_TRUE(st.pressed);
  plat::injectMouseButton(0, false);
  pump();
  // The press brings the focus and its notification, which BS_NOTIFY asks for; the click is
  // reported with the release.
  EXPECT_EQ(codesFrom(button), (std::vector<uint16_t>{plat::BN_SETFOCUS, plat::BN_CLICKED}));
  EXPECT_EQ(plat::loWord(seen().back().wParam), 9);  // the control id

  seen().clear();
  // The mouse is still at (150, 120), so the press lands on the button. The point (400, 250) is
  // inside the parent but off the button.
  plat::injectMouseButton(0, true);
  plat::injectMouseMove({400, 250});  // captured: the release comes outside
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_TRUE(codesFrom(button).empty());

  // The button kept the focus from the first click, so the space goes to it and no second
  // BN_SETFOCUS comes.
  key(plat::VK_SPACE);
  EXPECT_EQ(codesFrom(button), (std::vector<uint16_t>{plat::BN_CLICKED}));
}

TEST_F(ControlsTest, ButtonStylesDecideNotificationsDialogCodesAndThePaint) {
  const plat::WindowHandle plain = make(plat::kButtonClass, 0, u"Plain");
  plat::setFocus(plain);  // no BS_NOTIFY: no BN_SETFOCUS
  EXPECT_TRUE(codesFrom(plain).empty());
  EXPECT_EQ(plat::sendMessage(plain, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_BUTTON | plat::DLGC_UNDEFPUSHBUTTON);
  // The style goes in wParam, and the 1 in lParam asks for a redraw. Only the button type is
  // replaced: WS_CHILD must survive, as checked below.
  plat::sendMessage(plain, plat::BM_SETSTYLE, plat::BS_DEFPUSHBUTTON, 1);
  EXPECT_EQ(plat::sendMessage(plain, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_BUTTON | plat::DLGC_DEFPUSHBUTTON);
  EXPECT_TRUE(plat::windowStyle(plain) & plat::WS_CHILD);  // the other style bits stay

  const plat::HFONT font = plat::createFontIndirect(plat::nonClientMetrics().messageFont);
  plat::sendMessage(plain, plat::WM_SETFONT, font, 0);
  EXPECT_EQ(static_cast<plat::HFONT>(plat::sendMessage(plain, plat::WM_GETFONT, 0, 0)), font);
  // Drops the drawing recorded so far. RDW_UPDATENOW then paints inside the call, without the
  // message loop, so the record holds just this one paint.
  plat::clearWindowDrawCalls(plain);
  plat::redrawWindow(plain, nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
  std::vector<plat::DrawOp> ops;
  std::u16string text;
  for (const auto& c : plat::windowDrawCalls(plain)) {
    ops.push_back(c.op);
    if (c.op == plat::DrawOp::Text) text = c.text;
  }
  // By now the button is a default button and has the focus, and the expected sequence is for that
  // state. The order counts as well, since later operations draw over earlier ones.
  EXPECT_EQ(ops, (std::vector<plat::DrawOp>{plat::DrawOp::FrameRect, plat::DrawOp::FrameControl, plat::DrawOp::Text,
                                            plat::DrawOp::FocusRect}));
  EXPECT_EQ(text, u"Plain");

  // A user button reports its press as well as its click.
  plat::showWindow(plain, plat::SW_HIDE);
  // This button takes the same rectangle as the hidden one, which would otherwise share the click
  // point.
  const plat::WindowHandle user = make(plat::kButtonClass, plat::BS_USERBUTTON, u"User");
  plat::injectMouseMove({150, 120});
  plat::injectMouseButton(0, true);
  plat::injectMouseButton(0, false);
  pump();
  // Without BS_NOTIFY there is no BN_SETFOCUS, although the press is reported as BN_HILITE.
  EXPECT_EQ(codesFrom(user), (std::vector<uint16_t>{plat::BN_HILITE, plat::BN_CLICKED}));
  plat::destroyWindow(user);
  plat::deleteObject(font);
  plat::showWindow(plain, plat::SW_SHOW);
  seen().clear();

  // A disabled button takes no click.
  plat::enableWindow(plain, false);
  // The mouse has not moved since the last click and the button is visible again, so its disabled
  // state is what keeps the click away.
  plat::injectMouseButton(0, true);
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_TRUE(codesFrom(plain).empty());
}

TEST_F(ControlsTest, TypingEditingAndSettingTextEachSendOneChange) {
  const plat::WindowHandle edit = make(plat::kEditClass, plat::ES_AUTOHSCROLL);
  plat::setFocus(edit);
  type(u"abc");
  EXPECT_EQ(plat::windowText(edit), u"abc");
  // Moves the caret from 3 to 2, between "b" and "c". The backspace then leaves "ac" with the
  // caret at 1, and the X goes in there.
  key(plat::VK_LEFT);
  type(u"\bX");  // deletes "b" before the caret, then types over it
  EXPECT_EQ(plat::windowText(edit), u"aXc");
  type(u"\t\x1b\r");  // control characters do nothing to one line
  EXPECT_EQ(plat::windowText(edit), u"aXc");
  key(plat::VK_HOME);
  type(u"\b");  // nothing before the caret: no change
  plat::sendMessage(edit, plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"new"));
  const std::vector<uint16_t> changes(6, plat::EN_CHANGE);
  std::vector<uint16_t> codes = codesFrom(edit);
  ASSERT_FALSE(codes.empty());
  // An edit field reports the focus without a notify style, unlike a button. The code comes from
  // setFocus at the top and is taken off so that the rest can be compared with the six changes.
  EXPECT_EQ(codes.front(), plat::EN_SETFOCUS);
  codes.erase(codes.begin());
  EXPECT_EQ(codes, changes);  // a, b, c, backspace, X, WM_SETTEXT
}

TEST_F(ControlsTest, SelectionIsSetReadAndReplacedAndTheCaretKeysMoveIt) {
  const plat::WindowHandle edit = make(plat::kEditClass, 0, u"hello world");
  struct Case {
    int32_t start, end;
    uint16_t wantStart, wantEnd;
  };
  // An end of -1 means the end of the text, here 11. A start after the end is swapped, so 8, 6
  // reads back as 6, 8, and an end past the text is cut, so 99 becomes 11.
  for (const Case& c : {Case{0, -1, 0, 11}, Case{6, 8, 6, 8}, Case{8, 6, 6, 8}, Case{3, 99, 3, 11}}) {
    plat::sendMessage(edit, plat::EM_SETSEL, static_cast<uintptr_t>(static_cast<intptr_t>(c.start)), c.end);
    uint32_t from = 0, to = 0;
    // EM_GETSEL answers twice, as 32-bit values through the two pointers and as 16-bit halves of
    // the result, and the two must agree.
    const auto packed = static_cast<uintptr_t>(plat::sendMessage(
        edit, plat::EM_GETSEL, reinterpret_cast<uintptr_t>(&from), reinterpret_cast<intptr_t>(&to)));
    EXPECT_EQ(plat::loWord(packed), c.wantStart) << c.start << "," << c.end;
    EXPECT_EQ(plat::hiWord(packed), c.wantEnd) << c.start << "," << c.end;
    EXPECT_EQ(from, c.wantStart);
    EXPECT_EQ(to, c.wantEnd);
  }
  plat::sendMessage(edit, plat::EM_SETSEL, 6, 11);
  plat::sendMessage(edit, plat::EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(u"there"));
  EXPECT_EQ(plat::windowText(edit), u"hello there");
  // The four EM_SETSEL messages and the one before the replacement notify nothing. No focus code
  // appears either, as the field gets the focus further down.
  EXPECT_EQ(codesFrom(edit), (std::vector<uint16_t>{plat::EN_CHANGE}));

  plat::setFocus(edit);
  plat::ControlState st;
  key(plat::VK_HOME);
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 0);
  // Shift is held across the End key, so the caret moves to 11 while the anchor stays at 0.
  plat::injectKey(plat::VK_SHIFT, 0, false, true);
  key(plat::VK_END);
  plat::injectKey(plat::VK_SHIFT, 0, false, false);
  pump();
  plat::controlState(edit, &st);
  EXPECT_EQ(st.anchor, 0);
  EXPECT_EQ(st.caret, 11);
  // With a selection, Left does not step from 11 to 10 but drops the selection and puts the caret
  // at its start.
  key(plat::VK_LEFT);  // collapses to the selection's start
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 0);
  EXPECT_EQ(st.anchor, 0);
}

TEST_F(ControlsTest, MultiLineFieldsBreakLinesMoveByLinesAndWantAllKeysAfterAStyleChange) {
  const plat::WindowHandle edit = make(plat::kEditClass, 0);
  const intptr_t single = plat::DLGC_WANTCHARS | plat::DLGC_HASSETSEL | plat::DLGC_WANTARROWS;
  EXPECT_EQ(plat::sendMessage(edit, plat::WM_GETDLGCODE, 0, 0), single);
  // The style is changed on the live control, so the second answer must follow the current style
  // bits and not those it was created with.
  plat::setWindowLong(edit, plat::GWL_STYLE, plat::windowStyle(edit) | plat::ES_MULTILINE);
  EXPECT_EQ(plat::sendMessage(edit, plat::WM_GETDLGCODE, 0, 0), single | plat::DLGC_WANTALLKEYS);
  plat::setFocus(edit);
  // Return is stored as two characters, so "cdef" starts at index 4 and the caret ends at 8.
  type(u"ab\rcdef");
  EXPECT_EQ(plat::windowText(edit), u"ab\r\ncdef");
  key(plat::VK_UP);  // column 4 of "cdef" is past "ab": the end of the first line
  plat::ControlState st;
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 2);
  // The caret is now in column 2 and keeps that column: 4 + 2 = 6. The column 4 it had before Up
  // is not remembered, or it would return to 8.
  key(plat::VK_DOWN);
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 6);
}

TEST_F(ControlsTest, FocusChangesAreNotifiedAndTheFieldPaintsItsEdgeSelectionAndText) {
  const plat::WindowHandle edit = make(plat::kEditClass, 0, u"text");
  plat::setWindowLong(edit, plat::GWL_EXSTYLE, plat::WS_EX_CLIENTEDGE);
  const plat::WindowHandle other = make(plat::kButtonClass, 0, u"other", 10);
  plat::setFocus(edit);
  // Selects the whole text, which adds a fill to the paint: the first FillRect is the background,
  // and the one after the edge must come before the text so as not to cover it.
  plat::sendMessage(edit, plat::EM_SETSEL, 0, -1);
  plat::clearWindowDrawCalls(edit);
  plat::redrawWindow(edit, nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
  std::vector<plat::DrawOp> ops;
  for (const auto& c : plat::windowDrawCalls(edit)) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<plat::DrawOp>{plat::DrawOp::FillRect, plat::DrawOp::Edge, plat::DrawOp::FillRect,
                                            plat::DrawOp::Text}));
  plat::setFocus(other);
  EXPECT_EQ(codesFrom(edit), (std::vector<uint16_t>{plat::EN_SETFOCUS, plat::EN_KILLFOCUS}));
}

}  // namespace

namespace {

// Reads an item in two steps, length and then text, and gives "<err>" for an index the combo
// refuses. The buffer has one more unit than the length and is filled with '?', so a null at its
// end proves that the control wrote the terminator.
std::u16string itemText(plat::WindowHandle combo, int item) {
  const auto length = plat::sendMessage(combo, plat::CB_GETLBTEXTLEN, static_cast<uintptr_t>(item), 0);
  if (length < 0) return u"<err>";
  std::u16string text(static_cast<size_t>(length) + 1, u'?');
  plat::sendMessage(combo, plat::CB_GETLBTEXT, static_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(text.data()));
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return text;
}

TEST_F(ControlsTest, ComboItemsKeepTextsDataAndTheCurrentItemAndTheWindowKeepsItsFieldHeight) {
  const plat::WindowHandle combo = makeCombo({u"one", u"three"});
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_INSERTSTRING, 1, reinterpret_cast<intptr_t>(u"two")), 1);
  // An index past the end is refused and adds nothing, so the count below stays 3.
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_INSERTSTRING, 9, reinterpret_cast<intptr_t>(u"far")), plat::CB_ERR);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(itemText(combo, 0), u"one");
  EXPECT_EQ(itemText(combo, 1), u"two");
  EXPECT_EQ(itemText(combo, 2), u"three");
  EXPECT_EQ(itemText(combo, 3), u"<err>");
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), -1) << "nothing is current at first";

  EXPECT_EQ(plat::sendMessage(combo, plat::CB_SETITEMDATA, 2, 77), 1);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETITEMDATA, 2, 0), 77);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETITEMDATA, 5, 0), plat::CB_ERR);

  EXPECT_EQ(plat::sendMessage(combo, plat::CB_SETCURSEL, 1, 0), 1);
  // The current item goes from index 1 to 2 and is still "two".
  plat::sendMessage(combo, plat::CB_INSERTSTRING, 0, reinterpret_cast<intptr_t>(u"zero"));
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 2) << "an insert before it moves the current item";
  // A bad index fails and also clears the current item, so the selection does not survive the
  // error.
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_SETCURSEL, 7, 0), plat::CB_ERR);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), -1);
  EXPECT_TRUE(codesFrom(combo).empty()) << "messages notify nothing";

  // The window is as tall as its field (a line of text and the edges); the height it
  // was given is kept as the extent of field and list, also across later moves.
  plat::ComboState cs;
  ASSERT_TRUE(plat::comboState(combo, &cs));
  EXPECT_EQ(cs.extent, 100);
  EXPECT_EQ(cs.fieldHeight, 13 + 6);
  plat::Rect r;
  plat::getClientRect(combo, r);
  EXPECT_EQ(r.height(), 19);
  // The new height of 2000 changes the extent and leaves the window at 19 pixels.
  plat::moveWindow(combo, plat::Rect{10, 10, 110, 2010});
  plat::comboState(combo, &cs);
  EXPECT_EQ(cs.extent, 2000);
  plat::getClientRect(combo, r);
  EXPECT_EQ(r.height(), 19);

  plat::sendMessage(combo, plat::CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), -1);
}

TEST_F(ControlsTest, ComboChoosingByClickAndCancellingNotifyInOrder) {
  const plat::WindowHandle combo = makeCombo({u"red", u"green", u"blue"});
  const plat::WindowHandle other = make(plat::kEditClass, 0, u"", 10, {10, 200, 110, 220});
  plat::sendMessage(combo, plat::CB_SETCURSEL, 0, 0);
  // The field covers 110 to 129 down the screen, so 118 is on it. The focus arrives before the
  // list drops, and the notifications keep that order.
  clickAt({150, 118});  // on the field
  ASSERT_TRUE(dropped(combo));
  EXPECT_EQ(plat::focusWindow(), combo);
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_SETFOCUS, plat::CBN_DROPDOWN}));
  plat::ComboState cs;
  plat::comboState(combo, &cs);
  ASSERT_NE(cs.list, nullptr);
  EXPECT_EQ(plat::windowClassName(cs.list), u"ComboLBox");
  EXPECT_EQ(plat::getWindowLong(cs.list, plat::GWL_ID), plat::kComboListId);
  EXPECT_TRUE(plat::isWindowVisible(cs.list));
  // The parent heard of the list (its colours) after CBN_DROPDOWN.
  ASSERT_EQ(seen().back().message, plat::WM_CTLCOLORLISTBOX);
  // The message hands the parent the list's window in lParam.
  EXPECT_EQ(reinterpret_cast<plat::WindowHandle>(seen().back().lParam), cs.list);
  plat::Rect list;
  plat::getWindowRect(cs.list, list);
  // The top is 100 + 10 + 19 = 129. Three lines and 2 pixels make 41, less than the room the
  // extent leaves, so the items decide the height.
  EXPECT_EQ(list, (plat::Rect{110, 129, 210, 129 + 3 * 13 + 2})) << "below the field, as tall as its items";

  seen().clear();
  // The point is worked out while the list is still open. The release on the item chooses it,
  // closes the list and gives up the mouse capture.
  clickAt(onItem(combo, 2));
  EXPECT_FALSE(dropped(combo));
  EXPECT_FALSE(plat::isWindowVisible(cs.list));
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_SELCHANGE, plat::CBN_SELENDOK, plat::CBN_CLOSEUP}));
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(plat::captureWindow(), nullptr);

  // Escape, a press outside, and closing by message cancel; the current item stays.
  const std::vector<uint16_t> cancelled{plat::CBN_DROPDOWN, plat::CBN_SELENDCANCEL, plat::CBN_CLOSEUP};
  seen().clear();
  key(plat::VK_F4);
  key(plat::VK_DOWN);
  key(plat::VK_ESCAPE);
  EXPECT_EQ(codesFrom(combo), cancelled);
  seen().clear();
  // Unlike the messages that edit the items, CB_SHOWDROPDOWN does notify, with the same codes as
  // the keys. Passing 1 opens the list and 0 closes it as a cancel.
  plat::sendMessage(combo, plat::CB_SHOWDROPDOWN, 1, 0);
  clickAt({450, 280});
  EXPECT_EQ(codesFrom(combo), cancelled);
  seen().clear();
  plat::sendMessage(combo, plat::CB_SHOWDROPDOWN, 1, 0);
  plat::sendMessage(combo, plat::CB_SHOWDROPDOWN, 0, 0);
  EXPECT_EQ(codesFrom(combo), cancelled);
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 2);

  // Keys choose in the open list with Enter; closed, the arrows move the current item.
  seen().clear();
  // The current item is 2, the last one; Up goes to 1 and Enter ends the choice.
  key(plat::VK_F4);
  key(plat::VK_UP);
  key(plat::VK_RETURN);
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_DROPDOWN, plat::CBN_SELCHANGE, plat::CBN_SELENDOK,
                                                     plat::CBN_CLOSEUP}));
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 1);
  seen().clear();
  key(plat::VK_DOWN);
  key(plat::VK_DOWN);  // already the last: nothing
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_SELCHANGE}));
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 2);

  // Losing the focus while open closes unchosen, then tells the focus went.
  seen().clear();
  key(plat::VK_F4);
  // The focus moves at once while the list is open, so closing has to be reported from within the
  // focus change, ahead of CBN_KILLFOCUS.
  plat::setFocus(other);
  pump();
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_DROPDOWN, plat::CBN_SELENDCANCEL, plat::CBN_CLOSEUP,
                                                     plat::CBN_KILLFOCUS}));
  EXPECT_EQ(plat::sendMessage(combo, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTARROWS | plat::DLGC_WANTCHARS);
}

TEST_F(ControlsTest, ComboListAnswersItsGeometryAndKeepsTheCurrentItemInView) {
  // The extent is the 19-pixel field and three lines, so half of the six items fit and the list
  // has to scroll.
  const plat::WindowHandle combo = makeCombo({u"a", u"b", u"c", u"d", u"e", u"f"}, 19 + 3 * 13);
  plat::setFocus(combo);
  plat::sendMessage(combo, plat::CB_SHOWDROPDOWN, 1, 0);
  plat::ComboState cs;
  plat::comboState(combo, &cs);
  const plat::WindowHandle list = cs.list;
  plat::Rect r;
  plat::getClientRect(list, r);
  EXPECT_EQ(r.height(), 3 * 13 + 2) << "the extent bounds the list";
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETITEMHEIGHT, 0, 0), 13);
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETCURSEL, 0, 0), -1);
  plat::sendMessage(list, plat::LB_GETITEMRECT, 1, reinterpret_cast<intptr_t>(&r));
  EXPECT_EQ(r, (plat::Rect{0, 13, 100, 26}));
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETITEMRECT, 6, reinterpret_cast<intptr_t>(&r)), plat::LB_ERR);
  // Starting from no current item, four presses go to 0, 1, 2 and 3. Three lines fit, so item 3 in
  // view means the top index becomes 1, and its rectangle then starts at (3 - 1) * 13 = 26.
  for (int i = 0; i < 4; ++i) key(plat::VK_DOWN);
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETTOPINDEX, 0, 0), 1) << "scrolled to keep item 3 in view";
  plat::sendMessage(list, plat::LB_GETITEMRECT, 3, reinterpret_cast<intptr_t>(&r));
  EXPECT_EQ(r.top, 26);
  key(plat::VK_HOME);
  EXPECT_EQ(plat::sendMessage(list, plat::LB_GETTOPINDEX, 0, 0), 0);
  // A click lands on the item under it, counting from the top index.
  key(plat::VK_END);
  clickAt(onItem(combo, 4));
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 4);
}

// The list's own procedure, saved when the test below replaces it; noCurrentItem passes the other
// messages on to it, so it must be set before they arrive.
plat::WindowProc g_listProc = nullptr;

// Stands in front of the list's procedure and claims that nothing is current, whatever the list
// itself holds.
intptr_t noCurrentItem(plat::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == plat::LB_GETCURSEL) return -1;
  return plat::callWindowProc(g_listProc, w, m, wp, lp);
}

TEST_F(ControlsTest, OwnerDrawnComboItemsAreMeasuredAndDrawnThroughTheParent) {
  const plat::WindowHandle combo =
      makeCombo({u"x", u"y"}, 100, plat::CBS_OWNERDRAWVARIABLE | plat::CBS_HASSTRINGS);
  // The field was measured (item -1) at creation, then each item as inserted.
  std::vector<OwnerDraw> measured;
  for (const OwnerDraw& d : ownerDraws())
    if (d.message == plat::WM_MEASUREITEM) measured.push_back(d);
  // The field may be measured more than once, so the count is a lower bound and the two items are
  // looked up from the end.
  ASSERT_GE(measured.size(), 3u);
  EXPECT_EQ(measured.front().item, 0xFFFFFFFFu);
  EXPECT_EQ(measured[measured.size() - 2].item, 0u);
  EXPECT_EQ(measured.back().item, 1u);
  plat::ComboState cs;
  plat::comboState(combo, &cs);
  // The parent's answer of 20 replaces the 13-pixel line; the 6 pixels of edges are added as
  // before.
  EXPECT_EQ(cs.fieldHeight, 20 + 6);
  EXPECT_EQ(itemText(combo, 1), u"y") << "the texts are kept";

  plat::sendMessage(combo, plat::CB_SETCURSEL, 1, 0);
  plat::sendMessage(combo, plat::CB_SHOWDROPDOWN, 1, 0);
  plat::comboState(combo, &cs);
  EXPECT_EQ(plat::sendMessage(cs.list, plat::LB_GETITEMHEIGHT, 1, 0), 11);
  plat::Rect r;
  // Item 0 is 10 pixels tall and item 1 is 11, so item 1 runs from 10 to 21.
  plat::sendMessage(cs.list, plat::LB_GETITEMRECT, 1, reinterpret_cast<intptr_t>(&r));
  EXPECT_EQ(r, (plat::Rect{0, 10, 100, 21})) << "variable heights";
  ownerDraws().clear();
  plat::updateWindow(cs.list);
  EXPECT_EQ(ownerDraws(), (std::vector<OwnerDraw>{{plat::WM_DRAWITEM, 0, 0},
                                                  {plat::WM_DRAWITEM, 1, plat::ODS_SELECTED | plat::ODS_FOCUS}}));
  ownerDraws().clear();
  plat::invalidateRect(combo, nullptr, true);
  plat::updateWindow(combo);
  EXPECT_EQ(ownerDraws(), (std::vector<OwnerDraw>{{plat::WM_DRAWITEM, 1, plat::ODS_COMBOBOXEDIT}}))
      << "the field shows the list's current item";

  // A list that names no current item leaves the field to item -1 and a click on an
  // item to end the choice without changing the control's.
  g_listProc = reinterpret_cast<plat::WindowProc>(
      plat::setWindowLong(cs.list, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&noCurrentItem)));
  ownerDraws().clear();
  plat::invalidateRect(combo, nullptr, true);
  plat::updateWindow(combo);
  ASSERT_FALSE(ownerDraws().empty());
  EXPECT_EQ(ownerDraws().back().item, 0xFFFFFFFFu);
  // Taking the focus first and then clearing the records keeps its notification out of the
  // comparison, which is about the click alone.
  plat::setFocus(combo);
  seen().clear();
  clickAt(onItem(combo, 0));
  EXPECT_EQ(codesFrom(combo), (std::vector<uint16_t>{plat::CBN_SELENDOK, plat::CBN_CLOSEUP}));
  // The combo answers from its own current item: the list claims -1 and the click was on item 0,
  // yet the index stays 1.
  EXPECT_EQ(plat::sendMessage(combo, plat::CB_GETCURSEL, 0, 0), 1);
}

}  // namespace
