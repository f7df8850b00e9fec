// The slider and the label in a top-level window: the slider driven by keys and clicks
// through the real message path, the label measured and painted in its fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/label.h"
#include "widgets/slider.h"
#include "widgets/tests/test_support.h"

namespace {

using ww_test::pump;

using ww_test::Counter;

class SliderTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    // The base clears the input state first, so that focus, capture or a held key from an earlier
    // test cannot change what the slider sees.
    HostedWidgetTest::SetUp();
    slider = new ww::Slider(0);
    slider->signalChanged.connect(&changes, &Counter::count);
    // Hosting shows the window and drains its messages; the tests use the slider's native handle
    // only after this.
    host(slider.get());
  }
  plat::WindowHandle native() const { return slider->impl()->handle(); }
  int width() const {
    plat::Rect r;
    plat::getClientRect(native(), r);
    return r.width();
  }
  // Turns a client x into the screen point that injected mouse moves take. The x may lie outside
  // the slider, which the drag test relies on; y = 1 stays inside its height.
  plat::Point at(int x) const {
    plat::Point p{x, 1};
    plat::clientToScreen(native(), p);
    return p;
  }
  refl::SharedPtr<ww::Slider> slider;
  // Declared after the slider and so destroyed before it; a signal drops the connections of a
  // receiver that goes first.
  Counter changes;
};

