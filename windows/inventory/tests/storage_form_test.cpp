// The storage window base on the kit: paging, slot names, the count rules, tabs,
// findFreeSlot, ItemsEqual and the clearing at destruction.
#include "windows/inventory/tests/inventory_kit.h"

#include "interface/controls/button.h"
#include "interface/controls/text.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::storage_form_test {
namespace {

// The sword is registered as equipment, the potion as a plain item and the strike as an ability.
// The count, name and tab tests depend on those differences, so changing what an id stands for
// changes their expected values.
constexpr std::uint32_t kSword = 10;
constexpr std::uint32_t kPotion = 20;
constexpr std::uint32_t kStrike = 7;

// Tests put records into the shared item store, open a window on one storage kind and read the
// controls it built. Opening fills the slots from the records already there. A record changed
// later shows after a slot refresh, and clicks and tab choices take effect in windowQuant.
class StorageFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    addItem<LogicEquip>(kSword, u"Sword", "items/sword.png", 3);
    addItem(kPotion, u"Potion", "items/potion.png");
    addAbility(kStrike, u"Strike", "abilities/strike.png");
  }
  static std::string text(Control* window, const char* child) {
    return session_test::utf8(window->getChild<Text>(child)->text.view());
  }
  static bool disabled(Control* window, const char* child) {
    return (window->getChild<Button>(child)->flags & Control::disabled) != 0;
  }
  static void press(Control* window, const char* child) { click(window, child); }
  // Keeps three outcomes apart: a slot without an item control, an item whose count is hidden
  // ("-"), and the count text itself. A hidden count is never read as text, so leftover text in it
  // can't satisfy a test.
  std::string countShown(StorageForm* window, int index) {
    ItemControl* item = itemOf(window, index);
    if (!item) return "(no item)";
    Text* count = item->getChild<Text>("count");
    return (count->flags & Control::hidden) ? "-" : session_test::utf8(count->text.view());
  }
};

