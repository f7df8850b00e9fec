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

intptr_t parentProc(plat::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == plat::WM_COMMAND) seen().push_back({w, m, wp, lp});
  return plat::defaultWindowProc(w, m, wp, lp);
}

// A visible, active top-level parent at (100, 100) without a frame, and a way to drive
// the queue.
class ControlsTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::resetInputState();
    plat::WindowCreateParams p;
    p.className = u"controlsparent";
    p.rect = {100, 100, 500, 300};
    p.proc = parentProc;
    p.style = plat::WS_POPUP | plat::WS_VISIBLE;
    parent = plat::createWindow(p);
    ASSERT_NE(parent, nullptr);
    seen().clear();
  }
  void TearDown() override {
    plat::destroyWindow(parent);
    pump();
    plat::resetInputState();
  }
  plat::WindowHandle make(const char16_t* cls, uint32_t style, const char16_t* text = u"", int id = 9) {
    plat::WindowCreateParams p;
    p.className = cls;
    p.title = text;
    p.rect = {10, 10, 110, 40};
    p.style = plat::WS_CHILD | plat::WS_VISIBLE | style;
    p.parent = parent;
    p.id = id;
    return plat::createWindow(p);
  }
  static void pump() {
    plat::Message m;
    while (plat::peekMessage(m)) plat::dispatchMessage(m);
  }
  // WM_COMMAND codes the parent got from the control, in order.
  std::vector<uint16_t> codesFrom(plat::WindowHandle control) const {
    std::vector<uint16_t> out;
    for (const auto& s : seen())
      if (reinterpret_cast<plat::WindowHandle>(s.lParam) == control) out.push_back(plat::hiWord(s.wParam));
    return out;
  }
  void key(uint32_t vk) {
    plat::injectKey(vk, 0, false, true);
    plat::injectKey(vk, 0, false, false);
    pump();
  }
  void type(std::u16string_view text) {
    for (char16_t c : text) plat::injectChar(c);
    pump();
  }
  plat::WindowHandle parent = nullptr;
};

TEST_F(ControlsTest, ClassesRegisterWhenFirstNamedAndControlsAnswerTheirTextThroughMessages) {
  EXPECT_TRUE(plat::isClassRegistered(plat::kButtonClass));
  EXPECT_TRUE(plat::isClassRegistered(plat::kEditClass));
  const plat::WindowHandle edit = make(plat::kEditClass, 0, u"start");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(plat::getWindowTextLength(edit), 5);
  char16_t small[4];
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
  pump();
  EXPECT_EQ(plat::focusWindow(), button);
  plat::ControlState st;
  ASSERT_TRUE(plat::controlState(button, &st));
  EXPECT_TRUE(st.pressed);
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_EQ(codesFrom(button), (std::vector<uint16_t>{plat::BN_SETFOCUS, plat::BN_CLICKED}));
  EXPECT_EQ(plat::loWord(seen().back().wParam), 9);  // the control id

  seen().clear();
  plat::injectMouseButton(0, true);
  plat::injectMouseMove({400, 250});  // captured: the release comes outside
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_TRUE(codesFrom(button).empty());

  key(plat::VK_SPACE);
  EXPECT_EQ(codesFrom(button), (std::vector<uint16_t>{plat::BN_CLICKED}));
}

