// The player's character sheet: the base-stat rows and their "plus" requests, HP as the
// state flags allow, the derived values, the class pictures (the bottom slots shown again
// for classes 5 and 11), collapsing the stats panel, and the equipment slot operations.
#include "windows/inventory/equip_form.h"

#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "net/link/message_ids.h"
#include "windows/inventory/cards_form.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::equip_form_test {
namespace {

// The stat rule "sys_ChangeStatNeedPoints" answering `needed`, its arguments noted.
class NeedPointsRule : public MExecuteContextClient {
 public:
  using MExecuteContextClient::MExecuteContextClient;
  const NamedRule* findNamedRule(std::string_view name) override {
    return name == "sys_ChangeStatNeedPoints" ? reinterpret_cast<const NamedRule*>(this) : nullptr;
  }
  float callNamedRule(const NamedRule*, const float* args, std::uint32_t count) override {
    arguments.emplace_back(args, args + count);
    return needed;
  }
  float needed = 1;
  std::vector<std::vector<float>> arguments;  // per call
};

class EquipFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    for (const char16_t* text : {u"<s><br><i> уровень", u"Нераспределенных очков: <s><i>"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    auto stub = std::make_unique<NeedPointsRule>(schemaDataSet());
    rule = stub.get();
    installExecuteContext(std::move(stub));
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    warrior.id = 2;
    warrior.name = u"Warrior";
    rider.id = 5;
    rider.name = u"Rider";
    hero->charClass = &warrior;
    hero->setStateFlags(model_instance_dynamic_c::kStateAlive);
    window = dynamic_cast<EquipForm*>(client->openEquip());
    ASSERT_NE(window, nullptr);
    queued.clear();
  }
  void stat(int property, float value) {
    hero->valueParts[static_cast<std::size_t>(property)].components[0] = value;
  }
  std::string text(const char* name, const char* row = nullptr) {
    Control* holder = row ? window->getChild<Control>(row) : window;
    return session_test::utf8(holder->getChild<Text>(name)->text.view());
  }
  bool visible(const char* name, const char* row = nullptr) {
    Control* holder = row ? window->getChild<Control>(row) : window;
    return !(holder->getChild<Control>(name)->flags & Control::hidden);
  }
  static void click(Control* c) { c->eventCounts[static_cast<int>(MouseEventType::lbClick)] = 1; }

  NeedPointsRule* rule = nullptr;
  model_instance_player_c* hero = nullptr;
  EquipForm* window = nullptr;
  logic_char_class warrior, rider;
};

// "plus" sends the allocated base's property with 1 point, 10 with Ctrl held; it shows
// only while the free points cover the points one step needs (the rule gets the
// allocated base alone).
TEST_F(EquipFormTest, PlusRaisesAStatWhileFreePointsCoverTheCost) {
  stat(64, 3);   // free points
  stat(38, 12);  // Dex
  stat(39, 7.6f);
  rule->needed = 3;
  window->windowQuant();
  ASSERT_EQ(rule->arguments.size(), 6u);  // a row each, Dex the third
  EXPECT_EQ(rule->arguments[2], std::vector<float>{7.0f});
  EXPECT_EQ(text("value", "Dex"), "12");
  EXPECT_TRUE(visible("plus", "Dex"));
  EXPECT_FALSE(visible("minus", "Dex"));
  click(window->getChild<Control>("Dex")->getChild<Control>("plus"));
  window->windowQuant();
  ctrl(true);
  click(window->getChild<Control>("Str")->getChild<Control>("plus"));
  window->windowQuant();
  ctrl(false);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].id, CQ_STAT_CHANGE);
  EXPECT_EQ(queued[0].payload, Bytes().u32(39).u32(1).b);
  EXPECT_EQ(queued[1].payload, Bytes().u32(121).u32(10).b);
  EXPECT_EQ(text("freePoints"), "Нераспределенных очков: <color=0,255,0,255>3");

  rule->needed = 4;
  window->windowQuant();
  EXPECT_FALSE(visible("plus", "Dex"));
  stat(64, 0);
  window->windowQuant();
  EXPECT_EQ(text("freePoints"), "Нераспределенных очков: 0");
}

