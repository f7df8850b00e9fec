// Entry, launcher guard, "-ver", start-up order, frame, red glow, restart,
// display-mode choice and the pump.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/camera/camera.h"
#include "app/config/applied_settings.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "app/config/prm_records.h"
#include "app/config/tests/golden.h"
#include "app/events/input_routing.h"
#include "app/events/system_events.h"
#include "app/input/input_module.h"
#include "app/localization/localization.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "app/shell/application.h"
#include "app/shell/render_window.h"
#include "app/shell/shell.h"
#include "app/shell/shell_hint_port.h"
#include "app/shell/startup.h"
#include "app/shell/tests/recording_services.h"
#include "app/state/exit_status.h"
#include "audio/ambient.h"
#include "entities/items/item_record.h"
#include "hints/templates.h"
#include "audio/device.h"
#include "core/archive/loader.h"
#include "core/archive/missing_files.h"
#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "effects/bones/capsule.h"
#include "effects/dispatch/effect.h"
#include "models/anim/anim_composer.h"
#include "models/attach/attachment.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance_cl.h"
#include "models/params/model_params.h"
#include "models/params/model_prm.h"
#include "models/store/tests/code_store.h"
#include "models/update/camshaker.h"
#include "models/update/mi_updater.h"
#include "interface/core/cursors.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/forms/form_links.h"
#include "interface/forms/info_texts.h"
#include "interface/script/script_host.h"
#include "interface/script/ui_bindings.h"
#include "logic/formula/context.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "logic/schema/player.h"
#include "logic/script/logic_script.h"
#include "app/events/input_services.h"
#include "entities/items/item_record.h"
#include "entities/texts/dynamic_text.h"
#include "render/mesh/anim_seams.h"
#include "render/mesh/mesh_render.h"
#include "net/link/message_ids.h"
#include "net/link/netlink.h"
#include "net/link/link_random.h"
#include "net/link/rsa.h"
#include "net/link/tests/loopback_listener.h"
#include "net/login/char_forms.h"
#include "net/session/client.h"
#include "net/session/form_windows.h"
#include "windows/inventory/storage_windows.h"
#include "net/session/game_module.h"
#include "net/session/ports.h"
#include "interface/core/form.h"
#include "platform/async_socket.h"
#include "refl/DamagedInput.h"
#include "refl/EnumDescription.h"
#include "refl/StringAdapters.h"
#include "refl/TypesFactory.h"
#include "platform/debug_output.h"
#include "platform/display.h"
#include "platform/gfx/reference_device.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/render_core.h"
#include "render/tests/loader_fixture.h"
#include "render/tests/render_core_fixture.h"
#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/msgbox.h"
#include "platform/socket.h"
#include "platform/sound/sound.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "widgets/message_loop.h"
#include "widgets/values/file_selector_service.h"
#include "windows/inventory/names/name_check.h"
#include "windows/services/chat_data.h"
#include "windows/inventory/names/tests/name_cases.h"
#include "world/scene/scene_seams.h"
#include "world/location/location.h"
#include "world/location/location_links.h"
#include "world/location/location_manager.h"
#include "world/location/session_location.h"
#include "world/scene/shadows.h"
#include "world/scene/world.h"
#include "world/scene/world_object.h"
#include "world/scene/world_render.h"
#include "world/terrain/terrain.h"
#include "world/terrain/terrain_geometry.h"
#include "profiler/profiler.h"
#include "proptree/numeric_rows.h"
#include "refl/ClassFactory.h"
#include "platform/tests/scoped_restore.h"

namespace {

using config_test::readText;
using config_test::writeText;

std::vector<std::string> g_events;
std::vector<std::u16string> g_boxes;

void recordEvent(const char* e) { g_events.push_back(e); }

void recordBoxes() {
  g_boxes.clear();
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
    g_boxes.push_back(r.text);
    return plat::MsgAnswer::Ok;
  });
}

// ---- Launcher guard and "-ver" (no singletons needed) -------------------------------

class Pools : public testing::Test {
 protected:
  void SetUp() override {
    servlib::initialize();
    set_engine_services(&services);
    ResetShellWindow();
    recordBoxes();
  }
  void TearDown() override {
    delete application_c::instance();
    set_engine_services(nullptr);
    plat::setMessageBoxHandler(nullptr);
    servlib::shutdown();
  }
  recording_services_c services;
};

std::vector<std::string> g_launched;

