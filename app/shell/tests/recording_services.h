// Engine services that record every call the shell makes, with switches for the
// answers the frame depends on.
#pragma once
#include <string>
#include <vector>

#include "app/shell/engine_services.h"

// Stands in for the engine with no real work behind it: action calls append a line to one shared
// log, in call order, and state queries answer from public fields without logging. A test sets the
// fields, runs the shell, then compares the log. No call changes the fields, so creating or
// resetting the device leaves `device` and `lost` as the test set them.
class recording_services_c : public engine_services_c {
 public:
  std::vector<std::string> log;
  bool device = true;
  bool lost = false;
  bool session = false;
  bool music = false;
  bool location = false;
  bool hidden = false;
  bool map = false;
  bool connection = false;
  player_glow_s player;
  float dt = 0.02f;
  bool createFails = false;

  // An engine call like the others, so it adds an entry; forget() is what empties the log between
  // phases of a test.
  void clear() override { log.push_back("clear"); }
  void forget() { log.clear(); }

// The # operator turns the method's name into the logged string, so an entry matches the name
// exactly. It fits only void methods without parameters.
#define REC(name) \
  void name() override { log.push_back(#name); }
  REC(create_files_cache)
  REC(init_freetype)
  REC(sound_init)
  REC(load_fonts)
  REC(load_rrects)
  REC(load_templates)
  REC(init_ui_scripts)
  REC(close_ui_scripts)
  REC(sound_shutdown)
  REC(release_freetype)
  REC(release_device)
  REC(stop_loader)
  REC(archive_close)
  REC(release_files_cache)
  REC(load_build_prm)
  REC(load_prm)
  REC(load_models)
  REC(install_ground_height_query)
  REC(prepare_effects)
  REC(destroy_pooled_effects)
  REC(clear_helper_texts)
  REC(effects_cleanup)
  REC(apply_ui_scale)
  REC(apply_gamma)
  REC(process_loaded)
  REC(fire_queued_events)
  REC(session_quant)
  REC(music_update)
  REC(ui_quant)
  REC(location_update)
  REC(location_render)
  REC(render_glow)
  REC(render_screen_pass)
  REC(reset_states_and_push_defaults)
  REC(pop_state_defaults)
  REC(ui_render_frame)
  REC(device_present)
  REC(device_update_frame_time)
  REC(begin_scene)
  REC(end_scene)
  REC(load_glow_textures)
  REC(keep_anim_blocks)
  REC(release_glow_textures)
  REC(release_anim_blocks)
  REC(empty_archive_buffer)
#undef REC

  bool init_archive_fs() override {
    // Logged before the result is chosen, so a failed attempt still appears.
    log.push_back("init_archive_fs");
    return !archiveFails;
  }
  bool archiveFails = false;
  void set_default_font(const char* name) override { log.push_back(std::string("set_default_font ") + name); }
  bool has_session() override { return session; }
  bool has_music() override { return music; }
  bool location_loaded() override { return location; }
  // The time step is left out of the entry.
  void effects_update(float) override { log.push_back("effects_update"); }
  bool world_hidden() override { return hidden; }
  void update_floating_texts(bool names, bool numbers) override {
    // Names on and numbers off gives "update_floating_texts 10".
    log.push_back(std::string("update_floating_texts ") + (names ? "1" : "0") + (numbers ? "1" : "0"));
  }
  void set_texture_filter_default(int) override { log.push_back("set_texture_filter_default"); }
  bool map_shown() override { return map; }
  void draw_glow(bool red, float fade) override {
    // std::to_string writes six decimals, so a red glow at 0.5 is logged as "red_glow 0.500000".
    log.push_back(std::string(red ? "red_glow " : "black_glow ") + std::to_string(fade));
  }
  bool player_glow(player_glow_s& out) override {
    out = player;
    return true;
  }
  bool has_connection() override { return connection; }
  bool device_exists() override { return device; }
  bool device_create(plat::WindowHandle, bool windowed, int, std::uint32_t, std::uint32_t,
                     int mode) override {
    // Only windowed and the last argument are kept: windowed with mode 2 gives "device_create
    // windowed 2".
    log.push_back(std::string("device_create ") + (windowed ? "windowed " : "fullscreen ") +
                  std::to_string(mode));
    return !createFails;
  }
  bool device_reset() override {
    log.push_back("device_reset");
    return true;
  }
  bool device_lost() override { return lost; }
  float frame_dt() override { return dt; }
};
