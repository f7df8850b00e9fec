// The quick bar on the kit with the player's own entity: re-binding its references to
// bag stacks and abilities (and using them by hot key), drops onto it, the frame's
// experience bar, switches, notes, menu buttons and the cast bar's place.
#include "windows/inventory/tests/inventory_kit.h"

#include "app/config/config.h"
#include "app/input/input_module.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "net/link/message_ids.h"
#include "windows/inventory/cast_bar.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/quick_bar.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::quick_bar_test {
namespace {

using session_test::hex;

constexpr std::uint32_t kSword = 10;    // equipment ("type0" 3)
constexpr std::uint32_t kPotion = 20;   // usable ("type0" 2)
constexpr std::uint32_t kScroll = 30;   // neither
constexpr std::uint32_t kUnknown = 99;  // not in the items table
constexpr std::uint32_t kStrike = 7;    // usable on oneself by every class
constexpr std::uint32_t kLocked = 8;    // of no class
constexpr std::uint32_t kHigh = 9;      // needs level 50
// SetUp puts this in gameConstants().shopNpc and in the port, so the request sent by the "shop"
// button can be checked against a known id.
constexpr std::uint32_t kDefaultShop = 4242;

constexpr StorageId bag(std::uint32_t i) { return makeStorageId(IS_BAG, 0, i); }
constexpr StorageId worn(std::uint32_t i) { return makeStorageId(IS_EQUIP, 0, i); }
constexpr StorageId quick(std::uint32_t i) { return makeStorageId(IS_QBAR, 0, i); }
constexpr StorageId skill(std::uint32_t i) { return makeStorageId(IS_ABILITY, 0, i); }

// The NPC shop's operation as the services' port answers it: the NPC of an "npcShop".
class ShopPort : public StorageWindowsPort {
 public:
  std::int32_t shopOperation(Form& window) override {
    return window.name.view() == "npcShop" ? static_cast<std::int32_t>(npc) : -1;
  }
  // The NPC whose shop counts as open. The menu test sets it to kDefaultShop or to 77 to tell the
  // default shop's window from another NPC's.
  std::uint32_t npc = 0;
};

// Each test starts with a level 10 player on the small, unlocked bar, three ability entries and an
// empty frame queue. The tests put their own bag, worn and quick-bar records in the item map, open
// the bar, run a frame with step() where the bar has to react, and then compare the controls and
// the frames that sent() drains.
class QuickBarTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // The "send" button of the bug report opens the "postBug" window, so its layout has to be
    // among the test's data files before that click.
    writeData("ui/forms/postBug.form",
              login_test::readFile(std::filesystem::path(ORV_SOURCE_DIR) / "net/login/layouts/postBug.form"));
    ui().root.size = {800, 600};
    // The configuration is global and outlives a test. Both switches are set here because tests
    // change them through the "lock" and "arrow" buttons.
    Config::global().lockQBar = false;
    Config::global().bigQBar = false;
    savedShop_ = gameConstants().shopNpc;
    gameConstants().shopNpc = kDefaultShop;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    setCurrentLogicPlayer(hero);
    hero->setStateFlags(model_instance_dynamic_c::kStateMobile | model_instance_dynamic_c::kStateAlive);
    // Level 10 lies between the two required levels set below, 1 and 50, so kHigh fails on its
    // level while kStrike passes.
    hero->setLevel(10);
    addItem<LogicEquip>(kSword, u"Sword", "items/sword.png", 3);
    addItem(kPotion, u"Potion", "items/potion.png", 2).stackSize = 20;
    addItem(kScroll, u"Scroll", "items/scroll.png", 1);
    // The three abilities share name, picture and class id. They differ only in what should refuse
    // them: kLocked is not enabled, and kHigh asks for a higher level.
    for (std::uint32_t id : {kStrike, kLocked, kHigh}) {
      logic_ability& a = addAbility(id, u"Strike", "abilities/strike.png");
      a.classId = 1000;
      a.enabled = id != kLocked;
      a.skillInt5 = 2;  // on oneself
      // The handle has to be assigned before the two setValueAt calls, which write into the vector
      // it holds.
      static_cast<SchemaVectorHandle&>(a) = makeSchemaVectorByName("Skill");
      ASSERT_TRUE(setValueAt(*a.vector, 29, 1));  // available
      // Field 26 is the required level: 50 for kHigh, 1 for the other two.
      ASSERT_TRUE(setValueAt(*a.vector, 26, id == kHigh ? 50 : 1));
    }
    // Ability entries carry the negated ability id as their type: places 0, 1 and 2 get -7, -8 and
    // -9. This relies on kStrike, kLocked and kHigh being consecutive.
    for (std::uint32_t i = 0; i < 3; ++i) put(skill(i), -static_cast<std::int32_t>(kStrike + i));
    shopPort.npc = kDefaultShop;
    setGameWindows(&shopPort);
    // Frames queued during the set-up are dropped, so a test's first sent() holds only what the
    // test itself caused.
    queued.clear();
  }
  // The global configuration and the shop constant are put back, and the notices emptied, before
  // the base class takes down the kit that the client belongs to.
  void TearDown() override {
    Config::global().lockQBar = false;
    Config::global().bigQBar = true;
    gameConstants().shopNpc = savedShop_;
    client->notices.clear();
    InventoryTest::TearDown();
  }

  QBar* openBar() {
    auto* bar = dynamic_cast<QBar*>(client->openQBar());
    // EXPECT is used because ASSERT macros can only return from a void function. Callers therefore
    // check the pointer themselves before using it.
    EXPECT_NE(bar, nullptr);
    return bar;
  }
  // The session's frame of the windows.
  void step() {
    // Clicks and changes to the player show their effect on the bar only after updateForms(), so
    // tests call step() between an action and its check.
    advance(10);
    client->updateForms();
  }
  // A quick-bar entry of a type referring to a place.
  ItemRecord& reference(std::uint32_t slot, std::int32_t typeId, StorageId link) {
    // The link is written as given, even when that place is empty or holds something else. The
    // re-binding cases rely on this to start from an outdated reference.
    ItemRecord& record = put(quick(slot), typeId);
    record.storageId = link;
    return record;
  }
  // The frames queued since the last call, "id:payload".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + hex(f.payload));
    // Emptying the queue makes each call cover only the time since the previous one, so a
    // comparison with an empty list also clears the way for the next check.
    queued.clear();
    return out;
  }
  // The payload expected in a 106 frame: the used place's id as one 32-bit value, in hex.
  static std::string place(StorageId id) { return hex(Bytes().u32(id).b); }
  // The count a slot shows: its text, "-" when hidden, "(no item)" without a control.
  static std::string countShown(QBar* bar, int index) {
    ItemControl* item = itemOf(bar, index);
    if (!item) return "(no item)";
    Text* count = item->getChild<Text>("count");
    // The hidden flag is looked at first, so text left in a hidden count is not reported as shown.
    return (count->flags & Control::hidden) ? "-" : session_test::utf8(count->text.view());
  }
  static Control* note(QBar* bar, int i) { return bar->getChild<Control>("notes")->getChildAt<Control>(i); }
  static std::string noteText(QBar* bar, int i) {
    return session_test::utf8(note(bar, i)->getChild<Text>("text")->text.view());
  }
  void pressKey(int action) {
    // The action goes straight to the client's input handler, so no mapping from keys to actions
    // takes part.
    gmessage_param_s p = gmessage_param_s::of(input_event_s{action, 1});
    client->gmessage_input(p);
  }

  model_instance_player_c* hero = nullptr;
  ShopPort shopPort;

 private:
  std::uint32_t savedShop_ = 0;
};

