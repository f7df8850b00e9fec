#include "app/shell/startup.h"

#include <pthread.h>
#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "app/config/prm_records.h"
#include "app/state/exit_status.h"
#include "app/state/session_textures.h"
#include "app/shell/shell.h"
#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/mesh_render.h"
#include "render/device/render_hooks.h"
#include "render/render_core.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "app/input/input_module.h"
#include "app/localization/localization.h"
#include "app/modules/global.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "app/shell/engine_services.h"
#include "app/shell/render_window.h"
#include "app/shell/shell_chat_port.h"
#include "app/shell/shell_hint_port.h"
#include "app/shell/shell_windows_port.h"
#include "entities/bullet/model_instance_bullet.h"
#include "entities/chars/model_instance_char.h"
#include "entities/chars/preview_character.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/location/model_instance_static.h"
#include "entities/texts/dynamic_text.h"
#include "audio/ambient.h"
#include "audio/device.h"
#include "audio/music.h"
#include "core/archive/archive.h"
#include "core/archive/loader.h"
#include "core/archive/missing_files.h"
#include "refl/DamagedInput.h"
#include "core/diag/crash_log.h"
#include "core/diag/logger.h"
#include "core/file/file_access.h"
#include "core/memory/heap.h"
#include "core/memory/pools.h"
#include "core/memory/small_alloc.h"
#include "core/net/http_client.h"
#include "world/scene/scene_seams.h"
#include "world/scene/shadows.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/water/water_params.h"
#include "world/water/water_pass.h"
#include "world/water/water_surface.h"
#include "world/features/river.h"
#include "world/terrain/plants.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/terrain_materials.h"
#include "world/terrain/tiles_tex_cache.h"
#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "core/util/roots.h"
#include "effects/bones/capsule.h"
#include "effects/data/emitter_data.h"
#include "effects/attach/particle_attachment.h"
#include "effects/dispatch/effect.h"
#include "hints/conditions.h"
#include "hints/templates.h"
#include "interface/controls/button.h"
#include "interface/controls/scroll_bar.h"
#include "interface/core/control_load.h"
#include "interface/core/form.h"
#include "interface/forms/form_links.h"
#include "interface/forms/info_texts.h"
#include "interface/core/cursors.h"
#include "interface/core/ui.h"
#include "interface/script/script_host.h"
#include "interface/script/ui_bindings.h"
#include "interface/skin/cursor_file.h"
#include "interface/skin/icon_renderer.h"
#include "interface/skin/skins.h"
#include "logic/formula/context.h"
#include "logic/records/items.h"
#include "logic/records/locations.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"
#include "models/anim/anim_composer.h"
#include "models/events/evmgr.h"
#include "models/fx/fxmgr.h"
#include "models/attach/attachment.h"
#include "models/attach/model_attachment.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance_cl.h"
#include "models/params/model_enums.h"
#include "models/params/model_prm.h"
#include "models/store/models_container.h"
#include "models/update/camshaker.h"
#include "models/update/mi_updater.h"
#include "net/link/netlink.h"
#include "net/login/char_forms.h"
#include "logic/records/storage_id.h"
#include "net/session/client.h"
#include "net/session/form_windows.h"
#include "net/session/game_module.h"
#include "net/session/ports.h"
#include "refl/EnumDescription.h"
#include "refl/StringAdapters.h"
#include "profiler/profiler.h"
#include "proptree/row_factory.h"
#include "proptree/toolkit_types.h"
#include "refl/TypesFactory.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "widgets/message_loop.h"
#include "widgets/values/file_selector_service.h"
#include "windows/inventory/names/name_check.h"
#include "world/location/location.h"
#include "world/location/location_links.h"
#include "world/location/location_manager.h"
#include "world/location/session_location.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_window.h"