TEST_F(Pools, LauncherGuard) {
  set_launcher_starter([](const char* line) { g_launched.push_back(line); });
  struct Case {
    const char16_t* line;
    bool launcher, toc;
    bool starts, launched, box;
  } cases[] = {
      {u"orvessa.exe /bylauncher", true, false, true, false, false},
      {u"orvessa.exe /bylauncher", false, false, true, false, false},
      {u"orvessa.exe", true, true, false, true, false},   // the launcher wins over .toc
      {u"orvessa.exe", false, true, true, false, false},  // the archive lets it run
      {u"orvessa.exe", false, false, false, false, true},
      {u"/bylauncher", false, false, false, false, true},  // no blank before it
      {u"orvessa.exe /BYLAUNCHER", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    g_launched.clear();
    g_boxes.clear();
    SetExitStatus(0);
    if (c.launcher) plat::writeWholeFile("ovlauncher.exe", "x", 1);
    if (c.toc) plat::writeWholeFile(".toc", "x", 1);
    EXPECT_EQ(StartApplication(c.line), c.starts);
    EXPECT_EQ(application_c::instance() != nullptr, c.starts);
    EXPECT_EQ(g_launched, c.launched ? std::vector<std::string>{"ovlauncher.exe"} : std::vector<std::string>{});
    EXPECT_EQ(g_boxes, c.box ? std::vector<std::u16string>{kLauncherMessage} : std::vector<std::u16string>{});
    // The box means the game could not start: the process ends as failed.
    EXPECT_EQ(ExitStatus(), c.box ? 1 : 0);
    if (c.starts) {
      EXPECT_EQ(std::u16string(shell_window().title), u"Orvessa");
    }
    delete application_c::instance();
    plat::removeFile("ovlauncher.exe");
    plat::removeFile(".toc");
  }
  set_launcher_starter(nullptr);
  SetExitStatus(0);
}

// The damaged-data notice names the files one a line under its text; a long list is cut
// at twenty with the number left out.
TEST(DamagedDataNotice, ListsTheFilesOneALine) {
  EXPECT_EQ(DamagedDataText({"ui/rrects.txt", "textures/a.dds"}),
            std::u16string(kDamagedDataText) + u"\nui/rrects.txt\ntextures/a.dds");
  std::vector<std::string> many;
  for (int i = 0; i < 23; ++i) many.push_back("t" + std::to_string(i));
  const std::u16string text = DamagedDataText(many);
  EXPECT_NE(text.find(u"\nt19\n... and 3 more"), std::u16string::npos);
  EXPECT_EQ(text.find(u"t20"), std::u16string::npos);
  EXPECT_EQ(DamagedDataText({"\xcf\xf0\xe8/a.txt"}), std::u16string(kDamagedDataText) + u"\nПри/a.txt");  // the ANSI code page
}

TEST_F(Pools, VersionSwitchOnlyAtTheEnd) {
  struct Case {
    const char16_t* line;
    bool answered;
  } cases[] = {
      {u"orvessa.exe -ver", true},        {u"orvessa.exe -VER", true},
      {u"orvessa.exe /bylauncher -Ver", true}, {u"orvessa.exe -ver -user x", false},
      {u"orvessa.exe -verbose", false},   {u"orvessa.exe", false},
      {u"", false},                       {u"-ver", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintVersionSwitch(c.line), c.answered) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
}

TEST_F(Pools, ApplicationObjectOwnsTheAmbientPlayer) {
  {
    application_c app(u"orvessa.exe");
    EXPECT_NE(ambient_sound_player_c::instance(), nullptr);
  }
  EXPECT_EQ(ambient_sound_player_c::instance(), nullptr);
}

TEST_F(Pools, RedGlowPhases) {
  application_c app(u"orvessa.exe");
  const float dt = 0.01f;
  // Pulsing from phase 0 with a period of 1000 ms: full strength after 500 ms.
  for (int i = 0; i < 50; ++i) app.step_red_glow(true, 1000, dt);
  EXPECT_NEAR(app.red_glow_phase, 3.14159265f, 1e-3f);
  EXPECT_NEAR(app.red_glow_strength, 1.0f, 1e-5f);
  // Past a full turn the phase wraps.
  for (int i = 0; i < 60; ++i) app.step_red_glow(true, 1000, dt);
  EXPECT_NEAR(app.red_glow_phase, 0.2f * 3.14159265f, 1e-3f);

  struct Case {
    float phase;    // when the condition ends
    float after;    // phase after one more step of 100 ms
  } cases[] = {{2.0f, 2.0f - 0.62831855f}, {0.3f, 0.0f}, {4.0f, 4.0f + 0.62831855f},
               {6.1f, 6.2831855f}};
  for (const Case& c : cases) {
    app.red_glow_phase = c.phase;
    app.step_red_glow(false, 1000, 0.1f);
    EXPECT_NEAR(app.red_glow_phase, c.after, 1e-4f) << c.phase;
  }
  app.red_glow_phase = 0.1f;  // strength below 0.01 counts as none
  app.step_red_glow(false, 1000, 0.001f);
  EXPECT_EQ(app.red_glow_strength, 0.0f);
}

// What start-up registers before the entry: enum descriptions, the link's tables and
// the servers' key, and the wire string type.
TEST_F(Pools, StaticTablesAreRegistered) {
  RegisterStaticTables();
  EXPECT_GE(refl::enumDescription<EquipSlot>().indexOf(STE_HEADGEAR), 0);
  EXPECT_GE(refl::enumDescription<AttachPoint>().indexOf(APT_HELMET), 0);
  EXPECT_EQ(refl::enumDescription<CapsuleAxis>().value("_Z"), int(CapsuleAxis::NegZ));
  EXPECT_EQ(refl::enumDescription<WeaponSoundType>().value("WST_SCI_FI"), int(WST_SCI_FI));
  EXPECT_STREQ(refl::enumDescription<ModelParams::PassField>().label(ModelParams::PASSFIELD_HEXPLATFORM),
               "Hex Platform");
  EXPECT_NE(refl::TypeLibrary::instance().findByName("string"), nullptr);
  EXPECT_EQ(serverPublicKeyText(), std::string(kDefaultServerPublicKeyText));
  EXPECT_FALSE(messageNames().empty());
  refl::SharedPtr<ww::PropertyRow> row = refl::ClassFactory<ww::PropertyRow>::instance().create("PropertyRowFloat");
  EXPECT_NE(dynamic_cast<ww::PropertyRowNumeric<float>*>(row.get()), nullptr);
  linkShutdown();
}

// Picture paths reach editors as the toolkit's file selector from start-up to shut-down.
TEST_F(Pools, SeamsInstallTheFileSelector) {
  InstallSeams();
  refl::FileSelectorService* installed = refl::setFileSelectorService(nullptr);
  EXPECT_EQ(installed, &ww::fileSelectorService());
  refl::setFileSelectorService(installed);
  RemoveSeams();
  EXPECT_EQ(refl::setFileSelectorService(nullptr), nullptr);
}

// The interface VM reaches the logic while the seams are in: published when the engine
// services create it, withdrawn when they close it; layout handlers compile into it.
TEST_F(Pools, SeamsConnectTheInterfaceScriptsToTheLogic) {
  set_engine_services(nullptr);
  InstallSeams();
  EXPECT_EQ(g_setControlEventListener, &ScriptSetControlEventListener);
  plat::setDebugOutputSink([](std::u16string_view) {});
  engine_services().init_ui_scripts();
  ASSERT_NE(UIScriptVm(), nullptr);
  EXPECT_EQ(logicScriptVm(), UIScriptVm());
  engine_services().close_ui_scripts();
  EXPECT_EQ(UIScriptVm(), nullptr);
  EXPECT_EQ(logicScriptVm(), nullptr);
  plat::setDebugOutputSink(nullptr);
  RemoveSeams();
  EXPECT_EQ(g_setControlEventListener, nullptr);
  EXPECT_EQ(g_uiScriptVmHooks.published, nullptr);
}

// The game windows reach the session and the logic records, the info texts follow the
// scale and are drawn in the interface's frame while the seams are in; without a session
// there is no quick bar and no player.
TEST_F(Pools, SeamsConnectTheGameWindows) {
  InstallSeams();
  // Location names from the logic storage: a missing id names the table's first one.
  basemodule_list_c modules;
  module_logic_storage_c storage;
  LogicTable& locations = module_logic_storage_c::locations(storage);
  for (const auto& [id, name] : {std::pair<std::uint32_t, const char16_t*>{3, u"Порт"}, {9, u"Лес"}}) {
    auto* location = new logic_location;
    location->id = id;
    location->name = name;
    locations.append(location);
  }
  EXPECT_EQ(formLogic().locationName(9), u"Лес");
  EXPECT_EQ(formLogic().locationName(5), u"Порт");
  locations.clear();
  EXPECT_EQ(formLogic().locationName(9), u"");
  EXPECT_EQ(configLinks().resetScreenInfoTexts, &ResetScreenInfoTexts);
  EXPECT_EQ(g_interfaceOverlayStep, &HelpersFrameStep);
  FormSessionPort* session = setFormSession(nullptr);
  FormWorldPort* world = setFormWorld(nullptr);
  EXPECT_EQ(session->quickBar(), nullptr);
  EXPECT_FALSE(world->playerExists());
  EXPECT_EQ(world->playerTarget(), nullptr);
  setFormSession(session);
  setFormWorld(world);
  // The session's own windows come from their layouts; the storage windows answer it.
  EXPECT_NE(dynamic_cast<FormWindowsPort*>(&gameWindows()), nullptr);
  EXPECT_NE(dynamic_cast<StorageWindowsPort*>(&gameWindows()), nullptr);
  RemoveSeams();
  EXPECT_EQ(dynamic_cast<FormWindowsPort*>(&gameWindows()), nullptr);
  EXPECT_EQ(configLinks().resetScreenInfoTexts, nullptr);
  EXPECT_EQ(g_interfaceOverlayStep, nullptr);
  EXPECT_EQ(setFormSession(nullptr), &formSession());
  EXPECT_EQ(setFormLogic(nullptr), &formLogic());
}

// The parameters' colouring composes the render core's hue rotation while the seams
// are in: half a turn is not the identity, and after removal there is none.
TEST_F(Pools, SeamsInstallTheHueRotation) {
  InstallSeams();
  ASSERT_NE(colorMatrixFunctions().hueRotation, nullptr);
  const ColorMatrix4 m = colorMatrixFunctions().hueRotation(0.5f);
  float expected[4][4];
  MakeHueRotationMatrix(expected, 0.5f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], expected[r][c]);
  EXPECT_NE(m, ColorMatrix4{});
  RemoveSeams();
  EXPECT_EQ(colorMatrixFunctions().hueRotation, nullptr);
}

// A palette entry's transform with the seams in: L · B · S · H, each factor seen alone.
TEST_F(Pools, SeamsInstallThePaletteTransform) {
  InstallSeams();
  ASSERT_EQ(colorMatrixFunctions().saturation, &SaturationMatrix);
  const auto transform = [](float h, float s, float b, float ib, float iw, float ob, float ow) {
    PrmColoringPars entry;
    entry.h = h;
    entry.s = s;
    entry.b = b;
    entry.ib = ib;
    entry.iw = iw;
    entry.ob = ob;
    entry.ow = ow;
    entry.rebuildMatrix();
    return entry;
  };
  const float third = 1.0f / 3.0f;
  const struct {
    const char* what;
    PrmColoringPars entry;
    float expected[3][4];
  } cases[] = {
      // Half a turn about the grey axis: 2/3 everywhere, less 1 on the diagonal.
      {"hue 1", transform(1, 1, 0, 0, 1, 0, 1),
       {{-third, 2 * third, 2 * third, 0}, {2 * third, -third, 2 * third, 0}, {2 * third, 2 * third, -third, 0}}},
      {"saturation 0", transform(0, 0, 0, 0, 1, 0, 1),
       {{0.3f, 0.59f, 0.11f, 0}, {0.3f, 0.59f, 0.11f, 0}, {0.3f, 0.59f, 0.11f, 0}}},
      {"brightness", transform(0, 1, 0.25f, 0, 1, 0, 1), {{1, 0, 0, 0.25f}, {0, 1, 0, 0.25f}, {0, 0, 1, 0.25f}}},
      {"levels", transform(0, 1, 0, 0.2f, 0.6f, 0.1f, 0.9f),
       {{2, 0, 0, -0.3f}, {0, 2, 0, -0.3f}, {0, 0, 2, -0.3f}}},
      {"half saturation", transform(0, 0.5f, 0, 0, 1, 0, 1),
       {{0.65f, 0.295f, 0.055f, 0}, {0.15f, 0.795f, 0.055f, 0}, {0.15f, 0.295f, 0.555f, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.entry.matrix[r][k], c.expected[r][k], 1e-5f) << r << "," << k;
  }
  // Equal input bounds: the 0.000001 guard keeps the gain finite.
  const PrmColoringPars flat = transform(0, 1, 0, 0.5f, 0.5f, 0, 1);
  EXPECT_TRUE(std::isfinite(flat.matrix[0][0]));
  EXPECT_GT(flat.matrix[0][0], 9e5f);
  EXPECT_NEAR(flat.matrix[0][3], -0.5f * flat.matrix[0][0], 1.0f);
  RemoveSeams();
  EXPECT_EQ(colorMatrixFunctions().saturation, nullptr);
}

// The fog lookup finds a position's tile in the World's per-tile maps while the seams
// are in.
TEST_F(Pools, SeamsInstallTheWorldTileLookup) {
  InstallSeams();
  ASSERT_NE(sceneLighting().tileIndexAt, nullptr);
  EXPECT_EQ(sceneLighting().tileIndexAt({-1, 17, 5}), 1 * 128 + 127);
  RemoveSeams();
  EXPECT_EQ(sceneLighting().tileIndexAt, nullptr);
}

// The shadow renderer is built by the render core's start-up step through its hook, not
// by linking the camera, which publishes its look-at point into the renderer's focus
// through a call; the step runs the hook once, after its own objects.
TEST_F(Pools, SeamsInstallTheShadowRenderer) {
  InstallSeams();
  ASSERT_NE(g_renderHooks.buildWorldStaticObjects, nullptr);
  ASSERT_NE(cameraLinks().setShadowFocus, nullptr);
  cameraLinks().setShadowFocus(Vect3f{1, 2, 3});
  EXPECT_EQ(GetShadows().focus.x, 1);
  EXPECT_EQ(GetShadows().focus.y, 2);
  EXPECT_EQ(GetShadows().focus.z, 3);
  RemoveSeams();
  EXPECT_EQ(g_renderHooks.buildWorldStaticObjects, nullptr);
  EXPECT_EQ(cameraLinks().setShadowFocus, nullptr);

  static int built = 0;
  built = 0;
  g_renderHooks.buildWorldStaticObjects = [] { ++built; };
  RenderCoreStaticStartup();
  EXPECT_EQ(built, 1);
  g_renderHooks = RenderHooks{};
}

// The session object loads the game-wide model parameters through the models port
// while the seams are in.
TEST_F(Pools, SeamsInstallTheModelsPort) {
  ModelsPort* plain = setModelsPort(nullptr);
  InstallSeams();
  ModelsPort* installed = setModelsPort(nullptr);
  EXPECT_NE(installed, plain);
  setModelsPort(installed);
  RemoveSeams();
  EXPECT_EQ(&modelsPort(), plain);
}

// The session's shots ask the installed models port for a projectile's speed (its
// description's velocity) and a weapon type's default projectile (0 past the list).
TEST_F(Pools, ModelsPortAnswersProjectiles) {
  models_test::CodeStore models{42};
  models[42].params.velocity = 7.5f;
  ModelPrm& parameters = modelPrm();
  const ModelPrm saved = parameters;
  parameters.bullets[3] = 42;
  InstallSeams();
  EXPECT_EQ(modelsPort().projectileSpeed(42), 7.5f);
  EXPECT_EQ(modelsPort().projectileSpeed(43), 0);
  EXPECT_EQ(modelsPort().weaponProjectile(3), 42u);
  EXPECT_EQ(modelsPort().weaponProjectile(kWeaponTypeCount), 0u);
  RemoveSeams();
  parameters = saved;
}

// Skinned meshes get their skeletons and composers from the models while the seams are
// in; the render window's two equipment skeletons are held until they are released.
TEST_F(Pools, SeamsInstallTheSkeletonsAndPoseComposers) {
  set_engine_services(nullptr);
  InstallSeams();
  EXPECT_NE(dynamic_cast<models::AnimComposer*>(AnimComposer::create().get()), nullptr);
  engine_services().keep_anim_blocks();
  models::AnimBlock::Cache& cache = models::AnimBlock::cache();
  for (const char* name : {"animblocks/equipment/male/male.ab", "animblocks/equipment/female/female.ab"}) {
    ASSERT_NE(cache.find(TString<char>(name)), nullptr) << name;
    EXPECT_EQ(cache.find(TString<char>(name))->value->refCount(), 1) << name;
  }
  engine_services().release_anim_blocks();
  EXPECT_FALSE(cache.find(TString<char>("animblocks/equipment/male/male.ab"))->value);
  EXPECT_FALSE(cache.find(TString<char>("animblocks/equipment/female/female.ab"))->value);
  engine_services().release_anim_blocks();  // a second release finds nothing held
  RemoveSeams();
  EXPECT_EQ(g_animSeams.getAnimBlock, nullptr);
  EXPECT_EQ(dynamic_cast<models::AnimComposer*>(AnimComposer::create().get()), nullptr);
  cache.clear();
}

// ---- The seam table -------------------------------------------------------------------

// The seams a source tree declares, as the tree's own scan prints them (one name a line,
// sorted; the shapes are listed in declared_seams.py): the members of every struct of
// hooks however it is reached, function globals, setters and registrars of functions,
// structs of functions and ports, and member setters of functions. Empty (a failed
// check) when the scan cannot run.
std::vector<std::string> DeclaredSeams(const std::filesystem::path& root) {
  const std::string command =
      "python3 " ORV_SOURCE_DIR "/app/shell/tests/declared_seams.py '" + root.string() + "'";
  std::vector<std::string> seams;
  FILE* scan = popen(command.c_str(), "r");
  if (!scan) return seams;
  std::string line;
  for (int c; (c = std::fgetc(scan)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      seams.push_back(line);
      line.clear();
    }
  }
  if (pclose(scan) != 0) seams.clear();
  return seams;
}

// A seam or a group of seams of the start-up: filled by InstallSeams, filled by the
// running client elsewhere (the reason says where), or left at its default with the
// reason.
enum SeamState { kFilled, kElsewhere, kDefault };
struct SeamRow {
  const char* seam;
  std::vector<std::string> declared;  // the declared seams it stands for (DeclaredSeams' names)
  SeamState installed;
  const char* why;          // who fills it instead, why none does, or why a filler is not read back
  bool (*holdsDefault)();   // null: nothing reads it back (the reason says why)
};

// The value a swapping setter holds now: set to the default and back again.
template <class T>
T Peek(T (*set)(T)) {
  T now = set(T{});
  set(now);
  return now;
}

// The port a getter answers holds the default when it is the one it answered first,
// before start-up.
template <auto Getter>
bool FirstAnswer() {
  static auto* const plain = &Getter();
  return &Getter() == plain;
}

const std::vector<SeamRow>& SeamTable() {
  static const std::vector<SeamRow> rows = {
      {"camera links",
       {"cameraLinks().frameDt", "cameraLinks().deviceExists", "cameraLinks().clientSize",
        "cameraLinks().setProjection", "cameraLinks().setView", "cameraLinks().cameraBackward",
        "cameraLinks().shakerActive", "cameraLinks().shake", "cameraLinks().rotateActive",
        "cameraLinks().mouseDelta", "cameraLinks().locationLoaded", "cameraLinks().locationCameraScale",
        "cameraLinks().locationLevelled", "cameraLinks().rayCast", "cameraLinks().setShadowFocus"},
       kFilled, "",
       [] {
         const camera_links_s& c = cameraLinks();
         return !c.frameDt && !c.deviceExists && !c.clientSize && !c.setProjection && !c.setView &&
                !c.cameraBackward && !c.shakerActive && !c.shake && !c.rotateActive && !c.mouseDelta &&
                !c.locationLoaded && !c.locationCameraScale && !c.locationLevelled && !c.rayCast &&
                !c.setShadowFocus;
       }},
      {"missing file reporter", {"SetMissingFileReporter"}, kFilled, "",
       [] { return MissingFileReporter() == nullptr; }},
      {"archive set's fatal reporter", {"SetArchiveFatalReporter"}, kFilled, "",
       [] { return ArchiveFatalReporter() == nullptr; }},
      {"render core hooks",
       {"g_renderHooks.loadCompiledShaders", "g_renderHooks.forgetBoundShaderVariants",
        "g_renderHooks.chooseShadowMapFormat", "g_renderHooks.buildWorldStaticObjects",
        "g_renderHooks.flushShaderConstants", "g_renderHooks.localizeKey", "g_renderHooks.updateSoundListener",
        "g_renderHooks.loadInterfaceCursors", "g_renderHooks.loadWorldDeviceData",
        "g_renderHooks.emptyTileTextureCache"},
       kFilled, "",
       [] {
         const RenderHooks& h = g_renderHooks;
         return !h.loadCompiledShaders && !h.forgetBoundShaderVariants && !h.chooseShadowMapFormat &&
                !h.buildWorldStaticObjects && !h.flushShaderConstants && !h.localizeKey && !h.updateSoundListener &&
                !h.loadInterfaceCursors && !h.loadWorldDeviceData && !h.emptyTileTextureCache;
       }},
      {"settings record's links",
       {"configLinks().cameraFovRead", "configLinks().soundDeviceExists", "configLinks().setTextureQuality",
        "configLinks().setSoundGroupVolume", "configLinks().device", "configLinks().clientSize",
        "configLinks().setUiScale", "configLinks().resetScreenInfoTexts", "configLinks().recreateLocationTexture",
        "configLinks().setEffectsEnabled"},
       kFilled, "",
       [] {
         const ConfigLinks& l = configLinks();
         return !l.cameraFovRead && !l.soundDeviceExists && !l.setTextureQuality && !l.setSoundGroupVolume &&
                !l.device && !l.clientSize && !l.setUiScale && !l.resetScreenInfoTexts &&
                !l.recreateLocationTexture && !l.setEffectsEnabled;
       }},
      {"settings record's key bindings",
       {"configLinks().getBinding", "configLinks().setBinding", "configLinks().actionName"}, kElsewhere,
       "the settings record's own defaults: the input module's bindings and action names, called directly",
       [] { return configLinks().getBinding != nullptr && configLinks().actionName != nullptr; }},
      {"colour matrices", {"colorMatrixFunctions().hueRotation", "colorMatrixFunctions().saturation"}, kFilled, "",
       [] { return !colorMatrixFunctions().hueRotation && !colorMatrixFunctions().saturation; }},
      {"interface scale", {"g_uiScaleHooks.flushFontsAndImages", "g_uiScaleHooks.reloadDefaultFont",
                           "g_uiScaleHooks.reloadSkins"},
       kFilled, "",
       [] {
         return !g_uiScaleHooks.flushFontsAndImages && !g_uiScaleHooks.reloadDefaultFont &&
                !g_uiScaleHooks.reloadSkins;
       }},
      {"default button", {"g_clickDefaultButton"}, kFilled, "", [] { return g_clickDefaultButton == nullptr; }},
      {"interface overlay step", {"g_interfaceOverlayStep"}, kFilled, "",
       [] { return g_interfaceOverlayStep == nullptr; }},
      {"scroll bar access", {"g_scrollBarAccess.position", "g_scrollBarAccess.setPosition"}, kFilled, "",
       [] { return !g_scrollBarAccess.position && !g_scrollBarAccess.setPosition; }},
      {"cursor files and drawing", {"g_readCursorFile", "g_drawCursor"}, kFilled, "",
       [] { return g_readCursorFile == nullptr && g_drawCursor == nullptr; }},
      {"map and radar icons",
       {"SetIconRenderer", "InterfaceIconRenderer::setMapSource", "InterfaceIconRenderer::setMiniMapSource"},
       kFilled, "", [] { return GetIconRenderer() == nullptr; }},
      {"input module's cursor", {"module_input_c::set_cursor_source"}, kFilled,
       "not read back: the input module keeps it private; the whole-client run moves by it", nullptr},
      {"input module's chord capture", {"module_input_c::set_interceptor"}, kDefault,
       "no hook: the input module sets it for its own key capture", nullptr},
      {"script machine provider", {"g_uiScriptVmHooks.published", "g_uiScriptVmHooks.withdrawn"}, kFilled, "",
       [] { return g_uiScriptVmHooks.published == nullptr && g_uiScriptVmHooks.withdrawn == nullptr; }},
      {"control event listener", {"g_setControlEventListener"}, kFilled, "",
       [] { return g_setControlEventListener == nullptr; }},
      {"fog tile lookup", {"sceneLighting().tileIndexAt"}, kFilled, "",
       [] { return sceneLighting().tileIndexAt == nullptr; }},
      {"mesh lights and shadow casters",
       {"g_meshWorldSeams.selectLights", "g_meshWorldSeams.uploadLights", "g_meshWorldSeams.addShadowCaster"},
       kFilled, "",
       [] {
         return g_meshWorldSeams.selectLights == nullptr && g_meshWorldSeams.uploadLights == nullptr &&
                g_meshWorldSeams.addShadowCaster == nullptr;
       }},
      {"visible water", {"visibleWater().surface"}, kFilled, "", [] { return visibleWater().surface == nullptr; }},
      {"mesh outline colour", {"g_outlineColourOf"}, kFilled, "", [] { return g_outlineColourOf == nullptr; }},
      {"world render hooks",
       {"g_worldRenderHooks.beginShadows", "g_worldRenderHooks.renderShadows", "g_worldRenderHooks.drawSky",
        "g_worldRenderHooks.drawEffects", "g_worldRenderHooks.renderWater", "g_worldRenderHooks.drawRivers",
        "g_worldRenderHooks.clearReflectedObjects", "g_worldRenderHooks.updateTilesTexCache"},
       kFilled, "",
       [] {
         const WorldRenderHooks& h = g_worldRenderHooks;
         return !h.beginShadows && !h.renderShadows && !h.drawSky && !h.drawEffects && !h.renderWater &&
                !h.drawRivers && !h.clearReflectedObjects && !h.updateTilesTexCache;
       }},
      {"terrain steps", {"g_terrainUpdateHook", "g_terrainRiverUpdateHook", "g_terrainCausticsHook"}, kFilled, "",
       [] { return !g_terrainUpdateHook && !g_terrainRiverUpdateHook && !g_terrainCausticsHook; }},
      {"location objects",
       {"locationObjectFactories().animatedStatic", "locationObjectFactories().hexPlatform",
        "locationObjectFactories().staticModel"},
       kFilled, "",
       [] {
         const LocationObjectFactories& f = locationObjectFactories();
         return !f.animatedStatic && !f.hexPlatform && !f.staticModel;
       }},
      {"game interface", {"gameInterfaceLinks().started", "gameInterfaceLinks().startMusic",
                          "gameInterfaceLinks().stopMusic"},
       kFilled, "",
       [] {
         const GameInterfaceLinks& g = gameInterfaceLinks();
         return !g.started && !g.startMusic && !g.stopMusic;
       }},
      {"models port", {"setModelsPort"}, kFilled, "", &FirstAnswer<&modelsPort>},
      {"skeletons", {"g_animSeams.getAnimBlock"}, kFilled, "", [] { return g_animSeams.getAnimBlock == nullptr; }},
      {"drawer's pre-render hook", {"setLocationDrawer"}, kFilled, "", &FirstAnswer<&locationDrawer>},
      {"composer factory", {"g_animSeams.createComposer"}, kFilled, "",
       [] { return g_animSeams.createComposer == nullptr; }},
      {"effect dispatcher", {"setEffectDispatcher"}, kFilled, "", &FirstAnswer<&effectDispatcher>},
      {"particle attachments", {"AttachmentHooks().particle_alpha", "fabrika_c::set_attachment_creator"}, kFilled,
       "", [] { return AttachmentHooks().particle_alpha == nullptr; }},
      {"model attachments",
       {"AttachmentHooks().create_model", "AttachmentHooks().set_model_animation",
        "AttachmentHooks().model_instance", "AttachmentHooks().holder"},
       kElsewhere, "the factory singleton registers its model kind when it is made (RegisterModelAttachment)",
       nullptr},
      {"scene lights", {"g_sceneSeams.addLight", "g_sceneSeams.removeLight"}, kFilled, "",
       [] { return g_sceneSeams.addLight == nullptr && g_sceneSeams.removeLight == nullptr; }},
      {"scene water level", {"g_sceneSeams.waterLevelAt"}, kFilled, "",
       [] { return g_sceneSeams.waterLevelAt == nullptr; }},
      {"bridge models", {"setBridgeModels"}, kFilled, "", &FirstAnswer<&bridgeModels>},
      {"ambient sound player", {"setAmbientSoundPlayer"}, kFilled, "", &FirstAnswer<&ambientSoundPlayer>},
      {"model updater", {"setModelUpdater"}, kFilled, "", &FirstAnswer<&modelUpdater>},
      {"location holder", {"setLocationHolder"}, kFilled, "", &FirstAnswer<&locationHolder>},
      // The port's answers for windows not built yet keep its do-nothing defaults until their
      // classes come.
      {"game windows", {"setGameWindows"}, kFilled, "", &FirstAnswer<&gameWindows>},
      {"shell modules", {"setShellModules"}, kFilled, "", [] { return Peek(&setShellModules) == nullptr; }},
      {"window base's world, session and logic", {"setFormWorld", "setFormSession", "setFormLogic"}, kFilled, "",
       [] {
         static FormWorldPort* const world = &formWorld();
         static FormSessionPort* const session = &formSession();
         static FormLogicPort* const logic = &formLogic();
         return &formWorld() == world && &formSession() == session && &formLogic() == logic;
       }},
      {"location map transform", {"setLocationMapToWorld", "setLocationWorldToMap"}, kFilled, "",
       [] { return Peek(&setLocationMapToWorld) == nullptr && Peek(&setLocationWorldToMap) == nullptr; }},
      {"editors' file selector", {"setFileSelectorService"}, kFilled, "",
       [] { return Peek(&refl::setFileSelectorService) == nullptr; }},
      {"ground height", {"SetGroundHeightQuery"}, kElsewhere, "the engine services set it while a location is loaded",
       [] { return CurrentGroundHeightQuery().function == nullptr && GroundHeightAt(1, 2, 3) == 0.0f; }},
      {"current player", {"setCurrentLogicPlayer"}, kElsewhere, "the session's Client::setPlayer sets it",
       [] { return currentLogicPlayer() == nullptr; }},
      {"link's frame clock", {"NetLink::setFrameClock"}, kElsewhere,
       "the session's Client sets it, with the connection delay, on the link it builds", nullptr},
      {"player's item map", {"setPlayerItemMapSource"}, kFilled, "",
       [] { return Peek(&setPlayerItemMapSource) == nullptr; }},
      // The kinds' constructors (issues 106 to 109) fill the port's answers as they come.
      {"session's entities", {"setEntitiesPort"}, kFilled, "", &FirstAnswer<&entitiesPort>},
      {"location's entity queries", {"setEntityQueries"}, kFilled, "", &FirstAnswer<&entityQueries>},
      {"interactive records of location models", {"interactStateMaker()"}, kFilled, "",
       [] { return interactStateMaker() == nullptr; }},
      {"chat windows", {"setChatWindowFactory"}, kFilled, "", [] { return Peek(&setChatWindowFactory) == nullptr; }},
      {"chat window layout store", {"setChatWindowStore"}, kFilled, "",
       [] { return Peek(&setChatWindowStore) == nullptr; }},
      {"language files", {"set_localization_files"}, kFilled, "",
       [] {
         static const auto plain = localization_files();  // first read before start-up
         return localization_files().list == plain.list && localization_files().read == plain.read;
       }},
      {"localization lookup", {"set_localization_lookup"}, kElsewhere,
       "the application object installs the table's lookup before it loads the table", nullptr},
      {"location file's later sections", {"setLocationExtras"}, kDefault,
       "its default is the world's own readers (omni lights, water, grading, hexagons, bridges, plants)",
       &FirstAnswer<&locationExtras>},
      {"damaged input reports", {"setDamagedInputSink"}, kDefault,
       "a working default: each report one warning line on standard error (a damaged data file named once a "
       "process), the files named also listed in one box on a desktop; tests collect the reports",
       [] {
         refl::DamagedInputSink sink = refl::setDamagedInputSink(nullptr);
         const bool plain = !sink;
         refl::setDamagedInputSink(std::move(sink));
         return plain;
       }},
      {"assertion handler", {"setAssertionHandler"}, kDefault,
       "a working default: the assertion box; the test programs install their own", nullptr},
      {"profiler results editor", {"setResultsEditor"}, kDefault,
       "a working default: the results in the property editor", nullptr},
      {"sound decoders", {"setDecoderFactory"}, kDefault,
       "a working default: the sound library's own decoder; tests give theirs", nullptr},
      {"sound reports", {"setReporter"}, kElsewhere,
       "the engine services set it when they start the sound device, not the seams", nullptr},
      {"logic storage's fatal exit", {"setLogicFatalExit"}, kDefault,
       "a working default: the damaged-data fatal path (the file named, its box, the close); tests catch it",
       nullptr},
      {"script's player", {"setScriptPlayer"}, kElsewhere,
       "the player's entity binds itself to the scripts when it is placed (model_instance_player_c::bindInfo)",
       nullptr},
      {"property rows' string pool", {"setCurrentRowStringPool"}, kDefault,
       "no hook: the property tree sets it around its own reads", nullptr},
      {"tooltip templates' parameters", {"Prm::hintsPrmHook()"}, kFilled, "", [] { return !Prm::hintsPrmHook(); }},
      {"name tests", {"setNameTests"}, kFilled, "", &FirstAnswer<&nameTests>},
      {"temporary item factory", {"setTemporaryItemFactory"}, kFilled, "",
       [] { return makeTemporaryItem(1, 1, std::span<const std::uint32_t>{}) == nullptr; }},
      {"floating text patterns", {"Prm::dynamicTextHook()"}, kFilled, "", [] { return !Prm::dynamicTextHook(); }},
      {"chat port", {"setChatPort"}, kFilled, "", &FirstAnswer<&chatPort>},
      // The chat links and the item tooltip are filled; the port's item-slot answer keeps its
      // default until the item slot control (issue 116) answers it.
      {"hint port", {"setHintPort"}, kFilled, "", &FirstAnswer<&hintPort>},
      {"main loop's per-message check", {"setPerMessageHook"}, kFilled, "",
       [] { return Peek(&Win32::setPerMessageHook) != &profilerMessageHook; }},
      {"message box owner", {"SetMessageBoxOwnerProvider"}, kElsewhere,
       "the static start-up sets it after the seams (the engine services' device window)", nullptr},
      {"window system input", {"set_input_services"}, kElsewhere,
       "the shell's window set-up installs the window's input services", nullptr},
      {"back-buffer capture", {"set_backbuffer_source"}, kElsewhere,
       "the engine services install the device's capture with the device and clear it with it", nullptr},
      {"library file access", {"install_file_access", "set_file_access_provider"}, kElsewhere,
       "the core library's singleton installs the program's file access; the provider's default makes "
       "the disk one",
       nullptr},
      {"library heap and error report",
       {"mem_alloc_hook", "mem_realloc_hook", "mem_free_hook", "error_hook"}, kDefault,
       "a working default: the program's heap and the debugger stop; tests count or catch through them", nullptr},
      {"image files and heap", {"read_file", "write_file", "mem_alloc", "mem_free", "report_error"}, kDefault,
       "a working default: the library's file access, loose writes, its heap and error report; tests fake them",
       nullptr},
      {"fonts' and pictures' files", {"SetTextFileLoader"}, kDefault,
       "a working default: the archive loader; tests read from memory", nullptr},
      {"interface sounds", {"g_playInterfaceSound"}, kDefault,
       "a working default: PlayInterfaceSound; tests record the sounds", nullptr},
      {"system themes", {"ThemeLibrary::instance().module", "ThemeLibrary::instance().isAppThemed",
                         "ThemeLibrary::instance().openThemeData", "ThemeLibrary::instance().closeThemeData"},
       kDefault, "a platform handler: no theme library on this platform, the plain drawing is the default",
       nullptr},
      {"archive test hooks", {"archive_read_hook", "loader_pick_hook"}, kDefault,
       "test hooks: the plain pack reads and no pick report", nullptr},
      {"settings file's save test hook", {"beforeRename"}, kDefault,
       "a test hook: a crash between the write and the rename", nullptr},
      {"display modes' test hook", {"setModesNotedHook"}, kDefault,
       "a test hook: the game stopped while its hold on an output is noted and its mode not yet set", nullptr},
      {"start-up test hooks", {"set_engine_services", "set_launcher_starter", "set_leak_check", "set_startup_trace"},
       kDefault, "test hooks: the real engine services, launcher start, leak check and no trace", nullptr},
      {"session texture caches", {"RegisterSessionTextureCache"}, kFilled,
       "not read back: the registrar keeps its list private; the session test releases the map icons through it",
       nullptr},
      {"interface control classes", {"SetControlConstructor"}, kDefault,
       "a registrar: the built-in table already holds every control class; tests put their own", nullptr},
      {"logic table readers", {"setLogicTableReader"}, kDefault,
       "a working default: every table kind's reader is built in; tests replace one", nullptr},
      {"logic tables' relinks", {"addLogicRelink"}, kDefault,
       "a registrar no table kind of this tree uses yet: no kind keeps pointers into another; tests add one",
       nullptr},
      {"record context", {"installExecuteContext"}, kElsewhere,
       "the logic storage installs the record context when it reads the schema; tests install their own",
       [] { return executeContext() == nullptr; }},
      {"session's player entity", {"Client::setPlayer"}, kElsewhere,
       "the session's dispatch sets it when the server creates the player's entity", nullptr},
      {"controls' mouse handlers",
       {"Control::setClickDelegate", "Control::setMouseDelegate", "Control::setMouseDelegate1",
        "Control::setListener", "addMouseListener"},
       kElsewhere, "each window sets its own controls' handlers (the chat windows, the lists, the script bindings)",
       nullptr},
      {"message loop filters", {"MessageLoop::addFilter"}, kElsewhere,
       "the toolkit's windows and key capture add their own filters to the application's loop", nullptr},
      {"options rows' change handlers", {"OptionsBase::addBool"}, kElsewhere,
       "each options window adds its own rows with their handlers", nullptr},
      {"signal senders", {"has_slots::addSender"}, kElsewhere,
       "the signals' own bookkeeping: a signal registers itself with each receiver it connects", nullptr},
      {"model capsules", {"model_instance_c::register_capsule"}, kElsewhere,
       "the ray-capsule attachments register themselves with the model that carries them", nullptr},
      {"animation end handlers", {"anim_run_s::add_off_handler"}, kDefault,
       "a registrar nothing calls: the frame actions add their undo to the run's state themselves, and the run "
       "calls it when it ends",
       nullptr},
      // The operating system's stand-ins: each handler's default is the headless behaviour
      // the client runs with; tests replace them.
      {"message box handler", {"setMessageBoxHandler"}, kDefault,
       "a platform handler: the default writes the box to standard error and answers at once, so nothing blocks "
       "without a desktop; not read back: this fixture records the boxes through it",
       nullptr},
      {"file dialog handler", {"setFileDialogHandler"}, kDefault,
       "a platform handler: the default is the desktop's file dialog on a real display and elsewhere writes "
       "the request to standard error and cancels; tests play the user",
       [] { return !Peek(&plat::setFileDialogHandler); }},
      {"X error handler", {"setXErrorHandler"}, kElsewhere,
       "the display library's one handler for the process, set under the platform's lock: the real window sets "
       "its own for good when it opens on X, and the platform's X requests swap it for a while",
       nullptr},
      {"host lookup", {"setHostLookup"}, kDefault,
       "a platform handler: the default is the system's resolver; tests count or stall lookups",
       [] { return !Peek(&plat::setHostLookup); }},
      {"text measurer", {"setTextMeasurer"}, kDefault,
       "a platform handler: the default measures with the font library; tests measure with fixed advances",
       [] { return Peek(&plat::setTextMeasurer) == nullptr; }},
      {"debug output", {"setDebugOutputSink"}, kDefault,
       "a platform handler: the default writes to standard error; tests collect the text",
       [] { return !Peek(&plat::setDebugOutputSink); }},
      {"menu chooser", {"setMenuChooser"}, kDefault,
       "a platform handler: the default is the desktop's popup on a real display and elsewhere prints the popup "
       "and cancels it, so nothing blocks headless; tests choose",
       [] { return !Peek(&plat::setMenuChooser); }},
      {"clock source", {"setClockSource"}, kDefault,
       "a platform handler: the default is the system's clocks; tests run clocks of their own",
       [] { return Peek(&plat::setClockSource) == nullptr; }},
      {"sleep hook", {"setSleepHook"}, kDefault,
       "a platform handler: the default really sleeps; tests skip or count the sleeps",
       [] { return !Peek(&plat::setSleepHook); }},
      {"window procedures", {"setWindowProc"}, kElsewhere,
       "a platform handler per window: the window class's procedure by default; the toolkit subclasses its own "
       "windows (widgets/windowed.cpp)",
       nullptr},
      {"windows hook", {"setWindowsHook"}, kElsewhere,
       "ClientMain sets its keyboard hook; a platform handler that accepts a hook and never calls it: there is "
       "no system-wide keyboard hook here",
       nullptr},
      {"storage item kinds", {"storage_extension_hook"}, kDefault,
       "a hook nothing fills: the storage's own item kinds are all the files use; tests add one", nullptr},
  };
  return rows;
}

// What is wrong with the table against the declared seams: a declared seam no row stands
// for ("unlisted <name>"), a row's name nothing declares ("stale <name>"), a default, a
// filler elsewhere or a filler not read back without its reason ("no reason <row>").
std::vector<std::string> SeamTableProblems(const std::vector<std::string>& declared, const std::vector<SeamRow>& rows) {
  std::vector<std::string> problems;
  std::set<std::string> listed;
  for (const SeamRow& r : rows) {
    listed.insert(r.declared.begin(), r.declared.end());
    if ((r.installed != kFilled || !r.holdsDefault) && std::string_view(r.why).empty())
      problems.push_back(std::string("no reason ") + r.seam);
  }
  for (const std::string& name : declared)
    if (!listed.count(name)) problems.push_back("unlisted " + name);
  for (const std::string& name : listed)
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) problems.push_back("stale " + name);
  return problems;
}

// Every seam the tree declares has its row, and every row holds what it says: its default
// before start-up, its filler after InstallSeams (a default row: still the default) and the
// default again after RemoveSeams.
TEST_F(Pools, InstallSeamsFillsWhatThisTreeLinksAndRemoveSeamsEmptiesAll) {
  mi_updater_c updater;  // the process singleton the seams link the location to
  const std::vector<SeamRow>& rows = SeamTable();
  EXPECT_EQ(SeamTableProblems(DeclaredSeams(ORV_SOURCE_DIR), rows), std::vector<std::string>{});
  for (const SeamRow& r : rows) {
    if (r.holdsDefault) EXPECT_TRUE(r.holdsDefault()) << r.seam << " before start-up";
    else EXPECT_TRUE(r.installed != kFilled || *r.why) << r.seam << ": a filled seam is read back";
  }
  // A new composer, the default's or the models', starts with its pose to compose.
  EXPECT_EQ(AnimComposer::create()->flagsWord(), kComposerPoseDirty);
  InstallSeams();
  for (const SeamRow& r : rows)
    if (r.holdsDefault) EXPECT_EQ(r.holdsDefault(), r.installed != kFilled) << r.seam << " installed";
  const std::unique_ptr<AnimComposer> composer = AnimComposer::create();
  EXPECT_EQ(composer->flagsWord(), kComposerPoseDirty);
  EXPECT_EQ(composer->animBlock(), nullptr);
  EXPECT_FALSE(composer->hasPoseModifier());
  RemoveSeams();
  for (const SeamRow& r : rows)
    if (r.holdsDefault) EXPECT_TRUE(r.holdsDefault()) << r.seam << " after shut-down";
}

// The check itself, on a small tree of its own with one seam of every shape and spelling
// (a typedef of a function object, a struct right after an access label, a struct named
// with its kind among them): each is declared and, left out of the table, fails the
// check, as does a row for a seam nothing declares; setters that are no seams (a member
// one of a plain class or a value, a namespace one of a plain value, a template one
// filling a record, a test's own), an on... query, a constant and a function parameter
// of a hook are not taken for seams.
TEST(SeamTable, AnUnlistedSeamOfEveryShapeFailsTheCheck) {
  // Outside the source tree, which the test scans below: a program started in the source
  // folder would otherwise find these fake seams in its own tree as well.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("seam_table_tree-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "fake/tests");
  std::filesystem::create_directories(root / "platform");
  std::ofstream(root / "fake/fake_seams.h") << "#pragma once\n"
                                               "#include <functional>\n"
                                               "#include <memory>\n"
                                               "struct FakePort {\n"
                                               "  virtual ~FakePort() = default;\n"
                                               "  virtual void ping() = 0;\n"
                                               "};\n"
                                               "FakePort* setFakePort(FakePort* port);\n"
                                               "void setFakeVolume(float volume);\n"
                                               "void setFakeOwned(std::unique_ptr<FakePort> port);\n"
                                               "void setFakeShared(FakePort& port);\n"
                                               "bool installFakeChecked(FakePort* port);\n"
                                               "void addFakeListener(std::function<void(int)> listener);\n"
                                               "void onFakeEvent(void (*handler)(int code));\n"
                                               "void addFakeCount(int count);\n"
                                               "bool onFakeGround();\n"
                                               "template <class F>\n"
                                               "void setFakeFilter(F filter);\n"
                                               "template <class Record>\n"
                                               "void setFakeFields(Record& record, int n) {}\n"
                                               "// Hooks through a global.\n"
                                               "struct FakeHooks {\n"
                                               "  void (*ping)(int times) = nullptr;\n"
                                               "  bool (*cast)(const float* ray, float& t,\n"
                                               "               bool (*filter)(int kind)) = nullptr;\n"
                                               "};\n"
                                               "extern FakeHooks g_fakeHooks;\n"
                                               "extern FakeHooks* g_fakeHooksNow;\n"
                                               "FakeHooks* fakeHooksHere();\n"
                                               "/* Links through an accessor. */\n"
                                               "struct fake_links_s {\n"
                                               "  bool (*ready)() = nullptr;\n"
                                               "  int count = 0;\n"
                                               "};\n"
                                               "fake_links_s& fakeLinks();\n"
                                               "using FakeStep = void (*)();\n"
                                               "extern FakeStep g_fakeStep;\n"
                                               "extern thread_local FakeStep t_fakeStep;\n"
                                               "inline int (*g_fakeCounter)(int) = nullptr;\n"
                                               "extern void (*g_fakeHandlers[4])(int code);\n"
                                               "struct fake_files_s {\n"
                                               "  int (*list)(const char* folder);\n"
                                               "};\n"
                                               "void set_fake_files(const fake_files_s& files);\n"
                                               "typedef struct {\n"
                                               "  int (*open)(const char* name);\n"
                                               "} fake_io_t;\n"
                                               "extern fake_io_t g_fakeIo;\n"
                                               "class FakeLink {\n"
                                               " public:\n"
                                               "  using Clock = std::function<unsigned()>;\n"
                                               "  void setClock(Clock clock);\n"
                                               "  void setLag(int ms) { lag_ = ms; }\n"
                                               "  void setOwner(FakePort* owner);\n"
                                               "  void setNext(FakeLink* next);\n"
                                               "  template <class F>\n"
                                               "  void setVisitor(F&& visitor) {}\n"
                                               "  static void (*s_trace)(const char* line);\n"
                                               "  inline static FakeHooks s_hooks{};\n"
                                               "  static constexpr FakeStep kNoStep = nullptr;\n"
                                               " private:\n"
                                               "  int lag_ = 0;\n"
                                               "};\n"
                                               "typedef std::function<void(int code)> FakeTypedefHandler;\n"
                                               "extern FakeTypedefHandler g_fakeTypedefHandler;\n"
                                               "class FakeHost {\n"
                                               " public:\n"
                                               "  struct Hooks {\n"
                                               "    void (*tick)(int n);\n"
                                               "  };\n"
                                               "  static Hooks s_hostHooks;\n"
                                               "};\n"
                                               "struct FakeExternHooks {\n"
                                               "  int (*read)(const char* name);\n"
                                               "};\n"
                                               "extern struct FakeExternHooks g_fakeExternHooks;\n";
  std::ofstream(root / "platform/fake_box.h") << "#pragma once\n"
                                                 "#include <functional>\n"
                                                 "using FakeBoxHandler = std::function<int(const char* text)>;\n"
                                                 "FakeBoxHandler setFakeBoxHandler(FakeBoxHandler handler);\n";
  std::ofstream(root / "fake/tests/fake_fixture.h") << "FakePort* setFixturePort(FakePort* port);\n";
  const std::vector<std::string> declared = DeclaredSeams(root);
  const std::vector<std::string> shapes = {
      "FakeHost::s_hostHooks.tick",  // a struct of hooks declared right after an access label
      "FakeLink::s_hooks.cast",   // hooks members reached through a class static
      "FakeLink::s_hooks.ping",
      "FakeLink::s_trace",        // a class static function pointer
      "FakeLink::setClock",       // a member setter of a function
      "FakeLink::setOwner",       // a member setter of a port
      "FakeLink::setVisitor",     // a templated member setter
      "addFakeListener",          // a registrar spelled add...
      "fakeHooksHere()->cast",    // hooks members reached through an accessor returning a pointer
      "fakeHooksHere()->ping",
      "fakeLinks().ready",        // a link member reached through an accessor
      "g_fakeCounter",            // an inline function-pointer global
      "g_fakeExternHooks.read",   // a struct of hooks declared with its kind ("extern struct")
      "g_fakeHandlers",           // an array of function pointers
      "g_fakeHooks.cast",         // hooks members reached through a global, one spread over lines
      "g_fakeHooks.ping",
      "g_fakeHooksNow->cast",     // hooks members reached through a global pointer
      "g_fakeHooksNow->ping",
      "g_fakeIo.open",            // a member of a typedef'd struct of hooks
      "g_fakeStep",               // an extern global of a function type
      "g_fakeTypedefHandler",     // a function object named by a typedef
      "installFakeChecked",       // a port setter returning bool
      "onFakeEvent",              // a registrar spelled on...
      "setFakeBoxHandler",        // a handler of the operating system's stand-ins
      "setFakeFilter",            // a templated setter
      "setFakeOwned",             // a port setter taking a unique_ptr
      "setFakePort",              // a port setter
      "setFakeShared",            // a port setter taking a reference
      "set_fake_files",           // an underscore setter of a struct of functions
      "t_fakeStep",               // a thread_local function global
  };
  EXPECT_EQ(declared, shapes);
  std::vector<std::string> unlisted;
  for (const std::string& name : shapes) unlisted.push_back("unlisted " + name);
  EXPECT_EQ(SeamTableProblems(declared, {}), unlisted);
  const std::vector<SeamRow> rows = {{"fake port", {"setFakePort", "setGonePort"}, kFilled, "", nullptr},
                                     {"fake hooks", {"g_fakeHooks.ping", "g_fakeHooks.cast"}, kDefault, "", nullptr},
                                     {"fake link", {"FakeLink::setClock"}, kElsewhere, "", nullptr}};
  std::vector<std::string> problems = {"no reason fake port", "no reason fake hooks", "no reason fake link"};
  for (const std::string& name : shapes)
    if (name != "setFakePort" && name != "g_fakeHooks.ping" && name != "g_fakeHooks.cast" &&
        name != "FakeLink::setClock")
      problems.push_back("unlisted " + name);
  problems.push_back("stale setGonePort");
  EXPECT_EQ(SeamTableProblems(declared, rows), problems);
  // The tree with one fake seam of each shape more than the table lists.
  const std::vector<std::string> tree = DeclaredSeams(ORV_SOURCE_DIR);
  ASSERT_FALSE(tree.empty());
  for (const std::string& name : shapes) {
    std::vector<std::string> more = tree;
    more.push_back(name);
    EXPECT_EQ(SeamTableProblems(more, SeamTable()), (std::vector<std::string>{"unlisted " + name}));
  }
  std::filesystem::remove_all(root);
}

// The data folder's game parameters are the defaults with the sample tooltip templates,
// the floating texts' patterns and the sample window settings (the storage windows' grids,
// the bag's tabs, windows that hide on close), as the shell writes them with its seams
// installed (ORV_WRITE_GOLDEN=1 rewrites the golden file). Read back with the seams
// installed they give the sample templates and window settings and write back unchanged.
TEST_F(Pools, GameParametersOfTheDataFolderCarryTheSampleTemplates) {
  const std::string sample = config_test::readFile(std::string(ORV_SOURCE_DIR) + "/hints/samples/templates.txt");
  ASSERT_FALSE(sample.empty());
  const std::string forms = config_test::readFile(std::string(ORV_SOURCE_DIR) + "/windows/samples/forms.txt");
  ASSERT_FALSE(forms.empty());
  InstallSeams();
  HintsStaticStartup();
  readText(*hintTemplates(), sample);
  const std::string sampleWritten = writeText(*hintTemplates());
  EXPECT_NE(sampleWritten.find("LexemColor"), std::string::npos);
  Prm written;
  readText(written.formsPrm, forms);
  const std::string text = writeText(written);
  config_test::expectGolden(text, "prm");
  EXPECT_NE(text.find("hintsPrm = {"), std::string::npos);
  HintsStaticShutdown();

  HintsStaticStartup();
  Prm back;
  readText(back, text);
  EXPECT_EQ(writeText(*hintTemplates()), sampleWritten);
  EXPECT_EQ(writeText(back), text);
  // Every storage window has a grid of cells; the bag and the abilities window only hide
  // when closed, the rest keep the defaults.
  for (const char* name : {"bag", "mail", "temp", "warehouse", "warehouseGuild", "pvpComplete"}) {
    SCOPED_TRACE(name);
    const FormPrm& form = *back.formsPrm.GetFormPrm(name);
    EXPECT_GT(form.gridSize.x * form.gridSize.y, 0);
    EXPECT_EQ(form.gridElement.view(), "ui/forms/storageCell.panel");
    EXPECT_TRUE(form.fillGrid);
  }
  EXPECT_EQ(back.formsPrm.GetFormPrm("totoroShop")->gridElement.view(), "ui/forms/totoroShopCell.panel");
  EXPECT_EQ(back.formsPrm.GetFormPrm("bag")->tabsNumber, 4);
  EXPECT_TRUE(back.formsPrm.GetFormPrm("bag")->hideWhenRemove);
  EXPECT_TRUE(back.formsPrm.GetFormPrm("abilities")->hideWhenRemove);
  EXPECT_FALSE(back.formsPrm.GetFormPrm("warehouse")->hideWhenRemove);
  EXPECT_EQ(back.formsPrm.GetFormPrm("abilities")->tabsNumber, back.formsPrm.defaultForm.tabsNumber);
  // Escape closes the windows a player opens, the dialogs and exchanges before the rest;
  // the frames that stay on screen have no level and stay.
  const std::pair<const char*, std::int32_t> levels[] = {
      {"bag", 1},     {"equip", 1},   {"abilities", 1}, {"buddies", 1},  {"map", 1}, {"options", 1},
      {"npcForm", 2}, {"npcShop", 2}, {"trade", 2},     {"charInfo", 0}, {"qBar", 0}, {"miniMap", 0}};
  for (const auto& [name, level] : levels) EXPECT_EQ(back.formsPrm.GetFormPrm(name)->escapeLevel, level) << name;
  HintsStaticShutdown();
  RemoveSeams();
  // Without the seams the block is neither read nor written.
  EXPECT_EQ(writeText(back).find("hintsPrm"), std::string::npos);
}

// The way-in windows' name tests answer with the name patterns and the filter of obscene
// words once the seams are in, and accept every name again after.
TEST_F(Pools, NameTestsComeFromTheNamePatterns) {
  nameRegexInit();
  InstallSeams();
  for (const NameCase& c : kNameCases) {
    EXPECT_EQ(isNameValid(c.name), c.character) << plat::utf16ToUtf8(c.name);
    EXPECT_EQ(isNameClean(c.name), c.clean) << plat::utf16ToUtf8(c.name);
  }
  RemoveSeams();
  EXPECT_TRUE(isNameValid(u"борис"));
  EXPECT_TRUE(isNameClean(u""));
  nameRegexFree();
}

// With the seams in, the game parameters carry the floating texts' patterns
// ("dynamicText"), and reading the block sets them.
TEST_F(Pools, GameParametersCarryTheFloatingTextPatterns) {
  InstallSeams();
  Prm p;
  const std::string text = writeText(p);
  EXPECT_NE(text.find("dynamicText = {"), std::string::npos);
  GetDynamicText().settings.mobs.bannerDy = 7;
  readText(p, text);
  EXPECT_EQ(GetDynamicText().settings.mobs.bannerDy, 40);
  RemoveSeams();
  EXPECT_EQ(writeText(p).find("dynamicText"), std::string::npos);
}

// The program's services update the floating texts: a number whose life is over leaves
// on the frame's update.
TEST_F(Pools, ProgramServicesUpdateTheFloatingTexts) {
  set_engine_services(nullptr);
  DynamicText& texts = GetDynamicText();
  DynamicText::PatternNumeric instant;
  instant.time = 0;
  texts.addNumber(instant, {0, 0, 0.5f}, 5);
  ASSERT_EQ(texts.objects.size(), 1u);
  const float dt = g_renderDevice.frameDt;
  g_renderDevice.frameDt = 0.02f;
  engine_services().update_floating_texts(false, false);
  g_renderDevice.frameDt = dt;
  EXPECT_TRUE(texts.objects.empty());
  set_engine_services(&services);
}

// The location's seams: the effects drawn through the dispatcher, the session's location
// holder, the game interface's flag, and the map transform answering (0, 0) while no
// location is current; all back to their defaults after removal.
TEST_F(Pools, SeamsInstallTheLocationLinks) {
  LocationHolderPort* plain = setLocationHolder(nullptr);
  InstallSeams();
  EXPECT_NE(g_worldRenderHooks.drawEffects, nullptr);
  EXPECT_NE(gameInterfaceLinks().started, nullptr);
  // The location's placed-model factories: an animated static object and a hex platform.
  const LocationObjectFactories& placed = locationObjectFactories();
  for (auto [make, flag] : {std::pair{placed.animatedStatic, kObjectAnimatedStatic},
                            std::pair{placed.hexPlatform, kObjectHexPlatform}}) {
    ASSERT_NE(make, nullptr);
    const std::unique_ptr<LocationObject> object(make());
    EXPECT_NE(object->flags & flag, 0u);
  }
  // The static models and the interactive records of the location file.
  ASSERT_NE(placed.staticModel, nullptr);
  const std::unique_ptr<LocationObject> model(placed.staticModel());
  EXPECT_FALSE(model->isEntity());
  ASSERT_NE(interactStateMaker(), nullptr);
  EXPECT_NE(std::unique_ptr<interact_state_s>(interactStateMaker()()), nullptr);
  LocationHolderPort* installed = setLocationHolder(nullptr);
  EXPECT_NE(dynamic_cast<LocationHolder*>(installed), nullptr);
  setLocationHolder(installed);
  logic_location record;  // no bound of its own: the current location's transform
  const Vec2 p = logicLocationMapToWorld(Vec2{0.25f, 0.75f}, record);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  RemoveSeams();
  EXPECT_EQ(g_worldRenderHooks.drawEffects, nullptr);
  EXPECT_EQ(gameInterfaceLinks().started, nullptr);
  EXPECT_EQ(locationObjectFactories().hexPlatform, nullptr);
  EXPECT_EQ(locationObjectFactories().staticModel, nullptr);
  EXPECT_EQ(interactStateMaker(), nullptr);
  EXPECT_EQ(&locationHolder(), plain);
}

// The map window's icons are placed by the shown location's record: its bound square, or
// the current location's transform for a record without one; no record places nothing.
TEST_F(Pools, SeamsPlaceMapIconsByTheShownLocation) {
  InstallSeams();
  IconRenderer* renderer = GetIconRenderer();
  ASSERT_NE(renderer, nullptr);
  logic_location bounded;
  bounded.boundMaxX = 10;
  bounded.boundMaxY = 20;
  const float centre[3] = {80.0f, 160.0f, 5.0f}, corner[3] = {-112.0f, 352.0f, 0.0f};
  float u = -1, v = -1;
  renderer->worldToMapUV(centre, &bounded, u, v);
  EXPECT_FLOAT_EQ(u, 0.5f);
  EXPECT_FLOAT_EQ(v, 0.5f);
  renderer->worldToMapUV(corner, &bounded, u, v);
  EXPECT_FLOAT_EQ(u, 0.0f);
  EXPECT_FLOAT_EQ(v, 0.0f);
  logic_location unbounded;  // no location loaded: (0, 0)
  renderer->worldToMapUV(centre, &unbounded, u, v);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
  u = v = -1;
  renderer->worldToMapUV(centre, nullptr, u, v);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
  RemoveSeams();
}

// A location record without a bound is placed by the loaded location: the sample
// location's tiles run -2..2 both ways, so with the two-tile margin its map square spans
// -64..64, centred on (0, 0) and 128 wide. Map points go there and back through the
// installed seams, and the icon renderer places icons by it.
TEST_F(Pools, SeamsPlaceAnUnboundedLocationByTheLoadedOne) {
  render_test::WriteTestArchiveSet();
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/scripts/make-location-data data tests"), 0);
  ASSERT_TRUE(StartArchiveFS());
  {
    gmessenger_c bus;
    module_loc_mgr_c manager;
    ASSERT_NE(manager.enterLocation(1), nullptr);
    InstallSeams();
    const logic_location unbounded;
    struct Case {
      Vec2 world, uv;
    } cases[] = {{{-64, 64}, {0, 0}}, {{64, -64}, {1, 1}}, {{0, 0}, {0.5f, 0.5f}}, {{32, 0}, {0.75f, 0.5f}},
                 {{0, 32}, {0.5f, 0.25f}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.world.x << "," << c.world.y);
      const Vec2 uv = worldToMapUV(c.world, unbounded);
      EXPECT_FLOAT_EQ(uv.x, c.uv.x);
      EXPECT_FLOAT_EQ(uv.y, c.uv.y);
      const Vec2 back = logicLocationMapToWorld(uv, unbounded);
      EXPECT_NEAR(back.x, c.world.x, 1e-4f);
      EXPECT_NEAR(back.y, c.world.y, 1e-4f);
      const float world[3] = {c.world.x, c.world.y, 0};
      float u = -1, v = -1;
      GetIconRenderer()->worldToMapUV(world, &unbounded, u, v);
      EXPECT_FLOAT_EQ(u, c.uv.x);
      EXPECT_FLOAT_EQ(v, c.uv.y);
    }
    RemoveSeams();
  }
  render_test::DrainLoader();
  ShutdownArchiveFS();
}

// A wall of the scene: a static object that stops rays crossing its box.
struct TestWall final : StaticWorldObject {
  TestWall(World& world, const Aabb& bounds) : StaticWorldObject(&world) { box = bounds; }
  void submit() override {}
  bool intersectRay(const Ray& ray, float& t) override { return RayIntersectsBox(ray, box, t) && t >= 0 && t <= 1; }
};

// What the camera's filter was shown, and whether it lets the object block.
std::vector<camera_blocker_s::kind_e>& CameraFilterSaw() {
  static std::vector<camera_blocker_s::kind_e> kinds;
  return kinds;
}

// In the sample location with the seams in, the camera's links are the location's: its
// "zk" scales the planes, its height levels make the ray levelled, and the ray stops at a
// wall of the scene (the filter sees a plain scene object and may let it through), both
// ways; out of the location, no scale and no ray. The sky mesh the location names is
// loaded with its material, for the frame's sky draw that the seams install.
TEST_F(Pools, SeamsGiveTheCameraTheLocationsScaleAndRaysAndTheFrameItsSky) {
  render_test::WriteTestArchiveSet();
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/scripts/make-location-data data tests"), 0);
  ASSERT_TRUE(StartArchiveFS());
  {
    gmessenger_c bus;
    module_loc_mgr_c manager;
    location_c* location = manager.enterLocation(1);
    ASSERT_NE(location, nullptr);
    InstallSeams();
    const camera_links_s& c = cameraLinks();
    EXPECT_EQ(c.locationCameraScale(), 1.0f);  // the sample's "zk"
    location->zk = 2.5f;
    EXPECT_EQ(c.locationCameraScale(), 2.5f);
    EXPECT_FALSE(c.locationLevelled());
    location->heightLevels.push(HeightLevel{});
    EXPECT_TRUE(c.locationLevelled());
    location->heightLevels.clear();

    TestWall wall(*location, Aabb{{30, -5, 0}, {31, 5, 10}});
    location->rebuildTree();
    const auto accept = [](const camera_blocker_s& b) {
      CameraFilterSaw().push_back(b.kind);
      return true;
    };
    const auto refuse = [](const camera_blocker_s& b) {
      CameraFilterSaw().push_back(b.kind);
      return false;
    };
    for (bool levelled : {false, true}) {
      SCOPED_TRACE(levelled ? "levelled" : "plain");
      float fraction = -1;
      CameraFilterSaw().clear();
      ASSERT_TRUE(c.rayCast({20, 0, 0}, {20, 0, 5}, fraction, levelled, accept));
      EXPECT_FLOAT_EQ(fraction, 0.5f);
      EXPECT_EQ(CameraFilterSaw(), std::vector<camera_blocker_s::kind_e>{camera_blocker_s::other});
      EXPECT_FALSE(c.rayCast({20, 0, 0}, {20, 0, 5}, fraction, levelled, refuse));
      EXPECT_FALSE(c.rayCast({5, 0, 0}, {20, 0, 5}, fraction, levelled, accept));  // short of the wall
      EXPECT_TRUE(c.rayCast({20, 0, 0}, {20, 0, 5}, fraction, levelled, &camctl_lookatplayer_c::blocksCamera));
    }

    // The sky: the location's mesh with its one sub-mesh and its material's texture.
    render_test::DrainLoader();
    ASSERT_NE(location->skyMesh, nullptr);
    EXPECT_TRUE(location->skyMesh->loaded());
    EXPECT_EQ(location->skyMesh->subMeshes.size(), 1u);
    ASSERT_EQ(location->skyMaterials.count(), 1);
    ASSERT_NE(location->skyMaterials[0]->diffuseMap.texture, nullptr);
    EXPECT_STREQ(location->skyMaterials[0]->diffuseMap.texture->name().c_str(), "textures/sky/day_dxt1.dds");
    EXPECT_EQ(g_worldRenderHooks.drawSky, &DrawMeshNow);
    wall.unlink();
    RemoveSeams();
  }
  float fraction = -1;
  InstallSeams();
  EXPECT_EQ(cameraLinks().locationCameraScale(), 1.0f);
  EXPECT_FALSE(cameraLinks().locationLevelled());
  EXPECT_FALSE(cameraLinks().rayCast({20, 0, 0}, {20, 0, 5}, fraction, false, nullptr));
  RemoveSeams();
  render_test::DrainLoader();
  ShutdownArchiveFS();
}

// With the seams in, the language folder is read through the archive file system: a
// folder only in the archive set gives its files' texts in the set's order, a folder
// only among the loose files of the data folder still gives its own.
TEST_F(Pools, SeamsReadTheLanguageFolderThroughTheArchiveSet) {
  // A language file's bytes: the byte-order mark and the UTF-16LE units.
  const auto file = [](std::u16string_view text) {
    std::string bytes = "\xff\xfe";
    for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
  };
  const auto hex = [](const std::string& bytes) {
    std::string out;
    char byte[3];
    for (unsigned char b : bytes) {
      std::snprintf(byte, sizeof byte, "%02x", b);
      out += byte;
    }
    return out;
  };
  const std::string spec =
      R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [)"
      R"({"name": "localization/xx/a.txt", "data_hex": ")" + hex(file(u"K1=archived\nK2=first\n")) + R"("},)"
      R"({"name": "localization/xx/b.txt", "data_hex": ")" + hex(file(u"K2=second\r\n")) + R"("}]})";
  ASSERT_TRUE(plat::writeWholeFile("spec.json", spec.data(), spec.size()));
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json ."), 0);
  std::filesystem::remove_all("data/localization");
  std::filesystem::create_directories("data/localization/yy");
  const std::string loose = file(u"K3=loose\n");
  ASSERT_TRUE(plat::writeWholeFile("data/localization/yy/c.txt", loose.data(), loose.size()));
  const auto text = [](const char* key) {
    const WideString t = LocalizeKey(AString(key));
    return std::u16string(t.c_str(), static_cast<size_t>(t.length()));
  };
  ASSERT_TRUE(StartArchiveFS());
  InstallSeams();
  LoadLocalization("xx");
  EXPECT_EQ(text("K1"), u"archived");
  EXPECT_EQ(text("K2"), u"second");  // the later file wins
  LoadLocalization("yy");
  EXPECT_EQ(text("K3"), u"loose");
  EXPECT_EQ(LookupLocalization(AString("K1")), nullptr);
  RemoveSeams();
  localization_table().clear();
  std::filesystem::remove_all("data/localization");
  render_test::DrainLoader();
  ShutdownArchiveFS();
}

// With the seams in, the scene's water level is the location's water area under the point
// and the settings switch the effect dispatcher; without them, no water and no switch.
TEST_F(Pools, SeamsAnswerTheWaterLevelAndSwitchTheEffects) {
  InstallSeams();
  {
    location_c location;
    location.waterQuads.push(WaterQuad{0, 0, 10, 10, 1.5f, nullptr});
    EXPECT_EQ(SceneWaterLevelAt(&location, Vect3f(5, 5, -20)), 1.5f);
    EXPECT_EQ(SceneWaterLevelAt(&location, Vect3f(15, 5, 0)), kNoWaterLevel);
    EXPECT_EQ(SceneWaterLevelAt(nullptr, Vect3f(5, 5, 0)), kNoWaterLevel);
  }
  Config settings;
  settings.sessionFlags[10] = true;
  settings.apply_graphics();
  EXPECT_FALSE(Effects().enabled);
  settings.sessionFlags[10] = false;
  settings.apply_graphics();
  EXPECT_TRUE(Effects().enabled);
  RemoveSeams();
  EXPECT_EQ(g_sceneSeams.waterLevelAt, nullptr);
  EXPECT_EQ(configLinks().setEffectsEnabled, nullptr);
  appliedSettings() = AppliedSettings{};
}

// With the seams in, the location's ambient sets are the audio's and reach the
// application's player: the location's own set on activation, a zone's set when the
// listener stands in it, and nothing of the location once it is released.
TEST_F(Pools, SeamsPlayTheLocationsAmbientSetsThroughTheApplicationsPlayer) {
  EXPECT_EQ(ambientSoundPlayer().readSet(nullptr), nullptr);  // the default makes no sets
  InstallSeams();
  std::uint32_t random = 7;
  ambient_sound_player_c player(&random);
  AmbientSoundPlayer& link = ambientSoundPlayer();
  std::unique_ptr<AmbientSoundSet> own(link.readSet(nullptr));
  std::unique_ptr<AmbientSoundSet> zone(link.readSet(nullptr));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(zone, nullptr);
  link.stopAll();
  link.startSet(own.get(), 0.0f);
  link.setLocationSounds(own.get());
  ambients_c* const ownSounds = player.currentSet;
  ASSERT_NE(ownSounds, nullptr);
  link.prepareZone(zone.get(), 1.0f, 2.0f, 5.0f);
  link.setLocationSounds(zone.get());
  EXPECT_NE(player.currentSet, nullptr);
  EXPECT_NE(player.currentSet, ownSounds);
  link.setLocationSounds(own.get());
  EXPECT_EQ(player.currentSet, ownSounds);
  link.releaseLocation();
  EXPECT_EQ(player.currentSet, nullptr);
  RemoveSeams();
  EXPECT_EQ(ambientSoundPlayer().readSet(nullptr), nullptr);
}

// With the seams in, a bridge binds to its model's description from the model store: the
// core parts by name (their mesh file's, without folder and extension), with their meshes,
// placement heights and materials; a uid the store
// does not hold gives none. Without them no bridge has a model.
TEST_F(Pools, SeamsGiveBridgesTheirModelsFromTheStore) {
  models_test::CodeStore models{42};
  for (auto [name, height] : {std::pair{"meshes/bridge/start.mesh", 0.5f}, std::pair{"end.mesh", -0.25f},
                              std::pair{"1", 0.0f}}) {
    MeshPart& part = models[42].core.parts.emplace_back();
    part.meshName = name;
    part.matrix.m[3][2] = height;
  }
  InstallSeams();
  const BridgeModel* bridge = bridgeModels().getModel(42);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->uid, 42u);
  ASSERT_EQ(bridge->parts.size(), 3u);
  EXPECT_EQ(bridge->parts[0].name, u"start");
  EXPECT_EQ(bridge->parts[0].verticalOffset, 0.5f);
  EXPECT_EQ(bridge->parts[1].name, u"end");
  EXPECT_EQ(bridge->parts[1].verticalOffset, -0.25f);
  EXPECT_EQ(bridge->parts[2].name, u"1");
  EXPECT_EQ(bridge->parts[2].mesh, nullptr);
  EXPECT_EQ(bridge->parts[2].materials, &models[42].core.parts[2].materials);
  EXPECT_EQ(bridgeModels().getModel(42), bridge);  // built once
  EXPECT_EQ(bridgeModels().getModel(43), nullptr);
  RemoveSeams();
  EXPECT_EQ(bridgeModels().getModel(42), nullptr);
}

// ---- With the process singletons ----------------------------------------------------

class Singletons : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = plat::currentDirectory();
    set_engine_services(&services);
    ResetShellWindow();
    recordBoxes();
    g_events.clear();
    set_startup_trace(&recordEvent);
    CreateSingletons();
    set_startup_trace(nullptr);
    InstallSeams();  // the game module reaches the modules above the session through them
    sevt_enable_lists(true);
    // The test folder holds no game tables, whose absence ends the game: here it goes on.
    setLogicFatalExit([](const std::string&, const char*) {});
    refl::forgetNamedDamagedFiles();  // and no file ended an earlier test's game
  }
  void TearDown() override {
    delete application_c::instance();
    if (shell_window().hwnd) plat::destroyWindow(shell_window().hwnd);
    ResetShellWindow();
    plat::unregisterClass(kMainWindowClass);
    set_app_shutting_down(false);
    RemoveSeams();
    set_startup_trace(&recordEvent);
    DestroySingletons();
    setLogicFatalExit(nullptr);
    set_startup_trace(nullptr);
    set_engine_services(nullptr);
    plat::setMessageBoxHandler(nullptr);
    plat::setCurrentDirectory(cwd_);
    plat::resetInputState();
    plat::resetDisplay();
  }
  // The application with its main window, as the entry makes them.
  application_c* startClient() {
    auto* app = new application_c(u"orvessa.exe /bylauncher /game");
    RegisterMainWindowClass();
    CreateMainWindow();
    InstallWindowInputServices();
    return app;
  }
  std::vector<std::string> frameLog() {
    services.forget();
    application_c::instance()->frame();
    return services.log;
  }
  recording_services_c services;
  std::string cwd_;
};

