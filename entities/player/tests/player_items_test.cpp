// The player's item operations against storage windows that answer as the game windows
// do (the bag's use and receive call the player back, the equipment window's receive
// equips), over items and classes made in code and a location whose cells are made in
// code: the requests sent (decoded, and byte for byte against a committed script), the
// boxes and chat texts, and the bag questions.
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/events/input_services.h"
#include "entities/helpers/helpers.h"
#include "entities/items/item_record.h"
#include "entities/player/tests/player_fixture.h"
#include "logic/records/items.h"
#include "logic/records/records.h"
#include "net/session/frame_time.h"
#include "platform/window.h"
#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

#include "entities/player/tests/item_requests.inc"

using session_test::Bytes;

constexpr StorageId bag(std::uint32_t page, std::uint32_t slot) { return makeStorageId(IS_BAG, page, slot); }
constexpr StorageId eq(std::uint32_t slot) { return makeStorageId(IS_EQUIP, 0, slot); }
constexpr StorageId qbar(std::uint32_t slot) { return makeStorageId(IS_QBAR, 0, slot); }

// Items: stackable arrows and stones (bag page 0), a potion and a scroll with an ability
// (page 2), a box (page 2), a set of arrows and a set of itself; equipment on page 0.
constexpr std::int32_t kArrows = 100, kStones = 101, kPotion = 102, kScroll = 103, kBox = 104, kQuiver = 105,
                       kLoop = 106;
constexpr std::int32_t kSword = 200, kSword2 = 201, kDagger = 202, kAxe = 203, kHammer = 204, kShield = 205,
                       kGreatSword = 206, kRing = 207, kMount = 208, kGown = 209;

// Chat lines as "channel:text".
class RecordingChat : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back(std::to_string(channel) + ":" + session_test::utf8(text));
  }
  std::vector<std::string> lines;
};

// Flat ground of one page, passable but for the cells listed.
struct FlatGround {
  explicit FlatGround(std::vector<std::pair<int, int>> blocked) {
    navtest::PfdWriter cells;
    cells.addFlags(0, 0, 0x22);
    cells.addHeights(0, 0, 0);
    navtest::BytePage& clearance = cells.addClearance(0, 0, 0, 0x05);
    for (auto [cx, cy] : blocked) clearance.cells[cy * 32 + cx] = 0x00;
    cells.loadInto(here.passField);
    here.rebuildTree();
  }
  location_c here;
};

