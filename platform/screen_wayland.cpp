// What the screen asks of a Wayland display itself, through the Wayland client library.
#include "platform/screen_wayland.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace plat {

namespace {

std::atomic<wl_display*> g_watched{nullptr};

// A connection of its own to the compositor the environment names; null when none
// answers. A socket handed over by a parent (WAYLAND_SOCKET) is SDL's to take, once.
wl_display* connectOwn() {
  if (const char* handed = std::getenv("WAYLAND_SOCKET"); handed && *handed) return nullptr;
  return wl_display_connect(nullptr);
}

void noteGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwp_keyboard_shortcuts_inhibit_manager_v1") == 0) *static_cast<bool*>(data) = true;
}
void forgetGlobal(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kGlobals{&noteGlobal, &forgetGlobal};

// The program started again to try a window on the compositor: the switch, then the
// starting process's id.
constexpr char kProbeSwitch[] = "--orv-wayland-picture";
// How long the try may take (a compositor that does not answer takes no longer).
constexpr auto kProbeLimit = std::chrono::seconds(30);

// Started as the try, it tries and ends before anything of the program starts: status 0
// when a picture shows; otherwise 1 and why on standard output.
__attribute__((constructor(101))) void runAsPictureTry(int argc, char** argv, char**) {
  if (argc != 3 || std::strcmp(argv[1], kProbeSwitch) != 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(std::atol(argv[2]))) _exit(1);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_VideoInit("wayland") != 0) {
    std::printf("it could not open: %s", SDL_GetError());
    std::fflush(stdout);
    _exit(1);
  }
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  const bool shows = probe && SDL_GetWindowSurface(probe);
  if (!shows) std::printf("%s", *SDL_GetError() ? SDL_GetError() : "no renderer for its windows");
  std::fflush(stdout);
  _exit(shows ? 0 : 1);
}

std::string& probeProgram() {
  static std::string program = "/proc/self/exe";
  return program;
}

}  // namespace

void setWaylandProbe(const char* program) { probeProgram() = program; }

bool waylandShowsPictures(std::string& why) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = "the try could not start";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string parent = std::to_string(getpid());
  char name[] = "orvessa";
  char probeSwitch[sizeof kProbeSwitch];
  std::memcpy(probeSwitch, kProbeSwitch, sizeof kProbeSwitch);
  char* argv[] = {name, probeSwitch, parent.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawn(&child, probeProgram().c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (failed) {
    close(out[0]);
    why = "the try could not start";
    return false;
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  for (bool open = true; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) said.append(buffer, static_cast<size_t>(n));
    else open = n < 0 && errno == EINTR;
  }
  close(out[0]);
  // Its output ends as it ends; it is reapable a moment later.
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    const timespec step{0, 10000000};
    nanosleep(&step, nullptr);
  }
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    why = "the compositor did not answer";
    return false;
  }
  const bool shows = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status)) {
    // It died trying (inside the display library, on a compositor it could not use):
    // what it said before is not why.
    why = "the try of a window there ended by signal " + std::to_string(WTERMSIG(status));
  } else if (!shows) {
    why = said.empty() ? "no window of it could be tried" : said;
  }
  return shows;
}

bool waylandInhibitsShortcuts() {
  static std::once_flag asked;
  static bool offered = false;
  std::call_once(asked, [] {
    wl_display* d = connectOwn();
    if (!d) return;
    if (wl_registry* registry = wl_display_get_registry(d)) {
      wl_registry_add_listener(registry, &kGlobals, &offered);
      if (wl_display_roundtrip(d) < 0) offered = false;
      wl_registry_destroy(registry);
    }
    wl_display_disconnect(d);
  });
  return offered;
}

bool waylandAnswers() {
  wl_display* d = connectOwn();
  if (!d) return false;
  wl_display_disconnect(d);
  return true;
}

void watchWaylandDisplay(void* nativeWindow) {
  wl_display* d = nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (nativeWindow && SDL_GetWindowWMInfo(static_cast<SDL_Window*>(nativeWindow), &info) &&
      info.subsystem == SDL_SYSWM_WAYLAND)
    d = info.info.wl.display;
  g_watched = d;
}

bool waylandDisplayLost() {
  wl_display* d = g_watched.load();
  if (!d) return false;
  // An error the library found on the connection ends it for good; a compositor that
  // went away hangs the socket up before anything is read from it.
  if (wl_display_get_error(d) != 0) return true;
  pollfd p{wl_display_get_fd(d), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace plat
