// The entity action messages through the session's delivery: hits with their numbers,
// hit models and chat lines, buffs, broken casts, hit models by selector and temporary
// stops. The payloads come from make_action_payloads.py.
#include "entities/dynamic/entity_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "models/attach/attach_kinds.h"
#include "models/store/tests/code_store.h"
#include "render/device/render_device.h"
#include "net/link/message_ids.h"
#include "net/session/frame_time.h"
#include "world/location/tests/location_fixture.h"  // the library pools of the model records

namespace {

#include "entities/dynamic/tests/action_payloads.inc"

using entity_test::EntityTest;
using session_test::Bytes;
using Dyn = model_instance_dynamic_c;

// The server ids the messages name. They have to agree with the ids written into the generated
// payloads, so a change here needs the payloads made again.
constexpr std::uint32_t kVictim = 501, kPlayer = 600, kMob = 502, kCharacter = 503;
constexpr std::uint32_t kAbility = 7, kBuff = 3;
// Models: the victims' body, the ability's hit models, the buff's.
constexpr std::uint32_t kBody = 70, kAbilityHitModel = 71, kAbilitySecondModel = 72, kBuffModel = 73,
                        kBuffHitModel = 74;

// Stands in for the chat and keeps the lines in the order they arrive, each with its channel, so a
// test can check both wording and routing. The author is dropped.
class RecordingChat : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string& /*author*/) override {
    lines.push_back({text, channel});
  }
  std::vector<std::pair<std::u16string, int>> lines;
};

// Fake windows that write every cast bar call into one log. Comparing the whole log also proves
// the order of calls and that no other call was made.
class RecordingBars : public session_test::FakeWindows {
 public:
  // Answers the same entity whatever form is asked, so a test picks what the target window shows
  // by setting shown; null means that it shows nobody.
  SessionEntity* frameEntity(Form&) override { return shown; }
  void startCastBar(Form& bar, std::uint32_t ability, float seconds) override {
    // The time is logged in whole milliseconds, cut rather than rounded, which keeps the text
    // exact: 2.0 seconds gives "2000".
    log.push_back("start " + std::string(bar.name.view()) + " " + std::to_string(ability) + " " +
                  std::to_string(static_cast<int>(seconds * 1000)));
  }
  void interruptCastBar(Form& bar) override { log.push_back("interrupt " + std::string(bar.name.view())); }
  void hideCastBar(Form& bar) override { log.push_back("hide " + std::string(bar.name.view())); }
  SessionEntity* shown = nullptr;
  std::vector<std::string> log;
};