// ---- re-binding and use ------------------------------------------------------------------------

TEST_F(QuickBarTest, ReferencesFollowTheStacksAndAbilitiesAndTheHotKeyUsesTheBinding) {
  struct Case {
    const char* name;
    std::function<void()> setUp;  // the player's items besides quick slot 0
    // An ability's entry goes in with a negative type and comes out positive once bound: -7
    // becomes 7. A typeAfter of 0 means the entry was cleared.
    std::int32_t typeId, typeAfter;
    // The place the entry refers to before the refresh, and the one it must refer to afterwards.
    StorageId link, linkAfter;
    const char* count;                // shown in slot 0
    std::vector<std::string> frames;  // sent by the slot's hot key
    StorageId selected;               // the player's selected action after the key
  };
  const Case cases[] = {
      {"two stacks of 20 potions: one slot of 40, the first stack used",
       [this] {
         // The entry points at the empty place 9. It must move to the lowest place holding the
         // type, 3, while the count adds both stacks: 20 + 20 = 40.
         put(bag(3), kPotion, 20);
         put(bag(6), kPotion, 20);
       },
       kPotion, kPotion, bag(9), bag(3), "40", {"106:" + place(bag(3))}, 0},
      {"counts summed past the record's range show the largest",
       [this] {
         // 30000 + 30000 = 60000 does not fit a signed 16-bit count, so the slot shows 32767.
         put(bag(0), kPotion, 30000);
         put(bag(1), kPotion, 30000);
       },
       kPotion, kPotion, bag(0), bag(0), "32767", {"106:" + place(bag(0))}, 0},
      {"a stack moved inside the bag is found", [this] { put(bag(8), kPotion, 5); }, kPotion, kPotion,
       bag(2), bag(8), "5", {"106:" + place(bag(8))}, 0},
      {"a stack kept apart (flag bit 8) is left out",
       [this] {
         // The entry refers to this very stack, yet the flag excludes it both as a target and from
         // the sum. The link moves to place 4 and the count is 2, not 9.
         put(bag(1), kPotion, 7).flags = kItemUnmergedFlag;
         put(bag(4), kPotion, 2);
       },
       kPotion, kPotion, bag(1), bag(4), "2", {"106:" + place(bag(4))}, 0},
      {"an item gone is kept with count 0 and does nothing", [] {}, kPotion, kPotion, bag(2), bag(2),
       "0", {}, 0},
      {"equipment worn and in the bag counts 1, bound to the worn one",
       [this] {
         // The worn sword wins although the entry names the one in the bag. The count stays
         // hidden, and the hot key sends no frame for equipment.
         put(worn(5), kSword);
         put(bag(0), kSword);
       },
       kSword, kSword, bag(0), worn(5), "-", {}, 0},
      {"equipment gone is cleared", [] {}, kSword, 0, bag(0), 0, "(no item)", {}, 0},
      {"a type absent from the items table is cleared", [this] { put(bag(0), kUnknown); }, kUnknown, 0,
       bag(0), 0, "(no item)", {}, 0},
      {"a usable ability is bound to its entry", [] {}, -static_cast<std::int32_t>(kStrike), kStrike,
       skill(7), skill(0), "-", {}, skill(0)},
      {"an ability of no class of the player's is cleared", [] {},
       -static_cast<std::int32_t>(kLocked), 0, skill(1), 0, "(no item)", {}, 0},
      {"an ability above the player's level is cleared", [] {}, -static_cast<std::int32_t>(kHigh), 0,
       skill(2), 0, "(no item)", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only these three kinds are emptied. The ability entries from SetUp stay, since the ability
    // cases refer to them.
    map().clearKind(IS_BAG);
    map().clearKind(IS_EQUIP);
    map().clearKind(IS_QBAR);
    hero->selectedAction = 0;
    c.setUp();
    reference(0, c.typeId, c.link);
    QBar* bar = openBar();
    ASSERT_NE(bar, nullptr);
    gameWindows().rebuildGrid(*bar);  // as the player's messages refresh it
    // Read after the rebuild, because the refresh rewrites the quick-bar record itself and not
    // just the control that draws it.
    const ItemRecord& entry = map().lookup(quick(0));
    EXPECT_EQ(entry.typeId, static_cast<std::int32_t>(c.typeAfter));
    EXPECT_EQ(entry.storageId, c.linkAfter);
    EXPECT_EQ(countShown(bar, 0), c.count);
    // Whatever opening and refreshing the bar queued is dropped, so the next sent() shows the hot
    // key's frames alone.
    queued.clear();
    pressKey(G_PL_SKILL1);
    EXPECT_EQ(sent(), c.frames);
    EXPECT_EQ(hero->selectedAction, c.selected);
    // A cleared slot has no control to mark. Where there is one, the key marks it as pressed for
    // 200 clock units, even for the used-up potion and the worn sword, whose keys send nothing.
    // The clock does not advance between key and check.
    if (ItemControl* item = itemOf(bar, 0)) {
      EXPECT_EQ(item->pressedUntil, static_cast<std::int32_t>(GameClock()) + 200);
    }
    client->closeForm("qBar");
  }
}

// ---- drops onto the bar ------------------------------------------------------------------------

TEST_F(QuickBarTest, DropsBindAbilitiesAndUsableOrEquipmentBagItemsSendingTheLayoutOnce) {
  put(bag(0), kPotion, 3);
  put(bag(1), kSword);
  put(bag(2), kScroll);
  // The same type as the stack in place 0 but kept apart: it may not be dropped on the bar, and
  // its 2 potions are not in the count checked at the end.
  put(bag(3), kPotion, 2).flags = kItemUnmergedFlag;
  // Shares its type with the sword in bag place 1, so dropping that one leaves the quick slot
  // linked to this worn one.
  put(worn(4), kSword);
  open("bag", IS_BAG);
  open("abilities", IS_ABILITY);
  open("equip", IS_EQUIP);
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  queued.clear();
  struct Case {
    const char* name;
    StorageId from;
    // The refused cases all aim at slot 3, which no allowed case fills, so its type and link must
    // still be 0 after each of them.
    std::uint32_t to;
    bool allowed;
    std::int32_t typeAfter;  // of the target slot, after its redraw
    StorageId linkAfter;
  };
  const Case cases[] = {
      {"a usable bag item", bag(0), 0, true, kPotion, bag(0)},
      {"a bag item of equipment (the worn one found first)", bag(1), 1, true, kSword, worn(4)},
      {"an ability", skill(0), 2, true, kStrike, skill(0)},
      {"a bag item of another type0", bag(2), 3, false, 0, 0},
      {"a bag stack kept apart", bag(3), 3, false, 0, 0},
      {"a worn item", worn(4), 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With false as the last argument the move is only tried: it gives the same answer as the real
    // one below but must not queue a frame.
    EXPECT_EQ(hero->moveItem(c.from, quick(c.to), false), c.allowed);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(hero->moveItem(c.from, quick(c.to), true), c.allowed);
    std::vector<std::string> frames;
    // Only the message id before the colon is kept. The case checks that one layout frame goes out
    // per accepted drop, not what it contains.
    for (const std::string& f : sent()) frames.push_back(f.substr(0, f.find(':')));
    EXPECT_EQ(frames, c.allowed ? std::vector<std::string>{"115"} : std::vector<std::string>{});
    EXPECT_EQ(map().lookup(quick(c.to)).typeId, c.typeAfter);
    EXPECT_EQ(map().lookup(quick(c.to)).storageId, c.linkAfter);
  }
  EXPECT_EQ(countShown(bar, 0), "3");
}

// The three drags build on each other: the potion bound to slot 4 by the first is what the second
// exchanges with the ability in slot 5, and the third must leave the bar as it is. Reordering them
// breaks the expected contents.
TEST_F(QuickBarTest, DraggingOntoTheBar) {
  put(bag(0), kPotion, 3);
  put(bag(1), kScroll);
  TestStorage* bagWindow = openAt("bag", IS_BAG, 0, 0);
  put(skill(0), -static_cast<std::int32_t>(kStrike));
  // Fills slot 5 beforehand, so the later slot-onto-slot drag has an entry to exchange.
  reference(5, -static_cast<std::int32_t>(kStrike), skill(0));
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  queued.clear();
  auto drag = [](Control* item, Control* onto) {
    mouse(MouseEventType::mouseMove, centre(item));
    mouse(MouseEventType::lbDown, centre(item));
    mouse(MouseEventType::mouseMove, offset(centre(item), 20, 0));  // a slot of the bar drags once moved
    mouse(MouseEventType::mouseMove, centre(onto));
    mouse(MouseEventType::lbUp, centre(onto));
  };
  auto layoutsSent = [&] {
    int n = 0;
    // sent() drains the queue, so each count covers one drag. Frames with other ids are ignored.
    for (const std::string& f : sent()) n += f.starts_with("115:");
    return n;
  };

  // A potion is bound; its stack stays drawn in the bag.
  drag(itemOf(bagWindow, 0), slotOf(bar, 4));
  EXPECT_EQ(map().lookup(quick(4)).storageId, bag(0));
  EXPECT_EQ(countShown(bar, 4), "3");
  // Binding makes a reference and moves nothing, so the bag must still have its control, at its
  // own place.
  ASSERT_NE(itemOf(bagWindow, 0), nullptr);
  EXPECT_EQ(itemOf(bagWindow, 0)->place, bag(0));
  EXPECT_EQ(layoutsSent(), 1);

  // Slot onto slot: the entries change places.
  drag(itemOf(bar, 4), slotOf(bar, 5));
  EXPECT_EQ(map().lookup(quick(4)).typeId, static_cast<std::int32_t>(kStrike));
  EXPECT_EQ(map().lookup(quick(5)).storageId, bag(0));
  ASSERT_NE(itemOf(bar, 4), nullptr);
  ASSERT_NE(itemOf(bar, 5), nullptr);
  EXPECT_FALSE(itemOf(bar, 4)->isItem);
  EXPECT_EQ(countShown(bar, 5), "3");
  // An exchange changes two slots but is sent as a single layout.
  EXPECT_EQ(layoutsSent(), 1);

  // A scroll is refused: the bar's slots take no drop, and the item goes back home.
  ItemControl* scroll = itemOf(bagWindow, 1);
  ASSERT_NE(scroll, nullptr);
  mouse(MouseEventType::mouseMove, centre(scroll));
  mouse(MouseEventType::lbDown, centre(scroll));
  // The pressed item is now being carried. The slot's canDrop flag is read in this state because
  // it depends on what is carried.
  ASSERT_TRUE(scroll->flags & Control::alwaysOnTop);
  EXPECT_FALSE(slotOf(bar, 6)->flags & DropTarget::canDrop);
  mouse(MouseEventType::mouseMove, centre(slotOf(bar, 6)));
  mouse(MouseEventType::lbUp, centre(slotOf(bar, 6)));
  mouse(MouseEventType::rbDown, centre(slotOf(bar, 6)));
  // Compares the control itself, not just its type: the carried control must return to its slot.
  EXPECT_EQ(itemOf(bagWindow, 1), scroll);
  EXPECT_EQ(itemOf(bar, 6), nullptr);
  EXPECT_TRUE(map().lookup(quick(6)).empty());
  EXPECT_EQ(layoutsSent(), 0);
}

// ---- the frame ---------------------------------------------------------------------------------

TEST_F(QuickBarTest, ExperienceBarByLevel) {
  // The bar shows experience divided by the level's need, at most 1. Level 1 needs floor(10 + 7) =
  // 17, so 40 points would give about 2.35 and show as 1. Level 5 needs 10 + 7 * 25 = 185, and 37
  // / 185 = 0.2.
  struct Case {
    std::int16_t level;
    std::uint32_t experience;
    double needed;
    float shown;
  };
  const Case cases[] = {
      {1, 0, 17, 0.0f},         {1, 17, 17, 1.0f},
      {1, 40, 17, 1.0f},        // clamped
      {4, 47, 94, 0.5f},        // exponent 1.8: floor(10 + 7 * 4^1.8)
      {5, 37, 185, 0.2f},       // exponent 2.0
  };
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Exact comparison of doubles works here because the needed amounts are whole numbers.
    EXPECT_EQ(QBar::experienceForLevel(c.level), c.needed);
    hero->setLevel(c.level);
    hero->experience = c.experience;
    step();
    EXPECT_FLOAT_EQ(bar->getChild<ProgressBar>("exp")->progress, c.shown);
  }
}

TEST_F(QuickBarTest, ConstructionAndTheSwitches) {
  // Set before the bar opens, since the "lock" button takes its first state from the
  // configuration. After that the button leads and the configuration follows.
  Config::global().lockQBar = true;
  // The notice has to be waiting when the bar opens, as its "notification" window is looked for
  // right after, without a frame in between.
  client->notices.push_back(EventNotice{});
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(client->findForm("notification"), nullptr);
  auto checkedState = [&](const char* name) { return (bar->getChild<CheckButton>(name)->flags & CheckButton::checked) != 0; };
  EXPECT_TRUE(checkedState("lock"));
  EXPECT_FALSE(checkedState("arrow"));
  for (const char* off : {"pvp", "achievements"}) EXPECT_TRUE(bar->getChild<Control>(off)->flags & Control::disabled) << off;
  // The portrait: on the first child of "character", still, in place of the placeholder.
  Control* inside = bar->findChild("character", true)->firstChild();
  // A dynamic_cast of null gives null, so an empty "character" control ends in the failed
  // assertion below and not in a crash.
  auto* portrait = dynamic_cast<CharPortrait*>(inside ? inside->lastChild() : nullptr);
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->source.get(), static_cast<model_instance_c*>(hero));
  EXPECT_EQ(portrait->rotatable, 0);
  // Addresses are compared: the portrait must use the shared preset itself, not a copy with equal
  // values.
  EXPECT_EQ(portrait->preset, &prm().buttonPortraits[0]);
  EXPECT_FALSE(shown(bar->findChild("portrait", true)));

  // "lock" follows the button; "arrow" switches to the large bar and puts the notes
  // above it, and back.
  bar->getChild<CheckButton>("lock")->setChecked(false);
  step();
  EXPECT_FALSE(Config::global().lockQBar);
  Control* notes = bar->getChild<Control>("notes");
  Control* big = bar->getChild<Control>("big");
  // Both grids are named "slots". This one is looked up on the bar, the other on "big".
  Control* small = bar->findChild("slots", false);
  const struct {
    bool arrow;
    int slots;
  } modes[] = {{true, 24}, {false, 12}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.arrow);
    bar->getChild<CheckButton>("arrow")->setChecked(m.arrow);
    step();
    EXPECT_EQ(Config::global().bigQBar, m.arrow);
    EXPECT_EQ(shown(big), m.arrow);
    EXPECT_EQ(shown(small), !m.arrow);
    EXPECT_EQ(bar->slotsPerPage, m.slots);
    // The bottom edge of the notes, relative to the bar: on the large bar's top edge when that is
    // shown, otherwise at 0, the bar's own top.
    EXPECT_EQ(notes->pos.y + notes->size.y, m.arrow ? big->pos.y : 0);
    EXPECT_EQ(&bar->getSlots(0), m.arrow ? big->findChild("slots", false) : small);
  }

  // The bug report button toggles the bug report; the bar takes its window along.
  SafePtr<FormHandle> report = bar->bugReport;
  ASSERT_NE(report.get(), nullptr);
  click(report.get(), "send");
  step();
  EXPECT_NE(client->findForm("postBug"), nullptr);
  client->closeForm("qBar");
  // The safe pointer turns null when its window is destroyed, which lets the test see that closing
  // the bar destroyed the report too.
  EXPECT_EQ(report.get(), nullptr);
}