class ItemOpsTest : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    setChatPort(&chat);
    injected_input().reset();
    // Classes in id order: 12 is a kind of the dagger class 4, 13 a kind of class 3.
    for (auto [id, parent] :
         {std::pair{1u, 0u}, {3u, 0u}, {4u, 0u}, {5u, 0u}, {9u, 0u}, {11u, 0u}, {12u, 4u}, {13u, 3u}})
      addClass(id, parent);
    previousItems = setPlayerItemMapSource(&PlayerCharacterItems);
    plain(kArrows, 3, 0, 10);
    plain(kStones, 3, 0, 10);
    plain(kPotion, 2, 0, 5);
    plain(kScroll, 2, 0, 5).abilityId = 7;
    plain(kBox, 7, 268, 1);
    plain(kQuiver, 3, 262, 1).containedItems = {kArrows};
    plain(kLoop, 3, 265, 1).containedItems = {kLoop};
    gear(kSword, 4, 5, WT_SWORD, 1);
    gear(kSword2, 4, 5, WT_SWORD, 1);
    gear(kDagger, 4, 5, WT_DAGGER, 2);
    gear(kAxe, 4, 5, WT_AXE, 3);
    gear(kHammer, 4, 5, WT_HAMMER, 4);
    gear(kShield, 5, 0, WT_SHIELD, 5);
    gear(kGreatSword, 4, 0, WT_SWORD2H, 6).hand = 2;
    gear(kRing, 11, 12, 0, 7);
    gear(kMount, 17, 0, 0, 8);
    LogicEquip& gown = gear(kGown, 6, 0, 0, 9);
    std::tie(gown.requiredClassMask, gown.requiredLevel, gown.requiredSex) = std::tuple(1 << 2, 10, 1 << 1);

    hero->setCharClass(1);
    hero->level_ = 20;
    hero->sex = 0;
    sizes(5, 5, 5, 10);
    ground = std::make_unique<FlatGround>(std::vector<std::pair<int, int>>{{2, 2}});
    hero->set_location(&ground->here);
    hero->setPosition(4, 4, 0);  // cell (8, 8): passable

    // The storage windows, answering as the game windows do.
    for (auto [name, kind] : {std::pair<const char*, int>{"equip", IS_EQUIP}, {"bag", IS_BAG},
                              {"warehouse", IS_WAREHOUSE}, {"qbar", IS_QBAR}, {"shop", IS_SHOP},
                              {"temp", 10}, {"market", 15}})
      windows.kinds[name] = kind;
    for (const char* name : {"equip", "bag", "qbar"}) window(name);
    windows.onReceive = [this](Form& w, StorageId from, StorageId to, bool doIt) {
      switch (windows.storageKind(w)) {
        case IS_EQUIP: return hero->equip(from, to, doIt);
        case IS_BAG: return hero->moveIntoBag(from, to, doIt);
        default: return false;
      }
    };
    windows.onUse = [this](Form& w, StorageId id, bool doIt) {
      return windows.storageKind(w) == IS_BAG ? hero->useBag(id, doIt, true) : w.name.view() == "market";
    };
    windows.log.clear();
    sent();
  }
  void TearDown() override {
    hero->mount = nullptr;
    hero->set_location(nullptr);
    injected_input().reset();
    setChatPort(nullptr);
    Config::global().askWhenDropEquip = true;
    setPlayerItemMapSource(previousItems);
    PlayerTest::TearDown();
  }

  void addClass(std::uint32_t id, std::uint32_t parent) {
    auto* record = new logic_char_class;
    std::tie(record->id, record->parentId) = std::tuple(id, parent);
    logic.table(kTableCharClass).append(record);
  }
  LogicItem& plain(std::int32_t id, std::uint32_t type0, std::uint32_t type1, std::int32_t stack) {
    auto* body = new LogicItem;
    std::tie(body->type0, body->type1, body->stackSize) = std::tuple(type0, type1, stack);
    return add(id, body);
  }
  LogicEquip& gear(std::int32_t id, std::int32_t slot0, std::int32_t slot1, std::int32_t weapon, std::uint32_t type2) {
    auto* body = new LogicEquip;
    std::tie(body->type0, body->type2, body->stackSize, body->slot0, body->slot1, body->weaponType) =
        std::tuple(3u, type2, 1, slot0, slot1, weapon);
    std::tie(body->requiredClassMask, body->requiredSex) = std::tuple(-1, 3);
    return static_cast<LogicEquip&>(add(id, body));
  }
  LogicItem& add(std::int32_t id, LogicItem* body) {
    auto* record = new logic_item;
    record->id = static_cast<std::uint32_t>(id);
    body->name = u"Вещь" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    record->body = body;
    logic.table(kTableItems).append(record);
    return *body;
  }

  // The bag sizes message: pages 0, 2, 3 and the warehouse.
  void sizes(std::uint16_t p0, std::uint16_t p2, std::uint16_t p3, std::uint16_t warehouse) {
    const std::vector<std::uint8_t> bytes =
        session_test::framed(SA_SLOT_BUY, Bytes().u16(p0).u16(p2).u16(p3).u16(warehouse).b);
    PacketReader reader(bytes.data(), bytes.size());
    hero->readSlotCounts(reader);
  }
  ItemRecord& put(StorageId id, std::int32_t item, std::int16_t count = 1, std::uint32_t flags = 0) {
    ItemRecord& record = hero->items.lookup(id);
    std::tie(record.typeId, record.count, record.flags) = std::tuple(item, count, flags);
    return record;
  }
  Form* window(const char* name) {
    GameWindowArgs args;
    args.name = name;
    return client->addForm(windows.create(GameWindow::Plain, args));
  }
  // Holds exactly the keys named: s Shift, c Ctrl, a Alt.
  static void keys(const std::string& held) {
    injected_input().reset();
    for (char k : held) {
      const std::uint32_t key = k == 's' ? plat::VK_SHIFT : k == 'c' ? plat::VK_CONTROL : plat::VK_MENU;
      injected_input().set_key_down(static_cast<int>(key), true);
    }
  }

  // The requests sent since the last call: the id, then the u32 values in hexadecimal.
  // The ids of the frames queued since the last look.
  std::vector<std::uint16_t> sentIds() {
    std::vector<std::uint16_t> out;
    for (const session_test::Frame& f : sent()) out.push_back(f.id);
    return out;
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const session_test::Frame& f : sent()) {
      std::string line = std::to_string(f.id);
      for (std::size_t i = 0; i + 4 <= f.payload.size(); i += 4) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = v << 8 | f.payload[i + static_cast<std::size_t>(b)];
        line += " " + session_test::FakeWindows::hex(v);
      }
      if (f.payload.size() % 4) line += " +odd";
      out.push_back(line);
    }
    return out;
  }
  // Whole frames as the link holds them.
  std::vector<std::vector<std::uint8_t>> frames() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const session_test::Frame& f : sent()) out.push_back(session_test::framed(f.id, f.payload));
    return out;
  }
  // The question box's text, or empty without one.
  std::u16string boxText() {
    Form* box = client->heldForm(kHeldMessageBox, true);
    return box ? windows.text(*box, "text") : u"";
  }
  // Answers the open question; the box then goes away (and, as it goes, says "no" to an
  // action still alive, as a closed box does).
  void answer(bool yes) {
    SharedRef<MessageBoxAction> action = windows.boxAction;
    windows.boxAction = nullptr;
    ASSERT_TRUE(action);
    action->exec(yes);
    action = nullptr;
    client->closeForm("messageBoxYesNo");
  }
  // The item exchange message with the entries (item, count) that follow the two places.
  static std::vector<std::uint8_t> exchange(StorageId from, StorageId to,
                                            std::vector<std::pair<std::int32_t, std::int16_t>> entries) {
    Bytes b;
    b.u32(from).u32(to);
    for (auto [item, count] : entries) b.i32(item).i16(count).u32(0).u16(0);
    return b.b;
  }

  RecordingChat chat;
  std::unique_ptr<FlatGround> ground;
  player_item_map_fn previousItems = nullptr;
};

// One of each request, made by the operations, byte for byte as the script writes them.
TEST_F(ItemOpsTest, RequestsAreSentByteForByte) {
  put(bag(0, 1), kArrows, 7);
  ASSERT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), true));  // no key, empty slot: exchange
  keys("c");
  ASSERT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), true));  // half of 7
  put(bag(0, 1), kArrows, 1);
  put(bag(0, 2), kArrows, 3);
  keys("s");
  ASSERT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), true));  // the last one joins
  keys("");
  put(bag(2, 3), kPotion, 2);
  ASSERT_TRUE(hero->useBag(bag(2, 3), true, false));
  EXPECT_EQ(frames(), (std::vector<std::vector<std::uint8_t>>{kExchangeFrame, kSplitFrame, kJoinFrame, kUseFrame}));
}

