// The item slot control on the kit: what a slot shows, its chat link, its tooltip, and
// drags as timelines of mouse input injected through the interface root.
#include "windows/inventory/tests/inventory_kit.h"

#include "hints/lexem.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "interface/skin/tests/picture_fixture.h"
#include "net/link/packet.h"
#include "render/draw/immediate_mode.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::item_control_test {
namespace {

// Puts records into the player's item map, opens recording storage windows over them and works
// their item controls with mouse events sent through the interface root. Results are read from the
// control tree, the control's flags and the moves the player notes as "kind:index" texts, where 2
// is the bag, 5 the quick bar and 6 the shop. A drag is played event by event, so its state can be
// checked between press, movement and release. A second fixture adds shaders and icon files, and
// reads the icon's position and tone from the last draw on a reference device.
constexpr std::uint32_t kSword = 10;
constexpr std::uint32_t kPotion = 20;
constexpr std::uint32_t kStrike = 7;

// The chat window: its input line "message" in its panel "panel".
constexpr char kChatLayout[] =
    "panel=chat,300,400 {\nsize=300,40\nchildren {\n panel=panel,0,0 {\n  size=300,30\n  children {\n"
    "   editbox=message,0,0 {\n    size=200,20\n   }\n  }\n }\n}\n}\n";

// Answers with whatever window openChat stored, and null before that. It does not own the window,
// which hangs under the interface root.
class OneChatWindow : public ChatPort {
 public:
  Control* chatWindow() override { return window; }
  Control* window = nullptr;
};

// The templates as the tests read them: the item's id, count and storage kind; the
// ability's name.
struct ItemLexem final : Lexem {
  // Writes "item 20 x7 in 2" for seven potions in the bag, so one string shows which record the
  // hint found and which kind of storage it was told. Id and count are 0 without an item. The text
  // is plain ASCII, which is why widening char by char is enough.
  void build(TString<char16_t>& out, const HintContext& context) override {
    std::string text = "item " + std::to_string(context.item ? context.item->itemId() : 0) + " x" +
                       std::to_string(context.item ? context.item->count() : 0) + " in " +
                       std::to_string(static_cast<int>(context.storage));
    for (char c : text) out += static_cast<char16_t>(c);
  }
};
struct AbilityLexem final : Lexem {
  void build(TString<char16_t>& out, const HintContext& context) override {
    out += u"ability ";
    if (context.ability) out += TString<char16_t>(std::u16string_view(context.ability->name));
  }
};

class ItemControlTest : public InventoryTest {
 protected:
  // The sword's record is kept so that a test can change its requirements later; the table owns
  // it. The root's size leaves room for windows at x 0 and 300 and for the point (700, 500) that
  // the drag tests use as the open world.
  void SetUp() override {
    InventoryTest::SetUp();
    sword = &addItem<LogicEquip>(kSword, u"Sword", "items/sword.png", 3);
    addItem(kPotion, u"Potion", "items/potion.png");
    addAbility(kStrike, u"Strike", "abilities/strike.png");
    ui().root.size = {800, 600};
  }
  void TearDown() override {
    setChatPort(previousChat_);
    // The setting is global to the program, so it is reset after each test and not only after the
    // one that turns it on.
    Config::global().lockQBar = false;
    InventoryTest::TearDown();
  }
  // Two windows side by side and the item control at an index of the first.
  struct TwoWindows {
    TestStorage* first;
    TestStorage* second;
    ItemControl* item;
  };
  // Places the windows 300 pixels apart so that a drag has two distinct targets. A missing item is
  // reported but still returned as null, so callers assert on it before they use it.
  TwoWindows openTwo(const char* first, int firstKind, const char* second, int secondKind, int index) {
    TwoWindows out{openAt(first, firstKind, 0, 0), openAt(second, secondKind, 300, 0), nullptr};
    out.item = itemOf(out.first, index);
    EXPECT_NE(out.item, nullptr);
    return out;
  }
  // The item moves asked for with doIt, in order (the asks of the drag start left out).
  std::vector<std::string> performed() {
    std::vector<std::string> out;
    for (const std::string& m : player->moves)
      if (m.ends_with(" do")) out.push_back(m);
    player->moves.clear();
    return out;
  }
  // The port has to be set before buildGameInterface, which looks for the chat input in order to
  // wire it. The length leaves out the literal's closing zero.
  EditBox* openChat() {
    Control* window = CreateControl("panel");
    ui().root.appendChild(window);
    window->loadFromText(kChatLayout, static_cast<int>(sizeof kChatLayout - 1), 0, {0, 0}, true);
    chat.window = window;
    previousChat_ = setChatPort(&chat);
    client->buildGameInterface();  // wires the input's focus loss and links
    return client->chatInput();
  }
  // A control on the cursor carries the alwaysOnTop flag, which the tests take as the sign of a
  // running drag. Null counts as not dragged.
  static bool dragged(const Control* c) { return c && (c->flags & Control::alwaysOnTop); }

