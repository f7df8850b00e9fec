// The player's own frame and the target's frame: the layout the entity names, the cast
// bar each owns, the health shown (a living creature never shows 0), the death icon, the
// portrait background by relation, and the frame going when its creature is gone.
#include "windows/inventory/target_info.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entities/dynamic/model_instance_dynamic.h"
#include "interface/controls/panel.h"
#include "entities/chars/model_instance_char.h"
#include "entities/mob/model_instance_mob.h"
#include "entities/player/tests/player_fixture.h"
#include "logic/records/creatures.h"
#include "logic/records/abilities.h"
#include "app/config/prm.h"
#include "hints/lexem.h"
#include "hints/templates.h"
#include "app/localization/localization.h"
#include "net/link/message_ids.h"
#include "net/session/account_config.h"
#include "logic/storage/logic_storage.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "net/session/client.h"
#include "windows/inventory/cast_bar.h"
#include "windows/inventory/char_portrait.h"
#include "models/store/tests/code_store.h"
#include "net/login/tests/chat_input_kit.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "world/location/session_location.h"
#include "platform/tests/scoped_restore.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::target_info_test {
namespace {

using session_test::Bytes;
using session_test::utf8;

class TargetInfoTest : public InventoryTest {
 protected:
  TargetInfo* frameOf(SessionEntity* entity) {
    GameWindowArgs args;
    args.name = "targetInfo";
    args.entity = entity;
    auto* frame = dynamic_cast<TargetInfo*>(client->addForm(port.create(GameWindow::TargetInfo, args)));
    EXPECT_NE(frame, nullptr);
    return frame;
  }
  static std::u16string text(Control* frame, const char* child) { return std::u16string(frame->getChild<Text>(child)->text.view()); }
  static bool shown(Control* c) { return c && (c->flags & Control::hidden) == 0; }
  logic_buff& buffRecord(std::uint32_t id, std::int32_t kind, const char* icon, std::int32_t options = 0) {
    auto* record = new logic_buff;
    record->id = id;
    record->kind = kind;
    record->icon = icon;
    record->options = options;
    static_cast<SchemaVectorHandle&>(*record) = makeSchemaVectorByName("Buff");
    logic.table(kTableBuffs).append(record);
    return *record;
  }
  // A buff on the entity ending that many ms from now, with its stack count.
  static void addBuff(model_instance_dynamic_c& e, std::int32_t id, std::int32_t msLeft, float stacks = 0) {
    auto entry = std::make_shared<model_instance_dynamic_c::Buff>();
    static_cast<SchemaVectorHandle&>(*entry) = SchemaVectorHandle::cloneFrom(*findBuff(static_cast<std::uint32_t>(id)));
    setValueAt(*entry->vector, 18, stacks);
    entry->buffId = id;
    entry->endTime = Client::now() + msLeft;
    e.buffs.push_back(entry);
  }
  static int bgFrame(Control* frame) { return frame->getChild<PictureBox>("portrait_bg")->cell[0]; }
  // A class record; a root class names itself as its parent.
  logic_char_class& addClass(std::uint32_t id, std::uint32_t parent, const char* sysName) {
    auto* record = new logic_char_class;
    logic.table(kTableCharClass).append(record);  // looked up by id once filled in
    record->id = id;
    record->parentId = parent;
    record->sysName = sysName;
    return *record;
  }
};

TEST_F(TargetInfoTest, OwnFrameShowsThePlayerAndOwnsThePlayersCastBar) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  hero->name_ = u"Hero";
  hero->level_ = 12;
  hero->maxHp = 200;
  hero->hp = 0;  // alive with 0 health still shows 1
  TargetInfo* frame = frameOf(hero);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name.view(), "charInfo");
  EXPECT_EQ(frame->anchors[0], 0);
  EXPECT_FALSE(shown(frame));
  ASSERT_NE(client->playerCastBar(), nullptr);
  EXPECT_EQ(client->playerCastBar(), frame->castBar.get());
  EXPECT_EQ(port.frameEntity(*frame), hero);

  EXPECT_TRUE(frame->windowQuant());
  EXPECT_TRUE(shown(frame));
  EXPECT_EQ(text(frame, "name"), u"Hero");
  EXPECT_EQ(text(frame, "level"), u"12");
  EXPECT_EQ(text(frame, "hp"), u"1/200");
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("hpBar")->progress, 1.0f / 200.0f);
  EXPECT_EQ(bgFrame(frame), 3);
  EXPECT_FALSE(shown(frame->findChild("icon_dead", false)));
  // Mana: without a class of root "Mage", on the energy bar.
  hero->sp = 20;
  hero->maxSp = 40;
  frame->windowQuant();
  EXPECT_EQ(text(frame, "sp"), u"20/40");
  EXPECT_TRUE(shown(frame->findChild("energyBar", false)));
  EXPECT_FALSE(shown(frame->findChild("spBar", false)));
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("energyBar")->progress, 0.5f);
  hero->maxSp = 0;
  frame->windowQuant();
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("energyBar")->progress, 0.0f);

  // The leader mark while the player leads its party.
  EXPECT_FALSE(shown(frame->findChild("icon_leader", false)));
  client->party.push_back(PartyMember{.id = hero->serverId(), .flags = PartyMember::kLeader});
  frame->windowQuant();
  EXPECT_TRUE(shown(frame->findChild("icon_leader", false)));
  client->party.clear();

  // The frame steps its cast bar.
  frame->castBar->start(2.0f);
  advance(1000);
  frame->windowQuant();
  EXPECT_FLOAT_EQ(frame->castBar->getChild<ProgressBar>("progress")->progress, 0.5f);

  // Dead: 0 health, the death icon and background.
  hero->setStateFlags(hero->stateFlags() & ~kEntityAlive);
  hero->hp = 50;
  frame->windowQuant();
  EXPECT_EQ(text(frame, "hp"), u"0/200");
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("hpBar")->progress, 0.0f);
  EXPECT_EQ(bgFrame(frame), 4);
  EXPECT_TRUE(shown(frame->findChild("icon_dead", false)));

  // The frame takes its cast bar with it.
  frame->parent()->removeChild(frame);
  EXPECT_EQ(client->playerCastBar(), nullptr);
}