TEST_F(Singletons, CreatedInOrderAndDestroyedInReverseWithOneLeakBox) {
  ASSERT_EQ(g_events.size(), 21u);
  for (int i = 1; i <= kSingletonCount; ++i) {
    EXPECT_EQ(g_events[i - 1], std::string("+") + SingletonName(i));
    EXPECT_NE(SingletonAt(i), nullptr);
  }
  EXPECT_EQ(g_events[0], "+sl_initializer_c");
  EXPECT_EQ(g_events[9], "+basemodule_list_c");
  EXPECT_EQ(g_events[20], "+module_logic_storage_c");
  // The modules reached the module list in table order.
  std::vector<int> ids;
  for (basemodule_c* m = basemodule_list_c::instance()->head(); m; m = m->next()) ids.push_back(m->id());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4, 5, 5}));
  // The helpers' manager holds the info texts; its texts go with it at shut-down.
  EXPECT_EQ(SingletonName(7), std::string("helper_mgr_c"));
  ASSERT_EQ(SingletonAt(7), helper_mgr_c::instance());
  ShowScreenInfoText(u"k", u"text");
  EXPECT_NE(helper_mgr_c::instance()->head, nullptr);

  g_events.clear();
  set_leak_check([] { return false; });
  set_startup_trace(&recordEvent);
  DestroySingletons();
  set_startup_trace(nullptr);
  set_leak_check(nullptr);
  ASSERT_EQ(g_events.size(), 21u);
  EXPECT_EQ(helper_mgr_c::instance(), nullptr);
  for (int i = 0; i < kSingletonCount; ++i)
    EXPECT_EQ(g_events[i], std::string("-") + SingletonName(kSingletonCount - i));
  EXPECT_EQ(g_boxes, std::vector<std::u16string>{u"Memory leak detected!"});
  CreateSingletons();  // for the fixture's own tear-down
}

