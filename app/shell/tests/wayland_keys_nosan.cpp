// The Windows keys on a Wayland compositor that offers the keyboard-shortcuts inhibitor
// (sway, headless, drawing in software): while the game is full screen and has the
// keyboard, the compositor's shortcuts of the Windows keys go to the game; in a window they
// stay the compositor's. The keys come from virtual keyboards (wtype): one held for the
// whole case, so that the seat has a keyboard and the game its focus, and one that presses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/tests/sway.h"
#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;
using std::chrono::seconds;
using orv_sway::endGroupOf;
using orv_sway::Sway;

class WaylandWindowsKeys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sway_.start(), ""); }
  void TearDown() override {
    endGroupOf(holder_);
    endGroupOf(game_);
    const bool keep = HasFailure();
    sway_.stop();
    if (!keep) fs::remove_all(sway_.folder);
  }

  Sway sway_;
  pid_t game_ = 0, holder_ = 0;
};

// Super+Y pressed while the game shows its log-in window, full screen and in a window.
TEST_F(WaylandWindowsKeys, FullScreenTheGameHoldsThemInAWindowTheCompositorKeepsThem) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full screen" : "in a window");
    const fs::path dir = clientFolder(full ? "wayland_keys_full" : "wayland_keys_window");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = "
                                      << (full ? "true" : "false") << "\r\n";
    for (const char* mark : {"super_y", "after"}) fs::remove(sway_.out / mark);
    const std::string inhibited = "Adding keyboard shortcuts inhibitor";
    const int inhibitorsBefore = count(sway_.log(), inhibited);
    game_ = startDriverOnWayland(dir, "5 wait login/ok\n6 dump\n7 pause 600000\n", sway_.socket, sway_.runtime);
    ASSERT_GT(game_, 0);
    const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
    ASSERT_TRUE(waitUntil([&] { return readFile(out).find("dump end") != std::string::npos; }, seconds(120)))
        << "the log-in window never showed\n" << readFile(err);
    // A keyboard on the seat for the rest of the case: the game has the keyboard's focus,
    // and asks for the inhibitor where it holds the keys.
    holder_ = sway_.type({"-s", "600000", "-k", "Shift_L"}, "holder");
    ASSERT_GT(holder_, 0);
    if (full) {
      ASSERT_TRUE(waitUntil([&] { return count(sway_.log(), inhibited) > inhibitorsBefore; }, seconds(60)))
          << "the full-screen game asked the compositor to hold no shortcuts\n" << readFile(err);
    }
    pid_t presser = sway_.type({"-M", "logo", "-k", "y", "-k", "z", "-m", "logo"}, "presser");
    ASSERT_GT(presser, 0);
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return waitpid(presser, &status, WNOHANG) == presser; }, seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile((sway_.folder / "presser.log").string());
    // Super+Z works however the shortcuts stand: once its mark is there, the compositor
    // has taken Super+Y before it.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(sway_.out / "after"); }, seconds(30)))
        << "the compositor took no key\n" << sway_.log();
    if (full) {
      EXPECT_FALSE(waitUntil([&] { return fs::exists(sway_.out / "super_y"); }, seconds(2)))
          << "the compositor ran its Super+Y over the full-screen game";
    } else {
      EXPECT_TRUE(waitUntil([&] { return fs::exists(sway_.out / "super_y"); }, seconds(30)))
          << "the compositor's Super+Y did not run beside the game's window";
    }
    endGroupOf(holder_);
    endGroupOf(game_);
    if (!HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