// Delivers messages to four entities standing in one location and looks at what they leave behind:
// fields of the entity, floating numbers, attached models and chat lines.
class EntityActionTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    setChatPort(&chat);
    // Each source text is registered as its own translation, so expected lines can be written in
    // the source language. A test that needs another wording replaces the entry under the same
    // key.
    for (const char16_t* text : {u"Вы промахиваетесь по цели: <s>", u"Вы нанесли <i> урона. Цель: <s>",
                                 u"<s> промахивается по вам.", u"<s> наносит вам <i> урона.", u"Вы восстановили ",
                                 u" здоровья."})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    auto* ability = new logic_ability;
    ability->id = kAbility;
    ability->hitModel = kAbilityHitModel;
    ability->hitModel2 = kAbilitySecondModel;
    logic.table(kTableAbilities).append(ability);
    // The buff's own model and its second hit model differ, so a test can tell which of the two a
    // message brought up.
    addBuff(kBuff, 0, false, kBuffModel).hitModel2 = kBuffHitModel;
    // With this attach type the tests find the model at point 17. The second ability model and the
    // buff's hit model get no type here and are looked for at 28.
    models[kAbilityHitModel].params.attachType = AT_HIT;
    // The kind masks decide whose number style and chat line a hit gets: 0x00C for the mobs,
    // kKindPlayer for the player, 0x044 for another character. All four keep the default 100
    // health and the run, mobile and alive bits.
    for (auto [id, kind, name] : {std::tuple{kVictim, 0x00Cu, u"Wolf"}, std::tuple{kPlayer, Dyn::kKindPlayer, u"Me"},
                                  std::tuple{kMob, 0x00Cu, u"Bear"}, std::tuple{kCharacter, 0x044u, u"Ann"}}) {
      auto* e = new Dyn;
      // serverId() answers this field, so it must equal the key the entity is stored under in the
      // location.
      e->model_instance_c::objectId = id;
      e->kindMask = kind;
      e->name_ = name;
      e->set_model(kBody);
      place.objects[id] = e;
    }
  }
  void TearDown() override {
    // The chat is a member of this fixture and dies with it, so the port is cleared before the
    // base takes the rest down.
    setChatPort(nullptr);
    EntityTest::TearDown();
  }

  Dyn& entity(std::uint32_t id) { return *dynamic_cast<Dyn*>(place.objects.at(id)); }
  // Queues the message and lets the client process its input at once, so its effects can be
  // checked on return, unless actionHoldUntil makes the entity hold it back.
  void deliver(std::uint16_t id, const std::vector<std::uint8_t>& payload) {
    receive(id, payload);
    client->receiveQuant();
  }
  // The floating numbers made so far.
  std::vector<DynamicText::SpriteInstance*> numbers() {
    std::vector<DynamicText::SpriteInstance*> out;
    for (auto& o : GetDynamicText().objects)
      if (auto* n = dynamic_cast<DynamicText::SpriteInstance*>(o.get())) out.push_back(n);
    return out;
  }

  models_test::CodeStore models{kBody, kAbilityHitModel, kAbilitySecondModel, kBuffModel, kBuffHitModel};
  fabrika_c fabrika;  // the attachment kinds
  RecordingChat chat;
};

// Runs a table of hits and heals over the same entities, without resetting their health between
// cases.
TEST_F(EntityActionTest, HitsShowTheirNumbersLinesAndModels) {
  DynamicText::Settings& s = GetDynamicText().settings;
  struct Case {
    const char* what;
    std::uint16_t id;
    const std::vector<std::uint8_t>& payload;
    std::uint32_t victim;
    // Compared by address with the live settings, which is why s has to be a reference and not a
    // copy.
    const DynamicText::PatternNumeric* style;  // null: no number
    std::u16string line;
    int channel;
    // The health after the message, not a running total: the victim goes 75, 100, 100, 88, 10, 95
    // over its cases. It rises from 10 to 95 on a damage tick, so the health is set by the message
    // and not worked out by subtracting the damage.
    std::int32_t hp;
    bool damageTime;
    std::uint32_t hitModel;  // attached at the hit point; 0 none
  } cases[] = {
      {"the player hits", SQ_DAMAGE, kPlayerHits, kVictim, &s.enemy.normal, u"Вы нанесли 25 урона. Цель: Wolf", 7, 75,
       true, 0},
      {"the player misses", SQ_DAMAGE, kPlayerMisses, kVictim, &s.enemy.miss, u"Вы промахиваетесь по цели: Wolf", 7, 100,
       false, 0},
      {"a mob's critical on the player", SQ_DAMAGE, kMobCritsPlayer, kPlayer, &s.my.critical, u"Bear наносит вам 40 урона.",
       8, 60, true, 0},
      {"a mob misses the player", SQ_DAMAGE, kMobMissesPlayer, kPlayer, &s.my.miss, u"Bear промахивается по вам.", 8, 100,
       false, 0},
      {"a mob misses a mob: no number, no line", SQ_DAMAGE, kMobMissesMob, kVictim, nullptr, u"", 0, 100, false, 0},
      {"a heal of 50 on the player", SQ_HEAL, kPlayerHealed, kPlayer, &s.my.heal, u"Вы восстановили 50 здоровья.", 9,
       150, false, 0},
      {"an ability's hit model", SQ_DAMAGE, kAbilityHit, kVictim, &s.enemy.normal, u"Вы нанесли 12 урона. Цель: Wolf", 7,
       88, true, kAbilityHitModel},
      {"0x7fffffff: the number without the hit model", SQ_DAMAGE, kAbilityHitNoModel, kVictim, &s.enemy.normal,
       u"Вы нанесли 2147483647 урона. Цель: Wolf", 7, 10, true, 0},
      {"a buff's tick without an attacker", SQ_DAMAGE, kBuffTick, kVictim, &s.enemy.normal, u"", 0, 95, true, 0},
  };
  for (const Case& c : cases) {
    GetDynamicText().objects.clear();
    chat.lines.clear();
    Dyn& victim = entity(c.victim);
    // A time the clock does not show. The clock stands still during the table, so a time left by
    // an earlier hit would otherwise pass for a new one.
    victim.lastDamageTime = -5;
    deliver(c.id, c.payload);
    EXPECT_EQ(victim.hp, c.hp) << c.what;
    const std::vector<DynamicText::SpriteInstance*> shown = numbers();
    if (c.style) {
      ASSERT_EQ(shown.size(), 1u) << c.what;
      EXPECT_EQ(shown[0]->pattern, c.style) << c.what;
    } else {
      EXPECT_TRUE(shown.empty()) << c.what;
    }
    if (c.line.empty()) {
      EXPECT_TRUE(chat.lines.empty()) << c.what;
    } else {
      ASSERT_EQ(chat.lines.size(), 1u) << c.what;
      EXPECT_EQ(chat.lines[0].first, c.line) << c.what;
      EXPECT_EQ(chat.lines[0].second, c.channel) << c.what;
    }
    // Compares two truths, so a miss or heal that sets the time fails just as a hit that does not.
    EXPECT_EQ(victim.lastDamageTime == Client::now(), c.damageTime) << c.what;
    EXPECT_EQ(victim.find_attached_model(17, kAbilityHitModel) != nullptr, c.hitModel != 0) << c.what;
    // Takes the model off again, since the next case uses the same victim and expects none.
    if (model_instance_c* m = victim.find_attached_model(17, kAbilityHitModel)) victim.detach_model_instance(m);
  }
  // The damage the player dealt is summed; heals and hits on the player are not.
  EXPECT_EQ(client->dpsDamage, 25.0f + 12 + 2147483647.0f);
}