TEST_F(Singletons, EngineStartupAndShutdownSteps) {
  services.forget();
  // The engine pins the main thread to the processor it runs on: here the last one the
  // process may use, where the test puts it first.
  cpu_set_t allowed, before;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  before = allowed;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(MainThreadProcessor(), last);
  application_c* app = new application_c(u"orvessa.exe /game x");
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"create_files_cache", "init_archive_fs", "init_freetype",
                                      "sound_init", "load_fonts", "set_default_font default,100",
                                      "load_rrects", "load_templates", "init_ui_scripts",
                                      "load_build_prm", "load_models", "install_ground_height_query",
                                      "load_prm"}));
  EXPECT_TRUE(MainThreadPinned());
  cpu_set_t pinned;
  ASSERT_EQ(sched_getaffinity(0, sizeof pinned, &pinned), 0);
  EXPECT_EQ(CPU_COUNT(&pinned), 1);
  EXPECT_TRUE(CPU_ISSET(last, &pinned));
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_GT(BytesPerSector(), 0);
  ASSERT_EQ(app->args().size(), 3u);
  services.forget();
  delete app;
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"effects_cleanup", "release_glow_textures", "close_ui_scripts",
                                      "sound_shutdown", "release_freetype", "release_device",
                                      "stop_loader", "archive_close", "release_files_cache",
                                      "release_anim_blocks"}));
}