// Moves within the bag: (source count, target, keys, doIt) -> (answer, requests).
TEST_F(ItemOpsTest, MovesWithinTheBagSplitJoinAndExchange) {
  struct Case {
    const char* name;
    std::int16_t count;
    std::int32_t targetItem;  // 0: empty
    std::int16_t targetCount;
    std::uint32_t targetFlags;
    const char* keys;
    bool doIt;
    bool answer;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"ctrl splits half of 7", 7, 0, 0, 0, "c", true, true, {"132 2000002 2000001 3"}},
      {"shift splits one", 7, 0, 0, 0, "s", true, true, {"132 2000002 2000001 1"}},
      {"no key exchanges", 7, 0, 0, 0, "", true, true, {"105 2000001 2000002"}},
      {"shift on the last one joins", 1, kArrows, 3, 0, "s", true, true, {"131 2000002 2000001"}},
      {"no key joins onto the same item", 4, kArrows, 3, 0, "", true, true, {"131 2000002 2000001"}},
      {"a join past the stack size is refused", 4, kArrows, 8, 0, "", true, false, {}},
      {"ctrl past the stack size is refused", 7, kArrows, 8, 0, "c", true, false, {}},
      {"alt on two splits one", 2, 0, 0, 0, "a", true, true, {"132 2000002 2000001 1"}},
      {"ctrl on half the whole stack of one moves it", 1, 0, 0, 0, "c", true, true, {"105 2000001 2000002"}},
      {"another item is exchanged whatever its count", 7, kStones, 9, 0, "c", true, true, {"105 2000001 2000002"}},
      {"an item of another page is refused", 7, kPotion, 1, 0, "", true, false, {}},
      {"a shadow item against a plain one is refused", 7, kArrows, 1, kItemShadowFlag, "", true, false, {}},
      {"asking sends nothing", 7, 0, 0, 0, "c", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(bag(0, 1), kArrows, c.count);
    put(bag(0, 2), c.targetItem, c.targetCount, c.targetFlags);
    keys(c.keys);
    EXPECT_EQ(hero->moveWithinStorage(bag(0, 1), bag(0, 2), c.doIt), c.answer);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_TRUE(chat.lines.empty());
  }
  // Nothing moves out of page 1, or from an empty slot.
  keys("");
  put(bag(1, 0), kArrows, 3);
  EXPECT_FALSE(hero->moveWithinStorage(bag(1, 0), bag(0, 3), true));
  EXPECT_FALSE(hero->moveWithinStorage(bag(0, 4), bag(0, 3), true));
  EXPECT_TRUE(requests().empty());
}

// Alt on a stack of three or more hands the split to its window: made once, and no
// second one while it is open.
TEST_F(ItemOpsTest, AltOpensOneSplitWindow) {
  put(bag(0, 1), kArrows, 3);
  keys("a");
  EXPECT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), false));
  EXPECT_EQ(client->findForm("split"), nullptr);
  EXPECT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), true));
  ASSERT_NE(client->findForm("split"), nullptr);
  EXPECT_EQ(windows.created.back().type, GameWindow::Split);
  EXPECT_FALSE(hero->moveWithinStorage(bag(0, 1), bag(0, 3), true));
  EXPECT_FALSE(hero->moveWithinStorage(bag(0, 1), bag(0, 3), false));
  EXPECT_EQ(std::count_if(windows.created.begin(), windows.created.end(),
                          [](const auto& w) { return w.type == GameWindow::Split; }),
            1);
  EXPECT_TRUE(requests().empty());
}

// The split window is made for the two places.
TEST_F(ItemOpsTest, SplitWindowGetsBothPlaces) {
  struct SplitWindows : session_test::FakeWindows {
    Form* create(GameWindow type, const GameWindowArgs& args) override {
      if (type == GameWindow::Split) places = {args.from, args.to};
      return FakeWindows::create(type, args);
    }
    std::pair<std::uint32_t, std::uint32_t> places;
  } split;
  setGameWindows(&split);
  put(bag(0, 1), kArrows, 5);
  keys("a");
  EXPECT_TRUE(hero->moveWithinStorage(bag(0, 1), bag(0, 2), true));
  setGameWindows(&windows);
  EXPECT_EQ(split.places, std::make_pair(bag(0, 1), bag(0, 2)));
}

// moveItem: the refusals before any window is asked, then the windows' answers.
TEST_F(ItemOpsTest, MoveItemRefusesThenAsksTheWindows) {
  put(bag(0, 1), kArrows, 7);
  // The source's window gives it; the target's window takes it (the bag moves it).
  EXPECT_TRUE(hero->moveItem(bag(0, 1), bag(0, 2), true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000001 2000002"}));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"canGive:bag:2000001", "receive:bag:2000001:2000002:do"}));
  // Onto itself: true, nothing else asked.
  windows.log.clear();
  EXPECT_TRUE(hero->moveItem(bag(0, 1), bag(0, 1), true));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"canGive:bag:2000001"}));
  // Nowhere: the source's window uses it (arrows are of no use).
  windows.log.clear();
  EXPECT_FALSE(hero->moveItem(bag(0, 1), 0, true));
  ASSERT_GE(windows.log.size(), 2u);
  EXPECT_EQ(windows.log[0], "canGive:bag:2000001");
  EXPECT_EQ(windows.log[1], "use:bag:2000001:do");

  // Refusals: nothing asked, nothing sent.
  struct Refusal {
    const char* name;
    std::function<void()> arrange;
    StorageId from;
    StorageId to;
  };
  const std::vector<Refusal> refusals = {
      {"empty source", [] {}, bag(0, 3), bag(0, 2)},
      {"no source", [] {}, 0, bag(0, 2)},
      {"locked source", [this] { hero->items.lookup(bag(0, 1)).lockCount = 1; }, bag(0, 1), bag(0, 2)},
      {"locked target", [this] { hero->items.lookup(bag(0, 2)).lockCount = 2; }, bag(0, 1), bag(0, 2)},
      {"not mobile", [this] { hero->stateFlags_ = model_instance_player_c::kStateAlive; }, bag(0, 1), bag(0, 2)},
      {"a window that keeps it", [this] { windows.onCanGive = [](Form&, std::uint32_t) { return false; }; }, bag(0, 1),
       bag(0, 2)},
      {"a kind without a window", [] {}, bag(0, 1), makeStorageId(IS_WAREHOUSE, 0, 1)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const std::uint8_t state = hero->stateFlags_;
    r.arrange();
    windows.log.clear();
    EXPECT_FALSE(hero->moveItem(r.from, r.to, true));
    EXPECT_TRUE(requests().empty());
    hero->stateFlags_ = state;
    windows.onCanGive = nullptr;
    for (StorageId id : {bag(0, 1), bag(0, 2)}) hero->items.lookup(id).lockCount = 0;
  }
}

// The quick bar's keys use the item of the slot through its window.
TEST_F(ItemOpsTest, QuickBarKeysUseThroughTheQuickBarWindow) {
  put(qbar(2), kPotion, 1);
  windows.log.clear();
  EXPECT_FALSE(hero->useItem(qbar(2), 0, true));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"canGive:qbar:5000002", "use:qbar:5000002:do"}));
}

