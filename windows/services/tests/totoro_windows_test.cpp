// The hired merchant's windows on the windows' kit with the player's own entity and a
// merchant built in code, opened as the merchant opens them: the contract's time, the
// prolonging, the takings and the new contract end through the session's dispatch, the
// banner sent on closing; the shop's offers, drops, take-backs, the offer dialog's counts,
// prices and spinners, and every request as the bytes queued on the link.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "entities/objects/model_instance_totoro.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "logic/records/creatures.h"
#include "windows/services/tests/battle_merchant_kit.h"
#include "windows/services/totoro_windows.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::totoro_windows_test {
namespace {

using session_test::utf8;

// Sets up a merchant, a bag and a fixed clock, opens the contract window through talk() or the
// shop through a stock message, works the controls and compares texts, chat lines and queued
// frames. The merchant's ownerId decides whether the shop treats the player as owner or as buyer.
// Clicks are usually followed by client->updateForms() before the result is read. The sent() call
// empties the queue, so each check sees only the frames since the one before, and tests clear the
// queue where opening a window has already queued a request.
constexpr std::uint32_t kHero = 0x500;
constexpr std::uint32_t kStranger = 0x777;
constexpr std::uint32_t kMerchant = 0x600;
constexpr std::int32_t kContract = 50;  // the contract item
constexpr std::int32_t kOre = 60;       // stacks of 20, cost 9
constexpr std::int32_t kSword = 70;     // no stacks, cost 0
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int32_t kOffset = 100;  // the server's clock runs this far ahead
constexpr std::uint32_t kVersion = 41;
constexpr int kSlots = 6;  // the merchant type's slotCount

constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
// The slot is the offer's index in the stock message, and the same number goes back to the server
// in the buy and take-back requests.
constexpr StorageId offer(int slot) {
  return makeStorageId(model_instance_totoro_c::kStockStorage, 0, static_cast<std::uint32_t>(slot));
}

// One offer for stock(). The price is 64 bits wide and the count 16, as in the message, though the
// message puts the price first.
struct Offer {
  std::int32_t type;
  std::int16_t count;
  std::int64_t price;
};

// Owns the merchant through a plain pointer, while location.objects holds a second pointer to it.
// A test that deletes the merchant must clear the map first and then set the member to null or to
// a new object, because TearDown deletes it again.
class TotoroWindowsTest : public BattleMerchantTest {
 protected:
  void SetUp() override {
    BattleMerchantTest::SetUp();
    knowTexts({u"дн.", u"час.", u"мин.", u"сек.", u"Контракт истекает через <s>",
               u"Нельзя продлить контракт на большее время.", u"Хотите продлить контракт с торговцем, использовав <s>?",
               u"Для продления контракта с торговцем нужен <s>.",
               u"Торговец продал товара на <i><img=ui/icons/iface/gold1.png,3>", u"Торговец продал товара на <i> золота",
               u"Убрать <s> из магазина?", u"Изменить лот", u"Добавить лот", u"Купить", u"Торговец переполнен",
               u"Не хватает денег", u"Нет места в сумке."});
    addItem(static_cast<std::uint32_t>(kContract), u"Contract", "items/potion.png").stackSize = 1;
    LogicItem& ore = addItem(static_cast<std::uint32_t>(kOre), u"Ore", "items/potion.png");
    ore.stackSize = 20;
    ore.cost = 9;
    addItem(static_cast<std::uint32_t>(kSword), u"Sword", "items/sword.png", 3).stackSize = 1;
    record.id = 1;
    record.slotCount = kSlots;
    // Counted in hours: 48 makes a limit of 172800 seconds for the time left when prolonging.
    record.tradeTime = 48;
    record.itemId = kContract;
    FormPrm& settings = entry("totoroShop");
    settings.fillGrid = true;
    settings.panelInSlot = true;
    settings.gridSize = {4, 2};  // more cells than the merchant has slots
    settings.gridElement = "ui/forms/totoroShopCell.panel";
    hero->model_instance_c::objectId = kHero;
    hero->purse = {1000, 0, 0, 0};
    for (int page = 0; page < 4; ++page) map().lookup(bag(page, 9));  // one free place per page
    clock.setUnixTime(kNow);
    // Local time is server time minus this offset, so a contract end sent by the server arrives
    // 100 seconds smaller in contractEnd.
    client->serverTimeOffset = kOffset;
    merchant = new model_instance_totoro_c;
    merchant->model_instance_c::objectId = kMerchant;
    merchant->ownerId = kHero;
    merchant->record = &record;
    merchant->contractEnd = kNow + 3600;
    location.objects[kMerchant] = merchant;
    // Drops whatever the setup queued, so that a test's first check sees only its own requests.
    queued.clear();
  }
  // The map is emptied before the delete so that the location never holds a pointer to a freed
  // merchant. A null merchant is fine here, since deleting null does nothing.
  void TearDown() override {
    location.objects.clear();
    delete merchant;
    BattleMerchantTest::TearDown();
  }

