// Item moves end to end: real storage windows, the player's own entity deciding through
// them, mouse input injected through the interface root, and the frames the link queues.
#include "windows/inventory/tests/inventory_kit.h"

#include <cstring>

#include "entities/player/tests/player_fixture.h"  // flat ground to stand on
#include "interface/forms/dialogs.h"
#include "net/link/message_ids.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::item_moves_test {
namespace {

constexpr std::uint32_t kSword = 10;
constexpr std::uint32_t kPotion = 20;

// The bag as the player's bag window answers: a use goes to the player's useBag (the
// open windows first), a drop onto it to the player's move into the bag.
class BagWindow : public TestStorage {
 public:
  BagWindow(std::vector<std::string>& log, model_instance_player_c& hero)
      : TestStorage("bag:storage", IS_BAG, log), hero_(hero) {}
  bool use(StorageId id, bool doIt) override {
    TestStorage::use(id, doIt);
    return hero_.useBag(id, doIt, true);
  }
  bool move(StorageId from, StorageId to, bool doIt) override {
    TestStorage::move(from, to, doIt);
    return hero_.moveIntoBag(from, to, doIt);
  }

 private:
  model_instance_player_c& hero_;
};

class ItemMovesTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    ui().root.size = {800, 600};
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->setStateFlags(model_instance_dynamic_c::kStateMobile | model_instance_dynamic_c::kStateAlive);
    auto& potion = addItem(kPotion, u"Potion", "items/potion.png", 2);  // usable
    potion.stackSize = 20;
    addItem<LogicEquip>(kSword, u"Sword", "items/sword.png", 3);
    queued.clear();
  }
  void TearDown() override {
    if (hero) hero->set_location(nullptr);
    InventoryTest::TearDown();
  }
  // Ground the player may drop items on.
  void standOnGround() {
    player_test::LoadFlatGround(here);
    hero->set_location(&here);
    hero->setPosition(4, 4, 0);
  }
  BagWindow* openBag(short x = 0, short y = 0) {
    FormsPrm::FormList& forms = prm().formsPrm.forms;
    std::erase_if(forms, [](const auto& e) { return e.first.view() == "bag"; });
    FormPrm& settings = entry("bag");
    settings.fillGrid = settings.panelInSlot = true;
    settings.gridSize = {5, 4};
    settings.gridElement = "ui/forms/storageCell.panel";
    auto* bag = new BagWindow(calls, *hero);
    client->addForm(bag);
    bag->pos = {x, y};
    return bag;
  }
  // The windows' notes of what was done (the asks of a drag's start left out).
  std::vector<std::string> done() {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.ends_with(" do")) out.push_back(c);
    calls.clear();
    return out;
  }
  // The frames queued since the last call: id and payload bytes.
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> frames() {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> out;
    for (const Frame& f : queued) out.emplace_back(f.id, f.payload);
    queued.clear();
    return out;
  }
  static std::vector<std::uint8_t> ids(StorageId a, StorageId b) { return Bytes().u32(a).u32(b).b; }
  void drag(Control* item, Control* onto) {
    mouse(MouseEventType::mouseMove, centre(item));
    mouse(MouseEventType::lbDown, centre(item));
    mouse(MouseEventType::mouseMove, centre(onto));
    mouse(MouseEventType::lbUp, centre(onto));
  }
  static bool dragged(const Control* c) { return c && (c->flags & Control::alwaysOnTop); }

  model_instance_player_c* hero = nullptr;
  location_c here;
};

TEST_F(ItemMovesTest, ADropCallsTheTargetWindowsMoveAndARefusalRestoresBothSlots) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 4);
  BagWindow* bag = openBag();
  TestStorage* warehouse = openAt("warehouse", IS_WAREHOUSE, 300, 0);
  drag(itemOf(bag, 0), slotOf(warehouse, 5));
  EXPECT_EQ(done(), std::vector<std::string>{"warehouse move 2:0>3:5 do"});
  ASSERT_NE(itemOf(warehouse, 5), nullptr);

  // Refused when done: both places are drawn again from the item map.
  bag->refresh();
  warehouse->refresh();
  warehouse->refusesDoing = true;
  drag(itemOf(bag, 0), slotOf(warehouse, 5));
  EXPECT_EQ(done(), std::vector<std::string>{"warehouse move 2:0>3:5 do"});
  ASSERT_NE(itemOf(bag, 0), nullptr);
  EXPECT_EQ(itemOf(bag, 0)->place, makeStorageId(IS_BAG, 0, 0));
  EXPECT_EQ(itemOf(warehouse, 5), nullptr);
  EXPECT_TRUE(frames().empty());
}

TEST_F(ItemMovesTest, MovesInsideTheBagSendTheExchange) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 4);
  put(makeStorageId(IS_BAG, 0, 1), kSword, 1);
  BagWindow* bag = openBag();
  drag(itemOf(bag, 0), slotOf(bag, 3));
  EXPECT_EQ(done(), std::vector<std::string>{"bag move 2:0>2:3 do"});
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, CQ_ITEM_EXCHANGE);
  EXPECT_EQ(sent[0].second, (std::vector<std::uint8_t>{0, 0, 0, 2, 3, 0, 0, 2}));
  // The map changes only when the server answers; until then the slot shows the move.
  EXPECT_EQ(map().find(makeStorageId(IS_BAG, 0, 0))->typeId, static_cast<std::int32_t>(kPotion));
}