// HP shows 0 while the character is not alive; alive, a current HP of 0 shows as 1.
// Derived values keep at most two decimals; the attack speed is a percentage.
TEST_F(EquipFormTest, HitPointsAndDerivedValues) {
  const struct {
    std::uint32_t state;
    std::int32_t hp;
    const char* shown;
  } hpCases[] = {{model_instance_dynamic_c::kStateAlive, 0, "1/200"},
                 {model_instance_dynamic_c::kStateAlive, 1, "1/200"},
                 {model_instance_dynamic_c::kStateAlive, 57, "57/200"},
                 {0, 57, "0/200"}};
  for (const auto& c : hpCases) {
    hero->setStateFlags(c.state);
    hero->maxHp = 200;
    hero->hp = c.hp;
    window->windowQuant();
    EXPECT_EQ(text("hp"), c.shown) << c.hp;
  }
  const struct {
    int property;
    float value;
    const char* text;
    const char* shown;
  } values[] = {{10, 12.5f, "Atk", "12.5"}, {92, 3.0f, "MDef", "3"}, {91, 1.256f, "MAtk", "1.26"},
                {34, 0.1f, "Crit", "0.1"}, {13, 1.25f, "attackSpeed", "125%"}};
  for (const auto& v : values) stat(v.property, v.value);
  window->windowQuant();
  for (const auto& v : values) EXPECT_EQ(text(v.text), v.shown) << v.text;
}

// A class change reloads the class pictures the next frame; the bottom slots hidden for
// most classes show again for class 5.
TEST_F(EquipFormTest, AClassChangeReloadsThePictures) {
  window->windowQuant();
  EXPECT_EQ(std::string(window->getChild<PictureBox>("classBg")->image.c_str()), "ui/images/forms/equip/chBg2.png");
  EXPECT_FALSE(visible("slotBottom"));
  EXPECT_TRUE(window->slotControl(0, 15)->flags & Control::hidden);
  EXPECT_EQ(text("classLevel"), "Warrior<br>1 уровень");
  hero->charClass = &rider;
  window->windowQuant();
  EXPECT_EQ(window->classShown, 5u);
  EXPECT_EQ(std::string(window->getChild<PictureBox>("classBg")->image.c_str()), "ui/images/forms/equip/chBg5.png");
  EXPECT_TRUE(visible("slotBottom"));
  EXPECT_FALSE(window->slotControl(0, 15)->flags & Control::hidden);
  EXPECT_FALSE(window->slotControl(0, 17)->flags & Control::hidden);

  // Back to the warrior: its icon frame and SP name come back with the pictures.
  const std::u16string rage = u"Ярость";
  sourceTexts()[std::string(LocalizationKey(rage).c_str())] = WideString(std::u16string_view(rage));
  prm().spNames[1].text = TString<char16_t>(rage);
  const PictureBox* icon = window->getChild<PictureBox>("classIcon");
  auto iconFrame = [&] { return icon->cell[2] > 1 ? icon->cell[0] : icon->cell[1]; };
  EXPECT_EQ(iconFrame(), 4);
  EXPECT_EQ(text("spText"), "");  // class 5 is past the four SP names
  hero->charClass = &warrior;
  window->windowQuant();
  EXPECT_EQ(iconFrame(), 1);
  EXPECT_EQ(text("spText"), "Ярость");
  EXPECT_FALSE(visible("slotBottom"));
  prm().spNames[1].text = TString<char16_t>();
}

// Collapsing narrows the window by the stats panel's width and expanding restores it;
// "flash" marks a raisable stat only while the panel is collapsed.
TEST_F(EquipFormTest, CollapseAndExpand) {
  stat(64, 5);
  const short width = window->size.x;
  const short panel = window->getChild<Control>("stats")->size.x;
  click(window->getChild<Control>("collapse"));
  window->windowQuant();
  EXPECT_EQ(window->size.x, width - panel);
  EXPECT_FALSE(visible("stats"));
  EXPECT_TRUE(visible("expand"));
  window->windowQuant();
  EXPECT_TRUE(visible("flash"));
  click(window->getChild<Control>("expand"));
  window->windowQuant();
  EXPECT_EQ(window->size.x, width);
  EXPECT_TRUE(visible("stats"));
  EXPECT_FALSE(visible("expand"));
  window->windowQuant();
  EXPECT_FALSE(visible("flash"));
}