  OneChatWindow chat;
  LogicEquip* sword = nullptr;

 private:
  ChatPort* previousChat_ = nullptr;
};

// Indices 0 to 11 run along the number row from 1 to =, and from 12 the row starts again with Alt:
// 20 is 12 + 8 and gives Alt+9. Indices 22, 23 and 40 all show "Alt+-".
TEST_F(ItemControlTest, QuickBarHotKeys) {
  const struct {
    int index;
    const char* key;
  } cases[] = {{0, "1"},      {8, "9"},      {9, "0"},      {10, "-"},      {11, "="},      {12, "Alt+1"},
               {20, "Alt+9"}, {21, "Alt+0"}, {22, "Alt+-"}, {23, "Alt+-"}, {40, "Alt+-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    auto* item = new ItemControl(true, false);
    // The control has no parent here, so this reference is what keeps it alive to the end of the
    // round.
    const SharedRef<Control> hold(item);
    // The layout brings the child controls, such as "hotKey", so it is loaded before setItem
    // writes into them.
    item->loadFromFile(ItemControl::kLayout, {0, 0}, 0, true);
    item->setItem(-1, kPotion, makeStorageId(IS_QBAR, 0, static_cast<std::uint32_t>(c.index)));
    EXPECT_EQ(session_test::utf8(item->getChild<Text>("hotKey")->text.view()), c.key);
    EXPECT_TRUE(item->flags & DropSource::dragAfterMove);
  }
}

TEST_F(ItemControlTest, IconsShadowAndTheDragMark) {
  logic_item_class& weapons = *new logic_item_class;
  weapons.id = 1;
  weapons.icon = "classes/weapon.png";
  logic.table(kTableItemClass).append(&weapons);
  // The sword was added in SetUp, before this class existed, so the records have to be linked to
  // their classes again for the shadow case to find the class's icon.
  relinkItemClasses();
  struct Case {
    const char* name;
    bool isItem;
    std::uint32_t typeId;
    StorageId place;
    std::uint32_t flags;
    const char* icon;
    bool marked;
  };
  // The last column tells whether a drag waits for movement. Abilities and quick bar slots do,
  // because a plain click on them has a meaning of its own; a bag item is picked up at the press.
  const Case cases[] = {
      {"bag item", true, kPotion, makeStorageId(IS_BAG, 0, 1), 0, "ui/icons/items/potion.png", false},
      {"shadow equipment: its class's icon", true, kSword, makeStorageId(IS_BAG, 0, 2), kItemShadowFlag,
       "ui/icons/classes/weapon.png", false},
      {"ability", false, kStrike, makeStorageId(IS_ABILITY, 0, 0), 0, "ui/icons/abilities/strike.png", true},
      {"quick bar item", true, kPotion, makeStorageId(IS_QBAR, 0, 3), 0, "ui/icons/items/potion.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.place, static_cast<std::int32_t>(c.typeId)).flags = c.flags;
    auto* item = new ItemControl(c.isItem, false);
    const SharedRef<Control> hold(item);
    item->loadFromFile(ItemControl::kLayout, {0, 0}, 0, true);
    // The count label shows the 3 passed here and not the record's own count of 1.
    item->setItem(3, c.typeId, c.place);
    SharedRef<SharedTexture> expected;
    // The comparison is by texture object: asking for the same name again is expected to give the
    // texture the control already shares.
    SetTextureByName(c.icon, false, expected);
    EXPECT_EQ(item->icon.get(), expected.get());
    EXPECT_EQ((item->flags & DropSource::dragAfterMove) != 0, c.marked);
    EXPECT_EQ(LoginTest::shown(item->findChild("shadow", true)), c.flags != 0);
    EXPECT_EQ(session_test::utf8(item->getChild<Text>("count")->text.view()), "3");
  }
}

TEST_F(ItemControlTest, ChatLinkDataAndText) {
  ItemRecord& potion = put(makeStorageId(IS_BAG, 0, 0), kPotion, 3);
  potion.cards = {1992, 0};
  // One letter for each card slot, 'c' for a card and 'e' for an empty one, closed by a zero. The
  // numbers after it are little-endian: 1992 is 0x07C8 and so appears as C8 07 00 00.
  const std::vector<std::uint8_t> expected = {'c', 'e', 0,           //  a card, an empty slot
                                              20,  0,   0, 0,        // type
                                              3,   0,                // count
                                              0,   0,   0, 0,        // flags
                                              2,   0,                // two card slots
                                              0xC8, 0x07, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ItemControl::chatLinkData(potion), expected);
  ItemRecord back;
  ASSERT_TRUE(ItemRecord::readLink(expected.data(), static_cast<std::ptrdiff_t>(expected.size()), back));
  EXPECT_TRUE(ItemsEqual(back, potion));

  EXPECT_EQ(ItemControl::chatLinkText(potion), u"[Potion]");
  // Position 23 is the upgrade level, which the link text puts before the name.
  setValue(potion, 23, 4);
  EXPECT_EQ(ItemControl::chatLinkText(potion), u"[+4 Potion]");

  // A quick-bar slot's link carries the bag stack it stands for.
  ItemRecord& bound = put(makeStorageId(IS_QBAR, 0, 1), kPotion, 1);
  // The slot's record has a count of 1 and the bag stack 3. With no cards the list is just its
  // closing zero, then come four bytes of type, so the count starts at byte 5 and its 3 proves
  // that it was read from the stack.
  bound.storageId = makeStorageId(IS_BAG, 0, 0);
  const std::vector<std::uint8_t> linked = ItemControl::chatLinkData(bound);
  ASSERT_GE(linked.size(), 7u);
  EXPECT_EQ(linked[0], 0);          // the slot's own (empty) card list
  EXPECT_EQ(linked[1 + 4], 3);      // the stack's count
}

TEST_F(ItemControlTest, CtrlPressPutsTheLinkIntoTheChatInput) {
  EditBox* input = openChat();
  ASSERT_NE(input, nullptr);
  put(makeStorageId(IS_BAG, 0, 2), kPotion, 1);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  ItemControl* item = itemOf(bag, 2);
  ASSERT_NE(item, nullptr);

  // Both starting states must end with an open, focused input. Text typed before stays and the
  // link goes after it; from a closed input the link stands alone.
  for (bool openBefore : {false, true}) {
    SCOPED_TRACE(openBefore ? "input open before" : "input closed before");
    input->setText(u"", true);
    if (openBefore) {
      client->openChatInput();
      input->setText(u"see ", true);
    } else {
      // Accepting the emptied input is how the test closes it, since the round before has left it
      // open or it may be in its first state.
      client->onChatAccept(input);  // closed
    }
    ASSERT_EQ(client->chatInputOpen, openBefore);
    ctrl(true);
    mouse(MouseEventType::mouseMove, centre(item));
    mouse(MouseEventType::lbDown, centre(item));
    mouse(MouseEventType::lbUp, centre(item));
    ctrl(false);
    EXPECT_TRUE(client->chatInputOpen);
    EXPECT_EQ(ui().focus.get(), input);
    EXPECT_EQ(input->getText(), openBefore ? u"see [Potion]" : u"[Potion]");
    // The link data stay with the text.
    std::vector<std::uint8_t> payload;
    // A link is one object among the text's character elements, with the item's data as its
    // payload. The loop skips the characters and keeps the last object found.
    for (EditElement e : input->elements)
      if (!IsCharElement(e)) payload = ObjectOf(e)->payload;
    EXPECT_EQ(payload, ItemControl::chatLinkData(*items.find(makeStorageId(IS_BAG, 0, 2))));
    // A press with Ctrl held is used up by the link: no drag starts, the control stays in its slot
    // and the release does not use the item.
    EXPECT_FALSE(dragged(item));
    EXPECT_EQ(item->parent(), slotOf(bag, 2));
    EXPECT_TRUE(performed().empty());
  }
}

TEST_F(ItemControlTest, TooltipsThroughTheSession) {
  hintTemplates()->item.lexems.push_back(refl::SharedPtr<Lexem>(new ItemLexem));
  hintTemplates()->ability.lexems.push_back(refl::SharedPtr<Lexem>(new AbilityLexem));
  // Without a delay the hint appears at the first update, so the clock need not move.
  prm().hintDelay = 0;
  put(makeStorageId(IS_BAG, 0, 1), kPotion, 7);
  // The slot's own record says 1, while the tooltip must say 7: the text comes from the bag stack
  // it is bound to, and only the storage kind, 5, is that of the slot.
  ItemRecord& bound = put(makeStorageId(IS_QBAR, 0, 2), kPotion, 1);
  bound.storageId = makeStorageId(IS_BAG, 0, 1);
  // Abilities share the item map under a negative type id: -7 in the record becomes typeId 7 with
  // isItem false on the control.
  put(makeStorageId(IS_QBAR, 0, 3), -static_cast<std::int32_t>(kStrike)).storageId = makeStorageId(IS_ABILITY, 0, 0);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 300, 0);
  const auto tooltip = [&](Control* over) {
    // Hover and cursor are set by hand in place of a mouse event, because the hint's update reads
    // the interface root's state.
    ui().hover = over;
    ui().mousePos = centre(over);
    client->updateHint();
    Form* hint = client->heldForm(kHeldHint, true);
    return hint ? session_test::utf8(hint->getChild<Text>("text")->text.view()) : std::string("(none)");
  };
  EXPECT_EQ(tooltip(itemOf(bag, 1)), "item 20 x7 in 2");
  EXPECT_EQ(tooltip(itemOf(bar, 2)), "item 20 x7 in 5");  // the bag stack's record
  ASSERT_NE(itemOf(bar, 3), nullptr);
  EXPECT_FALSE(itemOf(bar, 3)->isItem);
  EXPECT_EQ(tooltip(itemOf(bar, 3)), "ability Strike");
  // Over a part of the slot (its cover) the slot answers too.
  EXPECT_EQ(tooltip(itemOf(bag, 1)->findChild("cover", true)), "item 20 x7 in 2");
}

TEST_F(ItemControlTest, QuickBarSlotsUseOnAClickAndDragAfterTenPixels) {
  put(makeStorageId(IS_QBAR, 0, 3), kPotion, 1);
  const auto [bar, bag, item] = openTwo("qBar", IS_QBAR, "bag", IS_BAG, 3);
  ASSERT_NE(item, nullptr);
  const Tvec<short, 2> at = centre(item);

  // A click: no drag, the item used.
  mouse(MouseEventType::mouseMove, at);
  mouse(MouseEventType::lbDown, at);
  // The press alone must not start the drag, or the release could not count as a click.
  EXPECT_FALSE(dragged(item));
  mouse(MouseEventType::lbUp, at);
  EXPECT_EQ(performed(), std::vector<std::string>{"5:3>use do"});
  EXPECT_EQ(ui().capture.get(), nullptr);

  // Ten pixels are no drag yet; eleven are.
  mouse(MouseEventType::lbDown, at);
  // The distance is measured along the straight line: 6 across and 8 down make exactly 10, which
  // is still within the limit, while 11 is past it.
  mouse(MouseEventType::mouseMove, offset(at, 6, 8));
  EXPECT_FALSE(dragged(item));
  mouse(MouseEventType::mouseMove, offset(at, 11, 0));
  EXPECT_TRUE(dragged(item));
  // Targets are marked when the drag starts, by asking the player about the slots without moving
  // anything; performed() leaves those questions out.
  EXPECT_TRUE(slotOf(bag, 4)->flags & DropTarget::canDrop);
  // Released over a bag slot: moved there.
  mouse(MouseEventType::mouseMove, centre(slotOf(bag, 4)));
  mouse(MouseEventType::lbUp, centre(slotOf(bag, 4)));
  EXPECT_EQ(performed(), std::vector<std::string>{"5:3>2:4 do"});
  // The dragged control itself moves into the target slot and takes over its place id; it is not
  // replaced by a new one.
  EXPECT_EQ(item->parent(), slotOf(bag, 4));
  EXPECT_EQ(item->place, makeStorageId(IS_BAG, 0, 4));
  EXPECT_FALSE(dragged(item));
}

TEST_F(ItemControlTest, LockedQuickBarClicksButNeverDrags) {
  Config::global().lockQBar = true;
  put(makeStorageId(IS_QBAR, 0, 3), kPotion, 1);
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 1);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 300, 0);
  ItemControl* item = itemOf(bar, 3);
  const Tvec<short, 2> at = centre(item);
  mouse(MouseEventType::mouseMove, at);
  mouse(MouseEventType::lbDown, at);
  // Thirty pixels would be a drag on an unlocked bar. Here the press stays a click, and since the
  // cursor comes back before the release, the item is used.
  mouse(MouseEventType::mouseMove, offset(at, 30, 0));
  EXPECT_FALSE(dragged(item));
  mouse(MouseEventType::mouseMove, at);
  mouse(MouseEventType::lbUp, at);
  EXPECT_EQ(performed(), std::vector<std::string>{"5:3>use do"});
  EXPECT_EQ(item->parent(), slotOf(bar, 3));
  // Released outside the slot: no click.
  mouse(MouseEventType::lbDown, at);
  // The same press released 60 pixels away lies outside the slot, so it is neither a click nor a
  // drag.
  mouse(MouseEventType::lbUp, offset(at, 60, 0));
  EXPECT_TRUE(performed().empty());

