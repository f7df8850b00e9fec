// Clicks in the sample world at 800x600. The mini map's window reaches below the map it
// draws (over the hidden quest list), over the ground: a click on the ground there ends
// the attack on the wolf chosen before and walks the hero to the point. The push buttons
// of the world's windows click as the log-in's do.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

struct Point {
  int x = 0, y = 0;
};

// In the window's rectangle and below the map it draws.
bool besideTheDrawnMap(Point p, const Shown& window, const Shown& drawn) {
  return p.x >= window.x && p.x < window.x + window.w && p.y >= drawn.y + drawn.h && p.y < window.y + window.h;
}

TEST(WholeClient, ClicksBelowTheDrawnMiniMapReachTheWorld) {
  SampleServer server;
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("minimap_clicks", server);
  // At 800x600 the window stands at 661,20 sized 118x189 and its map is drawn down to
  // y 150: the ground point is the middle of the part below the map (checked against
  // the dump below). The wolf walks below the window at this size (at y 238 on the
  // screen), so it is chosen where it walks; the ground point lies beyond its line (up
  // on the screen) and past its walk, where its attack would never take the hero.
  const Point ground{720, 180};
  const std::string at = std::to_string(ground.x) + " " + std::to_string(ground.y);
  const std::string steps = std::string(kSampleServerLogIn) +
                            "20 world 60\n"
                            "21 dump state\n"
                            "22 entities\n"
                            "23 point @2001+0,0,0.45 right\n"  // the wolf's body
                            "24 pause 150\n"
                            "25 target\n"
                            "26 point " + at + "\n"  // the ground below the drawn map
                            "27 pause 150\n"
                            "28 target\n"
                            "29 pause 3000\n"
                            "30 entities\n"
                            "31 end\n";
  const ClientRun run = runScript(dir, "minimap_clicks", steps, 8000, {{"ORV_DRIVER_SCREEN", "800x600"}});
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 3u) << run.out << run.err;  // the agreement, the login, the world
  const Shown* window = findForm(seen[2], "miniMap");
  const Shown* drawn = findShown(seen[2], "miniMap", "bg");
  ASSERT_NE(window, nullptr) << run.out;
  ASSERT_NE(drawn, nullptr) << run.out;
  const std::string place = "window " + std::to_string(window->x) + " " + std::to_string(window->y) + " " +
                            std::to_string(window->w) + "x" + std::to_string(window->h) + ", map drawn " +
                            std::to_string(drawn->x) + " " + std::to_string(drawn->y) + " " +
                            std::to_string(drawn->w) + "x" + std::to_string(drawn->h);
  // Where the click goes: inside the window, below what it draws, a few pixels clear of
  // the edges.
  ASSERT_TRUE(besideTheDrawnMap({ground.x - 4, ground.y - 4}, *window, *drawn)) << place;
  ASSERT_TRUE(besideTheDrawnMap({ground.x + 4, ground.y + 4}, *window, *drawn)) << place;

  const std::vector<std::string> targets = linesStartingWith(run.out, "target ");
  ASSERT_EQ(targets.size(), 2u) << run.out;
  EXPECT_EQ(targets[0], "target 2001 attack yes") << "the right click on the wolf missed it; " << run.out;
  EXPECT_EQ(targets[1], "target 2001 attack no") << "the click on the ground left the attack on; " << place;
  // The hero walked towards the ground point: past the wolf's walk (x 16 to 20) and
  // beyond its line (y 12), where the attack on the wolf would not take it; it started
  // at (12, 10).
  const std::vector<std::string> hero = linesStartingWith(run.out, "entity 1000 ");
  ASSERT_EQ(hero.size(), 2u) << run.out;
  float x = 0, y = 0;
  ASSERT_EQ(std::sscanf(hero[1].c_str(), "entity 1000 player %f %f", &x, &y), 2) << hero[1];
  EXPECT_GT(x, 20.0f) << hero[1] << "; " << place;
  EXPECT_GT(y, 12.5f) << hero[1] << "; " << place;
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// A push button of a window of each windows library, pressed with the location's sounds
// and music turned down: the sound device hears the sample's click (scripts/make-data-folder:
// an 880 Hz tone) after silence.
TEST(WholeClient, TheWorldWindowsButtonsClick) {
  SampleServer server;
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("world_button_sounds", server);
  std::ofstream(dir / "config.txt", std::ios::app) << "sound3dVolume = 0\r\nmusicVolume = 0\r\n";
  const struct {
    const char* window;
    const char* key;  // the key that opens it
    const char* button;
  } presses[] = {
      {"bag", "0x42", "bag/close"},
      {"mainMenu", "Escape", "mainMenu/cancel"},
  };
  // The first sound step clears what the log-in's own clicks left in the output.
  std::string steps = std::string(kSampleServerLogIn) + "20 world 30\n21 sound\n";
  for (const auto& p : presses)
    steps += std::string("30 key ") + p.key + "\n30 wait " + p.window + "\n30 pause 300\n30 sound\n30 click " +
             p.button + "\n30 gone " + p.window + "\n30 sound heard\n";
  steps += "40 end\n";
  const ClientRun run = runScript(dir, "world_button_sounds", steps, 8000, {{"ORV_DRIVER_SCREEN", "800x600"}});
  const std::vector<std::string> sounds = linesStartingWith(run.out, "sound ");
  ASSERT_EQ(sounds.size(), 1 + 2 * std::size(presses)) << run.out << run.err;
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    SCOPED_TRACE(presses[i].button);
    const std::string& before = sounds[1 + 2 * i];
    const std::string& after = sounds[2 + 2 * i];
    int frame = 0, peak = 0, hz = 0;
    ASSERT_EQ(std::sscanf(before.c_str(), "sound %d peak %d hz %d", &frame, &peak, &hz), 3) << before;
    EXPECT_EQ(peak, 0) << "not silent before the press: " << before;
    ASSERT_EQ(std::sscanf(after.c_str(), "sound %d peak %d hz %d", &frame, &peak, &hz), 3) << after;
    EXPECT_GT(peak, 1000) << "no click: " << after;
    EXPECT_NEAR(hz, 880, 40) << after;
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