  // The banner over the merchant with its text.
  void setBanner(const char16_t* text) {
    // The fixture holds its own reference to the control, and a later call replaces it with a new
    // one.
    bannerControl = new Control;
    auto* line = new Text;
    line->name = "text";
    line->setText(text, false);
    bannerControl->appendChild(line);
    merchant->banner = bannerControl.get();
  }
  // Opening the window also queues a request for the takings, so callers that check later requests
  // clear the queue first. Gives null when no contract window is open.
  TotoroDialog* talk() {
    merchant->activateSpeaking();
    return dialog();
  }
  TotoroDialog* dialog() { return dynamic_cast<TotoroDialog*>(client->findForm("totoroDialog")); }
  TotoroShop* shop() { return dynamic_cast<TotoroShop*>(client->findForm("totoroShop")); }
  Form* lotDialog() { return client->findForm("totoroShopDialog"); }
  // The stock message as the server sends it to the merchant; the shop it opens.
  TotoroShop* stock(const std::vector<Offer>& offers, std::uint32_t version = kVersion) {
    // The layout is merchant id, stock version, a byte of 1 and the number of offers, then for
    // each offer its price, type, count and six zero bytes. The version matters later: buying and
    // taking back send it along with the slot.
    Bytes b;
    b.u32(kMerchant).u32(version).u8(1).u16(static_cast<std::uint16_t>(offers.size()));
    for (const Offer& o : offers) b.i64(o.price).u32(static_cast<std::uint32_t>(o.type)).i16(o.count).u32(0).u16(0);
    arrive(SA_TOTORO_STORAGE, b);
    return shop();
  }
  Form* yesNo() { return client->findForm("messageBoxYesNo"); }
  // Answers "(none)" both for a missing box and for a hidden one, so neither can be mistaken for a
  // box with empty text.
  std::string boxText() {
    Form* box = yesNo();
    return box && shown(box) ? utf8(gameWindows().text(*box, "text")) : "(none)";
  }
  static std::string panelText(Control* window, const char* panel) {
    return utf8(window->getChild<Control>(panel)->getChild<EditBox>("text")->getText());
  }
  // Sets the text directly instead of using the spinner buttons, which lets a test enter values
  // the buttons would not reach, such as 65537 or -5.
  static void type(Control* window, const char* panel, const char16_t* text) {
    window->getChild<Control>(panel)->getChild<EditBox>("text")->setText(text, true);
  }
  // Expected texts use the same formatter as the program, so the tests check the number of seconds
  // and not the wording of a duration.
  static std::u16string duration(std::int32_t seconds) { return FormatDuration(seconds, false); }