namespace {

startup_trace_fn g_trace = nullptr;
leak_check_fn g_leakCheck = &MemCheckLeaks;
bool g_pinned = false;
int g_bytesPerSector = 0;

void trace(char sign, const char* name) {
  if (!g_trace) return;
  std::string e(1, sign);
  e += name;
  g_trace(e.c_str());
}

// The program's file access for the core library: every whole file comes through the
// engine's synchronous load (the archive, else the loose data folder).
class my_file_c final : public servlib::servfile_c {
 public:
  struct record_s {
    int refs = 1;
    std::vector<std::uint8_t> bytes;
  };
  void* open(const char* name) override {
    auto* r = new record_s;
    if (!name || !engine_services().load_file_sync(name, r->bytes)) {
      delete r;
      return nullptr;
    }
    return r;
  }
  void close(void* handle) override {
    auto* r = static_cast<record_s*>(handle);
    if (!r) {
      ErrorMessage("%s", "NULL file passed to my_file::close");
      return;
    }
    if (--r->refs == 0) delete r;
  }
  int size(void* handle) override {
    if (!handle) {
      ErrorMessage("%s", "NULL file passed to my_file::size");
      return 0;
    }
    return static_cast<int>(static_cast<record_s*>(handle)->bytes.size());
  }
  const std::uint8_t* buffer(void* handle) override {
    if (!handle) {
      ErrorMessage("%s", "NULL file passed to my_file::buffer");
      return nullptr;
    }
    auto* r = static_cast<record_s*>(handle);
    return r->bytes.empty() ? nullptr : r->bytes.data();
  }
};

// Starts the core library with the program's file access; its destructor shuts the
// library down.
class sl_initializer_c final : public servlib::singleton_c {
 public:
  sl_initializer_c() {
    servlib::initialize();
    servlib::install_file_access(new my_file_c);
  }
  ~sl_initializer_c() override { servlib::shutdown(); }
};

// A process singleton of a subsystem that is not part of this build: it only keeps
// its place in the order.
class absent_singleton_c final : public servlib::singleton_c {};

struct singleton_entry_s {
  const char* name;
  servlib::singleton_c* (*create)(void* memory);
  std::size_t size;
};

template <class T>
servlib::singleton_c* construct(void* memory) {
  return new (memory) T();
}

servlib::singleton_c* constructAbsent(void* memory) { return new (memory) absent_singleton_c(); }

const singleton_entry_s kSingletons[kSingletonCount] = {
    {"sl_initializer_c", &construct<sl_initializer_c>, sizeof(sl_initializer_c)},
    {"logger_c", &construct<servlib::logger_c>, sizeof(servlib::logger_c)},
    {"global_c", &construct<global_c>, sizeof(global_c)},
    {"randomer_c", &construct<randomer_c>, sizeof(randomer_c)},
    {"resources_c", &constructAbsent, sizeof(absent_singleton_c)},
    {"gmessenger_c", &construct<gmessenger_c>, sizeof(gmessenger_c)},
    {"helper_mgr_c", &construct<helper_mgr_c>, sizeof(helper_mgr_c)},
    {"fxmgr_c", &construct<fxmgr_c>, sizeof(fxmgr_c)},
    {"models_container_c", &construct<models_container_c>, sizeof(models_container_c)},
    {"basemodule_list_c", &construct<basemodule_list_c>, sizeof(basemodule_list_c)},
    {"evmgr_c", &construct<evmgr_c>, sizeof(evmgr_c)},
    {"fabrika_c", &construct<fabrika_c>, sizeof(fabrika_c)},
    {"mi_updater_c", &construct<mi_updater_c>, sizeof(mi_updater_c)},
    {"camshaker_c", &construct<camshaker_c>, sizeof(camshaker_c)},
    {"drawer_c", &construct<drawer_c>, sizeof(drawer_c)},
    {"module_renderwindow_c", &construct<module_renderwindow_c>, sizeof(module_renderwindow_c)},
    {"module_ui_game_c", &construct<module_ui_game_c>, sizeof(module_ui_game_c)},
    {"module_camera_processor_c", &construct<module_camera_processor_c>,
     sizeof(module_camera_processor_c)},
    {"module_input_c", &construct<module_input_c>, sizeof(module_input_c)},
    {"module_loc_mgr_c", &construct<module_loc_mgr_c>, sizeof(module_loc_mgr_c)},
    {"module_logic_storage_c", &construct<module_logic_storage_c>, sizeof(module_logic_storage_c)},
};

servlib::singleton_c* g_singletons[kSingletonCount] = {};

}  // namespace

const char* SingletonName(int position) {
  return position >= 1 && position <= kSingletonCount ? kSingletons[position - 1].name : "";
}

MusicPlayer* GameMusic() {
  auto* game = dynamic_cast<module_ui_game_c*>(SingletonAt(17));
  return game ? game->music.get() : nullptr;
}

servlib::singleton_c* SingletonAt(int position) {
  return position >= 1 && position <= kSingletonCount ? g_singletons[position - 1] : nullptr;
}

void set_startup_trace(startup_trace_fn fn) { g_trace = fn; }
void set_leak_check(leak_check_fn fn) { g_leakCheck = fn ? fn : &MemCheckLeaks; }
bool MainThreadPinned() { return g_pinned; }

int MainThreadProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  const int now = sched_getcpu();
  if (now >= 0 && now < CPU_SETSIZE && CPU_ISSET(now, &allowed)) return now;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  return -1;
}

void ChooseAdapter(const char* drawLog) {
  plat::gfx::AdapterConfig adapter = plat::gfx::referenceAdapter();
  adapter.drawLog = drawLog && std::strcmp(drawLog, "1") == 0;
  adapter.rasterThreads =
      static_cast<uint32_t>(std::clamp(plat::processProcessorCount(), 1, static_cast<int>(kMaxRasterThreads)));
  plat::gfx::setReferenceAdapter(adapter);
}
int BytesPerSector() { return g_bytesPerSector; }

void CreateSingletons() {
  for (int i = 0; i < kSingletonCount; ++i) {
    const singleton_entry_s& e = kSingletons[i];
    void* memory = MemAlloc(e.size);
    // The slot holds the object before its constructor runs, so a constructor may reach
    // the singletons before it.
    g_singletons[i] = static_cast<servlib::singleton_c*>(memory);
    trace('+', e.name);
    g_singletons[i] = e.create(memory);
  }
}

void DestroySingletons() {
  for (int i = kSingletonCount - 1; i >= 0; --i) {
    servlib::singleton_c* s = g_singletons[i];
    if (!s) continue;
    trace('-', kSingletons[i].name);
    s->~singleton_c();
    MemFree(s);
    g_singletons[i] = nullptr;
  }
  // The check runs in any case (it gives back the allocator's empty pages). Its box is
  // left out where the display loaded the system's graphics library, whose own blocks
  // of the program's operator new live as long as the process.
  if (!g_leakCheck() && !plat::screenKeepsLibraryBlocks())
    ShowMessageBox("Memory leak detected!", "", "MB Allocator", 0);
}

basemodule_c* UiGameModule() { return dynamic_cast<basemodule_c*>(g_singletons[16]); }
basemodule_c* LocationModule() { return dynamic_cast<basemodule_c*>(g_singletons[19]); }

void NormalizeFolderPath(std::u16string_view path) {
  std::u16string s(path);
  for (char16_t& c : s)
    if (c == u'\\') c = u'/';
  if (s.empty() || s.back() != u'/') s.push_back(u'/');
  servlib::source_root() = TString<char16_t>(s.c_str());
}

