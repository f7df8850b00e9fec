// The game's windows where the player put them, on a real X server (Xvfb, started here),
// bare and under a window manager (openbox), in `make run`'s world: the character sheet
// moved by its top edge and the bag resized at its left edge with the mouse, then ten
// switches to full screen and back (Alt+Enter), a smaller window and back, a minimise and
// restore. Back in the window after each, both stand where the player left them, to the
// pixel, and in full screen each trip shows them as the first did; the settings file holds the sheet's and the bag's places and the bag's size;
// and the next start opens both where those say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"
#include "platform/tests/x_server.h"
#include "platform/tests/x_window_manager.h"

namespace {

using namespace wholeclient;

// A window's rectangle in a dump, "x y w h"; "missing" when it is not shown.
std::string rectOf(const std::vector<Shown>& dump, const std::string& form) {
  const Shown* c = findForm(dump, form);
  if (!c) return "missing";
  return std::to_string(c->x) + " " + std::to_string(c->y) + " " + std::to_string(c->w) + " " + std::to_string(c->h);
}

// The value of a window's entry in a list ("formsPos", "formsSize") of the settings file,
// as written there ("{ 0.25 0.5 }"); "none" without one. The list is one line when it
// fits the file's width, else its entries stand on the lines up to its "]".
std::string formsEntry(const std::string& config, const std::string& list, const std::string& window) {
  const std::size_t at = config.find("\n" + list + " = [");
  if (at == std::string::npos) return "none";
  const std::size_t lineEnd = config.find_first_of("\r\n", at + 1);
  const bool folded = config.compare(lineEnd - 1, 1, "]") == 0;
  const std::string text = config.substr(at, (folded ? lineEnd : config.find("\n]", at)) - at);
  const std::size_t name = text.find("first = \"" + window + "\" second = ");
  if (name == std::string::npos) return "none";
  const std::size_t from = text.find('{', name);
  return text.substr(from, text.find('}', from) + 1 - from);
}

// The two numbers of an entry ("{ 0.25 0.5 }" or "{ 296 330 }").
std::vector<double> numbers(const std::string& entry) {
  std::istringstream in(entry);
  std::string brace;
  double a = 0, b = 0;
  if (!(in >> brace >> a >> b) || brace != "{") return {};
  return {a, b};
}

// The place a stored fraction gives on a screen: the free room beside the window times
// the fraction, to the nearest pixel.
int placeOf(double fraction, int screen, int size) {
  return static_cast<int>(std::lround(static_cast<double>(screen - size) * fraction));
}

class WindowPlaces : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.start(1280, 800, {}), "") << "no test on a real X server"; }
  // The driver of `dir` on the test's display with that input script, to its end.
  ClientRun play(const fs::path& dir, const std::string& name, const std::string& script) {
    const fs::path input = dir / (name + ".txt");
    std::ofstream(input) << script;
    ClientRun run = runDriver((dir / name).c_str(),
                              {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", nullptr}, {"WAYLAND_DISPLAY", nullptr},
                               {"ORV_DRIVER_INPUT", input.c_str()}},
                              dir, "1000000");
    expectCleanEnd(run, -1);
    EXPECT_NE(run.out.find("input left 0\n"), std::string::npos) << run.out;
    return run;
  }

  orv_test::XServer server_;
};

