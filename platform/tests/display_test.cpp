/*
 * Checks monitor lookups, screen metrics and display mode changes against layouts the tests supply
 * themselves. A case installs monitors with setMonitors, may replace a device's mode list with
 * setDisplayModes, applies a mode with changeDisplayMode and then reads the result back through
 * the query functions. That layout outlives a single call, so the fixture puts the default back
 * after each test. Rectangles are left, top, right, bottom, with right and bottom just outside the
 * area.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

namespace {

using plat::DisplayChange;
using plat::DisplayChangeFlags;
using plat::DisplayMode;
using plat::MonitorFallback;
using plat::MonitorInfo;
using plat::Rect;

// Every case starts from the default single monitor, because TearDown undoes whatever layout or
// mode the case before it left behind.
class DisplayTest : public testing::Test {
 protected:
  void TearDown() override { plat::resetDisplay(); }

  // Two monitors: the primary at the origin, a second 1280x1024 one to its left with a
  // task bar along its left edge.
  static std::vector<MonitorInfo> twoMonitors() {
    // Each entry is the full rectangle, the work area, the primary flag and the device name. The
    // second monitor's bar is 60 wide (-1280 to -1220). It is also 56 shorter than the primary,
    // which leaves an uncovered strip below it that the lookups use.
    return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, u"\\\\.\\DISPLAY1"},
            {{-1280, 0, 0, 1024}, {-1220, 0, 0, 1024}, false, u"\\\\.\\DISPLAY2"}};
  }
};

TEST_F(DisplayTest, HeadlessDefaultIsOneFullHdMonitorWithTaskBar) {
  const auto all = plat::monitors();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(all[0].workArea, (Rect{0, 0, 1920, 1040}));
  EXPECT_TRUE(all[0].primary);
  EXPECT_EQ(all[0].deviceName, u"\\\\.\\DISPLAY1");
  EXPECT_EQ(plat::monitorCount(), 1u);
  EXPECT_EQ(plat::primaryWorkArea(), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(plat::screenWidth(), 1920);
  EXPECT_EQ(plat::screenHeight(), 1080);
  EXPECT_EQ(plat::virtualScreen(), (Rect{0, 0, 1920, 1080}));
  EXPECT_FALSE(plat::monitorAt(1).has_value());
}

TEST_F(DisplayTest, TestLayoutAndLookups) {
  plat::setMonitors(twoMonitors());
  EXPECT_EQ(plat::monitorCount(), 2u);
  // The union of both rectangles: the left edge comes from the second monitor, the right and
  // bottom edges from the primary.
  EXPECT_EQ(plat::virtualScreen(), (Rect{-1280, 0, 1920, 1080}));
  EXPECT_EQ(plat::monitorAt(1)->deviceName, u"\\\\.\\DISPLAY2");
  EXPECT_EQ(plat::primaryMonitor()->deviceName, u"\\\\.\\DISPLAY1");

  struct PointCase {
    plat::Point p;
    MonitorFallback fallback;
    const char16_t* device;  // null: no monitor
  };
  // The monitors meet at x = 0, which belongs to the primary, while x = -1 is still on the second.
  // The point (-1000, 1050) lies just below the second monitor's bottom edge of 1024 but 1000 to
  // the left of the primary, so Nearest picks the second.
  const PointCase points[] = {
      {{10, 10}, MonitorFallback::None, u"\\\\.\\DISPLAY1"},
      {{-1, 500}, MonitorFallback::None, u"\\\\.\\DISPLAY2"},
      {{0, 0}, MonitorFallback::None, u"\\\\.\\DISPLAY1"},
      {{1920, 10}, MonitorFallback::None, nullptr},  // right edge is outside
      {{-1000, 1050}, MonitorFallback::None, nullptr},
      {{-1000, 1050}, MonitorFallback::Nearest, u"\\\\.\\DISPLAY2"},
      {{-1000, 1050}, MonitorFallback::Primary, u"\\\\.\\DISPLAY1"},
      {{5000, 5000}, MonitorFallback::Nearest, u"\\\\.\\DISPLAY1"},
  };
  for (const PointCase& c : points) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
    const auto m = plat::monitorFromPoint(c.p, c.fallback);
    // Stops here on a mismatch, so the name below is compared only when both a monitor and an
    // expected device exist.
    ASSERT_EQ(m.has_value(), c.device != nullptr);
    if (m) {
      EXPECT_EQ(m->deviceName, c.device);
    }
  }

  // The monitor sharing the most area wins; a rectangle off every monitor falls back.
  EXPECT_EQ(plat::monitorFromRect({-300, 0, 100, 100}, MonitorFallback::None)->deviceName,
            u"\\\\.\\DISPLAY2");
  // 300 x 100 of this rectangle lies on the primary and 100 x 100 on the second, so the primary
  // wins although the left edge is on the other one.
  EXPECT_EQ(plat::monitorFromRect({-100, 0, 300, 100}, MonitorFallback::None)->deviceName,
            u"\\\\.\\DISPLAY1");
  EXPECT_FALSE(plat::monitorFromRect({-900, 2000, -800, 2100}, MonitorFallback::None));
  // The rectangle is straight below the second monitor, while the primary is away from it both
  // sideways and upwards.
  EXPECT_EQ(plat::monitorFromRect({-900, 2000, -800, 2100}, MonitorFallback::Nearest)->deviceName,
            u"\\\\.\\DISPLAY2");

  plat::resetDisplay();
  EXPECT_EQ(plat::monitorCount(), 1u);
}

TEST_F(DisplayTest, NoMonitorsAtAll) {
  // An empty list is a layout in its own right and does not bring the default monitor back. Even
  // Nearest has nothing to return, and sizes are zero.
  plat::setMonitors({});
  EXPECT_FALSE(plat::primaryMonitor());
  EXPECT_FALSE(plat::monitorFromPoint({0, 0}, MonitorFallback::Nearest));
  EXPECT_TRUE(plat::virtualScreen().empty());
  EXPECT_EQ(plat::screenWidth(), 0);
  EXPECT_TRUE(plat::displayModes(u"").empty());
}

TEST_F(DisplayTest, DefaultModesAndEnumerationByIndex) {
  const auto modes = plat::displayModes(u"");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.front(), (DisplayMode{800, 600, 32, 60}));
  EXPECT_EQ(modes.back(), (DisplayMode{1920, 1080, 32, 60}));
  for (const DisplayMode& m : modes) {
    EXPECT_EQ(m.bitsPerPixel, 32u);
    EXPECT_EQ(m.frequency, 60u);
  }
  // An empty device name stands for the primary monitor, so both calls must give the same list.
  EXPECT_EQ(plat::displayModes(u"\\\\.\\DISPLAY1"), modes);
  // Enumeration by index runs from 0 without gaps and ends with an empty optional, so the count
  // has to equal the list's size.
  uint32_t n = 0;
  while (plat::displayModeAt(u"\\\\.\\DISPLAY1", n)) ++n;
  EXPECT_EQ(n, modes.size());
  EXPECT_TRUE(plat::displayModes(u"\\\\.\\DISPLAY9").empty());
  EXPECT_EQ(plat::currentDisplayMode(u""), (DisplayMode{1920, 1080, 32, 60}));
}

TEST_F(DisplayTest, TestingAndApplyingModes) {
  plat::setMonitors(twoMonitors());
  const std::u16string second = u"\\\\.\\DISPLAY2";
  // With no mode set yet, the current one follows from the monitor's rectangle: 0 - (-1280) = 1280
  // wide and 1024 high, at 32 bits and 60 Hz.
  EXPECT_EQ(plat::currentDisplayMode(second), (DisplayMode{1280, 1024, 32, 60}));
  plat::setDisplayModes(second, {{1920, 1080, 32, 75}, {1920, 1080, 32, 60}, {1024, 768, 16, 60}});

  const DisplayMode sizeOnly{1024, 768, 32, 0};  // frequency 0 matches any
  EXPECT_EQ(plat::changeDisplayMode(second, &sizeOnly, DisplayChangeFlags::Test),
            DisplayChange::BadMode);  // only a 16-bit 1024x768 exists
  const DisplayMode hd60{1920, 1080, 32, 60};
  EXPECT_EQ(plat::changeDisplayMode(second, &hd60, DisplayChangeFlags::Test),
            DisplayChange::Successful);
  EXPECT_EQ(plat::currentDisplayMode(second), (DisplayMode{1280, 1024, 32, 60}));  // test only
  EXPECT_EQ(plat::changeDisplayMode(second, &hd60, DisplayChangeFlags::Fullscreen),
            DisplayChange::Successful);
  EXPECT_EQ(plat::currentDisplayMode(second), hd60);
  EXPECT_EQ(plat::currentDisplayMode(u""), (DisplayMode{1920, 1080, 32, 60}));  // primary untouched
  // The monitor takes the mode's size; its task bar along the left edge stays.
  EXPECT_EQ(plat::monitorAt(1)->rect, (Rect{-1280, 0, 640, 1080}));
  // The rectangle grows from its fixed left edge: -1280 + 1920 = 640. The work area keeps its
  // distance of 60 on the left and follows the new right and bottom edges.
  EXPECT_EQ(plat::monitorAt(1)->workArea, (Rect{-1220, 0, 640, 1080}));
  EXPECT_EQ(plat::monitorAt(0)->rect, (Rect{0, 0, 1920, 1080}));

  EXPECT_EQ(plat::changeDisplayMode(second, nullptr, DisplayChangeFlags::Fullscreen),
            DisplayChange::Successful);  // back to the desktop mode
  EXPECT_EQ(plat::currentDisplayMode(second), (DisplayMode{1280, 1024, 32, 60}));
  // A null mode must restore both rectangles exactly, with nothing left over from the larger mode.
  EXPECT_EQ(plat::monitorAt(1)->rect, (Rect{-1280, 0, 0, 1024}));
  EXPECT_EQ(plat::monitorAt(1)->workArea, (Rect{-1220, 0, 0, 1024}));

  // On the primary, a smaller mode shrinks the screen metrics; the task bar stays 40 high.
  const DisplayMode small{800, 600, 32, 60};
  EXPECT_EQ(plat::changeDisplayMode(u"", &small, DisplayChangeFlags::Fullscreen),
            DisplayChange::Successful);
  EXPECT_EQ(plat::screenWidth(), 800);
  // 600 less the bar's 40 leaves 560.
  EXPECT_EQ(plat::primaryWorkArea(), (Rect{0, 0, 800, 560}));
  // An unknown device is reported as BadParam, apart from the BadMode given for a mode the device
  // lacks.
  EXPECT_EQ(plat::changeDisplayMode(u"\\\\.\\DISPLAY7", &hd60, DisplayChangeFlags::Test),
            DisplayChange::BadParam);
}

}  // namespace