namespace {

// Empties an enum description as its exit-time destructor would, so that it holds no
// memory when the allocator is checked.
template <class E>
void resetEnumDescription() {
  refl::EnumDescription& d = refl::enumDescription<E>();
  d.~EnumDescription();
  new (&d) refl::EnumDescription();
}

void destroySingletonsAtExit() { DestroySingletons(); }

// The session's way to the models: the game-wide model parameters load when the session
// object is built.
class models_port_c final : public ModelsPort {
 public:
  PreviewCharacter* createPreviewCharacter() override { return new CharacterPreview; }
  std::int32_t modelPartType(std::uint32_t model) override { return ModelPartType(model); }
  void loadModelPrm() override { LoadModelPrm(); }
  Mat4f placementMatrix(SessionEntity& entity) override { return EntityPlacement(entity); }
  float projectileSpeed(std::uint32_t model) override { return ProjectileSpeed(model); }
  std::uint32_t weaponProjectile(std::int32_t weaponKind) override { return WeaponProjectile(weaponKind); }
};
models_port_c g_modelsPort;
// The entities' constructors for the session, and their answers to the location.
EntityKindsPort g_entityKindsPort;
EntityQueriesPort g_entityQueriesPort;
// The game windows: the session's own from their layouts, and the storage windows.
ShellWindowsPort g_windowsPort;

// The game windows' way to the session: the quick bar it keeps, and the player and its
// target as the session knows them.
class form_session_port_c final : public FormSessionPort {
 public:
  Control* quickBar() override {
    Client* client = currentClient();
    return client ? client->heldForm(kHeldStorage + IS_QBAR, true) : nullptr;
  }
};
form_session_port_c g_formSessionPort;

class form_world_port_c final : public FormWorldPort {
 public:
  bool playerExists() override { return player() != nullptr; }
  bool playerAlive() override {
    SessionPlayer* p = player();
    return p && p->alive();
  }
  SafeObject* playerTarget() override {
    SessionPlayer* p = player();
    return p ? p->target() : nullptr;
  }
  Vect2f playerPosition() override {
    SessionPlayer* p = player();
    return p ? Vect2f(p->x(), p->y()) : Vect2f();
  }
  // The windows are tied only to entities that the session handed out.
  Vect2f entityPosition(SafeObject& entity) override {
    const auto& e = static_cast<SessionEntity&>(entity);
    return Vect2f(e.x(), e.y());
  }

 private:
  static SessionPlayer* player() {
    Client* client = currentClient();
    return client ? client->playerModel() : nullptr;
  }
};
form_world_port_c g_formWorldPort;

// The game windows' location names: the logic storage's location records.
class form_logic_port_c final : public FormLogicPort {
 public:
  std::u16string locationName(std::uint32_t id) override {
    const logic_location* location = findLocation(id);
    return location ? location->name : std::u16string();
  }
};
form_logic_port_c g_formLogicPort;

// The way-in windows' name tests: the name patterns, and the filter of obscene words.
class name_tests_c final : public NameTestsPort {
 public:
  bool checkNamePatterns(const char* utf8, std::size_t size) override { return ::checkNamePatterns(utf8, size); }
  bool checkNameWords(const char* utf8, std::size_t size, char* work1, char* work2) override {
    return isTextClean(work1, work2, utf8, size);
  }
};
name_tests_c g_nameTests;

// The game music's view of the location it plays for.
struct location_tracks_c final : MusicTrackList {
  std::string nextMusic() override { return location ? location->nextMusic() : std::string(); }
  location_c* location = nullptr;
};
location_tracks_c& locationTracks() {
  static location_tracks_c tracks;
  return tracks;
}

// The game module's way to the modules above the session.
class shell_modules_c final : public ShellModulesPort {
 public:
  void startLocationManager() override {
    if (module_loc_mgr_c* m = module_loc_mgr_c::instance()) basemodule_c::module_start(m);
  }
  void startRenderWindow() override {
    if (module_renderwindow_c* m = module_renderwindow_c::instance()) basemodule_c::module_start(m);
  }
  void applyWindow() override {
    if (module_renderwindow_c* m = module_renderwindow_c::instance()) m->apply_window();
  }
};
// The location's pre-render hook: the drawer's drawables, once per frame.
class drawer_pre_render_c final : public LocationDrawer {
 public:
  void preRender(location_c& location) override {
    if (drawer_c* d = drawer_c::instance()) d->draw_all(location);
  }
};
drawer_pre_render_c g_drawerPreRender;

// The location's ambient sounds through the application's ambient player: the world's
// sets are the audio's sets, and each call goes to the player while one exists.
class ambient_link_c final : public AmbientSoundPlayer {
 public:
  class set_c final : public AmbientSoundSet {
   public:
    explicit set_c(ambient_link_c& link) : link_(link) {}
    ~set_c() override {
      if (link_.default_ == &sounds) link_.default_ = nullptr;
    }
    ambients_c sounds;

   private:
    ambient_link_c& link_;
  };

  AmbientSoundSet* readSet(const servlib::storage_folder_c* folder) override {
    auto* set = new set_c(*this);
    set->sounds.read(folder);
    return set;
  }
  void stopAll() override {
    if (ambient_sound_player_c* p = ambient_sound_player_c::instance()) p->stopAll();
  }
  // The location's own set starts flat when the location becomes active.
  void startSet(AmbientSoundSet* set, float radius) override {
    ambients_c* sounds = of(set);
    if (!sounds) return;
    sounds->activate(radius);
    if (!(radius > 0)) default_ = sounds;
  }
  void setLocationSounds(AmbientSoundSet* set) override {
    if (ambient_sound_player_c* p = ambient_sound_player_c::instance()) p->setLocationSounds(of(set));
  }
  // A zone's loop plays at the set's own position within the zone's radius.
  void prepareZone(AmbientSoundSet* set, float /*x*/, float /*y*/, float radius) override {
    ambients_c* sounds = of(set);
    if (!sounds) return;
    sounds->activate(radius);
    if (ambient_sound_player_c* p = ambient_sound_player_c::instance()) p->addSet(sounds);
  }
  void releaseLocation() override {
    if (ambient_sound_player_c* p = ambient_sound_player_c::instance()) p->removeSet(default_);
    default_ = nullptr;
  }

