// The pieces the whole-client tests share: the driver run in a child process with its
// input script, the program folder written by make-data-folder, the captured pictures
// and the dump steps' window trees, and the sample game server that `make run` starts.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <png.h>

#include "app/shell/tests/sample_server.h"
#include "net/link/tests/road_server.h"
#include "platform/tests/run_guard.h"

extern char** environ;

namespace wholeclient {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct ClientRun {
  int status = 0;
  std::string out, err;
};

// The lines of a run's output that start with that word.
inline std::vector<std::string> linesStartingWith(const std::string& out, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(word, 0) == 0) found.push_back(line);
  return found;
}

// The screen point of the entity of that server id in a run's (one) entities step; none
// when it is missing or off screen.
inline std::optional<std::pair<int, int>> entityScreenPoint(const std::string& out, unsigned id) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("entity ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    unsigned seen = 0;
    std::string kind, x, y, state, hpWord, hp, most, screenWord, sx, sy;
    if (!(words >> seen >> kind >> x >> y >> state >> hpWord >> hp >> most >> screenWord >> sx >> sy) || seen != id)
      continue;
    if (sx == "-" || sy == "-") return std::nullopt;
    return std::pair{std::atoi(sx.c_str()), std::atoi(sy.c_str())};
  }
  return std::nullopt;
}

// How often `part` occurs in `text`.
inline int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Whether `condition` holds within `limit`: looked at every 50 ms, and once more at the end.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// How the driver of a real-display test is started.
struct DriverStart {
  bool workThere = false;  // working in its folder (else in the test's)
  bool ownGroup = false;   // leading a process group of its own, so the test reaches all it starts
};

// Starts the driver of `dir` with this process's environment less the variables that
// begin with one of `dropped`, and `added` after it; its output goes to <dir>/client.out
// and client.err. Its process id, or -1 when it cannot start.
inline pid_t startDriver(const fs::path& dir, std::initializer_list<const char*> dropped,
                         const std::vector<std::string>& added, DriverStart how = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (std::none_of(dropped.begin(), dropped.end(), [&](const char* name) { return v.rfind(name, 0) == 0; }))
      env.push_back(v);
  }
  env.insert(env.end(), added.begin(), added.end());
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string driver = (dir / "orvessa_client_driver").string();
  const std::string out = (dir / "client.out").string(), err = (dir / "client.err").string();
  char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (how.workThere) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (how.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, driver.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The driver of `dir` on a Wayland compositor alone (its socket in `runtime`; no X
// display), in a process group of its own (every process it starts is in it), running the
// script given; its output goes to <dir>/client.out and client.err. A desktop session has
// its message bus; the driver is given one that is not there, so that it starts none.
// Its process id, or -1 when it cannot start.
inline pid_t startDriverOnWayland(const fs::path& dir, const std::string& script, const std::string& socket,
                                  const fs::path& runtime) {
  std::ofstream(dir / "input.txt") << script;
  return startDriver(dir,
                     {"DISPLAY=", "ORV_HEADLESS=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=",
                      "ORV_DRIVER_", "SDL_AUDIODRIVER=", "DBUS_SESSION_BUS_ADDRESS="},
                     {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime.string(), "SDL_AUDIODRIVER=dummy",
                      "ORV_DRIVER_FRAMES=1000000", "ORV_DRIVER_INPUT=" + (dir / "input.txt").string(),
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()},
                     {.ownGroup = true});
}

// A run of the driver that may hang: killed, and marked so, at its time limit.
struct BoundedRun {
  ClientRun run;
  bool hung = false;
};

// Runs the driver in `dir`, working there, headless for `frames` frames, with `env` added
// to this process's environment less its ORV_HEADLESS and ORV_DRIVER_ variables; its
// output is kept in <dir>/<name>.out and <name>.err.
inline BoundedRun runBounded(const fs::path& dir, const std::string& name, int frames, std::chrono::seconds limit,
                             const std::vector<std::string>& env = {}) {
  BoundedRun result;
  const std::string driver = (dir / "orvessa_client_driver").string();
  const std::string out = (dir / (name + ".out")).string(), err = (dir / (name + ".err")).string();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("ORV_HEADLESS=", 0) != 0 && v.rfind("ORV_DRIVER_", 0) != 0) vars.push_back(v);
  }
  vars.push_back("ORV_HEADLESS=1");
  vars.push_back("ORV_DRIVER_FRAMES=" + std::to_string(frames));
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.run.status = -1;
    result.run.err = "cannot start the driver";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &result.run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &result.run.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.run.out = readFile(out);
  result.run.err = readFile(err);
  return result;
}

