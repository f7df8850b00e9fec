// The window entries after a session on a tiling Wayland compositor (sway, headless): the
// compositor gives the game's window its tile, and the game draws at that size, but the
// settings keep the player's windowed place and size for the next start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/shell/tests/sway.h"
#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;
using std::chrono::seconds;

TEST(WaylandWindowSize, ASessionOnSwayKeepsThePlayersWindowSize) {
  orv_sway::Sway sway;
  ASSERT_EQ(sway.start(), "");
  const fs::path dir = clientFolder("wayland_window_size");
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nfullscreen = false\r\n"
                                       "windowPos = { 200 150 }\r\nwindowSize = { 900 600 }\r\n"
                                       "windowMaximized = false\r\n";
  const fs::path tile = dir / "tile.png";
  pid_t game = startDriverOnWayland(dir, "5 wait login/ok\n6 pause 1000\n7 capture " + tile.string() + "\n8 end\n",
                                    sway.socket, sway.runtime);
  ASSERT_GT(game, 0);
  int status = -1;
  const bool ended = waitUntil([&] { return waitpid(game, &status, WNOHANG) == game; }, seconds(180));
  if (!ended) orv_sway::endGroupOf(game);
  const std::string err = readFile((dir / "client.err").string());
  ASSERT_TRUE(ended) << "the game did not end\n" << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  // The game drew at the compositor's tile, not at the player's size (900x600 with the
  // game's frame: 884x561).
  const Picture drawn = readPicture(tile);
  ASSERT_GT(drawn.width, 0) << "no capture\n" << err;
  EXPECT_FALSE(drawn.width == 884 && drawn.height == 561) << "sway gave the window no tile of its own";
  const std::string config = readFile((dir / "config.txt").string());
  EXPECT_EQ(linesStartingWith(config, "windowSize ="), std::vector<std::string>{"windowSize = { 900 600 }\r"})
      << config;
  EXPECT_EQ(linesStartingWith(config, "windowPos ="), std::vector<std::string>{"windowPos = { 200 150 }\r"})
      << config;
  sway.stop();
  if (!HasFailure()) {
    fs::remove_all(dir);
    fs::remove_all(sway.folder);
  }
}

}  // namespace