TEST_F(SliderTest, KeysStepByTheRepeatCountAndCtrlAndEmitOnlyWhenAskedToMove) {
  EXPECT_EQ(slider->value(), 0.0f) << "a defined start";
  EXPECT_EQ(slider->minimalSize(), ww::Vect2(20, 20));
  struct Case {
    float start;
    uint32_t key;
    uint16_t count;
    bool ctrl;
    float expected;
    int emits;
  };
  // One count is a step of 0.01, or 0.1 with Ctrl: 5 counts from 0 give 0.05 or 0.5. Results are
  // held within 0 and 1. An arrow emits even when the value is already at its end, as Right at 1.0
  // does, while Home at 0 emits nothing, and neither does a key the slider does not use.
  const Case cases[] = {
      {0.0f, plat::VK_RIGHT, 5, false, 0.05f, 1}, {0.0f, plat::VK_RIGHT, 5, true, 0.5f, 1},
      {0.5f, plat::VK_LEFT, 1, false, 0.49f, 1},  {0.5f, plat::VK_HOME, 1, false, 0.0f, 1},
      {0.5f, plat::VK_END, 1, false, 1.0f, 1},    {1.0f, plat::VK_RIGHT, 1, false, 1.0f, 1},  // beyond the end
      {0.0f, plat::VK_LEFT, 3, true, 0.0f, 1},    {0.0f, plat::VK_HOME, 1, false, 0.0f, 0},
      {0.3f, 'A', 1, false, 0.3f, 0},
  };
  for (const Case& c : cases) {
    slider->setValue(c.start);
    // Cleared after setValue, so that only what the key causes is counted.
    changes.calls = 0;
    // Ctrl's own messages are taken around the key: the key state is that of the messages
    // handled.
    if (c.ctrl) {
      plat::injectKey(plat::VK_CONTROL, 0x1D, false, true);
      pump();
    }
    // Sent straight to the window, so it needs no focus and is handled before the call returns.
    // The low word of lParam is the repeat count, which lets one message stand for several
    // presses.
    plat::sendMessage(native(), plat::WM_KEYDOWN, c.key, c.count);
    if (c.ctrl) {
      // Ctrl is released and the release handled before the next case, which would otherwise still
      // step by tenths.
      plat::injectKey(plat::VK_CONTROL, 0x1D, false, false);
      pump();
    }
    EXPECT_FLOAT_EQ(slider->value(), c.expected) << c.key << " x" << c.count << " ctrl " << c.ctrl;
    EXPECT_EQ(changes.calls, c.emits) << c.key;
  }
  pump();
  // Injected through the focus: one press of Right is one step.
  slider->setValue(0.2f);
  plat::setFocus(native());
  ww_test::pressKey(plat::VK_RIGHT);
  EXPECT_FLOAT_EQ(slider->value(), 0.21f);

  // The arrows stay with the slider in a dialog; other keys go to the dialog.
  plat::Message left;
  left.window = native();
  left.message = plat::WM_KEYDOWN;
  left.wParam = plat::VK_LEFT;
  plat::Message tab = left;
  tab.wParam = plat::VK_TAB;
  // The lParam of WM_GETDLGCODE points to the message being asked about, and the answer depends on
  // its key: Left is claimed, Tab is left to the dialog. Without a message, as in the last check,
  // the slider claims all keys.
  EXPECT_EQ(plat::sendMessage(native(), plat::WM_GETDLGCODE, plat::VK_LEFT, reinterpret_cast<intptr_t>(&left)),
            plat::DLGC_WANTALLKEYS);
  EXPECT_EQ(plat::sendMessage(native(), plat::WM_GETDLGCODE, plat::VK_TAB, reinterpret_cast<intptr_t>(&tab)), 0);
  EXPECT_EQ(plat::sendMessage(native(), plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTALLKEYS);
}

TEST_F(SliderTest, ClicksMapTheMarginsToTheEndsAndADragEmitsOnEveryMove) {
  const int w = width();
  // Keeps w - 6, the divisor in the expected values, positive and the click positions apart.
  ASSERT_GT(w, 20);
  // The value is (x - 2) / (w - 6), held within 0 and 1: x = 2 gives 0, x = w - 4 gives 1, and the
  // pixels beyond them give the same ends. For the middle click with w = 101, x is 2 + 47 = 49 and
  // the value 47 / 95; the same integer halving on both sides keeps the expectation exact for odd
  // widths.
  const struct {
    int x;
    float expected;
  } clicks[] = {// far apart, so that no two make a double click
                {2, 0.0f}, {w - 4, 1.0f}, {0, 0.0f}, {w - 1, 1.0f}, {2 + (w - 6) / 2, float((w - 6) / 2) / float(w - 6)}};
  for (const auto& c : clicks) {
    slider->setValue(0.5f);
    changes.calls = 0;
    plat::injectMouseMove(at(c.x));
    plat::injectMouseButton(0, true);
    plat::injectMouseButton(0, false);
    pump();
    EXPECT_FLOAT_EQ(slider->value(), c.expected) << "x = " << c.x;
    // The press emits and the release adds nothing. With an even width the middle click lands on
    // the 0.5 already set, and is still counted.
    EXPECT_EQ(changes.calls, 1);
  }
  EXPECT_EQ(plat::focusWindow(), native());
  EXPECT_EQ(window->focusedWidget(), slider.get());

  changes.calls = 0;
  plat::injectMouseMove(at(2));
  plat::injectMouseButton(0, true);
  // The capture is taken while the press is handled, so the queue is drained before it is checked.
  pump();
  EXPECT_EQ(plat::captureWindow(), native());
  plat::injectMouseMove(at(w + 40));  // held outside: the capture keeps it coming
  plat::injectMouseMove(at(w + 41));  // unchanged value, still emitted
  pump();
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
  // One for the press and one for each of the two moves, although the second move leaves the value
  // at 1.0.
  EXPECT_EQ(changes.calls, 3);
  plat::injectMouseButton(0, false);
  pump();
  EXPECT_EQ(plat::captureWindow(), nullptr);
  plat::injectMouseMove(at(2));
  pump();
  EXPECT_EQ(changes.calls, 3) << "no drag after the release";
}

// Measures bold text 2 pixels wider per character than the fixed measurer.
class BoldWiderMeasurer : public plat::FixedAdvanceMeasurer {
 public:
  // With an advance of 7 per character, "abc" is 21 wide in a normal font and 3 * 9 = 27 in a bold
  // one. The difference reveals which font a label was measured in.
  plat::Point extent(const plat::LogFont& font, std::u16string_view text) override {
    plat::Point size = FixedAdvanceMeasurer::extent(font, text);
    if (font.weight >= plat::FW_BOLD) size.x += 2 * static_cast<int>(text.size());
    return size;
  }
};

TEST(LabelTest, TheMinimalSizeFollowsTheTextInTheLabelsFont) {
  BoldWiderMeasurer measurer;
  plat::TextMeasurer* previous = plat::setTextMeasurer(&measurer);
  {
    refl::SharedPtr<ww::Label> label(new ww::Label("abc", false, 2));
    // The text is 3 * 7 wide and 13 high. The border of 2 counts on both sides, giving 4, and a
    // further 2 is added even without a border, so the size is 27 by 19.
    EXPECT_EQ(label->minimalSize(), ww::Vect2(3 * 7 + 4 + 2, 13 + 4 + 2));
    label->setExpandByContent(false);
    // Only the width stops following the text; the height still has room for one line.
    EXPECT_EQ(label->minimalSize(), ww::Vect2(4 + 2, 13 + 4 + 2)) << "as narrow as the border allows";
    refl::SharedPtr<ww::Label> bold(new ww::Label("abc", true, 0));
    EXPECT_EQ(bold->font(), Win32::defaultBoldFont());
    EXPECT_EQ(bold->minimalSize(), ww::Vect2(3 * 9 + 2, 13 + 2)) << "measured in the bold font";
    bold->setText("");
    // An empty text takes no width but keeps the height of a line, so the label does not collapse.
    EXPECT_EQ(bold->minimalSize(), ww::Vect2(2, 13 + 2));
    EXPECT_EQ(bold->horizontalAlignment(), 0);
    EXPECT_EQ(bold->verticalAlignment(), 1);
  }
  // The measurer is a local of this test, so the previous one has to be back in place before it
  // goes. The labels are already gone, since their block has ended.
  plat::setTextMeasurer(previous);
}

class LabelPaintTest : public ww_test::HostedWidgetTest {};

TEST_F(LabelPaintTest, TheTextIsDrawnWithTheAlignmentsFontAndPathEllipsisOnTheDialogColour) {
  refl::SharedPtr<ww::Label> label(new ww::Label("maps/town/plan.txt", true, 0));
  host(label.get());
  const plat::WindowHandle native = label->impl()->handle();
  // Clears the log before forcing a repaint, so the call returned belongs to the current settings
  // and not to an earlier paint. updateWindow paints at once, so no message loop is needed.
  const auto textCall = [&]() {
    plat::clearWindowDrawCalls(native);
    plat::invalidateRect(native, nullptr, true);
    plat::updateWindow(native);
    for (const plat::DrawCall& c : plat::windowDrawCalls(native))
      if (c.op == plat::DrawOp::Text) return c;
    ADD_FAILURE() << "no text drawn";
    // After the failure is reported, an empty call lets the remaining comparisons run and fail in
    // the ordinary way.
    return plat::DrawCall{};
  };
  plat::DrawCall c = textCall();
  EXPECT_EQ(c.text, u"maps/town/plan.txt");
  // Left alignment adds no flag, as DT_LEFT is 0. The path ellipsis is absent while the label
  // expands by its content and appears below once that is turned off.
  EXPECT_EQ(c.flags, int(plat::DT_SINGLELINE | plat::DT_VCENTER));
  uint32_t boldId = 0;
  plat::fontInfo(Win32::defaultBoldFont(), nullptr, &boldId);
  EXPECT_EQ(c.fontId, boldId);
  EXPECT_EQ(c.fill.kind, plat::Fill::Solid) << "opaque on the dialog colour";
  // A system colour is stored as 0x00BBGGRR and the fill as 0xAARRGGBB, so red and blue change
  // places and the alpha is set to opaque: 0x00112233 becomes 0xFF332211.
  EXPECT_EQ(c.fill.color, 0xFF000000u | ((plat::sysColor(plat::COLOR_BTNFACE) & 0xFF) << 16) |
                              (plat::sysColor(plat::COLOR_BTNFACE) & 0xFF00) |
                              ((plat::sysColor(plat::COLOR_BTNFACE) >> 16) & 0xFF));

  label->setAlignment(1, 2);
  label->setExpandByContent(false);
  c = textCall();
  EXPECT_EQ(c.flags, int(plat::DT_SINGLELINE | plat::DT_PATH_ELLIPSIS | plat::DT_CENTER | plat::DT_BOTTOM));
  label->setAlignment(2, 0);
  c = textCall();
  // Vertical alignment 0 is the top, and DT_TOP is 0, so no vertical flag remains.
  EXPECT_EQ(c.flags, int(plat::DT_SINGLELINE | plat::DT_PATH_ELLIPSIS | plat::DT_RIGHT));

  // Reading replaces the fields only.
  refl::TextOArchive out(80, 0);
  out.setFilter(1);
  out(*label, "label", "Label");
  label->setText("x");
  const ww::Vect2 size = label->minimalSize();
  refl::TextIArchive in;
  // Kept in a named string because open is given a pointer into it, which has to stay valid while
  // the label is read.
  const std::string text = out.str();
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in.setFilter(1);
  in(*label, "label", "Label");
  EXPECT_EQ(label->text(), "maps/town/plan.txt");
  EXPECT_FALSE(label->expandByContent());
  // Expansion is off, so the width does not depend on the text and the size taken with "x" also
  // holds for the longer text read back.
  EXPECT_EQ(label->minimalSize(), size);
}

}  // namespace