 private:
  static ambients_c* of(AmbientSoundSet* set) {
    auto* own = dynamic_cast<set_c*>(set);
    return own ? &own->sounds : nullptr;
  }
  ambients_c* default_ = nullptr;  // the active location's own set
};
ambient_link_c g_ambientLink;

// The models bridges bind to: each bridge's model description from the model store, its
// core parts by name (the file name of the part's mesh without its folder and extension)
// with their meshes, vertical offsets (the part's placement height) and materials. A description is built once per uid and held with its model until the
// seams are removed.
class bridge_models_c final : public BridgeModels {
 public:
  const BridgeModel* getModel(std::uint32_t uid) override {
    for (const std::unique_ptr<entry_s>& e : entries_)
      if (e->bridge.uid == uid) return &e->bridge;
    models_container_c* store = models_container_c::instance();
    model_c* model = store ? store->get_model(uid) : nullptr;  // one reference, held here
    if (!model) return nullptr;
    auto e = std::make_unique<entry_s>();
    e->model = model;
    e->bridge.uid = uid;
    for (const MeshPart& part : model->core.parts) {
      BridgeModelPart& p = e->bridge.parts.emplace_back();
      std::string_view name = part.meshName;
      name.remove_prefix(std::min(name.size(), name.find_last_of('/') + 1));
      name = name.substr(0, name.find('.'));
      plat::cp1251ToUtf16(name, p.name);
      p.mesh = part.mesh.get();
      p.verticalOffset = part.matrix.m[3][2];
      p.materials = &part.materials;
    }
    entries_.push_back(std::move(e));
    return &entries_.back()->bridge;
  }
  // The list's own storage goes too: this object outlives the leak check at exit.
  void clear() { std::vector<std::unique_ptr<entry_s>>().swap(entries_); }

 private:
  struct entry_s {
    entry_s() = default;
    entry_s(const entry_s&) = delete;
    entry_s& operator=(const entry_s&) = delete;
    ~entry_s() {
      if (model) model->release();
    }
    model_c* model = nullptr;
    BridgeModel bridge;
  };
  std::vector<std::unique_ptr<entry_s>> entries_;
};
bridge_models_c g_bridgeModels;

// What a world object is to the camera's ray: entities and attachments never stop it, a
// static model only when its model is marked for ray tests, anything else always.
camera_blocker_s CameraBlockerOf(WorldObject* object) {
  camera_blocker_s b;
  if (auto* model = dynamic_cast<model_instance_static_c*>(object)) {
    b.kind = camera_blocker_s::static_model;
    b.static_blocks_camera = model->model_flag();
  } else if (dynamic_cast<model_instance_dynamic_c*>(object)) {
    b.kind = camera_blocker_s::entity;
  } else if (dynamic_cast<attach_model_instance_c*>(object)) {
    b.kind = camera_blocker_s::attachment;
  }
  return b;
}

// The camera's ray against the current location's scene, levelled by the tiles' height
// levels when asked.
bool CameraRayCast(const Vect3f& ray, const Vect3f& start, float& fraction, bool levelled,
                   bool (*filter)(const camera_blocker_s&)) {
  location_c* location = CurrentLocation();
  if (!location) return false;
  struct accept_s {
    bool (*filter)(const camera_blocker_s&);
  } accept{filter};
  const RayFilter rayFilter{&accept, [](void* context, WorldObject* candidate) {
                              auto* a = static_cast<accept_s*>(context);
                              return !a->filter || a->filter(CameraBlockerOf(candidate));
                            }};
  float t = 1;
  WorldObject* hit = levelled ? location->rayCastLevelled(start, ray, rayFilter, t)
                              : location->rayCast(start, ray, rayFilter, t);
  if (!hit) return false;
  fraction = t;
  return true;
}

// The language folder through the archive file system: the archive's name table when
// it holds the folder, else the loose files of the data folder.
std::vector<std::string> ArchiveLocalizationList(std::string_view folder) {
  std::vector<std::string> names;
  const std::string name(folder);
  for (DataDirIterator it(name.c_str()); it.valid(); it.next())
    names.push_back(std::string(it.folder().c_str()) + it.name().c_str());
  return names;
}

bool ArchiveLocalizationRead(std::string_view path, std::vector<std::uint8_t>& out) {
  const SharedFileBuffer file = LoadFileSync(std::string(path).c_str());
  if (!file) return false;
  out.assign(file.data(), file.data() + file.size());
  return true;
}

// The map and radar icons' renderer, from InstallSeams to RemoveSeams.
std::unique_ptr<InterfaceIconRenderer>& iconRenderer() {
  static std::unique_ptr<InterfaceIconRenderer> renderer;
  return renderer;
}

// The map and radar icons' textures are cached for the session: each reset of the session
// and its end give them back, and the next session loads them again on first draw.
void ReleaseMapIcons() { prm().releaseIcons(); }

// The session's chat port, from InstallSeams to RemoveSeams.
std::unique_ptr<ShellChatPort>& shellChatPort() {
  static std::unique_ptr<ShellChatPort> port;
  return port;
}

// The session's hint port, from InstallSeams to RemoveSeams.
std::unique_ptr<ShellHintPort>& shellHintPort() {
  static std::unique_ptr<ShellHintPort> port;
  return port;
}

}  // namespace

