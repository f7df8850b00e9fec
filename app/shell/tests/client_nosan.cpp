// The whole client in a child process on the default data folder: 100 frames with
// injected input, then the window closes; exit code 0 and no leak box; the start-up and
// shut-down steps in their order. Once headless, once on a real window of a video driver
// that needs no display. Then on data folders of its own: the logic schema found in the
// archive set, a malformed one ending start-up with the fatal box, a language folder
// found only in the archive set, and a player's input script clicking and typing through
// the first windows, and logging in over loopback to the test servers of the way in;
// there, in the sample location, the reach line against its wall, the location's ambient
// loop on the sound device, the effects switch and the sky's draw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/startup.h"
#include "app/shell/tests/whole_client.h"
#include "net/link/message_ids.h"
#include "net/link/tests/road_server.h"
#include "net/login/md5.h"

namespace {

using namespace wholeclient;


TEST(WholeClient, RunsFramesWithInputAndEndsCleanly) {
  const ClientRun run = runDriver("client", {{"ORV_HEADLESS", "1"}});
  expectCleanEnd(run);
  EXPECT_EQ(run.out.find("screen "), std::string::npos) << "no real window when headless";
  EXPECT_NE(run.err.find("running headless"), std::string::npos) << run.err;

  // The singletons in order, the seams, the init and exit lists, the seams' defaults,
  // the singletons in reverse.
  std::vector<std::string> expected;
  for (int i = 1; i <= kSingletonCount; ++i) expected.push_back(std::string("+") + SingletonName(i));
  expected.insert(expected.end(), {"+InstallSeams", "init list", "exit list", "-InstallSeams"});
  for (int i = kSingletonCount; i >= 1; --i) expected.push_back(std::string("-") + SingletonName(i));
  std::vector<std::string> steps;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("trace ", 0) == 0) steps.push_back(line.substr(6));
  EXPECT_EQ(steps, expected) << run.out;
  EXPECT_NE(run.out.find("schema nodes 38\n"), std::string::npos) << run.out;  // the sample schema
  EXPECT_NE(run.out.find("models 7\n"), std::string::npos) << run.out;  // the sample models.strg
}

// The same client on a real window of a driver that needs no display: the input comes as
// the display's events, a real resize resets the device to the new size, and a real
// close ends the client.
TEST(WholeClient, RunsOnARealWindowAndEndsOnARealClose) {
  const ClientRun run = runDriver("screen", {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", "offscreen"}});
  expectCleanEnd(run);
  int w = 0, h = 0;
  const size_t at = run.out.find("screen ");
  ASSERT_NE(at, std::string::npos) << run.out << run.err;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "screen %dx%d", &w, &h), 2);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_NE(run.out.find("client 800x600 device 800x600\n"), std::string::npos) << run.out;
}


// A window as the player sees it: in the picture its rectangle is mostly drawn (not the
// clear colour of the frame around it), and its caption's rectangle holds light text
// pixels.
void expectWindowShows(const Picture& picture, const std::vector<Shown>& dump, const std::string& form,
                       const std::string& caption) {
  SCOPED_TRACE(form);
  const Shown* window = findForm(dump, form);
  ASSERT_NE(window, nullptr);
  ASSERT_GT(picture.width, 0);
  const std::uint32_t clear = picture.at(0, 0);  // a corner of the screen no window covers
  int drawn = 0, total = 0;
  for (int y = std::max(0, window->y); y < std::min(picture.height, window->y + window->h); ++y)
    for (int x = std::max(0, window->x); x < std::min(picture.width, window->x + window->w); ++x, ++total)
      drawn += picture.at(x, y) != clear;
  ASSERT_GT(total, 1000);
  EXPECT_GT(drawn * 10, total * 9) << drawn << " of " << total;
  const Shown* text = findShown(dump, form, caption);
  ASSERT_NE(text, nullptr) << caption;
  int light = 0;
  for (int y = text->y; y < text->y + text->h && y < picture.height; ++y)
    for (int x = text->x; x < text->x + text->w && x < picture.width; ++x) {
      const std::uint32_t v = picture.at(x, y);
      light += ((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) > 450;
    }
  EXPECT_GT(light, 20) << caption << ": its text drawn";
}


// Only the archive set holds config/schema.xml: the logic storage's start reads it there.
TEST(WholeClient, FindsTheLogicSchemaInTheArchiveSet) {
  const fs::path dir = clientFolder("schema_in_archive");
  ASSERT_TRUE(fs::remove(dir / "data/config/schema.xml"));
  const ClientRun run = runDriver("schema_in_archive", {{"ORV_HEADLESS", "1"}}, dir);
  expectCleanEnd(run);
  EXPECT_NE(run.out.find("schema nodes 38\n"), std::string::npos) << run.out;
  fs::remove_all(dir);
}

// A malformed schema: the fatal box with caption "Error" names the file with the
// parser's message and position, the client ends with status 1 before any frame, and no
// crash report is written.
TEST(WholeClient, MalformedSchemaEndsStartUpWithAFatalBox) {
  const fs::path dir = clientFolder("schema_malformed", "<SchemaDataSet><SchemaNode><id>1</id>");
  const ClientRun run = runDriver("schema_malformed", {{"ORV_HEADLESS", "1"}}, dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.err;
  EXPECT_NE(run.err.find("[box] Error: Cannot load config/schema.xml: unexpected end of data at offset 37; the game "
                         "cannot go on\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("first frame"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir / "Error.log"));
  EXPECT_FALSE(fs::exists(dir / "data/Error.log"));
  fs::remove_all(dir);
}


// An input script on a fresh data folder (no settings file yet: the agreement window
// comes first). The click on the agreement's "ok" plays the button sound of the sample
// layouts on the sound device, after silence (heard whenever the mixer gets to it); the login window that follows takes a
// typed account name, and its "ok" saves it and tries the login server, whose socket
// is gone again when the client ends without a leak.
TEST(WholeClient, ScriptedClicksPlayTheButtonSoundAndTypeIntoTheLoginWindow) {
  const fs::path dir = clientFolder("scripted_input");
  const ClientRun run = runScript(dir, "scripted_input",
                                  "# frame step\n"
                                  "20 sound\n"
                                  "60 click licence/ok\n"
                                  "80 sound heard\n"
                                  "81 click login/login\n"
                                  "83 type игрок\n"
                                  "85 click login/ok\n"
                                  "86 pause 500\n"
                                  "87 end\n",
                                  20000);
  EXPECT_NE(run.out.find("sound 20 peak 0 hz 0\n"), std::string::npos) << run.out;
  // The heard sound is reported at the frame it was heard in, frame 80 or a later one.
  int frame = 0, peak = 0, hz = 0;
  const size_t heard = run.out.find(" sound heard\n");
  ASSERT_NE(heard, std::string::npos) << run.out;
  const size_t at = run.out.find("\nsound ", heard);
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at + 1, "sound %d peak %d hz %d", &frame, &peak, &hz), 3) << run.out;
  EXPECT_GE(frame, 80);
  EXPECT_GT(peak, 1000);
  EXPECT_NEAR(hz, 880, 40);  // the click's tone (scripts/make-data-folder)
  for (const char* step : {"click licence/ok\n", "click login/login\n", "type игрок\n", "click login/ok\n"})
    EXPECT_NE(run.out.find(step), std::string::npos) << step << run.out;
  const std::string settings = readFile((dir / "config.txt").string());
  EXPECT_NE(settings.find("protocolVersion = 110\r\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("login = \"игрок\"\r\n"), std::string::npos) << settings;
  fs::remove_all(dir);
}

// A text as the login messages carry it: a 16-bit length counting the closing zero,
// the bytes, the zero.
std::vector<std::uint8_t> wireText(const std::string& text) {
  const std::size_t n = text.size() + 1;
  std::vector<std::uint8_t> out(n + 2, 0);
  out[0] = std::uint8_t(n & 0xFF);
  out[1] = std::uint8_t(n >> 8);
  std::copy(text.begin(), text.end(), out.begin() + 2);
  return out;
}

// The login road of the tests below: the given worlds and the account "игрок" with the
// password "пароль1", its character "Герой" in the first slot.
linktest::RoadScenario heroRoad(std::vector<linktest::RoadWorld> worlds, int lastWorld) {
  linktest::RoadScenario scenario;
  scenario.worlds = std::move(worlds);
  linktest::RoadAccount player;
  player.name = "игрок";
  player.digest = passwordDigest(u"пароль1");
  player.lastWorld = lastWorld;
  player.slots[0] = linktest::RoadCharacter{"Герой"};
  scenario.accounts.push_back(player);
  return scenario;
}

// The hero's road into the sample location (location 1, the road's default), and the
// input steps that log in there: the account and its password typed into the login
// window, then "ok".
linktest::RoadScenario sampleLocationRoad() { return heroRoad({linktest::RoadWorld{1, "Мир", 10}}, 1); }
constexpr char kLogInSteps[] =
    "20 click login/login\n"
    "22 type игрок\n"
    "24 click login/password\n"
    "26 type пароль1\n"
    "28 click login/ok\n";

// The way in, as a player takes it: the settings already agree to the current protocol
// (no agreement window), the sample data folder names the loopback login server, and
// the input script types the account and its password into the login window and
// presses "ok". The client logs in, connects by itself to the account's last world,
// checks the protocol, authenticates and plays the saved character into the sample
// location; then the window closes, the client says goodbye to the world and ends
// cleanly. (The location's frames are shaded in software: a small display, no shadows,
// and servers that wait for as long as the frames take; servers that had ended first had
// closed the connection before the goodbye.)
TEST(WholeClient, LogsInOverLoopbackToTheSavedCharacter) {
  const std::string account = "игрок";
  const std::u16string password = u"пароль1";
  linktest::RoadServer servers(heroRoad({linktest::RoadWorld{1, "Мир", 10}}, 1), 900);
  ASSERT_TRUE(servers.started());

  const fs::path dir = clientFolder("login_road", "", servers.loginPort());
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
  const ClientRun run = runScript(dir, "login_road",
                                  "20 click login/login\n"
                                  "22 type " + account + "\n"
                                  "24 click login/password\n"
                                  "26 type пароль1\n"
                                  "28 click login/ok\n"
                                  "30 world 10\n"
                                  "31 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1024x768"}});
  EXPECT_NE(run.out.find("world 1 "), std::string::npos) << run.out;

  std::vector<std::uint16_t> ids;
  for (std::uint16_t id : servers.received())
    if (id != CQ_CONNECT_PING && id != SA_ECHO_TEST_0) ids.push_back(id);
  // The way in up to the character's selection (what the world sends on from there is
  // the game's), and the closing window's goodbye last.
  const auto selected = std::find(ids.begin(), ids.end(), CQ_SELECT_CHAR);
  ASSERT_NE(selected, ids.end()) << run.out << run.err;
  EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), selected + 1),
            (std::vector<std::uint16_t>{CQ_PLACE_INFO, CQ_CHECK_PROTOCOL, CQ_AUTH, CQ_SELECT_CHAR}));
  EXPECT_EQ(ids.back(), CQ_LOGIN_CLOSE);
  std::vector<std::uint8_t> credentials = wireText(account);
  const std::vector<std::uint8_t> digest = wireText(passwordDigest(password));
  credentials.insert(credentials.end(), digest.begin(), digest.end());
  ASSERT_TRUE(servers.last(CQ_PLACE_INFO).has_value());
  EXPECT_EQ(servers.last(CQ_PLACE_INFO)->payload, credentials);
  ASSERT_TRUE(servers.last(CQ_SELECT_CHAR).has_value());
  EXPECT_EQ(servers.last(CQ_SELECT_CHAR)->payload, std::vector<std::uint8_t>(8, 0));  // slot 0
  fs::remove_all(dir);
}

