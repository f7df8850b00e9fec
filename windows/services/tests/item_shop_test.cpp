// The item shop over an items table built in code, on the windows' kit with the player's
// own entity standing on flat ground: the grid by category, search text, type triples and
// sets, and the requests of left and right presses, byte for byte, as the items arrive in
// the bag.
#include <map>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "entities/player/tests/player_fixture.h"  // flat ground to stand on
#include "interface/controls/edit_box.h"
#include "interface/controls/panel.h"
#include "logic/records/items.h"
#include "net/link/message_ids.h"
#include "windows/inventory/item_control.h"
#include "windows/services/item_shop.h"
#include "windows/services/tests/service_forms_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::item_shop_test {
namespace {

// The items table: ids ascending; "type0" 3 are equipment.
constexpr std::uint32_t kShortSword = 10, kLongSword = 11, kAxe = 12, kDagger = 13, kHidden = 14, kHidden2 = 15;
constexpr std::uint32_t kPotion = 20, kChest = 21, kOre = 30, kKey = 31, kHelm = 40, kBoots = 41, kSkirt = 42;
constexpr std::uint32_t kSet = 90;
constexpr int kCell = 40;  // the grid cell's side in the sample layout

constexpr StorageId bag(int slot) { return makeStorageId(IS_BAG, 0, static_cast<std::uint32_t>(slot)); }
constexpr StorageId worn(int slot) { return makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(slot)); }

class ItemShopTest : public ServiceFormsTest {
 protected:
  void SetUp() override {
    ServiceFormsTest::SetUp();
    entry("itemShop").gridSize = {2, 8};
    blade_.name = u"Swords";
    auto equip = [&](std::uint32_t id, const char16_t* itemName, std::uint32_t type1, int slot) -> LogicEquip& {
      LogicEquip& e = addItem<LogicEquip>(id, itemName, "items/sword.png", 3);
      e.type1 = type1;
      e.slot0 = slot;
      e.requiredSex = 3;  // both
      return e;
    };
    equip(kShortSword, u"Short sword", 1, 5);
    equip(kLongSword, u"Long sword", 1, 5);
    equip(kAxe, u"Axe", 1, 5);
    equip(kDagger, u"Dagger", 2, 5).itemClass = &blade_;
    equip(kHidden, u"Hidden", 260, 5);
    equip(kHidden2, u"Hidden too", 1031, 5);
    addItem(kPotion, u"Potion", "items/potion.png", 2);
    addItem(kChest, u"Chest", "items/potion.png", 7).type1 = 268;
    addItem(kOre, u"Ore", "items/potion.png", 1);
    addItem(kKey, u"Key", "items/potion.png", 6);
    equip(kHelm, u"Helm", 4, 1).setId = kSet;
    equip(kBoots, u"Boots", 5, 2).setId = kSet;
    LogicEquip& skirt = equip(kSkirt, u"Skirt", 6, 3);
    skirt.setId = kSet;
    skirt.requiredSex = 2;  // women only
    LogicSet& set = addItem<LogicSet>(kSet, u"Set", "items/sword.png", 9);
    set.type1 = 262;
    set.setItems = {kHelm, kSkirt, kBoots};
    Config::global().itemShopText = TString<char16_t>();
    hero->privileges = ItemShop::kShopRight;
    hero->sex = 0;
    hero->setStateFlags(model_instance_dynamic_c::kStateMobile | model_instance_dynamic_c::kStateAlive);
    hero->bagSizes[0] = 2;
    open("bag", IS_BAG);  // the bag's window answers the uses
  }
  void TearDown() override {
    hero->set_location(nullptr);
    Config::global().itemShopText = TString<char16_t>();
    ServiceFormsTest::TearDown();
  }
  void standOnGround() {
    player_test::LoadFlatGround(here);
    hero->set_location(&here);
    hero->setPosition(4, 4, 0);
  }
  ItemShop* openShop() { return dynamic_cast<ItemShop*>(client->toggleItemShop()); }