  // A bag item's drag: the quick bar's slots are no targets, the bag's are.
  ItemControl* potion = itemOf(bag, 0);
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::lbDown, centre(potion));
  ASSERT_TRUE(dragged(potion));
  EXPECT_FALSE(slotOf(bar, 5)->flags & DropTarget::canDrop);
  EXPECT_TRUE(slotOf(bag, 5)->flags & DropTarget::canDrop);
  mouse(MouseEventType::rbDown, centre(potion));
}

TEST_F(ItemControlTest, AnAbilityDragLeavesACopyAndTheCopyDroppedNowhereGoes) {
  put(makeStorageId(IS_ABILITY, 0, 0), -static_cast<std::int32_t>(kStrike));
  TestStorage* abilities = openAt("abilities", IS_ABILITY, 0, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 300, 0);
  (void)bar;
  // The ability window draws its own slots: one made here as it would.
  auto* item = new ItemControl(false, true);
  slotOf(abilities, 0)->appendChild(item);
  item->loadFromFile(ItemControl::kLayout, {0, 0}, 0, true);
  item->setItem(-1, kStrike, makeStorageId(IS_ABILITY, 0, 0));
  item->updateLayout();
  // The drag ends with the control detached from any parent, and its parent is read after that, so
  // the test has to hold a reference of its own.
  const SharedRef<Control> hold(item);
  const Tvec<short, 2> at = centre(item);
  mouse(MouseEventType::mouseMove, at);
  mouse(MouseEventType::lbDown, at);
  mouse(MouseEventType::mouseMove, offset(at, 0, 20));
  ASSERT_TRUE(dragged(item));
  // The copy takes over the slot together with the copyOnDrag mark, so the ability can be dragged
  // again. The control on the cursor loses the mark and is an ordinary one from there on.
  auto* copy = dynamic_cast<ItemControl*>(slotOf(abilities, 0)->firstChild());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, item);
  EXPECT_TRUE(copy->copyOnDrag);
  EXPECT_EQ(copy->typeId, kStrike);
  EXPECT_FALSE(item->copyOnDrag);
  // Its own slot holds a copyOnDrag control: no target.
  EXPECT_FALSE(slotOf(abilities, 0)->flags & DropTarget::canDrop);
  // Released over the world the copy stays on the cursor; a press there ends the drag.
  const Tvec<short, 2> world{700, 500};
  mouse(MouseEventType::mouseMove, world);
  // Releasing over the world does not end a drag; the next press does. Nothing is asked of the
  // player, so the ability control is simply removed and the copy stays in the slot.
  mouse(MouseEventType::lbUp, world);
  EXPECT_TRUE(dragged(item));
  mouse(MouseEventType::lbDown, world);
  EXPECT_EQ(item->parent(), nullptr);
  EXPECT_EQ(slotOf(abilities, 0)->firstChild(), copy);
  EXPECT_TRUE(performed().empty());
}