// The saved character's way into the sample location over loopback (music off in the
// settings) between the steps `before` and `after`, in a program folder of that name that
// goes again afterwards. The world is shaded in software: the display is 1024x768 and
// the shadows are off (their map is 2048 texels square), so that its frames stay quick,
// and the servers wait for as long as the frames take.
ClientRun runInSampleLocation(const std::string& name, const std::string& before, const std::string& after,
                              std::vector<std::pair<const char*, const char*>> env = {}) {
  env.emplace_back("ORV_DRIVER_SCREEN", "1024x768");
  linktest::RoadServer servers(sampleLocationRoad(), 900);
  EXPECT_TRUE(servers.started());
  const fs::path dir = clientFolder(name, "", servers.loginPort());
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nmusicOn = false\r\nshadows = false\r\n";
  const ClientRun run = runScript(dir, name.c_str(),
                                  before + kLogInSteps + after,
                                  8000, std::move(env));
  fs::remove_all(dir);
  return run;
}

// The sample location as the saved character enters it: its rope bridge is built from its
// model's parts (six joints over its span); a shot's reach line through its wall stops at
// the wall and one in the open passes; the location's ambient loop (a 440 Hz tone)
// reaches the sound device; its placed model's particle effect runs, and with the effects
// switched off in the settings the same effect is never stepped after its first pose.
TEST(WholeClient, TheSampleLocationsBridgeWallAmbienceAndEffectsSwitch) {
  for (const bool effectsOn : {true, false}) {
    SCOPED_TRACE(effectsOn ? "effects on" : "effects off");
    const ClientRun run = runInSampleLocation(effectsOn ? "location_on" : "location_off",
                                              effectsOn ? "" : "10 effects off\n",
                                              "30 world\n"
                                              "30 line 12.25 8.25 2.25 8.25\n"  // through the wall at x 7 to 7.5
                                              "30 line 9.25 8.25 12.25 8.25\n"  // in the open
                                              "30 sound\n"
                                              "30 world 100\n"
                                              "30 world 150\n"
                                              "30 sound\n"
                                              "30 end\n");
    const std::vector<std::string> worlds = linesStartingWith(run.out, "world ");
    ASSERT_EQ(worlds.size(), 3u) << run.out << run.err;
    EXPECT_EQ(worlds[0].rfind("world 1 bridges 1 joints 6 ", 0), 0u) << worlds[0];  // its rope bridge built
    const std::vector<std::string> lines = linesStartingWith(run.out, "line ");
    ASSERT_EQ(lines.size(), 2u) << run.out;
    float stopX = 0, stopY = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "line 12.25 8.25 2.25 8.25 blocked %f %f", &stopX, &stopY), 2) << lines[0];
    EXPECT_GE(stopX, 7.5f);  // before the wall, on the shooter's side
    EXPECT_LE(stopX, 9.0f);
    EXPECT_FLOAT_EQ(stopY, 8.25f);
    EXPECT_EQ(lines[1], "line 9.25 8.25 12.25 8.25 clear");
    // The location's placed model plays its glow, seen twice 50 frames apart: running, or
    // held where its first pose left it.
    struct Seen {
      std::size_t effects = 0, particles = 0;
      double seconds = 0;
    } seen[2];
    for (int i = 0; i < 2; ++i) {
      const std::string& report = worlds[std::size_t(i) + 1];
      ASSERT_EQ(std::sscanf(report.c_str() + report.find(" effects "), " effects %zu seconds %lf particles %zu",
                            &seen[i].effects, &seen[i].seconds, &seen[i].particles),
                3)
          << report;
      EXPECT_EQ(seen[i].effects, 1u) << report;
    }
    if (effectsOn) {
      EXPECT_GT(seen[1].seconds, seen[0].seconds) << worlds[1];
      EXPECT_GT(seen[1].particles, 0u) << worlds[1];
    } else {
      EXPECT_EQ(seen[1].seconds, seen[0].seconds) << worlds[1];
      EXPECT_EQ(seen[1].particles, seen[0].particles) << worlds[1];
    }
    const std::vector<std::string> sounds = linesStartingWith(run.out, "sound ");
    ASSERT_EQ(sounds.size(), 2u) << run.out;
    int frame = 0, peak = 0, hz = 0;
    ASSERT_EQ(std::sscanf(sounds[1].c_str(), "sound %d peak %d hz %d", &frame, &peak, &hz), 3) << sounds[1];
    EXPECT_GT(peak, 500) << sounds[1];
    EXPECT_NEAR(hz, 440, 30) << sounds[1];
  }
}

// The sample data's drawn models as the client loads them from the archive set at the
// login window: the character of both sexes (331), the creature (400) and the NPC
// (500) each get one part whose mesh is skinned on two bones with two influences a
// vertex, its skeleton, and a material whose diffuse map became a device texture.
TEST(WholeClient, TheSampleModelsLoadWithMeshesSkeletonsAndTextures) {
  const fs::path dir = clientFolder("sample_models");
  const ClientRun run = runScript(dir, "sample_models", "5 model 331\n5 model 400\n5 model 500\n5 end\n", 600);
  const std::vector<std::string> models = linesStartingWith(run.out, "model ");
  ASSERT_EQ(models.size(), 3u) << run.out << run.err;
  const struct {
    unsigned uid;
    std::size_t animations;
  } expected[] = {{331, 3}, {400, 2}, {500, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(models[i], "model " + std::to_string(expected[i].uid) +
                             " parts 1 submeshes 1 bones 2 influences 2 materials 1 textures 1 animations " +
                             std::to_string(expected[i].animations));
  }
  fs::remove_all(dir);
}

// In the game over loopback, the options key (O) opens the options window and its "close"
// closes it; the client then ends without the allocator's leak box.
TEST(WholeClient, TheOptionsWindowOpenedInTheGameLeavesNoLeak) {
  const ClientRun run = runInSampleLocation("options_leak", "",
                                            "30 world\n"
                                            "31 key 0x4F\n"
                                            "32 wait options/close\n"
                                            "33 click options/close\n"
                                            "34 gone options/close\n"
                                            "35 end\n");
  EXPECT_NE(run.out.find(" wait options/close\n"), std::string::npos) << run.out;
}

// The sample location's sky: once the location has settled, the frame draws the sky mesh
// (its ten triangles over twenty vertices) before anything else of the scene is drawn.
TEST(WholeClient, TheSampleLocationsSkyIsDrawn) {
  const ClientRun run = runInSampleLocation("location_sky", "", "30 world\n30 draws\n30 end\n", {{"ORV_DRAW_LOG", "1"}});
  const std::vector<std::string> draws = linesStartingWith(run.out, "draw");
  ASSERT_FALSE(draws.empty()) << run.out << run.err;
  ASSERT_NE(draws[0], "draws none");
  EXPECT_NE(std::find(draws.begin(), draws.end(), "draw 10 20"), draws.end()) << run.out;
}

// Only the archive set holds the language folder: the first window's caption shows its
// text read from there, not its key in red.
TEST(WholeClient, ReadsTheLanguageFolderFromTheArchiveSet) {
  const fs::path dir = clientFolder("language_in_archive");
  ASSERT_TRUE(fs::remove(dir / "data/localization/ru/client.txt"));
  const ClientRun run = runScript(dir, "language_in_archive", "5 wait licence/caption\n5 dump\n", 30);
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 1u) << run.out;
  const Shown* caption = findShown(seen[0], "licence", "caption");
  ASSERT_NE(caption, nullptr) << run.out;
  EXPECT_EQ(caption->text, "Пользовательское соглашение");
  fs::remove_all(dir);
}

