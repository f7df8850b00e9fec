/*
 * Ties the client's system events to the engine: construction starts the engine and loads its
 * data, on_init starts the UI module, on_shutdown stops the modules and the destructor shuts the
 * engine down. window_message offers a message to the UI, then to input translation, and handles
 * the rest itself; during modal window loops it dispatches frame events from a ticker. frame
 * advances input, messages, clock and world before it draws. The app_state() flags tell the
 * handlers whether start-up or a window drag is in progress.
 */
#include "app/shell/application.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/camera/camera.h"
#include "app/events/input_routing.h"
#include "app/input/input_module.h"
#include "app/localization/localization.h"
#include "app/modules/global.h"
#include "app/modules/module.h"
#include "app/shell/engine_services.h"
#include "app/shell/render_window.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "core/diag/crash_log.h"
#include "core/memory/pools.h"
#include "core/util/messages.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

application_c* g_app = nullptr;
char g_version[512] = {};

constexpr float kFullTurn = 6.28318530717958647692f;

}  // namespace

const char* VersionText() { return g_version; }


template <int List, std::uint32_t (application_c::*Fn)(const void*)>
void application_c::receiver_c<List, Fn>::removed() {
  // Only the exit receiver asks to be removed: that ends the application object.
  if (List == sevt_exit) delete app_;
}

application_c* application_c::instance() { return g_app; }

application_c::application_c(std::u16string_view commandLine) {
  ResetAppState();
  ticker_.set_interval_ms(50);
  args_.reserve(8);
  // Gives "r9171 v110 FINAL"; done before EngineStartup, so VersionText() has its text even when
  // that fails.
  std::snprintf(g_version, sizeof g_version, "r%d v%d FINAL\n", 9171, 110);
  servlib::set_crash_version_text(g_version);
  engine_services_c& s = engine_services();
  // Without the archive set nothing can be read: the client closes, this object goes
  // with the exit list.
  if (!EngineStartup()) return;
  s.load_build_prm();
  set_localization_lookup(&LookupLocalization);
  LoadLocalization();
  if (global_c* g = global_c::instance()) {
    NormalizeFolderPath(g->second_root().view());
  } else {
    NormalizeFolderPath(u"");
  }
  // Published only after a successful engine start, so instance() stays null when the constructor
  // returned early.
  g_app = this;
  const servlib::wstring_c line(commandLine.data(), static_cast<int>(commandLine.size()));
  auto pieces = servlib::wstring_c::split_args(line);
  for (std::uint32_t i = 0; i < pieces.count(); ++i) args_.push_back(pieces[i]);
  s.load_models();
  s.install_ground_height_query();
  s.load_prm();
  ambient_random_ = plat::tickCount();
  // The player gets the address of ambient_random_; the destructor drops the player while that
  // member still exists.
  ambient_player_ = std::make_unique<ambient_sound_player_c>(&ambient_random_);
}

application_c::~application_c() {
  if (g_app == this) g_app = nullptr;
  ambient_player_.reset();
  engine_services_c& s = engine_services();
  s.effects_cleanup();
  s.release_glow_textures();
  EngineShutdown();
  s.release_anim_blocks();
  servlib::ticker_stop(ticker_);
}

std::uint32_t application_c::on_resized(const void*) {
  // Resizes during on_init are ignored. The argument is false while a drag is in progress;
  // WM_EXITSIZEMOVE follows up with true.
  if (!(app_state().flags & kAppInitialising)) {
    if (auto* rw = module_renderwindow_c::instance()) rw->placement_changed(!(app_state().flags & kAppModalLoop));
  }
  return 0;
}

std::uint32_t application_c::on_before_init(const void*) {
  plat::setClassIcon(kMainWindowClass, kIconResource);
  servlib::owner_window = shell_window().hwnd;  // owner of the library's boxes
  shell_window().background_frames = true;
  return 0;
}

std::uint32_t application_c::on_init(const void*) {
  // The flag has to cover module_start, or a resize during the start would reach the render window
  // through on_resized.
  app_state().flags |= kAppInitialising;
  for (auto it = args_.begin(); it != args_.end(); ++it) {
    if (it->view() == u"/game") {
      args_.erase(it);
      break;
    }
  }
  basemodule_c::module_start(UiGameModule());
  app_state().flags &= ~kAppInitialising;
  if (gmessenger_c* bus = gmessenger_c::instance()) {
    gmessage_param_s none{};
    bus->send(gmsg_init_done, none);
  }
  engine_services().prepare_effects();
  return 0;
}