// The player's action points from its float values, in the panel of its root class:
// current = max(v75 + v76 + v77, v78), maximum = max(v120 + v121 + v122, v123), both
// truncated; a point at hand shows frame 0, a spent one frame 1, points past the maximum
// are hidden.
// The frames are built laid out at the interface's scale, as every window is: their bars
// and texts take their scaled places and their skins are prepared, so the bars draw. (They
// were left at their design places with unprepared skins until the interface was scaled
// again: the player frame's health bar never showed.)
TEST_F(TargetInfoTest, FramesAndTheirCastBarsAreLaidOutAtTheInterfaceScale) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  ui().setScale(50);
  TargetInfo* frame = frameOf(hero);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->castBar.get(), nullptr);
  for (Control* window : {static_cast<Control*>(frame), static_cast<Control*>(frame->castBar.get())}) {
    int bars = 0;
    for (Control* c = window->firstChild(); c; c = c->nextSibling()) {
      if (!dynamic_cast<ProgressBar*>(c)) continue;
      ++bars;
      EXPECT_EQ(c->size, ui().scaleByPercent(c->designSize)) << window->name.view() << "/" << c->name.view();
      EXPECT_EQ(c->pos, ui().scaleByPercent(c->designPos)) << window->name.view() << "/" << c->name.view();
    }
    EXPECT_GT(bars, 0) << window->name.view();
  }
  ui().setScale(100);
}

TEST_F(TargetInfoTest, OwnFrameShowsTheActionPointsOfTheRootClass) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  addClass(2, 2, "Mage");
  hero->charClass = &addClass(6, 2, "Archmage");
  TargetInfo* frame = frameOf(hero);
  ASSERT_NE(frame, nullptr);
  Control* points = frame->findChild("ap", true)->findChild("Mage", false);
  ASSERT_NE(points, nullptr);
  struct Case {
    float current[4];  // values 75..78
    float maximum[4];  // values 120..123
    int shownCurrent, shownMaximum;
  } cases[] = {
      {{1, 1, 0.5f, 1}, {2, 1, 0, 0}, 2, 3},     // the sums
      {{0, 0, 0, 4.9f}, {1, 1, 1, 5.5f}, 4, 5},  // the single values above the sums
      {{3, 0, 0, 0}, {0, 0, 0, 0}, 3, 0},        // no maximum: nothing shown
      {{9, 0, 0, 0}, {9, 0, 0, 0}, 9, 9},        // more than the panel holds
  };
  const auto set = [hero](std::size_t first, const float (&v)[4]) {
    for (std::size_t i = 0; i < 3; ++i) hero->valueParts[first + i].components[0] = v[i];
    hero->valueParts[first == 75 ? 78 : 123].components[0] = v[3];
  };
  for (const Case& c : cases) {
    set(75, c.current);
    set(120, c.maximum);
    frame->windowQuant();
    int i = 0;
    for (Control* point = points->firstChild(); point; point = point->nextSibling(), ++i) {
      SCOPED_TRACE(testing::Message() << c.shownCurrent << "/" << c.shownMaximum << " point " << i);
      EXPECT_EQ(shown(point), i < c.shownMaximum);
      EXPECT_EQ(dynamic_cast<PictureBox*>(point)->cell[0], i < c.shownCurrent ? 0 : 1);
    }
    EXPECT_EQ(i, 6);
  }
  // Another class's panel is left alone.
  for (Control* point = frame->findChild("ap", true)->findChild("Warrior", false)->firstChild(); point;
       point = point->nextSibling())
    EXPECT_EQ(dynamic_cast<PictureBox*>(point)->cell[0], 0);
}

TEST(TargetPortraitCamera, SameWithinAThousandthOfEachPlacementValueAndTheSameFieldOfView) {
  struct Case {
    float PrmPortrait::*field;
    float change;
    bool same;
  } cases[] = {
      {&PrmPortrait::psi, 0.0009f, true},     {&PrmPortrait::psi, 0.002f, false},
      {&PrmPortrait::theta, -0.0009f, true},  {&PrmPortrait::theta, -0.002f, false},
      {&PrmPortrait::distance, 0.002f, false}, {&PrmPortrait::x, 0.002f, false},
      {&PrmPortrait::y, 0.002f, false},       {&PrmPortrait::z, 0.0005f, true},
      {&PrmPortrait::px, 0.002f, false},      {&PrmPortrait::py, 0.002f, false},
      {&PrmPortrait::FOV, 0.0001f, false},    {&PrmPortrait::FOV, 0.0f, true},
  };
  for (const Case& c : cases) {
    PrmPortrait a, b;
    b.*c.field += c.change;
    EXPECT_EQ(TargetInfo::sameTarget(a, b), c.same) << c.change;
    EXPECT_EQ(TargetInfo::sameTarget(b, a), c.same) << c.change;
  }
}

