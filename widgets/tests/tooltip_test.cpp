// Buffered painting and widget tooltips on the headless window system.
#include "widgets/tooltip.h"

#include <gtest/gtest.h>

#include "platform/gdi.h"
#include "platform/tooltip.h"
#include "platform/window.h"
#include "widgets/tests/test_support.h"
#include "widgets/widget.h"

namespace {

// A widget that lives in a window of its own.
class WindowedLeaf : public ww::Widget {
 public:
  // The window is only borrowed, so it has to outlive the leaf. The leaf reports it as its own,
  // which spares these tests from building a widget tree.
  explicit WindowedLeaf(Win32::Window32* window) : window_(window) {}
  bool isShownOnScreen() const override { return true; }
  Win32::Window32* _window() const override { return window_; }

 private:
  Win32::Window32* window_;
};

// Answers the tooltip control's text requests, as the leaf-widget window does.
class TextWindow : public ww_test::RecordingWindow {
 public:
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    if (message == plat::WM_NOTIFY) {
      auto* request = reinterpret_cast<plat::TooltipTextRequest*>(lParam);
      // Only a request for text is answered here, and only once a test has set the tooltip;
      // anything else is recorded and handled by the base.
      if (request->header.code == plat::TTN_NEEDTEXTW && tooltip) {
        // Widens byte by byte, which is right for ASCII texts only.
        request->text = std::u16string(tooltip->text.begin(), tooltip->text.end());
        return 0;
      }
    }
    return RecordingWindow::onMessage(message, wParam, lParam);
  }
  ww::WidgetTooltip* tooltip = nullptr;
};

class TooltipTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::resetInputState();
    window = new TextWindow;
    ASSERT_TRUE(window->makeTopLevel(plat::WS_POPUP | plat::WS_VISIBLE));
    // The message log is shared by all recording windows, so what creating this one put there is
    // dropped.
    ww_test::received().clear();
  }
  void TearDown() override {
    window->destroyWindow();
    // Messages still waiting after the window is destroyed would otherwise be met by the next
    // test.
    ww_test::dropQueue();
  }
  refl::SharedPtr<TextWindow> window;
};

TEST_F(TooltipTest, ABufferedPaintLeavesNoObjectBehindAndCopiesTheScreenSizedPicture) {
  // Taken before beginPaint, so the comparison at the end covers the paint DC, the memory DC, the
  // bitmap and the brush together.
  const plat::GdiCounts start = plat::gdiCounts();
  plat::PaintStruct ps;
  const plat::HDC dc = plat::beginPaint(window->handle(), ps);
  plat::intersectClipRect(dc, 1, 2, 30, 40);
  ww::BufferedPaint paint;
  paint.begin(dc);
  // begin picks up the clip already set on the target DC, so the clip has to be in place before
  // it.
  EXPECT_EQ(paint.clipBox, (plat::Rect{1, 2, 30, 40}));
  plat::DcState state;
  ASSERT_TRUE(plat::dcState(paint.memoryDC, &state));
  EXPECT_EQ(state.bitmap, paint.bitmap);
  int w = 0, h = 0;
  ASSERT_NE(plat::bitmapPixels(paint.bitmap, &w, &h), nullptr);
  // The bitmap is as large as the screen, however small the clip is.
  EXPECT_EQ(w, plat::systemMetric(plat::SM_CXSCREEN));
  EXPECT_EQ(h, plat::systemMetric(plat::SM_CYSCREEN));
  const plat::HBRUSH red = plat::createSolidBrush(plat::rgb(255, 0, 0));
  plat::fillRect(paint.memoryDC, plat::Rect{0, 0, 4, 4}, red);
  // Copies the picture to the window's DC, so it has to come before endPaint gives that DC back.
  paint.end();
  plat::deleteObject(red);
  plat::endPaint(window->handle(), ps);
  EXPECT_EQ(plat::gdiCounts(), start);

  const auto& calls = plat::windowDrawCalls(window->handle());
  // The fill went to the memory DC and is not logged for the window; the one call left is the
  // copy.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, plat::DrawOp::BitBlt);
  EXPECT_EQ((std::vector<float>{calls[0].x, calls[0].y, calls[0].w, calls[0].h}),
            (std::vector<float>{0, 0, float(w), float(h)}));
  EXPECT_EQ(calls[0].flags, int(plat::SRCCOPY));
  plat::clearWindowDrawCalls(window->handle());
}