// Every seam a lower library declares is filled here, in one step: the camera's and the
// settings record's links, the render core's hooks. Later subsystems add their fillers
// to this function.
void InstallSeams() {
  trace('+', "InstallSeams");
  camera_links_s& c = cameraLinks();
  c.frameDt = [] { return engine_services().frame_dt(); };
  c.deviceExists = [] { return g_device != nullptr; };
  c.clientSize = [](int& w, int& h) {
    plat::Rect r;
    if (!plat::getClientRect(shell_window().hwnd, r)) return false;
    w = r.width();
    h = r.height();
    return true;
  };
  c.setProjection = &SetProjection;
  c.setView = &SetView;
  c.cameraBackward = [] {
    const Mat4f& m = g_renderView.cameraToWorld;  // rows: right, up, back, position
    return Vect3f{m.m[2][0], m.m[2][1], m.m[2][2]};
  };
  c.rotateActive = [] {
    module_input_c* input = module_input_c::instance();
    return input && input->is_action_active(G_CAM_GAME_ROTATE);
  };
  c.mouseDelta = [](int& dx, int& dy) {
    module_input_c* input = module_input_c::instance();
    dx = input ? input->mouse_dx() : 0;
    dy = input ? input->mouse_dy() : 0;
  };
  c.shakerActive = [] {
    camshaker_c* shaker = camshaker_c::instance();
    return shaker && shaker->active();
  };
  c.shake = [](Vect3f& direction, Vect3f& up) {
    if (camshaker_c* shaker = camshaker_c::instance()) shaker->apply(direction, up);
  };
  c.locationLoaded = [] { return engine_services().location_loaded(); };
  c.locationCameraScale = [] {
    const location_c* location = CurrentLocation();
    return location ? location->zk : 1.0f;
  };
  c.locationLevelled = [] {
    const location_c* location = CurrentLocation();
    return location && location->heightLevels.count() > 0;
  };
  c.rayCast = &CameraRayCast;
  if (mi_updater_c* updater = mi_updater_c::instance()) setModelUpdater(updater);
  LocationObjectFactories& placed = locationObjectFactories();
  placed.animatedStatic = []() -> LocationObject* { return new model_instance_static_dynamic_c; };
  placed.hexPlatform = []() -> LocationObject* { return new model_instance_hexplatform_c; };
  placed.staticModel = &MakeStaticModel;
  interactStateMaker() = &MakeInteractiveRecord;
  setEntityQueries(&g_entityQueriesPort);
  setEntitiesPort(&g_entityKindsPort);
  setPlayerItemMapSource(&PlayerCharacterItems);
  c.soundListener = &g_soundListenerPosition;
  c.plantsLookAt = &PlantsFocusPoint();
  c.setShadowFocus = [](const Vect3f& focus) { GetShadows().focus = focus; };
  c.globalPrm = &prm().cameraPrm;
  g_renderHooks.loadCompiledShaders = &LoadCompiledShaders;
  g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
  g_renderHooks.chooseShadowMapFormat = [] { ShadowMapFormat::choose(GetShadows()); };
  g_renderHooks.buildWorldStaticObjects = [] { GetShadows(); };
  g_renderHooks.flushShaderConstants = &FlushShaderConstants;
  g_renderHooks.localizeKey = [](std::string_view key) {
    const WideString text = LocalizeKey(AString(key.data(), static_cast<int>(key.size())));
    return std::u16string(text.c_str(), static_cast<size_t>(text.length()));
  };
  g_renderHooks.updateSoundListener = [](const SoundListener& l) {
    s3::setListener(l.position, l.front, l.top, l.velocity, l.distanceFactor, l.rolloffFactor, l.dopplerFactor);
  };
  ConfigLinks& l = configLinks();
  l.cameraFovRead = &CameraFovRead;
  l.soundDeviceExists = &s3::deviceExists;
  l.setTextureQuality = [](int quality) { return SetTextureQuality(quality); };
  colorMatrixFunctions().hueRotation = [](float h) {
    ColorMatrix4 m;
    MakeHueRotationMatrix(m.m, h);
    return m;
  };
  colorMatrixFunctions().saturation = &SaturationMatrix;
  l.setSoundGroupVolume = &s3::setGroupVolume;
  l.device = [] { return g_device; };
  l.clientSize = [](int& w, int& h) {
    plat::Rect r;
    plat::getClientRect(shell_window().hwnd, r);
    w = r.width();
    h = r.height();
  };
  l.setUiScale = [](int percent) { ui().setScale(percent); };
  l.resetScreenInfoTexts = &ResetScreenInfoTexts;
  g_interfaceOverlayStep = &HelpersFrameStep;
  g_uiScaleHooks.flushFontsAndImages = &FlushFontAndImageCaches;
  g_uiScaleHooks.reloadDefaultFont = [] { ui().defaultFont.load(100); };
  g_uiScaleHooks.reloadSkins = &LoadRRects;
  g_clickDefaultButton = &ClickDefaultButton;
  g_scrollBarAccess = {&ScrollBarPosition, &SetScrollBarPosition};
  g_readCursorFile = [](const std::uint8_t* bytes, std::size_t size, CursorContainer& into) {
    return ReadCursorFile(bytes, size, into);  // a file that fails part-way keeps what was read
  };
  g_drawCursor = &DrawCursor;
  iconRenderer() = std::make_unique<InterfaceIconRenderer>();
  SetIconRenderer(iconRenderer().get());
  RegisterSessionTextureCache(&ReleaseMapIcons);
  g_renderHooks.loadInterfaceCursors = &LoadCursors;
  // A file the loader was asked for and could not find is named as damaged data.
  SetMissingFileReporter([](const char* name) {
    refl::reportDamagedFileOnce(name, "missing; the game goes on without it");
  });
  // An archive set that cannot be opened ends the game as any data file it needs does;
  // a loader thread that cannot start (no file at fault) ends it with its own box.
  SetArchiveFatalReporter([](const char* heading, const char* file, const char* what) {
    if (file) {
      refl::reportFatalDataFile(file, what, heading);
    } else {
      ErrorMessage("%s\n%s; the game cannot go on", heading, what);
      SetExitStatus(1);
    }
  });
  // The mouse delta follows the cursor position the interface saw last.
  if (module_input_c* input = module_input_c::instance())
    input->set_cursor_source([] { return plat::Point{ui().mousePos.x, ui().mousePos.y}; });
  refl::setFileSelectorService(&ww::fileSelectorService());
  // The profiler's F6 check, once per message of the toolkit's main loop.
  Win32::setPerMessageHook(&profilerMessageHook);
  g_setControlEventListener = &ScriptSetControlEventListener;
  g_uiScriptVmHooks.published = &publishLogicScriptVm;
  g_uiScriptVmHooks.withdrawn = &withdrawLogicScriptVm;
  // The fog of a position reads the current World's per-tile fog zones.
  sceneLighting().tileIndexAt = &WorldTileIndexOf;
  setModelsPort(&g_modelsPort);
  setGameWindows(&g_windowsPort);
  InstallAnimSeams();  // skeletons and pose composers of skinned meshes
  setFormSession(&g_formSessionPort);
  setFormWorld(&g_formWorldPort);
  setFormLogic(&g_formLogicPort);
  setNameTests(&g_nameTests);
  // The mesh renderer's world: shadow casters widen the shadow pass's depth range, water
  // areas are the location's water quads, and the reflected objects empty after the
  // water pass; its lights are the current World's visible lights near the part.
  g_meshWorldSeams.selectLights = &SelectMeshLights;
  g_meshWorldSeams.uploadLights = &UploadSelectedMeshLights;
  g_meshWorldSeams.addShadowCaster = [](const Vect3f corners[8]) { GetShadows().addCasterPoints(corners); };
  visibleWater().surface = [](const WaterQuad& q) {
    WaterSurface s;
    s.level = q.level;
    if (q.params) {
      s.reflective = q.params->reflect;
      s.colour = Vect3f{q.params->causticsColour[0], q.params->causticsColour[1], q.params->causticsColour[2]};
      s.fadeDepth = q.params->depthScale;
    }
    return s;
  };
  g_worldRenderHooks.clearReflectedObjects = [] { ReflectedObjects().clear(); };
  g_worldRenderHooks.beginShadows = [] { GetShadows().begin(); };
  g_worldRenderHooks.renderShadows = [] { GetShadows().render(); };
  g_worldRenderHooks.renderWater = &renderWater;
  g_worldRenderHooks.drawSky = &DrawMeshNow;
  set_localization_files({&ArchiveLocalizationList, &ArchiveLocalizationRead});
  g_outlineColourOf = &MeshOutlineColour;
  // The terrain: its materials and the water's resources with the world's device data,
  // its frame step, its tile texture cache once a frame and emptied when the texture
  // quality changes, and the caustics of the ground under water.
  g_renderHooks.loadWorldDeviceData = [] {
    TerrainMaterials::load();
    PlantsConfig::load();
    createWaterResources();
  };
  // Rivers step with the terrain and draw after the water; the plant atlas, the one
  // location texture sized by the texture quality, is made again on its next draw.
  g_terrainRiverUpdateHook = &AdvanceRivers;
  g_worldRenderHooks.drawRivers = &DrawQueuedRivers;
  l.recreateLocationTexture = [] {
    if (location_c* location = CurrentLocation(); location && location->terrain)
      ResetTexture(location->terrain->plantAtlas);
  };
  g_terrainCausticsHook = &BindTerrainCaustics;
  g_renderHooks.emptyTileTextureCache = &TilesTexCache::clear;
  g_terrainUpdateHook = &TerrainUpdateStep;
  g_worldRenderHooks.updateTilesTexCache = &TilesTexCache::update;
  // The location: its effects drawn through the dispatcher, the map transform of the
  // location records, the game interface's flag and music.
  g_worldRenderHooks.drawEffects = [](BaseDispatcher& dispatcher) { dispatcher.draw(); };
  // The effect dispatcher runs the location's effects; the factory makes particle
  // attachments, whose emitters follow their owner's alpha.
  setEffectDispatcher(&Effects());
  // The graphics settings switch the effects on and off whenever they are applied.
  l.setEffectsEnabled = [](bool on) { Effects().enabled = on; };
  if (fabrika_c* f = fabrika_c::instance()) f->set_attachment_creator(fabrika_c::particle, &CreateParticleAttachment);
  AttachmentHooks().particle_alpha = &SetParticleAttachmentAlpha;
  setLocationMapToWorld([](Vec2 uv) {
    location_c* l = CurrentLocation();
    return l ? l->mapToWorld(uv.x, uv.y) : Vec2{0.0f, 0.0f};
  });
  setLocationWorldToMap([](Vec2 p) {
    location_c* l = CurrentLocation();
    return l ? l->worldToMap(p.x, p.y) : Vec2{0.0f, 0.0f};
  });
  static LocationHolder locationHolder;
  setLocationHolder(&locationHolder);
  g_sceneSeams.addLight = &LinkLightToCurrentLocation;
  g_sceneSeams.removeLight = &UnlinkLightFromCurrentLocation;
  // Particles and effects that test the water surface read the location's water areas.
  g_sceneSeams.waterLevelAt = [](const location_c* location, const Vect3f& position) {
    return location ? location->waterLevelAt(position.x, position.y) : kNoWaterLevel;
  };
  setLocationDrawer(&g_drawerPreRender);
  // The game module's started state is the one answer to "the game runs" for the world
  // (and, set by the module itself, for the interface's info texts).
  GameInterfaceLinks& game = gameInterfaceLinks();
  game.started = [] { return UiGameModule() && UiGameModule()->started(); };
  // The music plays the tracks of the location that became active; its unload fades it
  // out over a second.
  game.startMusic = [](location_c& location) {
    if (auto* music = static_cast<module_ui_game_c::game_music_c*>(GameMusic())) {
      locationTracks().location = &location;
      music->attachMusicToLocation(&locationTracks());
    }
  };
  game.stopMusic = [] {
    if (auto* music = static_cast<module_ui_game_c::game_music_c*>(GameMusic())) {
      music->detachLocation(&locationTracks());
      music->stop(1.0f);
    }
    locationTracks().location = nullptr;
  };
  setAmbientSoundPlayer(&g_ambientLink);
  setBridgeModels(&g_bridgeModels);
  static shell_modules_c shellModulesPort;
  setShellModules(&shellModulesPort);
  // The map window's icons: the map transform is the shown location's record.
  iconRenderer()->setMapSource([](const float world[3], const void* mapTransform, float& u, float& v) {
    if (!mapTransform) return;
    const Vec2 uv = worldToMapUV(Vec2{world[0], world[1]}, *static_cast<const logic_location*>(mapTransform));
    u = uv.x;
    v = uv.y;
  });
  iconRenderer()->setMiniMapSource([](const float world[3], float& u, float& v) {
    const Client* client = currentClient();
    const Vect2f uv = client ? client->worldToMinimap(world[0], world[1]) : Vect2f(0, 0);
    u = uv.x;
    v = uv.y;
  });
  // The game parameters' "hintsPrm" block reads and writes the tooltip templates.
  Prm::hintsPrmHook() = &serializeHintsPrm;
  // The entities' item records: the hints' temporary items and the chat's item links.
  setTemporaryItemFactory(&makeTemporaryItemRecord);
  // The floating texts (their static object is built here) and their patterns, a block
  // of the game parameters.
  GetDynamicText();
  Prm::dynamicTextHook() = [](refl::Archive& ar) { GetDynamicText().serializeSettings(ar); };
  shellChatPort() = std::make_unique<ShellChatPort>();
  setChatPort(shellChatPort().get());
  // The chat store's windows, and their layout stored into the settings record.
  setChatWindowFactory(&MakeChatWindow);
  setChatWindowStore(&StoreChatWindows);
  // The session's item tooltips: the item template.
  shellHintPort() = std::make_unique<ShellHintPort>();
  setHintPort(shellHintPort().get());
}