TEST_F(ItemControlTest, AShopItemDroppedOnTheBagIsBoughtAndItsCopyGoes) {
  put(makeStorageId(IS_SHOP, 0, 1), kPotion, 1);
  const auto [shop, bag, item] = openTwo("npcShop", IS_SHOP, "bag", IS_BAG, 1);
  ASSERT_NE(item, nullptr);
  const SharedRef<Control> hold(item);
  mouse(MouseEventType::mouseMove, centre(item));
  mouse(MouseEventType::lbDown, centre(item));  // no drag mark: picked up at once
  ASSERT_TRUE(dragged(item));
  ItemControl* copy = itemOf(shop, 1);
  ASSERT_NE(copy, nullptr);
  mouse(MouseEventType::mouseMove, centre(slotOf(bag, 2)));
  mouse(MouseEventType::lbUp, centre(slotOf(bag, 2)));
  // A purchase is noted as a use of the shop entry without a destination. The slot it was dropped
  // on plays no part, which is why slot 2 stays empty and the dragged control goes.
  EXPECT_EQ(performed(), std::vector<std::string>{"6:1>use do"});
  EXPECT_EQ(item->parent(), nullptr);
  EXPECT_EQ(slotOf(bag, 2)->firstChild(), nullptr);
  EXPECT_EQ(itemOf(shop, 1), copy);
}

