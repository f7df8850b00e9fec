// The NPC shop window on the windows' kit with the player's own entity: the three
// messages as the session hands them over, the listing by tab and page, the delivery
// countdowns on the fake clocks, the purchases, sales and buy-backs as the bytes queued on
// the link, and the port's answers for the shop.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "logic/records/creatures.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/tests/battle_merchant_kit.h"
#include "windows/services/npc_shop.h"
#include "windows/services/services_windows.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::npc_shop_test {
namespace {

using session_test::utf8;

constexpr std::int32_t kSword = 10;   // type0 3: tab "equip"
constexpr std::int32_t kKey = 20;     // type0 6: category 1, no tab of its own
constexpr std::int32_t kPotion = 30;  // type0 2: tab "usable"
constexpr std::int32_t kOre = 40;     // other types: tab "misc"
constexpr std::uint32_t kTrader = 5;  // the NPC table's first record
constexpr std::uint32_t kDefaultShop = 9;
constexpr std::uint32_t kOwner = 77;
constexpr std::uint32_t kStamp = 0xabcd;
constexpr std::int64_t kNow = 1'700'000'000;  // the wall clock, seconds
constexpr std::int32_t kOffset = 100;         // the server's clock runs this far ahead

constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
constexpr StorageId shopPlace(int k) { return makeStorageId(IS_SHOP, 0, static_cast<std::uint32_t>(k)); }

std::string request(std::uint16_t id, const Bytes& payload) { return std::to_string(id) + ":" + session_test::hex(payload.b); }
Bytes& plainItem(Bytes& b, std::int32_t type, std::int16_t count) {
  return b.u32(static_cast<std::uint32_t>(type)).i16(count).u32(0).u16(0);
}
// A 64-bit value as the server writes it: low u32 first.
Bytes& wide(Bytes& b, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  return b.u32(static_cast<std::uint32_t>(u)).u32(static_cast<std::uint32_t>(u >> 32));
}

struct DynGood {
  std::uint8_t currency;
  std::int64_t cost;
  std::int64_t serverTime;  // availableAt as the server sends it
  std::int32_t type;
  std::int16_t count;  // 0: still being delivered
};

class NpcShopTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    writeLayouts("windows/services/shop_layouts");
    FormPrm& settings = entry("npcShop");
    settings.gridSize = {2, 2};
    settings.scrolls[0] = true;
    setGameWindows(&shopPort);
    previousChat_ = setChatPort(&chat);
    addItem(kSword, u"Sword", "items/sword.png", 3).cost = 15;
    addItem(kKey, u"Key", "items/potion.png", 6).cost = 4;
    addItem(kPotion, u"Potion", "items/potion.png", 2).cost = 7;
    addItem(kOre, u"Ore", "items/potion.png", 1).cost = 9;
    for (std::int32_t id : {kSword, kKey, kPotion, kOre}) findItem(static_cast<std::uint32_t>(id))->body->stackSize = 1;
    addNpc(kTrader, {ware(101, kSword, 15, 0), ware(102, kKey, 4, 0), ware(103, kPotion, 7, 1), ware(104, kOre, 9, 2)});
    addNpc(kDefaultShop, {ware(201, kOre, 3, 0)});
    // Each currency its own colour, so that the rows show which one they drew.
    for (int i = 0; i < 4; ++i) prm().currencyColors[i] = {0.25f * static_cast<float>(i), 0, 1, 1};
    gameConstants().shopNpc = kDefaultShop;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->stateFlags_ |= model_instance_dynamic_c::kStateMobile;
    for (int page = 0; page < 4; ++page) map().lookup(bag(page, 0));  // one free place per page
    hero->purse = {1000, 0, 0, 0};
    clock.setUnixTime(kNow);
    client->serverTimeOffset = kOffset;
    client->state = ClientState::InGame;
    for (const char16_t* text : {u"Нет места в сумке.", u"Недостаточно денег.", u"Купить", u"Отмена",
                                 u"Хотите купить <s> за <i><img=ui/icons/iface/real1.png,2>?"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    queued.clear();
  }
  void TearDown() override {
    for (auto& colour : prm().currencyColors) colour = {1, 1, 1, 1};
    gameConstants().shopNpc = 0;
    setChatPort(previousChat_);
    InventoryTest::TearDown();
  }

  static logic_npc::ShopItem ware(std::int32_t shopId, std::int32_t itemId, std::uint32_t cost, std::int32_t currency) {
    logic_npc::ShopItem item;
    item.shopId = shopId;
    item.itemId = itemId;
    item.cost = cost;
    item.currency = currency;
    return item;
  }
  void addNpc(std::uint32_t id, std::vector<logic_npc::ShopItem> goods) {
    auto* npc = new logic_npc;
    npc->id = id;
    npc->shopItems = std::move(goods);
    logic.table(kTableNpcs).append(npc);
  }

  // A message handed over as the session hands the shop's messages: to the window it
  // shows or creates; the shop window.
  NpcShop* deliver(std::uint16_t id, const Bytes& payload) {
    const std::vector<std::uint8_t> bytes = session_test::framed(id, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    Form* window = client->openNpcShop();
    EXPECT_TRUE(window && gameWindows().readPacket(*window, reader));
    return dynamic_cast<NpcShop*>(window);
  }
  NpcShop* openShop(std::uint32_t npc, const std::vector<std::int32_t>& refundTypes = {}) {
    Bytes b;
    b.u32(npc).u16(static_cast<std::uint16_t>(refundTypes.size()));
    for (std::int32_t type : refundTypes) plainItem(b, type, 1);
    return deliver(SA_SHOP_OPEN, b);
  }
  NpcShop* openDynamic(const std::vector<DynGood>& goods, std::uint32_t owner = kOwner) {
    Bytes b;
    b.u32(owner).u32(kStamp).u16(static_cast<std::uint16_t>(goods.size()));
    for (const DynGood& g : goods) {
      b.u8(g.currency);
      wide(b, g.cost);
      wide(b, g.serverTime);
      plainItem(b, g.type, g.count);
    }
    return deliver(SA_DYNSHOP_STORAGE, b);
  }

  // The goods listed in the player's item map, as type ids by place.
  std::vector<std::int32_t> listed() {
    std::vector<std::int32_t> out;
    for (const auto& [id, record] : map())
      if (::storageKind(id) == IS_SHOP && !record.empty()) out.push_back(record.typeId);
    return out;
  }
  static std::vector<Control*> rows(NpcShop* shop) {
    std::vector<Control*> out;
    for (Control* c = shop->getSlots(0).firstChild(); c; c = c->nextSibling()) out.push_back(c);
    return out;
  }
  static std::string text(Control* c, const char* child) { return utf8(c->getChild<Text>(child)->text.view()); }
  // The tabs are one radio group: checking one clears the others, and unchecking any
  // clears them all.
  static void checkTab(NpcShop* shop, const char* tab) {
    shop->getChild<CheckButton>(tab ? tab : "equip")->setChecked(tab != nullptr);
  }
  static void press(Control* button, MouseEventType type = MouseEventType::lbClick) { button->fireEvent(type, {1, 1}); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(request(f.id, Bytes{f.payload}));
    queued.clear();
    return out;
  }
  // One second on the millisecond clock and a frame of the window.
  void tick(NpcShop* shop) {
    clock.advanceMs(1000);
    shop->windowQuant();
  }

  ServicesWindowsPort shopPort;
  RecordingChat chat;
  model_instance_player_c* hero = nullptr;

 private:
  ChatPort* previousChat_ = nullptr;
};

// ---- listing -----------------------------------------------------------------------------

TEST_F(NpcShopTest, ListsTheSourceOfTheCheckedTab) {
  struct Case {
    const char* tab;  // the checked tab button, null for none
    std::vector<std::int32_t> goods;
    int currency;  // the money panel's: the last catalogue entry walked
  };
  const Case cases[] = {
      {nullptr, {kSword, kKey, kPotion, kOre}, 2},
      {"equip", {kSword}, 2},
      {"usable", {kPotion}, 2},
      {"misc", {kOre}, 2},
      {"refund", {kOre, kSword}, 2},  // the buy-back list, walked without touching the currency
  };
  NpcShop* shop = openShop(kTrader, {kOre, kSword});
  ASSERT_NE(shop, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab ? c.tab : "none");
    checkTab(shop, c.tab);
    shop->windowQuant();
    EXPECT_EQ(listed(), c.goods);
    EXPECT_EQ(shop->usedCount, static_cast<int>(c.goods.size()));
    EXPECT_EQ(shop->shownCurrency, c.currency);
    EXPECT_EQ(shown(shop->getChild<Control>("cash")), c.currency == 1);
  }
  // A catalogue row: the name, the price behind the currency's colour, the buy button
  // carrying the slot's tooltip.
  checkTab(shop, "usable");
  shop->windowQuant();
  Control* row = rows(shop).at(0);
  EXPECT_EQ(text(row, "name").find("Potion") != std::string::npos, true);
  EXPECT_EQ(text(row, "cost"), utf8(ColorTagText(1)) + "7");
  EXPECT_EQ(row->getChild<Control>("button")->tagTranslator.get(),
            row->getChild<Control>("slot")->firstChild()->tagTranslator.get());
  // A buy-back row shows the item's own price in currency 0.
  checkTab(shop, "refund");
  shop->windowQuant();
  EXPECT_EQ(text(rows(shop).at(0), "cost"), utf8(ColorTagText(0)) + "9");
}

// The tabs are one group: a click presses its tab alone, and the list follows it.
TEST_F(NpcShopTest, TheTabsAreOneGroup) {
  NpcShop* shop = openShop(kTrader, {kOre, kSword});
  ASSERT_NE(shop, nullptr);
  const std::pair<const char*, std::vector<std::int32_t>> clicks[] = {
      {"misc", {kOre}}, {"usable", {kPotion}}, {"usable", {kPotion}}, {"equip", {kSword}}};
  for (const auto& [tab, goods] : clicks) {
    SCOPED_TRACE(tab);
    press(shop->getChild<CheckButton>(tab));
    shop->windowQuant();
    std::string pressed;
    for (const char* name : {"equip", "usable", "misc", "refund"})
      if (shop->getChild<CheckButton>(name)->flags & CheckButton::checked) pressed += name;
    EXPECT_EQ(pressed, tab);
    EXPECT_EQ(listed(), goods);
  }
}

TEST_F(NpcShopTest, RowsFillTwoColumnsAPageAtATime) {
  std::vector<logic_npc::ShopItem> goods;
  for (int i = 0; i < 6; ++i) goods.push_back(ware(300 + i, kOre, static_cast<std::uint32_t>(i), 0));
  addNpc(kDefaultShop + 1, goods);
  NpcShop* shop = openShop(kDefaultShop + 1);
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(listed().size(), 6u);
  EXPECT_EQ(shop->usedCount, 6);
  std::vector<Control*> shown = rows(shop);
  ASSERT_EQ(shown.size(), 4u);  // a 2 x 2 page
  const Tvec<short, 2> cell = shown[0]->designSize;
  EXPECT_EQ(shown[1]->designPos.x - shown[0]->designPos.x, cell.x);
  EXPECT_EQ(shown[1]->designPos.y, shown[0]->designPos.y);
  EXPECT_EQ(shown[2]->designPos.x, shown[0]->designPos.x);
  EXPECT_EQ(shown[2]->designPos.y - shown[0]->designPos.y, cell.y);
  // The second page shows the last two, still bound to their own catalogue entries.
  shop->firstIndex[0] = 4;
  shop->refresh();
  shown = rows(shop);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(text(shown[1], "cost"), utf8(ColorTagText(0)) + "5");
  press(shown[1]->getChild<Control>("button"));
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(305))});
  // A tab change goes back to the first page.
  checkTab(shop, "misc");
  shop->windowQuant();
  EXPECT_EQ(shop->firstIndex[0], 0);
}

