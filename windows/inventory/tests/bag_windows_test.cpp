// The inventory windows on the kit with the player's own entity: the stack split window
// and its number binding, the temporary storage, the bag with its money lines and slot
// purchase, and the two warehouses with the guild warehouse's list. Requests are checked
// as the bytes queued on the link.
#include "windows/inventory/tests/inventory_kit.h"

#include "app/config/config.h"
#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/extendable_form.h"
#include "windows/inventory/guild_warehouse_list.h"
#include "windows/inventory/split_form.h"
#include "windows/inventory/temp_form.h"
#include "windows/inventory/warehouse_forms.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::bag_windows_test {
namespace {

using session_test::utf8;

constexpr std::int32_t kGem = 10;     // type0 3: bag page 0, does not stack
constexpr std::int32_t kKey = 20;     // type0 6: bag page 1
constexpr std::int32_t kPotion = 30;  // type0 2: bag page 2, stacks of 100
constexpr std::int32_t kOre = 40;     // other types: bag page 3, stacks of 100
constexpr int kTemp = TempForm::kKind;
constexpr int kGuild = WarehouseGuildForm::kKind;

// Builds the place of a bag item. The page matters as much as the slot: an item belongs on the
// page its type0 selects, so tests write bag(3, 0) for ore and bag(0, 0) for a gem.
constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}
// For storages without pages. The page is fixed at 0, so the slot alone tells two places of one
// kind apart.
constexpr StorageId at(int kind, int slot) { return makeStorageId(kind, 0, static_cast<std::uint32_t>(slot)); }

// A request as queued: "id:payload in hex".
std::string request(std::uint16_t id, const Bytes& payload) { return std::to_string(id) + ":" + session_test::hex(payload.b); }
// The place the item leaves comes first in the payload, then the place it goes to.
std::string exchange(StorageId from, StorageId to) { return request(CQ_ITEM_EXCHANGE, Bytes().u32(from).u32(to)); }
// Here the order is the reverse of exchange: the stack that grows comes first, then the one that
// is used up. Swapping the arguments gives a different request, not an equal one.
std::string join(StorageId onto, StorageId from) { return request(CQ_STACK_JOIN, Bytes().u32(onto).u32(from)); }

// Puts four items, the real player and the window settings in place. A test fills the item map
// with put, acts on a window through the client or gameWindows(), and compares sent() with the
// expected requests. Requests are only queued and nothing answers them, so the item map stays as
// the test filled it until the test itself changes it or hands over a list.
class BagWindowsTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    addItem<LogicEquip>(kGem, u"Gem", "items/sword.png", 3);
    addItem(kKey, u"Key", "items/potion.png", 6);
    addItem(kPotion, u"Potion", "items/potion.png", 2).stackSize = 100;
    addItem(kOre, u"Ore", "items/potion.png", 1).stackSize = 100;
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    // Indexes 0 to 3 are the sizes of the bag's pages and index 4 is the warehouse's. The guild
    // warehouse has no entry here, because its size arrives with its list.
    hero->bagSizes = {20, 10, 20, 20, 30};
    // A grid of 8 columns and 5 rows gives 40 cells before a window has to grow. The expected
    // positions and row counts in the extendable window tests are worked out from these numbers.
    for (const char* name : {"bag", "warehouse", "warehouseGuild", "temp"}) {
      FormPrm& s = entry(name);
      s.fillGrid = true;
      s.panelInSlot = true;
      s.gridSize = {8, 5};
      s.gridElement = "ui/forms/storageCell.panel";
    }
    prm().formsPrm.GetFormPrm("bag")->tabsNumber = 4;
    // Overrides the 8 by 5 grid the loop has just set, so it has to come after it.
    prm().formsPrm.GetFormPrm("temp")->gridSize = {5, 1};
    // Each text is stored under its own localization key, so the message boxes show the source
    // wording and the tests can compare with it directly.
    for (const char16_t* text : {u"Нет места в сумке.", u"Покупка слота стоит <i><img=ui/icons/iface/real1.png,2>",
                                 u"Покупка слота стоит <i><img=ui/icons/iface/gold1.png,2>", u"Купить", u"Отмена"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    // Done last, so that nothing queued while setting up shows in a test's first sent().
    queued.clear();
  }
  void TearDown() override {
    // The prices and the global configuration outlive the fixture. Without this reset, the prices
    // and the currency one test chose would still hold in the next.
    slotPrice().clear();
    Config::global().currency = 1;
    InventoryTest::TearDown();
  }

  // The cast gives null when the client returned no window or one of another class, which is why
  // several tests assert on the result before using it.
  Bag* openBag() { return dynamic_cast<Bag*>(client->showBag()); }
  WarehouseForm* openWarehouse() { return dynamic_cast<WarehouseForm*>(client->openWarehouse()); }
  WarehouseGuildForm* openGuild() { return dynamic_cast<WarehouseGuildForm*>(client->openWarehouseGuild()); }
  TempForm* openTemp() { return dynamic_cast<TempForm*>(client->openTemp()); }
  // Creates the window directly from two places, without the Alt key and the player's move that
  // open it in play. Whether the places hold anything is up to the caller.
  SplitForm* openSplit(StorageId from, StorageId to) {
    GameWindowArgs args;
    args.name = "split";
    args.from = from;
    args.to = to;
    return dynamic_cast<SplitForm*>(client->addForm(gameWindows().create(GameWindow::Split, args)));
  }

  // The requests queued since the last call.
  std::vector<std::string> sent() {
    // Reading empties the queue, so each check covers only what was queued since the one before,
    // and a second call in a row returns an empty list.
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(request(f.id, Bytes{f.payload}));
    queued.clear();
    return out;
  }
  // The open message box's text, or "(none)".
  std::string boxText() {
    // The plain box is looked for first and the yes/no box only when there is none. A box that
    // exists but is hidden counts as "(none)".
    Form* box = client->findForm("messageBox");
    if (!box) box = client->findForm("messageBoxYesNo");
    return box && shown(box) ? utf8(gameWindows().text(*box, "text")) : "(none)";
  }
  int boxes() {
    // Counts boxes of both names directly under the root, hidden ones included, so that a message
    // raised twice is noticed where boxText would show only one.
    int n = 0;
    for (Control* c = ui().root.firstChild(); c; c = c->nextSibling())
      if (c->name.view() == "messageBox" || c->name.view() == "messageBoxYesNo") ++n;
    return n;
  }
  // The guild warehouse's list message handed to the window.
  bool giveList(Form& window, const Bytes& payload) {
    // The payload gets a frame with the list's message id, so the window reads it through the same
    // entry point as a received message. The result tells whether the window took the message as
    // its own.
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_GUILD_GET_WAREHOUSE, payload.b);
    PacketReader reader(bytes.data(), bytes.size());
    return gameWindows().readPacket(window, reader);
  }
  // One list entry: the place and a plain item (no flags, no cards).
  static void addEntry(Bytes& list, StorageId place, std::int32_t type, std::uint16_t count) {
    // One entry takes 16 bytes: 4 for the place, 4 for the type, 2 for the count, then 4 and 2 of
    // zeros. The test of cut lists depends on this size.
    list.u32(place).u32(static_cast<std::uint32_t>(type)).u16(count).u32(0).u16(0);
  }
  // The kind's items as "index:type:count".
  std::vector<std::string> kindEntries(int kind) {
    // Empty records are skipped, since a place may have a record without an item. The strings keep
    // the map's own order, and the tests compare them with lists written in ascending slot order.
    std::vector<std::string> out;
    for (const auto& [id, record] : map())
      if (::storageKind(id) == kind && !record.empty())
        out.push_back(std::to_string(storageSlot(id)) + ":" + std::to_string(record.typeId) + ":" +
                      std::to_string(record.count));
    return out;
  }

  // Set in SetUp. Tests change its bagSizes and purse directly to stand for what the server would
  // have told the client.
  model_instance_player_c* hero = nullptr;
};

