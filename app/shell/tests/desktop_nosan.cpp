// The whole client on a real X server (Xvfb, started here): its message boxes are real
// windows that a hand on the desktop (xdotool) finds by their captions and answers, and
// its clipboard is the desktop's (xclip). Fails, with the reason, where no X server,
// xdotool or xclip can run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config/applied_settings.h"
#include "app/shell/tests/whole_client.h"
#include "platform/cursor_file.h"
#include "platform/gfx/gfx.h"
#include "platform/tests/x_server.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include "platform/tests/x_cursor.h"
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace wholeclient;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A process started with the environment given on top of this one's (null: removed),
// its output into files.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, const char*>>& changes,
            const std::string& out, const std::string& err, const char* in = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool changed = false;
    for (const auto& [key, value] : changes) changed = changed || v.rfind(key + "=", 0) == 0;
    if (!changed) env.push_back(v);
  }
  for (const auto& [key, value] : changes)
    if (value) env.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status of a child, or nothing when it has not ended within `limit` (then it
// is killed).
std::optional<int> waitFor(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

// Whether the child still runs; an ended child is left to be waited for.
bool running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// An X server of its own on a free display, with the tools the tests use.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xserver_.start(1024, 768, {"xdotool", "xclip"}), "") << "no test on a real X server";
    display_ = xserver_.display();
  }

  // A command's standard output, run on this display.
  std::string output(const std::string& command) const {
    std::string text;
    if (FILE* p = popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
      pclose(p);
    }
    return text;
  }

  // The windows whose caption is `caption`, as xdotool finds them.
  std::vector<std::string> windows(const std::string& caption) const {
    std::vector<std::string> found;
    std::istringstream ids(output("xdotool search --class '.*'"));
    for (std::string id; ids >> id;) {
      std::string name = output("xdotool getwindowname " + id);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == caption) found.push_back(id);
    }
    return found;
  }

  // Waits until one window has the caption (while `pid` runs); its id, or empty.
  std::string awaitWindow(const std::string& caption, pid_t pid, Clock::duration limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && running(pid)) {
      const std::vector<std::string> found = windows(caption);
      if (!found.empty()) return found.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
  }

  // The key pressed on the window, as a person would: the window takes the focus first.
  void press(const std::string& window, const char* key) const {
    output("xdotool windowfocus --sync " + window + " key " + key);
  }

  // The desktop's clipboard read by another program while the client runs, until it
  // holds `want` (or the client ends, or four minutes pass); then the client is let run
  // to its end. A damaged-data notice, should one come, is answered so the game goes on.
  // The last text read.
  std::string clipboardWhileRunning(pid_t client, const std::string& want) const {
    const auto answerNotices = [this] {
      for (const std::string& notice : windows("Damaged game data")) press(notice, "Return");
    };
    std::string readBack;
    const auto deadline = Clock::now() + seconds(240);
    while (running(client) && Clock::now() < deadline) {
      answerNotices();
      readBack = output("timeout 5 xclip -selection clipboard -o");
      if (readBack == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    while (running(client) && Clock::now() < deadline + seconds(60)) {
      answerNotices();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return readBack;
  }

  // The driver of `dir` on this display: no headless switch, SDL's choice of driver.
  pid_t startClient(const fs::path& dir, const std::string& name, const std::string& script, int frames) const {
    framesText_ = std::to_string(frames);
    scriptPath_ = (dir / "input.txt").string();
    if (!script.empty()) std::ofstream(scriptPath_) << script;
    const std::vector<std::pair<std::string, const char*>> env = {
        {"DISPLAY", display_.c_str()}, {"ORV_HEADLESS", nullptr}, {"SDL_VIDEODRIVER", nullptr},
        {"WAYLAND_DISPLAY", nullptr}, {"ORV_DRIVER_FRAMES", framesText_.c_str()},
        {"ORV_DRIVER_INPUT", script.empty() ? nullptr : scriptPath_.c_str()}};
    return spawn({(dir / "orvessa_client_driver").string()}, env, (dir / (name + ".out")).string(),
                 (dir / (name + ".err")).string());
  }

  orv_test::XServer xserver_;
  std::string display_;
  mutable std::string framesText_, scriptPath_;
};

// A copy of the sample folder with one file damaged, the agreement accepted (the login
// window comes first).
fs::path damagedFolder(const std::string& name, const char* file, const char* how) {
  const fs::path source = clientFolder(name + "_source");
  const fs::path dir = fs::current_path() / name;
  const std::string command = std::string(ORV_SOURCE_DIR) + "/app/shell/tests/damaged_folder.py '" + source.string() +
                              "' '" + dir.string() + "' " + file + " " + how;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove_all(source);
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
  return dir;
}

// Without the login window the game cannot go on: its error box is a real window, which
// stays until it is answered; the client then ends with a failure status.
TEST_F(Desktop, FatalStartUpErrorShowsARealBoxAndTheClientEndsAsFailed) {
  const fs::path dir = damagedFolder("desktop_fatal", "ui/forms/login.form", "missing");
  const pid_t client = startClient(dir, "fatal", "", 400);
  ASSERT_GT(client, 0);
  const std::string box = awaitWindow("Error", client, seconds(120));
  ASSERT_FALSE(box.empty()) << "no box captioned Error\n" << readFile((dir / "fatal.err").string());
  std::this_thread::sleep_for(seconds(2));
  EXPECT_TRUE(running(client)) << "the client did not wait for the answer";
  EXPECT_EQ(windows("Error").size(), 1u);
  press(box, "Return");
  const std::optional<int> status = waitFor(client, seconds(60));
  ASSERT_TRUE(status) << "the client did not end after the box was answered";
  const std::string err = readFile((dir / "fatal.err").string());
  ASSERT_TRUE(WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), 1) << err;
  EXPECT_EQ(count(err, "[box] Error: Cannot load ui/forms/login.form: "), 1) << err;
  EXPECT_NE(err.find("-> OK (answered on the display)"), std::string::npos) << err;
  EXPECT_TRUE(windows("Error").empty());
  if (!HasFailure()) fs::remove_all(dir);
}

// A damaged skin file the game plays on without: one box names it once the window shows,
// and after it is answered the game goes on (the login window, the script's last steps).
TEST_F(Desktop, DamagedSkinIsToldInOneBoxAndTheGameGoesOn) {
  const fs::path dir = damagedFolder("desktop_damaged", "ui/rrects.txt", "random");
  const pid_t client = startClient(dir, "damaged",
                                   "5 wait login/ok\n"
                                   "6 pause 1500\n"
                                   "7 dump\n"
                                   "8 end\n",
                                   4000);
  ASSERT_GT(client, 0);
  const std::string box = awaitWindow("Damaged game data", client, seconds(120));
  ASSERT_FALSE(box.empty()) << readFile((dir / "damaged.err").string());
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(windows("Damaged game data").size(), 1u);
  EXPECT_TRUE(running(client));
  press(box, "Return");
  const std::optional<int> status = waitFor(client, seconds(120));
  ASSERT_TRUE(status) << "the client did not end";
  const std::string out = readFile((dir / "damaged.out").string()), err = readFile((dir / "damaged.err").string());
  ASSERT_TRUE(WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << err;
  EXPECT_EQ(count(err, "[box] Damaged game data: "), 1) << err;
  EXPECT_EQ(count(err, "warning: damaged input in ui/rrects.txt:"), 1) << err;
  const size_t at = err.find("[box] Damaged game data: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(err.substr(at, err.find("[message box]", at) - at).find("\nui/rrects.txt"), std::string::npos) << err;
  EXPECT_NE(out.find("input left 0\n"), std::string::npos) << out;
  ASSERT_EQ(dumps(out).size(), 1u) << out;
  EXPECT_NE(findForm(dumps(out)[0], "login"), nullptr) << out;
  if (!HasFailure()) fs::remove_all(dir);
}

// The desktop's clipboard: text put there by another program (xclip) is pasted into the
// login box, and the box's text copied in the game is read back by that program while the
// game runs.
TEST_F(Desktop, ClipboardIsSharedWithOtherPrograms) {
  const fs::path dir = clientFolder("desktop_clipboard");
  std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n";
  std::ofstream(dir / "paste.txt") << "player";
  const pid_t owner = spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", (dir / "paste.txt").string()},
                            {{"DISPLAY", display_.c_str()}}, (dir / "xclip.out").string(), (dir / "xclip.err").string());
  ASSERT_GT(owner, 0);
  // The text is on the clipboard before the client starts.
  const auto placed = Clock::now() + seconds(10);
  while (output("xclip -selection clipboard -o") != "player" && Clock::now() < placed)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(output("xclip -selection clipboard -o"), "player");

  const std::string typed = "_из_игры", copied = "player" + typed;
  const pid_t client = startClient(dir, "clipboard",
                                   "5 wait login/ok\n"
                                   "6 click login/login\n"
                                   "7 hold Ctrl\n"
                                   "8 key 0x56\n"  // V
                                   "9 release Ctrl\n"
                                   "10 type " + typed + "\n"
                                   "11 dump\n"
                                   "12 hold Ctrl\n"
                                   "13 key 0x41\n"  // A
                                   "14 key 0x43\n"  // C
                                   "15 release Ctrl\n"
                                   "16 pause 15000\n"
                                   "17 end\n",
                                   100000);
  ASSERT_GT(client, 0);
  // Read back while the game runs (it answers the desktop's requests).
  EXPECT_EQ(clipboardWhileRunning(client, copied), copied)
      << readFile((dir / "clipboard.out").string()) << readFile((dir / "clipboard.err").string());
  const std::optional<int> status = waitFor(client, seconds(10));
  if (running(owner)) kill(owner, SIGTERM);
  waitpid(owner, nullptr, 0);
  ASSERT_TRUE(status) << "the client did not end";
  const std::string out = readFile((dir / "clipboard.out").string()), err = readFile((dir / "clipboard.err").string());
  ASSERT_TRUE(WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << err;
  const std::vector<std::vector<Shown>> shown = dumps(out);
  ASSERT_FALSE(shown.empty()) << out;
  const Shown* login = findShown(shown[0], "login", "login");
  ASSERT_NE(login, nullptr) << out;
  EXPECT_EQ(login->text, copied);  // pasted, then typed after it
  EXPECT_NE(out.find("input left 0\n"), std::string::npos) << out;
  if (!HasFailure()) fs::remove_all(dir);
}

// A chat line typed in the world (the chat opened by Enter, as a player opens it) and
// copied there (Ctrl+A, Ctrl+C) is read back by another program from the desktop's
// clipboard while the game runs.
TEST_F(Desktop, ChatLineCopiedInTheWorldIsReadBackByOtherPrograms) {
  SampleServer server("desktop_chat.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("desktop_chat", server);
  const std::string line = "hello_из_чата";
  const pid_t client = startClient(dir, "chat",
                                   std::string(kSampleServerLogIn) +
                                       "20 world 10\n"
                                       "21 key Enter\n"
                                       "22 wait chat/message\n"
                                       "23 type " + line + "\n"
                                       "24 dump\n"
                                       "25 hold Ctrl\n"
                                       "26 key 0x41\n"  // A
                                       "27 key 0x43\n"  // C
                                       "28 release Ctrl\n"
                                       "29 pause 15000\n"
                                       "30 end\n",
                                   100000);
  ASSERT_GT(client, 0);
  EXPECT_EQ(clipboardWhileRunning(client, line), line)
      << readFile((dir / "chat.out").string()) << readFile((dir / "chat.err").string());
  const std::optional<int> status = waitFor(client, seconds(10));
  ASSERT_TRUE(status) << "the client did not end";
  const std::string out = readFile((dir / "chat.out").string()), err = readFile((dir / "chat.err").string());
  ASSERT_TRUE(WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << err;
  EXPECT_NE(out.find("input left 0\n"), std::string::npos) << out;
  const std::vector<std::vector<Shown>> shown = dumps(out);
  ASSERT_FALSE(shown.empty()) << out;
  const Shown* typed = findShown(shown.back(), "chat", "message");
  ASSERT_NE(typed, nullptr) << out;
  EXPECT_EQ(typed->text, line);
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// ---- Quick key chords on the real keyboard -----------------------------------------------

// Ctrl+A, Ctrl+C and Ctrl+V on the chat's line as people type them, each sent to the
// game's window as one chord (xdotool key ctrl+c: Ctrl and the letter pressed and
// released together), so that a chord's key events all reach the client between two of
// its frames: the selection is read back by another program from the desktop's
// clipboard, and the line keeps its text (no control character typed into it). The
// client waits for the chords as long as they take: the test makes a file once it has
// pressed the last one, and each wait of the test is bounded on its own.
TEST_F(Desktop, QuickChordsOnTheChatLineRunTheirCommandsAndTypeNothing) {
  SampleServer server("desktop_chord.record");
  ASSERT_GT(server.port, 0) << server.firstLine;
  const fs::path dir = sampleServerFolder("desktop_chord", server);
  const std::string line = "chord_из_чата";
  const fs::path chordsPressed = dir / "chords.pressed";
  const pid_t client = startClient(dir, "chord",
                                   std::string(kSampleServerLogIn) +
                                       "20 world 10\n"
                                       "21 key Enter\n"
                                       "22 wait chat/message\n"
                                       "23 type " + line + "\n"
                                       "24 dump\n"
                                       "25 signal " + chordsPressed.string() + "\n"  // the chords come meanwhile
                                       "26 dump\n"
                                       "27 end\n",
                                   100000);
  ASSERT_GT(client, 0);
  const fs::path out = dir / "chord.out", err = dir / "chord.err";
  // The line typed: its dump is out.
  const auto typed = [&] {
    const std::vector<std::vector<Shown>> shown = dumps(readFile(out.string()));
    const Shown* box = shown.size() > 2 ? findShown(shown[2], "chat", "message") : nullptr;
    return box != nullptr;
  };
  const auto deadline = Clock::now() + seconds(240);
  while (!typed() && running(client) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(typed()) << readFile(out.string()) << readFile(err.string());
  const std::string game = awaitWindow("Orvessa", client, seconds(10));
  ASSERT_FALSE(game.empty());
  press(game, "ctrl+a ctrl+c");
  std::string readBack;
  for (const auto until = Clock::now() + seconds(15); running(client) && Clock::now() < until;) {
    readBack = output("timeout 5 xclip -selection clipboard -o");
    if (readBack == line) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(readBack, line);
  // Pasted over the whole line, which it already holds.
  press(game, "ctrl+v");
  std::ofstream(chordsPressed) << "pressed\n";
  const std::optional<int> status = waitFor(client, seconds(120));
  ASSERT_TRUE(status) << "the client did not end";
  const std::string text = readFile(out.string());
  ASSERT_TRUE(WIFEXITED(*status)) << readFile(err.string());
  EXPECT_EQ(WEXITSTATUS(*status), 0) << readFile(err.string());
  EXPECT_NE(text.find("input left 0\n"), std::string::npos) << text;
  const std::vector<std::vector<Shown>> shown = dumps(text);
  ASSERT_EQ(shown.size(), 4u) << text;
  for (std::size_t i : {std::size_t(2), std::size_t(3)}) {
    const Shown* box = findShown(shown[i], "chat", "message");
    ASSERT_NE(box, nullptr) << text;
    EXPECT_EQ(box->text, line) << (i == 2 ? "typed" : "after the chords");
  }
  EXPECT_EQ(server.stop(), 0);
  if (!HasFailure()) fs::remove_all(dir);
}

// The game's cursor on the desktop. With the hardware cursor on (the default) the X
// server shows the cursor files' pictures over the game, hotspots and all, and the one
// the game asks for where the pointer is: the text beam over the login box, one of the
// game's own over the login window. With it off the game draws its own cursor and the
// server's cursor over the game is empty, not a second arrow.
TEST_F(Desktop, TheGamesCursorIsTheOneShownOverTheGameOrNoneWhenTheGameDrawsIt) {
  const fs::path dir = clientFolder("desktop_cursor");
  const auto picture = [&](const std::string& name) {
    const std::string bytes = readFile((dir / "data/ui/cursors" / (name + ".cur")).string());
    return plat::readCursorPictures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };
  const plat::CursorPictures beam = picture("beam");
  ASSERT_EQ(beam.frames.size(), 1u);
  std::vector<std::pair<std::string, plat::CursorPictures>> all;
  for (const auto& entry : fs::directory_iterator(dir / "data/ui/cursors"))
    all.emplace_back(entry.path().stem().string(), picture(entry.path().stem().string()));
  const auto whichOfTheGames = [&](const orv_test::ShownCursor& shown) -> std::string {
    for (const auto& [name, pictures] : all)
      for (const auto& f : pictures.frames)
        if (orv_test::showsPicture(shown, f)) return name;
    return {};
  };
  Display* x = XOpenDisplay(display_.c_str());
  ASSERT_NE(x, nullptr);
  for (const bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hwCursor = true" : "hwCursor = false");
    const std::string name = hardware ? "hardware" : "drawn";
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\n"
                                      << (hardware ? "" : "hwCursor = false\r\n");
    const pid_t client = startClient(dir, name, "5 wait login/ok\n6 dump\n7 pause 600000\n8 end\n", 10000000);
    ASSERT_GT(client, 0);
    // The login window's place, from the dump.
    std::vector<Shown> dump;
    for (const auto end = Clock::now() + seconds(180); dump.empty() && Clock::now() < end && running(client);) {
      const std::vector<std::vector<Shown>> seen = dumps(readFile((dir / (name + ".out")).string()));
      if (!seen.empty() && readFile((dir / (name + ".out")).string()).find("dump end") != std::string::npos)
        dump = seen[0];
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const Shown* form = findForm(dump, "login");
    const Shown* box = findShown(dump, "login", "login");
    ASSERT_TRUE(form && box) << readFile((dir / (name + ".out")).string())
                             << readFile((dir / (name + ".err")).string());
    const std::string game = awaitWindow("Orvessa", client, seconds(60));
    ASSERT_FALSE(game.empty());
    const orv_test::WindowGeometry g = orv_test::windowGeometry(game);
    // The server's cursor with the pointer at a point of the game's client area, once it
    // passes `want` (within a generous bound).
    const auto shownAt = [&](int cx, int cy, const std::function<bool(const orv_test::ShownCursor&)>& want) {
      output("xdotool mousemove --sync " + std::to_string(g.x + cx) + " " + std::to_string(g.y + cy));
      orv_test::ShownCursor shown;
      for (const auto end = Clock::now() + seconds(30); Clock::now() < end;) {
        shown = orv_test::shownCursor(x);
        if (want(shown)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return shown;
    };
    const int boxX = box->x + box->w / 2, boxY = box->y + box->h / 2;
    const int formX = form->x + 4, formY = form->y + form->h - 4;
    const auto isBeam = [&](const orv_test::ShownCursor& c) { return orv_test::showsPicture(c, beam.frames[0]); };
    if (hardware) {
      const orv_test::ShownCursor onBox = shownAt(boxX, boxY, isBeam);
      EXPECT_TRUE(orv_test::showsPicture(onBox, beam.frames[0]))
          << onBox.width << "x" << onBox.height << " hotspot " << onBox.hotspotX << "," << onBox.hotspotY
          << ", of the game's: '" << whichOfTheGames(onBox) << "'";
      const orv_test::ShownCursor onForm =
          shownAt(formX, formY, [&](const orv_test::ShownCursor& c) { return whichOfTheGames(c) != "" && !isBeam(c); });
      EXPECT_NE(whichOfTheGames(onForm), "") << onForm.width << "x" << onForm.height << " hotspot " << onForm.hotspotX
                                             << "," << onForm.hotspotY;
    } else {
      for (const auto& [cx, cy] : {std::pair{boxX, boxY}, std::pair{formX, formY}}) {
        const orv_test::ShownCursor shown = shownAt(cx, cy, [](const orv_test::ShownCursor& c) { return c.empty(); });
        EXPECT_TRUE(shown.empty()) << "at " << cx << "," << cy << ": " << shown.width << "x" << shown.height
                                   << ", of the game's: '" << whichOfTheGames(shown) << "'";
        // And it stays so while the game goes on drawing its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(orv_test::shownCursor(x).empty());
      }
    }
    // Closed as Ctrl+C in its terminal closes it.
    kill(client, SIGINT);
    const std::optional<int> status = waitFor(client, seconds(60));
    ASSERT_TRUE(status) << "the client did not end";
  }
  XCloseDisplay(x);
  if (!HasFailure()) fs::remove_all(dir);
}

// The settings' gamma in full screen: the frame the game drew (its screenshot) reaches the
// desktop through the ramp of the setting, so two settings give two pictures of one frame.
// Pixels amid a patch of one colour that the ramp changes are compared (the display may
// scale the frame to the window): each shown one is the drawn one through the ramp, to
// within rounding.
TEST_F(Desktop, TheGammaSettingChangesThePictureShownInFullScreen) {
  const fs::path dir = clientFolder("desktop_gamma");
  Display* x = XOpenDisplay(display_.c_str());
  ASSERT_NE(x, nullptr);
  std::vector<std::vector<std::uint32_t>> shownOf;
  for (const float gamma : {0.0f, 1.0f}) {
    SCOPED_TRACE("Gamma = " + std::to_string(gamma));
    const std::string name = gamma == 0.0f ? "dark" : "bright";
    const fs::path drawnFile = dir / (name + ".png");
    std::ofstream(dir / "config.txt") << "protocolVersion = 110\r\nshadows = false\r\nGamma = "
                                      << (gamma == 0.0f ? "0." : "1.") << "\r\n";
    // Full screen (Alt+Enter), then the frame the game drew.
    const pid_t client = startClient(dir, name,
                                     "5 wait login/ok\n"
                                     "6 hold Alt\n"
                                     "7 key Enter\n"
                                     "8 release Alt\n"
                                     "9 pause 2000\n"
                                     "10 capture " + drawnFile.string() + "\n"
                                     "11 pause 600000\n"
                                     "12 end\n",
                                     10000000);
    ASSERT_GT(client, 0);
    for (const auto end = Clock::now() + seconds(180); !fs::exists(drawnFile) && Clock::now() < end && running(client);)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // written whole
    const Picture drawn = readPicture(drawnFile);
    ASSERT_GT(drawn.width, 0) << readFile((dir / (name + ".err")).string());
    const std::string game = awaitWindow("Orvessa", client, seconds(60));
    ASSERT_FALSE(game.empty());
    const orv_test::WindowGeometry g = orv_test::windowGeometry(game);
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), g.x, g.y, unsigned(g.width), unsigned(g.height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<std::uint32_t> shown;
    for (int y = 0; y < g.height; ++y)
      for (int px = 0; px < g.width; ++px) shown.push_back(std::uint32_t(XGetPixel(image, px, y)) & 0xFFFFFF);
    XDestroyImage(image);
    kill(client, SIGINT);
    ASSERT_TRUE(waitFor(client, seconds(60))) << "the client did not end";

    // Full screen: the frame is the screen's size.
    EXPECT_EQ(drawn.width, 1024);
    EXPECT_EQ(drawn.height, 768);
    plat::gfx::GammaRamp ramp{};
    BuildGammaRamp(gamma, 0.6f, 1.8f, ramp);  // the default limits of the game parameters
    const std::pair<int, const std::uint16_t*> channels[] = {{16, ramp.red}, {8, ramp.green}, {0, ramp.blue}};
    int compared = 0, matched = 0;
    for (int y = 2; y + 2 < drawn.height; y += 7)
      for (int px = 2; px + 2 < drawn.width; px += 7) {
        const std::uint32_t c = drawn.at(px, y);
        bool even = true;
        for (int dy = -2; dy <= 2 && even; ++dy)
          for (int dx = -2; dx <= 2 && even; ++dx) even = drawn.at(px + dx, y + dy) == c;
        // Only colours the ramp changes tell (black stays black).
        bool changes = false;
        for (const auto& [shift, table] : channels)
          changes = changes || std::abs((table[c >> shift & 255] >> 8) - int(c >> shift & 255)) > 2;
        if (!even || !changes) continue;
        ++compared;
        const std::uint32_t got = shown[std::size_t(y * g.height / drawn.height) * std::size_t(g.width) +
                                        std::size_t(px * g.width / drawn.width)];
        bool near = true;
        for (const auto& [shift, table] : channels) {
          const int want = table[c >> shift & 255] >> 8;
          near = near && std::abs(int(got >> shift & 255) - want) <= 2;
        }
        matched += near;
      }
    EXPECT_GE(compared, 100);
    EXPECT_GE(matched * 100, compared * 95) << matched << " of " << compared << " through the ramp";
    std::printf("Gamma %.1f: %d of %d pixels through the ramp\n", gamma, matched, compared);
    shownOf.push_back(std::move(shown));
  }
  XCloseDisplay(x);
  // The two settings, two pictures: the darker one darker nearly everywhere it is not black.
  ASSERT_EQ(shownOf[0].size(), shownOf[1].size());
  std::size_t darker = 0, lit = 0;
  for (std::size_t i = 0; i < shownOf[0].size(); ++i) {
    const auto sum = [](std::uint32_t p) { return (p >> 16 & 255) + (p >> 8 & 255) + (p & 255); };
    if (sum(shownOf[1][i]) == 0) continue;
    ++lit;
    darker += sum(shownOf[0][i]) < sum(shownOf[1][i]);
  }
  EXPECT_GE(darker * 10, lit * 9) << darker << " of " << lit << " lit pixels darker";
  std::printf("Gamma 0.0 darker than 1.0 at %zu of %zu lit pixels\n", darker, lit);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
