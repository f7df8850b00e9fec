#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/player/model_instance_player.h"
#include "entities/player/tests/player_fixture.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "models/anim/anim_run.h"
#include "models/anim/animation.h"
#include "net/link/message_ids.h"
#include "world/location/location.h"

namespace {

using session_test::Bytes;
using Player = model_instance_player_c;
using Dyn = model_instance_dynamic_c;
using Frames = std::vector<std::vector<std::uint8_t>>;

constexpr StorageId kAttack = Player::kDefaultAttack;
constexpr StorageId abilitySlot(std::uint32_t position) { return makeStorageId(IS_ABILITY, 0, position); }
constexpr StorageId kBagSlot = makeStorageId(IS_BAG, 0, 3);
constexpr std::uint32_t kEnemy = 0x2, kFriend = 0x1;

// Ability ids of the table made below, in table order.
enum : std::uint32_t {
  kBasic = 1,      // the default attack: enemies, range 1.5, use time 1 s
  kStrike = 5,     // enemies, range 5, cooldown 10 s, the default attack follows
  kChannel = 6,    // enemies, channels 2 s, then casts 1 s; cooldown 4 s
  kHeal = 8,       // on oneself
  kBuffed = 20,    // disabled by the high buff nibble
  kTeleport = 30,  // teleport to a portal point, on oneself
  kArea = 40,      // a ground point, range 8, cooldown 3 s
  kRide = 50,      // needs the mount equipment
  kLocked = 60,    // not available (value 29 is 0)
  kCostly = 70,    // 10 skill points
  kFixed = 80,     // the player's own, untouched by cooldown changes
  kForeign = 90,   // not the player's own
  kRest = 154,
  kSeal = 187,
  kDash = 200,
};

// Records what the interface binds to a target.
class Target : public Dyn {
 public:
  Target(std::uint32_t id, std::uint32_t relation, std::vector<std::string>* log) : log_(log) {
    model_instance_c::objectId = id;
    relationFlags = relation;
    radius = 0.5f;
  }
  void bindInfo() override { log_->push_back("bind:" + std::to_string(serverId())); }
  void unbindInfo() override { log_->push_back("unbind:" + std::to_string(serverId())); }
  void activateSpeaking() override { log_->push_back("speak:" + std::to_string(serverId())); }

 private:
  std::vector<std::string>* log_;
};

class Chat : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back(session_test::utf8(text) + "@" + std::to_string(channel));
  }
  std::vector<std::string> lines;
};

// The portal window's argument, kept.
class Windows : public session_test::FakeWindows {
 public:
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    if (type == GameWindow::Portal) portalAbilities.push_back(args.abilityId);
    return FakeWindows::create(type, args);
  }
  // The storage windows' side of an item move.
  bool receive(Form& window, std::uint32_t from, std::uint32_t to, bool doIt) override {
    moves.push_back(std::string(window.name.c_str()) + ":" + std::to_string(from) + ">" + std::to_string(to) +
                    (doIt ? "" : "?"));
    return true;
  }
  std::vector<std::uint32_t> portalAbilities;
  std::vector<std::string> moves;
};

