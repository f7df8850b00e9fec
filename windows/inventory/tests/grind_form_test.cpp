// The item upgrade window in its four modes: which bag items go where, the cost and the
// chance from the named rules, the effect and the request after it, the server's answers,
// another attempt from the preview, the card modes, and the opener's reuse of one window.
#include "windows/inventory/tests/inventory_kit.h"

#include <map>

#include "app/config/prm.h"
#include "entities/dynamic/tests/fake_world_player.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "net/link/message_ids.h"
#include "windows/inventory/grind_form.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::grind_form_test {
namespace {

using session_test::utf8;

// Drives real upgrade windows through the session and judges them by what they leave behind:
// entries and lock counts in the item map, child controls, rule calls, chat notices and queued
// frames. The fixture fills the tables and constants and answers the named rules from a table. A
// test then opens a window, puts bag items, offers them through accept or move, and lets the fake
// clock and the window's update run with step. Server answers go in as framed bytes. Tests that
// loop over cases empty the bag after each round, so items and locks do not reach the next one.
constexpr std::int32_t kSword = 100;   // enchantable equipment, two card slots
constexpr std::int32_t kPlain = 101;   // equipment that cannot be enchanted
constexpr std::int32_t kStone = 300;   // material: type0 12, type1 279
constexpr std::int32_t kGuard = 301;   // protection: type0 12, type1 278
// The digit in the name is the grade of the item the scroll fits: a sword of grade 1 takes
// kScroll1 and refuses the other two. The ids have a gap (1470, 1471, 1474), so a scroll's id
// cannot be computed from the grade.
constexpr std::int32_t kScroll0 = 1470, kScroll1 = 1471, kScroll2 = 1474;

// The page matters as much as the slot: the window takes equipment from page 0 and materials from
// page 3, and the same stone is refused on page 0.
constexpr StorageId bag(int page, int slot) {
  return makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(slot));
}

// Named rules answered from a table, every call noted with the arguments it received.
class StubRules : public MExecuteContextClient {
 public:
  using MExecuteContextClient::MExecuteContextClient;
  // The handle is the address of the map's key, cast, and must not be read as a NamedRule. Map
  // nodes stay where they are when values change or entries are added, so a handle a caller keeps
  // remains valid; assigning a whole new map could free the key behind it. A name without an entry
  // gives null.
  const NamedRule* findNamedRule(std::string_view name) override {
    auto it = results.find(std::string(name));
    return it == results.end() ? nullptr : reinterpret_cast<const NamedRule*>(&it->first);
  }
  // Turns the handle back into its key and notes the call as text. Arguments are multiplied by 10
  // and cut to integers, so one decimal survives: 500, 20, 1 and 1.5 are noted as
  // "(5000,200,10,15)".
  float callNamedRule(const NamedRule* rule, const float* args, std::uint32_t count) override {
    const std::string& name = *reinterpret_cast<const std::string*>(rule);
    std::string call = name + "(";
    for (std::uint32_t i = 0; i < count; ++i) call += (i ? "," : "") + std::to_string(static_cast<int>(args[i] * 10));
    calls.push_back(call + ")");
    return results[name];
  }
  std::map<std::string, float> results;
  std::vector<std::string> calls;  // arguments times 10
};

