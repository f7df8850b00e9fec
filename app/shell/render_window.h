// The render-window module: places and shows the main window, creates the render
// device the first time and resets it afterwards, switches the display mode for a
// caption-less (full-screen) window, keeps the window topmost in full screen, and loads
// once the resources the frame draws with.
#pragma once
#include <cstdint>
#include <string_view>

#include "app/modules/module.h"

class module_renderwindow_c final : public basemodule_c {
 public:
  static constexpr int module_id = 0;

  module_renderwindow_c() : basemodule_c(module_id) {}
  ~module_renderwindow_c() override { module_stop(this); }
  static module_renderwindow_c* instance();

  void module_started(basemodule_c* m) override;

  void apply_window();
  void placement_changed(bool apply);
  void sync_fullscreen();
  void set_display_mode(int width, int height, std::u16string_view device);
  void update_topmost();

  bool ui_scale_request = false;
  bool windowed = true;
};