TEST_F(TooltipTest, TheControlIsMadeOnceAndTracksTheWidgetsWindow) {
  refl::SharedPtr<WindowedLeaf> leaf(new WindowedLeaf(window.get()));
  ww::WidgetTooltip tooltip("Hello", true);
  // Set before attach, because the control asks the window for its text during attach, as the
  // check of shownText shows.
  window->tooltip = &tooltip;
  tooltip.attach(leaf.get());
  EXPECT_EQ(leaf->tooltip(), &tooltip);
  ASSERT_NE(tooltip.window, nullptr);
  // The mask drops the top bit, which is WS_POPUP, so that the tooltip styles are compared alone.
  EXPECT_EQ(plat::getWindowLong(tooltip.window, plat::GWL_STYLE) & 0x7FFFFFFF,
            intptr_t(plat::TTS_BALLOON | plat::TTS_ALWAYSTIP));
  EXPECT_EQ(plat::getWindowLong(tooltip.window, plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST, plat::WS_EX_TOPMOST);
  plat::TooltipState st;
  ASSERT_TRUE(plat::tooltipState(tooltip.window, &st));
  EXPECT_EQ(st.tool.window, window->handle());
  EXPECT_EQ(st.tool.id, ww::WidgetTooltip::kToolId);
  EXPECT_EQ(st.tool.flags, plat::TTF_TRACK);
  // The tool holds the callback marker in place of a text, so the control has to ask the window
  // each time, and a changed text needs no copy in the tool.
  EXPECT_EQ(st.tool.text, plat::textCallback());
  EXPECT_TRUE(st.active);
  EXPECT_EQ(st.shownText, u"Hello") << "asked of the widget's window";

  const plat::WindowHandle control = tooltip.window;
  tooltip.attach(leaf.get());
  tooltip.setText("Again");
  EXPECT_EQ(tooltip.window, control) << "one control per tooltip";
  ASSERT_TRUE(plat::tooltipState(control, &st));
  // Two attaches and one change of text add the tool three times in all, yet to the same control.
  EXPECT_EQ(st.toolsAdded, 3);
  EXPECT_EQ(st.shownText, u"Again");

  plat::setCursorPos(plat::Point{100, 200});
  tooltip.showAtCursor();
  ASSERT_TRUE(plat::tooltipState(control, &st));
  // The tip is placed 15 pixels right of and below the cursor: 100 + 15 and 200 + 15.
  EXPECT_EQ(st.position, (plat::Point{115, 215}));

  tooltip.hide();
  ASSERT_TRUE(plat::tooltipState(control, &st));
  EXPECT_FALSE(st.active);
  // Hiding also clears the text, so a text has to be set again before the next showing.
  EXPECT_EQ(tooltip.text, "");
}

TEST_F(TooltipTest, OnlyANonEmptyTextAsksForTheMouseLeaving) {
  refl::SharedPtr<WindowedLeaf> leaf(new WindowedLeaf(window.get()));
  ww::WidgetTooltip tooltip;
  tooltip.attach(leaf.get());
  plat::setCursorPos(plat::Point{500, 500});  // outside the window: a leave comes at once
  // Discards what attach may have queued, so that only the setText calls below are counted.
  ww_test::dropQueue();
  // Each call empties the queue as it counts, so the next count starts from nothing.
  auto leaves = [&] {
    int n = 0;
    plat::Message m;
    while (plat::peekMessage(m))
      if (m.message == plat::WM_MOUSELEAVE && m.window == window->handle()) ++n;
    return n;
  };
  tooltip.setText("");
  EXPECT_EQ(leaves(), 0);
  tooltip.setText("tip");
  EXPECT_EQ(leaves(), 1);
}

TEST_F(TooltipTest, TheBalloonSettingWaitsForTheNextControl) {
  refl::SharedPtr<WindowedLeaf> leaf(new WindowedLeaf(window.get()));
  ww::WidgetTooltip tooltip("x", false);
  // No control exists yet, so the setting still decides the style of the one that attach makes.
  tooltip.setBalloon(true);
  tooltip.attach(leaf.get());
  EXPECT_EQ(plat::getWindowLong(tooltip.window, plat::GWL_STYLE) & plat::TTS_BALLOON, intptr_t(plat::TTS_BALLOON));
  // The control exists by now and the second attach keeps it, so it stays a balloon although the
  // setting is off.
  tooltip.setBalloon(false);
  tooltip.attach(leaf.get());
  EXPECT_EQ(plat::getWindowLong(tooltip.window, plat::GWL_STYLE) & plat::TTS_BALLOON, intptr_t(plat::TTS_BALLOON));
}

}  // namespace