  logic_totoro record;
  model_instance_totoro_c* merchant = nullptr;  // the test's
  SharedRef<Control> bannerControl;
};

// ---- the contract window ----------------------------------------------------------------------

TEST_F(TotoroWindowsTest, TheContractsRemainingTime) {
  struct Case {
    const char* what;
    std::int64_t end;
    std::int32_t shown;  // seconds
  };
  // The extreme ends would overflow a plain 64-bit subtraction of the clock or a cast to 32 bits.
  // Time already past shows as 0, and a span too long for 32 bits shows as 2147483647 seconds.
  const Case cases[] = {
      {"ten hours left", kNow + 36000, 36000},
      {"run out", kNow - 100, 0},
      {"ending now", kNow, 0},
      {"the earliest end a message can give", std::numeric_limits<std::int64_t>::min(), 0},
      {"the latest", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max()},
  };
  TotoroDialog* window = talk();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TOTORO_INCOME, Bytes().u32(kMerchant))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    merchant->contractEnd = c.end;
    // No message announces the changed end: the window reads contractEnd again on each update.
    client->updateForms();
    EXPECT_EQ(textOf(window, "time"), "Контракт истекает через " + utf8(duration(c.shown)));
  }
}

TEST_F(TotoroWindowsTest, ProlongingNeedsTimeWithinTheLimitAndTheContractItem) {
  struct Case {
    const char* what;
    std::int64_t left;  // seconds
    bool hasItem;
    std::vector<std::string> chat;
    std::string box;
  };
  // The limit itself is allowed: 172800 seconds left still gets the question, and 172801 is
  // refused. The first case has the contract item in the bag, so time is the only reason for its
  // refusal.
  const Case cases[] = {
      {"more than the trade time left", 48 * 3600 + 1, true, {"12 Нельзя продлить контракт на большее время."}, "(none)"},
      {"no contract item", 3600, false, {"12 Для продления контракта с торговцем нужен Contract."}, "(none)"},
      {"the whole trade time left", 48 * 3600, true, {}, "Хотите продлить контракт с торговцем, использовав Contract?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chat.lines.clear();
    merchant->contractEnd = kNow + c.left;
    if (c.hasItem) put(bag(0, 4), kContract);
    TotoroDialog* window = talk();
    ASSERT_NE(window, nullptr);
    queued.clear();
    login_test::LoginTest::click(window, "prolong");
    client->updateForms();
    EXPECT_EQ(chat.lines, c.chat);
    EXPECT_EQ(boxText(), c.box);
    // Neither a refusal nor the question itself sends anything; the request goes out only after
    // "yes".
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(dialog(), window);  // the window stays
    if (yesNo()) {
      login_test::LoginTest::click(yesNo(), "yes");
      client->updateForms();
      EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TOTORO_PROLONG, Bytes().u32(kMerchant))});
    }
    // Takes the contract item away again, or the following case without one would find it in the
    // bag.
    map().erase(bag(0, 4));
  }
}