// The running client keeps no draw log unless asked (the device's own users keep it),
// and draws on a thread for each processor it may use, within the bound.
TEST(AdapterChoice, DrawLogOffUnlessAskedForAndAThreadAProcessor) {
  const plat::gfx::AdapterConfig saved = plat::gfx::referenceAdapter();
  EXPECT_TRUE(plat::gfx::AdapterConfig::typical().drawLog);
  EXPECT_EQ(plat::gfx::AdapterConfig::typical().rasterThreads, 1u);
  const auto threads = static_cast<uint32_t>(std::min(plat::processProcessorCount(), static_cast<int>(kMaxRasterThreads)));
  for (const auto& [value, on] : {std::pair<const char*, bool>{nullptr, false}, {"0", false}, {"", false}, {"1", true}}) {
    ChooseAdapter(value);
    EXPECT_EQ(plat::gfx::referenceAdapter().drawLog, on) << (value ? value : "unset");
    EXPECT_EQ(plat::gfx::referenceAdapter().rasterThreads, threads);
  }
  plat::gfx::setReferenceAdapter(saved);
}

// The program's own services: every file comes through the archive set and its loader
// thread, and what the loader finishes reaches its owner in the frame.
// The interface takes the main window's messages, the scale the settings apply, the
// cursors of device creation, and gives the input module the cursor position.
TEST_F(Singletons, InterfaceSeams) {
  set_engine_services(nullptr);
  InstallSeams();
  ASSERT_NE(configLinks().setUiScale, nullptr);
  configLinks().setUiScale(150);
  EXPECT_EQ(ui().scale, 150);
  configLinks().setUiScale(100);
  EXPECT_EQ(g_renderHooks.loadInterfaceCursors, &LoadCursors);
  EXPECT_FALSE(engine_services().ui_process_message(nullptr, plat::WM_MOUSEMOVE, 0, plat::makeLParam(7, 9)));
  EXPECT_EQ(ui().mousePos, (Tvec<short, 2>{7, 9}));
  module_input_c* input = module_input_c::instance();
  ASSERT_NE(input, nullptr);
  input->before_frame();
  ui().mousePos = {10, 19};
  input->before_frame();
  EXPECT_EQ(input->mouse_dx(), 3);
  EXPECT_EQ(input->mouse_dy(), 10);
  RemoveSeams();
  EXPECT_EQ(configLinks().setUiScale, nullptr);
}