// The translation is looked up by the source text with its placeholders still in it; the number
// and the name go into the translated line afterwards.
TEST_F(EntityActionTest, LinesAreLocalizedBeforeTheyAreFilled) {
  sourceTexts()[std::string(LocalizationKey(u"Вы нанесли <i> урона. Цель: <s>").c_str())] =
      WideString(std::u16string_view(u"<i> dmg to <s>"));
  entity(kVictim).name_ = u"<i>";  // a name is put in as it is, never filled again
  deliver(SQ_DAMAGE, kPlayerHits);
  ASSERT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(chat.lines[0].first, u"25 dmg to <i>");
}

// Covers two kinds of delay: the whole message held in the queue, where even the health waits, and
// a message handed over early, where the number alone waits.
TEST_F(EntityActionTest, AHeldHitShowsItsNumberWhenItsAttackLands) {
  Dyn& victim = entity(kVictim);
  // Holds actions for two seconds of the frame clock. The message then stays in actionQueue until
  // a tick finds its time reached.
  client->actionHoldUntil = Client::now() + 2000;
  deliver(SQ_DAMAGE, kPlayerHits);
  EXPECT_EQ(victim.hp, 100);  // held back: not yet handed over
  EXPECT_EQ(victim.actionQueue.size(), 1u);
  advance(2000);
  // A step of 0 is enough, because the release depends on the frame clock that advance moved and
  // not on dt.
  victim.tick(0);
  EXPECT_EQ(victim.hp, 75);
  ASSERT_EQ(numbers().size(), 1u);
  // Handed over with a time ahead: the health is set at once, the number waits for it.
  GetDynamicText().objects.clear();
  std::vector<std::uint8_t> frame = session_test::framed(SQ_DAMAGE, kAbilityHit);
  PacketReader reader(frame.data(), frame.size());
  reader.skip(4);
  // Calling readAction directly lets the test choose a time 500 ms ahead. The reader has already
  // been moved past the first four bytes of the frame.
  victim.readAction(Client::now() + 500, reader);
  EXPECT_EQ(victim.hp, 88);
  EXPECT_TRUE(numbers().empty());
  advance(500);
  victim.tick(0.5f);
  EXPECT_EQ(numbers().size(), 1u);
}