TEST_F(NpcShopTest, SalesNeedABuyBackShopAndKeepTwelve) {
  // The default shop and a dynamic shop hide "refund" and refuse sales.
  NpcShop* shop = openShop(kDefaultShop);
  ASSERT_NE(shop, nullptr);
  EXPECT_FALSE(shown(shop->getChild<Control>("refund")));
  EXPECT_FALSE(gameWindows().accept(*shop, bag(0, 1), false));
  openDynamic({{0, 5, kNow, kOre, 1}});
  EXPECT_FALSE(shown(shop->getChild<Control>("refund")));
  EXPECT_FALSE(gameWindows().accept(*shop, bag(0, 1), false));

  openShop(kTrader);
  EXPECT_TRUE(shown(shop->getChild<Control>("refund")));
  EXPECT_FALSE(gameWindows().accept(*shop, bag(1, 1), true));  // bag page 1 is never sold
  EXPECT_TRUE(gameWindows().accept(*shop, bag(0, 1), false));
  EXPECT_TRUE(sent().empty());
  // 13 sales: each sent, the newest in front, the oldest pushed out.
  for (int i = 0; i < 13; ++i) {
    put(bag(3, 1 + i), kOre, static_cast<std::int16_t>(i + 1));
    EXPECT_TRUE(gameWindows().accept(*shop, bag(3, 1 + i), true));
    EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_SELL, Bytes().u32(bag(3, 1 + i)))});
  }
  ASSERT_EQ(shop->refunds.size(), 12u);
  EXPECT_EQ(shop->refunds.front().count, 13);
  EXPECT_EQ(shop->refunds.back().count, 2);
  // A redeemed index leaves the list; one past its end changes nothing.
  deliver(SA_SHOP_REDEEM, Bytes().u32(0));
  EXPECT_EQ(shop->refunds.front().count, 12);
  deliver(SA_SHOP_REDEEM, Bytes().u32(11));
  EXPECT_EQ(shop->refunds.size(), 11u);
  EXPECT_EQ(shop->refunds.back().count, 2);
}