// The model layer's singletons take their places in the table, and the camera reaches
// the shaker through its links.
TEST_F(Singletons, ModelSingletonsAndTheCameraShaker) {
  EXPECT_EQ(SingletonAt(4), randomer_c::instance());
  EXPECT_EQ(SingletonAt(13), mi_updater_c::instance());
  EXPECT_EQ(SingletonAt(14), camshaker_c::instance());
  ASSERT_NE(camshaker_c::instance(), nullptr);
  InstallSeams();
  EXPECT_EQ(&modelUpdater(), static_cast<ModelUpdater*>(mi_updater_c::instance()));
  const camera_links_s& c = cameraLinks();
  ASSERT_NE(c.shakerActive, nullptr);
  ASSERT_NE(c.shake, nullptr);
  EXPECT_FALSE(c.shakerActive());
  struct yaw_c final : shaker_c {
    uint32_t sample(Vect3f& angles, Quat4f&) override {
      angles.x += 0.5f;
      return kFinished;
    }
  } source;
  camshaker_c::instance()->add(&source);
  EXPECT_TRUE(c.shakerActive());
  Vect3f direction{0, 1, 0}, up{0, 0, 1};
  c.shake(direction, up);
  EXPECT_NEAR(direction.y, std::cos(0.5f), 1e-5);
  EXPECT_FALSE(c.shakerActive());
  RemoveSeams();
  EXPECT_EQ(cameraLinks().shake, nullptr);
  EXPECT_NE(&modelUpdater(), static_cast<ModelUpdater*>(mi_updater_c::instance()));
}

TEST_F(Singletons, FilesComeThroughTheArchiveSetAndTheLoader) {
  // A default data folder in a folder of its own (the launcher guard's test wants no
  // ".toc" in the test's folder), with buildPrm only in the archive.
  ASSERT_TRUE(plat::setCurrentDirectory(cwd_));
  ASSERT_TRUE(plat::createDirectories("client_folder"));
  ASSERT_TRUE(plat::setCurrentDirectory("client_folder"));
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/scripts/make-data-folder ."), 0);
  std::vector<std::uint8_t> buildPrm;
  ASSERT_TRUE(plat::readWholeFile("data/config/buildPrm", buildPrm));
  ASSERT_TRUE(plat::removeFile("data/config/buildPrm"));
  set_engine_services(nullptr);

  application_c* app = new application_c(u"orvessa.exe");  // opens the set, starts the loader
  servlib::byte_buffer bytes{};
  ASSERT_TRUE(servlib::load_file("config/buildPrm", bytes));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.size), buildPrm);
  servlib::byte_buffer_free(bytes);
  EXPECT_FALSE(servlib::load_file("config/missing", bytes));

  struct Owner : AsyncLoadable {
    void onLoaded(const std::uint8_t*, std::uint32_t size) override { got = size; }
    std::uint32_t got = 0;
  } owner;
  owner.load(nullptr, "localization/ru/client.txt");
  for (int i = 0; i < 300 && !owner.got; ++i) app->frame();
  EXPECT_GT(owner.got, 2u);

  delete app;  // the loader stops and the set closes
  EXPECT_FALSE(servlib::load_file("config/buildPrm", bytes));
}

// The program's sound system: the services start it on the headless device, the seams
// pass it the render device's listener and the settings' group volumes, and the
// services stop it.
TEST_F(Singletons, SoundSystemTakesTheListenerAndTheVolumes) {
  set_engine_services(nullptr);
  engine_services_c& s = engine_services();
  s.sound_init();
  ASSERT_TRUE(s3::deviceExists());
  EXPECT_TRUE(s3::updateThreadRunning());
  InstallSeams();
  ASSERT_NE(g_renderHooks.updateSoundListener, nullptr);
  SoundListener l;
  l.position = Vect3f(1, 2, 3);
  l.front = Vect3f(1, 0, 0);
  l.top = Vect3f(0, 0, 1);
  l.rolloffFactor = 0.2f;
  g_renderHooks.updateSoundListener(l);
  plat::sound::ListenerParams got;
  for (int i = 0; i < 200; ++i) {  // the update thread commits it within a tick
    s3::listener->GetAllParameters(&got);
    if (got.position == plat::sound::Vector{1, 3, 2}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got.position, (plat::sound::Vector{1, 3, 2}));  // the game is z-up
  Config c;
  c.musicVolume = 0.25f;
  c.sound3dOn = false;
  c.apply_graphics();
  EXPECT_FLOAT_EQ(s3::groups[0].volume, 0.0f);
  EXPECT_FLOAT_EQ(s3::groups[1].volume, 0.25f);
  RemoveSeams();
  s.sound_shutdown();
  EXPECT_FALSE(s3::deviceExists());
  EXPECT_EQ(plat::sound::liveDevice(), nullptr);
  for (const std::string& note : s.startup_notes()) EXPECT_EQ(note.find("sound"), std::string::npos) << note;
}

// An archive set that cannot be opened takes the damaged-data fatal path: its box keeps
// the archive layer's words and names the file in the one form, the game is ended (the
// entry then runs the exit list and answers 1), and the start-up stops there, before
// anything would read a file.
TEST_F(Singletons, AnArchiveSetThatCannotBeOpenedEndsTheGame) {
  ASSERT_TRUE(plat::setCurrentDirectory(cwd_));
  ASSERT_TRUE(plat::createDirectories("folder_without_archive"));
  ASSERT_TRUE(plat::setCurrentDirectory("folder_without_archive"));
  set_engine_services(nullptr);
  std::vector<std::u16string> boxes;
  // The fixture's handler again when the test ends: the shut-down's boxes come after
  // this vector is gone.
  auto boxesBack = test_support::Install(plat::setMessageBoxHandler, [&](const plat::MessageBoxRequest& r) {
    boxes.push_back(std::u16string(r.text));
    return plat::MsgAnswer::Ok;
  });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(EngineStartup());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: damaged input in .toc: missing or unreadable\n");
  EXPECT_EQ(boxes, (std::vector<std::u16string>{
                       u"QERNS initialization error\nCannot load .toc: missing or unreadable; the game cannot go on"}));
  EXPECT_TRUE(refl::endedByDamagedData());
  // A loader thread that cannot start names no file: the reporter the start-up installed
  // shows its own box, names nothing as damaged and fails the process.
  ASSERT_NE(ArchiveFatalReporter(), nullptr);
  boxes.clear();
  testing::internal::CaptureStderr();
  ArchiveFatalReporter()("QERNS initialization error", nullptr, "The loader thread cannot be started");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(boxes, (std::vector<std::u16string>{
                       u"QERNS initialization error\nThe loader thread cannot be started; the game cannot go on"}));
  EXPECT_EQ(ExitStatus(), 1);
  SetExitStatus(0);
  EngineShutdown();
  refl::forgetNamedDamagedFiles();

  // The steps after the set's, and the application's own loads, are left out; the
  // application object still goes with the exit list, shutting the engine down.
  set_engine_services(&services);
  services.forget();
  services.archiveFails = true;
  application_c* app = new application_c(u"orvessa.exe");
  EXPECT_EQ(services.log, (std::vector<std::string>{"create_files_cache", "init_archive_fs"}));
  EXPECT_EQ(application_c::instance(), nullptr);
  services.forget();
  delete app;
  EXPECT_NE(std::find(services.log.begin(), services.log.end(), "release_files_cache"), services.log.end());
  services.archiveFails = false;
}

TEST_F(Singletons, InitRemovesGameOnceAndStartsTheModulesInOrder) {
  application_c* app = new application_c(u"orvessa.exe /game /Game /games /game");
  RegisterMainWindowClass();
  CreateMainWindow();
  services.forget();
  DispatchSystemEvent(sevt_init, &sevt_empty_record);
  std::vector<std::u16string> args;
  for (auto& a : app->args()) args.emplace_back(a.view());
  EXPECT_EQ(args, (std::vector<std::u16string>{u"orvessa.exe", u"/Game", u"/games", u"/game"}));
  EXPECT_TRUE(UiGameModule()->started());
  EXPECT_TRUE(module_renderwindow_c::instance()->started());
  EXPECT_TRUE(LocationModule()->started());
  // The render window heard the game-interface module start: device, resources.
  EXPECT_EQ(services.log,
            (std::vector<std::string>{"device_create windowed 0", "load_glow_textures", "keep_anim_blocks",
                                      "empty_archive_buffer", "apply_ui_scale", "apply_gamma",
                                      "prepare_effects"}));
  EXPECT_TRUE(plat::isZoomed(shell_window().hwnd));
  // Shut-down list, then init list again: the device is reset, not created.
  services.forget();
  DispatchSystemEvent(sevt_shutdown, &sevt_empty_record);
  EXPECT_FALSE(UiGameModule()->started());
  DispatchSystemEvent(sevt_init, &sevt_empty_record);
  EXPECT_EQ(services.log, (std::vector<std::string>{"clear_helper_texts", "destroy_pooled_effects",
                                                    "device_reset", "apply_gamma", "prepare_effects"}));
}

// A device that cannot be created (the render core has told why in its box) ends the
// game as a close does, with a failure status: the window is asked to close, and the
// resources of a made device are not loaded.
TEST_F(Singletons, ADeviceThatCannotBeCreatedEndsTheGame) {
  new application_c(u"orvessa.exe");
  RegisterMainWindowClass();
  CreateMainWindow();
  services.forget();
  services.createFails = true;
  SetExitStatus(0);
  EXPECT_TRUE(basemodule_c::module_start(UiGameModule()));
  const auto logged = [&](const char* step) {
    return std::find(services.log.begin(), services.log.end(), step) != services.log.end();
  };
  EXPECT_TRUE(logged("device_create windowed 0"));
  EXPECT_FALSE(logged("load_glow_textures"));
  EXPECT_FALSE(logged("keep_anim_blocks"));
  EXPECT_EQ(ExitStatus(), 1);
  // A window's paint comes again while it is not painted: a bounded look at the queue.
  bool closing = false;
  plat::Message m;
  for (int i = 0; i < 256 && !closing && plat::peekMessage(m); ++i)
    closing = m.message == plat::WM_CLOSE && m.window == shell_window().hwnd;
  EXPECT_TRUE(closing);
  SetExitStatus(0);
}

TEST_F(Singletons, FrameStepsInOrder) {
  startClient();
  shell_window().active = true;
  services.session = services.music = true;
  basemodule_c::module_start(module_camera_processor_c::instance());
  // The main window's creation-time WM_SIZE asked for the interface scale: the first
  // frame applies it.
  EXPECT_EQ(frameLog(),
            (std::vector<std::string>{"process_loaded", "fire_queued_events", "session_quant",
                                      "music_update", "ui_quant", "effects_update",
                                      "apply_ui_scale", "set_texture_filter_default", "begin_scene",
                                      "clear", "render_glow", "render_screen_pass",
                                      "update_floating_texts 11", "reset_states_and_push_defaults",
                                      "black_glow 1.000000", "ui_render_frame", "pop_state_defaults",
                                      "end_scene", "device_present"}));
  // A location is updated and drawn instead of the effects and the clear; the
  // interface hidden with the hide switches off keeps names and numbers.
  services.location = true;
  services.settings().shadows = false;
  services.settings().hideNamesWithUI = true;
  services.settings().hideSilhouettesWithUI = true;
  app_state().flags &= ~kAppInterfaceVisible;
  EXPECT_EQ(frameLog(),
            (std::vector<std::string>{"process_loaded", "fire_queued_events", "session_quant",
                                      "music_update", "ui_quant", "location_update", "begin_scene",
                                      "location_render", "render_glow", "update_floating_texts 01",
                                      "reset_states_and_push_defaults", "pop_state_defaults",
                                      "end_scene", "device_present"}));
}

TEST_F(Singletons, FrameSkips) {
  startClient();
  const std::vector<std::string> idle{"process_loaded", "fire_queued_events", "ui_quant",
                                      "effects_update", "device_update_frame_time"};
  // Minimised and inactive: nothing drawn.
  plat::showWindow(shell_window().hwnd, plat::SW_MINIMIZE);
  shell_window().active = false;
  EXPECT_EQ(frameLog(), idle);
  // Lost device: a reset attempt, nothing drawn.
  plat::showWindow(shell_window().hwnd, plat::SW_RESTORE);
  shell_window().active = true;
  services.lost = true;
  std::vector<std::string> lost = idle;
  lost.insert(lost.end() - 1, "device_reset");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(frameLog(), lost);
  // 50 ms before the reset attempt, 10 ms for a frame that draws nothing.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(60));
  services.lost = false;
  // The session hides the world.
  services.session = services.hidden = true;
  std::vector<std::string> hidden = idle;
  hidden.insert(hidden.begin() + 2, "session_quant");
  EXPECT_EQ(frameLog(), hidden);
  services.session = services.hidden = false;

  // An input action answered with bit 1 skips the rest of the frame.
  struct Skip : gmessage_receiver_c {
    Skip() : gmessage_receiver_c(gmsg_input) {}
    std::uint32_t handle(gmessage_param_s&) override { return gmsg_stop; }
  } skip;
  module_input_c* input = module_input_c::instance();
  input->enable_action(true);
  input->mouse_event(sevt_mouse_s{plat::WM_MBUTTONDOWN, 0, 0, 0});
  ASSERT_GT(input->pending_events(), 0);
  const std::int64_t clock = GameClock();
  EXPECT_EQ(frameLog(), std::vector<std::string>{"process_loaded"});
  EXPECT_EQ(GameClock(), clock);
}

TEST_F(Singletons, RedGlowDrawnUnderOrOverTheInterface) {
  startClient();
  shell_window().active = true;
  services.session = true;
  services.player = player_glow_s{true, 10, 100, true, 0};
  application_c::instance()->red_glow_phase = 3.0f;
  auto redAt = [](const std::vector<std::string>& log) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind("red_glow", 0) == 0) return int(i) - int(std::find(log.begin(), log.end(), "ui_render_frame") - log.begin());
    return 1000;
  };
  EXPECT_LT(redAt(frameLog()), 0);  // under the interface
  services.map = true;
  EXPECT_GT(redAt(frameLog()), 0);  // over it while the map is shown
}