// The seams' do-nothing defaults again, before the singletons that the fillers reach go.
void RemoveSeams() {
  trace('-', "InstallSeams");
  cameraLinks() = camera_links_s{};
  ResetConfigLinks();
  colorMatrixFunctions().hueRotation = nullptr;
  colorMatrixFunctions().saturation = nullptr;
  g_renderHooks = RenderHooks{};
  g_uiScaleHooks.flushFontsAndImages = nullptr;
  g_uiScaleHooks.reloadDefaultFont = nullptr;
  g_uiScaleHooks.reloadSkins = nullptr;
  g_clickDefaultButton = nullptr;
  g_interfaceOverlayStep = nullptr;
  g_scrollBarAccess = {};
  g_readCursorFile = nullptr;
  SetMissingFileReporter(nullptr);
  SetArchiveFatalReporter(nullptr);
  g_drawCursor = nullptr;
  // The map and mini map icons' textures go back to the renderer that loaded them,
  // before it goes: held until the end, they were reported as a leak.
  UnregisterSessionTextureCache(&ReleaseMapIcons);
  prm().releaseIcons();
  SetIconRenderer(nullptr);
  iconRenderer().reset();
  if (module_input_c* input = module_input_c::instance()) input->set_cursor_source(nullptr);
  refl::setFileSelectorService(nullptr);
  Win32::setPerMessageHook(nullptr);
  g_setControlEventListener = nullptr;
  g_uiScriptVmHooks = UiScriptVmHooks{};
  sceneLighting().tileIndexAt = nullptr;
  setModelsPort(nullptr);
  setGameWindows(nullptr);
  RemoveAnimSeams();
  setFormSession(nullptr);
  setFormWorld(nullptr);
  setFormLogic(nullptr);
  setNameTests(nullptr);
  g_meshWorldSeams = MeshWorldSeams{};
  visibleWater().surface = nullptr;
  g_worldRenderHooks.clearReflectedObjects = nullptr;
  g_worldRenderHooks.beginShadows = nullptr;
  g_worldRenderHooks.renderShadows = nullptr;
  g_worldRenderHooks.renderWater = nullptr;
  g_worldRenderHooks.drawSky = nullptr;
  set_localization_files({});
  g_outlineColourOf = nullptr;
  g_terrainUpdateHook = nullptr;
  g_terrainRiverUpdateHook = nullptr;
  g_worldRenderHooks.drawRivers = nullptr;
  configLinks().recreateLocationTexture = nullptr;
  g_terrainCausticsHook = nullptr;
  g_worldRenderHooks.updateTilesTexCache = nullptr;
  // The location's scene lights and water level, and the session's ground lookup.
  g_sceneSeams = SceneSeams{};
  SetGroundHeightQuery({});
  g_worldRenderHooks.drawEffects = nullptr;
  setEffectDispatcher(nullptr);
  if (fabrika_c* f = fabrika_c::instance()) f->set_attachment_creator(fabrika_c::particle, nullptr);
  AttachmentHooks().particle_alpha = nullptr;
  setLocationMapToWorld(nullptr);
  setLocationWorldToMap(nullptr);
  setLocationHolder(nullptr);
  ResetLocationLinks();
  interactStateMaker() = nullptr;
  setEntitiesPort(nullptr);
  setPlayerItemMapSource(nullptr);
  g_bridgeModels.clear();  // after the link is gone: the descriptions release their models
  setShellModules(nullptr);
  locationTracks().location = nullptr;
  Prm::hintsPrmHook() = nullptr;
  setTemporaryItemFactory(nullptr);
  Prm::dynamicTextHook() = nullptr;
  setChatPort(nullptr);
  shellChatPort().reset();
  setChatWindowFactory(nullptr);
  setChatWindowStore(nullptr);
  setHintPort(nullptr);
  shellHintPort().reset();
}