// The player in a location of its own with a small abilities table, its ability storage
// holding every ability in table order, a bag item that uses the strike, and targets
// made on demand. Texts localize to themselves behind a mark, so a text that skipped the
// table shows.
class AbilityTest : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    setChatPort(&chat);
    setGameWindows(&portals);
    for (int i = 0; i < 4; ++i) savedSpNames_[i] = prm().spNames[i];
    savedConstants_ = gameConstants();
    nodes_.resize(40);
    for (SchemaNode& n : nodes_) n.type = kNodeNumber;
    ability(kBasic, 0, 1, kEnemy, {{17, 1.5f}, {11, 1.0f}});
    ability(kStrike, 0, 1, kEnemy, {{17, 5.0f}, {11, 0.5f}, {16, 10.0f}}).skillFlag12 = true;
    ability(kChannel, 0, 1, kEnemy, {{17, 5.0f}, {11, 1.0f}, {13, 2.0f}, {16, 4.0f}});
    ability(kHeal, 0, 2, 0, {{11, 0.5f}});
    ability(kBuffed, 0, 1, kEnemy, {{17, 5.0f}}).skillFlag25 = true;
    ability(kTeleport, 0x8000, 2, 1, {{11, 2.0f}, {16, 30.0f}});
    ability(kArea, 0, 4, 0, {{17, 8.0f}, {11, 1.0f}, {16, 3.0f}});
    ability(kRide, 0x8, 2, 1, {});
    logic_ability& locked = ability(kLocked, 0, 2, 1, {{29, 0.0f}});
    locked.name = u"Гром";
    locked.errorMessage = u"нужен посох";
    locked.hint = u"только днём";
    ability(kCostly, 0, 2, 1, {{33, 10.0f}});
    ability(kFixed, 0x40000, 2, 1, {{16, 8.0f}}).abilityUser = 1;
    ability(kForeign, 0, 2, 1, {{16, 8.0f}});
    ability(kRest, 0, 2, 1, {});
    ability(kSeal, 0, 2, 1, {});
    ability(kDash, 0, 2, 1, {});
    for (int i = 0; i < logic.table(kTableAbilities).count(); ++i)
      hero->items.lookup(abilitySlot(static_cast<std::uint32_t>(i))).typeId =
          static_cast<std::int32_t>(logic.table(kTableAbilities)[i]->id);
    for (std::uint32_t id : {kStrike, kChannel, kArea}) byId(id).abilityUser = 1;
    // A bag item that uses the locked ability.
    auto* item = new logic_item;
    item->id = 4000;
    item->body = new LogicItem;
    item->body->name = u"Свиток";
    item->body->abilityId = kLocked;
    logic.table(kTableItems).append(item);
    hero->items.lookup(kBagSlot).typeId = 4000;
    player_test::LoadFlatGround(here, 2);
    hero->set_location(&here);
    hero->setPosition(10, 10, 0);
    hero->radius = 0.5f;
    sp = hero->sp = 50;
  }
  void TearDown() override {
    hero->set_location(nullptr);
    if (hero->actionAnimation) hero->actionAnimation->state.part = nullptr;
    client->setPlayer(nullptr);
    hero = nullptr;
    targets_.clear();
    for (int i = 0; i < 4; ++i) prm().spNames[i] = savedSpNames_[i];
    gameConstants() = savedConstants_;
    setGameWindows(&windows);
    setChatPort(nullptr);
    PlayerTest::TearDown();
  }

  logic_ability& ability(std::uint32_t id, std::int32_t options, std::int32_t useKind, std::uint32_t mask,
                         std::initializer_list<std::pair<int, float>> values) {
    auto* a = new logic_ability;
    a->id = id;
    a->options = options;
    a->skillInt5 = useKind;
    a->skillInt34 = static_cast<std::int32_t>(mask);
    a->kind = kSubjectAbility;
    a->vector = std::make_shared<SchemaVector>();
    a->vector->entries.resize(nodes_.size());
    for (const auto& [index, value] : values) {
      a->vector->entries[static_cast<std::size_t>(index)].descriptor = &nodes_[static_cast<std::size_t>(index)];
      a->vector->entries[static_cast<std::size_t>(index)].value = value;
    }
    logic.table(kTableAbilities).append(a);
    return *a;
  }
  logic_ability& byId(std::uint32_t id) { return *findAbility(id); }
  // The ability storage's entry of an ability.
  StorageId slotOf(std::uint32_t id) {
    for (const auto& [place, record] : hero->items)
      if (storageKind(place) == IS_ABILITY && record.typeId == static_cast<std::int32_t>(id)) return place;
    return 0;
  }
  Target& target(std::uint32_t id, float x, float y, std::uint32_t relation = kEnemy) {
    targets_.push_back(std::make_unique<Target>(id, relation, &log));
    Target& t = *targets_.back();
    t.setPosition(x, y, 0);
    return t;
  }
  // The CQ_ATK frames queued since the last call.
  std::vector<std::vector<std::uint8_t>> attacks() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const session_test::Frame& f : sent())
      if (f.id == CQ_ATK) out.push_back(f.payload);
    return out;
  }
  static std::vector<std::uint8_t> atk(std::uint32_t targetId, std::uint16_t abilityId, std::uint32_t item,
                                       std::uint8_t teleport, float px, float py, float x, float y,
                                       std::uint32_t layer) {
    return Bytes().u32(targetId).u16(abilityId).u32(item).u8(teleport).f32(px).f32(py).f32(x).f32(y).u32(layer).b;
  }
  // A text of the localization table: the source behind a mark.
  static std::u16string translate(std::u16string_view source) {
    std::u16string text = u"[ru] ";
    text += source;
    sourceTexts()[std::string(LocalizationKey(source).c_str())] = WideString(std::u16string_view(text));
    return text;
  }
  void frame(std::int64_t ms) {
    advance(ms);
    hero->updateAction();
  }

  Chat chat;
  Windows portals;
  location_c here;
  std::vector<std::string> log;
  std::int32_t sp = 0;

 private:
  std::vector<SchemaNode> nodes_;
  std::vector<std::unique_ptr<Target>> targets_;
  LocString savedSpNames_[4];
  logic_config savedConstants_;
};

// ---- the check ---------------------------------------------------------------------------------