// ---- delivery countdowns -----------------------------------------------------------------

TEST_F(NpcShopTest, CountdownsBlinkAndRefetchWhenRunOut) {
  struct Case {
    const char* name;
    std::int64_t left;  // seconds until the item arrives
    std::vector<std::string> texts;  // four listings a second apart
  };
  const Case cases[] = {
      {"hours", 2 * 3600 + 5 * 60, {"2 05", "2:05", "2 05", "2:05"}},
      {"last hour", 59 * 60 + 3, {"59:03", "59:03", "59:03", "59:03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpcShop* shop = openDynamic({{0, 10, kNow + kOffset + c.left, kOre, 0}});
    ASSERT_NE(shop, nullptr);
    shop->blink = false;
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
      tick(shop);
      texts.push_back(text(rows(shop).at(0), "time"));
    }
    EXPECT_EQ(texts, c.texts);
    Control* row = rows(shop).at(0);
    EXPECT_FALSE(shown(row->getChild<Control>("costPanel")));
    EXPECT_TRUE(shown(row->getChild<Control>("deliveryPanel")));
    EXPECT_TRUE(row->getChild<Control>("button")->flags & Control::disabled);
    EXPECT_TRUE(sent().empty());
    client->closeForm("npcShop");
  }

  // Run out: "0:00" and the list asked for once a second until the item has come.
  NpcShop* shop = openDynamic({{0, 10, kNow + kOffset - 1, kOre, 0}, {0, 10, kNow + kOffset, kSword, 3}});
  ASSERT_NE(shop, nullptr);
  const std::string fetch = request(CQ_DYNSHOP_STORAGE, Bytes().u32(kOwner));
  EXPECT_EQ(text(rows(shop).at(0), "time"), "0:00");
  EXPECT_EQ(sent(), std::vector<std::string>{fetch});
  shop->windowQuant();  // within the second: nothing
  EXPECT_TRUE(sent().empty());
  tick(shop);
  EXPECT_EQ(sent(), std::vector<std::string>{fetch});
  openDynamic({{0, 10, kNow + kOffset - 1, kOre, 1}, {0, 10, kNow + kOffset, kSword, 3}});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(shown(rows(shop).at(0)->getChild<Control>("costPanel")));
  // No countdown left: the window stops listing every frame.
  EXPECT_EQ(shop->nextRefresh, -1);
  tick(shop);
  EXPECT_TRUE(sent().empty());
}

TEST_F(NpcShopTest, TimesAtTheEndsOfTheRangeDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  NpcShop* shop = openDynamic({{0, 1, kMin, kOre, 0}, {0, 1, kMax, kOre, 0}});
  ASSERT_NE(shop, nullptr);
  ASSERT_EQ(rows(shop).size(), 2u);
  EXPECT_EQ(text(rows(shop)[0], "time"), "0:00");
  const std::int64_t minutes = (kMax - kOffset - kNow) / 60;
  EXPECT_EQ(text(rows(shop)[1], "time"), std::to_string(minutes / 60) + ":" + std::to_string(minutes % 60));
  // The other end of the offset.
  client->serverTimeOffset = -kOffset;
  openDynamic({{0, 1, kMax, kOre, 0}});
  EXPECT_EQ(shop->dynEntries.at(0).availableAt, kMax);
}

// ---- purchases ---------------------------------------------------------------------------

TEST_F(NpcShopTest, CatalogueBuysAskOnlyForRealMoney) {
  NpcShop* shop = openShop(kTrader);
  ASSERT_NE(shop, nullptr);
  std::vector<Control*> shown = rows(shop);
  ASSERT_EQ(shown.size(), 4u);
  // Currency 0: at once.
  press(shown[0]->getChild<Control>("button"));
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(101))});
  EXPECT_EQ(boxText(), "(none)");
  // Currency 1: only on "Купить".
  for (const char* answer : {"no", "yes"}) {
    SCOPED_TRACE(answer);
    press(shown[2]->getChild<Control>("button"));
    ASSERT_NE(yesNo(), nullptr);
    EXPECT_EQ(boxText(), "Хотите купить Potion за 7<img=ui/icons/iface/real1.png,2>?");
    EXPECT_EQ(utf8(yesNo()->getChild<Control>("yes")->getCaptionText()->text.view()), "Купить");
    EXPECT_EQ(utf8(yesNo()->getChild<Control>("no")->getCaptionText()->text.view()), "Отмена");
    EXPECT_TRUE(sent().empty());
    click(yesNo(), answer);
    client->updateForms();
  }
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(103))});
  // A full bag page: nothing sent, the notice in the chat.
  put(bag(0, 0), kSword);
  press(rows(shop)[0]->getChild<Control>("button"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(chat.lines, std::vector<std::string>{"12 Нет места в сумке."});
}

TEST_F(NpcShopTest, BuyBackNeedsTheShownPrice) {
  NpcShop* shop = openShop(kTrader, {kOre});
  ASSERT_NE(shop, nullptr);
  checkTab(shop, "refund");
  shop->windowQuant();
  hero->purse[0] = 8;  // the ore shows 9
  press(rows(shop).at(0)->getChild<Control>("button"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(chat.lines, std::vector<std::string>{"12 Недостаточно денег."});
  hero->purse[0] = 9;
  press(rows(shop).at(0)->getChild<Control>("button"));
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_REDEEM, Bytes().u32(0))});
}