TEST_F(Singletons, RestartRunsShutdownThenInitAndKeepsTheWindow) {
  struct Recorder : system_event_receiver_c {
    Recorder(int list, const char* name) : system_event_receiver_c(list), name_(name) {}
    std::uint32_t handle(const void*) override {
      g_events.push_back(name_);
      return 0;
    }
    void removed() override {}
    const char* name_;
  };
  // Frames: the first asks for a restart, the first after it closes the window.
  struct Driver : system_event_receiver_c {
    Driver(int list) : system_event_receiver_c(list) {}
    std::uint32_t handle(const void*) override {
      ++frames;
      if (frames == 1) plat::postMessage(shell_window().hwnd, kRestartMessage, 0, 0);
      if (frames == 2) {
        window = shell_window().hwnd;
        plat::postMessage(window, plat::WM_CLOSE, 0, 0);
      }
      return 0;
    }
    void removed() override {}
    int frames = 0;
    plat::WindowHandle window = nullptr;
  };
  Recorder init(sevt_init, "init"), shutdown(sevt_shutdown, "shutdown"), exitList(sevt_exit, "exit");
  Driver active(sevt_frame), inactive(sevt_frame_inactive);
  g_events.clear();
  EXPECT_EQ(ClientMain(u"orvessa.exe /bylauncher -headless"), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"init", "shutdown", "init", "shutdown", "exit"}));
  EXPECT_EQ(active.frames + inactive.frames, 2);
  EXPECT_EQ(application_c::instance(), nullptr);  // the exit list deleted it
  EXPECT_FALSE(plat::isWindow(active.window ? active.window : inactive.window));
}

TEST_F(Singletons, VersionSwitchAnswersAfterTheEngineStartAndOpensNoWindow) {
  struct Recorder : system_event_receiver_c {
    Recorder(int list, const char* name) : system_event_receiver_c(list), name_(name) {}
    std::uint32_t handle(const void*) override {
      g_events.push_back(name_);
      return 0;
    }
    void removed() override {}
    const char* name_;
  };
  Recorder beforeInit(sevt_before_init, "before_init"), init(sevt_init, "init"), exitList(sevt_exit, "exit");
  g_events.clear();
  services.forget();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ClientMain(u"orvessa.exe /bylauncher -ver"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing fills the version buffer
  EXPECT_EQ(g_events, std::vector<std::string>{"exit"});
  ASSERT_FALSE(services.log.empty());
  EXPECT_EQ(services.log.front(), "create_files_cache");  // the engine started first
  EXPECT_EQ(application_c::instance(), nullptr);          // the exit list deleted it
  EXPECT_EQ(shell_window().hwnd, nullptr);
  EXPECT_FALSE(plat::isClassRegistered(kMainWindowClass));
}

// There is no data folder here: the device comes up with a shader table of rows without
// variants.
bool LoadRowsWithoutVariants() {
  render_test::ShaderFile file;
  for (render_test::RecordFixture& r : file.rows) r.variants.clear();
  const std::vector<uint8_t> bytes = file.bytes();
  return LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "fixture");
}

// The frame resets a lost device with the present parameters the device already has.
TEST_F(Singletons, ALostDeviceIsResetWithTheDevicesOwnPresentParameters) {
  RegisterMainWindowClass();
  CreateMainWindow();
  const plat::WindowHandle w = shell_window().hwnd;
  plat::showWindow(w, plat::SW_SHOWNORMAL);
  set_engine_services(nullptr);
  engine_services_c& s = engine_services();
  s.set_device_window(w);
  g_renderHooks.loadCompiledShaders = &LoadRowsWithoutVariants;
  ASSERT_TRUE(s.device_create(w, true, 0, 0, 0, 2));  // vertical sync with triple buffering
  const plat::gfx::PresentParameters before = g_renderDevice.presentParameters;
  ASSERT_GT(before.backBufferWidth, 0u);
  EXPECT_TRUE(s.device_reset());
  const plat::gfx::PresentParameters& after = g_renderDevice.presentParameters;
  EXPECT_EQ(after.backBufferWidth, before.backBufferWidth);
  EXPECT_EQ(after.backBufferHeight, before.backBufferHeight);
  EXPECT_EQ(after.backBufferCount, 2u);
  EXPECT_EQ(after.presentationInterval, before.presentationInterval);
  EXPECT_EQ(after.windowed, before.windowed);
  s.release_device();
  s.set_device_window(nullptr);
}

// The engine shut-down gives back every object of the render core before it releases
// the device: the immediate-mode buffers and declaration, and the shader table's shaders
// (bound ones included).
TEST_F(Singletons, EngineShutdownReleasesTheRenderCoreBeforeTheDevice) {
  RegisterMainWindowClass();
  CreateMainWindow();
  const plat::WindowHandle w = shell_window().hwnd;
  set_engine_services(nullptr);
  engine_services_c& s = engine_services();
  s.set_device_window(w);
  InstallSeams();
  RenderCoreStaticStartup();
  g_renderHooks.loadCompiledShaders = &LoadRowsWithoutVariants;
  ASSERT_TRUE(s.device_create(w, true, 0, 0, 0, 0));
  plat::gfx::ReferenceDevice* ref = plat::gfx::asReference(g_device);
  ASSERT_NE(ref, nullptr);
  g_device->AddRef();  // the test looks at the device after the shut-down released it
  const std::uint32_t before = ref->liveResourceCount();

  ASSERT_TRUE(LoadCompiledShadersFromBytes(render_test::ShaderFile().bytes().data(),
                                          render_test::ShaderFile().bytes().size(), "fixture"));
  BindShader(GetShaderVariant(0));
  BindShader(GetShaderVariant(3));
  const float one[4] = {1, 1, 1, 1};
  SetVSFloat4Register(0, one);
  g_device->BeginScene();
  GetImmediateMode().drawQuad(0, 0, 8, 8, 1, 1, 0, 0);
  DrawLine3D({0, 0, 0}, {1, 1, 1}, Color4f::WHITE);
  // The frame's colour pass with the stored matrix makes the screen copy.
  screenColourMatrix().m[0][1] = 0.5f;
  s.render_glow();
  screenColourMatrix() = ScreenColourMatrix{};
  EXPECT_NE(ScreenCopyTexture(), nullptr);
  s.render_screen_pass();  // nothing outlined: nothing drawn
  g_device->EndScene();
  EXPECT_GT(ref->liveResourceCount(), before + 3);

  EngineShutdown();
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(ref->liveResourceCount(), 0u);
  EXPECT_EQ(ref->misuseCount(), 0u);
  EXPECT_EQ(ref->Release(), 0u);
  RemoveSeams();
}

TEST_F(Singletons, DisplayModeChoice) {
  using M = plat::DisplayMode;
  struct Case {
    std::vector<M> modes;
    std::uint32_t chosen;
  } cases[] = {
      {{{1920, 1080, 32, 60}, {1920, 1080, 32, 75}, {1920, 1080, 32, 120}}, 60},
      {{{1920, 1080, 32, 75}, {1920, 1080, 32, 60}, {1920, 1080, 32, 120}}, 75},
      {{{1920, 1080, 32, 120}, {1920, 1080, 32, 75}, {1920, 1080, 32, 60}}, 75},
      {{{1920, 1080, 32, 50}, {1920, 1080, 32, 59}, {1920, 1080, 16, 60}}, 59},
      {{{1920, 1080, 16, 60}, {1280, 720, 32, 60}}, 0},  // none: the desktop mode again
  };
  auto* rw = module_renderwindow_c::instance();
  for (const Case& c : cases) {
    plat::resetDisplay();
    plat::setDisplayModes(u"", c.modes);
    rw->set_display_mode(1920, 1080, u"");
    const auto now = plat::currentDisplayMode(u"");
    ASSERT_TRUE(now.has_value());
    if (c.chosen) {
      EXPECT_EQ(now->frequency, c.chosen);
    } else {
      EXPECT_EQ(*now, (M{1920, 1080, 32, 60}));
    }
    EXPECT_EQ(services.present_params().width, 1920);
  }
}

TEST_F(Singletons, PumpBatchesInputAndRunsOneFrame) {
  startClient();
  plat::showWindow(shell_window().hwnd, plat::SW_SHOWNORMAL);
  shell_window().background_frames = true;
  struct Count : system_event_receiver_c {
    explicit Count(int list) : system_event_receiver_c(list) {}
    std::uint32_t handle(const void* r) override {
      ++n;
      if (list() == sevt_paint || list() == sevt_pump_mouse) g_events.push_back(std::to_string(list()));
      if (list() == sevt_pump_key) keys.push_back(static_cast<const sevt_key_s*>(r)->key);
      if (list() == sevt_frame) shell_window().stop_pump = true;
      return 0;
    }
    void removed() override {}
    int n = 0;
    std::vector<std::uint32_t> keys;
  };
  Count mouse(sevt_pump_mouse), keys(sevt_pump_key), frames(sevt_frame), any(sevt_any_message),
      paint(sevt_paint);
  g_events.clear();
  ASSERT_TRUE(plat::needsPaint(shell_window().hwnd));  // shown: waits for its paint
  plat::Rect r;
  plat::getWindowRect(shell_window().hwnd, r);
  for (int i = 0; i < 300; ++i) plat::injectMouseMove({r.left + 20 + i % 50, r.top + 50});
  plat::injectKey(0x25, 0x4B, true, true);  // left arrow: key code 0x4B | 0x80
  plat::injectKey('W', 0x11, false, true);
  PumpMessages();
  EXPECT_EQ(frames.n, 1);
  EXPECT_EQ(mouse.n, 300);
  EXPECT_EQ(keys.keys, (std::vector<std::uint32_t>{0xCB, 0x11}));
  EXPECT_GE(any.n, 302);  // every message reached the window procedure's list 21
  // The paint of the batch ran as it was read, before the batch's input was routed.
  EXPECT_EQ(paint.n, 1);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.front(), std::to_string(sevt_paint));
  EXPECT_FALSE(shell_window().pumping);

  // Alt+F4 in the pump closes through WM_CLOSE.
  shell_window().stop_pump = false;
  plat::injectKey(plat::VK_MENU, 0x38, false, true);
  plat::injectKey(plat::VK_F4, 0x3E, false, true);
  PumpMessages();
  plat::Message m;
  bool closing = false;
  while (plat::peekMessage(m)) closing |= m.message == plat::WM_CLOSE;
  EXPECT_TRUE(closing);
}

TEST_F(Singletons, WindowProcedureActivation) {
  startClient();
  struct Activations : system_event_receiver_c {
    Activations() : system_event_receiver_c(sevt_activate) {}
    std::uint32_t handle(const void* r) override {
      got.push_back(*static_cast<const std::uint8_t*>(r));
      return 0;
    }
    void removed() override {}
    std::vector<int> got;
  } act;
  plat::WindowHandle w = shell_window().hwnd;
  plat::showWindow(w, plat::SW_SHOWNORMAL);  // activates
  plat::deactivateApplication();             // Alt+Tab away
  plat::setActiveWindow(w);
  plat::showWindow(w, plat::SW_MINIMIZE);
  EXPECT_EQ(act.got, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_FALSE(shell_window().active);
  // WM_SETCURSOR activates unless list 15 claims it.
  MainWindowProc(w, plat::WM_SETCURSOR, 0, 0);
  EXPECT_TRUE(shell_window().active);
}

}  // namespace

namespace {

class Messages : public Singletons {
 protected:
  std::uint32_t send(std::uint32_t message, std::uint32_t wparam, std::uint32_t lparam, sevt_reply_s& reply) {
    reply = {0, false};
    sevt_message_s m{message, wparam, lparam, &reply};
    return application_c::instance()->window_message(m);
  }
};

TEST_F(Messages, PrivateAndModalMessages) {
  application_c* app = startClient();
  struct Frames : system_event_receiver_c {
    explicit Frames(int list) : system_event_receiver_c(list) {}
    std::uint32_t handle(const void* r) override {
      const auto* bytes = static_cast<const unsigned char*>(r);
      zero = std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0; });
      ++n;
      return 0;
    }
    void removed() override {}
    int n = 0;
    bool zero = false;
  } active(sevt_frame), inactive(sevt_frame_inactive);
  sevt_reply_s reply;

  // The ticker's tick runs one frame on the list of the activation state.
  shell_window().active = false;
  send(kTickerMessage, 17171, 0, reply);
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(inactive.n, 1);
  EXPECT_TRUE(inactive.zero);
  send(kTickerMessage, 1, 0, reply);  // another wparam: handled, no frame
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(inactive.n + active.n, 1);
  shell_window().in_frame = true;  // no frame inside a frame
  send(kTickerMessage, 17171, 0, reply);
  EXPECT_EQ(inactive.n, 1);
  shell_window().in_frame = false;

  // Size/move and menu loops count their depth; the ticker runs while it is above 0.
  send(plat::WM_ENTERSIZEMOVE, 0, 0, reply);
  EXPECT_FALSE(reply.handled);
  EXPECT_TRUE(app_state().flags & kAppModalLoop);
  send(kEnterMenuLoopMessage, 0, 0, reply);
  EXPECT_EQ(app->modal_depth, 2);
  EXPECT_TRUE(app->ticker().running());
  send(plat::WM_EXITMENULOOP, 0, 0, reply);
  send(plat::WM_EXITSIZEMOVE, 0, 0, reply);
  EXPECT_EQ(app->modal_depth, 0);
  EXPECT_FALSE(app_state().flags & kAppModalLoop);
  EXPECT_FALSE(app->ticker().running());
  send(kExitMenuLoopMessage, 0, 0, reply);  // never below 0
  EXPECT_EQ(app->modal_depth, 0);

  // Alt keys are taken only while the game-interface module runs.
  send(plat::WM_SYSKEYDOWN, plat::VK_MENU, 0x20380001, reply);
  EXPECT_FALSE(reply.handled);
  basemodule_c::module_start(UiGameModule());
  send(plat::WM_SYSKEYDOWN, plat::VK_MENU, 0x20380001, reply);
  EXPECT_TRUE(reply.handled);

  // Socket notices: handled; without a connection answered 0.
  send(kSocketMessage, 5, 0x00000001, reply);
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.result, 0);
}

TEST_F(Singletons, FullScreenChoiceOfTheRenderWindow) {
  startClient();
  basemodule_c::module_start(UiGameModule());  // creates the device once, maximised
  auto* rw = module_renderwindow_c::instance();
  const plat::WindowHandle w = shell_window().hwnd;
  struct Case {
    const char* name;
    std::uint32_t style;
    plat::Rect rect;
    bool windowed, topmost;
  } cases[] = {
      {"captioned", plat::WS_OVERLAPPEDWINDOW, {0, 0, 800, 600}, true, false},
      {"popup of a mode offered only at 75 Hz", plat::WS_POPUP, {0, 0, 1600, 900}, false, true},
      {"popup of a display mode", plat::WS_POPUP, {0, 0, 1280, 720}, false, true},
      {"popup without such a mode", plat::WS_POPUP, {0, 0, 1000, 700}, true, false},
  };
  plat::setDisplayModes(u"", {{1280, 720, 32, 60}, {1600, 900, 32, 75}, {1920, 1080, 32, 60}});
  for (const Case& c : cases) {
    // Arranged without the application's own reaction to the size change.
    app_state().flags |= kAppInitialising;
    plat::showWindow(w, plat::SW_RESTORE);
    plat::setWindowStyle(w, c.style);
    plat::moveWindow(w, c.rect);
    app_state().flags &= ~kAppInitialising;
    rw->windowed = true;
    rw->placement_changed(true);
    EXPECT_EQ(rw->windowed, c.windowed) << c.name;
    EXPECT_EQ(services.present_params().windowed, c.windowed) << c.name;  // what the reset uses
    EXPECT_EQ((plat::windowExStyle(w) & plat::WS_EX_TOPMOST) != 0, c.topmost) << c.name;
    EXPECT_TRUE(rw->ui_scale_request);
  }
  EXPECT_EQ(plat::currentDisplayMode(u"")->width, 1280u);  // the popup of a mode switched it

  // Full screen before, and now no display mode fits: a borderless window over the
  // monitor, whose size becomes fullscreenSize.
  app_state().flags |= kAppInitialising;
  plat::moveWindow(w, {10, 10, 1010, 710});
  rw->windowed = false;
  rw->sync_fullscreen();
  app_state().flags &= ~kAppInitialising;
  plat::Rect r;
  plat::getWindowRect(w, r);
  EXPECT_EQ(r, (plat::Rect{0, 0, 1280, 720}));
  EXPECT_EQ(services.settings().fullscreenSize[0], 1280);
  EXPECT_EQ(services.settings().fullscreenSize[1], 720);
  EXPECT_TRUE(rw->windowed);

  // Back from full screen: the window has its caption again (and the settings' place)
  // while the module still counts it full screen. It stays where it was put, and the
  // full-screen size chosen stays.
  services.settings().fullscreenSize[0] = 1024;
  services.settings().fullscreenSize[1] = 768;
  app_state().flags |= kAppInitialising;
  plat::setWindowStyle(w, plat::WS_OVERLAPPEDWINDOW);
  plat::moveWindow(w, {100, 100, 900, 700});
  rw->windowed = false;
  rw->sync_fullscreen();
  app_state().flags &= ~kAppInitialising;
  plat::getWindowRect(w, r);
  EXPECT_EQ(r, (plat::Rect{100, 100, 900, 700}));
  EXPECT_EQ(services.settings().fullscreenSize[0], 1024);
  EXPECT_EQ(services.settings().fullscreenSize[1], 768);
  EXPECT_TRUE(rw->windowed);
}

}  // namespace

