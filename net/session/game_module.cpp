#include "net/session/game_module.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/input/input_module.h"
#include "app/state/app_state.h"
#include "core/util/window_rect.h"
#include "interface/forms/form_links.h"
#include "logic/storage/logic_storage.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace {

module_ui_game_c* g_module = nullptr;
ShellModulesPort g_defaultShellModules;
ShellModulesPort* g_shellModules = &g_defaultShellModules;

struct rect_s {
  std::int32_t x, y, width, height;
};

}  // namespace

ShellModulesPort& shellModules() { return *g_shellModules; }
ShellModulesPort* setShellModules(ShellModulesPort* port) {
  ShellModulesPort* previous = g_shellModules;
  g_shellModules = port ? port : &g_defaultShellModules;
  return previous == &g_defaultShellModules ? nullptr : previous;
}

bool launchProcess(std::u16string_view commandLine) { return plat::startProcess(commandLine); }

// ---- the music ----

void module_ui_game_c::game_music_c::trackName(char* name) {
  const std::string next = location_ ? location_->nextMusic() : std::string();
  const std::size_t n = std::min<std::size_t>(next.size(), kTrackNameSize - 1);
  std::memcpy(name, next.data(), n);
  name[n] = 0;
}

void module_ui_game_c::game_music_c::attachMusicToLocation(MusicTrackList* location) {
  location_ = location;
  enabled = 1;
}

void module_ui_game_c::game_music_c::detachLocation(MusicTrackList* location) {
  if (location_ == location) location_ = nullptr;
}

// ---- the module ----

module_ui_game_c::module_ui_game_c() : basemodule_c(module_id) { g_module = this; }

module_ui_game_c::~module_ui_game_c() {
  module_stop(this);
  // A stop refused while the process shuts down still lets the session and the music go.
  releaseClient();
  music.reset();
  SetGameInterfaceStarted(false);
  if (g_module == this) g_module = nullptr;
}

module_ui_game_c* module_ui_game_c::instance() { return g_module; }

bool module_ui_game_c::init() {
  // The module's started state is the one fact behind "the game interface runs": the
  // info texts leave room for the game's top bar from here on.
  SetGameInterfaceStarted(true);
  releaseClient();
  client = new Client();
  client->addRef();
  // The keep-alive's own thread: the ping goes out while the main loop waits on a display
  // that does not answer.
  client->keepAlive.start();
  shellModules().startLocationManager();
  if (module_logic_storage_c* storage = module_logic_storage_c::instance()) module_start(storage);
  shellModules().startRenderWindow();
  music = std::make_unique<game_music_c>();
  if (module_input_c* input = module_input_c::instance()) input->enable_action(true);
  return true;
}

void module_ui_game_c::shutdown() {
  if (module_input_c* input = module_input_c::instance()) input->enable_action(false);
  flags_ &= ~flag_tracking;
  if (module_camera_processor_c* camera = module_camera_processor_c::instance()) module_stop(camera);
  releaseClient();
  music.reset();
  SetGameInterfaceStarted(false);
}

void module_ui_game_c::releaseClient() {
  if (!client) return;
  Client* previous = client;
  client = nullptr;
  previous->release();
}

std::uint32_t module_ui_game_c::on_placement() {
  Config* config = Config::globalPtr();
  if (!started() || !(flags_ & flag_tracking) || !config || config->fullscreen) return 0;
  const plat::WindowHandle window = shell_window().hwnd;
  // A minimised window keeps the placement it had: minimised it is neither maximised nor
  // anywhere the player put it.
  if (plat::isIconic(window)) return 0;
  if (plat::isZoomed(window)) {
    config->windowMaximized = true;
    Config::save(*config);
    return 0;
  }
  config->windowMaximized = false;
  plat::Rect r;
  plat::getWindowRect(window, r);
  if (r.left > kMinimizedLeft) {
    // A display that tells a window nothing of its place and gives it the compositor's
    // size (Wayland: a tile, say) keeps the saved ones.
    if (plat::screenKnowsWindowPlaces()) {
      config->windowPos = {static_cast<short>(r.left), static_cast<short>(r.top)};
      config->windowSize = {static_cast<short>(r.width()), static_cast<short>(r.height())};
    }
    if (client) config->detect_display_modes();
    Config::save(*config);
  }
  return 0;
}