void RegisterStaticTables() {
  RegisterScreenshotTypes();
  RegisterChatChannels();
  RegisterEquipSlots();
  RegisterAttachPoints();
  RegisterCapsuleAxes();
  RegisterModelEnums();
  RegisterEmitterEnums();
  modelPrm();  // the game-wide model parameters with their defaults
  linkStartup();  // message names, the servers' public key, the link's random source
  refl::registerType<std::string>("string", "string");  // the wire string type
  RegisterEventTypes();
  RegisterProfilerTypes();
  ww::registerToolkitTypes();  // the widget classes by name, packing and key enums
  // Last: the row factory's keys are the names the type library gives the value types.
  ww::registerPropertyRows();
}

void StaticStartup() {
  // Freed memory stays in the process for the next blocks: windows rebuilt every few
  // seconds would fault it in again each time.
  MemKeepFreedMemory();
  localization_table();  // linked into the static-object reset list
  // The interface root, linked before the interface's caches, which the shut-down's reset
  // (most recently linked first) then empties before it destroys the windows.
  InterfaceStaticStartup();
  // The singletons go at process exit, after the statics that are built from here on
  // (they are destroyed first), so the leak check sees only what is really left.
  std::atexit(&destroySingletonsAtExit);
  CreateSingletons();
  InstallSeams();
  RegisterStaticTables();
  RenderCoreStaticStartup();  // after the atexit above: its exit-time clean-up runs first
  // The window rectangle the settings file gives is fitted to the desktop's monitors when
  // the client will show its window there, not to the headless default's.
  plat::readDesktopLayout(plat::commandLine());
  Config::createGlobal();  // reads the settings file
  ChatData::createGlobal();
  servlib::install_crash_handler();
  servlib::http_client_init();
  nameRegexInit();  // the character-name patterns, before the data folder is mounted
  SetMessageBoxOwnerProvider([] { return engine_services().device_window(); });
  HintsStaticStartup();  // the tooltip node classes, then the six empty templates
}

