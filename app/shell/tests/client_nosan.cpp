// The whole client in a child process on the default data folder: 100 frames with
// injected input, then the window closes; exit code 0 and no leak box; the start-up and
// shut-down steps in their order. Once headless, once on a real window of a video driver
// that needs no display. Then on data folders of its own: the logic schema found in the
// archive set, a malformed one ending start-up with the fatal box, and a player's input
// script clicking and typing through the first windows, and logging in over loopback to
// the test servers of the way in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include "net/link/message_ids.h"
#include "net/link/tests/road_server.h"
#include "net/login/md5.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct ClientRun {
  int status = 0;
  std::string out, err;
};

// Runs the driver in `program` (the build's program folder by default) for 100 frames
// with the given environment changes (a null value removes the variable).
ClientRun runDriver(const char* name, std::vector<std::pair<const char*, const char*>> env,
                    const fs::path& program = fs::path(ORV_BINARY_DIR) / "app", const char* frames = "100") {
  const std::string driver = (program / "orvessa_client_driver").string();
  const std::string out = std::string(name) + ".out", err = std::string(name) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  env.emplace_back("ORV_DRIVER_FRAMES", frames);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [key, value] : env) {
    const char* old = getenv(key);
    saved.emplace_back(key, old ? old : std::string("\x01unset"));
    if (value) setenv(key, value, 1);
    else unsetenv(key);
  }
  char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
  pid_t pid = 0;
  ClientRun run;
  const int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const auto& [key, old] : saved) {
    if (old == "\x01unset") unsetenv(key.c_str());
    else setenv(key.c_str(), old.c_str(), 1);
  }
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

void expectCleanEnd(const ClientRun& run, int frames = 100) {
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_NE(run.out.find("first frame"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frames " + std::to_string(frames) + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Memory leak detected!"), std::string::npos) << run.err;
}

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
  EXPECT_NE(run.out.find("schema nodes 2\n"), std::string::npos) << run.out;  // the sample schema
  EXPECT_NE(run.out.find("models 2\n"), std::string::npos) << run.out;  // the sample models.strg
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

// A program folder of its own: a copy of the driver beside a data folder written by the
// script, with the schema text given (empty: the script's sample) and the login server's
// port (0: the script's). The client works in its program's folder, so it reads the data
// beside the binary it was started from.
fs::path clientFolder(const std::string& name, const std::string& schema = "", int loginPort = 0) {
  const fs::path dir = fs::current_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(ORV_BINARY_DIR) / "app/orvessa_client_driver", dir / "orvessa_client_driver");
  std::string command = std::string(ORV_SOURCE_DIR) + "/scripts/make-data-folder ";
  if (loginPort) command += "--login-port " + std::to_string(loginPort) + " ";
  command += "'" + dir.string() + "'";
  if (!schema.empty()) {
    std::ofstream(dir / "schema.xml") << schema;
    command += " '" + (dir / "schema.xml").string() + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir;
}

// Only the archive set holds config/schema.xml: the logic storage's start reads it there.
TEST(WholeClient, FindsTheLogicSchemaInTheArchiveSet) {
  const fs::path dir = clientFolder("schema_in_archive");
  ASSERT_TRUE(fs::remove(dir / "data/config/schema.xml"));
  const ClientRun run = runDriver("schema_in_archive", {{"ORV_HEADLESS", "1"}}, dir);
  expectCleanEnd(run);
  EXPECT_NE(run.out.find("schema nodes 2\n"), std::string::npos) << run.out;
  fs::remove_all(dir);
}

// A malformed schema: the fatal box with caption "Error" names the file with the
// parser's message and position, the client ends with -1 before any frame, and no crash
// report is written.
TEST(WholeClient, MalformedSchemaEndsStartUpWithAFatalBox) {
  const fs::path dir = clientFolder("schema_malformed", "<SchemaDataSet><SchemaNode><id>1</id>");
  const ClientRun run = runDriver("schema_malformed", {{"ORV_HEADLESS", "1"}}, dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 255) << run.err;
  EXPECT_NE(run.err.find("[box] Error: Cannot load config/schema.xml: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" at offset 37\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("first frame"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir / "Error.log"));
  EXPECT_FALSE(fs::exists(dir / "data/Error.log"));
  fs::remove_all(dir);
}

// The driver in `dir`, headless, for that many frames with the input script given; the
// client ends cleanly after every step ran.
ClientRun runScript(const fs::path& dir, const char* name, const std::string& steps, int frames) {
  const fs::path script = dir / "input.txt";
  std::ofstream(script) << steps;
  const std::string count = std::to_string(frames);
  ClientRun run =
      runDriver(name, {{"ORV_HEADLESS", "1"}, {"ORV_DRIVER_INPUT", script.c_str()}}, dir, count.c_str());
  expectCleanEnd(run, frames);
  EXPECT_NE(run.out.find("input left 0\n"), std::string::npos) << run.out;
  return run;
}

// An input script on a fresh data folder (no settings file yet: the agreement window
// comes first). The click on the agreement's "ok" plays the button sound of the sample
// layouts on the sound device, after silence; the login window that follows takes a
// typed account name, and its "ok" saves it and tries the login server, whose socket
// is gone again when the client ends without a leak.
TEST(WholeClient, ScriptedClicksPlayTheButtonSoundAndTypeIntoTheLoginWindow) {
  const fs::path dir = clientFolder("scripted_input");
  const ClientRun run = runScript(dir, "scripted_input",
                                  "# frame step\n"
                                  "20 sound\n"
                                  "60 click licence/ok\n"
                                  "80 sound\n"
                                  "81 click login/login\n"
                                  "83 type игрок\n"
                                  "85 click login/ok\n",
                                  120);
  EXPECT_NE(run.out.find("sound 20 peak 0 hz 0\n"), std::string::npos) << run.out;
  int peak = 0, hz = 0;
  const size_t at = run.out.find("sound 80 ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "sound 80 peak %d hz %d", &peak, &hz), 2) << run.out;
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

// The way in, as a player takes it: the settings already agree to the current protocol
// (no agreement window), the sample data folder names the loopback login server, and
// the input script types the account and its password into the login window and
// presses "ok". The client logs in, connects by itself to the account's last world,
// checks the protocol, authenticates and plays the saved character; then the window
// closes and the client ends cleanly.
TEST(WholeClient, LogsInOverLoopbackToTheSavedCharacter) {
  const std::string account = "игрок";
  const std::u16string password = u"пароль1";
  linktest::RoadScenario scenario;
  scenario.worlds = {linktest::RoadWorld{1, "Мир", 10}};
  linktest::RoadAccount player;
  player.name = account;
  player.digest = passwordDigest(password);
  player.lastWorld = 1;
  player.slots[0] = linktest::RoadCharacter{"Герой"};
  scenario.accounts.push_back(player);
  linktest::RoadServer servers(scenario);
  ASSERT_TRUE(servers.started());

  const fs::path dir = clientFolder("login_road", "", servers.loginPort());
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\n";
  const ClientRun run = runScript(dir, "login_road",
                                  "20 click login/login\n"
                                  "22 type " + account + "\n"
                                  "24 click login/password\n"
                                  "26 type пароль1\n"
                                  "28 click login/ok\n",
                                  250);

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

}  // namespace