TEST_F(NpcShopTest, DynamicBuysShowTheWholeCost) {
  constexpr std::int64_t kCost = std::int64_t{1} << 33;
  NpcShop* shop = openDynamic({{0, 6, kNow, kSword, 1}, {1, kCost, kNow, kPotion, 1}, {7, 8, kNow, kOre, 1}});
  ASSERT_NE(shop, nullptr);
  std::vector<Control*> shown = rows(shop);
  ASSERT_EQ(shown.size(), 3u);
  press(shown[0]->getChild<Control>("button"), MouseEventType::lbDown);
  const std::string first = request(CQ_DYNSHOP_BUY_ITEM, Bytes().u32(kOwner).u16(0).u16(1).u32(kStamp));
  EXPECT_EQ(sent(), std::vector<std::string>{first});
  press(shown[1]->getChild<Control>("button"), MouseEventType::lbDown);
  EXPECT_EQ(boxText(), "Хотите купить Potion за 8589934592<img=ui/icons/iface/real1.png,2>?");
  EXPECT_TRUE(sent().empty());
  click(yesNo(), "yes");
  client->updateForms();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_DYNSHOP_BUY_ITEM, Bytes().u32(kOwner).u16(1).u16(1).u32(kStamp))});
  // A currency the client does not know is drawn and counted as gold, and bought at once.
  EXPECT_EQ(text(shown[2], "cost"), utf8(ColorTagText(0)) + "8");
  EXPECT_EQ(shop->shownCurrency, 0);
  press(shown[2]->getChild<Control>("button"), MouseEventType::lbDown);
  EXPECT_EQ(sent().size(), 1u);
  shop->windowQuant();
  EXPECT_EQ(text(shop->getChild<Control>("money1"), "money"), utf8(ColorTagText(0)) + "1000");
}

