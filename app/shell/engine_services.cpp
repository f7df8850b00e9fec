#include "app/shell/engine_services.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/shell/startup.h"
#include "app/config/build_prm.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/capture/backbuffer_capture.h"
#include "audio/device.h"
#include "audio/music.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_table.h"
#include "core/archive/archive.h"
#include "core/archive/loader.h"
#include "core/util/messages.h"
#include "core/util/roots.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/script/script_host.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/skins.h"
#include "effects/dispatch/effect.h"
#include "entities/texts/dynamic_text.h"
#include "models/anim/anim_block.h"
#include "models/events/evmgr.h"
#include "models/fx/fxmgr.h"
#include "models/ground/ground_height.h"
#include "models/store/models_container.h"
#include "net/link/rsa.h"
#include "net/session/client.h"
#include "platform/fs.h"
#include "platform/sound/sound.h"
#include "platform/text.h"
#include "refl/DamagedInput.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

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
  // ---- The archive set and its loader thread ----
  // A set that cannot be opened is told through the fatal path the seams install.
  bool init_archive_fs() override { return InitArchiveFS(); }
  // Stops the thread, empties the files cache and closes the set.
  void stop_loader() override { ShutdownArchiveFS(); }
  void archive_close() override { ArchiveClose(); }
  // ---- The sound system ----
  void sound_init() override {
    // Headless the device mixes at real time into memory; when the display opens later
    // in the start-up, sound_on_desktop moves it to the desktop's audio output.
    plat::sound::setOutput(plat::sound::Output::Memory);
    s3::setReporter([](int, const char*) {});  // reports of the running game go nowhere
    s3::DeviceConfig config;
    config.swapYZ = 1;
    config.frequencyControl = 1;
    static constexpr s3::GroupDesc kGroups[] = {{32, 1}, {2, 0}, {5, 0}, {3, 0}};
    s3::init(config, kGroups, 4);
  }
  // The device is made again on the desktop's audio output; where none opens the sound
  // system is left without a device, as with no driver: the game plays on silent (the
  // platform says so once).
  void sound_on_desktop() override {
    if (!s3::deviceExists()) return;
    plat::sound::setOutput(plat::sound::Output::System);
    s3::recreateDevice();
  }
  void sound_shutdown() override {
    s3::shutdown(false);
    plat::sound::setOutput(plat::sound::Output::Manual);
  }
  void process_loaded() override { ProcessLoaded(); }
  bool load_file_sync(const char* name, std::vector<std::uint8_t>& out) override {
    const SharedFileBuffer file = LoadFileSync(name);
    if (!file) return false;
    out.assign(file.data(), file.data() + file.size());
    return true;
  }
  // ---- The render device ----
  bool device_exists() override { return g_device != nullptr; }
  bool device_create(plat::WindowHandle window, bool windowed, int adapter, std::uint32_t msType,
                     std::uint32_t msQuality, int presentMode) override {
    if (!g_renderDevice.create(window, windowed, static_cast<std::uint32_t>(adapter), msType, msQuality,
                               presentMode))
      return false;
    // What the device was made with is what a later reset starts from.
    const plat::gfx::PresentParameters& pp = g_renderDevice.presentParameters;
    params_.width = static_cast<int>(pp.backBufferWidth);
    params_.height = static_cast<int>(pp.backBufferHeight);
    params_.multisampleType = pp.multiSampleType;
    params_.multisampleQuality = pp.multiSampleQuality;
    params_.interval = pp.presentationInterval;
    params_.backBufferCount = pp.backBufferCount;
    params_.windowed = pp.windowed;
    params_.window = pp.deviceWindow;
    servlib::set_backbuffer_source(&capture_);
    return true;
  }
  bool device_reset() override {
    if (!g_device) return false;
    plat::gfx::PresentParameters& pp = g_renderDevice.presentParameters;
    pp.backBufferWidth = static_cast<std::uint32_t>(std::max(params_.width, 0));
    pp.backBufferHeight = static_cast<std::uint32_t>(std::max(params_.height, 0));
    pp.multiSampleType = params_.multisampleType;
    pp.multiSampleQuality = params_.multisampleQuality;
    if (params_.interval) pp.presentationInterval = params_.interval;
    pp.backBufferCount = params_.backBufferCount;
    pp.windowed = params_.windowed;
    if (params_.window) pp.deviceWindow = params_.window;
    return g_renderDevice.reset();
  }
  bool device_lost() override { return g_device && g_renderDevice.deviceLost; }
  void device_present() override {
    if (!g_device) return;
    g_renderDevice.present();
    ReportShadersPastBudget();  // a shader whose draws the device now skips is named once
  }
  void device_update_frame_time() override { g_renderDevice.updateFrameTime(); }
  float frame_dt() override { return g_renderDevice.frameDt; }
  void update_floating_texts(bool names, bool numbers) override { GetDynamicText().updateAll(names, numbers); }
  void begin_scene() override { g_device->BeginScene(); }
  void clear() override {
    g_device->Clear(0, nullptr, plat::gfx::clear::Target | plat::gfx::clear::ZBuffer, 0, 1.0f, 0);
  }
  void end_scene() override { g_device->EndScene(); }
  void reset_states_and_push_defaults() override {
    ResetRenderStates();
    ResetTextureStageStates();
    ResetSamplerStates();
    states_.clear();
    PushStateDefaults(states_);
  }
  void pop_state_defaults() override {
    PopStateDefaults(states_);
    states_ = StateSaveRecord{};  // nothing of it stays allocated between frames
  }
  void render_glow() override {
    if (g_device) ApplyScreenColourMatrix(screenColourMatrix().m);
  }
  void render_screen_pass() override {
    if (g_device) GetAdvancedEdgeDetector().render();
  }
  void set_texture_filter_default(int preset) override { g_renderSettings.textureFilter = preset; }
  void ui_quant() override { ui().quant(); }
  void ui_render_frame() override { ui().renderFrame(); }
  // Every main-window message but key releases, which the shell keeps to itself.
  bool ui_process_message(plat::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override {
    return ui().processMessage(window, message, wParam, lParam);
  }
  void load_templates() override { LoadTemplates(); }
  // The map window is the root's direct child "map"; shown while it is not hidden.
  bool map_shown() override {
    const Control* map = ui().root.findChild("map", false);
    return map && !(map->flags & Control::hidden);
  }
  void release_device() override {
    ReleaseCompiledShaders();  // the render core's objects go before the device
    // The passes leave their textures bound (the screen copy among them): unbound, they
    // go with their owners instead of with the device.
    if (g_device) {
      for (std::uint32_t stage = 0; stage < plat::gfx::kTextureSlots; ++stage) g_device->SetTexture(stage, nullptr);
    }
    servlib::set_backbuffer_source(nullptr);
    if (g_renderDevice.defaultRenderTarget) g_renderDevice.defaultRenderTarget->Release();
    if (g_renderDevice.defaultDepthStencil) g_renderDevice.defaultDepthStencil->Release();
    g_renderDevice.defaultRenderTarget = g_renderDevice.defaultDepthStencil = nullptr;
    g_renderDevice.window = nullptr;
    if (g_device) g_device->Release();
    g_device = nullptr;
    if (g_d3d) g_d3d->Release();
    g_d3d = nullptr;
  }

  void load_build_prm() override {
    if (!buildPrm().load()) refl::reportDamagedInput("config/buildPrm", "not read (missing or empty), the defaults kept");
    // A key that is no key was named by the reading, and replaced by the built-in one.
    setServerPublicKeyText(buildPrm().serverPublicKey.c_str());
  }
  void load_prm() override {
    if (!prm().load()) refl::reportDamagedInput("config/prm", "not read (missing or empty), the defaults kept");
  }
  void load_models() override {
    models_container_c* store = models_container_c::instance();
    if (store && !store->load()) {
      const bool present = plat::fileExists("data/models.strg") || ArchiveFind("models.strg", 11);
      refl::reportDamagedFileOnce("models.strg", present ? "damaged; the models after the damage are not shown"
                                                         : "missing; no model is shown");
    }
  }
  // The models and effects ask the session's location for the ground under a point.
  void install_ground_height_query() override {
    SetGroundHeightQuery({nullptr, [](void*, float x, float y, float z) { return groundHeightAt(x, y, z); }});
  }
  // The effect pool creates the footstep effects once; at shut-down it destroys what it keeps.
  void prepare_effects() override {
    if (fxmgr_c* pool = fxmgr_c::instance()) pool->precreate();
  }
  void destroy_pooled_effects() override {
    if (fxmgr_c* pool = fxmgr_c::instance()) pool->destroyPooled();
  }
  void fire_queued_events() override {
    if (evmgr_c* events = evmgr_c::instance()) events->fireQueued();
  }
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
  bool has_music() override { return GameMusic() != nullptr; }
  void music_update() override { GameMusic()->update(); }
  void init_freetype() override {
    if (!InitFreeType()) std::fprintf(stderr, "orvessa: FreeType not initialised, texts are not drawn\n");
  }
  void load_fonts() override { LoadFonts(); }
  void load_rrects() override { LoadRRects(); }
  void load_glow_textures() override {
    SetTextureByName("ui/images/forms/qbar/black_glow.png", false, glow_[0]);
    SetTextureByName("ui/images/forms/qbar/red_glow.png", false, glow_[1]);
  }
  void release_glow_textures() override {
    glow_[0] = nullptr;
    glow_[1] = nullptr;
  }
  // The two equipment skeletons, held from the render window's start to the exit.
  void keep_anim_blocks() override {
    release_anim_blocks();
    equipment_[0] = models::AnimBlock::get("animblocks/equipment/male/male.ab");
    equipment_[1] = models::AnimBlock::get("animblocks/equipment/female/female.ab");
  }
  void release_anim_blocks() override {
    for (::AnimBlock*& b : equipment_) ::AnimBlock::release(b);
  }
  // The glow texture over the whole back buffer, white; a negative fade scales alpha.
  void draw_glow(bool red, float fade) override {
    const SharedTexture* t = glow_[red ? 1 : 0].get();
    if (!t || !t->texture) return;
    static constexpr short kWhole[4] = {0, 0, 1, 1};
    const float rect[4] = {0, 0, float(g_renderDevice.viewportWidth), float(g_renderDevice.viewportHeight)};
    DrawImage(rect, t->texture, fade, 0.0f, kWhole, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  void set_default_font(const char* name) override { ui().defaultFont.setName(name, true); }
  void release_freetype() override { ReleaseFreeType(); }
  void init_ui_scripts() override { InitUIScripts(); }
  void close_ui_scripts() override { CloseUIScripts(); }
  // ---- The network session, once the game module has created it ----
  bool has_session() override { return currentClient() != nullptr; }
  void session_quant() override { currentClient()->quant(); }
  bool world_hidden() override { return currentClient() && currentClient()->worldHidden(); }
  bool player_glow(player_glow_s& out) override {
    PlayerGlowFields fields;
    if (!currentClient() || !currentClient()->playerGlow(fields)) return false;
    out.alive = fields.alive;
    out.health = fields.health;
    out.maxHealth = fields.maxHealth;
    out.lowHealthMark = fields.lowHealthMark;
    out.hitTime = fields.hitTime;
    return true;
  }
  bool has_connection() override { return currentClient() != nullptr; }
  std::intptr_t socket_event(std::uintptr_t socket, std::intptr_t lparam) override {
    return currentClient()->link.onSocketEvent(socket, lparam);
  }
  void set_socket_error(int error) override { currentClient()->link.setLastError(error); }
  // ---- The current location ----
  bool location_loaded() override { return CurrentLocation() != nullptr; }
  void location_update() override {
    if (location_c* l = CurrentLocation()) l->update();
  }
  void location_render() override {
    if (location_c* l = CurrentLocation()) l->render();
  }
  // Without a location the frame advances the effects itself; at exit every effect and
  // record goes.
  void effects_update(float dt) override { Effects().update(dt); }
  void effects_cleanup() override { Effects().clear(); }
  std::vector<std::string> startup_notes() override { return {}; }

 private:
  static plat::gfx::Device* device() { return g_device; }
  app::gfx_backbuffer_source_c capture_{&device};
  StateSaveRecord states_;
  SharedRef<SharedTexture> glow_[2];  // black, red
  ::AnimBlock* equipment_[2] = {};    // male, female; one reference each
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