// Dropping by storage kind: (place, item, cell, setting) -> (answer, requests, box).
TEST_F(ItemOpsTest, DropsByStorageKind) {
  put(bag(0, 1), kArrows, 3);
  put(bag(1, 0), kArrows, 3);
  put(bag(0, 2), kArrows, 3, kItemShadowFlag);
  put(eq(6), kGown);
  put(qbar(1), kPotion).storageId = bag(2, 0);
  put(makeStorageId(10, 0, 1), kArrows);
  put(makeStorageId(15, 0, 1), kArrows);
  window("market");

  // A plain bag item goes at once; page 1 keeps its items.
  EXPECT_TRUE(hero->dropItem(bag(0, 1)));
  EXPECT_FALSE(hero->dropItem(bag(1, 0)));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000001 0"}));
  EXPECT_EQ(boxText(), u"");
  // The temporary panel's item goes at once; the window of kind 15 uses its own.
  EXPECT_TRUE(hero->dropItem(makeStorageId(10, 0, 1)));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 a000001 0"}));
  windows.log.clear();
  EXPECT_TRUE(hero->dropItem(makeStorageId(15, 0, 1)));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"use:market:f000001:do"}));
  // A quick-bar entry is emptied there and then, and the quick bar saved.
  EXPECT_TRUE(hero->dropItem(qbar(1)));
  EXPECT_TRUE(hero->items.find(qbar(1))->empty());
  EXPECT_EQ(sentIds(), (std::vector<std::uint16_t>{CQ_QBAR_CHANGE}));
  // The shadow item asks with its own captions.
  EXPECT_TRUE(hero->dropItem(bag(0, 2)));
  EXPECT_EQ(boxText(), u"Теневой предмет будет уничтожен.");
  EXPECT_EQ(windows.boxCaptions, std::make_pair(std::u16string(u"Уничтожить"), std::u16string(u"Отмена")));
  answer(true);
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000002 0"}));
  // Equipment asks with its name.
  EXPECT_TRUE(hero->dropItem(eq(6)));
  EXPECT_EQ(boxText(), u"Вы уверены, что хотите снять и выкинуть Вещь9?");
  answer(false);
  EXPECT_TRUE(requests().empty());
}

// Standing on a cell that does not pass: a box for equipment and bag items, none for the
// quick bar.
TEST_F(ItemOpsTest, DroppingOnAnImpassableCell) {
  hero->setPosition(1, 1, 0);  // cell (2, 2)
  put(bag(0, 1), kArrows, 3);
  put(eq(6), kGown);
  put(qbar(1), kPotion).storageId = bag(2, 0);
  for (StorageId id : {bag(0, 1), eq(6)}) {
    client->closeForm("messageBox");
    EXPECT_FALSE(hero->dropItem(id));
    EXPECT_EQ(boxText(), u"Нельзя выкидывать вещи, стоя в непроходимой области");
  }
  client->closeForm("messageBox");
  EXPECT_TRUE(hero->dropItem(qbar(1)));
  EXPECT_EQ(boxText(), u"");
  EXPECT_EQ(sentIds(), (std::vector<std::uint16_t>{CQ_QBAR_CHANGE}));
}

// Without the question, the right weapon of a pair of one kind goes with its partner: the
// left one takes its place, then is thrown away.
TEST_F(ItemOpsTest, DroppingTheRightWeaponOfAPairWithoutAsking) {
  Config::global().askWhenDropEquip = false;
  put(eq(4), kSword);
  put(eq(5), kSword2);
  hero->rightWeapon = findItem(kSword)->body->asEquip();
  hero->leftWeapon = findItem(kSword2)->body->asEquip();
  EXPECT_TRUE(hero->dropItem(eq(4)));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000004 1000005", "105 1000005 0"}));
  // Of two kinds only the right one goes.
  hero->leftWeapon = findItem(kDagger)->body->asEquip();
  EXPECT_TRUE(hero->dropItem(eq(4)));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000004 0"}));
  hero->rightWeapon = hero->leftWeapon = nullptr;
}

// While a drop is being confirmed nothing else drops or moves; a confirmation answered
// after the slot changed throws nothing away and shows the slot again.
TEST_F(ItemOpsTest, DropConfirmationChecksTheSlotItAskedAbout) {
  put(bag(0, 2), kArrows, 3, kItemShadowFlag);
  put(bag(0, 3), kStones, 3);
  ASSERT_TRUE(hero->dropItem(bag(0, 2)));
  EXPECT_EQ(model_instance_player_c::dropConfirmations(), 1);
  EXPECT_FALSE(hero->dropItem(bag(0, 3)));
  EXPECT_FALSE(hero->moveItem(bag(0, 3), bag(0, 4), true));
  // The server exchanged the slot with another meanwhile.
  put(bag(0, 2), kStones, 3);
  windows.log.clear();
  answer(true);
  EXPECT_EQ(requests(), std::vector<std::string>{});
  ASSERT_FALSE(windows.log.empty());
  EXPECT_EQ(windows.log[0], "fill:bag:" + std::to_string(bag(0, 2)));
  EXPECT_EQ(model_instance_player_c::dropConfirmations(), 0);
  // Unchanged, the drop goes; the shadow bit counts as part of the item.
  put(bag(0, 2), kArrows, 3, kItemShadowFlag);
  ASSERT_TRUE(hero->dropItem(bag(0, 2)));
  hero->items.lookup(bag(0, 2)).flags = 0;
  answer(true);
  EXPECT_TRUE(requests().empty());
  hero->items.lookup(bag(0, 2)).flags = kItemShadowFlag;
  ASSERT_TRUE(hero->dropItem(bag(0, 2)));
  answer(true);
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000002 0"}));
}

// With a pair dropped after asking, the left hand is checked as well.
TEST_F(ItemOpsTest, PairDropConfirmationChecksBothHands) {
  put(eq(4), kSword);
  put(eq(5), kSword2);
  hero->rightWeapon = findItem(kSword)->body->asEquip();
  hero->leftWeapon = findItem(kSword2)->body->asEquip();
  ASSERT_TRUE(hero->dropItem(eq(4)));
  put(eq(5), kDagger);
  answer(true);
  EXPECT_TRUE(requests().empty());
  put(eq(5), kSword2);
  ASSERT_TRUE(hero->dropItem(eq(4)));
  answer(true);
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000004 1000005", "105 1000005 0"}));
  hero->rightWeapon = hero->leftWeapon = nullptr;
}