TEST_F(TargetInfoTest, TargetFrameFollowsRelationAndGoesWithItsCreature) {
  useRealPlayer();
  auto* mob = dynamic_cast<model_instance_dynamic_c*>(realKinds.create(7));
  ASSERT_NE(mob, nullptr);
  mob->maxHp = 0;  // no maximum: an empty bar, not a division by zero
  mob->hp = 30;
  TargetInfo* frame = frameOf(mob);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name.view(), "npcInfo");
  EXPECT_EQ(frame->anchors[0], 50);
  EXPECT_EQ(client->targetCastBar(), frame->castBar.get());
  frame->windowQuant();
  EXPECT_EQ(text(frame, "hp"), u"30/0");
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("hpBar")->progress, 0.0f);

  struct Case {
    std::uint32_t relation;
    int background;
  } cases[] = {{0, 1}, {0x2, 2}, {0x4, 2}, {0x8, 0}, {0xA, 0}};
  for (const Case& c : cases) {
    mob->relationFlags = c.relation;
    frame->windowQuant();
    EXPECT_EQ(bgFrame(frame), c.background) << c.relation;
  }

  // Another entity set on the frame is shown from then on.
  auto* other = dynamic_cast<model_instance_dynamic_c*>(realKinds.create(7));
  ASSERT_NE(other, nullptr);
  other->name_ = u"Other";
  port.setFrameTarget(*frame, other);
  EXPECT_EQ(port.frameEntity(*frame), other);
  frame->windowQuant();
  EXPECT_EQ(text(frame, "name"), u"Other");

  // The creature gone: the frame removes itself and its cast bar.
  SafePtr<Form> held(frame);
  other->destroy();
  frame->windowQuant();
  EXPECT_EQ(held.get(), nullptr);
  EXPECT_EQ(client->targetCastBar(), nullptr);
  mob->destroy();
}

TEST_F(TargetInfoTest, BuffPanelsInRowsByKindWithRemainingTime) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  buffRecord(1, 1, "buffs/a.png");
  buffRecord(2, 3, "buffs/b.png");
  buffRecord(3, 1, "buffs/c.png", 1 << 6);  // no time shown
  buffRecord(4, 1, "");                     // no icon: no panel
  buffRecord(5, 3, "buffs/e.png");
  addBuff(*hero, 2, 30200, 3);
  addBuff(*hero, 1, 61000);
  addBuff(*hero, 4, 5000);
  addBuff(*hero, 3, 3599000);
  addBuff(*hero, 5, 3599000);
  TargetInfo* frame = frameOf(hero);
  ASSERT_NE(frame, nullptr);
  Control* buffs = frame->findChild("buffs", true);
  ASSERT_NE(buffs, nullptr);
  frame->windowQuant();

  struct Row {
    const char* picture;
    short x, y;  // in panel sizes
    const char16_t* time;
    const char16_t* stacks;
  } rows[] = {
      {"ui/icons/buffs/b.png", 0, 1, u"31", u"3"},  // kind 3: below the row of kind 1
      {"ui/icons/buffs/a.png", 0, 0, u"1m", u""},
      {"ui/icons/buffs/c.png", 1, 0, u"", u""},  // second of kind 1, its time hidden
      {"ui/icons/buffs/e.png", 1, 1, u"59m", u""},
  };
  Control* panel = buffs->firstChild();
  for (const Row& r : rows) {
    ASSERT_NE(panel, nullptr) << r.picture;
    EXPECT_EQ(panel->getChild<PictureBox>("picture")->image.view(), r.picture);
    EXPECT_EQ(panel->designPos.x, r.x * panel->designSize.x) << r.picture;
    EXPECT_EQ(panel->designPos.y, r.y * panel->designSize.y) << r.picture;
    EXPECT_EQ(text(panel, "text"), r.time) << r.picture;
    EXPECT_EQ(text(panel, "stackCount"), r.stacks) << r.picture;
    EXPECT_NE(panel->tagTranslator.get(), nullptr);
    panel = panel->nextSibling();
  }
  EXPECT_EQ(panel, nullptr);  // the buff without an icon has none

  // Time runs on: the hour-long buff shows minutes; past its end the last second.
  hero->buffs.erase(hero->buffs.begin());  // the list changes: the session asks for a rebuild
  port.refreshBuffTags(*frame);
  advance(30200);
  frame->windowQuant();
  panel = buffs->firstChild();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(text(panel, "text"), u"31");  // 30.8 s left
  advance(40000);
  frame->windowQuant();
  EXPECT_EQ(text(panel, "text"), u"1");
}

// A buff icon's hint names its buff while the icon is hovered. When the creature dies its
// buffs go: the target frame the session holds drops the icons, and a frame it does not
// hold keeps an icon whose hint is empty; neither reads the entry that is gone.
TEST_F(TargetInfoTest, AHoveredBuffIconOutlivesItsCreaturesDeath) {
  struct NamedBuffLexem final : Lexem {
    void build(TString<char16_t>& out, const HintContext& context) override {
      out += u"buff ";
      if (context.buff) out += static_cast<char16_t>(u'0' + context.buff->id);
    }
  };
  hintTemplates()->buff.lexems.push_back(refl::SharedPtr<Lexem>(new NamedBuffLexem));
  prm().hintDelay = 0;
  useRealPlayer();
  buffRecord(1, 1, "buffs/a.png");
  const auto hintOver = [this](Control* over) {
    ui().hover = over;
    ui().mousePos = centre(over);
    client->updateHint();
    Form* hint = client->heldForm(kHeldHint, true);
    return hint && shown(hint) ? utf8(hint->getChild<Text>("text")->text.view()) : std::string("(none)");
  };
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "the session's target frame" : "a frame of its own");
    auto* mob = dynamic_cast<model_instance_dynamic_c*>(realKinds.create(7));
    ASSERT_NE(mob, nullptr);
    mob->hp = mob->maxHp = 10;
    addBuff(*mob, 1, 60000);
    TargetInfo* frame = frameOf(mob);
    ASSERT_NE(frame, nullptr);
    if (held) client->setHeldForm(kHeldTargetFrame, frame);
    frame->windowQuant();
    Control* buffs = frame->findChild("buffs", true);
    SafePtr<Control> icon(buffs->firstChild());
    ASSERT_NE(icon.get(), nullptr);
    EXPECT_EQ(hintOver(icon.get()), "buff 1");

    mob->die();
    EXPECT_TRUE(mob->buffs.empty());
    if (held) {
      EXPECT_EQ(icon.get(), nullptr);
      EXPECT_EQ(buffs->firstChild(), nullptr);
      EXPECT_EQ(ui().hover.get(), nullptr);
      client->updateHint();
    } else {
      ASSERT_NE(icon.get(), nullptr);
      EXPECT_EQ(hintOver(icon.get()), "(none)");
    }
    client->setHeldForm(kHeldTargetFrame, nullptr);
    frame->parent()->removeChild(frame);
    mob->destroy();
  }
}

