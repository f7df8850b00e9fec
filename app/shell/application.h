// The application object: created by the launcher guard with the command line, it runs
// the engine start-up, loads the parameter files and the localization, and hooks the
// system-event lists and the bus. Its receivers give the program its life cycle and its
// frame. Also the game clock.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/events/system_events.h"
#include "app/state/app_state.h"
#include "app/modules/messenger.h"
#include "audio/ambient.h"
#include "core/strings/pooled_string.h"
#include "core/timer/ticker.h"
#include "core/timer/timer_manager.h"


class application_c {
 public:
  explicit application_c(std::u16string_view commandLine);
  virtual ~application_c();
  application_c(const application_c&) = delete;
  application_c& operator=(const application_c&) = delete;

  static application_c* instance();

  std::uint32_t window_message(const sevt_message_s& msg);
  void frame();

  int modal_depth = 0;
  float red_glow_phase = 0;
  float red_glow_strength = 0;
  std::vector<servlib::wstring_c>& args() { return args_; }
  servlib::Ticker& ticker() { return ticker_; }
  servlib::timer_manager_c& timers() { return timers_; }

  // One step of the red glow (pulsing or not) with period P ms and frame time dt.
  void step_red_glow(bool pulsing, int periodMs, float dt);

 private:
  template <int List, std::uint32_t (application_c::*Fn)(const void*)>
  class receiver_c final : public system_event_receiver_c {
   public:
    explicit receiver_c(application_c* a) : system_event_receiver_c(List), app_(a) {}
    std::uint32_t handle(const void* record) override { return (app_->*Fn)(record); }
    void removed() override;

   private:
    application_c* app_;
  };
  class bus_receiver_c final : public gmessage_receiver_c {
   public:
    explicit bus_receiver_c(int id) : gmessage_receiver_c(id) {}
    std::uint32_t handle(gmessage_param_s&) override { return 0; }
  };

  std::uint32_t on_paint(const void*) { return 0; }
  std::uint32_t on_resized(const void*);
  std::uint32_t on_moved(const void*) { return 0; }
  std::uint32_t on_before_init(const void*);
  std::uint32_t on_init(const void*);
  std::uint32_t on_shutdown(const void*);
  std::uint32_t on_exit(const void*) { return sevt_remove; }
  std::uint32_t on_any_message(const void* r) {
    return window_message(*static_cast<const sevt_message_s*>(r));
  }
  std::uint32_t on_frame(const void*) {
    frame();
    return 0;
  }

 public:
  using paintclazz43 = receiver_c<sevt_paint, &application_c::on_paint>;
  using resizedclazz44 = receiver_c<sevt_resized, &application_c::on_resized>;
  using movedclazz45 = receiver_c<sevt_moved, &application_c::on_moved>;
  using before_initclazz46 = receiver_c<sevt_before_init, &application_c::on_before_init>;
  using initclazz47 = receiver_c<sevt_init, &application_c::on_init>;
  using shutdownclazz48 = receiver_c<sevt_shutdown, &application_c::on_shutdown>;
  using exitclazz = receiver_c<sevt_exit, &application_c::on_exit>;
  using anymessageclazz51 = receiver_c<sevt_any_message, &application_c::on_any_message>;
  using doframeclazz52 = receiver_c<sevt_frame, &application_c::on_frame>;
  using doframeclazz53 = receiver_c<sevt_frame_inactive, &application_c::on_frame>;

 private:
  paintclazz43 paint_{this};
  resizedclazz44 resized_{this};
  movedclazz45 moved_{this};
  before_initclazz46 before_init_{this};
  initclazz47 init_{this};
  shutdownclazz48 shutdown_{this};
  exitclazz exit_{this};
  anymessageclazz51 any_message_{this};
  doframeclazz52 frame_{this};
  doframeclazz53 frame_inactive_{this};
  bus_receiver_c kbd_{gmsg_input};
  bus_receiver_c dea_{gmsg_loc_11};
  servlib::Ticker ticker_;
  std::vector<servlib::wstring_c> args_;
  servlib::timer_manager_c timers_{32, 32};
  // The state the ambient player's picks and pauses draw from, seeded at construction.
  std::uint32_t ambient_random_ = 0;
  std::unique_ptr<ambient_sound_player_c> ambient_player_;
};

// The version text the crash log prints: "r9171 v110 FINAL\n".
const char* VersionText();

// The game clock, the flags word and the glow strength are the process-wide state of
// app/state (app_state()), which this object writes.