  // The grid as rows of item ids, an empty row as an empty list.
  static std::vector<std::vector<std::uint32_t>> grid(ItemShop* shop) {
    std::map<int, std::vector<std::uint32_t>> byRow;
    int last = -1;
    for (Control* cell = shop->getSlots(0).firstChild(); cell; cell = cell->nextSibling()) {
      auto* item = dynamic_cast<ItemControl*>(cell->firstChild());
      const int row = cell->designPos.y / kCell;
      byRow[row].push_back(item ? item->typeId : 0);
      last = std::max(last, row);
    }
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(last + 1));
    for (auto& [row, ids] : byRow) rows[static_cast<std::size_t>(row)] = ids;
    return rows;
  }
  static ItemControl* cellOf(ItemShop* shop, std::uint32_t id) {
    for (Control* cell = shop->getSlots(0).firstChild(); cell; cell = cell->nextSibling())
      if (auto* item = dynamic_cast<ItemControl*>(cell->firstChild()); item && item->typeId == id) return item;
    return nullptr;
  }
  static void press(ItemShop* shop, std::uint32_t id, MouseEventType button) {
    ItemControl* item = cellOf(shop, id);
    ASSERT_NE(item, nullptr) << id;
    ++item->eventCounts[static_cast<int>(button)];
  }
  static void check(ItemShop* shop, const char* box) {
    for (const char* name : {"equip", "usable", "misc"})
      shop->getChild<CheckButton>(name)->setChecked(box && std::string(name) == box);
  }
  std::string addRequest(std::uint32_t id, std::uint32_t count) {
    return request(CQ_ADD_STORAGE_ITEM, Bytes().u32(hero->serverId()).u32(id).u32(count));
  }
  static std::string killRequest(StorageId place) { return request(CQ_ITEM_KILL, Bytes().u32(place)); }
  static std::string throwAway() { return request(CQ_ITEM_EXCHANGE, Bytes().u32(bag(0)).u32(0)); }
  // The bag uses its window was asked to do since the last call.
  std::vector<std::string> uses() {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.find(" use ") != std::string::npos && c.ends_with(" do")) out.push_back(c.substr(c.find("use ")));
    calls.clear();
    return out;
  }

  location_c here;

 private:
  logic_item_class blade_;
};

using Grid = std::vector<std::vector<std::uint32_t>>;

TEST_F(ItemShopTest, TheGridByCategoryAndSearchText) {
  struct Case {
    const char* what;
    const char* box;      // the checked category box, null for none
    const char16_t* typed;  // into "mask"
    Grid rows;
  };
  const Case cases[] = {
      // Sorted by the three types, then by name; a row per type triple and per two items;
      // never the hidden equipment; the set pieces again after one empty row.
      {"everything", nullptr, u"",
       {{kOre}, {kPotion}, {kAxe, kLongSword}, {kShortSword}, {kDagger}, {kHelm}, {kBoots}, {kSkirt}, {kKey},
        {kChest}, {kSet}, {}, {kHelm, kBoots}, {kSkirt}}},
      {"usable", "usable", u"", {{kPotion}, {kChest}}},
      {"misc", "misc", u"", {{kOre}, {kSet}}},
      // Capitals match any case; "Dagger" by its class's name.
      {"search", nullptr, u"SWORD", {{kLongSword, kShortSword}, {kDagger}}},
      {"search within equipment", "equip", u"sk", {{kSkirt}, {}, {kSkirt}}},
      {"nothing found", "usable", u"sword", {}},
  };
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(shop, c.box);
    shop->getChild<EditBox>("mask")->setText(c.typed, true);
    shop->windowQuant();
    EXPECT_EQ(grid(shop), c.rows);
    EXPECT_EQ(shop->category, c.box ? shop->getCategory() : -1);
  }
  // The stored search text is the lower-cased one.
  EXPECT_EQ(session_test::utf8(Config::global().itemShopText.view()), "sword");
}

TEST_F(ItemShopTest, ACategoryCheckedRebuildsOnTheNextFrame) {
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->category, -1);
  EXPECT_EQ(grid(shop).size(), 14u);
  check(shop, "usable");
  EXPECT_EQ(grid(shop).size(), 14u);  // not before the frame
  shop->windowQuant();
  EXPECT_EQ(shop->category, 2);
  EXPECT_EQ(grid(shop), (Grid{{kPotion}, {kChest}}));
}