// Using bag items: (item, keys, windows, doIt) -> (answer, requests, windows made).
TEST_F(ItemOpsTest, UsingBagItems) {
  put(bag(2, 0), kPotion, 2);
  put(bag(2, 1), kPotion, 0);
  put(bag(2, 2), kPotion, 2, kItemShadowFlag);
  put(bag(0, 0), kSword).cards = {0, 0};
  put(bag(0, 1), kShield);
  // A usable item is used; asking sends nothing; none left or a shadow item: no.
  EXPECT_TRUE(hero->useBag(bag(2, 0), false, true));
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, true));
  EXPECT_FALSE(hero->useBag(bag(2, 1), true, true));
  EXPECT_FALSE(hero->useBag(bag(2, 2), true, true));
  EXPECT_FALSE(hero->useBag(bag(2, 4), true, true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"106 2020000"}));
  // An item that carries an ability goes through the ability use, not the item use.
  put(bag(2, 3), kScroll, 1);
  EXPECT_TRUE(hero->useBag(bag(2, 3), true, false));
  EXPECT_TRUE(requests().empty());
  // Shift opens the cards window of an item with card slots, for the answer only when
  // done; an item without card slots opens nothing, and neither is used.
  keys("s");
  EXPECT_TRUE(hero->useBag(bag(0, 0), false, true));
  EXPECT_EQ(client->findForm("cards"), nullptr);
  EXPECT_TRUE(hero->useBag(bag(0, 0), true, true));
  EXPECT_NE(client->findForm("cards"), nullptr);
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, true));
  keys("");
  EXPECT_TRUE(requests().empty());
  // A shown storage window that accepts the item takes it first; hidden ones are not asked.
  Form* shop = window("shop");
  Form* warehouse = window("warehouse");
  windows.show(*warehouse, false);
  windows.onAccept = [shop](Form& w, std::uint32_t, bool) { return &w == shop; };
  windows.log.clear();
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, true));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "accept:shop:2020000:do"), 1);
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "accept:warehouse:2020000:do"), 0);
  // Without trying the windows, the item itself is used.
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, false));
  EXPECT_EQ(requests(), (std::vector<std::string>{"106 2020000"}));
}

// A box's contents arrive in the temporary panel: with something there already the
// player is asked first.
TEST_F(ItemOpsTest, UsingABoxAsksWhenTheTemporaryPanelHoldsItems) {
  put(bag(2, 0), kBox);
  EXPECT_TRUE(hero->useBag(bag(2, 0), false, true));
  EXPECT_EQ(client->findForm("temp"), nullptr);
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"106 2020000"}));
  ASSERT_NE(client->findForm("temp"), nullptr);
  EXPECT_EQ(std::count_if(windows.created.begin(), windows.created.end(),
                          [](const auto& w) { return w.type == GameWindow::Temp; }),
            1);
  put(makeStorageId(10, 0, 0), kArrows);
  EXPECT_TRUE(hero->useBag(bag(2, 0), true, true));
  EXPECT_EQ(boxText(), u"Содержимое временной панели будет утеряно. Продолжить?");
  EXPECT_TRUE(requests().empty());
  answer(true);
  EXPECT_EQ(requests(), (std::vector<std::string>{"106 2020000"}));
  EXPECT_EQ(std::count_if(windows.created.begin(), windows.created.end(),
                          [](const auto& w) { return w.type == GameWindow::Temp; }),
            1);
}

