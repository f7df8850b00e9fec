#include "app/shell/render_window.h"

#include <optional>

#include "app/modules/messenger.h"
#include "app/shell/application.h"
#include "app/shell/engine_services.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "app/state/exit_status.h"
#include "platform/display.h"
#include "refl/DamagedInput.h"

namespace {

struct rect_s {
  int x, y, width, height;
};

plat::Rect clientSize(plat::WindowHandle w) {
  plat::Rect r;
  plat::getClientRect(w, r);
  return r;
}

}  // namespace

module_renderwindow_c* module_renderwindow_c::instance() {
  return dynamic_cast<module_renderwindow_c*>(SingletonAt(16));
}

void module_renderwindow_c::module_started(basemodule_c* m) {
  if (m->id() != 1) return;
  module_start(this);
  apply_window();
  engine_services().apply_gamma();
}

void module_renderwindow_c::apply_window() {
  engine_services_c& s = engine_services();
  shell_settings_s& cfg = s.settings();
  shell_window_s& sw = shell_window();
  sw.fullscreen = cfg.fullscreen;
  // Back in a window the display runs in its desktop mode again, before the window is
  // placed on it.
  if (!cfg.fullscreen) {
    for (const plat::MonitorInfo& m : plat::monitors()) {
      const auto current = plat::currentDisplayMode(m.deviceName);
      const auto desktop = plat::desktopDisplayMode(m.deviceName);
      if (current && desktop && !(*current == *desktop))
        plat::changeDisplayMode(m.deviceName, nullptr, plat::DisplayChangeFlags::Fullscreen);
    }
  }
  const bool hadDevice = s.device_window() != nullptr;
  s.set_device_window(sw.hwnd);

  gmessenger_c* bus = gmessenger_c::instance();
  gmessage_param_s place = gmessage_param_s::of(rect_s{});
  const std::uint32_t placed = bus ? bus->send(gmsg_place_window, place) : 0;
  if (!(placed & gmsg_handled)) {
    plat::Rect work = plat::primaryWorkArea();
    if (auto m = plat::monitorFromPoint({0, 0}, plat::MonitorFallback::Nearest)) work = m->workArea;
    plat::moveWindow(sw.hwnd, work);
    plat::showWindow(sw.hwnd, plat::SW_MAXIMIZE);
  }
  gmessage_param_s area = gmessage_param_s::of(rect_s{});
  if (!(bus ? bus->send(gmsg_render_area, area) & gmsg_handled : 0)) {
    const plat::Rect c = clientSize(sw.hwnd);
    area.set(rect_s{0, 0, c.width(), c.height()});
  }

  windowed = !cfg.fullscreen;
  sync_fullscreen();

  const int presentMode = !cfg.vSync ? 0 : (cfg.trippleBuffer ? 2 : 1);
  present_params_s& pp = s.present_params();
  if (hadDevice) {
    const plat::Rect c = clientSize(s.device_window());
    pp.width = c.width();
    pp.height = c.height();
    pp.multisampleType = static_cast<std::uint32_t>(cfg.multisampleType);
    pp.multisampleQuality = static_cast<std::uint32_t>(cfg.multisampleQuality);
    pp.interval = presentMode == 0 ? kPresentIntervalImmediate : kPresentIntervalOne;
    pp.backBufferCount = (cfg.vSync && cfg.trippleBuffer) ? 2 : 1;
    pp.windowed = windowed;
    pp.window = s.device_window();
    s.device_reset();
  } else {
    pp.windowed = windowed;
    pp.window = s.device_window();
    if (!s.device_create(s.device_window(), windowed, cfg.adapterIndex,
                         static_cast<std::uint32_t>(cfg.multisampleType),
                         static_cast<std::uint32_t>(cfg.multisampleQuality), presentMode)) {
      // The game cannot run without its device: a data file it needs (the shader table)
      // took the damaged-data fatal path, which asks the window to close; any other
      // failure the render core has told in its box, and the client closes the same way,
      // with a failure status, the settings written and the exit list run.
      if (!refl::endedByDamagedData()) {
        SetExitStatus(1);
        plat::postMessage(sw.hwnd, plat::WM_CLOSE, 0, 0);
      }
      return;
    }
    s.load_glow_textures();
    if (application_c* app = application_c::instance()) app->red_glow_phase = 0;
    s.keep_anim_blocks();
    s.empty_archive_buffer();
    s.apply_ui_scale();
  }
  update_topmost();
  ui_scale_request = true;
}