TEST_F(TargetInfoTest, MonsterLevelRaceElementsAndThreat) {
  model_instance_player_c* hero = useRealPlayer();
  ASSERT_NE(hero, nullptr);
  hero->level_ = 10;
  std::unique_ptr<SessionEntity> owned(realKinds.create(9));
  auto* mob = dynamic_cast<model_instance_mob_c*>(owned.get());
  ASSERT_NE(mob, nullptr);
  logic_mob record;
  record.grade = 3;
  record.raceId = 4;
  record.element = 2;
  record.elementLevel = 2;
  mob->record = &record;
  mob->level_ = 12;
  test_support::Restore keepBg(prm().mobLevelBg);
  prm().mobLevelBg = {{-3, 0}, {1, 1}, {3, 2}, {100, 3}};
  record.portrait = u"wolf.png";
  TargetInfo* frame = frameOf(mob);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name.view(), "BossInfo");
  EXPECT_EQ(frame->getChild<PictureBox>("portrait")->image.view(), "ui/images/portraits/wolf.png");
  record.portrait.clear();
  TargetInfo* plain = frameOf(mob);
  EXPECT_EQ(plain->getChild<PictureBox>("portrait")->image.view(), "ui/images/portraits/default.png");
  plain->parent()->removeChild(plain);
  const auto frameOfPicture = [frame](const char* name) { return frame->getChild<PictureBox>(name)->cell[0]; };
  frame->windowQuant();
  EXPECT_EQ(frameOfPicture("level_bg"), 2);  // difference 2: the first entry of at least 2
  EXPECT_EQ(frameOfPicture("race"), 4);
  EXPECT_EQ(frameOfPicture("element1"), 2);
  EXPECT_TRUE(shown(frame->findChild("element2", false)));
  EXPECT_FALSE(shown(frame->findChild("element3", false)));
  for (const char* bar : {"threatBar0", "threatBar1", "threatBar2"}) EXPECT_FALSE(shown(frame->findChild(bar, false)));

  struct Case {
    std::uint8_t threat;
    const char* bar;
  } cases[] = {{80, "threatBar0"}, {81, "threatBar1"}, {100, "threatBar1"}, {101, "threatBar2"}};
  for (const Case& c : cases) {
    mob->threat = c.threat;
    frame->windowQuant();
    for (const char* bar : {"threatBar0", "threatBar1", "threatBar2"})
      EXPECT_EQ(shown(frame->findChild(bar, false)), std::string_view(bar) == c.bar) << int(c.threat) << bar;
    EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>(c.bar)->progress, c.threat / 120.0f);
  }
  // Beyond the table's last entry the background stays.
  mob->level_ = 120;
  frame->windowQuant();
  EXPECT_EQ(frameOfPicture("level_bg"), 2);
  frame->parent()->removeChild(frame);
  owned.release()->destroy();
}