TEST_F(WindowPlaces, TheSheetAndTheBagStayWhereThePlayerLeftThemThroughFullScreenAndTheNextStart) {
  constexpr int kTrips = 10;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "bare");
    orv_test::WindowManager manager;
    if (managed) {
      ASSERT_EQ(manager.start(), "");
    }
    SampleServer server("window_places.record");
    ASSERT_GT(server.port, 0) << server.firstLine;
    const fs::path dir = sampleServerFolder(managed ? "window_places_managed" : "window_places_bare", server);
    // A window, not maximised: a window manager gives a maximised game back the whole
    // screen after full screen today, which leaves no window to compare with.
    std::ofstream(dir / "config.txt", std::ios::app)
        << "windowMaximized = false\r\nwindowPos = { 100 100 }\r\nwindowSize = { 1000 700 }\r\n";
    // A capture (the back buffer's size) and a dump in the same frame.
    const auto look = [&](const std::string& picture) {
      return "30 capture " + (dir / picture).string() + "\n30 dump\n30 pause 30\n";
    };
    // Alt+Enter, then the pause that lets the next switch through.
    const std::string altEnter = "30 hold Alt\n30 key Enter\n30 release Alt\n30 pause 1050\n";
    // The sheet (C) and the bag (B) opened; a first trip to full screen and back, after
    // which the game's window keeps its size (what the window manager gives it back is not
    // this test's); then the sheet dragged by its top edge (right of its name, above its
    // slots) and the bag widened at its left edge (it opens at the screen's right edge, as
    // narrow as it can be).
    std::string script = std::string(kSampleServerLogIn) +
                         "20 world 30\n"
                         "21 key 0x43\n"
                         "22 wait equip\n"
                         "23 key 0x42\n"
                         "24 wait bag\n" +
                         altEnter + altEnter +
                         "25 pause 300\n"
                         "25 dump\n"
                         "26 drag equip 230 3 137 41\n"
                         "27 drag bag 3 100 -40 0\n"
                         "28 pause 300\n" +
                         look("placed.png");
    for (int trip = 0; trip < kTrips; ++trip)
      script += altEnter + look("full" + std::to_string(trip) + ".png") + altEnter +
                look("back" + std::to_string(trip) + ".png");
    // Then the window made smaller and given its size back, and minimised and restored.
    script += "30 resize 900 600\n30 pause 300\n" + look("smaller.png") + "30 resize back\n30 pause 300\n" +
              look("resized.png") + "30 minimise\n30 pause 300\n30 restore\n30 pause 300\n" + look("restored.png") +
              "31 end\n";
    const ClientRun first = play(dir, "first", script);
    const std::vector<std::vector<Shown>> seen = dumps(first.out);
    // The agreement's and the login's, the opened windows', the placed ones', then a full
    // screen and a window for each trip, the smaller window, the window resized back and
    // the restored one.
    ASSERT_EQ(seen.size(), std::size_t(4 + 2 * kTrips + 3)) << first.out << first.err;
    const std::vector<Shown>& opened = seen[2];
    const std::vector<Shown>& placed = seen[3];
    const std::string sheet = rectOf(placed, "equip"), bag = rectOf(placed, "bag");
    // The drags did what a player's do: the sheet moved by the way of the mouse, its size
    // kept; the bag's left edge moved by the way, its other edges stayed.
    const Shown* sheetOpened = findForm(opened, "equip");
    const Shown* bagOpened = findForm(opened, "bag");
    ASSERT_NE(sheetOpened, nullptr);
    ASSERT_NE(bagOpened, nullptr);
    EXPECT_EQ(sheet, std::to_string(sheetOpened->x + 137) + " " + std::to_string(sheetOpened->y + 41) + " " +
                         std::to_string(sheetOpened->w) + " " + std::to_string(sheetOpened->h));
    EXPECT_EQ(bag, std::to_string(bagOpened->x - 40) + " " + std::to_string(bagOpened->y) + " " +
                       std::to_string(bagOpened->w + 40) + " " + std::to_string(bagOpened->h));
    const Picture placedPicture = readPicture(dir / "placed.png");
    ASSERT_GT(placedPicture.width, 0);
    EXPECT_LT(placedPicture.width * placedPicture.height, 1280 * 800) << "the game is not in a window";
    std::string fullSheet, fullBag;
    for (int trip = 0; trip < kTrips; ++trip) {
      SCOPED_TRACE("round trip " + std::to_string(trip + 1));
      const std::vector<Shown>& full = seen[std::size_t(4 + 2 * trip)];
      const std::vector<Shown>& back = seen[std::size_t(5 + 2 * trip)];
      const Picture fullPicture = readPicture(dir / ("full" + std::to_string(trip) + ".png"));
      const Picture backPicture = readPicture(dir / ("back" + std::to_string(trip) + ".png"));
      // Full screen did happen, and the window came back at its size.
      EXPECT_EQ(fullPicture.width, 1280);
      EXPECT_EQ(fullPicture.height, 800);
      ASSERT_EQ(backPicture.width, placedPicture.width);
      ASSERT_EQ(backPicture.height, placedPicture.height);
      if (trip == 0) {
        fullSheet = rectOf(full, "equip");
        fullBag = rectOf(full, "bag");
      }
      EXPECT_EQ(rectOf(full, "equip"), fullSheet) << "the sheet in full screen";
      EXPECT_EQ(rectOf(full, "bag"), fullBag) << "the bag in full screen";
      EXPECT_EQ(rectOf(back, "equip"), sheet) << "the sheet back in the window";
      EXPECT_EQ(rectOf(back, "bag"), bag) << "the bag back in the window";
    }
    // A smaller window shows them smaller (the interface's scale follows the window); its
    // size given back, and after a minimise and restore, they are where the player left
    // them.
    const std::size_t afterTrips = 4 + 2 * kTrips;
    const Picture smaller = readPicture(dir / "smaller.png");
    EXPECT_LT(smaller.width, placedPicture.width);
    EXPECT_NE(rectOf(seen[afterTrips], "equip"), sheet) << "the sheet in the smaller window";
    for (const char* picture : {"resized", "restored"}) {
      SCOPED_TRACE(picture);
      const std::vector<Shown>& dump = seen[afterTrips + (picture == std::string("resized") ? 1 : 2)];
      const Picture back = readPicture(dir / (std::string(picture) + ".png"));
      ASSERT_EQ(back.width, placedPicture.width);
      ASSERT_EQ(back.height, placedPicture.height);
      EXPECT_EQ(rectOf(dump, "equip"), sheet);
      EXPECT_EQ(rectOf(dump, "bag"), bag);
    }
    // The settings file: the places as fractions of the free room that give them back on
    // the window's screen, and the bag's size; the sheet's size, which the player did not
    // change, is not stored.
    const std::string config = readFile((dir / "config.txt").string());
    const std::vector<double> sheetPlace = numbers(formsEntry(config, "formsPos", "equip"));
    const std::vector<double> bagPlace = numbers(formsEntry(config, "formsPos", "bag"));
    const std::vector<double> bagSize = numbers(formsEntry(config, "formsSize", "bag"));
    const Shown* s = findForm(placed, "equip");
    const Shown* b = findForm(placed, "bag");
    ASSERT_EQ(sheetPlace.size(), 2u) << config;
    ASSERT_EQ(bagPlace.size(), 2u) << config;
    ASSERT_EQ(bagSize.size(), 2u) << config;
    EXPECT_EQ(placeOf(sheetPlace[0], placedPicture.width, s->w), s->x) << config;
    EXPECT_EQ(placeOf(sheetPlace[1], placedPicture.height, s->h), s->y) << config;
    EXPECT_EQ(placeOf(bagPlace[0], placedPicture.width, b->w), b->x) << config;
    EXPECT_EQ(placeOf(bagPlace[1], placedPicture.height, b->h), b->y) << config;
    EXPECT_EQ(int(bagSize[0]), b->w) << config;
    EXPECT_EQ(int(bagSize[1]), b->h) << config;
    EXPECT_EQ(formsEntry(config, "formsSize", "equip"), "none") << config;

    // The next start (the agreement taken, the login kept): the game's window has the size
    // it had when the player placed them (the settings file keeps it), and the sheet and
    // the bag open at the stored places of the free room, the bag at its stored width:
    // where the player left them. (The bag's height is its rows' at each of its refreshes, the layout's
    // height at this scale, which may differ by a pixel from the one it brought from
    // another scale: its place follows that height.)
    const ClientRun next = play(dir, "next",
                                "10 wait login/ok\n"
                                "11 click login/password\n"
                                "12 type secret\n"
                                "13 click login/ok\n"
                                "20 world 30\n"
                                "21 key 0x43\n"
                                "22 wait equip\n"
                                "23 key 0x42\n"
                                "24 wait bag\n"
                                "25 pause 300\n" +
                                    look("next.png") + "31 end\n");
    const std::vector<std::vector<Shown>> again = dumps(next.out);
    ASSERT_EQ(again.size(), 1u) << next.out << next.err;
    const Picture nextPicture = readPicture(dir / "next.png");
    EXPECT_EQ(nextPicture.width, placedPicture.width) << "the next start's window has another size";
    EXPECT_EQ(nextPicture.height, placedPicture.height) << "the next start's window has another size";
    const Shown* sheetNext = findForm(again[0], "equip");
    const Shown* bagNext = findForm(again[0], "bag");
    ASSERT_NE(sheetNext, nullptr);
    ASSERT_NE(bagNext, nullptr);
    EXPECT_EQ(sheetNext->x, placeOf(sheetPlace[0], nextPicture.width, sheetNext->w));
    EXPECT_EQ(sheetNext->y, placeOf(sheetPlace[1], nextPicture.height, sheetNext->h));
    EXPECT_EQ(bagNext->w, int(bagSize[0]));
    EXPECT_EQ(bagNext->x, placeOf(bagPlace[0], nextPicture.width, bagNext->w));
    EXPECT_EQ(bagNext->y, placeOf(bagPlace[1], nextPicture.height, bagNext->h));
    EXPECT_EQ(rectOf(again[0], "equip"), sheet) << "the sheet at the next start";
    EXPECT_EQ(bagNext->x, b->x) << "the bag at the next start";
    EXPECT_EQ(bagNext->w, b->w) << "the bag at the next start";
    EXPECT_EQ(server.stop(), 0);
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The interface of a game entered in a small window (784x411: a small interface scale),
// then switched to full screen: the player frame, the mini map, the bug-report button,
// the quick bar, the chat and the bag stand and are sized as they are when the world is
// entered in full screen (a second run, started in full screen), and back in the window
// as they stood there before.
TEST_F(WindowPlaces, TheInterfaceOfASmallWindowStandsInFullScreenAsWhenEnteredThere) {
  SampleServer server("window_layout.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("window_layout_small", server);
  std::ofstream(dir / "config.txt", std::ios::app)
      << "windowMaximized = false\r\nwindowPos = { 100 100 }\r\nwindowSize = { 784 411 }\r\n";
  const auto look = [&](const fs::path& folder, const std::string& picture) {
    return "30 capture " + (folder / picture).string() + "\n30 dump\n30 pause 30\n";
  };
  const std::string altEnter = "30 hold Alt\n30 key Enter\n30 release Alt\n30 pause 1050\n";
  const std::string enter = std::string(kSampleServerLogIn) +
                            "20 world 30\n"
                            "21 key 0x42\n"
                            "22 wait bag\n"
                            "23 pause 300\n";
  const ClientRun small = play(dir, "small", enter + look(dir, "small.png") + altEnter + look(dir, "full.png") +
                                                 altEnter + look(dir, "back.png") + "31 end\n");
  const std::vector<std::vector<Shown>> seen = dumps(small.out);
  // The agreement's, the login's, then the window's, full screen's and the window's again.
  ASSERT_EQ(seen.size(), 5u) << small.out << small.err;
  const Picture inWindow = readPicture(dir / "small.png");
  const Picture full = readPicture(dir / "full.png");
  // The window's client area (the window less its frame): a small interface scale.
  EXPECT_LT(inWindow.width, 800);
  EXPECT_LT(inWindow.height, 420);
  EXPECT_EQ(full.width, 1280);
  EXPECT_EQ(full.height, 800);

  const fs::path fullDir = sampleServerFolder("window_layout_full", server);
  std::ofstream(fullDir / "config.txt", std::ios::app) << "fullscreen = true\r\n";
  const ClientRun entered = play(fullDir, "entered", enter + look(fullDir, "entered.png") + "31 end\n");
  const std::vector<std::vector<Shown>> there = dumps(entered.out);
  ASSERT_EQ(there.size(), 3u) << entered.out << entered.err;
  const Picture enteredPicture = readPicture(fullDir / "entered.png");
  EXPECT_EQ(enteredPicture.width, 1280);
  EXPECT_EQ(enteredPicture.height, 800);

  for (const char* form : {"charInfo", "miniMap", "bugReport", "qBar", "bag"}) {
    SCOPED_TRACE(form);
    ASSERT_NE(findForm(there[2], form), nullptr) << entered.out;
    EXPECT_EQ(rectOf(seen[3], form), rectOf(there[2], form)) << "in full screen";
    EXPECT_EQ(rectOf(seen[4], form), rectOf(seen[2], form)) << "back in the window";
  }
  // The chat keeps its place as a share of the room beside it and its size scaled from
  // the one it was given: within a pixel of the one entered there.
  const Shown* chatFull = findForm(seen[3], "chat");
  const Shown* chatEntered = findForm(there[2], "chat");
  ASSERT_NE(chatFull, nullptr);
  ASSERT_NE(chatEntered, nullptr);
  EXPECT_NEAR(chatFull->x, chatEntered->x, 1);
  EXPECT_NEAR(chatFull->y, chatEntered->y, 1);
  EXPECT_NEAR(chatFull->w, chatEntered->w, 1);
  EXPECT_NEAR(chatFull->h, chatEntered->h, 1);
  EXPECT_EQ(rectOf(seen[4], "chat"), rectOf(seen[2], "chat")) << "back in the window";
  expectReadableWindows(seen[3], "in full screen");
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) {
    fs::remove_all(dir);
    fs::remove_all(fullDir);
  }
}