TEST_F(ItemControlTest, ARefusedDropRestoresBothSlotsAndNowhereGoesHome) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2);
  put(makeStorageId(IS_BAG, 0, 1), kSword, 1);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  // Saying yes to the questions keeps the slot a valid target, so the drop is really tried; the
  // refusal comes only when the move is carried out. Both controls must then be back where they
  // were.
  player->answer = [](StorageId, StorageId, bool doIt) { return !doIt; };  // asked yes, refused
  ItemControl* potion = itemOf(bag, 0);
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::lbDown, centre(potion));
  ASSERT_TRUE(dragged(potion));
  mouse(MouseEventType::mouseMove, centre(slotOf(bag, 1)));
  mouse(MouseEventType::lbUp, centre(slotOf(bag, 1)));
  EXPECT_EQ(performed(), std::vector<std::string>{"2:0>2:1 do"});
  ASSERT_NE(itemOf(bag, 0), nullptr);
  ASSERT_NE(itemOf(bag, 1), nullptr);
  EXPECT_EQ(itemOf(bag, 0)->typeId, kPotion);
  EXPECT_EQ(itemOf(bag, 1)->typeId, kSword);
  EXPECT_EQ(itemOf(bag, 1)->place, makeStorageId(IS_BAG, 0, 1));

  // Put down over the world and refused by the ground: back in its slot.
  potion = itemOf(bag, 0);
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::lbDown, centre(potion));
  ASSERT_TRUE(dragged(potion));
  mouse(MouseEventType::mouseMove, {700, 500});
  // The press on the world offers the item to the ground. The player refuses again, and unlike the
  // ability's copy the bag item returns to its slot.
  mouse(MouseEventType::lbDown, {700, 500});
  EXPECT_FALSE(dragged(potion));
  EXPECT_EQ(potion->parent(), slotOf(bag, 0));
}