// A collapsed window laid out again at another interface scale stays narrower by the
// stats panel's width at that scale, and expanding there gives the full width back.
TEST_F(EquipFormTest, CollapsedWidthFollowsTheInterfaceScale) {
  const short full100 = window->size.x;
  click(window->getChild<Control>("collapse"));
  window->windowQuant();
  const short collapsed100 = window->size.x;
  ui().setScale(150);
  const short collapsed150 = window->size.x;
  click(window->getChild<Control>("expand"));
  window->windowQuant();
  const short full150 = window->size.x;
  EXPECT_EQ(full150 - collapsed150, window->getChild<Control>("stats")->size.x);
  click(window->getChild<Control>("collapse"));
  window->windowQuant();
  ui().setScale(100);
  EXPECT_EQ(window->size.x, collapsed100);
  click(window->getChild<Control>("expand"));
  window->windowQuant();
  EXPECT_EQ(window->size.x, full100);
}

// The sheet's portrait turns with the character's model and follows "equipPortrait"
// changed while the game runs.
TEST_F(EquipFormTest, PortraitFollowsTheSettings) {
  CharPortrait* portrait = nullptr;
  for (Control* c = window->firstChild(); c && !portrait; c = c->nextSibling()) portrait = dynamic_cast<CharPortrait*>(c);
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->preset, &window->preset);
  EXPECT_TRUE(portrait->clone);
  EXPECT_TRUE(portrait->rotatable);
  const PrmPortrait before = prm().equipPortrait;
  prm().equipPortrait.distance = before.distance + 1.5f;
  window->windowQuant();
  EXPECT_EQ(window->preset.distance, before.distance + 1.5f);
  prm().equipPortrait = before;
  window->show(false);
  EXPECT_EQ(window->preset, before);
}

// Shift + use of an item with card slots opens its cards window; a plain use with a full
// bag page sends nothing.
TEST_F(EquipFormTest, UsingAnEquippedItem) {
  addItem(10, u"Sword", "items/sword.png", 3).type1 = 256;
  ItemRecord& sword = put(makeStorageId(IS_EQUIP, 0, 2), 10);
  sword.storageId = makeStorageId(IS_EQUIP, 0, 2);
  sword.cards = {0, 0};
  injected_input().set_key_down(static_cast<int>(plat::VK_SHIFT), true);
  EXPECT_TRUE(window->use(makeStorageId(IS_EQUIP, 0, 2), true));
  injected_input().set_key_down(static_cast<int>(plat::VK_SHIFT), false);
  auto* cards = dynamic_cast<CardsForm*>(client->findForm("cards"));
  ASSERT_NE(cards, nullptr);
  EXPECT_EQ(cards->place, makeStorageId(IS_EQUIP, 0, 2));

  for (std::uint32_t i = 0; i < 256; ++i) put(makeStorageId(IS_BAG, 0, i), 10);
  EXPECT_FALSE(window->use(makeStorageId(IS_EQUIP, 0, 2), true));
  EXPECT_TRUE(queued.empty());
}