// The display's keys on a real window (a video driver that needs no display): Backspace
// erases in the login field, Tab moves on to the password field and Enter presses the
// default button, whose login attempt meets no server and opens the error window.
TEST(WholeClient, RealWindowKeysEditMoveTheFocusAndPressTheDefaultButton) {
  const fs::path dir = clientFolder("real_keys", "", 1);  // nothing listens on port 1
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\n";
  const fs::path script = dir / "input.txt";
  std::ofstream(script) << "10 wait login/ok\n"
                           "11 click login/login\n"
                           "12 type abc\n"
                           "13 key Backspace\n"
                           "14 key Tab\n"
                           "15 type xy\n"
                           "16 dump\n"
                           "17 key Enter\n"
                           "18 wait error/ok\n"
                           "19 dump\n"
                           "20 end\n";
  const ClientRun run = runDriver("real_keys", {{"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", "offscreen"},
                                                {"ORV_DRIVER_INPUT", script.c_str()}},
                                  dir, "3000");
  expectCleanEnd(run, -1);
  EXPECT_NE(run.out.find("screen "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("input left 0\n"), std::string::npos) << run.out;
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 2u) << run.out;
  const Shown* login = findShown(seen[0], "login", "login");
  const Shown* password = findShown(seen[0], "login", "password");
  ASSERT_NE(login, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(login->text, "ab");
  EXPECT_EQ(password->text, "**");
  EXPECT_NE(findForm(seen[1], "error"), nullptr) << run.out;
  fs::remove_all(dir);
}

// The login road as a new player walks it on the sample data, headless, against the
// loopback servers: every window it opens is drawn (its frame and its caption's text in
// the captured back buffer) and answers: the agreement, the login window with its password
// masked, the error of a refused login whose "ok" leads back, the quit question asked by
// Escape whose "no" leads back with input working, then the world list and the character
// selection (the saved slot is empty, so the client does not play it). Enter presses the
// login's default button, Backspace erases.
TEST(WholeClient, EveryWindowOfTheLoginRoadShowsAndAnswers) {
  linktest::RoadServer servers(heroRoad({linktest::RoadWorld{1, "Мир", 5}, linktest::RoadWorld{2, "Тень", 0, 0}}, 0));
  ASSERT_TRUE(servers.started());

  const fs::path dir = clientFolder("road_look", "", servers.loginPort());
  // The saved character slot is empty: the character selection shows instead of playing.
  std::ofstream(dir / "config.txt") << "charIndex = 3\r\n";
  const std::string pictures = dir.string() + "/";
  std::string backspaces;
  for (int i = 0; i < 12; ++i) backspaces += "36 key Backspace\n";
  const ClientRun run = runScript(dir, "road_look",
                                  "10 wait licence/ok\n"
                                  "12 capture " + pictures + "licence.png\n"
                                  "12 dump\n"
                                  "13 click licence/ok\n"
                                  "14 wait login/ok\n"
                                  "15 click login/login\n"
                                  "16 type игрок\n"
                                  "17 click login/password\n"
                                  "18 type неверный\n"
                                  "20 capture " + pictures + "login.png\n"
                                  "20 dump\n"
                                  "21 key Enter\n"
                                  "22 wait error/ok\n"
                                  "24 capture " + pictures + "error.png\n"
                                  "24 dump\n"
                                  "25 click error/ok\n"
                                  "26 wait login/ok\n"
                                  "28 key Escape\n"
                                  "29 key Escape\n"
                                  "30 wait messageBoxYesNo/no\n"
                                  "32 capture " + pictures + "quit.png\n"
                                  "32 dump\n"
                                  "33 click messageBoxYesNo/no\n"
                                  "34 gone messageBoxYesNo/no\n"
                                  "34 wait login/ok\n"
                                  "35 click login/password\n"
                                  "36 key 0x23\n" +  // End, then Backspace erases what the field kept
                                  backspaces +
                                  "36 type пароль1\n"
                                  "37 dump\n"
                                  "38 click login/ok\n"
                                  "39 wait selectServer/ok\n"
                                  "42 capture " + pictures + "servers.png\n"
                                  "42 dump\n"
                                  "43 click selectServer/world\n"  // the first row's name: the live world
                                  "60 click selectServer/ok\n"     // enabled from the frame after
                                  "61 wait selectChar/ok\n"
                                  "64 capture " + pictures + "characters.png\n"
                                  "64 dump\n"
                                  "65 end\n",
                                  5000);
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 7u) << run.out;
  expectWindowShows(readPicture(dir / "licence.png"), seen[0], "licence", "caption");
  expectWindowShows(readPicture(dir / "login.png"), seen[1], "login", "caption");
  const Shown* password = findShown(seen[1], "login", "password");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->text, std::string(8, '*')) << "the password shows only mask characters";
  expectWindowShows(readPicture(dir / "error.png"), seen[2], "error", "caption");
  const Shown* error = findShown(seen[2], "error", "text");
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->text.empty());
  EXPECT_EQ(findForm(seen[2], "login"), nullptr) << "the error window replaces the login";
  expectWindowShows(readPicture(dir / "quit.png"), seen[3], "messageBoxYesNo", "text");
  // Back at the login: the typed password arrived.
  const Shown* again = findShown(seen[4], "login", "password");
  ASSERT_NE(again, nullptr) << run.out;
  EXPECT_EQ(again->text, std::string(7, '*'));
  EXPECT_EQ(findForm(seen[4], "messageBoxYesNo"), nullptr);
  expectWindowShows(readPicture(dir / "servers.png"), seen[5], "selectServer", "caption");
  expectWindowShows(readPicture(dir / "characters.png"), seen[6], "selectChar", "caption");
  std::vector<std::uint16_t> logins;
  for (std::uint16_t id : servers.received())
    if (id == CQ_PLACE_INFO) logins.push_back(id);
  EXPECT_EQ(logins.size(), 2u) << "the refused login and the accepted one";
  fs::remove_all(dir);
}

}  // namespace

namespace {


// Whether something accepts connections on the loopback port.
bool portListens(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listens = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return listens;
}

// One line of an "entities" step.
struct SeenEntity {
  unsigned id = 0;
  std::string kind, state, name;
  float x = 0, y = 0;
  int hp = 0, maxHp = 0;
  int sx = -1, sy = -1;  // the screen point; -1 when off screen
};

// The entity lists of a run, in order.
std::vector<std::vector<SeenEntity>> entityLists(const std::string& out) {
  std::vector<std::vector<SeenEntity>> all;
  bool in = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("input ", 0) == 0 && line.size() > 9 && line.compare(line.size() - 9, 9, " entities") == 0) {
      all.emplace_back();
      in = true;
    } else if (line == "entities end") {
      in = false;
    } else if (in && line.rfind("entity ", 0) == 0) {
      SeenEntity e;
      std::istringstream words(line.substr(7));
      std::string hpWord, screenWord, sx, sy;
      words >> e.id >> e.kind >> e.x >> e.y >> e.state >> hpWord >> e.hp >> e.maxHp >> screenWord >> sx >> sy;
      if (sx != "-") e.sx = std::atoi(sx.c_str());
      if (sy != "-") e.sy = std::atoi(sy.c_str());
      std::getline(words, e.name);
      if (!e.name.empty()) e.name.erase(0, 1);
      all.back().push_back(e);
    }
  }
  return all;
}

const SeenEntity* findEntity(const std::vector<SeenEntity>& list, unsigned id) {
  for (const SeenEntity& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

// A floating text of a "texts" step: a name label (its text's place and its health bar's,
// bw -1 while the bar is hidden) or a combat number (its point, glyph height and digits).
struct FloatingText {
  std::string kind, text;
  int x = 0, y = 0, w = 0, h = 0;
  int bx = 0, by = 0, bw = -1, bh = 0;
};

// The floating texts of each "texts" step of a run, in order.
std::vector<std::vector<FloatingText>> floatingTexts(const std::string& out) {
  std::vector<std::vector<FloatingText>> all;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "texts") {
      all.emplace_back();
    } else if (!all.empty() && line.rfind("text ", 0) == 0) {
      FloatingText t;
      std::istringstream words(line.substr(5));
      words >> t.kind >> t.x >> t.y;
      if (t.kind == "label") {
        std::string bar, first;
        words >> t.w >> t.h >> bar >> first;
        if (first != "-") {
          t.bx = std::atoi(first.c_str());
          words >> t.by >> t.bw >> t.bh;
        }
      } else {
        words >> t.h;
      }
      std::getline(words, t.text);
      if (!t.text.empty()) t.text.erase(0, 1);
      all.back().push_back(t);
    }
  }
  return all;
}

const FloatingText* findText(const std::vector<FloatingText>& list, const std::string& kind, const std::string& text) {
  for (const FloatingText& t : list)
    if (t.kind == kind && t.text.find(text) != std::string::npos) return &t;
  return nullptr;
}

// Whether a pixel of the rectangle [x0, x1) x [y0, y1) (clipped to the picture) passes `test`.
template <class Test>
bool pixelIn(const Picture& p, int x0, int y0, int x1, int y1, Test test) {
  for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
      const std::uint32_t c = p.at(x, y);
      if (test(int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255))) return true;
    }
  return false;
}


}  // namespace

