// Windowed widgets, the push button and the separator line inside a top-level window,
// driven by injected input through the real message path.
#include "widgets/windowed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/tooltip.h"
#include "platform/window.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/box.h"
#include "widgets/entry.h"
#include "widgets/key_press.h"
#include "widgets/tests/test_support.h"
#include "widgets/tooltip.h"
#include "widgets/values/file_helpers.h"
#include "widgets/window.h"

namespace {

using ww_test::pump;

// Counts the signals and key offers it is connected to.
class PressCounter : public sig::has_slots {
 public:
  void pressed() { ++presses; }
  // Keeps the key codes in the order offered and drops the modifiers. The bool is left alone, so
  // the key travels on.
  void offered(ww::KeyPress key, bool&) { keys.push_back(key.key()); }
  int presses = 0;
  std::vector<int> keys;
};

using WindowedTest = ww_test::HostedWidgetTest;

TEST_F(WindowedTest, AButtonMeasuresItsTextInItsFontAndCountsItsBorderTwice) {
  // The sum gives a minimum of 51 by 29, and it is available before the button has been put into
  // any window.
  refl::SharedPtr<ww::Button> button(new ww::Button("Apply", 3));
  // 5 characters of 7 by 13, the border twice, the native border twice, 8 more.
  EXPECT_EQ(button->minimalSize(), ww::Vect2(35 + 6 + 2 + 8, 13 + 6 + 2 + 8));
  EXPECT_EQ(plat::windowText(button->impl()->control), u"Apply");
  EXPECT_EQ(static_cast<Win32::HFONT>(plat::sendMessage(button->impl()->control, plat::WM_GETFONT, 0, 0)),
            Win32::defaultFont());
  // Placed, its window sits inside the border again.
  host(button.get());
  button->_setPosition(ww::Rect(10, 20, 110, 60));
  plat::Rect r;
  plat::getWindowRect(button->impl()->handle(), r);
  // Window rectangles are in screen coordinates and widget positions in client coordinates, so the
  // client origin has to be added to compare them.
  plat::Point origin{0, 0};
  plat::clientToScreen(window->handle(), origin);
  // The border of 3 comes off every side: 10 + 3 = 13, 20 + 3 = 23, 110 - 3 = 107 and 60 - 3 = 57,
  // which leaves a width of 94.
  EXPECT_EQ(r, (plat::Rect{origin.x + 13, origin.y + 23, origin.x + 107, origin.y + 57}));
  plat::getWindowRect(button->impl()->control, r);
  EXPECT_EQ(r.width(), 94);  // the control fills its wrapper
  EXPECT_EQ(plat::getParent(button->impl()->handle()), window->handle());

  // Without its control the text is still kept, and nothing else changes.
  plat::destroyWindow(button->impl()->control);
  const ww::Vect2 before = button->minimalSize();
  button->setText("A much longer caption");
  EXPECT_EQ(button->text(), "A much longer caption");
  EXPECT_EQ(button->minimalSize(), before);
}

TEST_F(WindowedTest, AClickAndEnterOnTheFocusedButtonEachPressItOnce) {
  refl::SharedPtr<ww::Button> button(new ww::Button("Go", 0));
  PressCounter counter;
  button->signalPressed.connect(&counter, &PressCounter::pressed);
  host(button.get());
  ww_test::clickOn(button->impl()->control);
  EXPECT_EQ(counter.presses, 1);
  EXPECT_EQ(plat::focusWindow(), button->impl()->control);
  // Gaining the focus made it the window's focused and default widget.
  EXPECT_EQ(window->focusedWidget(), button.get());
  EXPECT_EQ(window->defaultWidget(), button.get());
  EXPECT_TRUE(button->isDefault());
  // The type shares the style word with other flags, so it is masked out before the comparison.
  EXPECT_EQ(plat::windowStyle(button->impl()->control) & plat::BS_TYPEMASK, plat::BS_DEFPUSHBUTTON);
  ww_test::pressKey(plat::VK_RETURN);
  EXPECT_EQ(counter.presses, 2);
  ww_test::pressKey(plat::VK_SPACE);  // the control clicks itself
  EXPECT_EQ(counter.presses, 3);
  // The wrapper keeps Enter from dialog navigation; the control too.
  plat::Message enter{button->impl()->control, plat::WM_KEYDOWN, plat::VK_RETURN, 0, 0, {}};
  plat::Message escape{button->impl()->control, plat::WM_KEYDOWN, plat::VK_ESCAPE, 0, 0, {}};
  for (plat::WindowHandle w : {button->impl()->handle(), button->impl()->control}) {
    // The query carries the key in wParam and its message in lParam. Claiming Enter keeps it for
    // the button instead of the window's default handling.
    EXPECT_EQ(plat::sendMessage(w, plat::WM_GETDLGCODE, plat::VK_RETURN, reinterpret_cast<intptr_t>(&enter)),
              plat::DLGC_WANTALLKEYS);
    // Escape is not claimed, so dialog navigation can still use it. A query without a message, as
    // in the next check, claims all keys.
    EXPECT_EQ(plat::sendMessage(w, plat::WM_GETDLGCODE, plat::VK_ESCAPE, reinterpret_cast<intptr_t>(&escape)), 0);
    EXPECT_EQ(plat::sendMessage(w, plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTALLKEYS);
  }
}

TEST_F(WindowedTest, RepeatedKeyDownsAreNotOfferedToHotKeysButRepeatedSystemKeysAre) {
  refl::SharedPtr<ww::HLine> line(new ww::HLine(0));
  host(line.get());
  PressCounter counter;
  window->mainWindowTarget()->signalKey.connect(&counter, &PressCounter::offered);
  // The focus sits on the line's own native window, so an offer to the main window's dispatcher
  // shows that the child passes its keys on.
  plat::setFocus(line->_window()->handle());
  plat::injectKey('A', 0, false, true);
  plat::injectKey('A', 0, false, true);  // held: an auto-repeat
  plat::injectKey('A', 0, false, false);
  pump();
  EXPECT_EQ(counter.keys, (std::vector<int>{'A'}));
  counter.keys.clear();
  // With Alt held, keys arrive as system keys, whose repeats are not dropped: Alt once and B twice
  // make three offers, and the releases make none.
  plat::injectKey(plat::VK_MENU, 0, false, true);
  plat::injectKey('B', 0, false, true);
  plat::injectKey('B', 0, false, true);
  plat::injectKey('B', 0, false, false);
  plat::injectKey(plat::VK_MENU, 0, false, false);
  pump();
  EXPECT_EQ(counter.keys, (std::vector<int>{plat::VK_MENU, 'B', 'B'}));

  // A consumed key stops there: the hot key runs once.
  counter.keys.clear();
  // Only offered() was connected so far, so presses is still 0 and the count of 1 below is the hot
  // key alone.
  window->mainWindowTarget()->hotkeys[ww::KeyPress('C', 0)].connect(&counter, &PressCounter::pressed);
  ww_test::pressKey('C');
  EXPECT_EQ(counter.presses, 1);
}

TEST_F(WindowedTest, OnlyAButtonCanBeTheDefault) {
  // The order matches the expected array, where only the button is true.
  refl::SharedPtr<ww::Widget> widgets[] = {new ww::Button("b"), new ww::HLine(0), new ww::Entry("e")};
  const bool expected[] = {true, false, false};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(widgets[i]->canBeDefault(), expected[i]) << i;
}

TEST_F(WindowedTest, VisibilitySensitivityAndReparentingReachTheNativeWindow) {
  refl::SharedPtr<ww::HLine> line(new ww::HLine(0));
  // The native window exists from construction on and waits under the hidden default window until
  // the widget gets a real parent.
  const plat::WindowHandle native = line->_window()->handle();
  EXPECT_EQ(plat::getParent(native), ww::defaultWindowHandle());
  EXPECT_EQ(line->minimalSize(), ww::Vect2(2, 2));
  host(line.get());
  EXPECT_EQ(plat::getParent(native), window->handle());
  EXPECT_TRUE(line->isShownOnScreen());
  line->setShownByParent(false);
  EXPECT_FALSE(plat::isWindowVisible(native));
  line->setShownByParent(true);
  EXPECT_TRUE(plat::isWindowVisible(native));
  line->setSensitive(false);
  EXPECT_FALSE(plat::isWindowEnabled(native));
  // Sends the native window back to the default window without destroying it; the local reference
  // keeps the line itself alive.
  window->remove();
  EXPECT_EQ(plat::getParent(native), ww::defaultWindowHandle());
  EXPECT_FALSE(line->isShownOnScreen());
}

// A widget given a new parent puts its native window at the bottom of the new parent
// window's children: widgets added later lie under those added before, and a widget
// moved back in goes under the rest.
TEST_F(WindowedTest, AReparentedWidgetsWindowGoesToTheBottomOfItsSiblings) {
  refl::SharedPtr<ww::VBox> box(new ww::VBox(0, 0));
  refl::SharedPtr<ww::HLine> first(new ww::HLine(0)), second(new ww::HLine(0));
  box->add(first.get());
  box->add(second.get());
  host(box.get());
  const plat::WindowHandle a = first->_window()->handle(), b = second->_window()->handle();
  // Lists the two lines from top to bottom and skips any other children the window may have.
  const auto order = [&] {
    std::vector<plat::WindowHandle> out;
    for (plat::WindowHandle w : plat::childZOrder(window->handle()))
      if (w == a || w == b) out.push_back(w);
    return out;
  };
  // The box has no native window of its own, so the lines become direct children of the top-level
  // window and thus siblings.
  ASSERT_EQ(plat::getParent(a), window->handle());
  EXPECT_EQ(order(), (std::vector<plat::WindowHandle>{a, b}));
  // Raises the second line without moving or resizing it, so the order no longer matches the order
  // of adding.
  plat::setWindowPos(b, plat::hwndTop(), 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<plat::WindowHandle>{b, a}));
  // From {b, a}, the first line goes to the bottom and the order stays {b, a}; then the second
  // goes below it, which gives {a, b}.
  box->_setParent(window.get());  // re-parents its children again, first then second
  EXPECT_EQ(order(), (std::vector<plat::WindowHandle>{a, b}));
}

TEST_F(WindowedTest, TheLinePaintsAnEtchedTopEdgeOverTheFace) {
  refl::SharedPtr<ww::HLine> line(new ww::HLine(0));
  host(line.get());
  const plat::WindowHandle native = line->_window()->handle();
  // Drops whatever was drawn while hosting, so the two calls counted below belong to this repaint.
  // RDW_UPDATENOW paints before the call returns, so no pump is needed.
  plat::clearWindowDrawCalls(native);
  plat::redrawWindow(native, nullptr, plat::RDW_INVALIDATE | plat::RDW_UPDATENOW);
  const auto& calls = plat::windowDrawCalls(native);
  ASSERT_EQ(calls.size(), 2u);
  // The fill has to come first, since it would otherwise cover the edge.
  EXPECT_EQ(calls[0].op, plat::DrawOp::FillRect);
  EXPECT_EQ(calls[1].op, plat::DrawOp::Edge);
  EXPECT_EQ(calls[1].flags & 0xFF, plat::EDGE_ETCHED);
}

TEST_F(WindowedTest, TheWidgetWindowAnswersTheTooltipAndHidesItWhenTheMouseLeaves) {
  refl::SharedPtr<ww::HLine> line(new ww::HLine(0));
  host(line.get());
  ww::WidgetTooltip tooltip(ww::fromWideString(u"Тип"));  // 8-bit text is in the ANSI code page
  tooltip.attach(line.get());
  plat::TooltipState st;
  ASSERT_TRUE(plat::tooltipState(tooltip.window, &st));
  EXPECT_TRUE(st.active);
  EXPECT_EQ(st.shownText, u"Тип");
  EXPECT_EQ(st.maxTipWidth, plat::systemMetric(plat::SM_CXSCREEN));
  // Posted rather than sent, so the tip goes away only once pump() has run. Both its active state
  // and its stored text are then cleared.
  plat::postMessage(line->_window()->handle(), plat::WM_MOUSELEAVE, 0, 0);
  pump();
  ASSERT_TRUE(plat::tooltipState(tooltip.window, &st));
  EXPECT_FALSE(st.active);
  EXPECT_EQ(tooltip.text, "");
}

TEST_F(WindowedTest, AButtonSerializesItsTextUnderTheDefinitionBitOnly) {
  refl::SharedPtr<ww::Button> button(new ww::Button("Старт"));
  refl::TextOArchive out(80, 0);
  out.setFilter(1);
  out(*button, "button", "Button");
  refl::TextOArchive state(80, 0);
  state.setFilter(2);
  state(*button, "button", "Button");
  EXPECT_NE(out.str().find("text"), std::string::npos);
  EXPECT_EQ(state.str().find("text"), std::string::npos);

  // Starts with another text, so the one checked below can come only from the archive.
  refl::SharedPtr<ww::Button> read(new ww::Button("Other"));
  refl::TextIArchive in;
  const std::string text = out.str();
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in.setFilter(1);
  in(*read, "button", "Button");
  EXPECT_EQ(read->text(), "Старт");
  EXPECT_EQ(plat::windowText(read->impl()->control), u"Other");  // the caption stays
}

// A container with a window of its own that counts its arrangements.
class Panel : public ww::_ContainerWithWindow {
 public:
  // The window has to exist before the base is constructed, when the panel cannot be named as its
  // owner yet. It is therefore made with a null owner, which is filled in here.
  Panel() : _ContainerWithWindow(makeWindow(), 2) {
    static_cast<ww::_ContainerWindow*>(window_.get())->owner = this;
  }
  void _arrangeChildren() override { ++arranged; }
  int arranged = 0;