TEST_F(TotoroWindowsTest, TakingsAndTheNewContractEnd) {
  TotoroDialog* window = talk();
  ASSERT_NE(window, nullptr);
  struct Case {
    std::int64_t amount;
    std::string message;  // "" when nothing is shown
  };
  const Case cases[] = {
      {0, ""},
      {(std::int64_t{1} << 32) + 7, "4294967303"},  // beyond 32 bits, shown whole
      {std::int64_t{1} << 32, "4294967296"},        // a low word of 0 is not nothing
      {250, "250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    chat.lines.clear();
    // Emptied before each message, so the text read afterwards can only come from that message.
    // For takings of 0 it has to stay empty.
    window->getChild<Text>("message")->setText(u"", false);
    arrive(SA_TOTORO_INCOME, Bytes().i64(c.amount));
    if (c.message.empty()) {
      EXPECT_EQ(textOf(window, "message"), "");
      EXPECT_TRUE(chat.lines.empty());
    } else {
      // The window and the chat use different texts for the same amount: the window ends in a gold
      // icon, the chat in a word.
      EXPECT_EQ(textOf(window, "message"), "Торговец продал товара на " + c.message + "<img=ui/icons/iface/gold1.png,3>");
      EXPECT_EQ(chat.lines, std::vector<std::string>{"12 Торговец продал товара на " + c.message + " золота"});
    }
  }
  // The new end on the client's clock; ends the offset cannot be taken from stay at the
  // range's end.
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // With an offset of 100, kNow + 7300 becomes kNow + 7200. Taking 100 from kMin + 5 would pass
  // the lower end, and taking -100 from kMax - 5 the upper one, so both stay at the limit instead
  // of wrapping round.
  for (auto [offset, serverTime, local] : {std::tuple<std::int32_t, std::int64_t, std::int64_t>{kOffset, kNow + 7200 + kOffset, kNow + 7200},
                                           {kOffset, kMin + 5, kMin},
                                           {-kOffset, kMax - 5, kMax}}) {
    client->serverTimeOffset = offset;
    arrive(SA_TOTORO_PROLONG, Bytes().i64(serverTime));
    EXPECT_EQ(merchant->contractEnd, local) << serverTime;
  }
}

TEST_F(TotoroWindowsTest, TheBannerIsSentOnClosingOnlyWhenReallyChanged) {
  struct Case {
    const char16_t* typed;
    bool merchantGone;
    std::vector<std::string> sends;
  };
  const std::string changed = request(CQ_TOTORO_UPDATE_BANNER, Bytes().u32(kMerchant).str("Cheap ore").u32(0));
  // The typed text is trimmed before it is compared: "  Fresh fish \t" equals the present banner
  // and sends nothing. An empty or blank text sends nothing either, and " Cheap ore " goes out
  // without its spaces.
  const Case cases[] = {
      {u"Fresh fish", false, {}},          {u"  Fresh fish \t", false, {}}, {u"", false, {}},
      {u"   ", false, {}},                 {u" Cheap ore ", false, {changed}},
      {u"Cheap ore", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.typed));
    setBanner(u"Fresh fish");
    TotoroDialog* window = talk();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(utf8(window->getChild<EditBox>("banner")->getText()), "Fresh fish");
    queued.clear();
    window->getChild<EditBox>("banner")->setText(c.typed, true);
    if (c.merchantGone) {
      // The merchant disappears while a changed banner is still in the edit box. The window closes
      // on the next update and must send nothing for a merchant that no longer exists.
      location.objects.clear();
      delete merchant;
      client->updateForms();  // the window closes itself
    } else {
      window->getChild<Control>("close")->fireEvent(MouseEventType::lbClick, {1, 1});
    }
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(sent(), c.sends);
    if (c.merchantGone) {
      // The old pointer is dangling by now and TearDown will delete it, so a new object takes its
      // place. It is not put back into location.objects, and this case stands last in the table.
      merchant = new model_instance_totoro_c;
      merchant->model_instance_c::objectId = kMerchant;
      merchant->ownerId = kHero;
      merchant->record = &record;
    }
  }
}

TEST_F(TotoroWindowsTest, ShopAndRemoveSendAndClose) {
  // Both buttons behave alike: one request carrying just the merchant's id, and the window is gone
  // after the update.
  for (auto [button, id] : {std::pair{"shop", CQ_TOTORO_STORAGE}, {"remove", CQ_TOTORO_REMOVE}}) {
    SCOPED_TRACE(button);
    TotoroDialog* window = talk();
    ASSERT_NE(window, nullptr);
    queued.clear();
    login_test::LoginTest::click(window, button);
    client->updateForms();
    EXPECT_EQ(sent(), std::vector<std::string>{request(id, Bytes().u32(kMerchant))});
    EXPECT_EQ(dialog(), nullptr);
  }
}

// ---- the shop ---------------------------------------------------------------------------------