TEST_F(QuickBarTest, NotesCountTheirCausesAndSitCentredInTheRow) {
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  struct Case {
    const char* name;
    std::function<void()> set;
    std::vector<int> shownNotes;
    const char* note0Text;
  };
  // Replaces the quest's values with a single one, its state.
  auto quest = [this](std::uint32_t id, std::int32_t state) { hero->quests[id].values = {state}; };
  const Case cases[] = {
      {"nothing", [] {}, {}, ""},
      {"one offered quest, no number", [&] { quest(5, 0x102); }, {0}, ""},
      {"three offered quests",
       [&] {
         // Bit 0x100 marks a quest as offered. 0x102, 0x100 and 0x103 have it and 0x003 does not,
         // so four quests give the number 3.
         quest(5, 0x102);
         quest(6, 0x100);
         quest(9, 0x103);
         quest(11, 0x003);
       },
       {0},
       "3"},
      {"the quests while an NPC dialogue is open",
       [&] {
         quest(5, 0x102);
         client->addForm(new FormHandle("npcForm", true));
       },
       {},
       ""},
      {"a hidden revive window",
       [this] { client->addForm(new FormHandle("revive", true))->setVisible(false); },
       {6},
       ""},
      {"a shown revive window", [this] { client->addForm(new FormHandle("revive", true)); }, {}, ""},
      {"a temporary item, no temporary window", [this] { put(makeStorageId(10, 0, 2), kPotion); },
       {7}, ""},
      {"a temporary item with the window open",
       [this] {
         put(makeStorageId(10, 0, 2), kPotion);
         client->addForm(new FormHandle("temp", true));
       },
       {},
       ""},
      {"a quest and a temporary item",
       [&] {
         quest(5, 0x100);
         put(makeStorageId(10, 0, 0), kPotion);
       },
       {0, 7},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bar serves all cases, so the causes of the previous case are removed first. Its notes
    // must then vanish by themselves in the next frame.
    hero->quests.clear();
    map().clearKind(10);
    for (const char* name : {"npcForm", "revive", "temp"}) client->closeForm(name);
    c.set();
    step();
    std::vector<int> visible;
    for (int i = 0; i < QBar::kNotes; ++i)
      if (shown(note(bar, i))) visible.push_back(i);
    EXPECT_EQ(visible, c.shownNotes);
    EXPECT_EQ(noteText(bar, 0), c.note0Text);
    // Side by side, centred in the row of 480.
    const short width = note(bar, 0)->designSize.x;
    // The visible notes share the width of note 0 and leave no gaps for hidden ones. If they were
    // 40 wide, two of them would start at (480 - 80) / 2 = 200 and 240.
    short x = static_cast<short>((480 - width * static_cast<int>(visible.size())) / 2);
    for (int i : visible) {
      EXPECT_EQ(note(bar, i)->designPos.x, x) << i;
      x = static_cast<short>(x + width);
    }
  }
}

TEST_F(QuickBarTest, NoteClicks) {
  // Not offered, as bit 0x100 is missing. It has the lowest id, so a click that ignored the state
  // would send 12.
  hero->quests[12].values = {0x003};
  hero->quests[14].values = {0x102};
  hero->quests[15].values = {0x100};
  put(makeStorageId(10, 0, 0), kPotion);
  Form* revive = client->addForm(new FormHandle("revive", true));
  revive->setVisible(false);
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  // The notes appear only with a frame, so one has to pass before they are clicked.
  step();
  queued.clear();
  // All three clicks fall into one frame and all must take effect in it, unlike those on the menu
  // buttons, which are handled one per frame.
  for (const char* name : {"note0", "note6", "note7"}) click(bar, name);
  step();
  // Of the two offered quests, 14 and 15, only the lower id is sent.
  EXPECT_EQ(sent(), std::vector<std::string>{"124:" + hex(Bytes().u32(14).b)});
  EXPECT_TRUE(shown(revive));
  EXPECT_NE(client->findForm("temp"), nullptr);
}

TEST_F(QuickBarTest, GuildButtonNeedsAGuild) {
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  Control* guild = bar->getChild<Control>("guild");
  step();
  EXPECT_TRUE(guild->flags & Control::disabled);
  // A press on the disabled button reaches nothing.
  const Tvec<short, 2> at = centre(guild);
  // Real mouse events are needed here. The click() helper gets through to a disabled button, as
  // the menu test shows by using "guild" for a player without a guild.
  mouse(MouseEventType::mouseMove, at);
  mouse(MouseEventType::lbDown, at);
  mouse(MouseEventType::lbUp, at);
  step();
  EXPECT_EQ(sent(), std::vector<std::string>{});
  hero->guildId = 3;
  // The button's state is worked out again in the frame, so joining a guild enables it without
  // reopening the bar.
  step();
  EXPECT_FALSE(guild->flags & Control::disabled);
}

TEST_F(QuickBarTest, MenuButtonsOneClickAFrame) {
  struct Case {
    const char* button;
    std::function<void()> before;
    std::vector<std::string> frames;
    const char* opened;  // a window found afterwards
    const char* closed;  // a window gone afterwards
  };
  // Returns a set-up step to be run later, so the name is captured by value and not by reference
  // to this call's argument.
  auto window = [this](const char* name) {
    return [this, name] { client->addForm(new FormHandle(name, true)); };
  };
  auto shop = [this](std::uint32_t npc) {
    return [this, npc] {
      client->addForm(new FormHandle("npcShop", true));
      shopPort.npc = npc;
    };
  };
  const std::string shopRequest = "147:" + hex(Bytes().u32(kDefaultShop).u32(1).b);
  // Most buttons toggle: with the window open a click closes it and sends nothing, otherwise it
  // opens the window or asks for its data. The shop differs when another NPC's window is open:
  // that one is closed and the default shop is requested in the same click.
  const Case cases[] = {
      {"character", nullptr, {}, "equip", nullptr},
      {"bag", nullptr, {}, "bag", nullptr},
      {"map", nullptr, {}, "map", nullptr},
      {"options", nullptr, {}, "mainMenu", nullptr},
      {"abilities", nullptr, {}, "abilities", nullptr},
      {"buddies", nullptr, {}, "buddies", nullptr},
      {"guild", nullptr, {"186:00000000"}, nullptr, nullptr},
      {"guild", window("guild"), {}, nullptr, "guild"},
      {"pvp", nullptr, {"209:"}, nullptr, nullptr},
      {"pvp", window("castles"), {}, nullptr, "castles"},
      {"shop", nullptr, {shopRequest}, nullptr, nullptr},
      {"shop", shop(kDefaultShop), {}, nullptr, "npcShop"},
      {"shop", shop(77), {shopRequest}, nullptr, "npcShop"},
      {"velthunt_givemebox", nullptr, {"76:"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QBar* bar = openBar();
    ASSERT_NE(bar, nullptr);
    for (const char* name : {"equip", "bag", "map", "mainMenu", "abilities", "buddies"}) client->closeForm(name);
    // Cases without preparation hold an empty std::function, and calling one would throw.
    if (c.before) c.before();
    // Lets the bar see the prepared windows. Frames this queues are dropped before the click.
    step();
    queued.clear();
    click(bar, c.button);
    step();
    EXPECT_EQ(sent(), c.frames);
    if (c.opened) {
      EXPECT_NE(client->findForm(c.opened), nullptr);
    }
    if (c.closed) {
      EXPECT_EQ(client->findForm(c.closed), nullptr);
    }
    client->closeForm("qBar");
  }

  // Two clicks in one frame: the first in the table's order now, the other next frame.
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  for (const char* name : {"map", "bag"}) client->closeForm(name);
  // The map is clicked first, yet the bag opens first, so the order of clicks does not decide. The
  // map's click is kept for the following frame, not lost.
  click(bar, "map");
  click(bar, "bag");
  step();
  EXPECT_NE(client->findForm("bag"), nullptr);
  EXPECT_EQ(client->findForm("map"), nullptr);
  step();
  EXPECT_NE(client->findForm("map"), nullptr);
}

TEST_F(QuickBarTest, EventProgressAndItsRewardButton) {
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  // Progress is held between 0 and 1, and the reward button shows only at the full value. NaN has
  // its own case because every ordered comparison with it is false, so a simple clamp can let it
  // through.
  const struct {
    float progress;
    float shown;
    bool reward;
  } cases[] = {{0.25f, 0.25f, false}, {1.0f, 1.0f, true}, {-2.0f, 0.0f, false}, {std::nanf(""), 0.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    hero->huntProgress = c.progress;
    step();
    // Exact comparison is fine, as 0.25, 1 and 0 have exact float values.
    EXPECT_EQ(bar->getChild<ProgressBar>("kills")->progress, c.shown);
    EXPECT_EQ(shown(bar->getChild<Control>("velthunt_givemebox")), c.reward);
  }
}

TEST_F(QuickBarTest, TheCastBarSitsAboveTheNotesTheLargeBarOrTheBar) {
  auto* cast = new CastBar(false);
  client->addForm(cast);
  QBar* bar = openBar();
  ASSERT_NE(bar, nullptr);
  // Worked out anew on each call, because every frame may move the cast bar.
  auto bottom = [&] { return cast->pos.y + cast->size.y; };
  step();
  // With no notes and the small bar, the cast bar rests directly on the bar's top edge. Absolute
  // positions are used because "big" and "notes", compared below, are placed relative to the bar.
  EXPECT_EQ(bottom(), bar->getAbsolutePos().y);
  bar->getChild<CheckButton>("arrow")->setChecked(true);
  step();
  EXPECT_EQ(bottom(), bar->getChild<Control>("big")->getAbsolutePos().y);
  // One offered quest is enough to show a note, which makes the notes row the topmost part. The
  // large bar stays on, so the last check can confirm that the row lies above it: a smaller y is
  // higher on the screen.
  hero->quests[3].values = {0x100};
  step();
  EXPECT_EQ(bottom(), bar->getChild<Control>("notes")->getAbsolutePos().y);
  EXPECT_LT(bar->getChild<Control>("notes")->getAbsolutePos().y, bar->getChild<Control>("big")->getAbsolutePos().y);
}
}  // namespace
}  // namespace inventory_test::quick_bar_test