// ---- stack split -------------------------------------------------------------------------

TEST_F(BagWindowsTest, SplitSendsTheAmountWithinTheLimit) {
  enum class Then { ok, cancel, sourceChanged, bagGone };
  struct Case {
    const char* name;
    std::int16_t source, target;  // counts; target 0: an empty place
    const char* typed;            // null: what the window started with
    Then then;
    const char* shownAtOpen;
    std::int32_t sentAmount;  // -1: nothing sent
  };
  // The window starts with half the source, rounded down: 9 gives 4. The amount sent is held
  // between 1 and the smaller of source - 1 and the target's room. With 20 in the source and 97 of
  // 100 on the target, the first limit is 19 and the second 3, so a typed 10 sends 3. With no room
  // at all nothing is sent, rather than the minimum of 1.
  const Case cases[] = {
      {"a stack of 2 opens with 1 and allows 1", 2, 0, "5", Then::ok, "1", 1},
      {"the start value is sent as it is", 9, 0, nullptr, Then::ok, "4", 4},
      {"3 places left on the target: 10 sends 3", 20, 97, "10", Then::ok, "10", 3},
      {"a typed 0 sends 1", 20, 0, "0", Then::ok, "10", 1},
      {"a text that is no number sends 1", 20, 0, "abc", Then::ok, "10", 1},
      {"a full target sends nothing", 20, 100, "5", Then::ok, "10", -1},
      {"cancel sends nothing", 20, 0, "5", Then::cancel, "10", -1},
      {"a source changed by the server closes the window", 20, 0, "5", Then::sourceChanged, "10", -1},
      {"the bag window gone closes the window", 20, 0, "5", Then::bagGone, "10", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the stacks of the previous case must go first.
    map().clear();
    put(bag(3, 0), kOre, c.source);
    if (c.target) put(bag(3, 1), kOre, c.target);
    openBag();
    SplitForm* split = openSplit(bag(3, 0), bag(3, 1));
    ASSERT_NE(split, nullptr);
    auto* number = split->getChild<EditBox>("number");
    EXPECT_EQ(utf8(number->getText()), c.shownAtOpen);
    EXPECT_EQ(ui().focus.get(), number);
    // The bar leaves at least one item in the source, but it doesn't look at the target's room.
    // With 97 on the target it still runs to 19, and the limit of 3 applies only when the request
    // is made.
    EXPECT_EQ(split->getChild<ScrollBar>("scroll")->maximum, c.source - 1);
    // Widens the text character by character, which is right for plain ASCII only.
    if (c.typed) number->setText(std::u16string(c.typed, c.typed + std::strlen(c.typed)), true);
    switch (c.then) {
      case Then::ok: click(split, "ok"); break;
      case Then::cancel: click(split, "cancel"); break;
      // A changed flag makes the source entry differ from the one the window was opened with. A
      // changed count would not do, as the next test shows.
      case Then::sourceChanged: map().lookup(bag(3, 0)).flags |= kItemShadowFlag; break;
      case Then::bagGone: client->closeForm("bag"); break;
    }
    // The click only records the answer, and the window acts on it in updateForms. Clearing
    // between the two leaves exactly what the update queued, so a request sent straight from the
    // click would make the case fail.
    queued.clear();
    client->updateForms();
    EXPECT_EQ(client->findForm("split"), nullptr);
    // The payload names the target before the source, as in a join, and ends with the amount.
    const std::vector<std::string> expected =
        c.sentAmount < 0 ? std::vector<std::string>{}
                         : std::vector<std::string>{request(CQ_STACK_SPLIT, Bytes()
                                                                                .u32(bag(3, 1))
                                                                                .u32(bag(3, 0))
                                                                                .u32(static_cast<std::uint32_t>(c.sentAmount)))};
    EXPECT_EQ(sent(), expected);
    // Closed so that the next case opens a fresh bag. After the bagGone case it is already closed.
    client->closeForm("bag");
  }
  // The whole frame: 16 bytes.
  EXPECT_EQ(session_test::framed(CQ_STACK_SPLIT, Bytes().u32(0).u32(0).u32(0).b).size(), 16u);
}

TEST_F(BagWindowsTest, SplitStaysWhileNothingChanges) {
  // The target place stays empty and the window gets no answer, so the only thing that could close
  // it is the comparison of the source with what it was at opening.
  put(bag(3, 0), kOre, 20);
  openBag();
  openSplit(bag(3, 0), bag(3, 1));
  // A count change alone leaves the entries equal: the window waits for the player.
  map().lookup(bag(3, 0)).count = 30;
  client->updateForms();
  EXPECT_NE(client->findForm("split"), nullptr);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BagWindowsTest, TheNumberAndTheScrollBarFollowEachOther) {
  put(bag(3, 0), kOre, 11);
  openBag();
  SplitForm* split = openSplit(bag(3, 0), bag(3, 1));
  auto* number = split->getChild<EditBox>("number");
  auto* scroll = split->getChild<ScrollBar>("scroll");
  // Half of 11 rounded down. The bar's range is 0 to 10, one less than the stack.
  EXPECT_EQ(scroll->position, 5.0f);
  // The bar writes its value with up to four decimals.
  const struct {
    float position;
    const char* text;
  } moves[] = {{3, "3"}, {2.5f, "2.5"}, {7.123456f, "7.1235"}, {10, "10"}};
  // Covers the direction from bar to box. Whole values are written without a decimal point, and
  // 7.123456 is rounded to 7.1235.
  for (const auto& m : moves) {
    scroll->setPosition(m.position, false);
    EXPECT_EQ(utf8(number->getText()), m.text);
  }
  // What is typed moves the bar, clamped to 0..10.
  const struct {
    const char16_t* typed;
    float position;
  } typed[] = {{u"4", 4}, {u"50", 10}, {u"-3", 0}, {u"abc", 0}};
  for (const auto& t : typed) {
    number->setText(t.typed, true);
    // The bar takes over the typed text when it is synced. Only its position is clamped: after
    // "50" it stands at 10 while the box still says 50, so the number in the box can lie outside
    // the range.
    scroll->sync();
    EXPECT_EQ(scroll->position, t.position) << utf8(t.typed);
    EXPECT_EQ(number->getText(), t.typed);  // the box keeps what was typed
  }
  // A step of the bar goes from what was typed.
  number->setText(u"6", true);
  // The last case left the bar at 0. A step that started from there would give 1, so the 7 shows
  // that the bar reads the box before it moves.
  scroll->scrollBy(1);
  EXPECT_EQ(utf8(number->getText()), "7");
}

TEST_F(BagWindowsTest, AltOnABagStackOpensTheSplitWindowForItsPlaces) {
  put(bag(3, 0), kOre, 8);
  openBag();
  // The key state is read during the move, so Alt is held just around that call and released
  // before anything else runs.
  injected_input().set_key_down(static_cast<int>(plat::VK_MENU), true);
  // The move reports success although no request is queued: opening the split window counts as
  // handling it, and the request waits for the player's answer.
  EXPECT_TRUE(hero->moveWithinStorage(bag(3, 0), bag(3, 4), true));
  injected_input().set_key_down(static_cast<int>(plat::VK_MENU), false);
  auto* split = dynamic_cast<SplitForm*>(client->findForm("split"));
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->source, bag(3, 0));
  EXPECT_EQ(split->target, bag(3, 4));
  EXPECT_TRUE(sent().empty());
}