std::uint32_t application_c::on_shutdown(const void*) {
  // module_stop does nothing once app_shutting_down() is set, so this has to run before that.
  basemodule_c::module_stop(LocationModule());
  engine_services().clear_helper_texts();
  if (basemodule_c* ui = UiGameModule(); ui && ui->started()) basemodule_c::module_stop(ui);
  engine_services().destroy_pooled_effects();
  return 0;
}

std::uint32_t application_c::window_message(const sevt_message_s& msg) {
  engine_services_c& s = engine_services();
  shell_window_s& w = shell_window();
  // The answer travels through msg.reply, while the return value is 0 either way. Returning
  // without this call leaves the reply untouched.
  auto handled = [&](std::intptr_t result) {
    if (msg.reply) {
      msg.reply->handled = true;
      msg.reply->result = result;
    }
    return 0u;
  };
  // WM_KEYUP skips the UI, so a key release reaches input translation even if the UI took the
  // press.
  if (w.hwnd && s.device_window() == w.hwnd && msg.message != plat::WM_KEYUP) {
    if (s.ui_process_message(w.hwnd, msg.message, msg.wparam, static_cast<std::int32_t>(msg.lparam)))
      return handled(0);
  }
  if (TranslateInputMessage(w.hwnd, msg.message, msg.wparam,
                            static_cast<std::intptr_t>(static_cast<std::int32_t>(msg.lparam))))
    return handled(0);
  switch (msg.message) {
    case plat::WM_SYSKEYDOWN:
    case plat::WM_SYSKEYUP: {
      basemodule_c* ui = UiGameModule();
      if (ui && ui->started()) return handled(0);
      return 0;
    }
    case plat::WM_ENTERSIZEMOVE:
      app_state().flags |= kAppModalLoop;
      [[fallthrough]];
    case plat::WM_ENTERMENULOOP:
    case kEnterMenuLoopMessage:
      // Windows runs its own message loop while a window is dragged or a menu is open, so frames
      // come from the ticker meanwhile. Only the outermost entry starts it: a menu inside a drag
      // counts 1, 2, 1, 0, and the ticker stops at 0.
      if (modal_depth == 0) servlib::ticker_start(ticker_, w.hwnd);
      ++modal_depth;
      return 0;
    case plat::WM_EXITSIZEMOVE:
      app_state().flags &= ~kAppModalLoop;
      if (auto* rw = module_renderwindow_c::instance()) rw->placement_changed(true);
      [[fallthrough]];
    case plat::WM_EXITMENULOOP:
    case kExitMenuLoopMessage:
      // An exit without an entry would leave -1; the reset to 0 lets the next entry start the
      // ticker again.
      if (--modal_depth <= 0) {
        modal_depth = 0;
        servlib::ticker_stop(ticker_);
      }
      return 0;
    case kSocketMessage: {
      if (!s.has_connection()) return handled(0);
      // Winsock packs the event into the low word and the error into the high one: 0x27460020 is
      // event 0x20 with error 0x2746 = 10054.
      const std::uint32_t error = msg.lparam >> 16;
      if (error == 0) return handled(s.socket_event(msg.wparam, msg.lparam));
      s.set_socket_error(static_cast<int>(error));
      return handled(0);
    }
    case kTickerMessage:
      if (msg.wparam == servlib::kTickerWParam) {
        // A ticker message that arrives during a frame must not start a second one inside it.
        if (!w.in_frame) {
          w.in_frame = true;
          static const unsigned char zero[16] = {};
          DispatchSystemEvent(w.active ? sevt_frame : sevt_frame_inactive, zero);
          w.in_frame = false;
        }
        if (modal_depth > 0) servlib::ticker_ack(ticker_);
      }
      return handled(0);
    default:
      return 0;
  }
}

