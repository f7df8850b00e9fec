// The window system's monitors taken from an X desktop's own (Xorg with the dummy video
// driver, started here): two outputs side by side are two monitors, each with its
// output's modes; one screen split into two monitors is two monitors, each with only its
// own size as a mode (no mode of a part of a screen can be set).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/screen.h"
#include "platform/tests/x_xorg.h"

namespace {

using plat::Rect;

// An environment variable unset for the test's time.
struct Unset {
  explicit Unset(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    unsetenv(name);
  }
  ~Unset() {
    if (old_) setenv(name_, old_->c_str(), 1);
  }
  const char* name_;
  std::optional<std::string> old_;
};

bool hasMode(const std::vector<plat::DisplayMode>& modes, uint32_t width, uint32_t height) {
  return std::any_of(modes.begin(), modes.end(),
                     [&](const plat::DisplayMode& m) { return m.width == width && m.height == height; });
}

TEST(DesktopMonitors, TheWindowSystemHasTheDesktopsMonitorsAndTheModesTheyCanTake) {
  using Desk = orv_test::XorgServer::Desk;
  const Unset headless("ORV_HEADLESS"), driver("SDL_VIDEODRIVER");
  for (const Desk desk : {Desk::Two, Desk::Split}) {
    const bool split = desk == Desk::Split;
    SCOPED_TRACE(split ? "one screen split into two monitors" : "two outputs");
    orv_test::XorgServer xorg;
    ASSERT_EQ(xorg.start(desk), "") << "no test on a display with modes and monitors";
    // The server runs as a user who is not root (`nobody` where the tests run as root):
    // what passes here passes for every developer.
    EXPECT_EQ(xorg.serverUser(), geteuid() == 0 ? long(getpwnam("nobody")->pw_uid) : long(geteuid()));
    plat::readDesktopLayout(u"orvessa");
    const std::vector<plat::MonitorInfo> monitors = plat::monitors();
    ASSERT_EQ(monitors.size(), 2u) << orv_test::XorgServer::monitors();
    EXPECT_EQ(monitors[0].rect, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(monitors[1].rect, (Rect{1280, 0, 2560, 800}));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_FALSE(monitors[1].primary);
    EXPECT_EQ(plat::virtualScreen(), (Rect{0, 0, 2560, 800}));
    for (const plat::MonitorInfo& m : monitors) {
      const std::vector<plat::DisplayMode> modes = plat::displayModes(m.deviceName);
      EXPECT_TRUE(hasMode(modes, 1280, 800));
      if (split) {
        EXPECT_EQ(modes.size(), 1u) << "a part of a screen offers a mode of its own";
      } else {
        EXPECT_TRUE(hasMode(modes, 1024, 768));
        EXPECT_FALSE(hasMode(modes, 2560, 800));
      }
      EXPECT_EQ(plat::currentDisplayMode(m.deviceName)->width, 1280u);
    }
    plat::resetDisplay();
  }
  // No display: the headless layout stays.
  const Unset display("DISPLAY");
  plat::readDesktopLayout(u"orvessa");
  EXPECT_EQ(plat::virtualScreen(), (Rect{0, 0, plat::kDefaultScreenWidth, plat::kDefaultScreenHeight}));
}

}  // namespace