TEST_F(NpcShopTest, UsingOrDraggingAGoodAsksFirstForRealMoney) {
  NpcShop* shop = openShop(kTrader);
  ASSERT_NE(shop, nullptr);
  EXPECT_TRUE(gameWindows().use(*shop, shopPlace(0), false));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(gameWindows().use(*shop, shopPlace(0), true));
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(shopPlace(0)))});
  EXPECT_TRUE(gameWindows().use(*shop, shopPlace(2), true));
  EXPECT_EQ(boxText(), "Хотите купить Potion за 7<img=ui/icons/iface/real1.png,2>?");
  EXPECT_TRUE(sent().empty());
  click(yesNo(), "yes");
  client->updateForms();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(shopPlace(2)))});
  // Dragged into the bag: the same, through the window.
  EXPECT_TRUE(hero->moveIntoBag(shopPlace(0), bag(0, 0), true));
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SHOP_BUY, Bytes().u32(shopPlace(0)))});
  EXPECT_TRUE(hero->moveIntoBag(shopPlace(2), bag(2, 0), true));
  EXPECT_EQ(boxText(), "Хотите купить Potion за 7<img=ui/icons/iface/real1.png,2>?");
  EXPECT_TRUE(sent().empty());
}

// ---- the window and the port -------------------------------------------------------------