class TargetMenuTest : public TargetInfoTest {
 protected:
  void SetUp() override {
    TargetInfoTest::SetUp();
    for (const char16_t* text :
         {u"Шепнуть", u"Добавить в друзья", u"Игнорировать", u"Пригласить в группу", u"Вызвать на дуэль", u"Торговать",
          u"Пригласить в гильдию", u"Осмотреть", u"Покинуть группу", u"Настройки группы", u"Посмотреть настройки группы",
          u"Создать объявление группы", u"Создать объявление", u"Сделать лидером", u"Удалить из группы"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    previousDistance_ = std::exchange(gameConstants().dialogDistance, 5.0f);
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    // The player on a page of flat ground, where its path check finds its way.
    player_test::LoadFlatGround(ground);
    hero->set_location(&ground);
    hero->setPosition(4, 4, 0);
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
    other = dynamic_cast<model_instance_char_c*>(realKinds.create(8));
    ASSERT_NE(other, nullptr);
    other->name_ = u"Bob";
    other->objectId = 77;
    other->position = {8, 4, 0};  // near, within reach
  }
  void TearDown() override {
    if (hero) hero->set_location(nullptr);
    setLocationHolder(previousHolder_);
    gameConstants().dialogDistance = previousDistance_;
    if (other) other->destroy();
    InventoryTest::TearDown();
  }
  // The frames queued since the last call.
  std::vector<session_test::Frame> sent() { return std::exchange(queued, {}); }
  // The index of the entry with that text; -1 when absent.
  static std::int32_t entry(TargetInfo* frame, std::u16string_view text) {
    for (std::size_t i = 0; i < frame->menuItems.size(); ++i)
      if (frame->menuItems[i] == text) return static_cast<std::int32_t>(i);
    return -1;
  }

  model_instance_player_c* hero = nullptr;
  model_instance_char_c* other = nullptr;
  location_c ground;
  session_test::FakeLocation here;
  session_test::FakeHolder holder;
  LocationHolderPort* previousHolder_ = nullptr;
  float previousDistance_ = 0;
};

TEST_F(TargetMenuTest, EntriesByFrameLocationAndConditions) {
  using Items = std::vector<std::u16string>;
  TargetInfo* own = frameOf(hero);
  own->buildMenu();
  EXPECT_EQ(own->menuItems, Items{u"Создать объявление"});
  client->party.push_back(PartyMember{.id = hero->serverId(), .flags = PartyMember::kLeader});
  own->buildMenu();
  EXPECT_EQ(own->menuItems, (Items{u"Покинуть группу", u"Настройки группы", u"Создать объявление группы", u"Создать объявление"}));
  client->party[0].flags = 0;
  own->buildMenu();
  EXPECT_EQ(own->menuItems, (Items{u"Покинуть группу", u"Посмотреть настройки группы", u"Создать объявление"}));
  client->party.clear();

  TargetInfo* target = frameOf(other);
  // Another player's character, the player at (4, 4) and trade within 5 units. The
  // duel needs neither side in state 0x10 and a path to the other; trade needs the
  // distance and no open trade window; both only in locations of kind 0.
  const Items invite{u"Шепнуть", u"Добавить в друзья", u"Игнорировать", u"Пригласить в группу", u"Осмотреть"};
  const Items plain{u"Шепнуть", u"Добавить в друзья", u"Игнорировать", u"Осмотреть"};
  const auto kindZero = [](bool member, const char16_t* duel, const char16_t* trade) {
    Items items{u"Шепнуть", u"Добавить в друзья", u"Игнорировать"};
    if (!member) items.push_back(u"Пригласить в группу");
    items.insert(items.end(), {duel, trade, u"Осмотреть"});
    return items;
  };
  struct Case {
    const char* situation;
    std::int32_t kind;
    std::uint32_t heroState, otherState;
    Vect3f at;
    bool tradeOpen, member;
    Items entries;
  } cases[] = {
      {"near", 0, 0, 0, {8, 4, 0}, false, false, kindZero(false, u"Вызвать на дуэль", u"Торговать")},
      {"player busy", 0, 0x10, 0, {8, 4, 0}, false, false, kindZero(false, u"!Вызвать на дуэль", u"Торговать")},
      {"other busy", 0, 0, 0x10, {8, 4, 0}, false, false, kindZero(false, u"!Вызвать на дуэль", u"Торговать")},
      {"no path (a roof)", 0, 0, 0, {8, 4, 5}, false, false, kindZero(false, u"!Вызвать на дуэль", u"Торговать")},
      {"far", 0, 0, 0, {12, 4, 0}, false, false, kindZero(false, u"Вызвать на дуэль", u"!Торговать")},
      {"trade open", 0, 0, 0, {8, 4, 0}, true, false, kindZero(false, u"Вызвать на дуэль", u"!Торговать")},
      {"member", 0, 0, 0, {8, 4, 0}, false, true, kindZero(true, u"Вызвать на дуэль", u"Торговать")},
      {"kind 1", 1, 0, 0, {8, 4, 0}, false, false, invite},
      {"kind 1 member", 1, 0, 0, {8, 4, 0}, false, true, plain},
      {"kind 2", 2, 0, 0, {8, 4, 0}, false, false, plain},
  };
  const std::uint32_t heroState = hero->stateFlags(), otherState = other->stateFlags();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    here.kindValue = c.kind;
    hero->setStateFlags(heroState | c.heroState);
    other->setStateFlags(otherState | c.otherState);
    other->position = c.at;
    Form* trade = nullptr;
    if (c.tradeOpen) {
      trade = new Form;
      trade->name = "trade";
      ui().root.appendChild(trade);
      client->addForm(trade);
    }
    client->party.clear();
    if (c.member) client->party.push_back(PartyMember{.id = 77});
    target->buildMenu();
    EXPECT_EQ(target->menuItems, c.entries);
    if (trade) ui().root.removeChild(trade);
  }
  hero->setStateFlags(heroState);
  other->setStateFlags(otherState);
  client->party = {PartyMember{.id = 77}};
  // Another character's frame: its name in the colour of its relation, bars faded for a
  // party member out of reach.
  client->party[0].flags = PartyMember::kFar;
  other->relationFlags = 0x2;
  target->windowQuant();
  EXPECT_EQ(target->getChild<Text>("name")->colour, prm().charNameColors[1].argb());
  EXPECT_FLOAT_EQ(target->getChild<ProgressBar>("hpBar")->alpha, 0.3f);
  other->relationFlags = 0x8;
  target->windowQuant();
  EXPECT_EQ(target->getChild<Text>("name")->colour, prm().charNameColors[2].argb());
  // Guild invitation with a guild and right bit 1.
  hero->guildId = 5;
  hero->guildRights = 0x2;
  target->buildMenu();
  EXPECT_NE(entry(target, u"Пригласить в гильдию"), -1);
  hero->guildRights = 0x1;
  target->buildMenu();
  EXPECT_EQ(entry(target, u"Пригласить в гильдию"), -1);
}

TEST_F(TargetMenuTest, ChosenEntriesSendTheirMessages) {
  here.kindValue = 0;
  hero->guildId = 5;
  hero->guildRights = 0x2;
  // The player leads a party with member 300; Bob is near and within reach.
  client->party = {PartyMember{.id = hero->serverId(), .flags = PartyMember::kLeader}, PartyMember{.id = 300}};
  TargetInfo* target = frameOf(other);
  TargetInfo* own = frameOf(hero);
  GameWindowArgs args;
  args.partyMember = 300;
  auto* member = dynamic_cast<TargetInfo*>(client->addForm(port.create(GameWindow::TargetInfo, args)));
  ASSERT_NE(member, nullptr);
  for (TargetInfo* frame : {target, own, member}) frame->buildMenu();
  sent();
  struct Case {
    TargetInfo* frame;
    std::u16string_view entry;
    std::uint16_t id;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {target, u"Добавить в друзья", CQ_SYS_MESSAGE, Bytes().wstr(u"buddy Bob").b},
      {target, u"Пригласить в группу", CQ_SYS_MESSAGE, Bytes().wstr(u"invite Bob").b},
      {target, u"Пригласить в гильдию", CQ_SYS_MESSAGE, Bytes().wstr(u"ginvite Bob").b},
      {target, u"Торговать", CQ_TRADE_INVITE, Bytes().u32(77).b},
      {target, u"Вызвать на дуэль", CQ_DUEL_INVITE, Bytes().u32(77).b},
      {own, u"Покинуть группу", CQ_PARTY_LEAVE, {}},
      {member, u"Сделать лидером", CQ_PARTY_SET_LEADER, Bytes().u32(300).b},
  };
  for (const Case& c : cases) {
    const std::int32_t index = entry(c.frame, c.entry);
    ASSERT_NE(index, -1) << utf8(c.entry);
    c.frame->menuNotifier(index);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u) << utf8(c.entry);
    EXPECT_EQ(frames[0].id, c.id);
    EXPECT_EQ(frames[0].payload, c.payload) << utf8(c.entry);
  }
  EXPECT_EQ(client->tradePartner.get(), other);
  EXPECT_EQ(client->duelPartner.get(), other);
  EXPECT_EQ(client->duelPartnerName, u"Bob");

