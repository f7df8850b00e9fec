// The cards window: places built from the item's cards, pending cards dropped from the
// bag (locked there) and their "effects" pictures, the one-element-card rule, the insert
// requests on "ok", and the window following its item.
#include "windows/inventory/cards_form.h"

#include "interface/core/ui.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::cards_form_test {
namespace {

constexpr std::int32_t kSword = 10;  // takes cards (its "type1" 256)
constexpr std::int32_t kRuby = 30;   // a card that fits it
constexpr std::int32_t kFire = 1992;
constexpr std::int32_t kWater = 1993;
constexpr StorageId kItemPlace = makeStorageId(IS_BAG, 0, 0);

StorageId bag(std::uint32_t i) { return makeStorageId(IS_BAG, 0, i); }
StorageId card(std::uint32_t i) { return makeStorageId(CardsForm::kKind, 0, i); }

class CardsFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    addItem(kSword, u"Sword", "items/sword.png", 3).type1 = 256;
    addItem(kRuby, u"Ruby", "items/ruby.png", 4).type1 = 271;
    addItem(kFire, u"Fire", "items/fire.png", 4);
    addItem(kWater, u"Water", "items/water.png", 4);
    put(bag(1), kRuby);
    put(bag(2), kRuby);
    put(bag(3), kFire);
    put(bag(4), kWater);
  }
  // The sword at its bag place with the cards, an element (0: none), opened as the
  // player's Shift + use opens it.
  CardsForm* open(std::vector<std::uint32_t> cards, int element = 0) {
    ItemRecord& item = put(kItemPlace, kSword);
    item.storageId = kItemPlace;
    item.cards = std::move(cards);
    setValue(item, 11, 6.0f);  // no grade
    setValue(item, 10, static_cast<float>(element));
    auto* window = dynamic_cast<CardsForm*>(client->openCards(&map().lookup(kItemPlace)));
    EXPECT_NE(window, nullptr);
    queued.clear();
    return window;
  }
  static std::vector<int> shownEffects(CardsForm& window) {
    std::vector<int> out;
    int i = 0;
    for (Control* c = window.getChild<Control>("effects")->firstChild(); c; c = c->nextSibling(), ++i)
      if (!(c->flags & Control::hidden)) out.push_back(i);
    return out;
  }
  std::int32_t typeAt(StorageId id) {
    const ItemRecord* r = map().find(id);
    return r ? r->typeId : 0;
  }
  int locks(StorageId id) { return map().lookup(id).lockCount; }
  static bool okEnabled(CardsForm& window) { return !(window.getChild<Control>("ok")->flags & Control::disabled); }
  static void clickOk(CardsForm& window) {
    window.getChild<Control>("ok")->eventCounts[static_cast<int>(MouseEventType::lbClick)] = 1;
  }
};

// Cards dropped from the bag mark their places: an item of one slot uses picture 1, more
// slots use the picture of the place's index. The slot container of the item's number
// of slots is the one shown.
TEST_F(CardsFormTest, PendingCardsShowTheirEffectsPicture) {
  const struct {
    std::vector<std::uint32_t> cards;
    std::vector<std::uint32_t> dropOnto;
    std::vector<int> effects;
  } cases[] = {
      {{0}, {0}, {1}},
      {{0, 0, 0}, {0, 2}, {0, 2}},
      {{0, 0, 0}, {1}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.size());
    CardsForm* window = open(c.cards);
    EXPECT_FALSE(window->getChild<Control>("slots" + std::to_string(c.cards.size()))->flags & Control::hidden);
    EXPECT_EQ(window->slotsPerPage, static_cast<int>(c.cards.size()));
    std::uint32_t from = 1;
    for (std::uint32_t to : c.dropOnto) {
      EXPECT_TRUE(window->move(bag(from), card(to), true));
      EXPECT_EQ(map().lookup(card(to)).storageId, bag(from));
      EXPECT_EQ(map().lookup(card(to)).count, 1);
      EXPECT_EQ(locks(bag(from)), 1);
      ++from;
    }
    EXPECT_EQ(shownEffects(*window), c.effects);
    // Taken back: the place empties, the bag item is unlocked, the picture goes.
    EXPECT_TRUE(window->use(card(c.dropOnto[0]), true));
    EXPECT_EQ(typeAt(card(c.dropOnto[0])), 0);
    EXPECT_EQ(locks(bag(1)), 0);
    EXPECT_EQ(shownEffects(*window).size(), c.effects.size() - 1);
    client->closeForm("cards");
  }
}

// One element card per item: refused while the item has an element or another element
// card is pending; a pending element card is replaced on its own place, which unlocks it.
TEST_F(CardsFormTest, OneElementCardPerItem) {
  CardsForm* window = open({0, 0, 0}, 2);
  EXPECT_EQ(window->gradePresent, 1);
  EXPECT_FALSE(window->accept(bag(3), true));
  EXPECT_FALSE(window->move(bag(3), card(1), false));
  EXPECT_TRUE(window->accept(bag(1), true));  // other cards still go in
  EXPECT_EQ(typeAt(card(0)), kRuby);
  client->closeForm("cards");

  window = open({0, 0, 0});
  EXPECT_EQ(window->gradePresent, 0);
  EXPECT_TRUE(window->move(bag(3), card(0), true));
  EXPECT_EQ(window->gradePresent, 1);
  EXPECT_FALSE(window->move(bag(4), card(1), true));
  EXPECT_TRUE(window->move(bag(4), card(0), true));
  EXPECT_EQ(map().lookup(card(0)).storageId, bag(4));
  EXPECT_EQ(locks(bag(3)), 0);
  EXPECT_EQ(locks(bag(4)), 1);
  // A pending card moved to another place of the window takes its bag place along.
  EXPECT_TRUE(window->move(card(0), card(2), true));
  EXPECT_EQ(typeAt(card(0)), 0);
  EXPECT_EQ(map().lookup(card(2)).storageId, bag(4));
  EXPECT_EQ(locks(bag(4)), 1);
  EXPECT_EQ(shownEffects(*window), std::vector<int>{2});
  // Taken back, the element card no longer blocks another.
  window->use(card(2), true);
  EXPECT_EQ(window->gradePresent, 0);
  EXPECT_EQ(locks(bag(4)), 0);
  EXPECT_TRUE(window->move(bag(3), card(1), false));
}