namespace {

// Every list the window procedure calls, with the first bytes of its record.
struct ListSpy : system_event_receiver_c {
  ListSpy(int list, std::vector<std::string>* log, std::uint32_t answer = 0)
      : system_event_receiver_c(list), log_(log), answer_(answer) {}
  std::uint32_t handle(const void* r) override {
    std::string e = std::to_string(list());
    if (list() == sevt_moved || list() == sevt_resized) {
      const auto* s = static_cast<const sevt_size_s*>(r);
      e += " " + std::to_string(s->width) + "," + std::to_string(s->height);
    } else if (list() == sevt_char) {
      e += " " + std::to_string(*static_cast<const std::uint16_t*>(r));
    } else if (list() == sevt_command || list() == sevt_setcursor) {
      e += " " + std::to_string(*static_cast<const std::uint32_t*>(r));
    } else if (list() == sevt_activate) {
      e += " " + std::to_string(*static_cast<const std::uint8_t*>(r));
    }
    log_->push_back(e);
    return answer_;
  }
  void removed() override {}
  std::vector<std::string>* log_;
  std::uint32_t answer_;
};

TEST_F(Singletons, WindowProcedureTable) {
  startClient();
  delete application_c::instance();  // only the procedure's own handling is looked at
  const plat::WindowHandle w = shell_window().hwnd;
  std::vector<std::string> log;
  ListSpy moved(sevt_moved, &log), resized(sevt_resized, &log), chr(sevt_char, &log),
      command(sevt_command, &log), cursor(sevt_setcursor, &log), activate(sevt_activate, &log),
      query(sevt_close_query, &log), refused(sevt_close_refused, &log), shut(sevt_shutdown, &log);
  struct Case {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    std::intptr_t result;
    std::vector<std::string> lists;
  } cases[] = {
      {plat::WM_MOVE, 0, plat::makeLParam(-8, 300), 0, {"10 65528,300"}},
      {plat::WM_SIZE, plat::SIZE_RESTORED, plat::makeLParam(800, 600), 0, {"9 800,600"}},
      {plat::WM_SIZE, plat::SIZE_MINIMIZED, 0, 0, {}},  // not active: nothing
      {plat::WM_ACTIVATE, plat::WA_ACTIVE, 0, 0, {"5 1"}},
      {plat::WM_ACTIVATE, plat::WA_INACTIVE, 0, 0, {}},  // a deactivation here does nothing
      {plat::WM_SIZE, plat::SIZE_MINIMIZED, 0, 0, {"5 0"}},
      {plat::WM_SETFOCUS, 0, 0, 0, {"5 1"}},
      {plat::WM_ACTIVATEAPP, 0, 0, 0, {"5 0"}},
      {plat::WM_ACTIVATEAPP, 0, 0, 0, {}},
      {plat::WM_SETCURSOR, 7, 0, 0, {"15 7", "5 1"}},
      {plat::WM_CHAR, u'ж', 1, 0, {"4 1078"}},
      {plat::WM_SYSCHAR, 'x', 1, 0, {}},
      {plat::WM_COMMAND, 42, 0, 0, {"6 42"}},
      {plat::WM_ERASEBKGND, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(MainWindowProc(w, c.message, c.wparam, c.lparam), c.result) << std::hex << c.message;
    EXPECT_EQ(log, c.lists) << std::hex << c.message;
  }
  // A list-15 receiver that claims the cursor: TRUE, no activation.
  shell_window().active = false;
  ListSpy claim(sevt_setcursor, &log, sevt_stop);
  log.clear();
  EXPECT_EQ(MainWindowProc(w, plat::WM_SETCURSOR, 7, 0), 1);
  EXPECT_FALSE(shell_window().active);
  // A refused close: list 7, list 8, the window stays (and the shader programs a close
  // signal stopped run again); an accepted one: list 2 and gone.
  {
    ListSpy no(sevt_close_query, &log, sevt_stop);
    log.clear();
    plat::gfx::setShaderProgramsStopped(true);
    EXPECT_EQ(MainWindowProc(w, plat::WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"7", "7", "8"}));
    EXPECT_TRUE(plat::isWindow(w));
    EXPECT_FALSE(plat::gfx::shaderProgramsStopped());
  }
  log.clear();
  MainWindowProc(w, plat::WM_CLOSE, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"7", "2"}));
  EXPECT_FALSE(plat::isWindow(w));
  EXPECT_TRUE(shell_window().stop_pump);
  EXPECT_EQ(shell_window().hwnd, nullptr);
}

TEST_F(Pools, KeyboardHookSwallowsWindowsKeysInFullScreen) {
  struct Case {
    bool fullscreen, active;
    std::uint32_t message, vk;
    std::intptr_t result;
  } cases[] = {
      {true, true, plat::WM_KEYDOWN, plat::VK_LWIN, 1},   {true, true, plat::WM_KEYUP, plat::VK_RWIN, 1},
      {true, true, plat::WM_SYSKEYDOWN, plat::VK_LWIN, 0}, {true, false, plat::WM_KEYDOWN, plat::VK_LWIN, 0},
      {false, true, plat::WM_KEYDOWN, plat::VK_LWIN, 0},  {true, true, plat::WM_KEYDOWN, 'D', 0},
  };
  for (const Case& c : cases) {
    shell_window().fullscreen = c.fullscreen;
    shell_window().active = c.active;
    std::uint32_t record[5] = {c.vk, 0, 0, 0, 0};
    EXPECT_EQ(KeyboardHookProc(plat::HC_ACTION, c.message, reinterpret_cast<std::intptr_t>(record)), c.result);
  }
  ResetShellWindow();
  EXPECT_TRUE(shell_window().fullscreen);  // until the render window applies the settings
}

}  // namespace

namespace {

// The session as the default services object reaches it.
class SessionSeams : public Messages {
 protected:
  void SetUp() override {
    Messages::SetUp();
    client_ = std::make_unique<Client>(nullptr, key());
  }
  static const RsaPrivateKey& key() {
    static const RsaPrivateKey key = [] {
      std::uint8_t seed[256] = {5, 5};
      randomInitWithKey(seed);
      RsaPrivateKey k;
      rsaGenerateKey(k, 9);
      return k;
    }();
    return key;
  }
  void TearDown() override {
    client_.reset();
    ui().root.removeChildren();
    set_engine_services(&services);  // the application ends with the recording object
    Messages::TearDown();
  }
  // The program's own services object (after the application started on the recording one).
  static engine_services_c& programServices() {
    set_engine_services(nullptr);
    return engine_services();
  }
  Form* window(const char* name) {
    auto* w = new Form;
    w->name = name;
    ui().root.appendChild(w);
    return client_->addForm(w);
  }
  std::unique_ptr<Client> client_;
};

// The entities' item records behind the logic's and the chat's seams: a reward's
// temporary instance keeps its cards, and a chat link without Ctrl opens the cards
// window for a linked item with a card only.
TEST_F(SessionSeams, ItemRecordsBehindTheTemporaryItemsAndTheChatLinks) {
  const std::uint32_t cards[] = {1993, 0};
  const std::unique_ptr<LogicItemInstance> reward = makeTemporaryItem(100, 3, cards);
  ASSERT_NE(reward, nullptr);
  EXPECT_EQ(reward->itemId(), 100u);
  EXPECT_EQ(reward->count(), 3);
  EXPECT_EQ(std::vector<std::uint32_t>(reward->cardSlots().begin(), reward->cardSlots().end()),
            (std::vector<std::uint32_t>{1993, 0}));

  // 'c' or 'e' per slot, a 0, then the entry: item 100, count 1, no flags, one card.
  const auto link = [](std::uint32_t card) {
    std::vector<std::uint8_t> bytes = {std::uint8_t(card ? 'c' : 'e'), 0, 100, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(card >> (8 * i)));
    return bytes;
  };
  injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), false);
  const std::vector<std::uint8_t> empty = link(0);
  client_->onChatLink(MouseEventType::lbDown, u"[item]", empty.data(), static_cast<int>(empty.size()));
  EXPECT_EQ(client_->findForm("cards"), nullptr);
  const std::vector<std::uint8_t> carded = link(33);
  const ItemRecord* item = chatPort().linkedItem(carded.data(), static_cast<int>(carded.size()));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->cards, (std::vector<std::uint32_t>{33}));
  EXPECT_TRUE(chatPort().hasCards(*item));
  client_->onChatLink(MouseEventType::lbDown, u"[item]", carded.data(), static_cast<int>(carded.size()));
  EXPECT_NE(client_->findForm("cards"), nullptr);
  // Data that hold no entry give no record.
  EXPECT_EQ(chatPort().linkedItem(carded.data(), 2), nullptr);
}

// The session's item tooltip is the item template, built once per tooltip with the
// serial the session took for it: here over a chat text's item link.
TEST_F(SessionSeams, ItemTooltipsComeFromTheItemTemplate) {
  ASSERT_NE(dynamic_cast<ShellHintPort*>(&hintPort()), nullptr);
  struct LinkedHints final : ShellHintPort {
    bool chatItemLink(Control& control, Tvec<short, 2>, const ItemRecord*& item) override {
      if (&control != link) return false;
      item = &record;
      return true;
    }
    Control* link = nullptr;
    ItemRecord record;
  } hints;
  struct Serials final : Lexem {
    void build(TString<char16_t>& out, const HintContext& context) override {
      serials.push_back(context.serial);
      items.push_back(context.item);
      out += u"tooltip";
    }
    std::vector<int> serials;
    std::vector<const LogicItemInstance*> items;
  };
  HintsStaticStartup();
  auto* serials = new Serials;
  hintTemplates()->item.lexems.push_back(refl::SharedPtr<Lexem>(serials));
  HintPort* installed = setHintPort(&hints);
  auto* text = new Form;
  ui().root.appendChild(text);
  hints.link = text;
  ui().hover = text;
  const std::uint32_t before = hintBuildCounter();
  client_->updateHint();
  EXPECT_EQ(hintBuildCounter(), before + 1);
  EXPECT_EQ(serials->serials, std::vector<int>{int(before + 1)});
  ASSERT_EQ(serials->items.size(), 1u);
  EXPECT_EQ(serials->items[0], static_cast<const LogicItemInstance*>(&hints.record));
  EXPECT_EQ(currentScriptBuff(), nullptr);
  ui().hover = nullptr;
  setHintPort(installed);
  HintsStaticShutdown();
}

TEST_F(SessionSeams, WorldHiddenWhileLoadingBeforeTheMinimap) {
  engine_services_c& s = programServices();
  EXPECT_TRUE(s.has_session());
  struct Case {
    bool loading, minimap, hidden;
  } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
  for (const Case& c : cases) {
    client_->closeForms(0);
    if (c.loading) client_->setHeldForm(kHeldLoading, window("loading"));
    if (c.minimap) client_->setHeldForm(kHeldMiniMap, window("miniMap"));
    EXPECT_EQ(s.world_hidden(), c.hidden) << c.loading << c.minimap;
  }
  client_.reset();
  EXPECT_FALSE(s.has_session());
  EXPECT_FALSE(s.has_connection());
}

TEST_F(SessionSeams, RedGlowFollowsThePlayer) {
  struct Glowing : SessionPlayer {
    explicit Glowing(PlayerGlowFields g) : glow(g) {}
    std::uint32_t serverId() const override { return 1; }
    std::uint32_t typeWord() const override { return 0; }
    std::uint32_t stateFlags() const override { return kEntityAlive; }
    void setStateFlags(std::uint32_t) override {}
    float x() const override { return 0; }
    float y() const override { return 0; }
    std::u16string name() const override { return {}; }
    SessionEntity* target() const override { return nullptr; }
    bool showsTargetFrame() const override { return false; }
    void emergeFrom(const Mat4f&, float) override {}
    void destroy() override { delete this; }
    bool alive() const override { return glow.alive; }
    bool inCombat() const override { return false; }
    bool hasPrivilege(std::uint32_t, std::uint32_t) const override { return false; }
    std::int32_t nextMoveReportTime() const override { return 1 << 30; }
    std::uint32_t motionFlags() const override { return 0; }
    void sendMove(std::uint32_t) override {}
    PlayerGlowFields glowFields() const override { return glow; }
    LogicPlayer* logicPlayer() override { return nullptr; }
    camera_target_c* cameraTarget() override { return nullptr; }
    void bindInterface() override {}
    PlayerGlowFields glow;
  };
  engine_services_c& s = programServices();
  player_glow_s out;
  EXPECT_FALSE(s.player_glow(out));  // no player yet
  // Each change of player is followed: the fields come from the player of the moment.
  for (const PlayerGlowFields& fields : {PlayerGlowFields{true, 80, 100, false, 1234},
                                         PlayerGlowFields{false, 5, 90, true, 99}}) {
    client_->setPlayer(new Glowing(fields));
    ASSERT_TRUE(s.player_glow(out));
    EXPECT_EQ(out.alive, fields.alive);
    EXPECT_EQ(out.health, fields.health);
    EXPECT_EQ(out.maxHealth, fields.maxHealth);
    EXPECT_EQ(out.lowHealthMark, fields.lowHealthMark);
    EXPECT_EQ(out.hitTime, fields.hitTime);
  }
  client_->setPlayer(nullptr);
  EXPECT_FALSE(s.player_glow(out));
}

// The map and radar icons are cached for the session: a reset of the session gives their
// textures back (an animated one restarts), the next session loads them again when they are
// drawn, and the session's end gives them back as well.
TEST_F(SessionSeams, ASessionResetReleasesTheMapIconsAndTheNextSessionLoadsThemAgain) {
  struct CountingIcons final : IconRenderer {
    void* loadTexture(const char* path) override {
      loads.emplace_back(path);
      return &texture;
    }
    void releaseTexture(void* released) override { releases += released == &texture; }
    void* loadAnimation(const char*) override { return &animation; }
    void* animationFrame(void*) override { return &frame; }
    void resetAnimation(void* player) override { resets += player == &animation; }
    void worldToMapUV(const float*, const void*, float&, float&) override {}
    void miniMapUV(const float*, float&, float&) override {}
    int scalePercent() override { return 100; }
    void drawImage(const Quad&) override {}
    int texture = 0, animation = 0, frame = 0, releases = 0, resets = 0;
    std::vector<std::string> loads;
  } icons;
  IconRenderer* installed = GetIconRenderer();
  ASSERT_NE(installed, nullptr);
  SetIconRenderer(&icons);
  const Prm::Icon npc = prm().npcIcon, quest = prm().questIcon;
  prm().npcIcon.texturePath = "ui/radar/npc.png";
  prm().questIcon.texturePath = "ui/radar/quest.png";
  prm().questIcon.animated = true;
  const auto draw = [] {
    EXPECT_NE(prm().npcIcon.texture(), nullptr);
    EXPECT_NE(prm().questIcon.texture(), nullptr);
  };
  draw();
  EXPECT_EQ(icons.loads, std::vector<std::string>{"ui/radar/npc.png"});
  client_->reset();
  EXPECT_EQ(icons.releases, 1);
  EXPECT_EQ(icons.resets, 1);
  EXPECT_EQ(prm().npcIcon.loaded, nullptr);
  draw();  // the next session's first draw
  EXPECT_EQ(icons.loads, (std::vector<std::string>{"ui/radar/npc.png", "ui/radar/npc.png"}));
  client_.reset();
  EXPECT_EQ(icons.releases, 2);
  EXPECT_EQ(prm().npcIcon.loaded, nullptr);
  SetIconRenderer(installed);
  prm().npcIcon = npc;
  prm().questIcon = quest;
}

TEST_F(SessionSeams, SocketMessageReachesTheSessionsLink) {
  startClient();
  programServices();
  client_.reset();
  client_ = std::make_unique<Client>(shell_window().hwnd, key());  // notified on the main window
  linktest::LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  NetLink& link = client_->link;
  ASSERT_TRUE(link.open(plat::parseIPv4("127.0.0.1"), listener.port()));
  const auto socket = static_cast<std::uint32_t>(link.socket());
  sevt_reply_s reply;
  // An error half is stored as the link's last error and nothing else happens.
  send(NetLink::kSocketMessage, socket, (10053u << 16) | plat::FD_CLOSE, reply);
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(link.lastError(), 10053);
  EXPECT_FALSE(link.connectionLost());
  // A zero error half hands the event to the link: here the server's close.
  send(NetLink::kSocketMessage, socket, plat::FD_CLOSE, reply);
  EXPECT_TRUE(reply.handled);
  EXPECT_TRUE(link.connectionLost());
  EXPECT_EQ(link.closeReason(), LinkCloseReason::Peer);
}

}  // namespace
