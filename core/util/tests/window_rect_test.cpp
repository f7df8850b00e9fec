/*
 * Checks how a saved window rectangle is fitted to the monitors, what the screen rectangle is and
 * how clipboard text is converted. The display tests install a monitor layout, pass rectangles
 * through fit_window_rect and compare the result edge by edge. The fixture resets the display
 * after each test, since the layout is shared by the whole process. The clipboard test stands
 * apart and needs no fixture.
 */
#include "core/util/window_rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/util/clipboard_text.h"
#include "platform/clipboard.h"
#include "platform/display.h"

namespace {

class DisplayLayout : public testing::Test {
 protected:
  ~DisplayLayout() override { plat::resetDisplay(); }
  // The task bar is taken off the bottom of the work area only; the full rectangle keeps its
  // height. Both matter: positions are held to the work area, sizes to the full desktop.
  static plat::MonitorInfo monitor(plat::Rect full, int taskBar, bool primary) {
    plat::MonitorInfo m;
    m.rect = full;
    m.workArea = full;
    m.workArea.bottom -= taskBar;
    m.primary = primary;
    return m;
  }
};

struct FitCase {
  const char* what;
  plat::Rect in;
  plat::Rect out;
};

void expectFits(const std::vector<FitCase>& cases) {
  for (const FitCase& c : cases) {
    // fit_window_rect changes its argument in place, so it works on a copy and the table stays as
    // written.
    plat::Rect r = c.in;
    servlib::fit_window_rect(r);
    EXPECT_EQ(r, c.out) << c.what;
  }
}

TEST_F(DisplayLayout, FitOnTheDefaultMonitor) {
  // One 1920x1080 monitor, work area 1920x1040.
  expectFits({
      {"on screen, big enough: unchanged", {100, 100, 900, 700}, {100, 100, 900, 700}},
      {"too small grows to 700x400", {10, 20, 110, 120}, {10, 20, 710, 420}},
      {"far right: 50 pixels stay on the work area", {5000, 100, 5100, 200},
       {1870, 100, 2570, 500}},
      {"far left: 100 pixels of the width stay", {-3000, 100, -2000, 600},
       {-900, 100, 100, 600}},
      {"above the top: moved down to it", {100, -500, 900, 100}, {100, 0, 900, 600}},
      {"below: the top 20 pixels stay on the work area", {100, 2000, 900, 2600},
       {100, 1020, 900, 1620}},
      {"larger than the desktop is cut to it", {0, 0, 3000, 2000}, {0, 0, 1920, 1080}},
      {"far away in both directions", {200000, 300000, 200800, 300600},
       {1870, 1020, 2670, 1620}},
      // A rectangle read from a damaged settings file: its size does not fit 32 bits.
      {"spans the whole int range", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {-1820, 0, 100, 1080}},
  });
}

TEST_F(DisplayLayout, FitOnTwoMonitorsTakesTheNearestWorkArea) {
  plat::setMonitors({monitor({0, 0, 1920, 1080}, 40, true),
                     monitor({1920, 0, 3200, 1024}, 0, false)});
  // The limits come from the nearest monitor: below the second one the top is 1024 - 20 = 1004,
  // although the first reaches down to 1080. The greatest size is that of the whole desktop,
  // 3200x1080.
  expectFits({
      {"on the second monitor: unchanged", {2000, 100, 2800, 700}, {2000, 100, 2800, 700}},
      {"right of the second", {5000, 100, 5100, 200}, {3150, 100, 3850, 500}},
      {"below the second: up to its bottom", {2500, 1500, 3300, 2100},
       {2500, 1004, 3300, 1604}},
      {"the desktop spans both", {0, 0, 4000, 2000}, {0, 0, 3200, 1080}},
  });
}

// The desks wider than the headless default: a saved window keeps its place and size
// wherever it lies on one of their monitors, and is pulled onto the nearest one when it
// lies on none.
TEST_F(DisplayLayout, FitOnTheDesktopsMonitorsWhateverTheirSizes) {
  struct Desk {
    const char* what;
    std::vector<plat::MonitorInfo> monitors;
    std::vector<FitCase> cases;
  };
  // In the case beside the first monitor's bottom, the rectangle starts 40 pixels right of the
  // first and 276 below the second. The first is nearer, so the left edge moves to 2560 - 50 =
  // 2510 and the top stays at 1300.
  const Desk desks[] = {
      {"one 3840x2160 monitor",
       {monitor({0, 0, 3840, 2160}, 40, true)},
       {{"right of 1920: unchanged", {2000, 100, 3800, 1300}, {2000, 100, 3800, 1300}},
        {"larger than 1920x1080: unchanged", {10, 10, 3010, 2010}, {10, 10, 3010, 2010}},
        {"larger than the monitor: cut to it", {0, 0, 5000, 3000}, {0, 0, 3840, 2160}}}},
      {"2560x1600 and, right of it, 1280x1024",
       {monitor({0, 0, 2560, 1600}, 0, true), monitor({2560, 0, 3840, 1024}, 0, false)},
       {{"on the first, past 1920: unchanged", {2000, 900, 2500, 1500}, {2000, 900, 2700, 1500}},
        {"on the second: unchanged", {2700, 100, 3700, 900}, {2700, 100, 3700, 900}},
        {"below the second, beside the first's bottom: on the first", {2600, 1300, 3400, 1900},
         {2510, 1300, 3310, 1900}}}},
      {"a 2560x800 screen split into two monitors",
       {monitor({0, 0, 1280, 800}, 0, true), monitor({1280, 0, 2560, 800}, 0, false)},
       {{"across both: unchanged", {1000, 100, 1900, 700}, {1000, 100, 1900, 700}},
        {"on the right one: unchanged", {1400, 100, 2300, 700}, {1400, 100, 2300, 700}},
        {"far right: 50 pixels stay on the right one", {4000, 100, 4900, 700}, {2510, 100, 3410, 700}}}},
  };
  for (const Desk& d : desks) {
    SCOPED_TRACE(d.what);
    // Each layout replaces the one before it, so it has to be set before its cases run.
    plat::setMonitors(d.monitors);
    expectFits(d.cases);
  }
}

TEST_F(DisplayLayout, WithoutMonitorsOnlyTheMinimumSizeApplies) {
  plat::setMonitors({});
  // Nothing is moved without a monitor. In the second case the right and bottom edges would pass
  // INT_MAX when the size grows, so they stop there and the rectangle remains 5 by 5.
  expectFits({{"no monitors", {10, 20, 30, 40}, {10, 20, 710, 420}},
              {"at the end of the int range", {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX},
               {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX}}});
}

TEST_F(DisplayLayout, ScreenRectIsThePrimaryScreen) {
  plat::Rect r{5, 5, 5, 5};
  servlib::screen_rect(r);
  EXPECT_EQ(r, (plat::Rect{0, 0, 1920, 1080}));
  // The primary monitor comes second in the list and the other lies at negative coordinates, so
  // neither the order nor the leftmost position decides. The task bar is not taken off.
  plat::setMonitors({monitor({-1280, 0, 0, 1024}, 0, false), monitor({0, 0, 2560, 1440}, 40, true)});
  servlib::screen_rect(r);
  EXPECT_EQ(r, (plat::Rect{0, 0, 2560, 1440}));
}

TEST(ClipboardText, SetGetAndLineEnds) {
  // Setting stores the text as given; only reading turns "\r\n" into "\n". A lone "\r" stays, and
  // so does a "\n" that had no "\r" before it.
  servlib::clipboard_set_text(u"one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(plat::clipboardGetText(), std::u16string(u"one\r\ntwo\rthree\n\r\n"));
  EXPECT_EQ(servlib::clipboard_get_text().view(), u"one\ntwo\rthree\n\n");

  servlib::clipboard_set_text(u"");
  EXPECT_TRUE(servlib::clipboard_get_text().empty());

  plat::clipboardClear();
  EXPECT_TRUE(servlib::clipboard_get_text().is_null());
  // The "x" is there so that the null text has something to remove: null empties the clipboard.
  servlib::clipboard_set_text(u"x");
  servlib::clipboard_set_text(nullptr);
  EXPECT_FALSE(plat::clipboardHasText());
}

}  // namespace