// A card already in the item stays: it cannot be taken out, replaced or used away, and
// a card that does not fit (not a card, or a full item) is refused.
TEST_F(CardsFormTest, InsertedCardsStayAndMisfitsAreRefused) {
  CardsForm* window = open({kRuby, 0});
  EXPECT_EQ(typeAt(card(0)), kRuby);
  EXPECT_FALSE(window->canTake(card(0)));
  EXPECT_TRUE(window->canTake(card(1)));
  EXPECT_FALSE(window->move(bag(1), card(0), true));
  EXPECT_FALSE(window->move(bag(1), card(5), true));
  EXPECT_TRUE(window->use(card(0), true));
  EXPECT_EQ(typeAt(card(0)), kRuby);
  EXPECT_FALSE(window->accept(kItemPlace, true));  // the sword is no card
  EXPECT_TRUE(window->accept(bag(1), true));
  EXPECT_EQ(map().lookup(card(1)).storageId, bag(1));
  // The item's one empty place takes the next card in place of the pending one.
  EXPECT_TRUE(window->accept(bag(2), true));
  EXPECT_EQ(map().lookup(card(1)).storageId, bag(2));
  EXPECT_EQ(locks(bag(1)), 0);
  map().lookup(kItemPlace).cards = {kRuby, kRuby};
  window->windowQuant();
  EXPECT_FALSE(window->accept(bag(1), false));  // no empty place left
}

// "ok" sends one insert request per pending card in place order and is disabled from
// then on; it is enabled only while a card waits.
TEST_F(CardsFormTest, OkSendsOneInsertPerPendingCard) {
  CardsForm* window = open({0, 0, 0});
  window->windowQuant();
  EXPECT_FALSE(okEnabled(*window));
  ASSERT_TRUE(window->move(bag(2), card(2), true));
  ASSERT_TRUE(window->move(bag(1), card(0), true));
  window->windowQuant();
  EXPECT_TRUE(okEnabled(*window));
  EXPECT_TRUE(queued.empty());
  clickOk(*window);
  window->windowQuant();
  ASSERT_EQ(queued.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(queued[i].id, CQ_CARD_INSERT);
    EXPECT_EQ(queued[i].payload, Bytes().u32(kItemPlace).u32(i == 0 ? bag(1) : bag(2)).b);
  }
  EXPECT_FALSE(okEnabled(*window));
  // The cards stay pending until the server changes the item.
  window->windowQuant();
  EXPECT_TRUE(okEnabled(*window));
}

// The server's new cards rebuild the places (pending ones dropped, their bag items
// unlocked); the item leaving its place closes the window.
TEST_F(CardsFormTest, FollowsItsItem) {
  CardsForm* window = open({0, 0, 0});
  ASSERT_TRUE(window->move(bag(1), card(0), true));
  ASSERT_TRUE(window->move(bag(3), card(1), true));
  map().lookup(kItemPlace).cards = {kRuby, 0, 0};
  window->windowQuant();
  EXPECT_EQ(typeAt(card(0)), kRuby);
  EXPECT_EQ(map().lookup(card(0)).storageId, 0u);
  EXPECT_EQ(typeAt(card(1)), 0);
  EXPECT_EQ(locks(bag(1)), 0);
  EXPECT_EQ(locks(bag(3)), 0);
  EXPECT_EQ(window->gradePresent, 0);
  EXPECT_FALSE(window->canTake(card(0)));
  ASSERT_NE(client->findForm("cards"), nullptr);

  map().lookup(kItemPlace) = ItemRecord(kRuby);  // another item in the place
  window->windowQuant();
  EXPECT_EQ(client->findForm("cards"), nullptr);

  // Moved away altogether.
  window = open({0});
  map().erase(kItemPlace);
  window->windowQuant();
  EXPECT_EQ(client->findForm("cards"), nullptr);
}

// A record that is not the player's (a chat link) is only shown: its cards fill the
// places, nothing can be dropped in, nothing is sent.
TEST_F(CardsFormTest, AViewTakesNoCards) {
  ItemRecord linked(kSword);
  linked.cards = {kRuby, 0};
  auto* window = dynamic_cast<CardsForm*>(client->openCards(&linked));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->place, 0u);
  EXPECT_EQ(typeAt(card(0)), kRuby);
  EXPECT_FALSE(window->accept(bag(1), true));
  EXPECT_FALSE(window->move(bag(1), card(1), true));
  clickOk(*window);
  window->windowQuant();
  EXPECT_TRUE(queued.empty());
  EXPECT_NE(client->findForm("cards"), nullptr);
}

}  // namespace
}  // namespace inventory_test::cards_form_test