// Runs the driver in `program` (the build's program folder by default) for 100 frames
// with the given environment changes (a null value removes the variable).
inline ClientRun runDriver(const char* name, std::vector<std::pair<const char*, const char*>> env,
                    const fs::path& program = fs::path(ORV_BINARY_DIR) / "app", const char* frames = "100") {
  const std::string driver = (program / "orvessa_client_driver").string();
  const std::string out = std::string(name) + ".out", err = std::string(name) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  env.emplace_back("ORV_DRIVER_FRAMES", frames);
  // A client on a real window plays into the desktop's audio output: the tests' clients
  // are heard nowhere (SDL's silent output) unless a test names a driver.
  if (std::none_of(env.begin(), env.end(), [](const auto& e) { return std::string_view(e.first) == "SDL_AUDIODRIVER"; }))
    env.emplace_back("SDL_AUDIODRIVER", "dummy");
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

// frames: how many the run had (-1: any, for a script that ends the run itself).
// damagedData: the run reads a data folder damaged on purpose; any other run reads the
// sample folder, which must draw no damaged-input warning.
inline void expectCleanEnd(const ClientRun& run, int frames = 100, bool damagedData = false) {
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_NE(run.out.find("first frame"), std::string::npos) << run.out;
  if (frames >= 0) EXPECT_NE(run.out.find("frames " + std::to_string(frames) + "\n"), std::string::npos) << run.out;
  else EXPECT_NE(run.out.find("frames "), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Memory leak detected!"), std::string::npos) << run.err;
  if (!damagedData) {
    EXPECT_EQ(run.err.find("warning: damaged input"), std::string::npos) << run.err;
  }
}

// A captured picture: 0xRRGGBB pixels row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Whether the 2x2 block at (ax, ay) of `a` and the one at (bx, by) of `b` differ: in some
// channel their means are more than `near` apart.
inline bool blocksDiffer(const Picture& a, int ax, int ay, const Picture& b, int bx, int by, int near) {
  for (int shift : {16, 8, 0}) {
    int sa = 0, sb = 0;
    for (int k = 0; k < 4; ++k) {
      sa += int(a.at(ax + (k & 1), ay + (k >> 1)) >> shift & 255);
      sb += int(b.at(bx + (k & 1), by + (k >> 1)) >> shift & 255);
    }
    if (std::abs(sa - sb) > 4 * near) return true;
  }
  return false;
}

inline Picture readPicture(const fs::path& file) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return p;
  p.width = int(image.width);
  p.height = int(image.height);
  p.rgb.resize(bytes.size() / 3);
  for (std::size_t i = 0; i < p.rgb.size(); ++i)
    p.rgb[i] = std::uint32_t(bytes[3 * i]) << 16 | std::uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
  return p;
}

// One line of a dump step: a shown control with its place and text.
struct Shown {
  std::string type, name, text;
  int x = 0, y = 0, w = 0, h = 0;
  int depth = 0;
};

// The dump blocks of a run, in order.
inline std::vector<std::vector<Shown>> dumps(const std::string& out) {
  std::vector<std::vector<Shown>> all;
  std::istringstream lines(out);
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "dump") {
      all.emplace_back();
      in = true;
    } else if (line == "dump end") {
      in = false;
    } else if (in) {
      Shown c;
      const std::size_t first = line.find_first_not_of(' ');
      c.depth = int(first) / 2;
      std::istringstream words(line.substr(first));
      words >> c.type >> c.name >> c.x >> c.y >> c.w >> c.h;
      std::getline(words, c.text);
      if (!c.text.empty()) c.text.erase(0, 1);
      all.back().push_back(c);
    }
  }
  return all;
}

// A window (a control under the interface root) of a dump.
inline const Shown* findForm(const std::vector<Shown>& dump, const std::string& form) {
  for (const Shown& c : dump)
    if (c.depth == 1 && c.name == form) return &c;
  return nullptr;
}

// A control inside a window of a dump.
inline const Shown* findShown(const std::vector<Shown>& dump, const std::string& form, const std::string& name) {
  bool inForm = false;
  for (const Shown& c : dump) {
    if (c.depth == 1) inForm = c.name == form;
    else if (inForm && c.name == name) return &c;
  }
  return nullptr;
}

