#include "app/shell/engine_services.h"

#include <algorithm>
#include <iterator>

#include "app/config/build_prm.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/archive/archive.h"
#include "core/util/messages.h"
#include "core/util/roots.h"
#include "platform/fs.h"
#include "platform/text.h"

bool engine_services_c::load_file_sync(const char* name, std::vector<std::uint8_t>& out) {
  std::string path = plat::utf16ToUtf8(servlib::data_root().view());
  if (path.empty()) path = "data/";
  path += name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return plat::readWholeFile(path, out);
}

namespace {

class default_services_c final : public engine_services_c {
 public:
  bool init_archive_fs() override {
    std::uint32_t reserve = 0;
    if (ArchiveOpen(reserve)) return true;
    ErrorMessage("Cannot open the archive set (.toc, packs and index files) in %s",
                 plat::currentDirectory().c_str());
    return false;
  }
  void archive_close() override { ArchiveClose(); }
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
      const size_t n = std::min<size_t>(static_cast<size_t>(c->monitorDevice.length()),
                                        std::size(settings_.monitorDevice) - 1);
      std::copy_n(c->monitorDevice.c_str(), n, settings_.monitorDevice);
      settings_.monitorDevice[n] = 0;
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
        "archive loader and files cache: not available, files are read from the data folder",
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