// `make run`'s own pieces, headless: the sample server and the client on the sample data
// folder. The road from the agreement through the login (the account the server prints)
// into the sample location, where the player stands alive, the wolf and the keeper are
// spawned and the wolf walks, the coins at the player's feet are picked up with Space, and
// a chat line is answered, then the bag, the character sheet and the abilities are opened
// by their keys and closed again. A right click on the wolf attacks it (the player walks
// there and the server hears the attacks and takes its health), and a click on the keeper
// opens his dialog, whose one service is the shop with the sample items. Every window on
// the way (the player frame, the mini map, the quick bar, the chat, those three and the
// shop) shows no missing localization key and none covers the player frame. Over the
// world the coins are drawn with their name, and the wolf and the keeper with their names
// and health bars, the wolf with the number a strike took. The server then ends on
// SIGTERM with its port free again.
TEST(WholeClient, TheSampleServerLeadsIntoALivingWorld) {
  const std::string record = "sample_world.record";
  // The slain wolf stays away for the rest of the script: one back within it would be
  // fought again while the keeper is clicked.
  SampleServer server(record, 600);
  ASSERT_GT(server.port, 0) << server.firstLine;
  EXPECT_NE(server.firstLine.find("account player, password secret"), std::string::npos) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_world", server);
  const ClientRun run = runScript(dir, "sample_world",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  "21 entities\n"
                                  "22 dump\n"
                                  "23 world 120\n"
                                  // The wolf's steps come from the server every two
                                  // seconds: it may still stand where it came in.
                                  "23 limit 10000\n"
                                  "23 moved @2001\n"
                                  "24 entities\n"
                                  "24 texts\n"
                                  "24 capture " + (dir / "coins.png").string() + "\n"
                                  "25 key Space\n"
                                  "26 world 200\n"
                                  "27 entities\n"
                                  "32 key Enter\n"
                                  "33 type Привет\n"
                                  "34 key Enter\n"
                                  "38 world 260\n"
                                  "39 dump\n"
                                  "39 chat\n"
                                  "40 key 0x42\n"  // B: the bag
                                  "41 wait bag\n"
                                  "42 key 0x43\n"  // C: the character sheet
                                  "43 wait equip\n"
                                  "44 key 0x4B\n"  // K: the abilities
                                  // the window's list: the quick bar has a button of the window's name
                                  "45 wait abilities/abilities\n"
                                  "46 dump\n"
                                  "47 key 0x42\n"  // the three closed by their keys again
                                  "48 gone bag\n"
                                  "49 key 0x43\n"
                                  "50 gone equip\n"
                                  "51 key 0x4B\n"
                                  "52 gone abilities\n"
                                  "53 point @2001 right\n"  // the wolf: the walk to it and the attacks
                                  "53 texts number\n"  // the frame of a strike's number
                                  "53 capture " + (dir / "strike.png").string() + "\n"
                                  // Long enough for the wolf to fall and the last strike's
                                  // phase to end: clicked in the middle of the fight or
                                  // while that phase runs, the keeper is walked up to as
                                  // far as the strike reaches and not talked to. The fight
                                  // takes its time in seconds, not frames: after the frames,
                                  // four seconds more however fast the frames came.
                                  "54 world 1300\n"
                                  "54 pause 4000\n"
                                  "55 entities\n"
                                  "56 chat\n"
                                  "57 point @2002\n"  // the keeper: the walk to him, his dialog and shop
                                  "58 texts\n"  // the keeper chosen, before his shop covers him
                                  "58 capture " + (dir / "keeper.png").string() + "\n"
                                  "58 wait npcShop\n"
                                  "59 dump\n"
                                  "60 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const std::vector<std::vector<SeenEntity>> seen = entityLists(run.out);
  ASSERT_EQ(seen.size(), 4u) << run.out << run.err;
  const SeenEntity* player = findEntity(seen[0], 1000);
  ASSERT_NE(player, nullptr) << run.out;
  EXPECT_EQ(player->kind, "player");
  EXPECT_EQ(player->state, "alive");
  EXPECT_EQ(player->name, "Герой");
  EXPECT_GT(player->hp, 0);
  const SeenEntity* wolf = findEntity(seen[0], 2001);
  ASSERT_NE(wolf, nullptr) << run.out;
  EXPECT_EQ(wolf->kind, "mob");
  const SeenEntity* later = findEntity(seen[1], 2001);
  ASSERT_NE(later, nullptr) << run.out;
  EXPECT_TRUE(later->x != wolf->x || later->y != wolf->y) << "the wolf walks";
  const SeenEntity* keeper = findEntity(seen[0], 2002);
  ASSERT_NE(keeper, nullptr) << run.out;
  EXPECT_EQ(keeper->kind, "npc");
  EXPECT_EQ(keeper->name, "Хранитель");
  ASSERT_NE(findEntity(seen[1], 2003), nullptr) << "the coins lie there";
  EXPECT_EQ(findEntity(seen[2], 2003), nullptr) << "the coins were picked up";

  // The wolf, hit by the player's attacks: hurt, or slain and gone (a slain wolf comes
  // back at full health only after the server's pause).
  const SeenEntity* hit = findEntity(seen[3], 2001);
  const std::vector<std::string> chat = linesStartingWith(run.out, "chat ");
  const bool slain = std::find(chat.begin(), chat.end(), "chat Хранитель: Волк повержен. Скоро придёт другой.") != chat.end();
  EXPECT_TRUE(slain || (hit && hit->hp < hit->maxHp)) << run.out;

  const std::vector<std::vector<Shown>> windows = dumps(run.out);
  ASSERT_EQ(windows.size(), 6u) << run.out;
  for (const char* form : {"charInfo", "miniMap", "qBar", "chat"})
    EXPECT_NE(findForm(windows[3], form), nullptr) << form;
  for (const char* form : {"bag", "equip", "abilities"}) EXPECT_NE(findForm(windows[4], form), nullptr) << form;
  EXPECT_TRUE(std::any_of(windows[4].begin(), windows[4].end(), [](const Shown& c) { return c.text == "Удар"; }))
      << "the abilities list the strike";
  // The keeper's shop lists the sample items with their prices, the names in a visible
  // colour (their grade's).
  const Shown* shop = findForm(windows[5], "npcShop");
  ASSERT_NE(shop, nullptr) << run.out;
  std::vector<std::string> goods;
  for (const Shown& c : windows[5])
    if (c.name == "name" || c.name == "cost") goods.push_back(c.text);
  for (const std::string& g : goods) EXPECT_EQ(g.find(",0>"), std::string::npos) << g;  // no clear colour
  for (const char* text : {"Зелье здоровья", "Медное кольцо", ">15", ">60"})
    EXPECT_TRUE(std::any_of(goods.begin(), goods.end(), [&](const std::string& g) { return g.find(text) != std::string::npos; }))
        << text;
  // The chat holds the player's line and the keeper's answer to it.
  EXPECT_NE(std::find(chat.begin(), chat.end(), "chat Герой: Привет"), chat.end()) << run.out;
  EXPECT_NE(std::find(chat.begin(), chat.end(), "chat Хранитель: Слышу тебя, Герой: «Привет»."), chat.end()) << run.out;
  const char* when[] = {"agreement", "login", "in the location", "the game's windows",
                        "the bag, the sheet and the abilities opened", "the keeper's shop"};
  for (std::size_t i = 0; i < windows.size(); ++i) expectReadableWindows(windows[i], when[i]);

  // What the server was asked: the take of the coins, the keeper's talk and his shop, the
  // chat line, and attacks on the wolf; each with the payload's first bytes (the keeper's
  // and the wolf's ids, the shop's service 1).
  std::vector<std::pair<unsigned, std::string>> asked;
  for (const sampleserver::WorldEvent& e : sampleserver::worldEvents(readFile(record)))
    if (e.kind == "recv" && !e.payload.empty()) asked.emplace_back(e.id, e.payload);
  const std::pair<unsigned, const char*> wanted[] = {{CQ_TAKE, "d3070000"},
                                                     {CQ_MESSAGE, ""},
                                                     {CQ_NPC_TALK, "d2070000"},
                                                     {CQ_ACTIVATE_NPCOP, "d207000001000000"},
                                                     {CQ_ATK, "d1070000"}};
  for (const auto& [id, start] : wanted)
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.first == id && a.second.rfind(start, 0) == 0; }))
        << id << " " << start;

  // What is drawn over the world. Before Space: the sky's blue over the land, and the pile
  // of coins at its screen point, with its name. At a strike: the wolf's name and health bar, the number over it; the
  // keeper chosen: his name and bar.
  const std::vector<std::vector<FloatingText>> texts = floatingTexts(run.out);
  ASSERT_EQ(texts.size(), 3u) << run.out;
  const Picture coins = readPicture(dir / "coins.png"), strike = readPicture(dir / "strike.png"),
                keeperShot = readPicture(dir / "keeper.png");
  ASSERT_GT(coins.width, 0);
  ASSERT_EQ(strike.width, coins.width);
  ASSERT_EQ(keeperShot.width, coins.width);
  const SeenEntity* pile = findEntity(seen[1], 2003);
  // The coins' gold in the light: red over green (the grass and the reeds have green
  // over red), both well over blue.
  const auto gold = [](int r, int g, int b) { return r > 130 && r >= g && g > b + 50; };
  EXPECT_TRUE(pixelIn(coins, pile->sx - 30, pile->sy - 10, pile->sx + 30, pile->sy + 40, gold))
      << pile->sx << " " << pile->sy;
  EXPECT_NE(findText(texts[0], "label", "Золото"), nullptr) << "the coins' label";
  const auto skyBlue = [](int r, int g, int b) { return b > r + 40 && g > r + 25 && b > g; };
  EXPECT_TRUE(pixelIn(coins, coins.width / 2 - 2, coins.height / 20 - 2, coins.width / 2 + 3, coins.height / 20 + 3, skyBlue))
      << std::hex << coins.at(coins.width / 2, coins.height / 20);
  // A name: light letters on their dark outline; a health bar under it: its red fill.
  const auto light = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
  const auto dark = [](int r, int g, int b) { return r < 50 && g < 50 && b < 60; };
  const auto red = [](int r, int g, int b) { return r > 130 && r > g + 70 && r > b + 70; };
  const struct {
    const char* name;
    const std::vector<FloatingText>& list;
    const Picture& shot;
  } named[] = {{"Волк", texts[1], strike}, {"Хранитель", texts[2], keeperShot}};
  for (const auto& [name, list, shot] : named) {
    SCOPED_TRACE(name);
    const FloatingText* label = findText(list, "label", name);
    ASSERT_NE(label, nullptr) << run.out;
    EXPECT_TRUE(pixelIn(shot, label->x, label->y, label->x + label->w, label->y + label->h, light));
    EXPECT_TRUE(pixelIn(shot, label->x, label->y, label->x + label->w, label->y + label->h, dark));
    ASSERT_GT(label->bw, 0) << "the health bar is shown";
    EXPECT_GE(label->by, label->y + label->h - 1) << "the bar under the name";
    EXPECT_TRUE(pixelIn(shot, label->bx, label->by, label->bx + label->bw, label->by + label->bh, red));
  }
  const FloatingText* number = findText(texts[1], "number", "");
  ASSERT_NE(number, nullptr) << run.out;
  EXPECT_NE(number->text.find_first_of("0123456789"), std::string::npos) << number->text;
  const int half = std::max(number->h / 2, 2);
  EXPECT_TRUE(pixelIn(strike, number->x - half * int(number->text.size()), number->y - half,
                      number->x + half * int(number->text.size()), number->y + half, light))
      << number->x << " " << number->y << " " << number->h;

  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(portListens(server.port));
  fs::remove_all(dir);
}