TEST_F(ControlsTest, ButtonStylesDecideNotificationsDialogCodesAndThePaint) {
  const plat::WindowHandle plain = make(plat::kButtonClass, 0, u"Plain");
  plat::setFocus(plain);  // no BS_NOTIFY: no BN_SETFOCUS
  EXPECT_TRUE(codesFrom(plain).empty());
  EXPECT_EQ(plat::sendMessage(plain, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_BUTTON | plat::DLGC_UNDEFPUSHBUTTON);
  plat::sendMessage(plain, plat::BM_SETSTYLE, plat::BS_DEFPUSHBUTTON, 1);
  EXPECT_EQ(plat::sendMessage(plain, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_BUTTON | plat::DLGC_DEFPUSHBUTTON);
  EXPECT_TRUE(plat::windowStyle(plain) & plat::WS_CHILD);  // the other style bits stay

  const plat::HFONT font = plat::createFontIndirect(plat::nonClientMetrics().messageFont);
  plat::sendMessage(plain, plat::WM_SETFONT, font, 0);
  EXPECT_EQ(static_cast<plat::HFONT>(plat::sendMessage(plain, plat::WM_GETFONT, 0, 0)), font);
  plat::clearWindowDrawCalls(plain);
  plat::redrawWindow(plain, nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
  std::vector<plat::DrawOp> ops;
  std::u16string text;
  for (const auto& c : plat::windowDrawCalls(plain)) {
    ops.push_back(c.op);
    if (c.op == plat::DrawOp::Text) text = c.text;
  }
  EXPECT_EQ(ops, (std::vector<plat::DrawOp>{plat::DrawOp::FrameRect, plat::DrawOp::FrameControl, plat::DrawOp::Text,
                                            plat::DrawOp::FocusRect}));
  EXPECT_EQ(text, u"Plain");

  // A user button reports its press as well as its click.
  plat::showWindow(plain, plat::SW_HIDE);
  const plat::WindowHandle user = make(plat::kButtonClass, plat::BS_USERBUTTON, u"User");
  plat::injectMouseMove({150, 120});
  plat::injectMouseButton(0, true);
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_EQ(codesFrom(user), (std::vector<uint16_t>{plat::BN_HILITE, plat::BN_CLICKED}));
  plat::destroyWindow(user);
  plat::deleteObject(font);
  plat::showWindow(plain, plat::SW_SHOW);
  seen().clear();

  // A disabled button takes no click.
  plat::enableWindow(plain, false);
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
  for (const Case& c : {Case{0, -1, 0, 11}, Case{6, 8, 6, 8}, Case{8, 6, 6, 8}, Case{3, 99, 3, 11}}) {
    plat::sendMessage(edit, plat::EM_SETSEL, static_cast<uintptr_t>(static_cast<intptr_t>(c.start)), c.end);
    uint32_t from = 0, to = 0;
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
  EXPECT_EQ(codesFrom(edit), (std::vector<uint16_t>{plat::EN_CHANGE}));

  plat::setFocus(edit);
  plat::ControlState st;
  key(plat::VK_HOME);
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 0);
  plat::injectKey(plat::VK_SHIFT, 0, false, true);
  key(plat::VK_END);
  plat::injectKey(plat::VK_SHIFT, 0, false, false);
  pump();
  plat::controlState(edit, &st);
  EXPECT_EQ(st.anchor, 0);
  EXPECT_EQ(st.caret, 11);
  key(plat::VK_LEFT);  // collapses to the selection's start
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 0);
  EXPECT_EQ(st.anchor, 0);
}

TEST_F(ControlsTest, MultiLineFieldsBreakLinesMoveByLinesAndWantAllKeysAfterAStyleChange) {
  const plat::WindowHandle edit = make(plat::kEditClass, 0);
  const intptr_t single = plat::DLGC_WANTCHARS | plat::DLGC_HASSETSEL | plat::DLGC_WANTARROWS;
  EXPECT_EQ(plat::sendMessage(edit, plat::WM_GETDLGCODE, 0, 0), single);
  plat::setWindowLong(edit, plat::GWL_STYLE, plat::windowStyle(edit) | plat::ES_MULTILINE);
  EXPECT_EQ(plat::sendMessage(edit, plat::WM_GETDLGCODE, 0, 0), single | plat::DLGC_WANTALLKEYS);
  plat::setFocus(edit);
  type(u"ab\rcdef");
  EXPECT_EQ(plat::windowText(edit), u"ab\r\ncdef");
  key(plat::VK_UP);  // column 4 of "cdef" is past "ab": the end of the first line
  plat::ControlState st;
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 2);
  key(plat::VK_DOWN);
  plat::controlState(edit, &st);
  EXPECT_EQ(st.caret, 6);
}

TEST_F(ControlsTest, FocusChangesAreNotifiedAndTheFieldPaintsItsEdgeSelectionAndText) {
  const plat::WindowHandle edit = make(plat::kEditClass, 0, u"text");
  plat::setWindowLong(edit, plat::GWL_EXSTYLE, plat::WS_EX_CLIENTEDGE);
  const plat::WindowHandle other = make(plat::kButtonClass, 0, u"other", 10);
  plat::setFocus(edit);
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