TEST_F(NpcShopTest, ClosesWhenThePlayerDies) {
  NpcShop* shop = openShop(kTrader);
  ASSERT_NE(shop, nullptr);
  EXPECT_TRUE(shop->windowQuant());
  hero->stateFlags_ &= static_cast<std::uint8_t>(~model_instance_dynamic_c::kStateMobile);
  const SharedRef<Control> hold(shop);
  EXPECT_FALSE(shop->windowQuant());
  EXPECT_EQ(shop->parent(), nullptr);
}

// A dynamic shop whose owner the session knows keeps the window within reach of it.
TEST_F(NpcShopTest, ADynamicShopIsTiedToAKnownOwner) {
  NpcShop* shop = openDynamic({{0, 1, kNow, kOre, 1}});
  ASSERT_NE(shop, nullptr);
  EXPECT_FALSE(shop->tracking);  // no entity of that id
  openDynamic({{0, 1, kNow, kOre, 1}}, hero->serverId());
  EXPECT_TRUE(shop->tracking);
  EXPECT_TRUE(shop->checkDistance);
  EXPECT_EQ(shop->trackedEntity.get(), static_cast<SafeObject*>(static_cast<SessionEntity*>(hero)));
}

TEST_F(NpcShopTest, ShopOperationIsTheNpcIdAsSent) {
  struct Case {
    std::uint32_t sent;
    std::int32_t operation;
  };
  for (const Case& c : {Case{kTrader, 5}, Case{0, 0}, Case{12345, 12345}}) {
    SCOPED_TRACE(c.sent);
    NpcShop* shop = openShop(c.sent);
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(shopPort.shopOperation(*shop), c.operation);
    EXPECT_EQ(listed().size(), 4u);  // a missing id lists the first NPC's catalogue
  }
  NpcShop* shop = openDynamic({{0, 1, kNow, kOre, 1}});
  EXPECT_EQ(shopPort.shopOperation(*shop), -1);
  // The remote shop (operation 0) closes without a new request; any other shop is
  // replaced by a request for it.
  openShop(0);
  client->toggleRemoteShop();
  EXPECT_EQ(client->findForm("npcShop"), nullptr);
  EXPECT_TRUE(sent().empty());
  openDynamic({{0, 1, kNow, kOre, 1}});
  client->toggleRemoteShop();
  EXPECT_EQ(client->findForm("npcShop"), nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_ACTIVATE_NPCOP, Bytes().u32(0).u32(1))});
}

}  // namespace
}  // namespace inventory_test::npc_shop_test