// Every refusal names its reason in the chat (or says nothing) and leaves the selection
// as it was; the buff-disabled ability clears it.
TEST_F(AbilityTest, RefusalsTellWhyAndKeepTheSelection) {
  const std::u16string seal = translate(u"В этом месте использовать печать нельзя.");
  const std::u16string pve = translate(u"Телепортироваться можно только в pve локациях");
  const std::u16string mount = translate(
      u"Нужно положить в специальные слоты копье и яйцо маунта, чтобы использовать способность \"Оседлать\" и "
      u"сесть на этого маунта.");
  translate(u"Умение \"<s>\" недоступно - <s>");
  translate(u"Невозможно использовать \"<s>\" - <s>");
  translate(u"Не хватает <s> для использования умения");
  const char16_t* names[] = {u"ярости", u"маны", u"энергии", u"духа"};
  for (int i = 0; i < 4; ++i) prm().spNames[i].text = TString<char16_t>(names[i]);
  for (auto [id, parent] : {std::pair{2u, 0u}, {3u, 0u}, {6u, 3u}, {9u, 0u}}) {
    auto* c = new logic_char_class;
    c->id = id;
    c->parentId = parent;
    logic.table(kTableCharClass).append(c);
  }
  gameConstants().abilityDashId = kDash;
  gameConstants().abilityDashDisableOnDamageTime = 3000;
  auto text = [](std::u16string t) { return session_test::utf8(t) + "@12"; };

  struct Case {
    const char* name;
    std::uint32_t ability;  // 0: the bag item
    std::function<void()> setup;
    std::string said;        // empty: nothing said
    bool clears = false;     // the selection is dropped
  };
  const Case cases[] = {
      {"seal where fxm has bit 1", kSeal, [this] { here.fxm = 2; }, text(seal)},
      {"teleport in a location of type 1", kTeleport, [this] { here.type = 1; }, text(pve)},
      {"teleport where fxm has bit 0", kTeleport, [this] { here.fxm = 1; }, text(pve)},
      {"mount equipment missing", kRide,
       [this] { hero->items.lookup(makeStorageId(IS_EQUIP, 0, Player::kSlotMount)).typeId = 7; },
       text(mount)},
      {"an ability not available", kLocked, nullptr, "[ru] Умение \"Гром\" недоступно - нужен посох@12"},
      {"an item whose ability is not available", 0, nullptr, "[ru] Невозможно использовать \"Свиток\" - только днём@12"},
      {"skill points of a class without a parent", kCostly,
       [this] { hero->setCharClass(2), hero->sp = 9; }, "[ru] Не хватает маны для использования умения@12"},
      {"skill points of a class with a parent", kCostly,
       [this] { hero->setCharClass(6), hero->sp = 9; },
       "[ru] Не хватает энергии для использования умения@12"},
      {"skill points of a class past the names", kCostly,
       [this] { hero->setCharClass(9), hero->sp = 9; }, "[ru] Не хватает  для использования умения@12"},
      {"the dash soon after damage", kDash, [this] { hero->lastDamageTime = 0, advance(2999); }, ""},
      {"disabled by a buff", kBuffed, [this] { hero->buffCounters = 0x10; }, "", true},
      {"a target the ability cannot hit", kStrike,
       [this] { hero->setTarget(&target(900, 11, 10, kFriend)); }, ""},
      {"a teleport while a use runs", kTeleport, [this] { hero->currentAction = kAttack; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    here.fxm = here.type = 0;
    hero->items.erase(makeStorageId(IS_EQUIP, 0, Player::kSlotMount));
    hero->buffCounters = 0;
    hero->sp = sp;
    hero->setTarget(static_cast<Dyn*>(nullptr));
    hero->currentAction = 0;
    chat.lines.clear();
    if (c.setup) c.setup();
    hero->selectedAction = kAttack;
    hero->checkAbilityUse(c.ability ? slotOf(c.ability) : kBagSlot);
    EXPECT_EQ(chat.lines, c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    EXPECT_EQ(hero->selectedAction, c.clears ? 0u : kAttack);
  }
  // Out of the refusal's reach the same requests pass.
  advance(1);
  hero->checkAbilityUse(slotOf(kDash));
  EXPECT_EQ(hero->selectedAction, slotOf(kDash));
  hero->setCharClass(2);
  hero->sp = 10;
  hero->checkAbilityUse(slotOf(kCostly));
  EXPECT_EQ(hero->selectedAction, slotOf(kCostly));
  hero->items.lookup(makeStorageId(IS_EQUIP, 0, Player::kSlotMount)).typeId = 7;
  hero->items.lookup(makeStorageId(IS_EQUIP, 0, Player::kSlotMountedRight)).typeId = 8;
  hero->checkAbilityUse(slotOf(kRide));
  EXPECT_EQ(hero->selectedAction, slotOf(kRide));
  EXPECT_TRUE(chat.lines.empty());
}

// A teleport waits for a point of the portal window: without one the window opens for the
// ability (made once, shown again later); with one it closes and the use goes on.
TEST_F(AbilityTest, TeleportOpensThePortalWindowUntilAPointIsChosen) {
  hero->checkAbilityUse(slotOf(kTeleport));
  EXPECT_EQ(hero->selectedAction, slotOf(kTeleport));
  EXPECT_EQ(portals.portalAbilities, std::vector<std::uint32_t>{kTeleport});
  Form* portal = client->findForm("portal");
  ASSERT_NE(portal, nullptr);
  portals.show(*portal, false);
  hero->checkAbilityUse(slotOf(kTeleport));
  EXPECT_EQ(portals.portalAbilities.size(), 1u);
  EXPECT_FALSE(portal->flags & Control::hidden);
  hero->updateAction();  // waits for the point
  EXPECT_TRUE(attacks().empty());

  hero->chosenTeleportPoint = 2;  // the window's choice, then the check again
  hero->checkAbilityUse(hero->selectedAction);
  EXPECT_EQ(client->findForm("portal"), nullptr);
  hero->updateAction();
  EXPECT_EQ(attacks(), Frames{atk(hero->serverId(), kTeleport, 0, 2, 10, 10, 0, 0, 0)});
  EXPECT_EQ(hero->chosenTeleportPoint, -1);
  EXPECT_EQ(hero->currentAction, slotOf(kTeleport));
  // On cooldown a teleport is not even selected, and the window stays shut.
  frame(3000);
  EXPECT_EQ(hero->currentAction, 0u);
  hero->checkAbilityUse(slotOf(kTeleport));
  EXPECT_EQ(hero->selectedAction, 0u);
  EXPECT_EQ(portals.portalAbilities.size(), 1u);
}

TEST_F(AbilityTest, RestKeyAndEmptyRequestsGoThroughTheCheck) {
  hero->useAbility(kRest);
  EXPECT_EQ(hero->selectedAction, slotOf(kRest));
  hero->actionFlags |= Player::kActionRepeatAttack;
  hero->controlFlags |= 0x20;
  hero->currentAction = kAttack;
  static_cast<SessionPlayer*>(hero)->checkAbilityUse();
  EXPECT_EQ(hero->selectedAction, 0u);
  EXPECT_EQ(hero->currentAction, 0u);  // no phase runs
  EXPECT_EQ(hero->actionFlags & Player::kActionRepeatAttack, 0);
  EXPECT_EQ(hero->controlFlags & 0x20, 0);
  hero->useAbility(999);  // none in the storage: the empty request
  EXPECT_EQ(hero->selectedAction, 0u);
}

// ---- the range -------------------------------------------------------------------------------

TEST_F(AbilityTest, UseRangeForTheUseAndTheApproach) {
  auto* lance = new LogicEquip;
  lance->combat = 2;
  SharedRef<LogicItem> keep(lance);
  hero->scaleValue = 3.0f;
  Target& t = target(900, 20, 10);
  t.radius = 0.7f;
  struct Case {
    float range;
    bool approach;
    bool lanceInHand;
    std::int32_t options;
    float reach;  // beyond both radii
  } cases[] = {
      {1.5f, false, false, 0, 1.5f},        {1.5f, true, false, 0, 0.3f},
      {5.0f, false, false, 0, 5.0f},        {5.0f, true, false, 0, 4.5f},
      {1.5f, false, true, 0x4, 3.0f},       {1.5f, true, true, 0x4, 2.7f},  // the weapon's reach
      {1.5f, true, true, 0, 0.3f},                                          // not weapon-timed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << (c.approach ? " approach" : "") << (c.lanceInHand ? " lance" : ""));
    logic_ability& a = byId(kStrike);
    a.vector->entries[17].value = c.range;
    a.options = c.options;
    hero->rightWeapon = c.lanceInHand ? lance : nullptr;
    hero->setTarget(static_cast<Dyn*>(nullptr));
    const float alone = 0.5f + 1.0f + c.reach;  // no target counts as radius 1
    EXPECT_FLOAT_EQ(hero->useRangeSq(a, c.approach), alone * alone);
    hero->setTarget(&t);
    const float both = 0.5f + 0.7f + c.reach;
    EXPECT_FLOAT_EQ(hero->useRangeSq(a, c.approach), both * both);
    // A ground point has no radius of its own.
    a.skillInt5 = 4;
    EXPECT_FLOAT_EQ(hero->useRangeSq(a, c.approach), (0.5f + c.reach) * (0.5f + c.reach));
    a.skillInt5 = 1;
  }
  hero->rightWeapon = nullptr;
}

// ---- the action update -----------------------------------------------------------------------

// The default attack: out of range nothing goes out; in range CQ_ATK (the golden bytes),
// then after its phase the attack repeats on the same target until the empty check.
TEST_F(AbilityTest, DefaultAttackGoesOutInRangeAndRepeats) {
  Target& t = target(900, 14, 10);
  hero->setTarget(&t);
  hero->checkAbilityUse(kAttack);
  EXPECT_EQ(hero->selectedAction, kAttack);
  hero->updateAction();
  EXPECT_TRUE(attacks().empty());  // 4 away, range 1.5 + 1.0
  t.setPosition(12, 10, 0);
  hero->updateAction();
  const std::vector<std::uint8_t> first = atk(900, kBasic, 0, 0xFF, 10, 10, 12, 10, 0);
  ASSERT_EQ(attacks(), Frames{first});
  EXPECT_EQ(4 + first.size(), 35u);
  EXPECT_EQ(hero->currentAction, kAttack);
  EXPECT_EQ(hero->selectedAction, 0u);
  EXPECT_NE(hero->actionFlags & Player::kActionRepeatAttack, 0);
  EXPECT_EQ(hero->chosenTeleportPoint, -1);

  frame(999);  // the phase runs
  EXPECT_TRUE(attacks().empty());
  frame(1);
  EXPECT_EQ(attacks(), Frames{first});
  hero->checkAbilityUse(StorageId{0});
  EXPECT_EQ(hero->currentAction, kAttack);  // kept while its phase runs
  frame(1000);
  frame(1000);
  EXPECT_TRUE(attacks().empty());
  EXPECT_EQ(hero->currentAction, 0u);
}

// Out of range the player walks (stopping short by the approach distance) and the
// attack goes out once in range, from where the player stands then.
TEST_F(AbilityTest, WalksIntoRangeThenAttacks) {
  hero->moveSpeed = 5;
  Target& t = target(900, 16, 10);
  hero->setTarget(&t);
  hero->checkAbilityUse(kAttack);
  Frames sentAttacks;
  for (int i = 0; i < 60 && sentAttacks.empty(); ++i) {
    advance(50);
    hero->tick(0.05f);
    sentAttacks = attacks();
  }
  ASSERT_EQ(sentAttacks.size(), 1u);
  // The approach stops within 0.5 + 0.5 + 1.5 * 0.2 of the target, inside the use range.
  EXPECT_NEAR(hero->position.x, 16 - 1.3f, 0.3f);
  EXPECT_EQ(sentAttacks[0], atk(900, kBasic, 0, 0xFF, hero->x(), hero->y(), 16, 10, 0));
}

// An ability on cooldown sends the default attack in its place (teleport byte 0) and
// stays selected; once the cooldown passed it goes out itself.
TEST_F(AbilityTest, DefaultAttackStandsInForAnAbilityOnCooldown) {
  Target& t = target(900, 12, 10);
  hero->setTarget(&t);
  hero->value12 = 1.0f;  // the default attack's use time
  hero->cooldowns[kStrike] = Client::now() + 1500;
  hero->checkAbilityUse(slotOf(kStrike));
  EXPECT_EQ(hero->selectedAction, slotOf(kStrike));
  hero->updateAction();
  EXPECT_EQ(attacks(), Frames{atk(900, kBasic, 0, 0, 10, 10, 12, 10, 0)});
  EXPECT_EQ(hero->selectedAction, slotOf(kStrike));
  frame(1000);  // the attack's phase ended, the cooldown still runs
  EXPECT_EQ(attacks(), Frames{atk(900, kBasic, 0, 0, 10, 10, 12, 10, 0)});
  frame(1000);
  EXPECT_EQ(attacks(), Frames{atk(900, kStrike, 0, 0xFF, 10, 10, 12, 10, 0)});
  EXPECT_EQ(hero->currentAction, slotOf(kStrike));
}

// A target asked for during a phase is taken when it ends; one the basic attack cannot
// hit ends the repeat.
TEST_F(AbilityTest, TargetChangeWaitsForThePhase) {
  Target& first = target(900, 12, 10);
  Target& friendly = target(901, 11, 11, kFriend);
  hero->setTarget(&first);
  hero->checkAbilityUse(kAttack);
  hero->updateAction();
  ASSERT_EQ(attacks().size(), 1u);
  EXPECT_EQ(hero->setTarget(&friendly), &first);
  EXPECT_EQ(hero->targetEntity(), &first);
  EXPECT_EQ(hero->nextTarget.get(), static_cast<SessionEntity*>(&friendly));
  frame(1000);
  EXPECT_EQ(hero->targetEntity(), &friendly);
  EXPECT_EQ(hero->selectedAction, 0u);
  EXPECT_EQ(hero->actionFlags & Player::kActionRepeatAttack, 0);
  EXPECT_TRUE(attacks().empty());
}

// An enemy chosen by the cursor while a strike's phase still runs, after a click on
// nothing has dropped the old target: a right click chooses it and its attack, which goes
// out at it once the phase ends; a press that only selects makes it the target then,
// without an attack. Neither is lost for want of a target when the choice was made.
TEST_F(AbilityTest, EnemyChosenDuringAPhaseIsTakenWhenItEnds) {
  struct Case {
    const char* name;
    bool pressed, rightClick;
    bool attacks;
  };
  const Case cases[] = {
      {"a right click attacks", false, true, true},
      {"a press selects", true, false, false},
  };
  ui().cursorInClient = true;
  ui().mouseOverUi = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target& first = target(900, 12, 10);
    Target& wolf = target(901, 11, 11);
    hero->setTarget(&first);
    hero->checkAbilityUse(kAttack);
    hero->updateAction();
    ASSERT_EQ(attacks().size(), 1u);  // the strike's phase runs for a second
    hero->cursorDecision(nullptr, {10, 30, 0}, false, false, true);  // the sky
    EXPECT_EQ(hero->targetEntity(), nullptr);
    frame(300);
    hero->cursorDecision(&wolf, wolf.position, c.pressed, false, c.rightClick);
    EXPECT_EQ(hero->targetEntity(), nullptr);  // not while the phase runs
    EXPECT_EQ(hero->nextTarget.get(), static_cast<SessionEntity*>(&wolf));
    EXPECT_EQ(hero->selectedAction == kAttack, c.attacks);
    frame(699);
    EXPECT_EQ(hero->targetEntity(), nullptr);
    frame(1);
    EXPECT_EQ(hero->targetEntity(), &wolf);
    EXPECT_EQ(hero->nextTarget.get(), nullptr);
    EXPECT_EQ(hero->selectedAction == kAttack || hero->currentAction == kAttack, c.attacks);
    EXPECT_EQ(attacks(), c.attacks ? Frames{atk(901, kBasic, 0, 0xFF, 10, 10, 11, 11, 0)} : Frames{});
    hero->checkAbilityUse(StorageId{0});
    frame(1000);
    hero->setTarget(static_cast<Dyn*>(nullptr));
    attacks();
    log.clear();
  }
}

TEST_F(AbilityTest, AreaAbilityOnCooldownWaitsBeforeChoosingItsPoint) {
  hero->cooldowns[kArea] = Client::now() + 500;
  hero->checkAbilityUse(slotOf(kArea));
  EXPECT_EQ(hero->selectedAction, slotOf(kArea));
  hero->updateAction();
  EXPECT_EQ(hero->targetingFlags & Player::kTargetChoosingArea, 0);
  frame(500);
  EXPECT_NE(hero->targetingFlags & Player::kTargetChoosingArea, 0);
  // The cursor's choice: the point goes out with the area layer, no target.
  hero->targetingFlags = Player::kTargetAreaChosen;
  hero->areaPoint.point = {13, 14, 0};
  hero->areaPoint.layer = 1;
  hero->updateAction();
  EXPECT_EQ(attacks(), Frames{atk(0, kArea, 0, 0xFF, 10, 10, 13, 14, 1)});
  EXPECT_EQ(hero->targetingFlags & Player::kTargetAreaChosen, 0);
}

TEST_F(AbilityTest, TalksOnArrival) {
  Target& npc = target(700, 11, 10);
  npc.kindMask = 0x024;
  hero->setTarget(&npc);
  hero->targetingFlags |= Player::kTargetInteract;
  hero->updateAction();
  EXPECT_EQ(log.back(), "speak:700");
  EXPECT_EQ(hero->targetingFlags & Player::kTargetInteract, 0);

  // Too far to reach and unable to walk there (a buff holds the player still): only
  // within the dialog distance.
  hero->controlFlags |= 1;
  gameConstants().dialogDistance = 4.0f;
  for (auto [x, speaks] : {std::pair{13.9f, true}, {14.1f, false}}) {
    log.clear();
    npc.setPosition(x, 10, 0);
    hero->targetingFlags |= Player::kTargetInteract;
    hero->updateAction();
    EXPECT_EQ(log, speaks ? std::vector<std::string>{"speak:700"} : std::vector<std::string>{}) << x;
  }
}

// The deferred equipment move runs when the phase ends and holds the next use for
// "changeWeaponTime".
TEST_F(AbilityTest, DeferredEquipmentMoveHoldsTheNextAction) {
  Target& t = target(900, 12, 10);
  hero->setTarget(&t);
  hero->checkAbilityUse(kAttack);
  hero->updateAction();
  ASSERT_EQ(attacks().size(), 1u);
  // The bag and the equipment windows take the move.
  for (auto [name, kind] : {std::pair{"bag", IS_BAG}, {"equip", IS_EQUIP}}) {
    portals.kinds[name] = kind;
    GameWindowArgs args;
    args.name = name;
    client->addForm(portals.create(GameWindow::Plain, args));
  }
  const StorageId from = makeStorageId(IS_BAG, 0, 1), to = makeStorageId(IS_EQUIP, 0, 4);
  hero->items.lookup(from).typeId = 4000;
  hero->pendingEquip = {from, to};
  frame(999);
  EXPECT_TRUE(portals.moves.empty());  // not while the phase runs
  frame(1);
  EXPECT_EQ(portals.moves, std::vector<std::string>{"equip:" + std::to_string(from) + ">" + std::to_string(to)});
  EXPECT_EQ(hero->pendingEquip, (std::array<StorageId, 2>{0, 0}));
  EXPECT_EQ(hero->castPhaseEnd, Client::now() + 500);
  frame(499);
  EXPECT_TRUE(attacks().empty());
  frame(1);
  EXPECT_EQ(attacks().size(), 1u);
}

// The update drops a target that died after it was chosen alive or whose model went
// (taking the one kept for later, if any), and ends the selection of a player that cannot
// act or whose channel its buffs now forbid.
TEST_F(AbilityTest, UpdateLetsGoOfLostTargetsAndForbiddenActions) {
  struct Case {
    const char* name;
    std::function<void(Target&)> setup;
    bool keepsTarget;
    bool keepsSelection;
  };
  const Case cases[] = {
      {"target died after it was chosen alive",
       [](Target& t) { t.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile); }, false, false},
      {"target's model gone", [](Target& t) { t.model_instance_c::flags |= model_instance_c::kHidden; }, false, false},
      {"player cannot act",
       [this](Target&) { hero->stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile); }, true, false},
      {"channel forbidden by the buffs",
       [this](Target&) {
         hero->currentAction = slotOf(kChannel);
         hero->startChannel(kChannel, 5.0f);
         hero->buffCounters = 0x01;
       },
       true, false},
      {"channel of a buff-proof ability",
       [this](Target&) {
         byId(kChannel).options = 0x1000;
         hero->currentAction = slotOf(kChannel);
         hero->startChannel(kChannel, 5.0f);
         hero->buffCounters = 0x01;
       },
       true, true},
  };
  std::uint32_t id = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hero->stateFlags_ |= Dyn::kStateMobile;
    hero->buffCounters = 0;
    byId(kChannel).options = 0;
    Target& t = target(++id, 20, 10);
    hero->setTarget(&t);
    hero->checkAbilityUse(slotOf(kStrike));
    ASSERT_EQ(hero->selectedAction, slotOf(kStrike));
    c.setup(t);
    hero->updateAction();
    EXPECT_EQ(hero->targetEntity(), c.keepsTarget ? &t : nullptr);
    EXPECT_EQ(hero->selectedAction, c.keepsSelection ? slotOf(kStrike) : 0u);
    hero->startChannel(0, 0);
    hero->selectedAction = 0;
  }
  hero->buffCounters = 0;
  // A target chosen dead stays for the abilities used on the dead; a target moving away
  // is followed by an ability that follows.
  Target& corpse = target(++id, 20, 10);
  corpse.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
  hero->setTarget(&corpse);
  hero->updateAction();
  EXPECT_EQ(hero->targetEntity(), &corpse);
  Target& runner = target(++id, 20, 10);
  runner.moveTimeLeft = 1.0f;
  hero->setTarget(&runner);
  byId(kStrike).skillIs3At10 = true;
  hero->checkAbilityUse(slotOf(kStrike));
  ASSERT_EQ(hero->selectedAction, slotOf(kStrike));
  ASSERT_TRUE(runner.isMovingNow());
  hero->updateAction();
  EXPECT_NE(hero->controlFlags & 0x20, 0);
  runner.moveTimeLeft = 0;
  hero->updateAction();
  EXPECT_EQ(hero->controlFlags & 0x20, 0);
}

