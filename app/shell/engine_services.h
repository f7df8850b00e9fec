// What the application shell asks of the other subsystems: the render device and its
// passes, the interface root, the network session, the world, the models and effects,
// the sound device and the archive loader, and the settings it reads.
//
// engine_services() is one object of the composition root: each member calls its own
// subsystem directly; for the subsystems that are not part of this build yet it does
// nothing (no session, no location, no player) and says so once in startup_notes().
// set_engine_services exists for tests only, which install recording fakes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

// Present parameters the render window writes (they stand for the render device's).
struct present_params_s {
  int width = 0;
  int height = 0;
  std::uint32_t multisampleType = 0;
  std::uint32_t multisampleQuality = 0;
  std::uint32_t interval = 0;  // 1 = once per refresh, 0x80000000 = immediate
  std::uint32_t backBufferCount = 1;
  bool windowed = true;
  plat::WindowHandle window = nullptr;
};
constexpr std::uint32_t kPresentIntervalOne = 1;
constexpr std::uint32_t kPresentIntervalImmediate = 0x80000000u;

// The settings the shell reads (the settings record and the game parameters).
struct shell_settings_s {
  bool fullscreen = false;
  bool vSync = false;
  bool trippleBuffer = false;
  int multisampleType = 0;
  int multisampleQuality = 0;
  int adapterIndex = 0;
  char16_t monitorDevice[64] = {};  // display device name, empty for the primary
  short fullscreenSize[2] = {0, 0};
  bool shadows = true;
  int textureFilter = 4;
  bool hideSilhouettesWithUI = false;
  bool hideNamesWithUI = false;
  bool hideNumbersWithUI = false;
  int redGlowPeriod = 1000;        // ms
  float redGlowLowHpRatio = 0.3f;  // of maximum health
};

// The player's entity as the red glow reads it.
struct player_glow_s {
  bool alive = false;
  int health = 0;
  int maxHealth = 0;
  bool lowHealthMark = false;  // state bit 0x40
  std::int64_t hitTime = 0;    // game clock of the last damage
};

class engine_services_c {
 public:
  virtual ~engine_services_c() = default;

  // ---- Engine start-up and shut-down ----
  virtual void create_files_cache() {}
  virtual bool init_archive_fs() { return true; }  // false ends the process
  virtual void init_freetype() {}
  virtual void sound_init() {}
  // The client has a real window after all (the display opens after the engine's
  // start-up): its sound goes to the desktop's audio output from now on.
  virtual void sound_on_desktop() {}
  virtual void load_fonts() {}
  virtual void set_default_font(const char*) {}
  virtual void load_rrects() {}
  virtual void load_templates() {}
  virtual void init_ui_scripts() {}
  virtual void close_ui_scripts() {}
  virtual void sound_shutdown() {}
  virtual void release_freetype() {}
  virtual void release_device() {}
  virtual void stop_loader() {}
  virtual void archive_close() {}
  virtual void release_files_cache() {}
  // The whole file, read synchronously. The default object loads it through the loader
  // (the archive set, else the loose data folder); this base reads the loose data folder.
  virtual bool load_file_sync(const char* name, std::vector<std::uint8_t>& out);

  // ---- Parameter files, models, effects ----
  virtual void load_build_prm() {}
  virtual void load_prm() {}
  virtual void load_models() {}
  virtual void install_ground_height_query() {}
  virtual void prepare_effects() {}
  virtual void destroy_pooled_effects() {}
  virtual void clear_helper_texts() {}
  virtual void effects_cleanup() {}
  virtual void apply_ui_scale() {}
  virtual void apply_gamma() {}
  // The settings as the shell reads them; the default object takes them from the
  // settings record and the game parameters.
  virtual shell_settings_s& settings() { return settings_; }
  virtual void store_fullscreen_size(short width, short height) {
    settings_.fullscreenSize[0] = width;
    settings_.fullscreenSize[1] = height;
  }

  // ---- The frame ----
  virtual void process_loaded() {}
  virtual void fire_queued_events() {}
  virtual bool has_session() { return false; }
  virtual void session_quant() {}
  virtual bool has_music() { return false; }
  virtual void music_update() {}
  virtual void ui_quant() {}
  virtual bool location_loaded() { return false; }
  virtual void location_update() {}
  virtual void location_render() {}
  virtual void effects_update(float /*dt*/) {}
  virtual bool world_hidden() { return false; }
  // The frame's two post passes: the screen colour matrix, and the outlines.
  virtual void render_glow() {}
  virtual void render_screen_pass() {}
  virtual void update_floating_texts(bool /*names*/, bool /*numbers*/) {}
  virtual void reset_states_and_push_defaults() {}
  virtual void pop_state_defaults() {}
  virtual void set_texture_filter_default(int /*preset*/) {}
  virtual bool map_shown() { return false; }
  // Draws a glow texture over the back buffer; fade 1 plain, negative: alpha factor.
  virtual void draw_glow(bool /*red*/, float /*fade*/) {}
  virtual void ui_render_frame() {}
  virtual bool player_glow(player_glow_s&) { return false; }

  // ---- Window messages ----
  virtual bool ui_process_message(plat::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
    return false;
  }
  virtual bool has_connection() { return false; }
  virtual std::intptr_t socket_event(std::uintptr_t /*socket*/, std::intptr_t /*lparam*/) { return 0; }
  virtual void set_socket_error(int /*error*/) {}

  // ---- Render device ----
  virtual bool device_exists() { return false; }
  virtual bool device_create(plat::WindowHandle, bool /*windowed*/, int /*adapter*/,
                             std::uint32_t /*msType*/, std::uint32_t /*msQuality*/, int /*presentMode*/) {
    return false;
  }
  virtual bool device_reset() { return false; }
  virtual bool device_lost() { return false; }
  virtual void device_present() {}
  virtual void device_update_frame_time() {}
  virtual float frame_dt() { return 0.01f; }
  virtual void begin_scene() {}
  virtual void clear() {}
  virtual void end_scene() {}
  virtual present_params_s& present_params() { return params_; }
  virtual plat::WindowHandle device_window() { return device_window_; }
  virtual void set_device_window(plat::WindowHandle w) { device_window_ = w; }
  virtual void load_glow_textures() {}
  virtual void keep_anim_blocks() {}
  virtual void release_glow_textures() {}
  virtual void release_anim_blocks() {}
  virtual void empty_archive_buffer() {}

  // What this object could not do, one line per missing subsystem (the default object
  // fills it; the client prints it once at start).
  virtual std::vector<std::string> startup_notes() { return {}; }

 protected:
  shell_settings_s settings_;
  present_params_s params_;
  plat::WindowHandle device_window_ = nullptr;
};

// The object in use: the program's own, or a test's fake while one is installed (not owned).
engine_services_c& engine_services();
engine_services_c* set_engine_services(engine_services_c* services);