 private:
  // Static because it runs while the base is still being built. The child window starts under the
  // hidden default window until the panel is hosted.
  static Win32::Window32* makeWindow() {
    auto* window = new ww::_ContainerWindow(nullptr);
    window->create(u"", plat::WS_CHILD, ww::Rect(0, 0, 10, 10), ww::defaultWindowHandle());
    return window;
  }
};

TEST_F(WindowedTest, AContainerWithAWindowMovesItAtOnceAndOffersItsKeys) {
  refl::SharedPtr<Panel> panel(new Panel);
  host(panel.get());
  const plat::WindowHandle native = panel->_window()->handle();
  EXPECT_EQ(plat::getParent(native), window->handle());
  EXPECT_TRUE(panel->isShownOnScreen());
  // Hosting may already have arranged the panel, so the check below counts from this value.
  const int before = panel->arranged;
  panel->_setPosition(ww::Rect(10, 20, 110, 70));
  EXPECT_EQ(panel->arranged, before + 1);
  plat::Rect r;
  plat::getWindowRect(native, r);
  plat::Point origin{0, 0};
  plat::clientToScreen(window->handle(), origin);
  // The panel's border of 2 comes off every side: 10 + 2 = 12, 20 + 2 = 22, 110 - 2 = 108 and 70 -
  // 2 = 68.
  EXPECT_EQ(r, (plat::Rect{origin.x + 12, origin.y + 22, origin.x + 108, origin.y + 68}));

  PressCounter counter;
  window->mainWindowTarget()->signalKey.connect(&counter, &PressCounter::offered);
  plat::setFocus(native);
  plat::injectKey('K', 0, false, true);
  // A held key's repeat is dropped here as well, so K is offered once.
  plat::injectKey('K', 0, false, true);
  plat::injectKey('K', 0, false, false);
  pump();
  EXPECT_EQ(counter.keys, (std::vector<int>{'K'}));
  panel->setSensitive(false);
  EXPECT_FALSE(plat::isWindowEnabled(native));
}

}  // namespace