void module_renderwindow_c::sync_fullscreen() {
  engine_services_c& s = engine_services();
  const bool previous = windowed;
  const plat::WindowHandle main = shell_window().hwnd;
  const bool captioned = (plat::windowStyle(main) & plat::WS_CAPTION) == plat::WS_CAPTION;
  windowed = captioned;
  if (!windowed) {
    plat::Rect wr, cr;
    plat::getWindowRect(s.device_window(), wr);
    plat::getClientRect(s.device_window(), cr);
    if (wr.width() != cr.width() || wr.height() != cr.height()) {
      windowed = true;
    } else {
      // Size and depth are tested, on the device whose mode set_display_mode sets (the
      // monitor the window is on); the refresh rate is left to set_display_mode's choice.
      plat::DisplayMode test{static_cast<std::uint32_t>(cr.width()),
                             static_cast<std::uint32_t>(cr.height()), 32, 0};
      windowed = plat::changeDisplayMode(s.settings().monitorDevice, &test, plat::DisplayChangeFlags::Test) !=
                 plat::DisplayChange::Successful;
      if (!windowed) {
        set_display_mode(cr.width(), cr.height(), s.settings().monitorDevice);
        return;
      }
    }
  }
  // The fallback below is for a caption-less window the display mode could not be set
  // for. A window that has its caption again (on its way back from full screen, the
  // place of the settings being given to it) is left where its owner puts it, and the
  // full-screen size chosen stays.
  basemodule_c* ui = UiGameModule();
  if (captioned || previous || !ui || !ui->started()) return;
  plat::Rect wr;
  plat::getWindowRect(s.device_window(), wr);
  plat::Rect full{0, 0, plat::screenWidth(), plat::screenHeight()};
  if (auto m = plat::monitorFromRect(wr, plat::MonitorFallback::Nearest)) full = m->rect;
  plat::moveWindow(s.device_window(), full);
  s.store_fullscreen_size(static_cast<short>(full.width()), static_cast<short>(full.height()));
}

void module_renderwindow_c::set_display_mode(int width, int height, std::u16string_view device) {
  std::optional<plat::DisplayMode> chosen;
  std::uint32_t best = 0;
  for (std::uint32_t i = 0;; ++i) {
    const auto mode = plat::displayModeAt(device, i);
    if (!mode) break;
    if (static_cast<int>(mode->width) != width || static_cast<int>(mode->height) != height ||
        mode->bitsPerPixel != 32)
      continue;
    const std::uint32_t f = mode->frequency;
    const bool better = (f <= 60 && f >= best) || (f > 60 && (best == 0 || f < best));
    if (better && plat::changeDisplayMode(device, &*mode, plat::DisplayChangeFlags::Test) ==
                      plat::DisplayChange::Successful) {
      chosen = *mode;
      best = f;
    }
  }
  if (!chosen) chosen = plat::currentDisplayMode(device);
  if (!chosen) return;
  present_params_s& pp = engine_services().present_params();
  pp.width = static_cast<int>(chosen->width);
  pp.height = static_cast<int>(chosen->height);
  plat::changeDisplayMode(device, &*chosen, plat::DisplayChangeFlags::Fullscreen);
}

void module_renderwindow_c::update_topmost() {
  const plat::WindowHandle main = shell_window().hwnd;
  const std::uint32_t ex = plat::windowExStyle(main);
  plat::setWindowExStyle(main, windowed ? ex & ~plat::WS_EX_TOPMOST : ex | plat::WS_EX_TOPMOST);
  plat::setWindowPos(main, windowed ? plat::hwndNoTopmost() : plat::hwndTopmost(), 0, 0, 0, 0,
                     plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOREDRAW | plat::SWP_NOACTIVATE |
                         plat::SWP_FRAMECHANGED | plat::SWP_NOOWNERZORDER);
}

void module_renderwindow_c::placement_changed(bool apply) {
  engine_services_c& s = engine_services();
  if (apply) {
    const plat::WindowHandle main = shell_window().hwnd;
    if (main == s.device_window()) {
      const plat::Rect c = clientSize(main);
      s.present_params().width = c.width();
      s.present_params().height = c.height();
    }
    sync_fullscreen();
    s.present_params().windowed = windowed;
    s.present_params().multisampleType = static_cast<std::uint32_t>(s.settings().multisampleType);
    s.present_params().multisampleQuality = static_cast<std::uint32_t>(s.settings().multisampleQuality);
    s.device_reset();
    update_topmost();
    ui_scale_request = true;
  }
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    gmessage_param_s none{};
    bus->send(gmsg_render_resized, none);
  }
}
