// The game windows' test kit: the real session object with the frames it queues read as
// bytes (the login windows' fixture over the session fixture), the layouts of
// windows/inventory/layouts and the session's dialogs in the data folder, logic records
// made in code, the player with its item map, the fake game clock, the storage windows'
// port and hint port as the shell fills them, storage windows that record what the item
// paths ask them, and mouse input injected through the interface root.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/events/input_services.h"
#include "app/modules/messenger.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/player/model_instance_player.h"
#include "entities/items/item_record.h"
#include "hints/templates.h"
#include "interface/core/tests/loose_files.h"
#include "interface/text/tests/text_fixture.h"
#include "logic/records/abilities.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/schema/player.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"
#include "net/login/tests/login_fixture.h"
#include "platform/window.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/storage_form.h"
#include "windows/inventory/storage_windows.h"
#include "world/location/tests/location_fixture.h"  // the library pools the message bus takes

namespace inventory_test {

using session_test::Bytes;
using session_test::Frame;

// A storage window whose item operations are noted ("move 2:5>2:7 do") and answered
// from its fields.
class TestStorage : public StorageForm {
 public:
  TestStorage(std::string_view name, int kind, std::vector<std::string>& log)
      : StorageForm(name, kind), log_(log) {}
  bool canTake(StorageId id) override {
    note("canTake " + place(id));
    return takes;
  }
  bool accept(StorageId id, bool doIt) override {
    note("accept " + place(id) + (doIt ? " do" : " ask"));
    return accepts && !(doIt && refusesDoing);
  }
  bool use(StorageId id, bool doIt) override {
    note("use " + place(id) + (doIt ? " do" : " ask"));
    return uses && !(doIt && refusesDoing);
  }
  bool move(StorageId from, StorageId to, bool doIt) override {
    note("move " + place(from) + ">" + place(to) + (doIt ? " do" : " ask"));
    return moves && !(doIt && refusesDoing);
  }
  // "kind:index", or "kind:page:index" off page 0.
  static std::string place(StorageId id) {
    std::string text = std::to_string(::storageKind(id)) + ":";
    if (storagePage(id)) text += std::to_string(storagePage(id)) + ":";
    return text + std::to_string(storageSlot(id));
  }

  bool takes = true;
  bool accepts = false;
  bool uses = true;
  bool moves = true;
  bool refusesDoing = false;  // answers yes when asked, then refuses to do it

 private:
  void note(const std::string& what) { log_.push_back(std::string(name.c_str()) + " " + what); }
  std::vector<std::string>& log_;
};

// The player as the session holds it: its item moves are noted and answered by
// `answer` (true when unset).
class KitPlayer : public session_test::FakeEntity {
 public:
  explicit KitPlayer(LogicPlayer* logic) : FakeEntity(1), logic_(logic) {}
  LogicPlayer* logicPlayer() override { return logic_; }
  bool useItem(std::uint32_t from, std::uint32_t to, bool doIt) override {
    moves.push_back(TestStorage::place(from) + ">" + (to ? TestStorage::place(to) : "use") + (doIt ? " do" : " ask"));
    return answer ? answer(from, to, doIt) : true;
  }
  std::vector<std::string> moves;
  std::function<bool(StorageId, StorageId, bool)> answer;