TEST_F(EntityActionTest, RegenerationBuffsAndOtherEntities) {
  // Regeneration on the player: the regeneration style of "my".
  deliver(SQ_SP_REGEN, kRegeneration);
  ASSERT_EQ(numbers().size(), 1u);
  EXPECT_EQ(numbers()[0]->pattern, &GetDynamicText().settings.my.regen);

  // The buff's end time moves; its value 2 stays. Another index sets that value.
  Dyn& victim = entity(kVictim);
  auto entry = std::make_shared<Dyn::Buff>();
  entry->buffId = kBuff;
  entry->casterId = 9;
  entry->endTime = 5;
  entry->vector = std::make_shared<SchemaVector>();
  // Three values by hand, indexes 0 to 2, without loading a schema. The messages below write index
  // 1, and index 2 shows that its neighbours are left alone.
  entry->vector->entries.resize(3);
  entry->vector->entries[2].value = 4;
  // The entity keeps this same shared object, so the test can watch the messages change it through
  // its own pointer.
  victim.applyBuff(entry);
  deliver(SQ_UPDATE_BUFF_PROPERTY, kBuffEndsLater);
  EXPECT_EQ(entry->endTime, Client::now() + 1500);
  EXPECT_EQ(entry->vector->entries[2].value, 4.0f);
  deliver(SQ_UPDATE_BUFF_PROPERTY, kBuffValue);
  EXPECT_EQ(entry->vector->entries[1].value, 7.0f);
  // Setting a value must leave the end time as the message before it set it; the clock has not
  // moved since.
  EXPECT_EQ(entry->endTime, Client::now() + 1500);

  // Sub-code 8 stops another entity; sub-codes of the kinds are read past.
  deliver(SA_ACTION1, kStopOtherEntity);
  // The pair of checks shows that the stop reaches the entity named inside the message and not the
  // victim as well.
  EXPECT_FALSE(entity(kMob).stateFlags_ & Dyn::kStateMobile);
  EXPECT_TRUE(victim.stateFlags_ & Dyn::kStateMobile);
  deliver(SA_ACTION1, kCharacterClass);
  deliver(SA_ACTION1, kSetMaxHp);
  EXPECT_EQ(victim.maxHp, 40);
  // setMaxHp also cuts the health: alive with 100 health and a new maximum of 40 gives min(40,
  // max(100, 1)) = 40.
  EXPECT_EQ(victim.hp, 40);

  deliver(SQ_DEATH, Bytes().u32(kVictim).b);
  EXPECT_FALSE(victim.stateFlags_ & Dyn::kStateAlive);
}

// The message names a record and a position in it; a position past the record's end must show
// nothing instead of reading on.
TEST_F(EntityActionTest, HitModelsBySelectorStayWithinTheRecord) {
  Dyn& victim = entity(kVictim);
  const struct {
    const std::vector<std::uint8_t>& payload;
    std::uint32_t shown;  // 0: nothing
  } cases[] = {
      {kShowAbilityModel, kAbilitySecondModel},
      {kShowBuffModel, kBuffHitModel},
      {kShowPastTheAbility, 0},
      {kShowPastTheBuff, 0},
  };
  for (const auto& c : cases) {
    deliver(SQ_SHOW_HITMODEL, c.payload);
    // Looks for both models in every case, so showing the wrong one fails too, and detaches what
    // it finds to leave the next case a bare victim.
    for (std::uint32_t uid : {kAbilitySecondModel, kBuffHitModel}) {
      model_instance_c* m = victim.find_attached_model(28, uid);
      EXPECT_EQ(m != nullptr, uid == c.shown) << uid;
      if (m) victim.detach_model_instance(m);
    }
  }
}