  // The whisper: the chat input on the whisper line to Bob, nothing sent until the
  // player sends, and then as a whisper.
  {
    login_test::ChatInputWindow chat;
    target->menuNotifier(entry(target, u"Шепнуть"));
    EXPECT_EQ(client->messageType, 0x700u);
    EXPECT_EQ(client->whisperTarget, u"Bob: ");
    EXPECT_TRUE(sent().empty());
    login_test::ChatInputWindow::typeAndEnter(*client, u"hi");
    std::vector<session_test::Frame> frames = sent();
    EXPECT_EQ(login_test::TakeChatLines(frames), std::vector<std::string>{login_test::WhisperLine(u"Bob: hi")});
  }

  // The party options: editable for the leader, read-only otherwise.
  struct OptionsPort : StorageWindowsPort {
    Form* create(GameWindow type, const GameWindowArgs& a) override {
      if (type != GameWindow::PartyOptions) return StorageWindowsPort::create(type, a);
      readOnly.push_back(a.readOnly);
      return nullptr;
    }
    std::vector<bool> readOnly;
  } options;
  setGameWindows(&options);
  own->menuNotifier(entry(own, u"Настройки группы"));
  client->party[0].flags = 0;
  for (TargetInfo* frame : {own, member}) {
    frame->buildMenu();
    frame->menuNotifier(entry(frame, u"Посмотреть настройки группы"));
  }
  setGameWindows(&port);
  EXPECT_EQ(options.readOnly, (std::vector<bool>{false, true, true}));

  // Ignoring adds the name to the ignore list and sends the configuration.
  target->menuNotifier(entry(target, u"Игнорировать"));
  EXPECT_TRUE(accountConfig().isIgnored(WideString(u"Bob")));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_ACCCONF_CHANGE);
  accountConfig().clear();

  // The announcement prompt's answer.
  BannerOp(1).exec(u"Hello");
  const auto banner = sent();
  ASSERT_EQ(banner.size(), 1u);
  EXPECT_EQ(banner[0].id, CQ_BANNER_UPDATE);
  EXPECT_EQ(banner[0].payload, Bytes().wstr(u"Hello").u32(1).b);
  // An index outside the entries does nothing.
  target->menuNotifier(99);
  EXPECT_TRUE(sent().empty());
}

// A trade invitation closes the context menu open on the target's frame before the
// frame turns to the inviter.
// The server removes the player's target with a vanishing delay: the location lets go of
// it at once, and when the delay is over the entity is destroyed (nothing else owns it,
// so it would leak) and the target frame goes with it.
TEST_F(TargetMenuTest, ATargetRemovedWithADelayIsDestroyedAndItsFrameGoes) {
  SessionLocationAdapter world;
  world.location = &ground;
  holder.held = &world;
  client->state = ClientState::InGame;
  const float removeTime = std::exchange(prm().removeTime, 0.5f);
  auto* mob = dynamic_cast<model_instance_dynamic_c*>(realKinds.create(9));
  ASSERT_NE(mob, nullptr);
  mob->model_instance_c::objectId = mob->LocationObject::objectId = 90;  // as its spawn sets them
  world.addObject(mob);
  SafePtr<SessionEntity> held(mob);
  hero->setTarget(mob);
  client->quant();
  SafePtr<Form> frame(client->heldForm(kHeldTargetFrame, true));
  ASSERT_NE(frame.get(), nullptr);
  EXPECT_EQ(port.frameEntity(*frame.get()), mob);
  ASSERT_EQ(world.findObject(90), mob);

  receive(SA_REMOVE_INTER_PC, Bytes().u32(90).b);
  client->quant();
  EXPECT_EQ(client->delayedRemovals.size(), 1u);
  EXPECT_EQ(ground.findObject(90), nullptr);  // let go at once
  ASSERT_NE(held.get(), nullptr);             // still vanishing
  EXPECT_NE(frame.get(), nullptr);
  advance(500);
  client->quant();  // due: destroyed
  client->quant();  // the frame follows the player's target, now none
  EXPECT_EQ(held.get(), nullptr);
  EXPECT_EQ(hero->target(), nullptr);
  EXPECT_EQ(frame.get(), nullptr);
  EXPECT_EQ(client->heldForm(kHeldTargetFrame, true), nullptr);
  prm().removeTime = removeTime;
  holder.held = &here;
}