 private:
  LogicPlayer* logic_;
};

// The item map the records bind to while a test runs.
inline ItemMap*& kitItems() {
  static ItemMap* items = nullptr;
  return items;
}

class InventoryTest : public login_test::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The windows of a test are the only controls under the root.
    ui().root.removeChild(window);
    window = nullptr;
    for (const char* folder : {"windows/inventory/layouts", "net/session/layouts"}) writeLayouts(folder);
    // The logic: the item, buff and skill schemas and empty tables.
    resetLogicStorageState();
    ASSERT_TRUE(schema_test::loadAndCompile(kitSchemaXml()).ok);
    installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    compileSchemaFormulas(*executeContext());
    logicPlayer.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&logicPlayer);
    HintsStaticStartup();
    // The player with its items.
    kitItems() = &items;
    previousItems_ = setPlayerItemMapSource([] { return kitItems(); });
    player = new KitPlayer(&logicPlayer);
    client->setPlayer(player);
    setGameWindows(&port);
    setHintPort(&hints);
    injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), false);
    queued.clear();
  }
  void TearDown() override {
    ui().setCapture(nullptr, false);
    setEntitiesPort(nullptr);
    for (Control* c = ui().root.firstChild(); c; c = ui().root.firstChild()) ui().root.removeChild(c);
    client->setPlayer(nullptr);
    setHintPort(nullptr);
    setPlayerItemMapSource(previousItems_);
    items.clear();
    kitItems() = nullptr;
    HintsStaticShutdown();
    clearScriptBuff();
    setCurrentLogicPlayer(nullptr);
    resetLogicStorageState();
    injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), false);
    LoginTest::TearDown();
  }

  // The player's own entity in place of the recording one, made as the game start makes
  // it; the records the tests put go into its item map from here on.
  model_instance_player_c* useRealPlayer() {
    setEntitiesPort(&realKinds);
    auto* hero = dynamic_cast<model_instance_player_c*>(entitiesPort().createPlayer());
    EXPECT_NE(hero, nullptr);
    client->setPlayer(hero);
    player = nullptr;
    kitItems() = hero ? &hero->items : &items;
    return hero;
  }
  ItemMap& map() { return *kitItems(); }

  // Item schema: 24 positional values (10 element, 11 grade, 23 upgrade level); buff
  // schema: 21 values (18 the talent level, a formula); skill schema: 34 values (23 the
  // highlight, 26 the required level).
  static std::string kitSchemaXml() {
    return logic_test::positionalSchemaXml({{"Char", 1}, {"Item", 24}, {"Buff", 21, {{18, "0"}}}, {"Skill", 34}});
  }

  // Records appended to the tables (callers keep ids ascending).
  template <class Body = LogicItem>
  Body& addItem(std::uint32_t id, const char16_t* itemName, const char* iconName, std::uint32_t type0 = 1) {
    Body& body = logic_test::appendItemRecord<Body>(logic, id, type0);
    body.name = itemName;
    body.icon = iconName;
    return body;
  }
  logic_ability& addAbility(std::uint32_t id, const char16_t* abilityName, const char* iconName) {
    auto* record = new logic_ability;
    record->id = id;
    record->name = abilityName;
    record->icon = iconName;
    logic.table(kTableAbilities).append(record);
    return *record;
  }

  // The player's entry of a place: an item of the type with a count.
  ItemRecord& put(StorageId id, std::int32_t typeId, std::int16_t count = 1) {
    ItemRecord& record = map().lookup(id);
    record = ItemRecord(typeId);
    record.count = count;
    return record;
  }
  static void setValue(ItemRecord& record, int position, float value) {
    static_cast<SchemaVectorHandle&>(record) = SchemaVectorHandle::cloneFrom(record);
    ASSERT_TRUE(record.vector);
    ASSERT_TRUE(setValueAt(*record.vector, position, value));
  }

  // A storage window of the layout "storage" (or another) of a kind, registered with the
  // session (which refreshes it). Its settings: a grid of columns x rows cells, each a
  // panel holding the slot and its name.
  TestStorage* open(const char* windowName, int kind, short columns = 5, short rows = 4,
                    const std::function<void(FormPrm&)>& more = nullptr) {
    FormsPrm::FormList& forms = prm().formsPrm.forms;
    std::erase_if(forms, [&](const auto& e) { return e.first.view() == windowName; });
    FormPrm& settings = entry(windowName);
    settings.fillGrid = true;
    settings.panelInSlot = true;
    settings.gridSize = {columns, rows};
    settings.gridElement = "ui/forms/storageCell.panel";
    if (more) more(settings);
    auto* window = new TestStorage(std::string(windowName) + ":storage", kind, calls);
    client->addForm(window);
    // Registering a window of some kinds opens the bag; a test's windows stay its own.
    if (Form* opened = client->findForm("bag"); opened && !dynamic_cast<TestStorage*>(opened)) client->closeForm("bag");
    return window;
  }
  // The same at a place on the screen.
  TestStorage* openAt(const char* windowName, int kind, short x, short y) {
    TestStorage* window = open(windowName, kind);
    window->pos = {x, y};
    return window;
  }
  // The slot of a shown index and the item control in it (null when empty).
  static Control* slotOf(StorageForm* window, int index, int page = 0) { return window->slotControl(page, index); }
  static ItemControl* itemOf(StorageForm* window, int index, int page = 0) {
    return dynamic_cast<ItemControl*>(slotOf(window, index, page)->firstChild());
  }
  // The centre of a control on the screen.
  static Tvec<short, 2> centre(const Control* c) {
    const Tvec<short, 2> at = c->getAbsolutePos();
    return {static_cast<short>(at.x + c->size.x / 2), static_cast<short>(at.y + c->size.y / 2)};
  }
  // A mouse event at a screen point, the cursor moved there first.
  static void mouse(MouseEventType type, Tvec<short, 2> at) {
    ui().mousePos = at;
    ui().mouseEvent(type, at);
  }
  static Tvec<short, 2> offset(Tvec<short, 2> p, short dx, short dy) {
    return {static_cast<short>(p.x + dx), static_cast<short>(p.y + dy)};
  }
  static void ctrl(bool down) { injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), down); }
  // The frames queued since the last call as "id:hex" texts.
  std::vector<std::string> sentFrames() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }
  // The yes/no box the session opened, its text ("(none)" when none shows), and an
  // answer clicked on it.
  Form* yesNo() { return client->findForm("messageBoxYesNo"); }
  std::string boxText() {
    Form* box = yesNo();
    return box && shown(box) ? session_test::utf8(gameWindows().text(*box, "text")) : "(none)";
  }
  void answer(const char* button) {
    ASSERT_NE(yesNo(), nullptr);
    click(yesNo(), button);
    client->updateForms();
  }

  gmessenger_c bus;  // before the session: the player's receivers register on it
  EntityKindsPort realKinds;
  basemodule_list_c modules;
  module_logic_storage_c logic;
  ItemMap items;
  schema_test::FakePlayer logicPlayer;
  KitPlayer* player = nullptr;  // the session's
  StorageWindowsPort port;
  std::vector<std::string> calls;  // the test storage windows' notes

 private:
  // The shell's answers for item slots.
  class KitHints : public HintPort {
   public:
    bool itemSlot(Control& control, const ItemRecord*& item) override { return ItemSlotUnder(control, item); }
  };
  KitHints hints;
  player_item_map_fn previousItems_ = nullptr;
};

}  // namespace inventory_test