// A program folder of its own: a copy of the driver beside a data folder written by the
// script, with the schema text given (empty: the script's sample) and the login server's
// port (0: the script's). The client works in its program's folder, so it reads the data
// beside the binary it was started from.
inline fs::path clientFolder(const std::string& name, const std::string& schema = "", int loginPort = 0) {
  const fs::path dir = fs::current_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(ORV_BINARY_DIR) / "app/orvessa_client_driver", dir / "orvessa_client_driver");
  // The shader table, the same for every folder, is made once for the build tree.
  std::string command = std::string(ORV_SOURCE_DIR) + "/scripts/make-data-folder --cache '" +
                        (fs::path(ORV_BINARY_DIR) / "data-cache").string() + "' ";
  if (loginPort) command += "--login-port " + std::to_string(loginPort) + " ";
  command += "'" + dir.string() + "'";
  if (!schema.empty()) {
    std::ofstream(dir / "schema.xml") << schema;
    command += " '" + (dir / "schema.xml").string() + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir;
}

// The driver in `dir`, headless, for that many frames with the input script given; the
// client ends cleanly after every step ran. A script whose last step is "end" ends the
// run itself: the frames are then the most it may take.
inline ClientRun runScript(const fs::path& dir, const char* name, const std::string& steps, int frames,
                    std::vector<std::pair<const char*, const char*>> env = {}, bool damagedData = false) {
  const fs::path script = dir / "input.txt";
  std::ofstream(script) << steps;
  const std::string count = std::to_string(frames);
  env.insert(env.end(), {{"ORV_HEADLESS", "1"}, {"ORV_DRIVER_INPUT", script.c_str()}});
  ClientRun run = runDriver(name, std::move(env), dir, count.c_str());
  const bool ends = steps.size() >= 4 && steps.compare(steps.size() - 4, 4, "end\n") == 0;
  expectCleanEnd(run, ends ? -1 : frames, damagedData);
  EXPECT_NE(run.out.find("input left 0\n"), std::string::npos) << run.out;
  return run;
}

using SampleServer = sampleserver::SampleServer;

// A program folder for `make run`'s road on the sample server, as a newcomer takes it:
// no settings yet but the shadows off (see runInSampleLocation), so the agreement comes
// first; the runs use a 1280x800 display, the smallest on which the location's message
// overlay (centred, 600 wide) stays clear of the player frame. kSampleServerLogIn accepts it and logs in with the account the server prints,
// with a dump of the agreement and of the login window.
inline fs::path sampleServerFolder(const std::string& name, const SampleServer& server) {
  const fs::path dir = clientFolder(name, "", server.port);
  std::ofstream(dir / "config.txt") << "shadows = false\r\n";
  return dir;
}
inline constexpr char kSampleServerLogIn[] =
    "10 wait licence/ok\n"
    "11 dump\n"
    "12 click licence/ok\n"
    "13 wait login/ok\n"
    "14 click login/login\n"
    "15 type player\n"
    "16 click login/password\n"
    "17 type secret\n"
    "18 dump\n"
    "19 click login/ok\n";

// What a window dump shows that a player must never see: a text that is a missing
// localization key, a window beyond the screen's top-left corner, a window over the
// player frame (charInfo) other than the one that covers the whole screen by design
// (`fullScreen`, the map).
inline void expectReadableWindows(const std::vector<Shown>& dump, const std::string& when,
                                  const std::string& fullScreen = "") {
  SCOPED_TRACE(when);
  const Shown* playerFrame = findForm(dump, "charInfo");
  for (const Shown& c : dump) {
    EXPECT_EQ(c.text.find("<|="), std::string::npos) << c.name << ": " << c.text;
    if (c.depth != 1) continue;
    EXPECT_GE(c.x, 0) << c.name;
    EXPECT_GE(c.y, 0) << c.name;
    if (playerFrame && &c != playerFrame && c.name != fullScreen) {
      const bool apart = c.x >= playerFrame->x + playerFrame->w || c.x + c.w <= playerFrame->x ||
                         c.y >= playerFrame->y + playerFrame->h || c.y + c.h <= playerFrame->y;
      EXPECT_TRUE(apart) << c.name << " covers the player frame";
    }
  }
}

}  // namespace wholeclient