TEST_F(AbilityTest, ItemThatLeftTheBagEndsItsSelection) {
  byId(kLocked).vector->entries[29].descriptor = nullptr;  // available now
  hero->checkAbilityUse(kBagSlot);
  EXPECT_EQ(hero->selectedAction, kBagSlot);
  hero->items.erase(kBagSlot);
  hero->updateAction();
  EXPECT_EQ(hero->selectedAction, 0u);
}

// ---- casts, hit moments and cancelling -----------------------------------------------------------

TEST_F(AbilityTest, CastTakesAtMostFiveHitMomentsAndStartsTheCooldown) {
  animation_logical_c part;
  for (float f : {0.1f, -0.5f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) part.ke[0].push_back(std::bit_cast<std::uint32_t>(f));
  part.ke[1] = {std::bit_cast<std::uint32_t>(9.0f)};
  hero->actionAnimation = new anim_run_s;
  hero->actionAnimation->state.part = &part;
  byId(kStrike).animation = byId(kBasic).animation = 3;  // none in the model: the run above stays
  hero->startCast(kStrike, 2.0f);
  EXPECT_EQ(hero->attackHitCount(), 5);
  EXPECT_EQ(hero->hitTimeFractions, (std::array<float, 5>{0.1f, 0.0f, 0.3f, 0.4f, 0.5f}));
  EXPECT_EQ(hero->cooldowns[kStrike], Client::now() + 10000);  // the cooldown is longer
  hero->startCast(kBasic, 2.0f);
  EXPECT_EQ(hero->cooldowns[kBasic], Client::now() + 2000);  // the cast is longer

  // Inside the phase a hit counts from the phase's start as the server's action of that
  // length ends with it: hit 2 (0.3 s) of the 2 s cast; 0.5 s later it has passed (0),
  // while hit 4 (0.5 s) of a 1 s action lands 1 s from now.
  EXPECT_FLOAT_EQ(hero->hitDelay(kBasic, 2, 2.0f), 0.3f);
  advance(500);
  EXPECT_FLOAT_EQ(hero->hitDelay(kBasic, 2, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(hero->hitDelay(kBasic, 4, 1.0f), 1.0f);
  advance(1500);
  EXPECT_FLOAT_EQ(hero->attackHitTiming(2, 2.0f), 0.3f);  // after the phase: the moment itself
  EXPECT_FLOAT_EQ(hero->hitDelay(kBasic, 7, 2.0f), 0.0f);   // past the count
}

TEST_F(AbilityTest, ChannelCooldownsAndItsEnd) {
  Target& t = target(900, 12, 10);
  hero->setTarget(&t);
  hero->checkAbilityUse(slotOf(kChannel));
  hero->updateAction();
  EXPECT_EQ(attacks().size(), 1u);
  EXPECT_NE(hero->motionFlags & Dyn::kMotionChannelling, 0);
  EXPECT_EQ(hero->cooldowns.count(kChannel), 0u);  // the channel's own cooldown starts with the cast
  frame(2000);  // the channel ends: the cast follows
  EXPECT_EQ(hero->motionFlags & Dyn::kMotionChannelling, 0);
  EXPECT_EQ(hero->cooldowns[kChannel], Client::now() + 4000);
  EXPECT_EQ(hero->castPhaseEnd, Client::now() + 1000);

  // A channel the server ends (0) clears its cooldown, one it breaks (< 0) restarts it.
  for (auto [seconds, due] : {std::pair{0.0f, -1}, {-1.0f, 4000}}) {
    hero->currentAction = slotOf(kChannel);
    hero->actionFlags |= Player::kActionRepeatAttack;
    hero->startChannel(0, seconds);
    EXPECT_EQ(hero->cooldowns[kChannel], due == -1 ? -1 : Client::now() + due) << seconds;
    EXPECT_EQ(hero->currentAction, 0u);
    EXPECT_EQ(hero->actionFlags & Player::kActionRepeatAttack, 0);
  }
  // A channel-timed cooldown (0x4000) starts with the channel.
  byId(kChannel).options = 0x4000;
  hero->startChannel(kChannel, 6.0f);
  EXPECT_EQ(hero->cooldowns[kChannel], Client::now() + 6000);
}

TEST_F(AbilityTest, CancelEndsAChannelThenAChoiceThenTheTarget) {
  Target& t = target(900, 12, 10);
  hero->setTarget(&t);
  sent();
  hero->startChannel(kChannel, 2.0f);
  EXPECT_TRUE(hero->cancelCast());
  const std::vector<session_test::Frame> frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_CAST_CANCEL);
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_EQ(hero->motionFlags & Dyn::kMotionChannelling, 0);
  EXPECT_EQ(hero->targetEntity(), &t);

  hero->targetingFlags |= Player::kTargetChoosingArea;
  hero->selectedAction = slotOf(kArea);
  EXPECT_TRUE(hero->cancelAction());
  EXPECT_EQ(hero->selectedAction, 0u);
  EXPECT_EQ(hero->targetingFlags & Player::kTargetChoosingArea, 0);
  EXPECT_EQ(hero->targetEntity(), &t);

  EXPECT_TRUE(hero->cancelAction());
  EXPECT_EQ(hero->targetEntity(), nullptr);
  EXPECT_FALSE(hero->cancelAction());
  EXPECT_TRUE(sent().empty());
}

// ---- cooldowns -------------------------------------------------------------------------------------

TEST_F(AbilityTest, CooldownFractionRunsFromZeroToOne) {
  hero->startCast(kStrike, 0.5f);  // 10 s
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kStrike), 0.0f);
  advance(2500);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kStrike), 0.25f);
  advance(7500);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kStrike), 1.0f);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kRest), 1.0f);  // never used
  // A cast of an ability without cooldown or use time starts a cooldown all the same;
  // no part of it has passed while it runs.
  hero->startCast(kRest, 2.0f);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kRest), 0.0f);
  advance(1000);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kRest), 0.0f);
  // A cooldown longer than the full one (the server's) stays within 0..1.
  hero->setCooldown(kStrike, 40.0f);
  EXPECT_FLOAT_EQ(hero->cooldownFraction(kStrike), 0.0f);
}