TEST_F(ItemShopTest, ALeftPressAsksForTheSealsCount) {
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  struct Case {
    const char16_t* seals;
    std::uint32_t item;
    std::uint32_t count;
  };
  for (const Case& c : {Case{u"5", kPotion, 5}, Case{u"", kPotion, 0}, Case{u"2", kShortSword, 2}}) {
    shop->getChild<EditBox>("seals")->setText(c.seals, true);
    press(shop, c.item, MouseEventType::lbDown);
    shop->windowQuant();
    EXPECT_EQ(sent(), std::vector<std::string>{addRequest(c.item, c.count)});
  }
  // Ctrl on a set piece asks for the whole set, in the set's order.
  shop->getChild<EditBox>("seals")->setText(u"1", true);
  ctrl(true);
  press(shop, kBoots, MouseEventType::lbDown);
  shop->windowQuant();
  EXPECT_EQ(sent(), (std::vector<std::string>{addRequest(kHelm, 1), addRequest(kSkirt, 1), addRequest(kBoots, 1)}));
  // Without the right nothing is asked for at all, by either press.
  hero->privileges = 0;
  standOnGround();
  press(shop, kPotion, MouseEventType::lbDown);
  press(shop, kHelm, MouseEventType::rbDown);
  for (int i = 0; i < 3; ++i) shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(ItemShopTest, ARightPressWithAFullBagThrowsAwayThenEquipsWhenTheItemArrives) {
  standOnGround();
  put(bag(0), kOre);
  put(bag(1), kOre);
  put(worn(5), kAxe);
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  press(shop, kShortSword, MouseEventType::rbDown);
  shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{throwAway()});
  EXPECT_EQ(shop->targetSlot, 0);
  EXPECT_EQ(shop->queue, std::deque<std::uint32_t>{kShortSword});
  // The thrown item is still there: the request waits.
  shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{});
  map().erase(bag(0));
  shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{addRequest(kShortSword, 1)});
  EXPECT_FALSE(shop->ready);
  // Until the item arrives nothing more happens.
  for (int i = 0; i < 2; ++i) shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{});
  EXPECT_EQ(shop->queue.size(), 1u);
  put(bag(0), kShortSword);
  shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{killRequest(worn(5))});
  EXPECT_EQ(uses(), std::vector<std::string>{"use 2:0 do"});
  EXPECT_TRUE(shop->ready);
  EXPECT_TRUE(shop->queue.empty());
}

TEST_F(ItemShopTest, CtrlWithARightPressEquipsTheWholeSetPieceByPieceSkippingTheOtherSex) {
  standOnGround();
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  ctrl(true);
  press(shop, kHelm, MouseEventType::rbDown);
  shop->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{});  // a free place: nothing thrown away
  EXPECT_EQ(shop->queue, (std::deque<std::uint32_t>{kHelm, kSkirt, kBoots}));
  std::vector<std::string> steps;
  // Each frame: what was sent and used; a piece arrives one frame after it was asked for.
  for (int frame = 0; frame < 8 && !shop->queue.empty(); ++frame) {
    shop->windowQuant();
    for (const std::string& s : sent()) {
      steps.push_back(s);
      if (s.starts_with(std::to_string(CQ_ADD_STORAGE_ITEM) + ":")) {
        const std::uint32_t id = s == addRequest(kHelm, 1) ? kHelm : kBoots;
        put(bag(shop->targetSlot), static_cast<std::int32_t>(id));
      }
    }
    for (const std::string& u : uses()) {
      steps.push_back(u);
      map().erase(bag(shop->targetSlot));  // put on: the bag place is free again
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{addRequest(kHelm, 1), "use 2:0 do", addRequest(kBoots, 1),
                                             "use 2:0 do"}));
  EXPECT_TRUE(shop->queue.empty());
}

TEST_F(ItemShopTest, NoDroppingHereShowsTheBoxAndStartsNothing) {
  ItemShop* shop = openShop();  // the player stands nowhere
  ASSERT_NE(shop, nullptr);
  press(shop, kHelm, MouseEventType::rbDown);
  EXPECT_TRUE(shop->windowQuant());
  Form* box = client->findForm("messageBox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(session_test::utf8(gameWindows().text(*box, "text")),
            "Нельзя выкидывать вещи, стоя в непроходимой области");
  EXPECT_TRUE(shop->queue.empty());
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(ItemShopTest, CloseHidesAndTheSearchTextOutlivesTheWindow) {
  ItemShop* shop = openShop();
  ASSERT_NE(shop, nullptr);
  shop->getChild<EditBox>("mask")->setText(u"Axe", true);
  shop->windowQuant();
  click(shop->getChild<Button>("close"));
  EXPECT_TRUE(shop->windowQuant());
  EXPECT_EQ(client->findForm("itemShop"), shop);
  EXPECT_FALSE(shown(shop));
  client->closeForm("itemShop");
  ASSERT_EQ(client->findForm("itemShop"), nullptr);
  shop = openShop();
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(session_test::utf8(shop->getChild<EditBox>("mask")->getText()), "axe");
  EXPECT_EQ(grid(shop), (Grid{{kAxe}}));
}

}  // namespace
}  // namespace inventory_test::item_shop_test
