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
  expectFits({
      {"on the second monitor: unchanged", {2000, 100, 2800, 700}, {2000, 100, 2800, 700}},
      {"right of the second", {5000, 100, 5100, 200}, {3150, 100, 3850, 500}},
      {"below the second: up to its bottom", {2500, 1500, 3300, 2100},
       {2500, 1004, 3300, 1604}},
      {"the desktop spans both", {0, 0, 4000, 2000}, {0, 0, 3200, 1080}},
  });
}

TEST_F(DisplayLayout, WithoutMonitorsOnlyTheMinimumSizeApplies) {
  plat::setMonitors({});
  expectFits({{"no monitors", {10, 20, 30, 40}, {10, 20, 710, 420}},
              {"at the end of the int range", {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX},
               {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX}}});
}

TEST_F(DisplayLayout, ScreenRectIsThePrimaryScreen) {
  plat::Rect r{5, 5, 5, 5};
  servlib::screen_rect(r);
  EXPECT_EQ(r, (plat::Rect{0, 0, 1920, 1080}));
  plat::setMonitors({monitor({-1280, 0, 0, 1024}, 0, false), monitor({0, 0, 2560, 1440}, 40, true)});
  servlib::screen_rect(r);
  EXPECT_EQ(r, (plat::Rect{0, 0, 2560, 1440}));
}

TEST(ClipboardText, SetGetAndLineEnds) {
  servlib::clipboard_set_text(u"one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(plat::clipboardGetText(), std::u16string(u"one\r\ntwo\rthree\n\r\n"));
  EXPECT_EQ(servlib::clipboard_get_text().view(), u"one\ntwo\rthree\n\n");

  servlib::clipboard_set_text(u"");
  EXPECT_TRUE(servlib::clipboard_get_text().empty());

  plat::clipboardClear();
  EXPECT_TRUE(servlib::clipboard_get_text().is_null());
  servlib::clipboard_set_text(u"x");
  servlib::clipboard_set_text(nullptr);
  EXPECT_FALSE(plat::clipboardHasText());
}

}  // namespace