// SQ_CHANGE_ABILITIES_COOLDOWN through the session.
TEST_F(AbilityTest, CooldownChangeFromTheServer) {
  auto change = [&](float factor, std::vector<std::uint16_t> ids) {
    Bytes b;
    b.f32(factor);
    for (std::uint16_t id : ids) b.u16(id);
    receive(SQ_CHANGE_ABILITIES_COOLDOWN, b.b);
    client->receiveQuant();
  };
  hero->cooldowns[kStrike] = Client::now() + 4000;
  hero->cooldowns[kArea] = Client::now() + 2000;
  change(-1, {kStrike, kArea});
  EXPECT_FALSE(hero->cooldowns[kStrike] > Client::now());
  EXPECT_FALSE(hero->cooldowns[kArea] > Client::now());
  change(0.5f, {kStrike});
  EXPECT_EQ(hero->cooldowns[kStrike], Client::now() + 5000);  // half of 10 s from idle
  change(0.25f, {kStrike});
  EXPECT_EQ(hero->cooldowns[kStrike], Client::now() + 7500);
  change(1e30f, {kArea});  // a change out of the integer range converts to the lowest value
  EXPECT_EQ(hero->cooldowns[kArea], Client::now());

  // No list: the player's own abilities without 0x40000.
  hero->cooldowns.clear();
  change(0.5f, {});
  EXPECT_EQ(hero->cooldowns[kStrike], Client::now() + 5000);
  EXPECT_EQ(hero->cooldowns[kChannel], Client::now() + 2000);
  EXPECT_EQ(hero->cooldowns[kArea], Client::now() + 1500);
  EXPECT_EQ(hero->cooldowns.count(kFixed), 0u);
  EXPECT_EQ(hero->cooldowns.count(kForeign), 0u);
  EXPECT_EQ(hero->cooldowns.count(kBasic), 0u);
}