TEST_F(TargetMenuTest, ATradeInvitationClosesTheTargetFramesMenu) {
  TargetInfo* target = frameOf(other);
  target->buildMenu();
  ASSERT_NE(target->openMenu([](std::int32_t) {}), nullptr);
  ASSERT_NE(target->menu.get(), nullptr);
  port.closeFrameMenu(*target);
  EXPECT_EQ(target->menu.get(), nullptr);
  port.closeFrameMenu(*target);  // nothing open: nothing happens
  EXPECT_EQ(target->menu.get(), nullptr);
}

// A character's frame draws a copy of the character's model in place of "portrait", with
// the camera preset of the model (a default one inserted for a model without one); the
// frame follows changes of that preset beyond a thousandth and a new target.
TEST_F(TargetMenuTest, CharacterFramePortraitCopiesTheModelWithItsPreset) {
  models_test::CodeStore store{7, 8};
  test_support::Restore keepPortraits(prm().portraits);
  prm().portraits.clear();
  PrmPortrait seven;
  seven.psi = 30;
  prm().portraits = {{7, seven}};
  other->set_model(7);
  TargetInfo* target = frameOf(other);
  CharPortrait* portrait = target->portrait.get();
  ASSERT_NE(portrait, nullptr);
  Control* place = target->findChild("portrait", true);
  EXPECT_EQ(portrait->nextSibling(), place);
  EXPECT_FALSE(shown(place));
  EXPECT_EQ(portrait->source.get(), static_cast<model_instance_c*>(other));
  EXPECT_EQ(portrait->clone, 1);
  EXPECT_EQ(portrait->rotatable, 0);
  EXPECT_EQ(portrait->preset, &target->portraitPreset);
  EXPECT_EQ(target->portraitPreset, seven);
  EXPECT_EQ(prm().targetPortraitId, 7);

  prm().portraits[0].second.psi = 30.0005f;  // within a thousandth: kept
  target->windowQuant();
  EXPECT_EQ(target->portraitPreset.psi, 30.0f);
  prm().portraits[0].second.psi = 40;
  target->windowQuant();
  EXPECT_EQ(target->portraitPreset.psi, 40.0f);

  auto* next = dynamic_cast<model_instance_char_c*>(realKinds.create(8));
  ASSERT_NE(next, nullptr);
  next->set_model(8);
  port.setFrameTarget(*target, next);
  target->windowQuant();
  EXPECT_EQ(target->portrait.get(), portrait);
  EXPECT_EQ(portrait->source.get(), static_cast<model_instance_c*>(next));
  EXPECT_EQ(target->portraitPreset, prm().defaultPortrait);
  ASSERT_EQ(prm().portraits.size(), 2u);
  EXPECT_EQ(prm().portraits[1].first, 8);

  // The portrait goes with its frame.
  SafePtr<CharPortrait> held(portrait);
  target->parent()->removeChild(target);
  EXPECT_EQ(held.get(), nullptr);
  next->destroy();
}