std::uint32_t module_ui_game_c::on_window_params(gmessage_param_s& param) {
  Config* config = Config::globalPtr();
  if (!started() || !config) return 0;
  const plat::WindowHandle window = shell_window().hwnd;
  // The display shows the window once it is placed: the style alone would put the new
  // frame (or none) around the old rectangle for a moment.
  const plat::ScreenWindowHold hold;
  if (config->fullscreen) {
    // Full screen covers the monitor the shown window is on (the primary one at a start),
    // at the chosen size from its corner: its display mode is set to that size on that
    // monitor's device where it has the mode (the render window's full-screen step).
    std::optional<plat::MonitorInfo> monitor;
    if (plat::windowStyle(window) & plat::WS_VISIBLE) {
      plat::Rect shown;
      plat::getWindowRect(window, shown);
      monitor = plat::monitorFromRect(shown, plat::MonitorFallback::Primary);
    }
    if (!monitor) monitor = plat::primaryMonitor();
    plat::Rect r;
    if (monitor) {
      r = monitor->rect;
      config->monitorDevice = TString<char16_t>(std::u16string_view(monitor->deviceName));
    } else {
      r = plat::Rect{0, 0, plat::screenWidth(), plat::screenHeight()};
    }
    if (config->fullscreenSize.x >= 1 && config->fullscreenSize.y >= 1)
      r = plat::Rect{r.left, r.top, r.left + config->fullscreenSize.x, r.top + config->fullscreenSize.y};
    plat::setWindowStyle(window, plat::WS_POPUP);
    // The style alone leaves a maximised (or minimised) window so: the popup is a plain
    // window of the rectangle below, which covers its monitor, not the work area of a
    // maximised one.
    if (plat::isZoomed(window) || plat::isIconic(window)) plat::showWindow(window, plat::SW_SHOWNOACTIVATE);
    plat::setWindowPos(window, nullptr, r.left, r.top, r.width(), r.height(), plat::SWP_NOZORDER);
    plat::showWindow(window, plat::SW_SHOW);
    plat::setActiveWindow(window);
    param.set(rect_s{0, 0, r.width(), r.height()});
  } else {
    plat::Rect r{config->windowPos.x, config->windowPos.y, config->windowPos.x + config->windowSize.x,
                 config->windowPos.y + config->windowSize.y};
    servlib::fit_window_rect(r);
    // The settings hold the rectangle the window has: one read damaged (a size of none, a
    // place off every monitor) is written back as the window shows it.
    config->windowPos = {static_cast<short>(r.left), static_cast<short>(r.top)};
    config->windowSize = {static_cast<short>(r.width()), static_cast<short>(r.height())};
    plat::setWindowStyle(window, plat::WS_OVERLAPPEDWINDOW);
    plat::setWindowPos(window, plat::hwndNoTopmost(), r.left, r.top, r.width(), r.height(), 0);
    plat::showWindow(window, config->windowMaximized ? plat::SW_MAXIMIZE : plat::SW_SHOWNORMAL);
    flags_ |= flag_tracking;
    param.set(rect_s{r.left, r.top, r.width(), r.height()});
  }
  return gmsg_handled | gmsg_break;
}

std::uint32_t module_ui_game_c::on_input(gmessage_param_s& param) {
  const input_event_s event = param.get<input_event_s>();
  if (event.action != G_FULLSCREEN || !event.state || !started()) return 0;
  const std::int32_t now = static_cast<std::int32_t>(plat::tickCount());
  if (fullscreenToggleTime == -1 || now >= fullscreenToggleTime) {
    if (Config* config = Config::globalPtr()) {
      config->fullscreen = !config->fullscreen;
      resetDisplay();
      // Into full screen the settings' gamma shows again (a windowed picture has none).
      config->apply_gamma();
      Config::save(*config);
    }
    fullscreenToggleTime = now + kFullscreenLockMs;
  }
  return gmsg_stop;
}

void module_ui_game_c::resetDisplay() {
  flags_ &= ~flag_tracking;
  shellModules().applyWindow();
}

std::uint32_t module_ui_game_c::on_progress(gmessage_param_s& param) {
  if (!started()) return 0;
  const std::uint32_t now = plat::multimediaTime();
  if (progressShown && now - lastProgressTime < kProgressPeriodMs) return 0;
  progressShown = true;
  lastProgressTime = now;
  if (client) client->setLoadingProgress(param.get<float>());
  return 0;
}