// A damaged settings file costs the player no window: the character sheet stored at
// -1 -1 and the bag at 5 5 (fractions of the free room beyond its edges), the abilities at
// a place that is not a number and the chat window at one, its only tab missing. Each
// stands on the screen, the chat shows its main tab, no box is shown, and the settings
// file the session leaves holds the places the windows had, no value that is not a number.
// Headless, where a box is printed and not awaited.
TEST(DamagedWindowPlaces, DamagedPlacesInTheSettingsFileOpenEveryWindowOnTheScreen) {
  SampleServer server("window_damaged.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("window_places_damaged", server);
  std::ofstream(dir / "config.txt", std::ios::app)
      << "formsPos = [ { first = \"abilities\" second = { -nan 0.5 } } { first = \"bag\" second = { 5 5 } } "
         "{ first = \"equip\" second = { -1 -1 } } ]\r\n"
         "chat = { windows = [ { tabs = [ 7 ] pos = { -nan -nan } size = { 380 150 } activeTab = 0 } ] }\r\n";
  const ClientRun run = runScript(dir, "damaged",
                                  std::string(kSampleServerLogIn) + "20 world 30\n"
                                      "21 key 0x43\n"
                                      "22 wait equip\n"
                                      "23 key 0x42\n"
                                      "24 wait bag\n"
                                      "25 key 0x4B\n"
                                      "26 wait abilities\n"
                                      "27 pause 300\n"
                                      "30 capture " + (dir / "damaged.png").string() + "\n30 dump\n31 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  EXPECT_EQ(run.err.find("[box]"), std::string::npos) << run.err;
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 3u) << run.out << run.err;
  const std::vector<Shown>& dump = seen[2];
  const Picture picture = readPicture(dir / "damaged.png");
  ASSERT_GT(picture.width, 0);
  for (const char* form : {"equip", "bag", "abilities", "chat"}) {
    const Shown* c = findForm(dump, form);
    ASSERT_NE(c, nullptr) << form << "\n" << run.out;
    EXPECT_GE(c->x, 0) << form;
    EXPECT_GE(c->y, 0) << form;
    EXPECT_LE(c->x + c->w, picture.width) << form;
    EXPECT_LE(c->y + c->h, picture.height) << form;
  }
  const Shown* sheet = findForm(dump, "equip");
  const Shown* bag = findForm(dump, "bag");
  const Shown* chat = findForm(dump, "chat");
  EXPECT_EQ(sheet->x, 0);
  EXPECT_EQ(sheet->y, 0);
  EXPECT_EQ(bag->x + bag->w, picture.width);
  EXPECT_EQ(bag->y + bag->h, picture.height);
  EXPECT_EQ(findForm(dump, "abilities")->x, 0);
  EXPECT_NE(findShown(dump, "chat", "tab"), nullptr) << "the chat shows no tab\n" << run.out;

  // The file the session left: the places the windows had, the chat with its tab.
  const std::string config = readFile((dir / "config.txt").string());
  EXPECT_EQ(config.find("nan"), std::string::npos) << config;
  EXPECT_EQ(numbers(formsEntry(config, "formsPos", "equip")), (std::vector<double>{0, 0})) << config;
  EXPECT_EQ(numbers(formsEntry(config, "formsPos", "bag")), (std::vector<double>{1, 1})) << config;
  const std::size_t chatAt = config.find("\nchat = {");
  ASSERT_NE(chatAt, std::string::npos) << config;
  const std::string chatText = config.substr(chatAt);
  const std::size_t windowsAt = chatText.find("windows = [");
  ASSERT_NE(windowsAt, std::string::npos) << chatText;
  const std::size_t tabsAt = chatText.find("tabs = [", windowsAt);
  ASSERT_NE(tabsAt, std::string::npos) << chatText;
  EXPECT_EQ(chatText.compare(tabsAt, 12, "tabs = [ 0 ]"), 0) << chatText;
  const std::size_t posAt = chatText.find("pos = ", windowsAt);
  ASSERT_NE(posAt, std::string::npos) << chatText;
  const std::vector<double> chatPlace = numbers(chatText.substr(posAt + 6, chatText.find('}', posAt) - posAt - 5));
  ASSERT_EQ(chatPlace.size(), 2u) << chatText;
  EXPECT_EQ(placeOf(chatPlace[0], picture.width, chat->w), chat->x) << chatText;
  EXPECT_EQ(placeOf(chatPlace[1], picture.height, chat->h), chat->y) << chatText;
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