// The frames of characters and monsters answer hint tags with the values of the creature
// they show; other creatures' frames have no such translator.
TEST_F(TargetMenuTest, CharacterAndMonsterFramesAnswerHintTagsFromTheirCreature) {
  other->charClass = &addClass(3, 3, "Mage");
  std::unique_ptr<SessionEntity> owned(realKinds.create(9));
  auto* mob = dynamic_cast<model_instance_mob_c*>(owned.get());
  ASSERT_NE(mob, nullptr);
  mob->level_ = 12;
  struct Case {
    SessionEntity* creature;
    const char16_t* tag;
    const char16_t* answer;  // null: not answered
  } cases[] = {
      {other, u"ApIcon", u"<img=ui/icons/iface/ap3.png>"},
      {other, u"MobLevel", nullptr},
      {mob, u"MobLevel", u"12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.tag));
    TargetInfo* frame = frameOf(c.creature);
    ASSERT_NE(frame->tagTranslator.get(), nullptr);
    WideString out;
    EXPECT_EQ(frame->tagTranslator->translate(WideString(std::u16string_view(c.tag)), {}, out, frame), c.answer != nullptr);
    if (c.answer) EXPECT_EQ(out.view(), std::u16string_view(c.answer));
  }
  // The frame's creature replaced, then gone: the answers follow it.
  TargetInfo* frame = frameOf(mob);
  port.setFrameTarget(*frame, other);
  WideString out;
  EXPECT_TRUE(frame->tagTranslator->translate(WideString(std::u16string_view(u"ApIcon")), {}, out, frame));
  port.setFrameTarget(*frame, nullptr);
  EXPECT_FALSE(frame->tagTranslator->translate(WideString(std::u16string_view(u"ApIcon")), {}, out, frame));

  auto* npc = realKinds.create(7);
  EXPECT_EQ(frameOf(npc)->tagTranslator.get(), nullptr);
  npc->destroy();
  owned.release()->destroy();
}

// The session stacks the party frames at the interface scale; scaling the interface again
// keeps the stacking (from 400 without a player frame, 56 design units a frame).
TEST_F(TargetMenuTest, PartyFramesKeepTheirStackingWhenTheInterfaceIsScaledAgain) {
  client->party = {PartyMember{.id = hero->serverId()}, PartyMember{.id = 300}, PartyMember{.id = 301}};
  client->refreshPartyFrames();
  const auto ys = [this] {
    std::vector<std::pair<int, int>> out;
    for (const SafePtr<Form>& h : client->forms)
      if (std::uint32_t id; h.get() && port.partyMember(*h.get(), id)) out.emplace_back(h.get()->pos.x, h.get()->pos.y);
    return out;
  };
  EXPECT_EQ(ys(), (std::vector<std::pair<int, int>>{{0, 400}, {0, 456}}));
  ui().setScale(150);
  EXPECT_EQ(ys(), (std::vector<std::pair<int, int>>{{0, 600}, {0, 684}}));
  ui().setScale(100);
  EXPECT_EQ(ys(), (std::vector<std::pair<int, int>>{{0, 400}, {0, 456}}));
}

TEST_F(TargetMenuTest, PartyFrameShowsTheMemberRecordAndGoesWithIt) {
  // value: class id (low 16 bits), level, state (low four bits 2: online).
  const auto value = [](std::uint32_t classId, std::uint32_t level, std::uint32_t state) {
    return classId | level << 16 | state << 24;
  };
  addClass(3, 3, "Mage");
  addClass(5, 5, "Warrior");
  client->party.push_back(PartyMember{.id = hero->serverId(), .flags = PartyMember::kLeader});
  client->party.push_back(PartyMember{.id = 300, .value = value(3, 17, 2), .name = u"<b>Ann", .hp = 0, .hp2 = 80,
                                      .sp = 10, .sp2 = 40, .flags = PartyMember::kFar});
  GameWindowArgs args;
  args.partyMember = 300;
  auto* frame = dynamic_cast<TargetInfo*>(client->addForm(port.create(GameWindow::TargetInfo, args)));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name.view(), "partyInfoBig");
  EXPECT_EQ(frame->castBar.get(), nullptr);
  std::uint32_t id = 0;
  EXPECT_TRUE(port.partyMember(*frame, id));
  EXPECT_EQ(id, 300u);
  EXPECT_FALSE(port.partyMember(*frameOf(hero), id));

  frame->windowQuant();
  EXPECT_TRUE(shown(frame));
  // The server's name shown literally, in the party colour.
  EXPECT_EQ(text(frame, "name"), ColorTagFromColor4f(prm().charNameColors[1], u"color") + u"<|b>Ann</color>");
  EXPECT_EQ(text(frame, "hp"), u"0/80");
  EXPECT_EQ(text(frame, "sp"), u"10/40");
  EXPECT_EQ(text(frame, "level"), u"17");
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("spBar")->progress, 0.25f);  // a mage's mana
  EXPECT_TRUE(shown(frame->findChild("spBar", false)));
  EXPECT_FALSE(shown(frame->findChild("energyBar", false)));
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("spBar")->alpha, 0.3f);
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("hpBar")->alpha, 0.3f);
  EXPECT_EQ(bgFrame(frame), 4);
  EXPECT_TRUE(shown(frame->findChild("icon_dead", false)));
  EXPECT_FALSE(shown(frame->findChild("icon_disconnect", false)));
  EXPECT_FALSE(shown(frame->findChild("icon_leader", false)));
  EXPECT_EQ(frame->getChild<PictureBox>("classIcon")->cell[0], 2);

  client->party[1].hp = 40;
  client->party[1].value = value(5, 17, 1);  // offline, of another class: energy
  client->party[1].flags = PartyMember::kLeader;
  frame->windowQuant();
  EXPECT_FALSE(shown(frame->findChild("spBar", false)));
  EXPECT_TRUE(shown(frame->findChild("energyBar", false)));
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("energyBar")->progress, 0.25f);
  EXPECT_EQ(frame->getChild<PictureBox>("classIcon")->cell[0], 4);
  EXPECT_EQ(bgFrame(frame), 2);
  EXPECT_FALSE(shown(frame->findChild("icon_dead", false)));
  EXPECT_TRUE(shown(frame->findChild("icon_disconnect", false)));
  EXPECT_TRUE(shown(frame->findChild("icon_leader", false)));
  EXPECT_FLOAT_EQ(frame->getChild<ProgressBar>("hpBar")->alpha, 1.0f);

  // A left press on the member's frame targets the member only while near; a right press
  // opens the menu.
  frame->mouseEvent(MouseEventType::lbDown, {1, 1}, true);
  EXPECT_EQ(hero->target(), nullptr);
  auto* near = dynamic_cast<model_instance_char_c*>(realKinds.create(8));
  ASSERT_NE(near, nullptr);
  near->objectId = 300;
  here.objects[300] = near;
  frame->mouseEvent(MouseEventType::lbDown, {1, 1}, true);
  EXPECT_EQ(hero->target(), near);
  // The member in reach: its portrait on the frame.
  EXPECT_EQ(frame->portrait.get(), nullptr);
  frame->windowQuant();
  ASSERT_NE(frame->portrait.get(), nullptr);
  EXPECT_EQ(frame->portrait->source.get(), static_cast<model_instance_c*>(near));
  here.objects.erase(300);
  hero->setTarget(static_cast<model_instance_dynamic_c*>(nullptr));
  near->destroy();
  TargetInfo* own = frameOf(hero);
  own->mouseEvent(MouseEventType::lbDown, {1, 1}, true);
  EXPECT_EQ(hero->target(), hero);
  hero->setTarget(static_cast<model_instance_dynamic_c*>(nullptr));

  // The leader's menu on a member's frame.
  client->party[1].flags = 0;
  frame->buildMenu();
  ASSERT_EQ(frame->menuItems, (std::vector<std::u16string>{u"Сделать лидером", u"Удалить из группы"}));
  sent();
  frame->menuNotifier(1);
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_PARTY_KICK);
  EXPECT_EQ(frames[0].payload, Bytes().u32(300).b);

  // Five members: the small layout.
  for (std::uint32_t m : {301u, 302u, 303u}) client->party.push_back(PartyMember{.id = m});
  auto* small = dynamic_cast<TargetInfo*>(client->addForm(port.create(GameWindow::TargetInfo, args)));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->name.view(), "partyInfoSmall");

  // The member left: the frame removes itself.
  SafePtr<Form> held(frame);
  client->party.erase(client->party.begin() + 1);
  frame->windowQuant();
  EXPECT_EQ(held.get(), nullptr);
}

}  // namespace
}  // namespace inventory_test::target_info_test
