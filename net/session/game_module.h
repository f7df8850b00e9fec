// The game module: the module that owns the game session. Its start creates the Client
// and the location music and starts the modules the game runs on; its stop undoes that.
// It also keeps the main window's placement in the settings, answers the render window's
// question for the window parameters, switches between windowed and full screen on the
// full-screen key and hands the loading progress to the session.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/events/system_events.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "audio/music.h"

class Client;

// A location's music list as the game music reads it: the next name, cycling.
class MusicTrackList {
 public:
  virtual ~MusicTrackList() = default;
  virtual std::string nextMusic() = 0;
};

// The modules above the session that the game module starts and drives. The default
// does nothing; the start-up code installs the real one.
class ShellModulesPort {
 public:
  virtual ~ShellModulesPort() = default;
  virtual void startLocationManager() {}
  virtual void startRenderWindow() {}
  // The render window places the main window again and resets the device.
  virtual void applyWindow() {}
};
ShellModulesPort& shellModules();
ShellModulesPort* setShellModules(ShellModulesPort* port);

// Starts a program from a command line, without waiting for it; false when it could
// not be started.
bool launchProcess(std::u16string_view commandLine);

class module_ui_game_c final : public basemodule_c {
 public:
  static constexpr int module_id = 1;
  // Module flag: the window's placement is written to the settings as it changes.
  static constexpr std::uint32_t flag_tracking = 2;
  static constexpr std::int32_t kFullscreenLockMs = 1000;
  static constexpr std::uint32_t kProgressPeriodMs = 100;
  static constexpr std::int32_t kMinimizedLeft = -10000;

  // The location music: the tracks of the location it is attached to, in turn.
  class game_music_c final : public MusicPlayer {
   public:
    void trackName(char* name) override;
    // Leaves the previous location, plays for this one from its next track on.
    void attachMusicToLocation(MusicTrackList* location);
    // The location goes: nothing is read from it any more.
    void detachLocation(MusicTrackList* location);
    MusicTrackList* location() const { return location_; }

   private:
    MusicTrackList* location_ = nullptr;
  };

  module_ui_game_c();
  ~module_ui_game_c() override;
  static module_ui_game_c* instance();

  bool start() override { return init(); }
  void stop() override { shutdown(); }
  bool init();
  void shutdown();

  std::uint32_t on_placement();
  std::uint32_t on_window_params(gmessage_param_s& param);
  std::uint32_t on_input(gmessage_param_s& param);
  std::uint32_t on_progress(gmessage_param_s& param);
  // Re-applies the display mode: placement tracking stops while the window changes, then
  // the render window places the main window again and resets the device.
  void resetDisplay();

  std::unique_ptr<game_music_c> music;
  Client* client = nullptr;
  std::int32_t fullscreenToggleTime = -1;
  std::uint32_t lastProgressTime = 0;
  bool progressShown = false;

 private:
  template <int List>
  class placement_receiver_c final : public system_event_receiver_c {
   public:
    explicit placement_receiver_c(module_ui_game_c* owner) : system_event_receiver_c(List), owner_(owner) {}
    std::uint32_t handle(const void*) override { return owner_->on_placement(); }
    void removed() override {}

   private:
    module_ui_game_c* owner_;
  };
  template <int Id, std::uint32_t (module_ui_game_c::*Handler)(gmessage_param_s&)>
  class bus_receiver_c final : public gmessage_receiver_c {
   public:
    explicit bus_receiver_c(module_ui_game_c* owner) : gmessage_receiver_c(Id), owner_(owner) {}
    std::uint32_t handle(gmessage_param_s& param) override { return (owner_->*Handler)(param); }
    // The module lives in the singleton table and never asks to be removed.
    void removed() override {}

   private:
    module_ui_game_c* owner_;
  };

 public:
  using resizedclazz12 = placement_receiver_c<sevt_resized>;
  using movedclazz13 = placement_receiver_c<sevt_moved>;
  using window_params_setclazz15 = bus_receiver_c<gmsg_place_window, &module_ui_game_c::on_window_params>;
  using inputclazz16 = bus_receiver_c<gmsg_input, &module_ui_game_c::on_input>;
  using updatepbclazz17 = bus_receiver_c<gmsg_loading_progress, &module_ui_game_c::on_progress>;

 private:
  void releaseClient();

  resizedclazz12 resized_{this};
  movedclazz13 moved_{this};
  window_params_setclazz15 window_params_{this};
  inputclazz16 input_{this};
  updatepbclazz17 progress_{this};
};