TEST_F(ItemControlTest, ARightReleaseUses) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  ItemControl* potion = itemOf(bag, 0);
  // Any value other than -1 would do here: it lets the test see that the right release clears the
  // pressed state as well as using the item.
  potion->pressedUntil = 5000;
  mouse(MouseEventType::mouseMove, centre(potion));
  mouse(MouseEventType::rbDown, centre(potion));
  mouse(MouseEventType::rbUp, centre(potion));
  EXPECT_EQ(performed(), std::vector<std::string>{"2:0>use do"});
  EXPECT_EQ(potion->pressedUntil, -1);
}

// The drawing on the reference device: the icon's draw (moved a pixel while pressed,
// through the tone shader when faded), the cover's frame by state, "red", the highlight.
class ItemDrawingTest : public ItemControlTest {
 protected:
  // Sets up what drawing needs beyond the base fixture: hooks for shader constants and variants, a
  // compiled shader file, and a small picture under each icon name the tests draw. The folders
  // have to exist before the pictures are written.
  void SetUp() override {
    ItemControlTest::SetUp();
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
    ASSERT_TRUE(render_test::loadShaderBytes(render_test::ShaderFile().bytes()));
    const std::vector<std::uint8_t> png = MakePng(32, 32, 32, 0xFF);
    for (const char* folder : {"data/ui/icons/items", "data/ui/icons/abilities"}) plat::createDirectories(folder);
    for (const char* name : {"ui/icons/items/potion.png", "ui/icons/items/sword.png", "ui/icons/abilities/strike.png"})
      ui_test::LooseFiles::write(name, png.data(), png.size());
  }
  void TearDown() override {
    ReleaseCompiledShaders();
    g_renderHooks = RenderHooks{};
    ItemControlTest::TearDown();
  }
  // Draws the control's own part at (100, 50): the icon's first vertex and its tone (1
  // when drawn without the tone shader), or nothing drawn.
  struct IconDraw {
    bool drawn = false;
    float x = 0, y = 0;
    float tone = 1;
  };
  // Tells whether the icon was drawn by comparing the draw count and the last draw's texture. Its
  // rectangle is the last four vertices in the buffer, so count - 4 is the first corner. The tone
  // is the first pixel shader constant, read only when the tone shader was bound. The control must
  // have a loaded icon, since its texture is read without a check.
  IconDraw draw(ItemControl* item) {
    g_device->BeginScene();
    const std::size_t before = draws();
    item->renderSelf({100, 50});
    IconDraw out;
    const auto& log = device->reference->currentFrame().draws;
    if (log.size() > before && log.back().textures[0] == item->icon->texture) {
      out.drawn = true;
      const ImmediateVertex& v = GetImmediateMode().vertices[GetImmediateMode().count - 4];
      out.x = v.x;
      out.y = v.y;
      if (log.back().pixelShader == picture_test::PixelShaderOfRow(kToneShaderRow)) out.tone = PSConstF().deviceCopy[0][0];
    }
    g_device->EndScene();
    return out;
  }
  // Finishes pending loads, sets the same item again so that the control asks for its icon now
  // that the file exists, and finishes that load too. Call it before draw, which relies on the
  // icon's texture.
  ItemControl* loaded(ItemControl* item) {
    ui_test::LooseFiles::drain();
    item->setItem(item->count, item->typeId, item->place);
    ui_test::LooseFiles::drain();
    EXPECT_TRUE(item->icon && item->icon->texture);
    return item;
  }
  static int coverFrame(ItemControl* item) { return item->getChild<PictureBox>("cover")->cell[0]; }
};