void application_c::step_red_glow(bool pulsing, int periodMs, float dt) {
  float p = static_cast<float>(periodMs);
  // Without a pulse the glow takes the nearer way to dark: back to 0 from the first half turn, on
  // to the full turn from the second.
  if (!pulsing && red_glow_phase <= 3.14159265f) p = -p;
  // 6283.1855 is 1000 times a full turn, so one cycle lasts periodMs, which must not be 0. With
  // 1000 ms, a dt of 0.25 adds 1.57 and takes the strength from 0 to 0.5.
  red_glow_phase += dt * 6283.1855f / p;
  if (pulsing) {
    red_glow_phase -= std::floor(red_glow_phase / kFullTurn) * kFullTurn;
  } else {
    red_glow_phase = std::fmin(std::fmax(red_glow_phase, 0.0f), kFullTurn);
  }
  red_glow_strength = (1.0f - std::cos(red_glow_phase)) * 0.5f;
  // Cuts off the faint end of the fade, so frame() skips the glow pass.
  if (red_glow_strength < 0.01f) red_glow_strength = 0;
}

void application_c::frame() {
  engine_services_c& s = engine_services();
  shell_window_s& w = shell_window();
  const float dt = s.frame_dt();

  s.process_loaded();
  if (module_input_c* input = module_input_c::instance()) {
    // This also skips the bus timers, the game clock, the drawing and timers_.
    if (input->drain_events()) return;  // a bus receiver asked to skip this frame
  }
  if (gmessenger_c* bus = gmessenger_c::instance()) bus->pump(dt);
  s.fire_queued_events();
  UpdateGameClock(dt);
  if (s.has_session()) s.session_quant();
  if (s.has_music()) s.music_update();
  s.ui_quant();
  if (s.location_loaded()) {
    s.location_update();
  } else {
    s.effects_update(dt);
  }
  module_camera_processor_c* camera = module_camera_processor_c::instance();
  if (camera) camera->update();

  bool draw = w.active || !plat::isIconic(w.hwnd);
  if (s.device_lost()) {
    plat::sleepMs(50);
    s.device_reset();
    draw = false;
  }
  if (s.has_session() && s.world_hidden()) draw = false;
  // Nothing can be drawn without a device.
  if (!s.device_exists()) draw = false;

  w.in_frame = true;
  if (draw) {
    shell_settings_s& cfg = s.settings();
    // Applied before the scene opens; a request made while nothing is drawn waits for the next
    // drawn frame.
    if (auto* rw = module_renderwindow_c::instance(); rw && rw->ui_scale_request) {
      s.apply_ui_scale();
      s.set_texture_filter_default(cfg.textureFilter);
      rw->ui_scale_request = false;
    }
    s.begin_scene();
    const bool cameraStarted = camera && camera->started();
    if (cameraStarted && s.location_loaded()) {
      s.location_render();
    } else {
      s.clear();
    }
    s.render_glow();
    const bool uiVisible = (app_state().flags & kAppInterfaceVisible) != 0;
    if (cameraStarted) {
      if (uiVisible || !cfg.hideSilhouettesWithUI) s.render_screen_pass();
      s.update_floating_texts(uiVisible || !cfg.hideNamesWithUI, uiVisible || !cfg.hideNumbersWithUI);
    }
    s.reset_states_and_push_defaults();
    if (cfg.shadows) s.draw_glow(false, 1.0f);
    const bool mapShown = s.map_shown();

    bool pulsing = false;
    player_glow_s player;
    if (s.has_session() && s.player_glow(player)) {
      // A living player counts as at least 1, so only a dead one is kept out by the zero test. 20
      // of 100 gives 0.2, which pulses if the configured ratio is higher and lowHealthMark is set.
      const int health = player.alive ? std::max(player.health, 1) : 0;
      if (health != 0 && player.maxHealth != 0 &&
          static_cast<float>(health) / static_cast<float>(player.maxHealth) < cfg.redGlowLowHpRatio &&
          player.lowHealthMark)
        pulsing = true;
      if (mapShown && GameClock() - player.hitTime < cfg.redGlowPeriod) pulsing = true;
    }
    step_red_glow(pulsing, cfg.redGlowPeriod, dt);
    // The glow goes under the interface normally, but over it while the map is shown.
    if (red_glow_strength > 0 && !mapShown) s.draw_glow(true, -red_glow_strength);
    if (uiVisible) s.ui_render_frame();
    if (red_glow_strength > 0 && mapShown) s.draw_glow(true, -red_glow_strength);
    s.pop_state_defaults();
    s.end_scene();
    s.device_present();
  } else {
    s.device_update_frame_time();
    // Keeps a client that draws nothing, such as a minimised one in the background, from running
    // through its frames without pause.
    plat::sleepMs(10);
  }
  // Runs after undrawn frames as well, so these timers do not depend on the device.
  timers_.update(dt);
  w.in_frame = false;
}