TEST_F(ItemMovesTest, AUseCallsTheSourceWindowsUse) {
  put(makeStorageId(IS_WAREHOUSE, 0, 1), kPotion, 2);
  TestStorage* warehouse = openAt("warehouse", IS_WAREHOUSE, 0, 0);
  ItemControl* item = itemOf(warehouse, 1);
  mouse(MouseEventType::mouseMove, centre(item));
  mouse(MouseEventType::rbUp, centre(item));
  EXPECT_EQ(done(), std::vector<std::string>{"warehouse use 3:1 do"});
}

TEST_F(ItemMovesTest, ABagItemUsedWithWindowsOpenGoesToTheTopmostThatAccepts) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2);
  BagWindow* bag = openBag();
  TestStorage* warehouse = openAt("warehouse", IS_WAREHOUSE, 300, 0);
  TestStorage* shop = openAt("npcShop", IS_SHOP, 300, 300);
  warehouse->accepts = shop->accepts = true;
  for (TestStorage* top : {warehouse, shop}) {
    SCOPED_TRACE(top->name.c_str());
    top->bringToFront();
    bag->bringToFront();  // the bag itself on top, as after the click
    ItemControl* item = itemOf(bag, 0);
    mouse(MouseEventType::mouseMove, centre(item));
    mouse(MouseEventType::rbUp, centre(item));
    // The bag itself is the topmost storage window: asked first, it refuses.
    EXPECT_EQ(done(), (std::vector<std::string>{"bag use 2:0 do", "bag accept 2:0 do",
                                                std::string(top->name.c_str()) + " accept 2:0 do"}));
  }
  // None accepts: the potion is used.
  warehouse->accepts = shop->accepts = false;
  mouse(MouseEventType::rbUp, centre(itemOf(bag, 0)));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, CQ_ITEM_USE);
  EXPECT_EQ(sent[0].second, Bytes().u32(makeStorageId(IS_BAG, 0, 0)).b);
}

TEST_F(ItemMovesTest, NothingMovesWhileADropIsConfirmedOrThePlayerCannotAct) {
  standOnGround();
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2).flags = kItemShadowFlag;
  put(makeStorageId(IS_BAG, 0, 1), kPotion, 2);
  BagWindow* bag = openBag();
  ItemControl* other = itemOf(bag, 1);
  ASSERT_TRUE(hero->dropItem(makeStorageId(IS_BAG, 0, 0)));  // a shadow item: asked first
  Form* box = client->heldForm(kHeldMessageBox, true);
  ASSERT_NE(dynamic_cast<MessageBoxForm*>(box), nullptr);
  EXPECT_FALSE(other->canDropOn(slotOf(bag, 4)));
  other->fireEvent(MouseEventType::rbUp, {1, 1});
  EXPECT_TRUE(done().empty());
  // Answered no: moves again.
  click(box, "no");
  client->quant();
  EXPECT_EQ(model_instance_player_c::dropConfirmations(), 0);
  EXPECT_TRUE(other->canDropOn(slotOf(bag, 4)));

  hero->setStateFlags(0);
  EXPECT_FALSE(other->canDropOn(slotOf(bag, 4)));
  other->fireEvent(MouseEventType::rbUp, {1, 1});
  EXPECT_TRUE(done().empty());
  EXPECT_TRUE(frames().empty());
}

TEST_F(ItemMovesTest, ALockedBagPlaceRefusesBothWays) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2).lockCount = 1;
  put(makeStorageId(IS_BAG, 0, 1), kPotion, 2);
  BagWindow* bag = openBag();
  // From it: nothing to drop on, so no drag begins.
  ItemControl* locked = itemOf(bag, 0);
  mouse(MouseEventType::mouseMove, centre(locked));
  mouse(MouseEventType::lbDown, centre(locked));
  EXPECT_FALSE(dragged(locked));
  // Onto it: every other slot is a target, the locked one is not.
  ItemControl* free = itemOf(bag, 1);
  mouse(MouseEventType::mouseMove, centre(free));
  mouse(MouseEventType::lbDown, centre(free));
  ASSERT_TRUE(dragged(free));
  EXPECT_FALSE(slotOf(bag, 0)->flags & DropTarget::canDrop);
  EXPECT_TRUE(slotOf(bag, 5)->flags & DropTarget::canDrop);
  mouse(MouseEventType::mouseMove, centre(slotOf(bag, 0)));
  mouse(MouseEventType::lbDown, centre(slotOf(bag, 0)));
  EXPECT_TRUE(done().empty());
  EXPECT_TRUE(frames().empty());
}

TEST_F(ItemMovesTest, ADropOutsideEveryTargetIsOfferedToTheGround) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2);
  BagWindow* bag = openBag();
  const Tvec<short, 2> world{700, 500};
  // No ground to drop on: refused with a notice, the item back in its slot.
  ItemControl* potion = itemOf(bag, 0);
  const SharedRef<Control> hold(potion);
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::lbDown, centre(potion));
  mouse(MouseEventType::mouseMove, world);
  mouse(MouseEventType::lbDown, world);
  EXPECT_EQ(potion->parent(), slotOf(bag, 0));
  Form* notice = client->heldForm(kHeldMessageBox, true);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(gameWindows().text(*notice, "text"), u"Нельзя выкидывать вещи, стоя в непроходимой области");
  client->closeForm("messageBox");
  EXPECT_TRUE(frames().empty());

  // On ground: thrown away at once, the control gone until the server answers.
  standOnGround();
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::lbDown, centre(potion));
  mouse(MouseEventType::mouseMove, world);
  mouse(MouseEventType::lbDown, world);
  EXPECT_EQ(potion->parent(), nullptr);
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, CQ_ITEM_EXCHANGE);
  EXPECT_EQ(sent[0].second, ids(makeStorageId(IS_BAG, 0, 0), 0));
}

}  // namespace
}  // namespace inventory_test::item_moves_test