// Over the world on a screen wider than 2560 (3840x2160, the game in full screen): the
// player's name with its health bar, the coins' label and the keeper's name, with his
// bar once he is chosen, are drawn as on the 1280x800 screen above: each listed among the
// floating texts, its letters light on their dark outline, a bar's red fill.
TEST(WholeClient, NamesAndBarsOverTheWorldOnAScreen3840Wide) {
  SampleServer server("names_3840.record", 600);
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("names_3840", server);
  std::ofstream(dir / "config.txt", std::ios::app) << "fullscreen = true\r\n";
  const ClientRun run = runScript(dir, "names_3840",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  "21 texts\n"
                                  "21 capture " + (dir / "arrived.png").string() + "\n"
                                  // The keeper chosen: his bar shows. (A keeper never on
                                  // the screen is given up after a minute.)
                                  "22 limit 60000\n"
                                  "22 point @2002\n"
                                  "23 texts\n"
                                  "23 capture " + (dir / "keeper.png").string() + "\n"
                                  "24 end\n",
                                  3000, {{"ORV_DRIVER_SCREEN", "3840x2160"}});
  const std::vector<std::vector<FloatingText>> texts = floatingTexts(run.out);
  ASSERT_EQ(texts.size(), 2u) << run.out;
  const Picture arrived = readPicture(dir / "arrived.png"), keeperShot = readPicture(dir / "keeper.png");
  ASSERT_EQ(arrived.width, 3840);
  ASSERT_EQ(arrived.height, 2160);
  ASSERT_EQ(keeperShot.width, 3840);
  const auto light = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
  const auto dark = [](int r, int g, int b) { return r < 50 && g < 50 && b < 60; };
  const auto red = [](int r, int g, int b) { return r > 130 && r > g + 70 && r > b + 70; };
  const struct {
    const char* name;
    const std::vector<FloatingText>& list;
    const Picture& shot;
    bool bar;
  } named[] = {{"Герой", texts[0], arrived, true}, {"Золото", texts[0], arrived, false},
               {"Хранитель", texts[1], keeperShot, true}};
  for (const auto& [name, list, shot, bar] : named) {
    SCOPED_TRACE(name);
    const FloatingText* label = findText(list, "label", name);
    ASSERT_NE(label, nullptr) << run.out;
    EXPECT_TRUE(pixelIn(shot, label->x, label->y, label->x + label->w, label->y + label->h, light));
    EXPECT_TRUE(pixelIn(shot, label->x, label->y, label->x + label->w, label->y + label->h, dark));
    if (!bar) continue;
    ASSERT_GT(label->bw, 0) << "the health bar is shown";
    EXPECT_GE(label->by, label->y + label->h - 1) << "the bar under the name";
    EXPECT_TRUE(pixelIn(shot, label->bx, label->by, label->bx + label->bw, label->by + label->bh, red));
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// The sample world's windows as a player opens them on a 1920x1080 screen (the room the
// sample's window places are made for): the bag, the character sheet, the abilities and
// the friends (B, C, K, F) open beside each other and beside the player frame, the chat,
// the mini map and the quick bar, none over another. Escape closes them all (their
// escape level) and opens no menu; the next Escape opens the main menu and the next
// closes it. The keeper's shop has its caption, its tabs' and buy buttons' captions,
// and each row's item slot shows the item's picture (the potion red, the ring gold,
// under the mouse as well); buying the potion takes its price from the purse the shop
// shows and puts it into the bag (the chat says so); resting the mouse on an item
// shows its hint with the item's name, the text inside its box clear of its edges (the
// keeper sells every item of the sample's table). The first Escape drops the keeper as
// the target and leaves the shop open; the second closes the shop.
TEST(WholeClient, TheSampleWorldsWindowsOpenApartCloseByEscapeAndTheShopSells) {
  SampleServer server("sample_windows.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_windows", server);
  const ClientRun run = runScript(dir, "sample_windows",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  "21 key 0x42\n"  // B, C, K, F
                                  "22 wait bag\n"
                                  "23 key 0x43\n"
                                  "24 wait equip\n"
                                  "25 key 0x4B\n"
                                  "26 wait abilities/abilities\n"
                                  "27 key 0x46\n"
                                  "28 wait buddies\n"
                                  "29 dump\n"
                                  "30 key Escape\n"
                                  "31 gone bag\n"
                                  "31 gone equip\n"
                                  "31 gone abilities\n"
                                  "31 gone buddies\n"
                                  "32 dump\n"
                                  "33 key Escape\n"
                                  "34 wait mainMenu\n"
                                  "35 dump\n"
                                  "36 key Escape\n"
                                  "37 gone mainMenu\n"
                                  "38 point @2002\n"  // the keeper: his dialog and shop
                                  "39 wait npcShop/button\n"
                                  "40 click npcShop/button\n"  // the first row's: the potion
                                  "41 hover npcShop/slot\n"
                                  "42 wait hint\n"
                                  "43 capture " + (dir / "shop.png").string() + "\n"
                                  "43 dump layout\n"
                                  "43 chat\n"
                                  "44 hover npcShop/caption\n"  // no hint there
                                  "45 gone hint\n"
                                  "46 hover npcShop/slot:2\n"  // the ring's
                                  "47 wait hint\n"
                                  "48 capture " + (dir / "ring.png").string() + "\n"
                                  "48 dump layout\n"
                                  "48 target\n"
                                  "49 key Escape\n"
                                  "50 gone npcInfo\n"  // the target's frame
                                  "51 target\n"
                                  "51 dump\n"
                                  "52 key Escape\n"
                                  "53 gone npcShop\n"
                                  "54 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1920x1080"}});
  const std::vector<std::vector<Shown>> windows = dumps(run.out);
  ASSERT_EQ(windows.size(), 8u) << run.out << run.err;

  // Open together, apart.
  const char* opened[] = {"charInfo", "chat", "miniMap", "qBar", "bag", "equip", "abilities", "buddies"};
  for (const char* a : opened) {
    const Shown* first = findForm(windows[2], a);
    ASSERT_NE(first, nullptr) << a;
    for (const char* b : opened) {
      const Shown* second = findForm(windows[2], b);
      if (!second || first == second) continue;
      const bool apart = first->x >= second->x + second->w || first->x + first->w <= second->x ||
                         first->y >= second->y + second->h || first->y + first->h <= second->y;
      EXPECT_TRUE(apart) << a << " over " << b;
    }
  }
  // Escape: the windows first, then the menu, which the next Escape closes.
  for (const char* form : {"bag", "equip", "abilities", "buddies", "mainMenu"})
    EXPECT_EQ(findForm(windows[3], form), nullptr) << form;
  EXPECT_NE(findForm(windows[3], "charInfo"), nullptr) << "the player frame stays";
  EXPECT_NE(findForm(windows[4], "mainMenu"), nullptr);

  // The shop: its captions, the goods' pictures, the hint, the purchase.
  const std::vector<Shown>& shop = windows[5];
  const Picture picture = readPicture(dir / "shop.png");
  expectWindowShows(picture, shop, "npcShop", "caption");
  EXPECT_EQ(findShown(shop, "npcShop", "caption")->text, "Магазин");
  std::vector<std::string> texts;
  std::vector<const Shown*> slots;
  bool inShop = false;
  for (const Shown& c : shop) {
    if (c.depth == 1) inShop = c.name == "npcShop";
    if (!inShop) continue;
    texts.push_back(c.text);
    if (c.name == "slot") slots.push_back(&c);
  }
  for (const char* caption : {"Снаряжение", "Расходное", "Разное"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), caption), texts.end()) << caption;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Купить"), 2) << "a buy button a row";
  ASSERT_EQ(slots.size(), 2u) << run.out;
  // The sample icons' fills (scripts/make-icons): over most of each slot, the first one
  // under the mouse.
  const std::pair<const char*, bool (*)(int, int, int)> goods[] = {
      {"potion", [](int r, int g, int b) { return r > 150 && g < 90 && b < 110; }},
      {"ring", [](int r, int g, int b) { return r > 170 && g > 140 && b < 110; }}};
  for (std::size_t i = 0; i < 2; ++i) {
    int matching = 0, total = 0;
    for (int y = slots[i]->y; y < slots[i]->y + slots[i]->h; ++y)
      for (int x = slots[i]->x; x < slots[i]->x + slots[i]->w; ++x, ++total) {
        const std::uint32_t v = picture.at(x, y);
        matching += goods[i].second(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255));
      }
    EXPECT_GT(matching * 2, total) << goods[i].first << ": " << matching << " of " << total;
  }
  // Each item's hint: it names the item; its box (the sample's "panel" skin) stands
  // behind the text, so the text does not stand on the shop window under it; the text
  // lies inside the box at least kMargin pixels from each edge, as laid out and as drawn
  // (nothing but the box's fill between its border and the margin).
  const auto panelFill = [](std::uint32_t v) {
    return std::abs(int(v >> 16 & 255) - 40) + std::abs(int(v >> 8 & 255) - 50) + std::abs(int(v & 255) - 70) < 8;
  };
  constexpr int kMargin = 3;
  const struct {
    const char* item;
    const std::vector<Shown>* dump;
    fs::path capture;
  } hints[] = {{"Зелье<nbsp>здоровья", &windows[5], dir / "shop.png"}, {"Медное<nbsp>кольцо", &windows[6], dir / "ring.png"}};
  for (const auto& h : hints) {
    SCOPED_TRACE(h.item);
    const Shown* hint = nullptr;
    const Shown* extent = nullptr;
    bool named = false;
    for (const Shown& c : *h.dump) {
      if (c.depth == 1) hint = c.name == "hint" ? &c : nullptr;
      if (!hint || &c == hint) continue;
      named = named || c.text.find(h.item) != std::string::npos;
      if (c.type == "extent") extent = &c;
    }
    hint = findForm(*h.dump, "hint");
    ASSERT_NE(hint, nullptr) << run.out;
    EXPECT_TRUE(named) << "the hint names the item";
    ASSERT_NE(extent, nullptr) << run.out;
    EXPECT_GE(extent->x, hint->x + kMargin) << "left";
    EXPECT_GE(extent->y, hint->y + kMargin) << "top";
    EXPECT_LE(extent->x + extent->w, hint->x + hint->w - kMargin) << "right";
    EXPECT_LE(extent->y + extent->h, hint->y + hint->h - kMargin) << "bottom";
    const Picture shot = readPicture(h.capture);
    int backing = 0, area = 0;
    std::vector<std::string> marked;
    for (int y = hint->y; y < hint->y + hint->h; ++y)
      for (int x = hint->x; x < hint->x + hint->w; ++x, ++area) {
        const bool fill = panelFill(shot.at(x, y));
        backing += fill;
        const int edge = std::min({x - hint->x, y - hint->y, hint->x + hint->w - 1 - x, hint->y + hint->h - 1 - y});
        if (edge >= 1 && edge < kMargin && !fill && marked.size() < 5)  // inside the border, within the margin
          marked.push_back(std::to_string(x - hint->x) + "," + std::to_string(y - hint->y));
      }
    EXPECT_GT(backing * 3, area) << backing << " of " << area;
    EXPECT_TRUE(marked.empty()) << "drawn within the margin at " << testing::PrintToString(marked);
  }
  const Shown* money = findShown(shop, "npcShop", "money");
  ASSERT_NE(money, nullptr);
  EXPECT_NE(money->text.find(">235"), std::string::npos) << money->text;  // 250 less the potion's 15
  const std::vector<std::string> chat = linesStartingWith(run.out, "chat ");
  EXPECT_TRUE(std::any_of(chat.begin(), chat.end(), [](const std::string& line) {
    return line.find("Получен предмет: Зелье здоровья") != std::string::npos;
  })) << run.out;
  std::string bought;
  std::istringstream events(readFile("sample_windows.record"));
  for (std::string kind, role, connection; events >> kind >> role >> connection;) {
    unsigned id = 0;
    std::string payload, rest;
    if (kind == "recv" && events >> id >> payload && id == CQ_SHOP_BUY) bought = payload;
    std::getline(events, rest);
  }
  EXPECT_EQ(bought, "01000000") << "the potion's shop id";
  // Escape: first the keeper is no longer the target, the shop still open; then the
  // shop closes (the step before the end waited for that).
  EXPECT_EQ(linesStartingWith(run.out, "target "), (std::vector<std::string>{"target 2002 attack no", "target none attack no"})) << run.out;
  EXPECT_NE(findForm(windows[7], "npcShop"), nullptr) << "the first Escape drops the target only";
  EXPECT_EQ(server.stop(), 0);
  fs::remove_all(dir);
}