class GrindFormTest : public InventoryTest {
 protected:
  // The base set-up installs an execute context of its own, so the stub has to be installed after
  // it. Items are appended with ascending ids, as the tables require; a new test item has to fit
  // into that order.
  void SetUp() override {
    InventoryTest::SetUp();
    // Files each source text under its own localization key, so a lookup by key gives the text
    // itself and the tests can compare readable strings. <i> and <s> are filled in by the window,
    // as in "Вероятность успеха 100%".
    for (const char16_t* text : {u"Вероятность успеха <i>%", u"Улучшение прошло успешно", u"Улучшение не удалось",
                                 u"Предмет сломался", u"Печать снята", u"Не могу сделать слот в <s>", u"Сделать слот",
                                 u"Удалить карты"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    enchantable.enchanted = 1;
    // These numbers come back in the expectations: cost 500 and level 20 open each cost call as
    // 5000,200. Two card slots set the limit for mode 2, and card 77 is the one that does not
    // count as removable in mode 3.
    auto& sword = addItem<LogicEquip>(kSword, u"Sword", "items/sword.png", 3);
    sword.itemClass = &enchantable;
    sword.cost = 500;
    sword.level = 20;
    sword.type1 = 7;
    sword.slotCount = 2;
    sword.fixedCard = 77;
    addItem<LogicEquip>(kPlain, u"Plain", "items/sword.png", 3).itemClass = &plainClass;
    auto& stone = addItem(kStone, u"Stone", "items/potion.png", 12);
    stone.type1 = 279;
    // The multiplier is the last argument of the cost rule, 15 in the notes against 10 without a
    // stone. The bonus of 50 is the 0.5 in the chance's factor of 1 + 0.5.
    stone.costK = 1.5f;
    stone.chanceBonus = 50;
    auto& guard = addItem(kGuard, u"Guard", "items/potion.png", 12);
    guard.type1 = 278;
    guard.costK = 2.0f;
    for (std::int32_t id : {kScroll0, kScroll1, kScroll2}) addItem(static_cast<std::uint32_t>(id), u"Scroll", "items/potion.png", 12);
    auto stub = std::make_unique<StubRules>(schemaDataSet());
    // Taken before the move, because the installed context owns the stub from then on. The pointer
    // is good only while that context stays installed.
    rules = stub.get();
    installExecuteContext(std::move(stub));
    // The fractions are there to show that results are cut and not rounded: 1234.7 is shown as
    // 1234 and 99.5 as 99.
    rules->results = {{"sys_EnhanceCost", 1234.7f}, {"sys_EnhanceChance", 150.9f}, {"sys_UnsealCost", 99.5f}};
    previousMax_ = gameConstants().equipUpgradeLevelMax;
    gameConstants().equipUpgradeLevelMax = 5;
    // Keyed by the level being reached, in percent: a sword of level 0 uses the 80 of entry 1, a
    // sword of level 1 the 20 of entry 2.
    enchantChance() = {{1, 80}, {2, 20}};
    // Switches the kit's item map to the hero's own, so it has to come before the first put;
    // entries put earlier would stay in a map the player does not use.
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->purse[0] = 100000;
    previousChat_ = setChatPort(&chat);
    // In seconds: the request leaves 3000 ms after the effect starts.
    prm().formsPrm.grindEffectTime = 3;
  }
  void TearDown() override {
    setChatPort(previousChat_);
    enchantChance().clear();
    gameConstants().equipUpgradeLevelMax = previousMax_;
    InventoryTest::TearDown();
  }

  // The name picks the settings row, and mode 1 has one of its own. The open window is still
  // closed as "grind" in all modes. Gives null when the session returns no window of this class.
  Grind* openGrind(int mode) {
    return dynamic_cast<Grind*>(client->openGrind(mode == 1 ? "unseal" : "grind", mode));
  }
  // A bag item with its upgrade level (23), grade (11) and seals (19).
  ItemRecord& item(StorageId place, std::int32_t type, int level = 0, int grade = 0, int seals = 0) {
    // put replaces whatever stood at the place with a fresh record, so cards have to be set on the
    // returned reference afterwards.
    ItemRecord& r = put(place, type);
    setValue(r, Grind::kUpgradeLevelValue, static_cast<float>(level));
    setValue(r, Grind::kGradeValue, static_cast<float>(grade));
    setValue(r, Grind::kSealsValue, static_cast<float>(seals));
    return r;
  }
  // The window's places are entries of the same item map as the bag. Place 0 holds the equipment,
  // 1 the material, 2 the protection, and kPreview the result. An unused place still gives a
  // record, so tests ask empty() and not for null. Hides the kit's slotOf for storage windows.
  ItemRecord& slotOf(int index) { return map().lookup(Grind::place(index)); }
  // Moves the clock in one jump and then updates once, however long the jump. Button states and
  // the effect's end show up only after such an update, which is why tests step before they click
  // and again after it.
  void step(int ms = 10) {
    advance(ms);
    client->updateForms();
  }
  // Hands the window a framed message with the result as its only payload byte, past the session's
  // own receiving. True means the window took the message.
  bool answer(Grind* w, std::uint16_t id, std::uint8_t result) {
    const std::vector<std::uint8_t> bytes = session_test::framed(id, {result});
    PacketReader reader(bytes.data(), bytes.size());
    return gameWindows().readPacket(*w, reader);
  }
  static std::string textOf(Control* w, const char* child) { return utf8(w->getChild<Text>(child)->text.view()); }
  static bool enabled(Control* c) { return (c->flags & Control::disabled) == 0; }
  static Control* panel(Grind* w, int i) { return w->findChild(std::to_string(i), true); }
  static bool effectShown(Grind* w, int i) { return shown(panel(w, i)->findChild("effect", false)); }
  // Empties the queue as it reads, so each call reports only the frames since the last one, and an
  // empty list means that nothing was sent in between.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& [channel, text] : chat.lines) out.push_back(std::to_string(channel) + " " + utf8(text));
    chat.lines.clear();
    return out;
  }
  static std::string hexId(StorageId id) { return session_test::hex(session_test::Bytes().u32(id).b); }

  logic_item_class enchantable;
  logic_item_class plainClass;
  StubRules* rules = nullptr;
  model_instance_player_c* hero = nullptr;
  entity_test::ChatLines chat;

 private:
  int previousMax_ = 0;
  ChatPort* previousChat_ = nullptr;
};

TEST_F(GrindFormTest, TargetSlotsByMode) {
  struct Case {
    int mode;
    StorageId place;
    std::int32_t type;
    int level, grade, seals;
    std::vector<std::uint32_t> cards;
    int target;
  };
  // The pairs sit on the limits. Unsealing compares grade with seals: 2 of 3 passes, 3 of 3 does
  // not. Mode 2 counts entries and not cards, so {55, 0} already fills the sword's two slots. Mode
  // 3 looks at the values, where neither 0 nor the fixed 77 counts.
  const Case cases[] = {
      // Enhancing: equipment from page 0 below the level limit, materials from page 3.
      {0, bag(0, 1), kSword, 0, 0, 0, {}, 0},
      {0, bag(0, 1), kSword, 4, 0, 0, {}, 0},
      {0, bag(0, 1), kSword, 5, 0, 0, {}, -1},  // at the limit
      {0, bag(0, 1), kPlain, 0, 0, 0, {}, -1},  // its class cannot be enchanted
      {0, bag(3, 1), kStone, 0, 0, 0, {}, 1},
      {0, bag(0, 1), kStone, 0, 0, 0, {}, -1},  // a material from page 0
      {0, bag(3, 1), kGuard, 0, 0, 0, {}, 2},
      {0, bag(3, 1), kScroll0, 0, 0, 0, {}, -1},
      // Unsealing: an item with seals left.
      {1, bag(0, 1), kSword, 0, 2, 3, {}, 0},
      {1, bag(0, 1), kSword, 0, 3, 3, {}, -1},
      // Adding a card slot: equipment with fewer cards than slots.
      {2, bag(0, 1), kSword, 0, 0, 0, {55}, 0},
      {2, bag(0, 1), kSword, 0, 0, 0, {55, 0}, -1},
      {2, bag(3, 1), kStone, 0, 0, 0, {}, -1},
      // Removing cards: at least one card other than the fixed one.
      {3, bag(0, 1), kSword, 0, 0, 0, {0, 55}, 0},
      {3, bag(0, 1), kSword, 0, 0, 0, {0, 77}, -1},
      {3, bag(0, 1), kSword, 0, 0, 0, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " type " + std::to_string(c.type) + " level " + std::to_string(c.level));
    Grind* w = openGrind(c.mode);
    ASSERT_NE(w, nullptr);
    ItemRecord& r = item(c.place, c.type, c.level, c.grade, c.seals);
    r.cards = c.cards;
    EXPECT_EQ(w->targetSlot(c.place, false), c.target);
    EXPECT_EQ(w->accept(c.place, false), c.target >= 0);
    client->closeForm("grind");
    map().clearKind(IS_BAG);
  }
  EXPECT_EQ(notices(), std::vector<std::string>{});  // asking adds no notice
}

TEST_F(GrindFormTest, ScrollsFollowTheGradeOfTheItem) {
  const std::int32_t scrolls[] = {kScroll0, kScroll1, kScroll2};
  // Grade 3 has no scroll here, so all three must be refused. Five seals keep the sword acceptable
  // at each of the four grades.
  for (int grade : {0, 1, 2, 3}) {
    SCOPED_TRACE(grade);
    Grind* w = openGrind(1);
    item(bag(0, 1), kSword, 0, grade, 5);
    for (int i = 0; i < 3; ++i) item(bag(3, i), scrolls[i]);
    EXPECT_EQ(w->targetSlot(bag(3, 0), false), -1);  // nothing in place 0 yet
    ASSERT_TRUE(w->accept(bag(0, 1), true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->targetSlot(bag(3, i), false), i == grade ? 1 : -1) << i;
    // Closing comes first: it releases the window's locks while the bag entries still exist.
    client->closeForm("grind");
    map().clearKind(IS_BAG);
  }
}

TEST_F(GrindFormTest, AcceptedItemsAreReferencedAndLocked) {
  Grind* w = openGrind(0);
  item(bag(0, 1), kSword, 2);
  item(bag(3, 4), kStone);
  item(bag(0, 2), kStone);
  EXPECT_FALSE(w->accept(bag(0, 2), true));
  EXPECT_FALSE(w->move(bag(3, 4), Grind::place(2), true));  // not the stone's place
  EXPECT_TRUE(w->accept(bag(0, 1), true));
  EXPECT_TRUE(w->move(bag(3, 4), Grind::place(1), true));
  EXPECT_EQ(slotOf(0).storageId, bag(0, 1));
  EXPECT_EQ(slotOf(0).count, 1);
  EXPECT_EQ(slotOf(1).storageId, bag(3, 4));
  EXPECT_EQ(map().lookup(bag(3, 4)).lockCount, 1);
  EXPECT_TRUE(slotOf(2).empty());
  EXPECT_FALSE(shown(panel(w, 0)->findChild("desc", false)));
  EXPECT_TRUE(shown(panel(w, 2)->findChild("desc", false)));
  // Using a place lets the bag item go.
  EXPECT_FALSE(w->use(Grind::place(1), true));
  EXPECT_TRUE(slotOf(1).empty());
  EXPECT_EQ(map().lookup(bag(3, 4)).lockCount, 0);
  EXPECT_TRUE(shown(panel(w, 1)->findChild("desc", false)));

  // Mode 2 tells the player why an item is refused, only when it is really offered.
  client->closeForm("grind");
  w = openGrind(2);
  // The sword is still in the bag after the first window closed; two cards now fill its two slots.
  map().lookup(bag(0, 1)).cards = {1, 2};
  EXPECT_FALSE(w->accept(bag(0, 1), false));
  EXPECT_EQ(notices(), std::vector<std::string>{});
  EXPECT_FALSE(w->accept(bag(0, 1), true));
  EXPECT_EQ(notices(), std::vector<std::string>{"12 Не могу сделать слот в Sword"});
}

TEST_F(GrindFormTest, CostAndChanceFromTheRules) {
  Grind* w = openGrind(0);
  ItemRecord& sword = item(bag(0, 1), kSword);
  sword.cards = {0, 0};
  item(bag(3, 4), kStone);
  ASSERT_TRUE(w->accept(bag(0, 1), true));
  ASSERT_TRUE(w->accept(bag(3, 4), true));
  // cost: the rule's result truncated; chance: (1 + 0.5) x 150 x 80 % is over 100 %.
  EXPECT_EQ(w->cost, 1234);
  EXPECT_EQ(textOf(w, "money"), "1234");
  EXPECT_EQ(textOf(w, "chance"), "Вероятность успеха 100%");
  EXPECT_FLOAT_EQ(w->getChild<ProgressBar>("chanceBar")->progress, 1.0f);
  // The chance rule receives only the two arguments given.
  ASSERT_FALSE(rules->calls.empty());
  EXPECT_EQ(rules->calls.back(), "sys_EnhanceChance(20,70)");
  // The cost rule runs just before the chance rule, hence the entry before the last. The third
  // argument is the level being reached, 0 + 1, and the fourth the stone's 1.5.
  EXPECT_EQ(rules->calls[rules->calls.size() - 2], "sys_EnhanceCost(5000,200,10,15)");
  // The preview is the item one level up; the bag item keeps its own values.
  EXPECT_EQ(slotOf(Grind::kPreview).typeId, kSword);
  EXPECT_EQ(slotOf(Grind::kPreview).get(Grind::kUpgradeLevelValue), 1.0f);
  EXPECT_EQ(map().lookup(bag(0, 1)).get(Grind::kUpgradeLevelValue), 0.0f);

  // A lower chance: no stone, level 2's factor of 20, the rule's 1.5 taken as 1.
  rules->results["sys_EnhanceChance"] = 1.5f;
  w->use(Grind::place(1), true);
  setValue(map().lookup(bag(0, 1)), Grind::kUpgradeLevelValue, 1);
  // Offering the sword again makes the window work from the level just written: 2 is being
  // reached, and without a stone the multiplier is 1, so the call ends in 20,10.
  ASSERT_TRUE(w->accept(bag(0, 1), true));
  EXPECT_EQ(textOf(w, "chance"), "Вероятность успеха 20%");
  EXPECT_FLOAT_EQ(w->getChild<ProgressBar>("chanceBar")->progress, 0.2f);
  EXPECT_EQ(rules->calls[rules->calls.size() - 2], "sys_EnhanceCost(5000,200,20,10)");

  // "ok" needs the material and enough money.
  step();
  EXPECT_FALSE(enabled(w->findChild("ok", true)));
  item(bag(3, 4), kStone);
  ASSERT_TRUE(w->accept(bag(3, 4), true));
  // One coin short keeps the button off; exactly the cost is enough.
  for (const auto& [money, on] : std::vector<std::pair<std::uint64_t, bool>>{{1233, false}, {1234, true}}) {
    hero->purse[0] = money;
    step();
    EXPECT_EQ(enabled(w->findChild("ok", true)), on) << money;
  }

  // Unsealing: its own cost rule, always certain.
  client->closeForm("grind");
  rules->calls.clear();
  w = openGrind(1);
  item(bag(0, 2), kSword, 0, 0, 2);
  ASSERT_TRUE(w->accept(bag(0, 2), true));
  EXPECT_EQ(textOf(w, "money"), "99");
  EXPECT_EQ(textOf(w, "chance"), "Вероятность успеха 100%");
  EXPECT_EQ(rules->calls.back(), "sys_UnsealCost(5000,200)");
  EXPECT_EQ(slotOf(Grind::kPreview).get(Grind::kGradeValue), 1.0f);
}

TEST_F(GrindFormTest, EffectThenRequestThenAnswers) {
  struct Case {
    std::uint8_t result;
    const char* notice;
    bool previewEffect;
    bool resultKept;
  };
  for (const Case& c : {Case{1, "12 Улучшение прошло успешно", true, true}, Case{2, "12 Улучшение не удалось", false, true},
                        Case{3, "12 Предмет сломался", false, false}}) {
    SCOPED_TRACE(c.result);
    Grind* w = openGrind(0);
    item(bag(0, 1), kSword);
    item(bag(3, 4), kStone);
    item(bag(3, 5), kGuard);
    for (StorageId p : {bag(0, 1), bag(3, 4), bag(3, 5)}) ASSERT_TRUE(w->accept(p, true));
    // The click counts only on an enabled "ok", and the button is enabled by an update after the
    // places are filled.
    step();
    click(w, "ok");
    step();
    // The effect plays on the protection's panel; every place is held.
    EXPECT_TRUE(effectShown(w, 2));
    EXPECT_FALSE(effectShown(w, 1));
    for (int i = 0; i < Grind::kSlots; ++i) EXPECT_FALSE(w->canTake(Grind::place(i))) << i;
    item(bag(3, 6), kStone);
    EXPECT_FALSE(w->accept(bag(3, 6), true));
    EXPECT_EQ(slotOf(1).storageId, bag(3, 4));
    // The effect's time runs from the update after the click: 2990 ms later nothing has left, and
    // the next 10 ms complete the 3000.
    step(2990);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    step(10);
    EXPECT_EQ(sent(), std::vector<std::string>{"134:" + hexId(bag(0, 1)) + hexId(bag(3, 4)) + hexId(bag(3, 5))});
    EXPECT_TRUE(w->resultShown);
    // While the answer is awaited the request is not repeated, however much time passes.
    step(5000);
    EXPECT_EQ(sent(), std::vector<std::string>{});

    EXPECT_TRUE(answer(w, SA_GRIND_EQUIP, c.result));
    EXPECT_EQ(notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(w->requestTime, -1);
    // The preview goes on pointing at the bag item after each answer, even when the item broke;
    // only the three places below it are emptied. After a break the preview can no longer be
    // taken.
    EXPECT_EQ(slotOf(Grind::kPreview).storageId, bag(0, 1));
    for (int i = 0; i < Grind::kPreview; ++i) EXPECT_TRUE(slotOf(i).empty()) << i;
    EXPECT_EQ(map().lookup(bag(3, 4)).lockCount, 0);
    EXPECT_FALSE(effectShown(w, 2));
    EXPECT_EQ(effectShown(w, Grind::kPreview), c.previewEffect);
    EXPECT_EQ(w->resultShown, c.resultKept);
    EXPECT_EQ(textOf(w, "chance"), "");
    EXPECT_EQ(w->canTake(Grind::place(Grind::kPreview)), c.resultKept);
    if (!c.resultKept) EXPECT_EQ(textOf(w, "money"), "0");
    client->closeForm("grind");
    map().clearKind(IS_BAG);
  }
}

TEST_F(GrindFormTest, UnsealingSendsTwoPlacesWithoutProtection) {
  Grind* w = openGrind(1);
  item(bag(0, 1), kSword, 0, 1, 3);
  item(bag(3, 2), kScroll1);
  ASSERT_TRUE(w->accept(bag(0, 1), true));
  ASSERT_TRUE(w->accept(bag(3, 2), true));
  step();
  click(w, "ok");
  step();
  EXPECT_TRUE(effectShown(w, 1));
  step(3000);
  EXPECT_EQ(sent(), std::vector<std::string>{"136:" + hexId(bag(0, 1)) + hexId(bag(3, 2))});
  EXPECT_TRUE(answer(w, SA_UNSEAL_EQUIP, 1));
  EXPECT_EQ(notices(), std::vector<std::string>{"12 Печать снята"});
}

TEST_F(GrindFormTest, PreviewDraggedBackStartsTheNextLevel) {
  Grind* w = openGrind(0);
  item(bag(0, 1), kSword);
  item(bag(3, 4), kStone);
  ASSERT_TRUE(w->accept(bag(0, 1), true));
  ASSERT_TRUE(w->accept(bag(3, 4), true));
  step();
  click(w, "ok");
  step();
  step(3000);
  // Drops the request from the queue; its bytes are checked in another test.
  sent();
  ASSERT_TRUE(answer(w, SA_GRIND_EQUIP, 1));
  // Only the preview onto place 0 is allowed now; the server's item is one level up.
  setValue(map().lookup(bag(0, 1)), Grind::kUpgradeLevelValue, 1);
  item(bag(3, 6), kStone);
  EXPECT_FALSE(w->move(bag(3, 6), Grind::place(1), false));
  EXPECT_FALSE(w->move(Grind::place(Grind::kPreview), Grind::place(1), false));
  rules->calls.clear();
  EXPECT_TRUE(w->move(Grind::place(Grind::kPreview), Grind::place(0), true));
  EXPECT_FALSE(w->resultShown);
  EXPECT_FALSE(effectShown(w, Grind::kPreview));
  EXPECT_EQ(slotOf(0).storageId, bag(0, 1));
  EXPECT_EQ(slotOf(Grind::kPreview).get(Grind::kUpgradeLevelValue), 2.0f);
  ASSERT_FALSE(rules->calls.empty());
  EXPECT_EQ(rules->calls[rules->calls.size() - 2], "sys_EnhanceCost(5000,200,20,10)");
  EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 2);  // place 0 and its preview
}

TEST_F(GrindFormTest, CardModesSendAndClose) {
  for (const auto& [mode, id] : std::vector<std::pair<int, int>>{{2, CQ_CARD_MAKE_SLOT}, {3, CQ_CARD_REMOVE}}) {
    SCOPED_TRACE(mode);
    Grind* w = openGrind(mode);
    EXPECT_EQ(textOf(w, "title"), mode == 2 ? "Сделать слот" : "Удалить карты");
    // One card, neither empty nor the fixed one, suits both modes: it leaves one of the two slots
    // to add and gives one card to remove.
    item(bag(0, 1), kSword).cards = {55};
    step();
    EXPECT_FALSE(enabled(w->findChild("ok", true)));
    ASSERT_TRUE(w->accept(bag(0, 1), true));
    step();
    ASSERT_TRUE(enabled(w->findChild("ok", true)));
    // The click destroys the window, so w must not be used after the step; the watch turns null
    // instead. There is no effect to wait for in these modes, and one 10 ms step sends the
    // request.
    SafePtr<Form> watch(w);
    click(w, "ok");
    step();
    EXPECT_EQ(sent(), std::vector<std::string>{std::to_string(id) + ":" + hexId(bag(0, 1))});
    EXPECT_EQ(watch.get(), nullptr);
    EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 0);
    map().clearKind(IS_BAG);
  }
}

TEST_F(GrindFormTest, OneUpgradeWindowAndItsLocksGoWithIt) {
  Grind* w = openGrind(0);
  // Grade 1 with 3 seals at level 0 makes the sword acceptable both for enhancing and for
  // unsealing, so one item serves both windows.
  item(bag(0, 1), kSword, 0, 1, 3);
  ASSERT_TRUE(w->accept(bag(0, 1), true));
  EXPECT_GT(map().lookup(bag(0, 1)).lockCount, 0);
  EXPECT_EQ(openGrind(0), w);  // the same name shows the open window again
  SafePtr<Form> first(w);
  // The unsealing row closes the window of another mode, unlocking its items.
  Grind* unseal = openGrind(1);
  ASSERT_NE(unseal, nullptr);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(unseal->mode, 1);
  EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 0);
  ASSERT_TRUE(unseal->accept(bag(0, 1), true));
  EXPECT_EQ(openGrind(1), unseal);
  int windows = 0;
  for (Control* c = ui().root.firstChild(); c; c = c->nextSibling()) windows += dynamic_cast<Grind*>(c) != nullptr;
  EXPECT_EQ(windows, 1);
  client->closeForm("grind");
  EXPECT_EQ(map().lookup(bag(0, 1)).lockCount, 0);
}

}  // namespace
}  // namespace inventory_test::grind_form_test
