// Clicks in the sample world at 800x600. The mini map, whose window (which keeps its
// design size while its content scales) reaches far below the map it draws, over the
// ground and the walking wolf: a right click on the wolf seen there makes it the target
// with the attack chosen, and a click on the ground there ends that attack and walks the
// hero to the point. The push buttons of the world's windows click as the log-in's do.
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
  const Point ground{700, 300};
  const std::string at = std::to_string(ground.x) + " " + std::to_string(ground.y);
  const std::string steps = std::string(kSampleServerLogIn) +
                            "20 world 60\n"
                            "21 dump state\n"
                            // The wolf walks to and fro: the clicks wait until it stands
                            // below the drawn map (at 800x600 the window reaches from 579,20
                            // to 779,340, the map down to y 150), a few pixels clear of its
                            // edges for the frame the click takes.
                            "22 inside @2001+0,0,0.45 585 156 773 334\n"
                            "22 entities\n"
                            "23 point @2001+0,0,0.45 right\n"  // the wolf's body
                            "24 pause 150\n"
                            "25 target\n"
                            "26 point " + at + "\n"  // the ground
                            "27 pause 150\n"
                            "28 target\n"
                            "29 pause 2000\n"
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
  // Where the clicks go: inside the window, below what it draws.
  ASSERT_TRUE(besideTheDrawnMap(ground, *window, *drawn)) << place;
  const std::vector<std::string> wolf = linesStartingWith(run.out, "entity 2001 ");
  ASSERT_FALSE(wolf.empty()) << run.out;
  Point wolfAt;
  ASSERT_EQ(std::sscanf(wolf[0].c_str() + wolf[0].find(" screen "), " screen %d %d", &wolfAt.x, &wolfAt.y), 2)
      << wolf[0];
  ASSERT_TRUE(besideTheDrawnMap(wolfAt, *window, *drawn)) << wolf[0] << "; " << place;

  const std::vector<std::string> targets = linesStartingWith(run.out, "target ");
  ASSERT_EQ(targets.size(), 2u) << run.out;
  EXPECT_EQ(targets[0], "target 2001 attack yes") << "the right click on the wolf missed it; " << place;
  EXPECT_EQ(targets[1], "target 2001 attack no") << "the click on the ground left the attack on; " << place;
  // The hero walked to the ground point, past the wolf's walk (x 16 to 20) on the near
  // side of its line (y 12); it started at (12, 10).
  const std::vector<std::string> hero = linesStartingWith(run.out, "entity 1000 ");
  ASSERT_EQ(hero.size(), 2u) << run.out;
  float x = 0, y = 0;
  ASSERT_EQ(std::sscanf(hero[1].c_str(), "entity 1000 player %f %f", &x, &y), 2) << hero[1];
  EXPECT_GT(x, 20.0f) << hero[1];
  EXPECT_LT(y, 10.0f) << hero[1];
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