TEST_F(EntityActionTest, HitModelsHoverReactAndStandInTheLocation) {
  Dyn& victim = entity(kVictim);
  model_c& hover = models[kAbilitySecondModel];
  // The curve has to be in the model before the hit model is shown, as showing it starts the
  // hover. Its keys run from 0 to 100 over deltaZTime, so 2 seconds give a speed of 100 / 2 = 50.
  hover.params.deltaZTime = 2.0f;
  hover.params.deltaZ.keys = {{0, 0}, {50, 1}, {100, 0}};
  model_instance_c* shown = showHitModel(victim, kAbilitySecondModel, 0, 0);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->flags & model_instance_c::kNotFrozenWithCarrier);
  EXPECT_EQ(victim.hoverSpeed, 50.0f);
  victim.tick(1.0f);  // half way: the top of the curve
  EXPECT_NEAR(victim.hoverCurve.value, 1.0f, 1e-5f);
  // 50 + 1.5 * 50 = 125 lies past the last key at 100, so the hover ends and its speed returns to
  // 0.
  victim.tick(1.5f);
  EXPECT_EQ(victim.hoverSpeed, 0.0f);

  // The reaction plays once while it runs and never on a frozen model.
  models[kBody].animations.clear();
  // The body is left with this one animation, and a looping one, so the first reaction is surely
  // still running when the second is asked for.
  models_test::AddLoopingAnimations(models[kBody], {1007});
  playHitReaction(victim);
  EXPECT_TRUE(victim.model_instance_c::flags & 0x8);
  const std::size_t runs = victim.runningAnimations.size();
  playHitReaction(victim);
  EXPECT_EQ(victim.runningAnimations.size(), runs);

  // The flash holds the selection colours until its time has passed, not under a tint.
  flashSelection(victim);
  EXPECT_EQ(victim.shading_params().m[0], prm().setTargetColorMul.r);
  EXPECT_EQ(victim.flashEnd, DelayToDueTime(prm().setTargetColorTime));
  advance(1000);
  victim.tick(0);
  // -1 means that no flash is pending. The tick that finds the time passed also puts the colour
  // factor back to 1.
  EXPECT_EQ(victim.flashEnd, -1);
  EXPECT_EQ(victim.shading_params().m[0], 1.0f);
  // A count here stands for an active tint, whose colours a flash must not replace, so flashEnd
  // stays at -1.
  victim.effectCounters = 1;
  flashSelection(victim);
  EXPECT_EQ(victim.flashEnd, -1);
}

// The player's cast and the cast of the entity in the target window have separate bars, and a
// broken cast must touch the one that belongs to its caster.
TEST_F(EntityActionTest, BrokenCastsHideTheRightBar) {
  RecordingBars bars;
  setGameWindows(&bars);
  Form* playerBar = client->addForm(bars.create(GameWindow::Plain, GameWindowArgs{"cast"}));
  Form* targetBar = client->addForm(bars.create(GameWindow::Plain, GameWindowArgs{"castTarget"}));
  Form* frame = client->addForm(bars.create(GameWindow::Plain, GameWindowArgs{"targetInfo"}));
  ASSERT_TRUE(playerBar && targetBar && frame);
  // The client finds the target window through this held form and asks the windows which entity it
  // shows.
  client->setHeldForm(kHeldTargetFrame, frame);
  Dyn& victim = entity(kVictim);
  bars.shown = &victim;
  victim.startChannel(kAbility, 2.0f);
  entity(kPlayer).startChannel(kAbility, 1.0f);  // not in the target window: no bar
  deliver(SQ_BREAK_CAST, Bytes().u32(kVictim).b);
  EXPECT_FALSE(victim.motionFlags & Dyn::kMotionChannelling);
  deliver(SQ_BREAK_CAST, Bytes().u32(kPlayer).b);
  // The player's own break hides its bar without an interrupt, and no start for "cast" appears,
  // since startChannel put up no bar for the player.
  EXPECT_EQ(bars.log, (std::vector<std::string>{"start castTarget 7 2000", "interrupt castTarget", "hide castTarget",
                                                "hide cast"}));
  // bars is a local, so the fixture's windows must be back in place before it goes out of scope.
  setGameWindows(&windows);
}