TEST_F(ItemDrawingTest, VisualStatesAndThePressedOffset) {
  put(makeStorageId(IS_BAG, 0, 0), kPotion, 2);
  TestStorage* bag = openAt("bag", IS_BAG, 0, 0);
  ItemControl* item = loaded(itemOf(bag, 0));
  const struct {
    const char* name;
    std::function<void()> set;
    int state;
  } cases[] = {
      {"normal", [] {}, 0},
      {"under the mouse", [&] { ui().hover = item; }, 1},
      {"pressed until later", [&] { item->pressedUntil = static_cast<std::int32_t>(GameClock()) + 100; }, 2},
      {"holding the capture", [&] { ui().capture = item; }, 2},
      {"dragged", [&] { item->flags |= Control::alwaysOnTop; }, 3},
  };
  // The first drawing is the baseline, because only the shift against it matters: state 2 moves
  // the icon by one pixel both ways, the others leave it in place.
  const IconDraw normal = draw(item);
  ASSERT_TRUE(normal.drawn);
  EXPECT_EQ(normal.tone, 1.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    const IconDraw d = draw(item);
    ASSERT_TRUE(d.drawn);
    EXPECT_EQ(coverFrame(item), c.state);
    EXPECT_EQ(d.x - normal.x, c.state == 2 ? 1.0f : 0.0f);
    EXPECT_EQ(d.y - normal.y, c.state == 2 ? 1.0f : 0.0f);
    // Puts back everything a case may have set; a capture or a deadline left over would decide the
    // next case's state.
    ui().hover = nullptr;
    ui().capture = nullptr;
    item->pressedUntil = -1;
    item->flags &= ~Control::alwaysOnTop;
  }
}