// While the player rides, the sheet keeps the riding slots' items (the right weapon while
// mounted and the mount): the player's item moves out of them are refused before the
// target window is asked; other slots still move, and when the ride ends the riding slots
// move again.
TEST_F(EquipFormTest, TheRidingSlotsStayWhileThePlayerRides) {
  addItem(10, u"Sword", "items/sword.png", 3);
  for (std::uint32_t slot : {2u, 15u, 17u}) put(makeStorageId(IS_EQUIP, 0, slot), 10);
  hero->setStateFlags(model_instance_dynamic_c::kStateAlive | model_instance_dynamic_c::kStateMobile);
  open("warehouse", IS_WAREHOUSE);
  const StorageId into = makeStorageId(IS_WAREHOUSE, 0, 4);
  struct StandIn final : model_instance_c {  // any instance stands for the mount
    location_c* location() override { return nullptr; }
    location_c* set_location(location_c*) override { return nullptr; }
  } standIn;
  struct Case {
    std::uint32_t slot;
    bool riding, moves;
  } cases[] = {
      {2, true, true},   {15, true, false}, {17, true, false},
      {2, false, true},  {15, false, true}, {17, false, true},
  };
  for (const Case& c : cases) {
    hero->mount = c.riding ? &standIn : nullptr;
    const StorageId from = makeStorageId(IS_EQUIP, 0, c.slot);
    const std::string at = "slot " + std::to_string(c.slot) + (c.riding ? " riding" : " on foot");
    EXPECT_EQ(window->canTake(from), c.moves) << at;
    calls.clear();
    EXPECT_EQ(hero->moveItem(from, into, false), c.moves) << at;
    EXPECT_EQ(calls, c.moves ? std::vector<std::string>{"warehouse move 1:" + std::to_string(c.slot) + ">3:4 ask"}
                             : std::vector<std::string>{})
        << at;
  }
  hero->mount = nullptr;
  EXPECT_TRUE(queued.empty());
}

// Another character's sheet: a copy of its equipment kept in step, no "plus" buttons,
// stats requested every 2000 ms only with the inspection permission, closed once the
// character is gone.
TEST_F(EquipFormTest, InspectingAnotherCharacter) {
  addItem(10, u"Sword", "items/sword.png", 3);
  addItem(11, u"Axe", "items/axe.png", 3);
  auto other = std::make_unique<model_instance_char_c>(1);
  other->objectId = 77;
  other->charClass = &warrior;
  other->items.lookup(makeStorageId(IS_EQUIP, 0, 3)) = ItemRecord(10);
  stat(64, 50);
  other->valueParts[64].components[0] = 50;
  hero->privileges = 0;
  auto* sheet = dynamic_cast<EquipEnemyForm*>(client->openEquipEnemy(other.get()));
  ASSERT_NE(sheet, nullptr);
  EXPECT_STREQ(sheet->name.c_str(), "equipEnemy");
  const StorageId copy = makeStorageId(EquipEnemyForm::kKind, 0, 3);
  EXPECT_EQ(map().lookup(copy).typeId, 10);
  EXPECT_TRUE(sheet->collapsed());
  EXPECT_TRUE(sheet->getChild<Control>("expand")->flags & Control::hidden);
  queued.clear();
  sheet->windowQuant();
  EXPECT_TRUE(queued.empty());  // no permission, no request
  EXPECT_TRUE(sheet->getChild<Control>("Str")->getChild<Control>("plus")->flags & Control::hidden);

  // The entity's equipment changes: the copy follows.
  other->items.lookup(makeStorageId(IS_EQUIP, 0, 3)) = ItemRecord(11);
  hero->privileges = std::uint64_t{1} << 26;
  sheet->windowQuant();
  EXPECT_EQ(map().lookup(copy).typeId, 11);
  const struct {
    int advanceMs;
    bool sends;
  } steps[] = {{0, false}, {1999, false}, {1, true}, {1000, false}, {1000, true}};
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, CQ_CHAR_INFO);
  EXPECT_EQ(queued[0].payload, Bytes().u32(77).b);
  for (const auto& step : steps) {
    queued.clear();
    advance(step.advanceMs);
    sheet->windowQuant();
    EXPECT_EQ(queued.size(), step.sends ? 1u : 0u) << step.advanceMs;
  }
  EXPECT_TRUE(sheet->getChild<Control>("Str")->getChild<Control>("plus")->flags & Control::hidden);

  other.reset();
  sheet->windowQuant();
  EXPECT_EQ(client->findForm("equipEnemy"), nullptr);
}

}  // namespace
}  // namespace inventory_test::equip_form_test