// ---- temporary storage -------------------------------------------------------------------

TEST_F(BagWindowsTest, TempItemsGoIntoTheBag) {
  // Two places make page 0 easy to fill, so a gem in the temporary storage finds no room on its
  // own page.
  hero->bagSizes[0] = 2;
  put(bag(0, 0), kGem);
  put(bag(0, 1), kGem);          // page 0 is full
  put(bag(2, 3), kPotion, 90);   // room for 10
  put(bag(3, 0), kOre, 100);     // a full stack: no room
  put(at(kTemp, 0), kPotion, 10);
  put(at(kTemp, 1), kOre, 5);
  put(at(kTemp, 2), kGem);
  put(at(kTemp, 3), kPotion, 11);
  TempForm* temp = openTemp();
  ASSERT_NE(temp, nullptr);
  // The choice is a stack that can take the whole amount, otherwise the first free place of the
  // item's page. With 90 of 100 potions in the bag, 10 are joined, while 11 go to slot 0 of page 2
  // and are not divided. The full page has to be the last case, because its message box stays open
  // and each case first expects no box.
  const struct {
    const char* name;
    StorageId item;
    bool result;
    std::vector<std::string> sent;
  } cases[] = {
      {"a fitting stack is joined though page 2 has free places", at(kTemp, 0), true, {join(bag(2, 3), at(kTemp, 0))}},
      {"no stack with room: the first free place of its own page", at(kTemp, 1), true, {exchange(at(kTemp, 1), bag(3, 1))}},
      {"one more than the stack's room: a free place", at(kTemp, 3), true, {exchange(at(kTemp, 3), bag(2, 0))}},
      {"its page is full", at(kTemp, 2), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument tells asking from doing. Asking gives the same answer but queues no
    // request and shows no message, which the next two checks confirm.
    EXPECT_EQ(gameWindows().use(*temp, c.item, false), c.result);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(boxText(), "(none)");
    EXPECT_EQ(gameWindows().use(*temp, c.item, true), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
  // The full page was told once, and the item stays where it is.
  EXPECT_EQ(boxText(), "Нет места в сумке.");
  EXPECT_EQ(boxes(), 1);
  EXPECT_EQ(map().find(at(kTemp, 2))->typeId, kGem);
  // Nothing is dropped into it.
  EXPECT_FALSE(gameWindows().receive(*temp, bag(3, 0), at(kTemp, 4), false));
  EXPECT_FALSE(gameWindows().accept(*temp, bag(3, 0), false));
}

TEST_F(BagWindowsTest, HidingTheBagClosesTheTemporaryStorage) {
  Bag* bagWindow = openBag();
  openTemp();
  ASSERT_NE(client->findForm("temp"), nullptr);
  // The bag is hidden here, not closed, and the temporary storage is gone at once, with no
  // updateForms in between.
  bagWindow->show(false);
  EXPECT_EQ(client->findForm("temp"), nullptr);
}

// ---- extendable windows ------------------------------------------------------------------

TEST_F(BagWindowsTest, AddSlotSitsInTheCellAfterTheLastPlace) {
  // Columns are 40 apart and rows 56, both starting at 1. With 13 places the next cell is index
  // 13, which is row 1 and column 5 at 8 per row: x = 1 + 5 * 40 = 201 and y = 1 + 56 = 57.
  const struct {
    const char* name;
    std::uint16_t page0;
    int tab;
    Tvec<short, 2> position;  // design position; {0, 0}: not checked
    bool shown;
  } cases[] = {
      {"8 columns and 40 places: column 0, row 5", 40, 0, {1, 281}, true},
      {"13 places: column 5, row 1", 13, 0, {201, 57}, true},
      {"tab 1 never shows it", 13, 1, {0, 0}, false},
      {"a full page (65) does not show it", 65, 0, {0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hero->bagSizes[0] = c.page0;
    Bag* window = openBag();
    window->selectTab(c.tab);
    Control* add = window->getChild<Control>("addSlot");
    // A position of {0, 0} means the button is hidden in that case, so where it sits is of no
    // interest.
    if (c.position.x) EXPECT_EQ(add->designPos, c.position);
    EXPECT_EQ(shown(add), c.shown);
    client->closeForm("bag");
  }
}

TEST_F(BagWindowsTest, ExtraRowsGrowTheWindow) {
  // The rows are the cells divided by 8 and rounded up, less the 5 of the grid. The buy button
  // takes a cell until the storage is full: a warehouse of 40 needs 41 cells, so 6 rows and 1
  // extra, while 39 needs exactly 40 and none. A small storage gives a negative number: 10 places
  // fill 2 rows, which is 3 fewer than the grid.
  const struct {
    const char* name;
    GameWindow kind;
    std::uint16_t places;  // page 1 (bag), warehouse size, or the guild list's size
    int rows;
  } cases[] = {
      {"bag, page 1 of 10", GameWindow::Bag, 10, -3},
      {"bag, page 1 of 40", GameWindow::Bag, 40, 1},
      {"bag, page 1 of 65", GameWindow::Bag, 65, 4},
      {"warehouse of 40 with the addSlot cell", GameWindow::Warehouse, 40, 1},
      {"warehouse of 39", GameWindow::Warehouse, 39, 0},
      {"full warehouse of 63 without the cell", GameWindow::Warehouse, 63, 3},
      {"guild warehouse of 96", GameWindow::WarehouseGuild, 96, 8},
      {"full guild warehouse of 100 without the cell", GameWindow::WarehouseGuild, 100, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sizes are set whatever the window, and page 0 keeps its 20 places. Those would need 3
    // rows, so the -3 expected for the first case can only come from page 1.
    hero->bagSizes[1] = hero->bagSizes[4] = c.places;
    ExtendableForm* window = nullptr;
    if (c.kind == GameWindow::Bag) window = openBag();
    if (c.kind == GameWindow::Warehouse) window = openWarehouse();
    if (c.kind == GameWindow::WarehouseGuild) {
      WarehouseGuildForm* guild = openGuild();
      // The guild warehouse learns its size from the list: the first number is the places, the
      // second the entries that follow, none here.
      ASSERT_TRUE(giveList(*guild, Bytes().u16(c.places).u16(0)));
      window = guild;
    }
    ASSERT_NE(window, nullptr);
    // The design heights belong to the 5 rows of the grid and each row is worth 56. The bag at -3
    // rows is 400 - 168 = 232 high, the guild warehouse at 8 rows 330 + 448 = 778.
    const short designHeight = c.kind == GameWindow::Bag ? 400 : 330;
    EXPECT_EQ(window->extraRows(), c.rows);
    EXPECT_EQ(window->designSize.y, designHeight + c.rows * 56);
    // The design height grows without a limit here, but the height on the screen is scaled and
    // then cut to the screen.
    EXPECT_EQ(window->size.y, std::min(scaleUi(window->designSize.y), UiScreenSize().y));
    // What the layout put below the cells (the money, the buttons) moved with the rows:
    // every part lies inside the window.
    for (const Control* part = window->firstChild(); part; part = part->nextSibling())
      EXPECT_LE(part->designPos.y + part->designSize.y, window->designSize.y) << part->name.c_str();
    client->closeForm(window->name.view());
  }
}

TEST_F(BagWindowsTest, BuyingAPlaceAsksAndSendsOnlyOnYes) {
  hero->bagSizes[0] = 40;
  // A price is stored under the place that would be bought next, which is the first one past the
  // present size: slot 40 for a page of 40 and slot 20 for a guild warehouse of 20. The sizes used
  // below have to match these keys.
  slotPrice() = {{static_cast<int>(bag(0, 40)), 150}, {static_cast<int>(at(kGuild, 20)), 70}};
  // Index 0 is the gold that pays for the guild warehouse and index 1 the money that pays for the
  // bag. Gold starts one short of the guild's price of 70.
  hero->purse = {69, 150, 0, 0};
  Bag* window = openBag();
  Control* add = window->getChild<Control>("addSlot");
  // Enabled when the money equals the price, disabled one below.
  window->windowQuant();
  EXPECT_FALSE(add->flags & Control::disabled);
  hero->purse[1] = 149;
  window->windowQuant();
  EXPECT_TRUE(add->flags & Control::disabled);
  // A click on the disabled button must not open the question either.
  click(window, "addSlot");
  window->windowQuant();
  EXPECT_EQ(boxText(), "(none)");
  hero->purse[1] = 150;

  // "no" comes first, so the check for an empty queue in the second round also proves that the
  // refusal sent nothing.
  for (const char* answer : {"no", "yes"}) {
    SCOPED_TRACE(answer);
    click(window, "addSlot");
    window->windowQuant();
    Form* box = client->findForm("messageBoxYesNo");
    ASSERT_NE(box, nullptr);
    // The price takes the place of the <i> mark in the stored text, and the picture after it is
    // kept.
    EXPECT_EQ(boxText(), "Покупка слота стоит 150<img=ui/icons/iface/real1.png,2>");
    EXPECT_EQ(utf8(box->getChild<Control>("yes")->getCaptionText()->text.view()), "Купить");
    EXPECT_EQ(utf8(box->getChild<Control>("no")->getCaptionText()->text.view()), "Отмена");
    EXPECT_TRUE(sent().empty());
    click(box, answer);
    // The answer is carried out in the update, not in the click, so sent() is read only after
    // this.
    client->updateForms();
  }
  // The request names just the storage kind and the page. Neither the slot nor the price shown to
  // the player is sent.
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SLOT_BUY, Bytes().u8(IS_BAG).u8(0))});

  // The guild warehouse pays in gold with its own text.
  WarehouseGuildForm* guild = openGuild();
  ASSERT_TRUE(giveList(*guild, Bytes().u16(20).u16(0)));
  click(guild, "addSlot");
  guild->windowQuant();
  EXPECT_EQ(boxText(), "(none)");  // 69 gold for 70
  hero->purse[0] = 70;
  click(guild, "addSlot");
  guild->windowQuant();
  EXPECT_EQ(boxText(), "Покупка слота стоит 70<img=ui/icons/iface/gold1.png,2>");
  click(client->findForm("messageBoxYesNo"), "yes");
  client->updateForms();
  EXPECT_EQ(sent(), std::vector<std::string>{request(CQ_SLOT_BUY, Bytes().u8(kGuild).u8(0))});
}

TEST_F(BagWindowsTest, TheBagShowsTheMoneyOfTheChosenCurrency) {
  // The colours are fractions and appear in the text as whole numbers from 0 to 255, rounded down:
  // 0.5 becomes 127.
  prm().currencyColors[0] = {1, 0.5f, 0, 1};
  prm().currencyColors[2] = {0, 0, 1, 1};
  // The second money line follows this setting: it picks purse[2], the colour at index 2 and
  // picture cell 2. The first line shows purse[0].
  Config::global().currency = 2;
  hero->purse = {1234, 5, 777, 0};
  Bag* window = openBag();
  window->windowQuant();
  EXPECT_EQ(utf8(window->getChild<Control>("money1")->getChild<Text>("money")->text.view()), "<color=255,127,0,255>1234");
  Control* second = window->getChild<Control>("money2");
  EXPECT_EQ(utf8(second->getChild<Text>("money")->text.view()), "<color=0,0,255,255>777");
  EXPECT_EQ(second->getChild<PictureBox>("currency")->cell[0], 2);
  // The session's money refresh after an exchange.
  hero->purse[0] = 1300;
  // The new amount has to appear from this call alone, without a windowQuant after it.
  gameWindows().refreshMoney(*window);
  EXPECT_EQ(utf8(window->getChild<Control>("money1")->getChild<Text>("money")->text.view()), "<color=255,127,0,255>1300");
  // The currency window: created, closed, created again.
  for (bool open : {true, false, true}) {
    click(window, "changeCurrency");
    window->windowQuant();
    Form* currency = client->findForm("currency");
    EXPECT_EQ(currency && shown(currency), open);
  }
}

TEST_F(BagWindowsTest, TheBagUsesAndMovesThroughThePlayer) {
  hero->bagSizes[0] = 20;
  put(bag(0, 0), kGem);
  // Takes the first warehouse place, so the bag's gem below is sent to slot 1.
  put(at(IS_WAREHOUSE, 0), kGem);
  Bag* window = openBag();
  WarehouseForm* warehouse = openWarehouse();
  // A bag item used while the warehouse is shown is stored there.
  EXPECT_TRUE(gameWindows().use(*window, bag(0, 0), true));
  EXPECT_EQ(sent(), std::vector<std::string>{exchange(bag(0, 0), at(IS_WAREHOUSE, 1))});
  // A warehouse item dropped onto a bag place of its page.
  EXPECT_TRUE(gameWindows().receive(*window, at(IS_WAREHOUSE, 0), bag(0, 5), true));
  EXPECT_EQ(sent(), std::vector<std::string>{exchange(at(IS_WAREHOUSE, 0), bag(0, 5))});
  // The session's page choice selects the tab.
  gameWindows().showBagPage(*window, 2);
  EXPECT_EQ(window->currentTab, 2);
  EXPECT_EQ(window->slotsPerPage, 20);
  (void)warehouse;
}

// The bag's tabs as a player clicks them (pressed and released over the tab): one group,
// one tab pressed, and the page shown is that tab's, whatever was pressed before and
// however many frames pass.
TEST_F(BagWindowsTest, TheTabsAreOneGroupAndShowTheirPage) {
  const std::int32_t onPage[4] = {kGem, kKey, kPotion, kOre};
  // Each page has its item in a different slot, page + 1, so an item left over from another page
  // shows up in a slot of its own.
  for (int page = 0; page < 4; ++page) put(bag(page, page + 1), onPage[page]);
  Bag* window = openBag();
  ASSERT_NE(window, nullptr);
  // The tabs need their final positions before a press can be aimed at them.
  window->updateLayout();
  window->windowQuant();
  Control* tabs = window->getChild<Control>("tabs");
  // Clicks through the interface's mouse handling at the middle of the tab, so hit testing and the
  // group's own logic both run. The button's position is read anew for each press.
  const auto press = [&](int tab) {
    Control* button = tabs->getChildAt<Control>(tab);
    const Tvec<short, 2> at = button->getAbsolutePos();
    const Tvec<short, 2> centre{short(at.x + button->size.x / 2), short(at.y + button->size.y / 2)};
    ui().mousePos = centre;
    for (MouseEventType type : {MouseEventType::mouseMove, MouseEventType::lbDown, MouseEventType::lbUp})
      ui().mouseEvent(type, centre);
  };
  // The order goes up and down through the tabs and presses tab 1 twice, since a check button that
  // simply toggled would be released by the second press.
  for (int tab : {2, 1, 1, 3, 0, 2, 0}) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    press(tab);
    for (int frame = 0; frame < 3; ++frame) window->windowQuant();
    // Collects the number of each checked tab, so two pressed tabs ("12") fail the comparison just
    // as none ("") does.
    std::string pressed;
    for (int i = 0; i < 4; ++i)
      if (tabs->getChildAt<CheckButton>(i)->flags & CheckButton::checked) pressed += std::to_string(i);
    EXPECT_EQ(pressed, std::to_string(tab));
    EXPECT_EQ(window->currentTab, tab);
    EXPECT_EQ(window->slotsPerPage, hero->bagSizes[std::size_t(tab)]);
    for (int page = 0; page < 4; ++page) {
      ItemControl* shown = itemOf(window, page + 1);
      if (page == tab) {
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->typeId, std::uint32_t(onPage[page]));
      } else {
        EXPECT_TRUE(!shown || shown->typeId != std::uint32_t(onPage[page])) << "page " << page << "'s item shown";
      }
    }
  }
}

// ---- warehouses --------------------------------------------------------------------------

TEST_F(BagWindowsTest, StoringAndTakingBack) {
  // With only 3 places the warehouse can be filled completely further down.
  hero->bagSizes[4] = 3;
  put(bag(0, 0), kGem);
  put(bag(1, 0), kKey);
  put(bag(3, 0), kOre, 5);
  put(bag(3, 1), kOre, 4);
  put(at(IS_WAREHOUSE, 0), kOre, 96);
  WarehouseForm* warehouse = openWarehouse();
  ASSERT_NE(warehouse, nullptr);
  const struct {
    const char* name;
    StorageId item;
    bool result;
    std::vector<std::string> sent;
  } stores[] = {
      {"a bag page 1 item is refused", bag(1, 0), false, {}},
      {"5 onto 96 of 100 goes to a free place", bag(3, 0), true, {exchange(bag(3, 0), at(IS_WAREHOUSE, 1))}},
      {"4 onto 96 of 100 joins", bag(3, 1), true, {join(at(IS_WAREHOUSE, 0), bag(3, 1))}},
      {"an item that does not stack", bag(0, 0), true, {exchange(bag(0, 0), at(IS_WAREHOUSE, 1))}},
  };
  for (const auto& c : stores) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gameWindows().accept(*warehouse, c.item, false), c.result);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(gameWindows().accept(*warehouse, c.item, true), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
  // A full warehouse refuses.
  put(at(IS_WAREHOUSE, 1), kGem);
  put(at(IS_WAREHOUSE, 2), kGem);
  EXPECT_FALSE(gameWindows().accept(*warehouse, bag(0, 0), true));
  EXPECT_TRUE(sent().empty());

  // Taking back: into the first free place of the item's own page.
  put(bag(3, 2), kGem);
  EXPECT_TRUE(gameWindows().use(*warehouse, at(IS_WAREHOUSE, 0), true));
  EXPECT_EQ(sent(), std::vector<std::string>{exchange(at(IS_WAREHOUSE, 0), bag(3, 3))});
  hero->bagSizes[0] = 1;  // page 0 holds the gem only
  // Asking about a full page is refused silently. The message appears only when the action is
  // really tried.
  EXPECT_FALSE(gameWindows().use(*warehouse, at(IS_WAREHOUSE, 1), false));
  EXPECT_EQ(boxText(), "(none)");
  EXPECT_FALSE(gameWindows().use(*warehouse, at(IS_WAREHOUSE, 1), true));
  EXPECT_EQ(boxText(), "Нет места в сумке.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(BagWindowsTest, WhatMayBeDroppedIntoAWarehouse) {
  put(bag(0, 0), kGem);
  put(bag(1, 0), kKey);
  put(at(IS_EQUIP, 3), kGem);
  put(at(IS_WAREHOUSE, 0), kGem);
  WarehouseForm* warehouse = openWarehouse();
  // The place an item comes from decides: bag page 0 and the warehouse itself are accepted, bag
  // page 1 and the equipment are not. The equipped gem is the same item that is accepted from the
  // bag, so its type is not the reason.
  const struct {
    const char* name;
    StorageId from;
    bool result;
    std::vector<std::string> sent;
  } cases[] = {
      {"from bag page 0", bag(0, 0), true, {exchange(bag(0, 0), at(IS_WAREHOUSE, 4))}},
      {"within the warehouse", at(IS_WAREHOUSE, 0), true, {exchange(at(IS_WAREHOUSE, 0), at(IS_WAREHOUSE, 4))}},
      {"from bag page 1", bag(1, 0), false, {}},
      {"from the equipment", at(IS_EQUIP, 3), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gameWindows().receive(*warehouse, c.from, at(IS_WAREHOUSE, 4), true), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(BagWindowsTest, TheGuildWarehouseListReplacesItsItems) {
  // Left from before the window opens. The list names neither slot 0 nor slot 7, so both must be
  // gone once it is read.
  put(at(kGuild, 0), kGem);
  put(at(kGuild, 7), kOre, 3);
  Bag* bagWindow = openBag();
  put(bag(0, 2), kGem);  // not drawn until the bag is refreshed
  ASSERT_EQ(itemOf(bagWindow, 2), nullptr);
  WarehouseGuildForm* guild = openGuild();
  ASSERT_NE(guild, nullptr);
  // Before any list: nothing drawn.
  EXPECT_EQ(guild->getSlots(0).firstChild(), nullptr);

  // The header holds the number of places, then the number of entries.
  Bytes list = Bytes().u16(12).u16(2);
  addEntry(list, at(kGuild, 1), kOre, 40);
  addEntry(list, at(kGuild, 3), kPotion, 1);
  EXPECT_TRUE(giveList(*guild, list));
  EXPECT_EQ(guild->size, 12);
  EXPECT_EQ(guild->slotsPerPage, 12);
  // The list replaces the whole content and is not merged with it.
  EXPECT_EQ(kindEntries(kGuild), (std::vector<std::string>{"1:40:40", "3:30:1"}));
  ASSERT_NE(itemOf(guild, 1), nullptr);
  EXPECT_EQ(itemOf(guild, 0), nullptr);
  // Reading the list also redraws the bag, so the gem put there earlier appears now.
  EXPECT_NE(itemOf(bagWindow, 2), nullptr);
  // Other messages are not its own.
  const std::vector<std::uint8_t> other = session_test::framed(SA_SLOT_BUY, list.b);
  PacketReader reader(other.data(), other.size());
  EXPECT_FALSE(gameWindows().readPacket(*guild, reader));

  // A size of 0 draws nothing.
  EXPECT_TRUE(giveList(*guild, Bytes().u16(0).u16(0)));
  EXPECT_TRUE(kindEntries(kGuild).empty());
  EXPECT_EQ(guild->getSlots(0).firstChild(), nullptr);
  EXPECT_FALSE(shown(guild->getChild<Control>("addSlot")));
}

TEST_F(BagWindowsTest, TheGuildWarehouseIsBusyAfterOneActionUntilTheNextList) {
  put(bag(0, 0), kGem);
  put(bag(0, 1), kGem);
  WarehouseGuildForm* guild = openGuild();
  Bytes list = Bytes().u16(10).u16(1);
  addEntry(list, at(kGuild, 0), kOre, 5);
  ASSERT_TRUE(giveList(*guild, list));
  const struct {
    const char* name;
    // The three actions reach the window through different calls, but they share one busy state,
    // so each must set it.
    std::function<bool(bool doIt)> action;
  } actions[] = {
      {"store", [&](bool doIt) { return gameWindows().accept(*guild, bag(0, 0), doIt); }},
      {"take back", [&](bool doIt) { return gameWindows().use(*guild, at(kGuild, 0), doIt); }},
      {"move inside", [&](bool doIt) { return gameWindows().receive(*guild, at(kGuild, 0), at(kGuild, 4), doIt); }},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.name);
    // Asking only leaves it free.
    EXPECT_TRUE(a.action(false));
    // canGive tells whether an item may leave the window now, which makes it a direct view of the
    // busy state.
    EXPECT_TRUE(gameWindows().canGive(*guild, at(kGuild, 0)));
    EXPECT_TRUE(a.action(true));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(gameWindows().canGive(*guild, at(kGuild, 0)));
    // The player's own move is refused as well while the window is busy, even when it only asks.
    EXPECT_FALSE(hero->moveItem(at(kGuild, 0), bag(3, 9), false));
    // The next list ends the wait and puts the same content back, so the following action starts
    // from the same state.
    ASSERT_TRUE(giveList(*guild, list));
    EXPECT_TRUE(gameWindows().canGive(*guild, at(kGuild, 0)));
  }
  // A refused action leaves it free.
  EXPECT_FALSE(gameWindows().accept(*guild, bag(1, 0), true));
  EXPECT_TRUE(gameWindows().canGive(*guild, at(kGuild, 0)));
}

TEST_F(BagWindowsTest, ShortGuildWarehouseListsKeepWhatReadWhole) {
  WarehouseGuildForm* guild = openGuild();
  // The header's count may promise more than the payload holds. Entries are read until one no
  // longer fits, and those read whole are kept.
  const struct {
    const char* name;
    std::uint16_t count;
    int present;    // whole entries in the payload
    bool cutEntry;  // a piece of one more entry follows
    std::vector<std::string> kept;
  } cases[] = {
      {"a count of 3 with 1 entry", 3, 1, false, {"0:40:7"}},
      {"a count of 65535 with none", 65535, 0, false, {}},
      {"the second entry cut short", 2, 1, true, {"0:40:7"}},
      {"all present", 2, 2, false, {"0:40:7", "1:40:8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be gone after each case, which shows that even a list cut short replaces the old
    // content.
    put(at(kGuild, 9), kGem);  // an earlier list's item
    Bytes list = Bytes().u16(20).u16(c.count);
    for (int i = 0; i < c.present; ++i) addEntry(list, at(kGuild, i), kOre, static_cast<std::uint16_t>(7 + i));
    // Place and type are 8 of an entry's 16 bytes, so this piece must not become an item.
    if (c.cutEntry) list.u32(at(kGuild, 1)).u32(kOre);
    EXPECT_TRUE(giveList(*guild, list));
    EXPECT_EQ(guild->size, 20);
    EXPECT_EQ(kindEntries(kGuild), c.kept);

    // Reads the same message again without the window, to check the flag the window's content
    // doesn't show: complete is true only when as many entries were read as the header promised.
    GuildWarehouseList read;
    const std::vector<std::uint8_t> bytes = session_test::framed(SA_GUILD_GET_WAREHOUSE, list.b);
    PacketReader reader(bytes.data(), bytes.size());
    EXPECT_TRUE(ReadGuildWarehouse(reader, read));
    EXPECT_EQ(read.complete, c.kept.size() == c.count);
    EXPECT_EQ(read.entries.size(), c.kept.size());
  }
  // An entry placed outside the guild warehouse is left out; the bag keeps its item.
  put(bag(0, 0), kGem);
  // The list may change only the guild warehouse's own places. If the first entry were applied,
  // the gem at bag(0, 0) would turn into 5 ore.
  Bytes stray = Bytes().u16(20).u16(2);
  addEntry(stray, bag(0, 0), kOre, 5);
  addEntry(stray, at(kGuild, 2), kOre, 6);
  EXPECT_TRUE(giveList(*guild, stray));
  EXPECT_EQ(kindEntries(kGuild), (std::vector<std::string>{"2:40:6"}));
  EXPECT_EQ(kindEntries(IS_BAG), (std::vector<std::string>{"0:10:1"}));
  // A header cut short changes nothing.
  EXPECT_TRUE(giveList(*guild, Bytes().u16(5)));
  // The new size of 5 was readable, but without the count after it the header is not whole, so
  // neither the size nor the items change.
  EXPECT_EQ(guild->size, 20);
  EXPECT_EQ(kindEntries(kGuild), (std::vector<std::string>{"2:40:6"}));
}

}  // namespace
}  // namespace inventory_test::bag_windows_test