// A page holds 5 x 4 = 20 slots, and the number of pages follows the highest used index, not the
// number of items: one item at index 20 gives 2 pages, index 45 gives 3, and an empty store still
// gives 1.
TEST_F(StorageFormTest, PagingOfAPagedTab) {
  struct Step {
    const char* what;
    const char* button;  // clicked before the frame, or null
    const char* numbers;
    bool nextDisabled, prevDisabled;
    // Storage index of the first slot on the page shown: 0, 20 and 40 for pages 1, 2 and 3.
    std::int32_t firstIndex;
  };
  struct Case {
    const char* name;
    // Hides the page controls when there is a single page; with two pages they show in spite of
    // it.
    bool hideScroll;
    std::vector<int> indexes;  // items of page 0
    bool pagesShown;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no entries", false, {}, true, {{"shown", nullptr, "1/1", true, true, 0}, {"next", "next", "1/1", true, true, 0}}},
      {"no entries, hideScroll", true, {}, false, {{"shown", nullptr, "1/1", true, true, 0}}},
      {"one item at index 20",
       true,
       {20},
       true,
       {{"first page", nullptr, "1/2", false, true, 0},
        {"next", "next", "2/2", true, false, 20},
        {"next again stays", "next", "2/2", true, false, 20},
        {"prev", "prev", "1/2", false, true, 0},
        {"prev again stays", "prev", "1/2", false, true, 0}}},
      {"items up to index 45",
       false,
       {0, 45},
       true,
       {{"first page", nullptr, "1/3", false, true, 0},
        {"next", "next", "2/3", false, false, 20},
        {"next", "next", "3/3", true, false, 40},
        {"next stops at the last used page", "next", "3/3", true, false, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records outlive the window of the previous case, and a leftover high index would raise
    // this case's page count.
    items.clear();
    for (int i : c.indexes) put(makeStorageId(IS_BAG, 0, static_cast<std::uint32_t>(i)), kPotion);
    TestStorage* window = open("bag", IS_BAG, 5, 4, [&](FormPrm& s) {
      s.scrolls[0] = true;
      s.hideScroll = c.hideScroll;
    });
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      // A click is taken after the controls were set: the next frame shows its page.
      if (s.button) {
        press(window, s.button);
        window->windowQuant();
      }
      window->windowQuant();
      EXPECT_EQ(text(window, "numbers"), s.numbers);
      EXPECT_EQ(disabled(window, "next"), s.nextDisabled);
      EXPECT_EQ(disabled(window, "prev"), s.prevDisabled);
      EXPECT_EQ(window->firstIndex[0], s.firstIndex);
      EXPECT_EQ(LoginTest::shown(window->findChild("pages", true)), c.pagesShown);
    }
    // The page shown holds the items of its indexes, in slot order.
    for (int i : c.indexes) {
      // Turns a storage index into a slot of the page shown. With first index 40, index 45 lands
      // in slot 5 and index 0 gives -40, which is skipped. In the case that ends back on page 1,
      // index 20 is just past the last slot, 19, and is skipped too.
      const int shownAt = i - window->firstIndex[0];
      if (shownAt >= 0 && shownAt < window->slotsPerPage) {
        ASSERT_NE(itemOf(window, shownAt), nullptr) << i;
        EXPECT_EQ(itemOf(window, shownAt)->place, makeStorageId(IS_BAG, 0, static_cast<std::uint32_t>(i)));
      }
    }
    ui().root.removeChild(window);
  }
}

// The scrolls flags are per tab. Once some tab is paged, the window itself shows or hides the
// controls according to the current tab; with no paged tab it doesn't touch them.
TEST_F(StorageFormTest, PageControlsHideOnUnpagedTabsAndStayOffWithoutScrolls) {
  TestStorage* paged = open("bag", IS_BAG, 5, 4, [](FormPrm& s) { s.scrolls[1] = true; });
  paged->windowQuant();  // tab 0 is not paged, tab 1 is: the controls are hidden
  EXPECT_FALSE(LoginTest::shown(paged->findChild("pages", true)));
  TestStorage* plain = open("warehouse", IS_WAREHOUSE);
  plain->windowQuant();  // no tab is paged: the controls are left as the layout has them
  EXPECT_TRUE(LoginTest::shown(plain->findChild("pages", true)));
}

TEST_F(StorageFormTest, SlotsAreNamedByTheirPlace) {
  TestStorage* window = open("bag", IS_BAG, 5, 4, [](FormPrm& s) {
    s.expandedTabs = true;
    s.tabsNumber = 2;
  });
  // Kind 2, page 1, index 3: 2 x 2^24 + 1 x 2^16 + 3.
  EXPECT_STREQ(slotOf(window, 3, 1)->name.c_str(), "33619971");
  EXPECT_STREQ(slotOf(window, 0, 0)->name.c_str(), std::to_string(2u << 24).c_str());
  // Each page has its own container, filled on refresh.
  EXPECT_NE(window->getChild<Control>("slots1")->firstChild(), nullptr);
  // Two tabs fill pages 0 and 1, so the layout's container for page 2 stays empty.
  EXPECT_EQ(window->getChild<Control>("slots2")->firstChild(), nullptr);
}

// The storage kind decides first: a bag hides a count of 1, while a shop shows it and hides 0 and
// -1. On the quick bar a count needs a link to a bag place and a type that isn't equipment.
TEST_F(StorageFormTest, CountsShownByKindAndLink) {
  struct Case {
    const char* name;
    int kind;
    std::int16_t count;
    std::int32_t typeId;
    StorageId link;
    const char* shown;
  };
  // No record is put at either linked place; the cases differ by the kind encoded in the link.
  const StorageId bagPlace = makeStorageId(IS_BAG, 0, 4);
  const StorageId abilityPlace = makeStorageId(IS_ABILITY, 0, 1);
  const Case cases[] = {
      {"bag, 1", IS_BAG, 1, kPotion, 0, "-"},
      {"bag, 5", IS_BAG, 5, kPotion, 0, "5"},
      {"shop, 1", IS_SHOP, 1, kPotion, 0, "1"},
      {"shop, 0", IS_SHOP, 0, kPotion, 0, "-"},
      {"shop catalogue entry (-1)", IS_SHOP, -1, kPotion, 0, "-"},
      {"quick bar, bag stack of 1", IS_QBAR, 1, kPotion, bagPlace, "1"},
      {"quick bar, unlinked", IS_QBAR, 1, kPotion, 0, "-"},
      {"quick bar, equipment", IS_QBAR, 1, kSword, bagPlace, "-"},
      {"quick bar, ability", IS_QBAR, 1, kStrike, abilityPlace, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    items.clear();
    ItemRecord& record = put(makeStorageId(c.kind, 0, 2), c.typeId, c.count);
    // The link must be set before the window opens, because the checks read the slot straight
    // after opening, without a frame in between.
    record.storageId = c.link;
    TestStorage* window = open("store", c.kind);
    EXPECT_EQ(countShown(window, 2), c.shown);
    // What the record links to decides this, not where it lies: a quick bar record linked to an
    // ability place is not an item.
    EXPECT_EQ(itemOf(window, 2)->isItem, storageKind(c.link) != IS_ABILITY);
    EXPECT_EQ(itemOf(window, 2)->copyOnDrag, c.kind == IS_SHOP);
    ui().root.removeChild(window);
  }
}

TEST_F(StorageFormTest, OneSlotFollowsItsPlaceAndTheNameText) {
  TestStorage* window = open("bag", IS_BAG);
  const StorageId place = makeStorageId(IS_BAG, 0, 6);
  // The window is already open when this record is put, so slot 6 gets its item from the refresh
  // below.
  ItemRecord& sword = put(place, kSword);
  setValue(sword, 23, 3);  // upgrade level
  setValue(sword, 11, 2);  // grade
  // Entry 2 matches the grade set above. The markup writes the channels as 0 to 255, cut to whole
  // numbers: 0.5 x 255 = 127.5 becomes 127.
  prm().gradeColors[2] = Color4f(1.0f, 0.5f, 0.0f, 1.0f);
  client->refreshStorageSlot(place);
  ASSERT_NE(itemOf(window, 6), nullptr);
  EXPECT_EQ(itemOf(window, 6)->typeId, kSword);
  EXPECT_EQ(text(slotOf(window, 6)->parent(), "name"), "+3 <color=255,127,0,255>Sword</color>");
  // Another place's change leaves this slot; emptying the place clears it and its name.
  client->refreshStorageSlot(makeStorageId(IS_BAG, 1, 6));
  EXPECT_NE(itemOf(window, 6), nullptr);
  // The record stays in the store but is blank, and a blank record must look the same as an empty
  // slot.
  items.lookup(place) = ItemRecord();
  client->refreshStorageSlot(place);
  EXPECT_EQ(itemOf(window, 6), nullptr);
  EXPECT_EQ(text(slotOf(window, 6)->parent(), "name"), "");
}

// The base window leaves ability records alone both when it opens and when fillSlot is called
// directly, so a window that shows abilities has to fill its own slots.
TEST_F(StorageFormTest, AbilitiesAreLeftToTheirWindow) {
  put(makeStorageId(IS_ABILITY, 0, 0), kStrike);
  TestStorage* window = open("abilities", IS_ABILITY);
  EXPECT_EQ(itemOf(window, 0), nullptr);
  window->fillSlot(makeStorageId(IS_ABILITY, 0, 0));
  EXPECT_EQ(itemOf(window, 0), nullptr);
}

TEST_F(StorageFormTest, TabsSelectedByTheirButtonsOrAllShown) {
  put(makeStorageId(IS_BAG, 0, 1), kPotion);
  put(makeStorageId(IS_BAG, 2, 3), kSword);
  TestStorage* tabbed = open("bag", IS_BAG, 5, 4, [](FormPrm& s) { s.tabsNumber = 3; });
  Control* tabs = tabbed->getChild<Control>("tabs");
  EXPECT_TRUE(tabs->getChildAt<CheckButton>(0)->flags & CheckButton::checked);
  EXPECT_NE(itemOf(tabbed, 1), nullptr);
  // Checking the button doesn't switch the tab by itself; the next windowQuant reads it, sets
  // currentTab and refills the slots.
  tabs->getChildAt<CheckButton>(2)->setChecked(true);
  tabbed->windowQuant();
  EXPECT_EQ(tabbed->currentTab, 2);
  EXPECT_EQ(itemOf(tabbed, 1), nullptr);
  ASSERT_NE(itemOf(tabbed, 3), nullptr);
  EXPECT_EQ(itemOf(tabbed, 3)->typeId, kSword);
  // The same slot control is renamed for the new page: 2 x 2^24 + 2 x 2^16 + 3 = 33685507.
  EXPECT_STREQ(slotOf(tabbed, 3)->name.c_str(), std::to_string(makeStorageId(IS_BAG, 2, 3)).c_str());
  ui().root.removeChild(tabbed);

  TestStorage* expanded = open("bag", IS_BAG, 5, 4, [](FormPrm& s) {
    s.tabsNumber = 3;
    s.expandedTabs = true;
  });
  EXPECT_FALSE(expanded->getChild<Control>("tabs")->getChildAt<CheckButton>(0)->flags & CheckButton::checked);
  EXPECT_NE(itemOf(expanded, 1, 0), nullptr);
  EXPECT_NE(itemOf(expanded, 3, 2), nullptr);
  // One past the highest used index, 3, over the tabs; the number of items is only two.
  EXPECT_EQ(expanded->usedCount, 4);
}

// The window has 2 x 2 = 4 slots. A place counts as free when its record is blank, and -1 means
// that none is free.
TEST_F(StorageFormTest, FindFreeSlotLooksPlacesUp) {
  TestStorage* window = open("bag", IS_BAG, 2, 2);
  for (std::uint32_t i = 0; i < 4; ++i) put(makeStorageId(IS_BAG, 0, i), kPotion);
  EXPECT_EQ(window->findFreeSlot(), -1);
  items.lookup(makeStorageId(IS_BAG, 0, 0)) = ItemRecord();
  EXPECT_EQ(window->findFreeSlot(), 0);
  // A paged first tab searches up to maxSlots, leaving empty records behind.
  items.lookup(makeStorageId(IS_BAG, 0, 0)) = ItemRecord(static_cast<std::int32_t>(kPotion));
  // The search reads these settings when it is called, so they can be changed after opening.
  // Indexes 4 and 5 now lie beyond the visible page but within reach.
  window->settings->scrolls[0] = true;
  window->maxSlots = 6;
  const std::size_t before = items.size();
  EXPECT_EQ(window->findFreeSlot(), 4);
  // The search stops at the first free place, so looking up index 4 adds one record and index 5 is
  // never touched.
  EXPECT_EQ(items.size(), before + 1);
  EXPECT_NE(items.find(makeStorageId(IS_BAG, 0, 4)), nullptr);
}

// Two records are equal when type, the unmerged flag and the card list match; count and the other
// flag bit tried here don't matter. Card lists are compared by length too, so {7, 0} differs from
// {7, 0, 0} although the extra card is 0.
TEST(ItemsEqualTest, TypeFlagValuesAndCards) {
  ItemRecord base(0);
  base.typeId = 5;
  base.flags = 0x3;
  base.cards = {7, 0};
  struct Case {
    const char* name;
    std::function<void(ItemRecord&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"the same", [](ItemRecord&) {}, true},
      {"another type", [](ItemRecord& r) { r.typeId = 6; }, false},
      {"flag bit 8", [](ItemRecord& r) { r.flags |= kItemUnmergedFlag; }, false},
      {"another flag bit", [](ItemRecord& r) { r.flags |= 0x200; }, true},
      {"one card", [](ItemRecord& r) { r.cards[1] = 3; }, false},
      {"a card slot more", [](ItemRecord& r) { r.cards.push_back(0); }, false},
      {"another count", [](ItemRecord& r) { r.count = 9; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecord other(0);
    other.typeId = base.typeId;
    other.flags = base.flags;
    other.cards = base.cards;
    c.change(other);
    EXPECT_EQ(ItemsEqual(base, other), c.equal);
    // Checked both ways round, since a comparison that walked just one side's cards could miss the
    // longer list in one direction.
    EXPECT_EQ(ItemsEqual(other, base), c.equal);
  }
}

// With clearItems set, destroying the window removes the records of its own kind, here the trade
// record, and leaves the bag's. The run without it shows that records otherwise survive their
// window.
TEST_F(StorageFormTest, ClearItemsDropsTheKindAtDestruction) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    items.clear();
    put(makeStorageId(IS_TRADE, 0, 0), kPotion);
    put(makeStorageId(IS_BAG, 0, 0), kPotion);
    TestStorage* window = open("trade", IS_TRADE, 5, 4, [&](FormPrm& s) { s.clearItems = clear; });
    ui().root.removeChild(window);  // the last reference: destroyed
    EXPECT_EQ(items.find(makeStorageId(IS_TRADE, 0, 0)) != nullptr, !clear);
    EXPECT_NE(items.find(makeStorageId(IS_BAG, 0, 0)), nullptr);
  }
}

// The port passes each question on to the storage window, whose answers are preset here and whose
// calls are logged in order.
TEST_F(StorageFormTest, ThePortAsksTheStorageWindows) {
  TestStorage* bag = open("bag", IS_BAG);
  bag->takes = false;
  bag->accepts = true;
  const StorageId a = makeStorageId(IS_BAG, 0, 1), b = makeStorageId(IS_BAG, 1, 2);
  EXPECT_EQ(port.storageKind(*bag), IS_BAG);
  EXPECT_FALSE(port.canGive(*bag, a));
  EXPECT_TRUE(port.accept(*bag, a, false));
  EXPECT_TRUE(port.use(*bag, a, true));
  EXPECT_TRUE(port.receive(*bag, a, b, true));
  // Places are logged as kind:index, with the page in between when it isn't 0, so b reads 2:1:2.
  // The last word is the final argument: "ask" for false, "do" for true.
  EXPECT_EQ(calls, (std::vector<std::string>{"bag canTake 2:1", "bag accept 2:1 ask", "bag use 2:1 do",
                                             "bag move 2:1>2:1:2 do"}));
  // Any other window keeps the defaults.
  auto* plain = new FormHandle("plain", true);
  // For a window that isn't a storage window the kind is -1, giving is allowed, and use and
  // receive report that nothing was handled.
  EXPECT_EQ(port.storageKind(*plain), -1);
  EXPECT_TRUE(port.canGive(*plain, a));
  EXPECT_FALSE(port.use(*plain, a, true));
  EXPECT_FALSE(port.receive(*plain, a, b, true));
  // A game window is tied to an entity with the distance check.
  session_test::FakeEntity npc(9);
  port.setDistanceObject(*plain, &npc);
  EXPECT_TRUE(plain->tracking);
  EXPECT_TRUE(plain->checkDistance);
  EXPECT_EQ(plain->trackedEntity.get(), &npc);
}

}  // namespace
}  // namespace inventory_test::storage_form_test