// The decision is made when the low four bits of server id and frame number agree, which spreads
// the work over sixteen frames, or at once when the label options counter has moved.
TEST_F(EntityActionTest, AttachmentsAreShownOrHiddenOnOneFrameInSixteen) {
  Dyn& e = entity(kVictim);  // server id 501: low four bits 5
  model_instance_c* worn = e.attachModelAt(28, kBuffModel, 0, true);
  ASSERT_NE(worn, nullptr);
  auto hidden = [&] { return (worn->flags & model_instance_c::kHidden) != 0; };
  g_renderDevice.frameCounter = 1;
  e.tick(0);  // the first decision: the stamp differs
  EXPECT_FALSE(hidden());
  e.effectCounters = 1u << 3;  // a transparency buff, with no options change
  // With the id's low bits 5, these frames give 5 ^ 2 = 7, 5 ^ 3 = 6 and 5 ^ 4 = 1, none of them
  // 0, so the old decision stands.
  for (std::uint32_t frame : {2u, 3u, 4u}) {
    g_renderDevice.frameCounter = frame;
    e.tick(0);
    EXPECT_FALSE(hidden()) << frame;
  }
  g_renderDevice.frameCounter = 5;  // 501 ^ 5 has its low four bits 0
  e.tick(0);
  EXPECT_TRUE(hidden());
  // An options change decides on the next frame, whatever its number.
  e.effectCounters = 0;
  ++LabelOptionsCounter();
  // 5 ^ 6 = 3, so this frame is not the entity's turn; the raised counter alone brings the model
  // back.
  g_renderDevice.frameCounter = 6;
  e.tick(0);
  EXPECT_FALSE(hidden());
  // The player's own entity and party members keep theirs.
  Dyn& own = entity(kPlayer);
  model_instance_c* ownWorn = own.attachModelAt(28, kBuffModel, 0, true);
  ASSERT_NE(ownWorn, nullptr);
  own.effectCounters = 1u << 3;
  // Makes sure that a decision is taken now. Id 600 has low bits 8, and 8 ^ 6 is not 0, so without
  // it a visible model could just mean a skipped frame.
  ++LabelOptionsCounter();
  own.tick(0);
  EXPECT_FALSE(ownWorn->flags & model_instance_c::kHidden);
}

// A message applied late holds the entity for the rest of its time: a stop of 1000 ms read 400 ms
// late leaves 600, and 1500 ms late ends 500 ms ago.
TEST_F(EntityActionTest, ATemporaryStopCountsFromItsOwnTime) {
  Dyn& victim = entity(kVictim);
  const struct {
    std::int32_t late;
    std::int32_t heldFor;
  } cases[] = {{0, 1000}, {400, 600}, {1500, -500}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> frame = session_test::framed(SQ_TEMP_STOP, kTempStop);
    PacketReader reader(frame.data(), frame.size());
    victim.readAction(Client::now() - c.late, reader);
    EXPECT_EQ(victim.busyUntil, Client::now() + c.heldFor) << c.late;
  }
  // Seconds far out of range hold until INT_MIN milliseconds from now, never undefined.
  std::vector<std::uint8_t> huge = session_test::framed(SQ_TEMP_STOP, Bytes().f32(1e30f).b);
  PacketReader reader(huge.data(), huge.size());
  victim.readAction(Client::now(), reader);
  // Added as unsigned so that the sum wraps without signed overflow: a clock of 100 gives
  // 0x80000064, which is -2147483548.
  EXPECT_EQ(victim.busyUntil, static_cast<std::int32_t>(static_cast<std::uint32_t>(Client::now()) + 0x80000000u));
}

}  // namespace