// Equipment from the bag goes to its first slot through the equipment window, spaced by
// "useBagDelay": a second change within it waits as the pending move.
TEST_F(ItemOpsTest, UsingEquipmentFromTheBag) {
  prm().useBagDelay = 1.0f;
  put(bag(0, 0), kRing);
  put(bag(0, 1), kSword);
  put(eq(11), kRing);
  EXPECT_TRUE(hero->useBag(bag(0, 0), false, true));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(hero->equipDelayDue, -1);
  // The taken first ring slot moves to the second first.
  EXPECT_TRUE(hero->useBag(bag(0, 0), true, true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 100000b 100000c", "105 2000000 100000b"}));
  EXPECT_EQ(hero->equipDelayDue, DelayToDueTime(1.0f));
  // Within the delay: deferred.
  advance(500);
  EXPECT_FALSE(hero->useBag(bag(0, 1), true, true));
  EXPECT_EQ(hero->pendingEquip, (std::array<StorageId, 2>{bag(0, 1), 0}));
  EXPECT_TRUE(requests().empty());
  // After it: put on.
  advance(600);
  EXPECT_TRUE(hero->useBag(bag(0, 1), true, true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000001 1000004"}));
  // During a use phase: deferred as well.
  advance(1100);
  hero->castPhaseEnd = DelayToDueTime(0.5f);
  EXPECT_FALSE(hero->useBag(bag(0, 0), true, true));
  EXPECT_EQ(hero->pendingEquip, (std::array<StorageId, 2>{bag(0, 0), 0}));
  // Equipment the player's sex cannot wear is no use.
  hero->castPhaseEnd = -1;
  put(bag(0, 2), kGown);
  EXPECT_FALSE(hero->useBag(bag(0, 2), true, true));
  EXPECT_TRUE(requests().empty());
}

// The class, level and sex checks: their texts only when done, all lifted by privilege
// bit 10.
TEST_F(ItemOpsTest, EquipChecksClassLevelAndSex) {
  put(bag(0, 0), kGown);
  struct Case {
    std::uint32_t classId;
    std::int16_t level;
    std::uint8_t sex;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1, 20, 1, "12:Вещь не подходит по классу"},
      {12, 20, 1, "12:Вещь не подходит по классу"},  // its parent class 4 is no better
      {3, 9, 1, "12:Вещь не подходит по уровню"},
      {3, 10, 0, "12:Вещь не подходит по полу"},
      {3, 10, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hero->setCharClass(c.classId);
    hero->level_ = c.level;
    hero->sex = c.sex;
    chat.lines.clear();
    const bool fits = *c.text == 0;
    EXPECT_EQ(hero->equip(bag(0, 0), eq(6), false), fits);
    EXPECT_TRUE(chat.lines.empty());
    EXPECT_EQ(hero->equip(bag(0, 0), eq(6), true), fits);
    EXPECT_EQ(chat.lines, fits ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    EXPECT_EQ(requests(), fits ? std::vector<std::string>{"105 2000000 1000006"} : std::vector<std::string>{});
    // The privilege lifts every check.
    hero->privileges = std::uint64_t{1} << 10;
    EXPECT_TRUE(hero->equip(bag(0, 0), eq(6), true));
    EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000000 1000006"}));
    hero->privileges = 0;
  }
  // A class whose parent has the bit passes.
  hero->setCharClass(13);
  EXPECT_TRUE(hero->equip(bag(0, 0), eq(6), true));
}

// Weapon slot rules: (class, item, slot, right hand, left hand) -> (answer, requests).
TEST_F(ItemOpsTest, EquipWeaponSlotRules) {
  struct Case {
    const char* name;
    std::uint32_t classId;
    std::int32_t item;
    std::uint32_t slot;
    std::int32_t right;
    std::int32_t left;
    bool answer;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"a sword in the right hand", 1, kSword, 4, 0, 0, true, {"105 2000000 1000004"}},
      {"not a slot of the item", 1, kSword, 6, 0, 0, false, {}},
      {"a second sword of the same kind needs class 9", 1, kSword2, 5, kSword, 0, false, {}},
      {"class 9 wields two swords", 9, kSword2, 5, kSword, 0, true, {"105 2000000 1000005"}},
      {"the second weapon needs one of its kind on the right", 9, kSword2, 5, kDagger, 0, false, {}},
      {"class 9 wields two axes", 9, kAxe, 5, kAxe, 0, true, {"105 2000000 1000005"}},
      {"no hammer on the left", 9, kHammer, 5, kHammer, 0, false, {}},
      {"daggers for class 4", 4, kDagger, 5, kDagger, 0, true, {"105 2000000 1000005"}},
      {"daggers for a class of class 4", 12, kDagger, 5, kDagger, 0, true, {"105 2000000 1000005"}},
      {"daggers not for class 9", 9, kDagger, 5, kDagger, 0, false, {}},
      {"a shield beside a two-hander sends it to the bag first", 1, kShield, 5, kGreatSword, 0, true,
       {"105 1000004 2000001", "105 2000000 1000005"}},
      {"a shield beside a sword", 1, kShield, 5, kSword, 0, true, {"105 2000000 1000005"}},
      {"a two-hander sends the shield to the bag first", 1, kGreatSword, 4, 0, kShield, true,
       {"105 1000005 2000001", "105 2000000 1000004"}},
      {"a sword beside a shield keeps it", 1, kSword, 4, 0, kShield, true, {"105 2000000 1000004"}},
      {"a sword sends a second weapon of another kind to the bag", 9, kSword, 4, kDagger, kDagger, true,
       {"105 1000005 2000001", "105 2000000 1000004"}},
      {"a mount for class 5", 5, kMount, 17, 0, 0, true, {"105 2000000 1000011"}},
      {"a mount for class 11 only besides", 1, kMount, 17, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hero->setCharClass(c.classId);
    put(bag(0, 0), c.item);
    put(eq(4), c.right);
    put(eq(5), c.left);
    EXPECT_EQ(hero->equip(bag(0, 0), eq(c.slot), false), c.answer);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(hero->equip(bag(0, 0), eq(c.slot), true), c.answer);
    EXPECT_EQ(requests(), c.requests);
  }
}

// Equipping with no room in the bag for what has to leave the hands.
TEST_F(ItemOpsTest, EquipWithAFullBag) {
  for (std::uint32_t slot = 1; slot < 5; ++slot) put(bag(0, slot), kStones);
  put(bag(0, 0), kGreatSword);
  put(eq(5), kShield);
  EXPECT_FALSE(hero->equip(bag(0, 0), eq(4), false));
  EXPECT_EQ(boxText(), u"");
  EXPECT_FALSE(hero->equip(bag(0, 0), eq(4), true));
  EXPECT_EQ(boxText(), u"Нет места в сумке.");
  put(bag(0, 0), kShield);
  put(eq(4), kGreatSword);
  put(eq(5), 0);
  EXPECT_FALSE(hero->equip(bag(0, 0), eq(5), true));
  EXPECT_TRUE(requests().empty());
}

// Where equipping starts from, riding, and a use phase.
TEST_F(ItemOpsTest, EquipSourcesRidingAndUsePhase) {
  hero->setCharClass(5);
  put(bag(0, 0), kMount);
  put(bag(0, 1), kSword, 1, kItemShadowFlag);
  put(makeStorageId(IS_WAREHOUSE, 0, 0), kSword);
  EXPECT_FALSE(hero->equip(bag(0, 1), eq(4), true));                              // a shadow item
  EXPECT_FALSE(hero->equip(makeStorageId(IS_WAREHOUSE, 0, 0), eq(4), true));      // not from the bag
  put(bag(0, 2), kArrows);
  EXPECT_FALSE(hero->equip(bag(0, 2), eq(4), true));                              // no equipment
  // Out of the right hand only while the left holds something.
  put(eq(4), kSword);
  EXPECT_FALSE(hero->equip(eq(4), eq(5), true));
  model_instance_dynamic_c steed;
  hero->mount = &steed;
  EXPECT_FALSE(hero->equip(bag(0, 0), eq(17), true));
  hero->mount = nullptr;
  EXPECT_TRUE(requests().empty());
  hero->castPhaseEnd = DelayToDueTime(0.5f);
  EXPECT_TRUE(hero->equip(bag(0, 0), eq(17), false));
  EXPECT_FALSE(hero->equip(bag(0, 0), eq(17), true));
  EXPECT_EQ(hero->pendingEquip, (std::array<StorageId, 2>{bag(0, 0), eq(17)}));
  EXPECT_TRUE(requests().empty());
}

// Into the bag from elsewhere: (source, target) -> (answer, requests).
TEST_F(ItemOpsTest, MovesIntoTheBagFromOtherStorages) {
  const StorageId shop = makeStorageId(IS_SHOP, 0, 3), temp = makeStorageId(10, 0, 0);
  const StorageId store = makeStorageId(IS_WAREHOUSE, 0, 4), store2 = makeStorageId(14, 0, 4);
  put(shop, kPotion);
  put(temp, kPotion);
  put(store, kPotion, 2);
  put(store2, kPotion, 2);
  put(bag(2, 1), kPotion, 1);
  struct Case {
    const char* name;
    StorageId from;
    StorageId to;
    bool answer;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"bought by the shop window", shop, bag(0, 0), true, {}},
      {"from the panel to its page", temp, bag(2, 0), true, {"105 a000000 2020000"}},
      {"from the panel to another page", temp, bag(0, 0), false, {}},
      {"from the panel onto an item", temp, bag(2, 1), false, {}},
      {"from the warehouse to its page", store, bag(2, 0), true, {"105 3000004 2020000"}},
      {"from the warehouse onto the same item", store, bag(2, 1), true, {"131 2020001 3000004"}},
      {"from the warehouse to another page", store, bag(3, 0), false, {}},
      {"from the second warehouse", store2, bag(2, 0), true, {"105 e000004 2020000"}},
      {"from the quick bar", qbar(0), bag(2, 0), false, {}},
  };
  window("shop");
  windows.onUse = [](Form& w, StorageId, bool) { return w.name.view() == "shop"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hero->moveIntoBag(c.from, c.to, false), c.answer);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(hero->moveIntoBag(c.from, c.to, true), c.answer);
    EXPECT_EQ(requests(), c.requests);
  }
  // The shop's goods go to its window's use, which decides and sends.
  EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "use:shop:6000003:do"), 1);
}

// Taking equipment off into the bag.
TEST_F(ItemOpsTest, TakingEquipmentOffIntoTheBag) {
  put(eq(6), kGown);
  EXPECT_TRUE(hero->moveIntoBag(eq(6), bag(0, 3), true));
  EXPECT_FALSE(hero->moveIntoBag(eq(6), bag(2, 3), true));  // only page 0
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000006 2000003"}));
  // The right weapon of a pair: the left one takes its place and goes.
  put(eq(4), kSword);
  put(eq(5), kSword2);
  EXPECT_TRUE(hero->moveIntoBag(eq(4), bag(0, 3), false));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(hero->moveIntoBag(eq(4), bag(0, 3), true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000004 1000005", "105 1000005 2000003"}));
  // Onto a bag item: the bag item is put on instead (through the equipment window).
  put(bag(0, 2), kSword2);
  windows.log.clear();
  EXPECT_TRUE(hero->moveIntoBag(eq(4), bag(0, 2), true));
  EXPECT_EQ(windows.log, (std::vector<std::string>{"canGive:bag:2000002", "receive:equip:2000002:1000004:do"}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 2000002 1000004"}));
  // The mount's slots stay while riding.
  put(eq(17), kMount);
  model_instance_dynamic_c steed;
  hero->mount = &steed;
  EXPECT_FALSE(hero->moveIntoBag(eq(17), bag(0, 3), true));
  hero->mount = nullptr;
  EXPECT_TRUE(hero->moveIntoBag(eq(17), bag(0, 3), true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"105 1000011 2000003"}));
}

// Free slots, stack room, room for an amount, money and the bag test.
TEST_F(ItemOpsTest, BagQuestions) {
  // Page 1 has 65 slots whatever its size says.
  for (std::uint32_t slot = 0; slot < 40; ++slot) put(bag(1, slot), kArrows);
  EXPECT_EQ(hero->findFreeSlot(1), 40);
  for (std::uint32_t slot = 40; slot < 65; ++slot) put(bag(1, slot), kArrows);
  EXPECT_EQ(hero->findFreeSlot(1), -1);
  EXPECT_EQ(hero->findFreeSlot(0), 0);
  for (std::uint32_t slot = 0; slot < 5; ++slot) put(bag(0, slot), kStones, 10);
  EXPECT_EQ(hero->findFreeSlot(0), -1);
  sizes(0, 5, 5, 10);
  EXPECT_EQ(hero->findFreeSlot(0), -1);
  EXPECT_EQ(hero->findFreeSlot(4), -1);

  // Stack room: a stack below its size on that page; a set asks for its parts; a set
  // that names itself ends.
  EXPECT_FALSE(hero->hasStackRoom(0, kStones));
  put(bag(0, 4), kStones, 9);
  EXPECT_TRUE(hero->hasStackRoom(0, kStones));
  EXPECT_FALSE(hero->hasStackRoom(2, kStones));
  EXPECT_FALSE(hero->hasStackRoom(0, kQuiver));
  put(bag(0, 3), kArrows, 4);
  EXPECT_TRUE(hero->hasStackRoom(0, kQuiver));
  EXPECT_FALSE(hero->hasStackRoom(0, kLoop));
  EXPECT_FALSE(hero->hasStackRoom(0, kSword));

  // Room for an amount: empty slots hold a stack each, stacks of the item their rest.
  sizes(5, 5, 5, 10);
  EXPECT_TRUE(hero->countFreeSlotsFor(kArrows, 6, u"полно"));  // 10 - 4
  put(bag(0, 2), 0);
  EXPECT_TRUE(hero->countFreeSlotsFor(kArrows, 16, u"полно"));
  EXPECT_TRUE(chat.lines.empty());
  EXPECT_FALSE(hero->countFreeSlotsFor(kArrows, 17, u"полно"));
  EXPECT_EQ(chat.lines, (std::vector<std::string>{"12:полно"}));

  // Money: a 64-bit compare.
  chat.lines.clear();
  hero->purse[0] = 0x100000000ull;
  EXPECT_TRUE(hero->hasMoney(0x100000000ll, u"мало"));
  EXPECT_FALSE(hero->hasMoney(0x100000001ll, u"мало"));
  EXPECT_EQ(chat.lines, (std::vector<std::string>{"12:мало"}));

  // The bag test looks at every page, the equipment test at the equipment only.
  put(bag(3, 2), kRing);
  EXPECT_TRUE(hero->hasBagItem(kRing));
  EXPECT_FALSE(hero->hasItem(kRing));
  put(eq(12), kDagger);
  EXPECT_FALSE(hero->hasBagItem(kDagger));
  EXPECT_TRUE(hero->hasItem(kDagger));

  // The world's questions: a free slot or a stack of the item's page, a key in the bag.
  EXPECT_TRUE(hero->bagHasRoomFor(kArrows, 1));
  EXPECT_TRUE(hero->hasKeyItem(kRing));
  EXPECT_FALSE(hero->hasKeyItem(kDagger));
  put(bag(0, 2), kStones, 10);
  put(bag(0, 3), kArrows, 10);
  EXPECT_FALSE(hero->bagHasRoomFor(kArrows, 1));
  EXPECT_FALSE(hero->bagHasRoomFor(9999, 1));
}

// The bag sizes message: page 1 follows the largest page; every slot gets a record.
TEST_F(ItemOpsTest, BagSizesGivePageOneAndMakeRecords) {
  struct Case {
    std::uint16_t p0, p2, p3;
    std::uint16_t page1;
  };
  for (const Case& c : std::vector<Case>{{30, 0, 0, 30}, {0, 0, 0, 0}, {12, 31, 7, 30}, {64, 0, 0, 60},
                                         {65, 0, 0, 60}, {66, 0, 0, 65}, {70, 0, 0, 65}}) {
    SCOPED_TRACE(c.p0);
    sizes(c.p0, c.p2, c.p3, 9);
    EXPECT_EQ(hero->bagSizes, (std::array<std::uint16_t, 5>{c.p0, c.page1, c.p2, c.p3, 9}));
  }
  hero->items.clearKind(IS_BAG);
  sizes(2, 0, 5, 9);  // page 1: 5
  std::vector<StorageId> made;
  for (const auto& [id, record] : hero->items)
    if (storageKind(id) == IS_BAG) made.push_back(id);
  EXPECT_EQ(made, (std::vector<StorageId>{bag(0, 0), bag(0, 1), bag(1, 0), bag(1, 1), bag(1, 2), bag(1, 3), bag(1, 4),
                                          bag(3, 0), bag(3, 1), bag(3, 2), bag(3, 3), bag(3, 4)}));
  // An existing record stays as it is; a message cut short changes nothing.
  put(bag(0, 1), kArrows, 4);
  sizes(2, 0, 5, 9);
  EXPECT_EQ(hero->items.find(bag(0, 1))->count, 4);
  const std::vector<std::uint8_t> cut = session_test::framed(SA_SLOT_BUY, Bytes().u16(50).u16(50).b);
  PacketReader reader(cut.data(), cut.size());
  hero->readSlotCounts(reader);
  EXPECT_EQ(hero->bagSizes[0], 2);
}

// The item exchange message: the records take their new contents, then the quick-bar
// records bound to one of the equipment places follow it.
TEST_F(ItemOpsTest, ItemExchangeMovesRecordsAndQuickBarBindings) {
  put(bag(0, 1), kSword);
  put(eq(4), kSword2);
  hero->items.lookup(qbar(0)).bind(bag(0, 1), false, -1);
  hero->items.lookup(qbar(1)).bind(eq(4), false, -1);
  hero->items.lookup(qbar(2)).bind(bag(2, 0), false, -1);
  hero->items.lookup(qbar(3));  // unbound
  receive(SA_ITEM_EXCHANGE, exchange(bag(0, 1), eq(4), {{kSword, 1}, {kSword2, 1}}));
  client->receiveQuant();
  EXPECT_EQ(hero->items.find(eq(4))->typeId, kSword);
  EXPECT_EQ(hero->items.find(bag(0, 1))->typeId, kSword2);
  EXPECT_EQ(hero->items.find(qbar(0))->storageId, eq(4));
  EXPECT_EQ(hero->items.find(qbar(0))->typeId, kSword);
  EXPECT_EQ(hero->items.find(qbar(1))->storageId, bag(0, 1));
  EXPECT_EQ(hero->items.find(qbar(2))->storageId, bag(2, 0));
  EXPECT_EQ(hero->items.find(qbar(3))->storageId, 0u);

  // Thrown away: the place empties and the bindings to it go; unbound slots stay.
  EXPECT_TRUE(hero->followItemExchange(eq(4), 0));
  EXPECT_TRUE(hero->items.find(qbar(0))->empty());
  EXPECT_EQ(hero->items.find(qbar(0))->storageId, 0u);
  EXPECT_EQ(hero->items.find(qbar(3))->storageId, 0u);
  EXPECT_EQ(hero->items.find(qbar(1))->storageId, bag(0, 1));
  // No equipment now at the place, or a place of another kind: nothing follows.
  put(bag(0, 2), kArrows);
  hero->items.lookup(qbar(4)).bind(bag(0, 2), false, -1);
  EXPECT_FALSE(hero->followItemExchange(bag(0, 2), bag(0, 3)));
  EXPECT_FALSE(hero->followItemExchange(qbar(1), bag(0, 1)));
  EXPECT_EQ(hero->items.find(qbar(4))->storageId, bag(0, 2));

  // A removal empties the place; a message cut short changes neither record.
  receive(SA_ITEM_EXCHANGE, exchange(bag(0, 1), 0, {}));
  client->receiveQuant();
  EXPECT_TRUE(hero->items.find(bag(0, 1))->empty());
  put(bag(0, 1), kSword);
  receive(SA_ITEM_EXCHANGE, exchange(bag(0, 1), bag(0, 5), {{kSword, 1}}));
  client->receiveQuant();
  EXPECT_EQ(hero->items.find(bag(0, 1))->typeId, kSword);
  EXPECT_EQ(hero->items.find(bag(0, 5)), nullptr);
  // A count of 0 leaves the place empty.
  receive(SA_ITEM_EXCHANGE, exchange(bag(0, 1), bag(0, 2), {{kSword, 1}, {kSword, 0}}));
  client->receiveQuant();
  EXPECT_TRUE(hero->items.find(bag(0, 1))->empty());
  EXPECT_EQ(hero->items.find(bag(0, 2))->typeId, kSword);
}

}  // namespace