TEST_F(TotoroWindowsTest, OffersShowTheirPricesAndTheOwnerTakesThemBack) {
  // The second price does not fit in 32 bits, so a narrowed value would show up in the cost text.
  TotoroShop* window = stock({{kOre, 4, 250}, {kSword, 1, 5000000000}});
  ASSERT_NE(window, nullptr);
  // The grid of 4 by 2 has eight cells, but the merchant's record allows six slots, and the record
  // wins.
  EXPECT_EQ(window->maxSlots, kSlots);
  EXPECT_EQ(window->slotsPerPage, kSlots);
  Control* cell = slotOf(window, 1)->parent();
  EXPECT_EQ(textOf(cell, "cost"), utf8(ColorTagText(0)) + "5000000000");
  EXPECT_EQ(textOf(slotOf(window, 0)->parent(), "cost"), utf8(ColorTagText(0)) + "250");
  ASSERT_NE(itemOf(window, 1), nullptr);
  EXPECT_TRUE(cell->getChild<Control>("button")->tagTranslator);
  // The owner's click asks; yes takes the offer back from the version the question was
  // asked on.
  cell->getChild<Control>("button")->fireEvent(MouseEventType::lbClick, {1, 1});
  EXPECT_EQ(boxText(), "Убрать Sword из магазина?");
  // The operation counts as pending from the moment the question opens, before any request is
  // queued.
  EXPECT_EQ(merchant->operationPending, 1);
  EXPECT_TRUE(sent().empty());
  login_test::LoginTest::click(yesNo(), "yes");
  client->updateForms();
  // Names the offer by its slot, 1, together with the stock version, so the server can tell which
  // state of the shop the player was looking at.
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_TOTORO_GET_BACK_ITEM, Bytes().u32(kMerchant).u16(1).u32(kVersion))});
  EXPECT_EQ(lotDialog(), nullptr);
}