void StaticShutdown() {
  HintsStaticShutdown();
  resetEnumDescription<ItemOptionType>();
  resetEnumDescription<ItemStorageType>();
  SetMessageBoxOwnerProvider(nullptr);
  nameRegexFree();
  servlib::http_client_shutdown();
  ChatData::destroyGlobal();  // before the settings are written
  Config::destroyGlobal();  // writes the settings file
  linkShutdown();
  resetEnumDescription<EventType>();
  ResetModelEnums();
  resetEnumDescription<CapsuleAxis>();
  resetEnumDescription<AttachPoint>();
  resetEnumDescription<EquipSlot>();
  resetEnumDescription<ChatChannel>();
  resetEnumDescription<ScreenshotType>();
  RemoveSeams();
}

bool EngineStartup() {
  engine_services_c& s = engine_services();
  secondsPerTick = 1.0 / static_cast<double>(plat::performanceFrequency());
  // The main thread stays on one processor, so that its timers read one core's clock:
  // the one it runs on now (of those the process may use), so that clients beside each
  // other, or beside other work, do not all crowd onto the first processor.
  const int cpu = MainThreadProcessor();
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);
  g_pinned = cpu >= 0 && pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  std::string cwd = plat::currentDirectory();
  for (char& c : cwd)
    if (c == '\\') c = '/';
  const std::u16string root = plat::utf8ToUtf16(cwd + "/data/");
  servlib::data_root() = TString<char16_t>(root.c_str());
  servlib::source_root() = TString<char16_t>(u"K:/sourcedata/");
  struct statvfs fs {};
  g_bytesPerSector = statvfs(".", &fs) == 0 ? static_cast<int>(fs.f_bsize) : 0;
  FilesCache::setSectorSize(g_bytesPerSector);
  s.create_files_cache();
  // A set that cannot be opened has been told through the fatal path: nothing after this
  // can read a file, and the client closes as at any close.
  if (!s.init_archive_fs()) return false;
  s.init_freetype();
  s.sound_init();
  s.load_fonts();
  s.set_default_font("default,100");
  s.load_rrects();
  s.load_templates();
  s.init_ui_scripts();
  return true;
}

void EngineShutdown() {
  engine_services_c& s = engine_services();
  s.set_device_window(nullptr);
  StaticObjectBase::resetAll();
  s.close_ui_scripts();
  s.sound_shutdown();
  s.release_freetype();
  if (s.device_exists()) s.release_device();
  s.stop_loader();
  s.archive_close();
  s.release_files_cache();
}
