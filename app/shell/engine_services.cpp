#include "app/shell/engine_services.h"

#include "app/config/build_prm.h"
#include "app/config/config.h"
#include "app/config/prm.h"

namespace {

class default_services_c final : public engine_services_c {
 public:
  void load_build_prm() override { buildPrm().load(); }
  void load_prm() override { prm().load(); }
  void apply_ui_scale() override {
    if (Config* c = Config::globalPtr()) c->apply_ui_scale();
  }
  void apply_gamma() override {
    if (Config* c = Config::globalPtr()) c->apply_gamma();
  }
  shell_settings_s& settings() override {
    if (const Config* c = Config::globalPtr()) {
      settings_.fullscreen = c->fullscreen;
      settings_.vSync = c->vSync;
      settings_.trippleBuffer = c->trippleBuffer;
      settings_.multisampleType = c->multisampleType;
      settings_.multisampleQuality = c->multisampleQuality;
      settings_.adapterIndex = c->adapterIndex;
      settings_.monitorDevice.assign(c->monitorDevice.c_str(), static_cast<size_t>(c->monitorDevice.length()));
      settings_.fullscreenSize[0] = c->fullscreenSize.x;
      settings_.fullscreenSize[1] = c->fullscreenSize.y;
      settings_.shadows = c->shadows;
      settings_.textureFilter = c->textureFilter;
      settings_.hideSilhouettesWithUI = c->hideSilhouettesWithUI;
      settings_.hideNamesWithUI = c->hideNamesWithUI;
      settings_.hideNumbersWithUI = c->hideNumbersWithUI;
    }
    settings_.redGlowPeriod = prm().redGlowPeriod;
    settings_.redGlowLowHpRatio = prm().redGlowLowHpRatio;
    return settings_;
  }
  void store_fullscreen_size(short width, short height) override {
    engine_services_c::store_fullscreen_size(width, height);
    if (Config* c = Config::globalPtr()) c->fullscreenSize = {width, height};
  }
  std::vector<std::string> startup_notes() override {
    return {
        "render device: not available, nothing is drawn",
        "archive loader and files cache: not available, files are read from the disk",
        "fonts, skins, templates and interface scripts: not loaded",
        "sound device: not started",
        "network session, world, models and effects: not available",
    };
  }
};

default_services_c g_default;
engine_services_c* g_services = &g_default;

}  // namespace

engine_services_c& engine_services() { return *g_services; }

engine_services_c* set_engine_services(engine_services_c* services) {
  engine_services_c* previous = g_services;
  g_services = services ? services : &g_default;
  return previous;
}