// Whether a pixel within `reach` of (x, y) passes `test`.
template <class Test>
bool nearPixel(const Picture& p, int x, int y, int reach, Test test) {
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      const std::uint32_t c = p.at(px, py);
      if (test(int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255))) return true;
    }
  return false;
}

// A rectangle of a frame, in its pixels: [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// How the 2x2 blocks of a frame inside `area` and outside each box of `leftOut` compare
// with the same part of its reference picture, which holds the frame at half its width
// and height (each of its pixels the mean of a 2x2 block, rounded to nearest). Blocks
// where either picture passes `skip` are left out; a block differs when a channel of its
// mean is more than `near` away from the reference's, and differs clearly when one is
// more than `clearly` away. Of the blocks that differ clearly it gathers the frame's
// colour and the place, for what the frame shows there that the reference does not.
struct FrameDifference {
  int compared = 0, differing = 0;
  int clear = 0;                         // the blocks that differ clearly
  long clearSum[3] = {}, clearX = 0, clearY = 0;  // their colours and places (frame pixels)
  int mean(int channel) const { return clear ? int(clearSum[channel] / clear) : -1; }
};
template <class Skip>
FrameDifference CompareWithReference(const Picture& frame, const Picture& reference, Box area,
                                     const std::vector<Box>& leftOut, int near, Skip skip, int clearly = 255) {
  FrameDifference d;
  const auto channels = [](std::uint32_t c, int (&out)[3]) {
    for (int k = 0; k < 3; ++k) out[k] = int(c >> (16 - 8 * k) & 255);
  };
  for (int y = std::max(area.y0, 0) / 2; y < area.y1 / 2 && 2 * y + 1 < frame.height && y < reference.height; ++y)
    for (int x = std::max(area.x0, 0) / 2; x < area.x1 / 2 && 2 * x + 1 < frame.width && x < reference.width; ++x) {
      if (std::any_of(leftOut.begin(), leftOut.end(), [&](const Box& b) { return b.holds(2 * x, 2 * y); })) continue;
      int sum[3] = {}, c[3], r[3];
      for (int k = 0; k < 4; ++k) {
        channels(frame.at(2 * x + (k & 1), 2 * y + (k >> 1)), c);
        for (int i = 0; i < 3; ++i) sum[i] += c[i];
      }
      channels(reference.at(x, y), r);
      for (int i = 0; i < 3; ++i) c[i] = (sum[i] + 2) / 4;
      if (skip(c[0], c[1], c[2]) || skip(r[0], r[1], r[2])) continue;
      ++d.compared;
      int most = 0;
      for (int i = 0; i < 3; ++i) most = std::max(most, std::abs(c[i] - r[i]));
      d.differing += most > near ? 1 : 0;
      if (most > clearly) {
        ++d.clear;
        for (int i = 0; i < 3; ++i) d.clearSum[i] += c[i];
        d.clearX += 2 * x + 1;
        d.clearY += 2 * y + 1;
      }
    }
  return d;
}

// The first control of that name inside a window of a dump, and whether a pixel of the
// capture inside its rectangle passes the test.
template <class Test>
bool drawnIn(const Picture& p, const std::vector<Shown>& dump, const std::string& form, const std::string& name,
             Test test) {
  const Shown* c = findShown(dump, form, name);
  if (!c) return false;
  for (int y = std::max(c->y, 0); y < std::min(c->y + c->h, p.height); ++y)
    for (int x = std::max(c->x, 0); x < std::min(c->x + c->w, p.width); ++x) {
      const std::uint32_t rgb = p.at(x, y);
      if (test(int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255))) return true;
    }
  return false;
}

// The portraits and the character sheet as the player meets them in the sample world:
// the player's model in the player frame's ring and in the quick bar's box, the keeper's
// picture in his frame when he is the target, the frame's name on its dark backing; the
// sheet with its equipment slots around the player's model, its texts apart from each
// other and its "<" button beside its "x". Each picture is taken once the portraits in it
// have drawn their character (the player fades in as he enters the world, and a portrait
// waits for that), however long the frames take.
TEST(WholeClient, ThePortraitsAreDrawnAndTheSheetIsDressed) {
  SampleServer server("sample_portraits.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_portraits", server);
  const auto look = [&](int frame, const char* name) {
    const std::string f = std::to_string(frame);
    return f + " capture " + (dir / name).string() + "\n" + f + " dump\n";
  };
  const ClientRun run = runScript(dir, "sample_portraits",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  "21 portrait charInfo/charPortrait\n"
                                  "21 portrait qBar/charPortrait\n" + look(22, "game.png") +
                                  "23 key 0x43\n"  // C: the character sheet
                                  "24 wait equip\n"
                                  "25 portrait equip/charPortrait\n" + look(26, "sheet.png") +
                                  "27 key 0x43\n"
                                  "28 gone equip\n"
                                  "29 point @2002\n"  // the keeper becomes the target
                                  "30 wait npcInfo\n"
                                  "31 world 80\n" + look(32, "target.png") +
                                  "33 end\n",
                                  6000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  // After the agreement's and the login's: in the game, the sheet, the target.
  std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 5u) << run.out << run.err;
  seen.erase(seen.begin(), seen.begin() + 2);
  const Picture game = readPicture(dir / "game.png"), sheet = readPicture(dir / "sheet.png"),
                target = readPicture(dir / "target.png");
  ASSERT_GT(game.width, 0);
  ASSERT_GT(sheet.width, 0);
  ASSERT_GT(target.width, 0);
  // The hero's blue cloth, lit; nothing else in a portrait is blue over red by that much.
  const auto hero = [](int r, int g, int b) { return b > 90 && b > r + 50 && b > g + 30; };
  EXPECT_TRUE(drawnIn(game, seen[0], "charInfo", "charPortrait", hero)) << "the player frame's portrait";
  EXPECT_TRUE(drawnIn(game, seen[0], "qBar", "charPortrait", hero)) << "the quick bar's portrait";
  EXPECT_TRUE(drawnIn(sheet, seen[1], "equip", "charPortrait", hero)) << "the sheet's portrait";
  // The keeper's frame shows the picture of a creature whose record names none (a brown
  // head), and its white name stands on the frame's dark backing, not on the pale sky.
  const auto beast = [](int r, int g, int b) { return r > b + 50 && g > b + 20; };
  EXPECT_TRUE(drawnIn(target, seen[2], "npcInfo", "portrait", beast)) << "the keeper's portrait";
  const Shown* name = findShown(seen[2], "npcInfo", "name");
  ASSERT_NE(name, nullptr) << run.out;
  const auto dark = [](int r, int g, int b) { return r < 90 && g < 90 && b < 110; };
  EXPECT_TRUE(nearPixel(target, name->x + name->w - 2, name->y + name->h / 2, 1, dark)) << "the name's backing";

  // The sheet: every equipment slot shown with its frame, the player's model between
  // them, no two texts over each other, and the collapse button's "<" beside the close
  // button's "x".
  const std::vector<Shown>& dressed = seen[1];
  int slots = 0;
  const auto slotFrame = [](int r, int /*g*/, int b) { return b > 130 && b > r + 30 && r > 80; };
  const Shown* form = findForm(dressed, "equip");
  ASSERT_NE(form, nullptr);
  std::vector<const Shown*> texts;
  bool inForm = false;
  for (const Shown& c : dressed) {
    if (c.depth == 1) inForm = &c == form;
    if (!inForm) continue;
    if (c.type == "text" && !c.text.empty()) texts.push_back(&c);
    if (c.type != "droptarget") continue;
    ++slots;
    EXPECT_TRUE(nearPixel(sheet, c.x, c.y + c.h / 2, 1, slotFrame)) << c.name << " has no frame";
  }
  EXPECT_GE(slots, 16) << "the equipment slots";
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const Shown& a = *texts[i];
      const Shown& b = *texts[j];
      const bool apart = a.x >= b.x + b.w || b.x >= a.x + a.w || a.y >= b.y + b.h || b.y >= a.y + a.h;
      EXPECT_TRUE(apart) << a.name << " \"" << a.text << "\" over " << b.name << " \"" << b.text << "\"";
    }
  const Shown* collapse = findShown(dressed, "equip", "collapse");
  const Shown* close = findShown(dressed, "equip", "close");
  ASSERT_TRUE(collapse && close) << run.out;
  const auto glyph = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
  EXPECT_TRUE(drawnIn(sheet, dressed, "equip", "collapse", glyph)) << "the collapse button's caption";
  EXPECT_TRUE(collapse->x + collapse->w <= close->x || collapse->y >= close->y + close->h) << "under the close button";
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);  // kept with its captures for a look at what failed
}