TEST_F(ItemDrawingTest, FadedAndUnusableItems) {
  // The class mask has all its bits set and the sex is chosen to fit the player, so the level is
  // the only obstacle: 50 against 10 turns the slot red, and at 60 the mark is gone.
  sword->requiredLevel = 50;
  sword->requiredClassMask = -1;
  sword->requiredSex = 3;
  logicPlayer.setLevel(10);
  put(makeStorageId(IS_SHOP, 0, 0), kPotion, 0);
  put(makeStorageId(IS_SHOP, 0, 1), kPotion, 1);
  put(makeStorageId(IS_BAG, 0, 0), kSword, 1);
  put(makeStorageId(IS_BAG, 0, 1), kPotion, 1).locked = true;
  // Nothing was put at bag place 7, so the slot stands for a stack that no longer exists and its
  // icon is faded. The next slot points at a locked stack and stays in full tone, although the
  // stack itself is faded in the bag.
  put(makeStorageId(IS_QBAR, 0, 0), kPotion, 0).storageId = makeStorageId(IS_BAG, 0, 7);
  put(makeStorageId(IS_QBAR, 0, 1), kPotion, 2).storageId = makeStorageId(IS_BAG, 0, 1);
  TestStorage* shop = openAt("npcShop", IS_SHOP, 0, 0);
  TestStorage* bag = openAt("bag", IS_BAG, 300, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 0, 300);
  const struct {
    const char* name;
    ItemControl* item;
    float tone;
    bool red;
  } cases[] = {
      {"shop entry of count 0", itemOf(shop, 0), 0.0f, false},
      {"shop entry of count 1", itemOf(shop, 1), 1.0f, false},
      {"equipment above the player's level", itemOf(bag, 0), 1.0f, true},
      {"a locked bag item", itemOf(bag, 1), 0.0f, false},
      {"a quick-bar item none of which is left", itemOf(bar, 0), 0.0f, false},
      {"a quick-bar item of a locked stack", itemOf(bar, 1), 1.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IconDraw d = draw(loaded(c.item));
    ASSERT_TRUE(d.drawn);
    EXPECT_EQ(d.tone, c.tone);
    EXPECT_EQ(LoginTest::shown(c.item->findChild("red", true)), c.red);
    EXPECT_FALSE(LoginTest::shown(c.item->findChild("cooldownRot", true)));
  }
  logicPlayer.setLevel(60);
  // No setItem is needed after the level changes: the requirements are checked anew at each
  // drawing.
  draw(itemOf(bag, 0));
  EXPECT_FALSE(LoginTest::shown(itemOf(bag, 0)->findChild("red", true)));
}

TEST_F(ItemDrawingTest, TheHighlightFollowsTheAbilitysValue23) {
  logic_ability& strike = *findAbility(kStrike);
  put(makeStorageId(IS_QBAR, 0, 0), -static_cast<std::int32_t>(kStrike)).storageId = makeStorageId(IS_ABILITY, 0, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 0, 0);
  ItemControl* item = loaded(itemOf(bar, 0));
  PictureBox* highlight = item->getChild<PictureBox>("highlight");
  const struct {
    float value;
    bool shown;
    int frame;
  } steps[] = {{0, false, 0}, {2, true, 1}, {3, true, 2}, {0, false, 2}, {1, true, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    // The value is written to the shared ability record, and the control picks it up at its next
    // drawing.
    ASSERT_TRUE(setValueAt(*strike.vector, 23, s.value));
    draw(item);
    EXPECT_EQ(item->shownHighlight, static_cast<int>(s.value));
    EXPECT_EQ(LoginTest::shown(highlight), s.shown);
    EXPECT_EQ(highlight->cell[0], s.frame);
  }
  // Below the ability's required level the icon is faded.
  ASSERT_TRUE(setValueAt(*strike.vector, 26, 20));
  logicPlayer.setLevel(5);
  EXPECT_EQ(draw(item).tone, 0.0f);
}

TEST_F(ItemDrawingTest, TheCooldownRingTurnsAndTheFlashPlaysOnceAtTheEnd) {
  // Cooldowns belong to the real player entity. It is made before the record is put, so that the
  // record lands in the map this player uses.
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  ASSERT_TRUE(setValueAt(*findAbility(kStrike)->vector, 16, 10));  // a cooldown of 10 s
  put(makeStorageId(IS_QBAR, 0, 0), -static_cast<std::int32_t>(kStrike)).storageId = makeStorageId(IS_ABILITY, 0, 0);
  TestStorage* bar = openAt("qBar", IS_QBAR, 0, 0);
  ItemControl* item = loaded(itemOf(bar, 0));
  PictureBox* ring = item->getChild<PictureBox>("cooldownRot");
  PictureBox* still = item->getChild<PictureBox>("cooldownStatic");
  PictureBox* flash = item->getChild<PictureBox>("anim");
  hero->setCooldown(kStrike, 10);
  const struct {
    int ms;
    float progress;
    bool cooling;
    // The times add up: 2500 ms of 10 s is 0.25, 5000 more make 0.75, and the last 2500 reach 1,
    // where the ring goes and the flash starts. The icon's tone follows the same fraction.
    bool flash;
  } steps[] = {{2500, 0.25f, true, false}, {5000, 0.75f, true, false}, {2500, 1.0f, false, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.progress);
    advance(s.ms);
    const IconDraw d = draw(item);
    EXPECT_NEAR(d.tone, s.progress, 1e-6);
    EXPECT_EQ(LoginTest::shown(ring), s.cooling);
    EXPECT_EQ(LoginTest::shown(still), s.cooling);
    // One full turn stands for the whole cooldown, so a quarter of the time is a quarter turn,
    // about 1.57.
    if (s.cooling) EXPECT_NEAR(ring->angle, s.progress * 2 * 3.14159265f, 1e-5);
    EXPECT_EQ(LoginTest::shown(flash), s.flash);
  }
  // Played once: the next frames at 1 leave it alone.
  flash->setVisible(false);
  advance(100);
  draw(item);
  EXPECT_FALSE(LoginTest::shown(flash));
}

}  // namespace
}  // namespace inventory_test::item_control_test