TEST_F(TotoroWindowsTest, DroppedBagItemsOpenTheOfferDialog) {
  put(bag(0, 0), kOre, 5);
  put(bag(0, 3), kOre, 7);
  put(bag(2, 1), kOre, 4);
  put(bag(0, 5), kOre, 9).flags = kItemUnmergedFlag;  // kept apart: not the same item
  put(bag(1, 0), kContract);                          // bag page 1 is never traded
  put(bag(0, 6), kSword);
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    StorageId dropped;
    bool accepted;
    std::string count, price;  // the dialog's, when accepted
  };
  // The 16 is 5 + 7 + 4 over bag pages 0 and 2, leaving out the 9 kept apart. The price defaults
  // to the item's cost of 9, unless the shop already offers the same item: then the first such
  // offer gives 33, passing over the sword at 70 and the later ore at 44.
  const Case cases[] = {
      {"a stack counts every equal bag item", {}, bag(0, 3), true, "16", "9"},
      {"the price of the first equal offer", {{kSword, 1, 70}, {kOre, 2, 33}, {kOre, 1, 44}}, bag(0, 0), true, "16", "33"},
      {"an item kept apart counts alone", {}, bag(0, 5), true, "9", "9"},
      {"no stacks: its own count; cost 0 becomes 1", {}, bag(0, 6), true, "1", "1"},
      {"bag page 1", {}, bag(1, 0), false, "", ""},
      {"a full shop", {{kSword, 1, 1}, {kSword, 1, 1}, {kSword, 1, 1}, {kSword, 1, 1}, {kSword, 1, 1}, {kSword, 1, 1}},
       bag(0, 0), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TotoroShop* window = stock(c.offers);
    ASSERT_NE(window, nullptr);
    // With false the call only asks whether the drop would be taken; with true it carries the drop
    // out. Both must give the same answer.
    EXPECT_EQ(gameWindows().accept(*window, c.dropped, false), c.accepted);
    EXPECT_EQ(lotDialog(), nullptr);  // asking opens nothing
    EXPECT_EQ(gameWindows().accept(*window, c.dropped, true), c.accepted);
    Form* lot = lotDialog();
    ASSERT_EQ(lot != nullptr, c.accepted);
    if (!lot) continue;
    EXPECT_EQ(textOf(lot, "title"), "Добавить лот");
    EXPECT_EQ(panelText(lot, "count"), c.count);
    EXPECT_EQ(panelText(lot, "price"), c.price);
    EXPECT_EQ(window->lotId, c.dropped);
    // A second drop while the dialog is open changes nothing.
    gameWindows().accept(*window, bag(0, 6), true);
    // The dialog stays the same object and lotId still names the first item, so "ok" could not
    // offer something other than what the dialog shows.
    EXPECT_EQ(lotDialog(), lot);
    EXPECT_EQ(window->lotId, c.dropped);
    login_test::LoginTest::click(lot, "cancel");
    client->updateForms();
    EXPECT_EQ(lotDialog(), nullptr);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(TotoroWindowsTest, TheOwnersOfferIsSentOnlyWithValidValuesAndRoom) {
  put(bag(0, 0), kOre, 12);
  struct Case {
    const char* what;
    const char16_t* count;
    const char16_t* price;
    bool fillShop;  // the shop fills up while the dialog is open
    std::vector<std::string> sends;
    std::vector<std::string> chat;
  };
  // The price is the largest 32-bit number and is sent in 64 bits, while the count is sent in 16.
  const std::string put12 =
      request(CQ_TOTORO_PUT_ITEM, Bytes().u32(kMerchant).u32(bag(0, 0)).u16(10).i64(2147483647));
  // A count of 65537 would become 1 if it were cut to 16 bits, so it has to be refused before the
  // request is built. 13 is one more than the 12 in the bag, and 2147483648 is one past the
  // highest accepted price. Bad values are dropped without a chat line; only the full shop is
  // reported.
  const Case cases[] = {
      {"valid", u"10", u"2147483647", false, {put12}, {}},
      {"a count of 65537", u"65537", u"100", false, {}, {}},
      {"more than the bag holds", u"13", u"100", false, {}, {}},
      {"a count of 0", u"0", u"100", false, {}, {}},
      {"a price of 0", u"10", u"0", false, {}, {}},
      {"a negative price", u"10", u"-5", false, {}, {}},
      {"a price beyond the spinner", u"10", u"2147483648", false, {}, {}},
      {"a full shop", u"10", u"100", true, {}, {"12 Торговец переполнен"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chat.lines.clear();
    TotoroShop* window = stock({});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(gameWindows().accept(*window, bag(0, 0), true));
    Form* lot = lotDialog();
    ASSERT_NE(lot, nullptr);
    type(lot, "count", c.count);
    type(lot, "price", c.price);
    // The slots are filled after the drop was accepted, so room has to be checked again on "ok".
    // Bag and stock share one item map, which is why put() can fill the shop directly.
    if (c.fillShop)
      for (int i = 0; i < kSlots; ++i) put(offer(i), kSword);
    login_test::LoginTest::click(lot, "ok");
    client->updateForms();
    EXPECT_EQ(lotDialog(), nullptr);  // closed after every "ok"
    EXPECT_EQ(sent(), c.sends);
    EXPECT_EQ(chat.lines, c.chat);
  }
  // The owner's own offer opens "Изменить лот", whose "ok" has no request.
  TotoroShop* window = stock({{kOre, 3, 70}});
  window->openLotDialog(offer(0));
  ASSERT_NE(lotDialog(), nullptr);
  EXPECT_EQ(textOf(lotDialog(), "title"), "Изменить лот");
  EXPECT_EQ(panelText(lotDialog(), "count") + " " + panelText(lotDialog(), "price"), "3 70");
  login_test::LoginTest::click(lotDialog(), "ok");
  client->updateForms();
  EXPECT_TRUE(sent().empty());
}

TEST_F(TotoroWindowsTest, ABuyerBuysWithinTheOfferHisGoldAndHisBag) {
  // Another owner makes the player a buyer: a click on an offer now opens the buying dialog
  // instead of the take-back question.
  merchant->ownerId = kStranger;
  put(bag(0, 0), kOre, 12);
  TotoroShop* window = stock({{kSword, 1, 70}, {kOre, 3, 250}});
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isOwner());
  // A stranger's drop opens nothing.
  EXPECT_TRUE(gameWindows().accept(*window, bag(0, 0), true));
  EXPECT_EQ(lotDialog(), nullptr);
  // The spinner cannot pass the offer's count; the price is the offer's, without spinner.
  slotOf(window, 1)->parent()->getChild<Control>("button")->fireEvent(MouseEventType::lbClick, {1, 1});
  Form* lot = lotDialog();
  ASSERT_NE(lot, nullptr);
  EXPECT_EQ(textOf(lot, "title"), "Купить");
  EXPECT_EQ(panelText(lot, "count") + " " + panelText(lot, "price"), "3 250");
  Control* price = lot->getChild<Control>("price");
  EXPECT_TRUE(price->getChild<Control>("+")->flags & Control::hidden);
  EXPECT_TRUE(price->getChild<Control>("-")->flags & Control::hidden);
  Control* count = lot->getChild<Control>("count");
  struct Step {
    const char* button;
    std::string count;
  };
  // The count stays between 1 and the offer's 3: "+" at 3 and "-" at 1 leave it as it is.
  for (const Step& s : {Step{"+", "3"}, Step{"-", "2"}, Step{"-", "1"}, Step{"-", "1"}, Step{"+", "2"}, Step{"+", "3"},
                        Step{"+", "3"}}) {
    login_test::LoginTest::click(count, s.button);
    client->updateForms();
    EXPECT_EQ(panelText(lot, "count"), s.count) << s.button;
  }
  EXPECT_TRUE(count->getChild<Control>("+")->flags & Control::disabled);
  EXPECT_EQ(textOf(lot, "total"), "750");
  type(lot, "price", u"2147483647");
  client->updateForms();
  // 3 times 2147483647 is 6442450941, well beyond 32 bits.
  EXPECT_EQ(textOf(lot, "total"), "6442450941");  // the product in 64 bits
  login_test::LoginTest::click(lot, "cancel");
  client->updateForms();

  struct Case {
    const char* what;
    const char16_t* count;
    std::vector<std::string> sends;
    std::vector<std::string> chat;
  };
  const std::string buy2 =
      request(CQ_TOTORO_BUY_ITEM, Bytes().u32(kMerchant).u16(1).u16(2).u32(kVersion));
  // With 700 gold, three pieces at 250 cost 750 and are refused, while two cost 500 and pass. A
  // count of 65537 cut to 16 bits would be an affordable 1, so it must fail against the offer's
  // count first, without a chat line.
  const Case cases[] = {
      {"dearer than the player's gold", u"3", {}, {"12 Не хватает денег"}},
      {"a count of 65537", u"65537", {}, {}},
      {"more than the offer", u"4", {}, {}},
      {"within the gold", u"2", {buy2}, {}},
  };
  hero->purse[0] = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chat.lines.clear();
    // A sent purchase leaves this at 1 and no server answer arrives in the test, so each case
    // starts from 0 by hand.
    merchant->operationPending = 0;
    window->onLotClick(offer(1));
    ASSERT_NE(lotDialog(), nullptr);
    type(lotDialog(), "count", c.count);
    login_test::LoginTest::click(lotDialog(), "ok");
    client->updateForms();
    EXPECT_EQ(lotDialog(), nullptr);
    EXPECT_EQ(sent(), c.sends);
    EXPECT_EQ(chat.lines, c.chat);
    EXPECT_EQ(merchant->operationPending, c.sends.empty() ? 0 : 1);
  }
  // No room in the bag: nothing bought.
  chat.lines.clear();
  // The stack of 12 ore could still take one more, so it is filled to its limit of 20, and swords
  // take the free place on each page. One piece at 250 is within the 700 gold, which leaves room
  // as the only reason to refuse.
  put(bag(0, 0), kOre, 20);
  for (int page = 0; page < 4; ++page) put(bag(page, 9), kSword);
  window->onLotClick(offer(1));
  type(lotDialog(), "count", u"1");
  login_test::LoginTest::click(lotDialog(), "ok");
  client->updateForms();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(chat.lines, std::vector<std::string>{"12 Нет места в сумке."});
}

TEST_F(TotoroWindowsTest, TheShopClosesWithItsMerchantAndTakesTheDialog) {
  merchant->ownerId = kStranger;
  TotoroShop* window = stock({{kOre, 3, 250}});
  ASSERT_NE(window, nullptr);
  window->onLotClick(offer(0));
  ASSERT_NE(lotDialog(), nullptr);
  location.objects.clear();
  delete merchant;
  // Null keeps TearDown from deleting the merchant a second time.
  merchant = nullptr;
  // A single update has to close both windows: the shop notices that its merchant is gone and
  // takes the open dialog with it.
  client->updateForms();
  EXPECT_EQ(shop(), nullptr);
  EXPECT_EQ(lotDialog(), nullptr);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace inventory_test::totoro_windows_test