// A frame of the sample location shaded by the sample shaders, the camera behind the
// player: the blue sky above the horizon, the sunlit grass below, the pond ahead
// with a standing stone (a static object of the terrain) and reeds (plants) on its banks,
// the player's blue character at his screen point with his name and health bar, the
// keeper and the coins, and the wolf walking between two frames, drawn at its own point
// in each. The location's lighting zones give the fog's end, which is the camera's far
// plane: without it every depth was 0 and the ground hid everyone.
// Each frame is compared with the one kept in golden/sample_location_without_wolf.png,
// at half its width and height: the same frame without the wolf, looked at (the stone,
// seven reeds and the pond as the sample data places them, the player, the keeper, the
// coins). Everything stands still in it but the wolf, the water and the location's
// caption, which fades: the world part of each frame outside the wolf's place is that
// picture, the player's place included, and at the wolf's place the frame shows the
// wolf's brown body where the picture has the grass.
TEST(WholeClient, TheSampleLocationIsShadedWithThePlayerAndTheWolf) {
  SampleServer server("sample_frame.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_frame", server);
  const ClientRun run = runScript(dir, "sample_frame",
                                  std::string(kSampleServerLogIn) +
                                  "20 world 30\n"
                                  // A new entity fades in over a second of game time
                                  // (30 quick frames are less).
                                  "20 pause 1500\n"
                                  "21 entities\n"
                                  "21 capture " + (dir / "first.png").string() + "\n"
                                  // The wolf may still stand where it came in: its
                                  // steps come from the server every two seconds.
                                  "22 limit 10000\n"
                                  "22 moved @2001\n"
                                  "22 entities\n"
                                  "22 capture " + (dir / "second.png").string() + "\n"
                                  "23 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  const std::vector<std::vector<SeenEntity>> seen = entityLists(run.out);
  ASSERT_EQ(seen.size(), 2u) << run.out << run.err;
  const Picture first = readPicture(dir / "first.png"), second = readPicture(dir / "second.png");
  ASSERT_GT(first.width, 0);
  ASSERT_EQ(second.width, first.width);
  const SeenEntity* player = findEntity(seen[0], 1000);
  const SeenEntity* wolf = findEntity(seen[0], 2001);
  const SeenEntity* wolfLater = findEntity(seen[1], 2001);
  ASSERT_TRUE(player) << "the player is not in the location\n" << run.out;
  ASSERT_TRUE(wolf && wolfLater) << "the wolf is not in the location\n" << run.out;
  ASSERT_GE(player->sx, 0) << "the player is on screen";
  ASSERT_GE(wolf->sx, 0) << "the wolf is on screen";
  ASSERT_GE(wolfLater->sx, 0) << "the wolf is still on screen";
  EXPECT_NE(wolf->sx, wolfLater->sx) << "the wolf walks on screen";

  // The sky's blue in the location's light (no longer hidden by a water plane and the
  // haze drawn over it).
  const auto sky = [](int r, int g, int b) { return b > r + 40 && g > r + 25 && b > g; };
  // The sunlit grass: green well above red and blue, red low (the reeds' yellow-green has
  // more red).
  const auto ground = [](int r, int g, int b) { return g > r + 25 && g > b + 40 && r < 110; };
  const auto blue = [](int r, int, int b) { return b > r + 20; };
  // The pond's water: the bottom tinted by the deep blue water colour under the pale blue
  // reflected colour, into the fog; blue well above green and red, which neither the
  // ground (green over blue) nor the sky (green above 120) gives.
  const auto water = [](int r, int g, int b) { return b > g + 12 && b > r + 20 && g < 120; };
  // The standing stone's own ochre texture on its lit face, and the reeds' yellow-green
  // atlas: each distinct from the grass and from each other.
  const auto stone = [](int r, int g, int b) { return r > g + 8 && g > b + 30 && r > 110; };
  const auto reed = [](int r, int g, int b) { return g > r + 10 && g > b + 60 && r > 115; };
  const int w = first.width, h = first.height;
  EXPECT_TRUE(nearPixel(first, w / 2, h / 10, 2, sky)) << "the sky above the horizon";
  EXPECT_TRUE(nearPixel(first, w * 4 / 5, h * 3 / 4, 2, ground)) << "the ground below";
  EXPECT_TRUE(nearPixel(first, w * 44 / 100, h * 27 / 100, 2, water)) << "the pond ahead of the player";
  EXPECT_TRUE(nearPixel(first, w * 44 / 100, h * 20 / 100, 2, ground)) << "the ground beyond the pond";
  EXPECT_TRUE(nearPixel(first, w * 29 / 100, h * 22 / 100, 2, stone)) << "the standing stone left of the pond";
  EXPECT_TRUE(nearPixel(first, w * 41 / 100, h * 28 / 100, 4, reed)) << "a reed on the pond's near bank";
  EXPECT_TRUE(nearPixel(first, player->sx, player->sy, 4, blue))
      << "the player's blue at his point (" << player->sx << ", " << player->sy << ")";

  // Compared with the kept frame within a tolerance: the lighting, the normals and the
  // matrices pass through the processor's reciprocal estimates, whose last bits differ
  // between processors, and those move a colour by a step and a few edge pixels by more.
  // Measured on the pond's part (9673 blocks): the processor's estimates, the exact
  // values and the SSE2 paths differ by at most a step everywhere; estimates skewed by
  // 1.375 x 2^-12 change 4 blocks by more; the frame moved by one pixel changes 267
  // (across) or 383 (down). The water's pixels are left out, since its waves come from
  // noise drawn from the process's unseeded random generator and move between frames,
  // though a pixel at the water's edge or at a reed's alpha-tested edge over it may still
  // fall on the other side (three blocks of the whole world part in the runs measured).
  const Picture reference =
      readPicture(fs::path(ORV_SOURCE_DIR) / "app/shell/tests/golden/sample_location_without_wolf.png");
  ASSERT_EQ(reference.width, w / 2);
  ASSERT_EQ(reference.height, h / 2);
  // The world part of the frame: below the player frame, above the chat and the quick
  // bar, without the mini-map (its clock and the wolf's mark change) and the location's
  // caption over the pond.
  const Box world{0, h * 12 / 100, w, h * 73 / 100};
  const Box miniMap{w * 82 / 100, 0, w, h * 32 / 100};
  const Box caption{w * 40 / 100, h * 20 / 100, w * 51 / 100, h * 25 / 100};
  // The player's place: his model, his name and health bar over it, the coins at his
  // feet.
  const Box playerPlace{player->sx - 40, player->sy - 90, player->sx + 40, player->sy + 40};
  // The entities are reported before the frame's update and the capture shows the frame
  // after it, so a walking wolf is drawn up to one frame's walk across from its reported
  // point (at about half a second a frame, some 15 pixels at its distance; 48 allows
  // frames three times as slow); its body is some 28 pixels wide and 40 high around the
  // point.
  const int walkReach = 48;
  // The wolf's brown fur as the location lights it, the mean of the blocks where it hides
  // the grass (measured 103-105, 90-92, 59-60 over walking poses and estimate modes); a
  // wolf of another shade (untextured, lit otherwise, another model's texture) is off it
  // by far more than the tolerance.
  const int wolfShade[3] = {104, 91, 60}, shadeTolerance = 16;
  struct Look {
    const char* name;
    const Picture& frame;
    const SeenEntity& wolf;
  };
  for (const Look& look : {Look{"first", first, *wolf}, Look{"second", second, *wolfLater}}) {
    SCOPED_TRACE(std::string("the ") + look.name + " frame");
    const int sx = look.wolf.sx, sy = look.wolf.sy;
    const Box wolfPlace{sx - walkReach - 26, sy - 44, sx + walkReach + 26, sy + 48};
    const FrameDifference atPlayer = CompareWithReference(look.frame, reference, playerPlace, {wolfPlace}, 4, water);
    EXPECT_GE(atPlayer.compared, 40 * 65 * 3 / 4) << "the player's place is on screen";
    EXPECT_LE(atPlayer.differing, atPlayer.compared / 200)
        << atPlayer.differing << " of " << atPlayer.compared << " blocks at the player's place (" << player->sx
        << ", " << player->sy << ") differ from the kept frame: the player is missing, moved or of another shade";
    const FrameDifference rest =
        CompareWithReference(look.frame, reference, world, {miniMap, caption, playerPlace, wolfPlace}, 4, water);
    EXPECT_GE(rest.compared, w / 2 * (world.y1 - world.y0) / 2 / 2) << "the water covers no more than half the world";
    EXPECT_LE(rest.differing, rest.compared / 2000)
        << rest.differing << " of " << rest.compared
        << " blocks of the world outside the player's and the wolf's places differ from the kept frame";
    // Where the wolf is, the frame differs clearly from the grass kept there: its body
    // hides more than half of some 200 blocks, of its shade, around its point.
    const FrameDifference atWolf = CompareWithReference(look.frame, reference, wolfPlace, {}, 255, water, 12);
    ASSERT_GE(atWolf.clear, 100) << "the wolf is missing at (" << sx << ", " << sy << "): " << atWolf.clear
                                 << " blocks there differ clearly from the grass kept without it";
    EXPECT_NEAR(atWolf.clearX / atWolf.clear, sx, walkReach) << "the wolf drawn away from its point";
    EXPECT_NEAR(atWolf.clearY / atWolf.clear, sy, 16) << "the wolf drawn away from its point";
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(atWolf.mean(i), wolfShade[i], shadeTolerance)
          << "the wolf's shade: " << atWolf.mean(0) << " " << atWolf.mean(1) << " " << atWolf.mean(2);
  }
  EXPECT_EQ(server.stop(), 0);
  fs::remove_all(dir);
}

// The options' snapshot types and the main menu's change of character, on `make run`'s
// own pieces. Each type chosen in the options' drop-down is the setting's own: the box
// shows the type the setting holds when the window opens (the one saved in the settings
// first, then each one chosen before), and Print Screen then writes a file of the type
// chosen. Then "Сменить персонажа" and "Да" in the main menu lead out of the world to
// the character selection, shown with the account's two characters; the second one
// chosen, "ok" plays her into the sample location.
TEST(WholeClient, TheOptionsSnapshotTypesAndTheChangeOfCharacter) {
  struct Row {
    const char* item;        // the drop-down's caption of the type
    const char* extension;   // of the file Print Screen then writes
    std::string magic;       // its first bytes
  };
  const Row rows[] = {{"JPG", "jpg", "\xFF\xD8\xFF"}, {"BMP", "bmp", "BM"}, {"PNG", "png", "\x89PNG"}};
  SampleServer server("sample_change.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_change", server);
  std::ofstream(dir / "config.txt", std::ios::app) << "screenShotsType = \"PNG\"\r\n";
  std::string steps = std::string(kSampleServerLogIn) + "20 world 30\n";
  int frame = 21;
  const auto step = [&](const std::string& what) { steps += std::to_string(frame++) + " " + what + "\n"; };
  const auto openGraphics = [&] {
    step("key 0x4F");  // O: the options
    step("wait options/close");
    step("click options/graphics");
    step("wait options/tabgraphics");
    step("dump");
  };
  for (const Row& row : rows) {
    openGraphics();
    step("click options/screenShotsType");
    step(std::string("pick ") + row.item);
    step("click options/close");
    step("gone options");
    step("pause 300");  // past the screenshots' quarter-second spacing
    step("key 0x2C");  // Print Screen
  }
  openGraphics();
  step("click options/close");
  step("gone options");
  step("key Escape");
  step("wait mainMenu");
  step("click mainMenu/character");
  step("wait messageBoxYesNo/yes");
  step("click messageBoxYesNo/yes");
  step("wait selectChar/list/portrait/button");  // the character list has come
  step("dump");
  step("click selectChar/list/portrait:2/button");  // the second character
  step("click selectChar/ok");
  step("world 30");
  step("entities");
  step("end");
  const ClientRun run = runScript(dir, "sample_change", steps, 8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});

  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 2 + std::size(rows) + 2) << run.out << run.err;  // after the log-in's two
  const char* shown[] = {"PNG", rows[0].item, rows[1].item, rows[2].item};
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    const Shown* box = findShown(seen[2 + i], "options", "screenShotsType");
    ASSERT_NE(box, nullptr) << i;
    EXPECT_EQ(box->text, shown[i]) << "the setting " << shown[i] << " when the window opened";
  }
  for (const Row& row : rows) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "screenshots"))
      if (entry.path().extension() == std::string(".") + row.extension) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << row.item;
    EXPECT_EQ(readFile(files[0].string()).substr(0, row.magic.size()), row.magic) << files[0];
  }

  // The selection between the two worlds' visits: both characters listed.
  const std::vector<Shown>& selection = seen.back();
  ASSERT_NE(findForm(selection, "selectChar"), nullptr) << run.out;
  std::vector<std::string> names;
  for (const Shown& c : selection)
    if (c.name == "name") names.push_back(c.text);
  EXPECT_EQ(names, (std::vector<std::string>{"Герой", "Ловчая"}));
  EXPECT_EQ(findForm(selection, "charInfo"), nullptr) << "out of the world";
  const std::vector<std::string> entities = linesStartingWith(run.out, "entity 1001 player ");
  ASSERT_EQ(entities.size(), 1u) << run.out;
  EXPECT_NE(entities[0].find(" alive "), std::string::npos) << entities[0];
  EXPECT_NE(entities[0].find("Ловчая"), std::string::npos) << entities[0];
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// A click anywhere on a character's row of the selection selects that character: on
// "Ловчая"'s name (her row's check button checked), then on the hero's class line (hers
// unchecked: the hero chosen), then on her location (the hero's unchecked). The row
// keeps its look: the check square at its right end, green on the chosen row, dark on
// the other, and no square colour across the rest of the row. "Играть" then enters the
// world as "Ловчая".
TEST(WholeClient, AClickOnACharactersRowChoosesTheCharacterPlayed) {
  SampleServer server("sample_rows.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("sample_rows", server);
  std::ofstream(dir / "config.txt", std::ios::app) << "charIndex = 3\r\n";  // an empty slot: the list shows
  const ClientRun run = runScript(dir, "sample_rows",
                                  std::string(kSampleServerLogIn) +
                                  "20 wait selectChar/list/portrait:2/name\n"
                                  "21 click selectChar/list/portrait:2/name\n"
                                  "22 limit 8000\n22 checked selectChar/list/portrait:2/button\n"
                                  "23 click selectChar/list/portrait:1/classLevel\n"
                                  "24 limit 8000\n24 unchecked selectChar/list/portrait:2/button\n"
                                  "25 click selectChar/list/portrait:2/location\n"
                                  "26 limit 8000\n26 unchecked selectChar/list/portrait:1/button\n"
                                  "27 capture " + (dir / "rows.png").string() + "\n"
                                  "27 dump state\n"
                                  "28 click selectChar/ok\n"
                                  "29 world 30\n"
                                  "30 entities\n"
                                  "31 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", "1280x800"}});
  EXPECT_EQ(run.out.find(" gave up "), std::string::npos) << "a click on the row did not choose it\n" << run.out;
  const std::vector<std::vector<Shown>> seen = dumps(run.out);
  ASSERT_EQ(seen.size(), 3u) << run.out << run.err;  // after the log-in's two
  const std::vector<Shown>& rows = seen.back();
  std::vector<const Shown*> panels;
  for (std::size_t i = 0; i < rows.size(); ++i)  // a row: the panel that holds a name
    if (rows[i].name == "name")
      for (std::size_t j = i; j-- > 0;)
        if (rows[j].depth == rows[i].depth - 1) {
          panels.push_back(&rows[j]);
          break;
        }
  ASSERT_EQ(panels.size(), 2u) << run.out;
  std::vector<int> checkedAt;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].type == "checked") checkedAt.push_back(rows[i].y);
  EXPECT_EQ(checkedAt, std::vector<int>{panels[1]->y}) << "her row's check button alone";
  const Picture picture = readPicture(dir / "rows.png");
  // The share of the rectangle at (x, y) of w x h within the row whose pixels pass `test`,
  // in the layout's units (a row is 246 x 60 at the interface's scale).
  const auto share = [&](const Shown& row, int x, int y, int w, int h, bool (*test)(int, int, int)) {
    const double scale = row.w / 246.0;
    const int x0 = int(x * scale + 0.5), x1 = int((x + w) * scale), y0 = int(y * scale + 0.5), y1 = int((y + h) * scale);
    int passing = 0;
    for (int j = y0; j < y1; ++j)
      for (int i = x0; i < x1; ++i) {
        const std::uint32_t v = picture.at(row.x + i, row.y + j);
        passing += test(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255));
      }
    return double(passing) / ((x1 - x0) * (y1 - y0));
  };
  const auto green = [](int r, int g, int b) { return g > 170 && r > 100 && r < 170 && b > 100 && b < 170; };
  const auto dark = [](int r, int g, int b) { return r < 40 && g < 40 && b < 50; };
  // The square (44 x 48, 6 in from the right and the top), less its border.
  EXPECT_GT(share(*panels[1], 200, 10, 36, 40, green), 0.9) << "the chosen row's square";
  EXPECT_GT(share(*panels[0], 200, 10, 36, 40, dark), 0.9) << "the other row's square";
  for (const Shown* row : panels)
    EXPECT_LT(share(*row, 0, 0, 190, 60, green), 0.02) << "the square's colour across the row at " << row->y;
  const std::vector<std::string> entities = linesStartingWith(run.out, "entity 1001 player ");
  ASSERT_EQ(entities.size(), 1u) << run.out;
  EXPECT_NE(entities[0].find("Ловчая"), std::string::npos) << entities[0];
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}