// ---- the target ------------------------------------------------------------------------------------

TEST_F(AbilityTest, TargetChangesMoveMarksAndBindings) {
  Target& a = target(900, 12, 10);
  Target& b = target(901, 13, 10);
  Target& forced = target(77, 14, 10);
  b.stateFlags_ &= static_cast<std::uint8_t>(~Dyn::kStateMobile);
  hero->takeTarget = static_cast<SessionEntity*>(&b);
  EXPECT_EQ(hero->setTarget(&a), &a);
  EXPECT_EQ(log, (std::vector<std::string>{"bind:900"}));
  EXPECT_NE(a.controlFlags & Dyn::kControlTarget, 0);
  EXPECT_NE(hero->targetingFlags & Player::kTargetWasMobile, 0);
  EXPECT_EQ(hero->takeTarget.get(), nullptr);

  struct Case {
    const char* name;
    std::function<void()> setup;
    Dyn* asked;
    Dyn* after;
    std::vector<std::string> log;
    SessionEntity* next = nullptr;
  };
  const Case cases[] = {
      {"the same target", nullptr, &a, &a, {}},
      {"locked to another id", [&] { hero->valueTarget = 77; }, &b, &a, {}},
      {"locked: not even none", [&] { hero->valueTarget = 77; }, nullptr, &a, {}},
      {"locked: its own id", [&] { hero->valueTarget = 77; }, &forced, &forced, {"unbind:900", "bind:77"}},
      {"during a phase: kept for later", [&] { hero->castPhaseEnd = Client::now() + 100; }, &b, &a, {}, &b},
      {"none during a phase", [&] { hero->castPhaseEnd = Client::now() + 100; }, nullptr, nullptr, {"unbind:900"}},
      {"another", nullptr, &b, &b, {"unbind:900", "bind:901"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hero->valueTarget = 0;
    hero->castPhaseEnd = -1;
    hero->setTarget(&a);
    hero->nextTarget = nullptr;
    log.clear();
    if (c.setup) c.setup();
    EXPECT_EQ(hero->setTarget(c.asked), c.after);
    EXPECT_EQ(hero->targetEntity(), c.after);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(hero->nextTarget.get(), c.next);
    for (Dyn* e : {static_cast<Dyn*>(&a), static_cast<Dyn*>(&b), static_cast<Dyn*>(&forced)})
      EXPECT_EQ((e->controlFlags & Dyn::kControlTarget) != 0, e == c.after) << e->serverId();
  }
  EXPECT_EQ(hero->targetingFlags & Player::kTargetWasMobile, 0);  // b lies dead
}

}  // namespace
